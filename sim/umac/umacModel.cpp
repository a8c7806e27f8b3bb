// The MAC model behind "/tmp/zvk_umac" (umacHost.h): registers, rings in physical memory, the
// PHY register file, interrupts, and its wires.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "umacHost.h"
#include "zvkhost.h"

namespace {

const uint16_t kOwned = 0x8000;
const uint16_t kRxLengthError = 0x1000;
const uint16_t kRxError = 0x0080;
const int kBufferMax = 1536;
const size_t kPendingMax = 512;
const size_t kWireMax = 4096;
const int kChecksumStart = 26;
// Transmit interrupt moderation: completions are reported once a quarter of the ring has
// gone, with any other interrupt, or after this delay.
const long kTxReportNs = 500000;
// How long the packet wire waits for room in the receive FIFO before it drops its oldest frame.
const int kRoomWaitMs = 100;
// The packet socket's receive queue, in bytes.
const int kSocketQueue = 8 << 20;

using Frame = std::vector<uint8_t>;

// The header a packet socket with PACKET_VNET_HDR puts before every frame (the kernel's
// offload state of it), in host byte order.
struct VnetHeader {
    uint8_t flags;
    uint8_t gso_type;
    uint16_t hdr_len;
    uint16_t gso_size;
    uint16_t csum_start;
    uint16_t csum_offset;
};
static_assert(sizeof(VnetHeader) == 10, "the packet socket's offload header");
const uint8_t kNeedsChecksum = 1;
// its segmentation kinds
const int kGsoTcp4 = 1, kGsoTcp6 = 4, kGsoUdpL4 = 5, kGsoEcn = 0x80;

struct Model {
    std::mutex lock;
    uint32_t regs[UMAC_WINDOW_WORDS] = {};
    uint16_t phy[32] = {};
    int phyAddress = 1;
    uint16_t phy28Written = 0;
    bool miiStuck = false;
    int opens = 0;
    bool installed = false, enabled = false, failInstall = false;
    uint32_t pending = 0; // interrupt bits 31..28
    bool wakeEmpty = false; // 5561 or close: a waiter returns 0
    uint32_t linkWord = 0; // bits 27..0 as reported
    bool linkChangeHeld = false;
    bool wireUp = true; // the cable (umacModelLink)
    bool bounce = false; // the PHY renegotiates: down now, up again once the change is handled
    bool monitoring = false;
    uint32_t rxIndex = 0, txIndex = 0;
    bool restartRx = false, restartTx = false; // after the address filter was reprogrammed
    std::deque<Frame> rxPending;
    std::condition_variable room; // frames left the receive FIFO
    bool inRxPass = false; // between 5578 and 5579: the driver walks its ring
    bool rxDuringPass = false; // frames went into the ring during that walk
    uint32_t txUnreported = 0; // completions not yet reported by an interrupt
    bool txTimerArmed = false;
    bool txTimerRunning = false;
    std::deque<Frame> wire; // frames that left (in-memory wire)
    uint16_t rxFault = 0, txFault = 0;
    int rxFaultCount = 0, txFaultCount = 0;
    int loopCorrupt = -1;
    bool loopSilent = false, txHold = false;
    std::vector<uint32_t> phyWrites;
    std::vector<std::pair<int, uint32_t>> regWrites; // the station address and filter registers
    uint32_t sent = 0, received = 0;
    uint32_t wireDropped = 0; // packets of the packet wire that were no frame
    int waiters = 0;
    int packetFd = -1;
    char wireName[IFNAMSIZ] = "";
    int carrier = -1; // the wire device's carrier as last seen
    pthread_t packetThread;
    bool packetRunning = false;
};

// The firmware's sections in which a task is not stopped (umacModelSections), else none.
std::atomic<void (*)(void)> g_sectionEnter{nullptr};
std::atomic<void (*)(void)> g_sectionLeave{nullptr};
// The model's own threads: nothing stops them.
thread_local bool t_modelThread;

// The model's lock, held in a section in which a task is never stopped: the firmware's, where
// the host gave its calls (no host call), else with the signals that stop or end one thread.
class Locked {
public:
    explicit Locked(Model &m) : m_(m)
    {
        if (t_modelThread)
            kind_ = kNone;
        else if ((enter_ = g_sectionEnter.load(std::memory_order_relaxed)) != nullptr)
            kind_ = kSection, leave_ = g_sectionLeave.load(std::memory_order_relaxed), enter_();
        else
            kind_ = kSignals, pthread_sigmask(SIG_BLOCK, &held(), &old_);
        m_.lock.lock();
    }
    ~Locked()
    {
        m_.lock.unlock();
        if (kind_ == kSection)
            leave_();
        else if (kind_ == kSignals)
            pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    static const sigset_t &held()
    {
        static const sigset_t set = [] {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGCONT);
            sigaddset(&s, SIGUSR2);
            for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
                sigaddset(&s, sig);
            return s;
        }();
        return set;
    }
    enum Kind { kNone, kSection, kSignals };
    Model &m_;
    Kind kind_;
    void (*enter_)(void) = nullptr;
    void (*leave_)(void) = nullptr;
    sigset_t old_;
};

Model &model()
{
    static Model *m = new Model; // lives as long as the process: host threads use it to the end
    return *m;
}

sem_t g_irq; // the interrupt line: given for every change a waiter may care about

void irqGive()
{
    int v = 0;
    if (sem_getvalue(&g_irq, &v) == 0 && v > 0)
        return;
    sem_post(&g_irq);
}

sem_t g_txTimer; // given when completions wait for their report

void *txReporter(void *);

// Transmit completions into the interrupt status word now.
void txReportLocked(Model &m)
{
    if (m.txUnreported == 0)
        return;
    m.txUnreported = 0;
    m.pending |= 1u << 30;
    irqGive();
}

// The CRC of each byte value, and of it followed by one to seven zero bytes, for eight bytes at
// a time (the bitwise loop was a fifth of the model's time under a TCP stream, four bytes at a
// time still a seventh).
struct CrcTable {
    uint32_t v[8][256];
    constexpr CrcTable() : v()
    {
        for (uint32_t k = 0; k < 256; k++) {
            uint32_t crc = k;
            for (int b = 0; b < 8; b++)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
            v[0][k] = crc;
        }
        for (uint32_t k = 0; k < 256; k++)
            for (int t = 1; t < 8; t++)
                v[t][k] = (v[t - 1][k] >> 8) ^ v[0][v[t - 1][k] & 0xFF];
    }
};
constexpr CrcTable kCrc;

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t crcReflected(const uint8_t *p, size_t n, uint32_t crc)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        crc ^= le32(p + i);
        uint32_t next = le32(p + i + 4);
        crc = kCrc.v[7][crc & 0xFF] ^ kCrc.v[6][(crc >> 8) & 0xFF] ^ kCrc.v[5][(crc >> 16) & 0xFF] ^
              kCrc.v[4][crc >> 24] ^ kCrc.v[3][next & 0xFF] ^ kCrc.v[2][(next >> 8) & 0xFF] ^
              kCrc.v[1][(next >> 16) & 0xFF] ^ kCrc.v[0][next >> 24];
    }
    for (; i < n; i++)
        crc = (crc >> 8) ^ kCrc.v[0][(crc ^ p[i]) & 0xFF];
    return crc;
}

