// The boot executor.
#include "ShellExecutive.h"

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "QvPlatformOS.h"
#include "ExecutorState.h"
#include "ShellDiagnostics.h"
#include "ShellSettings.h"

namespace {

constexpr DWORD kRestart = 0xFFFFFFFEUL;
constexpr DWORD kReboot = 0xFFFFFFFFUL;
const WCHAR kServicesEvent[] = u"Global\\SC_AutoStartComplete";
const WCHAR kDebuggerKey[] = u"Software\\Microsoft\\.NetCompactFramework\\Managed Debugger";

// The 8-bit form of a wide text, for the trace.
std::string narrow(const WCHAR *s)
{
    std::string out;
    int n = WideCharToMultiByte(CP_ACP, 0, s, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return out;
    out.resize(size_t(n));
    WideCharToMultiByte(CP_ACP, 0, s, -1, &out[0], n, nullptr, nullptr);
    out.resize(size_t(n - 1));
    return out;
}

std::u16string wide(const std::string &s)
{
    if (s.empty())
        return std::u16string();
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
    std::u16string out(size_t(n > 0 ? n : 0), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), &out[0], n);
    // Text stops at a zero byte the variable held.
    out.resize(wcsnlen(out.c_str(), out.size()));
    return out;
}

void post(ExecutorState *s, UINT msg, WPARAM w, LPARAM l) { PostMessageW(s->window, msg, w, l); }

void postStatus(ExecutorState *s, BYTE command, WPARAM w)
{
    post(s, ShellStatusMessage(), w, BuildShellStatusLParam(command, 0, 0, 0));
}

BOOL launch(const WCHAR *program, const WCHAR *arguments, PROCESS_INFORMATION *info)
{
    STARTUPINFOW si{};
    si.cb = 68;
    si.wShowWindow = SW_SHOW;
    SetLastError(0);
    if (ShellSettings::GetVerboseDebug())
        NKDbgPrintfW(u"Executing process...%s %s\n", program, arguments);
    std::vector<WCHAR> cmd(arguments, arguments + wcslen(arguments));
    cmd.push_back(0);
    PROCESS_INFORMATION local{};
    BOOL ok = CreateProcessW(program, cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si,
                             info ? info : &local);
    if (ok && !info) {
        CloseHandle(local.hThread);
        CloseHandle(local.hProcess);
    }
    return ok;
}

void readLists(ExecutorState *s)
{
    std::lock_guard<std::mutex> l(s->tables);
    ShellTrace("Executor::Reading Preboot List");
    s->preboot.Read();
    ShellTrace("Executor::Reading Boot List");
    s->boot.Read();
}

bool waitForServices(ExecutorState *s)
{
    ShellTrace("Executor::Entered WaitForServices...");
    postStatus(s, 8, 0);
    BootCheckpoint(u"SHELL SVC WAIT START");
    bool ok = true;
    DWORD wait = ShellSettings::GetServiceWaitTime();
    if (wait == 0) {
        ShellTrace("Executor::System configured to NOT wait for the SC_STARTED_EVENT_NAME.");
    } else {
        HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, kServicesEvent);
        if (!e) {
            ShellTrace("Executor::Failed to open start event for read!");
            ok = false;
        } else {
            MsgWaitForMultipleObjectsEx(1, &e, wait, QS_ALLINPUT, 0);
            CloseHandle(e);
        }
    }
    ShellTrace("Executor::Exiting WaitForServices...");
    BootCheckpoint(u"SHELL SVC WAIT END");
    return ok;
}

