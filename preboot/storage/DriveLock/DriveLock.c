/* The drive-lock password records in the variable store and the bound store. */
#include "DriveLock.h"

#include "PbLib.h"
#include "Protocol/IcbVariable.h"
#include "PvAccess.h"

static EFI_GUID gIcbGuid = ICB_VARIABLE_PROTOCOL_GUID;

BOOLEAN DriveLockIsNull(const UINT8 Password[DRIVE_LOCK_PASSWORD_SIZE])
{
    for (UINTN i = 0; i < DRIVE_LOCK_PASSWORD_SIZE; i++)
        if (Password[i])
            return FALSE;
    return TRUE;
}

VOID DriveLockFdeMaster(UINT8 Password[DRIVE_LOCK_PASSWORD_SIZE])
{
    static const CHAR8 master[] = ZVK_FDE_MASTER_PASSWORD;
    for (UINTN i = 0; i < DRIVE_LOCK_PASSWORD_SIZE; i++)
        Password[i] = i < sizeof master - 1 ? (UINT8)master[i] : (UINT8)' ';
}

static ICB_VARIABLE_PROTOCOL *boundStore(void)
{
    VOID *icb = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gIcbGuid, NULL, &icb)))
        return NULL;
    return (ICB_VARIABLE_PROTOCOL *)icb;
}

static EFI_STATUS getRecord(DRIVE_LOCK_STORE Store, const CHAR16 *Name, UINT32 *Attributes, UINTN *Size, UINT8 *Data)
{
    EFI_GUID vendor;
    PvVendorGuid(PvDriveLockVendor, &vendor);
    if (Store == DriveLockRuntime)
        return gRT->GetVariable((CHAR16 *)Name, &vendor, Attributes, Size, Data);
    ICB_VARIABLE_PROTOCOL *icb = boundStore();
    if (!icb)
        return EFI_NOT_FOUND;
    return icb->GetVariable((CHAR16 *)Name, &vendor, Attributes, Size, Data);
}

static EFI_STATUS setRecord(DRIVE_LOCK_STORE Store, const CHAR16 *Name, UINT32 Attributes, UINTN Size, UINT8 *Data)
{
    EFI_GUID vendor;
    PvVendorGuid(PvDriveLockVendor, &vendor);
    if (Store == DriveLockRuntime)
        return gRT->SetVariable((CHAR16 *)Name, &vendor, Attributes, Size, Data);
    ICB_VARIABLE_PROTOCOL *icb = boundStore();
    if (!icb)
        return EFI_NOT_FOUND;
    return icb->SetVariable((CHAR16 *)Name, &vendor, Attributes, Size, Data);
}

EFI_STATUS DriveLockRead(DRIVE_LOCK_STORE Store, const CHAR16 *Name, UINT8 Password[DRIVE_LOCK_PASSWORD_SIZE])
{
    UINT8 data[DRIVE_LOCK_PASSWORD_SIZE + 1];
    UINTN size = sizeof data;
    UINT32 attributes = 0;
    EFI_STATUS s = getRecord(Store, Name, &attributes, &size, data);
    if (s == EFI_BUFFER_TOO_SMALL)
        return EFI_VOLUME_CORRUPTED;
    if (EFI_ERROR(s))
        return s;
    if (size != DRIVE_LOCK_PASSWORD_SIZE)
        return EFI_VOLUME_CORRUPTED;
    BOOLEAN null = DriveLockIsNull(data);
    for (UINTN i = 0; i < DRIVE_LOCK_PASSWORD_SIZE; i++)
        Password[i] = null ? 0 : (UINT8)(data[i] ^ ZVK_DRIVE_LOCK_SCRAMBLE);
    return EFI_SUCCESS;
}

EFI_STATUS DriveLockWrite(DRIVE_LOCK_STORE Store, const CHAR16 *Name, const UINT8 Password[DRIVE_LOCK_PASSWORD_SIZE])
{
    BOOLEAN null = DriveLockIsNull(Password);
    if (null && Store == DriveLockRuntime)
        return DriveLockDelete(Store, Name);
    UINT8 data[DRIVE_LOCK_PASSWORD_SIZE];
    for (UINTN i = 0; i < DRIVE_LOCK_PASSWORD_SIZE; i++)
        data[i] = null ? 0 : (UINT8)(Password[i] ^ ZVK_DRIVE_LOCK_SCRAMBLE);
    EFI_STATUS s = setRecord(Store, Name, DRIVE_LOCK_ATTRIBUTES, sizeof data, data);
    if (s == EFI_INVALID_PARAMETER && !EFI_ERROR(DriveLockDelete(Store, Name))) /* kept with other attributes */
        s = setRecord(Store, Name, DRIVE_LOCK_ATTRIBUTES, sizeof data, data);
    return s;
}

EFI_STATUS DriveLockDelete(DRIVE_LOCK_STORE Store, const CHAR16 *Name)
{
    EFI_STATUS s = setRecord(Store, Name, 0, 0, NULL);
    return s == EFI_NOT_FOUND ? EFI_SUCCESS : s;
}
