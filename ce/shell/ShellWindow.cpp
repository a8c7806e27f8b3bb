// QvShell's application, its main window, the taskbar thread and the status handling.
#include "ShellWindow.h"

#include <string.h>

#include <mutex>
#include <new>
#include <vector>

#include "ErrorDialog.h"
#include "PrebootVars.h"
#include "QvPlatformOS.h"
#include "ShellDiagnostics.h"
#include "ShellSettings.h"

namespace {

using QV::Common::System::OS::NVRam::INVRam;

constexpr int kStatusId = 1001;
constexpr int kPercentId = 1002;
constexpr UINT kTaskBarTimer = 71;
const WCHAR kBootComplete[] = u"Global\\QV_BootComplete";
const WCHAR kAddOnComplete[] = u"SYSTEM/QVAddOnManagerComplete";

DWORD g_sequence = 0;
std::atomic<DWORD> g_guard{0};
HANDLE g_bootCompleteEvent = nullptr;
HANDLE g_addOnEvent = nullptr;
// Error-screen threads still running (Shutdown waits for them).
std::mutex g_screensLock;
std::vector<HANDLE> g_screens;

const CE_DIALOG_ITEM kMainItems[] = {
    {1001, u"STATIC", u"", WS_VISIBLE | SS_LEFT, 21, 17, 163, 21},
    {1002, u"STATIC", u"", WS_VISIBLE | SS_LEFT, 0, 0, 8, 8},
};
const CE_DIALOG_TEMPLATE kTemplates[] = {
    {WS_POPUP | WS_VISIBLE | DS_SETFONT, u"QVShellWindowClass", u"", u"Tahoma", 10, 0, 0, 156, 129, 2, kMainItems},
    {WS_POPUP | WS_VISIBLE | DS_SETFONT, u"DesktopExplorerWindow", u"", u"Tahoma", 10, 0, 0, 156, 129, 2, kMainItems},
    {WS_POPUP | DS_SETFONT, u"QVShellWindowClass", u"", u"Tahoma", 10, 0, 0, 156, 129, 2, kMainItems},
};

GUID vendor(PV_VENDOR v)
{
    GUID g;
    memcpy(&g, &PvVendorGuids[v], sizeof g);
    return g;
}

// A 32-bit variable; false when it cannot be read (*value is then 0).
bool readU32(INVRam *nv, const WCHAR *name, PV_VENDOR v, DWORD *value)
{
    *value = 0;
    if (!nv)
        return false;
    GUID g = vendor(v);
    DWORD size = 4, attributes = 0;
    if (nv->GetVariable(name, &g, &attributes, &size, value) != 0) {
        *value = 0;
        return false;
    }
    return true;
}

std::u16string fmt(const WCHAR *format, ...)
{
    WCHAR buf[300];
    va_list ap;
    va_start(ap, format);
    _vsnwprintf(buf, 300, format, ap);
    va_end(ap);
    return buf;
}

BYTE lowByte(LPARAM l) { return BYTE(DWORD(l) & 0xFF); }

// Waits for a thread of the window that may send to it: the sends are served meanwhile, or the
// thread and this wait would wait for each other.
void joinSender(HANDLE thread)
{
    while (MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, QS_SENDMESSAGE, 0) == WAIT_OBJECT_0 + 1) {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

LRESULT taskBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) {
        switch (wp) {
        case VK_BACK:
        case VK_TAB:
        case VK_ESCAPE:
        case VK_DELETE:
        case VK_F11: return 0;
        case VK_F12: {
            bool held = (GetKeyState(VK_CONTROL) & 0x8000) || (GetKeyState(VK_MENU) & 0x8000);
            // The console is opened only where the hot keys are (development or diagnostics).
            if (held && ShellSettings::HotkeysEnabled()) {
                STARTUPINFOW si{};
                si.cb = sizeof si;
                PROCESS_INFORMATION pi{};
                WCHAR args[] = u"/k";
                if (CreateProcessW(u"\\Windows\\cmd.exe", args, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                                   nullptr, &si, &pi)) {
                    CloseHandle(pi.hThread);
                    CloseHandle(pi.hProcess);
                }
            }
            return 0;
        }
        }
        return DefWindowProcW(h, msg, wp, lp);
    }
    if (msg == WM_TIMER)
        return 0;
    return DefWindowProcW(h, msg, wp, lp);
}

} // namespace

