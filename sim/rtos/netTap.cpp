// The stack's side of a loaded END device (netLib.h): the TAP device "umac0" of the card's
// namespace, whose kernel holds the card's addresses. Frames the driver passes up are written
// into it; what the kernel sends is read from it and handed to the driver through the MUX.
#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "endLib.h"
#include "m2Lib.h"
#include "netDevInternal.h"
#include "netLib.h"
#include "rtosKernel.h"
#include "sockLib.h"

namespace {

int g_tap = -1;
void *g_binding;
int g_restart = -1; // eventfd: the driver restarted its transmission
std::atomic<uint32_t> g_dropped{0};
bool g_readerRunning; // one reader for every bind

// Host calls on the TAP descriptor: open, read, write, ioctl and close are the card's
// descriptor layer's own here.
ssize_t hostRead(int fd, void *p, size_t n) { return syscall(SYS_read, fd, p, n); }
ssize_t hostWrite(int fd, const void *p, size_t n) { return syscall(SYS_write, fd, p, n); }

// Every packet through the TAP is led by the kernel's offload header (IFF_VNET_HDR).
struct VnetHeader {
    uint8_t flags;
    uint8_t gsoType; // 1: TCP over IPv4 to be cut at gsoSize
    uint16_t headerLength, gsoSize, checksumStart, checksumOffset;
};
static_assert(sizeof(VnetHeader) == 10, "the TAP's offload header");

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

uint32_t fold(uint64_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)sum;
}

// The ones' complement sum of n bytes (big-endian words from p): summed as little-endian
// words four bytes at a time and turned round at the end.
uint32_t onesSum(const uint8_t *p, int n)
{
    uint64_t sum = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t w;
        memcpy(&w, p + i, 4);
        sum += w;
    }
    for (; i < n; i += 2)
        sum += i + 1 < n ? (uint32_t)(p[i] | p[i + 1] << 8) : p[i];
    uint32_t folded = fold(sum);
    return (folded >> 8 | folded << 8) & 0xFFFF;
}

// Receive aggregation: the TCP segments of one IPv4 connection that one network job passes up
// in order go into the kernel as one packet with the offload header's segment size, so that
// its stack takes them at once (one input, one acknowledgement) as after a NIC's aggregation.
// Only segments whose checksums hold join; anything else goes in as it came.
const int kEth = 14, kIp = 20;
struct Aggregate {
    VnetHeader header;
    uint8_t frame[kEth + 65535];
    int length = 0; // bytes of frame; 0: none held
    int segments = 0;
    int segmentSize = 0; // the first segment's payload
    int tcpHeader = 0;
    uint32_t nextSeq = 0;
    uint32_t payloadSum = 0; // of the payload held, as it lies in the packet
    int payload = 0;
};
Aggregate g_held; // the network job task's own
thread_local bool t_inJob; // inside a network job: netDevTapFlush follows

void writeFrame(const uint8_t *frame, int n, const VnetHeader &h)
{
    struct iovec parts[2] = {{(void *)&h, sizeof h}, {(void *)frame, (size_t)n}};
    if (syscall(SYS_writev, g_tap, parts, 2) != (long)(sizeof h + (size_t)n))
        g_dropped++;
}

// The payload length of a frame that can join an aggregate (a data segment of TCP over a
// plain IPv4 header, not fragmented, checksums right, only ACK and PSH set) and the payload's
// sum, else -1.
int segmentPayload(const uint8_t *f, int n, uint32_t *payloadSum)
{
    if (n < kEth + kIp + 20 || be16(f + 12) != 0x0800)
        return -1;
    const uint8_t *ip = f + kEth;
    int total = be16(ip + 2);
    if (ip[0] != 0x45 || ip[9] != 6 || be16(ip + 6) != 0x4000 || total > n - kEth || onesSum(ip, kIp) != 0xFFFF)
        return -1;
    const uint8_t *tcp = ip + kIp;
    int header = (tcp[12] >> 4) * 4;
    if (header < 20 || kIp + header >= total || (tcp[13] & ~0x08) != 0x10)
        return -1;
    *payloadSum = onesSum(tcp + header, total - kIp - header);
    uint64_t sum = onesSum(ip + 12, 8) + 6u + (uint32_t)(total - kIp) + onesSum(tcp, header) + *payloadSum;
    if (fold(sum) != 0xFFFF)
        return -1;
    return total - kIp - header;
}

