/* Unlock at boot: one disk with one password record, then master and slave of a controller. */
#include "DriveLockCrypto.h"

#include "PrebootVars.h"
#include "PvAccess.h"

static EFI_STATUS readSource(DLC_SOURCE Source, UINT8 Password[DRIVE_LOCK_PASSWORD_SIZE])
{
    switch (Source) {
    case DlcRuntime: return DriveLockRead(DriveLockRuntime, u"DriveLock", Password);
    case DlcPending: return DriveLockRead(DriveLockRuntime, u"NewDriveLock", Password);
    default: return DriveLockRead(DriveLockBound, u"DriveLock", Password);
    }
}

EFI_STATUS DlcUnlockWith(DS_REQUEST *Req, DLC_SOURCE Source, UINT32 *Status)
{
    UINT8 pw[DRIVE_LOCK_PASSWORD_SIZE];
    memset(pw, 0, sizeof pw);
    EFI_STATUS read = readSource(Source, pw);
    if (EFI_ERROR(read))
        memset(pw, 0, sizeof pw);
    BOOLEAN fde = (Req->Id[243] & 0x4000) != 0, present = !EFI_ERROR(read) && !DriveLockIsNull(pw);
    UINT16 sec = Req->Id[ID_SECURITY];
    BOOLEAN locked = (sec & ID_SEC_LOCKED) != 0, enabled = (Req->Id[ID_ENABLED_1] & 0x0002) != 0;
    EFI_STATUS answer = EFI_SUCCESS;
    BOOLEAN decided = FALSE;
    /* a disk that only the FDE master password opens (not FDE, or no drive-lock password) */
    if (locked && (!fde || !present)) {
        UINT8 master[DRIVE_LOCK_PASSWORD_SIZE];
        DriveLockFdeMaster(master);
        if (!EFI_ERROR(DsSecurityCommand(Req, ATA_SECURITY_UNLOCK, 0, master, 0)) &&
            !EFI_ERROR(DsSecurityCommand(Req, ATA_SECURITY_DISABLE_PASSWORD, 0, master, 0))) {
            locked = FALSE;
            *Status = fde ? DISK_UNLOCKED_NULL : DISK_NON_FDE_NULL;
            decided = TRUE;
        }
        memset(master, 0, sizeof master);
    }
    if (decided) {
    } else if (EFI_ERROR(read)) {
        if (fde && locked) {
            *Status = DISK_LOCKED_NULL;
            answer = EFI_LOAD_ERROR;
        } else {
            *Status = fde ? DISK_UNLOCKED_NULL : DISK_NON_FDE_NULL;
        }
    } else if (!fde) {
        *Status = present ? DISK_NON_FDE_PRESENT : DISK_NON_FDE_NULL;
        /* a disk the service locked with the drive-lock password opens with it */
        if (locked && present)
            answer = DsSecurityCommand(Req, ATA_SECURITY_UNLOCK, 0, pw, 0);
    } else if (sec & ID_SEC_FROZEN) {
        if (present) {
            *Status = (enabled || locked) ? DISK_LOCKED_CORRECT : DISK_UNLOCKED_PRESENT;
        } else if (enabled || locked) {
            *Status = DISK_LOCKED_NULL;
            answer = EFI_LOAD_ERROR;
        } else {
            *Status = DISK_UNLOCKED_NULL;
        }
    } else if (locked) {
        if (!present) {
            *Status = DISK_LOCKED_NULL;
            answer = EFI_LOAD_ERROR;
        } else {
            answer = DsSecurityCommand(Req, ATA_SECURITY_UNLOCK, 0, pw, 0);
            if (EFI_ERROR(answer)) {
                *Status = DISK_LOCKED_WRONG;
            } else {
                answer = DsIdentify(Req);
                *Status = (EFI_ERROR(answer) || (Req->Id[ID_SECURITY] & ID_SEC_LOCKED)) ? DISK_LOCKED_WRONG
                                                                                        : DISK_LOCKED_CORRECT;
                if (!EFI_ERROR(answer) && *Status == DISK_LOCKED_WRONG)
                    answer = EFI_ACCESS_DENIED;
            }
        }
    } else if (!present) {
        *Status = DISK_UNLOCKED_NULL;
    } else {
        *Status = EFI_ERROR(DsSecurityCommand(Req, ATA_SECURITY_UNLOCK, 0, pw, 0)) ? DISK_UNLOCKED_PRESENT
                                                                                   : DISK_LOCKED_CORRECT;
    }
    memset(pw, 0, sizeof pw);
    return answer;
}

