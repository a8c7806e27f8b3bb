// The debugging interface of the Windows CE layer: one CE program debugging another of the
// run folder, over the host's ptrace.
//
// Rights: the host's ptrace rules decide whether a process may be debugged (the debugger is
// its parent or ancestor, the same user where Yama allows it, or the debugger holds
// CAP_SYS_PTRACE). SetProcPermissions is recorded (DIR/wince/permissions.log) and grants
// nothing. DebugActiveProcess fails with ERROR_ACCESS_DENIED where the host refuses, also for
// a process that is debugged already, and with ERROR_INVALID_PARAMETER for no such process.
// A child of the debugger's own process is refused (ERROR_NOT_SUPPORTED): the host hands its
// stops to every wait of the process for its children, which the layer's process handles do.
//
// Threads: every call for one debugged process (DebugActiveProcess, WaitForDebugEvent,
// ContinueDebugEvent, DebugActiveProcessStop, SuspendThread, ResumeThread, GetThreadContext,
// GetThreadCallStack of its threads) comes from the thread that called DebugActiveProcess;
// from another thread they fail with ERROR_ACCESS_DENIED. ReadProcessMemory, GetThreadTimes
// and the priority query may come from any thread.
//
// Events: DebugActiveProcess seizes every thread and follows the threads they start. The first
// events are CREATE_PROCESS_DEBUG_EVENT (the main thread), CREATE_THREAD_DEBUG_EVENT for every
// other thread in ascending id order, then LOAD_DLL_DEBUG_EVENT for every file mapped
// executable (the image first). Later: CREATE_THREAD / EXIT_THREAD as threads start and end,
// EXIT_PROCESS when the last one ended, LOAD_DLL / UNLOAD_DLL when the process's mappings
// change (looked at while WaitForDebugEvent waits), OUTPUT_DEBUG_STRING for every
// OutputDebugStringW of the process, EXCEPTION for the host's fault signals: SIGSEGV and
// SIGBUS 0xC0000005, SIGILL 0xC000001D, SIGFPE 0xC0000094, SIGTRAP 0x80000003 (a breakpoint)
// or 0x80000004 (a single step), SIGINT DBG_CONTROL_C (Ctrl-C; continued with DBG_CONTINUE
// it is dropped). Other signals reach the process without an event.
// RIP_EVENT, once per process: the process dies by a signal that no exception reported (its
// exit events follow; RipInfo.dwError ERROR_PROCESS_ABORTED, dwType SLE_ERROR), or the host
// refused to let one of its threads run on (dwError the error). It stops no thread.
// The thread of a thread event, a debug string or an exception is stopped until
// ContinueDebugEvent; module events and the process-exit event stop no thread.
// An exception is first chance; continued with DBG_EXCEPTION_NOT_HANDLED it is delivered to
// the process, and when the process has no handler for its signal it is reported once more as
// second chance first (continued again, the signal's default action ends the process). Other
// statuses drop the signal (the faulting instruction runs again).
// Module names: lpImageName is an address in the debugged process where the layer placed the
// module's file name (wide, terminated, at most 259 characters); 0 when the process is not a
// CE program.
// Thread handles of the events are handles of the debugger's process; SuspendThread and
// ResumeThread count per thread (at most 127); a suspended thread stays stopped until its
// count is back at 0. DebugActiveProcessStop lets every thread run, whatever its count.
// WaitForDebugEvent: FALSE with ERROR_SEM_TIMEOUT when no event came within dwMilliseconds
// (platform milliseconds).
#pragma once

#include "windows.h"

#define EXCEPTION_DEBUG_EVENT 1
#define CREATE_THREAD_DEBUG_EVENT 2
#define CREATE_PROCESS_DEBUG_EVENT 3
#define EXIT_THREAD_DEBUG_EVENT 4
#define EXIT_PROCESS_DEBUG_EVENT 5
#define LOAD_DLL_DEBUG_EVENT 6
#define UNLOAD_DLL_DEBUG_EVENT 7
#define OUTPUT_DEBUG_STRING_EVENT 8
#define RIP_EVENT 9

