/* FimTcpDownload: installs TcpStream on a new handle. */
#include "PbLib.h"
#include "TcpStreamInternal.h"

static EFI_STATUS entry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    return TcpStreamInstall();
}

PB_MODULE_ENTRY(entry, PB_SUBSYSTEM_BOOT_DRIVER)
