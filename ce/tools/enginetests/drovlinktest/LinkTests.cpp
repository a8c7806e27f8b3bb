// DrovlinkTest's tests: the common ones it has and the link driver's own (engine messages from
// the test data, power, termination, the line rate, the queue loop-back, reads).
#include <string.h>

#include <vector>

#include "DrovlinkTest.h"
#include "msgqueue.h"

using namespace enginetests;

namespace drovlinktest {

namespace {

// Null means that no device is selected, and tableTest then refuses to run. It points at data it
// does not own, so that data must outlive the run. Change it through selectData, which also resets
// the table positions.
const DeviceData *g_data = nullptr;

// memcpy lets the value sit at any offset, aligned or not. The bytes are in the machine's own
// order, and the caller must leave four bytes from at.
uint32_t get32(const uint8_t *p, size_t at)
{
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}
// The counterpart of get32, with the same rules on offset and byte order. The request records here
// are built with it, so their layout is visible as plain byte offsets.
void put32(uint8_t *p, size_t at, uint32_t v) { memcpy(p + at, &v, 4); }
// The driver's records carry pointers in 32-bit fields, so an address must fit in 32 bits. What it
// points at must stay alive until the request returns.
uint32_t address(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The number of bytes returned is dropped, so a caller learns only whether the request succeeded.
// For the reason it must ask GetLastError before another call replaces it.
BOOL control(EngineDevice &d, DWORD code, void *in, DWORD inSize, void *out, DWORD outSize)
{
    DWORD got = 0;
    return DeviceIoControl(d.device, code, in, inSize, out, outSize, &got, nullptr);
}

// Needs no device. The date and time are those at which this source was compiled, so the output
// tells which build is running.
bool testHello(TestContext &)
{
    emitText("DrovlinkTest\r\n");
    emitFormatted("  File: %s\r\n", __FILE__);
    emitFormatted("  Timestamp: %s %s\r\n", __DATE__, __TIME__);
    return true;
}

// The setup record: rate, the two queues, the flow-control bytes.
bool setupRequest(EngineDevice &d, uint32_t rate, HANDLE rx, HANDLE err, const uint8_t *flow, uint8_t flowBytes)
{
    // Starts as zeros, so null queues and a null flow pointer simply leave zero fields, and bytes
    // 13 to 15 and 20 to 23 stay zero. Callers that are not about the line rate pass 0 for it.
    uint8_t record[24] = {};
    put32(record, 0, rate);
    put32(record, 4, address(rx));
    put32(record, 8, address(err));
    record[12] = flowBytes;
    put32(record, 16, address(flow));
    return control(d, IoctlSetup, record, sizeof record, nullptr, 0) != FALSE;
}

HANDLE makeQueue(DWORD flags, DWORD maxMessage)
{
    // No name and no limit on the number of messages (the 0). TRUE makes this the reading end, so
    // the driver is the one that writes. The result is null on failure and the caller must check
    // it.
    MSGQUEUEOPTIONS options = {sizeof(MSGQUEUEOPTIONS), flags, 0, maxMessage, TRUE};
    return CreateMsgQueue(nullptr, &options);
}

// Clearing the handles makes a second call do nothing and tells ensureQueues that it has to create
// them again. Both the close test and the harness's close hook come through here.
void closeQueues(EngineDevice &d)
{
    if (d.receiveQueue)
        CloseMsgQueue(d.receiveQueue);
    if (d.eventQueue)
        CloseMsgQueue(d.eventQueue);
    d.receiveQueue = nullptr;
    d.eventQueue = nullptr;
}

void printData(const uint8_t *data, uint32_t n)
{
    emitText("Data->>");
    // The format adds no leading zero: 0x05 prints as 5 and 0xa0 as a0. With n = 0 only the label
    // and the line end appear.
    for (uint32_t i = 0; i < n; ++i)
        emitFormatted(" %0x", data[i]);
    emitText("\r\n");
}

// One message test: open, the data line, the message, its success or failure line.
bool messageTest(TestContext &c, uint16_t id, uint8_t a, uint8_t b, const uint8_t *data, uint32_t n,
                 const char *success, const char *failure)
{
    if (!ensureOpen(c.device))
        return false;
    // Printed before the send, so the log shows the bytes even when the driver refuses them.
    printData(data, n);
    if (!sendMessage(c.device, id, a, b, data, n)) {
        emitText(failure);
        reportError(0);
        return false;
    }
    emitText(success);
    return true;
}

// A test of a data table: the entry at its position, which moves on only after a good send.
struct TableTest {
    const char *name;
    // A pointer to member names the list without needing a device, so this table can be set up
    // before one is selected. tableTest applies it to g_data when the test runs.
    DataTable DeviceData::*table;
    uint16_t id;
    uint8_t a, b;
    const char *success, *failure;
    // Index of the next entry to send. It lasts from one test to the next, so naming a test
    // several times walks through its list; selectData sets it back to 0.
    size_t position;
};

// The row order matters: kTests refers to rows by index through tableTestOf, so ProductInfo must
// stay at 4. A row inserted in the middle would make names run the wrong table.
TableTest g_tableTests[] = {
    {"AdvFeats", &DeviceData::advFeats, 0x240A, 4, 5, "AdvFeats Test success.\r\n", "Drovlink AdvFeats test failed\r\n",
     0},
    {"AdvFeatInit", &DeviceData::advFeatInit, 0x2408, 4, 0, "AdvFeatInit Test success.\r\n",
     "Drovlink AdvFeatInit test failed\r\n", 0},
    {"ContentCap", &DeviceData::contentCap, 0x2630, 0, 5, "ContentCap Test success.\r\n",
     "Drovlink ContentCap test failed\r\n", 0},
    {"PrinterInfo", &DeviceData::printerInfo, 0x2405, 4, 0, "PrinterInfo Test success.\r\n",
     "Drovlink PrinterInfo test failed\r\n", 0},
    {"ProductInfo", &DeviceData::productInfo, 0x2410, 4, 0, "ProductInfo Test success.\r\n",
     "Drovlink ProductInfo test failed\r\n", 0},
};

bool tableTest(TestContext &c, TableTest &t)
{
    // Without a device there is no table; past its last entry there is nothing to send.
    if (!g_data) {
        emitFormatted("No %s test data: no Drovlink device selected\r\n", t.name);
        return false;
    }
    const DataTable &table = g_data->*t.table;
    // AdvFeats, for example, has two entries: the first two calls send positions 0 and 1, and a
    // third stops here and counts as a failure.
    if (t.position >= table.size) {
        emitFormatted("No more %s test data: all %d entries sent\r\n", t.name, static_cast<int>(table.size));
        return false;
    }
    const DataEntry &e = table.entries[t.position];
    if (!messageTest(c, t.id, t.a, t.b, e.bytes, e.count, t.success, t.failure))
        return false;
    ++t.position;
    return true;
}

// The test list calls its functions with the context alone, so the row number is fixed at compile
// time and each row gets a function of its own.
template <int N> bool tableTestOf(TestContext &c) { return tableTest(c, g_tableTests[N]); }

// A message with the same content on each call. Unlike a TableTest it has no position and does not
// look at g_data, so it can run with no device data selected.
struct FixedMessage {
    uint16_t id;
    uint8_t a, b;
    std::vector<uint8_t> data;
    const char *success, *failure;
};

const FixedMessage kAutoNavSetup = {
    0x2658, 4, 5, {0x02, 0x01, 0x03}, "AutoNavSetup Test success.\r\n", "Drovlink AutoNavSetup test failed\r\n"};
const FixedMessage kCurrentLang = {0x2407, 4, 0, {0x01}, "CRLang Test success.\r\n", "Drovlink CRLang test failed\r\n"};
const FixedMessage kGraphicCap = {
    0x2631, 4, 0, {0xa0, 0x00, 0x40, 0x00}, "GraphicCap Test success.\r\n", "Drovlink GraphicCap test failed\r\n"};
const FixedMessage kInitComplete = {
    0x240E, 4, 5, {0x01}, "InitComplete Test success.\r\n", "Drovlink InitComplete test failed\r\n"};
// The second byte, 0x05, is the number of letters after it, so a change of the text needs a change
// of this byte too.
const FixedMessage kProcId = {
    0x2619, 4, 5, {0x01, 0x05, 'S', 'T', 'A', 'C', 'K'}, "ProcID Test success.\r\n", "Drovlink ProcID test failed\r\n"};
const FixedMessage kSetBootMode = {
    0x2414, 4, 5, {0x01}, "SetBootMode Test success.\r\n", "Drovlink SetBootMode test failed\r\n"};
const FixedMessage kSystemStatus = {
    0x264F, 4, 5, {0x01, 0x00}, "SystemStus Test success.\r\n", "Drovlink SystemStus test failed\r\n"};
const FixedMessage kTitleCap = {
    0x2410, 4, 0, {0x00, 0x00, 0x00, 0x00}, "TitleCap Test success.\r\n", "Drovlink TitleCap test failed\r\n"};

// The message itself is the template argument, which gives each one a function that fits the test
// list. A reference argument needs an object with static storage, so the messages must stay at
// namespace scope.
template <const FixedMessage &M> bool fixedTest(TestContext &c)
{
    return messageTest(c, M.id, M.a, M.b, M.data.data(), uint32_t(M.data.size()), M.success, M.failure);
}

bool testWrite(TestContext &c)
{
    if (!ensureOpen(c.device))
        return false;
    // One byte sent straight through sendMessage, so this test prints no data line, unlike those
    // that use messageTest.
    uint8_t data = 0x05;
    if (!sendMessage(c.device, 0x2401, 4, 31, &data, 1)) {
        emitText("Drovlink Write test failed\r\n");
        reportError(0);
        return false;
    }
    emitText("Write Test success.\r\n");
    emitText("NOTE: This only tests access to the DVWriteIoctl\r\n  Drovlink functionality is not tested\r\n");
    return true;
}

// The shape shared by the power, termination and error reset tests. in may be null with a size of
// 0. The success text means only that the driver accepted the request, since no reply is read.
bool simpleRequest(TestContext &c, DWORD code, void *in, DWORD inSize, const char *success, const char *failure)
{
    if (!ensureOpen(c.device))
        return false;
    if (!control(c.device, code, in, inSize, nullptr, 0)) {
        emitText(failure);
        reportError(0);
        return false;
    }
    emitText(success);
    return true;
}

template <uint8_t Domain, uint8_t On> bool powerTest(TestContext &c)
{
    // The record is the domain and then the switch: Power2Off sends {2, 0}.
    uint8_t record[2] = {Domain, On};
    return simpleRequest(c, IoctlPower, record, 2, "Power Test success.\r\n", "Drovlink Power test failed\r\n");
}

template <uint8_t On> bool terminationTest(TestContext &c)
{
    // A template argument has no address, so it is copied to a local that the request can point
    // at.
    uint8_t on = On;
    return simpleRequest(c, IoctlTermination, &on, 1, "Termination Test success.\r\n",
                         "Drovlink Termination test failed\r\n");
}

bool testResetCanErrors(TestContext &c)
{
    return simpleRequest(c, IoctlResetErrors, nullptr, 0, "ResetCANErrors Test success.\r\n",
                         "Drovlink ResetCANErrors test failed\r\n");
}

void setupLines()
{
    emitText("Setup Test success.\r\n");
    emitText("NOTE: This only tests access to the DVSetupIoctl\r\n  Drovlink functionality is not tested\r\n");
}

bool testSetup(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!ensureOpen(d))
        return false;
    // Both new queues are made before the old ones are touched, so a failure up to this point
    // leaves the device with the pair it had.
    HANDLE rx = makeQueue(MSGQUEUE_NOPRECOMMIT, 1000);
    if (!rx) {
        emitText("Failed\n");
        return false;
    }
    emitText("Msg Q created\n");
    HANDLE err = makeQueue(MSGQUEUE_NOPRECOMMIT, 1000);
    if (!err) {
        // Nothing else holds the first queue yet, so it must be closed here or it would leak.
        CloseMsgQueue(rx);
        emitText("Failed\n");
        return false;
    }
    emitText("Evt Q created\n");
    // They replace the queues held before.
    closeQueues(d);
    // Stored before the request goes out. If the driver then refuses, the device record still owns
    // the handles and the next closeQueues releases them.
    d.receiveQueue = rx;
    d.eventQueue = err;
    if (!setupRequest(d, 0, rx, err, nullptr, 0)) {
        emitText("Setup Termination test failed\r\n");
        reportError(0);
        return false;
    }
    setupLines();
    return true;
}

bool testSetupFlowCtrl(TestContext &c)
{
    if (!ensureOpen(c.device))
        return false;
    // The count passed below must match this array. The queue fields go out as null, and the
    // handles kept in the device record are left alone.
    static const uint8_t kFlow[5] = {31, 5, 4, 0, 1};
    if (!setupRequest(c.device, 0, nullptr, nullptr, kFlow, 5)) {
        emitText("Setup Termination test failed\r\n");
        reportError(0);
        return false;
    }
    setupLines();
    return true;
}

bool configRegister(EngineDevice &d, uint32_t *value)
{
    // The reply is read as raw bytes and only the 32-bit word at offset 8 is used. *value is
    // written only on success, so callers must check the result first.
    std::vector<uint8_t> info(412, 0);
    if (!control(d, IoctlInformation, nullptr, 0, info.data(), 412)) {
        emitText("Drovlink information request failed\r\n");
        reportError(0);
        return false;
    }
    *value = get32(info.data(), 8);
    return true;
}

// First a rate that must be refused, with the right error and without touching the config
// register, then two that must be accepted. The register is read again after each request, because
// a success result alone does not show that the rate was applied.
bool testBaudrate(TestContext &c)
{
    EngineDevice &d = c.device;
    uint32_t config = 0, now = 0;
    if (!ensureOpen(d) || !configRegister(d, &config))
        return false;
    if (setupRequest(d, 9600, nullptr, nullptr, nullptr, 0)) {
        emitText("9600 baud passed, expected failure\r\n");
        return false;
    }
    // Read straight after the failed request, before the next driver call can replace it.
    DWORD err = GetLastError();
    if (err != kUnsupportedRate) {
        emitFormatted("9600 baudrate failed with unexpected error code, %08x\r\n", static_cast<unsigned>(err));
        return false;
    }
    if (!configRegister(d, &now))
        return false;
    if (now != config) {
        emitFormatted("Config registered changed on invalid baudrate %08x -> %08x\r\n", config, now);
        return false;
    }
    struct Step {
        uint32_t rate;
        uint8_t code;
        const char *refused, *wrong;
    };
    // code is the expected low byte of the config register after the rate is set. The steps run in
    // order, so a passing test leaves the line at 500000.
    static const Step kSteps[] = {
        {1000000, 3, "Baurdrate 1000000 Test Failed\r\n",
         "1M Unexpected config register setting, found %08x, expected %08x\r\n"},
        {500000, 7, "Baurdrate 500000 Test Failed\r\n",
         "500K Unexpected config register setting, found %08x, expected %08x\r\n"},
    };
    for (const Step &s : kSteps) {
        if (!setupRequest(d, s.rate, nullptr, nullptr, nullptr, 0)) {
            emitText(s.refused);
            return false;
        }
        if (!configRegister(d, &now))
            return false;
        // Only the low byte may change. If the register was 0x12345678 at the start, code 3 must
        // give 0x12345603 and code 7 must give 0x12345607. The starting value is used both times,
        // so a change in the upper bytes at either step is caught.
        uint32_t want = (config & ~0xFFu) | s.code;
        if (now != want) {
            emitFormatted(s.wrong, now, want);
            return false;
        }
    }
    return true;
}

// The record is the address and the length, 8 bytes in all. The message should come back on the
// receive queue, so that queue must be registered before this is called.
bool inject(EngineDevice &d, const uint8_t *data, uint32_t n)
{
    uint8_t record[8];
    put32(record, 0, address(data));
    put32(record, 4, n);
    if (control(d, IoctlInjectMessage, record, 8, nullptr, 0))
        return true;
    emitFormatted("Inject Message Failure, %08x", static_cast<unsigned>(GetLastError()));
    return false;
}

bool readReceive(EngineDevice &d, uint8_t *buffer, DWORD size, DWORD *count)
{
    // Waits at most 3000 ms, so a message that does not arrive is a failure and not a hang. The
    // count is set to 0 beforehand, so callers can print it after a failed read.
    DWORD flags = 0;
    *count = 0;
    if (ReadMsgQueue(d.receiveQueue, buffer, size, count, 3000, &flags))
        return true;
    emitFormatted("Read Message Queue error, %08x\r\n", static_cast<unsigned>(GetLastError()));
    return false;
}

// Injects n bytes of pattern k * step, then reads them back into the buffer.
bool loopOnce(EngineDevice &d, std::vector<uint8_t> &work, uint32_t n, unsigned step)
{
    // Only the injection happens here; the caller reads back with readReceive, so several messages
    // can be under way at once. Values wrap at 256: with step 2, byte 127 is 254 and byte 128 is 0
    // again. work must hold at least n bytes.
    for (uint32_t k = 0; k < n; ++k)
        work[k] = uint8_t(k * step);
    if (!inject(d, work.data(), n))
        return false;
    return true;
}

bool checkPattern(const std::vector<uint8_t> &work, DWORD count, uint32_t n, unsigned step)
{
    // The length comes first, so a short message is not compared against bytes it did not deliver.
    if (count != n)
        return false;
    for (uint32_t k = 0; k < n; ++k)
        if (work[k] != uint8_t(k * step))
            return false;
    return true;
}

// Four stages: a small message, a large one, three in a row, and an event on the other queue. The
// first failure ends the test, so a later stage can rely on the queues having been emptied by the
// earlier ones.
bool testMsgQueue(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!ensureQueues(d))
        return false;
    // The same size as the largest message ensureQueues allows, so a message that fits its queues
    // fits here.
    std::vector<uint8_t> work(50000, 0);
    DWORD count = 0;
    // Small.
    bool ok = loopOnce(d, work, 10, 1);
    // The same buffer is used for sending and receiving. Overwriting the sent pattern ensures that
    // a match below comes from the queue and not from leftovers.
    memset(work.data(), 0xAA, 10);
    if (!ok || !readReceive(d, work.data(), 50000, &count) || !checkPattern(work, count, 10, 1)) {
        emitText("Failed small message test.\r\n");
        return false;
    }
    // Large.
    ok = loopOnce(d, work, 40000, 2);
    if (!ok)
        emitText("Failed Step 1.\r\n");
    memset(work.data(), 0xAA, 40000);
    bool read = ok && readReceive(d, work.data(), 50000, &count);
    if (!read) {
        emitText("Failed Step 2.\r\n");
        emitFormatted("Failed Step 3. count expected %d, found %d\r\n", 40000, static_cast<int>(count));
    } else if (count != 40000) {
        emitFormatted("Failed Step 3. count expected %d, found %d\r\n", 40000, static_cast<int>(count));
        read = false;
    } else {
        // Does the work of checkPattern by hand, so that the first wrong byte can be reported with
        // its position. Clearing read ends the loop after that one report.
        for (uint32_t k = 0; k < 40000 && read; ++k)
            if (work[k] != uint8_t(2 * k)) {
                emitFormatted("Failed Step 4, byte %d, found %d.\r\n", static_cast<int>(k), work[k]);
                read = false;
            }
    }
    if (!read) {
        emitText("Failed large message test.\r\n");
        return false;
    }
    // Several, read back in order.
    static const uint32_t kSizes[3] = {5, 30000, 300};
    static const unsigned kSteps[3] = {3, 4, 5};
    // All three are injected before the first is read. Each pattern overwrites the one before it
    // in work, so the checks below pass only if the contents were copied at injection. The
    // different sizes and steps reveal a change of order.
    for (int i = 0; i < 3 && ok; ++i)
        ok = loopOnce(d, work, kSizes[i], kSteps[i]);
    for (int i = 0; i < 3 && ok; ++i) {
        memset(work.data(), 0xAA, 50000);
        ok = readReceive(d, work.data(), 50000, &count) && checkPattern(work, count, kSizes[i], kSteps[i]);
    }
    if (!ok) {
        emitText("Failed multiple messages test.\r\n");
        return false;
    }
    // An event on the error queue.
    uint8_t words[16] = {};
    // Two distinct words fill the first 8 of the 16 bytes. The rest stay zero and are not compared
    // below.
    put32(words, 0, 0x12345678);
    put32(words, 4, 0x5555AAAA);
    if (!control(d, IoctlInjectEvent, words, 16, nullptr, 0)) {
        emitText("Raw Inject Event Failed.\r\n");
        return false;
    }
    uint8_t event[16] = {};
    DWORD flags = 0;
    // Events arrive on their own queue, not on the receive queue, so readReceive cannot be used
    // here.
    if (!ReadMsgQueue(d.eventQueue, event, 16, &count, 3000, &flags)) {
        emitFormatted("Read Even error, %08x\r\n", static_cast<unsigned>(GetLastError()));
        emitText("Read Event Queue Failed\r\n");
        return false;
    }
    if (count != 16) {
        emitFormatted("Read Event Queue Byte Count is wrong. found %d, expected %d\r\n", static_cast<int>(count), 16);
        // Prints at most 10 bytes and no more than actually arrived.
        for (DWORD i = 0; i < count && i < 10; ++i)
            emitFormatted("  %02x", event[i]);
        emitText("\r\n");
        return false;
    }
    if (get32(event, 0) != 0x12345678 || get32(event, 4) != 0x5555AAAA) {
        emitFormatted("EventMsg payload incorrect. Found %08x %08x\r\n", get32(event, 0), get32(event, 4));
        return false;
    }
    return true;
}

bool testRead(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!ensureOpen(d))
        return false;
    emitText("RX>> Waiting Packet...\r\n");
    // Nothing is injected here: the packet must come from the link within the wait in readReceive.
    // One longer than 100 bytes does not fit the buffer and makes the read fail.
    uint8_t buffer[100] = {};
    DWORD count = 0;
    if (!readReceive(d, buffer, sizeof buffer, &count))
        return false;
    emitText("RX>> Packet read! Content:\r\n");
    emitFormatted("RX>> Bytes Read %08x:\r\n", static_cast<unsigned>(count));
    // One line for each byte, padded to eight digits, so 0x05 prints as 00000005.
    for (DWORD i = 0; i < count; ++i)
        emitFormatted("RX>> %08x\r\n", buffer[i]);
    return true;
}

