/* The disk test module: the drive table found through the ATA pass-through, the drive mask, the
   run record, and the operations of its tests. All state is module-wide and used from the boot
   processor only. */
#ifndef DISK_TRAWL_H
#define DISK_TRAWL_H

#include "DiskFs.h"
#include "UdmFramework.h"
#include "Uefi.h"
#include "UefiAtaPassThru.h"
#include "UefiProtocols.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DISK_MAX_DRIVES 32u
#define DISK_MASK_BYTES 4u

typedef enum {
    DiskKindSmart = 0,
    DiskKindShort = 1,
    DiskKindOptimized = 2,
    DiskKindLong = 3,
    DiskKindRaw = 4,
} DISK_TEST_KIND;

typedef struct {
    BOOLEAN Present;
    EFI_ATA_PASS_THRU_PROTOCOL *PassThru;
    UINT16 Port, PortMultiplierPort;
    EFI_BLOCK_IO_PROTOCOL *BlockIo;
    CHAR8 Model[41], Firmware[9], Serial[21];
    BOOLEAN Lba48;
    UINT64 LastLba;
    UINT32 LogicalSectorSize, PhysicalSectorSize;
    BOOLEAN SmartSupported, SmartEnabled, AccessDisabledDuringDst;
    UINT32 ShortSeconds, ExtendedSeconds;
    DISK_PARTITION Partitions[DISK_MAX_PARTITIONS];
    UINT32 PartitionCount;
    UINT64 Content; /* used NTFS blocks, used EXT3 units and FAT32 partitions */
} ATA_DRIVE_DATA;

typedef struct {
    ATA_DRIVE_DATA Drives[DISK_MAX_DRIVES];
    UINT32 Count;
    UINT8 Mask[DISK_MASK_BYTES];
    BOOLEAN Discovered;
    UINT32 Kind;
} DISK_STATE;
extern DISK_STATE gDisk;

/* One request's record. */
typedef struct {
    UINT8 Mask[DISK_MASK_BYTES];
    EFI_TIME Start;
    UINT32 ShortSeconds, LongSeconds, OptimizedSeconds, RawSeconds;
    UINT32 Percent, Remaining;
    EFI_TIME LastReport;
    UINT64 FailedLba;
} SYS_DIAG_STRUCT;

/* ---- The drive mask (DiskMask.c) ---- */
BOOLEAN DiskMaskTest(const UINT8 *Mask, UINT32 Index);
VOID DiskMaskSet(UINT8 *Mask, UINT32 Index);
VOID DiskMaskOnly(UINT8 *Mask, UINT32 Index); /* reduced to Index alone */
BOOLEAN DiskMaskEmpty(const UINT8 *Mask);
/* TRUE when the mask selects a discovered drive. */
BOOLEAN DiskMaskAnyDrive(const UINT8 *Mask);
/* 8 lower-case hexadecimal digits, the fourth byte first, into Out[9]. */
VOID DiskMaskText(const UINT8 *Mask, CHAR8 *Out);
/* The "-drives" value into Mask over Count discovered drives; FALSE (with its line) refuses. */
BOOLEAN DiskParseDriveList(const CHAR8 *Value, UINT8 *Mask, UINT32 Count);
/* The error code of a test kind failing on drive index N. */
UINT32 DiskErrorCode(UINT32 Kind, UINT32 N);

/* ---- Options and estimates (DiskOptions.c) ---- */
typedef enum { DiskOptionsRun, DiskOptionsHelpOnly, DiskOptionsRefused } DISK_OPTIONS_OUTCOME;
DISK_OPTIONS_OUTCOME DiskApplyOptions(const CHAR16 *Options);
UINT32 DiskGetDstTime(const UINT8 *Mask, UINT32 Kind);

/* ---- ATA commands (DiskAta.c) ---- */
BOOLEAN DiskAtaDeviceIsPresent(EFI_ATA_PASS_THRU_PROTOCOL *P, UINT16 Port, UINT16 Pmp);
/* IDENTIFY DEVICE and SMART READ DATA: a new pool buffer of 512 bytes the caller frees. */
EFI_STATUS DiskAtaGetIdentifyData(EFI_ATA_PASS_THRU_PROTOCOL *P, UINT16 Port, UINT16 Pmp, UINT8 **Data);
EFI_STATUS DiskAtaGetSmartData(EFI_ATA_PASS_THRU_PROTOCOL *P, UINT16 Port, UINT16 Pmp, UINT8 **Data);
/* SMART RETURN STATUS: the status block's LBA mid and high. */
EFI_STATUS DiskAtaReadSmartStatus(EFI_ATA_PASS_THRU_PROTOCOL *P, UINT16 Port, UINT16 Pmp, UINT8 *Mid, UINT8 *High);
EFI_STATUS DiskAtaExecuteOffline(EFI_ATA_PASS_THRU_PROTOCOL *P, UINT16 Port, UINT16 Pmp, UINT8 SubCommand);

/* ---- IDENTIFY and SMART data (DiskIdentify.c; pure, bounded to their 512 bytes) ---- */
VOID DiskParseIdentify(const UINT8 *Identify, ATA_DRIVE_DATA *Drive);
VOID DiskParseSmartTimes(const UINT8 *Smart, ATA_DRIVE_DATA *Drive);
/* Byte 363: the status (bits 7 to 4) and the percent done. */
VOID DiskParseSelfTestStatus(const UINT8 *Smart, UINT32 *Status, UINT32 *Percent);
const CHAR8 *DiskSelfTestText(UINT32 Status);

/* ---- Discovery (DiskDiscovery.c) ---- */
VOID DiskDiscover(VOID);

/* ---- The tests: each gives a result code and reduces Run->Mask to a failing drive ---- */
UINT32 DiskSmartCheck(SYS_DIAG_STRUCT *Run);
UINT32 DiskSelfTest(SYS_DIAG_STRUCT *Run, UINT32 Kind);
UINT32 DiskRawRead(SYS_DIAG_STRUCT *Run);
/* The optimized read (DiskOptimized.c): the partitions and volumes of a drive at discovery, and
   the test. */
EFI_STATUS DiskInitOptimizedInfo(UINT32 Index);
UINT32 DiskOptimizedRead(SYS_DIAG_STRUCT *Run);
/* The index of the only (first) drive of a mask. */
UINT32 DiskMaskFirst(const UINT8 *Mask);

/* The clock (zeroed when it cannot be read). */
VOID DiskNow(EFI_TIME *T);

#ifdef __cplusplus
}
#endif

#endif