int hashOf(const uint8_t *address) { return (int)(crcReflected(address, 6, 0xFFFFFFFFu) >> 26); }

uint32_t reg(Model &m, int offset) { return m.regs[offset / 4]; }

bool ringSizes(Model &m, uint32_t *rx, uint32_t *tx)
{
    uint32_t r = reg(m, 20);
    *rx = (((r >> 16) & 0xFF) + 1) * 4;
    *tx = (((r >> 24) & 0xFF) + 1) * 4;
    return true;
}

struct Descriptor {
    uint32_t buffer;
    uint16_t status;
    uint16_t length;
    uint32_t checksum;
    uint32_t firmware;
};
static_assert(sizeof(Descriptor) == 16, "descriptor layout");

bool readDescriptor(uint32_t ring, uint32_t index, Descriptor *d)
{
    return ring != 0 && zvkhostPhysRead(ring + index * 16, d, sizeof *d) == 0;
}

void writeDescriptor(uint32_t ring, uint32_t index, const Descriptor &d)
{
    zvkhostPhysWrite(ring + index * 16, &d, sizeof d);
}

bool stationMatch(Model &m, const uint8_t *dst)
{
    uint8_t station[6];
    for (int k = 0; k < 3; k++) {
        uint32_t v = reg(m, 24 + 4 * k);
        station[2 * k] = (uint8_t)(v >> 8);
        station[2 * k + 1] = (uint8_t)v;
    }
    return memcmp(dst, station, 6) == 0;
}

// The address filter; the class of a taken frame.
bool takes(Model &m, const Frame &f, int *frameClass)
{
    const uint8_t *dst = f.data();
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bool promiscuous = (reg(m, 0) & 0x8000) != 0;
    if (memcmp(dst, broadcast, 6) == 0) {
        *frameClass = 6;
        return true;
    }
    if (dst[0] & 1) {
        *frameClass = 5;
        int h = hashOf(dst);
        uint32_t bits = h < 32 ? reg(m, 40) : reg(m, 36);
        return promiscuous || (bits & (1u << (h & 31))) != 0;
    }
    *frameClass = 0;
    return promiscuous || stationMatch(m, dst);
}