// Closing has no result to check, so the test passes in any case. Tests after it open the device
// again through ensureOpen.
bool testClose(TestContext &c)
{
    closeSequence(c.device);
    return true;
}

// Ties command names to functions. The numbers in tableTestOf are row positions in g_tableTests,
// so the two tables have to be changed together. The harness gets the length from sizeof, so a new
// row needs no count.
const TestEntry kTests[] = {
    {"Hello", testHello},
    {"AdvFeats", tableTestOf<0>},
    {"AdvFeatInit", tableTestOf<1>},
    {"AutoNavSetup", fixedTest<kAutoNavSetup>},
    {"Baudrate", testBaudrate},
    {"ContentCap", tableTestOf<2>},
    {"CurrentLang", fixedTest<kCurrentLang>},
    {"GraphicCap", fixedTest<kGraphicCap>},
    {"InitComplete", fixedTest<kInitComplete>},
    {"MsgQueue", testMsgQueue},
    {"Power1On", powerTest<1, 1>},
    {"Power1Off", powerTest<1, 0>},
    {"Power2On", powerTest<2, 1>},
    {"Power2Off", powerTest<2, 0>},
    {"PrinterInfo", tableTestOf<3>},
    {"ProcID", fixedTest<kProcId>},
    {"ProductInfo", tableTestOf<4>},
    {"Read", testRead},
    {"ResetCANErrors", testResetCanErrors},
    {"SetBootMode", fixedTest<kSetBootMode>},
    {"Setup", testSetup},
    {"SetupFlowCtrl", testSetupFlowCtrl},
    {"SystemStatus", fixedTest<kSystemStatus>},
    {"TerminationOff", terminationTest<0>},
    {"TerminationOn", terminationTest<1>},
    {"TitleCap", fixedTest<kTitleCap>},
    {"Write", testWrite},
    {"BadExit", testBadExit},
    {"BadIoctl", testBadIoctl},
    {"DumpAll", testDumpAll},
    {"HeaderCompatibility", testHeaderCompatibility},
    {"WaitASecond", testWaitASecond},
    {"WaitAMinute", testWaitAMinute},
    {"WaitForMe", testWaitForMe},
    {"Activate", testActivate},
    {"DumpRegistry", testDumpRegistry},
    {"Events", testEvents},
    {"Open", testOpen},
    {"Registry", testRegistry},
    {"Close", testClose},
};

