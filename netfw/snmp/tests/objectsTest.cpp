// The agent's configuration objects: defaults, validators, the computed objects and the
// transaction-manager registration.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "agentTestSupport.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "snmpAgent.h"
#include "tmLib.h"

namespace {

class Objects : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        agentReset();
    }
};

TEST_F(Objects, Defaults)
{
    struct Row {
        uint32_t key;
        uint32_t value;
    } const rows[] = {
        {cKeySnmpGetCommunitySource, 1},
        {cKeySnmpSetCommunitySource, 1},
        {cKeySnmpAdminPasswdAsSetCmnty, 1},
        {cKeyTrapDestNum, 0},
        {cKeyTrapSource, 0},
        {cKeySnmpEnableAuthenTraps, 1},
        {cKeyAuthTrapEvent, 0},
        {cKeyTrapFQDNNum, 0},
        {cKeyInetTrapDestNum, 0},
        {cKeyInetTrapDestTest, 0},
        {cKeyInetTrapDestFilterDelay, 50},
        {cKeyInetTrapDestBaseTimeout, 2},
        {cKeyInetTrapDestRetryNum, 3},
        {cKeyInetTrapDestFQDNResolution, 10},
        {cKeyInetTrapDestFQDNMultipleAddress, 1},
        {cKeyInetTrapDestUseDNSCache, 1},
        {cKeyTrapExport, 0},
        {cKeyTrapFilterDelay, 50},
        {cKeyTrapTest, 0},
        {iTrapReady, 0},
        {cKeySNMPEnableDisable, 1},
        {cKeySnmpDefaultReadCmnty, 1},
        {cKeySnmpV3EngineBoots, 0},
        {cKeySnmpV3AccountState, 0},
        {cKeySnmpV3AuthAlgorithm, 2},
        {cKeySnmpV3PrivAlgorithm, 2},
        {cKeySnmpV3PassPhrase, 0},
        {cKeySnmpV3Default, 0},
        {cKeySnmpAccess, 4},
    };
    for (const Row &row : rows)
        EXPECT_EQ(u32(row.key), row.value) << std::hex << row.key;
    EXPECT_EQ(snmpStats.snmpEnableAuthenTraps, 1u);
    for (uint32_t key :
         {mirlKeySysContact, mirlKeySysLocation, cKeySnmpIppURL, cKeySnmpQvHttpMgDefaultURL, cKeySnmpV3UserName,
          cKeySnmpAssetTracking2, cKeySnmpAssetTracking3, cKeySnmpLastPmlSetAddress, cKeySnmpInternalSetCommunity})
        EXPECT_EQ(str(key), "") << std::hex << key;
    EXPECT_EQ(dmKeyMaxSize(mirlKeySysContact), 256);
    EXPECT_EQ(dmKeyMaxSize(cKeySnmpIppURL), 255);
    EXPECT_EQ(dmKeyMaxSize(cKeySnmpLastPmlSetAddress), 47);
    EXPECT_EQ(dmKeyMaxSize(cKeySnmpV3UserName), 33);
    EXPECT_EQ(dmKeyMaxSize(cKeyTrapDestTableWithPml), 1260);
    EXPECT_EQ(dmKeyMaxSize(cKeyTrapFQDNTable), 780);
    // the InetAddress destinations: six rows of version 3, 2, 1, 1, port 162 and "public"
    uint8_t table[3336];
    ASSERT_EQ(dmGetStruct(cKeyInetTrapDestTable, table, sizeof table, 0), 3336);
    for (int row = 0; row < 6; row++) {
        const uint8_t *r = table + row * 556;
        const uint8_t head[8] = {3, 2, 1, 1, 0, 0, 162, 0};
        EXPECT_EQ(memcmp(r, head, 8), 0) << row;
        EXPECT_EQ(memcmp(r + 264, "public", 7), 0) << row;
        uint8_t rest = 0;
        for (int i = 8; i < 556; i++)
            if (i < 264 || i >= 270)
                rest |= r[i];
        EXPECT_EQ(rest, 0) << row;
    }
    // the obsolete web keys are gone, the SNMPv3 tables wait for their own initialisation
    for (uint32_t key : {cKeySnmpFleetMgmtUrl, cKeySnmpFleetMgmtFrameName, cKeySnmpObsoleteWeb07, cKeySnmpObsoleteWeb08,
                         cKeySnmpV3ViewTreeFamilyTable, cKeySnmpV3UsmUserTable}) {
        char b[300];
        EXPECT_EQ(dmGetString(key, b, sizeof b, 0), -1) << std::hex << key;
    }
    // the authentication-trap switch goes on into the engine's snmpEnableAuthenTraps
    EXPECT_EQ(dmSetUint32(cKeySnmpEnableAuthenTraps, 2, 0), 0);
    EXPECT_EQ(snmpStats.snmpEnableAuthenTraps, 2u);
    EXPECT_EQ(dmSetUint32(cKeySnmpEnableAuthenTraps, 1, 0), 0);
}

