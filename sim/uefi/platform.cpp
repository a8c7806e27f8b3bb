// The board fitted to the core, the memory-space map of the DXE services, the memory map, and
// the switch to runtime: ExitBootServices, SetVirtualAddressMap and ConvertPointer.
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "arenaInternal.h"
#include "asicInternal.h"
#include "boardInternal.h"

namespace uefisim {

UINT32 g_mapKey = 1;

namespace {

struct Runtime {
    bool board = false;
    bool atRuntime = false;
    bool converting = false;
    bool virtualMode = false;
    std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> space;
    std::vector<EFI_GCD_IO_SPACE_DESCRIPTOR> io;
    std::vector<EFI_MEMORY_DESCRIPTOR> exitMap; // the map the OS loader took before leaving
    std::vector<EFI_MEMORY_DESCRIPTOR> virtualMap;
    EFI_BOOT_SERVICES saved;
};

Runtime g_rt;
DXE_SERVICES g_dxe;

// ---- Boot services after ExitBootServices ----

[[noreturn]] void bootServiceGone()
{
    fprintf(stderr, "uefi: a boot service was called after ExitBootServices\n");
    abort();
}

template <typename F> struct Gone;
template <typename R, typename... A> struct Gone<R (*)(A...)> {
    static R EFIAPI call(A...) { bootServiceGone(); }
};
template <typename R, typename... A> struct Gone<R (*)(A..., ...)> {
    static R EFIAPI call(A..., ...) { bootServiceGone(); }
};
#define GONE(field) gBS->field = &Gone<decltype(gBS->field)>::call

void retireBootServices()
{
    g_rt.saved = *gBS;
    GONE(RaiseTPL);
    GONE(RestoreTPL);
    GONE(AllocatePages);
    GONE(FreePages);
    GONE(GetMemoryMap);
    GONE(AllocatePool);
    GONE(FreePool);
    GONE(CreateEvent);
    GONE(SetTimer);
    GONE(WaitForEvent);
    GONE(SignalEvent);
    GONE(CloseEvent);
    GONE(CheckEvent);
    GONE(InstallProtocolInterface);
    GONE(ReinstallProtocolInterface);
    GONE(UninstallProtocolInterface);
    GONE(HandleProtocol);
    GONE(RegisterProtocolNotify);
    GONE(LocateHandle);
    GONE(LocateDevicePath);
    GONE(InstallConfigurationTable);
    GONE(LoadImage);
    GONE(StartImage);
    GONE(Exit);
    GONE(UnloadImage);
    GONE(ExitBootServices);
    GONE(GetNextMonotonicCount);
    GONE(Stall);
    GONE(SetWatchdogTimer);
    GONE(ConnectController);
    GONE(DisconnectController);
    GONE(OpenProtocol);
    GONE(CloseProtocol);
    GONE(OpenProtocolInformation);
    GONE(ProtocolsPerHandle);
    GONE(LocateHandleBuffer);
    GONE(LocateProtocol);
    GONE(InstallMultipleProtocolInterfaces);
    GONE(UninstallMultipleProtocolInterfaces);
    GONE(CalculateCrc32);
    GONE(CopyMem);
    GONE(SetMem);
    GONE(CreateEventEx);
}

// ---- Memory-space map ----

EFI_GCD_MEMORY_SPACE_DESCRIPTOR *spaceAt(EFI_PHYSICAL_ADDRESS base, UINT64 length)
{
    for (auto &d : g_rt.space)
        if (base >= d.BaseAddress && length <= d.Length && base - d.BaseAddress <= d.Length - length)
            return &d;
    return nullptr;
}

EFI_STATUS EFIAPI addMemorySpace(EFI_GCD_MEMORY_TYPE Type, EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                 UINT64 Capabilities)
{
    if (Type <= EfiGcdMemoryTypeNonExistent || Type >= EfiGcdMemoryTypeMaximum || !Length || Base + Length < Base)
        return EFI_INVALID_PARAMETER;
    for (auto &d : g_rt.space)
        if (Base < d.BaseAddress + d.Length && d.BaseAddress < Base + Length)
            return EFI_ACCESS_DENIED;
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d = {Base, Length, Capabilities, 0, Type, nullptr, nullptr};
    g_rt.space.push_back(d);
    ++g_mapKey;
    return EFI_SUCCESS;
}

// Allocation in a map of either kind: a free range (no image handle) of the type, split so that
// the allocation is a range of its own; Free merges an allocation back into its free neighbours.
template <typename D, typename T> EFI_STATUS allocateIn(std::vector<D> &map, T D::*type, UINTN how, T want,
                                                        UINTN alignment, UINT64 length, EFI_PHYSICAL_ADDRESS *base,
                                                        EFI_HANDLE image, EFI_HANDLE device)
{
    if (!base || !image || !length || how >= EfiGcdMaxAllocateType || alignment >= 64)
        return EFI_INVALID_PARAMETER;
    UINT64 align = 1ull << alignment, limit = ~0ull;
    if (how == EfiGcdAllocateMaxAddressSearchBottomUp || how == EfiGcdAllocateMaxAddressSearchTopDown)
        limit = *base;
    bool topDown = how == EfiGcdAllocateAnySearchTopDown || how == EfiGcdAllocateMaxAddressSearchTopDown;
    long pick = -1;
    UINT64 at = 0;
    for (size_t i = 0; i < map.size(); ++i) {
        const D &d = map[i];
        if (d.*type != want || d.ImageHandle || d.Length < length)
            continue;
        UINT64 lo = d.BaseAddress, hi = d.BaseAddress + (d.Length - length); // the highest start
        UINT64 start;
        if (how == EfiGcdAllocateAddress) {
            if (*base < lo || *base > hi || (*base & (align - 1)))
                continue;
            start = *base;
        } else {
            if (limit < length - 1)
                continue;
            if (hi > limit - (length - 1))
                hi = limit - (length - 1);
            if (topDown) {
                start = hi & ~(align - 1);
                if (start < lo || start > hi)
                    continue;
            } else {
                start = (lo + align - 1) & ~(align - 1);
                if (start < lo || start > hi)
                    continue;
            }
        }
        if (pick < 0 || (topDown ? start > at : start < at)) {
            pick = (long)i;
            at = start;
        }
    }
    if (pick < 0)
        return EFI_NOT_FOUND;
    D d = map[(size_t)pick], before = d, after = d, mid = d;
    map.erase(map.begin() + pick);
    before.Length = at - d.BaseAddress;
    mid.BaseAddress = at;
    mid.Length = length;
    mid.ImageHandle = image;
    mid.DeviceHandle = device;
    after.BaseAddress = at + length;
    after.Length = d.BaseAddress + d.Length - after.BaseAddress;
    for (const D &piece : {before, mid, after})
        if (piece.Length)
            map.push_back(piece);
    std::sort(map.begin(), map.end(), [](const D &x, const D &y) { return x.BaseAddress < y.BaseAddress; });
    *base = at;
    ++g_mapKey;
    return EFI_SUCCESS;
}

template <typename D> EFI_STATUS freeIn(std::vector<D> &map, EFI_PHYSICAL_ADDRESS base, UINT64 length)
{
    for (size_t i = 0; i < map.size(); ++i) {
        if (map[i].BaseAddress != base || map[i].Length != length || !map[i].ImageHandle)
            continue;
        map[i].ImageHandle = map[i].DeviceHandle = nullptr;
        // merge with free neighbours of the same kind
        auto same = [&](const D &x, const D &y) {
            D a = x, b = y;
            a.BaseAddress = b.BaseAddress = 0;
            a.Length = b.Length = 0;
            return memcmp(&a, &b, sizeof a) == 0 && x.BaseAddress + x.Length == y.BaseAddress;
        };
        if (i + 1 < map.size() && same(map[i], map[i + 1])) {
            map[i].Length += map[i + 1].Length;
            map.erase(map.begin() + (long)i + 1);
        }
        if (i > 0 && same(map[i - 1], map[i])) {
            map[i - 1].Length += map[i].Length;
            map.erase(map.begin() + (long)i);
        }
        ++g_mapKey;
        return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI allocateMemorySpace(UINTN How, EFI_GCD_MEMORY_TYPE Type, UINTN Alignment, UINT64 Length,
                                      EFI_PHYSICAL_ADDRESS *Base, EFI_HANDLE Image, EFI_HANDLE Device)
{
    return allocateIn(g_rt.space, &EFI_GCD_MEMORY_SPACE_DESCRIPTOR::GcdMemoryType, How, Type, Alignment, Length, Base,
                      Image, Device);
}
EFI_STATUS EFIAPI freeMemorySpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) { return freeIn(g_rt.space, Base, Length); }

EFI_STATUS EFIAPI removeMemorySpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length)
{
    for (size_t i = 0; i < g_rt.space.size(); ++i)
        if (g_rt.space[i].BaseAddress == Base && g_rt.space[i].Length == Length) {
            g_rt.space.erase(g_rt.space.begin() + (long)i);
            ++g_mapKey;
            return EFI_SUCCESS;
        }
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI getMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor)
{
    if (!Descriptor)
        return EFI_INVALID_PARAMETER;
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR *d = spaceAt(Base, 1);
    if (!d)
        return EFI_NOT_FOUND;
    *Descriptor = *d;
    return EFI_SUCCESS;
}

// Attributes apply to the whole entry that holds the range.
EFI_STATUS EFIAPI setMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Attributes)
{
    if (!Length)
        return EFI_INVALID_PARAMETER;
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR *d = spaceAt(Base, Length);
    if (!d)
        return EFI_NOT_FOUND;
    if ((Attributes & ~d->Capabilities) != 0)
        return EFI_UNSUPPORTED;
    d->Attributes = Attributes;
    ++g_mapKey;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getMemorySpaceMap(UINTN *Count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **Map)
{
    if (!Count || !Map)
        return EFI_INVALID_PARAMETER;
    size_t n = g_rt.space.size();
    VOID *buf = nullptr;
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, (UINTN)((n ? n : 1) * sizeof **Map), &buf)))
        return EFI_OUT_OF_RESOURCES;
    if (n)
        memcpy(buf, g_rt.space.data(), n * sizeof **Map);
    *Map = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(buf);
    *Count = (UINTN)n;
    return EFI_SUCCESS;
}