// Gives the harness a way to release the queues before it closes the device. It does nothing if
// closeSequence has already released them.
void beforeClose(EngineDevice &d) { closeQueues(d); }

// Selecting the data also puts the table tests back to their first entries.
void chooseDevice0() { selectData(&device0Data()); }

// Filled in by position, so the order here must follow the fields of HarnessDesc. The test count
// is computed from the table and stays right when tests are added.
const HarnessDesc kDrovlink = {Harness::Link,
                               "DrovlinkTest - Goodbye\r\n",
                               u"Drivers\\QV\\Print\\Drovlink",
                               u"DVC1:",
                               kTests,
                               sizeof kTests / sizeof kTests[0],
                               nullptr,
                               beforeClose,
                               0,
                               {},
                               "DrovlinkTest",
                               "Drovlink",
                               u"DVC1:",
                               chooseDevice0,
                               checkHeader};

DataEntry entry(std::initializer_list<uint8_t> bytes)
{
    // The count comes from the list, and the bytes after it stay zero. The braces on this line
    // zero the whole array first.
    DataEntry e{uint32_t(bytes.size()), {}};
    size_t i = 0;
    for (uint8_t b : bytes)
        if (i < sizeof e.bytes)
            e.bytes[i++] = b;
    return e;
}

// The product's texts, each after its length byte, and a closing zero.
DataEntry productEntry()
{
    // The texts have 15, 13 and 7 characters. With a length byte for each and the closing zero
    // that makes 16 + 14 + 8 + 1 = 39 bytes, which DataEntry::bytes must be able to hold.
    std::vector<uint8_t> bytes;
    for (const char *text : {"VARNOTH IMAGING", "Tarsk MFP 700", "1.0.0.0"}) {
        // The length leaves out the terminating zero, which is not copied either. It is a single
        // byte, so a text may have at most 255 characters.
        bytes.push_back(uint8_t(strlen(text)));
        bytes.insert(bytes.end(), text, text + strlen(text));
    }
    bytes.push_back(0);
    DataEntry e{uint32_t(bytes.size()), {}};
    memcpy(e.bytes, bytes.data(), bytes.size());
    return e;
}

} // namespace

