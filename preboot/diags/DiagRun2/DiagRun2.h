/* DiagRun2: the diagnostics dispatcher between the menus and shell commands that run tests and
   the loaded test modules, with the manager the modules report to. */
#ifndef DIAG_RUN2_H
#define DIAG_RUN2_H

#include "Protocol/Udm.h"
#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

EFI_STATUS DiagRun2Entry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* The event word of one test item: severity (2 passed, 0 failed, 1 otherwise), area 0x90, the
   code byte of the module's name and type, the low byte of the item's error. */
UINT32 DiagEventWord(const CHAR16 *Name, UINT32 Type, UINT32 Result, UINT32 Error);

#ifdef __cplusplus
}
#endif

#endif
