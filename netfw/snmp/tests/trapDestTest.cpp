// The trap destination group through the engine: a manager adds, finds and removes itself with
// the bare table leaf, writes the columns of a row (each refusal with its status), walks the
// table in instance order, names an IPv4 destination in the FQDN table, sets the trap source;
// and the repeat filter of the alerts on a stepped clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include "agentTestSupport.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "snmpTrapDest.h"
#include "zvkhost.h"

namespace {

const int V1 = SNMP_VERSION_1, V2 = SNMP_VERSION_2C;
const std::string G = "E.2.13.1", T = G + ".2", F = G + ".7";
const char *W = "private";

struct Row {
    uint8_t kind;
    std::string address;
    uint16_t port;
    std::string community;
    uint8_t version;
    uint16_t timeout;
    uint8_t retries;
    uint16_t owner;
};

std::vector<uint8_t> table()
{
    std::vector<uint8_t> t(TRAP_DEST_ROWS * TRAP_DEST_ROW_SIZE);
    EXPECT_GE(dmGetStruct(cKeyTrapDestTableWithPml, t.data(), (uint32_t)t.size(), 0), 0);
    return t;
}

Row rowAt(int row)
{
    std::vector<uint8_t> t = table();
    const uint8_t *r = t.data() + (row - 1) * TRAP_DEST_ROW_SIZE;
    Row out{};
    out.kind = r[TRAP_DEST_KIND];
    char text[16];
    inet_ntop(AF_INET, r + TRAP_DEST_ADDRESS, text, sizeof text);
    out.address = text;
    memcpy(&out.port, r + TRAP_DEST_PORT, 2);
    out.community =
        std::string((const char *)r + TRAP_DEST_COMMUNITY, strnlen((const char *)r + TRAP_DEST_COMMUNITY, 33));
    out.version = r[TRAP_DEST_VERSION];
    memcpy(&out.timeout, r + TRAP_DEST_TIMEOUT, 2);
    out.retries = r[TRAP_DEST_RETRIES];
    memcpy(&out.owner, r + TRAP_DEST_OWNER, 2);
    return out;
}

From from(const char *address) { return From{address, 40000, 161}; }

void mibUp()
{
    static bool up;
    if (!up) {
        ASSERT_EQ(snmpTrapDestMibInit(), 0);
        up = true;
    }
}

class TrapDest : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        mibUp();
        agentReset();
        ASSERT_GE(dmSetString(mirlKeySnmpSetCommunity, W, 0), 0);
        std::vector<uint8_t> zero(TRAP_DEST_ROWS * TRAP_DEST_ROW_SIZE);
        ASSERT_GE(dmSetStruct(cKeyTrapDestTableWithPml, zero.data(), (uint32_t)zero.size(), 0), 0);
        std::vector<uint8_t> fqdn(TRAP_FQDN_ROWS * TRAP_FQDN_ROW_SIZE);
        ASSERT_GE(dmSetStruct(cKeyTrapFQDNTable, fqdn.data(), (uint32_t)fqdn.size(), 0), 0);
        ASSERT_GE(dmSetUint32(cKeyTrapDestNum, 0, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyTrapFQDNNum, 0, 0), 0);
    }
};

