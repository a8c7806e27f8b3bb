/* Kernstager: loads the OS image "nk.bin" from its own directory, checks its records against
   the memory map, publishes the interfaces' IPv4 settings, places the boot-argument page, leaves
   the boot services, copies the records, reprograms the interrupt controllers, switches the
   runtime services to virtual addresses and jumps into the image. The network download is
   offered only outside production mode. */
#include <string.h>

#include "EbootServer.h"
#include "NkImage.h"
#include "KsDebug.h"
#include "PbLib.h"
#include "PvAccess.h"
#include "UefiCpu.h"
#include "UefiLoader.h"
#include "UefiPciIo.h"
#include "UefiPlatform.h"
#include "UefiProtocols.h"

#define MAP_TRIES 64u
#define IP4_RECORD_BUFFER 1020u
#define LEGACY_REGION 0xF0000u
#define LEGACY_REGION_SIZE 0x10000u
#define LPC_CONFIG 0xE00F8000ull /* bus 0, device 31, function 0 in the memory-mapped configuration space */

static EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
static EFI_GUID gSfsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
static EFI_GUID gFileInfoGuid = EFI_FILE_INFO_ID;
static EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static EFI_GUID gNicIp4Guid = EFI_NIC_IP4_CONFIG_PROTOCOL_GUID;
static EFI_GUID gTimerGuid = EFI_TIMER_ARCH_PROTOCOL_GUID;
static EFI_GUID gHandoverGuid = OS_HANDOVER_PROTOCOL_GUID;
static EFI_GUID gCpuIoGuid = EFI_CPU_IO_PROTOCOL_GUID;
static EFI_GUID gReadyToBootGuid = EFI_EVENT_GROUP_READY_TO_BOOT;
static EFI_GUID gDebugInfoGuid = EFI_DEBUG_IMAGE_INFO_TABLE_GUID;

static UINT32 rd32(const UINT8 *p)
{
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}

/* ---- IPv4 table ---- */

static BOOLEAN interfaceKind(EFI_HANDLE Handle, CHAR8 Kind[4])
{
    EFI_PCI_IO_PROTOCOL *pci = NULL;
    EFI_DEVICE_PATH_PROTOCOL *path = NULL;
    UINT32 id = 0;
    gBS->HandleProtocol(Handle, &gDevicePathGuid, (VOID **)&path);
    /* the ASIC's MAC first: its child path starts with the ASIC's own PCI function */
    if (path && PbIsChipletChild(path, "umac")) {
        memcpy(Kind, PvNetKinds[PV_NET_KIND_UMAC].Kind, 4);
        return TRUE;
    }
    if (path) {
        EFI_HANDLE dev = NULL;
        EFI_DEVICE_PATH_PROTOCOL *p = path;
        if (!EFI_ERROR(gBS->LocateDevicePath(&gPciIoGuid, &p, &dev)))
            gBS->HandleProtocol(dev, &gPciIoGuid, (VOID **)&pci);
    }
    if (!pci)
        gBS->HandleProtocol(Handle, &gPciIoGuid, (VOID **)&pci);
    if (pci && !EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint32, 0, 1, &id))) {
        for (UINTN k = 0; k < PV_NET_KIND_COUNT; ++k) {
            const PV_NET_KIND *n = &PvNetKinds[k];
            if (n->PciVendor && n->PciVendor == (id & 0xFFFF) &&
                (n->PciDevice == PV_NET_ANY_DEVICE || n->PciDevice == id >> 16)) {
                memcpy(Kind, n->Kind, 4);
                return TRUE;
            }
        }
        return FALSE;
    }
    return FALSE;
}

