/* The on-disk structures the optimized read follows: the partition table with its extended
   chain, the FAT32 FAT, the EXT3 block bitmaps and the NTFS cluster bitmap. Pure code over a
   reader of 512-byte sectors: every read is checked against its partition and the disk, every
   divisor against zero, every chain against loops. */
#ifndef DISK_FS_H
#define DISK_FS_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DISK_MAX_PARTITIONS 16u
#define DISK_UNIT_SECTORS 256u
#define DISK_UNIT_BYTES (DISK_UNIT_SECTORS * 512u)

typedef struct {
    VOID *Context;
    EFI_STATUS (*Read)(VOID *Context, UINT64 Lba, UINT32 Sectors, VOID *Buffer);
    UINT64 Sectors; /* of the disk */
} DISK_READER;

typedef struct {
    UINT16 BytesPerSector, SectorsPerCluster, ReservedSectors;
    UINT8 Fats;
    UINT32 FatSectors, ClusterSize, Clusters;
    UINT64 FirstDataSector, Used, Free;
} DISK_FAT32_INFO;

typedef struct {
    UINT32 BlockSize, SectorsPerBlock, BlocksPerGroup, DescriptorsPerBlock, TotalBlocks, FreeBlocks, FirstDataBlock;
    UINT64 Groups, FirstDescriptorLba, Used, Free;
} DISK_EXT3_INFO;

typedef struct {
    UINT16 BytesPerSector;
    UINT32 BytesPerCluster, BytesPerRecord, BytesPerBlock, SectorsPerCluster;
    UINT64 MftLba, BitmapRecordLba, BitmapLba, BitmapBytes, Used, Free;
} DISK_NTFS_INFO;

typedef struct {
    UINT64 Start, Size;
    UINT8 Type;
    BOOLEAN Valid; /* the volume information was read */
    union {
        DISK_FAT32_INFO Fat;
        DISK_EXT3_INFO Ext;
        DISK_NTFS_INFO Ntfs;
    } Info;
} DISK_PARTITION;

/* Partition scan of LBA 0 and the extended chains; lines name where a chain ends early. */
EFI_STATUS DiskScanPartitions(const DISK_READER *R, UINT8 *Sector, DISK_PARTITION *Parts, UINT32 *Count);

/* Walk state: two buffers of DISK_UNIT_BYTES, the counters, and a tick that gives 0 to go on or
   the engine's result (1 budget, 2 cancel, 8). ReadData FALSE only counts. */
typedef struct {
    const DISK_READER *Reader;
    UINT8 *Map, *Data;
    BOOLEAN ReadData;
    UINT32 (*Tick)(VOID *Context, UINT64 Reads);
    VOID *TickContext;
    UINT32 TickEvery; /* reads between ticks */
    UINT64 Read, Skipped, FailedLba;
} DISK_WALK;

/* Engine results. */
#define DISK_WALK_DONE 0u
#define DISK_WALK_BUDGET 1u
#define DISK_WALK_CANCELLED 2u
#define DISK_WALK_READ_FAILED 3u
#define DISK_WALK_NOT_AVAILABLE 5u
#define DISK_WALK_SOFTWARE 8u

/* Volume information from the boot sector or superblock (Sector: 1024 bytes or more). */
EFI_STATUS DiskFat32Info(const DISK_READER *R, DISK_PARTITION *P, UINT8 *Sector);
EFI_STATUS DiskExt3Info(const DISK_READER *R, DISK_PARTITION *P, UINT8 *Sector);
EFI_STATUS DiskNtfsInfo(const DISK_READER *R, DISK_PARTITION *P, UINT8 *Buffer);
/* The walkers over the allocation maps: the partition's used and free counts (ReadData FALSE) or
   the read of its used areas. */
UINT32 DiskFat32Walk(DISK_WALK *W, const DISK_PARTITION *P);
UINT32 DiskExt3Walk(DISK_WALK *W, const DISK_PARTITION *P);
UINT32 DiskNtfsWalk(DISK_WALK *W, const DISK_PARTITION *P);

/* Little-endian fields of the on-disk structures. */
UINT16 DiskLe16(const UINT8 *P);
UINT32 DiskLe32(const UINT8 *P);
UINT64 DiskLe64(const UINT8 *P);

/* A read of Sectors at Rel inside P and the disk (EFI_VOLUME_CORRUPTED outside). */
EFI_STATUS DiskReadIn(const DISK_READER *R, const DISK_PARTITION *P, UINT64 Rel, UINT32 Sectors, VOID *Buffer);

#ifdef __cplusplus
}
#endif

#endif
