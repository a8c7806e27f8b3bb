// SerProbe's tests: the common ones it has and the serial driver's own.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SerProbe.h"
#include "msgqueue.h"

using namespace enginetests;

namespace serprobe {

namespace {

uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

unsigned handleNumber(HANDLE h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

bool testHello(TestContext &)
{
    emitText("SerProbe\r\n");
    emitFormatted("  File: %s\r\n", __FILE__);
    emitFormatted("  Timestamp: %s %s\r\n", __DATE__, __TIME__);
    return true;
}

// The frame vectors, stored as the harness keeps them.
const char kVectors[] =
    ".Packet: 00 00 a1.Frame: 89 00 00 a1 a5 cb 8a"
    ".Packet: 02 01 c0.Frame: 89 02 01 c0 84 1d 8a"
    ".Packet: 01 00 c8 00 02.Frame: 89 01 00 c8 00 02 05 45 8a"
    ".Packet: 80 00 02 00 07 00 20.Frame: 89 80 00 02 00 07 00 20 4e 88 a8 8a";

struct Vector {
    std::vector<uint8_t> packet; // flag byte first
    std::vector<uint8_t> frame;
};

std::vector<uint8_t> hexBytes(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 2 < text.size() + 1; ++i)
        if (text[i] == ' ' && i + 2 < text.size()) {
            out.push_back(static_cast<uint8_t>(strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        }
    return out;
}

std::vector<Vector> vectors()
{
    std::vector<Vector> out;
    std::string all = kVectors;
    size_t at = 0;
    while (at < all.size()) {
        size_t p = all.find(".Packet:", at), f = all.find(".Frame:", at);
        if (p != at || f == std::string::npos)
            emitText("Bad packet sample data. (Test defect)\n");
        if (f == std::string::npos)
            break;
        size_t next = all.find(".Packet:", f);
        if (next == std::string::npos)
            next = all.size();
        size_t pStart = p == std::string::npos ? at : p + 8;
        Vector v;
        v.packet = hexBytes(all.substr(pStart, f - pStart));
        v.frame = hexBytes(all.substr(f + 7, next - f - 7));
        out.push_back(v);
        at = next;
    }
    return out;
}

void printVector(const Vector &v)
{
    emitFormatted("Packet: (%02x)", v.packet.empty() ? 0 : v.packet[0]);
    for (size_t i = 1; i < v.packet.size(); ++i)
        emitFormatted(" %02x", v.packet[i]);
    emitText("\r\nFrame:   ");
    for (uint8_t b : v.frame)
        emitFormatted(" %02x", b);
    emitText("\r\n");
}

bool testFrame(TestContext &c)
{
    if (!ensureOpen(c.device))
        return false;
    for (const Vector &v : vectors()) {
        uint8_t in[72] = {}, out[144] = {};
        size_t n = v.packet.empty() ? 0 : v.packet.size() - 1;
        put32(in, static_cast<uint32_t>(n));
        for (size_t i = 0; i < v.packet.size() && i < 68; ++i)
            in[4 + i] = v.packet[i];
        DWORD got = 0;
        if (!DeviceIoControl(c.device.device, IoctlCodeFrame, in, sizeof in, out, sizeof out, &got, nullptr)) {
            DWORD err = GetLastError();
            emitFormatted("Frame test failed. error=%d\r\n", static_cast<int>(err));
            reportError(err);
            return false;
        }
        uint32_t count = get32(out);
        if (count != v.frame.size()) {
            emitFormatted("Frame size mismatch. Found %d, expected %d\r\n", static_cast<int>(count),
                          static_cast<int>(v.frame.size()));
            return false;
        }
        if (memcmp(out + 4, v.frame.data(), count) != 0) {
            emitText("Frame data mismatch\r\n");
            printVector(v);
            emitText("Found:");
            for (uint32_t i = 0; i < count; ++i)
                emitFormatted(" %02x", out[4 + i]);
            emitText("\r\n");
            return false;
        }
    }
    return true;
}

bool testPacket(TestContext &c)
{
    if (!ensureOpen(c.device))
        return false;
    for (const Vector &v : vectors()) {
        uint8_t in[144] = {}, out[72] = {};
        put32(in, static_cast<uint32_t>(v.frame.size()));
        memcpy(in + 4, v.frame.data(), v.frame.size() < 140 ? v.frame.size() : 140);
        DWORD got = 0;
        if (!DeviceIoControl(c.device.device, IoctlDecodeFrame, in, sizeof in, out, sizeof out, &got, nullptr)) {
            DWORD err = GetLastError();
            emitFormatted("Packet test failed. error=%d\r\n", static_cast<int>(err));
            reportError(err);
            return false;
        }
        uint32_t count = get32(out);
        size_t want = v.packet.empty() ? 0 : v.packet.size() - 1;
        if (count != want) {
            emitFormatted("Packet size mismatch. Found %d, expected %d\r\n", static_cast<int>(count),
                          static_cast<int>(want));
            return false;
        }
        if (!v.packet.empty() && out[4] != v.packet[0]) {
            emitFormatted("Packet flag byte mismatch. Found %02x, expected %02x\r\n", out[4], v.packet[0]);
            return false;
        }
        if (count && memcmp(out + 5, v.packet.data() + 1, count) != 0) {
            emitText("Packet data mismatch\r\n");
            printVector(v);
            emitText("Found:");
            for (uint32_t i = 0; i < count; ++i)
                emitFormatted(" %02x", out[5 + i]);
            emitText("\r\n");
            return false;
        }
    }
    return true;
}

bool testBoardId(TestContext &c)
{
    if (!ensureOpen(c.device))
        return false;
    emitFormatted("Formatter ID:0x%x\r\n", c.device.boardId);
    emitText(productLine(c.device.boardId));
    return true;
}

bool testBaudrateReset(TestContext &c)
{
    emitText("In Baudrate Reset\r\n");
    if (!setHighRate(c.device)) {
        emitText("Set baudrate failed.\r\n");
        return false;
    }
    DWORD got = 0;
    if (!DeviceIoControl(c.device.device, IoctlResetRate, nullptr, 0, nullptr, 0, &got, nullptr)) {
        emitText("Reset baudarate failed.\r\n");
        return false;
    }
    emitText("Success, baudrate now set to simulatate a partial reset\r\n");
    emitFormatted("Engine at %d, Formatter at 9600\r\n", static_cast<int>(c.device.highRate));
    return true;
}

void printLastError(const char *format)
{
    DWORD err = GetLastError();
    emitFormatted(format, static_cast<unsigned>(err));
    reportError(err);
}

bool testBaudrate(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!ensureOpen(d))
        return false;
    const uint32_t target = 230000;
    emitFormatted("Test baudrate %d. Expect success.\r\n", static_cast<int>(target));
    uint8_t in[4], out[8] = {};
    put32(in, target);
    DWORD got = 0;
    auto difference = [](uint32_t formatter, uint32_t engine) {
        double f = formatter, e = engine;
        return f + e > 0 ? fabs(f - e) * 200.0 / (f + e) : 0.0;
    };
    if (!DeviceIoControl(d.device, IoctlSetRate, in, sizeof in, out, sizeof out, &got, nullptr)) {
        DWORD err = GetLastError();
        emitFormatted(
            "Set Baudrate Failed: err = %08x.\r\n  baudrate = %d. formatter = %d, engine = %d\r\n"
            "  Difference %4.1f%%.\r\n",
            static_cast<unsigned>(err), static_cast<int>(target), static_cast<int>(get32(out + 4)),
            static_cast<int>(get32(out)), difference(get32(out + 4), get32(out)));
        reportError(err);
        return false;
    }
    d.targetRate = target;
    d.engineRate = get32(out);
    d.formatterRate = get32(out + 4);
    emitFormatted("Test::SetBaudrate success.\r\n  target %d, formatter %d, engine %d.\r\n  Difference %4.1f%%.\r\n",
                  static_cast<int>(d.targetRate), static_cast<int>(d.formatterRate), static_cast<int>(d.engineRate),
                  difference(d.formatterRate, d.engineRate));
    emitText("Baudrate set, testing various packet sizes\r\n");
    for (int n = 1; n <= 5; ++n) {
        CommandPacket p(d);
        p.timeout(1000);
        for (int k = 0; k < n; ++k)
            p.pushWord(0x0092);
        if (!p.exchange()) {
            printLastError("Send Return Error. err = %08x\r\n");
            return false;
        }
        if (p.replyCount() != uint32_t(2 * n)) {
            emitFormatted("Send Return Count error. count = %d, expected = %d\r\n", static_cast<int>(p.replyCount()),
                          2 * n);
            return false;
        }
        emitFormatted("Success, %d command packet\r\n", n);
    }
    return true;
}

// One send-return of bytes and its check against each byte plus 3; prefix: "" or "%d: ".
bool sendReturnOnce(EngineDevice &d, const uint8_t *bytes, uint32_t n, uint32_t timeout, int repetition)
{
    CommandPacket p(d);
    p.fill(0x55, 0xAA);
    for (uint32_t i = 0; i < n; ++i)
        p.pushByte(bytes[i]);
    p.timeout(timeout);
    std::string lead = repetition < 0 ? "" : std::to_string(repetition) + ": ";
    if (!p.exchange()) {
        DWORD err = GetLastError();
        emitFormatted("%sSend Return Error. err = %08x\r\n", lead.c_str(), static_cast<unsigned>(err));
        reportError(err);
        return false;
    }
    if (p.replyCount() != n) {
        emitFormatted("%sSend Return Count error. count = %d, expected = %d\r\n", lead.c_str(),
                      static_cast<int>(p.replyCount()), static_cast<int>(n));
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t want = uint8_t(bytes[i] + 3);
        if (p.replyByte(i) != want) {
            emitFormatted("%sUnexpected byte value. Index %d, found %d, expected %d\r\n", lead.c_str(),
                          static_cast<int>(i), p.replyByte(i), want);
            return false;
        }
    }
    return true;
}

bool testSendReturn(TestContext &c)
{
    if (!ensureOpen(c.device))
        return false;
    emitText("Send Return test\r\n");
    uint8_t bytes[10];
    for (uint8_t i = 0; i < 10; ++i)
        bytes[i] = i;
    if (!sendReturnOnce(c.device, bytes, 10, 700, -1))
        return false;
    emitText("Send Return Test: Success\r\n");
    return true;
}

bool testSendReturnMany(TestContext &c)
{
    if (!ensureOpen(c.device))
        return false;
    emitText("Send Return Multiple test\r\n");
    for (int r = 0; r < 100; ++r) {
        uint32_t n = uint32_t(r % 62) + 2;
        uint8_t bytes[64];
        for (uint32_t i = 0; i < n; ++i)
            bytes[i] = uint8_t(r + int(i));
        if (!sendReturnOnce(c.device, bytes, n, 20 * (n + 25), r))
            return false;
    }
    emitText("Send Return Test: Success\r\n");
    return true;
}

bool testSendReturn16(TestContext &c)
{
    if (!ensureOpen(c.device))
        return false;
    emitText("SendReturn16 Test: Expect EngIoctlStubError\r\n");
    uint8_t in[40] = {}, out[48] = {};
    DWORD got = 0;
    if (DeviceIoControl(c.device.device, IoctlSendWords, in, sizeof in, out, sizeof out, &got, nullptr)) {
        emitText("SendReturn16 Error. Expected error, but Ioctl reported success\r\n");
        return false;
    }
    DWORD err = GetLastError();
    if (err == kStubError) {
        emitText("SendReturn16 Success: Received EngIoctlStubError\r\n");
        return true;
    }
    emitFormatted("SendReturn16 Error. err = %d\r\n", static_cast<int>(err));
    reportError(err);
    return false;
}

// One attempt of a bulk run: w words 0x0004; prints its failure; true when it passed.
bool bulkAttempt(CommandPacket &p, int attempt, int words, uint32_t timeout)
{
    p.clear();
    for (int k = 0; k < words; ++k)
        p.pushWord(0x0004);
    p.clearReply(2 * words);
    p.timeout(timeout);
    if (!p.exchange()) {
        DWORD err = GetLastError();
        emitFormatted("Send Return Error. Attempt=%d err = %08x\r\n", attempt, static_cast<unsigned>(err));
        reportError(err);
        return false;
    }
    if (p.replyCount() != uint32_t(2 * words)) {
        emitFormatted("Send Return Count error Attempt=%d . count = %d, expected = %d\r\n", attempt,
                      static_cast<int>(p.replyCount()), 2 * words);
        return false;
    }
    return true;
}

bool bulkRun(TestContext &c, int attempts, int words, uint32_t timeout)
{
    EngineDevice &d = c.device;
    setHighRate(d);
    emitFormatted("Baudrate set, testing full size packets for %d times\r\n", attempts);
    CommandPacket p(d);
    bool passed = false;
    for (int a = 0; a < attempts; ++a)
        passed = bulkAttempt(p, a, words, timeout);
    emitFormatted("Cmd=%x%x, Sts=%x%x, InCnt=%x, OutCnt=%x, Timeout=%x\r\n", p.sentByte(0), p.sentByte(1),
                  p.replyByte(0), p.replyByte(1), p.sentCount(), p.replyCount(), timeout);
    if (passed)
        emitText("Test Success\r\n");
    return passed;
}

template <int Attempts, int Words, uint32_t Timeout> bool bulk(TestContext &c)
{
    return bulkRun(c, Attempts, Words, Timeout);
}

bool testSendMultiPacketIncremental(TestContext &c)
{
    setHighRate(c.device);
    CommandPacket p(c.device);
    bool passed = false;
    for (int w = 1; w <= 32; ++w) {
        passed = bulkAttempt(p, 0, w, 1000);
        if (!passed)
            emitFormatted("Test failed at Packet Size=%d\r\n", w);
    }
    return passed;
}

bool ensureQueue(EngineDevice &d, bool push)
{
    HANDLE &held = push ? d.pushQueue : d.eventQueue;
    if (held)
        return true;
    if (!ensureOpen(d))
        return false;
    uint8_t out[4] = {};
    DWORD got = 0;
    if (!DeviceIoControl(d.device, push ? IoctlPushQueue : IoctlEventQueue, nullptr, 0, out, sizeof out, &got,
                         nullptr)) {
        DWORD err = GetLastError();
        emitFormatted(push ? "Unable to obtain push queue handle. err = %d\r\n"
                           : "Unable to obtain event queue handle. err = %d\r\n",
                      static_cast<int>(err));
        reportError(err);
        return false;
    }
    held = reinterpret_cast<HANDLE>(uintptr_t(get32(out)));
    return true;
}

bool eventQueueOf(EngineDevice &d) { return ensureQueue(d, false); }

bool testPushPacket(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!ensureQueue(d, true))
        return false;
    emitFormatted("Push Queue handle: %08x\r\n", handleNumber(d.pushQueue));
    uint8_t record[68] = {};
    put32(record, 4);
    for (int i = 0; i < 4; ++i)
        record[4 + i] = uint8_t(100 + i);
    DWORD got = 0;
    if (!DeviceIoControl(d.device, IoctlInjectPush, record, sizeof record, nullptr, 0, &got, nullptr)) {
        DWORD err = GetLastError();
        emitFormatted("Error trying to inject push packet. err = %d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    emitText("Ready to try to read.\r\n");
    OutputDebugStringW(u"Does this work in an app?\r\n");
    emitFormatted("Reading push queue. handle = %08x\r\n", handleNumber(d.pushQueue));
    uint8_t push[80] = {};
    DWORD read = 0, flags = 0;
    if (!ReadMsgQueue(d.pushQueue, push, sizeof push, &read, 10000, &flags)) {
        DWORD err = GetLastError();
        emitFormatted("PushPacket test failed. err=%d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    if (get32(push) != 4) {
        emitFormatted("Unexpected byte count in push packet. Found %d, expected %d\r\n", static_cast<int>(get32(push)),
                      4);
        return false;
    }
    for (int i = 0; i < 4; ++i)
        if (push[4 + i] != 100 + i) {
            emitFormatted("Unexpected byte value. Index %d, found %d, expected %d\r\n", i, push[4 + i], 100 + i);
            return false;
        }
    emitText("Test::PushPacket success!\r\n");
    return true;
}

// The message thread's start record: the device, held while the thread runs.
struct ThreadStart {
    EngineDevice *device;
};

DWORD WINAPI messageThread(LPVOID arg)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(arg));
    EngineDevice &d = *start->device;
    emitFormatted("Start Message Static eng=%08x\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&d)));
    HANDLE objects[3] = {d.eventQueue, d.pushQueue, d.stopEvent};
    for (;;) {
        DWORD r = WaitForMultipleObjects(3, objects, FALSE, INFINITE);
        if (r == WAIT_FAILED) {
            emitFormatted("Message Wait Failed, bailing out %08x\r\n", static_cast<unsigned>(GetLastError()));
            return 1;
        }
        if (r == WAIT_TIMEOUT) {
            emitFormatted("Unexpected timeout in Message Wait, bailing out %08x\r\n", static_cast<unsigned>(r));
            return 2;
        }
        if (r == WAIT_OBJECT_0 + 2) {
            emitText("Message Thread got Stop signal\r\n");
            return 0;
        }
        DWORD read = 0, flags = 0;
        if (r == WAIT_OBJECT_0) {
            uint8_t event[16] = {};
            if (!ReadMsgQueue(d.eventQueue, event, sizeof event, &read, 0, &flags)) {
                emitFormatted("Error reading event Queue %08x\r\n", static_cast<unsigned>(GetLastError()));
                return 4;
            }
            int64_t stamp;
            memcpy(&stamp, event + 8, 8);
            emitFormatted("Event Type: %d, Subtype: %d, Timestamp: %lld\r\n", static_cast<int>(get32(event)),
                          static_cast<int>(get32(event + 4)), static_cast<long long>(stamp));
            continue;
        }
        if (r != WAIT_OBJECT_0 + 1) {
            emitFormatted("Unexpected message event signaled, %08x\r\n", static_cast<unsigned>(r));
            return 3;
        }
        uint8_t push[80] = {};
        if (!ReadMsgQueue(d.pushQueue, push, sizeof push, &read, 0, &flags)) {
            emitFormatted("Error reading message Queue %08x\r\n", static_cast<unsigned>(GetLastError()));
            return 4;
        }
        int64_t stamp;
        memcpy(&stamp, push + 72, 8);
        uint8_t *b = push + 4;
        if (get32(push) != 4) {
            emitFormatted("Push Packet: %d bytes, %02x %02x %02x %02x, Timestamp: %lld\r\n",
                          static_cast<int>(get32(push)), b[0], b[1], b[2], b[3], static_cast<long long>(stamp));
            continue;
        }
        emitFormatted("Push Packet: c=%02x%02x s=%02x%02x Timestamp: %lld\r\n", b[0], b[1], b[2], b[3],
                      static_cast<long long>(stamp));
        if (b[0] == 0x00 && b[1] == 0xC8 && (b[3] & 0x02) && d.messageThreadRunning) {
            StatusEntry list[kStatusListSize];
            readStatusList(d, list);
            for (const StatusEntry &e : list)
                if (e.word == 0x00F7) {
                    emitFormatted("  SR123 = %04x\r\n", e.status);
                    emitFormatted("  EEC60 = %04x\r\n", queryWord(d, 0x2A40));
                }
        }
    }
}

bool testMsgQueues(TestContext &c)
{
    bool started = startMessageThread(c.device);
    pause(1000);
    return started;
}

bool readHexWord(const char *text, uint16_t *word)
{
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, 16);
    if (!*text || !end || *end || v > 0xFFFF)
        return false;
    *word = uint16_t(v);
    return true;
}

bool testCommandStatus(TestContext &c)
{
    EngineDevice &d = c.device;
    CommandPacket p(d);
    int words = 0;
    char arg[20];
    while (nextArgument(arg, sizeof arg)) {
        uint16_t w = 0;
        if (!readHexWord(arg, &w))
            emitFormatted("Not a number, %s\r\n", arg);
        else if (words == kMaxCommandWords)
            emitFormatted("Not sent, more than %d words: %s\r\n", kMaxCommandWords, arg);
        else {
            p.pushWord(w);
            ++words;
        }
    }
    emitText("\r\n");
    if (!setHighRate(d)) {
        emitText("Unable to establish engine communication\r\n");
        return false;
    }
    if (!p.send())
        return false;
    for (int k = 0; k < words; ++k)
        emitFormatted("c=%04x s=%04x\r\n", p.sentWord(k), p.replyWord(k));
    return true;
}

bool testDeepSleep(TestContext &c)
{
    bool ok = setHighRate(c.device);
    emitFormatted(" EEC61 = 0x%04x\r\n", queryWord(c.device, 0x2B7E));
    return ok;
}

bool testEngineStatus(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!setHighRate(d))
        return false;
    StatusEntry list[kStatusListSize];
    readStatusList(d, list);
    if (list[0].word == kNoWord) {
        emitText("Engine status is good.");
        return true;
    }
    struct Bit {
        uint16_t mask;
        const char *line;
    };
    const Bit bits[] = {{0x4000, "  Door Open\r\n"},      {0x2000, "  No Cartridge\r\n"}, {0x1000, "  Waiting\r\n"},
                        {0x0800, "  Sleeping\r\n"},       {0x0200, "  No Paper\r\n"},     {0x0100, "  Paper Jam\r\n"},
                        {0x0010, "  Urgent Stopping\r\n"}};
    for (const StatusEntry &e : list) {
        if (e.word == kNoWord)
            break;
        emitFormatted("c=%04x s=%04x\r\n", e.word, e.status);
        if (e.word == 0x0002)
            for (const Bit &b : bits)
                if (e.status & b.mask)
                    emitText(b.line);
    }
    return true;
}

const TestEntry kTests[] = {
    {"Hello", testHello},
    {"Open", testOpen},
    {"Close", testClose},
    {"DumpAll", testDumpAll},
    {"BoardId", testBoardId},
    {"Baudrate", testBaudrate},
    {"BaudrateReset", testBaudrateReset},
    {"Frame", testFrame},
    {"Packet", testPacket},
    {"SendReturn", testSendReturn},
    {"SendReturnMany", testSendReturnMany},
    {"SendReturn16", testSendReturn16},
    {"SendSimpleMultiPacket", bulk<1, 1, 1000>},
    {"SendMultiPacket1_2", bulk<1, 2, 1000>},
    {"SendMultiPacket10_1", bulk<10, 1, 1000>},
    {"SendMultiPacket100_1", bulk<100, 1, 1000>},
    {"SendMultiPacket100000_1_25", bulk<100000, 1, 25>},
    {"SendMultiPacket1000000_1_25", bulk<1000000, 1, 25>},
    {"SendMultiPacket10_5", bulk<10, 5, 1000>},
    {"SendMultiPacket100_5", bulk<100, 5, 1000>},
    {"SendMultiPacket1000_5", bulk<1000, 5, 1000>},
    {"SendMultiPacket10000_5", bulk<10000, 5, 1000>},
    {"SendMultiPacket10000_10", bulk<10000, 10, 1000>},
    {"SendMultiPacket1_32", bulk<1, 32, 1000>},
    {"SendMultiPacket100_32", bulk<100, 32, 1000>},
    {"SendMultiPacket100_32_T", bulk<100, 32, 5 * 32 + 25>},
    {"SendMultiPacket500_32", bulk<500, 32, 1000>},
    {"SendMultiPacket1000_32", bulk<1000, 32, 1000>},
    {"SendMultiPacket10000_32", bulk<10000, 32, 1000>},
    {"SendMultiPacket10000_32_T", bulk<10000, 32, 185>},
    {"SendMultiPacket25000_32", bulk<25000, 32, 1000>},
    {"SendMultiPacket100000_32_T", bulk<100000, 32, 185>},
    {"SendMultiPacketIncremental", testSendMultiPacketIncremental},
    {"PushPacket", testPushPacket},
    {"MsgQueues", testMsgQueues},
    {"CommandStatus", testCommandStatus},
    {"cs", testCommandStatus},
    {"DeepSleep", testDeepSleep},
    {"EngineStatus", testEngineStatus},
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
    {"SetMaxReservation", testSetMaxReservation},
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
    {"MoveNPages", testMoveNPages},
    {"Gaps", testGaps},
    {"MovePaper", testMovePaper},
    {"MovePaper5", testMovePaper5},
};

void beforeClose(EngineDevice &d) { stopMessageThread(d); }

const HarnessDesc kSerProbe = {Harness::Serial,
                               "SerProbe - Goodbye\r\n",
                               u"Drivers\\QV\\Print\\EngSerial",
                               u"Eng1:",
                               kTests,
                               sizeof kTests / sizeof kTests[0],
                               queryBoard,
                               beforeClose,
                               1,
                               {queryWord, setHighRate, startMessageThread, eventQueueOf, nullptr, nullptr, nullptr},
                               "SerProbe",
                               "EngSerial",
                               u"ENG1:"};

struct Product {
    uint32_t id;
    const char *line;
};
const Product kProducts[] = {
    {0, "Product:Brume\r\n"},
    {4, "Product:Ossel\r\n"},
    {5, "Product:Trevo2(Tresk)\r\n"},
    {7, "Product:Feldo\r\n"},
    {513, "Product:Drevoplete\r\n"},
    {514, "Product:Wendo\r\n"},
    {515, "Product:Siltor\r\n"},
    {516, "Product:LumbrethPlus\r\n"},
    {517, "Product:Glauce\r\n"},
    {518, "Product:MonoDrevoplate\r\n"},
    {519, "Product:Pim\r\n"},
    {520, "Product:Quessan\r\n"},
    {521, "Product:Whimple\r\n"},
    {522, "Product:Brinnow\r\n"},
    {523, "Product:ORREX\r\n"},
    {524, "Product:CALDOR\r\n"},
    {525, "Product:TwoDrevoMFD\r\n"},
    {526, "Product:Pyrlo\r\n"},
    {527, "Product:Nerrin\r\n"},
    {529, "Product:Tobu\r\n"},
    {530, "Product:Gondal\r\n"},
    {531, "Product:Ulmo\r\n"},
    {532, "Product:Tarnet\r\n"},
    {533, "Product:Sorvel\r\n"},
    {542, "Product:Harlo\r\n"},
    {769, "Product:OrvikWendo\r\n"},
    {770, "Product:OrvikPimLegacy\r\n"},
    {771, "Product:OrvikPimConverged\r\n"},
    {772, "Product:Corvo\r\n"},
    {773, "Product:CorvoTivelle\r\n"},
};

} // namespace

const char *productLine(uint32_t boardId)
{
    for (const Product &p : kProducts)
        if (p.id == boardId)
            return p.line;
    return "Unknown Product\r\n";
}

void queryBoard(EngineDevice &d)
{
    uint8_t out[4];
    put32(out, 0xFFFFFFFFu);
    DWORD got = 0;
    if (!DeviceIoControl(d.device, IoctlBoardId, nullptr, 0, out, sizeof out, &got, nullptr)) {
        emitFormatted("Get Board ID failed. err = %04x.\r\n", static_cast<unsigned>(GetLastError()));
        return;
    }
    d.boardId = get32(out);
    switch (d.boardId) {
    case 520:
    case 524:
    case 542:
    case 772:
    case 773:
        d.lowRate = 9615;
        d.highRate = 250000;
        break;
    default:
        d.lowRate = 9600;
        d.highRate = 230000;
        break;
    }
}

bool setHighRate(EngineDevice &d)
{
    if (!ensureOpen(d))
        return false;
    if (d.targetRate == d.highRate)
        return true;
    uint8_t in[4], out[8] = {};
    put32(in, d.highRate);
    DWORD got = 0;
    if (!DeviceIoControl(d.device, IoctlSetRate, in, sizeof in, out, sizeof out, &got, nullptr)) {
        DWORD err = GetLastError();
        emitFormatted("Set Baudrate Failed. baudrate = %d. formatter = %d, engine = %d\r\n",
                      static_cast<int>(d.highRate), static_cast<int>(get32(out + 4)), static_cast<int>(get32(out)));
        reportError(err);
        return false;
    }
    d.targetRate = d.highRate;
    d.engineRate = get32(out);
    d.formatterRate = get32(out + 4);
    return true;
}

CommandPacket::CommandPacket(EngineDevice &d) : m_device(d)
{
    memset(m_send, 0, sizeof m_send);
    memset(m_reply, 0, sizeof m_reply);
    timeout(500);
}

void CommandPacket::put(int at, uint32_t v) { put32(m_send + at, v); }
uint32_t CommandPacket::sentCount() const { return get32(m_send); }
uint32_t CommandPacket::replyCount() const { return get32(m_reply); }

void CommandPacket::pushByte(uint8_t byte)
{
    uint32_t n = sentCount();
    if (n < 64) {
        m_send[4 + n] = byte;
        put(0, n + 1);
    }
}

void CommandPacket::pushWord(uint16_t word)
{
    pushByte(uint8_t(word >> 8));
    pushByte(uint8_t(word));
}

void CommandPacket::fill(uint8_t send, uint8_t reply)
{
    memset(m_send + 4, send, 64);
    memset(m_reply + 4, reply, 64);
}

void CommandPacket::clearReply(int bytes) { memset(m_reply + 4, 0, size_t(bytes < 76 ? bytes : 76)); }

bool CommandPacket::exchange()
{
    m_ok = true;
    DWORD got = 0;
    if (!DeviceIoControl(m_device.device, IoctlSendReturn, m_send, sizeof m_send, m_reply, sizeof m_reply, &got,
                         nullptr))
        m_ok = false;
    return m_ok;
}

bool CommandPacket::send()
{
    if (exchange())
        return true;
    DWORD err = GetLastError();
    emitText("Packet Send/Return Error: ");
    reportError(err);
    return false;
}

uint16_t queryWord(EngineDevice &d, uint16_t word)
{
    CommandPacket p(d);
    p.pushWord(oddParity(word));
    p.send();
    return p.replyWord(0);
}

void readStatusList(EngineDevice &d, StatusEntry (&list)[kStatusListSize])
{
    for (StatusEntry &e : list)
        e = {kNoWord, 0};
    int n = 0;
    auto record = [&](uint16_t word, uint16_t status) {
        if (status && n < kStatusListSize)
            list[n++] = {word, status};
        return status;
    };
    uint16_t sr2 = queryWord(d, 0x0004);
    if (sr2 == 0)
        return;
    record(0x0004, sr2);
    if (sr2 & 0x80)
        for (uint16_t w : {0x0007, 0x0008, 0x000B, 0x007A, 0x00EA})
            record(w, queryWord(d, w));
    if (sr2 & 0x10) {
        uint16_t sr1 = record(0x0002, queryWord(d, 0x0002));
        if (sr1 & 0x1000)
            for (uint16_t w : {0x0015, 0x00E3})
                record(w, queryWord(d, w));
    }
    if (sr2 & 0x02) {
        uint16_t sr31 = record(0x003E, queryWord(d, 0x003E));
        if (sr31 & 0x80)
            record(0x00F7, queryWord(d, 0x00F7));
    }
}

bool startMessageThread(EngineDevice &d)
{
    if (!ensureQueue(d, false) || !ensureQueue(d, true))
        return false;
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!stop) {
        emitText("Cannot create the stop event.\r\n");
        reportError(0);
        return false;
    }
    stopMessageThread(d); // a thread already running ends first: one reader of the queues
    d.stopEvent = stop;
    emitText("Starting Message Thread\r\n");
    d.messageThreadRunning = true;
    d.messageThread = CreateThread(nullptr, 0, messageThread, new ThreadStart{&d}, 0, nullptr);
    if (!d.messageThread) {
        d.messageThreadRunning = false;
        emitText("Cannot start the message thread.\r\n");
        reportError(0);
        return false;
    }
    emitFormatted("  EEC53 = %04x\r\n", queryWord(d, 0x23FF));
    emitFormatted("  EEC54 = %04x\r\n", queryWord(d, 0x24FF));
    return true;
}

