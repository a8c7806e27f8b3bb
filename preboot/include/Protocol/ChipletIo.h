/* ChipletIo (AsicBus): the register window of one function block of the ASIC on a child handle
   ("usbd", "umac", "tlvi"), whose device path ends in a hardware vendor node of 28 bytes: this
   protocol's GUID, the 4 tag bytes, a 32-bit zero. Width codes as PCI I/O: 0 8-bit, 1 16-bit,
   2 32-bit, 3 64-bit; offsets inside the window. */
#ifndef PROTOCOL_CHIPLET_IO_H
#define PROTOCOL_CHIPLET_IO_H

#include "Uefi.h"

// clang-format off
#define CHIPLET_IO_PROTOCOL_GUID {0xE55927E8, 0x2170, 0x4CBA, {0x83, 0xE1, 0x71, 0x11, 0xBF, 0x22, 0x3A, 0x10}}
// clang-format on

#define CHIPLET_WIDTH_8 0u
#define CHIPLET_WIDTH_16 1u
#define CHIPLET_WIDTH_32 2u
#define CHIPLET_WIDTH_64 3u

#pragma pack(push, 1)
typedef struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    EFI_GUID Guid;
    CHAR8 Tag[4];
    UINT32 Zero;
} CHIPLET_DEVICE_PATH_NODE;
#pragma pack(pop)

typedef struct _CHIPLET_IO_PROTOCOL CHIPLET_IO_PROTOCOL;
struct _CHIPLET_IO_PROTOCOL {
    EFI_STATUS(EFIAPI *MemRead)(CHIPLET_IO_PROTOCOL *This, UINT32 Width, UINT64 Offset, UINTN Count, VOID *Buffer);
    EFI_STATUS(EFIAPI *MemWrite)(CHIPLET_IO_PROTOCOL *This, UINT32 Width, UINT64 Offset, UINTN Count, VOID *Buffer);
    EFI_STATUS(EFIAPI *PollMem)
    (CHIPLET_IO_PROTOCOL *This, UINT32 Width, UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result);
    EFI_STATUS(EFIAPI *Map)
    (CHIPLET_IO_PROTOCOL *This, UINT32 Operation, VOID *HostAddress, UINTN *NumberOfBytes,
     EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping);
    EFI_STATUS(EFIAPI *Unmap)(CHIPLET_IO_PROTOCOL *This, VOID *Mapping);
    EFI_STATUS(EFIAPI *AllocateBuffer)(CHIPLET_IO_PROTOCOL *This, UINTN Pages, VOID **Block);
    EFI_STATUS(EFIAPI *FreeBuffer)(CHIPLET_IO_PROTOCOL *This, VOID *Block);
    EFI_STATUS(EFIAPI *BlockRead)
    (CHIPLET_IO_PROTOCOL *This, VOID *Block, UINT32 Width, UINT64 Offset, UINTN Count, VOID *Buffer);
    EFI_STATUS(EFIAPI *BlockWrite)
    (CHIPLET_IO_PROTOCOL *This, VOID *Block, UINT32 Width, UINT64 Offset, UINTN Count, VOID *Buffer);
    EFI_STATUS(EFIAPI *BlockPoll)
    (CHIPLET_IO_PROTOCOL *This, VOID *Block, UINT32 Width, UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay,
     UINT64 *Result);
    EFI_STATUS(EFIAPI *Reserved)(CHIPLET_IO_PROTOCOL *This);
};

#endif