// The 16-bit ones' complement sum of bytes [start, n), words from start: summed as
// little-endian words four bytes at a time and turned round at the end (the sum does not
// depend on the byte order but for that turn).
uint16_t onesSum(const uint8_t *p, size_t n, size_t start)
{
    uint64_t sum = 0;
    size_t i = start;
    for (; i + 4 <= n; i += 4)
        sum += le32(p + i);
    for (; i < n; i += 2)
        sum += i + 1 < n ? (uint32_t)(p[i] | p[i + 1] << 8) : p[i];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)(sum >> 8 | sum << 8);
}

// Fills receive descriptors from the pending frames while reception is on.
void receiveLocked(Model &m)
{
    if ((reg(m, 0) & 0x800) == 0)
        return;
    uint32_t rxCount, txCount;
    ringSizes(m, &rxCount, &txCount);
    bool any = false;
    while (!m.rxPending.empty()) {
        Descriptor d;
        uint32_t index = m.rxIndex % rxCount;
        // no free descriptor: the frame waits in the FIFO for the driver
        if (!readDescriptor(reg(m, 76), index, &d) || (d.status & kOwned) == 0)
            break;
        Frame f = std::move(m.rxPending.front());
        m.rxPending.pop_front();
        m.room.notify_one();
        m.received++;
        int frameClass = 0;
        if (!takes(m, f, &frameClass))
            continue;
        uint32_t fcs = ~crcReflected(f.data(), f.size(), 0xFFFFFFFFu);
        for (int k = 0; k < 4; k++)
            f.push_back((uint8_t)(fcs >> (8 * k)));
        uint16_t status = (uint16_t)(frameClass << 8);
        size_t room = d.length > kBufferMax ? kBufferMax : d.length;
        size_t n = f.size();
        if (n > room) {
            status |= kRxLengthError | kRxError;
            n = room;
        }
        if (zvkhostPhysWrite(d.buffer, f.data(), (uint32_t)n) != 0) {
            status |= kRxError;
            n = 0;
        }
        if (m.rxFaultCount > 0) {
            status |= m.rxFault | kRxError;
            m.rxFaultCount--;
        }
        d.checksum = (reg(m, 16) & 0xFF) != 0 ? onesSum(f.data(), n, (size_t)(reg(m, 16) & 0xFF)) : 0;
        d.status = status;
        d.length = (uint16_t)n;
        writeDescriptor(reg(m, 76), index, d);
        m.rxIndex = (index + 1) % rxCount;
        any = true;
    }
    // the driver's walk sees these frames, or is told at its end
    if (any && m.inRxPass)
        m.rxDuringPass = true;
    else if (any)
        m.pending |= 1u << 29;
    if (m.pending != 0)
        irqGive();
}

// A frame into the receive FIFO; a full FIFO loses its oldest frame for want of a buffer.
void frameArrives(Model &m, Frame f)
{
    if (m.rxPending.size() >= kPendingMax) {
        m.rxPending.pop_front();
        m.pending |= 1u << 28;
    }
    m.rxPending.push_back(std::move(f));
    receiveLocked(m);
}

// Walks the transmit ring while transmission is on.
void transmitLocked(Model &m)
{
    if ((reg(m, 0) & 0x1000) == 0 || m.txHold)
        return;
    uint32_t rxCount, txCount;
    ringSizes(m, &rxCount, &txCount);
    for (uint32_t n = 0; n < txCount; n++) {
        Descriptor d;
        uint32_t index = m.txIndex % txCount;
        if (!readDescriptor(reg(m, 80), index, &d) || (d.status & kOwned) == 0)
            break;
        uint16_t status = 0;
        Frame f;
        if (d.length >= 14 && d.length <= kBufferMax) {
            f.resize(d.length);
            if (zvkhostPhysRead(d.buffer, f.data(), d.length) != 0)
                f.clear();
        }
        if (m.txFaultCount > 0) {
            status = m.txFault;
            m.txFaultCount--;
        }
        if (!f.empty() && (status & 0x4000) == 0) {
            m.sent++;
            if (m.phy[0] & 0x4000) {
                if (!m.loopSilent) {
                    if (m.loopCorrupt >= 0 && (size_t)m.loopCorrupt + 4 <= f.size())
                        f[(size_t)m.loopCorrupt] ^= 0x5A;
                    frameArrives(m, f);
                }
            } else if (m.packetFd >= 0) {
                VnetHeader none;
                memset(&none, 0, sizeof none);
                struct iovec parts[2] = {{&none, sizeof none}, {f.data(), f.size()}};
                struct msghdr message;
                memset(&message, 0, sizeof message);
                message.msg_iov = parts;
                message.msg_iovlen = 2;
                sendmsg(m.packetFd, &message, MSG_DONTWAIT);
            } else {
                if (m.wire.size() >= kWireMax)
                    m.wire.pop_front();
                m.wire.push_back(std::move(f));
            }
        }
        d.status = status;
        writeDescriptor(reg(m, 80), index, d);
        m.txIndex = (index + 1) % txCount;
        m.txUnreported++;
    }
    if (m.txUnreported >= txCount / 4)
        txReportLocked(m);
    else if (m.txUnreported > 0 && !m.txTimerArmed) {
        m.txTimerArmed = true;
        if (!m.txTimerRunning) {
            pthread_t t;
            m.txTimerRunning = pthread_create(&t, nullptr, txReporter, nullptr) == 0;
            if (m.txTimerRunning)
                pthread_detach(t);
        }
        if (m.txTimerRunning)
            sem_post(&g_txTimer);
        else
            txReportLocked(m);
    }
}

