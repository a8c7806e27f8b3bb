/* InterconnectTest.so, the test "Interconnect": three items, the ASIC's I2C bus, the disk status
   of DISK_MANAGEMENT_PROTOCOL and the control panel's presence. */
#include "PbLib.h"
#include "Protocol/AsicI2c.h"
#include "Protocol/PanelLed.h"
#include "UdmPlain.h"
#include "UefiDiskManagement.h"

/* The 8-bit write address 0xA0 without its read/write bit: the 7-bit device address 0x50. */
#define I2C_DEVICE (0xA0 >> 1)

/* Progress after an item; FALSE when the host cancelled (the result word then reads 2). */
static BOOLEAN progress(UINT32 Percent, UINT32 *Result)
{
    /* The host answers in this local copy, so an answer other than cancel never reaches the item:
       a passed item (1) that is answered with 7 stays 1. */
    UINT32 action = *Result, kept = *Result;
    UdmPlainProgress(Percent, &action);
    if (action == UDM_ACTION_CANCEL) {
        UdmPlainPrint("User cancelled test!\n");
        *Result = UDM_RESULT_CANCELLED;
        return FALSE;
    }
    *Result = kept;
    return TRUE;
}

/* Item 1. A missing protocol and a failed read end in the same words, failed with 0x80000002; only
   the printed text tells them apart. */
static VOID i2cItem(UINT32 *Result, UINT32 *Error)
{
    EFI_GUID g = ASIC_I2C_PROTOCOL_GUID;
    ASIC_I2C_PROTOCOL *i2c = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&g, NULL, (VOID **)&i2c);
    BOOLEAN failed = EFI_ERROR(s) || !i2c;
    if (failed) {
        UdmPlainPrint("ERROR: Cannot find I2C protocol: %s (0x%x)\n", PbStatusName(s), (UINT32)s);
    } else {
        UdmPlainPrint("Read Block: Single Byte reads :: Para = %d :: %dK reads\n", 8, 8);
        for (UINT32 k = 0; k < 8; ++k)
            for (UINT32 b = 0; b < 4; ++b) {
                UINT16 reg = (UINT16)(0x800 + 256 * (k + b));
                /* Each block takes 255 single-byte reads, so a run without failures makes 8 * 4 *
                   255 = 8160 of them. */
                for (UINT32 i = 0; i < 255; ++i) {
                    UINT8 byte = 0;
                    if (EFI_ERROR(i2c->ReadByte(i2c, I2C_DEVICE, (UINT16)(reg + i), 1, &byte))) {
                        /* The flag stays set while the outer loops go on to the next block, so one
                           failed read fails the item without ending it. */
                        failed = TRUE;
                        break; /* the block stops at its first failed read */
                    }
                }
            }
    }
    *Result = failed ? UDM_RESULT_FAILED : UDM_RESULT_PASSED;
    *Error = failed ? 0x80000002u : 0x80000001u;
}

/* Item 2. The failing pair is stored first, so the early returns need no further work; passed and
   warning share the error word 0x80000003. */
static VOID diskItem(UINT32 *Result, UINT32 *Error)
{
    EFI_GUID g = DISK_MANAGEMENT_PROTOCOL_GUID;
    DISK_MANAGEMENT_PROTOCOL *dm = NULL;
    *Result = UDM_RESULT_FAILED;
    *Error = 0x80000004u;
    if (EFI_ERROR(gBS->LocateProtocol(&g, NULL, (VOID **)&dm)) || !dm)
        return;
    UINT32 state = 0;
    dm->GetDriveState(0, &state);
    /* Only the low byte selects the case: a state of 0x0103 is taken as 3 and gives a warning. */
    switch (state & 0xFF) {
    case 8:
    case 9:
    case 11:
    case 12:
    case 15: return;
    case 1:
    case 3:
    case 5:
    case 13:
    case 14: *Result = UDM_RESULT_WARNING; break;
    default: *Result = UDM_RESULT_PASSED; break;
    }
    *Error = 0x80000003u;
}

/* Item 3. The protocol is a mere marker that may be installed with a null interface, so the status
   alone decides and the pointer is not tested. */
static VOID panelItem(UINT32 *Result, UINT32 *Error)
{
    EFI_GUID g = PANEL_PRESENT_PROTOCOL_GUID;
    VOID *marker = NULL;
    BOOLEAN present = !EFI_ERROR(gBS->LocateProtocol(&g, NULL, &marker));
    *Result = present ? UDM_RESULT_PASSED : UDM_RESULT_FAILED;
    *Error = present ? 0x80000005u : 0x80000006u;
}

/* Result and ErrorCode are arrays here: the caller must provide three words in each, one per item.
   A cancel ends the run with EFI_SUCCESS and shows in the result words only. */
static EFI_STATUS EFIAPI interconnectExecute(UINT32 Parm, CHAR16 *Options, UINT32 *Result, UINT32 *ErrorCode)
{
    (VOID) Parm;
    (VOID) Options;
    UdmPlainPrint("InterconnectionsExecuteTest: Executing Test...\r\n");
    if (!Result || !ErrorCode)
        return EFI_INVALID_PARAMETER;
    /* Cleared up front, so an item that a cancel keeps from running reads 0 with error word 0. */
    for (UINT32 i = 0; i < 3; ++i)
        Result[i] = ErrorCode[i] = 0;
    Result[0] = UDM_RESULT_PASSED;
    if (!progress(0, &Result[0]))
        return EFI_SUCCESS;
    i2cItem(&Result[0], &ErrorCode[0]);
    if (!progress(25, &Result[0]))
        return EFI_SUCCESS;
    diskItem(&Result[1], &ErrorCode[1]);
    if (!progress(50, &Result[1])) {
        /* progress marked item 2 only; the cancel is copied to the first word, so Result[0] shows
           it whichever report was answered with it. */
        Result[0] = UDM_RESULT_CANCELLED;
        return EFI_SUCCESS;
    }
    panelItem(&Result[2], &ErrorCode[2]);
    if (!progress(100, &Result[2]))
        Result[0] = UDM_RESULT_CANCELLED;
    return EFI_SUCCESS;
}

static const UDM_PLAIN_MODULE gInterconnect = {"Interconnect", "Interconnections", interconnectExecute};

static EFI_STATUS InterconnectTestEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) SystemTable;
    return UdmPlainEntry(ImageHandle, &gInterconnect);
}

PB_MODULE_ENTRY(InterconnectTestEntry, PB_SUBSYSTEM_BOOT_DRIVER)
