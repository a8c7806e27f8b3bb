/* EFI_SMBUS_HC_PROTOCOL (SmbusHost): SMBus transactions, address resolution and host-notify
   callbacks on the chipset's SMBus controller. */
#ifndef PROTOCOL_SMBUS_HC_H
#define PROTOCOL_SMBUS_HC_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define EFI_SMBUS_HC_PROTOCOL_GUID {0xE49D33ED, 0x513D, 0x4634, {0xB6, 0x98, 0x6F, 0x55, 0xAA, 0x75, 0x1C, 0x1B}}
// clang-format on

typedef struct {
    UINTN SmbusDeviceAddress : 7;
} EFI_SMBUS_DEVICE_ADDRESS;
typedef UINTN EFI_SMBUS_DEVICE_COMMAND;

typedef enum {
    EfiSmbusQuickRead,
    EfiSmbusQuickWrite,
    EfiSmbusReceiveByte,
    EfiSmbusSendByte,
    EfiSmbusReadByte,
    EfiSmbusWriteByte,
    EfiSmbusReadWord,
    EfiSmbusWriteWord,
    EfiSmbusReadBlock,
    EfiSmbusWriteBlock,
    EfiSmbusProcessCall,
    EfiSmbusBWBRProcessCall
} EFI_SMBUS_OPERATION;

typedef struct {
    UINT32 VendorSpecificId;
    UINT16 SubsystemDeviceId;
    UINT16 SubsystemVendorId;
    UINT16 Interface;
    UINT16 DeviceId;
    UINT16 VendorId;
    UINT8 VendorRevision;
    UINT8 DeviceCapabilities;
} EFI_SMBUS_UDID;

typedef struct {
    EFI_SMBUS_DEVICE_ADDRESS SmbusDeviceAddress;
    EFI_SMBUS_UDID SmbusDeviceUdid;
} EFI_SMBUS_DEVICE_MAP;

typedef EFI_STATUS(EFIAPI *EFI_SMBUS_NOTIFY_FUNCTION)(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data);

typedef struct _EFI_SMBUS_HC_PROTOCOL EFI_SMBUS_HC_PROTOCOL;
struct _EFI_SMBUS_HC_PROTOCOL {
    EFI_STATUS(EFIAPI *Execute)
    (EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
     EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length, VOID *Buffer);
    EFI_STATUS(EFIAPI *ArpDevice)
    (EFI_SMBUS_HC_PROTOCOL *This, BOOLEAN ArpAll, EFI_SMBUS_UDID *SmbusUdid, EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress);
    EFI_STATUS(EFIAPI *GetArpMap)(EFI_SMBUS_HC_PROTOCOL *This, UINTN *Length, EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap);
    EFI_STATUS(EFIAPI *Notify)
    (EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
     EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction);
};

#ifdef __cplusplus
}
#endif

#endif
