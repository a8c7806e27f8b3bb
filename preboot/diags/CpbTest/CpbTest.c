/* CpbTest.so, the test "CPB": on a multifunction product (BoardMfp not 0) the ASIC must answer
   as a PCIe peer. */
#include "PbLib.h"
#include "PvAccess.h"
#include "UdmPlain.h"
#include "UefiPciIo.h"

#define ASIC_DEVICE_ID 0x1130u

/* The verdict goes into Result and ErrorCode, while the returned status only says whether the
   check could be carried out. Result starts as passed, so the early exits for products without the
   peer count as passes. */
static EFI_STATUS EFIAPI cpbExecute(UINT32 Parm, CHAR16 *Options, UINT32 *Result, UINT32 *ErrorCode)
{
    (VOID) Parm;
    (VOID) Options;
    UdmPlainPrint("CpbExecuteTest: Executing Test...\r\n");
    if (!Result || !ErrorCode)
        return EFI_INVALID_PARAMETER;
    *Result = UDM_RESULT_PASSED;
    *ErrorCode = 0x80000000u;
    UdmPlainPrint("CpbExecuteTest: Getting variable \"BoardMfp\"\n");
    UINT32 mfp = 0;
    UINTN size = sizeof mfp;
    EFI_GUID platform;
    PvVendorGuid(PvPlatformVendor, &platform);
    /* A variable shorter than four bytes is read successfully but changes size, so it is treated
       like a missing one. */
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"BoardMfp", &platform, NULL, &size, &mfp)) || size != sizeof mfp) {
        UdmPlainPrint("CpbExecuteTest: Variable not found, must be on a Kelmo or Ploma-only system\n");
        return EFI_SUCCESS;
    }
    if (!mfp) {
        UdmPlainPrint("CpbExecuteTest: Variable indicates this is a Single Function Printer\n");
        return EFI_SUCCESS;
    }
    UdmPlainPrint("CpbExecuteTest: Getting Handle list \n");
    EFI_GUID pg = EFI_PCI_IO_PROTOCOL_GUID;
    UINTN count = 0;
    EFI_HANDLE *handles = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &pg, NULL, &count, &handles);
    /* EFI_NOT_FOUND is let through: count stays 0, the loop is skipped and the test ends as failed
       with 0x80000003. */
    if (EFI_ERROR(s) && s != EFI_NOT_FOUND)
        return s;
    UdmPlainPrint("CpbExecuteTest: Checking for Ploma over PCIe\n");
    for (UINTN i = 0; i < count; ++i) {
        EFI_PCI_IO_PROTOCOL *io = NULL;
        UINT16 vendor = 0, device = 0;
        s = gBS->HandleProtocol(handles[i], &pg, (VOID **)&io);
        /* Vendor and device ID are the 16-bit words at offsets 0 and 2 of configuration space.
           Each step runs only if the one before succeeded, so s holds the first error. */
        if (!EFI_ERROR(s))
            s = io->Pci.Read(io, EfiPciIoWidthUint16, 0, 1, &vendor);
        if (!EFI_ERROR(s))
            s = io->Pci.Read(io, EfiPciIoWidthUint16, 2, 1, &device);
        /* One unreadable device ends the whole test as failed, even if the ASIC would come later
           in the list. */
        if (EFI_ERROR(s)) {
            *Result = UDM_RESULT_FAILED;
            *ErrorCode = 0x80000002u;
            gBS->FreePool(handles);
            return s;
        }
        if (vendor == ASIC_VENDOR_ID && device == ASIC_DEVICE_ID) {
            UdmPlainPrint("CpbExecuteTest: Ploma Found %04x %04x\n", vendor, device);
            gBS->FreePool(handles);
            return EFI_SUCCESS;
        }
    }
    UdmPlainPrint("CpbExecuteTest: No Ploma over PCIe, exit test now\n");
    *Result = UDM_RESULT_FAILED;
    *ErrorCode = 0x80000003u;
    /* handles is still NULL when no PCI handle was found, and then there is nothing to free. */
    if (handles)
        gBS->FreePool(handles);
    return EFI_SUCCESS;
}

static const UDM_PLAIN_MODULE gCpb = {"CPB", "Cpb", cpbExecute};

static EFI_STATUS CpbTestEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) SystemTable;
    return UdmPlainEntry(ImageHandle, &gCpb);
}

PB_MODULE_ENTRY(CpbTestEntry, PB_SUBSYSTEM_BOOT_DRIVER)
