/* The partition image ("qvrt": header, sparse table, the ranges' data) and the partition
   package that carries one as "partimg.sbi", read from received bytes with every bound checked. */
#ifndef PART_IMAGE_H
#define PART_IMAGE_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PART_IMAGE_MAGIC 0x74727671u /* "qvrt" */
#define PART_IMAGE_VERSION 0x00010000u
#define PART_IMAGE_HEADER_SIZE 36u
#define PART_PAK_VERSION 0x00030001u

#pragma pack(push, 1)
typedef struct {
    UINT32 Magic;
    UINT32 Version;
    UINT32 HeaderSize; /* offset of the sparse table */
    UINT32 Reserved;
    UINT32 Flags;
    UINT8 BootPartitionType;
    UINT8 SchemaRevision;
    UINT16 Padding;
    UINT64 PartitionSize;
    UINT32 RangeCount;
} PART_IMAGE_HEADER;

typedef struct {
    UINT64 Offset; /* on the partition, in bytes */
    UINT64 Length;
} PART_IMAGE_RANGE;
#pragma pack(pop)

/* The header at Data (Size bytes at hand): magic, version and a header size of 36; the sparse
   table must lie within the Size bytes. EFI_UNSUPPORTED otherwise. */
EFI_STATUS PartImageCheckHeader(const VOID *Data, UINTN Size, PART_IMAGE_HEADER *Header);
/* Every range inside a device of DeviceSize bytes (in 64 bits), and, when BlockSize is not 0,
   starting on a block. EFI_INVALID_PARAMETER otherwise. */
EFI_STATUS PartImageCheckRanges(const PART_IMAGE_RANGE *Ranges, UINT32 Count, UINT64 DeviceSize, UINT32 BlockSize);

typedef struct {
    CHAR8 Group[257], Name[257]; /* the two path parts, terminated */
    UINT64 ImageOffset; /* of "partimg.sbi" from the package's first byte */
} PART_PAK;

/* A partition package at the start of Data (Size bytes): version 0x00030001 (else
   EFI_INCOMPATIBLE_VERSION), `Partstager`'s installer (else EFI_UNSUPPORTED), a header and file
   table inside the bytes (EFI_UNSUPPORTED), the entry "partimg.sbi" (EFI_NOT_FOUND) whose data
   begins inside them (EFI_UNSUPPORTED). */
EFI_STATUS PartImageFindInPak(const VOID *Data, UINTN Size, PART_PAK *Pak);

#ifdef __cplusplus
}
#endif

#endif
