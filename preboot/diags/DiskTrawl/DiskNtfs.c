/* NTFS: the boot sector's geometry, the $Bitmap file record's data run, and the walk of the
   cluster bitmap block by block. */
#include <string.h>

#include "DiskFs.h"
#include "PbLib.h"
#include "UdmFramework.h"

/* The cluster of VCN 0 of a non-resident attribute of Length bytes; FALSE without one. */
static BOOLEAN firstCluster(const UINT8 *Attr, UINT32 Length, UINT64 *Lcn)
{
    /* The fields read here need 64 bytes. A nonzero starting VCN marks a later extent of the
       attribute, which does not hold its first cluster. */
    if (Length < 64 || DiskLe64(Attr + 16) != 0)
        return FALSE;
    UINT32 at = DiskLe16(Attr + 32);
    if (at >= Length)
        return FALSE;
    UINT8 head = Attr[at];
    UINT32 lenBytes = head & 0x0F, offBytes = head >> 4;
    /* The header's low nibble is the size of the run length and the high nibble the size of the
       cluster offset. Both must fit in 64 bits and end inside the attribute; a zero header ends
       the run list. */
    if (!head || !lenBytes || lenBytes > 8 || offBytes > 8 || at + 1 + lenBytes + offBytes > Length)
        return FALSE;
    if (!offBytes) { /* sparse */
        *Lcn = 0;
        return TRUE;
    }
    const UINT8 *off = Attr + at + 1 + lenBytes;
    /* The offset is signed and little-endian, so the start value extends the sign of its last
       byte: 0x34, 0x12 gives 0x1234, while a last byte of 0x80 or more goes negative and is
       refused. For the first run the offset counts from cluster 0, so it is the cluster number
       itself. */
    INT64 v = (off[offBytes - 1] & 0x80) ? -1 : 0;
    for (UINT32 i = offBytes; i > 0; --i)
        v = (INT64)((UINT64)v << 8 | off[i - 1]);
    if (v < 0)
        return FALSE;
    *Lcn = (UINT64)v;
    return TRUE;
}

EFI_STATUS DiskNtfsInfo(const DISK_READER *R, DISK_PARTITION *P, UINT8 *Buffer)
{
    EFI_STATUS s = DiskReadIn(R, P, 0, 1, Buffer);
    if (EFI_ERROR(s)) {
        UdmPrintEngine("SysDiagsDiskInitializeNTFSVolumeInfo(): Failed Read of Partition Boot Sector. (%s)\n",
                       PbStatusName(s));
        return s;
    }
    DISK_NTFS_INFO *n = &P->Info.Ntfs;
    memset(n, 0, sizeof *n);
    n->BytesPerSector = DiskLe16(Buffer + 11);
    n->SectorsPerCluster = Buffer[13];
    UINT64 mftCluster = DiskLe64(Buffer + 48);
    INT8 perRecord = (INT8)Buffer[64];
    n->BytesPerCluster = n->SectorsPerCluster * n->BytesPerSector;
    /* A negative value is a power of two: -10 means 1024 bytes. Powers outside 9 to 16 give 0,
       which the geometry check refuses. */
    if (perRecord < 0)
        n->BytesPerRecord = -perRecord < 9 || -perRecord > 16 ? 0 : 1u << -perRecord;
    else
        n->BytesPerRecord = (UINT32)perRecord * n->BytesPerCluster;
    n->BytesPerBlock = (UINT32)n->BytesPerSector * DISK_UNIT_SECTORS;
    /* Keeps the later steps in range: a cluster no larger than a block makes the walk's clusters
       per block at least 1, and a record no larger than a unit fits the buffer, which must
       therefore hold DISK_UNIT_BYTES. */
    if (n->BytesPerSector != 512 || !n->SectorsPerCluster || n->BytesPerCluster > n->BytesPerBlock ||
        !n->BytesPerRecord || n->BytesPerRecord > DISK_UNIT_BYTES || mftCluster > P->Size) {
        UdmPrintEngine(
            "NTFS geometry unusable (bytes per sector %u, sectors per cluster %u, file record %u bytes): "
            "partition passed over.\n",
            n->BytesPerSector, n->SectorsPerCluster, n->BytesPerRecord);
        return EFI_VOLUME_CORRUPTED;
    }
    UINT32 recordSectors = n->BytesPerRecord / 512 ? n->BytesPerRecord / 512 : 1;
    n->MftLba = P->Start + mftCluster * n->SectorsPerCluster;
    /* The cluster bitmap is file record 6. With 1024-byte records it starts 12 sectors after
       MftLba. */
    n->BitmapRecordLba = n->MftLba + 6ull * recordSectors;
    /* This overwrites the boot sector in Buffer, so the geometry has to be copied out before it. */
    s = DiskReadIn(R, P, n->BitmapRecordLba - P->Start, recordSectors, Buffer);
    if (EFI_ERROR(s)) {
        UdmPrintEngine("SysDiagsDiskInitializeNTFSVolumeInfo(): Failed Read of File Record of Cluster Bitmap. (%s)\n",
                       PbStatusName(s));
        return s;
    }
    UINT32 size = recordSectors * 512, at = DiskLe16(Buffer + 20);
    /* Ends on a malformed record: at most 64 attributes, each header inside the record, and no
       length of zero or past its end. */
    for (UINT32 attrs = 0; attrs < 64 && at + 16 <= size; ++attrs) {
        UINT32 type = DiskLe32(Buffer + at), length = DiskLe32(Buffer + at + 4);
        if (!length || !type || type == 0xB0 || type == 0xFFFFFFFF || length > size - at)
            break;
        UINT64 lcn = 0;
        /* Type 0x80 is the data attribute, and the byte at 8 says that its content lies outside
           the record. */
        if (type == 0x80 && Buffer[at + 8] && firstCluster(Buffer + at, length, &lcn)) {
            n->BitmapLba = P->Start + lcn * n->SectorsPerCluster;
            n->BitmapBytes = DiskLe64(Buffer + at + 48);
        }
        at += length;
    }
    /* The memset left BitmapBytes at 0, so 0 here also covers the case where no usable data
       attribute turned up. */
    if (!n->BitmapBytes) {
        UdmPrintEngine("NTFS cluster bitmap not found: partition passed over.\n");
        return EFI_VOLUME_CORRUPTED;
    }
    return EFI_SUCCESS;
}

