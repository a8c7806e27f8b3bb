/* Platform interfaces that an OS image loader uses on the formatter board.
   - OS_HANDOVER_PROTOCOL: the board's RAM as physical memory below 4 GiB (the arena, 0 to
     ArenaSize) and the jump into a loaded OS image. WritePhysical and ReadPhysical work before
     and after ExitBootServices; a range outside the arena (checked in 64 bits) gives
     EFI_INVALID_PARAMETER and moves nothing; a later write over an earlier one wins. Jump does
     not return: the platform records the hand-over (the run's "preboot/handover.bin": the header,
     the boot-argument page read at PageAddress, every placed range in address order, the
     variables of the runtime services that a reset loses), prints
     "Jumping to the OS image at 0x%08x" and the boot ends. It must be called with interrupts
     disabled (EFI_ACCESS_DENIED otherwise, and it returns).
   - EFI_TIMER_ARCH_PROTOCOL: the period of the timer tick in 100 ns units (0: the tick stops).
   - EFI_NIC_IP4_CONFIG_PROTOCOL: an interface's IPv4 configuration record; GetInfo fills at most
     *Size bytes (EFI_BUFFER_TOO_SMALL with the size needed when the buffer is short, EFI_NOT_FOUND
     when the interface is not configured), the routes right after the record's fixed part.
     GetName gives the name (NIC_IP4_NAME_LENGTH characters) and the 36-byte address block.
     SetInfo takes a record (null: no configuration).
   - The debug image information table (configuration table EFI_DEBUG_IMAGE_INFO_TABLE_GUID),
     installed at the core's start: one normal entry per loaded image, made at LoadImage and
     cleared (set to null) when the image is unloaded or ends; EFI_DEBUG_IMAGE_INFO_UPDATE_IN_PROGRESS
     is set in UpdateStatus while an entry changes, and EFI_DEBUG_IMAGE_INFO_TABLE_MODIFIED after.
   - DEBUG_MASK_PROTOCOL: absent unless a test or the launcher puts it on the board
     (UefiSimSetDebugMask); GetDebugMask gives the levels the platform passes (the DEBUG_MASK_*
     bits), EFI_INVALID_PARAMETER for a null pointer. */
#ifndef UEFI_LOADER_H
#define UEFI_LOADER_H

#include "Uefi.h"
#include "UefiProtocols.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define OS_HANDOVER_PROTOCOL_GUID {0x6B1E3A47, 0x0C55, 0x4E2A, {0x9D, 0x21, 0x5F, 0x0A, 0x7E, 0x42, 0x13, 0xC8}}
#define EFI_TIMER_ARCH_PROTOCOL_GUID {0x26BACCB3, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}
#define EFI_NIC_IP4_CONFIG_PROTOCOL_GUID {0x0DCA3D4D, 0x12DA, 0x4728, {0xBF, 0x7E, 0x86, 0xCE, 0xB9, 0x28, 0xD0, 0x67}}
#define EFI_DEBUG_IMAGE_INFO_TABLE_GUID {0x49152E77, 0x1ADA, 0x4764, {0xB7, 0xA2, 0x7A, 0xFE, 0xFE, 0xD9, 0x5E, 0x8B}}
#define DEBUG_MASK_PROTOCOL_GUID {0x7B143372, 0xAAA0, 0x4B31, {0x84, 0x5F, 0x0C, 0xBE, 0xF7, 0x4E, 0xE9, 0xFD}}
#define EFI_EVENT_GROUP_READY_TO_BOOT {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}}
// clang-format on

typedef struct _OS_HANDOVER_PROTOCOL OS_HANDOVER_PROTOCOL;
struct _OS_HANDOVER_PROTOCOL {
    UINT64 ArenaSize;
    EFI_STATUS(EFIAPI *WritePhysical)(OS_HANDOVER_PROTOCOL *This, UINT64 Address, const VOID *Buffer, UINT64 Length);
    EFI_STATUS(EFIAPI *ReadPhysical)(OS_HANDOVER_PROTOCOL *This, UINT64 Address, VOID *Buffer, UINT64 Length);
    EFI_STATUS(EFIAPI *Jump)(OS_HANDOVER_PROTOCOL *This, UINT32 EntryPoint, UINT32 PageAddress);
};

typedef struct _EFI_TIMER_ARCH_PROTOCOL EFI_TIMER_ARCH_PROTOCOL;
struct _EFI_TIMER_ARCH_PROTOCOL {
    EFI_STATUS(EFIAPI *RegisterHandler)(EFI_TIMER_ARCH_PROTOCOL *This, VOID *NotifyFunction);
    EFI_STATUS(EFIAPI *SetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL *This, UINT64 TimerPeriod);
    EFI_STATUS(EFIAPI *GetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL *This, UINT64 *TimerPeriod);
    EFI_STATUS(EFIAPI *GenerateSoftInterrupt)(EFI_TIMER_ARCH_PROTOCOL *This);
};

