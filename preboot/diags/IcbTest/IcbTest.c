/* IcbTest.so, the test "ICB": a value written to the ICB's non-volatile store through
   IcbVariable, read back and deleted. */
#include "PbLib.h"
#include "Protocol/IcbVariable.h"
#include "UdmPlain.h"

/* The mismatch message in icbExecute spells this value out as text, so the two have to change
   together. */
#define ICB_TEST_VALUE 0xDEADBEEFu
#define ICB_TEST_ATTRIBUTES 7u /* non-volatile, boot service, runtime */

/* Runs write, read back, compare and delete in that order, with its own error word for each stage:
   0x80000002 for no protocol, 0x80000003 for the write, 0x80000004 for the read or a wrong value,
   0x80000005 for the delete. A protocol call that fails ends the run and its status is returned. A
   wrong value fails the result word alone: the delete still runs and the return is EFI_SUCCESS. */
static EFI_STATUS EFIAPI icbExecute(UINT32 Parm, CHAR16 *Options, UINT32 *Result, UINT32 *ErrorCode)
{
    (VOID) Parm;
    (VOID) Options;
    UdmPlainPrint("Executing Test...\r\n");
    if (!Result || !ErrorCode)
        return EFI_INVALID_PARAMETER;
    /* *Result is read before it is written: a caller that hands in the cancelled state gets it
       back untouched, with no access to the store. */
    if (*Result == UDM_RESULT_CANCELLED) {
        UdmPlainPrint("User cancelled test!\n");
        return EFI_SUCCESS;
    }
    *Result = UDM_RESULT_PASSED;
    UINT32 action = 0;
    UdmPlainProgress(0, &action);
    UdmPlainPrint("ICBConnection test called.  Checking connection to ICB.\r\n");
    /* The protocol's GUID serves twice, to locate the protocol and as the vendor GUID that the
       variable is stored under. */
    EFI_GUID g = ICB_VARIABLE_PROTOCOL_GUID;
    ICB_VARIABLE_PROTOCOL *icb = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&g, NULL, (VOID **)&icb)) || !icb) {
        UdmPlainPrint("Error IcbVariable protocol not found\n");
        *Result = UDM_RESULT_FAILED;
        *ErrorCode = 0x80000002u;
        return EFI_NOT_FOUND;
    }
    CHAR16 name[] = u"ICBNVRAMVarName";
    UdmPlainProgress(25, &action);
    UdmPlainPrint("Writing variable to ICB NVRAM\r\n");
    UINT32 value = ICB_TEST_VALUE;
    EFI_STATUS s = icb->SetVariable(name, &g, ICB_TEST_ATTRIBUTES, sizeof value, &value);
    if (EFI_ERROR(s)) {
        UdmPlainPrint("Error setting mode variable, may indicate a connection problem: %s (%x)\n", PbStatusName(s),
                      (UINT32)s);
        *Result = UDM_RESULT_FAILED;
        *ErrorCode = 0x80000003u;
        return s;
    }
    UdmPlainProgress(50, &action);
    UINT32 back = 0;
    /* On input the buffer's capacity, on return the stored length; both length and value must
       match. */
    UINTN size = sizeof back;
    s = icb->GetVariable(name, &g, NULL, &size, &back);
    /* Carries the outcome of the compare past the delete, so that the closing block cannot turn a
       mismatch into a pass. */
    BOOLEAN right = FALSE;
    if (EFI_ERROR(s)) {
        UdmPlainPrint("Error: Read Back Var %s\n", "ICBNVRAMVarName");
        UdmPlainPrint("Error Reading back variable, may indicate a connection problem: %s (%x)\n", PbStatusName(s),
                      (UINT32)s);
        *Result = UDM_RESULT_FAILED;
        *ErrorCode = 0x80000004u;
        return s;
    }
    if (size != sizeof back || back != ICB_TEST_VALUE) {
        UdmPlainPrint("Error in read back.  Var should have been 0xDEADBEEF but was instead %x\n", back);
        *Result = UDM_RESULT_FAILED;
        *ErrorCode = 0x80000004u;
    } else {
        right = TRUE;
        UdmPlainPrint("Read Back Correct. Var %s  = %d\n", "ICBNVRAMVarName", (int)back);
    }
    UdmPlainProgress(75, &action);
    UdmPlainPrint("Var %s Delete\n", "ICBNVRAMVarName");
    /* Size zero with no data is the delete form of SetVariable. */
    s = icb->SetVariable(name, &g, ICB_TEST_ATTRIBUTES, 0, NULL);
    if (EFI_ERROR(s)) {
        UdmPlainPrint("Error deleting variable: %s (%x)\n", PbStatusName(s), (UINT32)s);
        *Result = UDM_RESULT_FAILED;
        *ErrorCode = 0x80000005u;
        return s;
    }
    UdmPlainProgress(100, &action);
    if (right) {
        *Result = UDM_RESULT_PASSED;
        *ErrorCode = 0x80000000u;
    }
    return EFI_SUCCESS;
}

static const UDM_PLAIN_MODULE gIcb = {"ICB", "ICBConnection", icbExecute};

static EFI_STATUS IcbTestEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) SystemTable;
    return UdmPlainEntry(ImageHandle, &gIcb);
}

PB_MODULE_ENTRY(IcbTestEntry, PB_SUBSYSTEM_BOOT_DRIVER)