#define DBG_CONTINUE 0x00010002UL
#define DBG_TERMINATE_PROCESS 0x40010004UL
#define DBG_CONTROL_C 0x40010005UL
#define DBG_EXCEPTION_NOT_HANDLED 0x80010001UL
#define EXCEPTION_BREAKPOINT 0x80000003UL
#define EXCEPTION_SINGLE_STEP 0x80000004UL
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005UL
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001DUL
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094UL
#define EXCEPTION_MAXIMUM_PARAMETERS 15

#define PROCESS_VM_READ 0x0010UL
#define PROCESS_VM_WRITE 0x0020UL
#define ERROR_SEM_TIMEOUT 121L
#define ERROR_PARTIAL_COPY 299L
#define ERROR_PROCESS_ABORTED 1067L
#define SLE_ERROR 1

typedef struct _EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    struct _EXCEPTION_RECORD *ExceptionRecord;
    LPVOID ExceptionAddress;
    DWORD NumberParameters;
    DWORD ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD;

typedef struct {
    EXCEPTION_RECORD ExceptionRecord;
    DWORD dwFirstChance;
} EXCEPTION_DEBUG_INFO;

typedef struct {
    HANDLE hThread;
    LPVOID lpThreadLocalBase;
    LPVOID lpStartAddress;
} CREATE_THREAD_DEBUG_INFO;

typedef struct {
    HANDLE hFile;
    HANDLE hProcess;
    HANDLE hThread;
    LPVOID lpBaseOfImage;
    DWORD dwDebugInfoFileOffset;
    DWORD nDebugInfoSize;
    LPVOID lpThreadLocalBase;
    LPVOID lpStartAddress;
    LPVOID lpImageName;
    WORD fUnicode;
} CREATE_PROCESS_DEBUG_INFO;

typedef struct {
    DWORD dwExitCode;
} EXIT_THREAD_DEBUG_INFO, EXIT_PROCESS_DEBUG_INFO;

typedef struct {
    HANDLE hFile;
    LPVOID lpBaseOfDll;
    DWORD dwDebugInfoFileOffset;
    DWORD nDebugInfoSize;
    LPVOID lpImageName;
    WORD fUnicode;
} LOAD_DLL_DEBUG_INFO;

typedef struct {
    LPVOID lpBaseOfDll;
} UNLOAD_DLL_DEBUG_INFO;

typedef struct {
    LPSTR lpDebugStringData;
    WORD fUnicode;
    WORD nDebugStringLength;
} OUTPUT_DEBUG_STRING_INFO;

typedef struct {
    DWORD dwError;
    DWORD dwType;
} RIP_INFO;

typedef struct _DEBUG_EVENT {
    DWORD dwDebugEventCode;
    DWORD dwProcessId;
    DWORD dwThreadId;
    union {
        EXCEPTION_DEBUG_INFO Exception;
        CREATE_THREAD_DEBUG_INFO CreateThread;
        CREATE_PROCESS_DEBUG_INFO CreateProcessInfo;
        EXIT_THREAD_DEBUG_INFO ExitThread;
        EXIT_PROCESS_DEBUG_INFO ExitProcess;
        LOAD_DLL_DEBUG_INFO LoadDll;
        UNLOAD_DLL_DEBUG_INFO UnloadDll;
        OUTPUT_DEBUG_STRING_INFO DebugString;
        RIP_INFO RipInfo;
    } u;
} DEBUG_EVENT, *LPDEBUG_EVENT;

// The i386 register record.
#define CONTEXT_i386 0x00010000UL
#define CONTEXT_CONTROL (CONTEXT_i386 | 0x01UL)
#define CONTEXT_INTEGER (CONTEXT_i386 | 0x02UL)
#define CONTEXT_SEGMENTS (CONTEXT_i386 | 0x04UL)
#define CONTEXT_FULL (CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS)

typedef struct _FLOATING_SAVE_AREA {
    DWORD ControlWord, StatusWord, TagWord, ErrorOffset, ErrorSelector, DataOffset, DataSelector;
    BYTE RegisterArea[80];
    DWORD Cr0NpxState;
} FLOATING_SAVE_AREA;

