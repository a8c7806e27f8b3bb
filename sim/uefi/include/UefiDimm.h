/* The platform's DIMM identification and PCI configuration interfaces that the memory test
   calls (none of them is produced by the modules).
   - EFI_QV_DIMM_ID_PROTOCOL.MapAddress (AddressLow, AddressHigh, Answer): TRUE when the platform
     knows the DIMM of the physical address; *Answer is its 1-based index.
   - EFI_INTEL_DIMM_TOOL_PROTOCOL.MapAddress: the same with *Answer = channel (bits 0 to 7) and
     DIMM within the channel (bits 8 to 15).
   - EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL: Pci.Read (This, Width, Address, Count, Buffer) reads
     configuration space at bus << 24 | device << 16 | function << 8 | register (a register above
     255 in bits 32 to 43 instead); Mem.Read reads memory (windows of devices); Configuration
     (This, Resources) hands out the bridge's QWORD address-space descriptors (type 0 memory,
     1 I/O, 2 bus numbers) ended by an end tag, owned by the bridge; SegmentNumber. The other
     entries answer EFI_UNSUPPORTED. */
#ifndef UEFI_DIMM_H
#define UEFI_DIMM_H

#include "Uefi.h"

// clang-format off
#define EFI_QV_DIMM_ID_PROTOCOL_GUID {0x9C2110CC, 0x3FFF, 0x4B2F, {0x8B, 0x82, 0xF9, 0xFF, 0x67, 0x40, 0x4A, 0xB2}}
#define EFI_INTEL_DIMM_TOOL_PROTOCOL_GUID {0xF4508F2E, 0xEAC2, 0x45C8, {0xB3, 0x02, 0x5A, 0x65, 0xF1, 0xDE, 0x33, 0x7F}}
#define EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID {0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}
// clang-format on

typedef BOOLEAN(EFIAPI *EFI_DIMM_MAP_ADDRESS)(UINT32 AddressLow, UINT32 AddressHigh, UINT32 *Answer);
typedef struct {
    EFI_DIMM_MAP_ADDRESS MapAddress;
} EFI_QV_DIMM_ID_PROTOCOL;
typedef struct {
    EFI_DIMM_MAP_ADDRESS MapAddress;
} EFI_INTEL_DIMM_TOOL_PROTOCOL;

typedef enum {
    EfiPciRbWidthUint8,
    EfiPciRbWidthUint16,
    EfiPciRbWidthUint32,
    EfiPciRbWidthUint64,
} EFI_PCI_ROOT_BRIDGE_IO_WIDTH;

typedef struct _EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_PCI_RB_IO_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_WIDTH Width,
                                              UINT64 Address, UINTN Count, VOID *Buffer);
typedef struct {
    EFI_PCI_RB_IO_MEM Read;
    EFI_PCI_RB_IO_MEM Write;
} EFI_PCI_RB_ACCESS;
typedef EFI_STATUS(EFIAPI *EFI_PCI_RB_UNSUPPORTED)(VOID);
struct _EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
    EFI_HANDLE ParentHandle;
    EFI_PCI_RB_UNSUPPORTED PollMem, PollIo;
    EFI_PCI_RB_ACCESS Mem, Io, Pci;
    EFI_PCI_RB_UNSUPPORTED CopyMem, Map, Unmap, AllocateBuffer, FreeBuffer, Flush, GetAttributes, SetAttributes;
    EFI_STATUS(EFIAPI *Configuration)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources);
    UINT32 SegmentNumber;
};

#pragma pack(push, 1)
typedef struct {
    UINT8 Descriptor; /* 0x8A */
    UINT16 Length; /* 0x2B */
    UINT8 ResourceType; /* 0 memory, 1 I/O, 2 bus numbers */
    UINT8 GeneralFlags, TypeSpecificFlags;
    UINT64 Granularity, Minimum, Maximum, TranslationOffset, AddressLength;
} EFI_QWORD_ADDRESS_DESCRIPTOR;
#pragma pack(pop)
#define EFI_ACPI_QWORD_DESCRIPTOR 0x8A
#define EFI_ACPI_END_TAG 0x79

#endif
