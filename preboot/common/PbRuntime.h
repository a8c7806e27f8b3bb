/* Runtime drivers: the at-runtime state after ExitBootServices and the conversion of pointers at
   the virtual-address change. */
#ifndef PB_RUNTIME_H
#define PB_RUNTIME_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the exit-boot-services and virtual-address-change events (TPL_NOTIFY). OnExit runs
   once boot services are gone (no boot service may be called from then on); OnVirtual runs at
   the virtual-address change, before the library converts its own table pointers. Either may
   be null. */
EFI_STATUS PbRuntimeInit(VOID (*OnExit)(VOID), VOID (*OnVirtual)(VOID));
/* Closes the events again (an entry point that fails). */
VOID PbRuntimeClose(VOID);
BOOLEAN PbAtRuntime(VOID);
BOOLEAN PbVirtual(VOID); /* the virtual-address change has happened */
/* Converts a pointer during OnVirtual (null stays null). */
VOID PbConvert(VOID **Pointer);
/* Runtime pool memory, zeroed; null on failure or at runtime. */
VOID *PbRuntimeAllocZero(UINTN Size);
VOID PbRuntimeFree(VOID *Buffer);

#ifdef __cplusplus
}
#endif

#endif