static EFI_STATUS publishIpTable(VOID)
{
    EFI_HANDLE *handles = NULL;
    UINTN count = 0;
    PV_QV_IP_ADDRESS table;
    memset(&table, 0, sizeof table);
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gNicIp4Guid, NULL, &count, &handles)))
        count = 0;
    UINT8 *record = PbAllocZero(IP4_RECORD_BUFFER);
    if (!record) {
        PbFree(handles);
        return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN i = 0; i < count; ++i) {
        EFI_NIC_IP4_CONFIG_PROTOCOL *cfg = NULL;
        UINTN size = IP4_RECORD_BUFFER;
        CHAR8 kind[4];
        memset(record, 0, IP4_RECORD_BUFFER);
        if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gNicIp4Guid, (VOID **)&cfg)) ||
            EFI_ERROR(cfg->GetInfo(cfg, &size, record)) || size < NIC_IP4_RECORD_MIN ||
            rd32(record + NIC_IP4_CONFIG_SOURCE) != 1 || !interfaceKind(handles[i], kind))
            continue;
        if (table.Count == PV_QV_IP_MAX_RECORDS) {
            PbPrint("Only %u interfaces fit the static IP table\n", PV_QV_IP_MAX_RECORDS);
            break;
        }
        PV_IP_RECORD *r = &table.Records[table.Count++];
        memcpy(r->InterfaceKind, kind, 4);
        r->Address = rd32(record + NIC_IP4_STATION);
        r->Mask = rd32(record + NIC_IP4_MASK);
        UINT32 routes = rd32(record + NIC_IP4_ROUTES);
        const UINT8 *route = (const UINT8 *)(UINTN)rd32(record + NIC_IP4_ROUTE_TABLE);
        for (UINT32 k = 0; route && k < routes && k < 64; ++k)
            if (rd32(route + k * 12 + 8)) {
                r->Gateway = rd32(route + k * 12 + 8);
                break;
            }
    }
    PbFree(record);
    PbFree(handles);
    if (!table.Count)
        return EFI_SUCCESS;
    PbPrint("Publishing static IP address table (%u entries)\n", table.Count);
    for (UINT32 i = 0; i < table.Count; ++i) {
        const UINT8 *a = (const UINT8 *)&table.Records[i].Address;
        const CHAR8 *k = table.Records[i].InterfaceKind;
        PbPrint("Entry %u: Publishing static IP info for %u.%u.%u.%u (%c%c%c%c)\n", i, a[0], a[1], a[2], a[3], k[0],
                k[1], k[2], k[3]);
    }
    EFI_GUID vendor;
    PvVendorGuid(PvPlatformVendor, &vendor);
    return gRT->SetVariable((CHAR16 *)u"QvIpAddress", &vendor, PV_ATTR_BS_RT, 4 + 16 * table.Count, &table);
}

/* ---- Level-sensitive interrupts ---- */

static UINT8 readRouting(VOID *Context, UINT8 Register)
{
    EFI_CPU_IO_PROTOCOL *io = Context;
    UINT8 v = 0x80;
    io->Mem.Read(io, EfiCpuIoWidthUint8, LPC_CONFIG + Register, 1, &v);
    return v;
}

static UINT16 collectLevelMask(VOID)
{
    UINT16 mask = 0;
    EFI_CPU_IO_PROTOCOL *io = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gCpuIoGuid, NULL, (VOID **)&io))) {
        UINT8 *region = PbAlloc(LEGACY_REGION_SIZE);
        if (region && !EFI_ERROR(io->Mem.Read(io, EfiCpuIoWidthUint32, LEGACY_REGION, LEGACY_REGION_SIZE / 4, region)))
            mask = NkPirIrqMask(region, LEGACY_REGION_SIZE, readRouting, io);
        PbFree(region);
        if (mask)
            PbPrint("PCI IRQs from int routing table: 0x%x\n", mask);
    }
    EFI_HANDLE *handles = NULL;
    UINTN count = 0;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gPciIoGuid, NULL, &count, &handles))) {
        for (UINTN i = 0; i < count; ++i) {
            EFI_PCI_IO_PROTOCOL *pci = NULL;
            UINT8 line = 0;
            if (!EFI_ERROR(gBS->HandleProtocol(handles[i], &gPciIoGuid, (VOID **)&pci)) &&
                !EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint8, 0x3C, 1, &line)) && line && line < 16)
                mask |= (UINT16)(1u << line);
        }
        PbFree(handles);
    }
    return mask;
}