const CE_DIALOG_TEMPLATE *ShellWindowTemplate(int id)
{
    switch (id) {
    case kTemplateShown: return &kTemplates[0];
    case kTemplateDesktop: return &kTemplates[1];
    case kTemplateHidden: return &kTemplates[2];
    }
    return nullptr;
}

extern const CE_RESOURCE kShellResources[];

void ShellStatics()
{
    static std::once_flag once;
    std::call_once(once, [] {
        CeRegisterResources(kShellResources);
        BootCheckpoint(u"STARTING SHELL");
        SetupCrashDumpHandler(u"\\MachineData\\Log\\DumpFiles", u"QvShell");
        ShellStatusMessage();
        ShellErrorMessage();
        ShellDiagStatusMessage();
        ShellChannelMessage();
        RegisterWindowMessageW(u"QV_EXECUTION_MODE_CHANGED");
        RegisterWindowMessageW(u"QV_SET_SHELL_MODE");
        g_bootCompleteEvent = CreateEventW(nullptr, TRUE, FALSE, kBootComplete);
        g_addOnEvent = CreateEventW(nullptr, TRUE, FALSE, kAddOnComplete);
        OpenShellEventLog();
    });
}

UINT ShellDiagStatusMessage()
{
    static const UINT m = RegisterWindowMessageW(u"QV_SHELL_DIAG_STATUS");
    return m;
}

UINT ShellChannelMessage()
{
    static const UINT m = RegisterWindowMessageW(u"QV_SHELL_CHANNEL_TEXT");
    return m;
}

DWORD ErrorScreenGuard() { return g_guard.load(); }

ShellWindow::ShellWindow(INVRam *nv, const ShellCommandLine &cmd, bool desktop)
    : m_nv(nv), m_cmd(cmd), m_icon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128))), m_desktop(desktop)
{}

ShellWindow::~ShellWindow()
{
    Shutdown();
    if (m_painter)
        m_painter->Release();
    delete m_executive;
    if (m_ctlBrush)
        DeleteObject(m_ctlBrush);
}

HWND ShellWindow::Create(int templateId)
{
    const CE_DIALOG_TEMPLATE *t = ShellWindowTemplate(templateId);
    if (!t)
        return nullptr;
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), t, nullptr, DialogProc, LPARAM(uintptr_t(this)));
}

BOOL ShellWindow::DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_INITDIALOG) {
        auto *self = reinterpret_cast<ShellWindow *>(uintptr_t(lp));
        SetWindowLongW(h, DWL_USER, LONG(uintptr_t(self)));
        self->m_hwnd = h;
        if (!self->OnInitDialog()) {
            self->Shutdown();
            self->m_hwnd = nullptr;
            DestroyWindow(h);
            return FALSE;
        }
        return TRUE;
    }
    auto *self = reinterpret_cast<ShellWindow *>(uintptr_t(GetWindowLongW(h, DWL_USER)));
    return self ? self->Handle(msg, wp, lp) : FALSE;
}

