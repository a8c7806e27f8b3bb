/* MbrPartitioner: the MBR partition table of a disk (Partitioner). */
#ifndef PROTOCOL_MBR_PARTITIONER_H
#define PROTOCOL_MBR_PARTITIONER_H

#include "UefiProtocols.h"

// clang-format off
#define MBR_PARTITIONER_PROTOCOL_GUID {0x06978B21, 0xF1F0, 0x4085, {0x86, 0xB1, 0xCD, 0xE0, 0x66, 0x47, 0x79, 0xD1}}
// clang-format on
#define MBR_PARTITIONER_REVISION 0x00030000u

#define MBR_KIND_PRIMARY 0u
#define MBR_POLICY_NORMAL 0u
#define MBR_POLICY_HIGH 1u
#define MBR_POLICY_LOW 2u

typedef struct _MBR_PARTITIONER_PROTOCOL MBR_PARTITIONER_PROTOCOL;
struct _MBR_PARTITIONER_PROTOCOL {
    UINT32 Revision;
    EFI_STATUS(EFIAPI *InitializeDisk)(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk);
    EFI_STATUS(EFIAPI *ReadBootCode)(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT32 *Size, VOID *Buffer);
    EFI_STATUS(EFIAPI *WriteBootCode)(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT32 Size, VOID *Buffer);
    EFI_STATUS(EFIAPI *GetDiskSignature)(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT32 *Signature);
    EFI_STATUS(EFIAPI *SetDiskSignature)(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT32 *Signature);
    EFI_STATUS(EFIAPI *ListPartitions)
    (MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT32 *Count, EFI_HANDLE **Partitions);
    EFI_STATUS(EFIAPI *GetPartitionInfo)
    (MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Partition, UINT8 Info[2], UINT32 *Kind);
    EFI_STATUS(EFIAPI *SetPartitionInfo)(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Partition, UINT8 Info[2]);
    EFI_STATUS(EFIAPI *CreatePartition)
    (MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT64 Size, UINT32 Kind, UINT32 Policy,
     EFI_HANDLE *NewPartition);
    EFI_STATUS(EFIAPI *DeletePartition)(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Partition);
    EFI_STATUS(EFIAPI *CreatePartitionWithGuid)
    (MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT64 Size, UINT32 Kind, UINT32 Policy, EFI_GUID *TypeGuid,
     EFI_HANDLE *NewPartition);
    EFI_STATUS(EFIAPI *GetPartitionGuid)(MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Partition, EFI_GUID *TypeGuid);
    EFI_STATUS(EFIAPI *FindPartitionByGuid)
    (MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, EFI_GUID *TypeGuid, EFI_HANDLE *Partition);
    EFI_STATUS(EFIAPI *GetPartitionRange)
    (MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Partition, UINT64 *Start, UINT64 *End);
    EFI_STATUS(EFIAPI *SetExtendedPartitionSize)
    (MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, UINT64 Blocks, UINT32 BlockSize);
    EFI_STATUS(EFIAPI *FindPartitionByLabel)
    (MBR_PARTITIONER_PROTOCOL *This, EFI_HANDLE Disk, CHAR8 *Label, EFI_HANDLE *Partition, UINT64 *Aux);
};

#endif
