/* ASIC_I2C_PROTOCOL and ASIC_I2C_BLOCK_PROTOCOL (AsicBus): the ASIC's I2C controller, on the
   ASIC's controller handle. */
#ifndef PROTOCOL_ASIC_I2C_H
#define PROTOCOL_ASIC_I2C_H

#include "Uefi.h"

// clang-format off
#define ASIC_I2C_PROTOCOL_GUID {0x0DF7B6F5, 0x29A8, 0x43AB, {0xBA, 0x32, 0xEF, 0xA5, 0x7E, 0xB6, 0x74, 0x33}}
#define ASIC_I2C_BLOCK_PROTOCOL_GUID {0xD625014B, 0x17E2, 0x4D31, {0xA8, 0x10, 0xC6, 0x92, 0x33, 0xD8, 0xCA, 0x9C}}
// clang-format on

#define ASIC_I2C_MODE_REG8 0u
#define ASIC_I2C_MODE_REG16 1u

typedef struct _ASIC_I2C_PROTOCOL ASIC_I2C_PROTOCOL;
struct _ASIC_I2C_PROTOCOL {
    UINT32 Reserved; /* 0 */
    /* One register byte of the 7-bit Device; Mode ASIC_I2C_MODE_*. */
    EFI_STATUS(EFIAPI *ReadByte)(ASIC_I2C_PROTOCOL *This, UINT8 Device, UINT16 Register, UINT32 Mode, UINT8 *Byte);
    EFI_STATUS(EFIAPI *WriteByte)(ASIC_I2C_PROTOCOL *This, UINT8 Device, UINT16 Register, UINT32 Mode, UINT8 *Byte);
};

/* Limits of the block transfers: address bytes, read and write lengths (minimum, maximum). */
typedef struct {
    UINT32 MinAddressBytes, MaxAddressBytes;
    UINT32 MinRead, MaxRead;
    UINT32 MinWrite, MaxWrite;
} ASIC_I2C_CAPABILITY;

#define ASIC_I2C_BLOCK_REVISION 0x20000u

typedef struct _ASIC_I2C_BLOCK_PROTOCOL ASIC_I2C_BLOCK_PROTOCOL;
struct _ASIC_I2C_BLOCK_PROTOCOL {
    UINT32 Revision;
    const ASIC_I2C_CAPABILITY *Capability;
    /* Write-then-read: the address (two bytes, high first, when AddressLength is 2, else one),
       then Length bytes read. Device in 8-bit notation (bit 0 clear). */
    EFI_STATUS(EFIAPI *Read)
    (ASIC_I2C_BLOCK_PROTOCOL *This, UINT8 Device, UINT32 AddressLength, UINT16 Address, UINT32 Length, UINT8 *Buffer);
    /* Buffer: the address byte(s), then the data; Length 6 means two address bytes. */
    EFI_STATUS(EFIAPI *Write)(ASIC_I2C_BLOCK_PROTOCOL *This, UINT8 Device, UINT32 Length, UINT8 *Buffer);
    EFI_STATUS(EFIAPI *Reserved1)(ASIC_I2C_BLOCK_PROTOCOL *This);
    EFI_STATUS(EFIAPI *Reserved2)(ASIC_I2C_BLOCK_PROTOCOL *This);
};

#endif