BOOL ShellWindow::OnInitDialog()
{
    // 1, 2: the display, the painter and its logo option.
    DetectDisplay(m_cmd);
    DWORD logo = 0;
    readU32(m_nv, u"CREngyLogo", PvLogoVendor, &logo);
    DWORD threads = 0;
    // 4 reads ShellThreads; the painter needs byte 1 before.
    readU32(m_nv, u"ShellThreads", PvPlatformVendor, &threads);
    m_threads = threads;
    m_painter = MakeBootPainter(m_hwnd, m_cmd.hidden, BYTE(threads >> 8));
    if (!m_painter)
        return FALSE;
    m_painter->SetLogoOption(logo);
    m_painter->Layout();
    // 3.
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, LPARAM(uintptr_t(m_icon)));
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, LPARAM(uintptr_t(m_icon)));
    HDC dc = GetDC(m_hwnd);
    SetBkColor(dc, RGB(255, 255, 255));
    ReleaseDC(m_hwnd, dc);
    SetWindowLongW(m_hwnd, GWL_STYLE, 3);
    // 4.
    if (readU32(m_nv, u"ShellDiagnostics", PvPlatformVendor, &m_diagnostics)) {
        GUID g = vendor(PvPlatformVendor);
        m_nv->SetVariable(u"ShellDiagnostics", &g, 0, 0, nullptr);
    }
    // 5.
    if (!m_cmd.hidden) {
        DWORD animation = 1;
        if (!readU32(m_nv, u"ShellAnimation", PvPlatformVendor, &animation) || animation != 0)
            m_painter->StartAnimation();
        const RECT &d = Display().desktop;
        SetWindowPos(m_hwnd, HWND_BOTTOM, 0, 0, d.right - d.left, d.bottom - d.top, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
    // 6.
    CeSetThreadPriority(GetCurrentThread(), ShellThreadPriority(BYTE(m_threads)));
    // 7.
    if (m_desktop) {
        if (!RegisterDesktop(m_hwnd))
            NKDbgPrintfW(u"RegisterDesktop failed %x, error code %x\n", unsigned(uintptr_t(m_hwnd)), GetLastError());
        m_taskBarThread = CreateThread(nullptr, 0, TaskBarThread, this, 0, nullptr);
        if (!m_taskBarThread)
            return FALSE;
    }
    // 8.
    if (!m_cmd.hidden) {
        m_listener = CreateThread(nullptr, 0, ListenerThread, this, 0, &m_listenerId);
        if (!m_listener) {
            NKDbgPrintfW(u"Failed to create feedback listener thread!\r\n");
            return FALSE;
        }
        m_listenerJoin = m_listener;
        CeSetThreadPriority(m_listener, ShellThreadPriority(BYTE(m_threads >> 16)));
    }
    // 9.
    NKDbgPrintfW(u"QvShell -> Initialized!\r\n");
    ShellSettings::Refresh();
    // 10, 11.
    if (m_diagnostics & 1) {
        NKDbgPrintfW(u"QvShell: diagnostics start: no boot\r\n");
        StartLogCopy();
        return TRUE;
    }
    m_executive = new (std::nothrow) ShellExecutive;
    if (!m_executive)
        return TRUE;
    if (!m_cmd.noServices)
        m_executive->StartServices();
    if (!m_cmd.noExe) {
        HANDLE wait = m_cmd.hidden ? INVALID_HANDLE_VALUE : g_addOnEvent;
        m_executive->Start(m_hwnd, wait ? wait : INVALID_HANDLE_VALUE);
    }
    return TRUE;
}

void ShellWindow::StartLogCopy()
{
    auto *job = new (std::nothrow) DiagnosticsJob{m_hwnd, nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (job && job->stop)
        job->thread = CreateThread(nullptr, 0, BootDiagnostics, job, 0, nullptr);
    if (job && job->thread) {
        m_logCopy = job;
        return;
    }
    NKDbgPrintfW(u"QvShell: the log copy thread could not be started\r\n");
    if (job && job->stop)
        CloseHandle(job->stop);
    delete job;
}

DWORD ShellWindow::TaskBarThread(LPVOID param)
{
    auto *self = static_cast<ShellWindow *>(param);
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = taskBarProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    wc.lpszClassName = u"HHTaskBar";
    RegisterClassW(&wc);
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    HWND bar = CreateWindowExW(0, u"HHTaskBar", u"", WS_POPUP, 0, 0, w, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (!bar)
        return 0;
    self->m_taskBar = bar;
    // A shutdown that came before the taskbar existed could not tell it to quit.
    if (self->m_stopTaskBar.load())
        PostMessageW(bar, WM_QUIT, 0, 0);
    RECT work{0, 0, w, h};
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &work, SPIF_SENDCHANGE);
    SetWindowPos(self->m_hwnd, nullptr, 0, 0, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(bar, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    InvalidateRect(bar, nullptr, TRUE);
    ShowWindow(bar, SW_SHOW);
    UpdateWindow(bar);
    SetTimer(bar, kTaskBarTimer, 5000, nullptr);
    NKDbgPrintfW(u"QvShell taskbar thread started.\r\n");
    if (HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"SYSTEM/ShellAPIReady")) {
        SetEvent(ready);
        CloseHandle(ready);
    }
    SignalStarted(g_sequence);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.hwnd == self->m_hwnd && IsDialogMessageW(self->m_hwnd, &m))
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    KillTimer(bar, kTaskBarTimer);
    HWND mine = bar;
    self->m_taskBar.compare_exchange_strong(mine, nullptr);
    DestroyWindow(bar);
    UnregisterClassW(u"HHTaskBar", wc.hInstance);
    return 0;
}

void ShellWindow::Shutdown()
{
    m_stopTaskBar = true;
    if (HWND bar = m_taskBar.exchange(nullptr))
        PostMessageW(bar, WM_QUIT, 0, 0);
    if (m_taskBarThread) {
        WaitForSingleObject(m_taskBarThread, INFINITE);
        CloseHandle(m_taskBarThread);
        m_taskBarThread = nullptr;
    }
    m_stopListener = true;
    if (m_logCopy) {
        SetEvent(m_logCopy->stop);
        joinSender(m_logCopy->thread);
        CloseHandle(m_logCopy->thread);
        CloseHandle(m_logCopy->stop);
        delete m_logCopy;
        m_logCopy = nullptr;
    }
    if (m_listenerJoin) {
        joinSender(m_listenerJoin);
        CloseHandle(m_listenerJoin);
        m_listenerJoin = nullptr;
        m_listener = nullptr;
    }
    if (m_painter)
        m_painter->JoinAnimation();
    if (m_executive && m_executive->GetExecutorThread())
        WaitForSingleObject(m_executive->GetExecutorThread(), INFINITE);
    for (;;) {
        HANDLE t = nullptr;
        {
            std::lock_guard<std::mutex> l(g_screensLock);
            if (g_screens.empty())
                break;
            t = g_screens.back();
            g_screens.pop_back();
        }
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
}

BOOL ShellWindow::Handle(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_SYSCOMMAND:
        if (wp == SC_NEXTWINDOW || wp == SC_PREVWINDOW || wp == SC_CLOSE || wp == SC_TASKLIST)
            return TRUE;
        return FALSE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m_hwnd, &ps);
        if (m_painter)
            m_painter->Paint(dc, ps);
        EndPaint(m_hwnd, &ps);
        return TRUE;
    }
    case WM_ERASEBKGND:
        if (m_painter)
            m_painter->EraseBackground(reinterpret_cast<HDC>(uintptr_t(wp)));
        SetWindowLongW(m_hwnd, DWL_MSGRESULT, 1);
        return TRUE;
    case WM_SHOWWINDOW:
        if (wp) {
            const RECT &d = Display().desktop;
            SetWindowPos(m_hwnd, HWND_BOTTOM, 0, 0, d.right - d.left, d.bottom - d.top, SWP_NOACTIVATE);
        }
        return FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
        if (!m_ctlBrush)
            m_ctlBrush = CreateSolidBrush(RGB(255, 255, 255));
        return BOOL(uintptr_t(m_ctlBrush));
    case WM_QUERYDRAGICON: return BOOL(uintptr_t(m_icon));
    case WM_TIMER: return TRUE;
    case WM_COMMAND:
        // The cancel command (Escape) never closes the shell window.
        return LOWORD(wp) == IDCANCEL ? TRUE : FALSE;
    }
    if (msg == ShellStatusMessage()) {
        OnStatus(wp, lp);
        return TRUE;
    }
    if (msg == ShellErrorMessage()) {
        OnError(wp, lp);
        return TRUE;
    }
    if (msg == kShellLaunchFailedMessage) {
        OnLaunchFailed(wp, lp);
        return TRUE;
    }
    if (msg == ShellDiagStatusMessage()) {
        OnRecord(reinterpret_cast<const BYTE *>(uintptr_t(lp)), false);
        return TRUE;
    }
    if (msg == ShellChannelMessage()) {
        OnRecord(reinterpret_cast<const BYTE *>(uintptr_t(lp)), true);
        return TRUE;
    }
    return FALSE;
}