// The tables are static, built on the first call and kept until the program ends, so selectData
// can store the returned address.
const DeviceData &device0Data()
{
    static const DataEntry kAdvFeats[] = {entry({0x04, 0x00, 0x00, 0x10, 0x00}), entry({0x04, 0xcc, 0x49, 0xf0, 0x21})};
    // In each entry the second byte is the number of bytes after it: 0x03 is followed by three,
    // 0x04 in the last one by four. Keep that in step when an entry is edited.
    static const DataEntry kAdvFeatInit[] = {
        entry({0x01, 0x03, 0x00, 0x00, 0x10}),
        entry({0x00, 0x03, 0x00, 0x00, 0x10}),
        entry({0x01, 0x02, 0x04, 0x00}),
        entry({0x00, 0x02, 0x04, 0x00}),
        entry({0x01, 0x02, 0x00, 0x01}),
        entry({0x00, 0x02, 0x00, 0x01}),
        entry({0x01, 0x02, 0x80, 0x00}),
        entry({0x00, 0x02, 0x80, 0x00}),
        entry({0x01, 0x04, 0x00, 0x00, 0x00, 0x20}),
    };
    static const DataEntry kContentCap[] = {
        entry({0x0a, 0x04, 0x14, 0x04, 0x0e, 0x30, 0x00, 0x40, 0x00, 0xa0, 0x00, 0x40, 0x00})};
    static const DataEntry kPrinterInfo[] = {
        entry({0x01, 0x02, 0x01, 0x03, 0x02, 0x01, 0x41, 0x01, 0x32, 0x02, 0xa0, 0x00, 0x50})};
    static const DataEntry kProductInfo[] = {productEntry()};
    // The sizes are written by hand and must match the arrays above. Too small a number hides
    // entries, and too large a one makes tableTest read past the end.
    static const DeviceData kData = {
        {kAdvFeats, 2}, {kAdvFeatInit, 9}, {kContentCap, 1}, {kPrinterInfo, 1}, {kProductInfo, 1}};
    return kData;
}

