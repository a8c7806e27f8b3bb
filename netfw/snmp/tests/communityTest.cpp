// The community check as one table, the SNMPv3 sender check, and the community group
// ENT.2.15 through the engine.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "agentTestSupport.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "snmpAgent.h"
#include "steppedClock.h"

namespace {

const int V1 = SNMP_VERSION_1, V2 = SNMP_VERSION_2C;

constexpr uint32_t kAccessList = 0x9001103Du;

class Communities : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        agentReset();
        setAccessList(nullptr);
        held = snmpdMemoryInUse();
    }
    void TearDown() override
    {
        setAccessList(nullptr);
        EXPECT_EQ(snmpdMemoryInUse(), held);
    }
    static void setAccessList(const char *network)
    {
        static const uint8_t zeros[8] = {};
        for (uint32_t i = 0; i < 10; i++)
            dmSetStruct(kAccessList, zeros, 8, i);
        if (network != nullptr) {
            uint32_t e[2] = {ipWord(network), ipWord("255.255.255.0")};
            ASSERT_EQ(dmSetStruct(kAccessList, e, 8, 0), 0);
        }
    }
    uint32_t held = 0;
};

struct Outcome {
    int refused;
    uint32_t badNames, badUses, authEvent;
};

Outcome check(int pdu, const char *community, const std::string &sender, uint16_t localPort, int version = V2)
{
    SnmpPkt pkt;
    memset(&pkt, 0, sizeof pkt);
    pkt.version = version;
    pkt.pduType = pdu;
    std::string c = community;
    pkt.community = (uint8_t *)c.data();
    pkt.communityLength = (uint32_t)c.size();
    std::vector<uint8_t> from = sockaddrOf(sender, 40000);
    std::vector<uint8_t> local = sockaddrOf(sender.find(':') != std::string::npos ? "::" : "192.0.2.1", localPort);
    uint32_t names = snmpStats.snmpInBadCommunityNames, uses = snmpStats.snmpInBadCommunityUses;
    dmSetUint32(cKeyAuthTrapEvent, 0, 0);
    Outcome o;
    o.refused = snmpIoCommunityValidate(&pkt, from.data(), local.data());
    o.badNames = snmpStats.snmpInBadCommunityNames - names;
    o.badUses = snmpStats.snmpInBadCommunityUses - uses;
    o.authEvent = u32(cKeyAuthTrapEvent);
    snmpPrivRelease(&pkt);
    return o;
}

