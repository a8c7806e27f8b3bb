// Error reporting: a dump of one thread of a CE program.
//
// CaptureDumpFileOnDevice(processId, threadId, extraFilesPath) writes a dump of thread threadId
// of the CE program processId (tlhelp32.h says which processes are CE programs) as the error
// reporting does, under HKEY_LOCAL_MACHINE "System\ErrorReporting\DumpSettings":
//   - only while "DumpEnabled" is the REG_DWORD 1 (else FALSE, ERROR_NOT_SUPPORTED);
//   - into the CE folder "DumpDirectory" (REG_SZ; "\Windows\DumpFiles" when absent; made when
//     missing) as "Dump_PPPPPPPP_TTTTTTTT_N.kdmp" (process and thread id in hexadecimal, N
//     counting up from 1 past the files already there);
//   - of at most "MaxDumpSize" bytes (REG_DWORD; 1048576 when absent): the stack part is cut
//     to fit, and a size below the fixed part fails with ERROR_DISK_FULL;
//   - its CE path becomes the name of a value (REG_DWORD 1) of "System\ErrorReporting\DumpFiles".
// The dump's layout is ceSim.h's CeSimDumpHeader followed by the stack bytes: the process and
// thread ids, the tick, the thread's registers and its stack from 512 bytes below its stack
// pointer up to 64 KiB above it (as far as it is mapped), read by the thread itself while a
// handler of the layer holds it (the thread runs none of its own code meanwhile). The call
// returns when the file is written and registered.
// Failures (FALSE and GetLastError): ERROR_INVALID_PARAMETER (not a live CE program, not one of
// its threads, or an extra-files path, which is not supported), ERROR_TIMEOUT (the thread did
// not answer within 10000 ms of the platform clock: it ended, or it is held where the handler
// cannot run), ERROR_NOT_SUPPORTED, ERROR_DISK_FULL, and the file errors of the dump folder.
// Calls may come from any thread, the dumped thread's own too.
#pragma once

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

BOOL CaptureDumpFileOnDevice(DWORD dwProcessId, DWORD dwThreadId, LPCWSTR pwzExtraFilesPath);

#ifdef __cplusplus
}
#endif
