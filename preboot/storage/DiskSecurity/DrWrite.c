/* Sector write with a test pattern (command 1), and the pattern the throughput test writes. */
#include "DiskReports.h"
#include "DiskSecurity.h"
#include "UefiTimers.h"

static EFI_GUID gCpuGuid = EFI_CPU_ARCH_PROTOCOL_GUID;

/* Runs of n bytes holding n AND 0xFF, n taken from the processor's timer 0 for each run. */
VOID DrFillPattern(UINT8 *Buffer, UINTN Size)
{
    VOID *cpuIf = NULL;
    EFI_CPU_ARCH_PROTOCOL *cpu =
        EFI_ERROR(gBS->LocateProtocol(&gCpuGuid, NULL, &cpuIf)) ? NULL : (EFI_CPU_ARCH_PROTOCOL *)cpuIf;
    for (UINTN at = 0; at < Size;) {
        UINT64 t = 0, period = 0;
        if (cpu)
            cpu->GetTimerValue(cpu, 0, &t, &period);
        UINTN n = (UINTN)((t >> 8) & 0x1FF) + 1;
        if (n > Size - at)
            n = Size - at;
        memset(Buffer + at, (int)(n & 0xFF), n);
        at += n;
    }
}

EFI_STATUS DrSectorWrite(EFI_HANDLE Disk, UINT32 FirstLba, UINT32 Count)
{
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    EFI_STATUS s = DsBlockIo(Disk, &bio);
    if (EFI_ERROR(s))
        return s;
    UINT8 *block = PbAlloc(bio->Media->BlockSize);
    if (!block)
        return EFI_OUT_OF_RESOURCES;
    for (UINT32 i = 0; i < Count && !EFI_ERROR(s); i++) {
        DrFillPattern(block, bio->Media->BlockSize);
        s = bio->WriteBlocks(bio, bio->Media->MediaId, (EFI_LBA)FirstLba + i, bio->Media->BlockSize, block);
        if (!EFI_ERROR(s))
            DrHexDump("WriteBlock", block, bio->Media->BlockSize);
    }
    PbFree(block);
    return s;
}
