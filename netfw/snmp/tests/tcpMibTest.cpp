// The private MIB's TCP, DHCP and web groups through the engine: range rules and the
// requester's record, the LPD queue and string tables (their walk in name order, writes, the
// record put back when a later var-bind fails), the DHCP undo and the proxy leaves.
#include <gtest/gtest.h>
#include <string.h>

#include <set>

#include "agentTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys30.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "lpdQueue.h"
#include "snmpPrivMib.h"

namespace {

// The same refusal is reported by version: a value out of range comes back as wrongValue to a v2c
// request and as badValue to a v1 request.
const int V1 = SNMP_VERSION_1, V2 = SNMP_VERSION_2C;
// SetUp stores this string as the set community before each test; the sets below pass it, the gets
// pass "public".
const char *W = "private";
// Table cells are named prefix.column.row, so Q + ".2.5" is column 2 of queue row 5; the scalars
// end in ".0".
const std::string TCP = "E.2.4.3.6", Q = "E.2.4.3.6.16", STR = "E.2.4.3.6.17", DHCP = "E.2.4.3.16", WEB = "E.2.4.3.18";
constexpr uint32_t kFail = 0x887F0009u; // the test MIB's E.99.20, refused while g_failSet holds

// The keys, queues and MIB handlers are set up once per process, while the queue and string
// records are cleared before each test. SetUp itself gives the syslog, DHCP and proxy keys no
// values, so the tests that use them first write their own starting values.
class TcpMib : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        testMibUp();
        // Set only at the end of the block: an ASSERT that fails inside it leaves SetUp early, and
        // the next test tries the setup again.
        static bool up;
        if (!up) {
            for (uint32_t k : {mirlKeySyslogPriority, mirlKeyTcpConfigDhcpFqdn, mirlKeyTcpConfigNoHostNameOption,
                               mirlKeyVoraWebPeriphProxyConfigured, mirlKeyVoraWebProxyServerPort})
                dmEnsure(k, 4, nullptr);
            dmEnsure(mirlKeySyslogLastClientIP, 47, nullptr);
            dmEnsure(mirlKeyVoraWebProxyServerId, 256, nullptr);
            ASSERT_EQ(lpdCreateQueues(), 0);
            ASSERT_EQ(lpdRegisterQueues(), 0);
            ASSERT_EQ(snmpPrivTcpInit(), 0);
            up = true;
        }
        agentReset();
        ASSERT_GE(dmSetUint32(mirlKeyAccessListNum, 0, 0), 0);
        ASSERT_GE(dmSetString(mirlKeySnmpSetCommunity, W, 0), 0);
        lpdQueueRecord_t none = {};
        // Records count from 0 and SNMP rows from 1, so clearing from record 4 empties SNMP rows 5
        // and up and keeps the first four queues, which the walk test expects.
        for (uint32_t row = 4; row < LPD_QUEUE_ROWS; row++)
            ASSERT_GE(dmSetStruct(mirlKeyLPDQueueEntries, &none, sizeof none, row), 0);
        char empty[LPD_STRING_RECORD] = {};
        for (uint32_t row = 0; row < LPD_STRING_ROWS; row++)
            ASSERT_GE(dmSetStruct(mirlKeyLPDQueueStrings, empty, sizeof empty, row), 0);
    }
};

// Takes the SNMP row number, which is one more than the record's: queue(5) reads record 4.
lpdQueueRecord_t queue(uint32_t row)
{
    lpdQueueRecord_t q = {};
    lpdQgetValue(mirlKeyLPDQueueEntries, &q, sizeof q, (int)row - 1);
    return q;
}

