// The private MIB's card control and scan groups through the engine: the range rules per
// version, writes applied at the commit, the manager's address and port recorded (the address
// before the switch it comes with), the cold reset, the test when the request already holds
// the agent's session, scan sets on a printer without scanning.
#include <gtest/gtest.h>

#include "agentTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0C.h"
#include "dmKeys31.h"
#include "dmKeys33.h"
#include "dmKeys40.h"
#include "dmKeys4D.h"
#include "dmKeys4F.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "snmpPrivMib.h"

namespace {

// Sends sets to the control and scan leaves and then looks at the data-manager keys behind them,
// since most of these writes show their effect in a key and not in the leaf. SetUp makes the keys
// and registers the group once, then resets the agent before each test. Key values outlive a test,
// so each test first sets the ones its result depends on. Two small hooks on keys take part: a
// validator that refuses a value, and a set function that records what another key held at that
// moment.
const int V1 = SNMP_VERSION_1, V2 = SNMP_VERSION_2C;
const char *W = "private";
const std::string CTL = "E.2.4.3.7", SCAN = "E.2.4.3.17";

uint32_t g_telnet;
// Returns 0 to accept and -1 to refuse, so the key takes 0 and 1.
int atMostOne(uint32_t, const void *v, uint32_t)
{
    uint32_t x;
    memcpy(&x, v, 4);
    return x <= 1 ? 0 : -1;
}

class PrivCtl : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        testMibUp();
        static bool up;
        if (!up) {
            for (uint32_t k :
                 {mirlKeyLPDCtrl, cKeySuProtoStateExt, mirlKeyp9100Reset, cKeyTcpStat0F, cKeyTcpStat0A,
                  cKeyLmErrorBehavior, cKeyDmColdReset, cKeySuDeviceExecutionMode, mirlKeySyslogCtrl,
                  cKeyMfpWebScanCtrl, cKeyMfpMultiFunction, cKeyFpNetworkType, cKeyTcpStat0D, mirlKeyTcpConfigReconfig})
                dmEnsure(k, 4, nullptr);
            dmEnsure(cKeyTcpStatAddr0E, 4, nullptr);
            dmEnsure(cKeyTcpStatAddr0C, 4, nullptr);
            dmEnsure(mirlKeySyslogLastClientIP, 47, nullptr);
            // Made with a validator and not with dmEnsure, so that a refused value can come from
            // the key itself and not from a range rule of the leaf.
            dmCreateUint32(mirlKeyTelnetCtrl, dmGetDefault, dmSetDefault, atMostOne, 1, &g_telnet, 1);
            ASSERT_EQ(snmpPrivControlInit(), 0);
            up = true;
        }
        agentReset();
        ASSERT_GE(dmSetString(mirlKeySnmpSetCommunity, W, 0), 0);
    }
};