/* The configuration record: source at 0x24 (1 static), station address at 0x2C, mask at 0x30,
   route count at 0x34, route table address at 0x38 (12-byte routes: subnet, mask, gateway). */
#define NIC_IP4_CONFIG_SOURCE 0x24u
#define NIC_IP4_STATION 0x2Cu
#define NIC_IP4_MASK 0x30u
#define NIC_IP4_ROUTES 0x34u
#define NIC_IP4_ROUTE_TABLE 0x38u
#define NIC_IP4_RECORD_MIN 0x3Cu
#define NIC_IP4_PERMANENT 0x28u
#define NIC_IP4_NAME_LENGTH 16u
typedef struct _EFI_NIC_IP4_CONFIG_PROTOCOL EFI_NIC_IP4_CONFIG_PROTOCOL;
struct _EFI_NIC_IP4_CONFIG_PROTOCOL {
    EFI_STATUS(EFIAPI *GetName)(EFI_NIC_IP4_CONFIG_PROTOCOL *This, CHAR16 *Name, VOID *NicAddr);
    EFI_STATUS(EFIAPI *GetInfo)(EFI_NIC_IP4_CONFIG_PROTOCOL *This, UINTN *Size, VOID *Record);
    EFI_STATUS(EFIAPI *SetInfo)(EFI_NIC_IP4_CONFIG_PROTOCOL *This, VOID *Record, BOOLEAN Reconfig);
};

#define EFI_DEBUG_IMAGE_INFO_UPDATE_IN_PROGRESS 0x01u
#define EFI_DEBUG_IMAGE_INFO_TABLE_MODIFIED 0x02u
#define EFI_DEBUG_IMAGE_INFO_TYPE_NORMAL 0x01u
typedef struct {
    UINT32 ImageInfoType;
    EFI_LOADED_IMAGE_PROTOCOL *LoadedImageProtocolInstance;
    EFI_HANDLE ImageHandle;
} EFI_DEBUG_IMAGE_INFO_NORMAL;
typedef union {
    UINT32 *ImageInfoType;
    EFI_DEBUG_IMAGE_INFO_NORMAL *NormalImage;
} EFI_DEBUG_IMAGE_INFO;
typedef struct {
    volatile UINT32 UpdateStatus;
    UINT32 TableSize; /* entries, used or cleared */
    EFI_DEBUG_IMAGE_INFO *EfiDebugImageInfoTable;
} EFI_DEBUG_IMAGE_INFO_TABLE_HEADER;

/* Debug levels a debug line carries and the mask reports. */
#define DEBUG_MASK_ERROR 0x80000000u
#define DEBUG_MASK_INFO 0x00000040u
#define DEBUG_MASK_NET 0x00004000u
typedef struct _DEBUG_MASK_PROTOCOL DEBUG_MASK_PROTOCOL;
struct _DEBUG_MASK_PROTOCOL {
    INT64 Revision;
    EFI_STATUS(EFIAPI *GetDebugMask)(DEBUG_MASK_PROTOCOL *This, UINTN *CurrentDebugMask);
    EFI_STATUS(EFIAPI *SetDebugMask)(DEBUG_MASK_PROTOCOL *This, UINTN NewDebugMask);
};

/* The hand-over file: this header, the 4096-byte page, then RecordCount records, each this
   record header and Length bytes, in address order (adjacent and overlapping writes merged), then
   VariableCount variables that the OS reads through the runtime services and a reset loses
   (runtime access, not non-volatile), each this variable header, the UTF-16 name with its
   terminator (NameSize bytes) and DataSize bytes. */
#define OS_HANDOVER_MAGIC 0x564F484Bu /* "KHOV" */
#define OS_HANDOVER_VERSION 2u
#define OS_HANDOVER_PAGE_SIZE 0x1000u
#pragma pack(push, 1)
typedef struct {
    UINT32 Magic;
    UINT32 Version;
    UINT32 EntryPoint;
    UINT32 PageAddress;
    UINT32 RecordCount;
    UINT32 VariableCount;
} OS_HANDOVER_FILE_HEADER;
typedef struct {
    UINT32 Address;
    UINT32 Length;
} OS_HANDOVER_FILE_RECORD;
typedef struct {
    EFI_GUID Vendor;
    UINT32 Attributes;
    UINT32 NameSize;
    UINT32 DataSize;
} OS_HANDOVER_FILE_VARIABLE;
#pragma pack(pop)

#ifdef __cplusplus
}
static_assert(sizeof(OS_HANDOVER_FILE_HEADER) == 24, "hand-over header");
static_assert(sizeof(OS_HANDOVER_FILE_RECORD) == 8, "hand-over record");
static_assert(sizeof(OS_HANDOVER_FILE_VARIABLE) == 28, "hand-over variable");
#else
_Static_assert(sizeof(OS_HANDOVER_FILE_HEADER) == 24, "hand-over header");
_Static_assert(sizeof(OS_HANDOVER_FILE_RECORD) == 8, "hand-over record");
_Static_assert(sizeof(OS_HANDOVER_FILE_VARIABLE) == 28, "hand-over variable");
#endif

#endif
