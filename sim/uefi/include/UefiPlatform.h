/* Platform interfaces of the formatter board beyond the UEFI tables: CPU I/O, the memory-space
   map of the DXE services, the runtime event groups, firmware volumes (block access and files)
   and the variable architectural markers. */
#ifndef UEFI_PLATFORM_H
#define UEFI_PLATFORM_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- CPU I/O ----
   Mem: memory-mapped registers at a CPU address. At boot time that is the physical address;
   after SetVirtualAddressMap a runtime register window is reached at its virtual address (as a
   load or store at that address would), and windows without the runtime attribute are gone.
   Io: I/O ports (0 to 0xFFFF). Count items of Width are moved, Buffer packed. A register that no
   device decodes reads all ones and ignores writes. */
// clang-format off
#define EFI_CPU_IO_PROTOCOL_GUID {0xB0732526, 0x38C8, 0x4B40, {0x88, 0x77, 0x61, 0xC7, 0xB0, 0x6A, 0xAC, 0x45}}
// clang-format on

typedef enum {
    EfiCpuIoWidthUint8,
    EfiCpuIoWidthUint16,
    EfiCpuIoWidthUint32,
    EfiCpuIoWidthUint64,
    EfiCpuIoWidthMaximum
} EFI_CPU_IO_PROTOCOL_WIDTH;

typedef struct _EFI_CPU_IO_PROTOCOL EFI_CPU_IO_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_CPU_IO_PROTOCOL_IO_MEM)(EFI_CPU_IO_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                                                       UINT64 Address, UINTN Count, VOID *Buffer);
typedef struct {
    EFI_CPU_IO_PROTOCOL_IO_MEM Read;
    EFI_CPU_IO_PROTOCOL_IO_MEM Write;
} EFI_CPU_IO_PROTOCOL_ACCESS;

struct _EFI_CPU_IO_PROTOCOL {
    EFI_CPU_IO_PROTOCOL_ACCESS Mem;
    EFI_CPU_IO_PROTOCOL_ACCESS Io;
};

/* ---- Memory attributes and the memory-space map (DXE services) ---- */
#define EFI_MEMORY_UC 0x0000000000000001ull
#define EFI_MEMORY_WC 0x0000000000000002ull
#define EFI_MEMORY_WT 0x0000000000000004ull
#define EFI_MEMORY_WB 0x0000000000000008ull
#define EFI_MEMORY_RUNTIME 0x8000000000000000ull

// clang-format off
#define DXE_SERVICES_TABLE_GUID {0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}}
// clang-format on
#define DXE_SERVICES_SIGNATURE 0x565245535f455844ull

typedef enum {
    EfiGcdMemoryTypeNonExistent,
    EfiGcdMemoryTypeReserved,
    EfiGcdMemoryTypeSystemMemory,
    EfiGcdMemoryTypeMemoryMappedIo,
    EfiGcdMemoryTypeMaximum
} EFI_GCD_MEMORY_TYPE;

typedef struct {
    EFI_PHYSICAL_ADDRESS BaseAddress;
    UINT64 Length;
    UINT64 Capabilities;
    UINT64 Attributes;
    EFI_GCD_MEMORY_TYPE GcdMemoryType;
    EFI_HANDLE ImageHandle;
    EFI_HANDLE DeviceHandle;
} EFI_GCD_MEMORY_SPACE_DESCRIPTOR;

typedef enum {
    EfiGcdAllocateAnySearchBottomUp,
    EfiGcdAllocateMaxAddressSearchBottomUp,
    EfiGcdAllocateAddress,
    EfiGcdAllocateAnySearchTopDown,
    EfiGcdAllocateMaxAddressSearchTopDown,
    EfiGcdMaxAllocateType
} EFI_GCD_ALLOCATE_TYPE;

typedef enum { EfiGcdIoTypeNonExistent, EfiGcdIoTypeReserved, EfiGcdIoTypeIo, EfiGcdIoTypeMaximum } EFI_GCD_IO_TYPE;

typedef struct {
    EFI_PHYSICAL_ADDRESS BaseAddress;
    UINT64 Length;
    EFI_GCD_IO_TYPE GcdIoType;
    EFI_HANDLE ImageHandle;
    EFI_HANDLE DeviceHandle;
} EFI_GCD_IO_SPACE_DESCRIPTOR;

