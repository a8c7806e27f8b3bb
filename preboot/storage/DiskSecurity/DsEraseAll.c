/* Erase all (command 16): every disk of the three slots erased, the disk variables cleared. */
#include "DiskSecurity.h"

#include "Protocol/DiskPolicy.h"
#include "Protocol/MbrPartitioner.h"
#include "PrebootVars.h"

static EFI_GUID gPolicyGuid = DISK_POLICY_PROTOCOL_GUID;
static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID gPassThruGuid = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
static EFI_GUID gMbrGuid = MBR_PARTITIONER_PROTOCOL_GUID;

#define SLOTS 3u

static VOID findSlots(EFI_HANDLE Slots[SLOTS])
{
    UINTN count = 0;
    EFI_HANDLE *handles = NULL;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gBlockIoGuid, NULL, &count, &handles)))
        return;
    for (UINTN i = 0; i < count; i++) {
        EFI_BLOCK_IO_PROTOCOL *bio = NULL;
        VOID *dp = NULL, *marker = NULL;
        if (EFI_ERROR(DsBlockIo(handles[i], &bio)) || bio->Media->LogicalPartition ||
            EFI_ERROR(gBS->HandleProtocol(handles[i], &gDpGuid, &dp)) || !dp)
            continue;
        if (!EFI_ERROR(gBS->HandleProtocol(handles[i], &gPolicyGuid, &marker))) {
            Slots[0] = handles[i];
            continue;
        }
        DS_PORT port = DsPortOfPath((EFI_DEVICE_PATH_PROTOCOL *)dp);
        if (port == DsPortAddIn)
            Slots[2] = handles[i];
        else if (port != DsPortNone)
            Slots[1] = handles[i];
    }
    PbFree(handles);
}

static EFI_HANDLE passThruOf(EFI_HANDLE Disk)
{
    VOID *dp = NULL;
    EFI_HANDLE controller = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Disk, &gDpGuid, &dp)))
        return NULL;
    EFI_DEVICE_PATH_PROTOCOL *walk = (EFI_DEVICE_PATH_PROTOCOL *)dp;
    return EFI_ERROR(gBS->LocateDevicePath(&gPassThruGuid, &walk, &controller)) ? NULL : controller;
}

/* One disk: the cryptographic erase, else the overwrite erase; then a fresh partition table. */
static EFI_STATUS eraseDisk(EFI_HANDLE Disk)
{
    EFI_HANDLE passThru = passThruOf(Disk);
    EFI_STATUS s = DsSecureErase(Disk, passThru, TRUE);
    if (EFI_ERROR(s)) {
        DS_REQUEST req;
        EFI_BLOCK_IO_PROTOCOL *bio = NULL;
        s = DsBlockIo(Disk, &bio);
        if (!EFI_ERROR(s)) {
            memset(&req, 0, sizeof req);
            req.Disk = Disk;
            req.BlockIo = bio;
            /* without the drive's count, the whole medium */
            UINT64 blocks = (bio->Media->LastBlock + 1) * bio->Media->BlockSize / 512;
            if (!EFI_ERROR(DsOpen(Disk, passThru, TRUE, &req)))
                DsIdentify(&req);
            if (!req.Id[60] && !req.Id[61]) {
                UINT32 n = blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : (UINT32)blocks;
                req.Id[60] = (UINT16)n;
                req.Id[61] = (UINT16)(n >> 16);
            }
            s = DsOverwriteErase(&req);
        }
    }
    VOID *mbr = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gMbrGuid, NULL, &mbr)))
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    EFI_STATUS init = ((MBR_PARTITIONER_PROTOCOL *)mbr)->InitializeDisk((MBR_PARTITIONER_PROTOCOL *)mbr, Disk);
    return EFI_ERROR(s) ? s : init;
}

EFI_STATUS DsEraseAll(VOID)
{
    static const CHAR16 *const statusVars[] = {
        u"SecureDiskStatus",    u"PrimaryDriveHints",        u"PrimaryDiskSerialNumber",
        u"SecondaryDiskStatus", u"SecondaryDriveHints",      u"SecondaryDiskSerialNumber",
        u"TertiaryDriveHints",  u"TertiaryDiskSerialNumber", u"DiskInUse",
    };
    EFI_HANDLE slots[SLOTS] = {NULL, NULL, NULL};
    findSlots(slots);
    EFI_STATUS first = EFI_SUCCESS;
    for (UINTN i = 0; i < SLOTS; i++) {
        if (!slots[i])
            continue;
        EFI_STATUS s = eraseDisk(slots[i]);
        if (EFI_ERROR(s) && !EFI_ERROR(first))
            first = s;
    }
    DriveLockDelete(DriveLockRuntime, u"DriveLock");
    DriveLockDelete(DriveLockRuntime, u"NewDriveLock");
    for (UINTN i = 0; i < sizeof statusVars / sizeof statusVars[0]; i++)
        DsDelete(statusVars[i], PvDiskStatusVendor);
    DriveLockDelete(DriveLockBound, u"DriveLock");
    return first;
}
