// The boot executor: waits for the OS services, runs the "PreBoot" list, reads the lists
// again, runs the "Boot" list (or the alternate boot program), and reports every step to the
// shell window by posted messages, to the event log and as boot checkpoints.
#pragma once

#include <string>

#include "ShellProcess.h"
#include "windows.h"

namespace QV {
namespace PlatformWebServer {
class Server;
class ModuleLoader;
} // namespace PlatformWebServer
} // namespace QV

struct ExecutorState;

class ShellExecutive {
public:
    ShellExecutive();
    virtual ~ShellExecutive();
    // Keeps this executor's own state: two executors never share one.
    ShellExecutive &operator=(const ShellExecutive &);

    static void Initialize();
    DWORD Start(HWND window);
    DWORD Start(HWND window, HANDLE wait);
    void SetSystemCrashEvent();
    static void RestartWindows(HWND window);

    // Starts the platform web server on a start-up thread and waits for it to report (at most
    // 10000 ms): its configuration is "QV.Platform.WebServer.config" in the library base path.
    void StartServices();
    // Waits for the start-up threads, deletes the module loader and the server, ends Winsock as
    // often as it was started and closes the start event.
    void StopServices();
    // The server once started, for tests (null before).
    QV::PlatformWebServer::Server *WebServer() const;
    // The configuration path of a base path (a backslash between, bounded to 260 characters).
    static std::u16string ConfigPath(const WCHAR *basePath);

    QVSmartPtr<ShellProcess> GetFirstUnlaunchedProcess();
    QVSmartPtr<ShellProcess> GetProgramFromProcessId(DWORD processId);
    QVSmartPtr<ShellProcess> GetProgramFromInternalId(LONG internalId);

    static BOOL ExecuteProcess(const WCHAR *program, const WCHAR *arguments, PROCESS_INFORMATION *info);
    static BOOL ExecuteProcess2(const WCHAR *program, PROCESS_INFORMATION *info);

    // The executor thread (its exit code is the boot result: 1 every step succeeded, 0 not),
    // null before Start; the executor owns the handle.
    HANDLE GetExecutorThread() const;

private:
    ExecutorState *m_state;
};
