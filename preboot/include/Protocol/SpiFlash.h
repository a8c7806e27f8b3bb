/* SPI_FLASH_PROTOCOL: raw access to the boot flash (SpiFlash). The interface is one function.
   The flash address of every cycle is Offset + SPI_FLASH_BIOS_BASE. */
#ifndef PROTOCOL_SPI_FLASH_H
#define PROTOCOL_SPI_FLASH_H

#include "Uefi.h"

// clang-format off
#define SPI_FLASH_PROTOCOL_GUID {0x95823E5F, 0x5C35, 0x4C4D, {0xA9, 0x9E, 0x34, 0x2A, 0x22, 0x3B, 0x5E, 0x8C}}
// clang-format on

#define SPI_FLASH_READ 0u /* *Size bytes at Offset into Buffer */
#define SPI_FLASH_PROGRAM 1u /* *Size bytes of Buffer to Offset (erased bytes) */
#define SPI_FLASH_ERASE 2u /* the 4 KiB sector (*Size at most 4096) or 64 KiB block holding Offset */
#define SPI_FLASH_IDENTIFY 3u /* the first 4 bytes of the JEDEC identification into Buffer */
#define SPI_FLASH_BIOS_BASE 0x200000u

typedef struct _SPI_FLASH_PROTOCOL SPI_FLASH_PROTOCOL;
/* EFI_SUCCESS, EFI_DEVICE_ERROR (no access grant, or the controller or the part never became
   ready), EFI_UNSUPPORTED (another Type), EFI_WRITE_PROTECTED (a program or erase after
   ExitBootServices), EFI_INVALID_PARAMETER. *Size is not changed. */
typedef EFI_STATUS(EFIAPI *SPI_FLASH_ACCESS)(SPI_FLASH_PROTOCOL *This, UINT32 Type, UINT32 Offset, UINTN *Size,
                                             VOID *Buffer);
struct _SPI_FLASH_PROTOCOL {
    SPI_FLASH_ACCESS Access;
};

#endif