// ---- I/O space map ----

EFI_STATUS EFIAPI addIoSpace(EFI_GCD_IO_TYPE Type, EFI_PHYSICAL_ADDRESS Base, UINT64 Length)
{
    if (Type <= EfiGcdIoTypeNonExistent || Type >= EfiGcdIoTypeMaximum || !Length || Base + Length < Base)
        return EFI_INVALID_PARAMETER;
    for (auto &d : g_rt.io)
        if (Base < d.BaseAddress + d.Length && d.BaseAddress < Base + Length)
            return EFI_ACCESS_DENIED;
    g_rt.io.push_back({Base, Length, Type, nullptr, nullptr});
    std::sort(g_rt.io.begin(), g_rt.io.end(),
              [](const EFI_GCD_IO_SPACE_DESCRIPTOR &x, const EFI_GCD_IO_SPACE_DESCRIPTOR &y) {
                  return x.BaseAddress < y.BaseAddress;
              });
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI allocateIoSpace(UINTN How, EFI_GCD_IO_TYPE Type, UINTN Alignment, UINT64 Length,
                                  EFI_PHYSICAL_ADDRESS *Base, EFI_HANDLE Image, EFI_HANDLE Device)
{
    return allocateIn(g_rt.io, &EFI_GCD_IO_SPACE_DESCRIPTOR::GcdIoType, How, Type, Alignment, Length, Base, Image,
                      Device);
}
EFI_STATUS EFIAPI freeIoSpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) { return freeIn(g_rt.io, Base, Length); }

