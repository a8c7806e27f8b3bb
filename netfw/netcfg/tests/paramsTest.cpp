// The TCP/IP parameter model: the objects the table makes, the check of a value set in a
// session (kind, length, range, index, a value from outside), the callbacks' own rules and the
// conversion of an older method value.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "dmLib.h"
#include "netcfgTestSupport.h"
#include "tcpMgrInternal.h"

namespace {

class Params : public ::testing::Test {
protected:
    void SetUp() override { netcfgUp(true); }
};

TEST_F(Params, TheTableMakesEveryObjectWithItsInstancesAndInitialValue)
{
    ASSERT_NE(pTcpMgrParams, nullptr);
    EXPECT_EQ(pTcpMgrParams->size(), 84u);
    struct {
        uint32_t key;
        uint32_t instances;
        uint32_t initial;
    } rows[] = {
        {mirlKeyTcpConfigDhcpArbitration, 1, 5},   {mirlKeyTcpConfigIdleTimeout, 1, 270},
        {mirlKeyTcpConfigUserTimeout, 1, 900},     {mirlKeyTcpConfigKept4004, 2, 0},
        {mirlKeyTcpConfigKept4009, 2, 0},          {mirlKeyTcpConfigWindowSize, 1, 64240},
        {mirlKeyTcpConfigDnsCacheTtl, 1, 60},      {mirlKeyTcpConfigFormatVersion, 1, 4},
        {mirlKeyTcpConfigDhcpFqdnFlags, 1, 1},     {mirlKeyTcpConfigSlpTtl, 1, 4},
        {mirlKeyTcpConfigFirstApplyPending, 1, 1}, {cKeyTcpAppIppJobAcct, 1, 1},
        {mirlKeyTcpConfigDefaultIp, 1, 1},         {mirlKeyTcpConfigBootpEnable, 1, 1},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.key));
        EXPECT_EQ(dmNumObjects(r.key), (int)r.instances);
        for (uint32_t i = 0; i < r.instances; i++)
            EXPECT_EQ(u32(r.key, i), r.initial) << i;
    }
    EXPECT_EQ(dmNumObjects(mirlKeyTcpConfigPrecedence), 5);
    EXPECT_EQ(dmNumObjects(mirlKeyTcpConfigDnsSuffixList), 32);
    for (uint32_t i = 0; i < TCP_PREC_LEVELS; i++)
        EXPECT_EQ(u32(mirlKeyTcpConfigPrecedence, i), tcpMgrPrecTableInit[i]) << "created as 0: the default";
    uint32_t command[4];
    ASSERT_GE(dmGetStruct(mirlKeyTcpConfigSysMgrCommand, command, sizeof command, 0), 0);
    EXPECT_EQ(command[1], 4u);
    uint8_t duid[136];
    ASSERT_GE(dmGetStruct(mirlKeyTcpConfigDuid, duid, sizeof duid, 0), 0);
    EXPECT_EQ(duid[0], 0x00);
    EXPECT_EQ(duid[1], 0xFF);
    EXPECT_EQ(duid[2], 0x00);
}

