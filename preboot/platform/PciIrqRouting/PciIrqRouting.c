/*
 * Gives an interrupt line to PCI devices that have a pin but no line yet, once ready-to-boot is
 * signalled. A pass lists the PCI-to-PCI bridges, gets the routing table and copies it to its
 * legacy address, then walks the PCI handles. For each device it finds the table entry, its own or
 * that of the bridge above it, and has the routing protocol turn the pin into a PIRQ and an IRQ.
 * The router, the device's line register and the 8259 masks are then set to match. A line once
 * written makes later passes leave that device's routing alone.
 */
#include "PciIrqRouting.h"

#include <string.h>

#include "PbLib.h"
#include "Protocol/LegacyIrqRouting.h"
#include "UefiLegacy.h"
#include "UefiLoader.h"
#include "UefiPciIo.h"
#include "UefiPlatform.h"

/* 0xC0000 plus 0x40000 ends at 1 MB, so the range unlocked takes in the table's address. */
#define LEGACY_START 0xC0000u
#define LEGACY_LENGTH 0x40000u

typedef struct {
    UINTN Bus, Device, Function;
    UINT8 Primary, Secondary, Subordinate;
} BRIDGE;

static EFI_GUID g_pciGuid = EFI_PCI_IO_PROTOCOL_GUID;

static UINTN collectBridges(EFI_HANDLE *Handles, UINTN Count, BRIDGE *Bridges)
{
    UINTN n = 0;
    for (UINTN i = 0; i < Count && n < PCI_IRQ_MAX_BRIDGES; ++i) {
        EFI_PCI_IO_PROTOCOL *pci = NULL;
        UINT8 c[64];
        UINTN seg = 0;
        if (EFI_ERROR(gBS->HandleProtocol(Handles[i], &g_pciGuid, (VOID **)&pci)) ||
            EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint32, 0, 16, c)))
            continue;
        /* Base class 06, subclass 04, interface 00: a PCI-to-PCI bridge with ordinary decoding.
           Other interfaces are not collected. */
        if (c[0x0B] != 0x06 || c[0x0A] != 0x04 || c[0x09] != 0x00)
            continue;
        /* The entry is filled in place, and n moves on only at the end, so a bridge without a
           location is overwritten by the next. */
        BRIDGE *b = &Bridges[n];
        if (EFI_ERROR(pci->GetLocation(pci, &seg, &b->Bus, &b->Device, &b->Function)))
            continue;
        b->Primary = c[0x18];
        b->Secondary = c[0x19];
        b->Subordinate = c[0x1A];
        ++n;
    }
    return n;
}

/* DevFunc holds the device number in its upper five bits: device 3 is 0x18, and the mask drops the
   function. An entry whose first pin has no link counts as absent. */
static BOOLEAN inTable(const PIR_SLOT *Slots, UINTN Entries, UINTN Bus, UINTN Device)
{
    for (UINTN i = 0; i < Entries; ++i)
        if (Slots[i].Bus == Bus && (Slots[i].DevFunc & 0xF8) == Device * 8 && Slots[i].Pins[0].Link)
            return TRUE;
    return FALSE;
}

static VOID placeTable(const PIR_TABLE *Table)
{
    static EFI_GUID regionGuid = EFI_LEGACY_REGION_PROTOCOL_GUID, cpuGuid = EFI_CPU_IO_PROTOCOL_GUID;
    EFI_LEGACY_REGION_PROTOCOL *region = NULL;
    EFI_CPU_IO_PROTOCOL *io = NULL;
    UINT32 granularity = 0;
    /* The legacy region has to be made writable before the copy. If any of this fails, the table
       is not placed, but the IRQs are still assigned. */
    if (EFI_ERROR(gBS->LocateProtocol(&regionGuid, NULL, (VOID **)&region)) ||
        EFI_ERROR(gBS->LocateProtocol(&cpuGuid, NULL, (VOID **)&io)) ||
        EFI_ERROR(region->UnLock(region, LEGACY_START, LEGACY_LENGTH, &granularity)))
        return;
    io->Mem.Write(io, EfiCpuIoWidthUint8, PIR_ADDRESS, PIR_TABLE_SIZE, (VOID *)Table);
}

