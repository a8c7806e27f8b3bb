// Plain PCI functions: a configuration space (the command register and the interrupt line
// writable) and a PCI I/O without BARs, for the functions a test adds (UefiSimLegacy.h) and the
// network interfaces with a PCI kind (UefiSimNet.h).
#include <string.h>

#include <memory>
#include <vector>

#include "UefiPciIo.h"
#include "UefiSimLegacy.h"
#include "boardInternal.h"

namespace uefisim {
namespace {

// One simulated function with everything its installed protocols point to. It must stay at one
// address while they are in use.
struct PlainPci {
    EFI_PCI_IO_PROTOCOL io; // first: the protocol's This is the function
    UINT8 bus, dev, fn;
    UINT8 config[256];
#pragma pack(push, 1)
    struct {
        UINT8 acpi[12];
        UINT8 pci[6];
        UINT8 end[4];
    } path;
#pragma pack(pop)
    EFI_HANDLE handle;
};

// Held by pointer so that growing the list does not move a function: the firmware keeps the
// addresses of io and path.
std::vector<std::unique_ptr<PlainPci>> g_fns;

// Returns null when nothing sits at that address; the pointer is valid until plainPciReset.
PlainPci *find(UINT32 bus, UINT32 dev, UINT32 fn)
{
    for (auto &f : g_fns)
        if (f->bus == bus && f->dev == dev && f->fn == fn)
            return f.get();
    return nullptr;
}

EFI_STATUS configAccess(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                        VOID *Buffer, bool write)
{
    if (Width >= EfiPciIoWidthMaximum || !Buffer)
        return EFI_INVALID_PARAMETER;
    // The width is a power of two in bytes: two 32-bit accesses (width 2) make 2 << 2 = 8 bytes.
    UINT64 n = (UINT64)Count << Width;
    // The whole range is checked before any byte moves, so a refused access changes nothing: 8
    // bytes at 0xFC would end at 260.
    if (Offset + n > 256)
        return EFI_UNSUPPORTED;
    PlainPci *f = reinterpret_cast<PlainPci *>(This);
    for (UINT64 i = 0; i < n; ++i) {
        UINT8 *b = (UINT8 *)Buffer + i;
        // Writes go through plainPciWrite so that both ways into the configuration space obey the
        // same list of writable registers.
        if (write)
            plainPciWrite(f->bus, f->dev, f->fn, Offset + (UINT32)i, 1, *b);
        else
            *b = f->config[Offset + i];
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI configRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                             VOID *Buffer)
{
    return configAccess(This, Width, Offset, Count, Buffer, false);
}

EFI_STATUS EFIAPI configWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                              VOID *Buffer)
{
    return configAccess(This, Width, Offset, Count, Buffer, true);
}

// Fills the read and write slots of both memory and I/O space, so a driver gets an error instead
// of calling a null pointer.
EFI_STATUS EFIAPI noBar(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *)
{
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI noPoll(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64,
                         UINT64 *)
{
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI location(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function)
{
    if (!Segment || !Bus || !Device || !Function)
        return EFI_INVALID_PARAMETER;
    PlainPci *f = reinterpret_cast<PlainPci *>(This);
    *Segment = 0;
    *Bus = f->bus;
    *Device = f->dev;
    *Function = f->fn;
    return EFI_SUCCESS;
}

// Reports an empty attribute set for the two queries and refuses operations that would change
// attributes.
EFI_STATUS EFIAPI attributes(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64,
                             UINT64 *Result)
{
    if (Operation != EfiPciIoAttributeOperationGet && Operation != EfiPciIoAttributeOperationSupported)
        return EFI_UNSUPPORTED;
    if (!Result)
        return EFI_INVALID_PARAMETER;
    *Result = 0;
    return EFI_SUCCESS;
}

} // namespace

// With a null *Handle it makes a new handle carrying a device path and the PCI I/O; otherwise it
// adds the PCI I/O to the given one. An address already in use is refused first, since find could
// only ever return the earlier function.
EFI_STATUS plainPciCreate(UINT8 Bus, UINT8 Device, UINT8 Function, const std::vector<UINT8> &Config, EFI_HANDLE *Handle)
{
    if (find(Bus, Device, Function))
        return EFI_ALREADY_STARTED;
    // Value-initialised, so the protocol members not set below are null.
    auto f = std::make_unique<PlainPci>();
    f->io.PollMem = noPoll;
    f->io.PollIo = noPoll;
    f->io.Mem.Read = noBar;
    f->io.Mem.Write = noBar;
    f->io.Io.Read = noBar;
    f->io.Io.Write = noBar;
    f->io.Pci.Read = configRead;
    f->io.Pci.Write = configWrite;
    f->io.GetLocation = location;
    f->io.Attributes = attributes;
    f->bus = Bus;
    f->dev = Device;
    f->fn = Function;
    memset(f->config, 0, sizeof f->config);
    // A short Config leaves the rest zero and a long one is cut at 256 bytes. The copy is direct,
    // so it also sets registers that later writes cannot change.
    memcpy(f->config, Config.data(), Config.size() < 256 ? Config.size() : 256);
    const UINT8 acpi[12] = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, Bus, 0, 0, 0}; // PciRoot(Bus): one path a function
    memcpy(f->path.acpi, acpi, sizeof acpi);
    // The node holds the function before the device: device 3, function 1 ends in 1, 3.
    const UINT8 pci[6] = {1, 1, 6, 0, Function, Device};
    memcpy(f->path.pci, pci, sizeof pci);
    const UINT8 end[4] = {0x7F, 0xFF, 4, 0};
    memcpy(f->path.end, end, sizeof end);
    EFI_GUID pciGuid = EFI_PCI_IO_PROTOCOL_GUID, path = EFI_DEVICE_PATH_PROTOCOL_GUID;
    EFI_STATUS s;
    if (*Handle) { // beside what the handle carries, with its own path
        f->handle = *Handle;
        s = gBS->InstallProtocolInterface(&f->handle, &pciGuid, EFI_NATIVE_INTERFACE, &f->io);
    } else {
        f->handle = nullptr;
        s = gBS->InstallMultipleProtocolInterfaces(&f->handle, &path, &f->path, &pciGuid, &f->io, nullptr);
    }
    // On failure f is freed on return, *Handle keeps its value and the function never enters the
    // list.
    if (EFI_ERROR(s))
        return s;
    *Handle = f->handle;
    // Moving the pointer leaves the object where it is, so the addresses just installed stay
    // valid.
    g_fns.push_back(std::move(f));
    return EFI_SUCCESS;
}

// Puts width bytes together, lowest register lowest: 0x34, 0x12 read with width 2 give 0x1234.
// Registers past 255 add zero bits. On false *value is untouched.
bool plainPciRead(UINT32 bus, UINT32 dev, UINT32 fn, UINT32 reg, UINT32 width, UINT32 *value)
{
    PlainPci *f = find(bus, dev, fn);
    if (!f)
        return false;
    *value = 0;
    for (UINT32 i = 0; i < width && reg + i < 256; ++i)
        *value |= (UINT32)f->config[reg + i] << (8 * i);
    return true;
}

// True means that the function exists, not that anything was stored. Writing 0x00100007 with width
// 4 at 0x04 stores 07 and 00 in registers 4 and 5 and drops the upper two bytes.
bool plainPciWrite(UINT32 bus, UINT32 dev, UINT32 fn, UINT32 reg, UINT32 width, UINT32 value)
{
    PlainPci *f = find(bus, dev, fn);
    if (!f)
        return false;
    for (UINT32 i = 0; i < width && reg + i < 256; ++i)
        if (reg + i == 0x04 || reg + i == 0x05 || reg + i == 0x3C)
            f->config[reg + i] = (UINT8)(value >> (8 * i));
    return true;
}

// Frees the memory behind the installed interfaces, so their handles must not be used for PCI I/O
// afterwards.
void plainPciReset() { g_fns.clear(); }

} // namespace uefisim

using namespace uefisim;

EFI_HANDLE UefiSimAddPciFunction(UINT8 Bus, UINT8 Device, UINT8 Function, const std::vector<UINT8> &Config)
{
    // Starting from null asks plainPciCreate for a new handle with its own device path.
    EFI_HANDLE h = nullptr;
    if (!chipsetPresent() || EFI_ERROR(plainPciCreate(Bus, Device, Function, Config, &h)))
        return nullptr;
    return h;
}

// Returns a copy, so later writes do not show in it; an empty vector means no such function.
std::vector<UINT8> UefiSimPciConfig(UINT8 Bus, UINT8 Device, UINT8 Function)
{
    PlainPci *f = find(Bus, Device, Function);
    return f ? std::vector<UINT8>(f->config, f->config + 256) : std::vector<UINT8>();
}