// Null is allowed and means no device. The positions are reset along with the data, because an
// index into one device's list has no meaning in another's.
void selectData(const DeviceData *data)
{
    g_data = data;
    for (TableTest &t : g_tableTests)
        t.position = 0;
}

// Tells the user about a mismatch but returns nothing, so the caller goes on in either case. The
// same 8 bytes serve as input and output.
void checkHeader(EngineDevice &d)
{
    uint8_t record[8];
    put32(record, 0, 3);
    put32(record, 4, 0xFFFFFFFFu);
    if (control(d, IoctlHeader, record, 8, record, 8))
        return;
    // A driver that does not know the request at all gets the milder text. Any other error means
    // it looked at the record and refused it.
    if (GetLastError() == kUnknownCode)
        emitText("Possibly incompatible header file detected. Proceeding anyway.\r\n");
    else
        emitText("Header file incompatibility detected\r\n");
}

bool ensureQueues(EngineDevice &d)
{
    // A complete pair is kept as it is, whatever message size it was made with, and is not
    // registered again.
    if (d.receiveQueue && d.eventQueue)
        return true;
    if (!ensureOpen(d))
        return false;
    // Only the missing queue is created. MSGQUEUE_ALLOW_BROKEN keeps this end usable while nobody
    // holds the writing end, which is the case until the driver has been given the queue.
    if (!d.receiveQueue && !(d.receiveQueue = makeQueue(MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN, 50000))) {
        emitText("Test Host Failure: Unable to create rx message queue.");
        closeQueues(d);
        return false;
    }
    if (!d.eventQueue && !(d.eventQueue = makeQueue(MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN, 50000))) {
        emitText("Test Host Failure: Unable to create error message queue.");
        closeQueues(d);
        return false;
    }
    if (!setupRequest(d, 0, d.receiveQueue, d.eventQueue, nullptr, 0)) {
        // On each failure after the device is open both queues are closed, so no pair stays behind
        // that looks ready but is unknown to the driver. The next call then starts afresh.
        closeQueues(d);
        return false;
    }
    return true;
}

bool sendMessage(EngineDevice &d, uint16_t id, uint8_t a, uint8_t b, const uint8_t *data, uint32_t n)
{
    if (!ensureOpen(d))
        return false;
    uint8_t record[12] = {};
    memcpy(record, &id, 2);
    // b goes before a in the record, the reverse of the argument order. For the Write test
    // (0x2401, 4, 31), a little-endian machine gives the bytes 01 24 1f 04, then the length 1 and
    // the address of the data.
    record[2] = b;
    record[3] = a;
    put32(record, 4, n);
    put32(record, 8, address(data));
    return control(d, IoctlWrite, record, sizeof record, nullptr, 0) != FALSE;
}

void closeSequence(EngineDevice &d)
{
    // The queues go first, while the device they were registered with is still open.
    closeQueues(d);
    closeDevice(d);
}

const HarnessDesc &drovlinkHarness() { return kDrovlink; }

int DrovlinkTestMain(int argc, WCHAR **argv)
{
    // The selection and the positions are globals that outlast a run. Clearing them makes a second
    // run in the same process start like the first, with no data until a device is chosen.
    selectData(nullptr);
    return runHarness(kDrovlink, argc, argv);
}

} // namespace drovlinktest