TEST_F(TrapDest, RequesterAddsFindsAndRemovesItself)
{
    struct Step {
        const char *from;
        int32_t value;
        int32_t status;
        std::string name; // of the answer
        int64_t answer;
        uint32_t count; // trapDestNum afterwards
    } const steps[] = {
        {"192.0.2.10", 2, 0, T + ".1.4", 0, 0}, // not there yet
        {"192.0.2.10", 1, 0, T + ".1.1", 1, 1}, // added in row 1
        {"192.0.2.10", 7, 0, T + ".1.1", 1, 1}, // found
        {"192.0.2.10", 1, 0, T + ".1.1", 1, 1}, // already there: the same row
        {"192.0.2.11", 1, 0, T + ".1.2", 1, 2},           {"192.0.2.12", 1, 0, T + ".1.3", 1, 3},
        {"192.0.2.13", 1, SNMP_ERR_NOSUCHNAME, "", 0, 3}, // no free row
        {"192.0.2.11", 0, 0, T + ".1.2", 0, 2}, // removed
        {"192.0.2.11", 2, 0, T + ".1.4", 0, 2},           {"192.0.2.13", 1, 0, T + ".1.2", 1, 3}, // takes the freed row
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.from) + " writes " + std::to_string(s.value));
        Reply r = set(V2, W, {integer(T, s.value)}, from(s.from));
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.status, s.status);
        if (s.status == 0) {
            ASSERT_EQ(r.vbs.size(), 1u);
            EXPECT_EQ(r.vbs[0].name, s.name);
            EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_INTEGER);
            EXPECT_EQ(r.vbs[0].number, s.answer);
        }
        EXPECT_EQ(u32(cKeyTrapDestNum), s.count);
    }
    Row added = rowAt(1);
    EXPECT_EQ(added.kind, 1);
    EXPECT_EQ(added.address, "192.0.2.10");
    EXPECT_EQ(added.port, 162);
    EXPECT_EQ(added.community, "public");
    EXPECT_EQ(added.version, 0);
    EXPECT_EQ(added.timeout, 2);
    EXPECT_EQ(added.retries, 3);
    EXPECT_EQ(added.owner, 2);
    EXPECT_EQ(rowAt(2).address, "192.0.2.13");
}

TEST_F(TrapDest, RemovalKeepsARowThatCarriesRegistrations)
{
    std::vector<uint8_t> t = table();
    uint8_t *r = t.data() + TRAP_DEST_ROW_SIZE; // row 2
    r[TRAP_DEST_KIND] = 1;
    uint32_t a = ipWord("192.0.2.10");
    memcpy(r + TRAP_DEST_ADDRESS, &a, 4);
    uint16_t owner = 3, port = 162;
    memcpy(r + TRAP_DEST_OWNER, &owner, 2);
    memcpy(r + TRAP_DEST_PORT, &port, 2);
    ASSERT_GE(dmSetStruct(cKeyTrapDestTableWithPml, t.data(), (uint32_t)t.size(), 0), 0);
    Reply reply = set(V2, W, {integer(T, 0)}, from("192.0.2.10"));
    ASSERT_EQ(reply.status, 0);
    EXPECT_EQ(reply.vbs.at(0).name, T + ".1.2");
    Row kept = rowAt(2);
    EXPECT_EQ(kept.kind, 1);
    EXPECT_EQ(kept.owner, 1);
    EXPECT_EQ(u32(cKeyTrapDestNum), 1u);
}

