#include "ClockDither.h"
#include "PbLib.h"

static EFI_STATUS ClockDitherMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle;
    (VOID) SystemTable;
    return ClockDitherRun();
}

PB_MODULE_ENTRY(ClockDitherMain, PB_SUBSYSTEM_BOOT_DRIVER)
