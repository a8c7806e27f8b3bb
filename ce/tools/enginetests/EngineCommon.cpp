// The tests every engine-driver harness has in some form: loading and opening the driver,
// handle discipline, the registry, the driver's diagnostic controls, malformed requests, events,
// an abandoned process and the operator's pauses.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineFrame.h"
#include "devload.h"
#include "msgqueue.h"
#include "pm.h"
#include "storemgr.h"

namespace enginetests {

namespace {

FILE *g_input = nullptr;

enum : DWORD {
    kHeaderSerialBus = 0x1B2038,
    kHeaderLink = 0x1B2014,
    kZones = 0x1B21A0,
    kPeek = 0x1B21C8,
    kInjectEvent = 0x1B219C,
    kDumpFirst = 0x1B21B8,
};

Harness kind() { return harness() ? harness()->kind : Harness::Serial; }

unsigned number(HANDLE h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

std::string narrow(const WCHAR *w)
{
    std::string out;
    for (; w && *w; ++w)
        out += char(*w < 0x80 ? *w : '?');
    return out;
}

BOOL control(EngineDevice &d, DWORD code, void *in, DWORD inSize, void *out, DWORD outSize)
{
    DWORD got = 0;
    return DeviceIoControl(d.device, code, in, inSize, out, outSize, &got, nullptr);
}

// A second close of a closed handle must fail with ERROR_INVALID_HANDLE; the messages name it.
enum class DoubleClose { Refused, Allowed, OtherError };
DoubleClose closeAgain(HANDLE h)
{
    if (CloseHandle(h))
        return DoubleClose::Allowed;
    return GetLastError() == ERROR_INVALID_HANDLE ? DoubleClose::Refused : DoubleClose::OtherError;
}

} // namespace

void setConsoleInput(FILE *in) { g_input = in; }

bool closeWithPreamble(EngineDevice &d)
{
    const HarnessDesc *h = harness();
    if (h && h->beforeClose)
        h->beforeClose(d);
    return closeDevice(d);
}

bool testActivate(TestContext &c)
{
    const HarnessDesc *h = harness();
    if (!h)
        return false;
    DWORD one = 1;
    REGINI value = {u"TestHarness", reinterpret_cast<const BYTE *>(&one), sizeof one, REG_DWORD};
    HANDLE a = ActivateDeviceEx(h->registryKey, &value, 1, nullptr);
    DWORD err = GetLastError();
    if (a && a != INVALID_HANDLE_VALUE) {
        c.device.activation = a;
        emitFormatted("%s Device is Loaded. Handle = %08x \r\n", h->driverLabel, number(a));
        return true;
    }
    if (kind() == Harness::Link)
        emitFormatted("Can't load device driver. Handle = %d\r\n", static_cast<int>(number(a)));
    else
        emitFormatted("Can't load device driver. Handle = %d, err=%08x\r\n", static_cast<int>(number(a)),
                      static_cast<unsigned>(err));
    SetLastError(err);
    reportError(err);
    if (err == 1610) {
        // The key activation uses, whatever the harness.
        emitFormatted("Check registry key HKEY_LOCAL_MACHINE\\%s.\r\n", narrow(h->registryKey).c_str());
        emitText("  in <RelDir>\\platform.reg.\r\n");
    }
    return false;
}

bool testOpen(TestContext &c)
{
    if (!ensureActive(c.device))
        return false;
    if (!openDevice(c.device)) {
        DWORD err = GetLastError();
        if (kind() == Harness::Link)
            emitText("Cannot open device driver.\r\n");
        else
            emitFormatted("Cannot open device driver. err = %d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    emitFormatted("Test::Open success. Handle = %08x\r\n", number(c.device.device));
    return true;
}

bool testOpen1(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!closeWithPreamble(d) || !ensureActive(d))
        return false;
    if (!openDevice(d)) {
        DWORD err = GetLastError();
        emitText("Cannot open device driver.\r\n");
        reportError(err);
        return false;
    }
    HANDLE h = d.device;
    d.device = nullptr;
    if (!CloseHandle(h)) {
        DWORD err = GetLastError();
        emitText("Error Closing device driver.\r\n");
        reportError(err);
        return false;
    }
    switch (closeAgain(h)) {
    case DoubleClose::Refused: return true;
    case DoubleClose::Allowed: emitText("Error: Driver allowed multiple closes on a handle.\r\n"); return false;
    case DoubleClose::OtherError: {
        DWORD err = GetLastError();
        emitText("Unexpected error code on double close.\r\n");
        reportError(err);
        return false;
    }
    }
    return false;
}

bool testOpen2(TestContext &c)
{
    for (int i = 0; i < 10; ++i)
        if (!testOpen1(c))
            return false;
    return true;
}

bool testOpen3(TestContext &c)
{
    if (!closeWithPreamble(c.device))
        return false;
    std::vector<std::unique_ptr<EngineDevice>> records;
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) {
        auto r = std::make_unique<EngineDevice>();
        // Each record its own handle; no board query, no activation.
        const HarnessDesc *h = harness();
        r->device = CreateFileW(h->deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (!r->device || r->device == INVALID_HANDLE_VALUE) {
            DWORD err = GetLastError();
            r->device = nullptr;
            emitFormatted("Cannot open device driver. open count = %d\r\n", i);
            reportError(err);
            ok = false;
        }
        records.push_back(std::move(r));
    }
    for (int k = 0, done = 0; ok && k < 30; k += 3, ++done) {
        int n = k % 10;
        HANDLE h = records[size_t(n)]->device;
        records[size_t(n)]->device = nullptr;
        if (!CloseHandle(h)) {
            DWORD err = GetLastError();
            emitFormatted("Error Closing device driver. Close# %d, Open# %d\r\n", n, done);
            reportError(err);
            ok = false;
            break;
        }
        DoubleClose again = closeAgain(h);
        if (again != DoubleClose::Refused) {
            DWORD err = GetLastError();
            emitFormatted(again == DoubleClose::Allowed
                              ? "Error: Driver allowed multiple closes on a handle. Close# %d, Open# %d\r\n"
                              : "Unexpected error code on double close. Close# %d, Open# %d\r\n",
                          n, done);
            reportError(err);
            ok = false;
        }
    }
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i]->device && !CloseHandle(records[i]->device) && kind() == Harness::Bus)
            emitFormatted("Error closing instance: %d\r\n", static_cast<int>(i));
    return ok;
}

bool testClose(TestContext &c) { return closeDevice(c.device); }

bool testDumpRegistry(TestContext &c)
{
    (void)c;
    const bool link = kind() == Harness::Link;
    const WCHAR *keys[2] = {u"Drivers", nullptr};
    if (link) {
        keys[0] = u"Drivers\\QV\\Print";
        keys[1] = u"Drivers\\QV\\Print\\Drovlink";
    }
    const DWORD nameMax = link ? 100 : 50, dataMax = link ? 100 : 50;
    bool all = true;
    for (const WCHAR *key : keys) {
        if (!key)
            continue;
        HKEY h = nullptr;
        // The registry calls return their error rather than setting the thread's last error.
        LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, 0, &h);
        if (opened != ERROR_SUCCESS) {
            emitFormatted(
                link ? "Cannot open registry key %s, error %08x\r\n" : "Cannot open registry key %s, error %08x",
                narrow(key).c_str(), static_cast<unsigned>(opened));
            all = false;
            continue;
        }
        emitFormatted("Registry key dump: %s\r\n", narrow(key).c_str());
        for (DWORD i = 0;; ++i) {
            WCHAR name[100] = {};
            BYTE data[101] = {};
            DWORD nameLen = nameMax, dataLen = dataMax, type = 0;
            LONG r = RegEnumValueW(h, i, name, &nameLen, nullptr, &type, data, &dataLen);
            if (r != ERROR_SUCCESS) {
                if (r != ERROR_NO_MORE_ITEMS)
                    emitFormatted("Reg Enum Value, idx %d return %08x\r\n", static_cast<int>(i),
                                  static_cast<unsigned>(r));
                break;
            }
            std::string n = narrow(name);
            if (type == REG_SZ || type == REG_EXPAND_SZ) {
                WCHAR text[51] = {};
                memcpy(text, data, dataLen < 100 ? dataLen : 100);
                emitFormatted("  %s, type = %d, value = %s\r\n", n.c_str(), static_cast<int>(type),
                              narrow(text).c_str());
            } else if (type == REG_DWORD) {
                emitFormatted("  %s, type = %d, value = 0x%08x\r\n", n.c_str(), static_cast<int>(type), get32(data));
            } else {
                emitFormatted("  %s, type = %d, value = %02x %02x %02x %02x\r\n", n.c_str(), static_cast<int>(type),
                              data[0], data[1], data[2], data[3]);
            }
        }
        RegCloseKey(h);
    }
    return link ? all : true;
}

