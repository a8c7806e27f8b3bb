/* The variables the menu items read and write, through the runtime services. */
#include "MenuInternal.h"
#include "PbLib.h"
#include "PvAccess.h"

EFI_STATUS MenuGetVar(const CHAR16 *Name, PV_VENDOR Vendor, VOID *Data, UINTN Size)
{
    EFI_GUID g;
    PvVendorGuid(Vendor, &g);
    UINTN n = Size;
    EFI_STATUS s = gRT->GetVariable((CHAR16 *)Name, &g, NULL, &n, Data);
    if (s == EFI_BUFFER_TOO_SMALL || (!EFI_ERROR(s) && n != Size))
        return EFI_BAD_BUFFER_SIZE;
    return s;
}

EFI_STATUS MenuSetVar(const CHAR16 *Name, PV_VENDOR Vendor, UINT32 Attributes, const VOID *Data, UINTN Size)
{
    EFI_GUID g;
    PvVendorGuid(Vendor, &g);
    return gRT->SetVariable((CHAR16 *)Name, &g, Attributes, Size, (VOID *)Data);
}
