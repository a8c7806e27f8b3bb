// The chipset's SMBus host controller (bus 0, device 31, function 3) with the parts on its bus:
// the real-time clock at 0x68, the clock generator at 0x69 and ARP-capable devices a test adds
// (include/UefiSimSmbus.h).
#include <string.h>

#include "UefiSimSmbus.h"
#include "boardInternal.h"

namespace uefisim {
namespace {

// smbusConfigRead reports this base at offset 0x20 with bit 0 marking it as I/O space, and
// smbusPort claims ports 0x500 to 0x51F from it, so a change here moves both together.
const UINT16 kIoBase = 0x500;
const UINT32 kIoSize = 0x20;
const UINT64 kByteTime = 1000; // 100 us in 100 ns
const UINT8 kRtc = 0x68, kClockPart = 0x69, kArp = 0x61;
// Byte 6 holds the part's id: a block write over the bus skips it, while UefiSimClockPartSet can
// replace it.
const UINT8 kClockDefault[9] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1D, 0xFF, 0xFF};

// The address is the plain 7-bit one, without the direction bit. A device with takesAddress false
// stays unresolved after an assign command, so get UDID keeps offering it.
struct ArpDevice {
    UINT8 udid[16];
    UINT8 address;
    bool resolved;
    bool takesAddress;
};

// smbusInit replaces this whole state, so the transfer log, the ARP devices and the clock part's
// bytes start over with it. A started transfer leaves its outcome in result, and settle moves that
// into status once busyUntil has passed.
struct Controller {
    UINT16 command = 0; // PCI command
    UINT8 hostConfig = 0; // configuration 0x40
    UINT8 status = 0, control = 0, cmd = 0, target = 0, data0 = 0, data1 = 0, auxStatus = 0, auxControl = 0;
    UINT8 block[32] = {};
    // One position serves both reads and writes of the block port. Reading the control port
    // rewinds it; starting a transfer does not.
    UINT32 index = 0;
    bool inFlight = false;
    UINT64 busyUntil = 0;
    UINT8 result = 0;
    UINT8 targetStatus = 0, notifyAddress = 0, notifyLow = 0, notifyHigh = 0;
    std::vector<UefiSimSmbusTransfer> transfers;
    UINT8 clock[9];
    std::vector<ArpDevice> arp;
};

// What the board keeps from one attach to the next: the clock's battery-backed registers and the
// test's faults.
struct Bus {
    UINT8 rtc[32] = {};
    bool rtcRunning = true;
    // Time in 100 ns units at which the oscillator last started; rtcWrite measures the settling
    // second from here.
    UINT64 runningSince = 0;
    bool dead = false, rtcGone = false, clockGone = false, inUse = false, crc = false;
    bool rtcOnAsic = false; // the clock is wired to the ASIC's I2C bus instead
    // The number of coming transactions that still have to fail; start counts it down.
    UINT32 busErrors = 0;
};

Controller g_c;
Bus g_bus;

// Shared by the SMBus path and the ASIC path, so both obey the same rules: register 1 bit 7 stops
// the oscillator, register 0x0F has a sticky flag, and the others simply store the byte.
void rtcWrite(UINT8 reg, UINT8 v)
{
    reg &= 0x1F;
    if (reg == 0x01) {
        bool wasStopped = (g_bus.rtc[1] & 0x80) != 0;
        g_bus.rtc[1] = v;
        if (v & 0x80) {
            g_bus.rtcRunning = false;
        } else if (wasStopped || !g_bus.rtcRunning) {
            // The start time is renewed only when the clock was stopped, so rewriting register 1
            // on a running clock does not restart the settling second. A dead oscillator stays
            // stopped whatever is written.
            g_bus.rtcRunning = !g_bus.dead;
            g_bus.runningSince = UefiSimNow();
        }
        return;
    }
    if (reg == 0x0F) {
        // 10000000 units of 100 ns are one second. Writing 0 to this register half a second after
        // a start therefore leaves 0x04 set, and the same write after a full second clears it.
        bool settled = g_bus.rtcRunning && !g_bus.dead && UefiSimNow() - g_bus.runningSince >= 10000000ull;
        if ((g_bus.rtc[0x0F] & 0x04) && !settled)
            v |= 0x04; // the oscillator-fail flag stays until the oscillator has run a second
        g_bus.rtc[0x0F] = v;
        return;
    }
    g_bus.rtc[reg] = v;
}

// One transaction with the part at Address; false when nobody acknowledged.
bool deviceTransfer(UefiSimSmbusTransfer &t, UINT8 *count)
{
    // A part that is removed, or wired to the other bus, matches neither flag, so its address
    // falls through to the final false like an empty one.
    bool rtc = t.Address == kRtc && !g_bus.rtcGone && !g_bus.rtcOnAsic,
         clock = t.Address == kClockPart && !g_bus.clockGone;
    if ((rtc || clock) && t.Protocol == 0)
        return true; // a quick command: the part acknowledges its address
    if (rtc) {
        // The clock answers byte-data transfers alone; data0 carries the byte in both directions,
        // which is why the log line below serves reads and writes alike.
        if (t.Protocol != 2)
            return false;
        if (t.Read)
            g_c.data0 = g_bus.rtc[t.Command & 0x1F];
        else
            rtcWrite(t.Command, g_c.data0);
        t.Data = {g_c.data0};
        return true;
    }
    if (clock) {
        if (t.Protocol != 5 || t.Command != 0)
            return false;
        if (t.Read) {
            *count = 9;
            // A block read puts its length in data0 and the bytes in block, so the driver learns
            // the count from port 5 and then drains port 7.
            g_c.data0 = 9;
            memcpy(g_c.block, g_c.clock, 9);
            t.Data.assign(g_c.clock, g_c.clock + 9);
        } else {
            // A longer write is cut to the part's nine registers, so data0 = 32 stores and logs 9
            // bytes at most, although start still charges bus time for all 32.
            UINT8 n = g_c.data0 > 9 ? 9 : g_c.data0;
            for (UINT8 i = 0; i < n; ++i)
                if (i != 6) // the part's id
                    g_c.clock[i] = g_c.block[i];
            // The log keeps the bytes as sent, byte 6 included, so it can differ from what the
            // part now holds.
            t.Data.assign(g_c.block, g_c.block + n);
        }
        return true;
    }
    if (t.Address == kArp && !g_c.arp.empty()) {
        if (!t.Read && t.Protocol == 1 && t.Command == 0x01) { // prepare to ARP
            // Only the resolved marks are dropped; each device keeps its present address until a
            // new one is assigned.
            for (ArpDevice &d : g_c.arp)
                d.resolved = false;
            return true;
        }
        if (t.Read && t.Protocol == 5 && t.Command == 0x03) { // get UDID
            // The first unresolved device in the order of adding answers. A driver can thus repeat
            // get UDID and assign address until nobody acknowledges.
            for (ArpDevice &d : g_c.arp) {
                if (d.resolved)
                    continue;
                memcpy(g_c.block, d.udid, 16);
                // The address travels in the upper seven bits with the low bit set: 0x2C is sent
                // as 0x59, and assign address shifts it back.
                g_c.block[16] = (UINT8)(d.address << 1 | 1);
                g_c.data0 = 17;
                *count = 17;
                t.Data.assign(g_c.block, g_c.block + 17);
                return true;
            }
            return false;
        }
        // The 17 bytes are the 16-byte UDID followed by the new address. If no device matches and
        // takes it, the transfer counts as not acknowledged.
        if (!t.Read && t.Protocol == 5 && t.Command == 0x04 && g_c.data0 == 17) { // assign address
            t.Data.assign(g_c.block, g_c.block + 17);
            for (ArpDevice &d : g_c.arp)
                if (memcmp(d.udid, g_c.block, 16) == 0 && d.takesAddress) {
                    d.address = g_c.block[16] >> 1;
                    d.resolved = true;
                    return true;
                }
        }
        return false;
    }
    return false;
}

// The transaction runs against the part at once and only its completion is delayed: data0, block
// and the log already hold the outcome while the status port still shows busy.
void start()
{
    UefiSimSmbusTransfer t;
    // The low bit of target is the direction, so 0xD1 means a read from address 0x68. The protocol
    // sits in control bits 2 to 4: 0x48 is the start bit with protocol 2.
    t.Address = g_c.target >> 1;
    t.Read = (g_c.target & 1) != 0;
    t.Protocol = (g_c.control >> 2) & 7;
    t.Command = g_c.cmd;
    t.Pec = (g_c.auxControl & 1) != 0;
    UINT8 count = 0;
    UINT32 bytes = 1;
    // An injected bus error comes before any part is addressed, so no register changes and the
    // time charged is one byte.
    if (g_bus.busErrors) {
        g_bus.busErrors--;
        t.Acked = false;
        g_c.result = 0x08;
    } else {
        t.Acked = t.Protocol <= 5 && deviceTransfer(t, &count);
        g_c.result = t.Acked ? 0x02 : 0x04;
        // The armed CRC error waits for the first acknowledged transfer that uses PEC. The part
        // has already acted by then, so a write has taken effect and the log still says
        // acknowledged.
        if (t.Acked && t.Pec && g_bus.crc) {
            g_bus.crc = false;
            g_c.result = 0x04;
            g_c.auxStatus |= 1;
        }
        // Counts the bytes on the wire to set the busy time. A read of the clock generator is 3 +
        // 9 = 12 bytes, or 1.2 ms at 100 us each.
        bytes = t.Protocol == 0 ? 1 : t.Protocol == 1 ? 2 : t.Protocol == 2 ? 3 : t.Protocol <= 4 ? 4 : 3 + count;
        if (t.Protocol == 5 && !t.Read)
            bytes = 3 + g_c.data0;
    }
    g_c.transfers.push_back(t);
    g_c.inFlight = true;
    g_c.busyUntil = UefiSimNow() + kByteTime * bytes;
}

// There is no timer: completion is noticed when a port is next read or written, so both port
// handlers must call this first. The result is ORed in, leaving earlier status bits until the
// driver clears them.
void settle()
{
    if (g_c.inFlight && UefiSimNow() >= g_c.busyUntil) {
        g_c.inFlight = false;
        g_c.status |= g_c.result;
    }
}

bool decoding() { return (g_c.command & 1) != 0; }

} // namespace

