/*
 * Serves a PCI interrupt routing table for legacy use and assigns IRQs to the PIRQ lines it names.
 * The table is static except for the bus numbers behind four bridges, the interrupt router's
 * location and the checksum, which completeTable fills in when the whole table is asked for.
 * translatePirq goes from a device and pin through the table to a PIRQ line, and programs an IRQ
 * from g_priority if the line has none. All callers share g_table and the used marks in
 * g_priority.
 */
#include "LegacyIrqTable.h"

#include <string.h>

#include "PbLib.h"
#include "UefiLegacy.h"
#include "UefiPlatform.h"

#define SIGNATURE_PCIP 0x50494350u /* "PCIP" */
#define BITMAP 0x1EF8 /* IRQs 3 to 7 and 9 to 12 */
#define UNFILLED 0xFF /* the reserved byte of an entry whose bus is still a placeholder */

typedef struct {
    UINT32 Signature;
    LEGACY_IRQ_ROUTING_PROTOCOL Protocol;
    EFI_HANDLE Handle;
} IRQ_TABLE_DEV;

static IRQ_TABLE_DEV g_dev;

/* Four link values for one slot, pins in order from 0, all with the same IRQ bitmap. */
#define PINS(a, b, c, d)                                             \
    {                                                                \
        {(a), BITMAP}, {(b), BITMAP}, {(c), BITMAP}, { (d), BITMAP } \
    }

/* A slot holds its device in bits 7 to 3 of the second byte, so 0xF8 is device 31. In the rows
   marked UNFILLED the bus, 1 to 4, is a placeholder from g_bridges and not yet a real bus number. */
static PIR_TABLE g_table = {
    {'$', 'P', 'I', 'R'},
    0,
    1,
    PIR_TABLE_SIZE,
    0,
    0,
    0,
    0x8086,
    0x122E,
    0,
    {0},
    0,
    {
        {0, 0x10, PINS(0x60, 0x61, 0x62, 0x63), 0, 0},
        {0, 0x20, PINS(0x60, 0x61, 0x62, 0x63), 0, 0},
        {0, 0x28, PINS(0x60, 0x61, 0x62, 0x63), 0, 0},
        {0, 0x30, PINS(0x60, 0x61, 0x62, 0x63), 0, 0},
        {0, 0x40, PINS(0x60, 0x61, 0x62, 0x63), 0, 0},
        {0, 0x48, PINS(0x60, 0x61, 0x62, 0x63), 0, 0},
        {0, 0x50, PINS(0x60, 0x61, 0x62, 0x63), 0, 0},
        {0, 0x58, PINS(0x60, 0x61, 0x62, 0x63), 0, 0},
        {0, 0xE0, PINS(0x60, 0x61, 0x62, 0x63), 0, 0},
        {0, 0xE8, PINS(0x6B, 0x6A, 0x69, 0x61), 0, 0},
        {0, 0xF8, PINS(0x60, 0x69, 0x62, 0x63), 0, 0},
        {1, 0x00, PINS(0x60, 0x61, 0x62, 0x63), 0, UNFILLED},
        {2, 0x00, PINS(0x60, 0x61, 0x62, 0x63), 0, UNFILLED},
        {3, 0x00, PINS(0x61, 0x62, 0x63, 0x60), 0, UNFILLED},
        {4, 0x10, PINS(0x62, 0x63, 0x61, 0x60), 2, UNFILLED},
        {4, 0x30, PINS(0x62, 0x63, 0x61, 0x60), 1, UNFILLED},
        {4, 0x40, PINS(0x68, 0x61, 0x62, 0x63), 0, UNFILLED},
    },
};

/* placeholder n: the bridge whose secondary bus is meant */
static const struct {
    UINT8 Placeholder, Device, Function;
} g_bridges[] = {{1, 28, 0}, {2, 28, 4}, {3, 28, 5}, {4, 30, 0}};

/* In order of preference: 9 is handed out first and 12 last. The second value is set once takeIrq
   has given the IRQ out. */
static PIR_PRIORITY g_priority[PIR_PRIORITY_ENTRIES] = {{9, 0}, {10, 0}, {11, 0}, {5, 0},
                                                        {7, 0}, {4, 0},  {6, 0},  {12, 0}};