void flushHeld()
{
    Aggregate &a = g_held;
    if (a.length == 0)
        return;
    VnetHeader h;
    memset(&h, 0, sizeof h);
    if (a.segments > 1) {
        uint8_t *ip = a.frame + kEth, *tcp = ip + kIp;
        int total = kIp + a.tcpHeader + a.payload;
        put16(ip + 2, (uint32_t)total);
        put16(ip + 10, 0);
        put16(ip + 10, ~onesSum(ip, kIp) & 0xFFFF);
        put16(tcp + 16, 0);
        uint64_t sum = onesSum(ip + 12, 8) + 6u + (uint32_t)(total - kIp) + onesSum(tcp, a.tcpHeader) + a.payloadSum;
        put16(tcp + 16, ~fold(sum) & 0xFFFF);
        h.gsoType = 1;
        h.gsoSize = (uint16_t)a.segmentSize;
        h.headerLength = (uint16_t)(kEth + kIp + a.tcpHeader);
    }
    writeFrame(a.frame, a.length, h);
    a.length = 0;
}

// Whether the segment (payload bytes) continues the aggregate held.
bool continues(const Aggregate &a, const uint8_t *f, int payload)
{
    const uint8_t *ip = f + kEth, *tcp = ip + kIp;
    const uint8_t *hip = a.frame + kEth, *htcp = hip + kIp;
    int header = (tcp[12] >> 4) * 4;
    return header == a.tcpHeader && payload <= a.segmentSize && kIp + header + a.payload + payload <= 65535 &&
           memcmp(f, a.frame, kEth) == 0 && ip[1] == hip[1] && ip[8] == hip[8] && memcmp(ip + 12, hip + 12, 8) == 0 &&
           memcmp(tcp, htcp, 4) == 0 && be32(tcp + 4) == a.nextSeq && memcmp(tcp + 8, htcp + 8, 4) == 0 &&
           memcmp(tcp + 14, htcp + 14, 2) == 0 && memcmp(tcp + 20, htcp + 20, (size_t)(header - 20)) == 0;
}

void passUp(const uint8_t *f, int n)
{
    static const VnetHeader plain = {};
    if (!t_inJob) { // no aggregate outside the network job task
        writeFrame(f, n, plain);
        return;
    }
    uint32_t sum;
    int payload = segmentPayload(f, n, &sum);
    if (payload <= 0) {
        flushHeld();
        writeFrame(f, n, plain);
        return;
    }
    Aggregate &a = g_held;
    const uint8_t *tcp = f + kEth + kIp;
    int header = (tcp[12] >> 4) * 4;
    const uint8_t *data = tcp + header;
    if (a.length != 0 && continues(a, f, payload)) {
        memcpy(a.frame + a.length, data, (size_t)payload);
        if (a.payload % 2 != 0)
            sum = (sum >> 8 | sum << 8) & 0xFFFF; // it starts on an odd byte of the packet
        a.payloadSum = fold((uint64_t)a.payloadSum + sum);
        a.length += payload;
        a.payload += payload;
        a.segments++;
        a.frame[kEth + kIp + 13] |= tcp[13] & 0x08;
    } else {
        flushHeld();
        a.length = kEth + kIp + header + payload; // without any padding
        memcpy(a.frame, f, (size_t)a.length);
        a.segments = 1;
        a.segmentSize = payload;
        a.tcpHeader = header;
        a.payload = payload;
        a.payloadSum = sum;
    }
    a.nextSeq = be32(tcp + 4) + (uint32_t)payload;
    if ((tcp[13] & 0x08) != 0 || payload < a.segmentSize)
        flushHeld(); // the sender pushed, or a short segment ends the run: nothing joins it
}

