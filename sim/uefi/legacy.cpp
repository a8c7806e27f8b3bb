// The board's legacy interrupt parts: the legacy region at 0xC0000, the 8259 controllers with
// their edge/level registers and the legacy interrupt protocol over the PIRQ routing registers
// (include/UefiLegacy.h, include/UefiSimLegacy.h).
#include <string.h>

#include <memory>
#include <vector>

#include "UefiLegacy.h"
#include "UefiPciIo.h"
#include "UefiSimLegacy.h"
#include "boardInternal.h"

namespace uefisim {
namespace {

const UINT32 kRegionBase = 0xC0000, kRegionSize = 0x40000;
const UINT64 kLpcConfig = 0xE00F8000ull;

struct Legacy {
    UINT8 region[kRegionSize] = {};
    bool locked = true;
    UINT32 dropped = 0;
    UINT16 mask = 0xFFFF, edgeLevel = 0;
    UINT16 protectedMask = 0xFFFF, protectedEdgeLevel = 0;
};

std::unique_ptr<Legacy> g_l;
EFI_LEGACY_REGION_PROTOCOL g_region;
EFI_LEGACY_8259_PROTOCOL g_8259;
EFI_LEGACY_INTERRUPT_PROTOCOL g_interrupt;
EFI_HANDLE g_handle;

// ---- legacy region ----

EFI_STATUS rangeCheck(UINT32 Start, UINT32 Length)
{
    return Start < kRegionBase || Length > kRegionSize || Start - kRegionBase > kRegionSize - Length
               ? EFI_INVALID_PARAMETER
               : EFI_SUCCESS;
}

EFI_STATUS EFIAPI regionDecode(EFI_LEGACY_REGION_PROTOCOL *, UINT32 Start, UINT32 Length, BOOLEAN *On)
{
    return On ? rangeCheck(Start, Length) : EFI_INVALID_PARAMETER;
}

EFI_STATUS setLock(UINT32 Start, UINT32 Length, UINT32 *Granularity, bool locked)
{
    EFI_STATUS s = rangeCheck(Start, Length);
    if (EFI_ERROR(s))
        return s;
    if (Granularity)
        *Granularity = 0x4000;
    g_l->locked = locked; // the whole region: the board has one lock
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI regionLock(EFI_LEGACY_REGION_PROTOCOL *, UINT32 Start, UINT32 Length, UINT32 *Granularity)
{
    return setLock(Start, Length, Granularity, true);
}

EFI_STATUS EFIAPI regionUnlock(EFI_LEGACY_REGION_PROTOCOL *, UINT32 Start, UINT32 Length, UINT32 *Granularity)
{
    return setLock(Start, Length, Granularity, false);
}

// ---- 8259 ----

void writeMasks()
{
    ioWrite(0x21, 1, g_l->mask & 0xFF);
    ioWrite(0xA1, 1, g_l->mask >> 8);
    ioWrite(0x4D0, 1, g_l->edgeLevel & 0xFF);
    ioWrite(0x4D1, 1, g_l->edgeLevel >> 8);
}

EFI_STATUS EFIAPI picSetVectorBase(EFI_LEGACY_8259_PROTOCOL *, UINT8, UINT8) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI picGetMask(EFI_LEGACY_8259_PROTOCOL *, UINT16 *LegacyMask, UINT16 *LegacyEdgeLevel,
                             UINT16 *ProtectedMask, UINT16 *ProtectedEdgeLevel)
{
    if (LegacyMask)
        *LegacyMask = g_l->mask;
    if (LegacyEdgeLevel)
        *LegacyEdgeLevel = g_l->edgeLevel;
    if (ProtectedMask)
        *ProtectedMask = g_l->protectedMask;
    if (ProtectedEdgeLevel)
        *ProtectedEdgeLevel = g_l->protectedEdgeLevel;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI picSetMask(EFI_LEGACY_8259_PROTOCOL *, UINT16 *LegacyMask, UINT16 *LegacyEdgeLevel,
                             UINT16 *ProtectedMask, UINT16 *ProtectedEdgeLevel)
{
    if (LegacyMask)
        g_l->mask = *LegacyMask;
    if (LegacyEdgeLevel)
        g_l->edgeLevel = *LegacyEdgeLevel;
    if (ProtectedMask)
        g_l->protectedMask = *ProtectedMask;
    if (ProtectedEdgeLevel)
        g_l->protectedEdgeLevel = *ProtectedEdgeLevel;
    writeMasks();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI picSetMode(EFI_LEGACY_8259_PROTOCOL *, EFI_8259_MODE Mode, UINT16 *, UINT16 *)
{
    return Mode < Efi8259MaxMode ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI picGetVector(EFI_LEGACY_8259_PROTOCOL *, EFI_8259_IRQ Irq, UINT8 *Vector)
{
    if (Irq >= Efi8259IrqMax || !Vector)
        return EFI_INVALID_PARAMETER;
    *Vector = (UINT8)(Irq < 8 ? 0x08 + Irq : 0x70 + (Irq - 8));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI picEnableIrq(EFI_LEGACY_8259_PROTOCOL *, EFI_8259_IRQ Irq, BOOLEAN LevelTriggered)
{
    if (Irq >= Efi8259IrqMax)
        return EFI_INVALID_PARAMETER;
    g_l->mask &= (UINT16) ~(1u << Irq);
    g_l->edgeLevel = (UINT16)(LevelTriggered ? g_l->edgeLevel | (1u << Irq) : g_l->edgeLevel & ~(1u << Irq));
    writeMasks();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI picDisableIrq(EFI_LEGACY_8259_PROTOCOL *, EFI_8259_IRQ Irq)
{
    if (Irq >= Efi8259IrqMax)
        return EFI_INVALID_PARAMETER;
    g_l->mask |= (UINT16)(1u << Irq);
    writeMasks();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI picGetInterruptLine(EFI_LEGACY_8259_PROTOCOL *, EFI_HANDLE PciHandle, UINT8 *Vector)
{
    EFI_GUID pci = EFI_PCI_IO_PROTOCOL_GUID;
    EFI_PCI_IO_PROTOCOL *io = nullptr;
    if (!Vector || EFI_ERROR(gBS->HandleProtocol(PciHandle, &pci, (VOID **)&io)))
        return EFI_INVALID_PARAMETER;
    return io->Pci.Read(io, EfiPciIoWidthUint8, 0x3C, 1, Vector);
}

EFI_STATUS EFIAPI picEndOfInterrupt(EFI_LEGACY_8259_PROTOCOL *, EFI_8259_IRQ Irq)
{
    return Irq < Efi8259IrqMax ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// ---- PIRQ routing ----

UINT64 pirqRegister(UINT8 Pirq) { return kLpcConfig + (Pirq < 4 ? 0x60 + Pirq : 0x68 + (Pirq - 4)); }

EFI_STATUS EFIAPI getNumberPirqs(EFI_LEGACY_INTERRUPT_PROTOCOL *, UINT8 *Number)
{
    if (!Number)
        return EFI_INVALID_PARAMETER;
    *Number = 8;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getLocation(EFI_LEGACY_INTERRUPT_PROTOCOL *, UINT8 *Bus, UINT8 *Device, UINT8 *Function)
{
    if (!Bus || !Device || !Function)
        return EFI_INVALID_PARAMETER;
    *Bus = 0;
    *Device = 31;
    *Function = 0;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI readPirq(EFI_LEGACY_INTERRUPT_PROTOCOL *, UINT8 Pirq, UINT8 *Data)
{
    UINT32 v = 0;
    if (Pirq >= 8 || !Data || !mmioRead(pirqRegister(Pirq), 1, &v))
        return EFI_INVALID_PARAMETER;
    *Data = (UINT8)v;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI writePirq(EFI_LEGACY_INTERRUPT_PROTOCOL *, UINT8 Pirq, UINT8 Data)
{
    if (Pirq >= 8 || !mmioWrite(pirqRegister(Pirq), 1, Data))
        return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
}

} // namespace

bool legacyWindow(UINT64 phys, UINT32 width)
{
    return phys >= kRegionBase && phys + width <= kRegionBase + kRegionSize;
}

UINT32 legacyRead(UINT64 phys, UINT32 width)
{
    UINT32 v = 0;
    if (g_l)
        memcpy(&v, g_l->region + (phys - kRegionBase), width);
    return v;
}

void legacyWrite(UINT64 phys, UINT32 width, UINT32 value)
{
    if (!g_l)
        return;
    if (g_l->locked) {
        g_l->dropped++;
        return;
    }
    memcpy(g_l->region + (phys - kRegionBase), &value, width);
}

bool picPort(UINT32 port) { return port == 0x21 || port == 0xA1 || port == 0x4D0 || port == 0x4D1; }

UINT8 picRead(UINT32 port)
{
    if (!g_l)
        return 0xFF;
    switch (port) {
    case 0x21: return (UINT8)g_l->mask;
    case 0xA1: return (UINT8)(g_l->mask >> 8);
    case 0x4D0: return (UINT8)g_l->edgeLevel;
    default: return (UINT8)(g_l->edgeLevel >> 8);
    }
}

void picWrite(UINT32 port, UINT8 v)
{
    if (!g_l)
        return;
    switch (port) {
    case 0x21: g_l->mask = (UINT16)((g_l->mask & 0xFF00) | v); break;
    case 0xA1: g_l->mask = (UINT16)((g_l->mask & 0x00FF) | v << 8); break;
    case 0x4D0: g_l->edgeLevel = (UINT16)((g_l->edgeLevel & 0xFF00) | (v & 0xF8)); break; // IRQ 0 to 2 are edge
    default: g_l->edgeLevel = (UINT16)((g_l->edgeLevel & 0x00FF) | (v & 0xDE) << 8); break; // as are 8 and 13
    }
}

void legacyInit()
{
    g_l = std::make_unique<Legacy>();
    g_region.Decode = regionDecode;
    g_region.Lock = regionLock;
    g_region.BootLock = regionLock;
    g_region.UnLock = regionUnlock;
    g_8259 = {picSetVectorBase, picGetMask,    picSetMask,          picSetMode,       picGetVector,
              picEnableIrq,     picDisableIrq, picGetInterruptLine, picEndOfInterrupt};
    g_interrupt = {getNumberPirqs, getLocation, readPirq, writePirq};
    EFI_GUID region = EFI_LEGACY_REGION_PROTOCOL_GUID, pic = EFI_LEGACY_8259_PROTOCOL_GUID,
             interrupt = EFI_LEGACY_INTERRUPT_PROTOCOL_GUID;
    g_handle = nullptr;
    gBS->InstallMultipleProtocolInterfaces(&g_handle, &region, &g_region, &pic, &g_8259, &interrupt, &g_interrupt,
                                           nullptr);
}

void legacyReset()
{
    g_l.reset();
    plainPciReset();
    g_handle = nullptr;
}

} // namespace uefisim

using namespace uefisim;

std::vector<UINT8> UefiSimLegacyRegion(UINT32 Address, UINT32 Length)
{
    if (!g_l || Address < kRegionBase || Length > kRegionSize || Address - kRegionBase > kRegionSize - Length)
        return {};
    const UINT8 *p = g_l->region + (Address - kRegionBase);
    return std::vector<UINT8>(p, p + Length);
}
UINT32 UefiSimLegacyDroppedWrites() { return g_l ? g_l->dropped : 0; }
bool UefiSimLegacyLocked() { return !g_l || g_l->locked; }
UINT16 UefiSimPicMask() { return g_l ? g_l->mask : 0xFFFF; }
UINT16 UefiSimEdgeLevel() { return g_l ? g_l->edgeLevel : 0; }
UINT8 UefiSimPirq(UINT8 Pirq)
{
    UINT32 v = 0x80;
    if (Pirq < 8)
        mmioRead(pirqRegister(Pirq), 1, &v);
    return (UINT8)v;
}