void ShellWindow::SetStatusText(const std::u16string &text, bool checkpoint)
{
    SetDlgItemTextW(m_hwnd, kStatusId, text.c_str());
    if (checkpoint && !text.empty()) {
        BootCheckpoint(u"CURRENT BOOT STEP: %s", text.c_str());
        SystemBootWebService_WriteData(text.c_str(), u"BOOTCHKPOINT");
    }
    m_status = text;
}

void ShellWindow::SetPercent(unsigned value)
{
    std::u16string text = value == 255 ? std::u16string() : fmt(u"%d%%", int(value < 100 ? value : 100));
    HWND percent = GetDlgItem(m_hwnd, kPercentId);
    SetWindowTextW(percent, text.c_str());
    InvalidateRect(percent, nullptr, FALSE);
}

void ShellWindow::OnStatus(WPARAM wp, LPARAM lp)
{
    BYTE cmd = GetCommandFromLParam(lp);
    if (ShellSettings::GetVerboseDebug())
        NKDbgPrintfW(u"StatusMsg: wParam = 0x%x, lParam = 0x%x, cmd = %d\n", unsigned(wp), unsigned(lp), int(cmd));
    switch (cmd) {
    case 0: SetPercent(lowByte(lp)); break;
    case 5: {
        QVSmartPtr<ShellProcess> e =
            m_executive ? m_executive->GetProgramFromInternalId(LONG(wp)) : QVSmartPtr<ShellProcess>();
        DWORD group = e ? e->GetGroup() : 0;
        if (group >= 4 && m_painter)
            m_painter->ClearLogoOption();
        SetStatusText(fmt(u"%d / %d", int(group), int(ShellSettings::GetLastGroup())), true);
        SetPercent(255);
        break;
    }
    case 6: SetPercent(255); break;
    case 7:
        SetStatusText(u"", false);
        SetPercent(255);
        break;
    case 8:
        SetStatusText(fmt(u"%d / %d", int(ShellSettings::GetFirstGroup()), int(ShellSettings::GetLastGroup())), true);
        SetPercent(255);
        break;
    case 255:
        m_bootComplete = true;
        BootCheckpoint(u"BOOT COMPLETE");
        if (g_bootCompleteEvent)
            SetEvent(g_bootCompleteEvent);
        SetStatusText(u"", false);
        SetPercent(255);
        if (m_painter) {
            m_painter->ClearLogoOption();
            m_painter->StopAnimation();
        }
        if (m_listener) {
            m_stopListener = true;
            // The handle stays for Shutdown's wait; the window forgets it.
            m_listener = nullptr;
        }
        SystemBootWebService_WriteData(u"BOOT COMPLETE", u"BOOTCHKPOINT");
        CeSetThreadPriority(GetCurrentThread(), 251);
        break;
    default: break;
    }
    InvalidateRect(m_hwnd, nullptr, FALSE);
}

