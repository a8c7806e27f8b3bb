/* Processor instructions the modules use, as functions of the platform: the time-stamp counter
   and the interrupt flag. On this stand-in the counter runs on the virtual clock at
   UEFI_SIM_TSC_HZ (it moves only when the virtual clock does); the interrupt flag is only state,
   as nothing interrupts the boot processor between the core's own calls. */
#ifndef UEFI_CPU_H
#define UEFI_CPU_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UEFI_SIM_TSC_HZ 1600000000ull

UINT64 EFIAPI AsmReadTsc(VOID);
/* A model-specific register; the stand-in answers what UefiSimSetMsr (UefiSimDimm.h) set, else 0. */
UINT64 EFIAPI AsmReadMsr64(UINT32 Index);
VOID EFIAPI AsmDisableInterrupts(VOID);
VOID EFIAPI AsmEnableInterrupts(VOID);
/* TRUE while interrupts are enabled. */
BOOLEAN EFIAPI AsmGetInterruptState(VOID);
/* The breakpoint instruction. No debugger is attached to the stand-in: its exception handler
   prints one line, counts the breakpoint (UefiSimBreakpoints) and resumes. */
VOID EFIAPI AsmBreakpoint(VOID);

#ifdef __cplusplus
}
#endif

#endif