TEST_F(Params, AValueSetInASessionIsCheckedByItsKind)
{
    std::string host33(33, 'h'), host32(32, 'h'), long66(66, 'f');
    struct {
        const char *what;
        uint32_t key;
        uint32_t type;
        std::string value; // a text, or four bytes of a number
        uint32_t index;
        int result;
    } cases[] = {
        {"host name of 32", mirlKeyTcpConfigSysName, 1, host32, 0, 0},
        {"host name of 33", mirlKeyTcpConfigSysName, 1, host33, 0, (int)TM_S_LENGTH},
        {"file name above its maximum", mirlKeyTcpConfigTFTPFileName, 1, long66, 0, (int)TM_S_LENGTH},
        {"host name with a blank", mirlKeyTcpConfigSysName, 1, "lab printer", 0, (int)TM_S_REJECTED},
        {"domain with an empty label", mirlKeyTcpConfigDomainName, 1, "a..b", 0, (int)TM_S_REJECTED},
    };
    for (auto &c : cases) {
        Session s(eCfgWeb | eCfgReadWrite);
        ASSERT_TRUE(s.open());
        EXPECT_EQ(s.setText(c.key, c.value.c_str()), c.result) << c.what;
    }
    struct {
        const char *what;
        uint32_t key;
        uint32_t value;
        uint32_t index;
        int result;
    } numbers[] = {
        {"idle-timeout 3600", mirlKeyTcpConfigIdleTimeout, 3600, 0, 0},
        {"idle-timeout 3601", mirlKeyTcpConfigIdleTimeout, 3601, 0, (int)TM_S_REJECTED},
        {"dhcp-arbitration 0", mirlKeyTcpConfigDhcpArbitration, 0, 0, (int)TM_S_REJECTED},
        {"dhcp-arbitration 1", mirlKeyTcpConfigDhcpArbitration, 1, 0, 0},
        {"ttl-slp -1", mirlKeyTcpConfigSlpTtl, 0xFFFFFFFFu, 0, 0},
        {"ttl-slp -2", mirlKeyTcpConfigSlpTtl, 0xFFFFFFFEu, 0, (int)TM_S_REJECTED},
        {"ttl-slp 16", mirlKeyTcpConfigSlpTtl, 16, 0, (int)TM_S_REJECTED},
        {"a flag of 2", mirlKeyTcpConfigGwDisable, 2, 0, (int)TM_S_REJECTED},
        {"precedence entry 4", mirlKeyTcpConfigPrecedence, 0x20, 4, 0},
        {"precedence entry 5", mirlKeyTcpConfigPrecedence, 0x20, 5, (int)TM_S_REJECTED},
    };
    for (auto &c : numbers) {
        Session s(eCfgWeb | eCfgReadWrite);
        EXPECT_EQ(s.setU32(c.key, c.value, c.index), c.result) << c.what;
    }
    struct {
        const char *what;
        uint32_t key;
        const char *address;
        int result;
    } addresses[] = {
        {"mask not contiguous", mirlKeyTcpConfigSubnetMask, "255.0.255.0", (int)TM_S_REJECTED},
        {"mask of 22 bits", mirlKeyTcpConfigSubnetMask, "255.255.252.0", 0},
        {"address 0", mirlKeyTcpConfigIP, "0.0.0.0", 0},
        {"gateway 0", mirlKeyTcpConfigDefaultGw, "0.0.0.0", 0},
        {"name server 0", mirlKeyTcpConfigDNSNameServerId, "0.0.0.0", 0},
        {"a network address", mirlKeyTcpConfigIP, "10.0.0.0", (int)TM_S_REJECTED},
        {"a class D address", mirlKeyTcpConfigTftpServerId, "224.0.0.5", (int)TM_S_REJECTED},
    };
    for (auto &c : addresses) {
        Session s(eCfgWeb | eCfgReadWrite);
        EXPECT_EQ(s.setAddr(c.key, ip(c.address)), c.result) << c.what;
    }
}

// What outside callers hand in is checked before it is read: a text without its terminator
// within the length, a number of the wrong length, an index past the count, no session, a key
// the table does not hold.
TEST_F(Params, ValuesFromOutsideAreCheckedBeforeTheyAreRead)
{
    Session s(eCfgSnmp | eCfgReadWrite);
    char unterminated[8];
    memcpy(unterminated, "printer1", 8);
    EXPECT_EQ(s.setBytes(mirlKeyTcpConfigSysName, 1, unterminated, 8), (int)TM_S_REJECTED);
    uint16_t shortValue = 5;
    EXPECT_EQ(s.setBytes(mirlKeyTcpConfigIdleTimeout, 0, &shortValue, 2), (int)TM_S_LENGTH);
    uint8_t longValue[8] = {1};
    EXPECT_EQ(s.setBytes(mirlKeyTcpConfigIP, 2, longValue, 8), (int)TM_S_LENGTH);
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    uint32_t v = 1;
    o.key = 0x08779999u;
    o.value = &v;
    o.length = 4;
    EXPECT_EQ(tcpMgrTmSetMethod(s.get(), &o), (int)TM_S_NO_ATTRIBUTE) << "a key outside the table";
    o.key = mirlKeyTcpConfigDnsSuffixList;
    o.index = 32;
    o.multiBit = 1;
    EXPECT_EQ(tcpMgrTmSetMethod(s.get(), &o), (int)TM_S_REJECTED) << "the index past the 32 entries";
    EXPECT_EQ(tcpMgrTmSetMethod(nullptr, &o), (int)TM_E_NULL_SESSION);
    EXPECT_EQ(tcpMgrTmGetMethod(nullptr, &o), (int)TM_E_NULL_SESSION);
    EXPECT_EQ(tcpMgrTmGetMethod(s.get(), &o), 0);
}

