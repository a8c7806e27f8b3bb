/* The module's entry: the ASIC bus driver. */
#include "PbLib.h"

EFI_STATUS AsicBusEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

PB_MODULE_ENTRY(AsicBusEntry, PB_SUBSYSTEM_BOOT_DRIVER)
