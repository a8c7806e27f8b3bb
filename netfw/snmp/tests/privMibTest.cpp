// The private MIB's status, system, connection and card-response groups through the engine:
// each leaf with its key, value and type; the refusals per version; the status page, the
// card-response ring and the download table.
#include <gtest/gtest.h>
#include <string.h>

#include "agentTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys02.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys0E.h"
#include "dmKeys32.h"
#include "dmKeys34.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "iosLib.h"
#include "nls.h"
#include "snmpPrivMib.h"
#include "uiLib.h"
#include "zvkhost.h"

namespace {

// Feeds keys of the data manager and reads them back through the agent, or writes through the
// agent and reads the keys. SetUp makes the keys first, registers the status and card-response
// groups once per process, and then resets the agent and the set community before each test. Keys
// keep their values from one test to the next, so the tests set what they depend on and put back
// what would disturb others. The tables with computed rows, such as the message ring and the
// multicast list, are checked at both ends of their range with get and get-next.
const int V1 = SNMP_VERSION_1, V2 = SNMP_VERSION_2C;
const char *W = "private";
const std::string GD = "E.2.3.9.1.1", SYS = "E.2.4.3.1", CONNS = "E.2.4.3.4", CRC = "E.2.4.3.15",
                  DL = "E.2.14.11.1.3.1.1";

// The twenty slot keys lie in two separate runs, eight in the first and twelve in the second. Slot
// 7 is the last of the first run, and slot 10 is cKeyBpCrcSlot8 + 2.
uint32_t slotKey(uint32_t s) { return s < 8 ? cKeyBpCrcSlot0 + s : cKeyBpCrcSlot8 + (s - 8); }

void keysUp()
{
    for (uint32_t k : {cKeyBpStatusLength,
                       cKeyBpNlsLanguage,
                       cKeyBpJobTimeout,
                       cKeyBpType,
                       cKeyBpPeriphStatOffline,
                       cKeyBpPeriphStatAttention,
                       cKeyBpPeriphStatIntervNeeded,
                       cKeyBpPeriphFatalError,
                       cKeyBpPeriphStatNeedPaper,
                       cKeyBpPeriphStatPaperJam,
                       cKeyBpPeriphStatTonerOut,
                       cKeyBpPeriphStatPrintOverrun,
                       cKeyBpPeriphStatMemoryOut,
                       cKeyBpPeriphStatBusy,
                       cKeyBpPeriphStatWait,
                       cKeyBpPeriphStatInitialize,
                       cKeyBpPeriphStatCoverOpen,
                       cKeyBpPeriphStatPrinting,
                       cKeyBpPeriphStatOutputError,
                       cKeyBpState,
                       mirlKeyTcpStatTotalBytesRecvd,
                       mirlKeyTcpStatTotalBytesSent,
                       cKeySuConnBits,
                       cKeySuCardServices1,
                       cKeySuHWSysMem,
                       cKeySuTcpMSL,
                       mirlKeyTcpStatConnsAccepts,
                       mirlKeyTcpStatAbortTime,
                       mirlKeyp9100Busy,
                       cKeyTcpStat0A,
                       cKeyFpWarningCode,
                       cKeyNwWarningCode,
                       cKeyAppleTalkWarningCode,
                       cKeyBpDeviceClass,
                       cKeyBpNumPorts,
                       uKeyXip2StateActive,
                       cKeyBpCrcCount,
                       cKeyBpCrcFilter,
                       cKeyConfigPageIndex,
                       cKeyIcfDownloadStatus,
                       mirlKeyTcpStatDeniedIP})
        dmEnsure(k, 4, nullptr);
    for (uint32_t k : {cKeyBpStatusText0, cKeyBpDeviceId, cKeyBpPeripheralName, cKeyBpPeripheralType1, mirlKeySuPartNum,
                       mirlKeySnmpSetCommunity, cKeySnmpLastPmlSetAddress, mirlKeyTcpStatAbortReason})
        dmEnsure(k, 257, nullptr);
    // One key for each place in the ring. A slot holds a leading byte, which the table shows as
    // column 3, and then the message text.
    for (uint32_t s = 0; s < 20; s++)
        dmEnsure(slotKey(s), 80, nullptr);
    // A message of 81 characters is refused later on, since the key's 81 bytes include the
    // terminator.
    dmEnsure(cKeyBpCrcRecord, 81, nullptr);
    // Room for 64 characters and the terminator; the download test writes exactly 64 and then 65.
    dmEnsure(cKeyIcfDownloadFilename, 65, nullptr);
    dmEnsure(cKeyIcfDownloadDomain, 36, nullptr);
    dmEnsure(cKeyFpFactoryAddress, 6, nullptr);
    // A record and not a number: its first four bytes hold the warning code.
    dmEnsure(cKeyTcpStatWarnIPv4, 36, nullptr);
}

class PrivMib : public ::testing::Test {
protected:
    void SetUp() override
    {
        agentUp();
        // The keys must exist before the groups are registered and before any test sets a value.
        keysUp();
        static bool up;
        if (!up) {
            ASSERT_EQ(snmpPrivStatusInit(), 0);
            ASSERT_EQ(snmpPrivCrcInit(), 0);
            up = true;
        }
        agentReset();
        ASSERT_GE(dmSetString(mirlKeySnmpSetCommunity, W, 0), 0);
    }
};

Reply next(int version, const std::vector<Vb> &vbs) { return ask(version, SNMP_PDU_GETNEXT, "public", vbs); }

// Each leaf from its key: the value, and the type the manager sees.
TEST_F(PrivMib, LeavesFromTheirKeys)
{
    // The first byte is zero, so the expected text is built with its length of 6 and not as a
    // terminated string.
    static const uint8_t mac[6] = {0x00, 0x1B, 0x77, 0x10, 0x20, 0x30};
    ASSERT_GE(dmSetStruct(cKeyFpFactoryAddress, mac, 6, 0), 0);
    // Strings, addresses and structs cannot go through the table's dmSetUint32, so they are set up
    // front and their cases carry key 0.
    ASSERT_GE(dmSetString(cKeyBpStatusText0, "READY", 0), 0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpStatDeniedIP, ipWord("10.0.0.9"), 0), 0);
    // Some values are picked to catch a wrong conversion. 4000000000 does not fit a signed 32-bit
    // number, so the counter has to stay unsigned all the way, and a busy count of 5 has to read
    // as 1, because that leaf is a flag.
    struct Case {
        std::string name;
        uint32_t key; // 0: nothing to set
        uint32_t value;
        uint8_t tag;
        int64_t number;
        std::string text;
    } const cases[] = {
        {GD + ".1.0", cKeyBpStatusLength, 20, SNMP_TAG_INTEGER, 20, ""},
        {GD + ".3.0", 0, 0, SNMP_TAG_OCTET_STRING, 0, "READY"},
        {GD + ".9.0", cKeyBpNlsLanguage, 4, SNMP_TAG_INTEGER, 4, ""},
        {GD + ".12.0", 0, 0, SNMP_TAG_INTEGER, 0, ""},
        {GD + ".2.3.0", cKeyBpPeriphStatIntervNeeded, 1, SNMP_TAG_INTEGER, 1, ""},
        {GD + ".2.4.0", 0, 0, SNMP_TAG_INTEGER, 0, ""},
        {GD + ".2.17.0", cKeyBpPeriphStatCoverOpen, 1, SNMP_TAG_INTEGER, 1, ""},
        {SYS + ".1.0", cKeyBpState, 3, SNMP_TAG_INTEGER, 3, ""},
        {SYS + ".7.0", mirlKeyTcpStatTotalBytesRecvd, 4000000000u, SNMP_TAG_COUNTER32, 4000000000u, ""},
        {SYS + ".23.0", 0, 0, SNMP_TAG_OCTET_STRING, 0, std::string((const char *)mac, 6)},
        {SYS + ".24.0", 0, 0, SNMP_TAG_INTEGER, 2, ""},
        {"E.2.4.3.2.0", cKeyBpPeriphFatalError, 7, SNMP_TAG_INTEGER, 7, ""},
        {"E.2.4.3.3.0", 0, 0, SNMP_TAG_INTEGER, 0, ""},
        {CONNS + ".1.0", mirlKeyTcpStatConnsAccepts, 12, SNMP_TAG_COUNTER32, 12, ""},
        {CONNS + ".3.0", 0, 0, 0x81, 0, ""}, // no such key here: no such instance
        {CONNS + ".4.0", 0, 0, SNMP_TAG_IPADDRESS, ipWord("10.0.0.9"), ""},
        {CONNS + ".10.0", mirlKeyp9100Busy, 5, SNMP_TAG_INTEGER, 1, ""},
        {CONNS + ".15.0", cKeyTcpStat0A, 3, SNMP_TAG_INTEGER, 3, ""},
        {"E.2.4.3.8.1.9.0", 0, 0, SNMP_TAG_INTEGER, 0, ""},
        {"E.2.4.3.8.3.2.0", cKeyBpDeviceClass, 9, SNMP_TAG_INTEGER, 9, ""},
        {"E.2.4.3.13.1.0", cKeyBpNumPorts, 1, SNMP_TAG_INTEGER, 1, ""},
        {"E.2.4.3.14.1.0", uKeyXip2StateActive, 1, SNMP_TAG_INTEGER, 1, ""},
        {CRC + ".3.0", cKeyBpCrcFilter, 2, SNMP_TAG_INTEGER, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.key != 0) {
            ASSERT_GE(dmSetUint32(c.key, c.value, 0), 0);
        }
        Reply r = get(V2, "public", {nul(c.name)});
        ASSERT_EQ(r.vbs.size(), 1u);
        EXPECT_EQ(r.vbs[0].tag, c.tag) << r.show(0);
        if (c.tag == SNMP_TAG_OCTET_STRING) {
            EXPECT_EQ(r.vbs[0].text, c.text);
        } else if (c.tag < 0x80) {
            EXPECT_EQ(r.vbs[0].number, c.number);
        }
    }
    // the same leaf at another instance, and a get-next from the leaf itself
    Reply r = get(V2, "public", {nul(GD + ".1.1"), nul(GD + ".1")});
    EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    EXPECT_EQ(r.vbs[1].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    // The bare name leads to its own instance 0, which still holds the 20 from the first case.
    // Instance 0 leads on to the next leaf in order, which lies one level deeper.
    r = next(V2, {nul(GD + ".1"), nul(GD + ".1.0")});
    EXPECT_EQ(r.vbs[0].name, GD + ".1.0");
    EXPECT_EQ(r.vbs[0].number, 20);
    EXPECT_EQ(r.vbs[1].name, GD + ".2.1.0");
}

TEST_F(PrivMib, WarningCodesAreConverted)
{
    ASSERT_GE(dmSetUint32(cKeyFpWarningCode, 5, 0), 0);
    // The code is copied into the start of the record in the machine's own byte order, and the
    // rest stays zero.
    uint8_t record[36] = {};
    uint32_t code = 7;
    memcpy(record, &code, 4);
    ASSERT_GE(dmSetStruct(cKeyTcpStatWarnIPv4, record, sizeof record, 0), 0);
    Reply r = get(V2, "public", {nul("E.2.4.3.8.1.6.0"), nul("E.2.4.3.8.1.10.0")});
    ASSERT_EQ(r.vbs.size(), 2u);
    // The expected numbers come from the same conversion function, so this checks that each leaf
    // converts the code of its own key, 5 or 7, without fixing what the conversion yields.
    EXPECT_EQ(r.vbs[0].number, nlsConvertErrorCode(5));
    EXPECT_EQ(r.vbs[1].number, nlsConvertErrorCode(7));
}

// The password never leaves the card; its write still works.
TEST_F(PrivMib, PasswordReadsSetOrNotSet)
{
    // An empty password counts as not set, so this first write gives the test a known start
    // whatever ran before.
    Reply r = set(V2, W, {octets(GD + ".13.0", "")});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(get(V2, "public", {nul(GD + ".13.0")}).vbs[0].text, "NOT_SET");
    r = set(V2, W, {octets(GD + ".13.0", "s3cret-pw")});
    ASSERT_EQ(r.status, 0);
    r = get(V2, "public", {nul(GD + ".13.0")});
    EXPECT_EQ(r.vbs[0].text, "SET");
    // The read through the agent gives just a word, so the stored text is checked in the key. The
    // compared length, 9, is that of the password written.
    uint8_t stored[32] = {};
    ASSERT_GE(dmGetUniCode(cKeySnmpGdPassword, stored, sizeof stored, 0), 0);
    EXPECT_EQ(std::string((const char *)stored, 9), "s3cret-pw");
}

TEST_F(PrivMib, PrinterNameOnlyForBackplaneTypeSix)
{
    ASSERT_GE(dmSetString(cKeyBpPeripheralName, "Lab printer", 0), 0);
    // With any type but 6 the leaf acts as if it had no instance. The three checks below cover the
    // get in both versions and the set.
    ASSERT_GE(dmSetUint32(cKeyBpType, 1, 0), 0);
    EXPECT_EQ(get(V2, "public", {nul(GD + ".18.0")}).vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    EXPECT_EQ(get(V1, "public", {nul(GD + ".18.0")}).status, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(set(V2, W, {octets(GD + ".18.0", "x")}).status, SNMP_ERR_INCONSISTENTNAME);
    ASSERT_GE(dmSetUint32(cKeyBpType, 6, 0), 0);
    EXPECT_EQ(get(V2, "public", {nul(GD + ".18.0")}).vbs[0].text, "Lab printer");
    EXPECT_EQ(set(V2, W, {octets(GD + ".18.0", "Hall printer")}).status, 0);
    EXPECT_EQ(str(cKeyBpPeripheralName), "Hall printer");
    // Goes back to a type without the name leaf, so later tests do not see it appear.
    ASSERT_GE(dmSetUint32(cKeyBpType, 1, 0), 0);
}

// Writable leaves keep an undo: a later var-bind's failure puts them back.
TEST_F(PrivMib, WritesAndRefusals)
{
    ASSERT_GE(dmSetUint32(cKeyBpJobTimeout, 90, 0), 0);
    ASSERT_GE(dmSetUint32(cKeySuTcpMSL, 30, 0), 0);
    // The cases run in order. The first one stores 120 and 40, and each one after it is refused
    // and must leave exactly those two values.
    struct Case {
        int version;
        std::vector<Vb> vbs;
        int32_t status;
        uint32_t timeout, msl;
    } const cases[] = {
        {V2, {integer(GD + ".10.0", 120), integer(SYS + ".21.0", 40)}, 0, 120, 40},
        {V2, {integer(GD + ".10.0", 60), integer(SYS + ".18.0", 1)}, SNMP_ERR_NOTWRITABLE, 120, 40},
        {V1, {integer(SYS + ".19.0", 1)}, SNMP_ERR_NOSUCHNAME, 120, 40},
        {V2, {integer(SYS + ".20.0", 1)}, SNMP_ERR_NOTWRITABLE, 120, 40},
        {V2, {integer(GD + ".10.1", 1)}, SNMP_ERR_INCONSISTENTNAME, 120, 40},
        {V1, {integer(GD + ".10.1", 1)}, SNMP_ERR_NOSUCHNAME, 120, 40},
        {V2, {integer(GD + ".1.0", 1)}, SNMP_ERR_NOTWRITABLE, 120, 40},
        // a later var-bind fails in its set step: the first is put back
        {V2, {integer(GD + ".10.0", 77), octets(GD + ".13.0", std::string(300, 'x'))}, SNMP_ERR_WRONGLENGTH, 120, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vbs[0].name + " v" + std::to_string(c.version));
        // There are two ways to fail. A read-only leaf is refused before anything is stored, while
        // the password of 300 characters fails after the timeout has already become 77, which must
        // then return to 120.
        Reply r = set(c.version, W, c.vbs);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(u32(cKeyBpJobTimeout), c.timeout);
        EXPECT_EQ(u32(cKeySuTcpMSL), c.msl);
    }
}

// A second after the abort's tick: 100 hundredths.
TEST_F(PrivMib, AbortTimeOnTheSteppedClock)
{
    // The clock is stopped before the tick is stored, so that exactly one second lies between the
    // stored tick and the read, however long the test takes.
    zvkhostClockFreeze(5000, 0);
    zvkhostClockAdvance(0, 0);
    ASSERT_GE(dmSetUint32(mirlKeyTcpStatAbortTime, tickGet(), 0), 0);
    zvkhostClockAdvance(1, 0);
    Reply r = get(V2, "public", {nul(CONNS + ".9.0")});
    // The clock runs again before the reply is checked, so a failed check there cannot leave it
    // stopped for other tests.
    zvkhostClockRun();
    ASSERT_EQ(r.vbs.size(), 1u);
    EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_TIMETICKS);
    EXPECT_EQ(r.vbs[0].number, 100);
}

TEST_F(PrivMib, StatusPageWalk)
{
    // The page service's lines (the line-count key is the test's own).
    vantor_pageInit();
    // This key sets the number of rows in column 1, here three.
    ASSERT_GE(dmSetUint32(cKeyConfigPageIndex, 3, 0), 0);
    const std::string P = SYS + ".12.1";
    std::vector<std::string> names;
    std::vector<Vb> seen;
    Vb at = nul(P);
    // Twenty steps are enough for the cells checked below, and the limit ends the loop even if the
    // names stop advancing.
    for (int i = 0; i < 20; i++) {
        Reply r = next(V2, {at});
        ASSERT_EQ(r.vbs.size(), 1u);
        // The dot belongs to the prefix: without it a name below ".12.10" would also count as
        // lying below ".12.1".
        if (r.vbs[0].name.rfind(P + ".", 0) != 0)
            break;
        seen.push_back(r.vbs[0]);
        // Each step asks from the name just received, as a manager does when it walks a table.
        at = nul(r.vbs[0].name);
    }
    // column 1 holds rows 1 to 3; column 2 every line the page builder returns
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0].name, P + ".1.1");
    EXPECT_EQ(seen[2].name, P + ".1.3");
    EXPECT_EQ(seen[2].number, 3);
    EXPECT_EQ(seen[3].name, P + ".2.1");
    char line[256];
    ASSERT_GE(configPageGetLine(1, line), 0);
    EXPECT_EQ(seen[3].text, line);
    EXPECT_EQ(get(V2, "public", {nul(P + ".1.4")}).vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    EXPECT_EQ(get(V2, "public", {nul(P + ".1.0")}).vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
}

// Fills the ring as if count messages had been added over time, so that the newest twenty are in
// the slots and older ones are gone.
void messages(uint32_t count)
{
    ASSERT_GE(dmSetUint32(cKeyBpCrcCount, count, 0), 0);
    // For a count of 25 the loop runs from 6 to 25, for 3 from 1 to 3, and for 0 not at all. The
    // test against zero is needed for a count of 0xFFFFFFFF: n <= count then always holds, and n
    // would wrap to 0 and go on for ever.
    for (uint32_t n = count >= 20 ? count - 19 : 1; n <= count && n != 0; n++) {
        char slot[80] = {};
        // The leading byte runs from 1 to 3 and is never 0, which would end the string before the
        // text. Message 25 gets 1 + 25 % 3 = 2.
        snprintf(slot, sizeof slot, "%cmessage %u", (char)(1 + n % 3), (unsigned)n);
        // Message n goes to slot (n - 1) % 20: message 20 is in slot 19, message 21 goes back to
        // slot 0, and message 25 lands in slot 4.
        ASSERT_GE(dmSetString(slotKey((n - 1) % 20), slot, 0), 0);
    }
}

TEST_F(PrivMib, CardResponseRing)
{
    messages(25);
    const std::string R = CRC + ".1";
    // Rows are numbered by message and not by slot, so after 25 messages rows 6 to 25 exist. Both
    // ends of that range are read here.
    Reply r = get(V2, "public", {nul(R + ".1.6"), nul(R + ".2.25"), nul(R + ".3.25"), nul(R + ".2.6")});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.vbs[0].number, 6);
    EXPECT_EQ(r.vbs[1].text, "message 25");
    EXPECT_EQ(r.vbs[2].number, 1 + 25 % 3);
    EXPECT_EQ(r.vbs[3].text, "message 6");
    // Message 5 has been overwritten, 26 has not come yet, and there is no message 0. This table
    // answers noSuchName for the whole request in version 2c as well, unlike the scalars above.
    for (const char *row : {".2.5", ".2.26", ".1.0"}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(get(V2, "public", {nul(R + row)}).status, SNMP_ERR_NOSUCHNAME);
        EXPECT_EQ(get(V1, "public", {nul(R + row)}).status, SNMP_ERR_NOSUCHNAME);
    }
    // Three starting points: a bare column goes to its oldest row, 6; the newest row goes to the
    // oldest row of the next column; and row 3, which is no longer kept, goes forward to row 6 of
    // the same column.
    r = next(V2, {nul(R + ".2"), nul(R + ".2.25"), nul(R + ".1.3")});
    EXPECT_EQ(r.vbs[0].name, R + ".2.6");
    EXPECT_EQ(r.vbs[0].text, "message 6");
    EXPECT_EQ(r.vbs[1].name, R + ".3.6");
    EXPECT_EQ(r.vbs[2].name, R + ".1.6");
    // fewer than 20, and a count near the top of its range: no row wraps into another
    messages(3);
    EXPECT_EQ(next(V2, {nul(R + ".1")}).vbs[0].name, R + ".1.1");
    EXPECT_EQ(next(V2, {nul(R + ".1.3")}).vbs[0].name, R + ".2.1");
    // Adding one to this row number would wrap to 0 and find row 1 of the same column again, so a
    // walk would never end. It has to go on to column 2.
    EXPECT_EQ(next(V2, {nul(R + ".1.4294967295")}).vbs[0].name, R + ".2.1");
    messages(0xFFFFFFFFu);
    r = next(V2, {nul(R + ".1"), nul(R + ".1.4294967294")});
    // The oldest row is 4294967295 - 19 = 4294967276, and the number just below it is already
    // gone.
    EXPECT_EQ(r.vbs[0].name, R + ".1.4294967276");
    EXPECT_EQ(r.vbs[1].name, R + ".1.4294967295");
    EXPECT_EQ(get(V2, "public", {nul(R + ".1.4294967275")}).status, SNMP_ERR_NOSUCHNAME);
    messages(0);
    // With no messages the table has no rows, so the next name must not start with the table's own
    // prefix.
    EXPECT_NE(next(V2, {nul(R + ".1")}).vbs[0].name.rfind(R, 0), 0u);
}

// crcNextMessage is write-only: never read, never walked; writing it adds a message.
TEST_F(PrivMib, NextMessageIsWriteOnly)
{
    EXPECT_EQ(get(V1, "public", {nul(CRC + ".2.0")}).status, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(get(V2, "public", {nul(CRC + ".2.0")}).vbs[0].tag, SNMP_TAG_NO_SUCH_OBJECT);
    for (const char *from : {".2", ".2.0", ".1.3.99"}) {
        SCOPED_TRACE(from);
        // An empty ring leaves no rows after ".1.3.99", so all three starting points must pass
        // over the write-only leaf and land on ".3.0".
        ASSERT_GE(dmSetUint32(cKeyBpCrcCount, 0, 0), 0);
        Reply r = next(V2, {nul(CRC + from)});
        EXPECT_EQ(r.vbs[0].name, CRC + ".3.0");
    }
    EXPECT_EQ(set(V2, W, {octets(CRC + ".2.0", "\x02PING")}).status, 0);
    // The record keeps the leading byte together with the text.
    EXPECT_EQ(str(cKeyBpCrcRecord), "\x02PING");
    EXPECT_EQ(set(V2, W, {octets(CRC + ".2.0", std::string(81, 'm'))}).status, SNMP_ERR_WRONGLENGTH);
}

// The download table takes writes in the set step and shows no instance.
TEST_F(PrivMib, DownloadTable)
{
    ASSERT_GE(dmSetString(cKeyIcfDownloadFilename, "old.bin", 0), 0);
    // The cases run in order, and file is what the key must hold after each one. Once the name of
    // 64 characters is stored, every later case expects it back, including the one where a new
    // name was taken before the password failed.
    struct Case {
        int version;
        std::vector<Vb> vbs;
        int32_t status;
        std::string file;
    } const cases[] = {
        {V2, {octets(DL + ".6.1", "new.bin")}, 0, "new.bin"},
        {V2, {octets(DL + ".6.1", std::string(64, 'a'))}, 0, std::string(64, 'a')},
        {V2, {octets(DL + ".6.1", std::string(65, 'b'))}, SNMP_ERR_WRONGVALUE, std::string(64, 'a')},
        {V1, {octets(DL + ".6.1", std::string(65, 'b'))}, SNMP_ERR_BADVALUE, std::string(64, 'a')},
        // a later var-bind fails: the file name stays
        {V2,
         {octets(DL + ".6.1", "later.bin"), octets(GD + ".13.0", std::string(300, 'x'))},
         SNMP_ERR_WRONGLENGTH,
         std::string(64, 'a')},
        {V2, {integer(DL + ".10.1", 3)}, 0, std::string(64, 'a')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vbs[0].name + " " + std::to_string(c.vbs[0].text.size()));
        EXPECT_EQ(set(c.version, W, c.vbs).status, c.status);
        EXPECT_EQ(str(cKeyIcfDownloadFilename), c.file);
    }
    // The last case wrote 3 to column 10, which goes to the status key and leaves the file name as
    // it was.
    EXPECT_EQ(u32(cKeyIcfDownloadStatus), 3u);
    Reply r = get(V2, "public", {nul(DL + ".6.1"), nul(DL + ".10.1")});
    EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    EXPECT_EQ(r.vbs[1].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    // Since no instance is shown, a get-next from inside the table must come out beyond it.
    EXPECT_NE(next(V2, {nul(DL + ".4")}).vbs[0].name.rfind(DL, 0), 0u);
}

} // namespace

namespace {

const std::string MAC = "E.2.4.1.1.1", MCA = "E.2.4.1.2.1";

// The 802.3 MAC table's one row, column by column; the multicast list; 802.5 empty.
TEST_F(PrivMib, Ieee8023Tables)
{
    static bool up;
    // This group is registered by the one test that uses it, and the keys made here are just those
    // its columns need. Columns whose key does not exist stay out of the table.
    if (!up) {
        ASSERT_EQ(snmpPrivIeeeInit(), 0);
        for (uint32_t k : {cKeyFpNumberOfPorts, mirlKeyIfCounter301, cKeyFpRxFramingErrors, cKeyFpMacNumOfActiveMcas})
            dmEnsure(k, 4, nullptr);
        up = true;
    }
    ASSERT_GE(dmSetUint32(cKeyFpNumberOfPorts, 1, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyIfCounter301, 4242, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyFpRxFramingErrors, 3, 0), 0);
    Reply r = get(V2, "public", {nul(MAC + ".2.1"), nul(MAC + ".2.2"), nul(MAC + ".1.1"), nul(MAC + ".3.1")});
    ASSERT_EQ(r.vbs.size(), 4u);
    EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_COUNTER32);
    EXPECT_EQ(r.vbs[0].number, 4242);
    EXPECT_EQ(r.vbs[1].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    EXPECT_EQ(r.vbs[2].tag, SNMP_TAG_INTEGER);
    EXPECT_EQ(r.vbs[3].tag, SNMP_TAG_NO_SUCH_INSTANCE); // its key is not kept here
    // The row is complete in three steps: column 1, then 2, then 25, because the columns between
    // have no key here. From column 25 the walk leaves the table.
    r = next(V2, {nul("E.2.4.1.1"), nul(MAC + ".1.1"), nul(MAC + ".2.1"), nul(MAC + ".25.1")});
    EXPECT_EQ(r.vbs[0].name, MAC + ".1.1");
    EXPECT_EQ(r.vbs[1].name, MAC + ".2.1");
    EXPECT_EQ(r.vbs[2].name, MAC + ".25.1"); // columns without their key are passed over
    EXPECT_EQ(r.vbs[2].number, 3);
    EXPECT_NE(r.vbs[3].name.rfind(MAC, 0), 0u);

    // multicast rows: the active count, at most 8 of the addresses
    uint8_t table[48];
    // Each byte holds its own position, so an address shows where it was cut from: row n starts at
    // byte 6 * (n - 1), which is 6 for row 2 and 42 for row 8.
    for (int i = 0; i < 48; i++)
        table[i] = (uint8_t)i;
    ASSERT_GE(dmSetUint32(cKeyFpMacNumOfActiveMcas, 2, 0), 0);
    // Must come before the list's key is made below. The count already says two rows, so the row
    // exists but its address cannot be read, and that is a general error and not a missing
    // instance.
    Reply missing = get(V2, "public", {nul(MCA + ".2.1")});
    EXPECT_EQ(missing.status, SNMP_ERR_GENERR); // the address list is not there yet
    dmEnsure(cKeyFpMacMcaTable, 48, nullptr);
    ASSERT_GE(dmSetStruct(cKeyFpMacMcaTable, table, 48, 0), 0);
    // With two active addresses row 2 is the last one. Column 1 gives the row number and column 2
    // the address.
    r = get(V2, "public", {nul(MCA + ".2.2"), nul(MCA + ".1.2"), nul(MCA + ".2.3")});
    EXPECT_EQ(r.vbs[0].text, std::string((const char *)table + 6, 6));
    EXPECT_EQ(r.vbs[1].number, 2);
    EXPECT_EQ(r.vbs[2].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    r = next(V2, {nul(MCA), nul(MCA + ".1.2"), nul(MCA + ".2.2")});
    EXPECT_EQ(r.vbs[0].name, MCA + ".1.1");
    EXPECT_EQ(r.vbs[1].name, MCA + ".2.1");
    EXPECT_NE(r.vbs[2].name.rfind(MCA, 0), 0u);
    // The count may go above what the list can hold: 48 bytes are 8 addresses, so with 12 active
    // row 8 is still served and row 9 is not.
    ASSERT_GE(dmSetUint32(cKeyFpMacNumOfActiveMcas, 12, 0), 0);
    EXPECT_EQ(get(V2, "public", {nul(MCA + ".2.8")}).vbs[0].text, std::string((const char *)table + 42, 6));
    EXPECT_EQ(get(V2, "public", {nul(MCA + ".2.9")}).vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    // Empties the multicast table again, so it adds no rows to walks in later tests.
    ASSERT_GE(dmSetUint32(cKeyFpMacNumOfActiveMcas, 0, 0), 0);

    r = get(V2, "public", {nul("E.2.4.2.1.1.1.1"), nul("E.2.4.2.3.0")});
    EXPECT_EQ(r.vbs[0].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    EXPECT_EQ(r.vbs[1].tag, SNMP_TAG_NO_SUCH_INSTANCE);
    // Nothing below this prefix has an instance, so the walk has to step over the whole group.
    EXPECT_NE(next(V2, {nul("E.2.4.2")}).vbs[0].name.rfind("E.2.4.2.", 0), 0u);
}

} // namespace
