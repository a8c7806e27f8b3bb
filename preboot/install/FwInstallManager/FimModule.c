/* The install manager's image entry. */
#include "PbLib.h"
#include "Uefi.h"

EFI_STATUS FimEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

PB_MODULE_ENTRY(FimEntry, PB_SUBSYSTEM_BOOT_DRIVER)
