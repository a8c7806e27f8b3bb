/* The driver binding and the controller-initialisation interface of IdeInit. */
#include <stddef.h>
#include <string.h>

#include "IdeInit.h"

static EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID gInitGuid = EFI_IDE_CONTROLLER_INIT_PROTOCOL_GUID;
/* {7690B121-6D33-4C51-A243-74E38C4F9335}: the private record */
static EFI_GUID gPrivateGuid = {0x7690B121, 0x6D33, 0x4C51, {0xA2, 0x43, 0x74, 0xE3, 0x8C, 0x4F, 0x93, 0x35}};

#define PRIVATE_OF(This) ((IDE_INIT_PRIVATE *)((UINT8 *)(This)-offsetof(IDE_INIT_PRIVATE, Init)))

static BOOLEAN ours(IDE_INIT_PRIVATE *P, UINT8 Channel, UINT8 Device)
{
    return P->Signature == IDE_INIT_SIGNATURE && Channel == 0 && Device == 0;
}

static EFI_STATUS EFIAPI getChannelInfo(EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT8 Channel, BOOLEAN *Enabled,
                                        UINT8 *MaxDevices)
{
    if (!ours(PRIVATE_OF(This), Channel, 0) || !Enabled || !MaxDevices)
        return EFI_INVALID_PARAMETER;
    *Enabled = TRUE;
    *MaxDevices = 1;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI notifyPhase(EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT32 Phase, UINT8 Channel)
{
    (void)This;
    (void)Phase;
    (void)Channel;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI submitData(EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT8 Channel, UINT8 Device,
                                    VOID *IdentifyData)
{
    IDE_INIT_PRIVATE *p = PRIVATE_OF(This);
    if (!ours(p, Channel, Device))
        return EFI_INVALID_PARAMETER;
    if (IdentifyData)
        memcpy(p->Identify, IdentifyData, sizeof p->Identify);
    p->Submitted = IdentifyData != NULL;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI disqualifyMode(EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT8 Channel, UINT8 Device,
                                        EFI_ATA_COLLECTIVE_MODE *BadModes)
{
    IDE_INIT_PRIVATE *p = PRIVATE_OF(This);
    if (!ours(p, Channel, Device) || !BadModes)
        return EFI_INVALID_PARAMETER;
    memcpy(&p->Disqualified, BadModes, sizeof p->Disqualified);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI calculateMode(EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT8 Channel, UINT8 Device,
                                       EFI_ATA_COLLECTIVE_MODE **SupportedModes)
{
    IDE_INIT_PRIVATE *p = PRIVATE_OF(This);
    if (!ours(p, Channel, Device) || !SupportedModes)
        return EFI_INVALID_PARAMETER;
    if (!p->Submitted)
        return EFI_NOT_READY;
    EFI_ATA_COLLECTIVE_MODE *m = PbAllocZero(sizeof *m);
    if (!m)
        return EFI_OUT_OF_RESOURCES;
    IdeInitModes(p->Identify, &p->Disqualified, m);
    *SupportedModes = m;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI setTiming(EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT8 Channel, UINT8 Device,
                                   EFI_ATA_COLLECTIVE_MODE *Modes)
{
    IDE_INIT_PRIVATE *p = PRIVATE_OF(This);
    if (!ours(p, Channel, Device))
        return EFI_INVALID_PARAMETER;
    if (!p->Submitted)
        return EFI_NOT_READY;
    if (!Modes)
        return EFI_INVALID_PARAMETER;
    return IdeInitProgram(p->PciIo);
}

static EFI_STATUS EFIAPI supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    VOID *dp = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &gDpGuid, &dp, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s) && s != EFI_ALREADY_STARTED)
        return s;
    if (!EFI_ERROR(s))
        gBS->CloseProtocol(Controller, &gDpGuid, This->DriverBindingHandle, Controller);
    EFI_PCI_IO_PROTOCOL *pci = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Controller, &gPciIoGuid, (VOID **)&pci)) || !pci)
        return EFI_UNSUPPORTED;
    UINT8 config[64];
    if (EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint8, 0, sizeof config, config)))
        return EFI_UNSUPPORTED;
    UINT16 vendor = (UINT16)(config[0] | config[1] << 8), device = (UINT16)(config[2] | config[3] << 8);
    if (vendor != IDE_INIT_VENDOR || device != IDE_INIT_DEVICE || config[0x0B] != 0x01 || config[0x0A] != 0x80)
        return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    EFI_PCI_IO_PROTOCOL *pci = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &gPciIoGuid, (VOID **)&pci, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    IDE_INIT_PRIVATE *p = PbAllocZero(sizeof *p);
    if (!p) {
        gBS->CloseProtocol(Controller, &gPciIoGuid, This->DriverBindingHandle, Controller);
        return EFI_OUT_OF_RESOURCES;
    }
    p->Signature = IDE_INIT_SIGNATURE;
    p->Init.GetChannelInfo = getChannelInfo;
    p->Init.NotifyPhase = notifyPhase;
    p->Init.SubmitData = submitData;
    p->Init.DisqualifyMode = disqualifyMode;
    p->Init.CalculateMode = calculateMode;
    p->Init.SetTiming = setTiming;
    p->Init.EnumAll = FALSE;
    p->Init.ChannelCount = 1;
    p->PciIo = pci;
    s = gBS->InstallMultipleProtocolInterfaces(&Controller, &gPrivateGuid, p, &gInitGuid, &p->Init, NULL);
    if (EFI_ERROR(s)) {
        PbFree(p);
        gBS->CloseProtocol(Controller, &gPciIoGuid, This->DriverBindingHandle, Controller);
    }
    return s;
}

static EFI_STATUS EFIAPI stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                              EFI_HANDLE *Children)
{
    (void)Count;
    (void)Children;
    IDE_INIT_PRIVATE *p = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Controller, &gPrivateGuid, (VOID **)&p);
    if (EFI_ERROR(s))
        return s;
    s = gBS->UninstallMultipleProtocolInterfaces(Controller, &gPrivateGuid, p, &gInitGuid, &p->Init, NULL);
    if (EFI_ERROR(s))
        return s;
    gBS->CloseProtocol(Controller, &gPciIoGuid, This->DriverBindingHandle, Controller);
    p->Signature = 0;
    PbFree(p);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI driverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    return PbEnglishName(Language, Name, (CHAR16 *)u"Add-in SATA IDE Controller Init Driver");
}

static EFI_STATUS EFIAPI controllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                        CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    (void)Controller;
    (void)Child;
    return PbEnglishName(Language, Name, (CHAR16 *)u"Add-in SATA IDE Controller");
}

static EFI_DRIVER_BINDING_PROTOCOL gBinding = {supported, start, stop, 0x10, NULL, NULL};
static EFI_COMPONENT_NAME_PROTOCOL gName = {driverName, controllerName, (CHAR8 *)"eng"};

EFI_STATUS IdeInitEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &gBinding, &gName);
}
