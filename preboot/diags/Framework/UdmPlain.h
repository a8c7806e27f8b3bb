/* The base of the small test modules that take no options and no catalogue: the entry that
   installs UDM_TEST_MODULE_PROTOCOL on the image handle with a fixed run time of 10 seconds and
   version 1.0, console messages, and progress through the manager when there is one. */
#ifndef UDM_PLAIN_H
#define UDM_PLAIN_H

#include <stdarg.h>

#include "Protocol/Udm.h"
#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const CHAR8 *Name; /* the test name */
    const CHAR8 *Prefix; /* of its call lines: "<Prefix>GetTestRunTime() called ..." */
    EFI_STATUS(EFIAPI *ExecuteTest)(UINT32 Parm, CHAR16 *Options, UINT32 *Result, UINT32 *ErrorCode);
} UDM_PLAIN_MODULE;

EFI_STATUS UdmPlainEntry(EFI_HANDLE ImageHandle, const UDM_PLAIN_MODULE *Module);
/* A message of at most 319 characters on the console output. */
VOID UdmPlainPrint(const CHAR8 *Format, ...) __attribute__((format(printf, 1, 2)));
/* Progress (one second remaining) when the manager is there; *Action keeps the host's answer. */
VOID UdmPlainProgress(UINT32 Percent, UINT32 *Action);

#ifdef __cplusplus
}
#endif

#endif
