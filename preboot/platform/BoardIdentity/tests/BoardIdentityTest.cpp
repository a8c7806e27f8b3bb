// BoardIdentity on the board with SpiFlash and VarStore: the pending-variables record in the
// flash, the board id and product family from the straps, and the manufacturing allowance.
#include <gtest/gtest.h>

#include <algorithm>

#include "Mailbox.h"
#include "PbBoard.h"
#include "PrebootVars.h"
#include "Protocol/MfgMode.h"

using namespace pbtest;

namespace {

const EFI_GUID kVendor = {0x7E57AB1E, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};
// with zeros where a 32-bit reader that let the name size wrap would look for the terminator
const EFI_GUID kZeros = {0x7E57AB1E, 0x0001, 0x0000, {3, 4, 5, 6, 7, 8, 9, 10}};
const EFI_GUID kPlatform = PV_PLATFORM_VENDOR_GUID;
const EFI_GUID kIdentity = PV_PRODUCT_IDENTITY_VENDOR_GUID;
const EFI_GUID kStore = PV_VAR_STORE_VENDOR_GUID;
EFI_GUID kMfg = MFG_MODE_PROTOCOL_GUID;

typedef std::vector<UINT8> Bytes;

struct Entry {
    std::string name;
    Bytes data;
    EFI_GUID guid = kVendor;
    INT64 sizeDelta = 0; // a wrong size field
    bool terminated = true;
    UINT32 nameSizeOverride = 0;
};

void put32(Bytes &b, size_t at, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (UINT8)(v >> (8 * i));
}

Bytes record(const std::vector<Entry> &entries, bool goodCrc = true, UINT32 totalOverride = 0)
{
    Bytes r(20, 0);
    memcpy(r.data(), "qvmp", 4);
    put32(r, 8, 20);
    for (auto &e : entries) {
        std::u16string n = u16(e.name);
        Bytes name((n.size() + 1) * 2, 0);
        memcpy(name.data(), n.c_str(), n.size() * 2);
        if (!e.terminated)
            name.back() = 'x';
        UINT32 nameSize = e.nameSizeOverride ? e.nameSizeOverride : (UINT32)name.size();
        size_t at = r.size();
        r.resize(at + 28);
        put32(r, at, (UINT32)(28 + nameSize + e.data.size() + e.sizeDelta));
        memcpy(r.data() + at + 4, &e.guid, 16);
        put32(r, at + 20, nameSize);
        put32(r, at + 24, (UINT32)e.data.size());
        r.insert(r.end(), name.begin(), name.end());
        r.insert(r.end(), e.data.begin(), e.data.end());
    }
    put32(r, 12, totalOverride ? totalOverride : (UINT32)r.size());
    put32(r, 16, 0);
    UINT32 crc = MailboxCrc32(r.data(), r.size());
    put32(r, 16, goodCrc ? crc : crc ^ 1);
    return r;
}

class BoardIdentity : public ::testing::Test {
protected:
    void flashWith(const Bytes &mailbox)
    {
        std::vector<UINT8> image = UefiSimBuildFirmware(UefiSimFirmware());
        memcpy(image.data() + MAILBOX_OFFSET, mailbox.data(), mailbox.size());
        board.writeFlash(image);
    }
    void boot()
    {
        board.boot({SPIFLASH_MODULE, VARSTORE_MODULE, BOARDID_MODULE});
        for (EFI_STATUS s : board.entries)
            ASSERT_EQ(EFI_SUCCESS, s);
    }
    bool sectorErased()
    {
        std::vector<UINT8> all = UefiSimFlashContents();
        return std::all_of(all.begin() + MAILBOX_OFFSET, all.begin() + MAILBOX_OFFSET + 4096,
                           [](UINT8 b) { return b == 0xFF; });
    }
    bool has(const std::string &name) { return getVar(name, kVendor, nullptr) == EFI_SUCCESS; }
    BoardBoot board;
};

TEST_F(BoardIdentity, PendingVariables)
{
    Bytes v1 = {1}, v2 = {2, 2}, v3 = {3, 3, 3};
    struct Case {
        const char *what;
        Bytes mailbox;
        std::vector<std::string> written;
        bool erased;
    } cases[] = {
        {"three good entries", record({{"One", v1}, {"Two", v2}, {"Three", v3}}), {"One", "Two", "Three"}, true},
        {"a CRC mismatch writes nothing", record({{"One", v1}, {"Two", v2}}, false), {}, true},
        {"three good entries then a bad size write three",
         record({{"One", v1}, {"Two", v2}, {"Three", v3}, {"Four", v1, kVendor, 2}}),
         {"One", "Two", "Three"},
         true},
        {"a name without its terminator ends the walk",
         record({{"One", v1}, {"Two", v2, kVendor, 0, false}}),
         {"One"},
         true},
        {"sizes that wrap around 32 bits end the walk",
         record({{"One", v1}, {"Two", v2, kZeros, 0, true, 0xFFFFFFF0u}}),
         {"One"},
         true},
        {"a record above the sector writes nothing", record({{"One", v1}}, true, 4097), {}, true},
        {"a record below its header writes nothing", record({{"One", v1}}, true, 8), {}, true},
        {"no signature: nothing done, nothing erased", Bytes{'x', 'v', 'm', 'p', 1, 2, 3}, {}, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        flashWith(c.mailbox);
        boot();
        for (const char *n : {"One", "Two", "Three", "Four"}) {
            bool want = std::find(c.written.begin(), c.written.end(), n) != c.written.end();
            EXPECT_EQ(want, has(n)) << n;
        }
        if (has("Two")) {
            std::vector<UINT8> d;
            UINT32 attr = 0;
            getVar("Two", kVendor, &d, &attr);
            EXPECT_EQ(v2, d);
            EXPECT_EQ(7u, attr);
        }
        EXPECT_EQ(c.erased, sectorErased());
        board.stop();
    }
}

// An entry that resets the machine as it is set (NvInit) is applied once: the record was
// already erased.
int g_resets;
VOID onReset(EFI_RESET_TYPE, EFI_STATUS) { ++g_resets; }

TEST_F(BoardIdentity, AResettingEntryIsAppliedOnce)
{
    flashWith(record({{"Before", {1}}, {"NvInit", {0}, kStore}, {"After", {1}}}));
    g_resets = 0;
    board.boot({SPIFLASH_MODULE, VARSTORE_MODULE});
    ASSERT_EQ(EFI_SUCCESS, setVar("Old", kVendor, 7, {9}));
    UefiSimOnReset(onReset);
    EFI_STATUS entry = EFI_SUCCESS;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(BOARDID_MODULE, TRUE, nullptr, &entry));
    EXPECT_EQ(1, g_resets);
    EXPECT_TRUE(sectorErased());
    boot();
    EXPECT_EQ(1, g_resets) << "no second reset";
    EXPECT_FALSE(has("Old")) << "the store was reinitialised";
    EXPECT_FALSE(has("After"));
}

TEST_F(BoardIdentity, BoardIdAndProductFamilyFromTheStraps)
{
    struct Case {
        UINT32 straps;
        const char *family; // null: none written
    } cases[] = {{0, "6D6670-0005"}, {4, "6D6670-0010"}, {5, "647364-0010"}, {7, "736664-0005"},
                 {8, "736664-0005"}, {1, nullptr},       {15, nullptr}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.straps);
        UefiSimBoardSetStraps(c.straps);
        boot();
        std::vector<UINT8> id;
        UINT32 attr = 0;
        ASSERT_EQ(EFI_SUCCESS, getVar("BoardId", kPlatform, &id, &attr));
        EXPECT_EQ(u32(0x100 | c.straps), id);
        EXPECT_EQ(6u, attr);
        std::vector<UINT8> fam;
        EFI_STATUS s = getVar("ProductFamily", kIdentity, &fam, &attr);
        if (c.family) {
            ASSERT_EQ(EFI_SUCCESS, s);
            EXPECT_EQ(std::string(c.family), std::string(fam.begin(), fam.end())) << "no terminator";
            EXPECT_EQ(7u, attr);
            ASSERT_EQ(EFI_SUCCESS, setVar("ProductFamily", kIdentity, 0, {})); // for the next case
        } else {
            EXPECT_EQ(EFI_NOT_FOUND, s);
        }
        board.stop();
    }
    UefiSimBoardSetStraps(4);
    board.boot({SPIFLASH_MODULE, VARSTORE_MODULE});
    std::string mine = "000000-0000";
    ASSERT_EQ(EFI_SUCCESS, setVar("ProductFamily", kIdentity, 7, Bytes(mine.begin(), mine.end())));
    boot();
    std::vector<UINT8> fam;
    ASSERT_EQ(EFI_SUCCESS, getVar("ProductFamily", kIdentity, &fam));
    EXPECT_EQ(mine, std::string(fam.begin(), fam.end())) << "a stored family is kept";
    UefiSimBoardSetStraps(0);
}

