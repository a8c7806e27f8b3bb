// The CPU architectural protocol's timer and the platform's time-stamp counter on the virtual clock.
#include "UefiTimers.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

// Serves two time sources from the one virtual clock, UefiSimNow(), which counts in 100 ns.
// timersInit() installs both protocols on a single new handle.
EFI_GUID kCpuArchGuid = EFI_CPU_ARCH_PROTOCOL_GUID;
EFI_GUID kTimestampGuid = PLATFORM_TIMESTAMP_PROTOCOL_GUID;

EFI_STATUS EFIAPI unserved(EFI_CPU_ARCH_PROTOCOL *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI getTimerValue(EFI_CPU_ARCH_PROTOCOL *, UINT32 Index, UINT64 *Value, UINT64 *Period)
{
    // There is one timer, index 0, as g_cpu announces below.
    if (Index != 0 || !Value)
        return EFI_INVALID_PARAMETER;
    *Value = UefiSimNow();
    // The period is in femtoseconds: 100,000,000 fs is the clock's 100 ns step. Callers may pass
    // null if they don't want it.
    if (Period)
        *Period = 100000000ull;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI tsFrequency(PLATFORM_TIMESTAMP_PROTOCOL *, UINT64 *Hz)
{
    if (!Hz)
        return EFI_INVALID_PARAMETER;
    *Hz = 1000000;
    return EFI_SUCCESS;
}
// Nothing to reset: tsCount() derives its value from the virtual clock.
EFI_STATUS EFIAPI tsReset(PLATFORM_TIMESTAMP_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI tsCount(PLATFORM_TIMESTAMP_PROTOCOL *, UINT64 *Count)
{
    // Ten clock units make one microsecond, which fits the 1 MHz reported by tsFrequency(): 25
    // units read as 2.
    if (!Count)
        return EFI_INVALID_PARAMETER;
    *Count = UefiSimNow() / 10;
    return EFI_SUCCESS;
}

EFI_CPU_ARCH_PROTOCOL g_cpu = {unserved, unserved,      unserved, unserved, unserved,
                               unserved, getTimerValue, unserved, 1,        4};
PLATFORM_TIMESTAMP_PROTOCOL g_ts = {tsFrequency, tsReset, tsCount};

} // namespace

void timersInit()
{
    EFI_HANDLE h = nullptr;
    gBS->InstallMultipleProtocolInterfaces(&h, &kCpuArchGuid, &g_cpu, &kTimestampGuid, &g_ts, nullptr);
}

} // namespace uefisim
