#include "BiosFormats.h"

#include <string.h>

static UINT32 get32(const UINT8 *p)
{
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}
static VOID put32(UINT8 *p, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (UINT8)(v >> (8 * i));
}

UINT32 BiosCrc32(const VOID *Data, UINT64 Size)
{
    const UINT8 *p = (const UINT8 *)Data;
    UINT32 c = 0xFFFFFFFFu;
    for (UINT64 i = 0; i < Size; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

/* ---- Flash map ---- */

EFI_STATUS FlashMapParse(const UINT8 *Map, UINT64 Size, FLASH_MAP *Out)
{
    memset(Out, 0, sizeof *Out);
    if (!Map || Size < FLASH_MAP_HEADER + 1)
        return EFI_VOLUME_CORRUPTED;
    Out->Signature = get32(Map);
    Out->Revision = get32(Map + 4);
    Out->TableOffset = get32(Map + 8);
    Out->Schema = get32(Map + 12);
    Out->FlashOffset = get32(Map + 16);
    Out->MinimumSize = get32(Map + 20);
    Out->BlockSize = get32(Map + 24);
    Out->RegionCount = get32(Map + 28);
    const UINT8 *v = memchr(Map + 40, 0, 64);
    if (!v)
        return EFI_VOLUME_CORRUPTED;
    memcpy(Out->Version, Map + 40, (size_t)(v - (Map + 40)) + 1);
    /* the datecode ends before the region table when the table follows it */
    UINT64 dateEnd = Out->TableOffset > FLASH_MAP_HEADER && Out->TableOffset < Size ? Out->TableOffset : Size;
    const UINT8 *d = memchr(Map + FLASH_MAP_HEADER, 0, (size_t)(dateEnd - FLASH_MAP_HEADER));
    if (!d)
        return EFI_VOLUME_CORRUPTED;
    size_t dlen = (size_t)(d - (Map + FLASH_MAP_HEADER));
    if (dlen > sizeof Out->Datecode - 1)
        dlen = sizeof Out->Datecode - 1;
    memcpy(Out->Datecode, Map + FLASH_MAP_HEADER, dlen);
    if ((UINT64)Out->TableOffset + (UINT64)Out->RegionCount * FLASH_REGION_SIZE > Size)
        return EFI_VOLUME_CORRUPTED;
    Out->Table = Map + Out->TableOffset;
    return EFI_SUCCESS;
}

VOID FlashMapRegion(const FLASH_MAP *Map, UINT32 Index, FLASH_REGION *Region)
{
    const UINT8 *r = Map->Table + (UINT64)Index * FLASH_REGION_SIZE;
    Region->Offset = get32(r);
    Region->Size = get32(r + 4);
    Region->Flags = get32(r + 8);
    memcpy(&Region->Type, r + 16, sizeof Region->Type);
}

BOOLEAN FlashMapWritable(const FLASH_REGION *Region, BOOLEAN NvReinit)
{
    if (Region->Flags & FLASH_NEVER_WRITTEN)
        return FALSE;
    if ((Region->Flags & FLASH_NV_REINIT_ONLY) && !NvReinit)
        return FALSE;
    return TRUE;
}

EFI_STATUS FlashMapCheckRegions(const FLASH_MAP *Map, UINT64 ImageSize, UINT64 FlashSize, BOOLEAN NvReinit)
{
    for (UINT32 i = 0; i < Map->RegionCount; ++i) {
        FLASH_REGION r;
        FlashMapRegion(Map, i, &r);
        if (!FlashMapWritable(&r, NvReinit))
            continue;
        UINT64 end = (UINT64)r.Offset + r.Size;
        if (end > ImageSize || (UINT64)Map->FlashOffset + end > FlashSize)
            return EFI_VOLUME_CORRUPTED;
    }
    return EFI_SUCCESS;
}

const CHAR8 *FlashRegionName(const EFI_GUID *Type)
{
    static const struct {
        EFI_GUID guid;
        const CHAR8 *name;
    } names[] = {
        {{0x408BA553, 0xA82F, 0x4765, {0x8D, 0x7D, 0x6B, 0x82, 0x52, 0x6C, 0x22, 0xFC}}, "Flash Descriptor"},
        {{0x498D9033, 0xD8BD, 0x428B, {0xA2, 0x5F, 0x5D, 0x7A, 0x1A, 0x2E, 0x8C, 0xF3}}, "Manageability Engine"},
        {{0x0DAF77B6, 0xBA79, 0x4DA7, {0x9C, 0x7D, 0xEF, 0x03, 0x1D, 0x79, 0xB3, 0x91}}, "GbE Configuration"},
        {{0xC8FC7C6D, 0x37EE, 0x46AA, {0xA5, 0x80, 0x92, 0x20, 0x8B, 0xEC, 0xE9, 0x3F}}, "BIOS Main Firmware"},
        {{0x9369E102, 0x23FC, 0x4F08, {0x8D, 0xBE, 0x09, 0x2F, 0x48, 0x3F, 0x4B, 0x2A}}, "BIOS Recovery Firmware"},
        {{0x0EBFB783, 0x8A7D, 0x4F71, {0xB1, 0x75, 0x47, 0x7C, 0xE2, 0x84, 0x18, 0xF7}}, "NVRAM"},
        {{0x7573CA75, 0x76FD, 0x4821, {0x90, 0x11, 0x77, 0xFD, 0x6E, 0x29, 0x32, 0x86}}, "DMI/FRU"},
        {{0x410E3627, 0xC3B3, 0x4588, {0x81, 0xEF, 0x52, 0x23, 0x68, 0x5D, 0x76, 0x9F}}, "FTW"},
        {{0xAF2B061B, 0x5EED, 0x4D58, {0xAB, 0x7D, 0x2B, 0xE2, 0x15, 0x8E, 0xC5, 0x52}}, "Microcode"},
        {{0x22ECA953, 0x6EBC, 0x48F1, {0x83, 0x62, 0x1A, 0xE8, 0xE0, 0x50, 0x4B, 0x0F}}, "NV Log"},
    };
    for (UINTN i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (memcmp(&names[i].guid, Type, sizeof *Type) == 0)
            return names[i].name;
    return "Unknown";
}

/* ---- Saved NVRAM file ---- */

UINT64 SavedNvRecordSize(UINT64 NameSize, UINT64 DataSize) { return SAVED_NV_RECORD_HEADER + NameSize + DataSize + 2; }

VOID SavedNvPutRecord(UINT8 *At, const CHAR16 *Name, UINT32 NameSize, const EFI_GUID *Guid, UINT32 Attributes,
                      const VOID *Data, UINT32 DataSize)
{
    put32(At, (UINT32)SavedNvRecordSize(NameSize, DataSize));
    put32(At + 4, NameSize);
    put32(At + 8, DataSize);
    memcpy(At + 12, Guid, sizeof *Guid);
    put32(At + 28, Attributes);
    memcpy(At + 32, Name, NameSize);
    memcpy(At + 32 + NameSize, Data, DataSize);
    At[32 + NameSize + DataSize] = 0;
    At[33 + NameSize + DataSize] = 0;
}

VOID SavedNvFinish(UINT8 *File, UINT32 Size, UINT32 Count, UINT8 State)
{
    put32(File, SAVED_NV_MAGIC);
    File[4] = State;
    File[5] = 1;
    File[6] = File[7] = 0;
    put32(File + 8, 0);
    put32(File + 12, Count);
    put32(File + 16, Size);
    put32(File + 8, BiosCrc32(File, Size));
}

EFI_STATUS SavedNvCheck(const UINT8 *File, UINT64 Size)
{
    if (!File || Size < SAVED_NV_HEADER || get32(File) != SAVED_NV_MAGIC || File[4] != SAVED_NV_COMPLETE ||
        File[5] != 1)
        return EFI_VOLUME_CORRUPTED;
    UINT32 size = get32(File + 16);
    if (size < SAVED_NV_HEADER || size > Size)
        return EFI_VOLUME_CORRUPTED;
    /* the CRC with its own field taken as 0 */
    static const UINT8 zero[4] = {0, 0, 0, 0};
    UINT32 c = 0xFFFFFFFFu;
    const UINT8 *parts[3] = {File, zero, File + 12};
    UINT64 sizes[3] = {8, 4, (UINT64)size - 12};
    for (int p = 0; p < 3; ++p)
        for (UINT64 i = 0; i < sizes[p]; ++i) {
            c ^= parts[p][i];
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
    return (c ^ 0xFFFFFFFFu) == get32(File + 8) ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

UINT32 SavedNvCount(const UINT8 *File) { return get32(File + 12); }

BOOLEAN SavedNvNext(const UINT8 *File, UINT64 Size, UINT32 *Offset, SAVED_NV_RECORD *Record)
{
    UINT64 end = get32(File + 16) < Size ? get32(File + 16) : Size;
    UINT64 at = *Offset;
    if (at + SAVED_NV_RECORD_HEADER > end)
        return FALSE;
    const UINT8 *r = File + at;
    UINT64 size = get32(r), nameSize = get32(r + 4), dataSize = get32(r + 8);
    if (size != SavedNvRecordSize(nameSize, dataSize) || at + size > end || nameSize < 2 ||
        r[SAVED_NV_RECORD_HEADER + nameSize - 2] || r[SAVED_NV_RECORD_HEADER + nameSize - 1])
        return FALSE;
    Record->Name = r + SAVED_NV_RECORD_HEADER;
    Record->NameSize = (UINT32)nameSize;
    Record->Data = r + SAVED_NV_RECORD_HEADER + nameSize;
    Record->DataSize = (UINT32)dataSize;
    memcpy(&Record->Guid, r + 12, sizeof Record->Guid);
    Record->Attributes = get32(r + 28);
    *Offset = (UINT32)(at + size);
    return TRUE;
}
