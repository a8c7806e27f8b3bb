/* LEGACY_IRQ_ROUTING_PROTOCOL (LegacyIrqTable): the board's PCI interrupt routing table in the
   "$PIR" format and the translation of a device's interrupt pin to a PIRQ line and an IRQ. */
#ifndef PROTOCOL_LEGACY_IRQ_ROUTING_H
#define PROTOCOL_LEGACY_IRQ_ROUTING_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define LEGACY_IRQ_ROUTING_PROTOCOL_GUID {0x4359A8BE, 0xBA4C, 0x4495, {0x90, 0x42, 0x9B, 0x72, 0xB1, 0xFC, 0xE0, 0xB4}}
// clang-format on

#define PIR_SIGNATURE "$PIR"
#define PIR_SLOT_ENTRIES 24u
#define PIR_TABLE_SIZE 416u /* 32-byte header, 24 slot entries of 16 bytes */
#define PIR_PRIORITY_ENTRIES 8u
#define PIR_ADDRESS 0xF0010u /* where the table is placed for the OS */

#pragma pack(push, 1)
typedef struct {
    UINT8 Link;
    UINT16 IrqBitmap;
} PIR_PIN;

typedef struct {
    UINT8 Bus;
    UINT8 DevFunc; /* device x 8 + function */
    PIR_PIN Pins[4]; /* INTA to INTD */
    UINT8 Slot;
    UINT8 Reserved;
} PIR_SLOT;

typedef struct {
    UINT8 Signature[4];
    UINT8 MinorVersion;
    UINT8 MajorVersion;
    UINT16 TableSize;
    UINT8 RouterBus;
    UINT8 RouterDevFunc;
    UINT16 ExclusiveIrqs;
    UINT16 CompatibleVendor;
    UINT16 CompatibleDevice;
    UINT32 Miniport;
    UINT8 Reserved[11];
    UINT8 Checksum;
    PIR_SLOT Slots[PIR_SLOT_ENTRIES];
} PIR_TABLE;

typedef struct {
    UINT8 Irq;
    UINT8 Used;
} PIR_PRIORITY;
#pragma pack(pop)

typedef struct _LEGACY_IRQ_ROUTING_PROTOCOL LEGACY_IRQ_ROUTING_PROTOCOL;
struct _LEGACY_IRQ_ROUTING_PROTOCOL {
    /* The slot entries (always 24); with LocalPirqTable the completed "$PIR" table (416 bytes);
       with LocalIrqPriorityTable the IRQ priority table (8 entries). The tables are the
       driver's own. */
    EFI_STATUS(EFIAPI *GetRoutingTable)
    (LEGACY_IRQ_ROUTING_PROTOCOL *This, VOID **RoutingTable, UINTN *RoutingTableEntries, VOID **LocalPirqTable,
     UINTN *PirqTableSize, VOID **LocalIrqPriorityTable, UINTN *IrqPriorityTableEntries);
    /* PciDevice is device x 8. *Pirq: the interrupt pin (0 INTA to 3 INTD) in, the PIRQ out
       (0 to 7); *PciIrq the IRQ routed to it (given one now when it had none). */
    EFI_STATUS(EFIAPI *TranslatePirq)
    (LEGACY_IRQ_ROUTING_PROTOCOL *This, UINTN PciBus, UINTN PciDevice, UINTN PciFunction, UINT8 *Pirq, UINT8 *PciIrq);
};

#ifdef __cplusplus
}
#endif

#endif
