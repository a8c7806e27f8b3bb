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

/* The event-log record: the time, the event word (Extra << 24 | Area << 16 | Sub << 8 | Code)
   and the length of the ASCII text that follows (with its terminator; 0 without text). */
#pragma pack(push, 1)
typedef struct {
    UINT16 Year;
    UINT8 Month, Day, Hour, Minute, Second;
    UINT16 Milliseconds;
    UINT32 Event;
    UINT16 TextLength;
} PV_EVENT_RECORD;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(PV_EVENT_RECORD) == 15, "event-log record");
#else
_Static_assert(sizeof(PV_EVENT_RECORD) == 15, "event-log record");
#endif
#define PV_EVENT_TEXT_MAX 1023u
/* One record stamped with the current time (Text may be null); EFI_VOLUME_FULL once the 32
   slots are used, EFI_INVALID_PARAMETER for a text of PV_EVENT_TEXT_MAX or more. */
EFI_STATUS PvLogEvent(UINT32 Event, const CHAR8 *Text);

#ifdef __cplusplus
}
#endif

#endif
