// The status reporter "tCTMD" over the whole backplane against the formatter's PML table: the
// rows it writes at start-up, the state it rewrites on a change, the retry of a refused set.
#include <string.h>

#include <gtest/gtest.h>

#include "cardFixture.h"
#include "dmKeys01.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "pmlAccess.h"
#include "pmlPrinter.h"
#include "pmlStatus.h"

namespace {

using formatter::PmlPrinter;
using Bytes = PmlPrinter::Bytes;

PmlPrinter &printer()
{
    static PmlPrinter p;
    return p;
}

Bytes word(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }

// The value the printer holds for 1.6.3.1.column.row, or an empty vector.
Bytes cell(uint32_t column, uint32_t row)
{
    PmlPrinter::Object o;
    return printer().get({1, 6, 3, 1, column, row}, &o) ? o.value : Bytes{};
}

void key(uint32_t k, uint32_t value)
{
    dmCreateOwn(k, 4, &value);
    ASSERT_GE(dmSetUint32(k, value, 0), 0) << std::hex << k;
}

class StatusReporter : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        formatter::Formatter::Options options;
        options.pmlPrinter = &printer();
        ASSERT_TRUE(card::bringUp(options));
    }
    void TearDown() override
    {
        ctmStop();
        EXPECT_TRUE(card::waitFor([] { return ctmRunning() == 0; }, 10)) << "tCTMD did not end";
        card::Holdings h;
        EXPECT_TRUE(card::quiet(&h)) << h.text();
    }
};

// Novell (mode 2, server FS1, printer 3), DLC, TCP/IP, FTP at 2, direct mode and IPP at 2;
// no AppleTalk: the rows are 1 to 6 in that order.
TEST_F(StatusReporter, WritesTheRowsThenFollowsTheStates)
{
    uint32_t type = 0;
    ASSERT_GE(dmGetUint32(cKeyBpType, &type, 0), 0);
    ASSERT_TRUE(type == 3 || type == 5) << type;
    key(cKeyNwCfgQServerPrint, 1);
    key(cKeyNwCfgOperatingMode, 2);
    dmCreateOwn(cKeyNwCfgSNMP_RPTRSvrName, 33, "");
    ASSERT_GE(dmSetString(cKeyNwCfgSNMP_RPTRSvrName, "FS1", 0), 0);
    key(cKeyNwCfgSNMP_RPTRNum, 3);
    key(cKeySuNOVState, 1);
    key(cKeySuDLCPkgState, 1);
    key(cKeySuDLCState, 0);
    key(cKeySuTCPState, 1);
    key(cKeySuTCPStateAck, 0);
    key(cKeySuFtpPkgState, 1);
    key(cKeyTcpAppFTPCtrl, 2);
    key(cKeyNwCfgDirectPrint, 1);
    key(cKeyPkgPrintIpp, 1);
    key(cKeyTcpAppIPPCtrl, 2);
    uint32_t mapped = 0;
    ASSERT_GE(dmGetUint32(cKeyBpNumPrintChannelsMapped, &mapped, 0), 0);
    printer().notNow({1, 6, 3, 1, 2, 3}, 1); // the TCP/IP row's protocol: refused once, then retried

    ASSERT_EQ(CTM(), 0);
    ASSERT_TRUE(card::waitFor([] { return ctmStarted() == 1; }, 30)) << "the start-up rows were not written";
    PmlPrinter::Object cards;
    ASSERT_TRUE(printer().get({1, 6, 1}, &cards));
    EXPECT_EQ(cards.type, PML_SIGNED_INTEGER);
    EXPECT_EQ(cards.value, word(mapped));

    struct Row {
        const char *name;
        uint32_t protocol, state;
        const char *text; // nullptr: no text cell
    };
    const Row rows[] = {
        {"Novell", 9, 3, "Pserver=FS1 Printer=3"},
        {"DLC", 15, 4, nullptr},
        {"TCP/IP", 38, 3, nullptr},
        {"FTP", 13, 4, nullptr},
        {"direct mode", 41, 3, nullptr},
        {"IPP", 1, 3, nullptr},
    };
    for (uint32_t r = 1; r <= 6; r++) {
        const Row &row = rows[r - 1];
        EXPECT_EQ(cell(2, r), word(row.protocol)) << row.name;
        EXPECT_EQ(cell(4, r), word(row.state)) << row.name;
        EXPECT_EQ(cell(5, r), word(1)) << row.name;
        EXPECT_EQ(cell(6, r), word(4)) << row.name;
        Bytes text = row.text ? Bytes(row.text, row.text + strlen(row.text)) : Bytes{};
        EXPECT_EQ(cell(7, r), text) << row.name;
    }
    EXPECT_TRUE(cell(2, 7).empty()) << "a seventh row";
    EXPECT_TRUE(cell(3, 1).empty()) << "column 3 is never written";
    PmlPrinter::Object o;
    ASSERT_TRUE(printer().get({1, 6, 3, 1, 4, 1}, &o));
    EXPECT_EQ(o.type, PML_ENUMERATION);
    ASSERT_TRUE(printer().get({1, 6, 3, 1, 7, 1}, &o));
    EXPECT_EQ(o.type, PML_BINARY);

    // a change of the TCP/IP state rewrites its cell and counts; so does IPP's (not counted)
    ASSERT_GE(dmSetUint32(cKeySuTCPState, 0, 0), 0);
    EXPECT_TRUE(card::waitFor([] { return cell(4, 3) == word(4); }, 10)) << "the TCP/IP state was not rewritten";
    uint32_t acks = 0;
    EXPECT_TRUE(card::waitFor([&] { return dmGetUint32(cKeySuTCPStateAck, &acks, 0) >= 0 && acks == 1; }, 10)) << acks;
    ASSERT_GE(dmSetUint32(cKeyTcpAppIPPCtrl, 0, 0), 0);
    EXPECT_TRUE(card::waitFor([] { return cell(4, 6) == word(4); }, 10)) << "the IPP state was not rewritten";
    ASSERT_GE(dmSetUint32(cKeyNwCfgOperatingMode, 1, 0), 0);
    EXPECT_TRUE(card::waitFor([] { return cell(2, 1) == word(10) && cell(7, 1).empty(); }, 10))
        << "the Novell row after the mode changed";
}

TEST(StatusReporterState, ReportsEnabledByTheKeysRule)
{
    struct Case {
        int read;
        uint32_t value, key, state;
    };
    const Case cases[] = {
        {0, 1, cKeySuTCPState, 3},    {0, 2, cKeySuTCPState, 4},    {-1, 1, cKeySuTCPState, 4},
        {0, 2, cKeyTcpAppFTPCtrl, 4}, {0, 2, cKeyTcpAppIPPCtrl, 3}, {0, 3, cKeyTcpAppIPPCtrl, 3},
        {0, 0, cKeyTcpAppIPPCtrl, 4}, {0, 4, cKeyTcpAppIPPCtrl, 4}, {-1, 1, cKeyTcpAppIPPCtrl, 4},
    };
    for (const Case &c : cases) {
        uint32_t state = 0;
        stateCheck(c.read, c.value, &state, c.key);
        EXPECT_EQ(state, c.state) << std::hex << c.key << " " << c.value << " read " << c.read;
    }
}

} // namespace
