// The formatter board's chipset as the preboot drivers reach it: CPU I/O, PCI configuration
// space, the power-management, SMI and GPIO registers, port 0x61 and the SPI host controller.
#include <stdio.h>

#include "asicInternal.h"
#include "boardInternal.h"

namespace uefisim {
namespace {

// Each window is matched by its full extent, so an access that runs past its end is not taken by
// it. The ECAM window spans 256 MiB, 1 MiB for each of 256 buses.
const UINT64 kEcamBase = 0xE0000000ull, kEcamSize = 0x10000000ull;
const UINT64 kRcbaBase = 0xFED1C000ull, kRcbaSize = 0x4000ull;
const UINT32 kSpiOffset = 0x3020, kSpiSize = 0xA0;
const UINT32 kGcs = 0x3410; // the boot-flash straps in bits 10 and 11
const UINT32 kPmBase = 0x400, kGpioBase = 0x480;
// The ASIC: PCI bus 1 device 0, BAR 0 with its function blocks (asic.cpp).
const UINT64 kAsicBar0 = 0xD0000000ull, kAsicBar0Size = 0x400000ull;

// Chipset state that chipsetInit() and chipsetReset() rebuild as a whole. A new field therefore
// returns to its default at both points unless it is carried across by hand, as straps is.
struct Chipset {
    bool present = false;
    UINT8 lpc[256]; // bus 0 device 31 function 0
    UINT32 cf8 = 0;
    UINT32 smiEnable = 1;
    UINT32 straps = 0;
    UINT8 spi[kSpiSize];
    // End of the running SPI cycle on the virtual clock, in 100 ns units. Zero means idle, and all
    // ones means that the cycle lasts as long as the flash part is busy.
    UINT64 cycleUntil = 0;
    bool refuseGrant = false;
    // Counts CPU I/O memory elements that failed translation or that no window accepted. The
    // protocol calls still return success, so this counter is where such accesses show up.
    UINT32 mmioFaults = 0;
    std::vector<UefiSimSpiCycle> cycles;
    std::vector<UefiSimPortWrite> portLog; // interrupt controllers, edge/level and interval timer
};

Chipset g_cs;
// Kept outside Chipset, so it survives chipsetInit() and chipsetReset() until it is switched off.
bool g_pmStuck = false; // the power-management timer has stopped counting
EFI_CPU_IO_PROTOCOL g_cpuIo;
EFI_HANDLE g_cpuIoHandle;

UINT32 widthBytes(EFI_CPU_IO_PROTOCOL_WIDTH w)
{
    // Callers reject EfiCpuIoWidthUint64 and above first, which leaves 32 bits as the remaining
    // case.
    return w == EfiCpuIoWidthUint8 ? 1 : w == EfiCpuIoWidthUint16 ? 2 : 4;
}

// ---- PCI configuration ----

UINT32 configRead(UINT32 bus, UINT32 dev, UINT32 fn, UINT32 reg, UINT32 width)
{
    // Devices with their own model answer first, then the plain PCI table, then the LPC bridge.
    // Whatever is left, including registers from 256 up, reads as all ones, as an absent PCI
    // function does.
    if (bus == 1 && dev == 0 && fn == 0 && reg < 256)
        return asicConfigRead(reg, width);
    if (bus == 0 && dev == 11 && fn == 0 && reg < 256)
        return uartConfigRead(reg, width);
    if (bus == 0 && dev == 31 && fn == 3 && reg < 256)
        return smbusConfigRead(reg, width);
    UINT32 v = 0;
    if (reg < 256 && plainPciRead(bus, dev, fn, reg, width, &v))
        return v;
    if (bus != 0 || dev != 31 || fn != 0 || reg >= 256)
        return width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFFu;
    for (UINT32 i = 0; i < width && reg + i < 256; ++i)
        v |= (UINT32)g_cs.lpc[reg + i] << (8 * i);
    return v;
}

void configWrite(UINT32 bus, UINT32 dev, UINT32 fn, UINT32 reg, UINT32 width, UINT32 value)
{
    if (bus == 0 && dev == 11 && fn == 0 && reg < 256)
        uartConfigWrite(reg, width, value);
    if (bus == 0 && dev == 31 && fn == 3 && reg < 256)
        smbusConfigWrite(reg, width, value);
    if (reg < 256)
        plainPciWrite(bus, dev, fn, reg, width, value);
    if (bus != 0 || dev != 31 || fn != 0)
        return;
    // Works byte by byte so that a wide write reaches each register it covers: a 32-bit write at
    // 0x60 sets all four routes up to 0x63. Other bridge bytes ignore writes, which keeps the IDs
    // and base addresses set by chipsetInit().
    for (UINT32 i = 0; i < width; ++i) {
        UINT32 at = reg + i;
        if (at == 0xDC) // the BIOS control byte; the rest is fixed by the board
            g_cs.lpc[0xDC] = (UINT8)((value >> (8 * i)) & 0x01);
        if ((at >= 0x60 && at <= 0x63) || (at >= 0x68 && at <= 0x6B)) // PIRQ routing: bit 7 and an IRQ
            g_cs.lpc[at] = (UINT8)((value >> (8 * i)) & 0x8F);
    }
}

// ---- SPI controller ----

UINT32 spiGet(UINT32 off, UINT32 width)
{
    UINT32 v = 0;
    // Assembles little-endian and stops at the end of the register block, so bytes beyond it read
    // as zero.
    for (UINT32 i = 0; i < width && off + i < kSpiSize; ++i)
        v |= (UINT32)g_cs.spi[off + i] << (8 * i);
    return v;
}

// The grant follows the request bit in the control register and drops as soon as that bit is
// cleared or refusal is switched on.
bool spiGranted() { return (g_cs.spi[2] & 0x01) && !g_cs.refuseGrant; }

// Runs one command from the programmed registers. Example: control 0x4F15 selects opcode slot 1
// (offset 0x59), sends the prefix at 0x54 first, and moves 0x0F + 1 = 16 data bytes. spiWrite()
// calls this after checking that the bus is granted and idle.
void spiCycle()
{
    UINT16 ctl = (UINT16)spiGet(2, 2);
    UINT32 index = (ctl >> 4) & 7;
    UINT8 opcode = g_cs.spi[0x58 + index];
    // Two type bits per opcode slot: 0 reads without an address, 1 writes without one, 2 reads
    // with one, 3 writes with one.
    UINT32 type = (spiGet(0x56, 2) >> (2 * index)) & 3;
    bool hasAddress = type >= 2;
    bool write = type == 1 || type == 3;
    UINT32 count = (ctl & 0x4000) ? ((ctl >> 8) & 0x3F) + 1 : 0;
    UINT32 address = spiGet(4, 4) & 0xFFFFFF;
    bool atomic = (ctl & 0x04) != 0;
    UINT8 prefix = atomic ? g_cs.spi[(ctl & 0x08) ? 0x55 : 0x54] : 0;
    bool writesEnabled = (g_cs.lpc[0xDC] & 1) != 0;
    bool programOrErase = opcode == 0x02 || opcode == 0x20 || opcode == 0xD8;
    UefiSimSpiCycle c = {opcode, prefix, hasAddress, address, count, (g_cs.smiEnable & 1) != 0, writesEnabled, false};
    FlashChip &chip = boardChip();
    // With the BIOS write-enable bit clear, a program or erase opcode never reaches the chip, and
    // neither does its prefix. The cycle is still logged and still takes bus time.
    if (programOrErase && !writesEnabled) {
        c.Dropped = true;
    } else if (chip.present()) {
        if (atomic)
            chip.command(prefix, false, 0, nullptr, 0);
        // The count field is six bits plus one, so 64 bytes is the most a cycle can move and this
        // buffer always suffices. Working on a copy leaves the data registers unchanged for write
        // types.
        UINT8 data[64];
        memcpy(data, g_cs.spi + 8, sizeof data);
        chip.command(opcode, hasAddress, address, data, count);
        if (!write)
            memcpy(g_cs.spi + 8, data, count);
    }
    g_cs.cycles.push_back(c);
    g_cs.cycleUntil = UefiSimNow() + 10; // 1 us on the bus
    // Without a prefix the in-progress bit clears after 1 us even if the part is still busy. With
    // one, it stays set until the part has finished.
    if (atomic && chip.present() && chip.busy())
        g_cs.cycleUntil = ~0ull; // the controller waits for the part (see spiStatus)
}

UINT16 spiStatus()
{
    FlashChip &chip = boardChip();
    bool inCycle = UefiSimNow() < g_cs.cycleUntil;
    // The all-ones marker is later than any clock value, so the comparison above would never end
    // the cycle; the chip's busy state decides instead.
    if (g_cs.cycleUntil == ~0ull)
        inCycle = chip.present() && chip.busy();
    if (!inCycle)
        g_cs.cycleUntil = 0;
    // Bit 0 is cycle in progress, bit 1 is bus granted.
    return (UINT16)((inCycle ? 1 : 0) | (spiGranted() ? 2 : 0));
}

UINT32 spiRead(UINT32 off, UINT32 width)
{
    if (off < 2) {
        UINT32 s = spiStatus();
        UINT32 v = ((s >> (8 * off)) & 0xFF);
        // A 32-bit read at offset 0 returns status in the low half and control in the high half.
        if (width >= 2 && off == 0)
            v = s | (width == 4 ? spiGet(2, 2) << 16 : 0);
        return v;
    }
    return spiGet(off, width);
}

void spiWrite(UINT32 off, UINT32 width, UINT32 value)
{
    bool control = false;
    for (UINT32 i = 0; i < width && off + i < kSpiSize; ++i) {
        UINT32 at = off + i;
        if (at < 2)
            continue; // status is read-only
        g_cs.spi[at] = (UINT8)(value >> (8 * i));
        // A cycle can start only from a write that touches control. The data, address and opcode
        // registers must be loaded beforehand, and so must the high control byte when control is
        // written in bytes.
        control |= at == 2 || at == 3;
    }
    if (!control || !(g_cs.spi[2] & 0x02))
        return;
    // Cleared before the grant test, so a go given without the grant or during a running cycle is
    // lost, not queued.
    g_cs.spi[2] &= (UINT8)~0x02; // go clears itself
    // Status 2 means granted with no cycle in progress.
    if (spiGranted() && spiStatus() == 2)
        spiCycle();
}

// ---- CPU I/O ----

EFI_STATUS EFIAPI memRead(EFI_CPU_IO_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                          VOID *Buffer)
{
    if (!Buffer || Width >= EfiCpuIoWidthUint64)
        return EFI_INVALID_PARAMETER;
    UINT32 w = widthBytes(Width);
    UINT8 *out = static_cast<UINT8 *>(Buffer);
    for (UINTN i = 0; i < Count; ++i) {
        UINT64 phys = 0;
        UINT32 v = 0xFFFFFFFFu;
        // An element that fails is counted and the loop goes on, so one bad address does not abort
        // the rest of the transfer. The preset all-ones value is what a caller sees for an address
        // outside all windows.
        if (!platformTranslate(Address + (UINT64)i * w, &phys) || !mmioRead(phys, w, &v))
            g_cs.mmioFaults++;
        memcpy(out + i * w, &v, w);
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI memWrite(EFI_CPU_IO_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                           VOID *Buffer)
{
    if (!Buffer || Width >= EfiCpuIoWidthUint64)
        return EFI_INVALID_PARAMETER;
    UINT32 w = widthBytes(Width);
    const UINT8 *in = static_cast<const UINT8 *>(Buffer);
    for (UINTN i = 0; i < Count; ++i) {
        UINT64 phys = 0;
        UINT32 v = 0;
        // v starts at zero, so a narrow element arrives zero-extended.
        memcpy(&v, in + i * w, w);
        if (!platformTranslate(Address + (UINT64)i * w, &phys) || !mmioWrite(phys, w, v))
            g_cs.mmioFaults++;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI portRead(EFI_CPU_IO_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                           VOID *Buffer)
{
    // Port numbers are 16 bits wide. An absent chipset is not an error here: ioRead() then yields
    // all ones and the call succeeds.
    if (!Buffer || Width >= EfiCpuIoWidthUint64 || Address > 0xFFFF)
        return EFI_INVALID_PARAMETER;
    UINT32 w = widthBytes(Width);
    UINT8 *out = static_cast<UINT8 *>(Buffer);
    for (UINTN i = 0; i < Count; ++i) {
        UINT32 v = ioRead((UINT32)Address, w);
        memcpy(out + i * w, &v, w);
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI portWrite(EFI_CPU_IO_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                            VOID *Buffer)
{
    if (!Buffer || Width >= EfiCpuIoWidthUint64 || Address > 0xFFFF)
        return EFI_INVALID_PARAMETER;
    UINT32 w = widthBytes(Width);
    const UINT8 *in = static_cast<const UINT8 *>(Buffer);
    for (UINTN i = 0; i < Count; ++i) {
        UINT32 v = 0;
        memcpy(&v, in + i * w, w);
        ioWrite((UINT32)Address, w, v);
    }
    return EFI_SUCCESS;
}

} // namespace

UINT32 ioRead(UINT32 port, UINT32 width)
{
    UINT32 ones = width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFFu;
    if (!g_cs.present)
        return ones;
    if (port == 0xCF8 && width == 4)
        return g_cs.cf8;
    if (port >= 0xCFC && port <= 0xCFF) {
        // Bit 31 of the address register enables the data ports. Example: 0x8000F8DC selects bus
        // 0, device 31, function 0, register 0xDC, and a read at port 0xCFD then gets 0xDD.
        // Registers from 256 up are reachable only through the ECAM window.
        if (!(g_cs.cf8 & 0x80000000u))
            return ones;
        UINT32 reg = (g_cs.cf8 & 0xFC) + (port - 0xCFC);
        return configRead((g_cs.cf8 >> 16) & 0xFF, (g_cs.cf8 >> 11) & 0x1F, (g_cs.cf8 >> 8) & 7, reg, width);
    }
    if (port >= kPmBase + 0x30 && port < kPmBase + 0x34)
        return (g_cs.smiEnable >> (8 * (port - kPmBase - 0x30))) & ones;
    if (port == kPmBase + 8 && width == 4) {
        // the power-management timer: 24 bits at 3,579,545 Hz on the virtual clock; a read takes 1 us
        UefiSimAdvance(10);
        if (g_pmStuck)
            return 0x123456;
        return (UINT32)((UefiSimNow() * 3579545ull / 10000000ull) & 0xFFFFFFu);
    }
    // The four straps appear as GPIO level bits 2 to 5: straps of 0x5 read as 0x14.
    if (port >= kGpioBase + 0x0C && port < kGpioBase + 0x10)
        return ((g_cs.straps & 0xF) << 2 >> (8 * (port - kGpioBase - 0x0C))) & ones;
    if (port == 0x61) {
        UefiSimAdvance(10);
        // Bit 4 flips every 150 units, which is 15 us. The read itself costs 1 us, so a delay loop
        // that counts flips terminates.
        return (UefiSimNow() / 150) & 1 ? 0x10 : 0x00;
    }
    if (width == 1 && picPort(port))
        return picRead(port);
    // The first port decides whether this path is taken; each byte then goes to the model that
    // owns its port, and an unowned byte reads 0xFF.
    if (smbusPort(port) || cmosPort(port)) {
        UINT32 v = 0;
        for (UINT32 i = 0; i < width; ++i)
            v |= (UINT32)(smbusPort(port + i)  ? smbusRead(port + i)
                          : cmosPort(port + i) ? cmosRead(port + i)
                                               : 0xFF)
                 << (8 * i);
        return v;
    }
    return ones;
}

void ioWrite(UINT32 port, UINT32 width, UINT32 value)
{
    if (!g_cs.present)
        return;
    // Logging does not consume the write; it continues through the checks below.
    if (width == 1 && (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1 || port == 0x4D0 || port == 0x4D1 ||
                       (port >= 0x40 && port <= 0x43)))
        g_cs.portLog.push_back({(UINT16)port, (UINT8)value});
    if (port == 0xCF8 && width == 4) {
        g_cs.cf8 = value;
        return;
    }
    if (port >= 0xCFC && port <= 0xCFF) {
        if (!(g_cs.cf8 & 0x80000000u))
            return;
        UINT32 reg = (g_cs.cf8 & 0xFC) + (port - 0xCFC);
        configWrite((g_cs.cf8 >> 16) & 0xFF, (g_cs.cf8 >> 11) & 0x1F, (g_cs.cf8 >> 8) & 7, reg, width, value);
        return;
    }
    if (width == 1 && picPort(port))
        picWrite(port, (UINT8)value);
    for (UINT32 i = 0; i < width; ++i) {
        if (smbusPort(port + i))
            smbusWrite(port + i, (UINT8)(value >> (8 * i)));
        else if (cmosPort(port + i))
            cmosWrite(port + i, (UINT8)(value >> (8 * i)));
    }
    if (port >= kPmBase + 0x30 && port < kPmBase + 0x34) {
        UINT32 shift = 8 * (port - kPmBase - 0x30);
        // Merges the written bytes and keeps the others: a byte write at 0x431 has shift 8 and
        // mask 0xFF00, so bit 0 stays as it was.
        UINT32 mask = (width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu) << shift;
        g_cs.smiEnable = (g_cs.smiEnable & ~mask) | ((value << shift) & mask);
    }
}

// Returns false when no window takes the address, which memRead() counts as a fault. For narrow
// reads *value may carry extra high bits; memRead() copies just the low bytes.
bool mmioRead(UINT64 phys, UINT32 width, UINT32 *value)
{
    if (!g_cs.present)
        return false;
    if (phys >= kEcamBase && phys + width <= kEcamBase + kEcamSize) {
        // The offset splits into bus, device, function and a 12-bit register: 0xE00F80DC is bus 0,
        // device 31, function 0, register 0xDC.
        UINT32 a = (UINT32)(phys - kEcamBase);
        *value = configRead(a >> 20, (a >> 15) & 0x1F, (a >> 12) & 7, a & 0xFFF, width);
        return true;
    }
    if (phys >= kRcbaBase && phys + width <= kRcbaBase + kRcbaSize) {
        // Offsets in this block without a model read as zero and are not faults.
        UINT32 off = (UINT32)(phys - kRcbaBase);
        *value = off >= kSpiOffset && off + width <= kSpiOffset + kSpiSize ? spiRead(off - kSpiOffset, width) : 0;
        if (off >= kGcs && off + width <= kGcs + 4)
            *value = bootFlashControl() >> (8 * (off - kGcs));
        return true;
    }
    if (lpcFlashWindow(phys, width))
        return lpcFlashRead(phys, width, value);
    if (legacyWindow(phys, width)) {
        *value = legacyRead(phys, width);
        return true;
    }
    if (phys >= kAsicBar0 && phys + width <= kAsicBar0 + kAsicBar0Size) {
        UINT32 off = (UINT32)(phys - kAsicBar0);
        // An offset the ASIC does not handle reads as zero, again without a fault.
        if (!asicBar0Access(off, width, false, value))
            *value = 0;
        return true;
    }
    return false;
}

bool mmioWrite(UINT64 phys, UINT32 width, UINT32 value)
{
    if (!g_cs.present)
        return false;
    if (phys >= kEcamBase && phys + width <= kEcamBase + kEcamSize) {
        UINT32 a = (UINT32)(phys - kEcamBase);
        configWrite(a >> 20, (a >> 15) & 0x1F, (a >> 12) & 7, a & 0xFFF, width, value);
        return true;
    }
    if (phys >= kRcbaBase && phys + width <= kRcbaBase + kRcbaSize) {
        UINT32 off = (UINT32)(phys - kRcbaBase);
        if (off >= kSpiOffset && off + width <= kSpiOffset + kSpiSize)
            spiWrite(off - kSpiOffset, width, value);
        if (off >= kGcs && off + width <= kGcs + 4) {
            // Width 4 has its own case because shifting a 32-bit value by 32 is undefined. A byte
            // write at 0x3411 gets mask 0xFF00, which covers both strap bits.
            UINT32 shift = 8 * (off - kGcs), mask = (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << shift;
            setBootFlashControl((bootFlashControl() & ~mask) | ((value << shift) & mask));
        }
        return true;
    }
    if (lpcFlashWindow(phys, width)) {
        // Passes the same write-enable bit that gates program and erase in spiCycle().
        lpcFlashWrite(phys, width, value, (g_cs.lpc[0xDC] & 1) != 0);
        return true;
    }
    if (legacyWindow(phys, width)) {
        legacyWrite(phys, width, value);
        return true;
    }
    if (phys >= kAsicBar0 && phys + width <= kAsicBar0 + kAsicBar0Size) {
        UINT32 off = (UINT32)(phys - kAsicBar0);
        asicBar0Access(off, width, true, &value);
        return true;
    }
    return false;
}

bool chipsetPresent() { return g_cs.present; }

// Starts a boot with fresh state and publishes the CPU I/O protocol, so gBS must be usable by now.
// Straps set beforehand are kept, while the logs, the fault count and the grant refusal start
// over.
void chipsetInit()
{
    UINT32 straps = g_cs.straps;
    g_cs = Chipset();
    g_cs.straps = straps;
    g_cs.present = true;
    memset(g_cs.lpc, 0, sizeof g_cs.lpc);
    g_cs.lpc[0] = 0x50; // vendor and device of the board's LPC bridge
    g_cs.lpc[1] = 0x51;
    g_cs.lpc[2] = 0x01;
    g_cs.lpc[3] = 0x00;
    // Bit 0 marks an I/O base, so the pair reads 0x0401. Drivers find the register blocks through
    // these values, so they must match the constants that ioRead() and ioWrite() decode.
    g_cs.lpc[0x40] = (UINT8)(kPmBase | 1);
    g_cs.lpc[0x41] = (UINT8)(kPmBase >> 8);
    g_cs.lpc[0x48] = (UINT8)(kGpioBase | 1);
    g_cs.lpc[0x49] = (UINT8)(kGpioBase >> 8);
    for (UINT32 r : {0x60, 0x61, 0x62, 0x63, 0x68, 0x69, 0x6A, 0x6B})
        g_cs.lpc[r] = 0x80; // PIRQs not routed
    // Bit 0 is the enable flag, so a driver reads 0xFED1C001 here.
    UINT32 rcba = (UINT32)kRcbaBase | 1;
    memcpy(g_cs.lpc + 0xF0, &rcba, 4);
    memset(g_cs.spi, 0, sizeof g_cs.spi);
    smbusInit();
    lpcInit();
    g_cpuIo.Mem.Read = memRead;
    g_cpuIo.Mem.Write = memWrite;
    g_cpuIo.Io.Read = portRead;
    g_cpuIo.Io.Write = portWrite;
    EFI_GUID guid = EFI_CPU_IO_PROTOCOL_GUID;
    // A null handle makes InstallProtocolInterface create a new one.
    g_cpuIoHandle = nullptr;
    gBS->InstallProtocolInterface(&g_cpuIoHandle, &guid, EFI_NATIVE_INTERFACE, &g_cpuIo);
}

// Leaves the chipset absent: ports read as all ones, port writes are ignored and MMIO is refused
// until the next chipsetInit(). The protocol handle is forgotten, not uninstalled.
void chipsetReset()
{
    UINT32 straps = g_cs.straps;
    g_cs = Chipset();
    g_cs.straps = straps; // straps are the board's, they stay for the next boot
    g_cpuIoHandle = nullptr;
}

} // namespace uefisim

using namespace uefisim;

// May be called before boot, since chipsetInit() carries the straps over.
void UefiSimBoardSetStraps(UINT32 Straps) { g_cs.straps = Straps & 0xF; }
// Takes effect only if set after chipsetInit(), which switches it off.
void UefiSimSpiRefuseGrant(bool On) { g_cs.refuseGrant = On; }
// Returns a copy, so clearing the log later does not affect a list already taken.
std::vector<UefiSimSpiCycle> UefiSimSpiCycles() { return g_cs.cycles; }
void UefiSimSpiClearCycles() { g_cs.cycles.clear(); }
UINT32 UefiSimSmiEnable() { return g_cs.smiEnable; }
UINT8 UefiSimBiosControl() { return g_cs.lpc[0xDC]; }
UINT32 UefiSimMmioFaults() { return g_cs.mmioFaults; }
void UefiSimPmTimerStuck(bool On) { g_pmStuck = On; }
std::vector<UefiSimPortWrite> UefiSimPortLog() { return g_cs.portLog; }