static VOID EFIAPI nothing(EFI_EVENT Event, VOID *Context)
{
    (VOID) Event;
    (VOID) Context;
}

static UINT16 levelSensitiveInterrupts(VOID)
{
    UINT16 mask = collectLevelMask();
    if (!mask) {
        EFI_EVENT e = NULL;
        PbPrint("Signaling Ready to Boot event\n");
        if (!EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nothing, NULL, &gReadyToBootGuid, &e))) {
            gBS->SignalEvent(e);
            gBS->CloseEvent(e);
        }
        mask = collectLevelMask();
    }
    return mask;
}

/* ---- Debug table ---- */

static UINT32 *gRuntimeDebug; /* count, then the bases, room for one more */
static UINT32 gOwnBase;

static VOID EFIAPI convertDebugTable(EFI_EVENT Event, VOID *Context)
{
    (VOID) Event;
    (VOID) Context;
    UINT32 n = gRuntimeDebug[0];
    for (UINT32 i = 1; i <= n; ++i) {
        VOID *p = (VOID *)(UINTN)gRuntimeDebug[i];
        gRuntimeDebug[i] = EFI_ERROR(gRT->ConvertPointer(0, &p)) ? 0 : (UINT32)(UINTN)p;
    }
    gRuntimeDebug[n + 1] = gOwnBase;
    gRuntimeDebug[0] = n + 1;
}

static EFI_STATUS publishDebugTable(EFI_HANDLE ImageHandle)
{
    static EFI_GUID tableGuid = PV_RUNTIME_DEBUG_TABLE_GUID;
    const EFI_DEBUG_IMAGE_INFO_TABLE_HEADER *info = NULL;
    for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i)
        if (PbGuidEq(&gST->ConfigurationTable[i].VendorGuid, &gDebugInfoGuid))
            info = (const EFI_DEBUG_IMAGE_INFO_TABLE_HEADER *)gST->ConfigurationTable[i].VendorTable;
    if (!info)
        return EFI_NOT_FOUND;
    UINT32 size = info->TableSize;
    if (size && !info->EfiDebugImageInfoTable)
        return EFI_NOT_FOUND;
    UINT32 *table = NULL;
    EFI_STATUS s = gBS->AllocatePool(EfiRuntimeServicesData, sizeof(UINT32) * ((UINTN)size + 2), (VOID **)&table);
    if (EFI_ERROR(s))
        return s;
    UINT32 n = 0;
    for (UINT32 i = 0; i < size; ++i) {
        const EFI_DEBUG_IMAGE_INFO_NORMAL *e = info->EfiDebugImageInfoTable[i].NormalImage;
        if (!e || e->ImageInfoType != EFI_DEBUG_IMAGE_INFO_TYPE_NORMAL || !e->LoadedImageProtocolInstance)
            continue;
        UINT32 base = (UINT32)(UINTN)e->LoadedImageProtocolInstance->ImageBase;
        if (base)
            table[1 + n++] = base;
    }
    table[0] = n;
    EFI_LOADED_IMAGE_PROTOCOL *own = NULL;
    gOwnBase = EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gLoadedImageGuid, (VOID **)&own)) || !own
                   ? 0
                   : (UINT32)(UINTN)own->ImageBase;
    KsDebug(KS_INFO, "Runtime debug table is at 0x%08x", (UINT32)(UINTN)table);
    gRuntimeDebug = table;
    EFI_EVENT e = NULL;
    s = gBS->InstallConfigurationTable(&tableGuid, table);
    if (!EFI_ERROR(s))
        s = gBS->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, convertDebugTable, NULL, &e);
    if (EFI_ERROR(s)) {
        gBS->InstallConfigurationTable(&tableGuid, NULL);
        gBS->FreePool(table);
        gRuntimeDebug = NULL;
    }
    return s;
}

/* ---- Reading nk.bin ---- */

