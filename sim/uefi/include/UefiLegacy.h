/* The platform's legacy interrupt services: the legacy region (0xC0000 to 0xFFFFF, readable at
   any time, writable while unlocked), the 8259 interrupt controllers with their edge/level
   registers, and the chipset's PIRQ routing registers. */
#ifndef UEFI_LEGACY_H
#define UEFI_LEGACY_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define EFI_LEGACY_REGION_PROTOCOL_GUID {0x0FC9013A, 0x0568, 0x4BA9, {0x9B, 0x7E, 0xC9, 0xC3, 0x90, 0xA6, 0x60, 0x9B}}
#define EFI_LEGACY_8259_PROTOCOL_GUID {0x38321DBA, 0x4FE0, 0x4E17, {0x8A, 0xEC, 0x41, 0x30, 0x55, 0xEA, 0xED, 0xC1}}
#define EFI_LEGACY_INTERRUPT_PROTOCOL_GUID {0x31CE593D, 0x108A, 0x485D, {0xAD, 0xB2, 0x78, 0xF2, 0x1F, 0x29, 0x66, 0xBE}}
// clang-format on

/* Ranges outside 0xC0000 to 0xFFFFF: EFI_INVALID_PARAMETER. Granularity: 16 KiB. */
typedef struct _EFI_LEGACY_REGION_PROTOCOL EFI_LEGACY_REGION_PROTOCOL;
struct _EFI_LEGACY_REGION_PROTOCOL {
    EFI_STATUS(EFIAPI *Decode)(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length, BOOLEAN *On);
    EFI_STATUS(EFIAPI *Lock)(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity);
    EFI_STATUS(EFIAPI *BootLock)(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity);
    EFI_STATUS(EFIAPI *UnLock)(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity);
};

typedef enum { Efi8259Irq0, Efi8259Irq15 = 15, Efi8259IrqMax } EFI_8259_IRQ;
typedef enum { Efi8259LegacyMode, Efi8259ProtectedMode, Efi8259MaxMode } EFI_8259_MODE;

/* Masks: bit n for IRQ n, 1 masked; edge/level: bit n 1 level-triggered. SetMask writes ports 0x21
   and 0xA1 (mask) and 0x4D0 and 0x4D1 (edge/level) of the mode's values (a null pointer keeps
   that value). */
typedef struct _EFI_LEGACY_8259_PROTOCOL EFI_LEGACY_8259_PROTOCOL;
struct _EFI_LEGACY_8259_PROTOCOL {
    EFI_STATUS(EFIAPI *SetVectorBase)(EFI_LEGACY_8259_PROTOCOL *This, UINT8 MasterBase, UINT8 SlaveBase);
    EFI_STATUS(EFIAPI *GetMask)
    (EFI_LEGACY_8259_PROTOCOL *This, UINT16 *LegacyMask, UINT16 *LegacyEdgeLevel, UINT16 *ProtectedMask,
     UINT16 *ProtectedEdgeLevel);
    EFI_STATUS(EFIAPI *SetMask)
    (EFI_LEGACY_8259_PROTOCOL *This, UINT16 *LegacyMask, UINT16 *LegacyEdgeLevel, UINT16 *ProtectedMask,
     UINT16 *ProtectedEdgeLevel);
    EFI_STATUS(EFIAPI *SetMode)(EFI_LEGACY_8259_PROTOCOL *This, EFI_8259_MODE Mode, UINT16 *Mask, UINT16 *EdgeLevel);
    EFI_STATUS(EFIAPI *GetVector)(EFI_LEGACY_8259_PROTOCOL *This, EFI_8259_IRQ Irq, UINT8 *Vector);
    EFI_STATUS(EFIAPI *EnableIrq)(EFI_LEGACY_8259_PROTOCOL *This, EFI_8259_IRQ Irq, BOOLEAN LevelTriggered);
    EFI_STATUS(EFIAPI *DisableIrq)(EFI_LEGACY_8259_PROTOCOL *This, EFI_8259_IRQ Irq);
    EFI_STATUS(EFIAPI *GetInterruptLine)(EFI_LEGACY_8259_PROTOCOL *This, EFI_HANDLE PciHandle, UINT8 *Vector);
    EFI_STATUS(EFIAPI *EndOfInterrupt)(EFI_LEGACY_8259_PROTOCOL *This, EFI_8259_IRQ Irq);
};

/* PIRQ 0 to 3 are PIRQA to D (routing registers 0x60 to 0x63 of the router), 4 to 7 PIRQE to H
   (0x68 to 0x6B); a register's bit 7 set: not routed. */
typedef struct _EFI_LEGACY_INTERRUPT_PROTOCOL EFI_LEGACY_INTERRUPT_PROTOCOL;
struct _EFI_LEGACY_INTERRUPT_PROTOCOL {
    EFI_STATUS(EFIAPI *GetNumberPirqs)(EFI_LEGACY_INTERRUPT_PROTOCOL *This, UINT8 *NumberPirqs);
    EFI_STATUS(EFIAPI *GetLocation)(EFI_LEGACY_INTERRUPT_PROTOCOL *This, UINT8 *Bus, UINT8 *Device, UINT8 *Function);
    EFI_STATUS(EFIAPI *ReadPirq)(EFI_LEGACY_INTERRUPT_PROTOCOL *This, UINT8 PirqNumber, UINT8 *PirqData);
    EFI_STATUS(EFIAPI *WritePirq)(EFI_LEGACY_INTERRUPT_PROTOCOL *This, UINT8 PirqNumber, UINT8 PirqData);
};

#ifdef __cplusplus
}
#endif

#endif
