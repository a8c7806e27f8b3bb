#include "NetPreference.h"
#include "PbLib.h"

static EFI_STATUS NetPreferenceMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle;
    (VOID) SystemTable;
    return NetPreferenceInstall();
}

PB_MODULE_ENTRY(NetPreferenceMain, PB_SUBSYSTEM_BOOT_DRIVER)