TEST_F(Objects, ValidatorsAndTheirErrnos)
{
    struct Row {
        uint32_t key;
        uint32_t value;
        int errnoWanted; // 0: accepted
    } const rows[] = {
        {cKeySnmpAccess, 0, 0x3130015},
        {cKeySnmpAccess, 1, 0},
        {cKeySnmpAccess, 5, 0},
        {cKeySnmpAccess, 6, 0x3130015},
        {cKeySNMPEnableDisable, 2, 0x3130015},
        {cKeySNMPEnableDisable, 0, 0},
        {cKeySnmpDefaultReadCmnty, 2, 0x3130015},
        {cKeySnmpDefaultReadCmnty, 0, 0},
    };
    for (const Row &row : rows) {
        errnoSet(0);
        int r = dmSetUint32(row.key, row.value, 0);
        EXPECT_EQ(r < 0 ? errnoGet() : 0, row.errnoWanted) << std::hex << row.key << " " << row.value;
    }
    struct Text {
        uint32_t key;
        std::string value;
        int errnoWanted;
    } const texts[] = {
        {cKeySnmpAssetTracking2, std::string(255, 'a'), 0},
        {cKeySnmpAssetTracking2, std::string(256, 'a'), 0x3130002},
        {cKeySnmpAssetTracking3, std::string(256, 'a'), 0x3130002},
        {cKeySnmpLastPmlSetAddress, std::string(46, '1'), 0},
        {cKeySnmpLastPmlSetAddress, std::string(47, '1'), 0x3130002},
        {mirlKeySnmpGetCommunity, "ok text", 0},
        {mirlKeySnmpGetCommunity, "tab\there", 0x3130011},
        {mirlKeySnmpGetCommunity, "caf\xc3\xa9", 0x3130011},
        {mirlKeySnmpGetCommunity, std::string(256, 'c'), 0x3130002},
        {mirlKeySnmpGetCommunity, "", 0},
    };
    for (const Text &t : texts) {
        errnoSet(0);
        int r = dmSetString(t.key, t.value.c_str(), 0);
        EXPECT_EQ(r < 0 ? errnoGet() : 0, t.errnoWanted) << std::hex << t.key << " " << t.value.size();
    }
    EXPECT_EQ(str(cKeySnmpAssetTracking2), std::string(255, 'a'));
    // the asset texts read back with their terminating zero; the address text is cleared first
    ASSERT_EQ(dmSetString(cKeySnmpLastPmlSetAddress, "192.0.2.1", 0), 0);
    ASSERT_EQ(dmSetString(cKeySnmpLastPmlSetAddress, "10.1", 0), 0);
    EXPECT_EQ(str(cKeySnmpLastPmlSetAddress), "10.1");
    dmSetString(cKeySnmpAssetTracking2, "", 0);
    dmSetString(cKeySnmpLastPmlSetAddress, "", 0);
}

