/* EXT3: the superblock's geometry and the walk of each group's block bitmap, unit by unit. */
#include <string.h>

#include "DiskFs.h"
#include "PbLib.h"
#include "UdmFramework.h"

EFI_STATUS DiskExt3Info(const DISK_READER *R, DISK_PARTITION *P, UINT8 *Sector)
{
    EFI_STATUS s = DiskReadIn(R, P, 2, 2, Sector);
    if (EFI_ERROR(s)) {
        UdmPrintEngine("Failed Read of Partition Linux Ext3. (%s)\n", PbStatusName(s));
        return s;
    }
    DISK_EXT3_INFO *e = &P->Info.Ext;
    memset(e, 0, sizeof *e);
    UINT32 magic = (UINT32)(Sector[56] | Sector[57] << 8);
    UdmPrintEngine("File System Magic Number: 0x%x\n", magic);
    if (magic != 0xEF53)
        return EFI_INVALID_PARAMETER;
    e->TotalBlocks = DiskLe32(Sector + 4);
    e->FreeBlocks = DiskLe32(Sector + 12);
    UINT32 log = DiskLe32(Sector + 24);
    e->BlocksPerGroup = DiskLe32(Sector + 32);
    e->FirstDataBlock = DiskLe32(Sector + 20);
    if (!e->TotalBlocks) {
        UdmPrintEngine("Partition Total Block Count = 0\n");
        return EFI_OUT_OF_RESOURCES;
    }
    if (log > 6 || !e->BlocksPerGroup || e->FreeBlocks > e->TotalBlocks || e->FirstDataBlock >= e->TotalBlocks) {
        UdmPrintEngine("EXT3 geometry unusable (log block size %u, blocks per group %u): partition passed over.\n", log,
                       e->BlocksPerGroup);
        return EFI_VOLUME_CORRUPTED;
    }
    if ((UINT64)e->TotalBlocks * (2u << log) > P->Size) {
        UdmPrintEngine("EXT3 volume of %u blocks is larger than its partition: partition passed over.\n",
                       e->TotalBlocks);
        return EFI_VOLUME_CORRUPTED;
    }
    e->SectorsPerBlock = 2u << log;
    e->BlockSize = 1024u << log;
    e->DescriptorsPerBlock = e->BlockSize / 32;
    e->Groups = (e->TotalBlocks - e->FirstDataBlock - 1) / e->BlocksPerGroup + 1;
    e->FirstDescriptorLba = P->Start + (e->SectorsPerBlock == 2 ? 4 : e->SectorsPerBlock);
    UdmPrintEngine("Block Size: %u Byte\n", e->BlockSize);
    UdmPrintEngine("Block Per Group: 0x%x\n", e->BlocksPerGroup);
    UdmPrintEngine("Group Count: %llu\n", (unsigned long long)e->Groups);
    e->Used = (UINT64)(e->TotalBlocks - e->FreeBlocks) * e->SectorsPerBlock / DISK_UNIT_SECTORS;
    e->Free = (UINT64)e->FreeBlocks * e->SectorsPerBlock / DISK_UNIT_SECTORS;
    UdmPrintEngine("Partition Blocks (256 Sectors per block) : Used=%llu Free=%llu Total=%llu\n",
                   (unsigned long long)e->Used, (unsigned long long)e->Free, (unsigned long long)(e->Used + e->Free));
    return EFI_SUCCESS;
}

/* One unit of 256 sectors at Rel: read when Used, counted either way. */
static UINT32 unit(DISK_WALK *W, const DISK_PARTITION *P, UINT64 Rel, BOOLEAN Used)
{
    if (!Used) {
        ++W->Skipped;
        return DISK_WALK_DONE;
    }
    if (W->ReadData) {
        /* the volume's last unit may be short */
        UINT32 n = P->Size - Rel < DISK_UNIT_SECTORS ? (UINT32)(P->Size - Rel) : DISK_UNIT_SECTORS;
        EFI_STATUS s = Rel < P->Size ? DiskReadIn(W->Reader, P, Rel, n, W->Data) : EFI_VOLUME_CORRUPTED;
        if (EFI_ERROR(s)) {
            W->FailedLba = P->Start + Rel;
            UdmPrintEngine("Failed Read of Sectors at LBA 0x%llX. (%s)\n", (unsigned long long)(P->Start + Rel),
                           PbStatusName(s));
            return DISK_WALK_READ_FAILED;
        }
    }
    ++W->Read;
    if (W->Tick && W->Read % W->TickEvery == 0)
        return W->Tick(W->TickContext, W->Read);
    return DISK_WALK_DONE;
}

UINT32 DiskExt3Walk(DISK_WALK *W, const DISK_PARTITION *P)
{
    const DISK_EXT3_INFO *e = &P->Info.Ext;
    if (!P->Valid || !e->BlockSize || !e->BlocksPerGroup)
        return DISK_WALK_NOT_AVAILABLE;
    UINT64 descRel = e->FirstDescriptorLba - P->Start;
    UINT32 u = DISK_UNIT_BYTES / e->BlockSize; /* blocks per unit */
    for (UINT64 g = 0; g < e->Groups; ++g) {
        /* the group's descriptor: 32 bytes in the table that follows the superblock */
        UINT64 at = descRel + g * 32 / 512;
        EFI_STATUS s = DiskReadIn(W->Reader, P, at, 1, W->Map);
        if (EFI_ERROR(s)) {
            W->FailedLba = P->Start + at;
            UdmPrintEngine("Failed Read of group descriptors. (%s)\n", PbStatusName(s));
            return DISK_WALK_READ_FAILED;
        }
        UINT64 bitmapRel = (UINT64)DiskLe32(W->Map + g * 32 % 512) * e->SectorsPerBlock;
        UINT64 groupRel = ((UINT64)e->FirstDataBlock + g * e->BlocksPerGroup) * e->SectorsPerBlock;
        UINT64 blocksLeft = e->TotalBlocks - e->FirstDataBlock - g * e->BlocksPerGroup;
        UINT64 blocks = blocksLeft < e->BlocksPerGroup ? blocksLeft : e->BlocksPerGroup;
        UINT64 bytes = blocks / 8;
        if (bytes > e->BlockSize)
            bytes = e->BlockSize;
        s = DiskReadIn(W->Reader, P, bitmapRel, e->SectorsPerBlock, W->Map);
        if (EFI_ERROR(s)) {
            W->FailedLba = P->Start + bitmapRel;
            UdmPrintEngine("Failed Read of Block Bitmap. (%s)\n", PbStatusName(s));
            return DISK_WALK_READ_FAILED;
        }
        UINT32 r = DISK_WALK_DONE;
        if (u >= 8) {
            UINT32 b = u / 8;
            for (UINT64 i = 0; i + b <= bytes && !r; i += b, groupRel += DISK_UNIT_SECTORS) {
                BOOLEAN used = FALSE;
                for (UINT32 j = 0; j < b; ++j)
                    used |= W->Map[i + j] != 0;
                r = unit(W, P, groupRel, used);
            }
        } else {
            for (UINT64 i = 0; i < bytes && !r; ++i)
                for (UINT32 sh = 8; sh >= u && !r; sh -= u, groupRel += DISK_UNIT_SECTORS)
                    r = unit(W, P, groupRel, (W->Map[i] >> (sh - u) & ((1u << u) - 1)) != 0);
        }
        if (r)
            return r;
    }
    return DISK_WALK_DONE;
}
