/* DriveLockCrypto: unlocks the ATA disks early in boot with the drive-lock records. */
#ifndef DRIVE_LOCK_CRYPTO_H
#define DRIVE_LOCK_CRYPTO_H

#include "DiskSecurity.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where the password came from. */
typedef enum { DlcRuntime = 1, DlcPending = 2, DlcBound = 3 } DLC_SOURCE;

/* Unlocks the disk of Req (identified, Locked as found) with the record of Source, and records its
   per-disk status; *Unlocked tells whether the disk opened with the correct password. */
EFI_STATUS DlcUnlockWith(DS_REQUEST *Req, DLC_SOURCE Source, UINT32 *Status);
/* Examines the master and the slave behind a pass-through; *FoundLocked when a disk was locked. */
EFI_STATUS DlcExamine(EFI_ATA_PASS_THRU_PROTOCOL *PassThru, BOOLEAN *FoundLocked);

EFI_STATUS DriveLockCryptoEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#ifdef __cplusplus
}
#endif

#endif
