/* EEPROM_IO_PROTOCOL (VarStoreBound): raw access to the board's EEPROM, on the controller that
   carries IcbVariable. */
#ifndef PROTOCOL_EEPROM_IO_H
#define PROTOCOL_EEPROM_IO_H

#include "Uefi.h"

// clang-format off
#define EEPROM_IO_PROTOCOL_GUID {0x99DAC031, 0xD267, 0x461C, {0xB3, 0xAF, 0xC2, 0x32, 0x80, 0x42, 0xCF, 0xB5}}
// clang-format on

typedef struct _EEPROM_IO_PROTOCOL EEPROM_IO_PROTOCOL;
struct _EEPROM_IO_PROTOCOL {
    UINT32 Revision; /* 1 */
    EFI_STATUS(EFIAPI *Read)(EEPROM_IO_PROTOCOL *This, UINT32 Offset, UINT32 Length, VOID *Buffer);
    /* One attempt of page writes, each acknowledged by the part. */
    EFI_STATUS(EFIAPI *Write)(EEPROM_IO_PROTOCOL *This, UINT32 Offset, UINT32 Length, VOID *Buffer);
    /* The part's bus address (8-bit notation) and size in bytes. */
    EFI_STATUS(EFIAPI *GetInfo)(EEPROM_IO_PROTOCOL *This, UINT32 *Address, UINT32 *Size);
};

#endif
