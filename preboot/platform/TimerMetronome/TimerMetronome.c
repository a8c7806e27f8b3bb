#include "TimerMetronome.h"

#include "PbLib.h"
#include "UefiPlatform.h"

#define LPC_PM_BASE 0xE00F8040ull /* register 0x40 of bus 0, device 31, function 0 */
#define TICK_PERIOD 10u
#define MAX_READS_PER_TICK 16u
#define MAX_READS_SLACK 4096u

static EFI_CPU_IO_PROTOCOL *gIo;
static UINT16 gTimerPort;

static UINT32 readTimer(VOID)
{
    UINT32 v = 0;
    gIo->Io.Read(gIo, EfiCpuIoWidthUint32, gTimerPort, 1, &v);
    return v & PM_TIMER_MASK;
}

VOID MetronomeTarget(UINT32 Start, UINT32 TickNumber, UINT32 *Wraps, UINT32 *Target)
{
    UINT64 ticks = (UINT64)TickNumber * PM_TIMER_HZ / 1000000ull;
    UINT64 end = (UINT64)Start + ticks + 1;
    *Wraps = (UINT32)(end >> 24);
    *Target = (UINT32)(end & PM_TIMER_MASK);
}

static EFI_STATUS EFIAPI WaitForTick(EFI_METRONOME_ARCH_PROTOCOL *This, UINT32 TickNumber)
{
    (VOID) This;
    if (!TickNumber)
        return EFI_SUCCESS;
    UINT32 wraps = 0, target = 0, prev = readTimer();
    MetronomeTarget(prev, TickNumber, &wraps, &target);
    /* a read takes about a tick: a timer that stops counting ends the wait after many more */
    UINT64 reads = 0, maxReads = ((UINT64)TickNumber + 1) * MAX_READS_PER_TICK + MAX_READS_SLACK;
    while (wraps && reads++ < maxReads) {
        UINT32 t = readTimer();
        if (t < prev)
            --wraps;
        prev = t;
    }
    for (UINT32 t = readTimer(); t < target && reads++ < maxReads; t = readTimer()) {
        if (t < prev)
            break; /* a further wrap */
        prev = t;
    }
    return EFI_SUCCESS;
}

EFI_METRONOME_ARCH_PROTOCOL gTimerMetronome = {WaitForTick, TICK_PERIOD};

EFI_STATUS TimerMetronomeInstall(VOID)
{
    static EFI_GUID cpuGuid = EFI_CPU_IO_PROTOCOL_GUID, guid = EFI_METRONOME_ARCH_PROTOCOL_GUID;
    EFI_STATUS s = gBS->LocateProtocol(&cpuGuid, NULL, (VOID **)&gIo);
    if (EFI_ERROR(s))
        return s;
    UINT16 base = 0;
    gIo->Mem.Read(gIo, EfiCpuIoWidthUint16, LPC_PM_BASE, 1, &base);
    gTimerPort = (UINT16)((base & ~0x7Fu) + 8);
    UINT8 mode = 0x54, count = 0x12; /* counter 1, low byte, mode 2, binary; count 18 */
    gIo->Io.Write(gIo, EfiCpuIoWidthUint8, 0x43, 1, &mode);
    gIo->Io.Write(gIo, EfiCpuIoWidthUint8, 0x41, 1, &count);
    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, &gTimerMetronome);
}
