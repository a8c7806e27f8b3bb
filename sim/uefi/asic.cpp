// The formatter's ASIC on the board: its PCI function with configuration space and the PCI I/O
// handle, BAR 0 registers with a scripted DRAM controller, BAR 1 memory, and the I2C controller
// with the parts on its bus. Identity, registers, DRAM and SPD are ASIC 0 of an ASIC model
// (sim/asic): the board file's, or one made of the options.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "UefiPciIo.h"
#include "UefiSimAsic.h"
#include "asicInternal.h"
#include "asicModel.h"
#include "boardInternal.h"

#ifndef ZVK_ASIC_VENDOR_ID
// Used when the build sets no vendor ID; asicConfigRead reports it low byte first.
#define ZVK_ASIC_VENDOR_ID 0x5150
#endif

namespace uefisim {
namespace {

const UINT32 kBar0Size = 0x400000, kBar1Size = 0x4000000;
// The model's domains behind BAR 0 and BAR 1.
const UINT32 kRegisterDomain = 1, kMemoryDomain = 2;
// Straps of 0x30504: the memory field (bits 20 to 23) and the memory option (bit 16).
const UINT32 kMemoryStraps = 0xF10000;
const UINT32 kI2c = 0x171000, kI2cSize = 0x20;
const UINT32 kPanel = 0x171800, kPanelSize = 0x400;
const UINT32 kEepromSize = 0x8000, kEepromPage = 64;
const UINT64 kWriteCycle = 5000 * 10; // 5 ms in 100 ns
// The SPD answers at the MAC EEPROM's address; the channel set in the multiplexer decides which of
// the two is reached.
const UINT8 kEepromDevice = 0x56, kMacDevice = 0x50, kMuxDevice = 0x77, kRtcDevice = 0x68;
const UINT32 kMac = 0xB0000, kMacSize = 0x400;
const UINT32 kUsbd = 0x100000, kUsbdSize = 0x10000;
// Reset control: the ASIC's processor runs while every bit of kResetRunning is set.
const UINT32 kResetControl = 0x30540, kResetRunning = 0x3331;

// The board's EEPROM: the array is the file; writes are buffered until the stop condition and
// then stored in one write cycle.
struct Eeprom {
    // Without a file (-1) the array alone holds the contents, and they are lost at reset.
    int fd = -1;
    std::vector<UINT8> array = std::vector<UINT8>(kEepromSize, 0xFF);
    UINT32 pointer = 0;
    UINT64 busyUntil = 0;
    // cutAt is compared with written, the count of bytes stored since reset; -1 means that no cut
    // is planned.
    long cutAt = -1, written = 0;
    // With -1 the process keeps running after the cut and the part just stops answering; any other
    // value ends the process with that exit code.
    int cutExit = -1;
    bool cut = false;
};

// All state that asicReset clears by assigning a fresh object. chip, regs and dram point into
// board, which owns them, so replacing the board makes them invalid. Options, wire, sent frames,
// SPD and MAC EEPROM are kept outside and survive a reset.
struct Asic {
    bool present = false;
    UINT16 command = 0;
    asicsim::Model board;
    asicsim::Asic *chip = nullptr; // ASIC 0 of the board
    asicsim::Region *regs = nullptr; // BAR 0
    asicsim::Region *dram = nullptr; // BAR 1 (its first 64 MiB)
    UINT32 straps = 0; // the kMemoryStraps bits of 0x30504
    UINT32 lockReads = 0;
    bool started = false;
    UINT64 startedAt = 0;
    std::vector<UefiSimAsicWrite> writes;
    // I2C controller
    UINT32 i2cCommand = 0, i2cAddress = 0, i2cStatus = 0, i2cClock = 0, i2cData = 0;
    bool i2cBusy = false;
    std::vector<UefiSimI2cTransfer> transfers;
    UINT8 muxChannel = 0;
    Eeprom eeprom;
    // Ethernet MAC
    UINT32 macRegs[kMacSize / 4] = {};
    UINT16 phy[32] = {};
    UINT32 rxPos = 0, txPos = 0;
    // Starts true, so the first read of MAC register 0x88 reports a change of link.
    bool linkChanged = true;
};

Asic g_asic;
UefiSimAsicOptions g_options;
int g_wire = -1;
std::vector<std::vector<UINT8>> g_sent;
// How many of the next I2C transfers stay busy without an end.
UINT32 g_hang = 0;
bool g_eepromAbsent = false;
// The SPD's 256 bytes without a board file; the board's first 128 take the place of these.
std::vector<UINT8> g_spd = std::vector<UINT8>(256, 0);
// 2 KiB, the station address at 1273 (a locally administered one)
std::vector<UINT8> macEepromDefault()
{
    std::vector<UINT8> m(2048, 0xFF);
    const UINT8 station[6] = {0x02, 0x51, 0x50, 0x00, 0x00, 0x01};
    memcpy(m.data() + 1273, station, 6);
    return m;
}
std::vector<UINT8> g_mac = macEepromDefault();
EFI_PCI_IO_PROTOCOL g_pciIo;
EFI_HANDLE g_handle;

#pragma pack(push, 1)
// Packed because a device path is walked by each node's length, so the nodes must follow each
// other without padding.
struct AsicPath {
    UINT8 acpi[12];
    UINT8 pci[6];
    UINT8 end[4];
} g_path = {
    {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}, // PciRoot(0)
    {1, 1, 6, 0, 0, 0}, // Pci(0, 0)
    {0x7F, 0xFF, 4, 0},
};
#pragma pack(pop)

// The stored register without the scripted behaviour of bar0Read, and 0 when no ASIC is fitted.
UINT32 reg(UINT32 off)
{
    UINT32 v = 0;
    if (g_asic.regs)
        g_asic.regs->read(off, &v, 4);
    return v;
}

void setReg(UINT32 off, UINT32 v)
{
    if (g_asic.regs)
        g_asic.regs->write(off, &v, 4);
}

// The inverse of kindOf: kind 0xC is device 0x1127 and 0xB is 0x1128; any other number stands for
// itself in both directions.
UINT16 deviceIdOf(UINT32 kind) { return kind == 0xC ? 0x1127 : kind == 0xB ? 0x1128 : (UINT16)kind; }
UINT32 kindOf(UINT16 deviceId) { return deviceId == 0x1127 ? 0xC : deviceId == 0x1128 ? 0xB : deviceId; }

// The board behind the ASIC: the board file's, or one ASIC made of the options. Its ASIC 0 gets
// a register and a memory domain when the file gives none; false with the fault.
bool fitModel(const UefiSimAsicOptions &o, asicsim::Model *m, std::string *error)
{
    if (!o.BoardFile.empty()) {
        if (!m->load(o.BoardFile, error))
            return false;
        if (m->asics.empty()) {
            *error = o.BoardFile + ": no asic";
            return false;
        }
    } else {
        auto a = std::make_unique<asicsim::Asic>();
        a->kind = kindOf(o.DeviceId);
        // The size is given in MiB: 0x4000000 >> 20 is 64.
        a->memMb = (INT32)(kBar1Size >> 20);
        a->revNumber = o.ChipRevision;
        a->boardId = o.BoardField;
        memcpy(a->spd, g_spd.data(), asicsim::kSpdSize);
        m->asics.push_back(std::move(a));
    }
    asicsim::Asic &a = *m->asics[0];
    const struct {
        UINT32 domain, size;
        const char *name;
    } bars[] = {{kRegisterDomain, kBar0Size, "register domain 1 is smaller than BAR 0 (4 MiB)"},
                {kMemoryDomain, kBar1Size, "memory domain 2 is smaller than BAR 1 (64 MiB)"}};
    // A missing domain is made at the size of its BAR. One that is too small is refused, because
    // offsets are checked against the BAR's size before they reach it.
    for (const auto &b : bars) {
        if (!a.domain(b.domain))
            a.domains[b.domain] = std::make_unique<asicsim::Region>(b.size, 0);
        else if (a.domain(b.domain)->size() < b.size) {
            *error = o.BoardFile + ": " + b.name;
            return false;
        }
    }
    // Only a board made of options gets its straps here; a board file keeps its own. A memory
    // field of 5 with the option on gives 0x510000.
    if (o.BoardFile.empty()) {
        UINT32 straps = (o.MemoryField & 0xF) << 20 | (o.MemoryOption ? 1u << 16 : 0);
        a.domain(kRegisterDomain)->write(0x30504, &straps, 4);
    }
    return true;
}

// ---- EEPROM ----

void eepromStore(UINT32 at, UINT8 v)
{
    Eeprom &e = g_asic.eeprom;
    if (e.cut)
        return;
    // With cutAt 10 the first ten bytes are stored and the eleventh triggers the cut. The latch
    // stays set, so later bytes are dropped as well. _exit ends the process without cleanup; the
    // bytes stored so far are already in the file.
    if (e.cutAt >= 0 && e.written >= e.cutAt) {
        e.cut = true;
        if (e.cutExit >= 0)
            _exit(e.cutExit);
        return;
    }
    e.array[at] = v;
    ++e.written;
    if (e.fd >= 0 && pwrite(e.fd, &v, 1, at) != 1)
        fprintf(stderr, "uefisim: cannot write the EEPROM file\n");
}

bool eepromBusy() { return g_asic.eeprom.busyUntil > UefiSimNow(); }

// ---- I2C bus ----

// One transfer on the bus: Out written (the device's address bytes first), then In read after a
// repeated start. False when the device did not acknowledge.
bool busTransfer(UINT8 dev, const std::vector<UINT8> &out, UINT8 *in, UINT32 inCount)
{
    Eeprom &e = g_asic.eeprom;
    if (dev == kEepromDevice) {
        // During the write cycle the part does not acknowledge, so a driver can find the end of
        // the cycle by repeating the address.
        if (g_eepromAbsent || eepromBusy() || e.cut)
            return false;
        // High address byte first. Address bytes without data only move the pointer, which is how
        // a random read begins.
        if (out.size() >= 2)
            e.pointer = ((UINT32)out[0] << 8 | out[1]) % kEepromSize;
        if (out.size() > 2) {
            // page write: data wraps inside the page; stored at the stop
            UINT32 page = e.pointer & ~(kEepromPage - 1), col = e.pointer % kEepromPage;
            std::vector<std::pair<UINT32, UINT8>> pending;
            for (size_t i = 2; i < out.size(); ++i, col = (col + 1) % kEepromPage)
                pending.push_back({page + col, out[i]});
            // Bytes are stored one at a time, so a cut can leave a page partly written.
            for (auto &p : pending)
                eepromStore(p.first, p.second);
            e.pointer = page + col;
            e.busyUntil = UefiSimNow() + kWriteCycle;
        }
        // Unlike writes, reads run across pages and wrap only at the end of the array.
        for (UINT32 i = 0; i < inCount; ++i) {
            in[i] = e.array[e.pointer];
            e.pointer = (e.pointer + 1) % kEepromSize;
        }
        return true;
    }
    if (dev == kMuxDevice) {
        // The last byte of a write of three or more selects the channel; shorter ones leave it as
        // it is.
        if (out.size() >= 3)
            g_asic.muxChannel = out.back();
        for (UINT32 i = 0; i < inCount; ++i)
            in[i] = g_asic.muxChannel;
        return true;
    }
    if (dev == kRtcDevice && rtcOnAsicBus()) {
        // the real-time clock: one register byte, then data written or read from there on
        static UINT8 pointer;
        // The pointer is static and 8 bits wide: it outlives asicReset, and after 255 it continues
        // at 0.
        if (!out.empty())
            pointer = out[0];
        for (size_t i = 1; i < out.size(); ++i)
            rtcRegisterWrite(pointer++, out[i]);
        for (UINT32 i = 0; i < inCount; ++i)
            in[i] = rtcRegisterRead(pointer++);
        return true;
    }
    // Tested before the MAC EEPROM below, which has the same device address; channel 6 leads to
    // the SPD.
    if (dev == kMacDevice && g_asic.muxChannel == 6) {
        // the memory module's SPD: one address byte, read only
        static UINT8 pointer;
        if (!out.empty())
            pointer = out[0];
        // The first part comes from the fitted chip and the rest from g_spd. The 8-bit pointer
        // wraps at 256 and so stays inside g_spd.
        for (UINT32 i = 0; i < inCount; ++i, ++pointer)
            in[i] = pointer < asicsim::kSpdSize ? g_asic.chip->spd[pointer] : g_spd[pointer];
        return true;
    }
    if (dev == kMacDevice) {
        // the MAC address EEPROM: two address bytes
        static UINT32 pointer;
        // High address byte first, reduced to the EEPROM's size; reads and writes continue from
        // there and wrap at its end.
        if (out.size() >= 2)
            pointer = ((UINT32)out[0] << 8 | out[1]) % g_mac.size();
        for (size_t i = 2; i < out.size(); ++i, pointer = (pointer + 1) % g_mac.size())
            g_mac[pointer] = out[i];
        for (UINT32 i = 0; i < inCount; ++i, pointer = (pointer + 1) % g_mac.size())
            in[i] = g_mac[pointer];
        return true;
    }
    return false;
}

// Runs one transfer out of the registers. The address register holds the device in its top byte,
// then the first address byte, the second one, and a single data byte lowest. Command bit 0 means
// read, bit 1 two address bytes, and bits 8 and 9 the count less one: 0x302 writes four bytes
// after two address bytes.
void i2cStart()
{
    UINT32 cmd = g_asic.i2cCommand, a = g_asic.i2cAddress;
    UefiSimI2cTransfer t;
    t.Device = (UINT8)(a >> 24);
    bool read = (cmd & 1) != 0, twoAddress = (cmd & 2) != 0;
    UINT32 count = ((cmd >> 8) & 3) + 1;
    t.Written.push_back((UINT8)(a >> 16));
    if (twoAddress)
        t.Written.push_back((UINT8)(a >> 8));
    if (!read) {
        if (count == 1) {
            t.Written.push_back((UINT8)a);
        } else {
            // Longer data comes from the data register, lowest byte first: 0x44332211 goes out as
            // 11, 22, 33, 44.
            for (UINT32 i = 0; i < count; ++i)
                t.Written.push_back((UINT8)(g_asic.i2cData >> (8 * i)));
        }
    }
    t.ReadCount = read ? count : 0;
    // A hung transfer is recorded as not acknowledged but sets no status bit, and the controller
    // stays busy until a later transfer completes.
    if (g_hang) {
        --g_hang;
        t.Acked = false;
        g_asic.transfers.push_back(t);
        g_asic.i2cBusy = true;
        return;
    }
    UINT8 in[4] = {0, 0, 0, 0};
    t.Acked = busTransfer(t.Device, t.Written, in, t.ReadCount);
    g_asic.transfers.push_back(t);
    g_asic.i2cBusy = false;
    if (!t.Acked) {
        // Status bits: 4 for no acknowledge, 1 for a finished read, 2 for a finished write. They
        // add up until the driver clears them.
        g_asic.i2cStatus |= 4;
        return;
    }
    if (read) {
        // A single byte is returned in the low byte of the address register; longer reads fill the
        // data register from its lowest byte up.
        if (count == 1) {
            g_asic.i2cAddress = (g_asic.i2cAddress & ~0xFFu) | in[0];
        } else {
            g_asic.i2cData = 0;
            for (UINT32 i = 0; i < count; ++i)
                g_asic.i2cData |= (UINT32)in[i] << (8 * i);
        }
        g_asic.i2cStatus |= 1;
    } else {
        g_asic.i2cStatus |= 2;
    }
}

UINT32 i2cRead(UINT32 off)
{
    switch (off) {
    // Bits 8 and 9 read back as written while a transfer hangs and as 0 once it has finished.
    case 0x00: return g_asic.i2cBusy ? g_asic.i2cCommand : g_asic.i2cCommand & ~0x300u;
    case 0x04: return g_asic.i2cAddress;
    case 0x08: return g_asic.i2cStatus;
    case 0x10: return g_asic.i2cClock;
    case 0x1C: return g_asic.i2cData;
    default: return 0;
    }
}

void i2cWrite(UINT32 off, UINT32 v)
{
    switch (off) {
    case 0x00: g_asic.i2cCommand = v; break;
    case 0x04:
        // Writing the address starts the transfer at once, so the command and data registers must
        // be set before it.
        g_asic.i2cAddress = v;
        i2cStart();
        break;
    // Writing a 1 clears that status bit; zeros leave the others standing.
    case 0x08: g_asic.i2cStatus &= ~v; break;
    case 0x10: g_asic.i2cClock = v; break;
    case 0x1C: g_asic.i2cData = v; break;
    default: break;
    }
}

// ---- Ethernet MAC ----

UINT32 &macReg(UINT32 off) { return g_asic.macRegs[(off & (kMacSize - 1)) / 4]; }

} // namespace

bool asicMemRead(UINT32 at, void *out, UINT32 length)
{
    // The sum is taken in 64 bits, so an address near 4 GiB cannot wrap to a low one. The limit is
    // the BAR's size even when the memory domain is larger.
    return g_asic.dram && (UINT64)at + length <= kBar1Size && g_asic.dram->read(at, out, length);
}

bool asicMemWrite(UINT32 at, const void *in, UINT32 length)
{
    return g_asic.dram && (UINT64)at + length <= kBar1Size && g_asic.dram->write(at, in, length);
}

UINT32 asicMemRead32(UINT32 at)
{
    // An address past BAR 1 gives 0, which the rings take for a descriptor that the MAC does not
    // own.
    UINT32 v = 0;
    asicMemRead(at, &v, 4);
    return v;
}

void asicMemWrite32(UINT32 at, UINT32 v) { asicMemWrite(at, &v, 4); }

namespace {

// Both bits of 0x1800 must be set; with only one of them the MAC moves no frames.
bool macRunning() { return (macReg(0x00) & 0x1800) == 0x1800; }

// Code 0 is a ring of 4 descriptors, code 255 one of 1024.
UINT32 ringCount(UINT32 code) { return (code + 1) * 4; }

// The multicast hash: CRC-32 of the address, bits least significant first, no final inversion;
// its low 6 bits reversed pick the bit of the 64-bit mask.
UINT32 hashBit(const UINT8 *a)
{
    UINT32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < 6; ++i)
        for (int b = 0; b < 8; ++b) {
            UINT32 in = ((crc >> 31) ^ (a[i] >> b)) & 1;
            crc <<= 1;
            if (in)
                crc ^= 0x04C11DB7u;
        }
    // Reversing six bits turns 000001 into 100000, so a low part of 1 selects bit 32.
    UINT32 low = crc & 0x3F, r = 0;
    for (int i = 0; i < 6; ++i)
        r |= ((low >> i) & 1) << (5 - i);
    return r;
}

// Decides whether a frame is taken and names its kind for the descriptor: 5 broadcast, 6
// multicast, 0 unicast. Broadcast is tested first because its address also has the multicast bit
// set.
bool accepted(const UINT8 *f, UINT32 *kind)
{
    static const UINT8 bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bool promiscuous = (macReg(0x00) & 0x8000) != 0;
    if (memcmp(f, bcast, 6) == 0) {
        *kind = 5;
        // Bit 0x400 overrides bit 0x100; promiscuous mode passes the frame whatever they say.
        UINT32 b = macReg(0x44);
        return promiscuous || ((b & 0x100) && !(b & 0x400));
    }
    if (f[0] & 1) {
        *kind = 6;
        UINT32 bit = hashBit(f);
        // Register 0x24 holds hash bits 32 to 63 and 0x28 the lower ones, so hash bit 40 is bit 8
        // of register 0x24.
        UINT32 mask = bit >= 32 ? macReg(0x24) : macReg(0x28);
        return promiscuous || ((mask >> (bit & 31)) & 1);
    }
    *kind = 0;
    // Each of the three registers holds two bytes, the high one first: 0x0251 in 0x18 begins the
    // address with 02 51.
    UINT8 station[6] = {(UINT8)(macReg(0x18) >> 8), (UINT8)macReg(0x18),        (UINT8)(macReg(0x1C) >> 8),
                        (UINT8)macReg(0x1C),        (UINT8)(macReg(0x20) >> 8), (UINT8)macReg(0x20)};
    return promiscuous || memcmp(f, station, 6) == 0;
}

// Frames from the wire into the receive ring.
void macReceive()
{
    // Frames that arrive while the MAC is stopped are left waiting in the socket.
    if (!macRunning() || g_wire < 0)
        return;
    UINT8 f[2048];
    for (;;) {
        ssize_t n = recv(g_wire, f, sizeof f, MSG_DONTWAIT);
        if (n <= 0)
            return;
        UINT32 kind = 0;
        // Anything shorter than an Ethernet header, or not accepted by the filter, is dropped
        // without a status bit.
        if (n < 14 || !accepted(f, &kind))
            continue;
        // Bits 16 to 23 of 0x14 code the receive ring's size and bits 24 to 31 the transmit
        // ring's. Descriptors are 16 bytes apart, with the buffer address first and the flags and
        // length at offset 4.
        UINT32 count = ringCount((macReg(0x14) >> 16) & 0xFF);
        UINT32 d = macReg(0x4C) + 16 * (g_asic.rxPos % count);
        UINT32 flags = asicMemRead32(d + 4);
        // Bit 15 says that the MAC owns the descriptor. When the driver has not given it back, the
        // frame is lost and the overflow bit set, while the position stays where it is.
        if (!(flags & 0x8000)) {
            macReg(0x30) |= 0x10; // overflow
            continue;
        }
        UINT32 len = (UINT32)n > 1514 ? 1514 : (UINT32)n;
        // The data is stored before the descriptor, whose new word clears the ownership bit and so
        // hands the buffer over. A broadcast of 60 bytes gives the word 0x003C0500.
        asicMemWrite(asicMemRead32(d), f, len);
        asicMemWrite32(d + 4, kind << 8 | len << 16);
        g_asic.rxPos = (g_asic.rxPos + 1) % count;
        macReg(0x30) |= 0x04;
    }
}

// Frames of the transmit ring onto the wire.
void macTransmit()
{
    if (!macRunning())
        return;
    UINT32 count = ringCount(macReg(0x14) >> 24);
    // At most one round of the ring per call, even if every descriptor stays owned by the MAC.
    for (UINT32 i = 0; i < count; ++i) {
        UINT32 d = macReg(0x50) + 16 * (g_asic.txPos % count);
        UINT32 word = asicMemRead32(d + 4);
        if (!(word & 0x8000))
            return;
        UINT32 len = word >> 16, buf = asicMemRead32(d);
        std::vector<UINT8> f(len);
        // A buffer outside BAR 1 is recorded as an empty frame, and its descriptor is completed
        // all the same.
        if (!asicMemRead(buf, f.data(), len))
            f.clear();
        g_sent.push_back(f);
        if (g_wire >= 0 && send(g_wire, f.data(), f.size(), MSG_DONTWAIT) < 0)
            fprintf(stderr, "uefisim: the MAC's wire refused a frame\n");
        // Keeps the length in the upper half and clears the lower one, which returns the
        // descriptor to the driver.
        asicMemWrite32(d + 4, word & 0xFFFF0000u);
        g_asic.txPos = (g_asic.txPos + 1) % count;
        macReg(0x30) |= 0x01;
    }
}

UINT16 phyRead(UINT32 reg)
{
    bool link = g_options.MacLink;
    switch (reg) {
    // Bit 2 of PHY register 1 is the link: 0x7849 without it, 0x784D with it.
    case 1: return (UINT16)(0x7849 | (link ? 4 : 0));
    case 2: return 0x0141;
    case 28: return (UINT16)((g_asic.phy[28] & 0x2000) | (link ? 0x0008 : 0x0018));
    default: return g_asic.phy[reg & 31];
    }
}

UINT32 macRead(UINT32 off)
{
    switch (off) {
    case 0x04: return (g_asic.txPos & 0x7FFF) << 16 | (g_asic.rxPos & 0x7FFF);
    case 0x2C: return macRunning() ? 0 : (1u << 15 | 1u << 16);
    // Waiting frames are fetched first, so a driver that only polls the status still receives.
    case 0x30: macReceive(); return macReg(0x30);
    case 0x88: {
        // The change bit reports once; this read clears it until UefiSimAsicMacLinkChanged sets it
        // again.
        UINT32 v = (g_options.MacLink ? 2u : 0) | (g_asic.linkChanged ? 4u : 0);
        g_asic.linkChanged = false;
        return v;
    }
    default: return macReg(off);
    }
}

void macWrite(UINT32 off, UINT32 v)
{
    switch (off) {
    case 0x04:
        g_asic.rxPos = v & 0x7FFF;
        g_asic.txPos = (v >> 16) & 0x7FFF;
        return;
    case 0x08:
        macTransmit();
        macReceive();
        return;
    // Status bits are cleared by writing ones to them.
    case 0x30: macReg(0x30) &= ~v; return;
    case 0x80:
        // Bit 0x200 starts a PHY access and 0x100 makes it a read; the data passes through
        // register 0x84. So 0x00010301 reads register 1 of PHY 1. Other PHY addresses read as
        // 0xFFFF and ignore writes.
        if (v & 0x200) {
            UINT32 phy = (v >> 16) & 31, reg = v & 31;
            if (v & 0x100)
                macReg(0x84) = phy == 1 ? phyRead(reg) : 0xFFFF;
            else if (phy == 1)
                g_asic.phy[reg] = (UINT16)macReg(0x84);
        }
        // The start bit is dropped at once, so a driver waiting for it sees the access finished.
        macReg(0x80) = v & ~0x200u;
        return;
    default:
        macReg(off) = v;
        // Frames queued before the MAC was enabled go out as soon as it runs.
        if (off == 0x00 && macRunning())
            macTransmit();
        return;
    }
}

// ---- BAR 0 ----

UINT32 bar0Read(UINT32 off)
{
    // The ranges with a device behind them are served first; the rest are stored registers, some
    // with bits replaced by the scripted state.
    if (off >= kUsbd && off < kUsbd + kUsbdSize) {
        UINT32 v = 0;
        usbdRead(off - kUsbd, &v);
        return v;
    }
    if (off >= kMac && off < kMac + kMacSize)
        return macRead(off - kMac);
    if (off >= kPanel && off < kPanel + kPanelSize)
        return asicPanelRead(off - kPanel);
    if (off >= kI2c && off < kI2c + kI2cSize)
        return i2cRead(off - kI2c);
    const UefiSimAsicOptions &o = g_options;
    switch (off) {
    // The strap bits were captured by asicInit, so a write to this register cannot change what
    // they read as.
    case 0x30504: return (reg(off) & ~kMemoryStraps) | g_asic.straps;
    case 0x30004: return (reg(off) & ~0xF0000u) | (g_asic.chip ? (g_asic.chip->boardId & 0xF) << 16 : 0);
    case 0x30000: return g_asic.chip ? g_asic.chip->revNumber : 0;
    case 0x23014: {
        // Reads 0 while the value in 0x23018 lies within the configured sweep limits, both
        // included, and 1 outside them.
        UINT32 d = reg(0x23018);
        return d >= o.SweepLow && d <= o.SweepHigh ? 0 : 1;
    }
    case 0x2300C:
        // Only reads of this register are counted, yet the count drives bit 14 of all five. With
        // LockAfter 3 the third read already shows the lock; 0 means no lock at all.
        ++g_asic.lockReads;
        // fallthrough
    case 0x2200C:
    case 0x2210C:
    case 0x2220C:
    case 0x2230C: return o.LockAfter && g_asic.lockReads >= o.LockAfter ? reg(off) | 1u << 14 : reg(off) & ~(1u << 14);
    case 0x20000: {
        // Time runs in 100 ns units, so 200 microseconds are 2000. Without a start, or with a
        // delay of 0, the ready bit stays clear.
        bool ready = o.ReadyAfterUs && g_asic.started && UefiSimNow() - g_asic.startedAt >= o.ReadyAfterUs * 10ull;
        return ready ? reg(off) | 1u << 12 : reg(off) & ~(1u << 12);
    }
    default: return reg(off);
    }
}

void bar0Write(UINT32 off, UINT32 v)
{
    if (off >= kPanel && off < kPanel + kPanelSize) {
        asicPanelWrite(off - kPanel, v);
        return;
    }
    if (off >= kMac && off < kMac + kMacSize) {
        macWrite(off - kMac, v);
        return;
    }
    // Logged before it takes effect, so that the list keeps the driver's order. Panel and MAC
    // writes returned above and are not in it.
    g_asic.writes.push_back({off, v});
    if (off >= kUsbd && off < kUsbd + kUsbdSize) {
        usbdWrite(off - kUsbd, v);
        return;
    }
    if (off >= kI2c && off < kI2c + kI2cSize) {
        i2cWrite(off - kI2c, v);
        return;
    }
    setReg(off, v);
    // Only the first start sets the time; repeating it does not restart the wait for the ready
    // bit.
    if (off == 0x20004 && (v & 0x100) && !g_asic.started) {
        g_asic.started = true;
        g_asic.startedAt = UefiSimNow();
    }
}

UINT32 bar1Read(UINT32 off)
{
    UINT32 v = asicMemRead32(off);
    // StuckDword counts dwords: 0x100 stands for byte offset 0x400.
    if (off / 4 == g_options.StuckDword)
        v |= g_options.StuckBits;
    return v;
}

// The stuck bits over bytes read from BAR 1 at Offset.
void stuckBits(UINT64 Offset, UINT8 *bytes, UINT64 length)
{
    // Works bytewise because a read may begin or end inside the stuck dword. With dword 2 and bits
    // 0x00010000, byte 10 gets 0x01. 64 bits keep a large index from wrapping.
    UINT64 at = (UINT64)g_options.StuckDword * 4;
    for (UINT32 b = 0; b < 4; ++b)
        if (at + b >= Offset && at + b < Offset + length)
            bytes[at + b - Offset] |= (UINT8)(g_options.StuckBits >> (8 * b));
}

// ---- PCI I/O ----

UINT32 itemBytes(EFI_PCI_IO_PROTOCOL_WIDTH w) { return 1u << w; }

// Argument errors are reported before range errors. The length is compared with what remains
// behind Offset, so that their sum is not needed. BARs other than 0 and 1 have size 0 and are
// refused.
EFI_STATUS barCheck(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset, UINTN Count, VOID *Buffer)
{
    if (Width >= EfiPciIoWidthMaximum || !Buffer)
        return EFI_INVALID_PARAMETER;
    UINT64 size = Bar == 0 ? kBar0Size : Bar == 1 ? kBar1Size : 0;
    UINT64 bytes = (UINT64)Count * itemBytes(Width);
    if (!size || Offset > size || bytes > size - Offset || !g_asic.present)
        return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
}

// BAR 0 items are made of dword accesses (the registers are 32 bits wide).
UINT64 readItem(UINT8 Bar, UINT64 off, UINT32 n)
{
    UINT64 v = 0;
    for (UINT32 i = 0; i < n;) {
        UINT32 at = (UINT32)(off + i);
        UINT32 dw = Bar == 0 ? bar0Read(at & ~3u) : bar1Read(at & ~3u);
        // An aligned part with four bytes left takes one access; the rest goes byte by byte,
        // reading the dword anew each time. A 16-bit read of a register therefore triggers its
        // side effects twice.
        if ((at & 3) == 0 && n - i >= 4) {
            v |= (UINT64)dw << (8 * i);
            i += 4;
        } else {
            v |= (UINT64)((dw >> (8 * (at & 3))) & 0xFF) << (8 * i);
            ++i;
        }
    }
    return v;
}

void writeItem(UINT8 Bar, UINT64 off, UINT32 n, UINT64 v)
{
    if (Bar == 1) {
        asicMemWrite((UINT32)off, &v, n);
        return;
    }
    for (UINT32 i = 0; i < n;) {
        UINT32 at = (UINT32)(off + i);
        if ((at & 3) == 0 && n - i >= 4) {
            bar0Write(at, (UINT32)(v >> (8 * i)));
            i += 4;
            continue;
        }
        // A partial register write reads the dword, replaces one byte and writes it back: 0xAB at
        // offset 1 turns 0x11223344 into 0x1122AB44. Each byte is a register write of its own,
        // also in the log.
        UINT32 dw = bar0Read(at & ~3u), sh = 8 * (at & 3);
        dw = (dw & ~(0xFFu << sh)) | (UINT32)((v >> (8 * i)) & 0xFF) << sh;
        bar0Write(at & ~3u, dw);
        ++i;
    }
}

EFI_STATUS EFIAPI memRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset, UINTN Count,
                          VOID *Buffer)
{
    EFI_STATUS s = barCheck(Width, Bar, Offset, Count, Buffer);
    if (EFI_ERROR(s))
        return s;
    UINT32 n = itemBytes(Width);
    if (Bar == 1) { // the DRAM in one piece
        // One copy instead of item by item; the stuck bits are then laid over the buffer, as
        // bar1Read does for single dwords.
        asicMemRead((UINT32)Offset, Buffer, (UINT32)(Count * n));
        stuckBits(Offset, (UINT8 *)Buffer, (UINT64)Count * n);
        return EFI_SUCCESS;
    }
    for (UINTN i = 0; i < Count; ++i) {
        UINT64 v = readItem(Bar, Offset + (UINT64)i * n, n);
        memcpy((UINT8 *)Buffer + i * n, &v, n);
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI memWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                           UINTN Count, VOID *Buffer)
{
    EFI_STATUS s = barCheck(Width, Bar, Offset, Count, Buffer);
    if (EFI_ERROR(s))
        return s;
    UINT32 n = itemBytes(Width);
    if (Bar == 1) {
        asicMemWrite((UINT32)Offset, Buffer, (UINT32)(Count * n));
        return EFI_SUCCESS;
    }
    for (UINTN i = 0; i < Count; ++i) {
        UINT64 v = 0;
        memcpy(&v, (UINT8 *)Buffer + i * n, n);
        writeItem(Bar, Offset + (UINT64)i * n, n, v);
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI pollMem(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset, UINT64 Mask,
                          UINT64 Value, UINT64 Delay, UINT64 *Result)
{
    UINT64 v = 0;
    // Result is passed as the buffer, so a null one is refused here.
    EFI_STATUS s = barCheck(Width, Bar, Offset, 1, Result);
    if (EFI_ERROR(s))
        return s;
    // The register is read before the time is checked, so a delay of 0 still makes one attempt.
    // Result holds the last value read, also on a timeout.
    UINT64 until = UefiSimNow() + Delay;
    for (;;) {
        v = readItem(Bar, Offset, itemBytes(Width));
        *Result = v;
        if ((v & Mask) == Value)
            return EFI_SUCCESS;
        if (UefiSimNow() >= until)
            return EFI_TIMEOUT;
        stall(10);
    }
}

EFI_STATUS EFIAPI pollIo(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64,
                         UINT64 *)
{
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ioAccess(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *)
{
    return EFI_UNSUPPORTED;
}

EFI_STATUS configCheck(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer)
{
    if (Width >= EfiPciIoWidthMaximum || !Buffer)
        return EFI_INVALID_PARAMETER;
    // Configuration space ends at 256 bytes; an access that reaches past it is refused as a whole.
    return (UINT64)Offset + (UINT64)Count * itemBytes(Width) > 256 ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS EFIAPI pciRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer)
{
    UINT32 n = itemBytes(Width);
    EFI_STATUS s = configCheck(Width, Offset, Count, Buffer);
    if (EFI_ERROR(s))
        return s;
    for (UINTN i = 0; i < Count; ++i)
        for (UINT32 b = 0; b < n; ++b)
            ((UINT8 *)Buffer)[i * n + b] = (UINT8)asicConfigRead(Offset + (UINT32)(i * n + b), 1);
    return EFI_SUCCESS;
}

// Only bits 1 and 2 of the command byte, memory and bus master, can be changed. Writes elsewhere
// succeed without effect, so the BAR registers keep their addresses.
EFI_STATUS EFIAPI pciWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                           VOID *Buffer)
{
    UINT32 n = itemBytes(Width);
    EFI_STATUS s = configCheck(Width, Offset, Count, Buffer);
    if (EFI_ERROR(s))
        return s;
    for (UINTN i = 0; i < Count; ++i)
        for (UINT32 b = 0; b < n; ++b)
            if (Offset + i * n + b == 4)
                g_asic.command = (UINT16)((g_asic.command & ~6u) | (((UINT8 *)Buffer)[i * n + b] & 6u));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getLocation(EFI_PCI_IO_PROTOCOL *, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function)
{
    if (!Segment || !Bus || !Device || !Function)
        return EFI_INVALID_PARAMETER;
    *Segment = 0;
    *Bus = 1;
    *Device = 0;
    *Function = 0;
    return EFI_SUCCESS;
}

UINT64 attributesNow()
{
    return (g_asic.command & 2 ? EFI_PCI_IO_ATTRIBUTE_MEMORY : 0) |
           (g_asic.command & 4 ? EFI_PCI_IO_ATTRIBUTE_BUS_MASTER : 0);
}

EFI_STATUS EFIAPI attributes(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                             UINT64 Attributes, UINT64 *Result)
{
    const UINT64 supported = EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
    if ((Operation == EfiPciIoAttributeOperationGet || Operation == EfiPciIoAttributeOperationSupported) && !Result)
        return EFI_INVALID_PARAMETER;
    // Enable and Disable refuse an attribute that is not supported, whereas Set below silently
    // leaves it out.
    if (Operation >= EfiPciIoAttributeOperationEnable && Operation <= EfiPciIoAttributeOperationDisable &&
        (Attributes & ~supported))
        return EFI_UNSUPPORTED;
    UINT64 now = attributesNow();
    switch (Operation) {
    case EfiPciIoAttributeOperationGet: *Result = now; return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSupported: *Result = supported; return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet: now = Attributes & supported; break;
    case EfiPciIoAttributeOperationEnable: now |= Attributes; break;
    case EfiPciIoAttributeOperationDisable: now &= ~Attributes; break;
    default: return EFI_INVALID_PARAMETER;
    }
    // The attributes have no storage of their own: they are written back to the command register,
    // so configuration reads show the same state.
    g_asic.command =
        (UINT16)((now & EFI_PCI_IO_ATTRIBUTE_MEMORY ? 2 : 0) | (now & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER ? 4 : 0));
    return EFI_SUCCESS;
}

} // namespace

// Builds the 64-byte header anew for each call, so the command bits are current. Offsets from 64
// up read as 0. With an ASIC fitted the device ID follows its kind, otherwise the options.
UINT32 asicConfigRead(UINT32 reg, UINT32 width)
{
    UINT8 c[64] = {0};
    const UINT32 vendor = ZVK_ASIC_VENDOR_ID, bar0 = 0xD0000000u, bar1 = 0xC8000000u;
    c[0] = (UINT8)vendor;
    c[1] = (UINT8)(vendor >> 8);
    const UINT16 device = g_asic.chip ? deviceIdOf(g_asic.chip->kind) : g_options.DeviceId;
    c[2] = (UINT8)device;
    c[3] = (UINT8)(device >> 8);
    c[4] = (UINT8)g_asic.command;
    c[0x0B] = 0x05; // memory controller class
    memcpy(c + 0x10, &bar0, 4);
    memcpy(c + 0x14, &bar1, 4);
    UINT32 v = 0;
    for (UINT32 i = 0; i < width && reg + i < 64; ++i)
        v |= (UINT32)c[reg + i] << (8 * i);
    return v;
}

bool asicBar0Access(UINT32 off, UINT32 width, bool write, UINT32 *value)
{
    // Only full dwords are served; a refused access leaves the caller's value untouched.
    if (off + width > kBar0Size || width != 4 || !g_asic.present)
        return false;
    if (write)
        bar0Write(off, *value);
    else
        *value = bar0Read(off);
    return true;
}

// Resets, fits the model, takes the pointers into it, loads the EEPROM file and installs the PCI
// I/O handle last, when everything behind it is ready. It needs gBS set up for that step.
void asicInit(const std::string &flashPath)
{
    asicReset();
    std::string error;
    if (!fitModel(g_options, &g_asic.board, &error)) {
        fprintf(stderr, "uefisim: no ASIC fitted: %s\n", error.c_str());
        // A failed fit can leave a half-filled model, so it is replaced. As present stays false,
        // BAR accesses are refused and no handle is installed.
        g_asic.board = asicsim::Model();
        return;
    }
    g_asic.chip = g_asic.board.asics[0].get();
    g_asic.regs = g_asic.chip->domain(kRegisterDomain);
    g_asic.dram = g_asic.chip->domain(kMemoryDomain);
    // Read once from the stored register, whether the value came from the board file or from the
    // options.
    g_asic.straps = reg(0x30504) & kMemoryStraps;
    g_asic.present = true;
    g_asic.macRegs[0x44 / 4] = 0x100; // the MAC accepts broadcasts after reset
    // The processor starts out running. The store bypasses bar0Write, so it does not appear among
    // the logged writes.
    setReg(kResetControl, kResetRunning);
    // The EEPROM file lies beside the flash file. For a path without a slash, npos + 1 is 0, so
    // the directory is empty and "./" is used.
    std::string dir = flashPath.substr(0, flashPath.find_last_of('/') + 1);
    std::string file = (dir.empty() ? std::string("./") : dir) + "icb-eeprom.bin";
    Eeprom &e = g_asic.eeprom;
    e.fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (e.fd >= 0) {
        ssize_t got = pread(e.fd, e.array.data(), kEepromSize, 0);
        // A new or short file keeps the bytes it has; the rest becomes 0xFF like erased cells and
        // is written back, so that the file has its full size.
        if (got < (ssize_t)kEepromSize) {
            std::fill(e.array.begin() + (got > 0 ? got : 0), e.array.end(), 0xFF);
            if (pwrite(e.fd, e.array.data(), kEepromSize, 0) != (ssize_t)kEepromSize)
                fprintf(stderr, "uefisim: cannot make %s\n", file.c_str());
        }
    }
    g_pciIo.PollMem = pollMem;
    g_pciIo.PollIo = pollIo;
    g_pciIo.Mem.Read = memRead;
    g_pciIo.Mem.Write = memWrite;
    g_pciIo.Io.Read = ioAccess;
    g_pciIo.Io.Write = ioAccess;
    g_pciIo.Pci.Read = pciRead;
    g_pciIo.Pci.Write = pciWrite;
    g_pciIo.GetLocation = getLocation;
    g_pciIo.Attributes = attributes;
    EFI_GUID pci = EFI_PCI_IO_PROTOCOL_GUID, path = EFI_DEVICE_PATH_PROTOCOL_GUID;
    // A null handle makes the boot services create a new one. They keep pointers to the
    // interfaces, which is why the path and the protocol are globals.
    g_handle = nullptr;
    gBS->InstallMultipleProtocolInterfaces(&g_handle, &path, &g_path, &pci, &g_pciIo, nullptr);
}

// The file is closed before the assignment, which would otherwise lose its descriptor. The I2C
// pointers of the parts are function statics and keep their values.
void asicReset()
{
    if (g_asic.eeprom.fd >= 0)
        close(g_asic.eeprom.fd);
    g_asic = Asic();
    g_hang = 0;
    g_handle = nullptr;
    usbdReset();
}

} // namespace uefisim

using namespace uefisim;

// The board file, identity and straps count from the next asicInit, while link, lock, sweep and
// stuck bits are looked up at each access and change at once.
void UefiSimAsicConfigure(const UefiSimAsicOptions &Options) { g_options = Options; }
void UefiSimAsicMacWire(int Fd) { g_wire = Fd; }
std::vector<std::vector<UINT8>> UefiSimAsicMacSent() { return g_sent; }
void UefiSimAsicMacClearSent() { g_sent.clear(); }
void UefiSimAsicMacLinkChanged() { g_asic.linkChanged = true; }
UefiSimAsicOptions UefiSimAsicConfiguration() { return g_options; }
std::vector<UefiSimAsicWrite> UefiSimAsicWrites() { return g_asic.writes; }
void UefiSimAsicClearWrites() { g_asic.writes.clear(); }
// Lets a test look without disturbing: outside the USB device range it skips the scripted reads,
// so lock reads are not counted and link changes not consumed.
UINT32 UefiSimAsicRegister(UINT32 Offset)
{
    UINT32 v = 0;
    if (Offset >= kUsbd && Offset < kUsbd + kUsbdSize && usbdRead(Offset - kUsbd, &v))
        return v;
    if (Offset >= kMac && Offset < kMac + kMacSize)
        return macReg(Offset - kMac); // as written, without the reads' side effects
    return reg(Offset);
}
UINT32 UefiSimAsicCommand() { return g_asic.command; }
// One cleared bit of kResetRunning is enough to count as reset; without an ASIC the register reads
// 0, so this is true.
bool UefiSimAsicInReset() { return (reg(kResetControl) & kResetRunning) != kResetRunning; }

bool UefiSimAsicMemoryRead(UINT32 At, void *Out, UINT32 Length) { return asicMemRead(At, Out, Length); }
bool UefiSimAsicMemoryWrite(UINT32 At, const void *In, UINT32 Length) { return asicMemWrite(At, In, Length); }
asicsim::Model *UefiSimAsicModel() { return g_asic.chip ? &g_asic.board : nullptr; }
bool UefiSimAsicLoadBoard(const std::string &Path, std::string *Error)
{
    // The board is fitted on trial into a temporary model, and the options change only when that
    // works. The ASIC in use stays until the next asicInit. An empty path is taken without a
    // trial.
    UefiSimAsicOptions o = g_options;
    o.BoardFile = Path;
    asicsim::Model m;
    std::string error;
    if (!Path.empty() && !fitModel(o, &m, &error)) {
        if (Error)
            *Error = error;
        return false;
    }
    g_options = o;
    return true;
}
std::vector<UefiSimI2cTransfer> UefiSimI2cTransfers() { return g_asic.transfers; }
void UefiSimI2cClearTransfers() { g_asic.transfers.clear(); }
void UefiSimI2cHang(UINT32 Count) { g_hang = Count; }
void UefiSimEepromAbsent(bool On) { g_eepromAbsent = On; }
void UefiSimEepromCutAfter(long Bytes, int ExitCode)
{
    Eeprom &e = g_asic.eeprom;
    // The count is relative to now: with 100 bytes written, 10 puts the cut at 110. A count of 0
    // cuts at the very next byte, and a negative one cancels the plan and revives a part that was
    // cut.
    e.cutAt = Bytes < 0 ? -1 : e.written + Bytes;
    e.cutExit = ExitCode;
    if (Bytes < 0)
        e.cut = false;
}
bool UefiSimEepromIsCut() { return g_asic.eeprom.cut; }
long UefiSimEepromBytesWritten() { return g_asic.eeprom.written; }
std::vector<UINT8> UefiSimEepromContents() { return g_asic.eeprom.array; }
// Goes straight into the array and the file, past the write cycle, the cut and the count of bytes
// written. Data beyond the end is ignored.
void UefiSimEepromWrite(UINT32 Offset, const std::vector<UINT8> &Data)
{
    Eeprom &e = g_asic.eeprom;
    for (size_t i = 0; i < Data.size() && Offset + i < kEepromSize; ++i) {
        e.array[Offset + i] = Data[i];
        if (e.fd >= 0 && pwrite(e.fd, &Data[i], 1, Offset + i) != 1)
            fprintf(stderr, "uefisim: cannot write the EEPROM file\n");
    }
}
void UefiSimMacEepromWrite(UINT32 Offset, const std::vector<UINT8> &Data)
{
    for (size_t i = 0; i < Data.size() && Offset + i < g_mac.size(); ++i)
        g_mac[Offset + i] = Data[i];
}
void UefiSimSpdWrite(UINT32 Offset, const std::vector<UINT8> &Data)
{
    // g_spd serves the upper bytes and the next board made of options, while the bus reads the
    // lower bytes from the fitted chip, so both are updated.
    for (size_t i = 0; i < Data.size() && Offset + i < g_spd.size(); ++i) {
        g_spd[Offset + i] = Data[i];
        if (g_asic.chip && Offset + i < asicsim::kSpdSize)
            g_asic.chip->spd[Offset + i] = Data[i];
    }
}
