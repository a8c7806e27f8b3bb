// ToolHelp snapshots of the run folder's CE programs.
//
// A CE program is a process that started through an entry library (wince_winmain,
// wince_wmain): it is listed from its start until it ends. Its executable name is the file
// name of the image its CE parent started ("\Windows\x.exe" lists as "x.exe"; a program the
// host started directly lists under its host file name). Its threads and modules come from the
// host's view of the live process (/proc) at the moment of the snapshot.
//
// The kernel: the layer library stands for it. It is the process "nk.exe" with the id
// CE_KERNEL_PROCESS_ID (above every host process id, so no host process has it), listed last
// in process-id order, without threads; its module snapshot holds one module, "nk.exe": the
// layer library (szExePath its host file) where it is mapped in the process that takes the
// snapshot. It cannot be opened, debugged or dumped.
//
// CreateToolhelp32Snapshot(flags, processId) takes everything the flags ask for at once:
//   TH32CS_SNAPPROCESS  every CE program, in process-id order, then "nk.exe"; cntThreads is
//                       its thread count
//   TH32CS_SNAPTHREAD   every thread of those programs, grouped by process, ascending ids
//   TH32CS_SNAPMODULE   the modules of processId (0: the caller): the program image first,
//                       then every other file mapped executable, in address order
//   TH32CS_SNAPNOHEAPS  accepted (no heap lists are made); TH32CS_SNAPHEAPLIST is refused
// INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for no or unknown flags and for a module
// snapshot of a process that is not a live CE program, ERROR_NOT_ENOUGH_MEMORY when the handle
// table is full. The walks (Process32First/Next,
// Thread32First/Next, Module32First/Next) need dwSize set to the record's size (else FALSE,
// ERROR_INVALID_PARAMETER) and end with FALSE, ERROR_NO_MORE_FILES. A snapshot is closed with
// CloseToolhelp32Snapshot or CloseHandle. Calls may come from any thread; one snapshot's walk
// is not meant for two threads at once.
#pragma once

#include "windows.h"

#define TH32CS_SNAPHEAPLIST 0x00000001UL
#define TH32CS_SNAPPROCESS 0x00000002UL
#define TH32CS_SNAPTHREAD 0x00000004UL
#define TH32CS_SNAPMODULE 0x00000008UL
#define TH32CS_SNAPNOHEAPS 0x40000000UL
#define MAX_MODULE_NAME32 255
#define CE_KERNEL_PROCESS_ID 0x00400000UL

typedef struct tagPROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    DWORD th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
    DWORD th32MemoryBase;
    DWORD th32AccessKey;
} PROCESSENTRY32W, *LPPROCESSENTRY32W;
typedef PROCESSENTRY32W PROCESSENTRY32;

typedef struct tagTHREADENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ThreadID;
    DWORD th32OwnerProcessID;
    LONG tpBasePri;
    LONG tpDeltaPri;
    DWORD dwFlags;
    DWORD th32AccessKey;
    DWORD th32CurrentProcessID;
} THREADENTRY32, *LPTHREADENTRY32;

typedef struct tagMODULEENTRY32W {
    DWORD dwSize;
    DWORD th32ModuleID;
    DWORD th32ProcessID;
    DWORD GlblcntUsage;
    DWORD ProccntUsage;
    BYTE *modBaseAddr;
    DWORD modBaseSize;
    HMODULE hModule;
    WCHAR szModule[MAX_MODULE_NAME32 + 1];
    WCHAR szExePath[MAX_PATH];
    DWORD dwFlags;
} MODULEENTRY32W, *LPMODULEENTRY32W;
typedef MODULEENTRY32W MODULEENTRY32;

#ifdef __cplusplus
static_assert(sizeof(PROCESSENTRY32W) == 564, "PROCESSENTRY32W");
static_assert(sizeof(THREADENTRY32) == 36, "THREADENTRY32");
static_assert(sizeof(MODULEENTRY32W) == 1068, "MODULEENTRY32W");
extern "C" {
#endif

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL CloseToolhelp32Snapshot(HANDLE hSnapshot);
BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);
BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);
BOOL Thread32First(HANDLE hSnapshot, LPTHREADENTRY32 lpte);
BOOL Thread32Next(HANDLE hSnapshot, LPTHREADENTRY32 lpte);
BOOL Module32FirstW(HANDLE hSnapshot, LPMODULEENTRY32W lpme);
BOOL Module32NextW(HANDLE hSnapshot, LPMODULEENTRY32W lpme);
#define Process32First Process32FirstW
#define Process32Next Process32NextW
#define Module32First Module32FirstW
#define Module32Next Module32NextW

#ifdef __cplusplus
}
#endif
