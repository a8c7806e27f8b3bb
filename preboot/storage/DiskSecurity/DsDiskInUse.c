/* Disk in use (command 17): the disk's serial number kept in DiskInUse. */
#include "DiskSecurity.h"

#include "PrebootVars.h"
#include "PvAccess.h"

EFI_STATUS DsDiskInUse(EFI_HANDLE Disk, EFI_HANDLE PassThru)
{
    DS_REQUEST req;
    EFI_STATUS s = DsOpen(Disk, PassThru, FALSE, &req);
    if (!EFI_ERROR(s))
        s = DsIdentify(&req);
    if (EFI_ERROR(s))
        return s;
    CHAR8 serial[21];
    DsIdText(req.Id, 10, 10, serial);
    CHAR16 text[20];
    UINTN n = 0;
    for (; serial[n] && n < 20; n++)
        text[n] = (UINT8)serial[n];
    EFI_GUID guid;
    PvVendorGuid(PvDiskStatusVendor, &guid);
    if (!n)
        return DsDelete(u"DiskInUse", PvDiskStatusVendor);
    return gRT->SetVariable(u"DiskInUse", &guid, PV_ATTR_NV_BS_RT, n * sizeof(CHAR16), text);
}
