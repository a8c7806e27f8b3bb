// The service start's log copy: the internal "machinedata" partition's log folder packed into
// "QvLogs.zip" on a USB disk that carries no ".manifest" marker.
#pragma once

#include <windows.h>

// Sends one status text to the window (a 500-byte text record of the diagnostics message).
void SendDiagnosticText(HWND window, const WCHAR *text);
// The mounted USB partition (renamed "Diagnostics") to write to, or INVALID_HANDLE_VALUE.
HANDLE FindDiagnosticsDisk();
// 1 when the logs of an internal "machinedata" partition were copied, 0 otherwise.
int CopyLogsFromInternalDisk();
// Packs "\MachineData\log\" into "\Diagnostics\QvLogs\QvLogs.zip": 1 on success, 0 on failure.
int GrabLogs();
// Adds folder (ending in a backslash) and its subfolders to the archive; the result is the
// thread's last error (0: success; an empty or missing folder is a success).
void AddFolderToArchive(const WCHAR *folder, HANDLE archive);

struct DiagnosticsJob {
    HWND window;
    HANDLE thread;
    // Manual-reset event: set, the thread ends at its next wait (a copy under way is finished).
    HANDLE stop;
};
// The diagnostics thread: waits for a USB disk, copies the logs, reports each step. Its texts
// are sent: whoever waits for the thread on the window's thread must serve sent messages.
DWORD WINAPI BootDiagnostics(LPVOID job);
