// The platform's DIMM identification protocols and a PCI root bridge with a configuration
// space that tests fill.
#include <map>

#include "UefiSimDimm.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

// Simulates a PCI root bridge over two sparse byte maps, one for configuration space and one for
// memory-mapped registers, and publishes two DIMM mapping protocols. Tests fill the maps through
// UefiSimPciConfigWrite and UefiSimMmioWrite, and the bridge's read functions assemble buffers
// from them byte by byte. Writes through the protocol itself are refused. Installing the bridge
// clears both maps, so it has to come before the test's writes.
std::map<UINT64, UINT8> g_config; // function << 12 | register, function = bus << 8 | dev << 3 | fn
std::map<UINT64, UINT8> g_mmio;
EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL g_bridge;
EFI_QV_DIMM_ID_PROTOCOL g_dimmId;
EFI_INTEL_DIMM_TOOL_PROTOCOL g_dimmTool;

UINT64 configKey(UINT32 bus, UINT32 dev, UINT32 fn, UINT32 reg)
{
    // Each function owns a 4 KiB window of keys. Bus 0, device 31, function 3, register 0x40 gives
    // 0xFB << 12 | 0x40, that is 0xFB040.
    return ((UINT64)(bus << 8 | dev << 3 | fn) << 12) | (reg & 0xFFF);
}

UINT8 configByte(UINT64 k)
{
    auto it = g_config.find(k);
    if (it != g_config.end())
        return it->second;
    // an absent function reads all ones in its identifiers
    UINT64 fn = k & ~0xFFFull;
    // A function counts as present once any byte in its window was written: lower_bound finds the
    // first key at or after the window's start, and the test below checks that it is still inside.
    // Unwritten bytes of a present function read 0; in an absent one registers 0 to 3 read 0xFF
    // and the rest 0.
    auto i = g_config.lower_bound(fn);
    bool present = i != g_config.end() && i->first < fn + 0x1000;
    return (!present && (k & 0xFFF) < 4) ? 0xFF : 0;
}

// Address: bus << 24 | device << 16 | function << 8 | register, a register above 255 in the
// upper 32 bits (the extended register).
EFI_STATUS EFIAPI pciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_WIDTH Width, UINT64 Address,
                          UINTN Count, VOID *Buffer)
{
    // The FIFO and fill widths lie above EfiPciRbWidthUint64 and are refused, so the shift below
    // gives 1, 2, 4 or 8 bytes. The unsigned cast also catches negative values.
    if (!Buffer || (UINT32)Width > EfiPciRbWidthUint64)
        return EFI_INVALID_PARAMETER;
    UINTN w = (UINTN)1 << Width;
    UINT32 bus = (UINT32)(Address >> 24) & 0xFF, dev = (UINT32)(Address >> 16) & 0x1F, fn = (UINT32)(Address >> 8) & 7;
    // A nonzero extended register wins over the low byte. Address 0x100001F0300 reads register
    // 0x100 of bus 0, device 31, function 3, and 0x1F0340 reads register 0x40 of the same
    // function.
    UINT32 reg = (UINT32)(Address >> 32) & 0xFFF;
    if (!reg)
        reg = (UINT32)Address & 0xFF;
    UINT8 *out = static_cast<UINT8 *>(Buffer);
    for (UINTN i = 0; i < Count * w; ++i)
        out[i] = configByte(configKey(bus, dev, fn, reg + (UINT32)i));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI memRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_WIDTH Width, UINT64 Address,
                          UINTN Count, VOID *Buffer)
{
    if (!Buffer || (UINT32)Width > EfiPciRbWidthUint64)
        return EFI_INVALID_PARAMETER;
    UINTN n = Count << Width;
    UINT8 *out = static_cast<UINT8 *>(Buffer);
    // Addresses that no test wrote read as 0 instead of failing.
    for (UINTN i = 0; i < n; ++i) {
        auto it = g_mmio.find(Address + i);
        out[i] = it == g_mmio.end() ? 0 : it->second;
    }
    return EFI_SUCCESS;
}