// True only while the clock is present and wired to the ASIC, which is exactly when deviceTransfer
// stops answering for it.
bool rtcOnAsicBus() { return g_bus.rtcOnAsic && !g_bus.rtcGone; }
UINT8 rtcRegisterRead(UINT8 reg) { return g_bus.rtc[reg & 0x1F]; }
void rtcRegisterWrite(UINT8 reg, UINT8 value) { rtcWrite(reg, value); }

bool smbusPort(UINT32 port) { return decoding() && port >= kIoBase && port < kIoBase + kIoSize; }

UINT8 smbusRead(UINT32 port)
{
    settle();
    switch (port - kIoBase) {
    // Bits 0 and 6 are computed on each read and never stored, so a write to this port cannot
    // clear them.
    case 0x00: return (UINT8)(g_c.status | (g_c.inFlight ? 1 : 0) | (g_bus.inUse ? 0x40 : 0));
    // Reading control is what rewinds the block index, so a driver has to do it before filling or
    // draining port 7. The start bit reads back as 0.
    case 0x02: g_c.index = 0; return (UINT8)(g_c.control & ~0x40);
    case 0x03: return g_c.cmd;
    case 0x04: return g_c.target;
    case 0x05: return g_c.data0;
    case 0x06: return g_c.data1;
    case 0x07: return g_c.index < 32 ? g_c.block[g_c.index++] : 0;
    case 0x0C: return g_c.auxStatus;
    case 0x0D: return g_c.auxControl;
    case 0x10: return g_c.targetStatus;
    case 0x14: return g_c.notifyAddress;
    case 0x16: return g_c.notifyLow;
    case 0x17: return g_c.notifyHigh;
    default: return 0;
    }
}

