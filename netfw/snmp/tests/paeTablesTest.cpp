// The 802.1X PAE tables through the engine on a card of two ports: each cell from its key at the
// port's index, the walk over both rows of every column, the rows that are not there, and the
// writes through the agent's session (the right index, refusals that change nothing).
#include <gtest/gtest.h>
#include <string.h>

#include "agentTestSupport.h"
#include "dmKeys0A.h"
#include "dmKeys0C.h"
#include "dmKeys36.h"
#include "dmLib.h"
#include "snmpMib2.h"

namespace {

// Backs the supplicant's data-manager keys with one plain struct, g, so a test can set a value in
// memory and read it over SNMP, or write over SNMP and look in memory. The fixture makes the keys
// and registers the tables once per process, then refills g before each test with numbers that
// mostly differ by port and column. Row n of a table is element n - 1 of an array. The port-count
// key decides how many rows exist, so tests change it while the agent runs and TearDown puts it
// back to 1.
const int V2 = SNMP_VERSION_2C;
const char *W = "private";
const std::string PAE = "1.0.8802.1.1.1.1";
const std::string PORT = PAE + ".1.2.1", CONFIG = PAE + ".3.1.1", STATS = PAE + ".3.2.1";

constexpr uint32_t kPorts = 2;

// The supplicant's keys, two values each (port 0, port 1).
struct Store {
    // The first index of periods and counters follows the MIB columns: periods[0] to periods[3]
    // are columns 2 to 5 of CONFIG, and counters[0] to counters[9] are columns 1 to 10 of STATS.
    uint32_t version[kPorts], initialize[kPorts], state[kPorts], periods[4][kPorts], counters[10][kPorts],
        lastVersion[kPorts];
    uint8_t capabilities[kPorts];
    uint8_t source[kPorts][6];
} g;

// The order matters: position i is also the first index of g.periods, and position 0 is the one
// that gets the held-period rule in SetUp.
constexpr uint32_t kPeriodKeys[4] = {cKeyDot1xSuppHeldPeriod, cKeyDot1xSuppAuthPeriod, cKeyDot1xSuppStartPeriod,
                                     cKeyDot1xSuppMaxStart};

// The supplicant's rule for the held period.
int heldAtLeast30(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    // Zero accepts the value and -1 refuses it, so 30 passes and 29 does not.
    return v >= 30 ? 0 : -1;
}

// The key holds 0 or 1, while the table shows it as a TruthValue, where 1 is true and 2 is false.
int initializeRule(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return v <= 1 ? 0 : -1;
}

// Made here, in place of any the card's start made.
void word(uint32_t key, uint32_t *storage, DmValidateFunc validate = nullptr, uint32_t def = 0)
{
    dmDestroy(key);
    // The key is bound to an array with one element per port, so the index given to the data
    // manager picks the port. The helper returns void because ASSERT_EQ leaves the function it
    // stands in with a plain return.
    ASSERT_EQ(dmCreateUint32(key, dmGetDefaultArray, dmSetDefaultArray, validate, def, storage, kPorts), 0) << key;
}

class PaeTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        static bool up;
        // SetUp runs before every test, but the keys and the MIB registration last for the whole
        // process. The flag is set at the end of the block, after its asserts, so a set-up that
        // stops early is tried again by the next test.
        if (!up) {
            dmEnsure(cKeyFpNumberOfPorts, 4, nullptr);
            word(cKeyDot1xPaePortProtocolVersion, g.version);
            word(cKeyDot1xSuppInitialize, g.initialize, initializeRule);
            word(cKeyDot1xSuppPaeState, g.state);
            // The default of 60 satisfies the held period's own rule of at least 30.
            for (int i = 0; i < 4; i++)
                word(kPeriodKeys[i], g.periods[i], i == 0 ? heldAtLeast30 : nullptr, 60);
            // Relies on the ten counter keys being consecutive numbers in the same order as the
            // columns.
            for (uint32_t i = 0; i < 10; i++)
                word(cKeyDot1xSuppEapolFramesRx + i, g.counters[i]);
            word(cKeyDot1xSuppLastEapolFrameVersion, g.lastVersion);
            static const unsigned char kCap = 0x40;
            dmDestroy(cKeyDot1xPaePortCapabilities);
            dmDestroy(cKeyDot1xSuppLastEapolFrameSource);
            // No set function is given for this key or for the frame source below, so the tests
            // fill g.capabilities and g.source directly.
            ASSERT_EQ(dmCreateUniCode(cKeyDot1xPaePortCapabilities, dmGetDefaultArray, nullptr, nullptr, &kCap, 1, 1,
                                      g.capabilities, kPorts),
                      0);
            static const uint8_t kZero[6] = {};
            ASSERT_EQ(dmCreateStruct(cKeyDot1xSuppLastEapolFrameSource, dmGetDefaultArray, nullptr, nullptr, kZero, 6,
                                     g.source, kPorts),
                      0);
            ASSERT_EQ(snmpPaeMibInit(), 0);
            up = true;
        }
        agentReset();
        ASSERT_GE(dmSetString(mirlKeySnmpSetCommunity, W, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyFpNumberOfPorts, kPorts, 0), 0);
        // The numbers show which key and port a cell came from. The second period of port 1 is 60
        // + 10 + 100 = 170, and the tenth counter of port 1 is 2000 + 9 = 2009, so a mix-up of row
        // or column gives a different number.
        for (uint32_t p = 0; p < kPorts; p++) {
            g.version[p] = 1;
            g.initialize[p] = 0;
            g.state[p] = p == 0 ? 5 : 7;
            for (int i = 0; i < 4; i++)
                g.periods[i][p] = 60 + 10 * (uint32_t)i + 100 * p;
            for (uint32_t i = 0; i < 10; i++)
                g.counters[i][p] = 1000 * (p + 1) + i;
            g.lastVersion[p] = 2 - p;
            g.capabilities[p] = 0x40;
            for (int b = 0; b < 6; b++)
                g.source[p][b] = (uint8_t)(0x10 * (p + 1) + b);
        }
    }
    // GoogleTest runs this even after a failed assert, so a test that stops halfway does not leave
    // two ports to the suites that follow.
    void TearDown() override { dmSetUint32(cKeyFpNumberOfPorts, 1, 0); }
};