// Runs one entry until it succeeds (true) or the list must stop (false).
bool runEntry(ExecutorState *s, ShellProcess *entry)
{
    const WCHAR *program = entry->GetProgram();
    const WCHAR *arguments = entry->GetArguments();
    for (;;) {
        postStatus(s, 5, WPARAM(entry->GetInternalId()));
        ShellTrace("Launching: %s", narrow(program).c_str());
        BootCheckpoint(u"START APP: %s %s", program, arguments);
        ProcessInformation info;
        PROCESS_INFORMATION &pi = info;
        if (!launch(program, arguments, &pi)) {
            DWORD error = GetLastError();
            BootCheckpoint(u"START APP FAILED: %s 0x%8.8x", program, error);
            ReportShellEvent(EVENTLOG_ERROR_TYPE, 44, program, error);
            ShellTrace("Executor::Failed to launch an application...");
            ShellTrace("Internal QvShell request to send AppLaunchFailed message internalId = %08d, exitCode = 0x%08x.",
                       int(entry->GetInternalId()), unsigned(error));
            post(s, kShellLaunchFailedMessage, WPARAM(entry->GetInternalId()), LPARAM(error));
            return false;
        }
        entry->SetProcessId(pi.dwProcessId);
        ShellTrace("Internal QvShell request to send ApplicationLaunched message process = %08d.", int(pi.dwProcessId));
        postStatus(s, 6, WPARAM(pi.dwProcessId));
        DWORD w = WaitForSingleObject(pi.hProcess, INFINITE);
        ShellTrace("WaitForSingleObject returned 0x%8.8x, we are assuming the application exited!", unsigned(w));
        DWORD code = 0;
        if (!GetExitCodeProcess(pi.hProcess, &code)) {
            DWORD error = GetLastError();
            BootCheckpoint(u"START APP FAILED: %s 0x%8.8x", program, error);
            ShellTrace("Executor::Application failed to start (create proc failed)...");
            ShellTrace("Internal QvShell request to send ApplicationFailed message process = %08d, exitCode = 0x%08x.",
                       int(pi.dwProcessId), unsigned(entry->GetCrashCode()));
            post(s, ShellErrorMessage(), WPARAM(pi.dwProcessId), LPARAM(entry->GetCrashCode()));
            return false;
        }
        entry->SetExitCode(code);
        ShellTrace("Program %s exited with code 0x%8.8x", narrow(program).c_str(), unsigned(code));
        if (entry->GetIgnoreExit()) {
            NKDbgPrintfW(u"WARNING: Program %s exited with code 0x%8.8x\n", program, code);
            return true;
        }
        if (code == 0) {
            ReportShellEvent(EVENTLOG_SUCCESS, 42, program, code);
            BootCheckpoint(u"START APP COMPLETE: %s", program);
            return true;
        }
        if (code == kRestart) {
            ReportShellEvent(EVENTLOG_INFORMATION_TYPE, 42, program, code);
            BootCheckpoint(u"RESTART REQUESTED: %s", program);
            continue;
        }
        if (code == kReboot) {
            ReportShellEvent(EVENTLOG_INFORMATION_TYPE, 42, program, code);
            ShellTrace("Executor::Restarting windows!");
            BootCheckpoint(u"REBOOT REQUESTED: %s", program);
            ShellExecutive::RestartWindows(nullptr);
            return false;
        }
        ShellTrace("Executor::Application failed...");
        ReportShellEvent(EVENTLOG_ERROR_TYPE, 43, program, code);
        ShellTrace("Internal QvShell request to send ApplicationFailed message process = %08d, exitCode = 0x%08x.",
                   int(pi.dwProcessId), unsigned(code));
        post(s, ShellErrorMessage(), WPARAM(pi.dwProcessId), LPARAM(code));
        BootCheckpoint(u"START APP FAILED: %s 0x%8.8x", program, code);
        return false;
    }
}

// A list its skip flag emptied counts as done; a list without entries fails.
bool runList(ExecutorState *s, ProcessList &list, bool skipped)
{
    std::vector<QVSmartPtr<ShellProcess>> entries;
    {
        std::lock_guard<std::mutex> l(s->tables);
        if (skipped) {
            list.Clear();
            return true;
        }
        for (auto &e : list.Table())
            entries.push_back(e.second);
    }
    if (entries.empty())
        return false;
    for (auto &e : entries)
        if (!runEntry(s, e.Get()))
            return false;
    return true;
}

// The alternate boot program; false when it could not be started.
bool runAltExe()
{
    std::u16string exe = wide(ShellSettings::GetAltBootExe());
    std::u16string args = wide(ShellSettings::GetAltBootArgs());
    BootCheckpoint(u"START APP (ALT EXE): %s %s", exe.c_str(), args.c_str());
    PROCESS_INFORMATION pi{};
    if (launch(exe.c_str(), args.c_str(), &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        BootCheckpoint(u"START APP (ALT EXE) COMPLETE: %s %s", exe.c_str(), args.c_str());
        return true;
    }
    BootCheckpoint(u"START APP (ALT EXE) FAILED: %s %s", exe.c_str(), args.c_str());
    return false;
}

DWORD boot(ExecutorState *s)
{
    DWORD result = 1;
    const DWORD raw = ShellSettings::GetBootSettingsRaw();
    const bool skipPreboot = ShellSettings::GetSkipPreboot();
    const bool skipBoot = ShellSettings::GetSkipBoot();
    // BootExe, BootArgs and the debugger flag come from variables the OS can write: they count
    // only in the development and diagnostics modes.
    const bool development = ShellSettings::GetDevelopmentMode();
    BootCheckpoint(u"SHELL BOOT FLAGS: BootFlags=0x%8.8x SkipPreboot=0x%8.8x SkipSystemBoot=0x%8.8x", raw,
                   DWORD(skipPreboot), DWORD(skipBoot));
    if (raw & 0x10) {
        if (development) {
            NKDbgPrintfW(u"Warning:  Enabling .Net Debugger on hardware...you're losing performance!!!\r\n");
            HKEY key = nullptr;
            LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDebuggerKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                     &key, nullptr);
            if (r == ERROR_SUCCESS) {
                DWORD one = 1;
                RegSetValueExW(key, u"AttachEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4);
                RegCloseKey(key);
            } else {
                NKDbgPrintfW(u"Warning (2x):  Enabling .Net Debugger on hardware FAILED (%x)!!!\r\n", r);
            }
        } else {
            BootCheckpoint(u"WARNING: BootFlags 0x10 (debugger attach) ignored outside Development and Diagnostics!");
        }
    }
    const bool altExe = development && ShellSettings::GetAltBootExeSpecified();
    if (skipPreboot && skipBoot && !altExe)
        goto done;
    if (s->wait != nullptr && s->wait != INVALID_HANDLE_VALUE) {
        postStatus(s, 8, 0);
        WaitForSingleObject(s->wait, INFINITE);
    }
    if (!waitForServices(s)) {
        ShellTrace("Executor::Waiting for OS services Failed!");
        result = 0;
        goto done;
    }
    if (!runList(s, s->preboot, skipPreboot)) {
        result = 0;
        goto done;
    }
    readLists(s);
    if (altExe) {
        BootCheckpoint(u"WARNING: Non-standard boot!  BootExe and/or BootArgs in NVRAM!");
        if (skipBoot) {
            NKDbgPrintfW(u"WARNING: Shell skipping boot w/ alternate exe specified; remove the skip boot flag!\n");
            goto done;
        }
        if (!runAltExe())
            result = 0;
        goto done;
    }
    if (ShellSettings::GetAltBootExeSpecified())
        BootCheckpoint(u"WARNING: BootExe and BootArgs in NVRAM ignored outside Development and Diagnostics!");
    if (!runList(s, s->boot, skipBoot))
        result = 0;
done:
    postStatus(s, 255, 0);
    BootCheckpoint(u"SHELL BOOT COMPLETE");
    return result;
}

DWORD executorThread(LPVOID p) { return boot(static_cast<ExecutorState *>(p)); }

QVSmartPtr<ShellProcess> blank()
{
    ShellProcess *p = new (std::nothrow) ShellProcess;
    if (p)
        return QVSmartPtr<ShellProcess>(p);
    // Out of memory: one blank entry kept for good, so that a lookup never gives null.
    static ShellProcess *reserve = [] {
        ShellProcess *r = new ShellProcess;
        r->AddRef();
        return r;
    }();
    return QVSmartPtr<ShellProcess>(reserve);
}

template <class Match> QVSmartPtr<ShellProcess> lookUp(ExecutorState *s, Match match)
{
    std::lock_guard<std::mutex> l(s->tables);
    for (ProcessList *list : {&s->preboot, &s->boot})
        for (auto &e : list->Table())
            if (match(*e.second))
                return e.second;
    return blank();
}

} // namespace