UINT8 PirqOfLink(UINT8 Link)
{
    if ((Link >= 0x60 && Link <= 0x63) || (Link >= 0x68 && Link <= 0x6B)) {
        UINT8 v = Link & 0x0F;
        return v <= 4 ? v : (UINT8)(v - 4);
    }
    return 0xFF;
}

/* Chosen so that all bytes of the table, this one included, sum to 0 modulo 256: a sum of 0x34
   gives 0xCC. The field itself is left out, so an old checksum does not disturb a new one. */
UINT8 PirChecksum(const PIR_TABLE *Table)
{
    const UINT8 *b = (const UINT8 *)Table;
    UINT8 sum = 0;
    for (UINTN i = 0; i < sizeof *Table; ++i)
        if (i != offsetof(PIR_TABLE, Checksum))
            sum = (UINT8)(sum + b[i]);
    return (UINT8)(0x100 - sum);
}

static UINT8 secondaryBus(EFI_CPU_IO_PROTOCOL *io, UINT8 Device, UINT8 Function)
{
    /* A configuration address on bus 0: device 28, function 4 gives 0x8000E418. The port selects a
       whole dword, so register 0x19 is read at the data port plus 1. */
    UINT32 address = 0x80000000u | (UINT32)Device << 11 | (UINT32)Function << 8 | 0x18;
    UINT8 bus = 0xFF;
    io->Io.Write(io, EfiCpuIoWidthUint32, 0xCF8, 1, &address);
    io->Io.Read(io, EfiCpuIoWidthUint8, 0xCFC + 1, 1, &bus); /* register 0x19 */
    return bus;
}

static VOID completeTable(VOID)
{
    static EFI_GUID cpuGuid = EFI_CPU_IO_PROTOCOL_GUID, interruptGuid = EFI_LEGACY_INTERRUPT_PROTOCOL_GUID;
    EFI_CPU_IO_PROTOCOL *io = NULL;
    EFI_LEGACY_INTERRUPT_PROTOCOL *interrupt = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&cpuGuid, NULL, (VOID **)&io)))
        for (UINTN b = 0; b < sizeof g_bridges / sizeof g_bridges[0]; ++b) {
            UINT8 bus = secondaryBus(io, g_bridges[b].Device, g_bridges[b].Function);
            for (UINTN i = 0; i < PIR_SLOT_ENTRIES; ++i) {
                PIR_SLOT *s = &g_table.Slots[i];
                /* The reserved byte is what tells a placeholder from a real bus. If the bridge of
                   placeholder 1 has secondary bus 2, its slot becomes bus 2 and would be taken for
                   placeholder 2 in the next round without this test. It also makes later calls
                   leave filled slots alone. */
                if (s->Bus == g_bridges[b].Placeholder && s->Reserved == UNFILLED) {
                    /* 0xFF is what a missing bridge reads as; its slots are put on bus 0. */
                    s->Bus = bus == 0xFF ? 0 : bus;
                    s->Reserved = 0;
                }
            }
        }
    if (!EFI_ERROR(gBS->LocateProtocol(&interruptGuid, NULL, (VOID **)&interrupt))) {
        UINT8 bus = 0, device = 0, function = 0;
        if (!EFI_ERROR(interrupt->GetLocation(interrupt, &bus, &device, &function))) {
            g_table.RouterBus = bus;
            /* Device and function packed in one byte: device 31, function 0 gives 0xF8. */
            g_table.RouterDevFunc = (UINT8)(device * 8 + function);
        }
    }
    g_table.TableSize = PIR_TABLE_SIZE;
    /* Last, since each change above alters the sum. */
    g_table.Checksum = PirChecksum(&g_table);
}

static EFI_STATUS EFIAPI getRoutingTable(LEGACY_IRQ_ROUTING_PROTOCOL *This, VOID **RoutingTable,
                                         UINTN *RoutingTableEntries, VOID **LocalPirqTable, UINTN *PirqTableSize,
                                         VOID **LocalIrqPriorityTable, UINTN *IrqPriorityTableEntries)
{
    (VOID) This;
    if (!RoutingTable || !RoutingTableEntries)
        return EFI_INVALID_PARAMETER;
    *RoutingTable = g_table.Slots;
    *RoutingTableEntries = PIR_SLOT_ENTRIES;
    /* Asking for the whole table is what triggers its completion. The pointers handed out lead
       into this driver's own storage, not to copies. */
    if (LocalPirqTable) {
        completeTable();
        *LocalPirqTable = &g_table;
        if (PirqTableSize)
            *PirqTableSize = PIR_TABLE_SIZE;
    }
    if (LocalIrqPriorityTable) {
        *LocalIrqPriorityTable = g_priority;
        if (IrqPriorityTableEntries)
            *IrqPriorityTableEntries = PIR_PRIORITY_ENTRIES;
    }
    return EFI_SUCCESS;
}

