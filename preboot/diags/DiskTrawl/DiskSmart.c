/* The SMART check: SMART RETURN STATUS on each selected drive. */
#include <string.h>

#include "DiskTrawl.h"

static UINT32 checkDrive(UINT32 Index)
{
    ATA_DRIVE_DATA *d = &gDisk.Drives[Index];
    if (!d->SmartSupported) {
        UdmPrintEngine("SMART is not supported on drive %u\n", Index);
        return UDM_RESULT_NOT_AVAILABLE;
    }
    if (!d->SmartEnabled) {
        UdmPrintEngine("SMART is disabled on drive %u\n", Index);
        return UDM_RESULT_NOT_AVAILABLE;
    }
    if (!d->PassThru)
        return UDM_RESULT_NOT_AVAILABLE;
    UINT8 mid = 0, high = 0;
    if (EFI_ERROR(DiskAtaReadSmartStatus(d->PassThru, d->Port, d->PortMultiplierPort, &mid, &high)))
        return UDM_RESULT_SOFTWARE_ERROR;
    if (mid == 0x4F && high == 0xC2)
        return UDM_RESULT_PASSED;
    if (mid == 0xF4 && high == 0x2C)
        return UDM_RESULT_FAILED;
    return UDM_RESULT_WARNING;
}

UINT32 DiskSmartCheck(SYS_DIAG_STRUCT *Run)
{
    CHAR8 mask[9];
    DiskMaskText(Run->Mask, mask);
    UdmPrintDebug("Running SMART Test on drives 0x%s\r\n", mask);
    UdmPrintDebug("Estimated %u seconds to run SMART Test on selected drives.\r\n", 0u);
    UINT32 result = UDM_RESULT_FAILED;
    for (UINT32 i = 0; i < gDisk.Count; ++i) {
        if (!DiskMaskTest(gDisk.Mask, i))
            continue;
        result = checkDrive(i);
        if (result != UDM_RESULT_PASSED) {
            DiskMaskOnly(gDisk.Mask, i);
            DiskMaskOnly(Run->Mask, i);
            return result;
        }
    }
    return result;
}