static EFI_STATUS OpenWorkingDirectory(EFI_HANDLE ImageHandle, EFI_FILE_PROTOCOL **Dir)
{
    EFI_LOADED_IMAGE_PROTOCOL *li = NULL;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = NULL;
    EFI_FILE_PROTOCOL *root = NULL;
    EFI_STATUS s = gBS->HandleProtocol(ImageHandle, &gLoadedImageGuid, (VOID **)&li);
    if (!EFI_ERROR(s))
        s = li->DeviceHandle ? gBS->HandleProtocol(li->DeviceHandle, &gSfsGuid, (VOID **)&fs) : EFI_NOT_FOUND;
    if (EFI_ERROR(s)) {
        KsDebug(KS_ERROR, "OpenWorkingDirectory:HandleProtocol FAILED '%s'", PbStatusName(s));
        return s;
    }
    s = fs->OpenVolume(fs, &root);
    if (EFI_ERROR(s)) {
        KsDebug(KS_ERROR, "OpenWorkingDirectory:OpenVolume FAILED '%s'", PbStatusName(s));
        return s;
    }
    /* the file path nodes joined, without the last component */
    CHAR16 path[260];
    UINTN n = 0;
    for (const EFI_DEVICE_PATH_PROTOCOL *p = li->FilePath; p && !PbDpIsEnd(p); p = PbDpNext(p)) {
        UINTN len = PbDpNodeLength(p);
        if (len < 4)
            break;
        if (p->Type != MEDIA_DEVICE_PATH || p->SubType != MEDIA_FILEPATH_DP)
            continue;
        const CHAR16 *name = ((const FILEPATH_DEVICE_PATH *)p)->PathName;
        UINTN chars = (len - 4) / 2;
        if (n && path[n - 1] != u'\\' && n < 259)
            path[n++] = u'\\';
        for (UINTN i = 0; i < chars && name[i] && n < 259; ++i)
            path[n++] = name[i];
    }
    while (n && path[n - 1] != u'\\')
        --n;
    path[n] = 0;
    if (!n) {
        *Dir = root;
        return EFI_SUCCESS;
    }
    s = root->Open(root, Dir, path, EFI_FILE_MODE_READ, 0);
    root->Close(root);
    if (EFI_ERROR(s))
        KsDebug(KS_ERROR, "OpenWorkingDirectory:RootFs->Open FAILED '%s'", PbStatusName(s));
    return s;
}

static EFI_STATUS readImage(EFI_HANDLE ImageHandle, UINT8 *Buffer, UINT64 *Size)
{
    EFI_FILE_PROTOCOL *dir = NULL, *file = NULL;
    EFI_STATUS s = OpenWorkingDirectory(ImageHandle, &dir);
    if (EFI_ERROR(s)) {
        PbPrint("Unable to open loader working dir\n");
        return s;
    }
    PbPrint("Working dir opened\n");
    s = dir->Open(dir, &file, (CHAR16 *)u"nk.bin", EFI_FILE_MODE_READ, 0);
    dir->Close(dir);
    if (EFI_ERROR(s)) {
        PbPrint("Unable to open image %s\n", "nk.bin");
        return s;
    }
    PbPrint("nk.bin opened\n");
    UINT8 info[SIZE_OF_EFI_FILE_INFO + 512];
    UINTN isz = sizeof info;
    s = file->GetInfo(file, &gFileInfoGuid, &isz, info);
    if (EFI_ERROR(s)) {
        PbPrint("Unable to get image size\n");
        file->Close(file);
        return s;
    }
    UINT64 size = ((EFI_FILE_INFO *)info)->FileSize;
    PbPrint("Nk bin is 0x%llx bytes\n", (unsigned long long)size);
    if (size > NK_BUFFER_SIZE) {
        PbPrint("Error: preallocated nk.bin buffer size is too small\n");
        file->Close(file);
        return EFI_BUFFER_TOO_SMALL;
    }
    UINTN n = (UINTN)size;
    s = file->Read(file, &n, Buffer);
    file->Close(file);
    if (EFI_ERROR(s) || n != size) {
        PbPrint("Unable to read image file\n");
        return EFI_ERROR(s) ? s : EFI_VOLUME_CORRUPTED;
    }
    PbPrint("Image file read complete\n");
    *Size = size;
    return EFI_SUCCESS;
}