/* Takes the first IRQ not yet given out. Once all eight are in use it returns 9, the first entry,
   each time, so further lines share that IRQ. */
static UINT8 takeIrq(VOID)
{
    for (UINTN i = 0; i < PIR_PRIORITY_ENTRIES; ++i)
        if (!g_priority[i].Used) {
            g_priority[i].Used = 1;
            return g_priority[i].Irq;
        }
    for (UINTN i = 0; i < PIR_PRIORITY_ENTRIES; ++i)
        if (g_priority[i].Used)
            return g_priority[i].Irq;
    return g_priority[0].Irq;
}

static EFI_STATUS EFIAPI translatePirq(LEGACY_IRQ_ROUTING_PROTOCOL *This, UINTN PciBus, UINTN PciDevice,
                                       UINTN PciFunction, UINT8 *Pirq, UINT8 *PciIrq)
{
    static EFI_GUID interruptGuid = EFI_LEGACY_INTERRUPT_PROTOCOL_GUID;
    (VOID) This;
    (VOID) PciFunction;
    EFI_LEGACY_INTERRUPT_PROTOCOL *interrupt = NULL;
    /* Pirq is used both ways: it comes in as the pin, 0 to 3, and goes out as the line, 0 to 7. */
    if (!Pirq || !PciIrq || *Pirq > 3)
        return EFI_INVALID_PARAMETER;
    if (EFI_ERROR(gBS->LocateProtocol(&interruptGuid, NULL, (VOID **)&interrupt)))
        return EFI_NOT_FOUND;
    /* Saved because a match overwrites *Pirq while the loop goes on; a later match for the same
       device replaces the result. */
    UINT8 pin = *Pirq;
    EFI_STATUS result = EFI_NOT_FOUND;
    for (UINTN i = 0; i < PIR_SLOT_ENTRIES; ++i) {
        const PIR_SLOT *s = &g_table.Slots[i];
        /* PciDevice is compared in the form of DevFunc, the device in bits 7 to 3, so device 31
           matches when passed as 0xF8. The function bits are ignored. */
        if (s->Bus != PciBus || (s->DevFunc & 0xF8) != (PciDevice & 0xF8))
            continue;
        UINT8 pirq = PirqOfLink(s->Pins[pin].Link);
        if (pirq == 0xFF)
            continue;
        UINT8 data = 0x80;
        if (EFI_ERROR(interrupt->ReadPirq(interrupt, pirq, &data)))
            return EFI_DEVICE_ERROR;
        /* Bit 7 set or a zero low nibble means the line has no IRQ yet: 0x80 gets one from takeIrq
           and is programmed, while 0x0B is kept and reported as IRQ 11. */
        if ((data & 0x80) || !(data & 0x0F)) {
            data = takeIrq();
            if (EFI_ERROR(interrupt->WritePirq(interrupt, pirq, data)))
                return EFI_DEVICE_ERROR;
        }
        *Pirq = pirq;
        *PciIrq = data & 0x0F;
        result = EFI_SUCCESS;
    }
    return result;
}

EFI_STATUS LegacyIrqTableInstall(VOID)
{
    static EFI_GUID guid = LEGACY_IRQ_ROUTING_PROTOCOL_GUID;
    g_dev.Signature = SIGNATURE_PCIP;
    g_dev.Protocol.GetRoutingTable = getRoutingTable;
    g_dev.Protocol.TranslatePirq = translatePirq;
    /* Null so that the install creates a handle, which is then kept in g_dev. */
    g_dev.Handle = NULL;
    return gBS->InstallProtocolInterface(&g_dev.Handle, &guid, EFI_NATIVE_INTERFACE, &g_dev.Protocol);
}
