// The platform library's small services: status words, the boot web service, named events,
// the library path, the crash dump handler, the trace and the ring-buffer dumps.
#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "QvPlatformOS.h"
#include "ceSim.h"

namespace {

constexpr off_t kRingBytes = 64 * 1024;

// Leaves the JSON object open: the caller adds its own members, the closing brace and the newline.
std::string head() { return "{\"tick\":" + std::to_string(GetTickCount()) + ",\"pid\":" + std::to_string(getpid()); }

// A null pointer becomes a bare JSON null, so the record tells it apart from an empty string.
std::string jsonWide(LPCWSTR s) { return s ? CeSimJsonString(CeSimUtf8(s)) : std::string("null"); }

// Copies the tail (at most max bytes) of a state file to a CE file.
DWORD copyTail(const std::string &from, LPCWSTR to, off_t max)
{
    if (!to)
        return ERROR_INVALID_PARAMETER;
    DWORD e = 0;
    std::string host = CeSimHostPath(to, &e);
    // An empty host path means the CE path could not be mapped, and e then holds the error to
    // return.
    if (host.empty())
        return e;
    // A source that cannot be opened is not an error: the target is still created or emptied and
    // the result is 0, so a dump before the first log line gives an empty file.
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        if (in >= 0)
            close(in);
        return ERROR_ACCESS_DENIED;
    }
    DWORD err = 0;
    if (in >= 0) {
        struct stat st;
        // A max of 0 copies the whole file. With max 65536 a file of 100000 bytes is read from
        // offset 34464.
        if (max > 0 && fstat(in, &st) == 0 && st.st_size > max)
            lseek(in, st.st_size - max, SEEK_SET);
        char buf[8192];
        ssize_t r;
        // A short write counts as a failure too; what was written by then stays in the target.
        while ((r = read(in, buf, sizeof buf)) > 0)
            if (write(out, buf, size_t(r)) != r) {
                err = ERROR_WRITE_FAULT;
                break;
            }
        close(in);
    }
    close(out);
    return err;
}

} // namespace

extern "C" {

LPARAM BuildShellStatusLParam(BYTE command, BYTE b0, BYTE b1, BYTE b2)
{
    // The command takes the top byte and b0 the lowest: command 6 with bytes 1, 2, 3 gives
    // 0x06030201. Widening to DWORD before the shift keeps a command of 128 or more out of the
    // sign bit of an int.
    return LPARAM((DWORD(command) << 24) | (DWORD(b2) << 16) | (DWORD(b1) << 8) | DWORD(b0));
}

// Cutting to 32 bits first drops any sign extension of a wider LPARAM, so command 255 comes back
// as 255.
BYTE GetCommandFromLParam(LPARAM l) { return BYTE(DWORD(l) >> 24); }

DWORD SystemBootWebService_WriteData(LPCWSTR text, LPCWSTR key)
{
    // Each call appends one complete JSON object on a line of its own, so a reader can take the
    // file line by line.
    std::string line = head() + ",\"key\":" + jsonWide(key) + ",\"text\":" + jsonWide(text) + "}\n";
    return CeSimAppendState("bootweb.jsonl", line) ? 0 : ERROR_WRITE_FAULT;
}

HANDLE CreateEventNullDacl(BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return CreateEventW(nullptr, manualReset, initialState, name);
}

DWORD GetLibraryBasePath(LPWSTR buffer, DWORD capacity)
{
    // WINCE_LIBRARY_BASE names another folder; set and empty, there is none.
    const char *env = getenv("WINCE_LIBRARY_BASE");
    std::u16string path = env ? CeSimUtf16(env) : std::u16string(u"\\Windows");
    const DWORD len = DWORD(path.size());
    // Capacity counts characters and must include the terminator: "\Windows" has 8, so 9 succeeds
    // and 8 returns 0 with the buffer untouched.
    if (!buffer || len == 0 || capacity <= len)
        return 0;
    memcpy(buffer, path.c_str(), (len + 1) * sizeof(WCHAR));
    return len;
}

DWORD SetupCrashDumpHandler(LPCWSTR dumpFolder, LPCWSTR programName)
{
    std::string line = head() + ",\"folder\":" + jsonWide(dumpFolder) + ",\"program\":" + jsonWide(programName) + "}\n";
    return CeSimAppendState("crashdump.jsonl", line) ? 0 : ERROR_WRITE_FAULT;
}

DWORD DumpRingBuffersUnformattedEx(LPCWSTR path, DWORD)
{
    // Only the last 64 KiB of the log are copied, so the dump may begin in the middle of a line.
    // The second parameter is ignored.
    return copyTail(CeSimStateFolder() + "/debug.log", path, kRingBytes);
}

DWORD DumpSysTrace(LPCWSTR path, DWORD) { return copyTail(CeSimStateFolder() + "/trace.log", path, 0); }

} // extern "C"

namespace QV {
namespace Common {
namespace System {
namespace OS {
namespace Diagnostics {

QVTrace::QVTrace(LPCWSTR component)
{
    std::string c = component ? CeSimUtf8(component) : std::string();
    // A longer component name is cut to fit the member, and a null one becomes an empty string.
    snprintf(m_component, sizeof m_component, "%s", c.c_str());
}

QVTrace::~QVTrace() {}

void QVTrace::WriteDebugV(const char *format, va_list args)
{
    char text[2048];
    va_list copy;
    // Formatting consumes a va_list, so it works on a copy and the caller's list stays usable.
    va_copy(copy, args);
    _vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    std::string line =
        std::to_string(GetTickCount()) + " " + std::to_string(getpid()) + " " + m_component + ": " + text;
    // Adds a newline only when the message has none, so a format that ends in one does not leave a
    // blank line in the trace.
    if (line.empty() || line.back() != '\n')
        line += '\n';
    CeSimAppendState("trace.log", line);
}

} // namespace Diagnostics
} // namespace OS
} // namespace System
} // namespace Common
} // namespace QV
