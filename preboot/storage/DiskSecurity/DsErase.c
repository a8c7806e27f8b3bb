/* Secure erase (commands 2 and 7): ATA SECURITY ERASE UNIT with the FDE master password, the
   overwrite erase when the drive refuses it, and the wait until the drive is no longer busy. */
#include "DiskSecurity.h"

#include "Protocol/BusyAnimation.h"

static EFI_GUID gSfsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
static EFI_GUID gBusyGuid = BUSY_ANIMATION_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

#define POLL_MICROSECONDS 15000000u

EFI_STATUS DsOverwriteErase(DS_REQUEST *Req)
{
    UINTN size = 0xA00000;
    UINT8 *buf = PbAllocZero(size);
    if (!buf) {
        PbPrint("Low memory, using 5MB write buffer\n");
        size = 0x500000;
        buf = PbAllocZero(size);
        if (!buf)
            return EFI_OUT_OF_RESOURCES;
    }
    EFI_BLOCK_IO_PROTOCOL *bio = Req->BlockIo;
    UINT32 sectors = (UINT32)Req->Id[60] | (UINT32)Req->Id[61] << 16;
    UINT32 every = sectors < 31250001u ? 100u : 1000u;
    PbPrint(" User addresable Sectors: %u\n", sectors);
    PbPrint("Will show progress every %uMB\n", every);
    PbPrint("-------------------------------------------------------------\n");
    /* the user-addressable sectors, within the medium */
    UINT64 blocks = (UINT64)sectors * 512 / bio->Media->BlockSize;
    if (blocks > bio->Media->LastBlock + 1)
        blocks = bio->Media->LastBlock + 1;
    UINT64 per = size / bio->Media->BlockSize, lba = 0;
    UINT32 piece = 0;
    EFI_STATUS s = EFI_SUCCESS;
    UINT32 tenth = every == 100u ? 10u : 100u;
    while (lba + per <= blocks) {
        s = bio->WriteBlocks(bio, bio->Media->MediaId, lba, size, buf);
        if (EFI_ERROR(s))
            break;
        lba += per;
        piece++;
        if (piece % tenth)
            PbPrint(".");
        if (piece % 40 == 0)
            PbPrint(": %llu\n", (unsigned long long)lba);
    }
    if (!EFI_ERROR(s) && lba < blocks)
        s = bio->WriteBlocks(bio, bio->Media->MediaId, lba, (UINTN)(blocks - lba) * bio->Media->BlockSize, buf);
    if (!EFI_ERROR(s))
        bio->FlushBlocks(bio);
    PbPrint(".\n");
    PbFree(buf);
    return s;
}

static VOID waitNotBusy(DS_REQUEST *Req)
{
    /* twice the drive's own estimate bounds the wait (a drive that never clears busy) */
    UINT32 limit = (UINT32)Req->Id[ID_ERASE_TIME] * 2u * 60u * 2u / 15u + 1u;
    PbPrint("Will poll every 15 seconds to see when drive is no longer busy\n");
    PbPrint("-------------------------------------------------------------\n");
    for (UINT32 polls = 0; polls < limit;) {
        UINT8 status = 0;
        if (EFI_ERROR(DsDeviceStatus(Req, &status)) || !(status & ATA_STS_BSY))
            break;
        gBS->Stall(POLL_MICROSECONDS);
        PbPrint(".");
        if (++polls % 40 == 0)
            PbPrint("\n10 minutes have elasped\n");
    }
}

