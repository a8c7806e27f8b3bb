// The AppleTalk port table through the engine: its one row from the AppleTalk keys, the walk
// over its columns, a missing key; and the management URL that follows the card's address.
#include <gtest/gtest.h>

#include "agentTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys02.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "snmpMib2.h"

namespace {

// Checks the one row of the AppleTalk port table and the management URL by writing data manager
// keys and reading the outcome, the table through engine requests and the URL through str. SetUp
// registers the table once but writes the row's keys again ahead of each test, so a test may
// change or destroy them. The AppleTalk state and the card's address are only ensured there; the
// tests that check them write them first.
const int V2 = SNMP_VERSION_2C;
const std::string T = "1.3.6.1.2.1.13.3.1.1";

class AtportTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        static bool up;
        if (!up) {
            ASSERT_EQ(snmpMib2AtportTableInit(), 0);
            up = true;
        }
        dmEnsure(cKeyAppleTalkPortIndex, 4, nullptr);
        dmEnsure(cKeyAppleTalkPortType, 4, nullptr);
        dmEnsure(cKeyAppleTalkNetNumber, 4, nullptr);
        dmEnsure(cKeyAppleTalkNode, 4, nullptr);
        dmEnsure(cKeyAppleTalkIfIndex, 4, nullptr);
        dmEnsure(cKeySuATKState, 4, nullptr);
        dmEnsure(cKeyAppleTalkPortDescr, 33, nullptr);
        dmEnsure(cKeyAppleTalkZone, 33, nullptr);
        dmEnsure(mirlKeyTcpConfigIP, 4, nullptr);
        ASSERT_GE(dmSetUint32(cKeyAppleTalkPortIndex, 1, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyAppleTalkPortType, 2, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyAppleTalkNetNumber, 0x2A5C, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyAppleTalkNode, 0x17, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyAppleTalkIfIndex, 2, 0), 0);
        ASSERT_GE(dmSetString(cKeyAppleTalkPortDescr, "EtherTalk", 0), 0);
        ASSERT_GE(dmSetString(cKeyAppleTalkZone, "Print room", 0), 0);
    }
};

TEST_F(AtportTable, RowFromTheKeys)
{
    struct Case {
        uint32_t atkState;
        // Only state 1 shows as status 1. Both 0 and 2 show as 3, so the column is a mapping and
        // not a copy of the key.
        int32_t status;
    } const cases[] = {{1, 1}, {0, 3}, {2, 3}};
    for (const Case &c : cases) {
        ASSERT_GE(dmSetUint32(cKeySuATKState, c.atkState, 0), 0);
        Reply r = get(V2, "public",
                      {nul(T + ".1.1"), nul(T + ".2.1"), nul(T + ".3.1"), nul(T + ".6.1"), nul(T + ".7.1"),
                       nul(T + ".10.1"), nul(T + ".11.1"), nul(T + ".10.2")});
        ASSERT_EQ(r.vbs.size(), 8u);
        EXPECT_EQ(r.vbs[0].number, 1);
        EXPECT_EQ(r.vbs[1].text, "EtherTalk");
        EXPECT_EQ(r.vbs[2].number, 2);
        // The network number comes first, high byte first, then the node: 0x2A5C and 0x17 give the
        // three octets 2A 5C 17.
        EXPECT_EQ(r.vbs[3].text, std::string("\x2A\x5C\x17", 3));
        EXPECT_EQ(r.vbs[4].number, c.status) << c.atkState;
        EXPECT_EQ(r.vbs[5].text, "Print room");
        EXPECT_EQ(r.vbs[6].number, 2);
        EXPECT_EQ(r.vbs[7].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    }
}

TEST_F(AtportTable, WalkAnswersTheSevenColumnsOfRowOne)
{
    std::vector<std::string> walked;
    std::string at = T;
    // Seven cells and the step out of the table need eight rounds. The bound of ten ends the loop
    // even if get-next stopped advancing, and the comparison below then fails.
    for (int k = 0; k < 10; k++) {
        Reply r = ask(V2, SNMP_PDU_GETNEXT, "public", {nul(at)});
        ASSERT_EQ(r.vbs.size(), 1u);
        at = r.vbs[0].name;
        // The dot belongs to the comparison: without it a name below 1.3.6.1.2.1.13.3.1.10 would
        // also match T and count as part of the table.
        if (at.compare(0, T.size() + 1, T + ".") != 0)
            break;
        walked.push_back(at.substr(T.size() + 1));
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"1.1", "2.1", "3.1", "6.1", "7.1", "10.1", "11.1"}));
    // after a column's instance the next column
    EXPECT_EQ(ask(V2, SNMP_PDU_GETNEXT, "public", {nul(T + ".3.1")}).vbs.at(0).name, T + ".6.1");
}

TEST_F(AtportTable, MissingKeyAnswersNoSuchInstance)
{
    // The key itself goes, not just its text. Column 10 then has no instance, while column 1 in
    // the same request still answers.
    ASSERT_EQ(dmDestroy(cKeyAppleTalkZone), 0);
    Reply r = get(V2, "public", {nul(T + ".10.1"), nul(T + ".1.1")});
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    EXPECT_EQ(r.vbs[1].number, 1);
    // Only the key comes back here; its text is written by the next SetUp.
    dmEnsure(cKeyAppleTalkZone, 33, nullptr);
}

TEST_F(AtportTable, ManagementUrlFollowsTheAddress)
{
    struct Case {
        const char *address, *url;
    } const cases[] = {{"10.77.0.10", "http://10.77.0.10/index.html"},
                       {"192.0.2.201", "http://192.0.2.201/index.html"}};
    // Nothing runs between the write and the read, so the URL has to follow the address key by
    // itself. The second address shows that the first text is not kept.
    for (const Case &c : cases) {
        ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ipWord(c.address), 0), 0);
        EXPECT_EQ(str(cKeySnmpQvHttpMgDefaultURL), c.url);
    }
}

} // namespace
