// The processor's time-stamp counter on the virtual clock, the interrupt flag and the
// model-specific registers a test set.
#include "UefiCpu.h"
#include "coreInternal.h"

#include <stdio.h>

#include <map>

#include "UefiSimDimm.h"

namespace uefisim {
namespace {
bool g_interrupts = true;
unsigned g_breakpoints;
std::map<UINT32, UINT64> g_msr; // the model-specific registers a test set
} // namespace

void cpuReset()
{
    g_interrupts = true;
    g_breakpoints = 0;
    g_msr.clear();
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

UINT64 EFIAPI AsmReadMsr64(UINT32 Index)
{
    auto it = uefisim::g_msr.find(Index);
    return it == uefisim::g_msr.end() ? 0 : it->second;
}

void UefiSimSetMsr(UINT32 Index, UINT64 Value) { uefisim::g_msr[Index] = Value; }