TEST_F(TrapDest, ColumnWrites)
{
    const std::string big(33, 'c');
    struct Case {
        const char *what;
        Vb vb;
        int version;
        int32_t v2, v1; // status in an SNMPv2c and an SNMPv1 request
    } const cases[] = {
        {"an empty row takes only its kind", integer(T + ".4.1", 5), V2, SNMP_ERR_NOSUCHNAME, SNMP_ERR_NOSUCHNAME},
        {"a kind out of range", integer(T + ".1.1", 3), V2, SNMP_ERR_BADVALUE, SNMP_ERR_BADVALUE},
        {"a kind as a string", octets(T + ".1.1", "1"), V2, SNMP_ERR_BADVALUE, SNMP_ERR_BADVALUE},
        {"row 4", integer(T + ".1.4", 1), V2, SNMP_ERR_NOSUCHNAME, SNMP_ERR_NOSUCHNAME},
        {"row 0", integer(T + ".1.0", 1), V2, SNMP_ERR_NOSUCHNAME, SNMP_ERR_NOSUCHNAME},
        {"a lone column, INTEGER", integer(T + ".1", 1), V2, SNMP_ERR_NOSUCHNAME, SNMP_ERR_NOSUCHNAME},
        {"a lone column, string", octets(T + ".1", "x"), V2, SNMP_ERR_BADVALUE, SNMP_ERR_BADVALUE},
        {"column.row.entry", integer(T + ".1.1.1", 1), V2, SNMP_ERR_NOSUCHNAME, SNMP_ERR_NOSUCHNAME},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set(V2, W, {c.vb}).status, c.v2);
        EXPECT_EQ(set(V1, W, {c.vb}).status, c.v1);
    }
    EXPECT_EQ(u32(cKeyTrapDestNum), 0u);

    // row 1 made by its kind, then each column
    ASSERT_EQ(set(V2, W, {integer(T + ".1.1", 1)}).status, 0);
    Row made = rowAt(1);
    EXPECT_EQ(made.kind, 1);
    EXPECT_EQ(made.port, 162);
    EXPECT_EQ(made.community, "public");
    EXPECT_EQ(made.owner, 2);
    EXPECT_EQ(made.address, "0.0.0.0");
    EXPECT_EQ(u32(cKeyTrapDestNum), 1u);
    struct Write {
        const char *what;
        Vb vb;
        int32_t status;
    } const writes[] = {
        {"address", ipaddr(T + ".2.1", "10.9.8.7"), 0},
        {"address as an integer", integer(T + ".2.1", 5), SNMP_ERR_BADVALUE},
        {"port, low 16 bits", integer(T + ".3.1", 0x10000 + 1162), 0},
        {"community", octets(T + ".4.1", "traps"), 0},
        {"community of 33 bytes", octets(T + ".4.1", big), SNMP_ERR_BADVALUE},
        {"empty community", octets(T + ".4.1", ""), SNMP_ERR_BADVALUE},
        {"version 1", integer(T + ".5.1", 1), 0},
        {"version 2 outside SNMPv3", integer(T + ".5.1", 2), SNMP_ERR_BADVALUE},
        {"version 4", integer(T + ".5.1", 4), SNMP_ERR_BADVALUE},
        {"time-out", integer(T + ".6.1", 65535), 0},
        {"time-out 65536", integer(T + ".6.1", 65536), SNMP_ERR_BADVALUE},
        {"retries", integer(T + ".7.1", 255), 0},
        {"retries 256", integer(T + ".7.1", 256), SNMP_ERR_BADVALUE},
        {"owner flags are read-only", integer(T + ".8.1", 3), SNMP_ERR_NOSUCHNAME},
        {"the PML column is read-only", integer(T + ".9.1", 1), SNMP_ERR_NOSUCHNAME},
        {"beyond the columns", integer(T + ".10.1", 1), SNMP_ERR_NOSUCHNAME},
    };
    for (const Write &w : writes) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(set(V2, W, {w.vb}).status, w.status);
    }
    Row r = rowAt(1);
    EXPECT_EQ(r.address, "10.9.8.7");
    EXPECT_EQ(r.port, 1162);
    EXPECT_EQ(r.community, "traps");
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.timeout, 65535);
    EXPECT_EQ(r.retries, 255);
    EXPECT_EQ(r.owner, 2);

    // the columns read back, and kind 0 clears the row
    Reply got = get(V2, "public",
                    {nul(T + ".1.1"), nul(T + ".2.1"), nul(T + ".3.1"), nul(T + ".4.1"), nul(T + ".5.1"),
                     nul(T + ".6.1"), nul(T + ".7.1"), nul(T + ".8.1"), nul(T + ".1.2"), nul(T + ".9.1")});
    ASSERT_EQ(got.vbs.size(), 10u);
    EXPECT_EQ(got.vbs[0].number, 1);
    EXPECT_EQ(got.vbs[1].tag, SNMP_TAG_IPADDRESS);
    EXPECT_EQ(got.vbs[1].number, ipWord("10.9.8.7"));
    EXPECT_EQ(got.vbs[2].number, 1162);
    EXPECT_EQ(got.vbs[3].text, "traps");
    EXPECT_EQ(got.vbs[4].number, 1);
    EXPECT_EQ(got.vbs[5].number, 65535);
    EXPECT_EQ(got.vbs[6].number, 255);
    EXPECT_EQ(got.vbs[7].number, 2);
    EXPECT_EQ(got.vbs[8].tag, SNMP_TAG_NO_SUCH_INSTANCE) << got.show(8);
    EXPECT_EQ(got.vbs[9].tag, SNMP_TAG_NO_SUCH_INSTANCE) << got.show(9); // PML column needs an entry
    ASSERT_EQ(set(V2, W, {integer(T + ".1.1", 0)}).status, 0);
    EXPECT_EQ(rowAt(1).kind, 0);
    EXPECT_EQ(u32(cKeyTrapDestNum), 0u);
}