EFI_STATUS EFIAPI removeIoSpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length)
{
    for (size_t i = 0; i < g_rt.io.size(); ++i)
        if (g_rt.io[i].BaseAddress == Base && g_rt.io[i].Length == Length) {
            if (g_rt.io[i].ImageHandle)
                return EFI_ACCESS_DENIED;
            g_rt.io.erase(g_rt.io.begin() + (long)i);
            return EFI_SUCCESS;
        }
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI getIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS Base, EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor)
{
    if (!Descriptor)
        return EFI_INVALID_PARAMETER;
    for (auto &d : g_rt.io)
        if (Base >= d.BaseAddress && Base - d.BaseAddress < d.Length) {
            *Descriptor = d;
            return EFI_SUCCESS;
        }
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI getIoSpaceMap(UINTN *Count, EFI_GCD_IO_SPACE_DESCRIPTOR **Map)
{
    if (!Count || !Map)
        return EFI_INVALID_PARAMETER;
    size_t n = g_rt.io.size();
    VOID *buf = nullptr;
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, (UINTN)((n ? n : 1) * sizeof **Map), &buf)))
        return EFI_OUT_OF_RESOURCES;
    if (n)
        memcpy(buf, g_rt.io.data(), n * sizeof **Map);
    *Map = static_cast<EFI_GCD_IO_SPACE_DESCRIPTOR *>(buf);
    *Count = (UINTN)n;
    return EFI_SUCCESS;
}

