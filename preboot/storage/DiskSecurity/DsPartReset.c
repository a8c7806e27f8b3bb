/* Partition reset (command 20) of the boot disk: keep the first partition, or a fresh table. */
#include "DiskSecurity.h"

#include "Protocol/DiskPolicy.h"
#include "Protocol/MbrPartitioner.h"
#include "PrebootVars.h"

static EFI_GUID gPolicyGuid = DISK_POLICY_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID gMbrGuid = MBR_PARTITIONER_PROTOCOL_GUID;

EFI_STATUS DsPartitionReset(UINT32 KeepFirst)
{
    EFI_HANDLE disk = NULL;
    UINTN size = sizeof disk;
    EFI_STATUS s = gBS->LocateHandle(ByProtocol, &gPolicyGuid, NULL, &size, &disk);
    if (EFI_ERROR(s)) {
        PbPrint("PartClean:  No boot disk found\n");
        return s;
    }
    VOID *dp = NULL;
    s = gBS->HandleProtocol(disk, &gDpGuid, &dp);
    if (EFI_ERROR(s))
        return s;
    VOID *mbrIf = NULL;
    s = gBS->LocateProtocol(&gMbrGuid, NULL, &mbrIf);
    if (EFI_ERROR(s)) {
        PbPrint("PartClean:  MbrPartitionerProtocol, FAILED: %s\n", PbStatusName(s));
        return s;
    }
    MBR_PARTITIONER_PROTOCOL *mbr = (MBR_PARTITIONER_PROTOCOL *)mbrIf;
    if (KeepFirst == 1) {
        UINT32 count = 0;
        EFI_HANDLE *parts = NULL;
        s = mbr->ListPartitions(mbr, disk, &count, &parts);
        if (EFI_ERROR(s)) {
            PbPrint("PartClean: Error in GetpartitionHandles: 0x%08x\n", (unsigned)s);
            return s;
        }
        for (UINT32 i = count; i > 1 && !EFI_ERROR(s); i--)
            s = mbr->DeletePartition(mbr, parts[i - 1]);
        PbFree(parts);
        if (EFI_ERROR(s))
            return s;
    } else if (KeepFirst == 0) {
        s = mbr->InitializeDisk(mbr, disk);
        if (EFI_ERROR(s)) {
            PbPrint("PartClean:  FAILED to Initialize the disk: %s\n", PbStatusName(s));
            return s;
        }
    } else {
        return EFI_INVALID_PARAMETER;
    }
    return DsSetU32(u"FSDB", PvDriveLockVendor, 0);
}
