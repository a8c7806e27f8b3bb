// The ASIC's USB device controller ("usbd") and the virtual host on its port. The host runs on
// the virtual clock: it catches up whenever the window is touched.
#include <string.h>

#include <map>

#include "UefiSimAsic.h"
#include "asicInternal.h"

namespace uefisim {
namespace {

// Models a USB device controller's registers together with the host at the other end of the cable.
// Each register access first calls run(), which carries the host forward to the current virtual
// time through its phases: wait for the connection, send the control requests, then stream bulk
// data. Data travels through descriptor chains in the ASIC's memory, which sendIn() reads and
// takeChain(), put() and endChain() fill. The host's script is in g_host, its progress and log in
// g_usbd.
const UINT32 kBar1Size = 0x4000000;
const UINT32 kDevCtl = 0x404, kDevStatus = 0x408, kDevInt = 0x40C, kEpInt = 0x414;
const UINT32 kGlue = 0xF000, kGlueStatus = 0xF008, kGlueInt = 0xF010;
const UINT32 kInCtl0 = 0x000, kInStatus0 = 0x004, kInDesc0 = 0x014;
const UINT32 kOutCtl0 = 0x200, kOutStatus0 = 0x204, kSetupPtr = 0x210;
const UINT32 kOutCtl1 = 0x220, kOutStatus1 = 0x224, kOutDesc1 = 0x234;
const UINT64 kMs = 10000; // 1 ms in 100 ns
const UINT64 kAnswerWait = 50 * kMs, kDebounce = 100 * kMs;
// Limits each walk along a descriptor chain, so one that links back to itself still ends.
const UINT32 kChainMax = 256;

enum Phase { Unplugged, WaitConnect, Control, Stream };

struct Piece {
    UINT32 at, size;
};

// Registers live in a sparse map, where one not yet written reads 0. The rest is the host's
// progress.
struct Usbd {
    std::map<UINT32, UINT32> regs;
    bool phyReady = false;
    Phase phase = Unplugged;
    UINT64 last = 0, nextAt = 0;
    size_t request = 0;
    bool waiting = false;
    UINT64 askedAt = 0;
    // Bytes the host may still send at its configured rate.
    UINT64 credit = 0;
    size_t pause = 0;
    UINT64 pauseUntil = 0;
    // the bulk OUT chain being filled
    bool chain = false;
    std::vector<Piece> pieces;
    // fill counts the bytes received into the chain and capacity is the sum of its buffers. first
    // is the head descriptor, where the result is reported.
    UINT32 fill = 0, capacity = 0, first = 0;
    UefiSimUsbHostLog log;
};

Usbd g_usbd;
// Kept outside g_usbd, so a controller reset does not pull the cable.
bool g_plugged = false;
UefiSimUsbHost g_host;

// Creates the register if it is missing; get() reads without adding one.
UINT32 &r(UINT32 off) { return g_usbd.regs[off]; }
UINT32 get(UINT32 off)
{
    auto it = g_usbd.regs.find(off);
    return it == g_usbd.regs.end() ? 0 : it->second;
}

UINT32 dramRead(UINT32 at) { return asicMemRead32(at); }
void dramWrite(UINT32 at, UINT32 v) { asicMemWrite32(at, v); }

// The top two bits are the buffer state: 0 is ready for the controller, and the code below writes
// 2 for done and 3 for in progress.
bool armed(UINT32 desc) { return (dramRead(desc) >> 30) == 0; }

bool w1c(UINT32 off)
{
    // The status register is at offset 4 of each endpoint's 0x20-byte block.
    if (off < 0x400 && (off & 0x1F) == 4)
        return true;
    return off == kDevInt || off == kEpInt || off == kGlueInt;
}

// SET_CONFIGURATION and SET_INTERFACE are answered by the controller itself; the driver learns of
// them by interrupt, not by a setup packet.
bool hardwareRequest(const std::vector<UINT8> &s)
{
    return s.size() == 8 && ((s[0] == 0x00 && s[1] == 9) || (s[0] == 0x01 && s[1] == 11));
}

UINT32 maxPacket() { return g_host.HighSpeed ? 512 : 64; }

// Logs the outcome and moves on to the next request, so u.request must still be a valid index.
void finishRequest(bool answered, bool stalled, const std::vector<UINT8> &data = {})
{
    Usbd &u = g_usbd;
    UefiSimUsbAnswer a;
    a.Setup = g_host.Requests[u.request];
    a.Answered = answered;
    a.Stalled = stalled;
    a.Data = data;
    u.log.Answers.push_back(a);
    u.waiting = false;
    ++u.request;
}

// A poll demand on IN endpoint 0: its chain goes to the host (as the answer it waits for).
void sendIn()
{
    Usbd &u = g_usbd;
    // Both bits are needed: transmit DMA in the device control register and the endpoint's poll
    // demand. A demand made too early stays set, and run() tries it again.
    if (!(get(kDevCtl) & 8) || !(get(kInCtl0) & 8))
        return;
    std::vector<UINT8> data;
    UINT32 d = get(kInDesc0);
    for (UINT32 i = 0; i < kChainMax; ++i) {
        UINT32 w = dramRead(d);
        if ((w >> 30) != 0)
            break;
        // Descriptor layout: length in the low 16 bits of word 0, buffer at +8, next descriptor at
        // +12. Bit 27 marks the last one.
        UINT32 n = w & 0xFFFF, buf = dramRead(d + 8);
        std::vector<UINT8> piece(n);
        if (asicMemRead(buf, piece.data(), n))
            data.insert(data.end(), piece.begin(), piece.end());
        // Marked done, which hands the descriptor back to the driver.
        dramWrite(d, (w & 0x3FFFFFFFu) | 0x80000000u);
        if (w & (1u << 27))
            break;
        d = dramRead(d + 12);
    }
    r(kInCtl0) &= ~8u;
    r(kInStatus0) |= 1u << 10;
    r(kEpInt) |= 1;
    // Data sent while no request is waiting completes normally but is not logged.
    if (u.waiting && u.request < g_host.Requests.size())
        finishRequest(true, false, data);
}

void control(UINT64 now)
{
    Usbd &u = g_usbd;
    if (u.waiting) {
        // A stall set on either direction of endpoint 0 refuses the request. With neither stall
        // nor data for 50 ms, it is logged as unanswered.
        if ((get(kOutCtl0) & 1) || (get(kInCtl0) & 1))
            finishRequest(true, true);
        else if (now - u.askedAt >= kAnswerWait)
            finishRequest(false, false);
        return;
    }
    if (u.request >= g_host.Requests.size()) {
        u.phase = Stream;
        return;
    }
    if (now < u.nextAt)
        return;
    const std::vector<UINT8> &s = g_host.Requests[u.request];
    if (hardwareRequest(s)) {
        UINT32 value = s[2], index = s[4];
        if (s[1] == 9) {
            // The low four status bits hold the configuration; the other branch puts the interface
            // in bits 4 to 7 and the alternate setting in bits 8 to 11.
            r(kDevStatus) = (get(kDevStatus) & ~0xFu) | (value & 0xF);
            r(kDevInt) |= 1;
        } else {
            r(kDevStatus) = (get(kDevStatus) & ~0xFF0u) | (index & 0xF) << 4 | (value & 0xF) << 8;
            r(kDevInt) |= 2;
        }
        finishRequest(true, false);
        u.nextAt = now + kMs;
        return;
    }
    UINT32 setup = get(kSetupPtr);
    // Without an armed setup buffer the host simply tries again on a later run. The answer timeout
    // starts after delivery, so a slow driver is not failed here.
    if (s.size() != 8 || !(get(kDevCtl) & 4) || !setup || !armed(setup))
        return;
    // The eight setup bytes go into the descriptor itself at +8, so all 16 bytes must lie inside
    // the window.
    if (setup <= kBar1Size - 16)
        asicMemWrite(setup + 8, s.data(), 8);
    dramWrite(setup, 0x80000000u | 8);
    r(kOutCtl0) &= ~1u; // a setup clears the stall
    r(kInCtl0) &= ~1u;
    // Packet type 2 in bits 4 and 5 means setup; endChain() reports 1 for data.
    r(kOutStatus0) = (get(kOutStatus0) & ~0x30u) | 0x20;
    r(kEpInt) |= 1u << 16;
    u.waiting = true;
    u.askedAt = now;
    u.nextAt = now + kMs;
}

void endChain(UINT32 packetType)
{
    Usbd &u = g_usbd;
    // The whole chain's byte count goes into its first descriptor. Clearing the ready bit below
    // makes the driver arm the endpoint again before another chain is taken.
    dramWrite(u.first, 0x80000000u | (1u << 27) | (u.fill & 0xFFFF));
    r(kOutCtl1) &= ~(1u << 9);
    r(kOutStatus1) = (get(kOutStatus1) & ~0x30u) | packetType << 4;
    r(kEpInt) |= 1u << 17;
    u.chain = false;
}

// The chain of OUT endpoint 1, when it is armed and ready.
bool takeChain()
{
    Usbd &u = g_usbd;
    // Requires receive DMA on, the endpoint marked ready and its type set to bulk.
    if (!(get(kDevCtl) & 4) || !(get(kOutCtl1) & (1u << 9)) || ((get(kOutCtl1) >> 4) & 3) != 2)
        return false;
    UINT32 d = get(kOutDesc1);
    if (!d || !armed(d))
        return false;
    u.pieces.clear();
    u.first = d;
    u.fill = u.capacity = 0;
    for (UINT32 i = 0; i < kChainMax; ++i) {
        UINT32 w = dramRead(d);
        if ((w >> 30) != 0)
            break;
        u.pieces.push_back({dramRead(d + 8), w & 0xFFFF});
        u.capacity += w & 0xFFFF;
        if (w & (1u << 27))
            break;
        d = dramRead(d + 12);
    }
    // A chain without buffer space is not taken, as no packet would fit.
    u.chain = u.capacity > 0;
    return u.chain;
}

// Skips what is already filled, then spreads the packet over the buffers. With buffers of 100 and
// 412 bytes and an empty chain, a 512-byte packet puts 100 in the first and 412 in the second.
void put(const UINT8 *p, UINT32 n)
{
    Usbd &u = g_usbd;
    UINT32 at = u.fill;
    for (const Piece &c : u.pieces) {
        if (!n)
            break;
        if (at >= c.size) {
            at -= c.size;
            continue;
        }
        UINT32 take = c.size - at < n ? c.size - at : n;
        if (c.at <= kBar1Size - (at + take))
            asicMemWrite(c.at + at, p, take);
        p += take;
        n -= take;
        u.fill += take;
        at = 0;
    }
}

void detach(UINT64 now)
{
    Usbd &u = g_usbd;
    u.phase = Unplugged;
    u.chain = false;
    u.log.Attached = false;
    u.log.DetachedAt = now;
    r(kGlueStatus) &= ~(1u << 9);
    r(kGlueInt) |= 2;
    // Clears the configuration, interface and alternate setting, as losing the host does.
    r(kDevStatus) &= ~0xFFFu;
}

void stream(UINT64 now, UINT64 elapsed)
{
    Usbd &u = g_usbd;
    UINT64 rate = g_host.BytesPerMs ? g_host.BytesPerMs : g_host.HighSpeed ? 40000 : 1000;
    // At 1000 bytes per ms, half a millisecond (5000 units) earns 500 bytes.
    u.credit += elapsed * rate / kMs;
    // Capped at one millisecond's worth, so a long gap between register accesses does not end in a
    // burst.
    if (u.credit > rate)
        u.credit = rate;
    const UINT64 size = g_host.Data.size();
    UINT32 mps = maxPacket();
    while (u.credit) {
        UINT64 sent = u.log.Sent;
        if (g_host.DetachAfter >= 0 && sent >= (UINT64)g_host.DetachAfter) {
            detach(now);
            return;
        }
        if (now < u.pauseUntil)
            return;
        if (sent == 0 && u.pause < g_host.Pauses.size() && g_host.Pauses[u.pause].AfterBytes == 0) {
            // the host waits before it prints, from the device's first receive on
            if (!u.chain && !takeChain())
                return;
            u.pauseUntil = now + (UINT64)g_host.Pauses[u.pause].Ms * kMs;
            ++u.pause;
            return;
        }
        while (u.pause < g_host.Pauses.size() && g_host.Pauses[u.pause].AfterBytes <= sent)
            ++u.pause; // passed
        if (sent >= size)
            return;
        if (!u.chain && !takeChain())
            return;
        // A packet stops at the end of the data, the next pause or the detach point. With 512-byte
        // packets and a pause at 700, the second one carries 188 bytes. until is always above sent
        // here, so n is at least 1 and the loop moves on.
        UINT64 until = size;
        if (u.pause < g_host.Pauses.size() && g_host.Pauses[u.pause].AfterBytes < until)
            until = g_host.Pauses[u.pause].AfterBytes;
        if (g_host.DetachAfter >= 0 && (UINT64)g_host.DetachAfter < until)
            until = (UINT64)g_host.DetachAfter;
        UINT32 n = mps;
        if (until - sent < n)
            n = (UINT32)(until - sent);
        if (u.capacity - u.fill < n)
            n = u.capacity - u.fill;
        put(g_host.Data.data() + sent, n);
        u.log.Sent += n;
        u.log.LastDataAt = now;
        u.credit = u.credit > n ? u.credit - n : 0;
        // Keeps the running count in the first descriptor, marked in progress, so the driver can
        // see how much has arrived.
        dramWrite(u.first, 0xC0000000u | (u.fill & 0xFFFF));
        // A short packet ends the transfer, as USB does. After full packets alone, the chain stays
        // open until it is full or the driver closes it.
        if (n < mps || u.fill == u.capacity)
            endChain(1);
        if (u.pause < g_host.Pauses.size() && g_host.Pauses[u.pause].AfterBytes == u.log.Sent) {
            u.pauseUntil = now + (UINT64)g_host.Pauses[u.pause].Ms * kMs;
            ++u.pause;
        }
    }
}

// The host's part up to now.
void run()
{
    Usbd &u = g_usbd;
    UINT64 now = UefiSimNow(), elapsed = now - u.last;
    u.last = now;
    if (get(kInCtl0) & 8)
        sendIn();
    switch (u.phase) {
    case Unplugged: return;
    case WaitConnect:
        // the host resets the bus 100 ms after the device connected
        if ((get(kDevCtl) & 0x404) != 4) {
            // Dropping the connection restarts the wait; 0 stands for not yet started.
            u.nextAt = 0;
        } else if (!u.nextAt) {
            u.nextAt = now + kDebounce;
        } else if (now >= u.nextAt) {
            // Speed field: 0 for high speed, 1 for full speed.
            r(kDevStatus) = (get(kDevStatus) & ~0x6000u) | (g_host.HighSpeed ? 0u : 1u) << 13;
            r(kDevInt) |= 0x48; // bus reset, speed enumeration done
            u.phase = Control;
            u.nextAt = now + kMs;
        }
        return;
    case Control: control(now); return;
    case Stream: stream(now, elapsed); return;
    }
}

void plugIn()
{
    Usbd &u = g_usbd;
    u.phase = WaitConnect;
    u.nextAt = 0;
    u.request = 0;
    u.waiting = false;
    u.pause = 0;
    u.pauseUntil = 0;
    u.credit = 0;
    u.chain = false;
    // Starts the clock now, so time before plugging in earns no credit.
    u.last = UefiSimNow();
    u.log = UefiSimUsbHostLog();
    u.log.Attached = true;
    r(kGlueStatus) |= 1u << 9;
    r(kGlueInt) |= 1;
}

} // namespace

bool usbdRead(UINT32 off, UINT32 *value)
{
    // The host catches up first, so a driver polling a register sees events due by now.
    run();
    UINT32 v = get(off);
    // Bit 17 reports whether the PHY is ready, whatever was written there.
    if (off == kGlue)
        v = g_usbd.phyReady ? v | 1u << 17 : v & ~(1u << 17);
    if (off == kDevStatus)
        v |= 1u << 15; // the receive FIFO is always empty
    *value = v;
    return true;
}

void usbdWrite(UINT32 off, UINT32 v)
{
    // Time up to now passes under the old register values; the write takes effect after it.
    run();
    if (w1c(off)) {
        // Writing a 1 clears that bit, so events the driver did not acknowledge stay pending.
        r(off) &= ~v;
        return;
    }
    if (off == kGlueStatus || off == kDevStatus)
        return;
    if (off == kGlue && (v & 4) && UefiSimAsicConfiguration().UsbPhyReady)
        g_usbd.phyReady = true;
    if (off < 0x200 && (off & 0x1F) == 0) {
        v &= ~0x180u; // set and clear NAK are commands
        if (v & 2)
            v &= ~8u; // a flush ends the poll demand
        r(off) = v;
        // Endpoint 0 transmits at once, and the driver can find the chain completed on its next
        // read.
        if (off == kInCtl0)
            sendIn();
        return;
    }
    if (off >= 0x200 && off < 0x400 && (off & 0x1F) == 0) {
        v &= ~0x100u;
        // Bit 11 closes the open chain. If it holds data, the driver gets the partial count with
        // packet type 0; an empty chain stays open.
        if (off == kOutCtl1 && (v & (1u << 11))) {
            v &= ~(1u << 11);
            r(off) = v;
            if (g_usbd.chain && g_usbd.fill)
                endChain(0);
            return;
        }
        r(off) = v;
        return;
    }
    r(off) = v;
}

void usbdReset()
{
    // Also clears the log and PHY readiness. A plugged host then starts again from the connection.
    g_usbd = Usbd();
    if (g_plugged)
        plugIn();
}

} // namespace uefisim

