/* Lock (command 14): the FDE master password and the drive-lock password set on the disk. The
   new password is kept as NewDriveLock before the disk takes it and becomes DriveLock in both
   stores after, so that a cut anywhere leaves a record that opens the disk. */
#include "DiskSecurity.h"

EFI_STATUS DsLock(EFI_HANDLE Disk, EFI_HANDLE PassThru)
{
    UINT8 pw[DRIVE_LOCK_PASSWORD_SIZE], master[DRIVE_LOCK_PASSWORD_SIZE];
    /* a key change waiting in NewDriveLock goes first */
    if (EFI_ERROR(DriveLockRead(DriveLockRuntime, u"NewDriveLock", pw)) &&
        EFI_ERROR(DriveLockRead(DriveLockRuntime, u"DriveLock", pw)))
        return EFI_INVALID_PARAMETER;
    DS_REQUEST req;
    EFI_STATUS s = DsOpen(Disk, PassThru, TRUE, &req);
    if (!EFI_ERROR(s))
        s = DsIdentify(&req);
    if (!EFI_ERROR(s) && DriveLockIsNull(pw))
        s = EFI_INVALID_PARAMETER; /* an empty password would leave the disk open */
    if (EFI_ERROR(s)) {
        memset(pw, 0, sizeof pw);
        return s;
    }
    DriveLockFdeMaster(master);
    s = DsSetPassword(&req, master, TRUE);
    memset(master, 0, sizeof master);
    /* kept before the drive takes it: a failed or cut answer may still have set it */
    if (!EFI_ERROR(s))
        s = DriveLockWrite(DriveLockRuntime, u"NewDriveLock", pw);
    if (!EFI_ERROR(s))
        s = DsSetPassword(&req, pw, FALSE);
    if (EFI_ERROR(s)) {
        memset(pw, 0, sizeof pw);
        gBS->Stall(1000000);
        return EFI_ACCESS_DENIED;
    }
    s = DriveLockWrite(DriveLockRuntime, u"DriveLock", pw);
    EFI_STATUS bound = DriveLockWrite(DriveLockBound, u"DriveLock", pw);
    memset(pw, 0, sizeof pw);
    if (EFI_ERROR(s))
        return s;
    if (EFI_ERROR(bound) && bound != EFI_NOT_FOUND)
        return bound;
    return DriveLockDelete(DriveLockRuntime, u"NewDriveLock");
}
