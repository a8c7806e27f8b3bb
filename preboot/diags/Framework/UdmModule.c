/* Start-up of a framework test module, its protocol and unload handler, and the shared routines
   (variables by name, SMBIOS structures, elapsed time). */
#include <stdio.h>
#include <string.h>

#include "PbLib.h"
#include "UdmFramework.h"

static const UDM_MODULE *gModule;
static EFI_HANDLE gImage;

static EFI_STATUS EFIAPI getTestName(CHAR16 *Buffer, UINTN BufferSize)
{
    UdmPrintDebug("UdmGetTestName called()\r\n");
    if (!Buffer || BufferSize < sizeof(CHAR16))
        return EFI_INVALID_PARAMETER;
    PbAsciiToStr(gModule->Descriptor->Name, Buffer, BufferSize / sizeof(CHAR16));
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI getTestVersion(UINT32 *Major, UINT32 *Minor, CHAR16 **Build)
{
    UdmPrintDebug("UdmGetTestVersion() called\r\n");
    if (!Major || !Minor || !Build)
        return EFI_INVALID_PARAMETER;
    *Major = gModule->Major;
    *Minor = gModule->Minor;
    *Build = PbAllocZero(64);
    return *Build ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

static const CHAR8 *const gMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

VOID UdmBuildVersion(UDM_DIAGNOSTIC_DESCRIPTOR *Descriptor, UINT32 Major, UINT32 Minor)
{
    /* __DATE__ is "Mmm dd yyyy" already */
    CHAR8 date[16];
    snprintf(date, sizeof date, "%s", __DATE__);
    BOOLEAN known = FALSE;
    for (UINTN i = 0; i < 12; ++i)
        known = known || !strncmp(date, gMonths[i], 3);
    snprintf(Descriptor->Version, sizeof Descriptor->Version, "%u.%u.%s build %04d, %s %s", Major, Minor, "", 0,
             known ? date : "Jan 01 2000", __TIME__);
}

EFI_STATUS EFIAPI UdmUnloadTestModule(EFI_HANDLE ImageHandle)
{
    UdmPrintDebug("UdmUnloadTestModule() called\r\n");
    EFI_GUID g = UDM_TEST_MODULE_PROTOCOL_GUID;
    EFI_STATUS s = gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &g, gUdm.Interface, NULL);
    if (EFI_ERROR(s))
        UdmPrintDebug("UninstallMultipleProtocolInterfaces failure %X\r\n", (UINT32)s);
    PbFree(gUdm.Interface);
    gUdm.Interface = NULL;
    return s;
}

/* The image's file path as text, and the directory the module's files go to. */
static VOID imageDirectory(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
    CHAR8 text[512];
    UINTN n = 0;
    text[0] = 0;
    for (const EFI_DEVICE_PATH_PROTOCOL *d = Path; d && !PbDpIsEnd(d); d = PbDpNext(d)) {
        if (d->Type != MEDIA_DEVICE_PATH || d->SubType != MEDIA_FILEPATH_DP)
            continue;
        const CHAR16 *name = ((const FILEPATH_DEVICE_PATH *)d)->PathName;
        UINTN chars = (PbDpNodeLength(d) - 4) / sizeof(CHAR16);
        for (UINTN i = 0; i < chars && name[i] && n + 1 < sizeof text; ++i)
            text[n++] = name[i] < 0x80 ? (CHAR8)name[i] : '?';
        text[n] = 0;
    }
    if (strstr(text, ".efi") || strstr(text, ".EFI")) {
        if (n && text[n - 1] == '\\')
            text[--n] = 0;
        CHAR8 *last = strrchr(text, '\\');
        if (last)
            last[1] = 0;
        else
            text[0] = 0;
    } else if (!n || text[n - 1] != '\\') {
        if (n + 1 < sizeof text) {
            text[n++] = '\\';
            text[n] = 0;
        }
    }
    if (!text[0])
        snprintf(text, sizeof text, "\\");
    snprintf(gUdm.ImageDir, sizeof gUdm.ImageDir, "%s", text);
    snprintf(gUdm.LogPath, sizeof gUdm.LogPath, "%.500sDebug.log", text);
}

EFI_STATUS UdmFindVariableByName(const CHAR16 *Name, BOOLEAN *Found, UINTN *Size, VOID *Data)
{
    *Found = FALSE;
    CHAR16 name[512];
    EFI_GUID guid;
    memset(&guid, 0, sizeof guid);
    name[0] = 0;
    for (;;) {
        UINTN size = sizeof name;
        EFI_STATUS s = gRT->GetNextVariableName(&size, name, &guid);
        if (s == EFI_NOT_FOUND)
            return EFI_SUCCESS;
        if (EFI_ERROR(s))
            return s;
        UINTN i = 0;
        while (Name[i] && name[i] == Name[i])
            ++i;
        if (Name[i] == name[i]) {
            *Found = TRUE;
            if (!Data)
                return EFI_SUCCESS;
            return gRT->GetVariable(name, &guid, NULL, Size, Data);
        }
    }
}

EFI_STATUS UdmFindSmbiosStructures(UINT8 Type, VOID ***Array, UINTN *Count)
{
    *Array = NULL;
    *Count = 0;
    if (!gUdm.Smbios)
        return EFI_NOT_FOUND;
    for (int pass = 0; pass < 2; ++pass) {
        UINTN n = 0;
        const UINT8 *p = gUdm.Smbios, *end = gUdm.Smbios + gUdm.SmbiosLength;
        while (p + 4 <= end && p[1] >= 4 && p + p[1] <= end) {
            if (p[0] == Type) {
                if (pass)
                    (*Array)[n] = (VOID *)p;
                ++n;
            }
            const UINT8 *s = p + p[1];
            while (s + 1 < end && (s[0] || s[1]))
                ++s;
            p = s + 2;
        }
        if (!pass) {
            if (!n)
                return EFI_NOT_FOUND;
            *Array = PbAlloc(n * sizeof(VOID *));
            if (!*Array)
                return EFI_OUT_OF_RESOURCES;
        }
        *Count = n;
    }
    return EFI_SUCCESS;
}

static UINT32 daysIn(UINT32 Month)
{
    static const UINT8 days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return Month >= 1 && Month <= 12 ? days[Month - 1] : 31;
}

UINT32 UdmElapsedSeconds(const EFI_TIME *Start, const EFI_TIME *Now)
{
    INT32 sec = (INT32)Now->Second - Start->Second, min = (INT32)Now->Minute - Start->Minute;
    INT32 hour = (INT32)Now->Hour - Start->Hour, day = (INT32)Now->Day - Start->Day;
    if (sec < 0) {
        sec += 60;
        --min;
    }
    if (min < 0) {
        min += 60;
        --hour;
    }
    if (hour < 0) {
        hour += 24;
        --day;
    }
    if (day < 0)
        day += (INT32)daysIn(Now->Month == 1 ? 12 : Now->Month - 1u);
    INT64 total = (INT64)day * 86400 + hour * 3600 + min * 60 + sec;
    return total < 0 ? 0 : (UINT32)total;
}

static VOID findSmbios(VOID)
{
    EFI_GUID g = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
    for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i) {
        if (!PbGuidEq(&gST->ConfigurationTable[i].VendorGuid, &g))
            continue;
        const UINT8 *ep = gST->ConfigurationTable[i].VendorTable;
        if (!ep || memcmp(ep, "_SM_", 4))
            return;
        UINT16 length;
        UINT32 address;
        memcpy(&length, ep + 0x16, 2);
        memcpy(&address, ep + 0x18, 4);
        gUdm.Smbios = (const UINT8 *)(UINTN)address;
        gUdm.SmbiosLength = length;
        return;
    }
}