/* The network download: code from any host on the LAN, so only outside production mode. */
static EFI_STATUS download(UINT8 *Buffer, UINT64 *Size, NK_NET_RECORD *Net)
{
    if (PvProductionMode()) {
        PbPrint("Network image download is not allowed in production mode\n");
        return EFI_SECURITY_VIOLATION;
    }
    *Size = NK_BUFFER_SIZE;
    return StartTftpDownloadServer(NULL, Size, Buffer, Net, EBOOT_PORT);
}

/* Every record and the page must lie in the board's memory (64-bit sums). */
static EFI_STATUS inMemory(const UINT8 *Image, UINT64 Size, UINT64 Page, UINT64 Memory)
{
    UINT64 off = NK_HEADER_SIZE;
    NK_SECTION s;
    UINT32 n = 0;
    while (NkNextSection(Image, Size, &off, &s) == EFI_SUCCESS && s.Address) {
        ++n;
        if ((UINT64)s.Address + s.Length > Memory) {
            PbPrint("Section %u lies outside memory\n", n);
            return EFI_BAD_BUFFER_SIZE;
        }
    }
    if (Page + PV_BOOT_ARG_PAGE_SIZE > Memory) {
        PbPrint("Bootarg location lies outside memory\n");
        return EFI_BAD_BUFFER_SIZE;
    }
    return EFI_SUCCESS;
}

/* ---- Start ---- */

typedef struct {
    EFI_TIMER_ARCH_PROTOCOL *Timer;
    UINT64 Period;
    BOOLEAN Paused;
    UINT8 *Image;
    EFI_MEMORY_DESCRIPTOR *Map;
} LOADER;

static VOID pauseTick(LOADER *L)
{
    if (EFI_ERROR(gBS->LocateProtocol(&gTimerGuid, NULL, (VOID **)&L->Timer)) ||
        EFI_ERROR(L->Timer->GetTimerPeriod(L->Timer, &L->Period)) || EFI_ERROR(L->Timer->SetTimerPeriod(L->Timer, 0))) {
        PbPrint("Error: unable to pause timer tick\n");
        return;
    }
    L->Paused = TRUE;
    PbPrint("Timer tick paused\n");
}

static EFI_STATUS end(LOADER *L, EFI_STATUS Status)
{
    if (L->Paused && EFI_ERROR(L->Timer->SetTimerPeriod(L->Timer, L->Period)))
        PbPrint("Error: unable to resume timer tick\n");
    PbFree(L->Map);
    if (L->Image)
        gBS->FreePages((EFI_PHYSICAL_ADDRESS)(UINTN)L->Image, NK_BUFFER_SIZE / EFI_PAGE_SIZE);
    return Status;
}