ShellExecutive::ShellExecutive() : m_state(new (std::nothrow) ExecutorState)
{
    if (m_state)
        m_state->crashEvent = CreateEventNullDacl(FALSE, FALSE, u"QV_SystemCrashed");
}

ShellExecutive::~ShellExecutive()
{
    if (!m_state)
        return;
    StopServices();
    if (m_state->crashEvent)
        CloseHandle(m_state->crashEvent);
    if (m_state->thread)
        CloseHandle(m_state->thread);
    delete m_state;
}

ShellExecutive &ShellExecutive::operator=(const ShellExecutive &) { return *this; }

void ShellExecutive::Initialize() { ShellSettings::Refresh(); }

DWORD ShellExecutive::Start(HWND window)
{
    ShellTrace("Executor::Starting executor....");
    if (!m_state)
        return 0;
    m_state->window = window;
    ShellSettings::Refresh();
    readLists(m_state);
    m_state->thread = CreateThread(nullptr, 0, executorThread, m_state, CREATE_SUSPENDED, &m_state->threadId);
    if (m_state->thread)
        ResumeThread(m_state->thread);
    return 0;
}

DWORD ShellExecutive::Start(HWND window, HANDLE wait)
{
    if (m_state)
        m_state->wait = wait;
    return Start(window);
}

void ShellExecutive::SetSystemCrashEvent()
{
    if (m_state && m_state->crashEvent)
        SetEvent(m_state->crashEvent);
}

void ShellExecutive::RestartWindows(HWND)
{
    ShellTrace("Executor::Restarting windows...");
    SetSystemPowerState(u"reboot", POWER_STATE_RESET, POWER_FORCE);
}

QVSmartPtr<ShellProcess> ShellExecutive::GetFirstUnlaunchedProcess()
{
    if (!m_state)
        return blank();
    return lookUp(m_state, [](const ShellProcess &p) { return p.GetProcessId() == 0; });
}

QVSmartPtr<ShellProcess> ShellExecutive::GetProgramFromProcessId(DWORD processId)
{
    if (!m_state)
        return blank();
    return lookUp(m_state, [&](const ShellProcess &p) { return p.GetProcessId() == processId; });
}

QVSmartPtr<ShellProcess> ShellExecutive::GetProgramFromInternalId(LONG internalId)
{
    if (!m_state)
        return blank();
    return lookUp(m_state, [&](const ShellProcess &p) { return p.GetInternalId() == internalId; });
}

BOOL ShellExecutive::ExecuteProcess(const WCHAR *program, const WCHAR *arguments, PROCESS_INFORMATION *info)
{
    return launch(program, arguments ? arguments : u"", info);
}

BOOL ShellExecutive::ExecuteProcess2(const WCHAR *program, PROCESS_INFORMATION *info)
{
    ShellTrace("Executing process...%S %S", program, u"");
    return launch(program, u"", info);
}

HANDLE ShellExecutive::GetExecutorThread() const { return m_state ? m_state->thread : nullptr; }