EFI_STATUS DsSecureErase(EFI_HANDLE Disk, EFI_HANDLE PassThru, BOOLEAN Crypto)
{
    DS_REQUEST req;
    EFI_STATUS s = DsOpen(Disk, PassThru, TRUE, &req);
    if (EFI_ERROR(s))
        return s;
    VOID *dp = NULL;
    s = gBS->HandleProtocol(Disk, &gDpGuid, &dp);
    if (EFI_ERROR(s)) {
        PbPrint("DoAtaSecureErase: OpenProtocol FAILED: %d\n", (int)(s & 0xFF));
        return s;
    }
    s = DsIdentify(&req);
    if (EFI_ERROR(s)) {
        PbPrint("DoAtaSecureErase: ATAIdentifyDevice FAILED: %d\n", (int)(s & 0xFF));
        return s;
    }
    if (req.Id[ID_SECURITY] & ID_SEC_FROZEN) {
        PbPrint("DoAtaSecureErase: Frozen Mode is turned on, cannot do security commands\n");
        return EFI_WRITE_PROTECTED;
    }
    BOOLEAN fde = DsIsFde(req.Id);
    if (Crypto && !fde)
        return EFI_INVALID_PARAMETER;
    if (!(req.Id[ID_COMMAND_SET_1] & 0x0002)) {
        PbPrint("DoAtaSecureErase: Security Mode Feature set is NOT SUPPORTED for this device\n");
        PbPrint("DoAtaSecureErase: ---->  Cannot use the Secure ATA Erase command on this device\n");
        return EFI_INVALID_PARAMETER;
    }
    PbPrint("Erase estimated time is: %u minutes\n", 2u * req.Id[ID_ERASE_TIME]);
    VOID *busyIf = NULL;
    BUSY_ANIMATION_PROTOCOL *busy =
        EFI_ERROR(gBS->LocateProtocol(&gBusyGuid, NULL, &busyIf)) ? NULL : (BUSY_ANIMATION_PROTOCOL *)busyIf;
    UINT8 master[DRIVE_LOCK_PASSWORD_SIZE];
    DriveLockFdeMaster(master);
    BOOLEAN manual = FALSE;
    if (!(req.Id[ID_ENABLED_1] & 0x0002)) {
        s = DsSetPassword(&req, master, TRUE);
        if (EFI_ERROR(s)) {
            PbPrint("DoAtaSecureErase: ATASecuritySetMasterPassword FAILED: 0x%08x\n", (unsigned)s);
        } else {
            s = DsSetPassword(&req, master, FALSE);
            if (EFI_ERROR(s)) {
                PbPrint("DoAtaSecureErase: ATASecuritySetPassword UserPassword FAILED: 0x%08x\n", (unsigned)s);
                manual = TRUE;
            } else {
                PbPrint("DoAtaSecureErase: ATASecuritySetPassword Retry SUCCESS\n");
            }
            UINT8 status = 0;
            DsDeviceStatus(&req, &status);
        }
        if (EFI_ERROR(s) && !manual) {
            memset(master, 0, sizeof master);
            return s;
        }
    }
    /* the volumes on the disk let go of it while it is erased */
    UINTN count = 0;
    EFI_HANDLE *volumes = NULL;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gSfsGuid, NULL, &count, &volumes)))
        count = 0;
    for (UINTN i = 0; i < count; i++) {
        EFI_STATUS d = gBS->DisconnectController(volumes[i], NULL, NULL);
        if (EFI_ERROR(d))
            PbPrint("DoSecureErase:DisconnectController: Error %s\n", PbStatusName(d));
    }
    if (busy)
        busy->AnimationStart(busy);
    if (!manual) {
        s = DsAta(&req, ATA_SECURITY_ERASE_PREPARE, 0, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA, NULL, NULL, NULL);
        if (EFI_ERROR(s)) {
            PbPrint("AtaPIONonData-> eSecurityErasePrepare: [Error][Exit] ATA command failed.\n");
            manual = TRUE;
        } else {
            s = DsSecurityCommand(&req, ATA_SECURITY_ERASE_UNIT, Crypto ? 3 : 1, master, 0);
            if (EFI_ERROR(s)) {
                PbPrint("SecurityEraseUnit: cr [Error][Exit] 'Erase Unit' ATA command failed.\n");
                manual = TRUE;
            }
        }
    }
    memset(master, 0, sizeof master);
    if (manual) {
        PbPrint("DoAtaSecureErase: Doing a Manual overwrite erase\n");
        s = DsOverwriteErase(&req);
    } else {
        if (fde)
            DriveLockDelete(DriveLockRuntime, u"DriveLock");
        waitNotBusy(&req);
    }
    if (busy) {
        busy->AnimationStop(busy);
        busy->Reserved(busy);
    }
    for (UINTN i = 0; i < count; i++) {
        EFI_STATUS c = gBS->ConnectController(volumes[i], NULL, NULL, TRUE);
        if (EFI_ERROR(c))
            PbPrint("DoSecureErase:ConnectController: Error %s\n", PbStatusName(c));
    }
    PbFree(volumes);
    if (EFI_ERROR(s))
        PbPrint("DoAtaSecureErase: ATASecurityErase FAILED: 0x%08x\n", (unsigned)s);
    return s;
}
