#include "Fat32Format.h"

#include <string.h>

#include "PbLib.h"
#include "Protocol/FsFormat.h"

#define SECTOR 512u

static void put16(UINT8 *p, UINT32 v)
{
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
}

static void put32(UINT8 *p, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (UINT8)(v >> (8 * i));
}

static UINT32 fatSize(UINT32 total, UINT32 perCluster)
{
    UINT64 data = (UINT64)total - FAT32_RESERVED_SECTORS;
    UINT64 div = (UINT64)perCluster * 128 + FAT32_FAT_COUNT / 2;
    return (UINT32)((data + div - 1) / div);
}

EFI_STATUS Fat32Geometry(UINT64 LastBlock, FAT32_GEOMETRY *G)
{
    UINT32 total = (UINT32)(LastBlock + 1); /* only the low 32 bits enter the layout */
    if (total <= FAT32_RESERVED_SECTORS)
        return EFI_INVALID_PARAMETER;
    for (UINT32 s = 128; s >= 1; s /= 2) {
        UINT32 f = fatSize(total, s);
        UINT64 meta = FAT32_RESERVED_SECTORS + (UINT64)FAT32_FAT_COUNT * f;
        UINT64 c = meta < total ? (total - meta) / s : 0;
        if (c >= FAT32_MIN_CLUSTERS) {
            G->TotalSectors = total;
            G->SectorsPerCluster = s;
            G->SectorsPerFat = f;
            G->Clusters = (UINT32)c;
            G->RootClusters = 255 / (s * SECTOR / 32) + 1;
            return EFI_SUCCESS;
        }
        if (s == 1)
            break;
    }
    return EFI_INVALID_PARAMETER;
}

static void dosNow(UINT16 *date, UINT16 *time)
{
    EFI_TIME t;
    *date = 0;
    *time = 0;
    if (!gRT || EFI_ERROR(gRT->GetTime(&t, NULL)) || t.Year < 1980 || t.Year > 2107)
        return;
    *date = (UINT16)(((t.Year - 1980) << 9) | (t.Month << 5) | t.Day);
    *time = (UINT16)((t.Hour << 11) | (t.Minute << 5) | (t.Second / 2));
}

static EFI_STATUS writeAt(EFI_BLOCK_IO_PROTOCOL *b, EFI_LBA lba, UINTN bytes, VOID *data)
{
    return b->WriteBlocks(b, b->Media->MediaId, lba, bytes, data);
}