UINT32 DiskNtfsWalk(DISK_WALK *W, const DISK_PARTITION *P)
{
    const DISK_NTFS_INFO *n = &P->Info.Ntfs;
    if (!P->Valid || !n->BytesPerCluster || !n->SectorsPerCluster)
        return DISK_WALK_NOT_AVAILABLE;
    /* With 4096-byte clusters c is 32, and a piece is 32 * 1024 / 8 = 4096 bytes, or 8 sectors of
       bitmap. */
    UINT32 c = n->BytesPerBlock / n->BytesPerCluster; /* clusters per block */
    UINT32 piece = c * 1024 / 8; /* bitmap bytes of 1024 blocks, in whole sectors */
    if (piece < 512)
        piece = 512;
    UINT64 left = n->BitmapBytes, bitmapRel = n->BitmapLba - P->Start, dataRel = 0;
    while (left) {
        UINT32 take = left < piece ? (UINT32)left : piece;
        EFI_STATUS s = DiskReadIn(W->Reader, P, bitmapRel, (take + 511) / 512, W->Map);
        if (EFI_ERROR(s)) {
            W->FailedLba = P->Start + bitmapRel;
            UdmPrintEngine("SysDiagsDiskExecuteNTFSOptimizedDST(): Failed read of cluster bitmap. (%s)\n",
                           PbStatusName(s));
            return DISK_WALK_READ_FAILED;
        }
        for (UINT64 bit = 0; bit + c <= (UINT64)take * 8; bit += c) {
            BOOLEAN used = FALSE;
            /* One cluster in use is enough to have the whole block read, so the counts are in
               blocks, not clusters. */
            for (UINT32 i = 0; i < c && !used; ++i)
                used = (W->Map[(bit + i) / 8] >> ((bit + i) % 8) & 1) != 0;
            if (!used) {
                ++W->Skipped;
                continue;
            }
            UINT64 rel = dataRel + bit * n->SectorsPerCluster;
            if (W->ReadData) {
                UINT32 sectors = n->BytesPerBlock / 512;
                if (rel < P->Size && P->Size - rel < sectors)
                    sectors = (UINT32)(P->Size - rel); /* the volume's last block may be short */
                s = DiskReadIn(W->Reader, P, rel, sectors, W->Data);
                if (EFI_ERROR(s)) {
                    W->FailedLba = P->Start + rel;
                    UdmPrintEngine("ReadBlocksAccordingToClusterBitmap(): ReadBlocks() failed. (%s)\n",
                                   PbStatusName(s));
                    return DISK_WALK_READ_FAILED;
                }
            }
            ++W->Read;
        }
        left -= take;
        bitmapRel += take / 512;
        /* Each bitmap bit stands for one cluster: 4096 bytes at 8 sectors per cluster move on
           262144 sectors, which is 1024 blocks of 256. */
        dataRel += (UINT64)take * 8 * n->SectorsPerCluster;
        /* The tick comes once per bitmap piece whatever TickEvery says, so a cancel or a spent
           budget is noticed only between pieces. */
        if (W->Tick) {
            UINT32 r = W->Tick(W->TickContext, W->Read);
            if (r)
                return r;
        }
    }
    return DISK_WALK_DONE;
}