TEST_F(BoardIdentity, ManufacturingModeCountsDown)
{
    boot();
    ASSERT_EQ(EFI_SUCCESS, setVar("MfgMode", kPlatform, 7, u32(2)));
    MFG_MODE_PROTOCOL *mfg = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kMfg, nullptr, (VOID **)&mfg));
    EXPECT_EQ(MFG_MODE_PROTOCOL_REVISION, mfg->Revision);
    struct Step {
        UINT32 active;
        EFI_STATUS found;
        UINT32 left;
    } steps[] = {{1, EFI_SUCCESS, 1}, {1, EFI_SUCCESS, 0}, {0, EFI_NOT_FOUND, 0}, {0, EFI_NOT_FOUND, 0}};
    for (auto &s : steps) {
        UINT32 active = 7;
        EXPECT_EQ(EFI_SUCCESS, mfg->ConsumeMfgMode(mfg, &active));
        EXPECT_EQ(s.active, active);
        std::vector<UINT8> v;
        UINT32 attr = 0;
        ASSERT_EQ(s.found, getVar("MfgMode", kPlatform, &v, &attr));
        if (s.found == EFI_SUCCESS) {
            EXPECT_EQ(u32(s.left), v);
            EXPECT_EQ(7u, attr);
        }
    }
    EXPECT_EQ(EFI_INVALID_PARAMETER, mfg->ConsumeMfgMode(mfg, nullptr));
}

} // namespace
