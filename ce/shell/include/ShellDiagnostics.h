// What the shell writes about a boot: boot checkpoints on the kernel debug output, the shell
// trace ("QV.Platform.Shell.Core") and the event-log source "TarskFW".
#pragma once

#include "windows.h"

// "BOOT CHECKPOINT: <text>\r\n", the text formatted (wide) into 300 characters.
void BootCheckpoint(const WCHAR *format, ...);
// One line of the shell trace (8-bit printf-style text).
void ShellTrace(const char *format, ...);
// Registers the event source "TarskFW" (once; the program does it at its start, a report
// otherwise at its first use). It is deregistered at exit.
void OpenShellEventLog();
// One event of the source "TarskFW": type, event id, the program (no string when null) and a
// 32-bit code as the data.
void ReportShellEvent(WORD type, DWORD eventId, const WCHAR *program, DWORD code);
// The registered window messages "QV_SHELL_STATUS" and "QV_SHELL_ERROR".
UINT ShellStatusMessage();
UINT ShellErrorMessage();
constexpr UINT kShellLaunchFailedMessage = 0x1470;