TEST_F(PrivCtl, RangesAndCommits)
{
    // The cases below run in order and build on these values: the LPD key stays 0 through two
    // refusals, becomes 1 in the third case, and must still be 1 in each later case that names it.
    ASSERT_GE(dmSetUint32(mirlKeyLPDCtrl, 0, 0), 0);
    ASSERT_GE(dmSetUint32(cKeySuProtoStateExt, 8, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySyslogCtrl, 0, 0), 0);
    // The same fault has a different status per version: a bad value is wrongValue in version 2c
    // and badValue in version 1, and a bad instance is inconsistentName against noSuchName. Key
    // and stored tell what must be in the data manager afterwards, whether the write was taken or
    // refused.
    struct Case {
        int version;
        std::string leaf;
        int32_t value;
        int32_t status;
        uint32_t key, stored;
    } const cases[] = {
        {V2, ".22.0", 2, SNMP_ERR_WRONGVALUE, mirlKeyLPDCtrl, 0},
        {V1, ".22.0", 2, SNMP_ERR_BADVALUE, mirlKeyLPDCtrl, 0},
        {V2, ".22.0", 1, 0, mirlKeyLPDCtrl, 1},
        {V2, ".9.0", 4, SNMP_ERR_WRONGVALUE, cKeySuProtoStateExt, 8},
        {V2, ".9.0", 12, 0, cKeySuProtoStateExt, 12},
        {V2, ".19.0", 3, SNMP_ERR_WRONGVALUE, mirlKeyTelnetCtrl, 1}, // the key's own validator
        {V2, ".19.0", 0, 0, mirlKeyTelnetCtrl, 0},
        {V2, ".22.1", 1, SNMP_ERR_INCONSISTENTNAME, mirlKeyLPDCtrl, 1},
        {V1, ".22.1", 1, SNMP_ERR_NOSUCHNAME, mirlKeyLPDCtrl, 1},
        {V2, ".1.0", 1, SNMP_ERR_NOTWRITABLE, mirlKeyLPDCtrl, 1},
        {V2, ".26.0", 1, 0, mirlKeySyslogCtrl, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaf + " = " + std::to_string(c.value) + " v" + std::to_string(c.version));
        Reply r = set(c.version, W, {integer(CTL + c.leaf, c.value)});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(u32(c.key), c.stored);
    }
    // This is the address that set() sends from when a test gives no manager of its own.
    EXPECT_EQ(str(mirlKeySyslogLastClientIP), "192.0.2.10");
    // a failing later var-bind leaves the first one unapplied
    Reply r = set(V2, W, {integer(CTL + ".22.0", 0), integer(CTL + ".9.0", 4)});
    EXPECT_EQ(r.status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(u32(mirlKeyLPDCtrl), 1u);
}

// From 10.0.0.5 port 5515: its address and port kept, the count of closes one up.
TEST_F(PrivCtl, CloseConnectionAndReconfigRecordTheManager)
{
    // A known start value lets the test see the count go from 4 to 5.
    ASSERT_GE(dmSetUint32(cKeyTcpStat0A, 4, 0), 0);
    From manager{"10.0.0.5", 5515, 161};
    Reply r = set(V2, W, {integer(CTL + ".7.0", 1)}, manager);
    ASSERT_EQ(r.status, 0);
    r = get(V2, "public", {nul(CTL + ".4.0"), nul(CTL + ".5.0"), nul("E.2.4.3.4.15.0")});
    ASSERT_EQ(r.vbs.size(), 3u);
    EXPECT_EQ(r.vbs[0].number, ipWord("10.0.0.5"));
    EXPECT_EQ(r.vbs[1].number, 5515);
    EXPECT_EQ(u32(cKeyTcpStat0A), 5u);
    // The value written is 7 but the key ends up as 1, so the leaf acts as a trigger and does not
    // store the number it was sent. The second manager differs in address and port, so values left
    // from the first cannot pass for its own.
    r = set(V2, W, {integer(CTL + ".8.0", 7)}, From{"10.0.0.6", 6000, 161});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(u32(mirlKeyTcpConfigReconfig), 1u);
    EXPECT_EQ(u32(cKeyTcpStat0D), 6000u);
    uint32_t address = 0;
    ASSERT_GE(dmGetIpAddr(cKeyTcpStatAddr0C, &address, 0), 0);
    EXPECT_EQ(address, ipWord("10.0.0.6"));
}

// The last configuring client as each switch's new value is applied (the syslog task reads it
// for the switch's audit as soon as the value changes).
std::string g_sourceAtSet;
uint32_t g_logging, g_ipsec;
// Runs inside the key's own set, so it sees the client address as it stands just before the new
// value is stored. A check made after the request would give the same answer for either order of
// the two writes.
int noteSource(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    g_sourceAtSet = str(mirlKeySyslogLastClientIP);
    return dmSetDefault(context, value, key, length, index);
}

TEST_F(PrivCtl, TheManagerIsTheLastClientBeforeTheSwitchChanges)
{
    static bool made;
    if (!made) {
        // Logging starts at 0 and the IPsec state at 1, so the values 1 and 0 written below are
        // real changes of each switch.
        ASSERT_GE(dmCreateUint32(mirlKeySyslogLoggingStatus, dmGetDefault, noteSource, nullptr, 0, &g_logging, 1), 0);
        ASSERT_GE(dmCreateUint32(cKeyPmIpsecState, dmGetDefault, noteSource, nullptr, 1, &g_ipsec, 1), 0);
        dmEnsure(cKeyPmModified, 4, nullptr);
        made = true;
    }
    struct Case {
        std::string leaf;
        int32_t value;
        const char *manager;
    } const cases[] = {{".64.0", 1, "10.0.0.7"}, {".34.0", 0, "10.0.0.8"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaf);
        // Emptied for each case, so a match also proves that the hook ran for this switch.
        g_sourceAtSet.clear();
        ASSERT_EQ(set(V2, W, {integer(CTL + c.leaf, c.value)}, From{c.manager, 5000, 161}).status, 0);
        EXPECT_EQ(g_sourceAtSet, c.manager);
    }
}

TEST_F(PrivCtl, ErrorBehaviourFiveTwelveIsTheColdReset)
{
    ASSERT_GE(dmSetUint32(cKeyLmErrorBehavior, 3, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyDmColdReset, 0, 0), 0);
    // With the execution mode at 1 the value 512 is refused and the reset key stays 0; with the
    // mode at 0 it is accepted.
    ASSERT_GE(dmSetUint32(cKeySuDeviceExecutionMode, 1, 0), 0);
    EXPECT_EQ(set(V2, W, {integer(CTL + ".12.0", 512)}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(u32(cKeyDmColdReset), 0u);
    ASSERT_GE(dmSetUint32(cKeySuDeviceExecutionMode, 0, 0), 0);
    EXPECT_EQ(set(V2, W, {integer(CTL + ".12.0", 512)}).status, 0);
    EXPECT_EQ(u32(cKeyDmColdReset), 512u);
    // The 512 went to the reset key alone. The error behaviour keeps its 3 until an ordinary
    // value, 2, is written below.
    EXPECT_EQ(u32(cKeyLmErrorBehavior), 3u);
    EXPECT_EQ(set(V2, W, {integer(CTL + ".12.0", 2)}).status, 0);
    EXPECT_EQ(u32(cKeyLmErrorBehavior), 2u);
    // Leaves no reset request in the key for later tests.
    ASSERT_GE(dmSetUint32(cKeyDmColdReset, 0, 0), 0);
}

// A var-bind before it opened the agent's session in its own test: the control leaves are still
// judged, by their range rules and their key's validator.
TEST_F(PrivCtl, TestWhileTheRequestHoldsTheSession)
{
    struct Case {
        std::string leaf;
        int32_t value, status;
    } const cases[] = {
        {".19.0", 5, SNMP_ERR_WRONGVALUE},
        {".22.0", 2, SNMP_ERR_WRONGVALUE},
        {".19.0", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaf + " = " + std::to_string(c.value));
        // The first var-bind belongs to the test MIB and is valid, so any error must come from the
        // second one. Error indexes count from 1, hence the 2 below.
        Reply r = set(V2, W, {integer("E.99.11.0", 5), integer(CTL + c.leaf, c.value)});
        EXPECT_EQ(r.status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(r.index, 2);
        }
    }
    // Only the last case is accepted, and it writes 1.
    EXPECT_EQ(u32(mirlKeyTelnetCtrl), 1u);
}

TEST_F(PrivCtl, DeviceModeAndScanSets)
{
    // Network type 12 is shown as device mode 2, and type 1 as mode 1.
    ASSERT_GE(dmSetUint32(cKeyFpNetworkType, 12, 0), 0);
    EXPECT_EQ(get(V2, "public", {nul(CTL + ".67.0")}).vbs[0].number, 2);
    ASSERT_GE(dmSetUint32(cKeyFpNetworkType, 1, 0), 0);
    EXPECT_EQ(get(V2, "public", {nul(CTL + ".67.0")}).vbs[0].number, 1);

    ASSERT_GE(dmSetUint32(cKeyMfpWebScanCtrl, 1, 0), 0);
    // Without the multifunction flag the leaf can still be read but not written. The refusal is
    // about the instance, so version 2c says inconsistentName and version 1 noSuchName.
    ASSERT_GE(dmSetUint32(cKeyMfpMultiFunction, 0, 0), 0);
    EXPECT_EQ(get(V2, "public", {nul(SCAN + ".6.0")}).vbs[0].number, 1);
    EXPECT_EQ(set(V2, W, {integer(SCAN + ".6.0", 0)}).status, SNMP_ERR_INCONSISTENTNAME);
    EXPECT_EQ(set(V1, W, {integer(SCAN + ".6.0", 0)}).status, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(u32(cKeyMfpWebScanCtrl), 1u);
    ASSERT_GE(dmSetUint32(cKeyMfpMultiFunction, 1, 0), 0);
    EXPECT_EQ(set(V2, W, {integer(SCAN + ".6.0", 0)}).status, 0);
    EXPECT_EQ(u32(cKeyMfpWebScanCtrl), 0u);
}

} // namespace
