// Boot checkpoints, the shell trace and the event-log source of the shell.
#include "ShellDiagnostics.h"

#include "QvPlatformOS.h"

namespace {

QV::Common::System::OS::Diagnostics::QVTrace &trace()
{
    static QV::Common::System::OS::Diagnostics::QVTrace t(u"QV.Platform.Shell.Core");
    return t;
}

// The event source, registered at its first use and deregistered at exit.
struct EventLog {
    EventLog() : handle(RegisterEventSourceW(nullptr, u"TarskFW")) {}
    ~EventLog()
    {
        if (handle)
            DeregisterEventSource(handle);
    }
    HANDLE handle;
};

EventLog &eventLog()
{
    static EventLog log;
    return log;
}

} // namespace

void OpenShellEventLog() { eventLog(); }

void BootCheckpoint(const WCHAR *format, ...)
{
    WCHAR text[300];
    va_list ap;
    va_start(ap, format);
    _vsnwprintf(text, 300, format, ap);
    va_end(ap);
    NKDbgPrintfW(u"BOOT CHECKPOINT: %s\r\n", text);
}

void ShellTrace(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    trace().WriteDebugV(format, ap);
    va_end(ap);
}

void ReportShellEvent(WORD type, DWORD eventId, const WCHAR *program, DWORD code)
{
    ShellTrace("EventLog::Log::Entering...");
    HANDLE h = eventLog().handle;
    if (!h) {
        ShellTrace("EventLog::Log::EventLog handle was invalid...");
    } else {
        LPCWSTR strings[1] = {program};
        if (!ReportEventW(h, type, 0, eventId, nullptr, program ? 1 : 0, sizeof code, program ? strings : nullptr,
                          &code))
            ShellTrace("EventLog::Log::ReportEventW failed with the code: %hd", int(GetLastError()));
    }
    ShellTrace("EventLog::Log::Exiting...");
}

UINT ShellStatusMessage()
{
    static const UINT m = RegisterWindowMessageW(u"QV_SHELL_STATUS");
    return m;
}

UINT ShellErrorMessage()
{
    static const UINT m = RegisterWindowMessageW(u"QV_SHELL_ERROR");
    return m;
}
