#include "PbLib.h"

#include <stdio.h>
#include <string.h>

#include "Protocol/ChipletIo.h"
#include "UefiDataHub.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

void PbLibInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    gImageHandle = ImageHandle;
    gST = SystemTable;
    gBS = SystemTable ? SystemTable->BootServices : NULL;
    gRT = SystemTable ? SystemTable->RuntimeServices : NULL;
}

VOID *PbAlloc(UINTN Size)
{
    VOID *p = NULL;
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &p)))
        return NULL;
    return p;
}

VOID *PbAllocZero(UINTN Size)
{
    VOID *p = PbAlloc(Size);
    if (p)
        memset(p, 0, Size);
    return p;
}

VOID PbFree(VOID *Buffer)
{
    if (Buffer)
        gBS->FreePool(Buffer);
}

BOOLEAN PbGuidEq(const EFI_GUID *A, const EFI_GUID *B) { return memcmp(A, B, sizeof(EFI_GUID)) == 0; }

UINTN PbDpNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
    return (UINTN)Node->Length[0] | ((UINTN)Node->Length[1] << 8);
}

BOOLEAN PbDpIsEnd(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
    return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

EFI_DEVICE_PATH_PROTOCOL *PbDpNext(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
    return (EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Node + PbDpNodeLength(Node));
}

UINTN PbDpSize(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
    UINTN size = 0;
    /* a node shorter than its header would never end the walk */
    for (; Path && !PbDpIsEnd(Path) && PbDpNodeLength(Path) >= 4; Path = PbDpNext(Path))
        size += PbDpNodeLength(Path);
    return size;
}

EFI_DEVICE_PATH_PROTOCOL *PbDpLastNode(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
    const EFI_DEVICE_PATH_PROTOCOL *last = NULL;
    for (; Path && !PbDpIsEnd(Path) && PbDpNodeLength(Path) >= 4; Path = PbDpNext(Path))
        last = Path;
    return (EFI_DEVICE_PATH_PROTOCOL *)last;
}

EFI_DEVICE_PATH_PROTOCOL *PbDpWithoutLast(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
    EFI_DEVICE_PATH_PROTOCOL *last = PbDpLastNode(Path);
    UINTN keep = last ? (UINTN)((const UINT8 *)last - (const UINT8 *)Path) : 0;
    UINT8 *copy = PbAlloc(keep + 4);
    if (!copy)
        return NULL;
    if (keep)
        memcpy(copy, Path, keep);
    copy[keep] = END_DEVICE_PATH_TYPE;
    copy[keep + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    copy[keep + 2] = 4;
    copy[keep + 3] = 0;
    return (EFI_DEVICE_PATH_PROTOCOL *)copy;
}

BOOLEAN PbDpStartsWith(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Prefix)
{
    UINTN n = PbDpSize(Prefix);
    return PbDpSize(Path) >= n && memcmp(Path, Prefix, n) == 0;
}

UINTN PbStrLen(const CHAR16 *S)
{
    UINTN n = 0;
    while (S && S[n])
        ++n;
    return n;
}

UINTN PbAsciiLen(const CHAR8 *S) { return S ? (UINTN)strlen(S) : 0; }

VOID PbAsciiToStr(const CHAR8 *In, CHAR16 *Out, UINTN OutChars)
{
    UINTN i = 0;
    if (!OutChars)
        return;
    for (; In && In[i] && i + 1 < OutChars; ++i)
        Out[i] = (CHAR16)(UINT8)In[i];
    Out[i] = 0;
}

CHAR16 *PbAsciiToStrAlloc(const CHAR8 *In)
{
    UINTN n = PbAsciiLen(In) + 1;
    CHAR16 *s = PbAlloc(n * sizeof(CHAR16));
    if (s)
        PbAsciiToStr(In, s, n);
    return s;
}

UINTN PbVFormat(CHAR8 *Out, UINTN OutSize, const CHAR8 *Format, va_list Args)
{
    if (!OutSize)
        return 0;
    int n = vsnprintf(Out, OutSize, Format, Args);
    if (n < 0) {
        Out[0] = 0;
        return 0;
    }
    return (UINTN)n < OutSize ? (UINTN)n : OutSize - 1;
}

UINTN PbFormat(CHAR8 *Out, UINTN OutSize, const CHAR8 *Format, ...)
{
    va_list ap;
    va_start(ap, Format);
    UINTN n = PbVFormat(Out, OutSize, Format, ap);
    va_end(ap);
    return n;
}

VOID PbVPrint(const CHAR8 *Format, va_list Args)
{
    CHAR8 text[512];
    CHAR16 wide[1024];
    UINTN n = PbVFormat(text, sizeof text, Format, Args), w = 0;
    if (!gST || !gST->ConOut)
        return;
    for (UINTN i = 0; i < n && w + 3 < sizeof wide / sizeof wide[0]; ++i) {
        if (text[i] == '\n')
            wide[w++] = u'\r';
        wide[w++] = (CHAR16)(UINT8)text[i];
    }
    wide[w] = 0;
    gST->ConOut->OutputString(gST->ConOut, wide);
}

VOID PbPrint(const CHAR8 *Format, ...)
{
    va_list ap;
    va_start(ap, Format);
    PbVPrint(Format, ap);
    va_end(ap);
}

VOID PbDebug(const CHAR8 *Format, ...)
{
    va_list ap;
    va_start(ap, Format);
    PbVDebug(Format, ap);
    va_end(ap);
}

VOID PbVDebug(const CHAR8 *Format, va_list Args)
{
    static EFI_GUID hubGuid = EFI_DATA_HUB_PROTOCOL_GUID;
    static EFI_GUID recordGuid = DATA_HUB_STATUS_CODE_RECORD_GUID;
    static EFI_GUID debugGuid = STATUS_CODE_DEBUG_DATA_GUID;
    EFI_DATA_HUB_PROTOCOL *hub = NULL;
    if (!gBS || EFI_ERROR(gBS->LocateProtocol(&hubGuid, NULL, (VOID **)&hub)))
        return;
    CHAR8 text[256];
    UINTN n = PbVFormat(text, sizeof text, Format, Args);
    struct {
        DATA_HUB_STATUS_CODE_DATA_RECORD head;
        CHAR16 text[256];
    } rec;
    memset(&rec.head, 0, sizeof rec.head);
    rec.head.CodeType = EFI_STATUS_CODE_DEBUG_TYPE;
    rec.head.DataHeaderSize = 20;
    rec.head.DataSize = (UINT16)((n + 1) * sizeof(CHAR16));
    rec.head.DataType = debugGuid;
    PbAsciiToStr(text, rec.text, n + 1);
    EFI_GUID producer = {0};
    hub->LogData(hub, &recordGuid, &producer, EFI_DATA_RECORD_CLASS_DEBUG, &rec,
                 (UINT32)(sizeof rec.head + (n + 1) * sizeof(CHAR16)));
}

const CHAR8 *PbStatusName(EFI_STATUS Status)
{
    static const CHAR8 *const errors[] = {"Success",          "Load Error",           "Invalid Parameter",
                                          "Unsupported",      "Bad Buffer Size",      "Buffer Too Small",
                                          "Not Ready",        "Device Error",         "Write Protected",
                                          "Out of Resources", "Volume Corrupt",       "Volume Full",
                                          "No Media",         "Media changed",        "Not Found",
                                          "Access Denied",    "No Response",          "No mapping",
                                          "Time out",         "Not started",          "Already started",
                                          "Aborted",          "ICMP Error",           "TFTP Error",
                                          "Protocol Error",   "Incompatible Version", "Security Violation",
                                          "CRC Error",        "End of Media",         "Reserved (29)",
                                          "Reserved (30)",    "End of File",          "Invalid Language"};
    static const CHAR8 *const warnings[] = {"Success", "Warning Unknown Glyph", "Warning Delete Failure",
                                            "Warning Write Failure", "Warning Buffer Too Small"};
    if (EFI_ERROR(Status)) {
        UINTN code = Status & ~EFI_ERROR_BIT;
        if (code < sizeof errors / sizeof errors[0])
            return errors[code];
        return "Error";
    }
    if (Status < sizeof warnings / sizeof warnings[0])
        return warnings[Status];
    return "Warning";
}

EFI_STATUS PbEnglishName(const CHAR8 *Language, CHAR16 **Name, CHAR16 *Text)
{
    if (!Language || !Name)
        return EFI_INVALID_PARAMETER;
    if (memcmp(Language, "eng", 4) != 0)
        return EFI_UNSUPPORTED;
    *Name = Text;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PbNoControllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                     CHAR8 *Language, CHAR16 **Name)
{
    (void)This, (void)Controller, (void)Child, (void)Language, (void)Name;
    return EFI_UNSUPPORTED;
}

EFI_STATUS PbInstallDriver(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL *Binding,
                           EFI_COMPONENT_NAME_PROTOCOL *Name)
{
    static EFI_GUID bindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID, nameGuid = EFI_COMPONENT_NAME_PROTOCOL_GUID;
    Binding->ImageHandle = ImageHandle;
    Binding->DriverBindingHandle = ImageHandle;
    if (!Name)
        return gBS->InstallMultipleProtocolInterfaces(&Binding->DriverBindingHandle, &bindingGuid, Binding, NULL);
    return gBS->InstallMultipleProtocolInterfaces(&Binding->DriverBindingHandle, &bindingGuid, Binding, &nameGuid, Name,
                                                  NULL);
}

BOOLEAN PbIsChipletChild(const EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR8 *Tag)
{
    EFI_GUID chiplet = CHIPLET_IO_PROTOCOL_GUID;
    const CHIPLET_DEVICE_PATH_NODE *n = (const CHIPLET_DEVICE_PATH_NODE *)PbDpLastNode(Path);
    return n && n->Header.Type == HARDWARE_DEVICE_PATH && n->Header.SubType == HW_VENDOR_DP &&
           PbDpNodeLength(&n->Header) == 28 && PbGuidEq(&n->Guid, &chiplet) && memcmp(n->Tag, Tag, 4) == 0;
}

EFI_STATUS PbChipletChildSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, const CHAR8 *Tag)
{
    EFI_GUID chiplet = CHIPLET_IO_PROTOCOL_GUID, pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    VOID *io = NULL;
    EFI_DEVICE_PATH_PROTOCOL *path = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &chiplet, &io, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    s = gBS->OpenProtocol(Controller, &pathGuid, (VOID **)&path, This->DriverBindingHandle, Controller,
                          EFI_OPEN_PROTOCOL_BY_DRIVER);
    BOOLEAN ok = !EFI_ERROR(s) && PbIsChipletChild(path, Tag);
    if (!EFI_ERROR(s))
        gBS->CloseProtocol(Controller, &pathGuid, This->DriverBindingHandle, Controller);
    gBS->CloseProtocol(Controller, &chiplet, This->DriverBindingHandle, Controller);
    return ok ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