TEST_F(Communities, RulesTable)
{
    enum { ADMIT, QUIET, COUNTED };
    struct Row {
        uint32_t readSwitch;
        const char *setCommunity, *getCommunity;
        const char *sender;
        int pdu;
        uint16_t localPort;
        uint32_t access;
        const char *community;
        int outcome;
        const char *why;
    };
    const char *me = "192.0.2.10", *v6 = "2001:db8::10", *lo = "127.0.0.1";
    const int G = SNMP_PDU_GET, N = SNMP_PDU_GETNEXT, B = SNMP_PDU_GETBULK, S = SNMP_PDU_SET;
    const Row rows[] = {
        // reads with the default switch on
        {1, "", "", me, G, 161, 4, "public", ADMIT, "public reads"},
        {1, "", "", me, N, 161, 4, "vostrank", ADMIT, "second default reads"},
        {1, "", "", me, B, 161, 4, "", ADMIT, "empty while unconfigured"},
        {1, "wr", "rd", me, G, 161, 4, "", COUNTED, "empty once both are configured"},
        {1, "wr", "", me, G, 161, 4, "", ADMIT, "empty while the get community is unconfigured"},
        {1, "wr", "rd", me, G, 161, 4, "rd", ADMIT, "get community"},
        {1, "wr", "rd", me, G, 161, 4, "wr", ADMIT, "set community reads"},
        {1, "wr", "rd", me, G, 161, 4, "other", COUNTED, "unknown community"},
        {1, "", "", me, G, 161, 4, "Public", COUNTED, "names are exact"},
        // the default switch off
        {0, "", "", me, G, 161, 4, "public", QUIET, "closed reads"},
        {0, "wr", "", me, G, 161, 4, "wr", QUIET, "closed reads, set community too"},
        {0, "", "rd", me, G, 161, 4, "public", COUNTED, "public with a get community"},
        {0, "", "rd", me, G, 161, 4, "rd", ADMIT, "get community"},
        // writes
        {1, "", "", me, S, 161, 4, "public", COUNTED, "no set community: no writes"},
        {0, "", "", me, S, 161, 4, "vostrank", COUNTED, "no set community: no writes"},
        {1, "wr", "", me, S, 161, 4, "wr", ADMIT, "set community"},
        {1, "wr", "rd", me, S, 161, 4, "rd", COUNTED, "get community does not write"},
        {1, "wr", "", me, S, 161, 4, "public", COUNTED, "public does not write"},
        {1, "wr", "", "198.51.100.7", S, 161, 4, "wr", COUNTED, "outside the access list on 161"},
        {1, "wr", "", "198.51.100.7", S, 1161, 4, "wr", ADMIT, "outside the access list elsewhere"},
        {1, "wr", "", "192.0.2.77", S, 161, 4, "wr", ADMIT, "inside the access list"},
        {1, "wr", "", v6, S, 161, 4, "wr", COUNTED, "IPv6 against a non-empty list"},
        {1, "wr", "", v6, G, 161, 4, "public", ADMIT, "IPv6 reads"},
        // the card itself
        {0, "", "", lo, G, 161, 4, "anything", ADMIT, "loopback reads"},
        {1, "", "", lo, S, 161, 3, "anything", ADMIT, "loopback writes"},
        // the protocol access setting
        {1, "wr", "", me, G, 161, 3, "public", COUNTED, "SNMPv3 only"},
        {1, "wr", "", me, S, 161, 3, "wr", COUNTED, "SNMPv3 only"},
        {1, "wr", "", me, G, 161, 2, "public", ADMIT, "read-only reads"},
        {1, "wr", "", me, S, 161, 2, "wr", COUNTED, "read-only with SNMPv3"},
        {1, "wr", "", me, S, 161, 5, "wr", COUNTED, "read-only"},
        {1, "wr", "", me, S, 161, 1, "wr", ADMIT, "read-write with SNMPv3"},
        // other PDUs
        {1, "", "", me, SNMP_PDU_TRAP, 161, 4, "public", COUNTED, "a trap"},
        {1, "", "", me, SNMP_PDU_TRAP2, 161, 4, "public", COUNTED, "an SNMPv2 trap"},
        {1, "", "", lo, SNMP_PDU_INFORM, 161, 4, "public", COUNTED, "an inform"},
        {1, "", "", me, SNMP_PDU_RESPONSE, 161, 4, "x", ADMIT, "a response"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        agentReset();
        ASSERT_EQ(dmSetString(mirlKeySnmpSetCommunity, row.setCommunity, 0), 0);
        ASSERT_EQ(dmSetString(mirlKeySnmpGetCommunity, row.getCommunity, 0), 0);
        ASSERT_EQ(dmSetUint32(cKeySnmpDefaultReadCmnty, row.readSwitch, 0), 0);
        ASSERT_EQ(dmSetUint32(cKeySnmpAccess, row.access, 0), 0);
        setAccessList("192.0.2.0");
        Outcome o = check(row.pdu, row.community, row.sender, row.localPort);
        EXPECT_EQ(o.refused, row.outcome == ADMIT ? 0 : 1);
        uint32_t counted = row.outcome == COUNTED ? 1 : 0;
        EXPECT_EQ(o.badNames, counted);
        EXPECT_EQ(o.badUses, counted);
        EXPECT_EQ(o.authEvent, counted);
    }
}

TEST_F(Communities, OverLongCommunityIsRefusedWithoutCounting)
{
    std::string c(256, 'a');
    Outcome o = check(SNMP_PDU_GET, c.c_str(), "192.0.2.10", 161);
    EXPECT_EQ(o.refused, 1);
    EXPECT_EQ(o.badNames, 0u);
    EXPECT_EQ(o.authEvent, 0u);
    std::string ok(255, 'a');
    ASSERT_EQ(dmSetString(mirlKeySnmpGetCommunity, ok.c_str(), 0), 0);
    EXPECT_EQ(check(SNMP_PDU_GET, ok.c_str(), "192.0.2.10", 161).refused, 0);
}

// A source that fails 10 times within a second is not heard for 5 s, uncounted, whatever it
// sends; another source is; the authentication-failure event goes up once a second per source.
TEST_F(Communities, AGuesserIsDroppedForAWhileAndItsEventsAreLimited)
{
    HeldClock held;
    const char *guesser = "192.0.2.20", *other = "192.0.2.21";
    for (uint32_t k = 0; k < 10; k++) {
        Outcome o = check(SNMP_PDU_GET, "guess", guesser, 161);
        EXPECT_EQ(o.refused, 1);
        EXPECT_EQ(o.badNames, 1u) << k;
        EXPECT_EQ(o.authEvent, k == 0 ? 1u : 0u) << k;
    }
    struct Step {
        long ms; // stepped first
        const char *sender, *community;
        int refused;
        uint32_t counted, event;
        const char *why;
    } const steps[] = {
        {0, guesser, "public", 1, 0, 0, "blocked: the right community is not heard either"},
        {0, guesser, "guess", 1, 0, 0, "blocked: not counted"},
        {0, other, "public", 0, 0, 0, "another source is served"},
        {0, other, "wrong", 1, 1, 1, "another source's failure has its own event"},
        {4900, guesser, "public", 1, 0, 0, "still blocked just before 5 s"},
        {200, guesser, "public", 0, 0, 0, "heard again after 5 s"},
        {0, guesser, "guess", 1, 1, 1, "a failure more than a second after its last event"},
        {500, guesser, "guess", 1, 1, 0, "a failure within a second of its event"},
        {600, guesser, "guess", 1, 1, 1, "a second later"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.why);
        clockStep(step.ms);
        Outcome o = check(SNMP_PDU_GET, step.community, step.sender, 161);
        EXPECT_EQ(o.refused, step.refused);
        EXPECT_EQ(o.badNames, step.counted);
        EXPECT_EQ(o.authEvent, step.event);
    }
}

// The second default name is a setting: changed, it reads in place of the old one; emptied,
// there is none (the empty community reads only as the rules say, not as that name).
TEST_F(Communities, SecondDefaultNameIsASetting)
{
    EXPECT_EQ(str(cKeySnmpDefaultCommunity2), "vostrank");
    EXPECT_EQ(check(SNMP_PDU_GET, "vostrank", "192.0.2.30", 161).refused, 0);
    ASSERT_EQ(dmSetString(cKeySnmpDefaultCommunity2, "lab-read", 0), 0);
    EXPECT_EQ(check(SNMP_PDU_GET, "lab-read", "192.0.2.30", 161).refused, 0);
    EXPECT_EQ(check(SNMP_PDU_GET, "vostrank", "192.0.2.31", 161).refused, 1);
    ASSERT_EQ(dmSetString(cKeySnmpDefaultCommunity2, "", 0), 0);
    EXPECT_EQ(check(SNMP_PDU_GET, "lab-read", "192.0.2.32", 161).refused, 1);
    // with both communities configured the empty one is refused, the emptied name matching nothing
    ASSERT_EQ(dmSetString(mirlKeySnmpSetCommunity, "wr", 0), 0);
    ASSERT_EQ(dmSetString(mirlKeySnmpGetCommunity, "rd", 0), 0);
    EXPECT_EQ(check(SNMP_PDU_GET, "", "192.0.2.33", 161).refused, 1);
    EXPECT_LT(dmSetString(cKeySnmpDefaultCommunity2, std::string(32, 'a').c_str(), 0), 0);
    EXPECT_LT(dmSetString(cKeySnmpDefaultCommunity2, "tab\there", 0), 0);
    ASSERT_EQ(dmSetString(cKeySnmpDefaultCommunity2, "vostrank", 0), 0);
}

TEST_F(Communities, SenderCheckOfSnmpV3)
{
    setAccessList("192.0.2.0");
    struct Row {
        int pdu;
        const char *sender;
        uint16_t port;
        int refused;
    } const rows[] = {
        {SNMP_PDU_SET, "198.51.100.7", 161, 1}, {SNMP_PDU_SET, "198.51.100.7", 1161, 0},
        {SNMP_PDU_GET, "198.51.100.7", 161, 0}, {SNMP_PDU_SET, "192.0.2.8", 161, 0},
        {SNMP_PDU_SET, "2001:db8::1", 161, 1},
    };
    for (const Row &row : rows) {
        SnmpPkt pkt;
        memset(&pkt, 0, sizeof pkt);
        pkt.version = SNMP_VERSION_3;
        pkt.pduType = row.pdu;
        std::vector<uint8_t> from = sockaddrOf(row.sender, 5000);
        std::vector<uint8_t> local = sockaddrOf(strchr(row.sender, ':') ? "::" : "192.0.2.1", row.port);
        uint32_t invalid = snmpStats.snmpInvalidMsgs;
        dmSetUint32(cKeyAuthTrapEvent, 0, 0);
        EXPECT_EQ(snmpIoAddressValidate(&pkt, from.data(), local.data()), row.refused) << row.sender << row.port;
        EXPECT_EQ(snmpStats.snmpInvalidMsgs - invalid, (uint32_t)row.refused);
        EXPECT_EQ(u32(cKeyAuthTrapEvent), (uint32_t)row.refused);
    }
}

const std::string kSetName = "E.2.15.1.1.0", kGetName = "E.2.15.1.2.0";

TEST_F(Communities, GroupReadsSetOrNotSetAndNeverTheText)
{
    for (int version : {V1, V2}) {
        agentReset();
        Reply r = get(version, "public", {nul(kSetName), nul(kGetName)});
        ASSERT_EQ(r.vbs.size(), 2u);
        EXPECT_EQ(r.vbs[0].text, "NOT_SET");
        EXPECT_EQ(r.vbs[1].text, "NOT_SET");
        ASSERT_EQ(dmSetString(mirlKeySnmpSetCommunity, "s3cret", 0), 0);
        // the data manager shows only that it is configured
        EXPECT_EQ(str(mirlKeySnmpSetCommunity), "SET");
        r = get(version, "s3cret", {nul(kSetName), nul(kGetName)});
        ASSERT_EQ(r.vbs.size(), 2u);
        EXPECT_EQ(r.vbs[0].text, "SET");
        EXPECT_EQ(r.vbs[1].text, "NOT_SET");
        // a walk of the group
        r = ask(version, SNMP_PDU_GETNEXT, "public", {nul("E.2.15")});
        ASSERT_EQ(r.vbs.size(), 1u);
        EXPECT_EQ(r.vbs[0].name, kSetName);
        EXPECT_EQ(r.vbs[0].text, "SET");
        r = ask(version, SNMP_PDU_GETNEXT, "public", {nul(kSetName)});
        EXPECT_EQ(r.vbs.at(0).name, kGetName);
        // another instance does not exist
        r = get(version, "public", {nul("E.2.15.1.1.1")});
        if (version == V1)
            EXPECT_EQ(r.status, SNMP_ERR_NOSUCHNAME);
        else
            EXPECT_EQ(r.vbs.at(0).tag, SNMP_TAG_NO_SUCH_INSTANCE);
    }
}

TEST_F(Communities, SetThroughTheGroupMarksItsSourceAndUndoRestoresBoth)
{
    ASSERT_EQ(dmSetString(mirlKeySnmpSetCommunity, "first", 0), 0);
    EXPECT_EQ(u32(cKeySnmpSetCommunitySource), 1u);
    Reply r = set(V2, "first", {octets(kGetName, "reader")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(u32(cKeySnmpGetCommunitySource), 2u);
    EXPECT_EQ(check(SNMP_PDU_GET, "reader", "192.0.2.10", 161).refused, 0);
    // the answer carries "SET", never the text written
    ASSERT_EQ(r.vbs.size(), 1u);
    // a Set whose second var-bind fails: the first is undone, text and source
    r = set(V2, "first", {octets(kSetName, "second"), octets(kGetName, "bad\x01")});
    EXPECT_EQ(r.status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(r.index, 2);
    EXPECT_EQ(check(SNMP_PDU_SET, "first", "192.0.2.10", 161).refused, 0);
    EXPECT_EQ(u32(cKeySnmpSetCommunitySource), 1u);
    // now one that is undone after its set
    testMibUp();
    g_failSet = true;
    r = set(V2, "first", {octets(kSetName, "second"), integer("E.99.20.0", 1)});
    g_failSet = false;
    EXPECT_EQ(r.status, SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(check(SNMP_PDU_SET, "first", "192.0.2.10", 161).refused, 0);
    EXPECT_EQ(u32(cKeySnmpSetCommunitySource), 1u);
    // the new set community takes over
    EXPECT_EQ(set(V2, "first", {octets(kSetName, "second")}).status, 0);
    EXPECT_EQ(u32(cKeySnmpSetCommunitySource), 2u);
    EXPECT_EQ(check(SNMP_PDU_SET, "first", "192.0.2.10", 161).refused, 1);
    EXPECT_EQ(check(SNMP_PDU_SET, "second", "192.0.2.10", 161).refused, 0);
    // a text with a control character or over 255 characters is refused
    EXPECT_EQ(set(V1, "second", {octets(kSetName, "a\tb")}).status, SNMP_ERR_BADVALUE);
    EXPECT_EQ(set(V2, "second", {octets(kSetName, std::string(256, 'x'))}).status, SNMP_ERR_WRONGLENGTH);
}

TEST_F(Communities, SourceValidatorRefusesGoingBackToOne)
{
    EXPECT_EQ(dmSetUint32(cKeySnmpSetCommunitySource, 2, 0), 0);
    EXPECT_EQ(dmSetUint32(cKeySnmpSetCommunitySource, 1, 0), -1);
    EXPECT_EQ(errnoGet(), 0x3130011);
    EXPECT_EQ(dmSetUint32(cKeySnmpSetCommunitySource, 2, 0), 0);
    EXPECT_EQ(u32(cKeySnmpSetCommunitySource), 2u);
    EXPECT_EQ(u32(cKeySnmpGetCommunitySource), 1u);
}

} // namespace
