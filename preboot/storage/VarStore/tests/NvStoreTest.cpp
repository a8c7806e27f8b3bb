// The store engine on a device in memory, in both state encodings: the operations and their
// rules, the store's own variables, load after damage and cuts, and a long random run against a
// model with power cuts at random bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "NvTestDevice.h"
#include "PbPowerCut.h"
#include "PrebootVars.h"

using namespace nvtest;

namespace {

const EFI_GUID kVendor = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
const EFI_GUID kOther = {0x99990000, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
const EFI_GUID kStore = PV_VAR_STORE_VENDOR_GUID;

typedef std::vector<UINT8> Bytes;

Bytes bytes(size_t n, UINT8 seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (UINT8)(seed + i * 7);
    return b;
}

// A store on a device; the device outlives reloads.
class Store {
public:
    Store(bool flash, UINT32 n = 4, UINT32 b = 1024) : dev(flash, n, b) {}
    ~Store() { close(); }
    EFI_STATUS load()
    {
        close();
        MemDevice::current = &dev;
        return NvStoreLoad(&dev.dev, &store);
    }
    void close()
    {
        if (store)
            NvStoreFree(store);
        store = nullptr;
    }
    EFI_STATUS set(const std::string &name, const Bytes &data, UINT32 attr = 7, const EFI_GUID &g = kVendor)
    {
        std::u16string n = name16(name);
        return NvStoreSetVariable(store, (const CHAR16 *)n.c_str(), &g, attr, data.size(), data.data());
    }
    EFI_STATUS del(const std::string &name, const EFI_GUID &g = kVendor)
    {
        std::u16string n = name16(name);
        return NvStoreSetVariable(store, (const CHAR16 *)n.c_str(), &g, 0, 0, nullptr);
    }
    EFI_STATUS get(const std::string &name, Bytes *out, UINT32 *attr = nullptr, const EFI_GUID &g = kVendor)
    {
        std::u16string n = name16(name);
        UINTN size = 0;
        EFI_STATUS s = NvStoreGetVariable(store, (const CHAR16 *)n.c_str(), &g, attr, &size, nullptr);
        if (s != EFI_BUFFER_TOO_SMALL)
            return s;
        out->assign(size, 0);
        return NvStoreGetVariable(store, (const CHAR16 *)n.c_str(), &g, attr, &size, out->data());
    }
    std::optional<Bytes> value(const std::string &name, const EFI_GUID &g = kVendor)
    {
        Bytes b;
        if (get(name, &b, nullptr, g) != EFI_SUCCESS)
            return std::nullopt;
        return b;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> v;
        CHAR16 buf[300] = {0};
        EFI_GUID g = {};
        for (;;) {
            UINTN size = sizeof buf;
            if (NvStoreGetNextVariableName(store, &size, buf, &g) != EFI_SUCCESS)
                break;
            std::string s;
            for (int i = 0; buf[i]; ++i)
                s += (char)buf[i];
            v.push_back(s);
        }
        return v;
    }
    NV_COUNTERS counters()
    {
        NV_COUNTERS c;
        NvStoreCounters(store, &c);
        return c;
    }
    UINT32 blockSize() const { return dev.dev.BlockSize; }
    MemDevice dev;
    NV_STORE *store = nullptr;
};

class Encodings : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Store, Encodings, ::testing::Values(true, false),
                         [](const auto &i) { return i.param ? std::string("Flash") : std::string("Eeprom"); });

TEST_P(Encodings, SetGetReplaceDeleteAndReload)
{
    Store st(GetParam());
    ASSERT_EQ(EFI_SUCCESS, st.load());
    EXPECT_TRUE(st.names().empty());
    ASSERT_EQ(EFI_SUCCESS, st.set("Alpha", bytes(10, 1)));
    ASSERT_EQ(EFI_SUCCESS, st.set("Beta", bytes(20, 2), 3, kOther));
    ASSERT_EQ(EFI_SUCCESS, st.set("Alpha", bytes(30, 3)));
    UINT32 attr = 0;
    Bytes got;
    ASSERT_EQ(EFI_SUCCESS, st.get("Alpha", &got, &attr));
    EXPECT_EQ(bytes(30, 3), got);
    EXPECT_EQ(7u, attr);
    ASSERT_EQ(EFI_SUCCESS, st.get("Beta", &got, &attr, kOther));
    EXPECT_EQ(3u, attr);
    EXPECT_EQ(std::nullopt, st.value("Beta")); // the GUID is part of the name
    ASSERT_EQ(EFI_SUCCESS, st.del("Alpha"));
    EXPECT_EQ(EFI_NOT_FOUND, st.del("Alpha"));
    EXPECT_TRUE(NvStoreCheck(st.store));
    ASSERT_EQ(EFI_SUCCESS, st.load());
    EXPECT_EQ(std::nullopt, st.value("Alpha"));
    EXPECT_EQ(bytes(20, 2), st.value("Beta", kOther));
    EXPECT_EQ(0, st.dev.bitSets);
    st.close();
    EXPECT_EQ(0, st.dev.allocations);
}

TEST_P(Encodings, GetVariableBuffers)
{
    Store st(GetParam());
    ASSERT_EQ(EFI_SUCCESS, st.load());
    ASSERT_EQ(EFI_SUCCESS, st.set("V", bytes(8, 9), 6));
    std::u16string n = u"V";
    UINT8 buf[8];
    UINTN size = 7;
    UINT32 attr = 0;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL,
              NvStoreGetVariable(st.store, (const CHAR16 *)n.c_str(), &kVendor, &attr, &size, buf));
    EXPECT_EQ(8u, size);
    size = 3;
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              NvStoreGetVariable(st.store, (const CHAR16 *)n.c_str(), &kVendor, &attr, &size, nullptr));
    size = 8;
    ASSERT_EQ(EFI_SUCCESS, NvStoreGetVariable(st.store, (const CHAR16 *)n.c_str(), &kVendor, &attr, &size, buf));
    EXPECT_EQ(7u, attr) << "the non-volatile bit is added";
    EXPECT_EQ(EFI_INVALID_PARAMETER, NvStoreGetVariable(st.store, (const CHAR16 *)u"", &kVendor, &attr, &size, buf));
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              NvStoreGetVariable(st.store, (const CHAR16 *)n.c_str(), nullptr, &attr, &size, buf));
}

