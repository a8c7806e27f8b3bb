#include "PbLib.h"
#include "SmbusHost.h"

static EFI_STATUS SmbusHostMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle;
    (VOID) SystemTable;
    return SmbusHostInstall();
}

PB_MODULE_ENTRY(SmbusHostMain, PB_SUBSYSTEM_BOOT_DRIVER)