// Rows 1 and 3 used: the walk goes column by column, row 1 before row 3, and ends in the next
// readable leaf (trapTest is write-only).
TEST_F(TrapDest, WalkInInstanceOrder)
{
    ASSERT_EQ(set(V2, W, {integer(T, 1)}, from("192.0.2.10")).status, 0);
    ASSERT_EQ(set(V2, W, {integer(T, 1)}, from("192.0.2.11")).status, 0);
    ASSERT_EQ(set(V2, W, {integer(T, 1)}, from("192.0.2.12")).status, 0);
    ASSERT_EQ(set(V2, W, {integer(T, 0)}, from("192.0.2.11")).status, 0);
    std::vector<std::string> walked;
    std::string at = G + ".1.0";
    for (int k = 0; k < 40; k++) {
        Reply r = ask(V2, SNMP_PDU_GETNEXT, "public", {nul(at)});
        ASSERT_EQ(r.vbs.size(), 1u);
        at = r.vbs[0].name;
        if (at.rfind(T + ".", 0) != 0)
            break;
        walked.push_back(at.substr(T.size() + 1));
    }
    std::vector<std::string> expected;
    for (int c = 1; c <= 8; c++)
        for (int row : {1, 3})
            expected.push_back(std::to_string(c) + "." + std::to_string(row));
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(at, G + ".4.0");
    // after a lone column the walk goes on at that column's first row
    EXPECT_EQ(ask(V2, SNMP_PDU_GETNEXT, "public", {nul(T + ".4")}).vbs.at(0).name, T + ".4.1");
    EXPECT_EQ(ask(V2, SNMP_PDU_GETNEXT, "public", {nul(T + ".4.1")}).vbs.at(0).name, T + ".4.3");
}

TEST_F(TrapDest, Scalars)
{
    ASSERT_EQ(set(V2, W, {integer(T, 1)}, from("192.0.2.10")).status, 0);
    Reply r =
        get(V2, "public",
            {nul(G + ".1.0"), nul(G + ".4.0"), nul(G + ".5.0"), nul(G + ".6.0"), nul(G + ".3.0"), nul(G + ".1.1")});
    ASSERT_EQ(r.vbs.size(), 6u);
    EXPECT_EQ(r.vbs[0].number, 1);
    EXPECT_EQ(r.vbs[1].number, 0);
    EXPECT_EQ(r.vbs[2].number, 50);
    EXPECT_EQ(r.vbs[3].number, 0);
    EXPECT_EQ(r.vbs[4].tag, SNMP_TAG_NO_SUCH_OBJECT) << r.show(4); // write-only
    EXPECT_EQ(r.vbs[5].tag, SNMP_TAG_NO_SUCH_INSTANCE) << r.show(5);
    struct Case {
        Vb vb;
        int32_t status;
        uint32_t key, value; // afterwards
    } const cases[] = {
        {integer(G + ".4.0", 2), 0, cKeyTrapSource, 2},
        {integer(G + ".4.0", 4), SNMP_ERR_BADVALUE, cKeyTrapSource, 2},
        {integer(G + ".4.0", -1), SNMP_ERR_BADVALUE, cKeyTrapSource, 2},
        {integer(G + ".4.1", 1), SNMP_ERR_NOSUCHNAME, cKeyTrapSource, 2},
        {integer(G + ".3.0", 77), 0, cKeyTrapTest, 77},
        {integer(G + ".5.0", 20), 0, cKeyTrapFilterDelay, 20},
        {integer(G + ".1.0", 2), SNMP_ERR_NOTWRITABLE, cKeyTrapDestNum, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vb.name + " = " + std::to_string(c.vb.number));
        EXPECT_EQ(set(V2, W, {c.vb}).status, c.status);
        EXPECT_EQ(u32(c.key), c.value);
    }
    dmSetUint32(cKeyTrapSource, 0, 0);
    dmSetUint32(cKeyTrapFilterDelay, 50, 0);
    dmSetUint32(cKeyTrapTest, 0, 0);
}

// The trap port takes the Responses to the card's informs and nothing else.
TEST_F(TrapDest, TrapPortServesNoRequests)
{
    From trapPort{"192.0.2.10", 40000, 30000};
    EXPECT_TRUE(get(V2, "public", {nul(G + ".1.0")}).answered);
    EXPECT_FALSE(get(V2, "public", {nul(G + ".1.0")}, trapPort).answered);
    EXPECT_FALSE(set(V2, W, {integer(T, 1)}, trapPort).answered);
    EXPECT_EQ(u32(cKeyTrapDestNum), 0u);
}