// Also fills the Mem.Write slot, so neither space can be changed through the protocol.
EFI_STATUS EFIAPI pciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_WIDTH, UINT64, UINTN, VOID *)
{
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI unsupported() { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **Resources)
{
    // Static because the caller receives a pointer to it; each call rebuilds the same contents in
    // place. Packing puts the end tag directly after the second descriptor, where a walker
    // stepping by length expects it.
    static struct __attribute__((packed)) {
        EFI_QWORD_ADDRESS_DESCRIPTOR d[2];
        UINT8 end[2];
    } r;
    memset(&r, 0, sizeof r);
    r.d[0].Descriptor = r.d[1].Descriptor = EFI_ACPI_QWORD_DESCRIPTOR;
    // The length leaves out the descriptor's own 3-byte tag and length header: 46 - 3 = 43, or
    // 0x2B.
    r.d[0].Length = r.d[1].Length = 0x2B;
    r.d[0].ResourceType = 2; // buses 0 to 255
    r.d[0].Minimum = 0;
    r.d[0].Maximum = 255;
    r.d[0].AddressLength = 256;
    r.d[1].ResourceType = 0; // the configuration window
    r.d[1].Minimum = 0xE0000000ull;
    r.d[1].Maximum = 0xEFFFFFFFull;
    // Maximum - Minimum + 1, which is 256 buses of 1 MiB each.
    r.d[1].AddressLength = 0x10000000ull;
    r.end[0] = EFI_ACPI_END_TAG;
    *Resources = &r;
    return EFI_SUCCESS;
}

// Each call starts from a null handle and so creates a new one. The GUID is taken by value to give
// it an address, and the trailing nullptr ends the argument list.
EFI_STATUS installOne(EFI_GUID g, VOID *iface)
{
    EFI_HANDLE h = nullptr;
    return gBS->InstallMultipleProtocolInterfaces(&h, &g, iface, nullptr);
}

} // namespace
} // namespace uefisim

using namespace uefisim;

EFI_STATUS UefiSimInstallPciRootBridge()
{
    g_config.clear();
    g_mmio.clear();
    // Slots that get no assignment below stay null.
    memset(&g_bridge, 0, sizeof g_bridge);
    g_bridge.PollMem = g_bridge.PollIo = unsupported;
    g_bridge.CopyMem = g_bridge.Map = g_bridge.Unmap = g_bridge.AllocateBuffer = g_bridge.FreeBuffer = unsupported;
    g_bridge.Flush = g_bridge.GetAttributes = g_bridge.SetAttributes = unsupported;
    g_bridge.Pci.Read = pciRead;
    g_bridge.Pci.Write = pciWrite;
    g_bridge.Mem.Read = memRead;
    g_bridge.Mem.Write = pciWrite;
    g_bridge.Configuration = configuration;
    g_bridge.SegmentNumber = 0;
    return installOne(EFI_GUID(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID), &g_bridge);
}

// Stores the value low byte first: 0x12345678 with Width 4 at offset 0x10 puts 0x78 at 0x10 and
// 0x12 at 0x13. Width must not exceed 8, the size of Value.
void UefiSimPciConfigWrite(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset, UINT64 Value, UINT32 Width)
{
    for (UINT32 i = 0; i < Width; ++i)
        g_config[configKey(Bus, Device, Function, Offset + i)] = (UINT8)(Value >> (8 * i));
}

void UefiSimMmioWrite(UINT64 Address, UINT64 Value, UINT32 Width)
{
    for (UINT32 i = 0; i < Width; ++i)
        g_mmio[Address + i] = (UINT8)(Value >> (8 * i));
}

EFI_STATUS UefiSimInstallDimmId(EFI_DIMM_MAP_ADDRESS Map)
{
    // The interface is one static object, so installing again also changes the map seen through
    // the earlier handle.
    g_dimmId.MapAddress = Map;
    return installOne(EFI_GUID(EFI_QV_DIMM_ID_PROTOCOL_GUID), &g_dimmId);
}

EFI_STATUS UefiSimInstallDimmTool(EFI_DIMM_MAP_ADDRESS Map)
{
    g_dimmTool.MapAddress = Map;
    return installOne(EFI_GUID(EFI_INTEL_DIMM_TOOL_PROTOCOL_GUID), &g_dimmTool);
}
