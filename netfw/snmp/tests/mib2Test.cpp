// MIB-II's snmp group through the engine: counters from the engine's statistics, the walk over
// the missing arcs 7 and 23, the writable snmpEnableAuthenTraps with its undo.
#include <gtest/gtest.h>

#include "agentTestSupport.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "snmpMib2.h"
#include "tmLib.h"

namespace {

const int V1 = SNMP_VERSION_1, V2 = SNMP_VERSION_2C;
const std::string G = "1.3.6.1.2.1.11";

class SnmpGroup : public ::testing::Test {
protected:
    void SetUp() override
    {
        testMibUp();
        static bool up;
        if (!up) {
            ASSERT_EQ(snmpMib2SnmpGroupInit(), 0);
            up = true;
        }
        agentReset();
        ASSERT_GE(dmSetString(mirlKeySnmpSetCommunity, "private", 0), 0);
        snmpStats.snmpEnableAuthenTraps = 1;
    }
};

TEST_F(SnmpGroup, CountersAndTheirWalk)
{
    snmpStats.snmpInBadCommunityNames = 41;
    snmpStats.snmpOutTraps = 7;
    Reply r = get(V2, "public", {nul(G + ".4.0"), nul(G + ".29.0"), nul(G + ".30.0"), nul(G + ".7.0")});
    ASSERT_EQ(r.vbs.size(), 4u);
    EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_COUNTER32);
    EXPECT_EQ(r.vbs[0].number, 41);
    EXPECT_EQ(r.vbs[1].number, 7);
    EXPECT_EQ(r.vbs[2].tag, SNMP_TAG_INTEGER);
    EXPECT_EQ(r.vbs[2].number, 1);
    EXPECT_EQ(r.vbs[3].tag, SNMP_TAG_NO_SUCH_OBJECT);
    struct Row {
        std::string from, to;
    } const rows[] = {{G, G + ".1.0"}, {G + ".6.0", G + ".8.0"}, {G + ".22.0", G + ".24.0"}, {G + ".29", G + ".29.0"}};
    for (const Row &row : rows) {
        r = ask(V1, SNMP_PDU_GETNEXT, "public", {nul(row.from)});
        ASSERT_EQ(r.vbs.size(), 1u) << row.from;
        EXPECT_EQ(r.vbs[0].name, row.to) << row.from;
    }
    // a bad community is counted and read back
    snmpStats.snmpInBadCommunityNames = 0;
    EXPECT_FALSE(get(V2, "wrong", {nul(G + ".4.0")}).answered);
    EXPECT_EQ(get(V2, "public", {nul(G + ".4.0")}).vbs.at(0).number, 1);
}