void linkChangeLocked(Model &m)
{
    if (m.monitoring)
        m.pending |= 1u << 31;
    else
        m.linkChangeHeld = true;
    irqGive();
}

void miiLocked(Model &m, uint32_t control)
{
    m.regs[128 / 4] = control;
    if ((control & 0x200) == 0)
        return;
    if (m.miiStuck)
        return;
    int address = (int)((control >> 16) & 0x1F);
    int r = (int)(control & 0x1F);
    bool here = address == m.phyAddress;
    if (control & 0x100) {
        uint16_t v = 0xFFFF;
        if (here)
            v = r == 28 && m.phy28Written != 0x2000 ? m.phy28Written : m.phy[r];
        m.regs[132 / 4] = v;
    } else if (here) {
        uint16_t v = (uint16_t)m.regs[132 / 4];
        m.phyWrites.push_back((uint32_t)r << 16 | v);
        if (r == 28)
            m.phy28Written = v;
        else if (r == 0) {
            uint16_t old = m.phy[0];
            m.phy[0] = (uint16_t)(v & ~0x8000);
            // a reset, a restarted negotiation or another forced mode takes the link down
            // for a while
            bool renegotiates = (v & 0x8200) != 0 || ((v ^ old) & 0x3140) != 0;
            if (renegotiates && (v & 0x4000) == 0 && (m.linkWord & 0x2) == 0) {
                m.linkWord |= 0x2;
                m.bounce = true;
                linkChangeLocked(m);
            }
        } else if (r != 2 && r != 3)
            m.phy[r] = v;
    }
    m.regs[128 / 4] &= ~0x200u;
}

void writeRegLocked(Model &m, int offset, uint32_t value)
{
    if (offset >= 24 && offset <= 40 && m.regWrites.size() < 4096)
        m.regWrites.emplace_back(offset, value);
    if (offset == 68 && m.regWrites.size() < 4096)
        m.regWrites.emplace_back(offset, value);
    switch (offset) {
    case 8:
        transmitLocked(m);
        receiveLocked(m);
        return;
    case 16: m.regs[4] = (value & 0x100) ? (value & ~0xFFu) | kChecksumStart : value; return;
    case 44: return; // read only
    case 68:
        // the address filter reprogrammed: each ring starts again at its first descriptor
        // when its direction is next enabled
        if (value & 0x400)
            m.restartRx = m.restartTx = true;
        break;
    case 76: m.rxIndex = 0; break;
    case 80: m.txIndex = 0; break;
    case 128: miiLocked(m, value); return;
    default: break;
    }
    if (offset == 0) {
        uint32_t was = m.regs[0];
        if ((value & 0x800) && !(was & 0x800) && m.restartRx) {
            m.rxIndex = 0;
            m.restartRx = false;
        }
        if ((value & 0x1000) && !(was & 0x1000) && m.restartTx) {
            m.txIndex = 0;
            m.restartTx = false;
        }
    }
    m.regs[offset / 4] = value;
    if (offset == 0) {
        transmitLocked(m);
        receiveLocked(m);
    }
}

uint32_t readRegLocked(Model &m, int offset)
{
    if (offset == 44) {
        uint32_t v = 0;
        if ((reg(m, 0) & 0x800) == 0)
            v |= 0x8000;
        if ((reg(m, 0) & 0x1000) == 0)
            v |= 0x10000;
        return v;
    }
    return reg(m, offset);
}

void resetLocked(Model &m)
{
    memset(m.regs, 0, sizeof m.regs);
    m.rxIndex = m.txIndex = 0;
    m.restartRx = m.restartTx = false;
    m.rxPending.clear();
    m.wire.clear();
    m.pending = 0;
    m.installed = m.enabled = m.failInstall = false;
    m.linkWord = 0;
    m.monitoring = false;
    m.linkChangeHeld = false;
    m.wireUp = true;
    m.bounce = false;
    m.rxFaultCount = m.txFaultCount = 0;
    m.loopCorrupt = -1;
    m.loopSilent = m.txHold = m.miiStuck = false;
    m.phyWrites.clear();
    m.regWrites.clear();
    m.sent = m.received = m.wireDropped = 0;
    m.inRxPass = m.rxDuringPass = false;
    m.txUnreported = 0;
}