EFI_STATUS Fat32FormatDevice(EFI_BLOCK_IO_PROTOCOL *Bio, UINT32 Type, const CHAR8 *Label)
{
    if (!Bio || !Bio->Media)
        return EFI_INVALID_PARAMETER;
    if (Type != FS_TYPE_FAT32)
        return EFI_UNSUPPORTED;
    if (Bio->Media->BlockSize != SECTOR)
        return EFI_UNSUPPORTED;
    if (Bio->Media->LastBlock > FAT32_MAX_LAST_BLOCK)
        return EFI_INVALID_PARAMETER;
    FAT32_GEOMETRY g;
    if (EFI_ERROR(Fat32Geometry(Bio->Media->LastBlock, &g)))
        return EFI_INVALID_PARAMETER;
    /* the label is padded with blanks in the boot sector as in the root directory: a zero-filled
       boot-sector label differs from the directory's, which file-system checkers report */
    CHAR8 label[11];
    const CHAR8 *text = Label ? Label : FAT32_DEFAULT_LABEL;
    memset(label, ' ', sizeof label);
    memcpy(label, text, strnlen(text, sizeof label));

    UINT16 date, time;
    dosNow(&date, &time);

    UINT8 boot[SECTOR], info[SECTOR], third[SECTOR];
    memset(boot, 0, sizeof boot);
    boot[0] = 0xEB;
    boot[1] = 0x58;
    boot[2] = 0x90;
    memcpy(boot + 3, "Lumivar ", 8);
    put16(boot + 11, SECTOR);
    boot[13] = (UINT8)g.SectorsPerCluster;
    put16(boot + 14, FAT32_RESERVED_SECTORS);
    boot[16] = FAT32_FAT_COUNT;
    boot[21] = 0xF8;
    put16(boot + 24, 63);
    put16(boot + 26, 255);
    put32(boot + 32, g.TotalSectors);
    put32(boot + 36, g.SectorsPerFat);
    put32(boot + 44, 2);
    put16(boot + 48, 1);
    put16(boot + 50, 6);
    boot[66] = 0x29;
    put32(boot + 67, ((UINT32)date << 16) | time);
    memcpy(boot + 71, label, 11);
    memcpy(boot + 82, "FAT32   ", 8);
    put16(boot + 510, 0xAA55);

    memset(info, 0, sizeof info);
    put32(info, 0x41615252);
    put32(info + 484, 0x61417272);
    put32(info + 488, 0xFFFFFFFF);
    put32(info + 492, 2 + g.RootClusters);
    put32(info + 508, 0xAA550000);

    memset(third, 0, sizeof third);
    put32(third + 508, 0xAA550000);

    UINTN fatBytes = (UINTN)g.SectorsPerFat * SECTOR;
    UINTN rootBytes = (UINTN)g.RootClusters * g.SectorsPerCluster * SECTOR;
    UINT8 *fat = PbAllocZero(fatBytes);
    UINT8 *root = PbAllocZero(rootBytes);
    if (!fat || !root) {
        PbFree(fat);
        PbFree(root);
        return EFI_OUT_OF_RESOURCES;
    }
    put32(fat, 0x0FFFFF00u | 0xF8);
    put32(fat + 4, 0x0FFFFFFF);
    for (UINT32 i = 0; i < g.RootClusters; ++i) {
        UINT32 c = 2 + i;
        put32(fat + 4 * c, i + 1 == g.RootClusters ? 0x0FFFFFFF : c + 1);
    }
    memcpy(root, label, 11);
    root[11] = 0x08;
    put16(root + 14, time);
    put16(root + 16, date);
    put16(root + 18, date);
    put16(root + 22, time);
    put16(root + 24, date);

    EFI_STATUS s = Bio->Reset(Bio, FALSE);
    UINT8 zero[SECTOR];
    memset(zero, 0, sizeof zero);
    for (UINT32 i = 0; !EFI_ERROR(s) && i < FAT32_RESERVED_SECTORS; ++i)
        s = writeAt(Bio, i, SECTOR, zero);
    if (!EFI_ERROR(s))
        s = Bio->FlushBlocks(Bio);
    UINT32 dataStart = FAT32_RESERVED_SECTORS + FAT32_FAT_COUNT * g.SectorsPerFat;
    if (!EFI_ERROR(s))
        s = writeAt(Bio, dataStart + (2 - 2) * g.SectorsPerCluster, rootBytes, root);
    if (!EFI_ERROR(s))
        s = writeAt(Bio, FAT32_RESERVED_SECTORS, fatBytes, fat);
    if (!EFI_ERROR(s))
        s = writeAt(Bio, FAT32_RESERVED_SECTORS + g.SectorsPerFat, fatBytes, fat);
    if (!EFI_ERROR(s))
        s = writeAt(Bio, 2, SECTOR, third);
    if (!EFI_ERROR(s))
        s = writeAt(Bio, 1, SECTOR, info);
    if (!EFI_ERROR(s))
        s = writeAt(Bio, 7, SECTOR, info);
    if (!EFI_ERROR(s))
        s = writeAt(Bio, 0, SECTOR, boot);
    if (!EFI_ERROR(s))
        s = writeAt(Bio, 6, SECTOR, boot);
    if (!EFI_ERROR(s))
        s = Bio->FlushBlocks(Bio);
    PbFree(fat);
    PbFree(root);
    return s;
}
