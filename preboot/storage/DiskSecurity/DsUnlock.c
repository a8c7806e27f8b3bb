/* Unlock (command 3): the drive-lock password on the disk, and the status it leaves. */
#include "DiskSecurity.h"

#include "PrebootVars.h"

EFI_STATUS DsUnlock(EFI_HANDLE Disk, EFI_HANDLE PassThru)
{
    PbPrint("DoDiskUnlock  ENTER\n");
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    EFI_STATUS s = DsBlockIo(Disk, &bio);
    if (EFI_ERROR(s))
        return s;
    if (bio->Media->LogicalPartition)
        return EFI_INVALID_PARAMETER;
    UINT8 pw[DRIVE_LOCK_PASSWORD_SIZE];
    if (EFI_ERROR(DriveLockRead(DriveLockRuntime, u"DriveLock", pw)))
        return EFI_INVALID_PARAMETER;
    DS_REQUEST req;
    s = DsOpen(Disk, PassThru, TRUE, &req);
    if (!EFI_ERROR(s))
        s = DsIdentify(&req);
    if (EFI_ERROR(s)) {
        memset(pw, 0, sizeof pw);
        return s;
    }
    DsPrintSecurity(req.Id);
    BOOLEAN present = !DriveLockIsNull(pw);
    UINT16 sec = req.Id[ID_SECURITY];
    BOOLEAN enabled = (req.Id[ID_ENABLED_1] & 0x0002) != 0, locked = (sec & ID_SEC_LOCKED) != 0;
    UINT32 status;
    EFI_STATUS answer = EFI_SUCCESS;
    if (!DsIsFde(req.Id)) {
        status = present ? DISK_NON_FDE_PRESENT : DISK_NON_FDE_NULL;
    } else if (sec & ID_SEC_FROZEN) {
        if (present) {
            status = (enabled || locked) ? DISK_LOCKED_CORRECT : DISK_UNLOCKED_PRESENT;
        } else if (enabled || locked) {
            status = DISK_LOCKED_NULL;
            answer = EFI_LOAD_ERROR;
        } else {
            status = DISK_UNLOCKED_NULL;
        }
    } else if (locked) {
        if (!present) {
            status = DISK_LOCKED_NULL;
            answer = EFI_LOAD_ERROR;
        } else {
            answer = DsSecurityCommand(&req, ATA_SECURITY_UNLOCK, 0, pw, 0);
            status = EFI_ERROR(answer) ? DISK_LOCKED_WRONG : DISK_LOCKED_CORRECT;
        }
    } else if (!present) {
        status = DISK_UNLOCKED_NULL;
    } else {
        status = EFI_ERROR(DsSecurityCommand(&req, ATA_SECURITY_UNLOCK, 0, pw, 0)) ? DISK_UNLOCKED_PRESENT
                                                                                   : DISK_LOCKED_CORRECT;
    }
    memset(pw, 0, sizeof pw);
    s = DsSetU32(u"SecureDiskStatus", PvDiskStatusVendor, status);
    if (EFI_ERROR(answer))
        return answer;
    if (EFI_ERROR(s))
        return s;
    UINT8 deviceStatus = 0;
    return DsDeviceStatus(&req, &deviceStatus);
}