int tapReceive(void *, long, M_BLK_ID chain, void *, void *)
{
    uint8_t frame[2048];
    int n = netMblkChainLen(chain);
    if (n > 0 && n <= (int)sizeof frame) {
        netMblkToBufCopy(chain, (char *)frame, nullptr);
        passUp(frame, n);
    }
    m_freem(chain);
    return 1;
}

int tapRestart(void *, void *)
{
    uint64_t one = 1;
    hostWrite(g_restart, &one, sizeof one);
    return 0;
}

// Waits for the driver's restart, 100 ms at most.
void waitRestart()
{
    struct pollfd p = {g_restart, POLLIN, 0};
    rtosKernel()->taskReleaseLock();
    poll(&p, 1, 100);
    rtosKernel()->taskRelock();
}

void forgetRestarts()
{
    uint64_t n;
    hostRead(g_restart, &n, sizeof n);
}

// The device unloaded: its binding is gone with it; the reader drops what the kernel sends until
// the next bind.
int tapShutdown(void *, void *)
{
    g_binding = nullptr;
    return 0;
}

// The kernel's link-layer multicast memberships of the TAP (/proc/net/dev_mcast), mirrored
// into the driver's list, so that its filter takes what the stack joined.
const int kGroups = 64;
uint8_t g_groups[kGroups][6];
int g_groupCount;
char g_tapName[IFNAMSIZ];
time_t g_synced; // the second of the last look

bool parseGroup(const char *hex, uint8_t *out)
{
    for (int k = 0; k < 6; k++) {
        unsigned v;
        if (sscanf(hex + 2 * k, "%2x", &v) != 1)
            return false;
        out[k] = (uint8_t)v;
    }
    return true;
}

void syncGroups()
{
    FILE *f = fopen("/proc/net/dev_mcast", "r");
    if (f == nullptr)
        return;
    uint8_t now[kGroups][6];
    int count = 0;
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr && count < kGroups) {
        char name[IFNAMSIZ + 1], hex[40];
        int index, users, global;
        if (sscanf(line, "%d %16s %d %d %39s", &index, name, &users, &global, hex) == 5 &&
            strcmp(name, g_tapName) == 0 && strlen(hex) == 12 && parseGroup(hex, now[count]))
            count++;
    }
    fclose(f);
    auto has = [](uint8_t(*list)[6], int n, const uint8_t *a) {
        for (int k = 0; k < n; k++)
            if (memcmp(list[k], a, 6) == 0)
                return true;
        return false;
    };
    for (int k = 0; k < count; k++)
        if (!has(g_groups, g_groupCount, now[k]))
            muxMCastAddrAdd(g_binding, (char *)now[k]);
    for (int k = 0; k < g_groupCount; k++)
        if (!has(now, count, g_groups[k]))
            muxMCastAddrDel(g_binding, (char *)g_groups[k]);
    memcpy(g_groups, now, sizeof now);
    g_groupCount = count;
}