TEST_F(Objects, VersionsText)
{
    struct Row {
        uint32_t enable, access;
        int level;
        const char *text;
    } const rows[] = {
        {0, 1, 1, "DISABLED"},    {0, 4, 1, "DISABLED"},    {1, 4, 3, "1;2"},        {1, 5, 1, "1;2"},
        {1, 3, 1, "3-na/np"},     {1, 3, 2, "3-a/np"},      {1, 3, 3, "3-a/p"},      {1, 3, 7, "DISABLED"},
        {1, 1, 1, "1;2;3-na/np"}, {1, 2, 4, "1;2;3-na/np"}, {1, 1, 2, "1;2;3-a/np"}, {1, 2, 3, "1;2;3-a/p"},
        {1, 1, 9, "DISABLED"},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(dmSetUint32(cKeySNMPEnableDisable, row.enable, 0), 0);
        ASSERT_EQ(dmSetUint32(cKeySnmpAccess, row.access, 0), 0);
        snmpV3MinSecurityLevelSet(row.level);
        EXPECT_EQ(str(cKeySnmpVersions), row.text) << row.enable << " " << row.access << " " << row.level;
    }
}

TEST_F(Objects, UpTimeInHundredths)
{
    uint32_t rate = (uint32_t)sysClkRateGet();
    uint32_t before = tickGet();
    uint32_t v = u32(cKeySnmpSysUpTime);
    uint32_t after = tickGet();
    auto hundredths = [rate](uint32_t t) { return (t / rate) * 100 + ((t % rate) * 100) / rate; };
    EXPECT_GE(v, hundredths(before));
    EXPECT_LE(v, hundredths(after));
}

TEST_F(Objects, LaaAndGdPassword)
{
    const uint8_t mac[6] = {0x02, 0, 0, 0x11, 0x22, 0x33};
    ASSERT_EQ(dmSetStruct(cKeySnmpLaaChanging, mac, 6, 0), 0);
    uint8_t back[6] = {};
    ASSERT_EQ(dmGetStruct(cKeySnmpLaaChanging, back, sizeof back, 0), 6);
    EXPECT_EQ(memcmp(back, mac, 6), 0);
    uint8_t small[4];
    EXPECT_EQ(dmGetStruct(cKeySnmpLaaChanging, small, sizeof small, 0), -1);
    const unsigned char pw[5] = {'a', 0, 'b', 0, 0};
    ASSERT_EQ(dmSetUniCode(cKeySnmpGdPassword, pw, sizeof pw, 0), 0);
    unsigned char all[256];
    ASSERT_GE(dmGetUniCode(cKeySnmpGdPassword, all, sizeof all, 0), 0);
    EXPECT_EQ(memcmp(all, pw, sizeof pw), 0);
}

TEST_F(Objects, SessionsValidateThroughTheRegistration)
{
    struct Row {
        uint32_t key;
        uint32_t value;
        bool recorded;
    } const rows[] = {
        {cKeySnmpAccess, 3, true},
        {cKeySnmpAccess, 9, false},
        {cKeySNMPEnableDisable, 7, false},
        {cKeySnmpDefaultReadCmnty, 2, false},
        {cKeySnmpAdminPasswdAsSetCmnty, 1, true},
        {cKeySnmpAdminPasswdAsSetCmnty, 2, false},
    };
    for (const Row &row : rows) {
        int error = 0;
        void *s = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
        ASSERT_NE(s, nullptr);
        uint32_t v = row.value;
        tmSessionObject_t o = {row.key, 0, &v, 4, 0, 0, 0};
        EXPECT_EQ(tmSet(s, &o) == 0, row.recorded) << std::hex << row.key << " " << row.value;
        tmAbort(s);
    }
    int error = 0;
    void *s = tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
    ASSERT_NE(s, nullptr);
    char bad[] = "no\x01way";
    tmSessionObject_t o = {mirlKeySnmpSetCommunity, 1, bad, sizeof bad, 0, 0, 0};
    EXPECT_NE(tmSet(s, &o), 0);
    char good[] = "fine";
    o = {mirlKeySnmpSetCommunity, 1, good, sizeof good, 0, 0, 0};
    EXPECT_EQ(tmSet(s, &o), 0);
    EXPECT_EQ(tmCommit(s, &error), 0);
    EXPECT_EQ(str(mirlKeySnmpSetCommunity), "SET");
    EXPECT_EQ(str(cKeySnmpInternalSetCommunity), "fine");
}

} // namespace