TEST_F(SnmpGroup, EnableAuthenTrapsIsWritableWithUndo)
{
    ASSERT_EQ(set(V2, "private", {integer(G + ".30.0", 2)}).status, 0);
    EXPECT_EQ(snmpStats.snmpEnableAuthenTraps, 2u);
    EXPECT_EQ(set(V2, "private", {integer(G + ".30.0", 3)}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set(V1, "private", {integer(G + ".30.0", 0)}).status, SNMP_ERR_BADVALUE);
    EXPECT_EQ(snmpStats.snmpEnableAuthenTraps, 2u);
    g_failSet = true;
    Reply r = set(V2, "private", {integer(G + ".30.0", 1), integer("E.99.20.0", 1)});
    g_failSet = false;
    EXPECT_EQ(r.status, SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(snmpStats.snmpEnableAuthenTraps, 2u);
    EXPECT_EQ(set(V2, "private", {integer(G + ".4.0", 1)}).status, SNMP_ERR_NOTWRITABLE);
    snmpStats.snmpEnableAuthenTraps = 1;
}

// The system group: the card's description, its class, and the writable contact, location and
// name.
class SystemGroup : public ::testing::Test {
protected:
    void SetUp() override
    {
        testMibUp();
        static bool up;
        if (!up) {
            static char name[32] = "X", bios[8] = "B", type[16] = "T", fw[12] = "F", date[16] = "D", sysName[33];
            static uint32_t id = 7, cls = 5;
            dmCreateString(0x18090015u, dmGetDefault, dmSetDefault, nullptr, name, sizeof name, name, 1);
            dmCreateString(0x1809001Au, dmGetDefault, dmSetDefault, nullptr, bios, sizeof bios, bios, 1);
            dmCreateString(0x18090019u, dmGetDefault, dmSetDefault, nullptr, type, sizeof type, type, 1);
            dmCreateString(0x18090014u, dmGetDefault, dmSetDefault, nullptr, fw, sizeof fw, fw, 1);
            dmCreateString(0x18420001u, dmGetDefault, dmSetDefault, nullptr, date, sizeof date, date, 1);
            dmCreateUint32(0x08090011u, dmGetDefault, dmSetDefault, nullptr, id, &id, 1);
            dmCreateUint32(0x080B001Cu, dmGetDefault, dmSetDefault, nullptr, cls, &cls, 1);
            dmCreateString(0x98011007u, dmGetDefault, dmSetDefault, nullptr, "card", sizeof sysName, sysName, 1);
            ASSERT_EQ(snmpMib2SystemGroupInit(), 0);
            up = true;
        }
        agentReset();
        ASSERT_GE(dmSetString(mirlKeySnmpSetCommunity, "private", 0), 0);
        ASSERT_GE(dmSetString(mirlKeySysContact, "", 0), 0);
        ASSERT_GE(dmSetString(mirlKeySysLocation, "", 0), 0);
    }
};

const std::string S = "1.3.6.1.2.1.1";

TEST_F(SystemGroup, Reads)
{
    Reply r =
        get(V2, "public",
            {nul(S + ".1.0"), nul(S + ".2.0"), nul(S + ".3.0"), nul(S + ".5.0"), nul(S + ".7.0"), nul(S + ".1.1")});
    ASSERT_EQ(r.vbs.size(), 6u);
    EXPECT_EQ(r.vbs[0].text, "X,ROM B,T,ZV07,EEPROM F,CIDATE D");
    EXPECT_EQ(r.vbs[1].tag, SNMP_TAG_OBJECT_ID);
    EXPECT_EQ(r.vbs[1].text, "E.2.3.9.5");
    EXPECT_EQ(r.vbs[2].tag, SNMP_TAG_TIMETICKS);
    EXPECT_EQ(r.vbs[3].text, "card");
    EXPECT_EQ(r.vbs[4].number, 64);
    EXPECT_EQ(r.vbs[5].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    // a walk of the group in order
    std::string at = S;
    std::vector<std::string> names;
    for (int i = 0; i < 8; i++) {
        r = ask(V2, SNMP_PDU_GETNEXT, "public", {nul(at)});
        if (r.vbs.empty() || r.vbs[0].name.rfind(S + ".", 0) != 0)
            break;
        at = r.vbs[0].name;
        names.push_back(at);
    }
    EXPECT_EQ(names, (std::vector<std::string>{S + ".1.0", S + ".2.0", S + ".3.0", S + ".4.0", S + ".5.0", S + ".6.0",
                                               S + ".7.0"}));
}

TEST_F(SystemGroup, Writes)
{
    EXPECT_EQ(set(V2, "private", {octets(S + ".4.0", "Ada")}).status, 0);
    EXPECT_EQ(str(mirlKeySysContact), "Ada");
    // refused in the test step, the old value kept
    struct Row {
        std::string value;
        int v1, v2;
    } const rows[] = {{"it's", 3, 10}, {"<b>", 3, 10}, {std::string(256, 'l'), 3, 8}};
    for (const Row &row : rows) {
        EXPECT_EQ(set(V2, "private", {octets(S + ".6.0", row.value)}).status, row.v2) << row.value.size();
        EXPECT_EQ(set(V1, "private", {octets(S + ".6.0", row.value)}).status, row.v1) << row.value.size();
    }
    EXPECT_EQ(str(mirlKeySysLocation), "");
    EXPECT_EQ(set(V1, "private", {octets(S + ".6.0", std::string(255, 'l'))}).status, 0);
    // undone after a later set fails
    g_failSet = true;
    Reply r = set(V2, "private", {octets(S + ".4.0", "Bob"), integer("E.99.20.0", 1)});
    g_failSet = false;
    EXPECT_EQ(r.status, SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(str(mirlKeySysContact), "Ada");
    // the name goes through the agent's session and is committed after the request
    EXPECT_EQ(set(V2, "private", {octets(S + ".5.0", "printer1")}).status, 0);
    EXPECT_EQ(str(0x98011007u), "printer1");
    EXPECT_EQ(set(V2, "private", {octets(S + ".5.0", std::string(33, 'n'))}).status, SNMP_ERR_WRONGLENGTH);
    // its test needs a session of its own
    int error = 0;
    void *other = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(set(V2, "private", {octets(S + ".5.0", "printer2")}).status, SNMP_ERR_GENERR);
    tmAbort(other);
    EXPECT_EQ(str(0x98011007u), "printer1");
    EXPECT_EQ(set(V2, "private", {octets(S + ".1.0", "x")}).status, SNMP_ERR_NOTWRITABLE);
}

} // namespace
