/* DiskTrawl.so: the disk diagnostic as a test module of the framework. */
#include <string.h>

#include "DiskTrawl.h"
#include "PbLib.h"

#define ARG_DRIVES                                                                      \
    {                                                                                   \
        "-drives", "Mask of Drives to use.", UdmArgString, "0", NULL, NULL, NULL, FALSE \
    }
#define ARG_NONE                                     \
    {                                                \
        NULL, NULL, 0, NULL, NULL, NULL, NULL, FALSE \
    }

static const UDM_ARGUMENT_DESCRIPTOR gArgs[] = {ARG_DRIVES, ARG_NONE};
static const UDM_TEST_DESCRIPTOR gTests[] = {
    {"Smart", "This runs the Drive SMART check.", gArgs},      {"Short", "This runs the Drive Short DST test.", gArgs},
    {"Optimized", "This runs the Optimized DST test.", gArgs}, {"Long", "This runs the Drive Long DST test.", gArgs},
    {"Raw", "This runs the Drive Raw Io DST test.", gArgs},    {NULL, NULL, NULL},
};
static UDM_DIAGNOSTIC_DESCRIPTOR gDiskDescriptor = {"Disk", "DiskTrawl.efi", {0}, gTests};

static EFI_STATUS EFIAPI getTestRunTime(UINT32 Parm, CHAR16 *Options, UINT32 *Seconds)
{
    CHAR8 text[UDM_OPTIONS_MAX + 1];
    UdmNarrow(Options, text, sizeof text);
    UdmPrintDebug("UdmGetTestRunTime() called with parm %u, and options %s\r\n", Parm, text);
    DiskDiscover();
    if (DiskApplyOptions(Options) != DiskOptionsRun)
        return EFI_SUCCESS;
    if (!UdmValidateTestArguments(&gDiskDescriptor, gUdm.SelectedTest))
        return EFI_INVALID_PARAMETER;
    if (!Seconds)
        return EFI_INVALID_PARAMETER;
    if (!gDisk.Count) {
        UdmPrintDebug("No Drives Found for Testing.\r\n");
        *Seconds = 0;
        return EFI_SUCCESS;
    }
    *Seconds = DiskGetDstTime(gDisk.Mask, gDisk.Kind);
    return EFI_SUCCESS;
}

static UINT32 runKind(SYS_DIAG_STRUCT *Run)
{
    CHAR8 mask[9];
    switch (gDisk.Kind) {
    case DiskKindSmart: return DiskSmartCheck(Run);
    case DiskKindShort:
    case DiskKindLong: return DiskSelfTest(Run, gDisk.Kind);
    case DiskKindRaw: return DiskRawRead(Run);
    default:
        DiskMaskText(Run->Mask, mask);
        UdmPrintDebug("Running Optimized DST on drives 0x%s\r\n", mask);
        return DiskOptimizedRead(Run);
    }
}

static EFI_STATUS EFIAPI executeTest(UINT32 Parm, CHAR16 *Options, UINT32 *Result, UINT32 *ErrorCode)
{
    CHAR8 text[UDM_OPTIONS_MAX + 1];
    UdmNarrow(Options, text, sizeof text);
    UdmPrintDebug("Executing Test...\r\n");
    UdmPrintDebug("Execute %s, parm='%u', opts='%s'\r\n", "Disk", Parm, text);
    if (!Result || !ErrorCode)
        return EFI_INVALID_PARAMETER;
    *Result = UDM_RESULT_FAILED;
    *ErrorCode = 0;
    DiskDiscover();
    DISK_OPTIONS_OUTCOME o = DiskApplyOptions(Options);
    if (o != DiskOptionsRun) {
        *Result = o == DiskOptionsHelpOnly ? UDM_RESULT_SKIPPED : UDM_RESULT_SOFTWARE_ERROR;
        return EFI_SUCCESS;
    }
    if (!UdmValidateTestArguments(&gDiskDescriptor, gUdm.SelectedTest)) {
        *Result = UDM_RESULT_SOFTWARE_ERROR;
        return EFI_SUCCESS;
    }
    if (!gDisk.Count) {
        UdmPrintDebug("No Drives Found for Testing.  Exiting.\r\n");
        *Result = UDM_RESULT_NOT_AVAILABLE;
        return EFI_SUCCESS;
    }
    SYS_DIAG_STRUCT run;
    memset(&run, 0, sizeof run);
    memcpy(run.Mask, gDisk.Mask, sizeof run.Mask);
    DiskNow(&run.Start);
    run.LastReport = run.Start;
    *Result = runKind(&run);
    if (*Result == UDM_RESULT_FAILED && DiskMaskAnyDrive(run.Mask))
        *ErrorCode = DiskErrorCode(gDisk.Kind, DiskMaskFirst(run.Mask));
    return EFI_SUCCESS;
}

static EFI_STATUS diskInit(EFI_HANDLE ImageHandle)
{
    (VOID) ImageHandle;
    memset(&gDisk, 0, sizeof gDisk);
    DiskMaskSet(gDisk.Mask, 0);
    return EFI_SUCCESS;
}

static const UDM_MODULE gModule = {&gDiskDescriptor, 1, 0, diskInit, getTestRunTime, executeTest};

static EFI_STATUS DiskTrawlEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    return UdmFrameworkEntry(ImageHandle, SystemTable, &gModule);
}

PB_MODULE_ENTRY(DiskTrawlEntry, PB_SUBSYSTEM_BOOT_DRIVER)
