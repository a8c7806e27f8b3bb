// The Windows CE platform as the ce/ programs call it, for an i386 Linux process.
//
// A CE program includes this header, links the CMake target `wince` (and `wince_winmain` or
// `wince_wmain` for its entry) and runs as an ordinary Linux program. Its world is the run
// folder (ceSim.h: WINCE_RUN_DIR, default "./run-state"):
//   DIR/ce/            the CE file system: every CE path ("\Windows\x.exe") is resolved there
//   DIR/wince/         what the platform keeps: the HKEY_LOCAL_MACHINE hive, the shared kernel
//                      objects, the debug log, the event log, power requests, the library map
// Processes of one run folder share its registry, its named objects and its registered window
// messages. Nothing here throws; failures are results with GetLastError() telling why.
//
// Text
// ----
// WCHAR is char16_t: wide literals are written TEXT("...") or u"...". The wide string calls
// (wcslen, wcscpy, _wcsicmp, ...) are overloads for WCHAR. The printf family has the platform's
// conversions whatever the C library does: in a wide format %s and %c take wide text and %S,
// %C narrow; in a narrow format the other way round; %hs/%hc are always narrow, %ls/%ws/%lc
// always wide; %I64d/%I64u/%I64x (and %lld) take 64-bit numbers, %I32 and %l 32-bit ones, %h
// short ones; %p prints 8 upper-case hex digits; a null string prints "(null)"; %n is not
// supported (its argument is skipped, nothing is stored). Narrow text is converted to wide
// and back through CP_ACP, which is Windows-1252 here (unmappable characters become '?').
//   wsprintfW(buf, fmt, ...)          at most 1024 characters including the terminator (the
//                                     platform's limit); returns the characters stored
//   _snwprintf(buf, count, fmt, ...)  returns the length when it fits with its terminator;
//   _snprintf(buf, count, fmt, ...)   otherwise count-1 characters and a terminator are
//                                     stored and the result is -1 (the platform leaves such a
//                                     buffer unterminated; here it is always terminated)
//
// Paths
// -----
// A CE path has no drive and no current folder: "\a\b", "a\b" and "/a/b" all name DIR/ce/a/b.
// Each component is matched without regard to case (ASCII and Latin-1 letters); an exact match
// wins, else the first match in byte order. "." is skipped; ".." is refused with
// ERROR_INVALID_NAME, so no path leaves DIR/ce. Paths longer than MAX_PATH characters are refused
// with ERROR_FILENAME_EXCED_RANGE. Symbolic links that the run folder's owner placed are
// followed. A missing folder on the way gives ERROR_PATH_NOT_FOUND, a missing last component
// ERROR_FILE_NOT_FOUND (or is made with the given spelling when the call creates).
//
// Registry
// --------
// HKEY_LOCAL_MACHINE lives in DIR/wince/registry/HKLM.hv, shared by every process of the run
// folder: each call reads the file again when another process replaced it, so a change made by
// one process is seen by the next call of any other. Every change is written whole to a new
// file, synced and renamed over the hive under an exclusive lock (flock of HKLM.lock), so
// writers never lose each other's changes and a process killed at any point leaves the hive as
// it was before or after its change. A hive that fails its check gives ERROR_BADDB for every
// call and is never written over. The other root keys are refused (ERROR_INVALID_HANDLE).
// Key and value names are compared without regard to case and keep the spelling they were made
// with. Key name components are at most 255 characters, value names 16383, value data 1 MiB.
// Sub-keys enumerate in case-folded name order, values in creation order. The access masks are
// accepted and not enforced, as on the platform. RegDeleteKeyW deletes the whole sub-tree. Data
// is stored and returned as given: a string value carries a terminator only when its writer
// stored one. A handle whose key was deleted gives ERROR_KEY_DELETED. RegFlushKey syncs the
// hive's folder (every change is already in the file).
//
// Kernel objects
// --------------
// Events, semaphores and mutexes, named or not, live in the shared table DIR/wince/objects.shm
// (512 objects, 128 processes at a time). A name (at most MAX_PATH characters, case-sensitive,
// "Global\" is part of the name) is visible to every process of the run folder; events,
// semaphores and mutexes share one name space. An object lives while any process holds a
// handle to it: handles of a process are released when it ends, also when it is killed (the
// next process that opens, creates or waits finds it gone), and a mutex its owner left behind
// is handed on as WAIT_ABANDONED. Thread and process handles are of the process that made them.
// Waits (WaitForSingleObject, WaitForMultipleObjects, MsgWaitForMultipleObjectsEx) take up to
// MAXIMUM_WAIT_OBJECTS handles; with bWaitAll the objects are taken together or not at all.
// Results: WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, or WAIT_FAILED with
// ERROR_INVALID_HANDLE / ERROR_INVALID_PARAMETER. MsgWaitForMultipleObjectsEx also ends with
// WAIT_OBJECT_0 + nCount when a message is waiting in the calling thread's queue (any wake
// mask other than 0).
//
// Clock
// -----
// GetTickCount counts milliseconds since the run folder's object table was made, on one clock
// for all its processes: the host's monotonic clock times the rate WINCE_CLOCK_RATE (default 1;
// ceSim.h CeSimSetClockRate). Sleep and every wait time-out are in those milliseconds, so a
// test at rate 100 waits 500 ms of the platform in 5 ms.
//
// Threads and processes
// ---------------------
// CreateThread starts a host thread; with CREATE_SUSPENDED it runs only after ResumeThread.
// Thread priorities are recorded, not applied. A thread handle is signalled when the thread ends.
// CreateProcessW(image, cmdLine, ...): the image is a CE path (with ".exe" added when the name
// has no extension and is not found, and "\Windows\" tried for a bare name); the command line is
// the arguments only, as on the platform. A CE child (built with an entry library) sees it
// exactly through GetCommandLineW; a plain Linux child gets it split into argv by the
// platform's quoting rules. Children inherit standard output and error. CREATE_NEW_CONSOLE is
// accepted and ignored, CREATE_SUSPENDED is refused (ERROR_NOT_SUPPORTED). Failures:
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT,
// ERROR_NOT_ENOUGH_MEMORY. The process and thread handles are signalled when the child ends.
// Exit codes are 32 bits: a CE child writes its code on a side channel that only it inherits
// (ExitProcess and the return of WinMain/wmain do). GetExitCodeProcess then gives
//   - the code a CE child wrote (its Linux status is the code's low byte and must agree);
//   - for a child that wrote none: its Linux status, 254 reading as 0xFFFFFFFE (-2) and 255 as
//     0xFFFFFFFF (-1);
//   - for a child ended by signal N: 0x80000000 | N;
//   - STILL_ACTIVE while it runs.
// When the code cannot be read (a broken side channel, a lost child) GetExitCodeProcess fails
// with ERROR_INVALID_DATA and stores 0x8000FFFF. No such case reads as 0, -1 or -2.
//
// Logs and power
// --------------
// NKDbgPrintfW and OutputDebugStringW append the text (UTF-8, at most 1024 characters a call,
// one write each, so processes do not interleave inside a line) to DIR/wince/debug.log, and
// to standard error when WINCE_DEBUG_ECHO is 1. ReportEventW appends one JSON line to
// DIR/wince/events.jsonl: {"tick","pid","source","type","category","id","strings","data"}
// (data in hex). SetSystemPowerState appends {"tick","pid","state","flags","options"} to
// DIR/wince/power.jsonl; a reboot (state "reboot" or POWER_STATE_RESET) then ends the process
// as killed (its parent reads 0x80000009), unless WINCE_POWER_RETURN is 1 or a test asked with
// CeSimPowerReturns, when the call returns ERROR_SUCCESS.
//
// Window messages
// ---------------
// RegisterWindowMessageW gives every process of the run folder the same number (0xC000 up) for
// a name (compared without regard to case). Windows are of the process and of the thread that
// made them; every window is a message-only window (there is no display). PostMessageW queues
// for the window's thread; GetMessageW waits for one (with the filters), PeekMessageW looks;
// DispatchMessageW calls the window procedure. SendMessageW calls it on the caller's thread
// when that is the window's thread, else queues it and waits until the window's thread has
// handled it in GetMessageW/PeekMessageW. CreateWindowExW sends WM_CREATE, DestroyWindow
// WM_DESTROY.
//
// Libraries
// ---------
// LoadLibraryW takes a CE path (a shared object under DIR/ce) or a library name, with ".dll"
// added when it has no extension. Names are looked up without regard to case in the map
// DIR/wince/libraries.map, then in wince-libraries.map beside the layer's own library (written
// by the build); each line is "Name.dll /host/path.so" ('#' starts a comment). A name found in
// neither is tried as "\Windows\Name.dll" under DIR/ce. ERROR_MOD_NOT_FOUND when nothing is
// found, ERROR_BAD_EXE_FORMAT when the host cannot load it. GetProcAddressW/A find exported
// names (no ordinals: ERROR_PROC_NOT_FOUND).
//
// Threads of the caller
// ---------------------
// Every call may come from any thread. GetLastError is per thread.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// ---- types ----
typedef char16_t WCHAR;
typedef WCHAR TCHAR;
typedef WCHAR *LPWSTR, *PWSTR, *LPTSTR;
typedef const WCHAR *LPCWSTR, *PCWSTR, *LPCTSTR;
typedef char CHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef int BOOL;
typedef unsigned char BYTE, *LPBYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD, *LPDWORD, *PDWORD;
typedef long LONG, *LPLONG;
typedef unsigned long ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef long long LONGLONG;
typedef unsigned long long ULONGLONG;
typedef void VOID, *LPVOID, *PVOID;
typedef const void *LPCVOID;
typedef size_t SIZE_T;
typedef void *HANDLE, *PSID;
typedef HANDLE *LPHANDLE;
typedef struct HKEY__ *HKEY, **PHKEY;
typedef struct HWND__ *HWND;
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HANDLE HICON, HCURSOR, HBRUSH, HMENU;
typedef UINT WPARAM;
typedef LONG LPARAM;
typedef LONG LRESULT;
typedef WORD ATOM;
typedef DWORD REGSAM;
typedef int (*FARPROC)();
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID);