using namespace uefisim;

// Eight setup bytes each, with multi-byte fields little-endian: 0x02, 3, 9, 4 asks for string 2 in
// language 0x0409.
std::vector<std::vector<UINT8>> UefiSimUsbEnumeration()
{
    return {
        {0x80, 6, 0x00, 1, 0, 0, 64, 0}, // device
        {0x80, 6, 0x00, 2, 0, 0, 9, 0}, // configuration header
        {0x80, 6, 0x00, 2, 0, 0, 0xFF, 0}, // whole configuration
        {0x80, 6, 0x00, 3, 0, 0, 0xFF, 0}, // languages
        {0x80, 6, 0x01, 3, 9, 4, 0xFF, 0}, // strings
        {0x80, 6, 0x02, 3, 9, 4, 0xFF, 0}, //
        {0x80, 6, 0x03, 3, 9, 4, 0xFF, 0}, //
        {0x80, 6, 0x00, 6, 0, 0, 10, 0}, // qualifier
        {0x80, 6, 0x00, 7, 0, 0, 0xFF, 0}, // other speed
        {0x00, 9, 1, 0, 0, 0, 0, 0}, // SET_CONFIGURATION 1
        {0xA1, 0, 0, 0, 0, 0, 0xFF, 0x03}, // GET_DEVICE_ID
        {0xA1, 1, 0, 0, 0, 0, 1, 0}, // GET_PORT_STATUS
    };
}

void UefiSimUsbPlug(const UefiSimUsbHost &Host)
{
    // Copied, as the host reads its script on later register accesses.
    g_host = Host;
    g_plugged = true;
    plugIn();
}

void UefiSimUsbUnplug()
{
    // If the script already detached, the logged time of that is kept.
    if (g_plugged && g_usbd.phase != Unplugged)
        detach(UefiSimNow());
    g_plugged = false;
}

// A copy as of the last register access; asking for it does not move the host on.
UefiSimUsbHostLog UefiSimUsbLog() { return g_usbd.log; }
