/* The platform's extended SPI flash protocol: every SPI flash device of the board by index (the
   on-board part and, when fitted, the add-in flash card), and the flash-map hand-off block in the
   HOB list that the configuration table names.
   - Devices: the count, the device the system booted from and the on-board device's index.
   - ReadId: up to 3 JEDEC identification bytes; EFI_NOT_FOUND for a device that is not fitted.
   - GetCapabilities: the size in bytes, the erase block sizes (in: the room in BlockSizes, out:
     the number; EFI_BUFFER_TOO_SMALL when the room is short) and the maker's name; any output
     may be null.
   - Read, Write (a write only clears bits, as the medium does), Erase (4 KiB aligned offset and
     length; the bytes become 0xFF): ranges outside the device are EFI_INVALID_PARAMETER.
   Calls complete at once; each program or erase takes virtual time. */
#ifndef UEFI_SPI_FLASH_H
#define UEFI_SPI_FLASH_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define EXTENDED_SPI_FLASH_PROTOCOL_GUID {0xFD25821A, 0x2F0E, 0x4751, {0x88, 0x69, 0xA2, 0x24, 0xAC, 0x34, 0x9F, 0x8F}}
#define SPI_FLASH_MAP_HOB_GUID {0x38CC0E68, 0x7B38, 0x42A4, {0x97, 0x76, 0xBF, 0x2B, 0x9F, 0xCD, 0x48, 0xD7}}
#define EFI_HOB_LIST_GUID {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}
// clang-format on

typedef struct {
    UINT32 Count;
    UINT32 BootDevice;
    UINT32 OnboardDevice;
} SPI_FLASH_DEVICE_TABLE;

typedef struct _EXTENDED_SPI_FLASH_PROTOCOL EXTENDED_SPI_FLASH_PROTOCOL;
struct _EXTENDED_SPI_FLASH_PROTOCOL {
    UINTN Revision;
    SPI_FLASH_DEVICE_TABLE *Devices;
    EFI_STATUS(EFIAPI *ReadId)(EXTENDED_SPI_FLASH_PROTOCOL *This, UINT32 Device, UINT32 Length, UINT8 *Buffer);
    EFI_STATUS(EFIAPI *GetCapabilities)
    (EXTENDED_SPI_FLASH_PROTOCOL *This, UINT32 Device, UINT32 *Size, UINT32 *BlockSizeCount, UINT32 *BlockSizes,
     CHAR8 **Manufacturer);
    EFI_STATUS(EFIAPI *Read)
    (EXTENDED_SPI_FLASH_PROTOCOL *This, UINT32 Device, UINT32 Offset, UINT32 Length, VOID *Buffer);
    EFI_STATUS(EFIAPI *Write)
    (EXTENDED_SPI_FLASH_PROTOCOL *This, UINT32 Device, UINT32 Offset, UINT32 Length, VOID *Buffer);
    EFI_STATUS(EFIAPI *Erase)(EXTENDED_SPI_FLASH_PROTOCOL *This, UINT32 Device, UINT32 Offset, UINT32 Length);
};

/* The HOB list: generic headers, each HOB HobLength bytes; a GUID extension HOB carries its GUID
   after the header, then its data; the list ends with an end HOB. */
typedef struct {
    UINT16 HobType;
    UINT16 HobLength;
    UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004u
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFFu

/* The flash-map block's data: entries of region id, offset in the flash and size. */
typedef struct {
    UINT32 RegionId;
    UINT32 Offset;
    UINT32 Size;
} SPI_FLASH_MAP_ENTRY;
#define SPI_FLASH_REGION_NV 3u

#ifdef __cplusplus
}
#endif

#endif