void *txReporter(void *)
{
    t_modelThread = true;
    Model &m = model();
    for (;;) {
        while (sem_wait(&g_txTimer) != 0 && errno == EINTR) {}
        // the MAC's own time: the card's clock may be held
        struct timespec t = {0, kTxReportNs};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) != 0) {}
        Locked hold(m);
        m.txTimerArmed = false;
        txReportLocked(m);
    }
    return nullptr;
}

// The peer of a veth may hand over a frame whose transport checksum is left to the device
// (the kernel's offload): completed here, as a sender's MAC completes it before the wire.
bool completeFrame(const VnetHeader &h, uint8_t *frame, size_t n)
{
    if ((h.flags & kNeedsChecksum) == 0)
        return true;
    size_t start = h.csum_start, at = start + h.csum_offset;
    if (start >= n || at + 2 > n)
        return false;
    // the field holds the pseudo-header's sum already: the kernel put it there
    uint16_t c = (uint16_t)~onesSum(frame, n, start);
    frame[at] = (uint8_t)(c >> 8);
    frame[at + 1] = (uint8_t)c;
    return true;
}

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

uint16_t folded(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)sum;
}

// A segmentation-offload super-frame (TCP or UDP over IPv4 or IPv6, one optional VLAN tag):
// cut into the frames the sender's NIC would put on the wire, each with its own lengths,
// sequence number, IPv4 identification and checksums. False for what cannot be cut.
bool segment(const VnetHeader &h, const uint8_t *p, size_t n, std::vector<Frame> *out)
{
    const int kind = h.gso_type & ~kGsoEcn;
    size_t l3 = 14;
    if (n >= 18 && be16(p + 12) == 0x8100)
        l3 = 18;
    if (n < l3 + 40 || h.gso_size == 0)
        return false;
    const uint16_t type = be16(p + l3 - 2);
    size_t l4;
    int protocol;
    if (type == 0x0800 && kind != kGsoTcp6) {
        l4 = l3 + (size_t)(p[l3] & 0x0F) * 4;
        protocol = p[l3 + 9];
        if ((p[l3] >> 4) != 4 || l4 < l3 + 20 || (be16(p + l3 + 6) & 0x3FFF) != 0)
            return false;
    } else if (type == 0x86DD && kind != kGsoTcp4) {
        l4 = l3 + 40;
        protocol = p[l3 + 6];
    } else
        return false;
    size_t headers;
    if (kind == kGsoUdpL4 && protocol == 17)
        headers = l4 + 8;
    else if ((kind == kGsoTcp4 || kind == kGsoTcp6) && protocol == 6 && l4 + 20 <= n)
        headers = l4 + (size_t)(p[l4 + 12] >> 4) * 4;
    else
        return false;
    if (headers > n || headers < l4 + 8 || headers + h.gso_size > (size_t)kBufferMax - 4)
        return false;
    const uint32_t sequence = (uint32_t)be16(p + l4 + 4) << 16 | be16(p + l4 + 6);
    const uint16_t id = be16(p + l3 + 4);
    const uint8_t flags = protocol == 6 ? p[l4 + 13] : 0;
    for (size_t at = headers, k = 0; at < n; at += h.gso_size, k++) {
        size_t part = n - at < h.gso_size ? n - at : h.gso_size;
        bool last = at + part == n;
        Frame f(p, p + headers);
        f.insert(f.end(), p + at, p + at + part);
        uint8_t *s = f.data();
        size_t length = f.size();
        uint32_t pseudo;
        if (type == 0x0800) {
            put16(s + l3 + 2, (uint32_t)(length - l3));
            put16(s + l3 + 4, (uint32_t)(id + k));
            put16(s + l3 + 10, 0);
            put16(s + l3 + 10, (uint16_t)~onesSum(s, l4, l3));
            pseudo = onesSum(s, l3 + 20, l3 + 12);
        } else {
            put16(s + l3 + 4, (uint32_t)(length - l4));
            pseudo = onesSum(s, l3 + 40, l3 + 8);
        }
        pseudo += (uint32_t)protocol + (uint32_t)(length - l4);
        size_t check;
        if (protocol == 6) {
            uint32_t seq = sequence + (uint32_t)(at - headers);
            put16(s + l4 + 4, seq >> 16);
            put16(s + l4 + 6, seq);
            // CWR on the first segment only, FIN and PSH on the last only
            s[l4 + 13] = (uint8_t)(flags & ~((k > 0 ? 0x80 : 0) | (last ? 0 : 0x09)));
            check = l4 + 16;
        } else {
            put16(s + l4 + 4, (uint32_t)(length - l4));
            check = l4 + 6;
        }
        put16(s + check, 0);
        uint16_t c = (uint16_t)~folded(pseudo + onesSum(s, length, l4));
        put16(s + check, protocol == 17 && c == 0 ? 0xFFFF : c);
        out->push_back(std::move(f));
    }
    return true;
}