bool testRegistry(TestContext &c)
{
    (void)c;
    const HarnessDesc *h = harness();
    HKEY key = nullptr;
    // The key activation uses, for each harness; the calls' own results are the errors shown.
    LONG r = h ? RegOpenKeyExW(HKEY_LOCAL_MACHINE, h->registryKey, 0, 0, &key) : LONG(ERROR_INVALID_PARAMETER);
    if (r != ERROR_SUCCESS) {
        emitFormatted("Cannot open registry key, error %08x\r\n", static_cast<unsigned>(r));
        return false;
    }
    DWORD index = 0, id = 0, type = 0, size = sizeof index;
    bool ok = true;
    r = RegQueryValueExW(key, u"Index", nullptr, &type, reinterpret_cast<BYTE *>(&index), &size);
    if (r != ERROR_SUCCESS || type != REG_DWORD) {
        emitFormatted("Cannot read registry key value for Index, error %08x\r\n",
                      static_cast<unsigned>(r != ERROR_SUCCESS ? r : ERROR_INVALID_DATA));
        ok = false;
    } else {
        size = sizeof id;
        r = RegQueryValueExW(key, u"DeviceID", nullptr, &type, reinterpret_cast<BYTE *>(&id), &size);
        if (r != ERROR_SUCCESS || type != REG_DWORD) {
            emitFormatted("Cannot read registry key value for DeviceID, error %08x\r\n",
                          static_cast<unsigned>(r != ERROR_SUCCESS ? r : ERROR_INVALID_DATA));
            ok = false;
        }
    }
    if (ok)
        emitFormatted("Read registry index = %d, id = %08x\r\n", static_cast<int>(index), static_cast<unsigned>(id));
    RegCloseKey(key);
    return ok;
}

