/* Reading partition images and partition packages from received bytes. */
#include <string.h>

#include "PartImage.h"

_Static_assert(sizeof(PART_IMAGE_HEADER) == 36, "partition image header");
_Static_assert(sizeof(PART_IMAGE_RANGE) == 16, "sparse table entry");

static const EFI_GUID gPartstagerGuid = {0x5301A1CF, 0xCF26, 0x4C9C, {0x97, 0x11, 0x24, 0x29, 0x63, 0x42, 0xB0, 0x96}};

#define PAK_MAGIC 0x676B7069u /* "ipkg" */
#define PAK_HEADER_MIN 816u
#define PAK_ENTRY_SIZE 276u

static UINT32 u32At(const UINT8 *P)
{
    return (UINT32)P[0] | (UINT32)P[1] << 8 | (UINT32)P[2] << 16 | (UINT32)P[3] << 24;
}

static UINT64 u64At(const UINT8 *P) { return (UINT64)u32At(P) | (UINT64)u32At(P + 4) << 32; }

EFI_STATUS PartImageCheckHeader(const VOID *Data, UINTN Size, PART_IMAGE_HEADER *Header)
{
    if (!Data || Size < sizeof *Header)
        return EFI_UNSUPPORTED;
    memcpy(Header, Data, sizeof *Header);
    if (Header->Magic != PART_IMAGE_MAGIC || Header->Version != PART_IMAGE_VERSION ||
        Header->HeaderSize != PART_IMAGE_HEADER_SIZE)
        return EFI_UNSUPPORTED;
    if ((UINT64)Header->RangeCount * sizeof(PART_IMAGE_RANGE) > (UINT64)(Size - PART_IMAGE_HEADER_SIZE))
        return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
}

EFI_STATUS PartImageCheckRanges(const PART_IMAGE_RANGE *Ranges, UINT32 Count, UINT64 DeviceSize, UINT32 BlockSize)
{
    for (UINT32 i = 0; i < Count; ++i) {
        UINT64 o = Ranges[i].Offset, n = Ranges[i].Length;
        if (o > DeviceSize || n > DeviceSize - o)
            return EFI_INVALID_PARAMETER;
        if (BlockSize && o % BlockSize)
            return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
}

static VOID copyText(CHAR8 *Out, const UINT8 *In)
{
    memcpy(Out, In, 256);
    Out[256] = 0;
}

EFI_STATUS PartImageFindInPak(const VOID *Data, UINTN Size, PART_PAK *Pak)
{
    const UINT8 *p = Data;
    memset(Pak, 0, sizeof *Pak);
    if (!p || Size < PAK_HEADER_MIN || u32At(p) != PAK_MAGIC)
        return EFI_UNSUPPORTED;
    if (u32At(p + 4) != PART_PAK_VERSION)
        return EFI_INCOMPATIBLE_VERSION;
    EFI_GUID g;
    memcpy(&g, p + 800, sizeof g);
    if (memcmp(&g, &gPartstagerGuid, sizeof g) != 0)
        return EFI_UNSUPPORTED;
    UINT64 hs = u32At(p + 8), files = u32At(p + 16);
    if (hs < PAK_HEADER_MIN || hs > Size || files * PAK_ENTRY_SIZE > Size - hs)
        return EFI_UNSUPPORTED;
    copyText(Pak->Group, p + 288);
    copyText(Pak->Name, p + 544);
    for (UINT64 i = 0; i < files; ++i) {
        const UINT8 *e = p + hs + i * PAK_ENTRY_SIZE;
        if (memchr(e, 0, 256) && strcmp((const char *)e, "partimg.sbi") == 0) {
            UINT64 at = u64At(e + 256);
            if (at >= Size)
                return EFI_UNSUPPORTED; /* the image must begin inside what was received */
            Pak->ImageOffset = at;
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}