// The length is given because the bytes are raw and not a terminated string. For port 1 they run
// from 0x20 to 0x25.
std::string mac(uint32_t p) { return std::string((const char *)g.source[p], 6); }

TEST_F(PaeTables, CellsFromTheKeysOfTheirPort)
{
    // The expected value is in number for numeric tags and in text for octet strings; the missing
    // rows use neither.
    struct Case {
        std::string name;
        uint8_t tag;
        int64_t number;
        std::string text;
    } const cases[] = {
        {PORT + ".1.1", SNMP_TAG_INTEGER, 1, ""},
        {PORT + ".1.2", SNMP_TAG_INTEGER, 2, ""},
        {PORT + ".2.2", SNMP_TAG_GAUGE32, 1, ""},
        {PORT + ".3.1", SNMP_TAG_OCTET_STRING, 0, "\x40"},
        {PORT + ".4.1", SNMP_TAG_INTEGER, 2, ""}, // TruthValue false
        {CONFIG + ".1.1", SNMP_TAG_INTEGER, 5, ""},
        {CONFIG + ".1.2", SNMP_TAG_INTEGER, 7, ""},
        {CONFIG + ".2.1", SNMP_TAG_GAUGE32, 60, ""},
        {CONFIG + ".3.2", SNMP_TAG_GAUGE32, 170, ""},
        {CONFIG + ".5.1", SNMP_TAG_GAUGE32, 90, ""},
        {STATS + ".1.1", SNMP_TAG_COUNTER32, 1000, ""},
        {STATS + ".10.2", SNMP_TAG_COUNTER32, 2009, ""},
        {STATS + ".5.1", SNMP_TAG_COUNTER32, 1004, ""},
        {STATS + ".11.1", SNMP_TAG_GAUGE32, 2, ""},
        {STATS + ".11.2", SNMP_TAG_GAUGE32, 1, ""},
        {STATS + ".12.2", SNMP_TAG_OCTET_STRING, 0, mac(1)},
        // rows that are not there
        {PORT + ".1.3", SNMP_TAG_NO_SUCH_INSTANCE, 0, ""},
        {CONFIG + ".2.0", SNMP_TAG_NO_SUCH_INSTANCE, 0, ""},
        {STATS + ".1.1.1", SNMP_TAG_NO_SUCH_INSTANCE, 0, ""},
        {STATS + ".1", SNMP_TAG_NO_SUCH_INSTANCE, 0, ""},
    };
    std::vector<Vb> ask;
    // Everything goes out in one request, and a reply keeps the order of its var-binds, so
    // r.vbs[i] answers cases[i].
    for (const Case &c : cases)
        ask.push_back(nul(c.name));
    Reply r = get(V2, "public", ask);
    // In version 2c a missing instance is reported in its own var-bind, so the request as a whole
    // still succeeds with the absent rows in it.
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.vbs.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < r.vbs.size(); i++) {
        const Case &c = cases[i];
        EXPECT_EQ(r.vbs[i].tag, c.tag) << r.show(i);
        if (c.tag == SNMP_TAG_OCTET_STRING) {
            EXPECT_EQ(r.vbs[i].text, c.text) << r.show(i);
        } else if (c.tag != SNMP_TAG_NO_SUCH_INSTANCE) {
            EXPECT_EQ(r.vbs[i].number, c.number) << r.show(i);
        }
    }
    // one port: its second row is gone
    ASSERT_GE(dmSetUint32(cKeyFpNumberOfPorts, 1, 0), 0);
    EXPECT_EQ(get(V2, "public", {nul(CONFIG + ".1.2")}).vbs.at(0).tag, SNMP_TAG_NO_SUCH_INSTANCE);
}