TEST_F(TrapDest, FqdnRowsOnlyForIpv4Destinations)
{
    ASSERT_EQ(set(V2, W, {integer(T, 1)}, from("192.0.2.10")).status, 0);
    ASSERT_EQ(set(V2, W, {integer(T, 1)}, from("192.0.2.11")).status, 0);
    ASSERT_EQ(set(V2, W, {integer(T, 0)}, from("192.0.2.10")).status, 0); // row 1 freed
    struct Case {
        const char *what;
        Vb vb;
        int32_t status;
        uint32_t count;
    } const cases[] = {
        {"an address no row holds", octets(F + ".2.192.0.2.99", "far.example"), SNMP_ERR_BADVALUE, 0},
        {"the host name of row 2's address", octets(F + ".2.192.0.2.11", "far.example"), 0, 1},
        {"replaced", octets(F + ".2.192.0.2.11", "near.example"), 0, 1},
        {"the address column is read-only", ipaddr(F + ".1.192.0.2.11", "192.0.2.11"), SNMP_ERR_NOSUCHNAME, 1},
        {"an arc above 255", octets(F + ".2.192.0.2.256", "x"), SNMP_ERR_BADVALUE, 1},
        {"not an address", octets(F + ".2.192.0.2", "x"), SNMP_ERR_NOSUCHNAME, 1},
        {"a name of 256 bytes", octets(F + ".2.192.0.2.11", std::string(256, 'n')), SNMP_ERR_BADVALUE, 1},
        {"an integer", integer(F + ".2.192.0.2.11", 1), SNMP_ERR_BADVALUE, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set(V2, W, {c.vb}).status, c.status);
        EXPECT_EQ(u32(cKeyTrapFQDNNum), c.count);
    }
    Reply r = get(V2, "public", {nul(F + ".1.192.0.2.11"), nul(F + ".2.192.0.2.11"), nul(F + ".2.192.0.2.10")});
    ASSERT_EQ(r.vbs.size(), 3u);
    EXPECT_EQ(r.vbs[0].number, ipWord("192.0.2.11"));
    EXPECT_EQ(r.vbs[1].text, "near.example");
    EXPECT_EQ(r.vbs[2].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    EXPECT_EQ(ask(V2, SNMP_PDU_GETNEXT, "public", {nul(F)}).vbs.at(0).name, F + ".1.192.0.2.11");
    EXPECT_EQ(ask(V2, SNMP_PDU_GETNEXT, "public", {nul(F + ".1.192.0.2.11")}).vbs.at(0).name, F + ".2.192.0.2.11");
    EXPECT_EQ(set(V2, W, {octets(F + ".2.192.0.2.11", "")}).status, 0);
    EXPECT_EQ(u32(cKeyTrapFQDNNum), 0u);
    EXPECT_EQ(set(V2, W, {octets(F + ".2.192.0.2.11", "")}).status, SNMP_ERR_NOSUCHNAME);
}

// The filter on a frozen clock, stepped by ticks of 10 ms.
class TrapFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        zvkhostClockFreeze(5000, 0);
        ASSERT_GE(dmSetUint32(cKeyTrapFilterDelay, 50, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyInetTrapDestFilterDelay, 50, 0), 0);
        trapFilterReset();
    }
    void TearDown() override
    {
        dmSetUint32(cKeyTrapFilterDelay, 50, 0);
        dmSetUint32(cKeyInetTrapDestFilterDelay, 50, 0);
        zvkhostClockRun();
    }
    static void ticks(uint32_t n) { zvkhostClockAdvance(n / 100, n % 100 * 10000); }
};

TEST_F(TrapFilter, RepeatsWithinTheWindow)
{
    const SnmpArc alert[] = {1, 6, 2}, other[] = {1, 4, 1, 2, 1}, alert2[] = {1, 6, 3};
    struct Step {
        uint32_t after; // ticks since the step before
        uint32_t id;
        int length;
        const SnmpArc *oid;
        int pass;
    } const steps[] = {
        {0, 500, 0, nullptr, 1},  {10, 500, 0, nullptr, 0}, // a repeat
        {0, 600, 0, nullptr, 1},  {0, 501, 0, nullptr, 1}, // other ids pass
        {39, 500, 0, nullptr, 0}, {1, 500, 0, nullptr, 1}, // 50 ticks after the first pass
        {0, 100, 3, alert, 1},    {0, 100, 3, alert, 0}, // the printer alert: id and object id
        {0, 100, 3, alert2, 0},   {0, 101, 3, alert, 1},
        {0, 300, 5, other, 1},    {0, 300, 3, alert2, 0}, // another object id compares the id only
        {0, 0, 5, other, 1},      {0, 0, 5, other, 0}, // id 0: the object id alone
        {0, 0, 0, nullptr, 1},    {0, 0, 0, nullptr, 1}, // nothing to compare: never recorded
    };
    int k = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE("step " + std::to_string(k++));
        ticks(s.after);
        EXPECT_EQ(trapFilter(s.id, s.length, s.oid), s.pass);
    }
}

