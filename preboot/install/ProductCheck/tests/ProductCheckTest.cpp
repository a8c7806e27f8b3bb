// ProductCheck on the board with the ASIC's EEPROM store: the soft board id against the printer's
// family on board 0x107, its derivation from the manufacturing record, and the boot error.
#include <gtest/gtest.h>

#include <string.h>

#include "ManufData.h"
#include "PbBoard.h"
#include "PrebootVars.h"
#include "Protocol/BootError.h"
#include "Protocol/IcbVariable.h"
#include "UefiSimAsic.h"

using namespace pbtest;

namespace {

const EFI_GUID kStore = PV_VAR_STORE_VENDOR_GUID;
const EFI_GUID kManuf = PV_MANUF_DATA_VENDOR_GUID;
const EFI_GUID kIdentity = PV_PRODUCT_IDENTITY_VENDOR_GUID;
const EFI_GUID kGlobal = PV_GLOBAL_VARIABLE_GUID;
typedef std::vector<UINT8> Bytes;

// The boot error protocol as the check sees it: the errors it was given.
struct Posted {
    std::string code, title, text;
    UINT32 flags;
};
std::vector<Posted> g_posted;

EFI_STATUS EFIAPI runMenus(BOOT_ERROR_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI setBootError(BOOT_ERROR_PROTOCOL *, CHAR8 *code, CHAR8 *title, CHAR8 *text, UINT32 flags)
{
    g_posted.push_back({code, title, text, flags});
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI setCallback(BOOT_ERROR_PROTOCOL *, VOID (*)(VOID)) { return EFI_SUCCESS; }
BOOT_ERROR_PROTOCOL g_bootError = {BOOT_ERROR_REVISION, runMenus, runMenus, runMenus, setBootError, setCallback};

// One record: 16 bytes, the name's length and name, the value's length and value, one byte.
Bytes record(const std::string &name, const std::string &value)
{
    Bytes r(16, 0xEE);
    auto u32 = [&](UINT32 v) {
        for (int i = 0; i < 4; ++i)
            r.push_back((UINT8)(v >> (8 * i)));
    };
    u32((UINT32)name.size());
    r.insert(r.end(), name.begin(), name.end());
    u32((UINT32)value.size());
    r.insert(r.end(), value.begin(), value.end());
    r.push_back(0);
    return r;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

struct Case {
    const char *what;
    UINT32 straps;
    INT64 soft; // -1: absent
    Bytes manuf; // empty: absent
    const char *family; // null: absent
    EFI_STATUS entry;
    INT64 softAfter; // -1: absent
    bool error;
};

class ProductCheck : public ::testing::Test {
protected:
    void run(const Case &c)
    {
        SCOPED_TRACE(c.what);
        g_posted.clear();
        BoardBoot board; // a new flash and EEPROM for each case
        UefiSimBoardSetStraps(c.straps);
        UefiSimAsicConfigure(UefiSimAsicOptions());
        board.boot({ASICBUS_MODULE, VARSTOREBOUND_MODULE});
        connectAll();
        EFI_GUID icbGuid = ICB_VARIABLE_PROTOCOL_GUID, beGuid = BOOT_ERROR_PROTOCOL_GUID;
        ICB_VARIABLE_PROTOCOL *icb = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&icbGuid, nullptr, (VOID **)&icb));
        EFI_HANDLE h = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &beGuid, EFI_NATIVE_INTERFACE, &g_bootError));
        UINT32 soft = (UINT32)c.soft;
        if (c.soft >= 0) {
            ASSERT_EQ(EFI_SUCCESS, icb->SetVariable((CHAR16 *)u"SoftBoardID", (EFI_GUID *)&kStore, 1, 4, &soft));
        }
        if (!c.manuf.empty()) {
            ASSERT_EQ(EFI_SUCCESS, icb->SetVariable((CHAR16 *)u"manufData", (EFI_GUID *)&kManuf, 7, c.manuf.size(),
                                                    (VOID *)c.manuf.data()));
        }
        if (c.family) {
            ASSERT_EQ(EFI_SUCCESS, setVar("ProductFamily", kIdentity, 7, Bytes(c.family, c.family + strlen(c.family))));
        }
        UefiSimTakeConsole();
        EFI_STATUS entry = EFI_SUCCESS;
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(PRODUCTCHECK_MODULE, TRUE, nullptr, &entry));
        EXPECT_EQ(c.entry, entry);
        std::string console = UefiSimTakeConsole();
        UINT32 after = 0;
        UINTN n = sizeof after;
        EFI_STATUS got = icb->GetVariable((CHAR16 *)u"SoftBoardID", (EFI_GUID *)&kStore, nullptr, &n, &after);
        if (c.softAfter < 0)
            EXPECT_EQ(EFI_NOT_FOUND, got);
        else {
            EXPECT_EQ(EFI_SUCCESS, got);
            EXPECT_EQ((UINT32)c.softAfter, after);
        }
        Bytes apps;
        UINT32 attributes = 0;
        EFI_STATUS appsRead = getVar("BootAppEntries", kGlobal, &apps, &attributes);
        if (c.error) {
            ASSERT_EQ(1u, g_posted.size());
            EXPECT_EQ("33.03.03", g_posted[0].code);
            EXPECT_EQ("Wrong fmtr type", g_posted[0].title);
            EXPECT_EQ(
                "The installed formatter is incompatible with this device. Please replace the formatter with "
                "the correct type.",
                g_posted[0].text);
            EXPECT_EQ(0u, g_posted[0].flags);
            EXPECT_NE(std::string::npos, console.find("ERROR: SoftID and ProductFamily do not match!"));
            ASSERT_EQ(EFI_SUCCESS, appsRead);
            EXPECT_EQ(Bytes{0}, apps);
            EXPECT_EQ(6u, attributes);
        } else {
            EXPECT_TRUE(g_posted.empty());
            EXPECT_EQ(EFI_NOT_FOUND, appsRead);
        }
        board.stop();
    }
};