#define WINAPI
#define CALLBACK
#define TRUE 1
#define FALSE 0
#define TEXT(s) u##s
#define _T(s) u##s
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFUL
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define LOWORD(l) ((WORD)((DWORD)(l)&0xFFFF))
#define HIWORD(l) ((WORD)(((DWORD)(l) >> 16) & 0xFFFF))

typedef struct _GUID {
    unsigned long Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
} GUID;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef struct tagPOINT {
    LONG x, y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW;

typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW;

#ifdef __cplusplus
static_assert(sizeof(STARTUPINFOW) == 68, "STARTUPINFOW");
static_assert(sizeof(PROCESS_INFORMATION) == 16, "PROCESS_INFORMATION");
static_assert(sizeof(GUID) == 16, "GUID");
#endif

// ---- error values (GetLastError, registry results) ----
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_NOT_READY 21L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_FILE_INVALID 1006L
#define ERROR_NOT_OWNER 288L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_BADDB 1009L
#define ERROR_UNRECOGNIZED_VOLUME 1005L
#define ERROR_KEY_DELETED 1018L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_TIMEOUT 1460L

#define STILL_ACTIVE 259UL

// ---- last error ----
#ifdef __cplusplus
extern "C" {
#endif

DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

// ---- handles, waits, clock ----
#define WAIT_OBJECT_0 0UL
#define WAIT_ABANDONED 0x80UL
#define WAIT_ABANDONED_0 0x80UL
#define WAIT_TIMEOUT 258UL
#define WAIT_FAILED 0xFFFFFFFFUL
#define MAXIMUM_WAIT_OBJECTS 64
#define QS_SENDMESSAGE 0x40
#define QS_ALLINPUT 0x7F
#define MWMO_WAITALL 0x1
#define MWMO_ALERTABLE 0x2
#define MWMO_INPUTAVAILABLE 0x4
#define SYNCHRONIZE 0x00100000UL
#define EVENT_MODIFY_STATE 0x0002UL
#define EVENT_ALL_ACCESS 0x001F0003UL
#define SEMAPHORE_MODIFY_STATE 0x0002UL
#define SEMAPHORE_ALL_ACCESS 0x001F0003UL
#define MUTEX_ALL_ACCESS 0x001F0001UL

// Closes any kernel handle (object, thread, process, file, event source). FALSE with
// ERROR_INVALID_HANDLE for an unknown one.
BOOL CloseHandle(HANDLE hObject);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
// dwFlags: MWMO_WAITALL (all handles, a message alone does not end it), MWMO_INPUTAVAILABLE
// (a message already in the queue counts too; so it always does here), MWMO_ALERTABLE ignored.
// dwWakeMask QS_SENDMESSAGE alone: only a message another thread sends (SendMessageW) to a window
// of the calling thread ends the wait; posted ones stay queued and do not.
DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE *pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags);
DWORD GetTickCount(void);
void Sleep(DWORD dwMilliseconds);

typedef struct _SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;
// The host's wall clock in local time (not the platform clock: WINCE_CLOCK_RATE does not scale it).
void GetLocalTime(LPSYSTEMTIME lpSystemTime);

// Events: an existing name opens that event (ERROR_ALREADY_EXISTS set, the arguments ignored);
// a name held by a semaphore or mutex fails with ERROR_INVALID_HANDLE.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
// Null when no event of that name exists (ERROR_FILE_NOT_FOUND).
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName);
HANDLE OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// FALSE with ERROR_TOO_MANY_POSTS when the count would pass the maximum (nothing changes).
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE hMutex);

