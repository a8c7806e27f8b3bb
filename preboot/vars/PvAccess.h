/* Reading and writing the preboot variables through the runtime services, with the catalogue's
   defaults and rules. */
#ifndef PV_ACCESS_H
#define PV_ACCESS_H

#include "PrebootVars.h"
#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

VOID PvVendorGuid(PV_VENDOR Vendor, EFI_GUID *Guid);

/* A u32 variable; Default when it is absent. */
EFI_STATUS PvGetU32(const CHAR16 *Name, PV_VENDOR Vendor, UINT32 Default, UINT32 *Value);
/* Writes a u32 with the catalogue's attributes; a variable whose 0 "is stored by deleting" leaves
   nothing behind for 0. */
EFI_STATUS PvSetU32(const CHAR16 *Name, PV_VENDOR Vendor, UINT32 Value, BOOLEAN ZeroDeletes);
/* Creates a variable with its default when it is absent (CopyLogs, ShellDiagnostics). */
EFI_STATUS PvEnsure(const CHAR16 *Name, PV_VENDOR Vendor, const VOID *Default, UINTN Size);
/* Production mode unless ExecutionMode reads within 40 bytes and does not begin with "Pro". */
BOOLEAN PvProductionMode(VOID);
/* Appends an event-log entry in the next "Log" variable and advances NextLog; EFI_VOLUME_FULL
   once the 32 slots are used. */
EFI_STATUS PvLogAppend(const VOID *Entry, UINTN Size, UINT32 *Slot);

#ifdef __cplusplus
}
#endif

#endif
