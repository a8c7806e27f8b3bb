/* Freeze (command 15): SECURITY FREEZE LOCK until the next power-on. */
#include "DiskSecurity.h"

EFI_STATUS DsFreeze(EFI_HANDLE Disk, EFI_HANDLE PassThru)
{
    DS_REQUEST req;
    EFI_STATUS s = DsOpen(Disk, PassThru, FALSE, &req);
    if (EFI_ERROR(s)) {
        PbPrint(req.BlockIo ? "setFrozenMode: Failed to get AtaPassThru handle\n"
                            : "setFrozenMode: Failed to get BlkIo handle\n");
        return EFI_NOT_FOUND;
    }
    s = DsAta(&req, ATA_SECURITY_FREEZE_LOCK, 0, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA, NULL, NULL, NULL);
    PbPrint(EFI_ERROR(s) ? "setFrozenMode: sending command FAILED\n" : "Security Freeze Lock was set SUCCESSFULLY\n");
    return s;
}
