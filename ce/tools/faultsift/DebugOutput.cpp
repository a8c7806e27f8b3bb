// The debugger's output: the sinks, the bounded print, the log file and the version report.
#include <stdarg.h>
#include <string.h>

#include "Debugger.h"

const char kDefaultDebugLog[] = "\\MachineData\\log\\debug.log";

bool ConsoleSink::WriteBytes(const void *bytes, DWORD length, DWORD *written)
{
    FILE *out = FsOutput();
    size_t n = fwrite(bytes, 1, length, out);
    fflush(out);
    if (written)
        *written = DWORD(n);
    return n > 0;
}

FileSink::~FileSink()
{
    if (m_file && m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
}

bool FileSink::WriteBytes(const void *bytes, DWORD length, DWORD *written)
{
    DWORD put = 0;
    BOOL ok = WriteFile(m_file, bytes, length, &put, nullptr);
    if (written)
        *written = put;
    return ok != FALSE;
}

bool TeeSink::WriteBytes(const void *bytes, DWORD length, DWORD *written)
{
    DWORD put = 0;
    m_file->WriteBytes(bytes, length, &put);
    m_console->WriteBytes(bytes, length, &put);
    if (written)
        *written = length;
    return true;
}

void WriteText(OutputSink *sink, const char *text)
{
    DWORD put = 0;
    sink->WriteBytes(text, DWORD(strlen(text)), &put);
}

void Debugger::DebugPrint(const char *format, ...)
{
    char text[kDebugPrintBytes];
    va_list ap;
    va_start(ap, format);
    // Cut at the buffer's end, always terminated.
    _vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    text[sizeof text - 1] = 0;
    if (sink) {
        DWORD put = 0;
        sink->WriteBytes(text, DWORD(strlen(text)), &put);
    } else {
        FsPrint("%s", text);
    }
}

void Debugger::OpenLog(const char *path)
{
    CloseLog();
    WCHAR wide[MAX_PATH + 1];
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH + 1))
        return;
    HANDLE f =
        CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    sink.reset(new TeeSink(new FileSink(f), new ConsoleSink));
    DebugPrint("Opened log '%s'\r\n", path);
}

void Debugger::CloseLog() { sink.reset(); }

void Debugger::ReportVersion()
{
    DebugPrint("Debugger Version: %s\r\n", FAULTSIFT_VERSION);
    WCHAR name[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, name, MAX_PATH)) {
        DebugPrint("Can't get filename...\r\n");
        return;
    }
    HANDLE f = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DebugPrint("Failed to load %S...\r\n", name);
        return;
    }
    FILETIME created, local;
    SYSTEMTIME t;
    if (GetFileTime(f, &created, nullptr, nullptr) && FileTimeToLocalFileTime(&created, &local) &&
        FileTimeToSystemTime(&local, &t))
        DebugPrint("faultsift date: %02d-%02d-%04d %02d:%02d:%02d.%03d\r\n", t.wMonth, t.wDay, t.wYear, t.wHour,
                   t.wMinute, t.wSecond, t.wMilliseconds);
    CloseHandle(f);
}
