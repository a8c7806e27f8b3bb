/*
 * Driver entry that only installs the log protocol and returns its status.
 */
#include "PbLib.h"
#include "UdpService.h"

static EFI_STATUS UdpServiceMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle;
    (VOID) SystemTable;
    return UdpServiceInstall();
}

PB_MODULE_ENTRY(UdpServiceMain, PB_SUBSYSTEM_BOOT_DRIVER)
