/* Throughput test (command 24): ten buffers written and read back in the middle of the disk, the
   bytes there kept and written back afterwards. */
#include "DiskReports.h"
#include "DiskSecurity.h"
#include "UefiTimers.h"

static EFI_GUID gTimestampGuid = PLATFORM_TIMESTAMP_PROTOCOL_GUID;

#define ROUNDS 10u

static UINT32 stamp(PLATFORM_TIMESTAMP_PROTOCOL *Ts, EFI_STATUS *Status)
{
    UINT64 count = 0;
    *Status = Ts->GetCount(Ts, &count);
    return (UINT32)count;
}

EFI_STATUS DrThroughput(EFI_HANDLE Disk)
{
    VOID *tsIf = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gTimestampGuid, NULL, &tsIf))) {
        PbPrint("Error: TimeStamp Protocol service not available\n");
        return EFI_NOT_FOUND;
    }
    PLATFORM_TIMESTAMP_PROTOCOL *ts = (PLATFORM_TIMESTAMP_PROTOCOL *)tsIf;
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    if (EFI_ERROR(DsBlockIo(Disk, &bio))) {
        PbPrint("Error: runPerformance: Failed to get BlkIo handle\n");
        return EFI_NOT_FOUND;
    }
    PbPrint("Performance: BlockSize: %u, Number of Blocks: %llu\n", (unsigned)bio->Media->BlockSize,
            (unsigned long long)bio->Media->LastBlock);
    UINTN size = 0xA00000;
    UINT8 *buf = PbAlloc(size);
    if (!buf) {
        size = 0x500000;
        buf = PbAlloc(size);
    }
    UINT8 *kept = buf ? PbAlloc(size * ROUNDS) : NULL;
    if (!kept) {
        PbFree(buf);
        return EFI_OUT_OF_RESOURCES;
    }
    UINT32 bs = bio->Media->BlockSize;
    UINT64 start = bio->Media->LastBlock / 2, step = size / 512;
    UINT32 mediaId = bio->Media->MediaId;
    /* what the test overwrites, kept first */
    UINT32 pieces = 0;
    EFI_STATUS s = EFI_SUCCESS;
    while (pieces < ROUNDS && !EFI_ERROR(s)) {
        s = bio->ReadBlocks(bio, mediaId, start + pieces * step, size, kept + (UINTN)pieces * size);
        if (!EFI_ERROR(s))
            pieces++;
    }
    DrFillPattern(buf, size);
    EFI_STATUS t;
    UINT32 before = stamp(ts, &t), written = 0;
    for (UINT32 i = 0; i < pieces; i++) {
        if (EFI_ERROR(bio->WriteBlocks(bio, mediaId, start + i * step, size, buf)))
            break;
        written += (UINT32)size;
    }
    UINT32 writeUs = stamp(ts, &t) - before;
    before = stamp(ts, &t);
    for (UINT32 i = 0; i < pieces; i++)
        if (EFI_ERROR(bio->ReadBlocks(bio, mediaId, start + i * step, size, buf)))
            break;
    UINT32 readUs = stamp(ts, &t) - before;
    /* the disk's own bytes back */
    EFI_STATUS restore = EFI_SUCCESS;
    for (UINT32 i = 0; i < pieces && !EFI_ERROR(restore); i++)
        restore = bio->WriteBlocks(bio, mediaId, start + i * step, size, kept + (UINTN)i * size);
    bio->FlushBlocks(bio);
    (void)bs;
    /* a phase shorter than one microsecond counts as one */
    UINT32 wd = writeUs ? writeUs : 1, rd = readUs ? readUs : 1;
    PbPrint("Performance: Write %llu BPS,  MicroSeconds: %u, for %u bytes\n",
            (unsigned long long)(written / wd) * 1000000ull, writeUs, written);
    PbPrint("Performance: Read %llu BPS, MicroSeconds: %u, for %u bytes\n",
            (unsigned long long)(written / rd) * 1000000ull, readUs, written);
    PbFree(kept);
    PbFree(buf);
    return EFI_ERROR(restore) ? restore : t;
}