// What the packet socket read (its offload header, then the frame) as the frames of a real
// wire: a super-frame cut, a checksum left to the device completed, a short frame padded to
// the minimum (a sender pads it; a veth does not). None when it cannot be one.
std::vector<Frame> wireFrames(const uint8_t *packet, size_t got)
{
    std::vector<Frame> frames;
    const size_t head = sizeof(VnetHeader);
    if (got < head + 14)
        return frames;
    VnetHeader h;
    memcpy(&h, packet, head);
    const uint8_t *p = packet + head;
    size_t n = got - head;
    if (h.gso_type != 0) {
        if (!segment(h, p, n, &frames))
            frames.clear();
    } else if (n <= (size_t)kBufferMax - 4) {
        frames.emplace_back(p, p + n);
        if (!completeFrame(h, frames.back().data(), n))
            frames.clear();
    }
    for (Frame &f : frames)
        if (f.size() < 60)
            f.resize(60, 0);
    return frames;
}

// Frames from the packet wire into the receive side; a packet that is no frame is counted.
// While reception is on the wire waits (for a while) for room in the FIFO: the sender's side
// holds its frames as a switch's port would.
int packetArrives(Model &m, const uint8_t *packet, size_t got)
{
    std::vector<Frame> frames = wireFrames(packet, got);
    Locked hold(m);
    if (frames.empty())
        m.wireDropped++;
    std::unique_lock<std::mutex> lock(m.lock, std::adopt_lock);
    for (Frame &f : frames) {
        if (m.rxPending.size() >= kPendingMax && (reg(m, 0) & 0x800) != 0)
            m.room.wait_for(lock, std::chrono::milliseconds(kRoomWaitMs),
                            [&m] { return m.rxPending.size() < kPendingMax || (reg(m, 0) & 0x800) == 0; });
        frameArrives(m, std::move(f));
    }
    lock.release(); // given back by hold
    return (int)frames.size();
}

// The wire device's carrier (its running flag, in the process's namespace): a change is the
// cable's (umacModelLink).
void watchCarrier(Model &m, int fd)
{
    struct ifreq r;
    memset(&r, 0, sizeof r);
    {
        Locked hold(m);
        snprintf(r.ifr_name, sizeof r.ifr_name, "%s", m.wireName);
    }
    if (ioctl(fd, SIOCGIFFLAGS, &r) != 0)
        return;
    int up = (r.ifr_flags & IFF_RUNNING) != 0;
    int was;
    {
        Locked hold(m);
        was = m.carrier;
        m.carrier = up;
    }
    if (was != -1 && was != up)
        umacModelLink(up);
}

void *packetReader(void *)
{
    t_modelThread = true;
    Model &m = model();
    // room for a super-frame of the largest offload size
    std::vector<uint8_t> buffer(sizeof(VnetHeader) + 65536 + 256);
    for (;;) {
        int fd;
        {
            Locked hold(m);
            fd = m.packetFd;
        }
        if (fd < 0)
            return nullptr;
        // the next packet at once while the socket has some; the wait only when it has none
        struct sockaddr_ll from;
        socklen_t fromLength = sizeof from;
        ssize_t got =
            recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC, (struct sockaddr *)&from, &fromLength);
        if (got < 0) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                watchCarrier(m, fd);
            continue;
        }
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        if (got > (ssize_t)buffer.size()) {
            Locked hold(m);
            m.wireDropped++;
            continue;
        }
        packetArrives(m, buffer.data(), (size_t)got);
    }
}

// ---------------------------------------------------------------- the host driver

int umacOpen(void *, int)
{
    Model &m = model();
    Locked hold(m);
    m.opens++;
    return 0;
}

int umacClose(void *, int)
{
    Model &m = model();
    Locked hold(m);
    if (m.opens > 0)
        m.opens--;
    m.installed = false;
    m.wakeEmpty = true;
    irqGive();
    return 0;
}

int waitInterrupt(Model &m)
{
    for (;;) {
        {
            Locked hold(m);

            if (m.wakeEmpty) {
                m.wakeEmpty = false;
                return 0;
            }
            if (m.linkChangeHeld && m.monitoring) {
                m.linkChangeHeld = false;
                m.pending |= 1u << 31;
            }
            // a report goes with every interrupt
            if (m.installed && m.enabled && m.txUnreported != 0) {
                m.txUnreported = 0;
                m.pending |= 1u << 30;
            }
            if (m.installed && m.enabled && m.pending != 0) {
                uint32_t status = m.pending | (m.linkWord & 0x0FFFFFFFu);
                m.pending = 0;
                return (int)status;
            }
            m.waiters++;
        }
        zvkhostWaitBegin();
        while (sem_wait(&g_irq) != 0 && errno == EINTR) {}
        zvkhostWaitEnd();
        Locked hold(m);
        m.waiters--;
    }
}

