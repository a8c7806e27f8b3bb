/* The base of the small test modules: entry, name, version, run time, unload and messages. */
#include <stdio.h>
#include <string.h>

#include "PbLib.h"
#include "UdmPlain.h"

static const UDM_PLAIN_MODULE *gPlain;
static UDM_TEST_MODULE_PROTOCOL gPlainInterface;

VOID UdmPlainPrint(const CHAR8 *Format, ...)
{
    CHAR8 text[640];
    va_list a;
    va_start(a, Format);
    vsnprintf(text, 320, Format, a);
    va_end(a);
    if (gST && gST->ConOut)
        PbPrint("%s", text);
}

VOID UdmPlainProgress(UINT32 Percent, UINT32 *Action)
{
    EFI_GUID g = UDM_MANAGER_PROTOCOL_GUID;
    UDM_MANAGER_PROTOCOL *m = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&g, NULL, (VOID **)&m)) && m)
        m->ReportProgress(Percent, 1, Action);
}

static EFI_STATUS EFIAPI plainName(CHAR16 *Buffer, UINTN BufferSize)
{
    if (!Buffer || BufferSize < sizeof(CHAR16))
        return EFI_INVALID_PARAMETER;
    PbAsciiToStr(gPlain->Name, Buffer, BufferSize / sizeof(CHAR16));
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI plainRunTime(UINT32 Parm, CHAR16 *Options, UINT32 *Seconds)
{
    CHAR8 text[256] = "";
    for (UINTN i = 0; Options && Options[i] && i + 1 < sizeof text; ++i)
        text[i] = Options[i] < 0x80 ? (CHAR8)Options[i] : '?', text[i + 1] = 0;
    UdmPlainPrint("%sGetTestRunTime() called with parm %d, and options %s\r\n", gPlain->Prefix, (int)Parm, text);
    if (!Seconds)
        return EFI_INVALID_PARAMETER;
    *Seconds = 10;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI plainVersion(UINT32 *Major, UINT32 *Minor, CHAR16 **Build)
{
    UdmPlainPrint("%sGetTestVersion() called\n", gPlain->Prefix);
    if (!Major || !Minor || !Build)
        return EFI_INVALID_PARAMETER;
    *Major = 1;
    *Minor = 0;
    *Build = PbAllocZero(64);
    return *Build ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

static EFI_STATUS EFIAPI plainUnload(EFI_HANDLE ImageHandle)
{
    UdmPlainPrint("%sUnloadTestModule() called\r\n", gPlain->Prefix);
    EFI_GUID g = UDM_TEST_MODULE_PROTOCOL_GUID;
    EFI_STATUS s = gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &g, &gPlainInterface, NULL);
    if (EFI_ERROR(s))
        UdmPlainPrint("UninstallMultipleProtocolInterfaces failure %X\n", (UINT32)s);
    return s;
}

EFI_STATUS UdmPlainEntry(EFI_HANDLE ImageHandle, const UDM_PLAIN_MODULE *Module)
{
    gPlain = Module;
    EFI_GUID li = EFI_LOADED_IMAGE_PROTOCOL_GUID, tg = UDM_TEST_MODULE_PROTOCOL_GUID;
    EFI_LOADED_IMAGE_PROTOCOL *image = NULL;
    EFI_STATUS s = gBS->HandleProtocol(ImageHandle, &li, (VOID **)&image);
    if (EFI_ERROR(s))
        return s;
    image->Unload = plainUnload;
    gPlainInterface.UdmGetTestRunTime = plainRunTime;
    gPlainInterface.UdmGetTestName = plainName;
    gPlainInterface.UdmGetTestVersion = plainVersion;
    gPlainInterface.UdmExecuteTest = Module->ExecuteTest;
    s = gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &tg, &gPlainInterface, NULL);
    if (EFI_ERROR(s))
        UdmPlainPrint("InstallMultipleProtocolInterfaces failure 0x%X\n", (UINT32)s);
    return s;
}