void smbusWrite(UINT32 port, UINT8 v)
{
    settle();
    switch (port - kIoBase) {
    // Writing a 1 clears that bit: 0x02 acknowledges completion and leaves an error bit standing.
    case 0x00: g_c.status &= (UINT8) ~(v & 0xFE); break;
    case 0x02:
        g_c.control = v;
        // Starting needs the host enable bit in configuration 0x40 and an idle controller.
        // Otherwise the control value is kept but no transaction takes place.
        if ((v & 0x40) && (g_c.hostConfig & 1) && !g_c.inFlight)
            start();
        break;
    case 0x03: g_c.cmd = v; break;
    case 0x04: g_c.target = v; break;
    case 0x05: g_c.data0 = v; break;
    case 0x06: g_c.data1 = v; break;
    case 0x07:
        if (g_c.index < 32)
            g_c.block[g_c.index++] = v;
        break;
    case 0x0C: g_c.auxStatus &= (UINT8)~v; break;
    case 0x0D: g_c.auxControl = v & 3; break;
    case 0x10: g_c.targetStatus &= (UINT8)~v; break;
    default: break;
    }
}

// The 256-byte image is rebuilt on each call, so offsets not set here read as zero. Bytes are
// joined low first: a 4-byte read at 0 gives 0x27DA8086.
UINT32 smbusConfigRead(UINT32 reg, UINT32 width)
{
    UINT8 c[256] = {0};
    c[0] = 0x86;
    c[1] = 0x80;
    c[2] = 0xDA;
    c[3] = 0x27;
    c[4] = (UINT8)g_c.command;
    c[0x0A] = 0x05; // SMBus
    c[0x0B] = 0x0C;
    c[0x20] = (UINT8)(kIoBase | 1);
    c[0x21] = (UINT8)(kIoBase >> 8);
    c[0x40] = g_c.hostConfig;
    UINT32 v = 0;
    for (UINT32 i = 0; i < width && reg + i < 256; ++i)
        v |= (UINT32)c[reg + i] << (8 * i);
    return v;
}

