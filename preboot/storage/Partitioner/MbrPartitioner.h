/* The MBR partitioning service behind the MbrPartitioner protocol. */
#ifndef MBR_PARTITIONER_IMPL_H
#define MBR_PARTITIONER_IMPL_H

#include "Protocol/MbrPartitioner.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MBR_BOOT_CODE_SIZE 440u
#define MBR_SIGNATURE_OFFSET 440u
#define MBR_TABLE_OFFSET 446u
#define MBR_ALIGN_BLOCKS 2048u
#define MBR_CLEAR_BLOCKS 64u
#define MBR_TYPE_FAT32_LBA 0x0Cu

#pragma pack(push, 1)
typedef struct {
    UINT8 BootFlag;
    UINT8 FirstChs[3];
    UINT8 Type;
    UINT8 LastChs[3];
    UINT32 StartLba;
    UINT32 Blocks;
} MBR_ENTRY;

/* Kept at offset 0 of the last block of a partition created with a type GUID. */
typedef struct {
    CHAR8 Part[4]; /* "PART" */
    CHAR8 Guid[4]; /* "GUID" */
    UINT32 Revision;
    UINT32 HeaderSize;
    UINT32 Crc32;
    UINT32 Reserved;
    EFI_GUID TypeGuid;
} PartitionGuidRecord;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(MBR_ENTRY) == 16, "partition entry");
static_assert(sizeof(PartitionGuidRecord) == 40, "partition GUID record");
#else
_Static_assert(sizeof(MBR_ENTRY) == 16, "partition entry");
_Static_assert(sizeof(PartitionGuidRecord) == 40, "partition GUID record");
#endif

#define PARTITION_GUID_REVISION 0x00010000u

/* The CHS triple of an LBA as the table stores it. */
void MbrEncodeChs(UINT32 Lba, UINT8 Chs[3]);

/* Where a new partition of Blocks blocks (already rounded to the alignment) goes on a disk whose
   last block is LastBlock, among the used entries of Table, for a policy (0 lowest fit, 1 highest
   fit, 2 lowest fit). EFI_OUT_OF_RESOURCES when it fits nowhere. */
EFI_STATUS MbrPlace(const MBR_ENTRY Table[4], UINT64 LastBlock, UINT64 Blocks, UINT32 Policy, UINT64 *Start);

/* The interface table that the driver installs. */
extern MBR_PARTITIONER_PROTOCOL gMbrPartitioner;

#ifdef __cplusplus
}
#endif

#endif
