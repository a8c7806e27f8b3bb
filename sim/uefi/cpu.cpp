// The processor's time-stamp counter on the virtual clock, and the interrupt flag.
#include "UefiCpu.h"
#include "coreInternal.h"

#include <stdio.h>

namespace uefisim {
namespace {
bool g_interrupts = true;
unsigned g_breakpoints;
} // namespace

void cpuReset()
{
    g_interrupts = true;
    g_breakpoints = 0;
}

unsigned breakpoints() { return g_breakpoints; }

} // namespace uefisim

UINT64 EFIAPI AsmReadTsc(VOID) { return UefiSimNow() * (UEFI_SIM_TSC_HZ / 10000000ull); }
VOID EFIAPI AsmDisableInterrupts(VOID) { uefisim::g_interrupts = false; }
VOID EFIAPI AsmEnableInterrupts(VOID) { uefisim::g_interrupts = true; }
BOOLEAN EFIAPI AsmGetInterruptState(VOID) { return uefisim::g_interrupts ? TRUE : FALSE; }
VOID EFIAPI AsmBreakpoint(VOID)
{
    ++uefisim::g_breakpoints;
    fprintf(stderr, "uefi: breakpoint exception (no debugger attached), resuming\n");
}
