#include "PvAccess.h"

#include <string.h>

#include "PbLib.h"

VOID PvVendorGuid(PV_VENDOR Vendor, EFI_GUID *Guid)
{
    memset(Guid, 0, sizeof *Guid);
    if ((UINTN)Vendor < (UINTN)PvAnyVendor)
        memcpy(Guid, &PvVendorGuids[Vendor], sizeof *Guid);
}

static UINT32 attributesOf(const CHAR16 *Name, PV_VENDOR Vendor)
{
    const PV_VARIABLE *v = PvFind((const PV_CHAR16 *)Name, Vendor);
    return v && v->Attributes ? v->Attributes : PV_ATTR_NV_BS_RT;
}

EFI_STATUS PvGetU32(const CHAR16 *Name, PV_VENDOR Vendor, UINT32 Default, UINT32 *Value)
{
    EFI_GUID g;
    PvVendorGuid(Vendor, &g);
    UINT32 v = 0;
    UINTN size = sizeof v;
    EFI_STATUS s = gRT->GetVariable((CHAR16 *)Name, &g, NULL, &size, &v);
    if (s == EFI_NOT_FOUND) {
        *Value = Default;
        return EFI_SUCCESS;
    }
    if (EFI_ERROR(s))
        return s;
    if (size != sizeof v)
        return EFI_BAD_BUFFER_SIZE;
    *Value = v;
    return EFI_SUCCESS;
}

EFI_STATUS PvSetU32(const CHAR16 *Name, PV_VENDOR Vendor, UINT32 Value, BOOLEAN ZeroDeletes)
{
    EFI_GUID g;
    PvVendorGuid(Vendor, &g);
    if (Value == 0 && ZeroDeletes) {
        EFI_STATUS s = gRT->SetVariable((CHAR16 *)Name, &g, 0, 0, NULL);
        return s == EFI_NOT_FOUND ? EFI_SUCCESS : s;
    }
    return gRT->SetVariable((CHAR16 *)Name, &g, attributesOf(Name, Vendor), sizeof Value, &Value);
}

EFI_STATUS PvEnsure(const CHAR16 *Name, PV_VENDOR Vendor, const VOID *Default, UINTN Size)
{
    EFI_GUID g;
    PvVendorGuid(Vendor, &g);
    UINTN size = 0;
    EFI_STATUS s = gRT->GetVariable((CHAR16 *)Name, &g, NULL, &size, NULL);
    if (s != EFI_NOT_FOUND)
        return s == EFI_BUFFER_TOO_SMALL ? EFI_SUCCESS : s;
    return gRT->SetVariable((CHAR16 *)Name, &g, attributesOf(Name, Vendor), Size, (VOID *)Default);
}

BOOLEAN PvProductionMode(VOID)
{
    EFI_GUID g;
    PvVendorGuid(PvExecutionModeVendor, &g);
    CHAR8 mode[PV_EXECUTION_MODE_MAX];
    UINTN size = sizeof mode;
    /* absent, unreadable or longer than 40 bytes (EFI_BUFFER_TOO_SMALL): production */
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"ExecutionMode", &g, NULL, &size, mode)))
        return TRUE;
    return PvIsProduction(mode, size) ? TRUE : FALSE;
}

EFI_STATUS PvLogAppend(const VOID *Entry, UINTN Size, UINT32 *Slot)
{
    UINT32 next = 0;
    EFI_STATUS s = PvGetU32(u"NextLog", PvLogRotationVendor, 0, &next);
    if (EFI_ERROR(s))
        return s;
    if (next >= PV_LOG_SLOTS)
        return EFI_VOLUME_FULL;
    PV_CHAR16 name[6];
    PvLogName(next, name);
    EFI_GUID g;
    PvVendorGuid(PvLogRotationVendor, &g);
    s = gRT->SetVariable((CHAR16 *)name, &g, PV_ATTR_NV_BS_RT, Size, (VOID *)Entry);
    if (EFI_ERROR(s))
        return s;
    if (Slot)
        *Slot = next;
    return PvSetU32(u"NextLog", PvLogRotationVendor, next + 1, FALSE);
}

EFI_STATUS PvLogEvent(UINT32 Event, const CHAR8 *Text)
{
    UINTN textLen = Text ? PbAsciiLen(Text) : 0;
    if (textLen >= PV_EVENT_TEXT_MAX)
        return EFI_INVALID_PARAMETER;
    UINT8 buf[sizeof(PV_EVENT_RECORD) + PV_EVENT_TEXT_MAX];
    PV_EVENT_RECORD r;
    memset(&r, 0, sizeof r);
    EFI_TIME t;
    if (gRT->GetTime && !EFI_ERROR(gRT->GetTime(&t, NULL))) {
        r.Year = t.Year;
        r.Month = t.Month;
        r.Day = t.Day;
        r.Hour = t.Hour;
        r.Minute = t.Minute;
        r.Second = t.Second;
        r.Milliseconds = (UINT16)(t.Nanosecond / 1000000u);
    }
    r.Event = Event;
    r.TextLength = Text ? (UINT16)(textLen + 1) : 0;
    memcpy(buf, &r, sizeof r);
    UINTN size = sizeof r;
    if (Text) {
        memcpy(buf + size, Text, textLen + 1);
        size += textLen + 1;
    }
    return PvLogAppend(buf, size, NULL);
}
