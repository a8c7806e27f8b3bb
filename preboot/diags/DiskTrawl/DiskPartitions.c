/* The partition table of LBA 0 and the chains of extended boot records. */
#include <string.h>

#include "DiskFs.h"
#include "PbLib.h"
#include "UdmFramework.h"

#define CHAIN_MAX 16u /* records followed in one extended chain */

UINT16 DiskLe16(const UINT8 *P) { return (UINT16)(P[0] | P[1] << 8); }
UINT32 DiskLe32(const UINT8 *P) { return (UINT32)DiskLe16(P) | (UINT32)DiskLe16(P + 2) << 16; }
UINT64 DiskLe64(const UINT8 *P) { return (UINT64)DiskLe32(P) | (UINT64)DiskLe32(P + 4) << 32; }

EFI_STATUS DiskReadIn(const DISK_READER *R, const DISK_PARTITION *P, UINT64 Rel, UINT32 Sectors, VOID *Buffer)
{
    UINT64 start = P ? P->Start : 0, size = P ? P->Size : R->Sectors;
    if (Rel >= size || Sectors > size - Rel || start > R->Sectors || start + Rel > R->Sectors - Sectors)
        return EFI_VOLUME_CORRUPTED;
    return R->Read(R->Context, start + Rel, Sectors, Buffer);
}

static BOOLEAN record(DISK_PARTITION *Parts, UINT32 *Count, UINT64 Start, UINT64 Size, UINT8 Type)
{
    if (*Count >= DISK_MAX_PARTITIONS) {
        UdmPrintEngine("Partition list full: the partition at LBA %llu is not tested.\n", (unsigned long long)Start);
        return FALSE;
    }
    DISK_PARTITION *p = &Parts[(*Count)++];
    memset(p, 0, sizeof *p);
    p->Start = Start;
    p->Size = Size;
    p->Type = Type;
    return TRUE;
}

/* The logical partitions of the extended partition at Base. */
static EFI_STATUS followChain(const DISK_READER *R, UINT8 *Sector, UINT64 Base, DISK_PARTITION *Parts, UINT32 *Count)
{
    UINT64 seen[CHAIN_MAX];
    UINT64 at = Base;
    EFI_STATUS s = DiskReadIn(R, NULL, at, 1, Sector);
    if (EFI_ERROR(s)) {
        UdmPrintEngine("Failed Read of EBR. (%s)\n", PbStatusName(s));
        return s;
    }
    for (UINT32 n = 0;; ++n) {
        seen[n] = at;
        const UINT8 *first = Sector + 446, *second = Sector + 462;
        BOOLEAN recorded = FALSE;
        if (first[4] != 0 && first[4] != 5) {
            if (!record(Parts, Count, at + DiskLe32(first + 8), DiskLe32(first + 12), first[4]))
                return EFI_SUCCESS;
            recorded = TRUE;
        }
        UINT32 next = DiskLe32((recorded ? second : first) + 8);
        if (!next)
            return EFI_SUCCESS;
        at = Base + next;
        for (UINT32 k = 0; k <= n; ++k)
            if (seen[k] == at) {
                UdmPrintEngine("Extended partition chain loops back to LBA %llu: scan ended.\n",
                               (unsigned long long)at);
                return EFI_SUCCESS;
            }
        if (n + 1 >= CHAIN_MAX) {
            UdmPrintEngine("Extended partition chain longer than %u records: scan ended.\n", CHAIN_MAX);
            return EFI_SUCCESS;
        }
        s = DiskReadIn(R, NULL, at, 1, Sector);
        if (EFI_ERROR(s)) {
            UdmPrintEngine("Failed Read of EBR 2. (%s)\n", PbStatusName(s));
            return s;
        }
    }
}

EFI_STATUS DiskScanPartitions(const DISK_READER *R, UINT8 *Sector, DISK_PARTITION *Parts, UINT32 *Count)
{
    *Count = 0;
    EFI_STATUS s = DiskReadIn(R, NULL, 0, 1, Sector);
    if (EFI_ERROR(s)) {
        UdmPrintEngine("Failed Read of LBA 0. (%s)\n", PbStatusName(s));
        return s;
    }
    UINT8 table[64];
    memcpy(table, Sector + 446, sizeof table);
    for (UINT32 e = 0; e < 4; ++e) {
        const UINT8 *entry = table + 16 * e;
        UINT8 type = entry[4];
        if (!type)
            continue;
        if (type == 5 || type == 15) {
            s = followChain(R, Sector, DiskLe32(entry + 8), Parts, Count);
            if (EFI_ERROR(s))
                return s;
            continue;
        }
        if (!record(Parts, Count, DiskLe32(entry + 8), DiskLe32(entry + 12), type))
            break;
    }
    return EFI_SUCCESS;
}