void ShellWindow::OnRecord(const BYTE *record, bool channel)
{
    if (!record)
        return;
    if (channel && m_bootComplete)
        return;
    DWORD kind, length;
    memcpy(&kind, record, 4);
    memcpy(&length, record + 8, 4);
    if (kind != 0 || length == 0)
        return;
    // The text: at most 243 characters of the record, whatever its length field says.
    WCHAR text[244];
    memcpy(text, record + 12, 243 * sizeof(WCHAR));
    text[243] = 0;
    bool checkpoint = false;
    if (channel) {
        if (m_channelCheckpoint < 0)
            m_channelCheckpoint = ShellSettings::GetVerboseDebug() ? 1 : 0;
        checkpoint = m_channelCheckpoint == 1;
    }
    SetStatusText(std::u16string(text, wcsnlen(text, 243)), checkpoint);
}

void ShellWindow::OnError(WPARAM wp, LPARAM lp)
{
    DWORD crash = 0;
    if (wp != 0) {
        QVSmartPtr<ShellProcess> e =
            m_executive ? m_executive->GetProgramFromProcessId(DWORD(wp)) : QVSmartPtr<ShellProcess>();
        crash = e ? e->GetCrashCode() : 0;
        if (crash == 0)
            crash = DWORD(lp);
    }
    if (m_painter)
        m_painter->StopAnimation();
    DisplayFailure(DWORD(lp), crash);
}

void ShellWindow::OnLaunchFailed(WPARAM wp, LPARAM lp)
{
    QVSmartPtr<ShellProcess> e =
        m_executive ? m_executive->GetProgramFromInternalId(LONG(wp)) : QVSmartPtr<ShellProcess>();
    DisplayFailure(DWORD(lp), e ? e->GetCrashCode() : 0);
}

