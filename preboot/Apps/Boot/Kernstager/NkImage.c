#include "NkImage.h"

#include <string.h>

#include "PbLib.h"

static UINT32 rd32(const UINT8 *p)
{
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}

static UINT16 rd16(const UINT8 *p) { return (UINT16)(p[0] | p[1] << 8); }

static const EFI_MEMORY_DESCRIPTOR *desc(const EFI_MEMORY_DESCRIPTOR *Map, UINTN Index, UINTN DescriptorSize)
{
    return (const EFI_MEMORY_DESCRIPTOR *)((const UINT8 *)Map + (UINT64)Index * DescriptorSize);
}

/* End of a region (exclusive), saturated at 2^64 - 1. */
static UINT64 regionEnd(const EFI_MEMORY_DESCRIPTOR *d)
{
    if (d->NumberOfPages > (~0ull - d->PhysicalStart) / EFI_PAGE_SIZE)
        return ~0ull;
    return d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE;
}

EFI_STATUS NkReadHeader(const UINT8 *Image, UINT64 Size, NK_IMAGE_HEADER *Header)
{
    if (!Image || Size < NK_HEADER_SIZE)
        return EFI_VOLUME_CORRUPTED;
    memcpy(Header->Signature, Image, 7);
    Header->Signature[7] = 0;
    Header->ImageStart = rd32(Image + 7);
    Header->ImageLength = rd32(Image + 11);
    return EFI_SUCCESS;
}

EFI_STATUS NkNextSection(const UINT8 *Image, UINT64 Size, UINT64 *Offset, NK_SECTION *Section)
{
    if (*Offset == Size)
        return EFI_END_OF_FILE;
    if (*Offset > Size || Size - *Offset < NK_SECTION_HEADER)
        return EFI_VOLUME_CORRUPTED;
    const UINT8 *p = Image + *Offset;
    Section->Address = rd32(p);
    Section->Length = rd32(p + 4);
    Section->Checksum = rd32(p + 8);
    Section->DataOffset = *Offset + NK_SECTION_HEADER;
    UINT64 data = Section->Address ? Section->Length : 0;
    if (Size - Section->DataOffset < data)
        return EFI_VOLUME_CORRUPTED;
    *Offset = Section->DataOffset + data;
    return EFI_SUCCESS;
}

BOOLEAN NkFindEntry(const UINT8 *Image, UINT64 Size, UINT32 *Entry)
{
    UINT64 off = NK_HEADER_SIZE;
    NK_SECTION s;
    while (NkNextSection(Image, Size, &off, &s) == EFI_SUCCESS)
        if (!s.Address) {
            *Entry = s.Length;
            return TRUE;
        }
    return FALSE;
}

