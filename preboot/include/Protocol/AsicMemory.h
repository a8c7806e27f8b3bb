/* ASIC_MEMORY_PROTOCOL (AsicBus): pages of the ASIC's own memory (BAR 1), on the ASIC's
   controller handle. Page n is at device address n x 4096; page 0 is never handed out. */
#ifndef PROTOCOL_ASIC_MEMORY_H
#define PROTOCOL_ASIC_MEMORY_H

#include "Uefi.h"

// clang-format off
#define ASIC_MEMORY_PROTOCOL_GUID {0xA8102430, 0x1252, 0x42CE, {0xAC, 0xD6, 0x0A, 0xEF, 0xB0, 0x29, 0x99, 0x74}}
// clang-format on

#define ASIC_ALLOCATE_ANY_PAGES 0u
#define ASIC_ALLOCATE_MAX_ADDRESS 1u /* EFI_UNSUPPORTED */
#define ASIC_ALLOCATE_ADDRESS 2u

typedef struct _ASIC_MEMORY_PROTOCOL ASIC_MEMORY_PROTOCOL;
struct _ASIC_MEMORY_PROTOCOL {
    /* Type above: *Address is the wanted page-aligned address for type 2, the first page's
       device address on return. */
    EFI_STATUS(EFIAPI *Allocate)(ASIC_MEMORY_PROTOCOL *This, UINT32 Type, UINTN Pages, EFI_PHYSICAL_ADDRESS *Address);
    /* Frees the allocated block that starts at Address with exactly Pages pages. */
    EFI_STATUS(EFIAPI *Free)(ASIC_MEMORY_PROTOCOL *This, EFI_PHYSICAL_ADDRESS Address, UINTN Pages);
};

#endif
