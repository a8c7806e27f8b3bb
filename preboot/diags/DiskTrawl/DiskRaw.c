/* The raw read: every block of each selected drive through its Block I/O, 128 KiB at a time. */
#include <string.h>

#include "DiskTrawl.h"
#include "PbLib.h"

#define RAW_READ_BYTES (128u * 1024u)

/* Reads one drive; the result, with Run's mask reduced to the drive on a failure. */
static UINT32 readDrive(SYS_DIAG_STRUCT *Run, UINT32 Index, UINT64 Total, UINT64 *Done, UINT32 *Reads, UINT32 *Estimate,
                        UINT32 *EstimatedAt, const EFI_TIME *Start)
{
    EFI_BLOCK_IO_PROTOCOL *bio = gDisk.Drives[Index].BlockIo;
    if (!bio || !bio->Media || !bio->Media->BlockSize || bio->Media->BlockSize > RAW_READ_BYTES) {
        UdmPrintEngine("SysDiagsDiskExecuteRawIoDiskTest(): No Block I/O on Drive(%u).\n", Index);
        DiskMaskOnly(Run->Mask, Index);
        return UDM_RESULT_NOT_AVAILABLE;
    }
    UINT32 align = bio->Media->IoAlign > 1 ? bio->Media->IoAlign : 1;
    VOID *pool = NULL;
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, RAW_READ_BYTES + align, &pool))) {
        UdmPrintEngine("SysDiagsDiskExecuteRawIoDiskTest(): Failed allocating buffer for block read.\n");
        return UDM_RESULT_SOFTWARE_ERROR;
    }
    UINT8 *buffer = (UINT8 *)(((UINTN)pool + align - 1) / align * align);
    UINT32 blockSize = bio->Media->BlockSize;
    UINT64 perRead = RAW_READ_BYTES / blockSize, last = bio->Media->LastBlock;
    for (UINT64 lba = 0; lba <= last;) {
        UINT64 n = last - lba + 1 < perRead ? last - lba + 1 : perRead;
        EFI_STATUS s = bio->ReadBlocks(bio, bio->Media->MediaId, lba, (UINTN)(n * blockSize), buffer);
        if (EFI_ERROR(s)) {
            DiskMaskOnly(Run->Mask, Index);
            Run->FailedLba = lba;
            UdmPrintEngine(
                "SysDiagsDiskExecuteRawIoDiskTest(): ReadBlocks() Failed on Drive(%u). (CurrentLBA = %llu, "
                "%s)\n",
                Index, (unsigned long long)lba, PbStatusName(s));
            gBS->FreePool(pool);
            return UDM_RESULT_FAILED;
        }
        lba += n;
        *Done += n;
        ++*Reads;
        EFI_TIME now;
        DiskNow(&now);
        UINT32 since = UdmElapsedSeconds(&Run->LastReport, &now);
        if (since < 1 || (*Reads % 500 && since < 10))
            continue;
        UINT32 p = (UINT32)(*Done * 100 / Total);
        Run->Percent = p > Run->Percent ? p : Run->Percent;
        UINT32 spent = UdmElapsedSeconds(Start, &now);
        if (Run->Percent > *EstimatedAt && Run->Percent) {
            *Estimate = (UINT32)((UINT64)spent * 100 / Run->Percent);
            *EstimatedAt = Run->Percent;
        }
        Run->Remaining = *Estimate > spent ? *Estimate - spent : 0;
        Run->LastReport = now;
        UINT32 action = UDM_ACTION_CONTINUE;
        UdmReportProgress(Run->Percent, Run->Remaining, &action);
        if (action != UDM_ACTION_CONTINUE) {
            gBS->FreePool(pool);
            return action;
        }
    }
    gBS->FreePool(pool);
    return UDM_RESULT_PASSED;
}

UINT32 DiskRawRead(SYS_DIAG_STRUCT *Run)
{
    CHAR8 mask[9];
    DiskMaskText(Run->Mask, mask);
    UdmPrintEngine("Running RawIo DST on drives 0x%s", mask);
    if (!DiskMaskAnyDrive(Run->Mask)) {
        UdmPrintEngine("SysDiagsDiskExecuteRawIoDiskTest(): No drive is selected.\n");
        return UDM_RESULT_NOT_AVAILABLE;
    }
    UINT64 total = 0;
    for (UINT32 i = 0; i < gDisk.Count; ++i)
        if (DiskMaskTest(Run->Mask, i) && gDisk.Drives[i].BlockIo && gDisk.Drives[i].BlockIo->Media)
            total += gDisk.Drives[i].BlockIo->Media->LastBlock + 1;
    UINT32 estimate = DiskGetDstTime(Run->Mask, DiskKindLong), estimatedAt = 0;
    Run->RawSeconds = estimate;
    EFI_TIME start;
    DiskNow(&start);
    Run->Percent = 0;
    Run->Remaining = estimate;
    Run->LastReport = start;
    UINT32 action = UDM_ACTION_CONTINUE;
    UdmReportProgress(0, estimate, &action);
    if (action != UDM_ACTION_CONTINUE)
        return action;
    UINT64 done = 0;
    UINT32 reads = 0;
    for (UINT32 i = 0; i < gDisk.Count; ++i) {
        if (!DiskMaskTest(Run->Mask, i))
            continue;
        UINT32 r = readDrive(Run, i, total ? total : 1, &done, &reads, &estimate, &estimatedAt, &start);
        if (r != UDM_RESULT_PASSED)
            return r;
    }
    return UDM_RESULT_PASSED;
}