TEST_F(ProductCheck, TheTable)
{
    const Bytes feldo = record("ProductFamily", "736664-0005");
    const Case cases[] = {
        {"another board: nothing checked", 4, 0x104, {}, "736664-0005", EFI_SUCCESS, 0x104, false},
        {"another board, no soft id: nothing written", 0, -1, {}, nullptr, EFI_NOT_FOUND, -1, false},
        {"derived from the manufacturing record", 7, -1, cat({record("Serial", "X1"), feldo}), "736664-0005",
         EFI_SUCCESS, 0x107, false},
        {"a soft id of another family", 7, 0x104, {}, "736664-0005", EFI_SUCCESS, 0x104, true},
        {"an unknown code is code 0: only the any-family passes",
         7,
         0x200,
         {},
         "000000-0000",
         EFI_SUCCESS,
         0x200,
         false},
        {"an unknown code against a family", 7, 0x200, {}, "736664-0005", EFI_SUCCESS, 0x200, true},
        // written as 0, which the board record keeps as no soft id; the entry ends with the status of
        // the BootAppEntries write
        {"nothing to derive from: written as 0", 7, -1, {}, nullptr, EFI_SUCCESS, -1, true},
        {"derived from the printer's family", 7, -1, record("Other", "x"), "6D6670-0005", EFI_SUCCESS, 0x100, false},
        {"a record that leaves the data is not read", 7, -1, Bytes(feldo.begin(), feldo.end() - 1), "736664-0005",
         EFI_SUCCESS, 0x107, false},
    };
    for (const Case &c : cases)
        run(c);
}

TEST(ManufData, Records)
{
    CHAR8 f[FAMILY_CHARS + 1];
    Bytes two = cat({record("ProductFamilyX", "no"), record("ProductFamily", "647364-0010")});
    EXPECT_TRUE(ManufProductFamily(two.data(), two.size(), f));
    EXPECT_STREQ("647364-0010", f);
    Bytes longValue = record("ProductFamily", std::string(80, 'A'));
    EXPECT_TRUE(ManufProductFamily(longValue.data(), longValue.size(), f));
    EXPECT_EQ(std::string(49, 'A'), f) << "cut to 49 characters";
    Bytes cut = record("ProductFamily", "736664-0005");
    for (size_t n = 0; n < cut.size(); ++n)
        EXPECT_FALSE(ManufProductFamily(cut.data(), n, f)) << n;
    Bytes huge = record("ProductFamily", "x");
    huge[16] = 0xFF, huge[17] = 0xFF, huge[18] = 0xFF, huge[19] = 0xFF; // a name length past the data
    EXPECT_FALSE(ManufProductFamily(huge.data(), huge.size(), f));
    EXPECT_EQ(0x107u, BoardCodeOfFamily("736664-0005"));
    EXPECT_EQ(0u, BoardCodeOfFamily("736664-000"));
    EXPECT_STREQ("000000-0000", BoardFamily(0x200));
    EXPECT_STREQ("647364-0010", BoardFamily(0x105));
}

} // namespace