// The frames the kernel sends, to the driver; a frame the driver must hold back waits for its
// restart (tried again after 100 ms as well).
int tapReader(int)
{
    char packet[sizeof(VnetHeader) + 2048];
    char *frame = packet + sizeof(VnetHeader);
    for (;;) {
        // the next frame at once while the kernel has some; the wait only when it has none
        ssize_t n = hostRead(g_tap, packet, sizeof packet) - (ssize_t)sizeof(VnetHeader);
        int ready = 1;
        if (n < 0) {
            struct pollfd p = {g_tap, POLLIN, 0};
            rtosKernel()->taskReleaseLock();
            ready = poll(&p, 1, 500);
            rtosKernel()->taskRelock();
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (ready <= 0 || now.tv_sec != g_synced) {
            g_synced = now.tv_sec;
            syncGroups();
        }
        if (n < 14 || n > 1514)
            continue;
        END_OBJ *end = muxEndObj(g_binding);
        M_BLK_ID m = end == nullptr ? nullptr : m_devget(end->pNetPool, frame, (int)n, 0, nullptr);
        if (m == nullptr) {
            g_dropped++;
            continue;
        }
        // a restart is forgotten only once the driver held a frame back, and the frame tried
        // again before the wait: one that came meanwhile is not missed
        for (int tries = 0; tries < 50; tries++) {
            int rc = muxSend(g_binding, m);
            if (rc != END_ERR_BLOCK) {
                m = nullptr;
                break;
            }
            forgetRestarts();
            if (muxSend(g_binding, m) != END_ERR_BLOCK) {
                m = nullptr;
                break;
            }
            waitRestart();
        }
        if (m != nullptr) {
            m_freem(m);
            g_dropped++;
        }
    }
    return 0;
}

} // namespace

extern "C" {

int netDevTapCreate(const char *name)
{
    if (g_tap >= 0)
        return 0;
    if (g_restart < 0)
        g_restart = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_restart < 0)
        return -1;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, "/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct ifreq r;
    memset(&r, 0, sizeof r);
    r.ifr_flags = IFF_TAP | IFF_NO_PI | IFF_VNET_HDR;
    snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name);
    if (syscall(SYS_ioctl, fd, TUNSETIFF, &r) != 0) {
        int e = errno;
        syscall(SYS_close, fd);
        errno = e;
        return -1;
    }
    g_tap = fd;
    snprintf(g_tapName, sizeof g_tapName, "%s", r.ifr_name);
    return 0;
}

int netDevTapReady(void) { return g_tap >= 0; }

int netDevTapBind(const char *endName, int unit)
{
    if (g_tap < 0 || g_binding != nullptr) {
        rtosKernel()->errnoSet(RTOS_ENXIO);
        return -1;
    }
    g_binding = muxBind(endName, unit, tapReceive, tapShutdown, tapRestart, nullptr, 0, "tap", nullptr);
    if (g_binding == nullptr)
        return -1;
    g_groupCount = 0; // a new device's list starts empty
    syncGroups();
    if (!g_readerRunning && rtosKernel()->taskSpawn("tNetTap", 50, 16384, tapReader, 0) == -1) {
        muxUnbind(g_binding, 0, nullptr);
        g_binding = nullptr;
        return -1;
    }
    g_readerRunning = true;
    return 0;
}

uint32_t netDevTapDropped(void) { return g_dropped; }

} // extern "C"

void netDevTapJobBegin() { t_inJob = true; }

void netDevTapJobEnd()
{
    t_inJob = false;
    flushHeld();
}

bool netDevTapCounters(const char *hostName, M2_INTERFACETBL *row)
{
    if (g_binding == nullptr || hostName == nullptr || strcmp(hostName, g_tapName) != 0)
        return false;
    END_OBJ *end = muxEndObj(g_binding);
    if (end == nullptr)
        return false;
    const M2_INTERFACETBL &d = end->mib2Tbl.table;
    row->ifInOctets = d.ifInOctets;
    row->ifInUcastPkts = d.ifInUcastPkts;
    row->ifInNUcastPkts = d.ifInNUcastPkts;
    row->ifInDiscards = d.ifInDiscards;
    row->ifInErrors = d.ifInErrors;
    row->ifOutOctets = d.ifOutOctets;
    row->ifOutUcastPkts = d.ifOutUcastPkts;
    row->ifOutNUcastPkts = d.ifOutNUcastPkts;
    row->ifOutDiscards = d.ifOutDiscards;
    row->ifOutErrors = d.ifOutErrors;
    return true;
}
