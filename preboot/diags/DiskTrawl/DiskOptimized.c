/* The optimized read: the partitions and volumes of each drive gathered at discovery, and the
   test that reads the used areas of the FAT32, EXT3 and NTFS volumes within its 600 s budget. */
#include <string.h>

#include "DiskTrawl.h"
#include "PbLib.h"

/* Finds out what each drive holds and later reads its used areas against a time limit.
   DiskInitOptimizedInfo fills Partitions, Valid and Content in gDisk.Drives, and DiskOptimizedRead
   depends on them, so it has to run first for a drive. Both reach the disk through a DISK_READER
   over Block I/O and share the walkers, once to count and once to read. The test hands one TICK to
   all its walks, so progress, cancel and the limit apply to the whole run, not to a partition. */
#define BUDGET_SECONDS 600u

typedef struct {
    EFI_BLOCK_IO_PROTOCOL *BlockIo;
} BIO_READER;

static EFI_STATUS bioRead(VOID *Context, UINT64 Lba, UINT32 Sectors, VOID *Buffer)
{
    EFI_BLOCK_IO_PROTOCOL *b = ((BIO_READER *)Context)->BlockIo;
    /* The partition and volume code counts in 512-byte sectors, so on other media both the LBA and
       the byte count would be wrong. */
    if (b->Media->BlockSize != 512)
        return EFI_UNSUPPORTED;
    return b->ReadBlocks(b, b->Media->MediaId, Lba, (UINTN)Sectors * 512, Buffer);
}

/* Two unit buffers aligned to the media's IoAlign. */
typedef struct {
    /* The address to free; Map and Data point inside this allocation and may not equal it. */
    VOID *Pool;
    UINT8 *Map, *Data;
} BUFFERS;

static EFI_STATUS buffers(EFI_BLOCK_IO_PROTOCOL *B, BUFFERS *Out)
{
    UINTN align = B->Media->IoAlign > 1 ? B->Media->IoAlign : 1;
    /* The extra align per buffer pays for rounding each start up. With align 512 and a pool at
       0x1010, Map is 0x1200 and Data 0x21200. */
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, 2 * (DISK_UNIT_BYTES + align), &Out->Pool))) {
        UdmPrintEngine("Failed allocating Read Buffer\n");
        return EFI_OUT_OF_RESOURCES;
    }
    Out->Map = (UINT8 *)(((UINTN)Out->Pool + align - 1) / align * align);
    Out->Data = (UINT8 *)(((UINTN)Out->Map + DISK_UNIT_BYTES + align - 1) / align * align);
    return EFI_SUCCESS;
}

