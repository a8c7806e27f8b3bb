/*
 * Makes HealthFlagsRun the entry of a boot driver and returns its status.
 */
#include "HealthFlags.h"
#include "PbLib.h"

static EFI_STATUS HealthFlagsMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle;
    (VOID) SystemTable;
    return HealthFlagsRun();
}

PB_MODULE_ENTRY(HealthFlagsMain, PB_SUBSYSTEM_BOOT_DRIVER)