EFI_STATUS PciIrqRoutingPass(VOID)
{
    static EFI_GUID routingGuid = LEGACY_IRQ_ROUTING_PROTOCOL_GUID, picGuid = EFI_LEGACY_8259_PROTOCOL_GUID,
                    interruptGuid = EFI_LEGACY_INTERRUPT_PROTOCOL_GUID;
    LEGACY_IRQ_ROUTING_PROTOCOL *routing = NULL;
    EFI_LEGACY_8259_PROTOCOL *pic = NULL;
    EFI_LEGACY_INTERRUPT_PROTOCOL *interrupt = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&routingGuid, NULL, (VOID **)&routing)) ||
        EFI_ERROR(gBS->LocateProtocol(&picGuid, NULL, (VOID **)&pic)) ||
        EFI_ERROR(gBS->LocateProtocol(&interruptGuid, NULL, (VOID **)&interrupt)))
        return EFI_NOT_FOUND; /* all three are needed */
    EFI_HANDLE *handles = NULL;
    UINTN count = 0;
    /* The result is kept for later, because the table is placed even when no PCI handle is found. */
    EFI_STATUS search = gBS->LocateHandleBuffer(ByProtocol, &g_pciGuid, NULL, &count, &handles);
    BRIDGE bridges[PCI_IRQ_MAX_BRIDGES];
    UINTN nBridges = EFI_ERROR(search) ? 0 : collectBridges(handles, count, bridges);
    VOID *slots = NULL, *table = NULL;
    UINTN entries = 0, size = 0;
    EFI_STATUS s = routing->GetRoutingTable(routing, &slots, &entries, &table, &size, NULL, NULL);
    if (EFI_ERROR(s)) {
        PbFree(handles);
        return s;
    }
    /* placeTable copies a fixed PIR_TABLE_SIZE bytes, so a table of any other size is not copied. */
    if (size == PIR_TABLE_SIZE)
        placeTable(table);
    if (EFI_ERROR(search))
        return search;
    for (UINTN i = 0; i < count; ++i) {
        EFI_PCI_IO_PROTOCOL *pci = NULL;
        UINT32 c[16];
        UINTN seg = 0, bus = 0, dev = 0, fn = 0;
        if (EFI_ERROR(gBS->HandleProtocol(handles[i], &g_pciGuid, (VOID **)&pci)) ||
            EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint32, 0, 16, c)) ||
            EFI_ERROR(pci->GetLocation(pci, &seg, &bus, &dev, &fn)))
            continue;
        UINT32 command = c[1] | 0x1F;
        pci->Pci.Write(pci, EfiPciIoWidthUint32, 4, 1, &command);
        /* Register 0x3C holds the line in its low byte and the pin in the next: 0x0200 is pin 2
           (INTB) with no line. */
        UINT8 pinRegister = (UINT8)(c[15] >> 8), line = (UINT8)c[15];
        /* Pins count from 1 to 4, and 0 means none. A line already given is respected. */
        if (!pinRegister || line || pinRegister > 4)
            continue;
        UINT8 pin = (UINT8)(pinRegister - 1);
        UINTN atBus = bus, atDev = dev;
        if (!inTable(slots, entries, bus, dev)) {
            /* behind a bridge: the bridge's entry, the pin turned by the device number */
            UINTN b = 0;
            /* Matches a bridge with just this one bus behind it; a device with no such bridge is
               skipped. */
            while (b < nBridges && !(bridges[b].Secondary == bus && bridges[b].Subordinate == bus))
                ++b;
            if (b == nBridges)
                continue;
            atBus = bridges[b].Bus;
            atDev = bridges[b].Device;
            /* The usual swizzle of a bridge: device 5 on INTB has pin 1, and (1 + 5) % 4 = 2 is
               INTC at the bridge. */
            pin = (UINT8)((pin + dev) % 4);
        }
        UINT8 pirq = pin, irq = 0;
        /* pirq goes in as the pin and comes back as the router's PIRQ. An IRQ above 15 has no bit
           in the 16-bit 8259 masks. */
        if (EFI_ERROR(routing->TranslatePirq(routing, atBus, atDev * 8, fn, &pirq, &irq)) || irq > 15)
            continue;
        interrupt->WritePirq(interrupt, pirq, irq);
        pci->Pci.Write(pci, EfiPciIoWidthUint8, 0x3C, 1, &irq);
        UINT16 mask = 0, edgeLevel = 0, protectedMask = 0, protectedEdgeLevel = 0;
        pic->GetMask(pic, &mask, &edgeLevel, &protectedMask, &protectedEdgeLevel);
        /* For IRQ 11, bit 0x0800 is cleared in the mask to let it through and set in the other
           word for level triggering, which shared PCI lines need. */
        mask &= (UINT16) ~(1u << irq);
        edgeLevel |= (UINT16)(1u << irq);
        pic->SetMask(pic, &mask, &edgeLevel, NULL, NULL);
    }
    PbFree(handles);
    return EFI_SUCCESS;
}

static VOID EFIAPI onReadyToBoot(EFI_EVENT Event, VOID *Context)
{
    (VOID) Event;
    (VOID) Context;
    PciIrqRoutingPass(); /* a second signal finds every line given */
}

EFI_STATUS PciIrqRoutingInstall(VOID)
{
    static EFI_GUID group = EFI_EVENT_GROUP_READY_TO_BOOT;
    /* The event handle is not kept, so the notification stays in place for the rest of the boot. */
    EFI_EVENT e = NULL;
    return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, onReadyToBoot, NULL, &group, &e);
}
