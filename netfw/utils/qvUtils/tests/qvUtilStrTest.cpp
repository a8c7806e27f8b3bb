// Text form of configuration values: per-key rules, kinds, enumerations, round trips, and the
// helpers around them.
#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <thread>

#include "qvUtilFakes.h"
#include "zvkhost.h"
#include "qvUtilLine.h"
#include "valTestSupport.h"

namespace {

const int OOR = QVU_OUT_OF_RANGE, LEN = QVU_INVALID_LENGTH;

class QvUtilStrTest : public DmFixture {
protected:
    void SetUp() override
    {
        DmFixture::SetUp();
        hooks() = Hooks();
        bTelnetNovellConfigured = 0;
        telMDNSHPSConfigured = 0;
        struct {
            uint32_t key, value;
        } words[] = {
            {0x88011053, 0x10}, {0x8012016, 0},  {0x8830000D, 1}, {0x88012018, 1}, {0x88012005, 0}, {0x88530003, 1},
            {0x8801102D, 1},    {0x88011006, 6}, {0x80B0044, 1},  {0x84B000A, 0},  {0x88410003, 0}, {0x48030043, 0},
            {0x88470008, 0},    {0x8847001E, 0}, {0x88012006, 0}, {0x880C0501, 0}, {0x880C0502, 0}, {0x88011011, 0},
            {0x88090040, 0},    {0x88090045, 0}, {0x8090042, 0},  {0x8090043, 0},  {0x8090044, 0},  {0x809003E, 0},
            {0x8809000D, 0x8},  {0x48030046, 0}, {0x880B0040, 0}, {0x884F0001, 0}, {0x84F000A, 0},  {0x89310001, 3},
            {0x880A000C, 1},    {0x8660003, 0},  {0x8470004, 0},  {0x88470005, 7}, {0x8030048, 0},  {0x88012001, 0},
            {0x08770001, 0},    {0x8011044, 0},  {0x803004B, 0},  {0x8801103E, 0}, {0x88011012, 0},
        };
        for (auto &w : words)
            objects.u32(w.key, w.value);
        struct {
            uint32_t key, max;
        } texts[] = {
            {0x98011008, 255}, {0x98300012, 255}, {0x5803004A, 255}, {0x98300002, 300},
            {0x98300005, 300}, {0x98011020, 32},  {0x98090041, 255}, {0x18470001, 63},
            {0x98470003, 63},  {0x18012017, 64},  {0x9801100F, 64},  {0x18770002, 64},
        };
        for (auto &t : texts)
            objects.str(t.key, "", t.max);
        unsigned char zero[160] = {};
        const unsigned char mac[12] = {6, 0, 0, 0, 0x00, 0x1B, 0x78, 0x0A, 0x0B, 0x0C};
        objects.bytes(0x104B000C, mac, 12);
        objects.bytes(0x104B000E, mac, 12);
        objects.bytes(0x10012024, zero, 156);
        objects.bytes(0x90011045, zero, 136);
        objects.bytes(0x9001103C, zero, 114);
        objects.bytes(0x10770003, zero, 4);
        objects.ip(0xA0011001, inet_addr("192.168.1.2"));
        objects.ip(0xA0011002, inet_addr("255.255.255.0"));
        objects.ip(0xA0011003, inet_addr("192.168.1.1"));
        objects.uni(0x28770004, 64);
    }

    int set(uint32_t key, const char *text, int index = 0)
    {
        return qvUtilSetStrValue(&session, key, text, text ? (int)strlen(text) : 0, index);
    }
    std::string get(uint32_t key, int length = 300, int *rc = nullptr, int index = 0)
    {
        char buffer[400];
        memset(buffer, 'x', sizeof buffer);
        int r = qvUtilGetStrValue(&session, key, buffer, length, index);
        if (rc != nullptr)
            *rc = r;
        return std::string(buffer, strnlen(buffer, (size_t)length));
    }
    std::string raw(uint32_t key)
    {
        unsigned char b[400] = {};
        int n;
        switch (dmKeyType(key)) {
        case DM_TYPE_UINT32: n = dmGetUint32(key, (uint32_t *)b, 0); break;
        case DM_TYPE_IPADDR: n = dmGetIpAddr(key, (uint32_t *)b, 0); break;
        case DM_TYPE_STRING: n = dmGetString(key, (char *)b, sizeof b, 0); break;
        default: n = dmGetStruct(key, b, (uint32_t)dmKeyMaxSize(key), 0); break;
        }
        EXPECT_GE(n, 0) << std::hex << key;
        return std::string((char *)b, n > 0 ? (size_t)n : 0);
    }