EFI_STATUS DiskInitOptimizedInfo(UINT32 Index)
{
    if (Index >= gDisk.Count) {
        UdmPrintEngine("InitOptimizedDiskTestInfo(): DriveIndex(%u) is invalid. (%s)\n", Index,
                       PbStatusName(EFI_INVALID_PARAMETER));
        return EFI_INVALID_PARAMETER;
    }
    ATA_DRIVE_DATA *d = &gDisk.Drives[Index];
    /* Cleared first, so that a repeated call does not add to old counts and a drive without media
       ends with no content, which makes the test pass over it. */
    d->PartitionCount = 0;
    d->Content = 0;
    if (!d->BlockIo || !d->BlockIo->Media)
        return EFI_SUCCESS;
    BIO_READER ctx = {d->BlockIo};
    DISK_READER r = {&ctx, bioRead, d->BlockIo->Media->LastBlock + 1};
    BUFFERS b;
    EFI_STATUS s = buffers(d->BlockIo, &b);
    if (EFI_ERROR(s))
        return s;
    if (EFI_ERROR(DiskScanPartitions(&r, b.Map, d->Partitions, &d->PartitionCount))) {
        UdmPrintEngine("InitOptimizedDiskTestInfo(): Failed Getting Partition Info for Drive %u\n", Index);
        /* A failed scan drops whatever was found so far, and the drive then counts as having no
           partitions. */
        d->PartitionCount = 0;
    }
    UdmPrintEngine("Found %u Partitions on Drive %u\n", d->PartitionCount, Index);
    UINT64 ntfsUsed = 0, ntfsFree = 0, extUsed = 0, extFree = 0, fatUsed = 0, fatFree = 0;
    s = EFI_SUCCESS;
    for (UINT32 p = 0; p < d->PartitionCount; ++p) {
        DISK_PARTITION *part = &d->Partitions[p];
        const CHAR8 *name = part->Type == 7 ? "NTFS" : part->Type == 0x83 ? "Linux EXT" : "FAT32";
        if (part->Type == 7)
            s = DiskNtfsInfo(&r, part, b.Map);
        else if (part->Type == 0x83)
            s = DiskExt3Info(&r, part, b.Map);
        else if (part->Type == 0x0C)
            s = DiskFat32Info(&r, part, b.Map);
        else
            continue;
        UdmPrintEngine("Drive %u, Partition %u - Decoded %s data\n", Index, p, name);
        if (EFI_ERROR(s)) {
            UdmPrintEngine("InitOptimizedDiskTestInfo(): Failed Getting %s Info for Drive(%u) Partition(%u). (%s)\n",
                           name, Index, p, PbStatusName(s));
            continue;
        }
        /* Has to come before the walk, since the walkers refuse a partition that is not Valid. */
        part->Valid = TRUE;
        /* The EXT counts are taken straight from the volume information, so no counting walk is
           needed here. */
        if (part->Type == 0x83) {
            extUsed += part->Info.Ext.Used;
            extFree += part->Info.Ext.Free;
            continue;
        }
        /* Counts only: ReadData is FALSE and there is no tick, so discovery reads the allocation
           map but none of the data and has no time limit. */
        DISK_WALK w = {&r, b.Map, b.Data, FALSE, NULL, NULL, 1, 0, 0, 0};
        UINT32 res = part->Type == 7 ? DiskNtfsWalk(&w, part) : DiskFat32Walk(&w, part);
        if (res != DISK_WALK_DONE) {
            /* the map is read again by the test, which then fails on it */
            s = EFI_DEVICE_ERROR;
            /* Without this 1, a drive whose only volume is this FAT32 one would have no content,
               and the test would skip it. */
            d->Content += part->Type == 0x0C;
            UdmPrintEngine(
                "InitOptimizedDiskTestInfo(): Failed Getting %s Block Info for Drive(%u) Partition(%u). "
                "(%s)\n",
                name, Index, p, PbStatusName(s));
            continue;
        }
        if (part->Type == 7) {
            part->Info.Ntfs.Used = w.Read;
            part->Info.Ntfs.Free = w.Skipped;
            ntfsUsed += w.Read;
            ntfsFree += w.Skipped;
        } else {
            part->Info.Fat.Used = w.Read;
            part->Info.Fat.Free = w.Skipped;
            fatUsed += w.Read;
            fatFree += w.Skipped;
            /* Adds 1 per volume, not its clusters. The test and its time estimate only ask whether
               Content is nonzero, so an empty FAT32 volume still gets its FAT read. */
            d->Content += 1;
        }
    }
    gBS->FreePool(b.Pool);
    d->Content += ntfsUsed + extUsed;
    UdmPrintEngine("NTFS Blocks Used %llu, Free %llu\n", (unsigned long long)ntfsUsed, (unsigned long long)ntfsFree);
    UdmPrintEngine("EXT3 Blocks Used %llu, Free %llu\n", (unsigned long long)extUsed, (unsigned long long)extFree);
    UdmPrintEngine("FAT32 Clusters Used %llu, Free %llu\n", (unsigned long long)fatUsed, (unsigned long long)fatFree);
    return s;
}

typedef struct {
    SYS_DIAG_STRUCT *Run;
    EFI_TIME Start;
    UINT32 Estimate;
} TICK;

/* Progress and the time budget: 0 goes on, else the engine's result. */
static UINT32 tick(VOID *Context, UINT64 Reads)
{
    (VOID) Reads;
    TICK *t = (TICK *)Context;
    EFI_TIME now;
    DiskNow(&now);
    UINT32 a = UdmElapsedSeconds(&t->Start, &now);
    /* Elapsed time as a share of the estimate: 150 of 600 seconds is 25 percent. An estimate of 0
       would divide by zero, so it counts as 100. */
    UINT32 p = t->Estimate ? (UINT32)((UINT64)a * 100 / t->Estimate) : 100;
    p = p > 100 ? 100 : p;
    t->Run->Remaining = t->Estimate > a ? t->Estimate - a : 0;
    /* Reports only when the percentage rises. A tick within the same percent costs no call, but a
       cancel is also seen only at the next rise. */
    if (p > t->Run->Percent) {
        t->Run->Percent = p;
        UINT32 action = UDM_ACTION_CONTINUE;
        UdmReportProgress(p, t->Run->Remaining, &action);
        if (action != UDM_ACTION_CONTINUE)
            return action == UDM_ACTION_CANCEL ? DISK_WALK_CANCELLED : DISK_WALK_SOFTWARE;
    }
    /* Tested after the report, so progress can still reach 100 before the run stops. */
    if (a >= BUDGET_SECONDS) {
        UdmPrintEngine("Optimized DST Reached maximum time.\n");
        return DISK_WALK_BUDGET;
    }
    return DISK_WALK_DONE;
}

/* C holds pairs of read and skipped counts in the order NTFS, EXT3, FAT32, matching the slots
   chosen in engine(). */
