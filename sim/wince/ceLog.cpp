// The kernel debug output, the event log and power requests, as files of the run folder.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "ceInternal.h"

namespace cesim {
namespace {

constexpr size_t kDebugMax = 1024;
constexpr WORD kMaxStrings = 256;
constexpr size_t kMaxStringChars = 32766;
constexpr DWORD kMaxData = 61440;
constexpr size_t kMaxSourceChars = 255;

// -1 means not set, which leaves the choice to WINCE_POWER_RETURN; after CeSimPowerReturns it is 0
// or 1 and the variable no longer counts.
std::atomic<int> g_powerReturns{-1};

void debugText(const std::u16string &t)
{
    // The limit counts UTF-16 units, so the UTF-8 written may be longer than 1024 bytes.
    std::u16string cut = t.size() > kDebugMax ? t.substr(0, kDebugMax) : t;
    std::string s = utf8(cut.data(), cut.size());
    appendState("debug.log", s);
    const char *echo = getenv("WINCE_DEBUG_ECHO");
    if (echo && !strcmp(echo, "1")) {
        ssize_t w = write(2, s.data(), s.size());
        (void)w;
    }
}

struct SourceObj : Object {
    SourceObj() : Object(kEventSource) {}
    std::string name;
};

bool powerReturns()
{
    int v = g_powerReturns.load();
    if (v >= 0)
        return v != 0;
    const char *e = getenv("WINCE_POWER_RETURN");
    return e && !strcmp(e, "1");
}

// Leaves the object open, as in {"tick":1200,"pid":42 and the caller adds its fields and the
// closing brace.
std::string head() { return "{\"tick\":" + std::to_string(tickCount()) + ",\"pid\":" + std::to_string(getpid()); }

} // namespace
} // namespace cesim

using namespace cesim;

void CeSimPowerReturns(bool on) { g_powerReturns.store(on ? 1 : 0); }

extern "C" {

void NKDbgPrintfW(LPCWSTR fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::u16string t = formatWide(fmt, ap);
    va_end(ap);
    debugText(t);
}

void OutputDebugStringW(LPCWSTR s)
{
    if (!s)
        return;
    size_t n = wcsnlen(s, kDebugMax);
    debugText(std::u16string(s, n));
    debugStringNote(s, n, true);
}

HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source)
{
    ensureStarted();
    // Reading one unit past the limit tells a name of 255 from a longer one without scanning all
    // of it. A null and an empty source both give 0 and are refused.
    size_t n = source ? wcsnlen(source, kMaxSourceChars + 1) : 0;
    if (server || n == 0 || n > kMaxSourceChars) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = std::make_shared<SourceObj>();
    s->name = utf8(source, n);
    return addHandle(s);
}

BOOL DeregisterEventSource(HANDLE h)
{
    // The kind is checked first so that a handle of another kind is not closed here.
    if (!findHandleOf<SourceObj>(h, kEventSource)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(h);
}

BOOL ReportEventW(HANDLE h, WORD type, WORD category, DWORD id, PSID, WORD numStrings, DWORD dataSize, LPCWSTR *strings,
                  LPVOID data)
{
    auto s = findHandleOf<SourceObj>(h, kEventSource);
    if (!s) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (numStrings > kMaxStrings || (numStrings && !strings) || dataSize > kMaxData || (dataSize && !data)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string line = head() + ",\"source\":" + jsonString(s->name) + ",\"type\":" + std::to_string(type) +
                       ",\"category\":" + std::to_string(category) + ",\"id\":" + std::to_string(id) + ",\"strings\":[";
    for (WORD i = 0; i < numStrings; ++i) {
        const WCHAR *str = strings[i] ? strings[i] : u"";
        size_t n = wcsnlen(str, kMaxStringChars + 1);
        if (n > kMaxStringChars) {
            // The line exists only in memory so far, so an overlong string leaves no partial event
            // in the file.
            setError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (i)
            line += ",";
        line += jsonString(utf8(str, n));
    }
    line += "],\"data\":\"";
    static const char hex[] = "0123456789abcdef";
    const unsigned char *d = static_cast<const unsigned char *>(data);
    for (DWORD i = 0; i < dataSize; ++i) {
        // High digit first: the byte 0x3f becomes "3f".
        line += hex[d[i] >> 4];
        line += hex[d[i] & 15];
    }
    line += "\"}\n";
    if (!appendState("events.jsonl", line)) {
        setError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

DWORD SetSystemPowerState(LPCWSTR state, DWORD flags, DWORD options)
{
    ensureStarted();
    std::string name = state ? utf8(state, wcsnlen(state, MAX_PATH)) : std::string();
    // A missing state is written as null, which keeps it apart from an empty name.
    std::string line = head() + ",\"state\":" + (state ? jsonString(name) : std::string("null")) +
                       ",\"flags\":" + std::to_string(flags) + ",\"options\":" + std::to_string(options) + "}\n";
    // Written before the kill, since nothing after that runs. If the write fails, the error is
    // returned and no reboot takes place.
    if (!appendState("power.jsonl", line))
        return ERROR_WRITE_FAULT;
    bool reboot = (flags & POWER_STATE_RESET) || (state && _wcsicmp(state, u"reboot") == 0);
    if (reboot && !powerReturns()) {
        // SIGKILL skips the exit handlers and the stdio flush, so buffered output would be lost
        // without this.
        fflush(nullptr);
        kill(getpid(), SIGKILL);
    }
    return ERROR_SUCCESS;
}

} // extern "C"
