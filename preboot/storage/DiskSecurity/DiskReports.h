/* The diagnostic reports of DiskTest: sector dump and write, identification and SMART report,
   whole-disk read and throughput test. */
#ifndef DISK_REPORTS_H
#define DISK_REPORTS_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

EFI_STATUS DrSectorDump(EFI_HANDLE Disk, UINT32 FirstLba, UINT32 Count);
EFI_STATUS DrSectorWrite(EFI_HANDLE Disk, UINT32 FirstLba, UINT32 Count);
EFI_STATUS DrDiskInfo(EFI_HANDLE Disk, EFI_HANDLE PassThru);
EFI_STATUS DrReadAll(EFI_HANDLE Disk);
EFI_STATUS DrThroughput(EFI_HANDLE Disk);

/* The readers of a drive's answers (outside input, read within the given sizes). */
VOID DrHexDump(const CHAR8 *Title, const UINT8 *Data, UINTN Size);
VOID DrPrintIdentify(const UINT8 *Data, UINTN Size);
VOID DrPrintSmart(const UINT8 *Data, UINTN Size);
/* The sector loop of the dump and the write (a fresh test pattern for each block written). */
EFI_STATUS DrSectors(EFI_HANDLE Disk, UINT32 FirstLba, UINT32 Count, BOOLEAN Write);
/* Runs of n bytes holding n AND 0xFF, n taken from the processor's timer 0 for each run. */
VOID DrFillPattern(UINT8 *Buffer, UINTN Size);

#ifdef __cplusplus
}
#endif

#endif