TEST_F(TcpMib, SyslogPriority)
{
    ASSERT_GE(dmSetUint32(mirlKeySyslogPriority, 3, 0), 0);
    ASSERT_GE(dmSetString(mirlKeySyslogLastClientIP, "", 0), 0);
    EXPECT_EQ(set(V2, W, {integer(TCP + ".12.0", 9)}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set(V1, W, {integer(TCP + ".12.0", 9)}).status, SNMP_ERR_BADVALUE);
    EXPECT_EQ(u32(mirlKeySyslogPriority), 3u);
    EXPECT_EQ(str(mirlKeySyslogLastClientIP), "");
    // Only an accepted set records its requester: the two refused ones left the address empty,
    // this one must store 10.0.0.44.
    ASSERT_EQ(set(V2, W, {integer(TCP + ".12.0", 7)}, From{"10.0.0.44", 40000, 161}).status, 0);
    EXPECT_EQ(u32(mirlKeySyslogPriority), 7u);
    EXPECT_EQ(str(mirlKeySyslogLastClientIP), "10.0.0.44");
}

TEST_F(TcpMib, QueueWrites)
{
    // A queue's prepend must name an entry of the string table, so "head" has to exist before the
    // cases run.
    ASSERT_EQ(set(V2, W, {octets(STR + ".2.1", "head")}).status, 0);
    struct Case {
        std::string cell;
        Vb value;
        int32_t status;
    } const cases[] = {
        {".2.3", octets("", "q3"), SNMP_ERR_BADVALUE}, // rows 1 to 4 are not SNMP's
        {".3.6", octets("", "p"), SNMP_ERR_BADVALUE}, // a prepend for a row without a queue
        {".2.11", octets("", "q11"), SNMP_ERR_BADVALUE},
        {".1.5", integer("", 5), SNMP_ERR_NOSUCHNAME},
        {".2.5", octets("", std::string(34, 'n')), SNMP_ERR_BADVALUE},
        {".2.5", octets("", "q5"), 0},
        {".5.5", integer("", 4), SNMP_ERR_BADVALUE},
        {".5.5", integer("", 2), 0},
        {".3.5", octets("", "nohead"), SNMP_ERR_BADVALUE}, // not a string of the string table
        {".3.5", octets("", "head"), 0},
        {".2.6", octets("", std::string(33, 'x')), 0},
    };
    // The cases share state and their order matters: writing the name "q5" creates row 5, which
    // the later writes to .5.5 and .3.5 need.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cell);
        Vb v = c.value;
        v.name = Q + c.cell;
        EXPECT_EQ(set(V2, W, {v}).status, c.status);
    }
    // The refused writes must have left no trace: the prepend is "head", not "nohead", and
    // processing is 2, not 4.
    lpdQueueRecord_t q5 = queue(5), q6 = queue(6);
    EXPECT_STREQ(q5.name, "q5");
    EXPECT_STREQ(q5.prepend, "head");
    EXPECT_STREQ(q5.append, "");
    EXPECT_EQ(q5.processing, 2u);
    // A 33-character name is accepted but stored cut to 32, while 34 characters were refused
    // above.
    EXPECT_EQ(std::string(q6.name), std::string(32, 'x'));
    EXPECT_EQ(q6.processing, 0u);
    // a new queue with its prepend string in one request
    ASSERT_EQ(set(V2, W, {octets(Q + ".2.8", "q8"), octets(Q + ".3.8", "head"), integer(Q + ".5.8", 1)}).status, 0);
    // The later var-binds must see the queue that the first one names; alone, a prepend for a row
    // without a queue is refused, as .3.6 was.
    EXPECT_STREQ(queue(8).name, "q8");
    EXPECT_STREQ(queue(8).prepend, "head");
    EXPECT_EQ(queue(8).processing, 1u);
    // a later failing var-bind puts the record back
    g_failSet = true;
    // The rename of queue 5 comes first, so it is already applied when the second var-bind fails
    // and has to be undone.
    Reply r = set(V2, W, {octets(Q + ".2.5", "other"), integer("E.99.20.0", (int32_t)u32(kFail) + 1)});
    g_failSet = false;
    EXPECT_EQ(r.status, SNMP_ERR_COMMITFAILED);
    EXPECT_STREQ(queue(5).name, "q5");
    // Row 7 has no queue and ".2" names a column without a row; each gets its own exception while
    // the other cells are still answered.
    Reply g = get(V2, "public", {nul(Q + ".2.5"), nul(Q + ".5.5"), nul(Q + ".2.7"), nul(Q + ".2")});
    ASSERT_EQ(g.vbs.size(), 4u);
    EXPECT_EQ(g.vbs[0].text, "q5");
    EXPECT_EQ(g.vbs[1].number, 2);
    EXPECT_EQ(g.vbs[2].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    EXPECT_EQ(g.vbs[3].tag, SNMP_TAG_NO_SUCH_INSTANCE);
}

// In name order, each cell once, rows without a queue passed over.
TEST_F(TcpMib, QueueWalkInNameOrder)
{
    ASSERT_EQ(set(V2, W, {octets(Q + ".2.7", "q7")}).status, 0);
    std::vector<Vb> cells = walkBelow(Q);
    std::vector<std::string> expected;
    for (int column = 1; column <= 5; column++)
        for (int row : {1, 2, 3, 4, 7})
            expected.push_back(Q + "." + std::to_string(column) + "." + std::to_string(row));
    // Five columns of five rows give 25 cells, column by column.
    ASSERT_EQ(cells.size(), expected.size());
    for (size_t i = 0; i < cells.size(); i++)
        EXPECT_EQ(cells[i].name, expected[i]);
    // With five rows a column, index 5 is column 2 row 1, index 9 is column 2 row 7, and index 23
    // (4 * 5 + 3) is column 5 row 4.
    EXPECT_EQ(cells[5].text, "RAW");
    EXPECT_EQ(cells[9].text, "q7");
    EXPECT_EQ(cells[23].number, 3); // BINPS
    // from inside a column and from past the rows
    Reply r = ask(V2, SNMP_PDU_GETNEXT, "public", {nul(Q + ".2.4.9"), nul(Q + ".3.99"), nul(Q + ".6")});
    ASSERT_EQ(r.vbs.size(), 3u);
    // The empty rows 5 and 6 are skipped, so the cell after .2.4.9 is row 7; a row past the end of
    // column 3 leads on to column 4.
    EXPECT_EQ(r.vbs[0].name, Q + ".2.7");
    EXPECT_EQ(r.vbs[1].name, Q + ".4.1");
    // Past the last column the walk must leave the table; the dot in the compared prefix keeps a
    // longer number such as 160 from matching.
    EXPECT_NE(r.vbs[2].name.compare(0, Q.size() + 1, Q + "."), 0);
}

TEST_F(TcpMib, StringTable)
{
    EXPECT_EQ(set(V2, W, {octets(STR + ".3.1", "v")}).status, SNMP_ERR_BADVALUE); // no name
    ASSERT_EQ(set(V2, W, {octets(STR + ".2.1", "hdr")}).status, 0);
    ASSERT_EQ(set(V2, W, {octets(STR + ".3.1", "\\033E")}).status, 0);
    EXPECT_EQ(set(V2, W, {octets(STR + ".3.1", std::string(82, 'v'))}).status, SNMP_ERR_BADVALUE);
    // Renaming an entry must keep its value, which is read back below as the same five characters,
    // with the backslash not interpreted.
    ASSERT_EQ(set(V2, W, {octets(STR + ".2.1", "reset")}).status, 0);
    Reply r = get(V2, "public", {nul(STR + ".2.1"), nul(STR + ".3.1"), nul(STR + ".1.1"), nul(STR + ".2.2")});
    ASSERT_EQ(r.vbs.size(), 4u);
    EXPECT_EQ(r.vbs[0].text, "reset");
    EXPECT_EQ(r.vbs[1].text, "\\033E");
    EXPECT_EQ(r.vbs[2].number, 1);
    EXPECT_EQ(r.vbs[3].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    // Only row 1 has a name, so the walk finds just its index, name and value.
    EXPECT_EQ(walkBelow(STR).size(), 3u);
    EXPECT_EQ(set(V2, W, {octets(STR + ".2.9", "x")}).status, SNMP_ERR_NOSUCHNAME);
}

TEST_F(TcpMib, DhcpUndo)
{
    // The starting values 1 and 0 differ from the 4 and 1 written below, so a missed undo would
    // show.
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigDhcpFqdn, 1, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigNoHostNameOption, 0, 0), 0);
    EXPECT_EQ(set(V2, W, {integer(DHCP + ".3.0", 5)}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set(V2, W, {integer(DHCP + ".4.0", 2)}).status, SNMP_ERR_WRONGVALUE);
    // These leaves are scalars, so an instance other than .0 is refused by name, not by value.
    EXPECT_EQ(set(V2, W, {integer(DHCP + ".3.1", 2)}).status, SNMP_ERR_INCONSISTENTNAME);
    g_failSet = true;
    // Both DHCP writes precede the failing var-bind, so two changes must be rolled back, not just
    // the last.
    Reply r = set(
        V2, W, {integer(DHCP + ".3.0", 4), integer(DHCP + ".4.0", 1), integer("E.99.20.0", (int32_t)u32(kFail) + 1)});
    g_failSet = false;
    EXPECT_EQ(r.status, SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(u32(mirlKeyTcpConfigDhcpFqdn), 1u);
    EXPECT_EQ(u32(mirlKeyTcpConfigNoHostNameOption), 0u);
    // The same value 4 now succeeds, so the earlier failure came from the third var-bind.
    ASSERT_EQ(set(V2, W, {integer(DHCP + ".3.0", 4)}).status, 0);
    EXPECT_EQ(u32(mirlKeyTcpConfigDhcpFqdn), 4u);
}

TEST_F(TcpMib, ProxyLeavesNeedProxySupport)
{
    ASSERT_GE(dmSetString(mirlKeyVoraWebProxyServerId, "proxy.example", 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebPeriphProxyConfigured, 0, 0), 0);
    // The server id is stored, yet its leaf must be absent while the proxy flag is 0.
    Reply r = get(V2, "public", {nul(WEB + ".12.0"), nul(WEB + ".20.0")});
    ASSERT_EQ(r.vbs.size(), 2u);
    EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    EXPECT_EQ(r.vbs[1].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    EXPECT_EQ(set(V2, W, {octets(WEB + ".12.0", "p2")}).status, SNMP_ERR_INCONSISTENTNAME);
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebPeriphProxyConfigured, 1, 0), 0);
    EXPECT_EQ(get(V2, "public", {nul(WEB + ".12.0")}).vbs[0].text, "proxy.example");
    // The flag brings back leaf .12 only; .20 stays absent.
    EXPECT_EQ(get(V2, "public", {nul(WEB + ".20.0")}).vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    ASSERT_EQ(set(V2, W, {octets(WEB + ".12.0", "p2.example")}).status, 0);
    EXPECT_EQ(str(mirlKeyVoraWebProxyServerId), "p2.example");
    // SetUp does not reset this flag, so it is put back to 0 here.
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebPeriphProxyConfigured, 0, 0), 0);
}

} // namespace
