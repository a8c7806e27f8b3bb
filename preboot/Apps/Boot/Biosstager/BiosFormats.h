/* The files of the boot firmware installer, read with every offset and size checked against the
   bytes at hand, in 64 bits:
   - the flash map ("QvFlashMap.fm", and the running firmware's copy in its volume file): header,
     version and datecode texts, the region table;
   - the saved NVRAM file ("SavedNv.nv"): header (magic "vnvs", state, version 1, CRC-32 of the
     file with its CRC field 0, record count, file size) and variable records. */
#ifndef BIOS_FORMATS_H
#define BIOS_FORMATS_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FLASH_MAP_HEADER 104u /* up to the datecode text */
#define FLASH_REGION_SIZE 32u
#define FLASH_NEVER_WRITTEN (0x04u | 0x10u)
#define FLASH_NV_REINIT_ONLY (0x02u | 0x08u)

typedef struct {
    UINT32 Signature, Revision, TableOffset, Schema;
    UINT32 FlashOffset, MinimumSize, BlockSize, RegionCount;
    CHAR8 Version[64];
    CHAR8 Datecode[64];
    const UINT8 *Table;
} FLASH_MAP;

typedef struct {
    UINT32 Offset, Size, Flags;
    EFI_GUID Type;
} FLASH_REGION;

/* EFI_VOLUME_CORRUPTED when the header, a text without its terminator or the region table does
   not fit in Size bytes. The texts are copied (a datecode of 64 characters or more is cut). */
EFI_STATUS FlashMapParse(const UINT8 *Map, UINT64 Size, FLASH_MAP *Out);
VOID FlashMapRegion(const FLASH_MAP *Map, UINT32 Index, FLASH_REGION *Region);
/* The regions that may be written (FlashMapWritable) must lie inside the image (ImageSize bytes)
   and, at the map's flash offset, inside the flash (FlashSize bytes): EFI_VOLUME_CORRUPTED
   otherwise. */
EFI_STATUS FlashMapCheckRegions(const FLASH_MAP *Map, UINT64 ImageSize, UINT64 FlashSize, BOOLEAN NvReinit);
BOOLEAN FlashMapWritable(const FLASH_REGION *Region, BOOLEAN NvReinit);
/* The region's name shown while updating ("Unknown" for other types). */
const CHAR8 *FlashRegionName(const EFI_GUID *Type);

#define SAVED_NV_MAGIC 0x73766E76u /* "vnvs" */
#define SAVED_NV_HEADER 20u
#define SAVED_NV_RECORD_HEADER 32u
#define SAVED_NV_COMPLETE 0xAAu

typedef struct {
    const UINT8 *Name; /* NameSize bytes with the terminator, not aligned */
    UINT32 NameSize;
    const UINT8 *Data;
    UINT32 DataSize;
    EFI_GUID Guid;
    UINT32 Attributes;
} SAVED_NV_RECORD;

UINT64 SavedNvRecordSize(UINT64 NameSize, UINT64 DataSize);
/* Writes one record at At (SavedNvRecordSize bytes). */
VOID SavedNvPutRecord(UINT8 *At, const CHAR16 *Name, UINT32 NameSize, const EFI_GUID *Guid, UINT32 Attributes,
                      const VOID *Data, UINT32 DataSize);
/* The header of a file of Size bytes with Count records, state as given, and its CRC. */
VOID SavedNvFinish(UINT8 *File, UINT32 Size, UINT32 Count, UINT8 State);
/* EFI_VOLUME_CORRUPTED unless the magic, state 0xAA, version 1 and CRC match and the recorded
   file size lies inside the Size bytes read. */
EFI_STATUS SavedNvCheck(const UINT8 *File, UINT64 Size);
/* The record at *Offset (SAVED_NV_HEADER to begin with) of a checked file when it lies inside
   the file, its size field agrees and its name ends with a null character. */
BOOLEAN SavedNvNext(const UINT8 *File, UINT64 Size, UINT32 *Offset, SAVED_NV_RECORD *Record);
UINT32 SavedNvCount(const UINT8 *File);
UINT32 BiosCrc32(const VOID *Data, UINT64 Size);

#ifdef __cplusplus
}
#endif

#endif
