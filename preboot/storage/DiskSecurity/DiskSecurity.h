/* The disk security service behind DiskTest: the request frame and the ATA commands its
   operations share. */
#ifndef DISK_SECURITY_H
#define DISK_SECURITY_H

#include <string.h>

#include "DriveLock.h"
#include "PbLib.h"
#include "Protocol/DiskTest.h"
#include "UefiAtaPassThru.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ATA_SECURITY_SET_PASSWORD 0xF1u
#define ATA_SECURITY_UNLOCK 0xF2u
#define ATA_SECURITY_ERASE_PREPARE 0xF3u
#define ATA_SECURITY_ERASE_UNIT 0xF4u
#define ATA_SECURITY_FREEZE_LOCK 0xF5u
#define ATA_SECURITY_DISABLE_PASSWORD 0xF6u
#define ATA_IDENTIFY_DEVICE 0xECu
#define ATA_SMART 0xB0u
#define ATA_DEVICE_RESET 0x08u

/* Identification words the service reads. */
#define ID_COMMAND_SET_1 82u
#define ID_ENABLED_1 85u
#define ID_ERASE_TIME 89u
#define ID_SECURITY 128u
#define ID_SEC_SUPPORTED 0x0001u
#define ID_SEC_ENABLED 0x0002u
#define ID_SEC_LOCKED 0x0004u
#define ID_SEC_FROZEN 0x0008u

/* Disk status values of SecureDiskStatus. */
#define DISK_LOCKED_NULL 0u
#define DISK_LOCKED_WRONG 1u
#define DISK_LOCKED_CORRECT 2u
#define DISK_UNLOCKED_PRESENT 3u
#define DISK_UNLOCKED_NULL 4u
#define DISK_NON_FDE_PRESENT 5u
#define DISK_NON_FDE_NULL 6u

/* The bare error bit: a password that the recorded status forbids setting. */
#define DS_REFUSED ((EFI_STATUS)0x80000000u)

typedef struct {
    EFI_HANDLE Disk;
    EFI_BLOCK_IO_PROTOCOL *BlockIo;
    EFI_ATA_PASS_THRU_PROTOCOL *PassThru;
    UINT8 DeviceBit; /* 0x10 for the primary slave */
    UINT16 Id[256]; /* the last IDENTIFY DEVICE */
} DS_REQUEST;

/* The block device of Disk (EFI_NOT_FOUND without one). */
EFI_STATUS DsBlockIo(EFI_HANDLE Disk, EFI_BLOCK_IO_PROTOCOL **BlockIo);
/* Fills a request for an ATA command: block device (a logical partition refused when
   RefusePartition), pass-through on PassThru and the device bit from the disk's path. */
EFI_STATUS DsOpen(EFI_HANDLE Disk, EFI_HANDLE PassThru, BOOLEAN RefusePartition, DS_REQUEST *Req);
/* The drive position a disk's device path names. */
typedef enum { DsPortNone, DsPortPrimaryMaster, DsPortPrimarySlave, DsPortSecondaryMaster, DsPortAddIn } DS_PORT;
DS_PORT DsPortOfPath(const EFI_DEVICE_PATH_PROTOCOL *Path);
/* The device bit of a disk by its device path. */
UINT8 DsDeviceBitOf(EFI_HANDLE Disk);

/* One ATA command (Protocol: the pass-through protocol; In or Out a 512-byte buffer or null).
   Failures print the status and error registers. Asb (may be null) receives the status block. */
EFI_STATUS DsAta(DS_REQUEST *Req, UINT8 Command, UINT8 Features, UINT8 Protocol, VOID *In, VOID *Out,
                 EFI_ATA_STATUS_BLOCK *Asb);
EFI_STATUS DsIdentify(DS_REQUEST *Req);
/* The device's status register (return-response pass-through). */
EFI_STATUS DsDeviceStatus(DS_REQUEST *Req, UINT8 *Status);
BOOLEAN DsIsFde(const UINT16 *Id);
/* The security commands with a password: Control is word 0 of the data block. */
EFI_STATUS DsSecurityCommand(DS_REQUEST *Req, UINT8 Command, UINT16 Control, const UINT8 Password[32], UINT16 MasterId);
/* Sets a password (master or user) after the status check of the set-password rule. */
EFI_STATUS DsSetPassword(DS_REQUEST *Req, const UINT8 Password[32], BOOLEAN Master);
/* The identification text of Count words from First: bytes swapped per word, trailing spaces and
   nulls cut, leading spaces skipped; Out holds 2 x Count + 1 bytes. */
VOID DsIdText(const UINT16 *Id, UINTN First, UINTN Count, CHAR8 *Out);
/* Prints the security settings of the identification data. */
VOID DsPrintSecurity(const UINT16 *Id);

/* Variables of the service (attributes 7). */
EFI_STATUS DsGetU32(const CHAR16 *Name, UINTN Vendor, UINT32 *Value);
EFI_STATUS DsSetU32(const CHAR16 *Name, UINTN Vendor, UINT32 Value);
EFI_STATUS DsDelete(const CHAR16 *Name, UINTN Vendor);

/* The operations (one file each). */
EFI_STATUS DsUnlock(EFI_HANDLE Disk, EFI_HANDLE PassThru);
EFI_STATUS DsLock(EFI_HANDLE Disk, EFI_HANDLE PassThru);
EFI_STATUS DsFreeze(EFI_HANDLE Disk, EFI_HANDLE PassThru);
EFI_STATUS DsSecureErase(EFI_HANDLE Disk, EFI_HANDLE PassThru, BOOLEAN Crypto);
EFI_STATUS DsOverwriteErase(DS_REQUEST *Req);
EFI_STATUS DsEraseAll(VOID);
EFI_STATUS DsDiskInUse(EFI_HANDLE Disk, EFI_HANDLE PassThru);
EFI_STATUS DsPartitionReset(UINT32 KeepFirst);
EFI_STATUS DsSettings(UINT32 Command, const DISK_TEST_ARGS *Args);

extern DISK_TEST_PROTOCOL gDiskTest;

#ifdef __cplusplus
}
#endif

#endif