TEST_F(Params, ThePrecedenceTableTakesItsDefaultForAZeroEntry)
{
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigPrecedence, 0x40, 3), 0);
    EXPECT_EQ(u32(mirlKeyTcpConfigPrecedence, 3), 0x40u);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigPrecedence, 0, 3), 0);
    EXPECT_EQ(u32(mirlKeyTcpConfigPrecedence, 3), 0x20000u);
}

TEST_F(Params, TheSlpTimeToLiveSwitchesMulticast)
{
    struct {
        uint32_t ttl;
        uint32_t stored;
        uint32_t multicast;
    } cases[] = {{0, 4, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0}, {7, 7, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0}, {0, 4, 1}};
    for (auto &c : cases) {
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigSlpTtl, c.ttl, 0), 0);
        EXPECT_EQ(u32(mirlKeyTcpConfigSlpTtl), c.stored) << (int)c.ttl;
        EXPECT_EQ(u32(mirlKeyTcpConfigIPv4MCast), c.multicast) << (int)c.ttl;
    }
    EXPECT_EQ(dmSetUint32(mirlKeyTcpConfigSlpTtl, 16, 0), -1) << "out of range at the data manager too";
}

TEST_F(Params, AnOlderMethodValueIsConverted)
{
    struct {
        uint32_t old;
        uint32_t now;
    } cases[] = {{3, 32768}, {4, 8},    {5, 16},          {6, 1},  {7, 32}, {8, 64},
                 {9, 4},     {10, 128}, {0xFFFFFFFFu, 0}, {11, 1}, {16, 1}};
    for (auto &c : cases) {
        // Values outside today's range are what an older firmware stored: set them unchecked.
        TcpMgrParam *p = pTcpMgrParams->find(mirlKeyTcpConfigMethod);
        ASSERT_NE(p, nullptr);
        memcpy((void *)p->getValue(), &c.old, 4);
        EXPECT_EQ(tcpMgrUpdateConfiguratorObject(), 0);
        EXPECT_EQ(u32(mirlKeyTcpConfigMethod), c.now) << c.old;
    }
    dmSetUint32(mirlKeyTcpConfigMethod, TCP_METHOD_NONE, 0);
}

TEST_F(Params, InitialValuesOnRequest)
{
    uint32_t v = 0;
    EXPECT_EQ(tcpMgrGetInitDataObjValue(mirlKeyTcpConfigIdleTimeout, &v, sizeof v), 4);
    EXPECT_EQ(v, 270u);
    uint8_t small[2];
    EXPECT_EQ(tcpMgrGetInitDataObjValue(mirlKeyTcpConfigIdleTimeout, small, sizeof small), (int)0x900c0000u);
    EXPECT_EQ(tcpMgrGetInitDataObjValue(0x08779999u, &v, sizeof v), (int)0x90000005u);
    EXPECT_EQ(tcpMgrParamGet(nullptr, &v, mirlKeyTcpConfigIdleTimeout, 4, 0), (int)TM_E_NULL_SESSION);
    EXPECT_EQ(tcpMgrParamGet(pTcpMgrParams->find(mirlKeyTcpConfigIdleTimeout), &v, mirlKeyTcpConfigIdleTimeout, 4, 1),
              (int)0xa0000010u);
}

} // namespace