    ValObjects objects;
    FakeSession session;
};

TEST_F(QvUtilStrTest, KindsOfKeys)
{
    struct {
        uint32_t key;
        int kind;
    } cases[] = {
        {0x08770001, 0}, {0x18770002, 1}, {0x10770003, 2}, {0x28770004, 3}, {0xA0011001, 4},
        {0x88012001, 5}, {0x8090001, 5},  {0x885D0000, 5}, {0x8011013, 5},  {0x8011044, 2},
        {0x38770005, 0}, {0x00770006, 0}, {0x88011012, 5}, {0x88011013, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(qvDataGetType(c.key), c.kind) << std::hex << c.key;
}

TEST_F(QvUtilStrTest, SetRulesOfSpecialKeys)
{
    dmSetUint32(0x8847001E, 1, 0);
    struct {
        uint32_t key;
        const char *text;
        int rc;
        int64_t stored; // -1: not checked
    } cases[] = {
        {0x803004B, "1", OOR, 0},
        {0x8012016, "TFTP-RW", 0, 0},
        {0x8012016, "2", 0, 1},
        {0x8012016, "tftp-ro", 0, 2},
        {0x8012016, "manual-ro", 0, 1},
        {0x8012016, "read-only", OOR, 2},
        {0x8830000D, "abc", OOR, 1},
        {0x8830000D, "2x", 0, 2},
        {0x8830000D, "0", OOR, 2},
        {0x88012018, "default ip", 0, 2},
        {0x88012018, "AUTO_IP", 0, 1},
        {0x88012018, "DEFAULT_IP", 0, 2},
        {0x88012018, "Auto", OOR, 2},
        {0x88012005, "8", 0, 8},
        {0x88012005, "9", OOR, 8},
        {0x88012005, "-1", OOR, 8},
        {0x88012005, "3", 0, 3},
        {0x88530003, "255", 0, 255},
        {0x88530003, "256", OOR, 255},
        {0x88530003, "1a", OOR, 255},
        {0x8801102D, "0", OOR, 1},
        {0x8801102D, "16", OOR, 1},
        {0x8801102D, "-1", 0, 0xffffffff},
        {0x8801102D, "15", 0, 15},
        {0x8801102D, "x", OOR, 15},
        {0x88470008, "1", OOR, 0},
        {0x88470008, "5", 0, 5},
        {0x88470008, "x", OOR, 5},
        {0x880C0501, "master", 0, 1},
        {0x880C0501, "2", 0, 2},
        {0x880C0501, "bogus", OOR, 0},
        {0x880C0502, "TxRx", 0, 4},
        {0x880C0502, "3", 0, 3},
        {0x880C0502, "5", OOR, 0},
        {0x88011011, "enabled", 0, 0},
        {0x88011011, "1", 0, 1},
        {0x88011011, "Enable", 0, 0},
        {0x88011011, "disablex", 0, 1},
        {0x88011011, "on", OOR, 1},
        {0x98300012, "10.1.2.3", 0, -1},
        {0x98300012, "127.0.0.1", OOR, -1},
        {0x98300012, "proxy.example", 0, -1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(set(c.key, c.text), c.rc) << std::hex << c.key << " " << c.text;
        if (c.stored >= 0) {
            EXPECT_EQ(dmWordOf(c.key), (uint32_t)c.stored) << std::hex << c.key << " " << c.text;
        }
    }
    // AirPrint needs both Bonjour and IPP.
    dmSetUint32(0x88012006, 1, 0);
    EXPECT_EQ(set(0x88470008, "1"), 0);
    EXPECT_EQ(dmWordOf(0x88470008), 1u);
    dmSetUint32(0x8847001E, 0, 0);
    EXPECT_EQ(set(0x88470008, "1"), OOR);

    char text[300];
    EXPECT_EQ(dmGetString(0x98300012, text, sizeof text, 0) >= 0, true);
    EXPECT_STREQ(text, "proxy.example");
    EXPECT_EQ(set(0x98011008, "example.com"), 0);
    EXPECT_EQ(session.sets.back().length, 256u) << "the domain name is written as a 256-byte text";
    EXPECT_EQ(set(0x88530003, nullptr), LEN);

    // The firmware upgrade goes to its own command.
    EXPECT_EQ(set(0x18012017, "10.0.0.1 image.bin"), 0);
    EXPECT_EQ(hooks().upgrade, "1 10.0.0.1 image.bin");
}

TEST_F(QvUtilStrTest, WritesWithIndexZeroOrTheCallersIndex)
{
    // Single-number keys write index 0 whatever the caller gives; the others pass it on.
    session.sets.clear();
    set(0x8830000D, "3", 2);
    set(0x8801102D, "4", 2);
    set(0x88012001, "on", 2);
    ASSERT_EQ(session.sets.size(), 3u);
    EXPECT_EQ(session.sets[0].index, 0u);
    EXPECT_EQ(session.sets[1].index, 0u);
    EXPECT_EQ(session.sets[2].index, 2u);
    EXPECT_EQ(session.sets[2].multiBit, 1u);
}

TEST_F(QvUtilStrTest, SetByKind)
{
    struct {
        uint32_t key;
        const char *text;
        int rc;
    } cases[] = {
        {0x08770001, "-12", 0},
        {0x08770001, "12a", OOR},
        {0x08770001, "", OOR},
        {0x08770001, "4294967296", OOR},
        {0x08770001, "+7", 0},
        {0x18770002, "text", 0},
        {0x10770003, "42", 0},
        {0x10770003, "-42", OOR},
        {0x28770004, "abc", OOR},
        {0xA0011001, "0.0.0.0", OOR},
        {0xA0011001, "", OOR},
        {0xA0011001, "Not Specified", OOR},
        {0xA0011001, "127.0.0.1", OOR},
        {0xA0011001, "10.0.0.9", 0},
        {0xA0011003, "Not Specified", 0},
        {0xA0011002, "255.255.255.255", OOR},
        {0xA0011003, "1.2.3", OOR},
        {0xA0011003, "224.1.1.1", OOR},
        {0x88012001, "enable", 0},
        {0x88012001, "On", 0},
        {0x88012001, "TRUE", 0},
        {0x88012001, "no", OOR},
        {0x88012001, "", OOR},
    };
    for (auto &c : cases)
        EXPECT_EQ(set(c.key, c.text), c.rc) << std::hex << c.key << " " << c.text;
    EXPECT_EQ(dmWordOf(0x08770001), 7u);
    EXPECT_EQ(dmWordOf(0x88012001), 1u);
    uint32_t a;
    dmGetIpAddr(0xA0011003, &a, 0);
    EXPECT_EQ(a, 0u) << "Not Specified is 0.0.0.0";
    dmGetIpAddr(0xA0011001, &a, 0);
    EXPECT_EQ(a, inet_addr("10.0.0.9"));
    EXPECT_EQ(set(0x98300002, std::string(255, 's').c_str()), 0);
    EXPECT_EQ(set(0x98300005, std::string(256, 's').c_str()), OOR);
    EXPECT_EQ(set(0x5803004A, std::string(221, 'n').c_str()), OOR);
    EXPECT_EQ(bTelnetNovellConfigured, 0);
    EXPECT_EQ(set(0x5803004A, std::string(220, 'n').c_str()), 0);
    EXPECT_EQ(bTelnetNovellConfigured, 1);
    // The mask skips the dotted-text check but not the address conversion.
    EXPECT_EQ(set(0xA0011002, "255.0.255.0"), 0);
    // A session that refuses passes its code on.
    session.refused.insert(0xA0011003);
    EXPECT_EQ(set(0xA0011003, "10.0.0.1"), (int)0xa000000cu);
}

TEST_F(QvUtilStrTest, FlagKeysWithSideEffects)
{
    // Protocol-stack views.
    EXPECT_EQ(set(0x8090001, "on"), 0);
    EXPECT_EQ(dmWordOf(0x8809000D), 0x8u | 0x2u);
    EXPECT_EQ(set(0x8090003, "off"), 0);
    EXPECT_EQ(dmWordOf(0x8809000D), 0x2u);
    EXPECT_EQ(set(0x8090004, "1"), 0);
    EXPECT_EQ(dmWordOf(0x8809000D), 0x12u);
    uint32_t state = 9;
    EXPECT_GE(qvUtilGetSuStackState(&session, 0x8090002, &state), 0);
    EXPECT_EQ(state, 0u);
    EXPECT_GE(qvUtilGetSuStackState(&session, 0x8090004, &state), 0);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(qvUtilGetSuStackState(&session, 0x8090005, &state), -1);
    EXPECT_EQ(qvUtilChangeSuStackState(&session, 0x8090000, 1), -1);
    EXPECT_EQ(get(0x8090004), "1");
    EXPECT_EQ(get(0x8090003), "0");

    // PJL bits of one word.
    EXPECT_EQ(set(0x8014006, "on"), 0);
    EXPECT_EQ(dmWordOf(0x48030046), 0x2u);
    EXPECT_EQ(set(0x8014007, "true"), 0);
    EXPECT_EQ(dmWordOf(0x48030046), 0x3u);
    EXPECT_EQ(set(0x8014006, "off"), 0);
    EXPECT_EQ(dmWordOf(0x48030046), 0x1u);
    EXPECT_EQ(get(0x8014006), "0");
    EXPECT_EQ(get(0x8014007), "1");

    // The inverted key stores the opposite and shows what was set.
    EXPECT_EQ(set(0x880B0040, "1"), 0);
    EXPECT_EQ(dmWordOf(0x880B0040), 0u);
    EXPECT_EQ(get(0x880B0040), "1");

    // IPsec: switched on only where it already is; switching off marks the change.
    EXPECT_EQ(set(0x884F0001, "1"), OOR);
    EXPECT_EQ(dmWordOf(0x884F0001), 0u);
    EXPECT_EQ(set(0x884F0001, "0"), 0);
    EXPECT_EQ(dmWordOf(0x84F000A), 1u);
    dmSetUint32(0x884F0001, 1, 0);
    dmSetUint32(0x84F000A, 0, 0);
    session.sets.clear();
    EXPECT_EQ(set(0x884F0001, "on"), 0);
    EXPECT_TRUE(session.sets.empty()) << "nothing written";
}

TEST_F(QvUtilStrTest, MacAddressText)
{
    EXPECT_EQ(get(0x104B000C), "001B780A0B0C");
    EXPECT_STREQ(qvUtilTcpMacString(0), "00:1B:78:0A:0B:0C");
    EXPECT_STREQ(qvUtilTcpMacString(1), "00:1B:78:0A:0B:0C");
    EXPECT_STREQ(qvUtilTcpGetMAC(), "001B780A0B0C");
    int rc;
    EXPECT_EQ(get(0x104B000C, 12, &rc), "");
    EXPECT_EQ(rc, LEN);

    struct {
        const char *text;
        int rc;
    } cases[] = {{"", LEN},           {"001B780A0B0", OOR},   {"00:1B:78:0A:0B:0C", OOR}, {"001B780A0B0G", OOR},
                 {"a1b2c3d4e5f6", 0}, {"A1B2C3D4E5F60000", 0}};
    for (auto &c : cases)
        EXPECT_EQ(set(0x104B000C, c.text), c.rc) << c.text;
    EXPECT_EQ(get(0x104B000C), "A1B2C3D4E5F6");
    session.sets.clear();
    EXPECT_EQ(set(0x104B000C, "A1B2C3D4E5F6"), 0);
    EXPECT_TRUE(session.sets.empty()) << "an unchanged address is not written";
    session.readOnly.insert(0x104B000C);
    EXPECT_EQ(set(0x104B000C, "A1B2C3D4E5F6"), 1) << "the read status of the unchanged record";

    const unsigned char record[12] = {6, 0, 0, 0, 1, 2, 3, 0xAB, 0xCD, 0xEF};
    EXPECT_STREQ(telnetGetTMValueMacAddr(record), "010203ABCDEF");
    const unsigned char shortRecord[12] = {2, 0, 0, 0, 1, 2};
    EXPECT_STREQ(telnetGetTMValueMacAddr(shortRecord), "01:02") << "colons stay unless there are six bytes";
    const unsigned char hugeLength[12] = {0xff, 0xff, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_STREQ(telnetGetTMValueMacAddr(hugeLength), "01:02:03:04:05:06:07:08") << "at most the record's bytes";
}

TEST_F(QvUtilStrTest, GetRulesOfSpecialKeys)
{
    struct {
        uint32_t key;
        uint32_t value;
        int length;
        const char *text;
        int rc;
    } cases[] = {
        {0x8801102D, 0xffffffff, 11, "Disabled", 0},
        {0x8801102D, 7, 11, "7", 0},
        {0x8801102D, 16, 20, "OUT OF RANGE", 0},
        {0x8801102D, 7, 10, "", LEN},
        {0x880C0501, 2, 20, "SLAVE", 0},
        {0x880C0501, 3, 20, "OUT OF RANGE", 0},
        {0x880C0502, 3, 20, "TRANS", 0},
        {0x880C0502, 9, 20, "OUT OF RANGE", 0},
        {0x89310001, 1, 40, "DUMP_AND_REBOOT ", 0},
        {0x89310001, 9, 40, "(9)", 0},
        {0x89310001, 6, 40, "FULL_DUMP_AND_HALT", 0},
        {0x88012018, 2, 281, "Default IP", 0},
        {0x88012018, 5, 281, "OUT OF RANGE", 0},
        {0x88012018, 1, 280, "", LEN},
        {0x880A000C, 2, 20, "Disabled", 0},
        {0x880A000C, 0, 20, "OUT OF RANGE", 0},
        {0x8660003, 1, 20, "Enabled", 0},
        {0x8660003, 4, 20, "OUT OF RANGE", 0},
        {0x8030048, 0x1A2B, 11, "1A2B", 0},
        {0x88012005, 8, 11, "Disabled", 0},
        {0x88012005, 5, 11, "5", 0},
        {0x08770001, 0xffffffff, 11, "4294967295", 0},
        {0x08770001, 1, 10, "", LEN},
        {0x8011044, 5, 2, "0", 0},
        {0x8470004, 3, 11, "3", 0},
        {0x8012016, 2, 20, "tftp-ro", 0},
        {0x8012016, 7, 20, "7", 0},
    };
    for (auto &c : cases) {
        dmSetUint32(c.key, c.value, 0);
        int rc;
        EXPECT_EQ(get(c.key, c.length, &rc), c.text) << std::hex << c.key << " " << c.value;
        EXPECT_EQ(rc, c.rc) << std::hex << c.key << " " << c.value;
    }
    int rc;
    EXPECT_EQ(get(0xA801800B, 40, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get(0x10770003, 40, &rc), "");
    EXPECT_EQ(rc, OOR);
    EXPECT_EQ(get(0x28770004, 40, &rc), "");
    EXPECT_EQ(rc, OOR);
    EXPECT_EQ(get(0xA0011002, 15, &rc), "");
    EXPECT_EQ(rc, LEN);
    EXPECT_EQ(get(0xA0011002, 16, &rc), "255.255.255.0");
    EXPECT_EQ(get(0x88012001, 1, &rc), "");
    EXPECT_EQ(rc, LEN);
    EXPECT_EQ(qvUtilGetStrValue(&session, 0x08770001, nullptr, 20, 0), LEN);

    // The pending highest-priority service while the console has set one.
    telMDNSHPSConfigured = 1;
    EXPECT_EQ(get(0x8470004), "7");
    telMDNSHPSConfigured = 0;

    // Store print job reads "0" in device execution mode 1.
    dmSetUint32(0x8660003, 1, 0);
    dmSetUint32(0x809003E, 1, 0);
    EXPECT_EQ(get(0x8660003), "0");

    // A value the session may not change reads with status 1.
    session.readOnly.insert(0x08770001);
    EXPECT_EQ(get(0x08770001, 20, &rc), "1");
    EXPECT_EQ(rc, 1);

    // The peripheral upgrade record reads as its three fields.
    unsigned char record[156] = {};
    strcpy((char *)record, "Model X");
    strcpy((char *)record + 80, "1.2");
    strcpy((char *)record + 89, "file.bin");
    ASSERT_EQ(dmSetStruct(0x10012024, record, 156, 0), 0);
    EXPECT_EQ(get(0x10012024), "Model X 1.2 file.bin");
}

TEST_F(QvUtilStrTest, UnreadableValues)
{
    // A session that cannot read: the Unavailable texts and the fallbacks stay.
    FakeSession *none = nullptr;
    struct {
        uint32_t key;
        const char *text;
    } cases[] = {
        {0x8801102D, "Unavailable"},
        {0x88012018, "Unavailable"},
        {0x8660003, "Unavailable"},
        {0x8470004, "Unavailable"},
        {0x10012024, "Unavailable"},
        {0x88011053, "???"},
        {0x88011006, "???"},
        {0x80B0044, "???"},
        {0x84B000A, "???"},
        {0x88410003, "???"},
        {0x48030043, ""},
        {0x08770001, ""},
    };
    for (auto &c : cases) {
        char buffer[300];
        int rc = qvUtilGetStrValue(none, c.key, buffer, sizeof buffer, 0);
        EXPECT_STREQ(buffer, c.text) << std::hex << c.key;
        if (c.key != 0x8660003)
            EXPECT_LT(rc, 0) << std::hex << c.key;
        else
            EXPECT_EQ(rc, 0);
    }
}

TEST_F(QvUtilStrTest, EnumerationConverters)
{
    struct {
        uint32_t key;
        const char *text;
        int rc;
        uint32_t stored;
    } sets[] = {
        {0x88011053, "bootp-only", 0, 8}, {0x88011053, "MANUAL", 0, 0x8000}, {0x88011053, "AutoIP", 0, 128},
        {0x88011053, "dhcp ", OOR, 128},  {0x88011006, "local 7", 0, 23},    {0x88011006, "LOCAL0", 0, 16},
        {0x88011006, "log_lpd", 0, 6},    {0x88011006, "17", 0, 17},         {0x88011006, "15", OOR, 17},
        {0x88011006, "LOCAL8", OOR, 17},  {0x80B0044, "mlc", 0, 4},          {0x80B0044, "2", OOR, 4},
        {0x84B000A, "AUTO100FULL", 0, 3}, {0x84B000A, "x1000FULLx", 0, 5},   {0x84B000A, "10half", 0, 2},
        {0x84B000A, "fast", OOR, 2},      {0x88410003, "PCL XL", 0, 1},      {0x88410003, "ps3", 0, 3},
        {0x88410003, "x QVGL2", OOR, 3},  {0x88410003, "qvgl2", 0, 4},       {0x48030043, "en_ii", 0, 2},
        {0x48030043, "TR_SNAP", OOR, 2},
    };
    for (auto &c : sets) {
        EXPECT_EQ(set(c.key, c.text), c.rc) << std::hex << c.key << " " << c.text;
        EXPECT_EQ(dmWordOf(c.key), c.stored) << std::hex << c.key << " " << c.text;
    }
    // On a Token Ring interface the frame types are the ring's.
    objects.u32(0x80c0001, 4);
    EXPECT_EQ(set(0x48030043, "TR_SNAP"), 0);
    EXPECT_EQ(get(0x48030043), "TR_SNAP");
    EXPECT_EQ(set(0x48030043, "EN_II"), OOR);
    dmSetUint32(0x80c0001, 3, 0);

    struct {
        uint32_t key;
        uint32_t value;
        int length;
        const char *text;
        int rc;
    } gets[] = {
        {0x88011053, 32, 15, "Default IP", 0},
        {0x88011053, 0x8000, 15, "USER SPECIFIED", 0},
        {0x88011053, 1, 15, "Not configured", 0},
        {0x88011053, 0, 15, "ERROR", 0},
        {0x88011053, 3, 15, "???", 0},
        {0x88011053, 16, 14, "", LEN},
        {0x88011006, 6, 8, "LPR", 0},
        {0x88011006, 21, 8, "LOCAL5", 0},
        {0x88011006, 7, 8, "???", 0},
        {0x88011006, 6, 7, "", LEN},
        {0x80B0044, 3, 7, "BIDIR", 0},
        {0x80B0044, 9, 7, "?", 0},
        {0x84B000A, 5, 9, "1000FULL", 0},
        {0x84B000A, 9, 9, "AUTO", 0},
        {0x84B000A, 5, 8, "", LEN},
        {0x88410003, 4, 6, "QVGL2", 0},
        {0x88410003, 8, 6, "???", 0},
        {0x48030043, 4, 11, "EN_SNAP", 0},
        {0x48030043, 7, 11, "(7)", 0},
        {0x48030043, 4, 10, "", LEN},
    };
    for (auto &c : gets) {
        dmSetUint32(c.key, c.value, 0);
        int rc;
        EXPECT_EQ(get(c.key, c.length, &rc), c.text) << std::hex << c.key << " " << c.value;
        EXPECT_EQ(rc, c.rc) << std::hex << c.key << " " << c.value;
    }
}

// Every key whose text this layer both writes and reads comes back as the same value.
TEST_F(QvUtilStrTest, RoundTripOfEveryKey)
{
    dmSetUint32(0x8847001E, 1, 0);
    dmSetUint32(0x8801103E, 1, 0);
    dmSetUint32(0x88012006, 1, 0);
    struct {
        uint32_t key;
        const char *text;
    } cases[] = {
        {0x88011053, "DHCP"},
        {0x88011053, "BOOTP"},
        {0x88011053, "user specified"},
        {0x88011053, "auto ip"},
        {0x104B000C, "001B780A0B0C"},
        {0x8012016, "tftp-rw"},
        {0x8012016, "manual-ro"},
        {0x8012016, "tftp-ro"},
        {0x8830000D, "2"},
        {0x88012018, "Auto IP"},
        {0x88012018, "Default IP"},
        {0x88012005, "3"},
        {0x88012005, "8"},
        {0x88530003, "255"},
        {0x8801102D, "-1"},
        {0x8801102D, "15"},
        {0x88011006, "LPR"},
        {0x88011006, "LOCAL 3"},
        {0x80B0044, "BIDIR"},
        {0x84B000A, "AUTO100FULL"},
        {0x84B000A, "10AUTO"},
        {0x88410003, "PCL XL"},
        {0x88410003, "ASCII"},
        {0x48030043, "EN_8022"},
        {0x88470008, "1"},
        {0x88470008, "0"},
        {0x98011008, "example.com"},
        {0x98300012, "10.1.2.3"},
        {0x98300012, "proxy.example"},
        {0x880C0501, "MASTER"},
        {0x880C0502, "TXRX"},
        {0x88011011, "ENABLE"},
        {0x88011011, "DISABLE"},
        {0x08770001, "123"},
        {0x08770001, "-5"},
        {0x08770001, "4294967295"},
        {0x8030048, "1A2B"},
        {0x880A000C, "1"},
        {0x880A000C, "2"},
        {0x8660003, "1"},
        {0x8660003, "0"},
        {0x89310001, "1"},
        {0x89310001, "5"},
        {0x8470004, "3"},
        {0x18770002, "some text: with blanks"},
        {0x5803004A, "CN=printer.O=acme"},
        {0x98300002, "Support desk"},
        {0x98011020, "pa55word"},
        {0x18470001, "Office printer"},
        {0xA0011001, "192.168.7.9"},
        {0xA0011002, "255.255.0.0"},
        {0xA0011003, "Not Specified"},
        {0xA0011003, "10.0.0.254"},
        {0x88012001, "On"},
        {0x88012001, "off"},
        {0x8090001, "on"},
        {0x8090003, "off"},
        {0x8014006, "on"},
        {0x8014007, "off"},
        {0x880B0040, "1"},
        {0x880B0040, "0"},
        {0x884F0001, "0"},
        {0x88011012, "enable"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key << " " << c.text);
        ASSERT_EQ(set(c.key, c.text), 0);
        uint32_t viewKey = (c.key >= 0x8090001 && c.key <= 0x8090004)   ? 0x8809000D
                           : (c.key == 0x8014006 || c.key == 0x8014007) ? 0x48030046
                                                                        : c.key;
        std::string first = raw(viewKey);
        int rc;
        std::string text = get(c.key, 300, &rc);
        ASSERT_GE(rc, 0);
        ASSERT_EQ(set(c.key, text.c_str()), 0) << "text " << text;
        EXPECT_EQ(raw(viewKey), first) << "text " << text;
        EXPECT_EQ(get(c.key), text);
    }
}

TEST_F(QvUtilStrTest, AdministratorPasswordResetsItsAttributeFirst)
{
    session.log.clear();
    EXPECT_EQ(set(0x98011020, "secret"), 0);
    ASSERT_EQ(session.log.size(), 3u);
    EXPECT_EQ(session.log[0], "clear 98011020");
    EXPECT_EQ(session.log[1], "attr 98011020");
    EXPECT_EQ(session.log[2], "set 98011020");
    EXPECT_EQ(session.sets.back().length, 7u) << "with its terminator";
}

TEST_F(QvUtilStrTest, DebugConsoleOpensOnlyWhenAskedFor)
{
    struct {
        const char *text;
        int consoles;
    } cases[] = {{"0", 0}, {"1", 0}, {"3", 0}, {"x", 0}, {"2", 1}};
    for (auto &c : cases) {
        hooks().consoles = 0;
        set(0x88090040, c.text);
        EXPECT_EQ(hooks().consoles, c.consoles) << c.text;
    }
    EXPECT_EQ(getDebugExecutionMode(), 2);
    EXPECT_EQ(getDeviceExecutionMode(), 2);
    // A refused set opens nothing.
    dmSetUint32(0x88090040, 0, 0);
    session.refused.insert(0x88090040);
    hooks().consoles = 0;
    EXPECT_EQ(set(0x88090040, "2"), (int)0xa000000cu);
    EXPECT_EQ(hooks().consoles, 0);
    EXPECT_EQ(getDebugExecutionMode(), 0);
    dmSetUint32(0x809003E, 1, 0);
    EXPECT_EQ(getDeviceExecutionMode(), 1);
}

TEST_F(QvUtilStrTest, DebugStatisticsOnlyInDebugMode)
{
    ZvkHostStatsRequests before, after;
    zvkhostStatsRequests(&before);
    EXPECT_EQ(set(0x88090045, "1"), 0);
    EXPECT_EQ(dmWordOf(0x88090045), 1u);
    set(0x8090042, "1");
    zvkhostStatsRequests(&after);
    EXPECT_EQ(after.memOn, before.memOn) << "debug execution mode 0 starts nothing";
    EXPECT_EQ(after.memShows, before.memShows);

    dmSetUint32(0x88090040, 2, 0);
    dmSetString(0x98090041, "tShell", 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(set(0x88090045, "1"), 0);
    EXPECT_EQ(set(0x88090045, "2"), 0);
    EXPECT_EQ(set(0x88090045, "3"), 0);
    EXPECT_EQ(set(0x8090042, "1"), 0);
    EXPECT_EQ(set(0x8090043, "1"), 0);
    EXPECT_EQ(set(0x8090044, "1"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    zvkhostStatsRequests(&after);
    EXPECT_EQ(after.memOn - before.memOn, 1);
    EXPECT_EQ(after.fdOn - before.fdOn, 1);
    EXPECT_EQ(after.semOn - before.semOn, 1);
    EXPECT_EQ(after.memShows - before.memShows, 2);
    EXPECT_EQ(after.fdShows - before.fdShows, 2);
    EXPECT_EQ(after.semShows - before.semShows, 2);
    EXPECT_NE(out.find("#### Starting lmcMemStatsOn on task[tShell] with TID[0x"), std::string::npos) << out;
    EXPECT_NE(out.find("===================== memShow =========================\n"), std::string::npos) << out;
    EXPECT_NE(out.find("===================== lmcFdStatsShow [tShell]=========================\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("===================== semVslTableShow ========================="), std::string::npos);
}

TEST(QvUtilStrPlain, HexConversion)
{
    struct {
        const char *text;
        int count;
        int rc;
        std::string bytes;
    } cases[] = {
        {"0aFf", 2, 0, "\x0a\xff"}, {"abc", 2, 0, "\xab\x0c"}, {"a", 1, 0, "\x0a"}, {"0a0b", 1, -1, ""},
        {"0a", 2, -1, "\x0a"},      {"", 1, -1, ""},           {"0x", 1, -1, ""},   {"zz", 1, -1, ""},
    };
    for (auto &c : cases) {
        unsigned char out[8];
        memset(out, 0x55, sizeof out);
        EXPECT_EQ(qvUtilConvertHex(c.text, out, c.count), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(std::string((char *)out, (size_t)c.count), c.bytes) << c.text;
        }
        if (c.text[0] == 'z' || (c.text[0] != '\0' && c.text[1] == 'x')) {
            EXPECT_EQ(out[0], 0) << c.text << ": a bad digit clears the first byte";
        }
    }
    unsigned char out[2];
    EXPECT_EQ(qvUtilConvertHex(nullptr, out, 1), -1);
    EXPECT_EQ(qvUtilConvertHex("00", nullptr, 1), -1);
    EXPECT_EQ(qvUtilConvertHex("00", out, 0), -1);
}

TEST(QvUtilStrPlain, StatusNamesKeptPerTask)
{
    struct {
        uint32_t status;
        const char *name;
    } cases[] = {{0, "Success"},
                 {1, "SuccessReadOnly"},
                 {0x80000001, "DmGetError"},
                 {0x80000005, "ParamNotFound"},
                 {0x8000000B, "OutOfRangeError"},
                 {0x80000015, "InvalidLength"},
                 {0xA0000005, "MemoryAllocError"},
                 {0xA0000006, "DmListAddError"},
                 {0xA0000007, "ListCreateError"},
                 {0xA0000008, "InvalidTransId"},
                 {0xA000000A, "DmListSetError"},
                 {0xA000000B, "MemoryAllocationError"},
                 {0xA000000C, "AutoConfiged"},
                 {0xA000000D, "cTMParamInvalidOperation"},
                 {0xA000000E, "InternalError"},
                 {0xA000000F, "InvalidState"},
                 {0xA0000010, "InvalidIndex"},
                 {0xA0000009, "Unknown"},
                 {2, "Unknown"}};
    for (auto &c : cases)
        EXPECT_STREQ(qvUtilStrErr((int)c.status), c.name) << std::hex << c.status;
    char *mine = qvUtilStrErr(0);
    std::thread t([] {
        for (int i = 0; i < 1000; i++)
            qvUtilStrErr((int)0xA000000Du);
    });
    t.join();
    EXPECT_STREQ(mine, "Success") << "another task's calls leave this task's text alone";
}

TEST_F(QvUtilStrTest, ConfigurationMethodText)
{
    char buffer[32];
    EXPECT_EQ(qvUtilTcpConfigBy(buffer, 15), -1);
    EXPECT_EQ(qvUtilTcpConfigBy(nullptr, 32), -1);
    struct {
        uint32_t by;
        const char *file;
        const char *text;
    } cases[] = {
        {16, "", "DHCP"},
        {16, "cfg.txt", "DHCP/TFTP"},
        {8, "", "BOOTP"},
        {8, "x", "BOOTP/TFTP"},
        {64, "x", "RARP"},
        {128, "", "Auto IP"},
        {0x8000, "", "USER SPECIFIED"},
        {32, "", "Default IP"},
        {1, "", "Not configured"},
        {0, "", "ERROR"},
        {5, "", "unchanged"},
    };
    for (auto &c : cases) {
        dmSetUint32(0x88011053, c.by, 0);
        dmSetString(0x9801100F, c.file, 0);
        strcpy(buffer, "unchanged");
        EXPECT_EQ(qvUtilTcpConfigBy(buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.text) << c.by;
    }
}

TEST_F(QvUtilStrTest, DhcpUniqueId)
{
    unsigned char record[136] = {};
    record[0] = 7;
    record[6] = 0x0A;
    record[7] = 0x01;
    ASSERT_EQ(dmSetStruct(0x90011045, record, 136, 0), 0);
    hooks().console.clear();
    EXPECT_EQ(qvUtilDisplayDUID(&session, nullptr), 0);
    EXPECT_EQ(hooks().console, "a:1");
    record[0] = 5;
    ASSERT_EQ(dmSetStruct(0x90011045, record, 136, 0), 0);
    hooks().console.clear();
    EXPECT_EQ(qvUtilDisplayDUID(&session, nullptr), 0);
    EXPECT_EQ(hooks().console, "");
    record[0] = 255;
    ASSERT_EQ(dmSetStruct(0x90011045, record, 136, 0), 0);
    hooks().console.clear();
    EXPECT_EQ(qvUtilDisplayDUID(&session, nullptr), 0);
    EXPECT_EQ(std::count(hooks().console.begin(), hooks().console.end(), ':'), 129) << "at most 130 bytes";
    hooks().console.clear();
    EXPECT_EQ(qvUtilDisplayDUID(nullptr, nullptr), -1);
    EXPECT_EQ(hooks().console, "Unavailable");
}

TEST_F(QvUtilStrTest, QueueStringReadsInItsExternalForm)
{
    unsigned char stored[114] = {};
    strcpy((char *)stored, "queue1");
    strcpy((char *)stored + 33,
           "a\x1b"
           "b");
    ASSERT_EQ(dmSetStruct(0x9001103C, stored, 114, 0), 0);
    char out[274];
    EXPECT_EQ(tmGetValue(&session, 0x9001103C, out, 273, 0, 0), LEN);
    memset(out, 'x', sizeof out);
    EXPECT_EQ(tmGetValue(&session, 0x9001103C, out, sizeof out, 0, 0), 0);
    EXPECT_STREQ(out, "queue1");
    EXPECT_STREQ(out + 33, "a\\1Bb");
}

TEST_F(QvUtilStrTest, SessionRecordOfTypedAccess)
{
    session.sets.clear();
    uint32_t v = 3;
    EXPECT_EQ(tmSetValue(&session, 0x08770001, &v, 0, 0, 0), 0);
    EXPECT_EQ(tmSetValue(&session, 0xA0011003, &v, 4, 0, 1), 0);
    EXPECT_EQ(tmSetValue(&session, 0x88012001, &v, 0, 1, 0), (int)0x8000000bu) << "index 1 of a single value";
    ASSERT_EQ(session.sets.size(), 3u);
    EXPECT_EQ(session.sets[0].length, 4u);
    EXPECT_EQ(session.sets[0].type, 0u);
    EXPECT_EQ(session.sets[0].multiBit, 0u);
    EXPECT_EQ(session.sets[1].type, 2u) << "an address travels as a structure";
    EXPECT_EQ(session.sets[1].multiBit, 1u) << "the caller's flag";
    EXPECT_EQ(session.sets[2].multiBit, 1u) << "an index makes it a list access";
    uint32_t out = 0;
    session.readOnly.insert(0x08770001);
    EXPECT_EQ(tmGetValue(&session, 0x08770001, &out, 4, 0, 0), 1);
    EXPECT_EQ(out, 3u);
    EXPECT_EQ(tmGetValue(&session, 0x08990001, &out, 4, 0, 0), (int)0x80000001u);
    EXPECT_EQ(tmGetValue(nullptr, 0x08770001, &out, 4, 0, 0), (int)0x9000000fu);
}

} // namespace
