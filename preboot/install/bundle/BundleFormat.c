#include "BundleFormat.h"

#include <stddef.h>
#include <string.h>

// The reflected CRC-32 (polynomial 0xEDB88320) eight bytes a step: g_table[0] is the byte table,
// g_table[k] the same byte k places further from the end of the step.
static UINT32 g_table[8][256];

static void crcTablesMake(void)
{
    for (UINT32 i = 0; i < 256; ++i) {
        UINT32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_table[0][i] = c;
    }
    for (UINT32 i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            g_table[k][i] = (g_table[k - 1][i] >> 8) ^ g_table[0][g_table[k - 1][i] & 0xFF];
}

static UINT32 word(const UINT8 *p) { return p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24; }

UINT32 BundleCrc32Update(UINT32 Crc, const VOID *Data, UINTN Size)
{
    if (!g_table[7][1])
        crcTablesMake();
    const UINT8 *p = Data;
    UINT32 c = Crc ^ 0xFFFFFFFFu;
    for (; Size >= 8; Size -= 8, p += 8) {
        UINT32 lo = c ^ word(p), hi = word(p + 4);
        c = g_table[7][lo & 0xFF] ^ g_table[6][(lo >> 8) & 0xFF] ^ g_table[5][(lo >> 16) & 0xFF] ^
            g_table[4][lo >> 24] ^ g_table[3][hi & 0xFF] ^ g_table[2][(hi >> 8) & 0xFF] ^
            g_table[1][(hi >> 16) & 0xFF] ^ g_table[0][hi >> 24];
    }
    for (; Size > 0; --Size, ++p)
        c = g_table[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

UINT32 BundleHeaderCrcOf(const VOID *Header, UINTN Size, UINTN CrcOffset)
{
    static const UINT8 zero[4];
    const UINT8 *p = Header;
    UINT32 c = BundleCrc32Update(0, p, CrcOffset);
    c = BundleCrc32Update(c, zero, 4);
    return BundleCrc32Update(c, p + CrcOffset + 4, Size - CrcOffset - 4);
}

EFI_STATUS BundleHeaderCheck(const VOID *Header, UINTN Size)
{
    BundleHeader h;
    if (!Header || Size < sizeof h)
        return EFI_UNSUPPORTED;
    memcpy(&h, Header, sizeof h);
    if (h.Magic != BUNDLE_MAGIC || h.Version != BUNDLE_VERSION || h.HeaderSize != BUNDLE_HEADER_SIZE)
        return EFI_UNSUPPORTED;
    if (BundleHeaderCrcOf(Header, BUNDLE_HEADER_SIZE, offsetof(BundleHeader, HdrCrc32)) != h.HdrCrc32)
        return EFI_UNSUPPORTED;
    if (h.PakCount < 1 || h.PakCount > BUNDLE_MAX_PAKS)
        return EFI_UNSUPPORTED;
    if (h.BundleType != BUNDLE_TYPE_FULL && h.BundleType != BUNDLE_TYPE_SUPPLEMENT)
        return EFI_UNSUPPORTED;
    if (!memchr(h.ProductId, 0, sizeof h.ProductId))
        return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
}

VOID BundleFingerprintBlocks(UINT8 Flags, BOOLEAN *Sha1, BOOLEAN *Sha256)
{
    *Sha1 = (Flags & 0x01) == 0;
    *Sha256 = (Flags & 0x02) != 0;
}

VOID BundleHeaderSeal(BundleHeader *Header, const BundlePakEntry *Table)
{
    if (Table)
        Header->PakTableCrc32 = BundleCrc32Update(0, Table, (UINTN)Header->PakCount * sizeof *Table);
    Header->HdrCrc32 = 0;
    Header->HdrCrc32 = BundleHeaderCrcOf(Header, BUNDLE_HEADER_SIZE, offsetof(BundleHeader, HdrCrc32));
}

BOOLEAN PakNameValid(const CHAR8 *Name)
{
    const CHAR8 *end = memchr(Name, 0, PAK_NAME_SIZE);
    if (!end || end == Name)
        return FALSE;
    size_t n = (size_t)(end - Name);
    if (memchr(Name, '\\', n) || memchr(Name, '/', n))
        return FALSE;
    return strcmp(Name, ".") != 0 && strcmp(Name, "..") != 0;
}

EFI_STATUS PakHeaderCheck(const VOID *Header, UINTN Size)
{
    PakHeader h;
    if (!Header || Size < sizeof h)
        return EFI_UNSUPPORTED;
    memcpy(&h, Header, sizeof h);
    if (h.Magic != PAK_MAGIC || h.Version != PAK_VERSION || h.HeaderSize < PAK_HEADER_MIN_SIZE || h.HeaderSize > Size)
        return EFI_UNSUPPORTED;
    if (BundleHeaderCrcOf(Header, h.HeaderSize, offsetof(PakHeader, HdrCrc32)) != h.HdrCrc32)
        return EFI_UNSUPPORTED;
    if (!PakNameValid(h.Datecode) || !PakNameValid(h.GroupName) || !PakNameValid(h.PakName))
        return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
}

VOID PakHeaderSeal(PakHeader *Header, const PakFileEntry *Files)
{
    if (Files)
        Header->FileTableCrc32 = BundleCrc32Update(0, Files, (UINTN)Header->FileCount * sizeof *Files);
    Header->HdrCrc32 = 0;
    Header->HdrCrc32 = BundleHeaderCrcOf(Header, Header->HeaderSize, offsetof(PakHeader, HdrCrc32));
}

EFI_STATUS PakPackagePath(const PakHeader *Header, CHAR8 *Out, UINTN OutSize)
{
    size_t g = strnlen(Header->GroupName, PAK_NAME_SIZE), p = strnlen(Header->PakName, PAK_NAME_SIZE),
           d = strnlen(Header->Datecode, PAK_NAME_SIZE);
    if (g + p + d + 3 > OutSize)
        return EFI_BUFFER_TOO_SMALL;
    memcpy(Out, Header->GroupName, g);
    Out[g] = '\\';
    memcpy(Out + g + 1, Header->PakName, p);
    Out[g + 1 + p] = '\\';
    memcpy(Out + g + p + 2, Header->Datecode, d);
    Out[g + p + d + 2] = 0;
    return EFI_SUCCESS;
}