// Works byte by byte, so a wide write that merely covers a register still reaches it: 0x00010000
// written as 4 bytes at 0x3E sets hostConfig to 1. Other offsets are dropped, which keeps the I/O
// base fixed.
void smbusConfigWrite(UINT32 reg, UINT32 width, UINT32 value)
{
    for (UINT32 i = 0; i < width; ++i) {
        UINT8 b = (UINT8)(value >> (8 * i));
        if (reg + i == 0x04)
            g_c.command = (UINT16)((g_c.command & ~1u) | (b & 1u));
        if (reg + i == 0x40)
            g_c.hostConfig = b & 0x07;
    }
}

// g_bus survives, so clock registers and injected faults carry over, but the settling second
// begins again from this moment.
void smbusInit()
{
    g_c = Controller();
    memcpy(g_c.clock, kClockDefault, sizeof g_c.clock);
    g_bus.runningSince = UefiSimNow();
}

} // namespace uefisim

using namespace uefisim;

std::vector<UefiSimSmbusTransfer> UefiSimSmbusTransfers() { return g_c.transfers; }
void UefiSimSmbusClearTransfers() { g_c.transfers.clear(); }
void UefiSimSmbusBusErrors(UINT32 Count) { g_bus.busErrors = Count; }
void UefiSimSmbusInUse(bool On) { g_bus.inUse = On; }
void UefiSimSmbusCrcError() { g_bus.crc = true; }
// Mimics a device's notify message: address 0x2C with data 0x1234 reads back as 0x58, 0x34 and
// 0x12. A second call overwrites the first, whether or not the driver has cleared the status bit.
void UefiSimSmbusHostNotify(UINT8 Address, UINT16 Data)
{
    g_c.targetStatus |= 1;
    g_c.notifyAddress = (UINT8)(Address << 1);
    g_c.notifyLow = (UINT8)Data;
    g_c.notifyHigh = (UINT8)(Data >> 8);
}
// A UDID under 16 bytes is padded with zeros and a longer one is cut. Add devices after smbusInit,
// which empties the list.
void UefiSimSmbusAddArpDevice(const std::vector<UINT8> &Udid, UINT8 Address, bool TakesAddress)
{
    ArpDevice d = {};
    d.takesAddress = TakesAddress;
    memcpy(d.udid, Udid.data(), Udid.size() < 16 ? Udid.size() : 16);
    d.address = Address;
    g_c.arp.push_back(d);
}
std::vector<UINT8> UefiSimSmbusArpAddresses()
{
    std::vector<UINT8> a;
    for (ArpDevice &d : g_c.arp)
        a.push_back(d.address);
    return a;
}
void UefiSimSmbusRemoveRtc(bool Gone) { g_bus.rtcGone = Gone; }
void UefiSimRtcOnAsicBus(bool On) { g_bus.rtcOnAsic = On; }
void UefiSimSmbusRemoveClockPart(bool Gone) { g_bus.clockGone = Gone; }
std::vector<UINT8> UefiSimRtcRegisters() { return std::vector<UINT8>(g_bus.rtc, g_bus.rtc + 32); }
// Stores the value directly, past the sticky-flag rule of rtcWrite, so a test can set or clear the
// oscillator-fail flag at will.
void UefiSimRtcSet(UINT8 Register, UINT8 Value)
{
    g_bus.rtc[Register & 0x1F] = Value;
    if (Register == 0x01)
        g_bus.rtcRunning = !(Value & 0x80) && !g_bus.dead;
}
// Ending the fault does not restart the clock by itself; a later write of register 1 with bit 7
// clear does.
void UefiSimRtcDeadOscillator(bool Dead)
{
    g_bus.dead = Dead;
    if (Dead)
        g_bus.rtcRunning = false;
}
std::vector<UINT8> UefiSimClockPart() { return std::vector<UINT8>(g_c.clock, g_c.clock + 9); }
void UefiSimClockPartSet(const std::vector<UINT8> &Bytes)
{
    for (size_t i = 0; i < Bytes.size() && i < 9; ++i)
        g_c.clock[i] = Bytes[i];
}
