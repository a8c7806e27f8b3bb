/* Stand-in of AsicBus until the ASIC bus driver is built: the "tlvi" child of the ASIC (the
   control-panel interface) with its device path and ChipletIo over the child's register window
   in BAR 0. Only MemRead and MemWrite are served, as 32-bit accesses; the other slots answer
   EFI_UNSUPPORTED. */
#include <string.h>

#include "PbLib.h"
#include "Protocol/ChipletIo.h"
#include "UefiPlatform.h"

#define ASIC_ECAM (0xE0000000ull + (1u << 20))
#define TLVI_WINDOW 0x171800u
#define TLVI_LENGTH 0x400u

static EFI_CPU_IO_PROTOCOL *g_io;
static UINT64 g_window;

static EFI_STATUS check(UINT32 Width, UINT64 Offset, UINTN Count, VOID *Buffer)
{
    if (Width > CHIPLET_WIDTH_64 || !Buffer)
        return EFI_INVALID_PARAMETER;
    UINT64 size = 1ull << Width;
    if (Offset % size || Offset + (UINT64)Count * size > TLVI_LENGTH)
        return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
}

/* Every access is made of 32-bit accesses; partial dwords are read (and written back). */
static EFI_STATUS EFIAPI memRead(CHIPLET_IO_PROTOCOL *This, UINT32 Width, UINT64 Offset, UINTN Count, VOID *Buffer)
{
    (void)This;
    EFI_STATUS s = check(Width, Offset, Count, Buffer);
    if (EFI_ERROR(s))
        return s;
    UINT64 bytes = (UINT64)Count << Width;
    UINT8 *out = (UINT8 *)Buffer;
    for (UINT64 at = Offset; at < Offset + bytes;) {
        UINT32 dword = 0;
        g_io->Mem.Read(g_io, EfiCpuIoWidthUint32, g_window + (at & ~3ull), 1, &dword);
        UINT32 skip = (UINT32)(at & 3), take = 4 - skip;
        if (take > Offset + bytes - at)
            take = (UINT32)(Offset + bytes - at);
        memcpy(out + (at - Offset), (UINT8 *)&dword + skip, take);
        at += take;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI memWrite(CHIPLET_IO_PROTOCOL *This, UINT32 Width, UINT64 Offset, UINTN Count, VOID *Buffer)
{
    (void)This;
    EFI_STATUS s = check(Width, Offset, Count, Buffer);
    if (EFI_ERROR(s))
        return s;
    UINT64 bytes = (UINT64)Count << Width;
    const UINT8 *in = (const UINT8 *)Buffer;
    for (UINT64 at = Offset; at < Offset + bytes;) {
        UINT32 skip = (UINT32)(at & 3), take = 4 - skip;
        if (take > Offset + bytes - at)
            take = (UINT32)(Offset + bytes - at);
        UINT32 dword = 0;
        if (take != 4)
            g_io->Mem.Read(g_io, EfiCpuIoWidthUint32, g_window + (at & ~3ull), 1, &dword);
        memcpy((UINT8 *)&dword + skip, in + (at - Offset), take);
        g_io->Mem.Write(g_io, EfiCpuIoWidthUint32, g_window + (at & ~3ull), 1, &dword);
        at += take;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI pollMem(CHIPLET_IO_PROTOCOL *This, UINT32 Width, UINT64 Offset, UINT64 Mask, UINT64 Value,
                                 UINT64 Delay, UINT64 *Result)
{
    (void)This, (void)Width, (void)Offset, (void)Mask, (void)Value, (void)Delay, (void)Result;
    return EFI_UNSUPPORTED;
}
static EFI_STATUS EFIAPI map(CHIPLET_IO_PROTOCOL *This, UINT32 Operation, VOID *Host, UINTN *Bytes,
                             EFI_PHYSICAL_ADDRESS *Device, VOID **Mapping)
{
    (void)This, (void)Operation, (void)Host, (void)Bytes, (void)Device, (void)Mapping;
    return EFI_UNSUPPORTED;
}
static EFI_STATUS EFIAPI unmap(CHIPLET_IO_PROTOCOL *This, VOID *Mapping)
{
    (void)This, (void)Mapping;
    return EFI_UNSUPPORTED;
}
static EFI_STATUS EFIAPI allocateBuffer(CHIPLET_IO_PROTOCOL *This, UINTN Pages, VOID **Block)
{
    (void)This, (void)Pages, (void)Block;
    return EFI_UNSUPPORTED;
}
static EFI_STATUS EFIAPI freeBuffer(CHIPLET_IO_PROTOCOL *This, VOID *Block)
{
    (void)This, (void)Block;
    return EFI_UNSUPPORTED;
}
static EFI_STATUS EFIAPI blockRead(CHIPLET_IO_PROTOCOL *This, VOID *Block, UINT32 Width, UINT64 Offset, UINTN Count,
                                   VOID *Buffer)
{
    (void)This, (void)Block, (void)Width, (void)Offset, (void)Count, (void)Buffer;
    return EFI_UNSUPPORTED;
}
static EFI_STATUS EFIAPI blockPoll(CHIPLET_IO_PROTOCOL *This, VOID *Block, UINT32 Width, UINT64 Offset, UINT64 Mask,
                                   UINT64 Value, UINT64 Delay, UINT64 *Result)
{
    (void)This, (void)Block, (void)Width, (void)Offset, (void)Mask, (void)Value, (void)Delay, (void)Result;
    return EFI_UNSUPPORTED;
}
static EFI_STATUS EFIAPI reserved(CHIPLET_IO_PROTOCOL *This)
{
    (void)This;
    return EFI_UNSUPPORTED;
}

static CHIPLET_IO_PROTOCOL g_chiplet = {memRead,    memWrite,  pollMem,   map,       unmap,   allocateBuffer,
                                        freeBuffer, blockRead, blockRead, blockPoll, reserved};

#pragma pack(push, 1)
static struct {
    UINT8 Acpi[12];
    UINT8 Pci[6];
    CHIPLET_DEVICE_PATH_NODE Child;
    UINT8 End[4];
} g_path = {
    {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}, /* PciRoot(0) */
    {1, 1, 6, 0, 0, 0}, /* Pci(0, 0) on bus 1 below it */
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {28, 0}}, CHIPLET_IO_PROTOCOL_GUID, {'t', 'l', 'v', 'i'}, 0},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0},
};
#pragma pack(pop)

static EFI_STATUS TlviChildEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    static EFI_GUID cpuIo = EFI_CPU_IO_PROTOCOL_GUID, chiplet = CHIPLET_IO_PROTOCOL_GUID,
                    path = EFI_DEVICE_PATH_PROTOCOL_GUID;
    EFI_STATUS s = gBS->LocateProtocol(&cpuIo, NULL, (VOID **)&g_io);
    if (EFI_ERROR(s))
        return s;
    UINT32 id = 0, bar = 0;
    g_io->Mem.Read(g_io, EfiCpuIoWidthUint32, ASIC_ECAM, 1, &id);
    g_io->Mem.Read(g_io, EfiCpuIoWidthUint32, ASIC_ECAM + 0x10, 1, &bar);
    if ((id >> 16) != 0x1127 && (id >> 16) != 0x1128)
        return EFI_NOT_FOUND;
    g_window = (UINT64)(bar & ~0xFu) + TLVI_WINDOW;
    EFI_HANDLE h = NULL;
    return gBS->InstallMultipleProtocolInterfaces(&h, &path, &g_path, &chiplet, &g_chiplet, NULL);
}

PB_MODULE_ENTRY(TlviChildEntry, PB_SUBSYSTEM_BOOT_DRIVER)