/* The memory and I/O space maps: the ranges added, each allocation a range of its own carved out
   of a free range of its type (an image handle is required; Alignment is a power of two's
   exponent; the search types keep below *BaseAddress for the "MaxAddress" ones), Free merges it
   back. The dispatcher services are not served. */
typedef struct {
    EFI_TABLE_HEADER Hdr;
    EFI_STATUS(EFIAPI *AddMemorySpace)
    (EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Capabilities);
    EFI_STATUS(EFIAPI *AllocateMemorySpace)
    (UINTN GcdAllocateType, EFI_GCD_MEMORY_TYPE GcdMemoryType, UINTN Alignment, UINT64 Length,
     EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
    EFI_STATUS(EFIAPI *FreeMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
    EFI_STATUS(EFIAPI *RemoveMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
    EFI_STATUS(EFIAPI *GetMemorySpaceDescriptor)
    (EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
    EFI_STATUS(EFIAPI *SetMemorySpaceAttributes)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes);
    EFI_STATUS(EFIAPI *GetMemorySpaceMap)(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
    EFI_STATUS(EFIAPI *AddIoSpace)(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
    EFI_STATUS(EFIAPI *AllocateIoSpace)
    (UINTN GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType, UINTN Alignment, UINT64 Length,
     EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
    EFI_STATUS(EFIAPI *FreeIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
    EFI_STATUS(EFIAPI *RemoveIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
    EFI_STATUS(EFIAPI *GetIoSpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
    EFI_STATUS(EFIAPI *GetIoSpaceMap)(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);
    VOID *DispatcherServices[4];
} DXE_SERVICES;

/* ---- Runtime events ----
   Events of type EVT_SIGNAL_EXIT_BOOT_SERVICES or in the group below are signalled by
   ExitBootServices; EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE events and the group below by
   SetVirtualAddressMap, while ConvertPointer may be called. */
// clang-format off
#define EFI_EVENT_GROUP_EXIT_BOOT_SERVICES {0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}}
#define EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE {0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}}
// clang-format on
#define EFI_OPTIONAL_PTR 0x00000001u

/* ---- Variable services markers (no interfaces) ---- */
// clang-format off
#define EFI_VARIABLE_ARCH_PROTOCOL_GUID {0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}
#define EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID {0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}}
// clang-format on

/* ---- Firmware volumes ----
   A volume begins with this header; the block map follows it, closed by a {0, 0} entry. The
   header's 16-bit words (HeaderLength bytes) sum to 0. */
#define EFI_FVH_SIGNATURE 0x4856465Fu /* "_FVH" */
// clang-format off
#define EFI_FIRMWARE_FILE_SYSTEM2_GUID {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}}
// clang-format on

#pragma pack(push, 1)
typedef struct {
    UINT32 NumBlocks;
    UINT32 Length;
} EFI_FV_BLOCK_MAP_ENTRY;

typedef struct {
    UINT8 ZeroVector[16];
    EFI_GUID FileSystemGuid;
    UINT64 FvLength;
    UINT32 Signature;
    UINT32 Attributes;
    UINT16 HeaderLength;
    UINT16 Checksum;
    UINT16 ExtHeaderOffset;
    UINT8 Reserved;
    UINT8 Revision;
    EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
} EFI_FIRMWARE_VOLUME_HEADER;

/* Files of a volume with the file system EFI_FIRMWARE_FILE_SYSTEM2_GUID follow the header,
   each 8-byte aligned: this header, then the file's sections (each a 4-byte header of a 24-bit
   size, header included, and a type, 4-byte aligned). A file is present when its State is
   EFI_FILE_STATE_VALID; free space reads 0xFF. */
typedef struct {
    EFI_GUID Name;
    UINT16 IntegrityCheck;
    UINT8 Type;
    UINT8 Attributes;
    UINT8 Size[3]; /* the whole file, header included */
    UINT8 State;
} EFI_FFS_FILE_HEADER;

typedef struct {
    UINT8 Size[3];
    UINT8 Type;
} EFI_COMMON_SECTION_HEADER;
#pragma pack(pop)

#define EFI_FILE_STATE_VALID 0xF8u
#define EFI_FV_FILETYPE_RAW 0x01u
#define EFI_FV_FILETYPE_FREEFORM 0x02u
#define EFI_FV_FILETYPE_APPLICATION 0x09u
#define EFI_SECTION_PE32 0x10u
#define EFI_SECTION_RAW 0x19u

/* Block access to a volume (the variable store's flash). Read and Write move *NumBytes bytes at
   Offset of block Lba and never cross the block's end (*NumBytes is cut to it and
   EFI_BAD_BUFFER_SIZE returned); a write only clears bits, as on the flash. EraseBlocks takes
   (Lba, count) pairs closed by EFI_LBA_LIST_TERMINATOR and sets those blocks to 0xFF. */
// clang-format off
#define EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID {0x8F644FA9, 0xE850, 0x4DB1, {0x9C, 0xE2, 0x0B, 0x44, 0x69, 0x8E, 0x8D, 0xA4}}
// clang-format on
#define EFI_LBA_LIST_TERMINATOR 0xFFFFFFFFFFFFFFFFull

typedef struct _EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL;
struct _EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL {
    EFI_STATUS(EFIAPI *GetAttributes)(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, UINT32 *Attributes);
    EFI_STATUS(EFIAPI *SetAttributes)(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, UINT32 *Attributes);
    EFI_STATUS(EFIAPI *GetPhysicalAddress)(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, EFI_PHYSICAL_ADDRESS *Address);
    EFI_STATUS(EFIAPI *GetBlockSize)
    (EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, EFI_LBA Lba, UINTN *BlockSize, UINTN *NumberOfBlocks);
    EFI_STATUS(EFIAPI *Read)
    (EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, EFI_LBA Lba, UINTN Offset, UINTN *NumBytes, UINT8 *Buffer);
    EFI_STATUS(EFIAPI *Write)
    (EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, EFI_LBA Lba, UINTN Offset, UINTN *NumBytes, UINT8 *Buffer);
    EFI_STATUS(EFIAPI *EraseBlocks)(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, ...);
    EFI_HANDLE ParentHandle;
};

/* Files of a volume. ReadFile with *Buffer null allocates pool memory for the whole file (its
   sections, without the file header), which the caller frees; with a buffer it fills at most
   *BufferSize bytes (EFI_WARN_BUFFER_TOO_SMALL when cut). ReadSection returns the data of the
   SectionInstance-th section of SectionType, the same way. GetNextFile walks the files: Key
   (KeySize bytes) starts zeroed; FileType 0 matches any type. EFI_NOT_FOUND when a file is not
   there or the walk ends. */
// clang-format off
#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID {0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}}
// clang-format on

typedef struct _EFI_FIRMWARE_VOLUME2_PROTOCOL EFI_FIRMWARE_VOLUME2_PROTOCOL;
struct _EFI_FIRMWARE_VOLUME2_PROTOCOL {
    EFI_STATUS(EFIAPI *GetVolumeAttributes)(EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT64 *Attributes);
    EFI_STATUS(EFIAPI *SetVolumeAttributes)(EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT64 *Attributes);
    EFI_STATUS(EFIAPI *ReadFile)
    (EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize, UINT8 *FoundType,
     UINT32 *FileAttributes, UINT32 *AuthenticationStatus);
    EFI_STATUS(EFIAPI *ReadSection)
    (EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, UINT8 SectionType, UINTN SectionInstance,
     VOID **Buffer, UINTN *BufferSize, UINT32 *AuthenticationStatus);
    EFI_STATUS(EFIAPI *WriteFile)
    (EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles, UINT32 WritePolicy, VOID *FileData);
    EFI_STATUS(EFIAPI *GetNextFile)
    (EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, UINT8 *FileType, EFI_GUID *NameGuid, UINT32 *Attributes,
     UINTN *Size);
    EFI_STATUS(EFIAPI *GetInfo)
    (EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
    EFI_STATUS(EFIAPI *SetInfo)
    (EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize, const VOID *Buffer);
    UINT32 KeySize;
    EFI_HANDLE ParentHandle;
};

#ifdef __cplusplus
}
#endif

#endif