// ---- Memory map, leaving boot services, virtual addresses ----

std::vector<EFI_MEMORY_DESCRIPTOR> runtimeDescriptors()
{
    std::vector<EFI_MEMORY_DESCRIPTOR> v;
    for (auto &d : g_rt.space)
        if (d.Attributes & EFI_MEMORY_RUNTIME) {
            EFI_MEMORY_DESCRIPTOR m = {};
            m.Type = d.GcdMemoryType == EfiGcdMemoryTypeMemoryMappedIo ? EfiMemoryMappedIO : EfiRuntimeServicesData;
            m.PhysicalStart = d.BaseAddress;
            m.VirtualStart = 0;
            m.NumberOfPages = (d.Length + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
            m.Attribute = d.Attributes;
            v.push_back(m);
        }
    return v;
}

EFI_STATUS EFIAPI getMemoryMapRt(UINTN *Size, EFI_MEMORY_DESCRIPTOR *Map, UINTN *Key, UINTN *DescriptorSize,
                                 UINT32 *Version)
{
    if (!Size)
        return EFI_INVALID_PARAMETER;
    std::vector<EFI_MEMORY_DESCRIPTOR> v = runtimeDescriptors();
    arenaDescriptors(v);
    UINTN need = (UINTN)(v.size() * sizeof(EFI_MEMORY_DESCRIPTOR));
    if (DescriptorSize)
        *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
    if (Version)
        *Version = 1;
    if (*Size < need) {
        *Size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!Map && need)
        return EFI_INVALID_PARAMETER;
    if (need)
        memcpy(Map, v.data(), need);
    *Size = need;
    if (Key)
        *Key = g_mapKey;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI exitBootServicesRt(EFI_HANDLE Image, UINTN Key)
{
    if (!handleValid(Image) || Key != g_mapKey)
        return EFI_INVALID_PARAMETER;
    g_rt.exitMap = runtimeDescriptors();
    EFI_GUID group = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
    signalSpecialEvents(EVT_SIGNAL_EXIT_BOOT_SERVICES, &group);
    g_rt.atRuntime = true;
    retireBootServices();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI setVirtualAddressMapRt(UINTN Size, UINTN DescriptorSize, UINT32 Version, EFI_MEMORY_DESCRIPTOR *Map)
{
    if (!g_rt.atRuntime || g_rt.virtualMode || g_rt.converting)
        return EFI_UNSUPPORTED;
    if ((!Map && Size) || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || Version != 1 || Size % DescriptorSize)
        return EFI_INVALID_PARAMETER;
    std::vector<EFI_MEMORY_DESCRIPTOR> v;
    for (UINTN at = 0; at < Size; at += DescriptorSize) {
        EFI_MEMORY_DESCRIPTOR d;
        memcpy(&d, reinterpret_cast<UINT8 *>(Map) + at, sizeof d);
        if (d.Attribute & EFI_MEMORY_RUNTIME)
            v.push_back(d);
    }
    // every runtime range of the map left at boot must be given an address
    for (auto &e : g_rt.exitMap) {
        bool found = false;
        for (auto &d : v)
            found |= d.PhysicalStart == e.PhysicalStart && d.NumberOfPages == e.NumberOfPages;
        if (!found)
            return EFI_NO_MAPPING;
    }
    g_rt.virtualMap = v;
    g_rt.converting = true;
    EFI_GUID group = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
    signalSpecialEvents(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, &group);
    g_rt.converting = false;
    g_rt.virtualMode = true;
    return EFI_SUCCESS;
}

// Runtime windows move to their virtual addresses; memory is mapped where it is.
EFI_STATUS EFIAPI convertPointerRt(UINTN Disposition, VOID **Address)
{
    if (!g_rt.converting)
        return EFI_UNSUPPORTED;
    if (!Address)
        return EFI_INVALID_PARAMETER;
    if (!*Address)
        return (Disposition & EFI_OPTIONAL_PTR) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    UINT64 a = (UINT64)(uintptr_t)*Address;
    for (auto &d : g_rt.virtualMap) {
        UINT64 len = d.NumberOfPages * EFI_PAGE_SIZE;
        if (a >= d.PhysicalStart && a - d.PhysicalStart < len) {
            *Address = (VOID *)(uintptr_t)(d.VirtualStart + (a - d.PhysicalStart));
            return EFI_SUCCESS;
        }
    }
    return EFI_SUCCESS;
}

void tableCrc(EFI_TABLE_HEADER *h)
{
    h->CRC32 = 0;
    h->CRC32 = crc32(h, h->HeaderSize);
}

} // namespace

bool bootServicesRetired() { return g_rt.atRuntime; }

void platformInit()
{
    g_rt = Runtime();
    memset(&g_dxe, 0, sizeof g_dxe);
    g_dxe.Hdr.Signature = DXE_SERVICES_SIGNATURE;
    g_dxe.Hdr.Revision = (1u << 16) | 0u;
    g_dxe.Hdr.HeaderSize = sizeof g_dxe;
    g_dxe.AddMemorySpace = addMemorySpace;
    g_dxe.AllocateMemorySpace = allocateMemorySpace;
    g_dxe.FreeMemorySpace = freeMemorySpace;
    g_dxe.RemoveMemorySpace = removeMemorySpace;
    g_dxe.GetMemorySpaceDescriptor = getMemorySpaceDescriptor;
    g_dxe.SetMemorySpaceAttributes = setMemorySpaceAttributes;
    g_dxe.GetMemorySpaceMap = getMemorySpaceMap;
    g_dxe.AddIoSpace = addIoSpace;
    g_dxe.AllocateIoSpace = allocateIoSpace;
    g_dxe.FreeIoSpace = freeIoSpace;
    g_dxe.RemoveIoSpace = removeIoSpace;
    g_dxe.GetIoSpaceDescriptor = getIoSpaceDescriptor;
    g_dxe.GetIoSpaceMap = getIoSpaceMap;
    tableCrc(&g_dxe.Hdr);
    EFI_GUID dxe = DXE_SERVICES_TABLE_GUID;
    gBS->InstallConfigurationTable(&dxe, &g_dxe);
    gBS->GetMemoryMap = getMemoryMapRt;
    gBS->ExitBootServices = exitBootServicesRt;
    tableCrc(&gBS->Hdr);
    gRT->SetVirtualAddressMap = setVirtualAddressMapRt;
    gRT->ConvertPointer = convertPointerRt;
    tableCrc(&gRT->Hdr);
}

void platformReset()
{
    if (g_rt.atRuntime)
        *gBS = g_rt.saved; // the core tears down with its own services
    panelsReset();
    extSpiReset();
    boardChip().close();
    chipsetReset();
    asicReset();
    uartReset();
    legacyReset();
    loaderReset();
    volumesReset();
    g_rt = Runtime();
}

bool platformAtRuntime() { return g_rt.atRuntime; }

bool platformTranslate(UINT64 address, UINT64 *physical)
{
    if (!g_rt.virtualMode) {
        *physical = address;
        return true;
    }
    for (auto &d : g_rt.virtualMap) {
        UINT64 len = d.NumberOfPages * EFI_PAGE_SIZE;
        if (address >= d.VirtualStart && address - d.VirtualStart < len) {
            *physical = d.PhysicalStart + (address - d.VirtualStart);
            return true;
        }
    }
    return false;
}

} // namespace uefisim

using namespace uefisim;

EFI_STATUS UefiSimAttachBoard(const std::string &Path, const UefiSimFlashOptions &Options)
{
    if (!UefiSimSystemTable())
        return EFI_NOT_READY;
    if (g_rt.board)
        return EFI_ALREADY_STARTED;
    EFI_STATUS s = boardChip().open(Path, Options);
    if (EFI_ERROR(s))
        return s;
    chipsetInit();
    asicInit(Path);
    uartInit();
    legacyInit();
    loaderInit(Path.substr(0, Path.find_last_of('/') == std::string::npos ? 0 : Path.find_last_of('/')));
    // the configuration window is the boot's; it is not mapped for the OS
    addMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xE0000000ull, 0x10000000ull, EFI_MEMORY_UC);
    setMemorySpaceAttributes(0xE0000000ull, 0x10000000ull, EFI_MEMORY_UC);
    volumesInit();
    extSpiInit();
    platformControlInit();
    g_rt.board = true;
    return EFI_SUCCESS;
}

