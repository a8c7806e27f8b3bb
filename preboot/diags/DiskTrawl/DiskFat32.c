/* FAT32: the boot sector's geometry and the walk of the first FAT, cluster by cluster. */
#include <string.h>

#include "DiskFs.h"
#include "PbLib.h"
#include "UdmFramework.h"

/* Turns a volume's boot sector into the geometry in Info.Fat, then goes through the first FAT to
   count or read the clusters in use. DiskFat32Info has to succeed first and its caller then sets
   Valid, without which DiskFat32Walk gives DISK_WALK_NOT_AVAILABLE. The walk loads the FAT into
   W->Map a unit at a time and, with ReadData set, reads the clusters in use into W->Data. A failed
   read, a bad FAT head or a nonzero tick ends it early, with the counts so far left in W. */
EFI_STATUS DiskFat32Info(const DISK_READER *R, DISK_PARTITION *P, UINT8 *Sector)
{
    EFI_STATUS s = DiskReadIn(R, P, 0, 1, Sector);
    if (EFI_ERROR(s)) {
        UdmPrintEngine("Failed Read of Partition FAT32. (%s)\n", PbStatusName(s));
        return s;
    }
    DISK_FAT32_INFO *f = &P->Info.Fat;
    memset(f, 0, sizeof *f);
    f->BytesPerSector = DiskLe16(Sector + 11);
    f->SectorsPerCluster = Sector[13];
    f->ReservedSectors = DiskLe16(Sector + 14);
    f->Fats = Sector[16];
    UINT32 rootEntries = DiskLe16(Sector + 17), total = DiskLe16(Sector + 19), fat16 = DiskLe16(Sector + 22);
    /* The 16-bit sector count is zero when the volume is too large for it, and the 32-bit field
       then holds the count. */
    if (!total)
        total = DiskLe32(Sector + 32);
    f->FatSectors = DiskLe32(Sector + 36);
    UINT32 fatSize = fat16 ? fat16 : f->FatSectors;
    /* the reads below count in the disk's 512-byte sectors and a cluster must fit one unit */
    if (f->BytesPerSector != 512 || !f->SectorsPerCluster || !f->Fats || !fatSize ||
        (UINT32)f->SectorsPerCluster * 512u > DISK_UNIT_BYTES) {
        UdmPrintEngine(
            "FAT32 geometry unusable (bytes per sector %u, sectors per cluster %u, FATs %u, FAT size %u): "
            "partition passed over.\n",
            f->BytesPerSector, f->SectorsPerCluster, f->Fats, fatSize);
        return EFI_VOLUME_CORRUPTED;
    }
    f->ClusterSize = (UINT32)f->SectorsPerCluster * f->BytesPerSector;
    UdmPrintEngine("Cluster Size 0x%x\n", f->ClusterSize);
    /* Rounds the root directory up to whole sectors: 512 entries of 32 bytes take 32 sectors, and
       0 entries take none. */
    UINT64 rootSectors = ((UINT64)rootEntries * 32 + f->BytesPerSector - 1) / f->BytesPerSector;
    UINT64 overhead = rootSectors + (UINT64)fatSize * f->Fats + f->ReservedSectors;
    f->Clusters = total > overhead ? (UINT32)((total - overhead) / f->SectorsPerCluster) : 0;
    UdmPrintEngine("Partition has 0x%x Clusters\n", f->Clusters);
    UdmPrintEngine("Volume is FAT%u\n", f->Clusters <= 4084 ? 12u : f->Clusters < 65525 ? 16u : 32u);
    /* the FAT holds Clusters + 2 entries of 4 bytes */
    if (((UINT64)f->Clusters + 2) * 4 > (UINT64)fatSize * 512) {
        UdmPrintEngine("FAT32 FAT of %u sectors is too small for 0x%x clusters: partition passed over.\n", fatSize,
                       f->Clusters);
        return EFI_VOLUME_CORRUPTED;
    }
    f->FatSectors = fatSize;
    /* An absolute LBA, unlike the offsets given to DiskReadIn; the walk takes P->Start off again. */
    f->FirstDataSector = P->Start + f->ReservedSectors + (UINT64)fatSize * f->Fats + rootSectors;
    return EFI_SUCCESS;
}

UINT32 DiskFat32Walk(DISK_WALK *W, const DISK_PARTITION *P)
{
    const DISK_FAT32_INFO *f = &P->Info.Fat;
    if (!P->Valid || !f->SectorsPerCluster)
        return DISK_WALK_NOT_AVAILABLE;
    UINT64 entries = (UINT64)f->Clusters + 2, k = 0;
    UINT64 dataRel = f->FirstDataSector - P->Start;
    const UINT32 perChunk = DISK_UNIT_BYTES / 4;
    for (UINT64 chunk = 0; k < entries; ++chunk) {
        UINT64 rel = f->ReservedSectors + chunk * DISK_UNIT_SECTORS;
        UINT64 left = f->FatSectors - chunk * DISK_UNIT_SECTORS;
        EFI_STATUS s =
            DiskReadIn(W->Reader, P, rel, (UINT32)(left < DISK_UNIT_SECTORS ? left : DISK_UNIT_SECTORS), W->Map);
        if (EFI_ERROR(s)) {
            W->FailedLba = P->Start + rel;
            UdmPrintEngine("Failed Read of Partition FAT1. (%s)\n", PbStatusName(s));
            return DISK_WALK_READ_FAILED;
        }
        UINT32 i = 0;
        if (chunk == 0) {
            UINT32 h0 = DiskLe32(W->Map), h1 = DiskLe32(W->Map + 4);
            /* Entries 0 and 1 describe no cluster. Both must look like end marks before the rest
               is believed, and counting then starts at entry 2. */
            if (h0 < 0x0FFFFFF8 || h1 < 0x0FFFFFF8) {
                UdmPrintEngine("Partition FAT1 error, FAT1 Head = 0x%x, 0x%x\n", h0, h1);
                return DISK_WALK_READ_FAILED;
            }
            i = 2;
            k = 2;
        }
        for (; i < perChunk && k < entries; ++i, ++k) {
            /* The top four bits are not part of the entry, so 0xF0000000 counts as free. Free and
               bad clusters are skipped; any other value means the cluster is in use, and the chain
               it belongs to is not followed. */
            UINT32 e = DiskLe32(W->Map + 4 * i) & 0x0FFFFFFF;
            if (e == 0 || e == 0x0FFFFFF7) {
                ++W->Skipped;
                continue;
            }
            if (W->ReadData) {
                /* Cluster 2 is the first in the data area: with 8 sectors per cluster, entry 5
                   lies 24 sectors after dataRel. */
                UINT64 at = dataRel + (k - 2) * f->SectorsPerCluster;
                s = DiskReadIn(W->Reader, P, at, f->SectorsPerCluster, W->Data);
                if (EFI_ERROR(s)) {
                    W->FailedLba = P->Start + at;
                    UdmPrintEngine("Failed Read of Sectors at LBA 0x%llX. (%s)\n", (unsigned long long)(P->Start + at),
                                   PbStatusName(s));
                    return DISK_WALK_READ_FAILED;
                }
            }
            ++W->Read;
            /* Skipped entries never get here, so the tick is paced by clusters in use. A counting
               walk passes a NULL Tick. */
            if (W->Tick && W->Read % W->TickEvery == 0) {
                UINT32 r = W->Tick(W->TickContext, W->Read);
                if (r)
                    return r;
            }
        }
    }
    return DISK_WALK_DONE;
}
