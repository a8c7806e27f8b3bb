#include "LegacyIrqTable.h"
#include "PbLib.h"

static EFI_STATUS LegacyIrqTableMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle;
    (VOID) SystemTable;
    return LegacyIrqTableInstall();
}

PB_MODULE_ENTRY(LegacyIrqTableMain, PB_SUBSYSTEM_BOOT_DRIVER)