EFI_STATUS UefiSimExitBootServices()
{
    if (!UefiSimSystemTable() || g_rt.atRuntime)
        return EFI_NOT_READY;
    UINTN size = 0, key = 0, dsize = 0;
    UINT32 version = 0;
    std::vector<EFI_MEMORY_DESCRIPTOR> map(16);
    for (int tries = 0; tries < 4; ++tries) {
        size = (UINTN)(map.size() * sizeof(EFI_MEMORY_DESCRIPTOR));
        EFI_STATUS s = gBS->GetMemoryMap(&size, map.data(), &key, &dsize, &version);
        if (s == EFI_BUFFER_TOO_SMALL) {
            map.resize(size / sizeof(EFI_MEMORY_DESCRIPTOR) + 4);
            continue;
        }
        if (EFI_ERROR(s))
            return s;
        return gBS->ExitBootServices(UefiSimCoreImage(), key);
    }
    return EFI_DEVICE_ERROR;
}

EFI_STATUS UefiSimSetVirtualAddressMap(UINT64 VirtualShift)
{
    if (!g_rt.atRuntime)
        return EFI_NOT_READY;
    std::vector<EFI_MEMORY_DESCRIPTOR> map = g_rt.exitMap;
    for (auto &d : map)
        d.VirtualStart = d.PhysicalStart - VirtualShift;
    return gRT->SetVirtualAddressMap((UINTN)(map.size() * sizeof(EFI_MEMORY_DESCRIPTOR)), sizeof(EFI_MEMORY_DESCRIPTOR),
                                     1, map.empty() ? nullptr : map.data());
}

