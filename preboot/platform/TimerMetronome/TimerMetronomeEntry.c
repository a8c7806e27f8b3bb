#include "PbLib.h"
#include "TimerMetronome.h"

static EFI_STATUS TimerMetronomeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle;
    (VOID) SystemTable;
    return TimerMetronomeInstall();
}

PB_MODULE_ENTRY(TimerMetronomeMain, PB_SUBSYSTEM_BOOT_DRIVER)