bool testHeaderCompatibility(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!ensureOpen(d))
        return false;
    const bool link = kind() == Harness::Link;
    auto check = [&](uint32_t revision, uint32_t *driver) {
        uint8_t rec[8];
        put32(rec, revision);
        put32(rec + 4, 0xFFFFFFFFu);
        BOOL ok = link ? control(d, kHeaderLink, rec, 8, rec, 8) : control(d, kHeaderSerialBus, rec, 8, nullptr, 0);
        *driver = get32(rec + 4);
        return ok != FALSE;
    };
    uint32_t driver = 0;
    if (check(0, &driver)) {
        emitText("Compatibility passes for revision 0. Should fail.\r\n");
        return false;
    }
    if (check(103, &driver)) {
        emitFormatted("Compatibility passes for revision %d. Should fail.\r\n", 103);
        return false;
    }
    if (!check(3, &driver)) {
        emitFormatted("Compatibility fails revision %d (driver at %d).\r\n", 3, static_cast<int>(driver));
        return false;
    }
    return true;
}

bool testBadIoctl(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!ensureOpen(d))
        return false;
    if (kind() == Harness::Link) {
        emitText("Bad Ioctl test. Expect failure.\r\n");
        const DWORD bad = 0xDEADBEEF;
        if (control(d, bad, nullptr, 0, nullptr, 0)) {
            emitFormatted("Ioctl succeeded, expected failure. ioctl: %d.\r\n", static_cast<int>(bad));
            return false;
        }
        DWORD err = GetLastError();
        emitFormatted("Ioctl failed. ioctl = %d\r\n", static_cast<int>(bad));
        reportError(err);
        emitText("Test::BadIoctl: Success\r\n");
        return true;
    }
    const bool bus = kind() == Harness::Bus;
    const DWORD send = bus ? 0x1B200C : 0x1B2020, inSize = bus ? 40 : 72, outSize = bus ? 48 : 80;
    std::vector<uint8_t> record(inSize, 0), reply(outSize + 4, 0), badCount(inSize, 0);
    put32(record.data(), 1);
    put32(badCount.data(), 16);
    uint8_t scratch[32] = {};
    struct Step {
        DWORD code;
        void *in;
        DWORD inSize;
        void *out;
        DWORD outSize;
        DWORD expected;
        const char *message;
    };
    std::vector<Step> steps = {
        {0xDEADBEEF, nullptr, 0, nullptr, 0, 0x02040101,
         "ioctl call succeeded with a bad ioctl call, expected failure. ioctl: %08x.\r\n"},
        {0x1B202C, nullptr, 0, nullptr, 0, 0x02040115, "Ioctl failed to detect missing input buffer\r\n"},
        {send, record.data(), inSize, nullptr, outSize, 0x02040115, "Ioctl failed to detect missing output buffer\r\n"},
        {0x1B2014, scratch, 20, scratch, 4, 0x02040115, "Ioctl failed to detect unexpected input buffer\r\n"},
        {0x1B201C, nullptr, 0, scratch, 20, 0x02040115, "Ioctl failed to detect unexpected output buffer\r\n"},
        {send, record.data(), inSize - 1, reply.data(), outSize, 0x02040115,
         "Ioctl failed to detect incorrect input buffer size\r\n"},
        {send, record.data(), inSize, reply.data(), outSize + 4, 0x02040115,
         "Ioctl failed to detect incorrect output buffer size\r\n"},
    };
    if (bus)
        steps.push_back({send, badCount.data(), inSize, reply.data(), outSize, 0x02040324,
                         "Ioctl failed to detect command count too large \r\n"});
    for (const Step &s : steps) {
        if (control(d, s.code, s.in, s.inSize, s.out, s.outSize)) {
            emitFormatted(s.message, static_cast<unsigned>(s.code));
            return false;
        }
        DWORD err = GetLastError();
        if (err != s.expected) {
            emitFormatted("Unexpected error code. found %08x, expected %08x\r\n", static_cast<unsigned>(err),
                          static_cast<unsigned>(s.expected));
            return false;
        }
    }
    return true;
}

