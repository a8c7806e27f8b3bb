/* Partitioner: installs MbrPartitioner on a new handle. */
#include "MbrPartitioner.h"
#include "PbLib.h"

static EFI_GUID g_partitionerGuid = MBR_PARTITIONER_PROTOCOL_GUID;

static EFI_STATUS PartitionerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    EFI_HANDLE handle = NULL;
    return gBS->InstallProtocolInterface(&handle, &g_partitionerGuid, EFI_NATIVE_INTERFACE, &gMbrPartitioner);
}

PB_MODULE_ENTRY(PartitionerEntry, PB_SUBSYSTEM_BOOT_DRIVER)
