/* The platform's ATA pass-through protocol and the device-path nodes of its disks.
   - PassThru(Port, PortMultiplierPort, Packet, Event): runs one command on the device that the
     device/head register's device bit (0x10: slave) chooses on Port when PortMultiplierPort is 0
     or 0xFFFF; 1 chooses the slave. Blocking (Event is ignored), no time-out. EFI_SUCCESS when the device ended the command
     without the error bit; EFI_DEVICE_ERROR when it set it (the status block holds the status and
     error registers, error 0x04 for an aborted command) or when it lost power; EFI_NOT_FOUND for
     a port or device that holds no disk; EFI_BAD_BUFFER_SIZE for a data transfer shorter than
     the command's 512 bytes; EFI_INVALID_PARAMETER without a command or status block.
   - The return-response protocol (0xFF) transfers nothing and answers the device's current
     status register (bit 7 busy) in the status block.
   - GetNextPort (from 0xFFFF) walks the ports that hold a disk in ascending order, GetNextDevice
     (from 0xFFFF) a port's devices (0 master, 1 slave); both answer EFI_NOT_FOUND past the last
     and EFI_INVALID_PARAMETER for a value they did not hand out.
   - BuildDevicePath, GetDevice, ResetPort and ResetDevice answer EFI_UNSUPPORTED. */
#ifndef UEFI_ATA_PASS_THRU_H
#define UEFI_ATA_PASS_THRU_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EFI_ATA_PASS_THRU_PROTOCOL_GUID                                                \
    {                                                                                  \
        0x1D3DE7F0, 0x0807, 0x424F, { 0xAA, 0x69, 0x11, 0xA5, 0x4E, 0x19, 0xA4, 0x6F } \
    }

#define ACPI_DEVICE_PATH 0x02
#define ACPI_DP 0x01
#define HW_PCI_DP 0x01
#define MESSAGING_DEVICE_PATH 0x03
#define MSG_ATAPI_DP 0x01
#define MSG_SATA_DP 0x12
#define PCI_ROOT_HID 0x0A0341D0u /* EISA PNP0A03 */

#pragma pack(push, 1)
typedef struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    UINT32 HID;
    UINT32 UID;
} ACPI_HID_DEVICE_PATH;

typedef struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    UINT8 Function;
    UINT8 Device;
} PCI_DEVICE_PATH;

typedef struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    UINT8 PrimarySecondary; /* 0 primary, 1 secondary */
    UINT8 SlaveMaster; /* 0 master, 1 slave */
    UINT16 Lun;
} ATAPI_DEVICE_PATH;

typedef struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    UINT16 HBAPortNumber;
    UINT16 PortMultiplierPortNumber;
    UINT16 Lun;
} SATA_DEVICE_PATH;
#pragma pack(pop)

typedef struct {
    UINT8 Reserved1[2];
    UINT8 AtaCommand;
    UINT8 AtaFeatures;
    UINT8 AtaSectorNumber; /* LBA low */
    UINT8 AtaCylinderLow; /* LBA mid */
    UINT8 AtaCylinderHigh; /* LBA high */
    UINT8 AtaDeviceHead;
    UINT8 AtaSectorNumberExp;
    UINT8 AtaCylinderLowExp;
    UINT8 AtaCylinderHighExp;
    UINT8 AtaFeaturesExp;
    UINT8 AtaSectorCount;
    UINT8 AtaSectorCountExp;
    UINT8 Reserved2[6];
} EFI_ATA_COMMAND_BLOCK;

typedef struct {
    UINT8 Reserved1[2];
    UINT8 AtaStatus;
    UINT8 AtaError;
    UINT8 AtaSectorNumber;
    UINT8 AtaCylinderLow;
    UINT8 AtaCylinderHigh;
    UINT8 AtaDeviceHead;
    UINT8 AtaSectorNumberExp;
    UINT8 AtaCylinderLowExp;
    UINT8 AtaCylinderHighExp;
    UINT8 Reserved2;
    UINT8 AtaSectorCount;
    UINT8 AtaSectorCountExp;
    UINT8 Reserved3[6];
} EFI_ATA_STATUS_BLOCK;

#define EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA 0x03
#define EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN 0x04
#define EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT 0x05
#define EFI_ATA_PASS_THRU_PROTOCOL_DEVICE_RESET 0x09
#define EFI_ATA_PASS_THRU_PROTOCOL_RETURN_RESPONSE 0xFF

#define EFI_ATA_PASS_THRU_LENGTH_BYTES 0x80
#define EFI_ATA_PASS_THRU_LENGTH_NO_DATA_TRANSFER 0x00

#define ATA_STS_BSY 0x80
#define ATA_STS_DRDY 0x40
#define ATA_STS_ERR 0x01
#define ATA_ERR_ABRT 0x04

typedef struct {
    EFI_ATA_STATUS_BLOCK *Asb;
    EFI_ATA_COMMAND_BLOCK *Acb;
    UINT64 Timeout;
    VOID *InDataBuffer;
    VOID *OutDataBuffer;
    UINT32 InTransferLength;
    UINT32 OutTransferLength;
    UINT8 Protocol;
    UINT8 Length;
} EFI_ATA_PASS_THRU_COMMAND_PACKET;

typedef struct {
    UINT32 Attributes;
    UINT32 IoAlign;
} EFI_ATA_PASS_THRU_MODE;

typedef struct _EFI_ATA_PASS_THRU_PROTOCOL EFI_ATA_PASS_THRU_PROTOCOL;
struct _EFI_ATA_PASS_THRU_PROTOCOL {
    EFI_ATA_PASS_THRU_MODE *Mode;
    EFI_STATUS(EFIAPI *PassThru)
    (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort, EFI_ATA_PASS_THRU_COMMAND_PACKET *Packet,
     EFI_EVENT Event);
    EFI_STATUS(EFIAPI *GetNextPort)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 *Port);
    EFI_STATUS(EFIAPI *GetNextDevice)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 *PortMultiplierPort);
    EFI_STATUS(EFIAPI *BuildDevicePath)
    (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
    EFI_STATUS(EFIAPI *GetDevice)
    (EFI_ATA_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT16 *Port, UINT16 *PortMultiplierPort);
    EFI_STATUS(EFIAPI *ResetPort)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port);
    EFI_STATUS(EFIAPI *ResetDevice)(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort);
};

#ifdef __cplusplus
}
#endif

#endif