namespace {

struct Background {
    EngineDevice *device;
    HANDLE ready;
    bool failed;
};

DWORD WINAPI holdDeviceOpen(LPVOID arg)
{
    Background *b = static_cast<Background *>(arg);
    b->failed = !ensureOpen(*b->device);
    ReleaseSemaphore(b->ready, 1, nullptr);
    for (;;)
        Sleep(1000);
}

void badExitLines()
{
    emitText("Bad Exit test. There is no happy ending this time.\r\n");
    emitText("  The test program is terminating, leaving the driver in an undefined state.\r\n");
    emitText("  You are on your own to decide if this is a pass or failure.\r\n");
}

} // namespace

bool testBadExit(TestContext &c)
{
    if (kind() == Harness::Link) {
        if (!ensureOpen(c.device))
            return false;
        badExitLines();
        exit(1);
    }
    HANDLE ready = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    if (!ready)
        return false;
    static Background b;
    b = {&c.device, ready, false};
    HANDLE thread = CreateThread(nullptr, 0, holdDeviceOpen, &b, 0, nullptr);
    if (!thread) {
        CloseHandle(ready);
        return false;
    }
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    if (b.failed) {
        TerminateThread(thread, 1);
        CloseHandle(thread);
        emitText("Error in background thread, unable to perform test.\r\n");
        return false;
    }
    badExitLines();
    TerminateProcess(GetCurrentProcess(), 1);
    emitText("Should not get here.\r\n");
    return false;
}

namespace {

// SetDevicePower by the device's name; its failure as the system's text of the error.
bool setPower(CEDEVICE_POWER_STATE state, const char *success)
{
    const HarnessDesc *h = harness();
    DWORD r = h ? SetDevicePower(const_cast<WCHAR *>(h->powerName), POWER_NAME, state) : ERROR_INVALID_PARAMETER;
    if (r == ERROR_SUCCESS) {
        emitText(success);
        return true;
    }
    WCHAR text[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, r, 0, text, 256, nullptr);
    emitFormatted("ERROR: %s\n", narrow(text).c_str());
    return false;
}

} // namespace

bool testPowerResume(TestContext &) { return setPower(D0, "Setting Resume Powerstate success.\n"); }
bool testPowerSuspend(TestContext &) { return setPower(D4, "Setting Suspend Powerstate success.\n"); }