TEST_F(PaeTables, WalkGoesColumnByColumnOverThePorts)
{
    struct Case {
        uint32_t ports;
    } const cases[] = {{2}, {1}};
    for (const Case &c : cases) {
        ASSERT_GE(dmSetUint32(cKeyFpNumberOfPorts, c.ports, 0), 0);
        std::vector<std::string> expected;
        // SNMP order compares the column before the row, so both rows of a column come before the
        // next column. The three tables have 4 + 5 + 12 = 21 columns, which makes 42 names with
        // two ports and 21 with one.
        for (const auto &[entry, columns] : {std::pair{PORT, 4}, {CONFIG, 5}, {STATS, 12}})
            for (int column = 1; column <= columns; column++)
                for (uint32_t row = 1; row <= c.ports; row++)
                    expected.push_back(entry + "." + std::to_string(column) + "." + std::to_string(row));
        std::vector<std::string> walked;
        for (const Vb &v : walkBelow("1.0.8802.1.1.1"))
            walked.push_back(v.name);
        // Comparing whole vectors catches a missing, an extra and a misplaced name alike.
        EXPECT_EQ(walked, expected) << c.ports << " ports";
    }
}

TEST_F(PaeTables, WritesReachTheirPort)
{
    ASSERT_EQ(
        set(V2, W, {unsig(CONFIG + ".2.2", SNMP_TAG_GAUGE32, 120), unsig(CONFIG + ".5.2", SNMP_TAG_GAUGE32, 4)}).status,
        0);
    // Row 2 is port index 1, and columns 2 and 5 are the first and fourth periods.
    EXPECT_EQ(g.periods[0][1], 120u);
    EXPECT_EQ(g.periods[3][1], 4u);
    EXPECT_EQ(g.periods[0][0], 60u) << "port 1 changed";
    ASSERT_EQ(set(V2, W, {integer(PORT + ".4.1", 1)}).status, 0);
    EXPECT_EQ(g.initialize[0], 1u);
    EXPECT_EQ(g.initialize[1], 0u);
}

TEST_F(PaeTables, RefusedWritesChangeNothing)
{
    struct Case {
        const char *what;
        std::vector<Vb> vbs;
        int32_t status; // -1: any error
    } const cases[] = {
        {"held period below 30", {unsig(CONFIG + ".2.1", SNMP_TAG_GAUGE32, 10)}, -1},
        {"a good and a bad cell of one row",
         {unsig(CONFIG + ".4.1", SNMP_TAG_GAUGE32, 45), unsig(CONFIG + ".2.1", SNMP_TAG_GAUGE32, 10)},
         -1},
        {"initialize with no value of TruthValue", {integer(PORT + ".4.2", 7)}, -1},
        {"a row above the ports", {unsig(CONFIG + ".2.3", SNMP_TAG_GAUGE32, 120)}, SNMP_ERR_NOSUCHNAME},
        {"row 0", {unsig(CONFIG + ".2.0", SNMP_TAG_GAUGE32, 120)}, -1},
        {"a read-only column", {integer(CONFIG + ".1.1", 1)}, SNMP_ERR_NOTWRITABLE},
        {"the wrong type", {integer(CONFIG + ".3.1", 45)}, SNMP_ERR_WRONGTYPE},
    };
    for (const Case &c : cases) {
        // The copy covers every key of both ports, so a write that lands in the wrong row or
        // column shows as well. In the mixed case the good cell, 45 in column 4, comes first and
        // must not stay behind when the bad one is refused.
        Store before = g;
        Reply r = set(V2, W, c.vbs);
        EXPECT_NE(r.status, 0) << c.what;
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status) << c.what;
        }
        EXPECT_EQ(memcmp(&before, &g, sizeof g), 0) << c.what << ": a key changed";
    }
}

} // namespace
