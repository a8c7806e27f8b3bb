/* The platform IDE bus driver's controller-initialisation protocol, which a controller's own
   driver installs: channels and devices, the identification data the bus driver submits, the
   modes it disqualifies, and the transfer modes and timing the controller driver computes. Channel
   and device are bytes; the mode record is 44 bytes (caller frees what CalculateMode allocates). */
#ifndef UEFI_IDE_INIT_H
#define UEFI_IDE_INIT_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EFI_IDE_CONTROLLER_INIT_PROTOCOL_GUID                                          \
    {                                                                                  \
        0xA1E37052, 0x80D9, 0x4E65, { 0xA3, 0x17, 0x3E, 0x9A, 0x55, 0xC4, 0x3E, 0xC9 } \
    }

typedef struct {
    BOOLEAN Valid;
    UINT32 Mode;
} EFI_ATA_TRANSFER_MODE;

typedef struct {
    UINT32 TransferProtocol;
    UINT32 Mode;
} EFI_ATA_EXTENDED_MODE;

typedef struct {
    EFI_ATA_TRANSFER_MODE PioMode;
    EFI_ATA_TRANSFER_MODE SingleWordDmaMode;
    EFI_ATA_TRANSFER_MODE MultiWordDmaMode;
    EFI_ATA_TRANSFER_MODE UdmaMode;
    UINT32 ExtModeCount;
    EFI_ATA_EXTENDED_MODE ExtMode[1];
} EFI_ATA_COLLECTIVE_MODE;

typedef struct _EFI_IDE_CONTROLLER_INIT_PROTOCOL EFI_IDE_CONTROLLER_INIT_PROTOCOL;
struct _EFI_IDE_CONTROLLER_INIT_PROTOCOL {
    EFI_STATUS(EFIAPI *GetChannelInfo)
    (EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT8 Channel, BOOLEAN *Enabled, UINT8 *MaxDevices);
    EFI_STATUS(EFIAPI *NotifyPhase)(EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT32 Phase, UINT8 Channel);
    EFI_STATUS(EFIAPI *SubmitData)
    (EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT8 Channel, UINT8 Device, VOID *IdentifyData);
    EFI_STATUS(EFIAPI *DisqualifyMode)
    (EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT8 Channel, UINT8 Device, EFI_ATA_COLLECTIVE_MODE *BadModes);
    EFI_STATUS(EFIAPI *CalculateMode)
    (EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT8 Channel, UINT8 Device, EFI_ATA_COLLECTIVE_MODE **SupportedModes);
    EFI_STATUS(EFIAPI *SetTiming)
    (EFI_IDE_CONTROLLER_INIT_PROTOCOL *This, UINT8 Channel, UINT8 Device, EFI_ATA_COLLECTIVE_MODE *Modes);
    BOOLEAN EnumAll;
    UINT8 ChannelCount;
};

#ifdef __cplusplus
}
#endif

#endif