TEST_F(TrapFilter, ZeroDelayFullTableAndReset)
{
    for (uint32_t key : {cKeyTrapFilterDelay, cKeyInetTrapDestFilterDelay}) {
        SCOPED_TRACE(key);
        ASSERT_GE(dmSetUint32(key, 0, 0), 0);
        EXPECT_EQ(trapFilter(500, 0, nullptr), 1);
        EXPECT_EQ(trapFilter(500, 0, nullptr), 1);
        ASSERT_GE(dmSetUint32(key, 50, 0), 0);
    }
    // the window is the larger delay
    ASSERT_GE(dmSetUint32(cKeyInetTrapDestFilterDelay, 200, 0), 0);
    EXPECT_EQ(trapFilter(510, 0, nullptr), 1);
    ticks(150);
    EXPECT_EQ(trapFilter(510, 0, nullptr), 0);
    ticks(50);
    EXPECT_EQ(trapFilter(510, 0, nullptr), 1);
    trapFilterReset();
    // ten entries; the eleventh id passes unrecorded, and the ten stay suppressed
    for (uint32_t id = 1; id <= 11; id++)
        EXPECT_EQ(trapFilter(id, 0, nullptr), 1) << id;
    EXPECT_EQ(trapFilter(11, 0, nullptr), 1);
    for (uint32_t id = 1; id <= 10; id++)
        EXPECT_EQ(trapFilter(id, 0, nullptr), 0) << id;
    trapFilterReset();
    EXPECT_EQ(trapFilter(1, 0, nullptr), 1);
}

// A filter delay written through the MIB empties the filter.
TEST_F(TrapFilter, DelayWriteResets)
{
    ASSERT_GE(dmSetString(mirlKeySnmpSetCommunity, W, 0), 0);
    EXPECT_EQ(trapFilter(520, 0, nullptr), 1);
    EXPECT_EQ(trapFilter(520, 0, nullptr), 0);
    mibUp();
    ASSERT_EQ(set(V2, W, {integer(G + ".5.0", 50)}).status, 0);
    EXPECT_EQ(trapFilter(520, 0, nullptr), 1);
}

} // namespace

namespace {

const std::string I = "E.2.4.3.22.1", IT = I + ".2.1";

std::string col(int column, int row) { return IT + "." + std::to_string(column) + "." + std::to_string(row); }

struct InetRow {
    uint8_t status, style, version, type;
    uint16_t error, port;
    std::string address, community, pml;
};

InetRow inetRow(int row)
{
    std::vector<uint8_t> t(INET_TRAP_ROWS * INET_TRAP_ROW_SIZE);
    EXPECT_GE(dmGetStruct(cKeyInetTrapDestTable, t.data(), (uint32_t)t.size(), 0), 0);
    const uint8_t *r = t.data() + (row - 1) * INET_TRAP_ROW_SIZE;
    InetRow out{};
    out.status = r[INET_TRAP_STATUS];
    out.style = r[INET_TRAP_STYLE];
    out.version = r[INET_TRAP_VERSION];
    out.type = r[INET_TRAP_TYPE];
    memcpy(&out.error, r + INET_TRAP_ERROR, 2);
    memcpy(&out.port, r + INET_TRAP_PORT, 2);
    out.address = (const char *)r + INET_TRAP_ADDRESS;
    out.community =
        std::string((const char *)r + INET_TRAP_COMMUNITY, strnlen((const char *)r + INET_TRAP_COMMUNITY, 33));
    out.pml = std::string((const char *)r + INET_TRAP_PML, strnlen((const char *)r + INET_TRAP_PML, 256));
    return out;
}

class InetTrapDest : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        static bool up;
        if (!up) {
            ASSERT_EQ(snmpInetTrapMibInit(), 0);
            up = true;
        }
        agentReset();
        ASSERT_GE(dmSetString(mirlKeySnmpSetCommunity, W, 0), 0);
        // every row destroyed: the defaults
        for (int r = 1; r <= INET_TRAP_ROWS; r++)
            ASSERT_EQ(set(V2, W, {integer(col(2, r), 6)}).status, 0);
        ASSERT_EQ(u32(cKeyInetTrapDestNum), 0u);
    }
};