DWORD ShellWindow::ErrorScreenThread(LPVOID param)
{
    auto *dialog = static_cast<ErrorDialog *>(param);
    dialog->DoModal();
    delete dialog;
    g_guard = 0;
    return 0;
}

void ShellWindow::DisplayFailure(DWORD errorCode, DWORD crashCode)
{
    if (m_executive)
        m_executive->SetSystemCrashEvent();
    NKDbgPrintfW(u"ERROR!!! QvShell::DisplayFailure CrashCode = %x ErrCode = %x\n", crashCode, errorCode);
    if (m_cmd.hidden)
        return;
    // One screen at a time: the guard is a shown flag, so an error code of 0 holds it too.
    DWORD expected = 0;
    if (g_guard.load() != 0 || !g_guard.compare_exchange_strong(expected, errorCode ? errorCode : 0xFFFFFFFFUL)) {
        NKDbgPrintfW(u"ERROR!!! QvShell::DisplayFailure (another one) CrashCode = %x ErrCode = %x\n", crashCode,
                     errorCode);
        return;
    }
    ErrorDialog *dialog = MakeErrorDialog(Display().kind, crashCode, errorCode);
    if (!dialog) {
        g_guard = 0;
        return;
    }
    HANDLE t = CreateThread(nullptr, 0, ErrorScreenThread, dialog, 0, nullptr);
    if (!t) {
        delete dialog;
        g_guard = 0;
        return;
    }
    std::lock_guard<std::mutex> l(g_screensLock);
    g_screens.push_back(t);
}

DWORD ShellWindow::ListenerThread(LPVOID param)
{
    auto *self = static_cast<ShellWindow *>(param);
    HANDLE channel = nullptr;
    if (OpenStatusChannel(&channel) != 0)
        return 0;
    for (;;) {
        BYTE record[QV_STATUS_RECORD_SIZE];
        memset(record, 0, sizeof record);
        DWORD got = 0;
        if (QVReadFromChannel(channel, record, sizeof record, &got, 5000) == 0) {
            SendMessageW(self->m_hwnd, ShellChannelMessage(), 0, LPARAM(uintptr_t(record)));
            continue;
        }
        if (self->m_stopListener.load()) {
            CloseStatusChannel(channel);
            return 0;
        }
    }
}

ShellApp::~ShellApp()
{
    if (m_window) {
        HWND h = m_window->Handle();
        m_window->Shutdown();
        if (h && IsWindow(h))
            DestroyWindow(h);
    }
    delete m_window;
    delete m_nv;
}

bool ShellApp::InitInstance(const WCHAR *commandLine)
{
    ShellStatics();
    // 1.
    m_cmd.Parse(commandLine, &m_sequence);
    g_sequence = m_sequence;
    // 2.
    bool desktop = FindWindowW(u"DesktopExplorerWindow", nullptr) == nullptr;
    WNDCLASSW wc;
    if (!GetClassInfoW(nullptr, u"Dialog", &wc))
        return false;
    m_class = desktop ? u"DesktopExplorerWindow" : u"QVShellWindowClass";
    wc.lpszClassName = m_class.c_str();
    RegisterClassW(&wc);
    // 3.
    m_nv = EfiFactory::CreateInstance();
    DWORD shellExe = 0;
    if (m_nv && m_nv->GetKind() == 3 && readU32(m_nv, u"ShellExe", PvBootControlVendor, &shellExe) && shellExe) {
        ProcessInformation pi;
        if (ShellExecutive::ExecuteProcess(u"\\Windows\\explorer.exe", u"", pi))
            return false; // the record closes both handles
    }
    // 4.
    m_window = new (std::nothrow) ShellWindow(m_nv, m_cmd, desktop);
    if (!m_window)
        return false;
    m_template = desktop ? kTemplateDesktop : m_cmd.hidden ? kTemplateHidden : kTemplateShown;
    HWND h = m_window->Create(m_template);
    if (!h)
        return false;
    // 5.
    ShowWindow(h, m_cmd.hidden ? SW_HIDE : SW_SHOW);
    return true;
}

int ShellApp::Run()
{
    MSG m;
    HWND h = m_window ? m_window->Handle() : nullptr;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (h && IsDialogMessageW(h, &m))
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return int(m.wParam);
}