void stopMessageThread(EngineDevice &d)
{
    if (!d.messageThread || !d.stopEvent)
        return;
    emitText("Stopping message Queue. Set Signal\r\n");
    SetEvent(d.stopEvent);
    WaitForSingleObject(d.messageThread, INFINITE);
    CloseHandle(d.messageThread);
    CloseHandle(d.stopEvent);
    d.messageThread = nullptr;
    d.stopEvent = nullptr;
    d.messageThreadRunning = false;
}

const HarnessDesc &serProbeHarness() { return kSerProbe; }

int SerProbeMain(int argc, WCHAR **argv) { return runHarness(kSerProbe, argc, argv); }

int invokeEngineCommand(const char *command)
{
    emitFormatted("SPB Command: %s\r\n", command ? command : "");
    const HarnessDesc *before = harness();
    setHarness(&kSerProbe);
    // Shared, so that a thread a test starts can keep them past the call; released with the last holder.
    auto device = std::make_shared<EngineDevice>();
    auto context = std::make_shared<TestContext>(*device, kSerProbe.startColour);
    int result = command ? dispatchTest(command, *context) : 0;
    setHarness(before);
    // A message thread the test started goes on using the device: it keeps both; else they go now.
    if (device->messageThread) {
        static std::mutex lock;
        static std::vector<std::shared_ptr<void>> held;
        std::lock_guard<std::mutex> guard(lock);
        held.push_back(device);
        held.push_back(context);
    } else {
        closeDevice(*device);
    }
    return result;
}

} // namespace serprobe

// The entry other modules find by name in the program image.
extern "C" __attribute__((visibility("default"))) int serProbeInvoke(const char *command) __asm__(
    "\"NuBusEngine::InvokeEngineCommand\"");
extern "C" int serProbeInvoke(const char *command) { return serprobe::invokeEngineCommand(command); }
