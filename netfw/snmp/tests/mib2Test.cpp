// MIB-II's snmp group through the engine: counters from the engine's statistics, the walk over
// the missing arcs 7 and 23, the writable snmpEnableAuthenTraps with its undo.
#include <gtest/gtest.h>

#include "agentTestSupport.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "snmpMib2.h"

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

} // namespace