static VOID summary(const UINT64 *C)
{
    UdmPrintEngine("(NTFS) Blocks (256 Sectors per block): Read=%llu Skipped=%llu Total=%llu\n",
                   (unsigned long long)C[0], (unsigned long long)C[1], (unsigned long long)(C[0] + C[1]));
    UdmPrintEngine("(EXT3) Blocks (256 Sectors per block): Read=%llu Skipped=%llu Total=%llu\n",
                   (unsigned long long)C[2], (unsigned long long)C[3], (unsigned long long)(C[2] + C[3]));
    UdmPrintEngine("(FAT32) Clusters: Read=%llu Skipped=%llu Total=%llu\n", (unsigned long long)C[4],
                   (unsigned long long)C[5], (unsigned long long)(C[4] + C[5]));
}

/* One partition's engine over the drive's Block I/O. */
static UINT32 engine(SYS_DIAG_STRUCT *Run, TICK *T, UINT32 Drive, DISK_PARTITION *Part, UINT64 *Counters)
{
    ATA_DRIVE_DATA *d = &gDisk.Drives[Drive];
    if (!d->BlockIo || !d->BlockIo->Media)
        return DISK_WALK_NOT_AVAILABLE;
    BUFFERS b;
    if (EFI_ERROR(buffers(d->BlockIo, &b)))
        return DISK_WALK_SOFTWARE;
    BIO_READER ctx = {d->BlockIo};
    DISK_READER r = {&ctx, bioRead, d->BlockIo->Media->LastBlock + 1};
    UINT32 slot = Part->Type == 7 ? 0 : Part->Type == 0x83 ? 2 : 4;
    /* The number before the zeroed counters is TickEvery: 1000 for EXT, 64 otherwise. The NTFS
       walk ticks by bitmap piece and does not use it. */
    DISK_WALK w = {&r, b.Map, b.Data, TRUE, tick, T, Part->Type == 0x83 ? 1000u : 64u, 0, 0, 0};
    UINT32 res = Part->Type == 7      ? DiskNtfsWalk(&w, Part)
                 : Part->Type == 0x83 ? DiskExt3Walk(&w, Part)
                                      : DiskFat32Walk(&w, Part);
    gBS->FreePool(b.Pool);
    /* Added whatever the result, so the summary also covers a walk that failed or was cut short. */
    Counters[slot] += w.Read;
    Counters[slot + 1] += w.Skipped;
    if (res == DISK_WALK_READ_FAILED)
        Run->FailedLba = w.FailedLba;
    return res;
}

UINT32 DiskOptimizedRead(SYS_DIAG_STRUCT *Run)
{
    if (!DiskMaskAnyDrive(Run->Mask)) {
        UdmPrintEngine("SysDiagsDiskExecuteOptimizedDiskTest(): No drive is selected.\n");
        return UDM_RESULT_NOT_AVAILABLE;
    }
    TICK t = {Run, {0}, DiskGetDstTime(Run->Mask, DiskKindOptimized)};
    Run->OptimizedSeconds = t.Estimate;
    /* The clock starts once, before the first drive, and is not restarted for later partitions. */
    DiskNow(&t.Start);
    Run->Percent = 1;
    Run->Remaining = t.Estimate;
    Run->LastReport = t.Start;
    UINT32 action = UDM_ACTION_CONTINUE;
    UdmReportProgress(1, t.Estimate, &action);
    if (action != UDM_ACTION_CONTINUE)
        return action;
    UINT64 counters[6] = {0};
    BOOLEAN ran = FALSE;
    UINT32 result = UDM_RESULT_PASSED;
    /* The break below leaves only the partition loop; the test on result here is what stops the
       remaining drives. */
    for (UINT32 i = 0; i < gDisk.Count && result == UDM_RESULT_PASSED; ++i) {
        ATA_DRIVE_DATA *d = &gDisk.Drives[i];
        if (!DiskMaskTest(Run->Mask, i) || !d->Content)
            continue;
        for (UINT32 p = 0; p < d->PartitionCount; ++p) {
            DISK_PARTITION *part = &d->Partitions[p];
            if (!part->Valid || (part->Type != 7 && part->Type != 0x83 && part->Type != 0x0C))
                continue;
            ran = TRUE;
            UINT32 r = engine(Run, &t, i, part, counters);
            if (r == DISK_WALK_DONE)
                continue;
            if (r == DISK_WALK_BUDGET) {
                /* the budget ended the read with data left unread */
                result = UDM_RESULT_WARNING;
            } else if (r == DISK_WALK_CANCELLED) {
                result = UDM_RESULT_CANCELLED;
            } else {
                /* Narrows the run's mask to the failing drive, so that the caller can tell which
                   one it was. This drops the original selection. */
                DiskMaskOnly(Run->Mask, i);
                UdmPrintEngine("SysDiagsDiskExecuteOptimizedDiskTest(): FAILED(%u) on Drive(%u) Partition(%u).\n", r, i,
                               p);
                result = r;
            }
            break;
        }
    }
    summary(counters);
    /* If no selected drive had a usable partition, nothing was read, and the result must not be a
       pass. */
    return ran ? result : UDM_RESULT_NOT_AVAILABLE;
}
