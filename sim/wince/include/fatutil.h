// "fatutil.dll", the platform's FAT utility library, loaded by name (LoadLibraryW) and called
// through GetProcAddress. Both calls take a partition handle (storemgr.h) that is dismounted
// and work on the partition's sectors of its store image.
//
// FormatVolumeEx(partition, params): formats the partition as FAT32 (fatVersion 32) or exFAT
// (fatVersion 64, or flag FATUTIL_FORMAT_EXFAT) with the given cluster size in bytes (0: the
// formatter's default) and number of FATs, by mkfs.fat / mkfs.exfat on a scratch file of the
// partition's size whose written extents then replace the partition's sectors; sets the
// partition type (0x0C FAT32, 0x07 exFAT) and fills the result fields from the new boot
// sector. Returns 0, ERROR_INVALID_PARAMETER (a bad record or cluster size, not a partition
// handle), or ERROR_GEN_FAILURE when the formatter refused (too small for FAT32, say) or could
// not run; the partition then is as it was.
// ScanVolumeEx(partition, params): checks the file system without changing it (fsck.fat -n or
// fsck.exfat -n over a copy of its sectors). Returns 0 when the check ran: totalErrors and
// errorsNotFixed are set when it found errors, fatsConsistent is FALSE when the FATs differ;
// ERROR_UNRECOGNIZED_VOLUME when the partition holds neither file system, ERROR_GEN_FAILURE
// when the checker could not run. The other counts are 0 (the checker does not give them).
// The callbacks must be null. Calls from one thread at a time.
#pragma once

#include "windows.h"

#define FATUTIL_FORMAT_TFAT 0x2UL
#define FATUTIL_FORMAT_EXFAT 0x10UL

typedef struct _FORMAT_PARAMS {
    DWORD cbSize; // 60
    DWORD dwClusterSize;
    DWORD dwRootEntries;
    DWORD dwFatVersion;
    DWORD dwNumFats;
    DWORD dwFlags;
    // Filled by the format.
    DWORD dwSectorsPerFat;
    DWORD dwReservedSectors;
    DWORD dwRootSectors;
    DWORD dwTotalSectors;
    DWORD dwNumFatsOut;
    DWORD dwFatVersionOut;
    DWORD dwTotalSectors2;
    void *pfnProgress;
    void *pfnMessage;
} FORMAT_PARAMS;

typedef struct _SCAN_PARAMS {
    DWORD cbSize; // 60
    DWORD dwFlags;
    DWORD dwFatToUse;
    DWORD dwLostClusters;
    DWORD dwInvalidClusters;
    DWORD dwLostChains;
    DWORD dwInvalidDirs;
    DWORD dwInvalidFiles;
    DWORD dwTotalErrors;
    DWORD dwPercentFrag;
    BOOL fConsistentFats;
    BOOL fErrorsNotFixed;
    DWORD dwReserved;
    void *pfnProgress;
    void *pfnMessage;
} SCAN_PARAMS;

#ifdef __cplusplus
static_assert(sizeof(FORMAT_PARAMS) == 60, "FORMAT_PARAMS");
static_assert(sizeof(SCAN_PARAMS) == 60, "SCAN_PARAMS");
#endif

typedef DWORD (*PFN_FORMATVOLUMEEX)(HANDLE partition, FORMAT_PARAMS *params);
typedef DWORD (*PFN_SCANVOLUMEEX)(HANDLE partition, SCAN_PARAMS *params);