// The cases the store is known by, each on a fresh store.
TEST_P(Encodings, StoreCases)
{
    struct Case {
        const char *what;
        std::function<void(Store &)> run;
    } cases[] = {
        {"setting a variable to the value it has writes nothing",
         [](Store &st) {
             ASSERT_EQ(EFI_SUCCESS, st.set("Same", bytes(40, 1)));
             long w = st.dev.writes;
             EXPECT_EQ(EFI_SUCCESS, st.set("Same", bytes(40, 1)));
             EXPECT_EQ(w, st.dev.writes);
             EXPECT_EQ(EFI_SUCCESS, st.set("Same", bytes(40, 1), 3)); // other attributes: a write
             EXPECT_GT(st.dev.writes, w);
         }},
        {"a longer value past the capacity fails and the old value survives",
         [](Store &st) {
             NV_COUNTERS c = st.counters();
             for (int i = 0; st.counters().Valid + 200 <= c.Capacity; ++i)
                 ASSERT_EQ(EFI_SUCCESS, st.set("Fill" + std::to_string(i), bytes(150, (UINT8)i)));
             UINT32 room = c.Capacity - st.counters().Valid;
             EXPECT_EQ(EFI_OUT_OF_RESOURCES, st.set("Fill0", bytes(150 + room + 1, 5)));
             EXPECT_EQ(bytes(150, 0), st.value("Fill0"));
             EXPECT_EQ(EFI_SUCCESS, st.set("Fill0", bytes(150 + room, 5))) << "up to the capacity";
             EXPECT_EQ(c.Capacity, st.counters().Valid);
         }},
        {"a write-protected variable cannot be deleted, but it can be rewritten",
         [](Store &st) {
             ASSERT_EQ(EFI_SUCCESS, st.set("Mac", bytes(6, 1), 0x87));
             EXPECT_EQ(EFI_WRITE_PROTECTED, st.del("Mac"));
             EXPECT_EQ(bytes(6, 1), st.value("Mac"));
             ASSERT_EQ(EFI_SUCCESS, st.set("Mac", bytes(6, 2), 7));
             EXPECT_EQ(EFI_SUCCESS, st.del("Mac"));
         }},
        {"a record of the largest size is taken, one byte more is not",
         [](Store &st) {
             UINT32 largest = st.counters().LargestRecord;
             EXPECT_EQ(EFI_SUCCESS, st.set("L", bytes(largest - 26 - 4, 1)));
             EXPECT_EQ(EFI_INVALID_PARAMETER, st.set("L", bytes(largest - 26 - 4 + 1, 1)));
             EXPECT_EQ(bytes(largest - 26 - 4, 1), st.value("L"));
         }},
        {"a name of 254 bytes is taken, one of 256 is refused",
         [](Store &st) {
             EXPECT_EQ(EFI_SUCCESS, st.set(std::string(126, 'n'), bytes(4, 1)));
             EXPECT_EQ(EFI_INVALID_PARAMETER, st.set(std::string(127, 'n'), bytes(4, 1)));
             EXPECT_EQ(bytes(4, 1), st.value(std::string(126, 'n')));
             EXPECT_EQ(1u, st.names().size());
         }},
        {"attributes: RT without BS is refused; empty names and missing data too",
         [](Store &st) {
             EXPECT_EQ(EFI_INVALID_PARAMETER, st.set("A", bytes(4, 1), 0x05));
             EXPECT_EQ(EFI_INVALID_PARAMETER, st.set("", bytes(4, 1)));
             std::u16string n = u"A";
             EXPECT_EQ(EFI_INVALID_PARAMETER,
                       NvStoreSetVariable(st.store, (const CHAR16 *)n.c_str(), &kVendor, 7, 4, nullptr));
             EXPECT_TRUE(st.names().empty());
         }},
        {"enumeration ends after the last variable, in bucket order without repeats",
         [](Store &st) {
             for (int i = 0; i < 20; ++i)
                 ASSERT_EQ(EFI_SUCCESS, st.set("E" + std::to_string(i), bytes(4, (UINT8)i)));
             std::vector<std::string> v = st.names();
             std::sort(v.begin(), v.end());
             EXPECT_EQ(20u, v.size());
             EXPECT_EQ(v.end(), std::unique(v.begin(), v.end()));
             CHAR16 buf[8] = {0};
             EFI_GUID g = kVendor;
             UINTN size = 2;
             EXPECT_EQ(EFI_BUFFER_TOO_SMALL, NvStoreGetNextVariableName(st.store, &size, buf, &g));
             EXPECT_GE(size, 6u);
             CHAR16 missing[] = {'Z', 0};
             size = sizeof missing;
             EXPECT_EQ(EFI_NOT_FOUND, NvStoreGetNextVariableName(st.store, &size, missing, &g));
         }},
        {"NvCounters wants 24 bytes exactly",
         [](Store &st) {
             ASSERT_EQ(EFI_SUCCESS, st.set("C", bytes(50, 1)));
             ASSERT_EQ(EFI_SUCCESS, st.set("C", bytes(60, 1)));
             UINT8 buf[32];
             for (UINTN want : {23u, 25u, 0u}) {
                 UINTN size = want;
                 EXPECT_EQ(EFI_BUFFER_TOO_SMALL, NvStoreGetVariable(st.store, (const CHAR16 *)u"NvCounters", &kStore,
                                                                    nullptr, &size, want ? buf : nullptr));
                 EXPECT_EQ(24u, size);
             }
             UINTN size = 24;
             ASSERT_EQ(EFI_SUCCESS,
                       NvStoreGetVariable(st.store, (const CHAR16 *)u"NvCounters", &kStore, nullptr, &size, buf));
             UINT32 w[6];
             memcpy(w, buf, 24);
             NV_COUNTERS c = st.counters();
             EXPECT_EQ(26u, w[0]);
             EXPECT_EQ(c.Free, w[1]);
             EXPECT_EQ(26u + 4 + 60, w[2]);
             EXPECT_EQ(26u + 4 + 50, w[3]);
             EXPECT_EQ(c.Capacity, w[5]);
             size = 4;
             UINT32 contig = 0;
             ASSERT_EQ(EFI_SUCCESS, NvStoreGetVariable(st.store, (const CHAR16 *)u"NvMaxContigFree", &kStore, nullptr,
                                                       &size, &contig));
             EXPECT_EQ(c.MaxContiguousFree, contig);
         }},
        {"SoftBoardID: set, read back, set to 0 reads as not found",
         [](Store &st) {
             UINT32 id = 0x104, out = 0;
             UINTN size = 4;
             EXPECT_EQ(EFI_NOT_FOUND,
                       NvStoreGetVariable(st.store, (const CHAR16 *)u"SoftBoardID", &kStore, nullptr, &size, &out));
             ASSERT_EQ(EFI_SUCCESS, NvStoreSetVariable(st.store, (const CHAR16 *)u"SoftBoardID", &kStore, 1, 4, &id));
             ASSERT_EQ(EFI_SUCCESS, st.load());
             ASSERT_EQ(EFI_SUCCESS,
                       NvStoreGetVariable(st.store, (const CHAR16 *)u"SoftBoardID", &kStore, nullptr, &size, &out));
             EXPECT_EQ(0x104u, out);
             size = 8;
             EXPECT_EQ(EFI_BUFFER_TOO_SMALL,
                       NvStoreGetVariable(st.store, (const CHAR16 *)u"SoftBoardID", &kStore, nullptr, &size, &out));
             EXPECT_EQ(EFI_INVALID_PARAMETER,
                       NvStoreSetVariable(st.store, (const CHAR16 *)u"SoftBoardID", &kStore, 1, 2, &id));
             id = 0;
             ASSERT_EQ(EFI_SUCCESS, NvStoreSetVariable(st.store, (const CHAR16 *)u"SoftBoardID", &kStore, 1, 4, &id));
             size = 4;
             EXPECT_EQ(EFI_NOT_FOUND,
                       NvStoreGetVariable(st.store, (const CHAR16 *)u"SoftBoardID", &kStore, nullptr, &size, &out));
         }},
        {"MiscInfo: four bytes, cleared by an empty write",
         [](Store &st) {
             UINT8 ab[4] = {'A', 'B', 0, 0}, out[8] = {0};
             UINTN size = 3;
             EXPECT_EQ(EFI_BUFFER_TOO_SMALL,
                       NvStoreGetVariable(st.store, (const CHAR16 *)u"MiscInfo", &kStore, nullptr, &size, out));
             EXPECT_EQ(4u, size);
             EXPECT_EQ(EFI_INVALID_PARAMETER,
                       NvStoreSetVariable(st.store, (const CHAR16 *)u"MiscInfo", &kStore, 1, 3, ab));
             ASSERT_EQ(EFI_SUCCESS, NvStoreSetVariable(st.store, (const CHAR16 *)u"MiscInfo", &kStore, 1, 4, ab));
             size = 8;
             ASSERT_EQ(EFI_SUCCESS,
                       NvStoreGetVariable(st.store, (const CHAR16 *)u"MiscInfo", &kStore, nullptr, &size, out));
             EXPECT_EQ(0, memcmp(out, ab, 4));
             EXPECT_EQ(8u, size) << "the size is left as given";
             ASSERT_EQ(EFI_SUCCESS, NvStoreSetVariable(st.store, (const CHAR16 *)u"MiscInfo", &kStore, 1, 0, nullptr));
             EXPECT_EQ(EFI_NOT_FOUND,
                       NvStoreGetVariable(st.store, (const CHAR16 *)u"MiscInfo", &kStore, nullptr, &size, out));
         }},
        {"the store's other names: NvInject and unknown ones are unsupported, catalogue ones are variables",
         [](Store &st) {
             UINT32 v = 1;
             UINTN size = 4;
             EXPECT_EQ(EFI_UNSUPPORTED, NvStoreSetVariable(st.store, (const CHAR16 *)u"NvInject", &kStore, 1, 4, &v));
             EXPECT_EQ(EFI_UNSUPPORTED,
                       NvStoreGetVariable(st.store, (const CHAR16 *)u"NvInject", &kStore, nullptr, &size, &v));
             EXPECT_EQ(EFI_UNSUPPORTED, NvStoreSetVariable(st.store, (const CHAR16 *)u"Whatever", &kStore, 7, 4, &v));
             EXPECT_EQ(EFI_UNSUPPORTED,
                       NvStoreGetVariable(st.store, (const CHAR16 *)u"NvInit", &kStore, nullptr, &size, &v));
             Bytes logo = bytes(300, 3);
             ASSERT_EQ(EFI_SUCCESS, st.set("CustomLogoLarge", logo, 7, kStore));
             UINT8 small[4];
             size = 4;
             EXPECT_EQ(EFI_BUFFER_TOO_SMALL, NvStoreGetVariable(st.store, (const CHAR16 *)u"CustomLogoLarge", &kStore,
                                                                nullptr, &size, small));
             EXPECT_EQ(300u, size);
             EXPECT_EQ(logo, st.value("CustomLogoLarge", kStore));
         }},
        {"NvInit resets the system and the next load formats the store",
         [](Store &st) {
             ASSERT_EQ(EFI_SUCCESS, st.set("Gone", bytes(10, 1)));
             UINT8 zero = 0;
             ASSERT_EQ(EFI_SUCCESS, NvStoreSetVariable(st.store, (const CHAR16 *)u"NvInit", &kStore, 1, 1, &zero));
             EXPECT_EQ(1, st.dev.resets);
             ASSERT_EQ(EFI_SUCCESS, st.load());
             EXPECT_TRUE(st.names().empty());
         }},
        {"QueryVariableInfo: capacity, what is left and the largest variable",
         [](Store &st) {
             ASSERT_EQ(EFI_SUCCESS, st.set("Q", bytes(100, 1)));
             UINT64 max = 0, left = 0, var = 0;
             ASSERT_EQ(EFI_SUCCESS, NvStoreQueryVariableInfo(st.store, &max, &left, &var));
             NV_COUNTERS c = st.counters();
             EXPECT_EQ(c.Capacity, max);
             EXPECT_EQ(c.Capacity - (26 + 4 + 100), left);
             EXPECT_EQ((st.blockSize() - 16) / 2, var);
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Store st(GetParam());
        ASSERT_EQ(EFI_SUCCESS, st.load());
        c.run(st);
        if (st.store) {
            EXPECT_TRUE(NvStoreCheck(st.store));
        }
        EXPECT_EQ(0, st.dev.bitSets);
    }
}

TEST_P(Encodings, DamagedHeaderFormatsTheStore)
{
    struct Case {
        const char *what;
        UINT32 offset; // in the store header
        UINT8 value;
    } cases[] = {{"signature", 0, 'W'}, {"version", 4, 2}, {"checksum", 18, 0x00}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Store st(GetParam());
        ASSERT_EQ(EFI_SUCCESS, st.load());
        ASSERT_EQ(EFI_SUCCESS, st.set("Keep", bytes(10, 1)));
        st.close();
        UINT8 *h = st.dev.at(0, st.dev.dev.HeaderOffset);
        h[c.offset] = c.offset == 18 ? (UINT8)(h[18] ^ 0x01) : c.value;
        ASSERT_EQ(EFI_SUCCESS, st.load());
        EXPECT_TRUE(st.names().empty());
        if (GetParam()) {
            EXPECT_EQ(0xA0, *st.dev.at(0, 0)) << "the volume header is written back";
        }
        ASSERT_EQ(EFI_SUCCESS, st.set("New", bytes(10, 2)));
        ASSERT_EQ(EFI_SUCCESS, st.load());
        EXPECT_EQ(bytes(10, 2), st.value("New"));
    }
}

TEST_P(Encodings, EveryBlockFullDoesNotLoad)
{
    Store st(GetParam());
    ASSERT_EQ(EFI_SUCCESS, st.load());
    st.close();
    for (UINT32 k = 1; k <= 4; ++k) {
        UINT8 *p = st.dev.at(k, 0);
        if (GetParam()) {
            memset(p, 0xFC, 4);
        } else {
            p[0] = 0xFC;
            p[1] = p[2] = p[3] = 0;
        }
    }
    EXPECT_EQ(EFI_VOLUME_CORRUPTED, st.load());
}

TEST(NvStore, EepromGeometry)
{
    Store st(false, 4, 8179);
    ASSERT_EQ(EFI_SUCCESS, st.load());
    NV_COUNTERS c = st.counters();
    EXPECT_EQ(4081u, c.LargestRecord);
    EXPECT_EQ(17142u, c.Capacity);
    EXPECT_EQ(1172u, c.Entries);
    UINT8 *h = st.dev.at(0, 32);
    EXPECT_EQ(0, memcmp(h, "VARS", 4));
    UINT16 sum = 0;
    for (int i = 0; i < 10; ++i)
        sum = (UINT16)(sum + (h[2 * i] | h[2 * i + 1] << 8));
    EXPECT_EQ(0, sum);
}

TEST(NvStore, EepromStatesTakeOneByte)
{
    Store st(false);
    ASSERT_EQ(EFI_SUCCESS, st.load());
    ASSERT_EQ(EFI_SUCCESS, st.set("A", bytes(10, 1)));
    long w = st.dev.writes;
    UINT8 before[4];
    // the record sits at offset 16 of the active block; find the active block
    UINT32 k = 1;
    while (k <= 4 && (UINT8)(st.dev.at(k, 0)[0] + st.dev.at(k, 0)[1] + st.dev.at(k, 0)[2] + st.dev.at(k, 0)[3]) != 0xFE)
        ++k;
    ASSERT_LE(k, 4u);
    memcpy(before, st.dev.at(k, 16), 4);
    ASSERT_EQ(EFI_SUCCESS, st.del("A"));
    EXPECT_EQ(w + 1, st.dev.writes) << "a delete is one state change";
    UINT8 *after = st.dev.at(k, 16);
    EXPECT_EQ(0xF8, (UINT8)(after[0] + after[1] + after[2] + after[3]));
    EXPECT_EQ(0, memcmp(before, after, 3)) << "only byte 3 carries the change to 0xF8";
}

// A change of state cut after some of its four bytes on flash.
TEST(NvStore, FlashStatesCutHalfWay)
{
    struct Case {
        const char *what;
        std::function<void(Store &, UINT32 block, UINT32 firstRecord)> damage;
        bool firstSurvives;
    } cases[] = {
        {"a delete cut after two bytes leaves the records behind it alive",
         [](Store &st, UINT32 k, UINT32 off) { memset(st.dev.at(k, off), 0xF8, 2); }, false},
        {"a commit cut after one byte",
         [](Store &st, UINT32 k, UINT32 off) {
             memset(st.dev.at(k, off), 0xFE, 4);
             st.dev.at(k, off)[0] = 0xFC;
         },
         true},
        {"a block close cut after one byte keeps the block",
         [](Store &st, UINT32 k, UINT32) { st.dev.at(k, 0)[0] = 0xFC; }, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Store st(true);
        ASSERT_EQ(EFI_SUCCESS, st.load());
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(EFI_SUCCESS, st.set("R" + std::to_string(i), bytes(20, (UINT8)i)));
        st.close();
        UINT32 k = 1;
        while (k <= 4 && *st.dev.at(k, 0) != 0xFE)
            ++k;
        ASSERT_LE(k, 4u);
        c.damage(st, k, 16);
        ASSERT_EQ(EFI_SUCCESS, st.load());
        EXPECT_EQ(c.firstSurvives, st.value("R0").has_value());
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(bytes(20, (UINT8)i), st.value("R" + std::to_string(i))) << i;
        EXPECT_TRUE(NvStoreCheck(st.store));
        // and the store goes on working
        ASSERT_EQ(EFI_SUCCESS, st.set("R1", bytes(33, 9)));
        ASSERT_EQ(EFI_SUCCESS, st.load());
        EXPECT_EQ(bytes(33, 9), st.value("R1"));
    }
}

// A record written straight onto the device, as the store writes it.
void putRecord(MemDevice &dev, UINT32 block, UINT32 offset, const std::string &name, const Bytes &data)
{
    std::u16string n = name16(name);
    UINT32 nameSize = (UINT32)(n.size() + 1) * 2, size = 26 + nameSize + (UINT32)data.size();
    Bytes r(size, 0);
    r[6] = (UINT8)size;
    r[7] = (UINT8)(size >> 8);
    r[8] = 7;
    r[9] = (UINT8)nameSize;
    memcpy(r.data() + 10, &kVendor, 16);
    memcpy(r.data() + 26, n.c_str(), nameSize);
    memcpy(r.data() + 26 + nameSize, data.data(), data.size());
    r[4] = (UINT8)(NvCrc8(0, r.data() + 26, nameSize) + NvCrc8(0, &kVendor, 16));
    r[5] = NvCrc8(0, r.data() + 6, size - 6);
    memset(r.data(), 0xFC, 4);
    memcpy(dev.at(block, offset), r.data(), size);
}

void putBlockState(MemDevice &dev, UINT32 block, UINT8 state, UINT16 target = 0xFFFF)
{
    memset(dev.at(block, 0), state, 4);
    dev.at(block, 4)[0] = (UINT8)target;
    dev.at(block, 4)[1] = (UINT8)(target >> 8);
}

// Power went after a reclaim had copied every record into its spare and made it active, but
// before the victim was erased; the spare comes before the victim in ring order.
TEST(NvStore, AFinishedReclaimKeepsTheCopies)
{
    Store st(true, 5, 1024);
    ASSERT_EQ(EFI_SUCCESS, st.load());
    st.close();
    putBlockState(st.dev, 2, 0xFC);
    putRecord(st.dev, 2, 16, "B", bytes(10, 2));
    putBlockState(st.dev, 3, 0xFE);
    putRecord(st.dev, 3, 16, "A", bytes(10, 1));
    putBlockState(st.dev, 5, 0xF8, 3);
    putRecord(st.dev, 5, 16, "A", bytes(10, 1));
    ASSERT_EQ(EFI_SUCCESS, st.load());
    EXPECT_EQ(bytes(10, 1), st.value("A"));
    EXPECT_EQ(bytes(10, 2), st.value("B"));
    EXPECT_EQ(0xFF, *st.dev.at(5, 0)) << "the victim is erased";
    ASSERT_EQ(EFI_SUCCESS, st.load());
    EXPECT_EQ(bytes(10, 1), st.value("A"));
    EXPECT_TRUE(NvStoreCheck(st.store));
}

// A full block whose reclaim target was written before a cut, but not its reclaiming state:
// the target can only lose bits, so the block is left until that target is free again, and a
// second cut in the next reclaim still loads.
TEST(NvStore, AStaleReclaimTargetIsNotOverwritten)
{
    for (long cutAfter : {20L, 200L, 600L, -1L}) {
        SCOPED_TRACE(cutAfter);
        Store st(true, 4, 1024);
        ASSERT_EQ(EFI_SUCCESS, st.load());
        st.close();
        putBlockState(st.dev, 1, 0xFC, 2);
        putRecord(st.dev, 1, 16, "A", bytes(300, 1));
        putBlockState(st.dev, 2, 0xFC);
        putRecord(st.dev, 2, 16, "B", bytes(300, 2));
        putBlockState(st.dev, 3, 0xFE);
        putRecord(st.dev, 3, 16, "C", bytes(300, 3));
        putRecord(st.dev, 3, 16 + 330, "D", bytes(300, 4));
        putRecord(st.dev, 3, 16 + 660, "F", bytes(300, 5));
        ASSERT_EQ(EFI_SUCCESS, st.load());
        st.dev.cutAt = cutAfter < 0 ? -1 : st.dev.changed + cutAfter;
        EFI_STATUS s = st.set("E", bytes(300, 6));
        st.dev.cutAt = -1;
        st.dev.cut = false;
        EXPECT_TRUE(cutAfter >= 0 || s == EFI_SUCCESS);
        ASSERT_EQ(EFI_SUCCESS, st.load());
        const char *names[] = {"A", "B", "C", "D", "F"};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(bytes(300, (UINT8)(i + 1)), st.value(names[i])) << names[i];
        EXPECT_EQ(2, *st.dev.at(1, 4)) << "the stale target is as it was";
        // the store goes on: block 2 is erased by now, so block 1 may go into it later
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(EFI_SUCCESS, st.set("E", bytes(300, (UINT8)(10 + i)))) << i;
        ASSERT_EQ(EFI_SUCCESS, st.load());
        EXPECT_EQ(bytes(300, 21), st.value("E"));
        EXPECT_EQ(bytes(300, 1), st.value("A"));
    }
}

// On flash nothing can be written where the bytes are not erased: a free tail that does not
// read 0xFF counts as dead, and new records go elsewhere.
TEST(NvStore, AFreeTailThatIsNotErasedIsNotWrittenOver)
{
    Store st(true, 4, 1024);
    ASSERT_EQ(EFI_SUCCESS, st.load());
    st.close();
    putBlockState(st.dev, 1, 0xFE);
    putRecord(st.dev, 1, 16, "A", bytes(10, 1));
    st.dev.at(1, 100)[0] = 0x12; // behind the free slot at 16 + 46, where B would go
    ASSERT_EQ(EFI_SUCCESS, st.load());
    EXPECT_EQ(bytes(10, 1), st.value("A"));
    ASSERT_EQ(EFI_SUCCESS, st.set("B", bytes(40, 2)));
    EXPECT_EQ(bytes(40, 2), st.value("B"));
    EXPECT_TRUE(NvStoreCheck(st.store));
    ASSERT_EQ(EFI_SUCCESS, st.load());
    EXPECT_EQ(bytes(40, 2), st.value("B"));
    EXPECT_EQ(bytes(10, 1), st.value("A"));
}

TEST_P(Encodings, TwoValidCopiesAfterACutKeepTheLaterOne)
{
    Store st(GetParam());
    ASSERT_EQ(EFI_SUCCESS, st.load());
    ASSERT_EQ(EFI_SUCCESS, st.set("Twice", bytes(12, 1)));
    st.close();
    Bytes image = st.dev.mem;
    ASSERT_EQ(EFI_SUCCESS, st.load());
    ASSERT_EQ(EFI_SUCCESS, st.set("Twice", bytes(12, 2)));
    st.close();
    // undo the old record's delete: both copies valid, as when power went between the two
    UINT32 k = 1;
    for (; k <= 4; ++k)
        if (memcmp(st.dev.at(k, 16), image.data() + (size_t)k * st.blockSize() + 16, 4) != 0)
            break;
    ASSERT_LE(k, 4u);
    memcpy(st.dev.at(k, 16), image.data() + (size_t)k * st.blockSize() + 16, 4);
    ASSERT_EQ(EFI_SUCCESS, st.load());
    EXPECT_EQ(bytes(12, 2), st.value("Twice"));
    EXPECT_EQ(1u, st.names().size());
    ASSERT_EQ(EFI_SUCCESS, st.load()); // the older copy was deleted on the device
    EXPECT_EQ(bytes(12, 2), st.value("Twice"));
}

TEST_P(Encodings, FailedWritesLeaveTheStoreSound)
{
    Store st(GetParam());
    ASSERT_EQ(EFI_SUCCESS, st.load());
    Bytes old = bytes(30, 1);
    ASSERT_EQ(EFI_SUCCESS, st.set("Keep", old));
    for (long after = 0; after < 4; ++after) {
        SCOPED_TRACE(after);
        Bytes next = bytes(40, (UINT8)(after + 2));
        st.dev.failWritesAfter = after;
        EXPECT_EQ(EFI_DEVICE_ERROR, st.set("Keep", next));
        st.dev.failWritesAfter = -1;
        EXPECT_TRUE(NvStoreCheck(st.store));
        std::optional<Bytes> v = st.value("Keep");
        EXPECT_TRUE(v == old || v == next);
        ASSERT_EQ(EFI_SUCCESS, st.load());
        v = st.value("Keep");
        ASSERT_TRUE(v == old || v == next);
        old = *v;
    }
}

TEST_P(Encodings, RuntimeHidesBootTimeRecordsAndRefusesStoreChanges)
{
    Store st(GetParam());
    ASSERT_EQ(EFI_SUCCESS, st.load());
    ASSERT_EQ(EFI_SUCCESS, st.set("BootOnly", bytes(8, 1), 3));
    ASSERT_EQ(EFI_SUCCESS, st.set("Shared", bytes(8, 2), 7));
    UINT32 id = 0x105;
    ASSERT_EQ(EFI_SUCCESS, NvStoreSetVariable(st.store, (const CHAR16 *)u"SoftBoardID", &kStore, 1, 4, &id));
    NvStoreSetRuntime(st.store, TRUE);
    EXPECT_EQ(std::nullopt, st.value("BootOnly"));
    std::vector<std::string> names = st.names();
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "BootOnly"));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "Shared"));
    EXPECT_EQ(EFI_WRITE_PROTECTED, st.set("BootOnly", bytes(8, 3), 7));
    EXPECT_EQ(EFI_NOT_FOUND, st.del("BootOnly"));
    EXPECT_EQ(EFI_INVALID_PARAMETER, st.set("New", bytes(8, 3), 3)) << "runtime writes need RT and BS";
    EXPECT_EQ(EFI_SUCCESS, st.set("Shared", bytes(9, 3), 7));
    UINT8 zero = 0;
    EXPECT_EQ(EFI_WRITE_PROTECTED, NvStoreSetVariable(st.store, (const CHAR16 *)u"NvInit", &kStore, 1, 1, &zero));
    EXPECT_EQ(0, st.dev.resets);
    id = 0;
    EXPECT_EQ(EFI_WRITE_PROTECTED, NvStoreSetVariable(st.store, (const CHAR16 *)u"SoftBoardID", &kStore, 1, 4, &id));
    UINT32 out = 0;
    UINTN size = 4;
    EXPECT_EQ(EFI_SUCCESS, NvStoreGetVariable(st.store, (const CHAR16 *)u"SoftBoardID", &kStore, nullptr, &size, &out));
    EXPECT_EQ(0x105u, out);
    // the next boot finds everything as it was
    ASSERT_EQ(EFI_SUCCESS, st.load());
    EXPECT_EQ(bytes(8, 1), st.value("BootOnly"));
    EXPECT_EQ(bytes(9, 3), st.value("Shared"));
}