static EFI_STATUS KernstagerMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) SystemTable;
    LOADER l;
    memset(&l, 0, sizeof l);
    PbPrint("CE UEFI Loader\n");
    gBS->SetWatchdogTimer(0, 0, 0, NULL);

    EFI_STATUS s = publishIpTable();
    if (EFI_ERROR(s)) {
        PbPrint("Unable to publish static IP table: %s\n", PbStatusName(s));
        return s;
    }
    UINT16 level = levelSensitiveInterrupts();
    PbPrint("Level Sensitive Interrupts: 0x%x\n", level);
    if (EFI_ERROR(publishDebugTable(ImageHandle)))
        PbPrint("Warning: unable to obtain debug info\n");

    NK_NET_RECORD net;
    memset(&net, 0, sizeof net);
    EFI_PHYSICAL_ADDRESS buf = 0;
    if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, NK_BUFFER_SIZE / EFI_PAGE_SIZE, &buf))) {
        PbPrint("Unable to allocate download buffer\n");
        return EFI_OUT_OF_RESOURCES;
    }
    l.Image = (UINT8 *)(UINTN)buf;

    UINT64 size = 0;
    BOOLEAN downloaded = FALSE;
    EFI_GUID shell;
    PvVendorGuid(PvShellEnvironment, &shell);
    UINT8 probe[1];
    UINTN psz = 0;
    EFI_STATUS v = gRT->GetVariable((CHAR16 *)u"USEEBOOT", &shell, NULL, &psz, probe);
    if (v == EFI_SUCCESS || v == EFI_BUFFER_TOO_SMALL) {
        PbPrint("USEEBOOT active\n");
        s = download(l.Image, &size, &net);
        if (EFI_ERROR(s)) {
            PbPrint("Eboot error: %s\n", PbStatusName(s));
            return end(&l, s);
        }
        downloaded = TRUE;
    }
    if (!downloaded && EFI_ERROR(readImage(ImageHandle, l.Image, &size))) {
        PbPrint("Failed to fetch image... trying Eboot\n");
        s = download(l.Image, &size, &net);
        if (EFI_ERROR(s)) {
            PbPrint("Eboot error: %s\n", PbStatusName(s));
            return end(&l, s);
        }
    }

    NK_IMAGE_HEADER hdr;
    UINT32 entry = 0;
    if (EFI_ERROR(NkReadHeader(l.Image, size, &hdr))) {
        PbPrint("ROMHDR Not Found.\n");
        return end(&l, EFI_VOLUME_CORRUPTED);
    }
    PbPrint("Image signature: %s\n", hdr.Signature);
    PbPrint("Image base address: 0x%08x\n", hdr.ImageStart);
    PbPrint("Image size: 0x%08x\n", hdr.ImageLength);
    if (NkFindEntry(l.Image, size, &entry))
        PbPrint("Image entry point found at 0x%08x\n", entry);
    else
        PbPrint("WARNING: image entry point not found\n");
    NK_ROMHDR rom;
    UINT32 romAt = 0;
    s = NkFindRomHdr(l.Image, size, &rom, &romAt);
    if (EFI_ERROR(s))
        return end(&l, s);
    pauseTick(&l);

    OS_HANDOVER_PROTOCOL *ho = NULL;
    EFI_CPU_IO_PROTOCOL *io = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gHandoverGuid, NULL, (VOID **)&ho)) ||
        EFI_ERROR(gBS->LocateProtocol(&gCpuIoGuid, NULL, (VOID **)&io))) {
        PbPrint("Unable to find the platform's OS hand-over\n");
        return end(&l, EFI_UNSUPPORTED);
    }
    UINT64 pageAddress = (UINT64)rom.RamEnd - NkRomOffset(&hdr, &rom);
    if (NkRomOffset(&hdr, &rom) > rom.RamEnd) {
        PbPrint("Bootarg location is occupied\n");
        return end(&l, EFI_ACCESS_DENIED);
    }
    UINT8 page[PV_BOOT_ARG_PAGE_SIZE];
    UINTN key = 0, dsize = 0, mapSize = 0;
    UINT32 version = 0;
    for (UINT32 tries = 0;; ++tries) {
        if (tries == MAP_TRIES) {
            PbPrint("Unable to exit boot services - %s\n", PbStatusName(s));
            return end(&l, s);
        }
        mapSize = 0;
        s = gBS->GetMemoryMap(&mapSize, NULL, &key, &dsize, &version);
        if (s != EFI_BUFFER_TOO_SMALL && !(s == EFI_SUCCESS && mapSize == 0)) {
            PbPrint("Unable to obtain memory map size - %s\n", PbStatusName(s));
            return end(&l, EFI_ERROR(s) ? s : EFI_DEVICE_ERROR);
        }
        PbPrint("Memory map size is %x (descriptor size %x)\n", mapSize, dsize);
        UINTN bytes = mapSize + 16 * (dsize ? dsize : sizeof(EFI_MEMORY_DESCRIPTOR));
        l.Map = PbAlloc(bytes);
        if (!l.Map) {
            PbPrint("Unable to allocate memory map buffer (%u bytes)\n", bytes);
            return end(&l, EFI_OUT_OF_RESOURCES);
        }
        PbPrint("Allocated memory map buffer\n");
        mapSize = bytes;
        s = gBS->GetMemoryMap(&mapSize, l.Map, &key, &dsize, &version);
        if (EFI_ERROR(s) || !dsize) {
            PbPrint("Unable to obtain memory map - %s\n", PbStatusName(s));
        } else {
            UINTN entries = mapSize / dsize;
            PbPrint("Memory Map has %u entries\n", entries);
            s = VerifyRomSections(l.Image, size, l.Map, entries, dsize, &rom);
            if (!EFI_ERROR(s))
                s = inMemory(l.Image, size, pageAddress, ho->ArenaSize);
            if (EFI_ERROR(s)) {
                PbPrint("VerifyRomSections Failed\n");
                return end(&l, s);
            }
            if (pageAddress > 0xFFFFFFFFull - PV_BOOT_ARG_PAGE_SIZE ||
                NkClashes(pageAddress, PV_BOOT_ARG_PAGE_SIZE, l.Map, entries, dsize)) {
                PbPrint("Bootarg location is occupied\n");
                return end(&l, EFI_ACCESS_DENIED);
            }
            PbPrint("Allocated boot args at 0x%08x\n", (UINT32)pageAddress);
            UINT64 pages = 0, top = 0;
            for (UINTN i = 0; i < entries; ++i) {
                const EFI_MEMORY_DESCRIPTOR *d = (const EFI_MEMORY_DESCRIPTOR *)((const UINT8 *)l.Map + i * dsize);
                pages += d->NumberOfPages;
                if (d->Type != EfiMemoryMappedIO && d->Type != EfiMemoryMappedIOPortSpace && d->NumberOfPages &&
                    d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE - 1 > top)
                    top = d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE - 1;
            }
            PbPrint("Total RAM Pages=0x%llx Total RAM %lluKB\n", (unsigned long long)pages,
                    (unsigned long long)pages * 4);
            PbPrint("End of memory: 0x%llx\n", (unsigned long long)top);
            if (EFI_ERROR(NkBuildBootArgPage(page, (UINT32)pageAddress, l.Map, entries, dsize, (UINT32)(UINTN)gST))) {
                PbPrint("Failed to Setup Boot Args\n");
                return end(&l, EFI_INVALID_PARAMETER);
            }
            NkApplyNetRecord(page, &net);
            PbPrint("Calling exit boot services\n");
            s = gBS->ExitBootServices(ImageHandle, key);
            if (!EFI_ERROR(s))
                break;
        }
        PbFree(l.Map);
        l.Map = NULL;
        PbPrint("Retry exit boot services... (key 0x%x): Status: %s\n", key, PbStatusName(s));
    }

    /* The boot services are gone: the records go to their addresses, the controllers are set,
       the runtime services move, then the page is placed and the image started. */
    UINT64 off = NK_HEADER_SIZE;
    NK_SECTION sec;
    while (NkNextSection(l.Image, size, &off, &sec) == EFI_SUCCESS && sec.Address)
        ho->WritePhysical(ho, sec.Address, l.Image + sec.DataOffset, sec.Length);
    NK_PORT_WRITE pic[NK_PIC_WRITES];
    NkPicSequence(level, pic);
    for (UINTN i = 0; i < NK_PIC_WRITES; ++i)
        io->Io.Write(io, EfiCpuIoWidthUint8, pic[i].Port, 1, &pic[i].Value);
    if (EFI_ERROR(gRT->SetVirtualAddressMap(mapSize, dsize, version, l.Map)))
        ((PV_BOOT_ARGS *)page)->SystemTable = 0;
    ho->WritePhysical(ho, pageAddress, page, sizeof page);
    AsmDisableInterrupts();
    ho->Jump(ho, entry, (UINT32)pageAddress);
    return EFI_ABORTED; /* the platform did not start the image */
}

PB_MODULE_ENTRY(KernstagerMain, PB_SUBSYSTEM_APPLICATION)
