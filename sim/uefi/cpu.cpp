// The processor's time-stamp counter on the virtual clock, and the interrupt flag.
#include "UefiCpu.h"
#include "coreInternal.h"

namespace uefisim {
namespace {
bool g_interrupts = true;
}

void cpuReset() { g_interrupts = true; }

} // namespace uefisim

UINT64 EFIAPI AsmReadTsc(VOID) { return UefiSimNow() * (UEFI_SIM_TSC_HZ / 10000000ull); }
VOID EFIAPI AsmDisableInterrupts(VOID) { uefisim::g_interrupts = false; }
VOID EFIAPI AsmEnableInterrupts(VOID) { uefisim::g_interrupts = true; }
BOOLEAN EFIAPI AsmGetInterruptState(VOID) { return uefisim::g_interrupts ? TRUE : FALSE; }
