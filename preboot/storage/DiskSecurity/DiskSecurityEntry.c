/* DiskSecurity: installs DiskTest on a new handle. */
#include "DiskSecurity.h"

static EFI_GUID gDiskTestGuid = DISK_TEST_PROTOCOL_GUID;

static EFI_STATUS DiskSecurityEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    EFI_HANDLE handle = NULL;
    return gBS->InstallProtocolInterface(&handle, &gDiskTestGuid, EFI_NATIVE_INTERFACE, &gDiskTest);
}

PB_MODULE_ENTRY(DiskSecurityEntry, PB_SUBSYSTEM_BOOT_DRIVER)
