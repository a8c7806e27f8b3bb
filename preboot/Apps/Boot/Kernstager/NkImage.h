/* The OS image file ("nk.bin") and what the loader builds from it, over bytes at hand: the
   record walk, the ROM header search, the record checks against the memory map, the
   boot-argument page and the level-sensitive interrupt mask. Every offset and sum is checked in
   64 bits against the data; nothing here reads outside the image or the map. The console lines
   go out through PbPrint. */
#ifndef NK_IMAGE_H
#define NK_IMAGE_H

#include "PrebootVars.h"
#include "Uefi.h"
#include "UefiPlatform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NK_BUFFER_SIZE 0x6000000u
#define NK_HEADER_SIZE 15u
#define NK_SECTION_HEADER 12u
#define NK_ROMHDR_SIZE 84u
#define NK_ROMHDR_SIGNATURE 0x43454345u /* "ECEC" at image offset 0x40 */
#define NK_ROMHDR_SIG_OFFSET 0x40u
#define NK_MAX_RUNTIME_ENTRIES ((PV_BOOT_ARG_PAGE_SIZE - sizeof(PV_BOOT_ARGS)) / sizeof(PV_BOOT_ARG_RUNTIME))

typedef struct {
    CHAR8 Signature[8]; /* the seven characters and a terminator */
    UINT32 ImageStart;
    UINT32 ImageLength;
} NK_IMAGE_HEADER;

typedef struct {
    UINT32 Address; /* 0: the last record, Length is the entry point */
    UINT32 Length;
    UINT32 Checksum;
    UINT64 DataOffset; /* offset of the data in the file */
} NK_SECTION;

#pragma pack(push, 1)
typedef struct {
    UINT32 DllFirst, DllLast, PhysFirst, PhysLast, NumMods, RamStart, RamFree, RamEnd;
    UINT32 CopyEntries, CopyOffset, ProfileLength, ProfileOffset, NumFiles, KernelFlags;
    UINT32 FsRamPercent, DrivGlobStart, DrivGlobLen;
    UINT16 CpuType, MiscFlags;
    UINT32 Extensions, TrackingStart, TrackingLen;
} NK_ROMHDR;
#pragma pack(pop)

/* The 38-byte record of the network download; the first bytes are the host's service-admin
   packet. */
#pragma pack(push, 1)
typedef struct {
    UINT32 Id; /* "EDBG" */
    UINT8 Service, Flags, Sequence, Command;
    UINT8 DebugFlags, KitlTransport;
    UINT32 DebugAddress;
    UINT16 DebugPort;
    UINT32 CeshAddress;
    UINT16 CeshPort;
    UINT32 KdbgAddress;
    UINT16 KdbgPort;
    UINT8 Mac[6];
    UINT32 DeviceAddress;
} NK_NET_RECORD;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(NK_ROMHDR) == NK_ROMHDR_SIZE, "ROMHDR");
static_assert(sizeof(NK_NET_RECORD) == 38, "network record");
#else
_Static_assert(sizeof(NK_ROMHDR) == NK_ROMHDR_SIZE, "ROMHDR");
_Static_assert(sizeof(NK_NET_RECORD) == 38, "network record");
#endif

/* EFI_VOLUME_CORRUPTED when the file is shorter than its 15-byte header. */
EFI_STATUS NkReadHeader(const UINT8 *Image, UINT64 Size, NK_IMAGE_HEADER *Header);
/* The record at *Offset; *Offset moves past it. EFI_END_OF_FILE at the end of the data,
   EFI_VOLUME_CORRUPTED when the record's header or data runs past it. */
EFI_STATUS NkNextSection(const UINT8 *Image, UINT64 Size, UINT64 *Offset, NK_SECTION *Section);
/* The entry point from the last record; FALSE when the walk finds none. */
BOOLEAN NkFindEntry(const UINT8 *Image, UINT64 Size, UINT32 *Entry);
/* The ROM header, with its lines. EFI_VOLUME_CORRUPTED ("ROMHDR Not Found.") when the signature
   at image offset 0x40 is wrong or missing, no record matches, or the records run past the
   data. */
EFI_STATUS NkFindRomHdr(const UINT8 *Image, UINT64 Size, NK_ROMHDR *RomHdr, UINT32 *RomHdrAddress);
/* ROM offset = physical first - image start (32-bit as the image states it). */
UINT32 NkRomOffset(const NK_IMAGE_HEADER *Header, const NK_ROMHDR *RomHdr);

/* TRUE when [Start, Start + Length) overlaps or touches the start of a runtime region below
   4 GiB of the map. */
BOOLEAN NkClashes(UINT64 Start, UINT64 Length, const EFI_MEMORY_DESCRIPTOR *Map, UINTN Entries, UINTN DescriptorSize);
EFI_STATUS VerifyRomSections(const UINT8 *Image, UINT64 Size, const EFI_MEMORY_DESCRIPTOR *Map, UINTN Entries,
                             UINTN DescriptorSize, const NK_ROMHDR *RomHdr);
/* Builds the page into Page (PV_BOOT_ARG_PAGE_SIZE bytes) and gives every runtime region of the
   map its virtual address. PageAddress is printed only. */
EFI_STATUS NkBuildBootArgPage(UINT8 *Page, UINT32 PageAddress, EFI_MEMORY_DESCRIPTOR *Map, UINTN Entries,
                              UINTN DescriptorSize, UINT32 SystemTable);
/* The host data of the jump command into the page (when its debug flags are not 0). */
VOID NkApplyNetRecord(UINT8 *Page, const NK_NET_RECORD *Net);

/* The "$PIR" table in the legacy region (Region: 0xF0000 to 0xFFFFF, 64 KiB) at a 16-byte
   boundary with version 1.0; its offset in the region, or -1. */
INT32 NkFindPir(const UINT8 *Region, UINTN RegionSize);
/* The IRQs that the table's links route: ReadRouting reads a routing register (0x60 to 0x6B) of
   bus 0, device 31, function 0. */
typedef UINT8 (*NK_READ_ROUTING)(VOID *Context, UINT8 Register);
UINT16 NkPirIrqMask(const UINT8 *Region, UINTN RegionSize, NK_READ_ROUTING ReadRouting, VOID *Context);

/* The interrupt controllers' programming after the copy, in order (the last two are the
   level-sensitive mask's bytes). */
typedef struct {
    UINT16 Port;
    UINT8 Value;
} NK_PORT_WRITE;
#define NK_PIC_WRITES 14u
VOID NkPicSequence(UINT16 LevelMask, NK_PORT_WRITE Out[NK_PIC_WRITES]);

#ifdef __cplusplus
}
#endif

#endif