typedef struct _CONTEXT {
    DWORD ContextFlags;
    DWORD Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
    FLOATING_SAVE_AREA FloatSave;
    DWORD SegGs, SegFs, SegEs, SegDs;
    DWORD Edi, Esi, Ebx, Edx, Ecx, Eax;
    DWORD Ebp, Eip, SegCs, EFlags, Esp, SegSs;
} CONTEXT, *LPCONTEXT;

// One frame of GetThreadCallStack with STACKSNAP_EXTENDED_INFO.
typedef struct _CallSnapshotEx {
    DWORD dwReturnAddr;
    DWORD dwFramePtr;
    DWORD dwCurProc;
    DWORD dwParams[4];
} CallSnapshotEx;
#define STACKSNAP_EXTENDED_INFO 2

#ifdef __cplusplus
static_assert(sizeof(CONTEXT) == 204, "CONTEXT");
static_assert(sizeof(CallSnapshotEx) == 28, "CallSnapshotEx");
static_assert(sizeof(DEBUG_EVENT) == 96, "DEBUG_EVENT");
extern "C" {
#endif

BOOL DebugActiveProcess(DWORD dwProcessId);
BOOL DebugActiveProcessStop(DWORD dwProcessId);
BOOL WaitForDebugEvent(LPDEBUG_EVENT lpDebugEvent, DWORD dwMilliseconds);
BOOL ContinueDebugEvent(DWORD dwProcessId, DWORD dwThreadId, DWORD dwContinueStatus);
// Recorded only; returns the former permissions (always 1, the caller's own process).
DWORD SetProcPermissions(DWORD newPermissions);

// A handle of a CE program of the run folder (any access asked is recorded, none enforced);
// null with ERROR_INVALID_PARAMETER when there is no such process.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// Reads the process's memory (GetCurrentProcess: the caller's own); an unmapped or unreadable
// address fails (ERROR_PARTIAL_COPY, *lpNumberOfBytesRead what was read), never faults.
BOOL ReadProcessMemory(HANDLE hProcess, LPCVOID lpBaseAddress, LPVOID lpBuffer, DWORD nSize,
                       LPDWORD lpNumberOfBytesRead);

// The previous suspend count; 0xFFFFFFFF on failure. Threads of a debugged process only.
DWORD SuspendThread(HANDLE hThread);
// Registers of a thread of a debugged process (ContextFlags CONTEXT_FULL or a part of it).
BOOL GetThreadContext(HANDLE hThread, LPCONTEXT lpContext);
// Creation, exit, kernel and user times (100 ns units) of a thread of a debugged process.
BOOL GetThreadTimes(HANDLE hThread, FILETIME *lpCreationTime, FILETIME *lpExitTime, FILETIME *lpKernelTime,
                    FILETIME *lpUserTime);
// The thread's stack by its frame pointers (CE programs build with them): up to dwMaxFrames
// frames after skipping dwSkip; frame 0 is the thread's instruction pointer and frame
// pointer, each next one the return address and frame pointer saved in the frame before,
// dwParams the four words above the saved return address. GetCurrentThread(): the caller.
// dwFlags must be STACKSNAP_EXTENDED_INFO. The number of frames written (0 when none).
ULONG GetThreadCallStack(HANDLE hThrd, ULONG dwMaxFrames, LPVOID lpFrames, DWORD dwFlags, DWORD dwSkip);

// The program's own file name (hModule null) as a CE path when it was started by the layer.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// The host file's times (its change time stands for the creation time).
BOOL GetFileTime(HANDLE hFile, FILETIME *lpCreationTime, FILETIME *lpLastAccessTime, FILETIME *lpLastWriteTime);
BOOL FileTimeToLocalFileTime(const FILETIME *lpFileTime, FILETIME *lpLocalFileTime);
BOOL FileTimeToSystemTime(const FILETIME *lpFileTime, LPSYSTEMTIME lpSystemTime);

#ifdef __cplusplus
}
#endif