static VOID printRomHdr(const NK_ROMHDR *r)
{
    static const struct {
        const CHAR8 *Name;
        UINTN Offset;
    } rows[] = {
        {"DLL First", 0},
        {"DLL Last", 4},
        {"Physical First", 8},
        {"Physical Last", 12},
        {"RAM Start", 20},
        {"RAM Free", 24},
        {"RAM End", 28},
        {"Kernel flags", 52},
        {"Prof Symbol Offset", 44},
        {"Num Copy Entries", 32},
        {"Copy Entries Offset", 36},
        {"Num Modules", 16},
        {"Num Files", 48},
    };
    for (UINTN i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        PbPrint("%-20s: 0x%08x\n", rows[i].Name, rd32((const UINT8 *)r + rows[i].Offset));
    PbPrint("%-20s: %s\n", "Kernel Debugger", (r->MiscFlags & 1) ? "Yes" : "No");
}

EFI_STATUS NkFindRomHdr(const UINT8 *Image, UINT64 Size, NK_ROMHDR *RomHdr, UINT32 *RomHdrAddress)
{
    NK_IMAGE_HEADER h;
    EFI_STATUS st = NkReadHeader(Image, Size, &h);
    BOOLEAN sigFound = FALSE, found = FALSE;
    UINT32 fixup = 0;
    UINT64 off = NK_HEADER_SIZE;
    NK_SECTION s;
    while (st == EFI_SUCCESS && (st = NkNextSection(Image, Size, &off, &s)) == EFI_SUCCESS && s.Address) {
        UINT64 rel = (UINT64)s.Address - h.ImageStart;
        if (!sigFound && s.Address >= h.ImageStart && rel <= NK_ROMHDR_SIG_OFFSET &&
            rel + s.Length > NK_ROMHDR_SIG_OFFSET) {
            if (rel + s.Length < NK_ROMHDR_SIG_OFFSET + 8) {
                PbPrint("ROMHDR Sig lies outside the image's records\n");
                st = EFI_VOLUME_CORRUPTED;
                break;
            }
            const UINT8 *at = Image + s.DataOffset + (NK_ROMHDR_SIG_OFFSET - rel);
            UINT32 sig = rd32(at);
            fixup = rd32(at + 4);
            PbPrint("ROMHDR Sig is 0x%08x\n", sig);
            PbPrint("ROMHDR FIXUP VA:0x%08x\n", fixup);
            if (sig != NK_ROMHDR_SIGNATURE) {
                PbPrint("ROMHDR Signature mismatch\n");
                st = EFI_VOLUME_CORRUPTED;
                break;
            }
            sigFound = TRUE;
        }
        if (sigFound && fixup && s.Length == NK_ROMHDR_SIZE) {
            NK_ROMHDR r;
            memcpy(&r, Image + s.DataOffset, sizeof r);
            if ((UINT32)(r.PhysLast - r.PhysFirst) == h.ImageLength) {
                *RomHdr = r;
                *RomHdrAddress = s.Address;
                found = TRUE;
                PbPrint("ROMHDR found at 0x%08x\n", s.Address);
                PbPrint("The ROMOFFSET is 0x%08x\n", NkRomOffset(&h, &r));
                printRomHdr(&r);
            }
        }
    }
    if (st == EFI_END_OF_FILE) {
        PbPrint("Image records run past the end of the data\n");
        st = EFI_VOLUME_CORRUPTED;
    } else if (st == EFI_SUCCESS && !found) {
        st = EFI_VOLUME_CORRUPTED;
    }
    if (st != EFI_SUCCESS)
        PbPrint("ROMHDR Not Found.\n");
    return st == EFI_SUCCESS ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

UINT32 NkRomOffset(const NK_IMAGE_HEADER *Header, const NK_ROMHDR *RomHdr)
{
    return RomHdr->PhysFirst - Header->ImageStart;
}

BOOLEAN NkClashes(UINT64 Start, UINT64 Length, const EFI_MEMORY_DESCRIPTOR *Map, UINTN Entries, UINTN DescriptorSize)
{
    UINT64 end = Length > ~0ull - Start ? ~0ull : Start + Length;
    for (UINTN i = 0; i < Entries; ++i) {
        const EFI_MEMORY_DESCRIPTOR *d = desc(Map, i, DescriptorSize);
        if (!(d->Attribute & EFI_MEMORY_RUNTIME) || d->PhysicalStart > 0xFFFFFFFFull)
            continue;
        /* its start inside, its end inside (an end on the region's first byte counts), or the
           whole region covered */
        if (Start < regionEnd(d) && end >= d->PhysicalStart)
            return TRUE;
    }
    return FALSE;
}

EFI_STATUS VerifyRomSections(const UINT8 *Image, UINT64 Size, const EFI_MEMORY_DESCRIPTOR *Map, UINTN Entries,
                             UINTN DescriptorSize, const NK_ROMHDR *RomHdr)
{
    if (DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || (!Map && Entries))
        return EFI_INVALID_PARAMETER;
    UINT64 off = NK_HEADER_SIZE;
    NK_SECTION s;
    UINT32 n = 0;
    EFI_STATUS st;
    while ((st = NkNextSection(Image, Size, &off, &s)) == EFI_SUCCESS && s.Address) {
        ++n;
        UINT32 sum = 0;
        const UINT8 *p = Image + s.DataOffset;
        for (UINT32 i = 0; i < s.Length; ++i)
            sum += p[i];
        if (sum != s.Checksum) {
            PbPrint("Checksum mismatch at section %u\n", n);
            return EFI_VOLUME_CORRUPTED;
        }
        if (NkClashes(s.Address, s.Length, Map, Entries, DescriptorSize)) {
            PbPrint("Memory clash at section %u\n", n);
            return EFI_BAD_BUFFER_SIZE;
        }
        if (s.Address < RomHdr->RamEnd && (UINT64)s.Address + s.Length > RomHdr->RamStart) {
            PbPrint("RAM clash at section %u\n", n);
            return EFI_BAD_BUFFER_SIZE;
        }
    }
    if (st != EFI_SUCCESS) {
        PbPrint("Image records run past the end of the data\n");
        return EFI_VOLUME_CORRUPTED;
    }
    if (off != Size) {
        PbPrint("Image size mismatch with sum of ROM sections (0x%08llx versus 0x%08llx)\n", (unsigned long long)off,
                (unsigned long long)Size);
        return EFI_VOLUME_CORRUPTED;
    }
    return EFI_SUCCESS;
}

EFI_STATUS NkBuildBootArgPage(UINT8 *Page, UINT32 PageAddress, EFI_MEMORY_DESCRIPTOR *Map, UINTN Entries,
                              UINTN DescriptorSize, UINT32 SystemTable)
{
    if (!Page || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || (!Map && Entries))
        return EFI_INVALID_PARAMETER;
    UINT64 count = 0;
    for (UINTN i = 0; i < Entries; ++i)
        if (desc(Map, i, DescriptorSize)->Attribute & EFI_MEMORY_RUNTIME)
            ++count;
    UINT64 need = sizeof(PV_BOOT_ARGS) + count * sizeof(PV_BOOT_ARG_RUNTIME);
    if (need > PV_BOOT_ARG_PAGE_SIZE) {
        PbPrint("Insufficient space for bootargs\n");
        return EFI_BUFFER_TOO_SMALL;
    }
    if (count > 32)
        PbPrint("There are a LOT (%u)of Runtime memory entries, did something go wrong?\n", (UINT32)count);
    memset(Page, 0, PV_BOOT_ARG_PAGE_SIZE);
    PbPrint("Putting bootargs at %08x\n", PageAddress);
    PV_BOOT_ARGS *a = (PV_BOOT_ARGS *)Page;
    a->Signature = PV_BOOT_ARG_SIGNATURE;
    a->Length = 0xF0;
    a->Magic = PV_BOOT_ARG_MAGIC;
    memcpy(a->Platform, PV_BOOT_ARG_PLATFORM, sizeof PV_BOOT_ARG_PLATFORM - 1);
    a->PageSize = PV_BOOT_ARG_PAGE_SIZE;
    a->SystemTable = SystemTable;
    PbPrint("Bootarg Sig:%x\n", a->Signature);
    PbPrint("Bootarg SpaceRequired:%x\n", a->Length);

    PV_BOOT_ARG_RUNTIME *e = (PV_BOOT_ARG_RUNTIME *)(Page + sizeof(PV_BOOT_ARGS));
    UINT64 units = 0;
    UINT32 n = 0;
    for (UINTN i = 0; i < Entries; ++i) {
        EFI_MEMORY_DESCRIPTOR *d = (EFI_MEMORY_DESCRIPTOR *)desc(Map, i, DescriptorSize);
        if (!(d->Attribute & EFI_MEMORY_RUNTIME))
            continue;
        UINT64 u = d->NumberOfPages / 16 + (d->NumberOfPages % 16 ? 1 : 0);
        units += u;
        /* the virtual windows lie below 0xA0000000 and 0xC0000000; a region outside 32 bits or a
           total that leaves the window cannot be described */
        if (d->PhysicalStart > 0xFFFFFFFFull || units > 0x2000) {
            PbPrint("Runtime region %u cannot be mapped\n", n + 1);
            return EFI_INVALID_PARAMETER;
        }
        BOOLEAN cached = (d->Attribute & (EFI_MEMORY_WB | EFI_MEMORY_WT)) != 0;
        UINT32 va = (cached ? 0xA0000000u : 0xC0000000u) - (UINT32)units * 0x10000u;
        d->VirtualStart = va;
        e[n].Physical = (UINT32)d->PhysicalStart;
        e[n].Virtual = va;
        e[n].Size = (UINT32)u * 0x10000u;
        e[n].Zero = 0;
        e[n].Flags =
            (cached ? PV_BOOT_ARG_RUNTIME_CACHED : 0) |
            ((d->Type == EfiMemoryMappedIO || d->Type == EfiMemoryMappedIOPortSpace) ? PV_BOOT_ARG_RUNTIME_MMIO : 0);
        PbPrint("Adding Entry %u: PA:0x%08x VA:0x%08x Size:0x%x\n", n, e[n].Physical, va, e[n].Size);
        ++n;
    }
    a->RuntimeTotal = (UINT32)units * 0x10000u;
    a->RuntimeVirtualBase = 0x80000000u - a->RuntimeTotal;
    a->RuntimeCount = n;
    a->Length = n ? (n - 1) * (UINT32)sizeof(PV_BOOT_ARG_RUNTIME) : 0;
    return EFI_SUCCESS;
}

static VOID putHost(PV_BOOT_ARG_HOST *h, UINT32 Address, UINT16 Port, const UINT8 *Mac)
{
    h->Address = Address;
    memcpy(h->Mac, Mac, 6);
    h->Port = Port;
}

VOID NkApplyNetRecord(UINT8 *Page, const NK_NET_RECORD *Net)
{
    PV_BOOT_ARGS *a = (PV_BOOT_ARGS *)Page;
    if (!Net->DebugFlags)
        return;
    a->DebugFlags = Net->DebugFlags;
    a->DeviceAddress = Net->DeviceAddress;
    memcpy(a->DeviceMac, Net->Mac, 6);
    a->KitlTransport = Net->KitlTransport;
    a->BootSignature = PV_BOOT_ARG_BOOT_SIGNATURE;
    if (Net->DebugFlags & PV_BOOT_ARG_DEBUG_MESSAGES) {
        PbPrint("Enabling debug messages over Ethernet\n");
        putHost(&a->DebugHost, Net->DebugAddress, Net->DebugPort, Net->Mac);
    }
    if (Net->DebugFlags & PV_BOOT_ARG_DEBUG_CESH) {
        PbPrint("Enabling CESH over Ethernet\n");
        putHost(&a->CeshHost, Net->CeshAddress, Net->CeshPort, Net->Mac);
    }
    if (Net->DebugFlags & PV_BOOT_ARG_DEBUG_KDBG) {
        PbPrint("Enabling KDBG over Ethernet\n");
        putHost(&a->KdbgHost, Net->KdbgAddress, Net->KdbgPort, Net->Mac);
    }
}

INT32 NkFindPir(const UINT8 *Region, UINTN RegionSize)
{
    for (UINTN off = 0; off + 32 <= RegionSize; off += 16)
        if (!memcmp(Region + off, "$PIR", 4) && Region[off + 5] == 1 && Region[off + 4] == 0)
            return (INT32)off;
    return -1;
}

UINT16 NkPirIrqMask(const UINT8 *Region, UINTN RegionSize, NK_READ_ROUTING ReadRouting, VOID *Context)
{
    INT32 at = NkFindPir(Region, RegionSize);
    if (at < 0)
        return 0;
    UINT16 size = rd16(Region + at + 6);
    UINT16 mask = 0;
    if (size < 32)
        return 0;
    UINTN count = (size - 32u) / 16u;
    for (UINTN i = 0; i < count; ++i) {
        UINTN e = (UINTN)at + 32 + i * 16;
        if (e + 16 > RegionSize)
            break;
        static const UINT8 links[] = {2, 5, 8, 11};
        for (UINTN l = 0; l < 4; ++l) {
            UINT8 link = Region[e + links[l]];
            if (link < 0x60 || link > 0x6B)
                continue;
            UINT8 r = ReadRouting(Context, link);
            if (r & 0x80)
                continue;
            UINT8 irq = r & 0x0F;
            if (irq >= 1)
                mask |= (UINT16)(1u << irq);
        }
    }
    return mask;
}

VOID NkPicSequence(UINT16 LevelMask, NK_PORT_WRITE Out[NK_PIC_WRITES])
{
    static const NK_PORT_WRITE fixed[NK_PIC_WRITES - 2] = {
        {0xA0, 0x11}, {0xA1, 0x70}, {0xA1, 0x02}, {0xA1, 0x01}, {0xA1, 0xFF}, {0x20, 0x11},
        {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x01}, {0x21, 0xFF}, {0xA0, 0x20}, {0x20, 0x20},
    };
    memcpy(Out, fixed, sizeof fixed);
    Out[NK_PIC_WRITES - 2].Port = 0x4D0;
    Out[NK_PIC_WRITES - 2].Value = (UINT8)LevelMask;
    Out[NK_PIC_WRITES - 1].Port = 0x4D1;
    Out[NK_PIC_WRITES - 1].Value = (UINT8)(LevelMask >> 8);
}