/* The per-disk status under the disk's serial number, and the count of disks opened. */
static VOID recordStatus(DS_REQUEST *Req, UINT32 Status)
{
    CHAR8 serial[21];
    CHAR16 name[21];
    DsIdText(Req->Id, 10, 10, serial);
    UINTN n = 0;
    for (; serial[n]; n++)
        name[n] = (UINT8)serial[n];
    name[n] = 0;
    EFI_GUID guid;
    PvVendorGuid(PvDiskStatusVendor, &guid);
    if (n)
        gRT->SetVariable(name, &guid, PV_ATTR_BS_ONLY, sizeof Status, &Status);
    if (Status == DISK_LOCKED_CORRECT) {
        UINT32 count = 0;
        UINTN size = sizeof count;
        if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"LockedDevices", &guid, NULL, &size, &count)) || size != sizeof count)
            count = 0;
        count++;
        gRT->SetVariable((CHAR16 *)u"LockedDevices", &guid, PV_ATTR_BS_ONLY, sizeof count, &count);
    }
}

/* After an unlock: the records brought in step. A pending key change that opened the disk
   becomes DriveLock in both stores. */
static VOID mirror(DLC_SOURCE Source, BOOLEAN Mirroring)
{
    UINT8 pw[DRIVE_LOCK_PASSWORD_SIZE];
    if (Source == DlcPending) {
        if (!EFI_ERROR(DriveLockRead(DriveLockRuntime, u"NewDriveLock", pw)) &&
            !EFI_ERROR(DriveLockWrite(DriveLockRuntime, u"DriveLock", pw))) {
            DriveLockWrite(DriveLockBound, u"DriveLock", pw);
            DriveLockDelete(DriveLockRuntime, u"NewDriveLock");
        }
    } else if (Mirroring && Source == DlcRuntime) {
        if (!EFI_ERROR(DriveLockRead(DriveLockRuntime, u"DriveLock", pw)))
            DriveLockWrite(DriveLockBound, u"DriveLock", pw);
    } else if (Mirroring && Source == DlcBound) {
        if (!EFI_ERROR(DriveLockRead(DriveLockBound, u"DriveLock", pw)))
            DriveLockWrite(DriveLockRuntime, u"DriveLock", pw);
    }
    memset(pw, 0, sizeof pw);
}

EFI_STATUS DlcExamine(EFI_ATA_PASS_THRU_PROTOCOL *PassThru, BOOLEAN *FoundLocked)
{
    UINT8 flags[2] = {0, 0};
    EFI_GUID platform;
    PvVendorGuid(PvPlatformVendor, &platform);
    UINTN size = sizeof flags;
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"SaveRecoverFlags", &platform, NULL, &size, flags)) || size != 2)
        flags[0] = flags[1] = 0;
    DS_REQUEST *req = PbAllocZero(sizeof *req);
    if (!req)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS result = EFI_SUCCESS;
    for (UINT8 bit = 0; bit <= 0x10; bit += 0x10) {
        memset(req, 0, sizeof *req);
        req->PassThru = PassThru;
        req->DeviceBit = bit;
        UINT8 status = 0;
        if (EFI_ERROR(DsDeviceStatus(req, &status))) {
            if (!bit)
                PbPrint(">> Can't find master disk!\n");
            continue;
        }
        EFI_STATUS s = DsIdentify(req);
        if (EFI_ERROR(s)) {
            result = s;
            continue;
        }
        BOOLEAN locked = (req->Id[ID_SECURITY] & ID_SEC_LOCKED) != 0;
        if (locked)
            *FoundLocked = TRUE;
        UINT32 diskStatus = DISK_LOCKED_NULL;
        DLC_SOURCE source = DlcRuntime;
        s = DlcUnlockWith(req, DlcRuntime, &diskStatus);
        if (EFI_ERROR(s) && diskStatus == DISK_LOCKED_WRONG) {
            DsAta(req, ATA_DEVICE_RESET, 0, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA, NULL, NULL, NULL);
            if (!EFI_ERROR(DsIdentify(req)))
                s = DlcUnlockWith(req, DlcRuntime, &diskStatus);
        }
        /* a key change cut short: the new password may be the one the disk took */
        UINT8 probe[DRIVE_LOCK_PASSWORD_SIZE];
        if (EFI_ERROR(s) && !EFI_ERROR(DriveLockRead(DriveLockRuntime, u"NewDriveLock", probe)) &&
            !EFI_ERROR(DsIdentify(req))) {
            source = DlcPending;
            s = DlcUnlockWith(req, DlcPending, &diskStatus);
        }
        memset(probe, 0, sizeof probe);
        if (EFI_ERROR(s) && flags[1] == 1 && !EFI_ERROR(DsIdentify(req))) {
            source = DlcBound;
            s = DlcUnlockWith(req, DlcBound, &diskStatus);
        }
        recordStatus(req, diskStatus);
        if (EFI_ERROR(s))
            continue; /* left locked for the later boot steps; the other device is still examined */
        mirror(source, flags[0] == 1);
    }
    PbFree(req);
    return result;
}