static VOID readDebugVariable(VOID)
{
    BOOLEAN found = FALSE;
    CHAR16 value[32]; /* 64 bytes */
    UINTN size = sizeof value - sizeof(CHAR16);
    memset(value, 0, sizeof value);
    EFI_STATUS s = UdmFindVariableByName(u"DIAG_DEBUG", &found, &size, value);
    if (EFI_ERROR(s) || !found)
        return;
    CHAR8 text[32];
    UdmNarrow(value, text, sizeof text);
    gUdm.DebugLevel = UdmDebugLevelText(text);
}

EFI_STATUS UdmFrameworkEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const UDM_MODULE *Module)
{
    (VOID) SystemTable;
    gModule = Module;
    gImage = ImageHandle;
    gUdm.Descriptor = Module->Descriptor;
    gUdm.Echo = TRUE;
    EFI_GUID li = EFI_LOADED_IMAGE_PROTOCOL_GUID, fs = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
    EFI_LOADED_IMAGE_PROTOCOL *image = NULL;
    EFI_STATUS s = gBS->HandleProtocol(ImageHandle, &li, (VOID **)&image);
    if (EFI_ERROR(s))
        return s;
    if (image->DeviceHandle && EFI_ERROR(gBS->HandleProtocol(image->DeviceHandle, &fs, (VOID **)&gUdm.FileSystem)))
        gUdm.FileSystem = NULL;
    imageDirectory(image->FilePath);
    readDebugVariable();
    findSmbios();
    s = gBS->HandleProtocol(ImageHandle, &li, (VOID **)&image);
    if (EFI_ERROR(s)) {
        UdmPrintError("Failed Loading Loaded Image Protocol - Status 0x%X\n", (UINT32)s);
        return s;
    }
    if (Module->Init) {
        s = Module->Init(ImageHandle);
        if (EFI_ERROR(s))
            return s;
    }
    image->Unload = UdmUnloadTestModule;
    EFI_GUID mg = UDM_MANAGER_PROTOCOL_GUID;
    s = gBS->LocateProtocol(&mg, NULL, (VOID **)&gUdm.Manager);
    if (EFI_ERROR(s)) {
        gUdm.Manager = NULL;
        UdmPrintError("Failed Loading UDM Manager Protocol - Status 0x%X\n", (UINT32)s);
        return s;
    }
    UdmBuildVersion(Module->Descriptor, Module->Major, Module->Minor);
    UdmPrintLogOnly("===========================================================\r\n");
    UdmPrintLogOnly("Starting %s.%s version %s\r\n", Module->Descriptor->Name, "udm", Module->Descriptor->Version);
    UdmPrintDebug("Module Image Path = '%s'\r\n", gUdm.ImageDir);
    CHAR8 options[UDM_OPTIONS_MAX + 1] = "";
    if (image->LoadOptions && image->LoadOptionsSize >= sizeof(CHAR16)) {
        CHAR16 wide[UDM_OPTIONS_MAX + 1];
        UINTN chars = image->LoadOptionsSize / sizeof(CHAR16);
        if (chars > UDM_OPTIONS_MAX)
            chars = UDM_OPTIONS_MAX;
        memcpy(wide, image->LoadOptions, chars * sizeof(CHAR16));
        wide[chars] = 0;
        UdmNarrow(wide, options, sizeof options);
    }
    UdmPrintDebug("Module Options = '%s'\r\n", options);
    UDM_TEST_MODULE_PROTOCOL *p = PbAllocZero(sizeof *p);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    p->UdmGetTestRunTime = Module->GetTestRunTime;
    p->UdmGetTestName = getTestName;
    p->UdmGetTestVersion = getTestVersion;
    p->UdmExecuteTest = Module->ExecuteTest;
    EFI_GUID tg = UDM_TEST_MODULE_PROTOCOL_GUID;
    s = gBS->InstallMultipleProtocolInterfaces(&gImage, &tg, p, NULL);
    if (EFI_ERROR(s)) {
        UdmPrintDebug("InstallMultipleProtocolInterfaces failure 0x%X\r\n", (UINT32)s);
        PbFree(p);
        UdmPrintError("Failed Installation of UDM Test Module Protocol - Status 0x%X\n", (UINT32)s);
        return s;
    }
    gUdm.Interface = p;
    UdmPrintDebug("Test Module Protocol Installed\r\n");
    UdmPrintLogOnly("%s.UDM init complete\r\n", Module->Descriptor->Name);
    return EFI_SUCCESS;
}
