/* The drive's own short and extended self-tests: started on each selected drive, polled through
   byte 363 of the SMART data, aborted on a cancel, a failed poll or a failure status. */
#include <string.h>

#include "DiskTrawl.h"
#include "PbLib.h"

#define DST_ABORT 127u
#define DST_IN_PROGRESS 15u

static UINT32 startDst(UINT8 *Mask, UINT32 SubCommand)
{
    for (UINT32 i = 0; i < gDisk.Count; ++i) {
        if (!DiskMaskTest(Mask, i))
            continue;
        ATA_DRIVE_DATA *d = &gDisk.Drives[i];
        UINT32 result = UDM_RESULT_PASSED;
        if (!d->PassThru) {
            result = UDM_RESULT_NOT_AVAILABLE;
        } else if (!d->SmartEnabled) {
            UdmPrintEngine("Warning: Failed to start DST, SMART is disabled on drive %u\n", i);
            result = UDM_RESULT_WARNING;
        } else if (!d->SmartSupported) {
            UdmPrintEngine("Warning: Failed to start DST, SMART is not supported on drive %u\n", i);
            result = UDM_RESULT_NOT_AVAILABLE;
        } else if (EFI_ERROR(DiskAtaExecuteOffline(d->PassThru, d->Port, d->PortMultiplierPort, (UINT8)SubCommand))) {
            UdmPrintEngine("Warning: Failed starting DST\n");
            result = UDM_RESULT_WARNING;
        }
        if (result != UDM_RESULT_PASSED) {
            DiskMaskOnly(Mask, i);
            return result;
        }
    }
    return UDM_RESULT_PASSED;
}

static VOID abortDst(UINT8 *Mask)
{
    for (UINT32 i = 0; i < gDisk.Count; ++i) {
        ATA_DRIVE_DATA *d = &gDisk.Drives[i];
        if (DiskMaskTest(Mask, i) && d->PassThru && d->SmartEnabled && d->SmartSupported)
            DiskAtaExecuteOffline(d->PassThru, d->Port, d->PortMultiplierPort, DST_ABORT);
    }
}

/* One poll of every selected drive: the result, and the overall percent in *Overall. */
static UINT32 pollDst(SYS_DIAG_STRUCT *Run, const CHAR8 *Name, UINT32 *Overall)
{
    UINT32 lowest = 100;
    for (UINT32 i = 0; i < gDisk.Count; ++i) {
        if (!DiskMaskTest(Run->Mask, i))
            continue;
        ATA_DRIVE_DATA *d = &gDisk.Drives[i];
        if (!d->PassThru) {
            DiskMaskOnly(Run->Mask, i);
            return UDM_RESULT_NOT_AVAILABLE;
        }
        UINT8 *smart = NULL;
        EFI_STATUS s = DiskAtaGetSmartData(d->PassThru, d->Port, d->PortMultiplierPort, &smart);
        if (EFI_ERROR(s)) {
            UdmPrintEngine("AtaPassThruPollDSTStatus(): AtaPassThruGetSmartData() failed on drive %u. (%s)\n", i,
                           PbStatusName(s));
            DiskMaskOnly(Run->Mask, i);
            return UDM_RESULT_WARNING;
        }
        UINT32 status = 0, percent = 0;
        DiskParseSelfTestStatus(smart, &status, &percent);
        gBS->FreePool(smart);
        if (status != 0 && status != DST_IN_PROGRESS) {
            DiskMaskOnly(Run->Mask, i);
            UdmPrintEngine("Drive %u DST Description: %s\n", i, DiskSelfTestText(status));
            return status == 1 || status == 2 ? UDM_RESULT_SOFTWARE_ERROR : UDM_RESULT_FAILED;
        }
        if (percent > Run->Percent)
            UdmPrintEngine("Drive %u Returned %s DST Status %u Percentage %u\n", i, Name, status, percent);
        lowest = percent < lowest ? percent : lowest;
    }
    *Overall = lowest;
    return UDM_RESULT_PASSED;
}

UINT32 DiskSelfTest(SYS_DIAG_STRUCT *Run, UINT32 Kind)
{
    if (!Run || (Kind != DiskKindShort && Kind != DiskKindLong)) {
        UdmPrintEngine("SysDiagsDiskWaitDSTComplete(): Invalid DSTType-(%u).\n", Kind);
        return UDM_RESULT_SOFTWARE_ERROR;
    }
    BOOLEAN isShort = Kind == DiskKindShort;
    const CHAR8 *name = isShort ? "Short" : "Long";
    CHAR8 mask[9];
    DiskMaskText(Run->Mask, mask);
    UdmPrintDebug(isShort ? "Running Short DST on drives 0x%s\r\n" : "Running Long DST Test on drives 0x%s\r\n", mask);
    UINT32 estimate = DiskGetDstTime(Run->Mask, Kind);
    UdmPrintDebug("Estimated %u seconds to run %s DST on selected drives.\r\n", estimate, name);
    if (isShort)
        Run->ShortSeconds = estimate;
    else
        Run->LongSeconds = estimate;
    if (!DiskMaskAnyDrive(Run->Mask)) {
        UdmPrintEngine("SysDiagsDiskStartDST(): No drive is selected.\n");
        return UDM_RESULT_NOT_AVAILABLE;
    }
    UINT32 interval = estimate / 10;
    UINT32 result = startDst(Run->Mask, isShort ? 1u : 2u);
    if (result != UDM_RESULT_PASSED)
        return result;
    Run->Percent = 1;
    BOOLEAN first = TRUE;
    for (;;) {
        EFI_TIME now;
        DiskNow(&now);
        if (first || UdmElapsedSeconds(&Run->LastReport, &now) >= interval) {
            first = FALSE;
            Run->LastReport = now;
            UINT32 overall = 0;
            result = pollDst(Run, name, &overall);
            if (result != UDM_RESULT_PASSED) {
                abortDst(Run->Mask);
                return result;
            }
            Run->Percent = overall > Run->Percent ? overall : Run->Percent;
            if (overall == 100)
                return UDM_RESULT_PASSED;
        }
        UINT32 spent = UdmElapsedSeconds(&Run->Start, &now);
        Run->Remaining = estimate > spent ? estimate - spent : 1;
        UINT32 action = UDM_ACTION_CONTINUE;
        UdmReportProgress(Run->Percent, Run->Remaining, &action);
        if (action != UDM_ACTION_CONTINUE) {
            abortDst(Run->Mask);
            return action;
        }
        gBS->Stall(5u * 1000000u);
    }
}
