/* FAT32 format of a block device of 512-byte blocks. */
#ifndef FAT32_FORMAT_H
#define FAT32_FORMAT_H

#include "UefiProtocols.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FAT32_RESERVED_SECTORS 40u
#define FAT32_FAT_COUNT 2u
#define FAT32_MIN_CLUSTERS 65525u
#define FAT32_MAX_LAST_BLOCK 0x800000000ull
#define FAT32_DEFAULT_LABEL "KORVANISSYS"

typedef struct {
    UINT32 TotalSectors;
    UINT32 SectorsPerCluster;
    UINT32 SectorsPerFat;
    UINT32 Clusters;
    UINT32 RootClusters; /* clusters of the root directory, from cluster 2 */
} FAT32_GEOMETRY;

/* The layout for a device whose last block is LastBlock; EFI_INVALID_PARAMETER when no cluster
   size gives enough clusters. */
EFI_STATUS Fat32Geometry(UINT64 LastBlock, FAT32_GEOMETRY *Geometry);

/* Writes an empty FAT32 file system; Label may be null (the default label). */
EFI_STATUS Fat32FormatDevice(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT32 FileSystemType, const CHAR8 *Label);

#ifdef __cplusplus
}
#endif

#endif
