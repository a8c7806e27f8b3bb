/* Sector write with a test pattern (command 1), and the pattern the throughput test writes. */
#include "DiskReports.h"
#include "DiskSecurity.h"
#include "UefiTimers.h"

static EFI_GUID gCpuGuid = EFI_CPU_ARCH_PROTOCOL_GUID;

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
    return DrSectors(Disk, FirstLba, Count, TRUE);
}