int umacIoctl(void *, int, int code, int argument)
{
    Model &m = model();
    uint32_t *words = (uint32_t *)(uintptr_t)argument;
    if (code == UMAC_INT_WAIT)
        return waitInterrupt(m);
    Locked hold(m);
    switch (code) {
    case UMAC_REG_WRITE:
    case UMAC_REG_READ:
        if (words == nullptr || words[0] % 4 != 0 || words[0] >= 4 * UMAC_WINDOW_WORDS) {
            errno = EINVAL;
            return -1;
        }
        if (code == UMAC_REG_WRITE)
            writeRegLocked(m, (int)words[0], words[1]);
        else
            words[1] = readRegLocked(m, (int)words[0]);
        return 0;
    case UMAC_ISR_INSTALL:
        if (words == nullptr)
            return -1;
        if (m.failInstall) {
            m.failInstall = false;
            words[0] = (uint32_t)-1;
            return 0;
        }
        m.installed = true;
        words[0] = 0;
        return 0;
    case UMAC_ISR_REMOVE:
        m.installed = false;
        m.wakeEmpty = true;
        irqGive();
        return 0;
    case UMAC_INT_ENABLE:
        if (words == nullptr)
            return -1;
        m.enabled = words[0] != 0;
        irqGive();
        return 0;
    case UMAC_LINK_CONTROL:
        if (words == nullptr)
            return -1;
        m.monitoring = (words[0] & 0x8) != 0;
        m.linkWord = (m.linkWord & 0x2u) | (words[0] & ~0x2u & 0x0FFFFFFFu);
        irqGive();
        return 0;
    case UMAC_LINK_DONE:
        if (m.bounce && m.wireUp && (m.linkWord & 0x2)) {
            m.linkWord &= ~0x2u;
            linkChangeLocked(m);
        }
        m.bounce = false;
        return 0;
    case UMAC_RX_BEGIN:
        m.inRxPass = true;
        m.rxDuringPass = false;
        return 0;
    case UMAC_RX_END:
        // frames that came during the walk, which it may have passed: another walk
        m.inRxPass = false;
        if (m.rxDuringPass) {
            m.rxDuringPass = false;
            m.pending |= 1u << 29;
            irqGive();
        }
        return 0;
    default: errno = EINVAL; return -1;
    }
}

void phyDefaults(Model &m, UmacPhyFamily family, int part, int revision)
{
    static const uint32_t ids[] = {0x1018, 0x0818, 0x50EF, 0x5043};
    uint32_t id = ids[family] << 10 | (uint32_t)(part & 0x3F) << 4 | (uint32_t)(revision & 0xF);
    memset(m.phy, 0, sizeof m.phy);
    m.phy[0] = 0x1140;
    m.phy[1] = 0x796D;
    m.phy[2] = (uint16_t)(id >> 16);
    m.phy[3] = (uint16_t)id;
    m.phy[4] = 0x01E1;
    m.phy28Written = 0;
}

} // namespace

extern "C" {

int umacModelRegister(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        sem_init(&g_irq, 0, 0);
        sem_init(&g_txTimer, 0, 0);
    });
    Model &m = model();
    {
        Locked hold(m);
        resetLocked(m);
        phyDefaults(m, UMAC_PHY_B_GIGABIT, 12, 0);
        m.phyAddress = 1;
    }
    static const ZvkHostDriver driver = {umacOpen, umacClose, nullptr, nullptr, umacIoctl, nullptr};
    if (zvkhostRegisterDriver(UMAC_PATH, &driver, nullptr) != 0)
        return -1;
    return zvkhostDriverResults(UMAC_PATH);
}

void umacModelSections(void (*enter)(void), void (*leave)(void))
{
    bool both = enter != nullptr && leave != nullptr;
    g_sectionLeave.store(both ? leave : nullptr);
    g_sectionEnter.store(both ? enter : nullptr);
}

int umacModelUsePacketWire(const char *device)
{
    Model &m = model();
    int fd = -1;
    if (device != nullptr) {
        unsigned index = if_nametoindex(device);
        if (index == 0) {
            errno = ENODEV;
            return -1;
        }
        fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        if (fd < 0)
            return -1;
        struct sockaddr_ll a;
        memset(&a, 0, sizeof a);
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(ETH_P_ALL);
        a.sll_ifindex = (int)index;
        int vnet = 1;
        setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &vnet, sizeof vnet);
        // the frames a peer sends in a burst wait here rather than being lost
        int queue = kSocketQueue;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
        struct packet_mreq promiscuous;
        memset(&promiscuous, 0, sizeof promiscuous);
        promiscuous.mr_ifindex = (int)index;
        promiscuous.mr_type = PACKET_MR_PROMISC;
        setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous, sizeof promiscuous);
        if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
    }
    bool start = false;
    int old;
    {
        Locked hold(m);
        old = m.packetFd;
        m.packetFd = fd;
        snprintf(m.wireName, sizeof m.wireName, "%s", device != nullptr ? device : "");
        m.carrier = -1;
        start = fd >= 0 && !m.packetRunning;
        if (start)
            m.packetRunning = true;
    }
    if (old >= 0)
        close(old);
    if (start)
        pthread_create(&m.packetThread, nullptr, packetReader, nullptr);
    return 0;
}

