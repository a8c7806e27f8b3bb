// The shared harness frame: cursor, output, error texts, lifecycle, dispatch and run loop.
#include "EngineFrame.h"

#include <stdarg.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "devload.h"

namespace enginetests {

namespace {

struct Cursor {
    int next = 1;
    int count = 0;
    WCHAR **list = nullptr;
} g_cursor;

const HarnessDesc *g_harness = nullptr;
unsigned g_mode = OutputConsole;
FILE *g_console = nullptr;
// The shared formatting buffer; one lock keeps each line whole.
std::recursive_mutex g_outLock;
char g_buffer[200];
bool g_noticeShown = false;
void (*g_step)(DWORD) = nullptr;
std::atomic<uint64_t> g_paused{0};

Harness kindNow() { return g_harness ? g_harness->kind : Harness::Serial; }

bool isEmpty(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }

struct CodeText {
    DWORD code;
    const char *text;
};

const CodeText kSystem[] = {
    {2, "File Not Found."},
    {6, "Invalid Handle."},
    {18, "No More Files."},
    {31, "Device is not functioning."},
    {55, "Device does not exist."},
    {87, "Invalid Parameter."},
    {110, "Cannot open file or device."},
    {1610, "The configuration data is corrupt."},
    {2404, "Device is in use."},
};
const char kSystemOther[] = "See the platform's list of system error codes.";

const CodeText kSerial[] = {
    {0x02040101, "Unrecognized Ioctl code."},
    {0x02040102, "Unsupported baudrate."},
    {0x02040103, "Invalid Send Count."},
    {0x02040104, "Ioctl stub, function not implement."},
    {0x02040105, "Unspecified generic driver error."},
    {0x02040107, "Handle is not Open."},
    {0x02040108, "Packet is missing header byte."},
    {0x02040109, "Internal Driver Assert."},
    {0x0204010A, "Packet is missing footer byte."},
    {0x0204010B, "CRC Error."},
    {0x0204010D, "SendReturn Timeout"},
    {0x0204010E, "Unexpected Return Packet"},
    {0x0204010F, "Send Packet Pending."},
};
const CodeText kBus[] = {
    {0x02040101, "Unrecognized Ioctl code."},
    {0x02040102, "ILLEGAL RETURN CODE FOR LEGACY BUS (baudrate error)."},
    {0x02040103, "Invalid Send Count."},
    {0x02040104, "Ioctl stub, function not implement."},
    {0x02040105, "Unspecified generic driver error."},
    {0x02040107, "Handle is not Open."},
    {0x02040108, "ILLEGAL RETURN CODE FOR LEGACY BUS (missing header."},
    {0x02040109, "Internal Driver Assert."},
    {0x0204010A, "ILLEGAL RETURN CODE FOR LEGACY BUS (missing footer)."},
    {0x0204010B, "ILLEGAL RETURN CODE FOR LEGACY BUS (CRC Error)."},
    {0x0204010D, "SendReturn Timeout"},
    {0x0204010E, "Unexpected Return Packet"},
    {0x0204010F, "Send Packet Pending."},
    {0x0204031E, "Engine Bus Timeout"},
    {0x0204031F, "Engine Bus Parity Error"},
    {0x02040320, "Engine Command Error"},
    {0x02040321, "Engine Download Internal Timeout "},
    {0x02040322, "Engine Download Unexpected Response "},
    {0x02040323, "Engine Action Error"},
};
const CodeText kLink[] = {
    {0x02040101, "Unrecognized Ioctl code."},
    {0x02040102, "Handle is not Open."},
    {0x02040105, "Unspecified generic driver error."},
};

template <size_t N> const char *find(const CodeText (&table)[N], DWORD code)
{
    for (const CodeText &e : table)
        if (e.code == code)
            return e.text;
    return nullptr;
}

} // namespace

void setHarness(const HarnessDesc *desc) { g_harness = desc; }
const HarnessDesc *harness() { return g_harness; }

void setArguments(int count, WCHAR **list)
{
    g_cursor.next = 1;
    g_cursor.count = list ? count : 0;
    g_cursor.list = list;
}

bool nextArgument(char *buffer, size_t size)
{
    if (!buffer || size == 0 || g_cursor.next >= g_cursor.count)
        return false;
    const WCHAR *arg = g_cursor.list[g_cursor.next++];
    size_t n = 0;
    for (; arg && arg[n] && n + 1 < size; ++n)
        buffer[n] = arg[n] < 0x80 ? char(arg[n]) : '?';
    buffer[n] = 0;
    return true;
}

void pause(DWORD ms)
{
    g_paused += ms;
    if (g_step)
        g_step(ms);
    else
        Sleep(ms);
}
void setPause(void (*step)(DWORD ms)) { g_step = step; }
uint64_t pausedMs() { return g_paused.load(); }

void setOutputMode(unsigned mode) { g_mode = mode; }
void setConsole(FILE *out) { g_console = out; }

void emitText(const char *text)
{
    std::lock_guard<std::recursive_mutex> guard(g_outLock);
    if (g_mode & OutputConsole) {
        FILE *out = g_console ? g_console : stdout;
        fputs(text, out);
        fflush(out);
    }
    if (g_mode & OutputDebug) {
        std::u16string wide;
        for (const char *p = text; *p; ++p)
            wide += char16_t(static_cast<unsigned char>(*p));
        NKDbgPrintfW(u"%s", wide.c_str());
    }
}

void emitFormatted(const char *format, ...)
{
    std::lock_guard<std::recursive_mutex> guard(g_outLock);
    va_list ap;
    va_start(ap, format);
    vsnprintf(g_buffer, sizeof g_buffer, format, ap);
    va_end(ap);
    g_buffer[sizeof g_buffer - 1] = 0;
    emitText(g_buffer);
}

void emitLong(const char *text)
{
    std::lock_guard<std::recursive_mutex> guard(g_outLock);
    char piece[200];
    for (size_t len = strlen(text); len > 0;) {
        size_t n = len < 199 ? len : 199;
        memcpy(piece, text, n);
        piece[n] = 0;
        emitText(piece);
        text += n;
        len -= n;
    }
}

const char *driverErrorText(Harness kind, DWORD code)
{
    switch (kind) {
    case Harness::Serial: return find(kSerial, code);
    case Harness::Bus: return find(kBus, code);
    case Harness::Link: return find(kLink, code);
    }
    return nullptr;
}

void reportError(DWORD code)
{
    if (code == 0 || kindNow() == Harness::Link)
        code = GetLastError();
    if (static_cast<int32_t>(code) < 0x02000000) {
        const char *text = find(kSystem, code);
        emitFormatted("System Error %d: %s \r\n", static_cast<int>(code), text ? text : kSystemOther);
        return;
    }
    const char *text = driverErrorText(kindNow(), code);
    emitFormatted("QV Driver Error %08x: %s \r\n", static_cast<unsigned>(code - 0x02000000),
                  text ? text : "Unrecognized QV error code.");
}

bool ensureActive(EngineDevice &d)
{
    if (!isEmpty(d.activation))
        return true;
    if (!g_harness)
        return false;
    DWORD one = 1;
    REGINI value = {u"TestHarness", reinterpret_cast<const BYTE *>(&one), sizeof one, REG_DWORD};
    HANDLE h = ActivateDeviceEx(g_harness->registryKey, &value, 1, nullptr);
    DWORD err = GetLastError();
    bool link = g_harness->kind == Harness::Link;
    if (!isEmpty(h)) {
        d.activation = h;
        if (link)
            g_noticeShown = true;
        return true;
    }
    if (err == ERROR_DEVICE_IN_USE) {
        if (!g_noticeShown) {
            emitText("Cannot install driver, already in use.\r\n");
            emitText("\r\n ! ! ! Using existing driver instance. ! ! !\r\n    Driver changes not installed\r\n\r\n");
        }
        g_noticeShown = true;
        return true;
    }
    if (link) {
        g_noticeShown = true;
        emitFormatted("Activate failed. Handle = %08x\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
    } else {
        emitFormatted("Activate failed. Handle = %08x. err = %d\r\n",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), static_cast<int>(err));
    }
    SetLastError(err);
    reportError(err);
    return false;
}

bool openDevice(EngineDevice &d)
{
    if (!g_harness)
        return false;
    HANDLE h = CreateFileW(g_harness->deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (isEmpty(h)) {
        d.device = nullptr;
        return false;
    }
    d.device = h;
    if (g_harness->afterOpen)
        g_harness->afterOpen(d);
    return true;
}

bool ensureOpen(EngineDevice &d)
{
    if (!isEmpty(d.device))
        return true;
    if (openDevice(d)) {
        if (g_harness && g_harness->afterEnsureOpen)
            g_harness->afterEnsureOpen(d);
        return true;
    }
    DWORD err = GetLastError();
    emitText("Cannot open device driver.\r\n");
    reportError(err);
    return false;
}

bool closeDevice(EngineDevice &d)
{
    if (isEmpty(d.device))
        return true;
    if (CloseHandle(d.device)) {
        d.device = nullptr;
        return true;
    }
    DWORD err = GetLastError();
    emitFormatted("Close failed. Handle = %08x\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(d.device)));
    reportError(err);
    return false;
}

int dispatchTest(const char *name, TestContext &context)
{
    if (g_harness && name)
        for (size_t i = 0; i < g_harness->testCount; ++i)
            if (strcmp(g_harness->tests[i].name, name) == 0)
                return g_harness->tests[i].run(context) ? 1 : 0;
    emitText(kindNow() == Harness::Link ? "\r\nNo test specificed\r\n" : "Unknown Test Name\r\n");
    return 0;
}

int runHarness(const HarnessDesc &desc, int argc, WCHAR **argv)
{
    setHarness(&desc);
    setArguments(argc, argv);
    g_noticeShown = false;
    auto device = std::make_unique<EngineDevice>();
    auto context = std::make_unique<TestContext>(*device, desc.startColour);

    bool link = desc.kind == Harness::Link;
    if (link && argc >= 2 && argv[1][0] >= u'0' && argv[1][0] <= u'9') {
        if (argv[1][0] == u'0') {
            g_cursor.next = 2;
            if (desc.selectDevice)
                desc.selectDevice();
        } else {
            emitText("Unknown Drovlink device");
        }
    }

    bool ranAny = false, lastPassed = true;
    char name[200];
    while (nextArgument(name, sizeof name)) {
        emitFormatted("\r\n==> Command: %s\r\n", name);
        ranAny = true;
        lastPassed = dispatchTest(name, *context) != 0;
        emitText(lastPassed ? "<== Pass\r\n" : "<== Fail\r\n");
        if (!lastPassed && link)
            break;
    }

    bool dump = desc.kind == Harness::Serial ? argc <= 1 : (!ranAny || !lastPassed);
    if (dump)
        for (size_t i = 0; i < desc.testCount; ++i)
            if (strcmp(desc.tests[i].name, "DumpAll") == 0) {
                desc.tests[i].run(*context);
                break;
            }

    context.reset();
    // The serial and bus preambles; the link's close sequence (its queues first).
    if (desc.beforeClose)
        desc.beforeClose(*device);
    closeDevice(*device);
    device.reset();
    emitText(desc.goodbye);
    setHarness(nullptr);
    return lastPassed ? 1 : 0;
}

} // namespace enginetests