TEST_F(InetTrapDest, RowStatusAndItsChecks)
{
    const int32_t WV = SNMP_ERR_WRONGVALUE;
    struct Step {
        const char *what;
        std::vector<Vb> vbs;
        int32_t status;
        int row;
        uint8_t rowStatus;
        uint16_t error;
    } const steps[] = {
        {"a default row cannot be active", {integer(col(2, 1), 1)}, WV, 1, 3, 12},
        {"address then active in one request", {octets(col(4, 1), "192.0.2.50"), integer(col(2, 1), 1)}, 0, 1, 1, 0},
        {"active again meets itself", {integer(col(2, 1), 1)}, WV, 1, 1, 52},
        {"another row with that address and port",
         {octets(col(4, 2), "192.0.2.50"), integer(col(2, 2), 1)},
         WV,
         2,
         3,
         52},
        {"another port is another destination", {integer(col(5, 2), 1162), integer(col(2, 2), 1)}, 0, 2, 1, 0},
        {"an active row moved onto row 1's port turns notReady", {integer(col(5, 2), 162)}, WV, 2, 3, 52},
        {"a host name under type 1", {octets(col(4, 3), "far.example"), integer(col(2, 3), 1)}, WV, 3, 3, 51},
        {"type 16 takes it", {integer(col(3, 3), 16), integer(col(2, 3), 1)}, 0, 3, 1, 0},
        {"an IPv6 address under type 2",
         {integer(col(3, 4), 2), octets(col(4, 4), "fd77::2"), integer(col(2, 4), 1)},
         0,
         4,
         1,
         0},
        {"a bad address", {octets(col(4, 5), "not an address!")}, WV, 5, 3, 12},
        {"status 4", {integer(col(2, 5), 4)}, WV, 5, 3, 10},
        {"type 3", {integer(col(3, 5), 3)}, WV, 5, 3, 11},
        {"port 0", {integer(col(5, 5), 0)}, WV, 5, 3, 13},
        {"version 2", {integer(col(7, 5), 2)}, WV, 5, 3, 15},
        {"style 4", {integer(col(8, 5), 4)}, WV, 5, 3, 16},
        {"a refused community still answers success", {octets(col(6, 5), "bad\x01")}, 0, 5, 3, 14},
        {"notInService", {integer(col(2, 4), 2)}, 0, 4, 2, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        Reply r = set(V2, W, s.vbs);
        EXPECT_EQ(r.status, s.status);
        InetRow row = inetRow(s.row);
        EXPECT_EQ(row.status, s.rowStatus);
        EXPECT_EQ(row.error, s.error);
    }
    EXPECT_EQ(inetRow(5).community, "public");
    EXPECT_EQ(u32(cKeyInetTrapDestNum), 2u); // rows 1 and 3
    for (int32_t v : {0, 1, 3}) {
        EXPECT_EQ(set(V2, W, {integer(col(7, 6), v)}).status, 0) << v;
        EXPECT_EQ(inetRow(6).version, v);
    }
    // the error value and row 7 are refused; SNMPv1 sees noSuchName
    EXPECT_EQ(set(V2, W, {integer(col(10, 1), 0)}).status, SNMP_ERR_INCONSISTENTNAME);
    EXPECT_EQ(set(V1, W, {integer(col(10, 1), 0)}).status, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(set(V2, W, {integer(col(2, 7), 2)}).status, SNMP_ERR_INCONSISTENTNAME);
    EXPECT_EQ(set(V1, W, {integer(col(7, 5), 2)}).status, SNMP_ERR_BADVALUE);
    // destroyed: the defaults, the PML list kept
    std::vector<uint8_t> t(INET_TRAP_ROWS * INET_TRAP_ROW_SIZE);
    ASSERT_GE(dmGetStruct(cKeyInetTrapDestTable, t.data(), (uint32_t)t.size(), 0), 0);
    memcpy(t.data() + INET_TRAP_PML, "1.6.2", 6);
    ASSERT_GE(dmSetStruct(cKeyInetTrapDestTable, t.data(), (uint32_t)t.size(), 0), 0);
    ASSERT_EQ(set(V2, W, {integer(col(2, 1), 6)}).status, 0);
    InetRow d = inetRow(1);
    EXPECT_EQ(d.status, 3);
    EXPECT_EQ(d.style, 2);
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.type, 1);
    EXPECT_EQ(d.port, 162);
    EXPECT_EQ(d.address, "");
    EXPECT_EQ(d.community, "public");
    EXPECT_EQ(d.pml, "1.6.2");
    EXPECT_EQ(u32(cKeyInetTrapDestNum), 1u);
}

TEST_F(InetTrapDest, ReadsWalkAndScalars)
{
    ASSERT_EQ(set(V2, W, {octets(col(4, 2), "fd77::2"), integer(col(3, 2), 2), octets(col(6, 2), "traps")}).status, 0);
    Reply r = get(V2, "public",
                  {nul(col(1, 2)), nul(col(3, 2)), nul(col(4, 2)), nul(col(6, 2)), nul(col(5, 2)), nul(col(2, 2)),
                   nul(col(1, 7))});
    ASSERT_EQ(r.vbs.size(), 7u);
    EXPECT_EQ(r.vbs[0].number, 2);
    EXPECT_EQ(r.vbs[1].number, 2);
    EXPECT_EQ(r.vbs[2].text, "fd77::2");
    EXPECT_EQ(r.vbs[3].text, "traps");
    EXPECT_EQ(r.vbs[4].number, 162);
    EXPECT_EQ(r.vbs[5].number, 3);
    EXPECT_EQ(r.vbs[6].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    // column by column, every row
    std::vector<std::string> walked;
    std::string at = I + ".2";
    for (int k = 0; k < 80; k++) {
        Reply n = ask(V2, SNMP_PDU_GETNEXT, "public", {nul(at)});
        at = n.vbs.at(0).name;
        if (at.rfind(IT + ".", 0) != 0)
            break;
        walked.push_back(at.substr(IT.size() + 1));
    }
    ASSERT_EQ(walked.size(), 60u);
    EXPECT_EQ(walked[0], "1.1");
    EXPECT_EQ(walked[5], "1.6");
    EXPECT_EQ(walked[6], "2.1");
    EXPECT_EQ(walked[59], "10.6");
    EXPECT_EQ(at, I + ".4.0"); // inetTrapTest is write-only
    struct Case {
        Vb vb;
        int32_t status;
        uint32_t key, value;
    } const cases[] = {
        {integer(I + ".7.0", 2), 0, cKeyInetTrapDestFQDNResolution, 2},
        {integer(I + ".7.0", 3), SNMP_ERR_WRONGVALUE, cKeyInetTrapDestFQDNResolution, 2},
        {integer(I + ".8.0", 3), SNMP_ERR_WRONGVALUE, cKeyInetTrapDestFQDNMultipleAddress, 1},
        {integer(I + ".6.0", 256), SNMP_ERR_WRONGVALUE, cKeyInetTrapDestRetryNum, 3},
        {integer(I + ".9.0", 0), 0, cKeyInetTrapDestUseDNSCache, 0},
        {integer(I + ".4.1", 0), SNMP_ERR_INCONSISTENTNAME, cKeyInetTrapDestFilterDelay, 50},
        {integer(I + ".1.0", 1), SNMP_ERR_NOTWRITABLE, cKeyInetTrapDestNum, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vb.name);
        EXPECT_EQ(set(V2, W, {c.vb}).status, c.status);
        EXPECT_EQ(u32(c.key), c.value);
    }
    // a later failure undoes the scalar
    Reply u = set(V2, W, {integer(I + ".5.0", 9), integer(I + ".7.0", 3)});
    EXPECT_NE(u.status, 0);
    EXPECT_EQ(u32(cKeyInetTrapDestBaseTimeout), 2u);
    dmSetUint32(cKeyInetTrapDestFQDNResolution, 10, 0);
    dmSetUint32(cKeyInetTrapDestUseDNSCache, 1, 0);
}

} // namespace
