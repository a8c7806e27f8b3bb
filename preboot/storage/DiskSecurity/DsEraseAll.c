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

static const UINT8 gIchPrefix[] = {ACPI_DEVICE_PATH,     ACPI_DP,   12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
                                   HARDWARE_DEVICE_PATH, HW_PCI_DP, 6,  0, 0x2,  0x1F};
static const UINT8 gAddInPrefix[] = {ACPI_DEVICE_PATH,
                                     ACPI_DP,
                                     12,
                                     0,
                                     0xD0,
                                     0x41,
                                     0x03,
                                     0x0A,
                                     0,
                                     0,
                                     0,
                                     0,
                                     HARDWARE_DEVICE_PATH,
                                     HW_PCI_DP,
                                     6,
                                     0,
                                     0x0,
                                     0x1E,
                                     HARDWARE_DEVICE_PATH,
                                     HW_PCI_DP,
                                     6,
                                     0,
                                     0x0,
                                     0x6};

/* The slot of a disk by its device path (SLOTS for none): 1 the chipset's primary master,
   primary slave or secondary master, 2 the add-in controller's master. */
static UINTN slotOfPath(const UINT8 *Path, UINTN Size)
{
    static const UINT8 ata[3][2] = {{0, 0}, {0, 1}, {1, 0}};
    if (Size == sizeof gIchPrefix + 8 && memcmp(Path, gIchPrefix, sizeof gIchPrefix) == 0) {
        const UINT8 *n = Path + sizeof gIchPrefix;
        for (UINTN i = 0; i < 3; i++)
            if (n[0] == MESSAGING_DEVICE_PATH && n[1] == MSG_ATAPI_DP && n[2] == 8 && n[4] == ata[i][0] &&
                n[5] == ata[i][1] && n[6] == 0 && n[7] == 0)
                return 1;
    }
    if (Size == sizeof gAddInPrefix + 8 && memcmp(Path, gAddInPrefix, sizeof gAddInPrefix) == 0) {
        const UINT8 *n = Path + sizeof gAddInPrefix;
        if (n[0] == MESSAGING_DEVICE_PATH && n[1] == MSG_ATAPI_DP && n[2] == 8 && n[4] == 0 && n[5] == 0 && n[6] == 0 &&
            n[7] == 0)
            return 2;
    }
    return SLOTS;
}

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
        UINTN slot = slotOfPath((const UINT8 *)dp, PbDpSize((EFI_DEVICE_PATH_PROTOCOL *)dp));
        if (slot < SLOTS)
            Slots[slot] = handles[i];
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
