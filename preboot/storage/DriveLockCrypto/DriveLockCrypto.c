/* The driver binding of DriveLockCrypto over every ATA pass-through controller. */
#include "DriveLockCrypto.h"

static EFI_GUID gPassThruGuid = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
/* {53344C10-A4B6-4E50-9205-F7FCFA664AC1} */
static EFI_GUID gStartedGuid = {0x53344C10, 0xA4B6, 0x4E50, {0x92, 0x05, 0xF7, 0xFC, 0xFA, 0x66, 0x4A, 0xC1}};

static EFI_STATUS EFIAPI supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    VOID *marker = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Controller, &gStartedGuid, &marker)))
        return EFI_ALREADY_STARTED;
    VOID *pt = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &gPassThruGuid, &pt, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    gBS->CloseProtocol(Controller, &gPassThruGuid, This->DriverBindingHandle, Controller);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)This;
    (void)Remaining;
    VOID *pt = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Controller, &gPassThruGuid, &pt);
    if (EFI_ERROR(s))
        return s;
    s = gBS->InstallProtocolInterface(&Controller, &gStartedGuid, EFI_NATIVE_INTERFACE, NULL);
    if (EFI_ERROR(s))
        return s;
    BOOLEAN locked = FALSE;
    s = DlcExamine((EFI_ATA_PASS_THRU_PROTOCOL *)pt, &locked);
    if (s == EFI_OUT_OF_RESOURCES)
        return s;
    /* the drivers above bind again to the disks now open */
    if (locked)
        gBS->ReinstallProtocolInterface(Controller, &gPassThruGuid, pt, pt);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                              EFI_HANDLE *Children)
{
    (void)This;
    (void)Count;
    (void)Children;
    gBS->UninstallProtocolInterface(Controller, &gStartedGuid, NULL);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI driverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    return PbEnglishName(Language, Name, (CHAR16 *)u"Crypto Driver");
}

static EFI_DRIVER_BINDING_PROTOCOL gBinding = {supported, start, stop, 0x10, NULL, NULL};
static EFI_COMPONENT_NAME_PROTOCOL gName = {driverName, PbNoControllerName, (CHAR8 *)"eng"};

EFI_STATUS DriveLockCryptoEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &gBinding, &gName);
}
