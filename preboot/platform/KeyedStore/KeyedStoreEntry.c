/*
 * Makes KeyedStoreInstall the entry of a boot driver and returns its status.
 */
#include "KeyedStore.h"
#include "PbLib.h"

static EFI_STATUS KeyedStoreMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle;
    (VOID) SystemTable;
    return KeyedStoreInstall();
}

PB_MODULE_ENTRY(KeyedStoreMain, PB_SUBSYSTEM_BOOT_DRIVER)
