// BusProbe's tests: the common ones it has, the engine sequences over the bus, and the bus
// driver's own (a failed download, two queued events, the signal loop-backs).
#include <string.h>

#include <memory>
#include <mutex>
#include <vector>

#include "BusProbe.h"
#include "msgqueue.h"

using namespace enginetests;

namespace busprobe {

namespace {

unsigned handleNumber(HANDLE h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

void put16(uint8_t *p, size_t at, uint16_t v) { memcpy(p + at, &v, 2); }
uint16_t get16(const uint8_t *p, size_t at)
{
    uint16_t v;
    memcpy(&v, p + at, 2);
    return v;
}

BOOL control(EngineDevice &d, DWORD code, void *in, DWORD inSize, void *out, DWORD outSize)
{
    DWORD got = 0;
    return DeviceIoControl(d.device, code, in, inSize, out, outSize, &got, nullptr);
}

bool testHello(TestContext &)
{
    emitText("BusProbe\r\n");
    emitFormatted("  File: %s\r\n", __FILE__);
    emitFormatted("  Timestamp: %s %s\r\n", __DATE__, __TIME__);
    return true;
}

// One 16-byte event from the held queue within ms; false with the last error.
bool readEvent(EngineDevice &d, DWORD ms, uint32_t *type, uint32_t *subtype)
{
    emitFormatted("Reading event queue. handle = %08x\r\n", handleNumber(d.eventQueue));
    uint8_t event[16] = {};
    DWORD read = 0, flags = 0;
    if (!ReadMsgQueue(d.eventQueue, event, sizeof event, &read, ms, &flags))
        return false;
    memcpy(type, event, 4);
    memcpy(subtype, event + 4, 4);
    return true;
}

bool injectEvent(EngineDevice &d, uint32_t type, uint32_t subtype)
{
    uint8_t in[8];
    memcpy(in, &type, 4);
    memcpy(in + 4, &subtype, 4);
    if (control(d, 0x1B219C, in, 8, nullptr, 0))
        return true;
    DWORD err = GetLastError();
    emitFormatted("Error trying to inject event. err = %d\r\n", static_cast<int>(err));
    reportError(err);
    return false;
}

bool testDownloadFail(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!initEngine(c))
        return false;
    emitFormatted("EEC80 = %04x", queryWord(d, 0x3E00));
    emitFormatted("EEC81 = %04x", queryWord(d, 0x3F01));
    emitFormatted("EEC82 = %04x", queryWord(d, 0x4000));
    struct Step {
        uint16_t words[2];
        int n;
        const char *line;
    };
    static const Step kSteps[] = {
        {{0x4101, 0}, 1, "EEC83 = %04x"},
        {{0xD223, 0}, 1, "EC-M2b transfer data = %04x"},
        {{0x0001, 0x0001}, 2, "download error code = %04x"},
        {{0xD2C0, 0}, 1, "EC-M2c cancel upgrade = %04x"},
        {{0x0001, 0}, 1, "SR0 = %04x"},
        {{0x4401, 0}, 1, "EEC86 = %04x"},
    };
    for (const Step &s : kSteps) {
        WordPacket p(d);
        emitFormatted(s.line, p.downloadCommand(s.words, s.n));
    }
    emitFormatted("SR0 = %04x", queryWord(d, 0x0001));
    return true;
}

bool testMsgQueues(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!ensureOwnQueue(d))
        return false;
    emitFormatted("Event Queue handle: %08x\r\n", handleNumber(d.eventQueue));
    if (!injectEvent(d, 1, 2) || !injectEvent(d, 2, 4))
        return false;
    struct Expect {
        uint32_t type, subtype;
        const char *failed, *badType, *badSubtype;
    };
    static const Expect kEvents[] = {
        {1, 2, "Event 1 test failed. err=%d\r\n", "Unexpected eventType, Event 1. Found %d, expected %d\r\n",
         "Unexpected eventSubtype, Event 1. Found %d, expected %d\r\n"},
        {2, 4, "Event 2 test failed. err=%d\r\n", "Unexpected eventType Event 2. Found %d, expected %d\r\n",
         "Unexpected eventSubtype Event 2. Found %d, expected %d\r\n"},
    };
    for (const Expect &e : kEvents) {
        uint32_t type = 0, subtype = 0;
        if (!readEvent(d, 10000, &type, &subtype)) {
            DWORD err = GetLastError();
            emitFormatted(e.failed, static_cast<int>(err));
            reportError(err);
            return false;
        }
        if (type != e.type) {
            emitFormatted(e.badType, static_cast<int>(type), static_cast<int>(e.type));
            return false;
        }
        if (subtype != e.subtype) {
            emitFormatted(e.badSubtype, static_cast<int>(subtype), static_cast<int>(e.subtype));
            return false;
        }
    }
    return true;
}

bool signalLoopBack(TestContext &c, uint32_t bits)
{
    EngineDevice &d = c.device;
    bool ok = ensureDriverQueue(d);
    emitFormatted("Event Queue handle: %08x\r\n", handleNumber(d.eventQueue));
    if (ok) {
        emitFormatted("Setting events: %08x\r\n", bits);
        ok = control(d, IoctlLoopBack, &bits, 4, nullptr, 0) != FALSE;
    }
    if (!ok) {
        DWORD err = GetLastError();
        emitFormatted("Error in SignalLoopBack Test. error=%d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    uint32_t type = 0, subtype = 0;
    if (!readEvent(d, 10000, &type, &subtype)) {
        DWORD err = GetLastError();
        emitFormatted("Read Signal Event test failed. err=%d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    emitFormatted("Received Signal Event: %08x:%08x\r\n", type, subtype);
    // The device handle goes; the event queue stays held.
    closeDevice(d);
    emitText("Test::TestSignalLoopBack: Success\r\n");
    return true;
}

template <uint32_t Bits> bool loopBack(TestContext &c) { return signalLoopBack(c, Bits); }

bool queryMany(EngineDevice &d, const uint16_t *words, int n, uint16_t *replies)
{
    WordPacket p(d);
    for (int k = 0; k < n; ++k)
        p.pushWord(words[k]);
    bool ok = p.send();
    for (int k = 0; k < n; ++k)
        replies[k] = p.reply(k);
    return ok;
}

bool resetComm(EngineDevice &d)
{
    uint32_t value = 0x400;
    return control(d, IoctlCommReset, &value, 4, nullptr, 0) != FALSE;
}

bool stateBits(EngineDevice &d, uint32_t mask, uint32_t *state)
{
    *state = 0;
    return control(d, IoctlStateBits, &mask, 4, state, 4) != FALSE;
}

bool openForSequence(EngineDevice &d)
{
    ensureOpen(d);
    return true;
}

void beforeClose(EngineDevice &d) { withdrawQueue(d); }

const TestEntry kTests[] = {
    {"Hello", testHello},
    {"Open", testOpen},
    {"DumpAll", testDumpAll},
    {"DownloadFail", testDownloadFail},
    {"MsgQueues", testMsgQueues},
    {"TestTOPSignalLoopBack", loopBack<0x00000002>},
    {"TestCCRTSignalLoopBack", loopBack<0x00000001>},
    {"TestPFEDSignalLoopBack", loopBack<0x00000008>},
    {"TestPDLVSignalLoopBack", loopBack<0x00000010>},
    {"TestTOPRSignalLoopBack", loopBack<0x00000800>},
    {"TestTOP_DSignalLoopBack", loopBack<0x00004000>},
    {"TestCCRT_DSignalLoopBack", loopBack<0x00002000>},
    {"TestPFED_DSignalLoopBack", loopBack<0x00008000>},
    {"TestPDLV_DSignalLoopBack", loopBack<0x00010000>},
    {"TestTOPR_DSignalLoopBack", loopBack<0x00001000>},
    {"Activate", testActivate},
    {"Open1", testOpen1},
    {"Open2", testOpen2},
    {"Open3", testOpen3},
    {"DumpRegistry", testDumpRegistry},
    {"Registry", testRegistry},
    {"HeaderCompatibility", testHeaderCompatibility},
    {"BadIoctl", testBadIoctl},
    {"BadExit", testBadExit},
    {"SetDiagnosticMode", testSetDiagnosticMode},
    {"PowerResume", testPowerResume},
    {"PowerSuspend", testPowerSuspend},
    {"Peek", testPeek},
    {"Events", testEvents},
    {"Suck", testSuck},
    {"WaitForMe", testWaitForMe},
    {"WaitAMinute", testWaitAMinute},
    {"Enums", testEnums},
    {"ColorMode", testColorMode},
    {"MonoMode", testMonoMode},
    {"EngineInit", testEngineInit},
    {"EngineInfo", testEngineInfo},
    {"FavoriteSRs", testFavoriteSRs},
    {"MakeReservation", testMakeReservation},
    {"mr", testMakeReservation},
    {"StartPrint1", testStartPrint1},
    {"sp", testStartPrint1},
    {"StartPrint", testStartPrint},
    {"MoveOnePage", testMoveOnePage},
    {"MoveManyPages", testMoveManyPages},
    {"Gaps", testGaps},
    {"MovePaper", testMovePaper},
    {"MovePaper5", testMovePaper5},
};

const HarnessDesc kBusProbe = {
    Harness::Bus,
    "BusProbe - Goodbye\r\n",
    u"Drivers\\QV\\Print\\EngBus",
    u"CED1:",
    kTests,
    sizeof kTests / sizeof kTests[0],
    nullptr,
    beforeClose,
    0,
    {queryWord, openForSequence, nullptr, ensureDriverQueue, queryMany, resetComm, stateBits},
    "BusProbe",
    "EngBus",
    u"CED1:"};

} // namespace

WordPacket::WordPacket(EngineDevice &d) : m_device(d)
{
    memset(m_send, 0, sizeof m_send);
    memset(m_reply, 0, sizeof m_reply);
    memset(m_downloadIn, 0, sizeof m_downloadIn);
    memset(m_downloadOut, 0, sizeof m_downloadOut);
    put32(m_send, 36, 500);
}

uint32_t WordPacket::get32(const uint8_t *p, size_t at)
{
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}
void WordPacket::put32(uint8_t *p, size_t at, uint32_t v) { memcpy(p + at, &v, 4); }

void WordPacket::pushWord(uint16_t word)
{
    uint32_t n = count();
    if (n >= kMaxWords - 1)
        return;
    put16(m_send, 4 + 2 * n, oddParity(word));
    put32(m_send, 0, n + 1);
}

bool WordPacket::send()
{
    m_ok = true;
    if (!control(m_device, IoctlSendWords, m_send, sizeof m_send, m_reply, sizeof m_reply)) {
        DWORD err = GetLastError();
        emitText("Packet Send/Return Error: ");
        reportError(err);
        m_ok = false;
    }
    return m_ok;
}

uint16_t WordPacket::reply(int k) const
{
    return k >= 0 && k < kMaxWords ? uint16_t(get16(m_reply, 4 + 2 * size_t(k)) & 0xFFFE) : 0;
}

uint16_t WordPacket::downloadCommand(const uint16_t *words, int n)
{
    if (n < 0 || n > kMaxDownloadWords)
        n = 0;
    put32(m_downloadIn, 0, uint32_t(n));
    for (int k = 0; k < n; ++k) {
        put16(m_downloadIn, 4 + 2 * size_t(k), words[k]);
        put16(m_downloadIn, 1028 + 2 * size_t(k), 0xFFFF);
    }
    if (!control(m_device, IoctlDownload, m_downloadIn, sizeof m_downloadIn, m_downloadOut, sizeof m_downloadOut)) {
        emitFormatted("Download Error Code  = %04x\r\n", get16(m_downloadOut, 2052));
        emitFormatted("Download Error Index = %04x\r\n", get16(m_downloadOut, 2056));
        emitFormatted("Download Error STS   = %04x\r\n", get16(m_downloadOut, 2058));
    }
    return get16(m_downloadOut, 2058);
}

uint16_t queryWord(EngineDevice &d, uint16_t word)
{
    WordPacket p(d);
    p.pushWord(word);
    p.send();
    return p.reply(0);
}

// A held queue outlives the device handle (a loop-back test closes it): the device is opened
// again whether or not a queue is held.
bool ensureDriverQueue(EngineDevice &d)
{
    if (!ensureOpen(d))
        return false;
    if (d.eventQueue)
        return true;
    uint32_t handle = 0;
    if (!control(d, IoctlEventQueue, nullptr, 0, &handle, 4)) {
        DWORD err = GetLastError();
        emitFormatted("Unable to obtain event queue handle. err = %d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    d.eventQueue = reinterpret_cast<HANDLE>(uintptr_t(handle));
    return true;
}

bool ensureOwnQueue(EngineDevice &d)
{
    if (!ensureOpen(d))
        return false;
    if (d.eventQueue)
        return true;
    MSGQUEUEOPTIONS options = {sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 10, 16, TRUE};
    HANDLE q = CreateMsgQueue(nullptr, &options);
    uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(q));
    if (!q || !control(d, IoctlRegisterQueue, &handle, 4, nullptr, 0)) {
        DWORD err = GetLastError();
        if (q)
            CloseMsgQueue(q);
        emitFormatted("Unable to obtain event queue handle. err = %d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    d.eventQueue = q;
    return true;
}

bool withdrawQueue(EngineDevice &d)
{
    if (!d.eventQueue)
        return true;
    // A loop-back test closed the device and kept the queue: opened again for the withdrawal.
    if ((!d.device && !openDevice(d)) || !control(d, IoctlWithdrawQueue, nullptr, 0, nullptr, 0))
        return false;
    CloseMsgQueue(d.eventQueue);
    d.eventQueue = nullptr;
    return true;
}

const HarnessDesc &busProbeHarness() { return kBusProbe; }

int BusProbeMain(int argc, WCHAR **argv) { return runHarness(kBusProbe, argc, argv); }

int invokeEngineCommand(const char *command)
{
    const HarnessDesc *before = harness();
    setHarness(&kBusProbe);
    EngineDevice device;
    TestContext context(device, kBusProbe.startColour);
    int result = command ? dispatchTest(command, context) : 0;
    setHarness(before);
    // No thread of the bus harness outlives a test: the call's device goes with it.
    closeWithPreamble(device);
    return result;
}

} // namespace busprobe

// The entry other modules find by name in the program image.
extern "C" __attribute__((visibility("default"))) int InvokeEngineCommand(const char *command)
{
    return busprobe::invokeEngineCommand(command);
}
