/* The diagnostics interfaces.
   - UDM_TEST_MODULE_PROTOCOL: one per test module, on its image handle. No entry takes an
     interface pointer. UdmGetTestName cuts the name to BufferSize bytes with its terminator;
     UdmGetTestVersion hands out a 64-byte pool buffer with the build text (the caller frees
     it); UdmExecuteTest leaves a result code (UDM_RESULT_*) in *Result and the module's error
     code in *ErrorCode, its status tells only whether the call itself worked.
   - UDM_MANAGER_PROTOCOL: the host a test module reports to (DiagRun2). ReportProgress may
     write UDM_ACTION_* into *Action.
   - UDM_DISPATCHER_PROTOCOL: the first entry is null; GetTestList lists the loaded modules'
     names (two calls: sizes first), RunTest runs every module of a name. */
#ifndef PROTOCOL_UDM_H
#define PROTOCOL_UDM_H

#include <stdarg.h>

#include "Uefi.h"

// clang-format off
#define UDM_TEST_MODULE_PROTOCOL_GUID {0x70F4F30A, 0x92CD, 0x4252, {0x92, 0x60, 0xE7, 0xA7, 0x35, 0x4A, 0x79, 0x55}}
#define UDM_MANAGER_PROTOCOL_GUID {0x6DD6E08C, 0x3850, 0x4AAE, {0x91, 0x72, 0x13, 0x61, 0x81, 0x2E, 0xAC, 0x1F}}
#define UDM_DISPATCHER_PROTOCOL_GUID {0xDB439A88, 0xB6BC, 0x4905, {0x91, 0xCC, 0xBD, 0x29, 0x67, 0x54, 0xF6, 0xE8}}
// clang-format on

#define UDM_RESULT_IN_PROGRESS 0u
#define UDM_RESULT_PASSED 1u
#define UDM_RESULT_CANCELLED 2u
#define UDM_RESULT_FAILED 3u
#define UDM_RESULT_SKIPPED 4u
#define UDM_RESULT_NOT_AVAILABLE 5u
#define UDM_RESULT_NOT_INSTALLED 6u
#define UDM_RESULT_WARNING 7u
#define UDM_RESULT_SOFTWARE_ERROR 8u

#define UDM_ACTION_CONTINUE 0u
#define UDM_ACTION_CANCEL 2u
#define UDM_ACTION_FAIL 3u

#define UDM_TEST_NAME_BYTES 80u

typedef struct {
    EFI_STATUS(EFIAPI *UdmGetTestRunTime)(UINT32 Parm, CHAR16 *Options, UINT32 *Seconds);
    EFI_STATUS(EFIAPI *UdmGetTestName)(CHAR16 *Buffer, UINTN BufferSize);
    EFI_STATUS(EFIAPI *UdmGetTestVersion)(UINT32 *Major, UINT32 *Minor, CHAR16 **Build);
    EFI_STATUS(EFIAPI *UdmExecuteTest)(UINT32 Parm, CHAR16 *Options, UINT32 *Result, UINT32 *ErrorCode);
} UDM_TEST_MODULE_PROTOCOL;

typedef struct {
    EFI_STATUS(EFIAPI *ReportProgress)(UINT32 Percent, UINT32 SecondsRemaining, UINT32 *Action);
    EFI_STATUS(EFIAPI *ReportResultValue)(const CHAR16 *Key, const CHAR16 *Text);
    EFI_STATUS(EFIAPI *LogText)(const CHAR16 *Text);
    EFI_STATUS(EFIAPI *LogFormatted)(const CHAR8 *Format, va_list Arguments);
} UDM_MANAGER_PROTOCOL;

typedef struct _UDM_DISPATCHER_PROTOCOL UDM_DISPATCHER_PROTOCOL;
typedef VOID(EFIAPI *UDM_PROGRESS_CALLBACK)(UINT32 Percent, UINT32 SecondsRemaining, UINT32 *Action);
struct _UDM_DISPATCHER_PROTOCOL {
    VOID *Reserved; /* null */
    EFI_STATUS(EFIAPI *RegisterProgressCallback)(UDM_DISPATCHER_PROTOCOL *This, UDM_PROGRESS_CALLBACK Callback);
    EFI_STATUS(EFIAPI *GetTestList)(UDM_DISPATCHER_PROTOCOL *This, UINTN *NameSize, UINTN *Count, CHAR16 **Names);
    EFI_STATUS(EFIAPI *RunTest)
    (UDM_DISPATCHER_PROTOCOL *This, const CHAR16 *Name, UINT32 Type, UINT32 *Result, UINT32 *Error);
};

#endif