// ---- threads ----
#define CREATE_SUSPENDED 0x00000004UL
#define THREAD_PRIORITY_TIME_CRITICAL 0
#define THREAD_PRIORITY_HIGHEST 1
#define THREAD_PRIORITY_ABOVE_NORMAL 2
#define THREAD_PRIORITY_NORMAL 3
#define THREAD_PRIORITY_BELOW_NORMAL 4
#define THREAD_PRIORITY_LOWEST 5
#define THREAD_PRIORITY_ABOVE_IDLE 6
#define THREAD_PRIORITY_IDLE 7

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, DWORD dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId);
// The previous suspend count; 0xFFFFFFFF for a handle that is not a thread of this process.
DWORD ResumeThread(HANDLE hThread);
void ExitThread(DWORD dwExitCode);
// Ends a thread of this process with the exit code, at the thread's next wait of the layer
// (a wait it is in ends at once), never in its own code between waits: what it holds there
// (an output lock) is never left held. A thread that never waits again runs on. The caller's
// own thread ends at once. TRUE once asked (also for a thread that has ended);
// ERROR_INVALID_HANDLE for what is not a thread of this process.
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD GetCurrentThreadId(void);
DWORD GetCurrentProcessId(void);
// Pseudo-handles of the calling thread and process (CloseHandle accepts and ignores them).
HANDLE GetCurrentThread(void);
HANDLE GetCurrentProcess(void);
// Real-time priorities 0 (highest) to 255 (lowest); FALSE for 256 and up. Recorded, and the
// host thread's nice value follows where the host allows it (always for a lower priority):
// 248..255 (SetThreadPriority's eight levels) are nice -3..4, a priority below 248 nice -4.
// CeGetThreadPriority of the caller's threads gives what was recorded; of a thread of a
// debugged process (cedebug.h) it reads the host's nice back (nice -4 and below as 247).
BOOL CeSetThreadPriority(HANDLE hThread, int nPriority);
int CeGetThreadPriority(HANDLE hThread);
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);

