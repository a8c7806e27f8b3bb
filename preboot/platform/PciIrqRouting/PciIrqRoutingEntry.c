/*
 * Makes loading the driver just register the ready-to-boot notification; no routing happens yet.
 */
#include "PbLib.h"
#include "PciIrqRouting.h"

static EFI_STATUS PciIrqRoutingMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle;
    (VOID) SystemTable;
    return PciIrqRoutingInstall();
}

PB_MODULE_ENTRY(PciIrqRoutingMain, PB_SUBSYSTEM_BOOT_DRIVER)