bool UefiSimAtRuntime() { return g_rt.atRuntime; }

EFI_STATUS UefiSimRuntimeStart(const std::string &RunDir, const std::vector<std::string> &Modules,
                               EFI_RUNTIME_SERVICES **Runtime)
{
    if (!Runtime)
        return EFI_INVALID_PARAMETER;
    *Runtime = nullptr;
    UefiSimStart();
    std::string dir = RunDir + "/preboot";
    mkdir(RunDir.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    EFI_STATUS s = UefiSimAttachBoard(dir + "/spiflash.bin");
    for (size_t i = 0; !EFI_ERROR(s) && i < Modules.size(); ++i) {
        EFI_STATUS entry = EFI_SUCCESS;
        s = UefiSimLoadModule(Modules[i], TRUE, nullptr, &entry);
        if (!EFI_ERROR(s))
            s = entry;
    }
    if (!EFI_ERROR(s)) {
        EFI_GUID arch = EFI_VARIABLE_ARCH_PROTOCOL_GUID;
        UINTN n = 0;
        s = gBS->LocateHandle(ByProtocol, &arch, nullptr, &n, nullptr) == EFI_BUFFER_TOO_SMALL ? EFI_SUCCESS
                                                                                               : EFI_NOT_FOUND;
    }
    if (!EFI_ERROR(s))
        s = UefiSimExitBootServices();
    if (!EFI_ERROR(s))
        s = UefiSimSetVirtualAddressMap();
    if (EFI_ERROR(s)) {
        UefiSimStop();
        return s;
    }
    *Runtime = gRT;
    return EFI_SUCCESS;
}

void UefiSimRuntimeStop() { UefiSimStop(); }