bool testSetDiagnosticMode(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!ensureOpen(d))
        return false;
    uint8_t in[4], out[4] = {};
    put32(in, 2);
    if (!control(d, kZones, in, 4, out, 4)) {
        DWORD err = GetLastError();
        emitFormatted("Error setting debug zones. error=%d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    uint32_t old = get32(out);
    emitFormatted("  Changed debug zones. old = %08x, new = %08x\r\n", old, 2u);
    emitText("  Resetting zone mask.\r\n");
    put32(in, old);
    if (!control(d, kZones, in, 4, out, 4)) {
        DWORD err = GetLastError();
        emitFormatted("Error resetting debug zones. error=%d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    if (get32(out) != 2) {
        emitFormatted("Unexpected zone mask. Found %08x, expected %08x.\r\n", get32(out), 2u);
        return false;
    }
    emitText("Test::SetDiagnosticMode: Success\r\n");
    return true;
}

bool testPeek(TestContext &c)
{
    EngineDevice &d = c.device;
    if (!ensureOpen(d))
        return false;
    uint8_t out[8] = {};
    if (!control(d, kPeek, nullptr, 0, out, 8)) {
        DWORD err = GetLastError();
        emitText("Diagnostic Peek Failed\r\n");
        reportError(err);
        return false;
    }
    emitText("Diagnostic Peek:\r\n");
    emitFormatted("Debug Zone Mask:    %08x\r\n", get32(out));
    emitFormatted("Open Count:         %8d\r\n", static_cast<int>(get32(out + 4)));
    return true;
}

bool testDumpAll(TestContext &c)
{
    static const char *const kTitles[3][4] = {
        {"Engine Serial Error Log:", "Engine Serial Quorl State:", "Engine Serial History Buffer:",
         "Engine Serial Internal State:"},
        {"Engine Error Log:", "Engine Quorl State:", "Engine History Buffer:", "Engine Internal State:"},
        {"Drovlink Error Log:", "Drovlink Quorl State:", "Drovlink History Buffer:", "Drovlink Internal State:"},
    };
    EngineDevice &d = c.device;
    ensureOpen(d);
    const Harness k = kind();
    const uint32_t size = k == Harness::Serial ? 200000 : 40000;
    if (k == Harness::Serial)
        emitFormatted("Buffer Size %d\r\n", static_cast<int>(size));
    std::vector<char> text(size, 0);
    for (int i = 0; i < 4; ++i) {
        uint8_t in[8], out[8];
        put32(in, size);
        put32(in + 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text.data())));
        text[0] = 0;
        if (control(d, kDumpFirst + 4 * DWORD(i), in, sizeof in, out, sizeof out)) {
            text[size - 1] = 0;
            emitFormatted("%s\r\n", kTitles[int(k)][i]);
            emitLong(text.data());
        }
    }
    return true;
}

bool testEvents(TestContext &c)
{
    if (kind() == Harness::Link)
        return true;
    EngineDevice &d = c.device;
    const HarnessDesc *h = harness();
    if (!h || !h->engine.eventQueue || !h->engine.eventQueue(d))
        return false;
    emitFormatted("Event Queue handle: %08x\r\n", number(d.eventQueue));
    uint8_t inject[8];
    put32(inject, 1);
    put32(inject + 4, 2);
    if (!control(d, kInjectEvent, inject, 8, nullptr, 0)) {
        DWORD err = GetLastError();
        emitFormatted("Error trying to inject event. err = %d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    emitText("Ready to try to read event.\r\n");
    emitFormatted("Reading event queue. handle = %08x\r\n", number(d.eventQueue));
    uint8_t event[16] = {};
    DWORD read = 0, flags = 0;
    if (!ReadMsgQueue(d.eventQueue, event, sizeof event, &read, 10000, &flags)) {
        DWORD err = GetLastError();
        emitFormatted("Event test failed. err=%d\r\n", static_cast<int>(err));
        reportError(err);
        return false;
    }
    uint32_t type = get32(event), subtype = get32(event + 4);
    if (type != 1) {
        emitFormatted("Unexpected eventType. Found %d, expected %d\r\n", static_cast<int>(type), 1);
        return false;
    }
    if (subtype != 2) {
        emitFormatted("Unexpected eventSubtype. Found %d, expected %d\r\n", static_cast<int>(subtype), 2);
        return false;
    }
    long long stamp;
    memcpy(&stamp, event + 8, 8);
    emitText("Test::Event success!\r\n");
    emitFormatted("  Event Type: %d, Subtype: %d, Timestamp: %lld, 0x%llx\r\n", static_cast<int>(type),
                  static_cast<int>(subtype), stamp, static_cast<unsigned long long>(stamp));
    return true;
}

bool testSuck(TestContext &)
{
    char arg[100];
    if (!nextArgument(arg, sizeof arg))
        return false;
    emitFormatted("Next Argument: [%s]\r\n", arg);
    return true;
}

bool testWaitForMe(TestContext &)
{
    emitText("Hit return to continue.\r\n");
    fgetc(g_input ? g_input : stdin);
    return true;
}

bool testWaitAMinute(TestContext &)
{
    pause(kind() == Harness::Link ? 30000 : 60000);
    return true;
}

bool testWaitASecond(TestContext &)
{
    pause(1000);
    return true;
}

bool testEnums(TestContext &) { return false; }

} // namespace enginetests
