/* The drive-lock password records: 32 bytes, each combined with the scramble byte, kept as
   DriveLock (and NewDriveLock during a key change) in the variable store and as DriveLock in the
   board's bound store. Non-volatile and boot-service only: the OS cannot read them. */
#ifndef DRIVE_LOCK_H
#define DRIVE_LOCK_H

#include "DriveLockKeys.h"
#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DRIVE_LOCK_ATTRIBUTES 0x03u /* NV + BS */

typedef enum { DriveLockRuntime, DriveLockBound } DRIVE_LOCK_STORE;

/* Reads a record and takes the scramble off (an all-zero record stays zero). EFI_NOT_FOUND
   without the record or the bound store; a record of another size is EFI_VOLUME_CORRUPTED. */
EFI_STATUS DriveLockRead(DRIVE_LOCK_STORE Store, const CHAR16 *Name, UINT8 Password[DRIVE_LOCK_PASSWORD_SIZE]);
/* Writes a record. An all-zero password deletes the runtime store's record and is kept unscrambled
   as 32 zero bytes in the bound store. */
EFI_STATUS DriveLockWrite(DRIVE_LOCK_STORE Store, const CHAR16 *Name, const UINT8 Password[DRIVE_LOCK_PASSWORD_SIZE]);
/* Deletes a record; a missing one is success. */
EFI_STATUS DriveLockDelete(DRIVE_LOCK_STORE Store, const CHAR16 *Name);
BOOLEAN DriveLockIsNull(const UINT8 Password[DRIVE_LOCK_PASSWORD_SIZE]);
/* The FDE master password, padded with spaces. */
VOID DriveLockFdeMaster(UINT8 Password[DRIVE_LOCK_PASSWORD_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
