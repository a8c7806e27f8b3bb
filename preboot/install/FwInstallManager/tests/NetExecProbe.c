/* A test image for netexec: says it ran and returns what an unsigned image in production would. */
#include "PbLib.h"

static EFI_STATUS probe(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    PbPrint("netexec probe ran\n");
    return EFI_SECURITY_VIOLATION;
}

PB_MODULE_ENTRY(probe, PB_SUBSYSTEM_APPLICATION)