// Many operations against a model, with reclaims; after each one the counters are rechecked and
// now and then the store is loaded again from the device.
TEST_P(Encodings, RandomOperationsMatchAModel)
{
    Store st(GetParam(), 6, 1024);
    ASSERT_EQ(EFI_SUCCESS, st.load());
    std::map<std::string, Bytes> model;
    std::mt19937 rng(1234);
    for (int op = 0; op < 4000; ++op) {
        std::string name = "V" + std::to_string(rng() % 25);
        if (rng() % 4 == 0) {
            EFI_STATUS s = st.del(name);
            EXPECT_EQ(model.count(name) ? EFI_SUCCESS : EFI_NOT_FOUND, s) << op;
            model.erase(name);
        } else {
            Bytes v = bytes(1 + rng() % 200, (UINT8)rng());
            EFI_STATUS s = st.set(name, v);
            if (s == EFI_SUCCESS)
                model[name] = v;
            else
                ASSERT_EQ(EFI_OUT_OF_RESOURCES, s) << op;
        }
        ASSERT_TRUE(NvStoreCheck(st.store)) << op;
        if (op % 250 == 0) {
            ASSERT_EQ(EFI_SUCCESS, st.load()) << op;
            ASSERT_TRUE(NvStoreCheck(st.store)) << op;
        }
    }
    ASSERT_EQ(EFI_SUCCESS, st.load());
    std::vector<std::string> names = st.names();
    EXPECT_EQ(model.size(), names.size());
    for (auto &m : model)
        EXPECT_EQ(m.second, st.value(m.first)) << m.first;
    EXPECT_EQ(0, st.dev.bitSets);
}