int umacWireInject(const void *frame, int length)
{
    if (frame == nullptr || length < 14 || length > kBufferMax - 4)
        return -1;
    Model &m = model();
    Locked hold(m);
    frameArrives(m, Frame((const uint8_t *)frame, (const uint8_t *)frame + length));
    return 0;
}

int umacWirePacket(const void *packet, int length)
{
    if (packet == nullptr || length < 0)
        return -1;
    return packetArrives(model(), (const uint8_t *)packet, (size_t)length);
}

uint32_t umacModelWireDropped(void)
{
    Model &m = model();
    Locked hold(m);
    return m.wireDropped;
}

int umacWireTake(void *frame, int size)
{
    Model &m = model();
    Locked hold(m);
    if (m.wire.empty())
        return -1;
    Frame f = std::move(m.wire.front());
    m.wire.pop_front();
    int n = (int)f.size() < size ? (int)f.size() : size;
    memcpy(frame, f.data(), (size_t)n);
    return (int)f.size();
}

int umacWireQueued(void)
{
    Model &m = model();
    Locked hold(m);
    return (int)m.wire.size();
}

void umacModelPhySet(UmacPhyFamily family, int part, int revision, int address)
{
    Model &m = model();
    Locked hold(m);
    phyDefaults(m, family, part, revision);
    m.phyAddress = address;
}

uint16_t umacModelPhyRegister(int r)
{
    Model &m = model();
    Locked hold(m);
    return m.phy[r & 31];
}

void umacModelPhyRegisterSet(int r, uint16_t value)
{
    Model &m = model();
    Locked hold(m);
    m.phy[r & 31] = value;
}

int umacModelPhyWrites(uint32_t *writes, int max)
{
    Model &m = model();
    Locked hold(m);
    int n = 0;
    for (uint32_t w : m.phyWrites)
        if (n < max)
            writes[n++] = w;
    m.phyWrites.clear();
    return n;
}

int umacModelAddressWrites(uint32_t *writes, int max)
{
    Model &m = model();
    Locked hold(m);
    int n = 0;
    for (const auto &w : m.regWrites)
        if (n + 1 < max) {
            writes[n++] = (uint32_t)w.first;
            writes[n++] = w.second;
        }
    m.regWrites.clear();
    return n / 2;
}

void umacModelLink(int up)
{
    Model &m = model();
    Locked hold(m);
    m.wireUp = up != 0;
    m.bounce = false;
    m.linkWord = up ? (m.linkWord & ~0x2u) : (m.linkWord | 0x2u);
    linkChangeLocked(m);
}

void umacModelMiiStuck(int on)
{
    Model &m = model();
    Locked hold(m);
    m.miiStuck = on != 0;
}

uint32_t umacModelRegisterValue(int offset)
{
    Model &m = model();
    Locked hold(m);
    return offset >= 0 && offset < 4 * UMAC_WINDOW_WORDS ? readRegLocked(m, offset & ~3) : 0;
}

int umacModelWaiters(void)
{
    Model &m = model();
    Locked hold(m);
    return m.waiters;
}

int umacModelIdle(void)
{
    Model &m = model();
    Locked hold(m);
    return m.pending == 0 && m.txUnreported == 0 && m.rxPending.empty() && m.waiters > 0;
}

int umacModelServiceInstalled(void)
{
    Model &m = model();
    Locked hold(m);
    return m.installed;
}

int umacModelOpen(void)
{
    Model &m = model();
    Locked hold(m);
    return m.opens;
}

void umacModelFailInstall(void)
{
    Model &m = model();
    Locked hold(m);
    m.failInstall = true;
}

void umacModelReceiveFault(uint16_t bits, int count)
{
    Model &m = model();
    Locked hold(m);
    m.rxFault = bits;
    m.rxFaultCount = count;
}

void umacModelTransmitFault(uint16_t bits, int count)
{
    Model &m = model();
    Locked hold(m);
    m.txFault = bits;
    m.txFaultCount = count;
}

void umacModelLoopbackCorrupt(int offset)
{
    Model &m = model();
    Locked hold(m);
    m.loopCorrupt = offset;
}

void umacModelLoopbackSilent(int on)
{
    Model &m = model();
    Locked hold(m);
    m.loopSilent = on != 0;
}

void umacModelTransmitHold(int on)
{
    Model &m = model();
    Locked hold(m);
    m.txHold = on != 0;
    if (!m.txHold)
        transmitLocked(m);
}

uint32_t umacModelFramesSent(void)
{
    Model &m = model();
    Locked hold(m);
    return m.sent;
}

uint32_t umacModelFramesReceived(void)
{
    Model &m = model();
    Locked hold(m);
    return m.received;
}

} // extern "C"
