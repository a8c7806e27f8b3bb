/* The driver binding of DiskRules: the best-ranked disk carries DISK_POLICY_PROTOCOL. */
#include "DiskRules.h"

#include "Protocol/DiskPolicy.h"

static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID gPolicyGuid = DISK_POLICY_PROTOCOL_GUID;

static UINT32 rankOf(EFI_HANDLE Handle)
{
    VOID *dp = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, &gDpGuid, &dp)))
        return 0;
    return DiskRulesRank(PbBoardId(), (EFI_DEVICE_PATH_PROTOCOL *)dp);
}

static EFI_STATUS EFIAPI supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)This;
    (void)Remaining;
    EFI_BLOCK_IO_PROTOCOL *bio = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Controller, &gBlockIoGuid, (VOID **)&bio)) || !bio)
        return EFI_UNSUPPORTED;
    if (bio->Media->LogicalPartition)
        return EFI_UNSUPPORTED;
    return rankOf(Controller) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

static EFI_STATUS EFIAPI start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)This;
    (void)Remaining;
    UINT32 rank = rankOf(Controller);
    EFI_HANDLE marked = NULL;
    UINTN size = sizeof marked;
    EFI_STATUS s = gBS->LocateHandle(ByProtocol, &gPolicyGuid, NULL, &size, &marked);
    if (s == EFI_BUFFER_TOO_SMALL)
        return EFI_NOT_FOUND; /* more than one mark: left as it is */
    if (!EFI_ERROR(s)) {
        if (marked == Controller || rankOf(marked) >= rank)
            return EFI_NOT_FOUND;
        s = gBS->UninstallProtocolInterface(marked, &gPolicyGuid, NULL);
        if (EFI_ERROR(s))
            return s;
    }
    return gBS->InstallProtocolInterface(&Controller, &gPolicyGuid, EFI_NATIVE_INTERFACE, NULL);
}

static EFI_STATUS EFIAPI stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                              EFI_HANDLE *Children)
{
    (void)This;
    (void)Controller;
    (void)Count;
    (void)Children;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI driverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    return PbEnglishName(Language, Name, (CHAR16 *)u"DiskPolicy Driver");
}

static EFI_DRIVER_BINDING_PROTOCOL gBinding = {supported, start, stop, 0x10, NULL, NULL};
static EFI_COMPONENT_NAME_PROTOCOL gName = {driverName, PbNoControllerName, (CHAR8 *)"eng"};

EFI_STATUS DiskRulesEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &gBinding, &gName);
}
