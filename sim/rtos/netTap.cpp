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

int tapReceive(void *, long, M_BLK_ID chain, void *, void *)
{
    char frame[2048];
    int n = netMblkChainLen(chain);
    if (n > 0 && n <= (int)sizeof frame) {
        netMblkToBufCopy(chain, frame, nullptr);
        if (hostWrite(g_tap, frame, (size_t)n) != n)
            g_dropped++;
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
    char frame[2048];
    for (;;) {
        // the next frame at once while the kernel has some; the wait only when it has none
        ssize_t n = hostRead(g_tap, frame, sizeof frame);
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
    r.ifr_flags = IFF_TAP | IFF_NO_PI;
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
