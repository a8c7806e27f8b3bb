/* The DIMM of a failing address: the platform's DIMM protocols, or the memory controller's
   registers read through the PCI root bridges by platform. */
#include <string.h>

#include "MemTrawl.h"
#include "PbLib.h"
#include "UefiCpu.h"
#include "UefiDimm.h"

#define DIMM_UNKNOWN 0xFFFFu

typedef struct {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge;
    UINT64 BusMin, BusMax;
} PCI_ROOT;

static PCI_ROOT *aPciRootBridges;
static UINTN gRootCount;
static UINT32 gHighestSegment;

/* Counts (Fill null) or fills the bridge's bus ranges from its QWORD descriptors. */
static EFI_STATUS GetPciRBConfig(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge, PCI_ROOT *Root)
{
    VOID *res = NULL;
    EFI_STATUS s = Bridge->Configuration(Bridge, &res);
    if (EFI_ERROR(s))
        return s;
    const UINT8 *p = res;
    Root->Bridge = Bridge;
    Root->BusMin = 0;
    Root->BusMax = 0;
    BOOLEAN bus = FALSE;
    for (UINTN guard = 0; p && *p != EFI_ACPI_END_TAG && guard < 64; ++guard) {
        if (*p != EFI_ACPI_QWORD_DESCRIPTOR) {
            UdmPrintEngine("GetPciRBConfig(): Un-expected resource descriptor. Skipped. (0x%2x 0x%2x 0x%2x)\n", p[0],
                           p[1], p[2]);
            break;
        }
        EFI_QWORD_ADDRESS_DESCRIPTOR d;
        memcpy(&d, p, sizeof d);
        if (d.ResourceType == 2 && !bus) {
            Root->BusMin = d.Minimum;
            Root->BusMax = d.Maximum;
            bus = TRUE;
        } else if (d.ResourceType > 2) {
            UdmPrintEngine("GetPciRBConfig(): Un-expected ResourceType. (pQwordAddrDesc->ResourceType == %d).\n",
                           d.ResourceType);
        }
        p += 3 + d.Length;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS SysDiagsInitializePCIRootBridgeProtocol(VOID)
{
    if (aPciRootBridges)
        return EFI_SUCCESS;
    EFI_GUID g = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID;
    UINTN n = 0;
    EFI_HANDLE *h = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &g, NULL, &n, &h);
    if (s == EFI_NOT_FOUND || (!EFI_ERROR(s) && !n)) {
        UdmPrintEngine(
            "SysDiagsInitializePCIRootBridgeProtocol(): No (Zero) device handle is found which supporting "
            "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, but NumberOfDeviceHandle==0.\n");
        PbFree(h);
        return EFI_PROTOCOL_ERROR;
    }
    if (EFI_ERROR(s)) {
        UdmPrintEngine(
            "SysDiagsInitializePCIRootBridgeProtocol(): LocateHandleBuffer() for device handle which "
            "supporting EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL failed. (%s)\n",
            PbStatusName(s));
        return s;
    }
    aPciRootBridges = PbAllocZero(n * sizeof(PCI_ROOT));
    if (!aPciRootBridges) {
        UdmPrintEngine("SysDiagsInitializePCIRootBridgeProtocol(): AllocatePool() for aPciRootBridges[] failed. (%s)\n",
                       PbStatusName(EFI_OUT_OF_RESOURCES));
        gBS->FreePool(h);
        return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN i = 0; i < n; ++i) {
        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *b = NULL;
        s = gBS->HandleProtocol(h[i], &g, (VOID **)&b);
        if (!EFI_ERROR(s))
            s = GetPciRBConfig(b, &aPciRootBridges[i]);
        if (EFI_ERROR(s)) {
            UdmPrintEngine(
                "SysDiagsInitializePCIRootBridgeProtocol(): GetPciRBConfig() failed. ((%s), DeviceHandle == "
                "0x%x, Index == %u)\n",
                PbStatusName(s), (UINT32)(UINTN)h[i], (UINT32)i);
            PbFree(aPciRootBridges);
            aPciRootBridges = NULL;
            gBS->FreePool(h);
            return s;
        }
        if (b->SegmentNumber > gHighestSegment)
            gHighestSegment = b->SegmentNumber;
    }
    gRootCount = n;
    gBS->FreePool(h);
    return EFI_SUCCESS;
}

static EFI_STATUS pciRead(UINT32 Segment, UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset, UINT32 Width,
                          VOID *Out)
{
    if (Bus > 255 || Device > 31 || Function > 7 || Offset > 4095 ||
        (Width != 1 && Width != 2 && Width != 4 && Width != 8) || ((Width == 2 || Width == 4) && Offset % Width))
        return EFI_INVALID_PARAMETER;
    if (Segment > gHighestSegment)
        return EFI_NOT_FOUND;
    for (UINTN i = 0; i < gRootCount; ++i) {
        PCI_ROOT *r = &aPciRootBridges[i];
        if (r->Bridge->SegmentNumber != Segment || Bus < r->BusMin || Bus > r->BusMax)
            continue;
        /* a register above 255 goes in the extended-register bits */
        UINT64 a = (UINT64)Bus << 24 | (UINT64)Device << 16 | (UINT64)Function << 8 |
                   (Offset > 255 ? (UINT64)Offset << 32 : Offset);
        EFI_PCI_ROOT_BRIDGE_IO_WIDTH w = Width == 1   ? EfiPciRbWidthUint8
                                         : Width == 2 ? EfiPciRbWidthUint16
                                         : Width == 4 ? EfiPciRbWidthUint32
                                                      : EfiPciRbWidthUint64;
        return r->Bridge->Pci.Read(r->Bridge, w, a, 1, Out);
    }
    return EFI_NOT_FOUND;
}

static UINT32 cfg32(UINT32 Bus, UINT32 Dev, UINT32 Fn, UINT32 Off)
{
    UINT32 v = 0;
    pciRead(0, Bus, Dev, Fn, Off, 4, &v);
    return v;
}

static UINT64 mem64(UINT64 Address, UINT32 Width)
{
    UINT64 v = 0;
    if (gRootCount)
        aPciRootBridges[0].Bridge->Mem.Read(aPciRootBridges[0].Bridge,
                                            Width == 1   ? EfiPciRbWidthUint8
                                            : Width == 2 ? EfiPciRbWidthUint16
                                            : Width == 4 ? EfiPciRbWidthUint32
                                                         : EfiPciRbWidthUint64,
                                            Address, 1, &v);
    return v;
}

static EFI_STATUS platformId(UINT32 *Id)
{
    *Id = 0;
    UINT32 id = cfg32(0, 0, 0, 0);
    UINT16 vendor = (UINT16)id, device = (UINT16)(id >> 16);
    UdmPrintEngine("Platform Vendor ID 0x%x\n", vendor);
    if (vendor == 0x8086) {
        UdmPrintEngine("Device ID 0x%x\n", device);
        if (device == 0x0044)
            *Id = 4;
        else if (device == 0x0100)
            *Id = 8;
        else if (device == 0x0104)
            *Id = 7;
        else if (device == 0x0108)
            *Id = 9;
        else if (device == 0x2A00 || device == 0x2A10)
            *Id = 1;
        else if (device == 0x2A40)
            *Id = 2;
        else if (device >= 0x8100 && device <= 0x8107)
            *Id = 6;
        else if (device == 0xA010)
            *Id = 5;
        else if (device >= 0xD130 && device <= 0xD13F)
            *Id = 3;
    } else if (vendor == 0x1022) {
        UINT16 d = (UINT16)(cfg32(0, 24, 0, 0) >> 16);
        UdmPrintEngine("Platform Device ID 0x%x\n", d);
        *Id = d == 0x1300 ? 10 : d == 0x1100 ? 11 : d == 0x1200 ? 12 : 0;
    } else if (vendor == 0x10DE) {
        *Id = device == 0x0A82 ? 13 : 0;
    }
    if (!*Id && vendor != 0x8086 && vendor != 0x1022 && vendor != 0x10DE) {
        UdmPrintEngine("Unknown Platform\n");
        return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
}

/* Two-channel host bridges (platforms 1, 2 and 4). */
static UINT32 twoChannel(UINT32 Platform, UINT64 Address)
{
    UINT64 window = ((UINT64)cfg32(0, 0, 0, 76) << 32 | cfg32(0, 0, 0, 72)) & ~1ull;
    UINT64 tolud = (UINT64)((cfg32(0, 0, 0, 176) >> 4) & 0xFFF) << 20;
    UINT64 tom = (UINT64)(cfg32(0, 0, 0, 160) >> 16) << 26;
    UINT32 remap = cfg32(0, 0, 0, 152);
    UINT64 remapBase = (UINT64)(remap & 0xFFFF) << 26, remapLimit = (UINT64)(remap >> 16) << 26;
    if ((Address >= tolud && Address < 0x100000000ull) || (tom && Address >= tom))
        return DIMM_UNKNOWN;
    if (remapLimit > remapBase && Address >= remapBase && Address < remapLimit)
        Address -= remapBase - tolud;
    UINT64 size0, size1;
    BOOLEAN twoPopulated, bit6Only = FALSE;
    if (Platform == 4) {
        size0 = mem64(window + 0x206, 2) << 26;
        size1 = mem64(window + 0x606, 2) << 26;
        twoPopulated = mem64(window + 0x104, 2) != 0;
        UdmPrintEngine("Error Address = 0x%llx\n", Address);
        UdmPrintEngine("Physical Address = 0x%llx\n", Address);
    } else {
        UINT32 control = (UINT32)mem64(window + 0x200, 4);
        twoPopulated = (control >> 1) & 1;
        bit6Only = (control >> 10) & 1;
        size0 = mem64(window + 0x1200, 1) << 25;
        size1 = mem64(window + 0x1300, 1) << 25;
    }
    UINT32 index;
    if (!twoPopulated) {
        index = Address < size0 ? 0 : 1;
    } else {
        UINT64 smaller = size0 < size1 ? size0 : size1;
        if (Address < 2 * smaller)
            index = bit6Only ? (UINT32)((Address >> 6) & 1) : (UINT32)(((Address >> 6) ^ (Address >> 11)) & 1);
        else if (size0 == size1)
            index = DIMM_UNKNOWN;
        else
            index = size0 > size1 ? 0 : 1;
    }
    if (Platform == 4)
        UdmPrintEngine("Failed Channel = %d\n", (int)index);
    return index;
}

/* Platform 13: five region registers. */
static UINT32 regions13(UINT64 Address)
{
    UINT64 unit = Address >> 27; /* 128 MiB */
    for (UINT32 i = 0; i < 5; ++i) {
        UINT32 r = cfg32(0, 0, 1, 144 + 4 * i);
        UINT64 limit = (r >> 8) & 0x1FF;
        if (limit <= unit)
            continue;
        BOOLEAN d0 = r & 1, d1 = (r >> 1) & 1;
        if (d0 && d1)
            return (UINT32)((Address >> 6) & 1);
        if (d0)
            return 0;
        if (d1)
            return 1;
        return 514;
    }
    return 513;
}

/* ---- Processor nodes with two DRAM controllers (platforms 10, 11 and 12) ----
   Function 1 of a node (device 24 + node): DRAM base and limit pairs at 0x40 + 8i and 0x44 + 8i
   (base: bit 0 read enable, bit 1 write enable, bits 8 to 10 node interleave; limit: bits 0 to 2
   the node, bits 8 to 10 the interleave select; bits 16 to 31 of both address bits 24 to 39,
   bits 40 to 47 at +0x100), the DRAM hole at 0xF0 (bit 0 valid, bits 7 to 15 the offset's bits
   23 to 31, bits 24 to 31 the hole's base). Function 2: the controller select at 0x110 (bit 0
   high range on, bit 1 the high controller, bit 2 interleave on, bits 6 and 7 the interleave
   kind, bits 8 and 9 the address bit above 12 of kind 1, bits 11 to 31 the select base's bits
   27 to 47) and its offset at 0x114 (bits 10 to 31: address bits 26 to 47); chip-select bases
   at 0x40 + 4j (bit 0 enabled) and masks at 0x60 + 4(j / 2), +0x100 for the second
   controller, both holding address bits from 8 up with their low five bits unused. */

static UINT32 parity5(UINT64 Address)
{
    UINT32 v = (UINT32)(Address >> 16) & 0x1F, p = 0;
    for (; v; v >>= 1)
        p ^= v & 1;
    return p;
}

/* The controller of an address by the node's select register; *High when the high range chose it. */
static UINT32 controllerOf(UINT32 Node, UINT64 Address, BOOLEAN *High)
{
    UINT32 sel = cfg32(0, 24 + Node, 2, 0x110);
    UINT64 selBase = (UINT64)(sel >> 11) << 27;
    *High = FALSE;
    if ((sel & 1) && Address >= selBase) {
        *High = TRUE;
        return (sel >> 1) & 1;
    }
    if (!((sel >> 2) & 1))
        return 0;
    UINT32 bit6 = (UINT32)(Address >> 6) & 1;
    switch ((sel >> 6) & 3) {
    case 0: return bit6;
    case 1: return (UINT32)(Address >> (12 + ((sel >> 8) & 3))) & 1;
    case 2: return parity5(Address) ^ bit6;
    default: return parity5(Address) ^ ((UINT32)(Address >> 9) & 1);
    }
}

/* The address as the node's DRAM sees it: moved back over the hole, or from the range's base. */
static UINT64 normalized(UINT32 Node, UINT64 Address, UINT64 RangeBase)
{
    UINT32 hole = cfg32(0, 24 + Node, 1, 0xF0);
    if ((hole & 1) && Address >= 0x100000000ull)
        return Address - ((UINT64)((hole >> 7) & 0x1FF) << 23);
    return Address - RangeBase;
}

static BOOLEAN chipSelectMatches(UINT32 Node, UINT32 Controller, UINT64 Address)
{
    UINT32 off = Controller ? 0x100u : 0u;
    for (UINT32 j = 0; j < 8; ++j) {
        UINT32 base = cfg32(0, 24 + Node, 2, 0x40 + off + 4 * j);
        if (!(base & 1))
            continue;
        UINT64 b = (UINT64)(base & ~0x1Fu) << 8;
        UINT64 m = (UINT64)(cfg32(0, 24 + Node, 2, 0x60 + off + 4 * (j / 2)) & ~0x1Fu) << 8 | 0x1FFFu;
        if ((Address & ~m) == (b & ~m))
            return TRUE;
    }
    return FALSE;
}

static UINT32 nodes12(UINT64 Address)
{
    for (UINT32 i = 0; i < 8; ++i) {
        UINT32 base = cfg32(0, 24, 1, 0x40 + 8 * i), limit = cfg32(0, 24, 1, 0x44 + 8 * i);
        if (!(base & 3))
            continue;
        UINT64 lo = ((UINT64)(cfg32(0, 24, 1, 0x140 + 8 * i) & 0xFF) << 40) | ((UINT64)(base >> 16) << 24);
        UINT64 hi =
            ((UINT64)(cfg32(0, 24, 1, 0x144 + 8 * i) & 0xFF) << 40) | ((UINT64)(limit >> 16) << 24) | 0xFFFFFFull;
        UINT32 interleave = (base >> 8) & 7;
        if (Address < lo || Address > hi || (interleave && ((Address >> 12) & interleave) != ((limit >> 8) & 7)))
            continue;
        UINT32 node = limit & 7;
        BOOLEAN high;
        UINT32 dct = controllerOf(node, Address, &high);
        UINT64 a = normalized(node, Address, lo);
        if (high)
            a -= (UINT64)(cfg32(0, 24 + node, 2, 0x114) >> 10) << 26;
        return chipSelectMatches(node, dct, a) ? dct : DIMM_UNKNOWN;
    }
    return DIMM_UNKNOWN;
}

static UINT32 oneNode(UINT64 Address)
{
    UINT64 tom = AsmReadMsr64(0xC001001Au), tom2 = AsmReadMsr64(0xC001001Du);
    if ((Address < 0x100000000ull && Address >= tom) || (Address >= 0x100000000ull && Address >= tom2))
        return DIMM_UNKNOWN;
    BOOLEAN high;
    return controllerOf(0, Address, &high);
}

static UINT32 bySmbiosCount(UINT32 Channel, UINT32 Dimm);

/* ---- The processor with the integrated memory controller (platform 3) ----
   Bus 0 device 8 function 0: 208 the top of low memory and 212 the top of memory (bits 0 to
   15, 64 MiB units), 216 bit 0 the decoder on. The controller's bus holds device 0 function 0
   with identifier 0x2C40 or 0x2C50 to 0x2C5F. Device 0 function 1: eight system rules at
   0x80 + 4i (bit 0 enabled, bits 1 and 2 the channel interleave: 0 address bits 6 to 8, 1 those
   XOR bits 16 to 18, 2 the address divided by 3; bits 6 to 19 the rule's limit in 64 MiB units)
   with their target lists at 0xC0 + 4i (eight 3-bit channels). Devices 3 to 6 (channels 0 to 3)
   function 1: four rank rules at 0x80 + 4k (bit 0 enabled, bits 4 to 19 the limit of the
   channel's address in 64 MiB units, bits 20 and 21 the DIMM, bits 22 and 23 the rank). */
#define PROCESSOR_CONFIG_BYTES 2752u

typedef struct {
    UINT32 System[8], Targets[8];
    UINT32 Ranks[4][4];
} PROCESSOR_CONFIG;

static UINT32 integrated3(UINT64 Address)
{
    UINT64 low = (UINT64)(cfg32(0, 8, 0, 208) & 0xFFFF) << 26, top = (UINT64)(cfg32(0, 8, 0, 212) & 0xFFFF) << 26;
    if (!(cfg32(0, 8, 0, 216) & 1))
        return 257;
    if ((Address >= low && Address < 0x100000000ull) || Address >= top)
        return 256;
    UINT32 bus = 256;
    for (UINT32 b = 0; b < 256 && bus == 256; ++b) {
        UINT16 id = (UINT16)(cfg32(b, 0, 0, 0) >> 16);
        if (id == 0x2C40 || (id >= 0x2C50 && id <= 0x2C5F))
            bus = b;
    }
    if (bus == 256)
        return 258;
    PROCESSOR_CONFIG *pc = PbAllocZero(PROCESSOR_CONFIG_BYTES);
    if (!pc) {
        UdmPrintEngine("PROCESSOR_CONFIG Allocation Failure\n");
        return 264;
    }
    for (UINT32 i = 0; i < 8; ++i) {
        pc->System[i] = cfg32(bus, 0, 1, 0x80 + 4 * i);
        pc->Targets[i] = cfg32(bus, 0, 1, 0xC0 + 4 * i);
    }
    for (UINT32 c = 0; c < 4; ++c)
        for (UINT32 k = 0; k < 4; ++k)
            pc->Ranks[c][k] = cfg32(bus, 3 + c, 1, 0x80 + 4 * k);
    UINT32 result = 259, channel = 0, dimm = 0, rank = 0;
    for (UINT32 i = 0; i < 8; ++i) {
        UINT32 r = pc->System[i];
        if (!(r & 1) || Address >= (UINT64)((r >> 6) & 0x3FFF) << 26)
            continue;
        UINT32 mode = (r >> 1) & 3, slot;
        UINT64 channelAddress;
        if (mode == 2) {
            slot = (UINT32)((Address >> 6) % 3);
            channelAddress = Address / 3;
        } else {
            slot = (UINT32)(Address >> 6) & 7;
            if (mode == 1)
                slot ^= (UINT32)(Address >> 16) & 7;
            channelAddress = (Address >> 9 << 6) | (Address & 63);
        }
        channel = (pc->Targets[i] >> (3 * slot)) & 7;
        result = 260;
        if (channel > 3)
            break;
        for (UINT32 k = 0; k < 4; ++k) {
            UINT32 q = pc->Ranks[channel][k];
            if ((q & 1) && channelAddress < (UINT64)((q >> 4) & 0xFFFF) << 26) {
                dimm = (q >> 20) & 3;
                rank = (q >> 22) & 3;
                result = 0;
                break;
            }
        }
        break;
    }
    PbFree(pc);
    if (result)
        return result;
    UINT32 index = bySmbiosCount(channel, dimm);
    UdmPrintEngine("Ch %d, DIMM %d, Rank %d, DIMM Index = %d\n", (int)channel, (int)dimm, (int)rank, (int)index);
    return index;
}

static UINT32 bySmbiosCount(UINT32 Channel, UINT32 Dimm)
{
    VOID **array = NULL;
    UINTN n = 0;
    if (EFI_ERROR(UdmFindSmbiosStructures(17, &array, &n)) || !n)
        n = 2;
    PbFree(array);
    if (n <= 2)
        return Channel;
    if (n <= 4)
        return Dimm + 2 * Channel;
    if (n <= 6)
        return Dimm + 3 * Channel;
    return DIMM_UNKNOWN;
}

UINT32 MemDimmIndex(UINT64 Address)
{
    EFI_GUID qv = EFI_QV_DIMM_ID_PROTOCOL_GUID, tool = EFI_INTEL_DIMM_TOOL_PROTOCOL_GUID;
    EFI_QV_DIMM_ID_PROTOCOL *id = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&qv, NULL, (VOID **)&id);
    if (EFI_ERROR(s)) {
        UdmPrintEngine("Failed Loading EFI_QV_DIMM_ID_PROTOCOL. (%s)\n", PbStatusName(s));
    } else {
        UINT32 answer = 0;
        if (id->MapAddress((UINT32)Address, (UINT32)(Address >> 32), &answer) && answer >= 1)
            return answer - 1;
    }
    EFI_INTEL_DIMM_TOOL_PROTOCOL *t = NULL;
    s = gBS->LocateProtocol(&tool, NULL, (VOID **)&t);
    if (EFI_ERROR(s)) {
        UdmPrintEngine("Failed Loading EFI_INTEL_DIMM_TOOL_PROTOCOL. (%s)\n", PbStatusName(s));
        t = NULL;
    }
    UINT32 platform = 0;
    s = SysDiagsInitializePCIRootBridgeProtocol();
    if (EFI_ERROR(s))
        UdmPrintEngine("SysDiagsInitializePCIRootBridgeProtocol failed. (%s)\n", PbStatusName(s));
    else if (EFI_ERROR(platformId(&platform)))
        UdmPrintEngine("Failed Getting Platform ID\n");
    switch (platform) {
    case 1:
    case 2:
    case 4: return twoChannel(platform, Address);
    case 5:
    case 6: return 0;
    case 13: return regions13(Address);
    case 10:
    case 11: return oneNode(Address);
    case 12: return nodes12(Address);
    case 3: return integrated3(Address);
    default: break;
    }
    if (!t)
        return DIMM_UNKNOWN;
    UINT32 answer = 0;
    if (!t->MapAddress((UINT32)Address, (UINT32)(Address >> 32), &answer))
        return DIMM_UNKNOWN;
    UINT32 ch = answer & 0xFF, dimm = (answer >> 8) & 0xFF, index = bySmbiosCount(ch, dimm);
    UdmPrintEngine("Ch %d, DIMM %d, DIMM Index = %d\n", (int)ch, (int)dimm, (int)index);
    return index;
}