// ---- processes ----
#define CREATE_NEW_CONSOLE 0x00000010UL
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define STARTF_USESHOWWINDOW 0x00000001UL

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Writes the code on the side channel, releases the process's objects and ends it with the
// code's low byte as its Linux status.
__attribute__((noreturn)) void ExitProcess(UINT uExitCode);
// Of the calling process only (GetCurrentProcess()): ends it at once with the code, as
// ExitProcess; another process's handle: ERROR_NOT_SUPPORTED.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// The arguments only (the platform's form), never null.
LPWSTR GetCommandLineW(void);

// ---- debug output, event log, power ----
void NKDbgPrintfW(LPCWSTR lpszFmt, ...);
void OutputDebugStringW(LPCWSTR lpOutputString);

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
// lpUNCServerName must be null (the local machine); a source name of at most 255 characters.
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);
// At most 256 strings of at most 32766 characters each and 61440 bytes of data, else FALSE
// with ERROR_INVALID_PARAMETER.
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR *lpStrings, LPVOID lpRawData);

#define POWER_STATE_RESET 0x00800000UL
#define POWER_FORCE 0x00001000UL
DWORD SetSystemPowerState(LPCWSTR pwsSystemState, DWORD StateFlags, DWORD Options);

// ---- windows and messages ----
#define HWND_MESSAGE ((HWND)(intptr_t)-3)
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_USER 0x0400
#define WM_APP 0x8000
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_QS_SENDMESSAGE (QS_SENDMESSAGE << 16)

// Names of at most 255 characters; 0 for a null or longer one (ERROR_INVALID_PARAMETER) or when
// the table of 256 names is full (ERROR_NOT_ENOUGH_MEMORY).
UINT RegisterWindowMessageW(LPCWSTR lpString);
ATOM RegisterClassW(const WNDCLASSW *lpWndClass);
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist (any more).
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// 0 for WM_QUIT, -1 on a bad argument, else non-zero.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// PeekMessageW handles the messages other threads sent first. With PM_QS_SENDMESSAGE it handles
// only those (no painting, no posted message or timer taken) and returns FALSE.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL TranslateMessage(const MSG *lpMsg);
LRESULT DispatchMessageW(const MSG *lpMsg);
void PostQuitMessage(int nExitCode);