// Power cuts at random bytes of random operations: after each cut the store loads again, every
// value that was committed is there, and the one cut short is either the old or the new.
TEST_P(Encodings, PowerCutsKeepCommittedValues)
{
    Store st(GetParam(), 6, 1024);
    ASSERT_EQ(EFI_SUCCESS, st.load());
    pbtest::CutModel model;
    std::mt19937 rng(99);
    int cuts = 0;
    for (int op = 0; op < 10000; ++op) {
        std::string name = "P" + std::to_string(rng() % 20);
        bool remove = rng() % 5 == 0;
        Bytes v = bytes(1 + rng() % 150, (UINT8)rng());
        bool arm = rng() % 3 == 0;
        if (arm) {
            st.dev.cutAt = st.dev.changed + (long)(rng() % 400);
            st.dev.cut = false;
        }
        EFI_STATUS s = remove ? st.del(name) : st.set(name, v);
        bool cut = st.dev.cut;
        st.dev.cutAt = -1;
        st.dev.cut = false;
        if (!cut) {
            model.finished(name, remove, v, s == EFI_SUCCESS);
            continue;
        }
        ++cuts;
        // power comes back: a fresh load, perhaps cut itself
        for (;;) {
            if (rng() % 4 == 0) {
                st.dev.cutAt = st.dev.changed + (long)(rng() % 200);
                st.dev.cut = false;
            }
            EFI_STATUS l = st.load();
            bool again = st.dev.cut;
            st.dev.cutAt = -1;
            st.dev.cut = false;
            if (!again) {
                ASSERT_EQ(EFI_SUCCESS, l) << op;
                break;
            }
        }
        ASSERT_TRUE(model.settled(name, remove, v, st.value(name))) << "op " << op;
        for (auto &m : model.values)
            ASSERT_EQ(m.second, st.value(m.first)) << "op " << op << " " << m.first;
        ASSERT_EQ(model.values.size(), st.names().size()) << op;
        ASSERT_TRUE(NvStoreCheck(st.store)) << op;
    }
    EXPECT_GT(cuts, 700);
    EXPECT_EQ(0, st.dev.bitSets);
}

} // namespace
