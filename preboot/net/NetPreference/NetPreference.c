#include "NetPreference.h"

#include <string.h>

#include "PbLib.h"
#include "PvAccess.h"
#include "UefiSnp.h"

#define PREF_NET_MAX 1024u
#define MESSAGING_DEVICE_PATH 3u
#define MSG_MAC_ADDR_DP 11u

static EFI_GUID gSnpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

/* PciRoot(0)/Pci(0x19,0x0) and PciRoot(0)/Pci(0x1E,0x0)/Pci(0x8,0x0) */
static const UINT8 gBuiltIn1[] = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0,    0, 0,
                                  0, 1, 1,  6, 0,    0,    0x19, 0x7F, 0xFF, 4, 0};
static const UINT8 gBuiltIn2[] = {2, 1, 12, 0,    0xD0, 0x41, 0x03, 0x0A, 0, 0,    0,    0,    1, 1,
                                  6, 0, 0,  0x1E, 1,    1,    6,    0,    0, 0x08, 0x7F, 0xFF, 4, 0};

/* A stored path must be whole nodes inside its Size bytes, ending with the end node. */
static BOOLEAN wellFormed(const UINT8 *Path, UINTN Size)
{
    UINTN at = 0;
    while (at + 4 <= Size) {
        UINTN len = (UINTN)(Path[at + 2] | Path[at + 3] << 8);
        if (len < 4 || len > Size - at)
            return FALSE;
        if (Path[at] == END_DEVICE_PATH_TYPE && Path[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
            return TRUE;
        at += len;
    }
    return FALSE;
}

static EFI_HANDLE firstWithPrefix(EFI_HANDLE *Handles, UINTN Count, const EFI_DEVICE_PATH_PROTOCOL *Prefix)
{
    for (UINTN i = 0; i < Count; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *p = NULL;
        if (!EFI_ERROR(gBS->HandleProtocol(Handles[i], &gDpGuid, (VOID **)&p)) && p && PbDpStartsWith(p, Prefix))
            return Handles[i];
    }
    return NULL;
}

static EFI_STATUS EFIAPI GetPreferred(PREFERRED_NET_PROTOCOL *This, EFI_HANDLE *Handle)
{
    (VOID) This;
    if (!Handle)
        return EFI_INVALID_PARAMETER;
    *Handle = NULL;
    EFI_HANDLE *handles = NULL;
    UINTN count = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gSnpGuid, NULL, &count, &handles);
    if (EFI_ERROR(s))
        return s;
    EFI_HANDLE found = NULL;
    UINT8 *stored = PbAlloc(PREF_NET_MAX);
    EFI_GUID vendor;
    PvVendorGuid(PvDriveLockVendor, &vendor);
    UINTN size = PREF_NET_MAX;
    if (stored && !EFI_ERROR(gRT->GetVariable((CHAR16 *)u"PrefNet", &vendor, NULL, &size, stored)) &&
        wellFormed(stored, size))
        found = firstWithPrefix(handles, count, (const EFI_DEVICE_PATH_PROTOCOL *)stored);
    PbFree(stored);
    if (!found)
        found = firstWithPrefix(handles, count, (const EFI_DEVICE_PATH_PROTOCOL *)gBuiltIn1);
    if (!found)
        found = firstWithPrefix(handles, count, (const EFI_DEVICE_PATH_PROTOCOL *)gBuiltIn2);
    *Handle = found ? found : (count ? handles[0] : NULL);
    PbFree(handles);
    return *Handle ? EFI_SUCCESS : EFI_NOT_FOUND;
}

static EFI_STATUS EFIAPI SetPreferred(PREFERRED_NET_PROTOCOL *This, EFI_HANDLE Handle)
{
    (VOID) This;
    EFI_GUID vendor;
    PvVendorGuid(PvDriveLockVendor, &vendor);
    if (!Handle) {
        EFI_STATUS s = gRT->SetVariable((CHAR16 *)u"PrefNet", &vendor, PV_ATTR_NV_BS_RT, 0, NULL);
        return s == EFI_NOT_FOUND ? EFI_SUCCESS : s;
    }
    EFI_DEVICE_PATH_PROTOCOL *path = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Handle, &gDpGuid, (VOID **)&path);
    if (EFI_ERROR(s))
        return s;
    if (!path)
        return EFI_NOT_FOUND;
    EFI_DEVICE_PATH_PROTOCOL *last = PbDpLastNode(path);
    UINTN keep = PbDpSize(path);
    if (last && last->Type == MESSAGING_DEVICE_PATH && last->SubType != MSG_MAC_ADDR_DP)
        keep = (UINTN)((const UINT8 *)last - (const UINT8 *)path);
    UINT8 *copy = PbAlloc(keep + 4);
    if (!copy)
        return EFI_OUT_OF_RESOURCES;
    memcpy(copy, path, keep);
    copy[keep] = END_DEVICE_PATH_TYPE;
    copy[keep + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    copy[keep + 2] = 4;
    copy[keep + 3] = 0;
    s = gRT->SetVariable((CHAR16 *)u"PrefNet", &vendor, PV_ATTR_NV_BS_RT, keep + 4, copy);
    PbFree(copy);
    return s;
}

PREFERRED_NET_PROTOCOL gNetPreference = {PREFERRED_NET_REVISION, GetPreferred, SetPreferred};

EFI_STATUS NetPreferenceInstall(VOID)
{
    static EFI_GUID guid = PREFERRED_NET_PROTOCOL_GUID;
    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, &gNetPreference);
}