// ---- libraries ----
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName);
FARPROC GetProcAddressA(HMODULE hModule, LPCSTR lpProcName);
#define GetProcAddress GetProcAddressW

// ---- files ----
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x00000001UL
#define FILE_SHARE_WRITE 0x00000002UL
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001UL
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010UL
#define FILE_ATTRIBUTE_NORMAL 0x00000080UL
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFUL
#define INVALID_FILE_SIZE 0xFFFFFFFFUL
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFUL
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
// Accepted in dwFlagsAndAttributes: data reaches the file as each WriteFile returns in any case
// (the host's page cache for files of the root folder, the image for a FAT folder's files), and
// buffers need no alignment.
#define FILE_FLAG_WRITE_THROUGH 0x80000000UL
#define FILE_FLAG_NO_BUFFERING 0x20000000UL

// Sharing: an open with dwShareMode 0 has the file alone; any other share mode lets other
// sharing opens in (FILE_SHARE_READ and FILE_SHARE_WRITE are not told apart). An open that
// conflicts with a handle of any process of the run folder (by host file locks) fails with
// ERROR_SHARING_VIOLATION and changes nothing (TRUNCATE_EXISTING and CREATE_ALWAYS truncate
// only after the check). The template is ignored. CREATE_NEW on an existing file:
// ERROR_FILE_EXISTS; a folder opened as a file: ERROR_ACCESS_DENIED.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
// lpOverlapped must be null.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPVOID lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPVOID lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG *lpDistanceToMoveHigh, DWORD dwMoveMethod);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL FlushFileBuffers(HANDLE hFile);
// The file ends at its pointer (cut or grown; grown bytes read as zeros); ERROR_DISK_FULL when
// the volume has no room for it.
BOOL SetEndOfFile(HANDLE hFile);
DWORD GetFileAttributesW(LPCWSTR lpFileName);
// ERROR_SHARING_VIOLATION while any handle of any process has the file open.
BOOL DeleteFileW(LPCWSTR lpFileName);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Renames a file or folder; fails with ERROR_ALREADY_EXISTS when the new name exists.
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
// ERROR_DIR_NOT_EMPTY for a folder that holds anything (also in a FAT folder).
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// Copies the content (replacing the destination unless bFailIfExists, then ERROR_FILE_EXISTS);
// the source is opened as a sharing reader and the destination as a sharing writer, so a file
// held alone elsewhere gives ERROR_SHARING_VIOLATION.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);

// File mappings: read-only views only (PAGE_READONLY, FILE_MAP_READ; anything else:
// ERROR_NOT_SUPPORTED or ERROR_INVALID_PARAMETER), unnamed. A view is a copy of the file's bytes
// read through the file handle when MapViewOfFile is called (the file's pointer is left where it
// was), so later writes to the file do not show in it; the handle must stay open until then.
// An empty file cannot be mapped (ERROR_FILE_INVALID); offsets are multiples of 65536; 0 bytes
// maps to the end. UnmapViewOfFile takes the view's address (else ERROR_INVALID_ADDRESS).
#define PAGE_READONLY 0x02UL
#define FILE_MAP_READ 0x0004UL
HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCWSTR lpName);
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    WCHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
    DWORD dwOID;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;
// An open file's size and attributes (FILE_ATTRIBUTE_NORMAL); times, serial number and index
// are 0 (the layer keeps none), one link. ERROR_INVALID_HANDLE for anything but a file.
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

