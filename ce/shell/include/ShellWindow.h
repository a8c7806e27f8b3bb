// QvShell's application and main window: the command line, the window class and template, the
// window's initialisation, the taskbar thread, the status messages and the failure display.
#pragma once

#include <atomic>
#include <string>

#include "BootScreen.h"
#include "ShellCommandLine.h"
#include "ShellExecutive.h"
#include "ShellLogCopy.h"
#include "windows.h"

namespace QV {
namespace Common {
namespace System {
namespace OS {
namespace NVRam {
class INVRam;
}
} // namespace OS
} // namespace System
} // namespace Common
} // namespace QV

// The dialog templates of the main window.
enum ShellTemplate { kTemplateShown = 102, kTemplateDesktop = 104, kTemplateHidden = 105 };
const CE_DIALOG_TEMPLATE *ShellWindowTemplate(int id);

// Made once at the program's start: the checkpoint "STARTING SHELL", the crash-dump handler,
// the registered messages, the events "Global\QV_BootComplete" and
// "SYSTEM/QVAddOnManagerComplete", the trace and the event source.
void ShellStatics();
UINT ShellDiagStatusMessage();
UINT ShellChannelMessage();
// The error-screen guard: the error code of the screen shown, 0 when none.
DWORD ErrorScreenGuard();

class ShellWindow {
public:
    ShellWindow(QV::Common::System::OS::NVRam::INVRam *nv, const ShellCommandLine &cmd, bool desktop);
    ~ShellWindow();
    ShellWindow(const ShellWindow &) = delete;
    ShellWindow &operator=(const ShellWindow &) = delete;

    // Creates the dialog from the template; null when its initialisation failed.
    HWND Create(int templateId);
    HWND Handle() const { return m_hwnd; }
    BootPainter *Painter() const { return m_painter; }
    ShellExecutive *Executive() const { return m_executive; }
    const std::u16string &StatusText() const { return m_status; }
    bool BootComplete() const { return m_bootComplete; }
    bool IsDesktop() const { return m_desktop; }
    DWORD Diagnostics() const { return m_diagnostics; }
    HWND TaskBar() const { return m_taskBar.load(); }
    HANDLE Listener() const { return m_listenerJoin; }
    // The log copy thread of a diagnostics start (null otherwise).
    HANDLE LogCopy() const { return m_logCopy ? m_logCopy->thread : nullptr; }
    // For tests and the end of the program, on the window's thread: stops the threads the
    // window started and waits for them (the taskbar, the status listener, the log copy, the
    // animation, the executor, error screens), serving the messages they send it meanwhile.
    void Shutdown();

    static BOOL DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

private:
    BOOL OnInitDialog();
    BOOL Handle(UINT msg, WPARAM wp, LPARAM lp);
    void SetStatusText(const std::u16string &text, bool checkpoint);
    void SetPercent(unsigned value);
    void OnStatus(WPARAM wp, LPARAM lp);
    void OnError(WPARAM wp, LPARAM lp);
    void OnLaunchFailed(WPARAM wp, LPARAM lp);
    void OnRecord(const BYTE *record, bool channel);
    void DisplayFailure(DWORD errorCode, DWORD crashCode);
    void StartLogCopy();
    static DWORD TaskBarThread(LPVOID self);
    static DWORD ListenerThread(LPVOID self);
    static DWORD ErrorScreenThread(LPVOID dialog);

    QV::Common::System::OS::NVRam::INVRam *m_nv;
    ShellCommandLine m_cmd;
    HWND m_hwnd = nullptr;
    HICON m_icon;
    BootPainter *m_painter = nullptr;
    std::u16string m_status;
    ShellExecutive *m_executive = nullptr;
    bool m_bootComplete = false;
    DWORD m_diagnostics = 0;
    DWORD m_threads = 0;
    DWORD m_listenerId = 0;
    HANDLE m_listener = nullptr;
    HANDLE m_listenerJoin = nullptr;
    DiagnosticsJob *m_logCopy = nullptr;
    std::atomic<bool> m_stopListener{false};
    bool m_desktop;
    HANDLE m_taskBarThread = nullptr;
    std::atomic<HWND> m_taskBar{nullptr};
    std::atomic<bool> m_stopTaskBar{false};
    HBRUSH m_ctlBrush = nullptr;
    int m_channelCheckpoint = -1; // VerboseDebug as the first channel message found it
};

// The application: InitInstance is the program's start (false: the program ends at once), Run
// its message loop.
class ShellApp {
public:
    ShellApp() = default;
    ~ShellApp();
    bool InitInstance(const WCHAR *commandLine);
    int Run();
    ShellWindow *Window() const { return m_window; }
    const ShellCommandLine &CommandLine() const { return m_cmd; }
    DWORD Sequence() const { return m_sequence; }
    const std::u16string &WindowClass() const { return m_class; }
    int TemplateUsed() const { return m_template; }

private:
    ShellCommandLine m_cmd;
    DWORD m_sequence = 0;
    std::u16string m_class;
    int m_template = 0;
    QV::Common::System::OS::NVRam::INVRam *m_nv = nullptr;
    ShellWindow *m_window = nullptr;
};
