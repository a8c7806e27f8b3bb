// The validators of the agent's keys: each failure bit alone and several together, the shared
// host-name, address, principal and password rules, and the FIPS-mode refusals.
#include <errno.h>
#include <string.h>

#include <string>

#include "dmKeys55.h"
#include "iosLib.h"
#include "krbTestSupport.h"
#include "tmLib.h"
#include "vslBytes.h"

namespace {

// Feeds the agent's validators a good value changed in one place and compares the failure bits
// they leave in errno, first one fault at a time and then several together. Later tests go through
// the data manager, to see that a refused value is not stored and that a FIPS change pending in a
// session counts there. FIPS mode is one key shared by these tests, so the guard writes 0 again
// when it leaves scope, even when an assertion ends the test early.
struct Fips {
    explicit Fips(uint32_t on) { dmSetUint32(mirlKeyFipsMode, on, 0); }
    ~Fips() { dmSetUint32(mirlKeyFipsMode, 0, 0); }
};

// errno is looked at only after a refusal, so a value left by an earlier call cannot pass for a
// failure of an accepted one.
uint32_t bitsOf(int result) { return result == 0 ? 0 : (uint32_t)errnoGet(); }

TEST(KrbValidate, ConfigRecordBits)
{
    const KrbConfigInfo good = krbRecord("kdc.lab.test", "card@LAB.TEST", "secret");
    // The bits are the whole expected mask, so an extra bit fails a case as much as a missing one.
    // Neighbouring rows pin the limits: a name of 63 characters passes and 64 gives 0x2, a skew of
    // 86400 passes and 86401 gives 0x10. A wrong count has its own bit for each key family: 0x40
    // for AES, 0x80 for type 3, which accepts 0.
    struct Case {
        const char *name;
        void (*change)(KrbConfigInfo &);
        uint32_t bits;
    } cases[] = {
        {"valid", [](KrbConfigInfo &) {}, 0},
        {"empty kdc", [](KrbConfigInfo &c) { c.kdcServer[0] = 0; }, 0x1},
        {"kdc loopback v6", [](KrbConfigInfo &c) { strcpy(c.kdcServer, "::1"); }, 0x1},
        {"kdc multicast v6", [](KrbConfigInfo &c) { strcpy(c.kdcServer, "ff02::1"); }, 0x1},
        {"kdc v4 broadcast", [](KrbConfigInfo &c) { strcpy(c.kdcServer, "10.255.255.255"); }, 0x1},
        {"kdc v6 address", [](KrbConfigInfo &c) { strcpy(c.kdcServer, "2001:db8::5"); }, 0},
        {"no at", [](KrbConfigInfo &c) { strcpy(c.principalRealm, "card"); }, 0x2},
        {"two at", [](KrbConfigInfo &c) { strcpy(c.principalRealm, "card@A@B"); }, 0x2},
        {"service principal", [](KrbConfigInfo &c) { strcpy(c.principalRealm, "host/card@LAB"); }, 0x2},
        {"name 64", [](KrbConfigInfo &c) { strcpy(c.principalRealm, (std::string(64, 'a') + "@R").c_str()); }, 0x2},
        {"name 63", [](KrbConfigInfo &c) { strcpy(c.principalRealm, (std::string(63, 'a') + "@R").c_str()); }, 0},
        {"password tab", [](KrbConfigInfo &c) { strcpy(c.keytabPassword, "a\tb"); }, 0x4},
        {"password empty", [](KrbConfigInfo &c) { c.keytabPassword[0] = 0; }, 0x4},
        {"key version 0", [](KrbConfigInfo &c) { c.keyVersion = 0; }, 0x8},
        {"key version 256", [](KrbConfigInfo &c) { c.keyVersion = 256; }, 0x8},
        {"skew 86401", [](KrbConfigInfo &c) { c.clockSkew = 86401; }, 0x10},
        {"skew 86400", [](KrbConfigInfo &c) { c.clockSkew = 86400; }, 0},
        {"type 23", [](KrbConfigInfo &c) { c.encryptionType = 23; }, 0x20},
        {"aes count 0", [](KrbConfigInfo &c) { c.counter = 0; }, 0x40},
        {"aes count 100001", [](KrbConfigInfo &c) { c.counter = 100001; }, 0x40},
        {"des3 count 4096", [](KrbConfigInfo &c) { c.encryptionType = 3; }, 0x80},
        {"des3 count 0", [](KrbConfigInfo &c) { c.encryptionType = 3, c.counter = 0; }, 0},
        {"unterminated kdc", [](KrbConfigInfo &c) { memset(c.kdcServer, 'k', sizeof c.kdcServer); }, 0x1},
        {"several",
         [](KrbConfigInfo &c) {
             // Three separate fields are wrong, so the validator has to go on after the first
             // fault to reach 0x19.
             c.kdcServer[0] = 0;
             c.keyVersion = 0;
             c.clockSkew = 90000;
         },
         0x1 | 0x8 | 0x10},
    };
    for (const Case &c : cases) {
        // Each case changes a fresh copy, so that faults do not pile up from row to row.
        KrbConfigInfo r = good;
        c.change(r);
        EXPECT_EQ(bitsOf(krbValidateConfigInfo(mirlKeyKrbConfigInfo, &r, sizeof r)), c.bits) << c.name;
    }
    // A key the validator does not serve, or no data at all, gives the top bit alone and no field
    // bits, even though the record itself is good.
    EXPECT_EQ(bitsOf(krbValidateConfigInfo(mirlKeyKrbConfigFile, &good, sizeof good)), 0x80000000u);
    EXPECT_EQ(bitsOf(krbValidateConfigInfo(mirlKeyKrbConfigInfo, nullptr, 0)), 0x80000000u);
}

TEST(KrbValidate, FipsRefusesTripleDes)
{
    // Type 3 with count 0 is a valid record while FIPS mode is off. That makes the later refusals
    // the work of the mode alone.
    KrbConfigInfo r = krbRecord("kdc", "card@R", "pw", 3, 3, 300, 0);
    EXPECT_EQ(bitsOf(krbValidateConfigInfo(mirlKeyKrbConfigInfo, &r, sizeof r)), 0u);
    auto des3 = krbKeytabFor("card", "R", "pw", 3, 3, 0);
    EXPECT_EQ(bitsOf(krbValidateKeytabFile(mirlKeyKrbKeytabFile, des3.data(), (uint32_t)des3.size())), 0u);
    // From here to the end of the test the mode is on, and the very bytes accepted above are
    // refused. For the record, 0x2 is also the bit of a bad principal, but the principal here is
    // good.
    Fips on(1);
    EXPECT_EQ(bitsOf(krbValidateConfigInfo(mirlKeyKrbConfigInfo, &r, sizeof r)), 0x2u);
    EXPECT_EQ(bitsOf(krbValidateKeytabFile(mirlKeyKrbKeytabFile, des3.data(), (uint32_t)des3.size())), 0x2u);
    r.counter = 7; // no 0x80 in FIPS mode
    EXPECT_EQ(bitsOf(krbValidateConfigInfo(mirlKeyKrbConfigInfo, &r, sizeof r)), 0x2u);
}

TEST(KrbValidate, HostNames)
{
    // These functions return 0 or -1 directly, without errno. The empty name passes here, while a
    // configuration record with an empty KDC is refused. A final dot and an underscore are
    // accepted; a hyphen at either end of a label and an empty label inside the name are not.
    struct {
        const char *text;
        int result;
    } cases[] = {
        {"", 0},          {"kdc", 0},    {"kdc.lab.test", 0}, {"kdc.lab.test.", 0}, {"my_kdc.lab", 0},
        {"a-b.c", 0},     {"-kdc", -1},  {"kdc-", -1},        {"kdc-.lab", -1},     {".kdc", -1},
        {"kdc..lab", -1}, {"k\xe9", -1}, {"k dc", -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(krbValidateServerName(c.text), c.result) << c.text;
    // The limit of 63 holds for a label and not for the whole name: two labels of 63 with a dot
    // make 127 characters and pass below.
    EXPECT_EQ(krbValidateServerName(std::string(63, 'a').c_str()), 0);
    EXPECT_EQ(krbValidateServerName(std::string(64, 'a').c_str()), -1);
    EXPECT_EQ(krbValidateKDCServer(std::string(255, 'a').c_str()), -1) << "a label of 255";
    EXPECT_EQ(krbValidateKDCServer((std::string(63, 'a') + "." + std::string(63, 'b')).c_str()), 0);
}

TEST(KrbValidate, ConfigFileBits)
{
    // Each fault in the text gives the same bit 0x1000, be it a skew out of range, a bad host or a
    // missing section. The length handed over counts the terminating null.
    struct {
        const char *text;
        uint32_t bits;
    } cases[] = {
        {"[libdefaults]\n default_realm = R\n clockskew = 300\n[realms]\nR = {\nkdc = kdc.lab \n}", 0},
        {"[libdefaults]\n clockskew = 90000\n[realms]\nR = {\nkdc = kdc.lab \n}", 0x1000},
        {"[libdefaults]\n[realms]\nR = {\nkdc = -bad \n}", 0x1000},
        {"[libdefaults]\n[realms]\nR = {\n}", 0x1000},
        {"[realms]\n", 0x1000},
    };
    for (auto &c : cases)
        EXPECT_EQ(bitsOf(krbValidateConfigFile(mirlKeyKrbConfigFile, c.text, (uint32_t)strlen(c.text) + 1)), c.bits)
            << c.text;
    EXPECT_EQ(bitsOf(krbValidateConfigFile(mirlKeyKrbConfigInfo, "", 1)), 0x80000000u);
}

TEST(KrbValidate, KeytabBits)
{
    auto good = krbKeytabFor("card", "LAB.TEST", "secret");
    ASSERT_FALSE(good.empty());
    EXPECT_EQ(bitsOf(krbValidateKeytabFile(mirlKeyKrbKeytabFile, good.data(), (uint32_t)good.size())), 0u);
    // This is 24 for the names used above: 10 bytes up to the realm's text (version 2, record
    // length 4, component count 2, realm length 2), 8 for LAB.TEST, 2 for the component's length
    // and 4 for card. The time stamp follows at 28, the key version at 32 and the key type at 33.
    // Other names would move them all.
    const size_t at = 10 + 8 + 2 + 4; // the name type, after realm and component
    struct {
        const char *name;
        size_t offset;
        int width;
        uint32_t value;
        uint32_t bits;
    } cases[] = {
        {"file version", 0, 2, 0x0501, 0x2000},  {"components", 6, 2, 2, 0x2000},
        {"name type", at, 4, 3, 0x2000},         {"time stamp", at + 4, 4, 0x5F000000, 0},
        {"key version 0", at + 8, 1, 0, 0x2000}, {"key type", at + 9, 2, 23, 0x2000},
    };
    // One field of a fresh copy is overwritten in the big-endian order of the key table, with the
    // width choosing the write. The time stamp is the one field whose change is accepted.
    for (auto &c : cases) {
        auto t = good;
        if (c.width == 1)
            t[c.offset] = (unsigned char)c.value;
        else if (c.width == 2)
            putBe16(t.data() + c.offset, c.value);
        else
            putBe32(t.data() + c.offset, c.value);
        EXPECT_EQ(bitsOf(krbValidateKeytabFile(mirlKeyKrbKeytabFile, t.data(), (uint32_t)t.size())), c.bits) << c.name;
    }
    // The slash makes this a service principal, refused in a key table as it is in the
    // configuration record, but with the table's own bit.
    auto service = krbKeytabFor("host/card", "LAB.TEST", "secret");
    EXPECT_EQ(bitsOf(krbValidateKeytabFile(mirlKeyKrbKeytabFile, service.data(), (uint32_t)service.size())), 0x2000u);
    // The first 20 bytes end right after the component's length (10 + 8 + 2), before its four
    // characters.
    EXPECT_EQ(bitsOf(krbValidateKeytabFile(mirlKeyKrbKeytabFile, good.data(), 20)), 0x2000u) << "cut short";
}

TEST(KrbValidate, SntpAndState)
{
    // The period may be at most 1440, and 0 is accepted too. The loopback address is refused
    // without a bit, so result and errno need separate columns. A bad name together with a bad
    // period gives both bits, 0x30000.
    struct {
        const char *server;
        uint32_t period;
        int result;
        uint32_t bits;
    } cases[] = {
        {"", 0, 0, 0},
        {"", 1440, 0, 0},
        {"", 1441, -1, 0x20000},
        {"ntp.lab", 480, 0, 0},
        {"-ntp", 480, -1, 0x10000},
        {"::1", 480, -1, 0},
        {"-ntp", 2000, -1, 0x30000},
        {"10.1.1.1", 480, 0, 0},
    };
    for (auto &c : cases) {
        KrbSntpInfo s;
        memset(&s, 0, sizeof s);
        strcpy(s.server, c.server);
        s.period = c.period;
        // The old value has to be gone afterwards in each case, which shows that the validator
        // sets errno itself, to 0 when it accepts.
        errnoSet(0x55);
        int r = krbValidateSNTPInfo(mirlKeyKrbSntpInfo, &s, sizeof s);
        EXPECT_EQ(r, c.result) << c.server << " " << c.period;
        EXPECT_EQ((uint32_t)errnoGet(), c.bits) << c.server << " " << c.period;
    }
    KrbSntpInfo longName;
    memset(&longName, 'a', sizeof longName.server); // no end within the field
    // In the table above, a period of 2000 added 0x20000; it is absent here because the
    // unterminated name ends the check.
    longName.period = 2000;
    EXPECT_EQ(bitsOf(krbValidateSNTPInfo(mirlKeyKrbSntpInfo, &longName, sizeof longName)), 0x10000u)
        << "no further check";
    for (uint32_t v : {0u, 1u, 2u}) {
        int r = krbValidateState(mirlKeyKrbState, &v, 4);
        EXPECT_EQ(r, v <= 1 ? 0 : -1) << v;
    }
    // Through the data manager: a refused value is not stored.
    EXPECT_LT(dmSetUint32(mirlKeyKrbState, 2, 0), 0);
    // The fallback of 9 would show a key that cannot be read, so 0 means that the earlier value is
    // still in place.
    EXPECT_EQ(dmGetUint32Or(mirlKeyKrbState, 9, 0), 0u);
}

TEST(KrbValidate, SingleErrno)
{
    // Of several bits the lowest comes back: 0x3000 gives 0x1000. No bits at all, or only one the
    // function does not know such as 0x1000000, gives the top bit.
    EXPECT_EQ(krbGetSingleErrno(0x3000), 0x1000u);
    EXPECT_EQ(krbGetSingleErrno(0x80000000u), 0x80000000u);
    EXPECT_EQ(krbGetSingleErrno(0), 0x80000000u);
    EXPECT_EQ(krbGetSingleErrno(0x200000 | 0x40), 0x40u);
    EXPECT_EQ(krbGetSingleErrno(0x1000000), 0x80000000u);
}

// The keys refuse what their validators refuse, except while the agent writes its own.
TEST(KrbValidate, KeysAndReset)
{
    KrbConfigInfo bad = krbRecord("", "card@LAB.TEST", "secret");
    EXPECT_LT(dmSetStruct(mirlKeyKrbConfigInfo, &bad, sizeof bad, 0), 0);
    KrbConfigInfo good = krbRecord("kdc.lab", "card@LAB.TEST", "secret");
    ASSERT_GE(dmSetStruct(mirlKeyKrbConfigInfo, &good, sizeof good, 0), 0);
    // 0 stands for a configured agent; after the reset the same call has to return -1.
    EXPECT_EQ(krbGetConfigurationState(), 0);
    EXPECT_EQ(krbAppGetEncryptionType(), 18u);
    ASSERT_EQ(krbResetKerberosSettings(), 0);
    KrbConfigInfo now;
    ASSERT_GE(dmGetStruct(mirlKeyKrbConfigInfo, &now, sizeof now, 0), 0);
    KrbConfigInfo def;
    krbGetDefaultConfigInfo(&def);
    // The records are compared as raw bytes, so the unused tails of the text fields have to agree
    // too.
    EXPECT_EQ(memcmp(&now, &def, sizeof now), 0);
    EXPECT_EQ(def.keyVersion, 3u);
    EXPECT_EQ(krbGetConfigurationState(), -1);
    EXPECT_EQ(krbGetDefaultConfigInfo(nullptr), -1);
    EXPECT_EQ(krbGetDefaultSNTPInfo(nullptr), -1);
}

} // namespace

namespace {

// The FIPS check reads both values in the caller's session: FIPS mode being turned on there,
// with triple DES configured, adds bit 2.
TEST(KrbValidate, FipsCheckInSession)
{
    // This has to be stored while FIPS mode is off, since the key's validator refuses triple DES
    // once it is on.
    KrbConfigInfo des3 = krbRecord("kdc", "card@R", "pw", 3, 3, 300, 0);
    ASSERT_GE(dmSetStruct(mirlKeyKrbConfigInfo, &des3, sizeof des3, 0), 0);
    for (uint32_t fips : {0u, 1u}) {
        int error = 0;
        void *s = tmOpenSession(eCfgIpsec | eCfgReadWrite, &error);
        ASSERT_NE(s, nullptr) << std::hex << error;
        uint32_t v = fips;
        tmSessionObject_t o;
        tmFillSessObjUint32(&o, mirlKeyFipsMode, &v, 0, 0);
        ASSERT_GE(tmSet(s, &o), 0);
        // The bits passed in are kept and the check adds its own: 0x40 becomes 0x42 with the mode
        // on and stays 0x40 with it off.
        EXPECT_EQ(kerberosErrorCheck(0x40, s), fips == 1 ? 0x42 : 0x40) << fips;
        EXPECT_EQ(dmGetUint32Or(mirlKeyFipsMode, 9, 0), 0u) << "only in the session";
        // The abort drops the pending FIPS value, so the next round starts from the stored 0.
        tmAbort(s);
    }
    // The mode alone adds nothing: with an AES type configured, 0 stays 0.
    KrbConfigInfo aes = krbRecord("kdc", "card@R", "pw");
    ASSERT_GE(dmSetStruct(mirlKeyKrbConfigInfo, &aes, sizeof aes, 0), 0);
    int error = 0;
    void *s = tmOpenSession(eCfgIpsec | eCfgReadWrite, &error);
    ASSERT_NE(s, nullptr);
    uint32_t on = 1;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, mirlKeyFipsMode, &on, 0, 0);
    ASSERT_GE(tmSet(s, &o), 0);
    EXPECT_EQ(kerberosErrorCheck(0, s), 0);
    tmAbort(s);
}

} // namespace