// lpFileName is a folder and a pattern of '*' and '?' in its last component, matched without
// regard to case ("*.*" matches every name). The entries are taken when the search starts, in
// byte order of their names, "." and ".." never among them; times are 0 (the layer keeps
// none). INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND when the folder is missing. FindNextFileW: FALSE with
// ERROR_NO_MORE_FILES after the last. FindClose (or CloseHandle) ends the search.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// ---- registry ----
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000UL)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001UL)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002UL)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003UL)
#define REG_NONE 0UL
#define REG_SZ 1UL
#define REG_EXPAND_SZ 2UL
#define REG_BINARY 3UL
#define REG_DWORD 4UL
#define REG_MULTI_SZ 7UL
#define KEY_QUERY_VALUE 0x0001UL
#define KEY_SET_VALUE 0x0002UL
#define KEY_CREATE_SUB_KEY 0x0004UL
#define KEY_ENUMERATE_SUB_KEYS 0x0008UL
#define KEY_NOTIFY 0x0010UL
#define KEY_READ 0x00020019UL
#define KEY_WRITE 0x00020006UL
#define KEY_ALL_ACCESS 0x000F003FUL
#define REG_OPTION_NON_VOLATILE 0UL
// Accepted and kept like any other key: the layer has no restart that would drop it.
#define REG_OPTION_VOLATILE 1UL
#define REG_CREATED_NEW_KEY 1UL
#define REG_OPENED_EXISTING_KEY 2UL

// Results are error values (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA with the
// needed size, ERROR_NO_MORE_ITEMS, ERROR_INVALID_PARAMETER, ERROR_BADDB, ...).
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData, DWORD cbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// *lpcchName: the buffer's characters in, the name's length (without terminator) out.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, void *lpftLastWriteTime);
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LONG RegFlushKey(HKEY hKey);

// ---- text ----
#define CP_ACP 0
#define CP_UTF8 65001
// The platform's conversions (flags must be 0). cchWideChar / cbMultiByte -1: up to and with
// the terminator. A destination size of 0 asks for the length. 0 with
// ERROR_INSUFFICIENT_BUFFER when it does not fit.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL *lpUsedDefaultChar);

int wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...);
// The system's text of an error code (FORMAT_MESSAGE_FROM_SYSTEM, with
// FORMAT_MESSAGE_IGNORE_INSERTS; no source, any language): the layer's short texts of the codes it
// sets, "Error N." for others, ending in a line end. Returns the characters written (without the
// terminator), 0 with ERROR_INSUFFICIENT_BUFFER when size is too small, or ERROR_INVALID_PARAMETER
// for other flags.
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list *Arguments);
int wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist);
int _snwprintf(WCHAR *buffer, size_t count, const WCHAR *format, ...);
int _vsnwprintf(WCHAR *buffer, size_t count, const WCHAR *format, va_list argptr);
int _snprintf(char *buffer, size_t count, const char *format, ...);
int _vsnprintf(char *buffer, size_t count, const char *format, va_list argptr);
int _stricmp(const char *a, const char *b);
int _strnicmp(const char *a, const char *b, size_t n);

// ---- interlocked ----
static inline LONG InterlockedIncrement(LONG volatile *p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
static inline LONG InterlockedDecrement(LONG volatile *p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
static inline LONG InterlockedExchange(LONG volatile *p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
static inline LONG InterlockedCompareExchange(LONG volatile *p, LONG v, LONG cmp)
{
    __atomic_compare_exchange_n(p, &cmp, v, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return cmp;
}

#ifdef __cplusplus
}
#endif

#include "winuser.h"

#ifdef __cplusplus
// Wide string calls for WCHAR (overloads beside the C library's wchar_t ones). <cwchar> comes
// first, so that std:: takes only the C library's functions.
#include <cwchar>

size_t wcslen(const WCHAR *s);
size_t wcsnlen(const WCHAR *s, size_t max);
WCHAR *wcscpy(WCHAR *d, const WCHAR *s);
WCHAR *wcsncpy(WCHAR *d, const WCHAR *s, size_t n);
WCHAR *wcscat(WCHAR *d, const WCHAR *s);
WCHAR *wcsncat(WCHAR *d, const WCHAR *s, size_t n);
int wcscmp(const WCHAR *a, const WCHAR *b);
int wcsncmp(const WCHAR *a, const WCHAR *b, size_t n);
int _wcsicmp(const WCHAR *a, const WCHAR *b);
int _wcsnicmp(const WCHAR *a, const WCHAR *b, size_t n);
const WCHAR *wcschr(const WCHAR *s, WCHAR c);
WCHAR *wcschr(WCHAR *s, WCHAR c);
const WCHAR *wcsrchr(const WCHAR *s, WCHAR c);
WCHAR *wcsrchr(WCHAR *s, WCHAR c);
const WCHAR *wcsstr(const WCHAR *s, const WCHAR *sub);
unsigned long wcstoul(const WCHAR *s, WCHAR **end, int base);
long wcstol(const WCHAR *s, WCHAR **end, int base);
int _wtoi(const WCHAR *s);
#endif
