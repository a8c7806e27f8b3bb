// The card's interface as the address clients see it (bpfLib.h): its record, its output
// routine and the stack's RARP input, over packet sockets of the attached device.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

#include "bpfLib.h"
#include "netDevInternal.h"
#include "netLib.h"
#include "rtosKernel.h"
#include "sockLib.h"

namespace {

constexpr char kStackName[] = "umac0";
constexpr uint16_t kRarpType = 0x8035;

const RtosKernel &kernel() { return *rtosKernel(); }

int fail(int code)
{
    kernel().errnoSet(code);
    return -1;
}

void hostClose(int s) { syscall(SYS_close, s); }

int hostIndex(const char *name)
{
    const char *host = name != nullptr && strcmp(name, kStackName) == 0 ? netDevHostName(name) : nullptr;
    return host != nullptr ? (int)if_nametoindex(host) : 0;
}

pthread_mutex_t g_rarpLock = PTHREAD_MUTEX_INITIALIZER;
void (*g_rarpInput)(NetBuf *);
int g_rarpSocket = -1;
int g_rarpWake[2] = {-1, -1}; // a byte makes the task look at the input and socket again
bool g_rarpTask;

// The stack's RARP input task: each RARP frame of the device goes to the input; it ends when
// the input is taken away.
int rarpTask(int)
{
    for (;;) {
        pthread_mutex_lock(&g_rarpLock);
        int s = g_rarpSocket, wake = g_rarpWake[0];
        if (g_rarpInput == nullptr) {
            g_rarpTask = false;
            pthread_mutex_unlock(&g_rarpLock);
            return 0;
        }
        pthread_mutex_unlock(&g_rarpLock);
        pollfd p[2] = {{s, POLLIN, 0}, {wake, POLLIN, 0}};
        kernel().taskReleaseLock();
        int n = poll(p, 2, -1);
        kernel().taskRelock();
        if (n < 0)
            continue;
        if (p[1].revents != 0) {
            char scrap[16];
            syscall(SYS_read, wake, scrap, sizeof scrap);
            continue;
        }
        NetBuf *b = netBufAlloc();
        if (b == nullptr)
            continue;
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        ssize_t got = recvfrom(s, b->data, sizeof b->data, MSG_DONTWAIT, (sockaddr *)&from, &fromLength);
        pthread_mutex_lock(&g_rarpLock);
        void (*input)(NetBuf *) = s == g_rarpSocket ? g_rarpInput : nullptr;
        pthread_mutex_unlock(&g_rarpLock);
        if (got <= 0 || from.sll_pkttype == PACKET_OUTGOING || input == nullptr) {
            netBufFree(b);
            continue;
        }
        b->length = (uint32_t)got;
        strcpy(b->ifName, kStackName);
        input(b);
    }
}

// A packet socket of the attached device for RARP frames, or -1.
int rarpSocket()
{
    int index = hostIndex(kStackName);
    if (index == 0)
        return -1;
    int s = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(kRarpType));
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(kRarpType);
    a.sll_ifindex = index;
    if (s >= 0 && bind(s, (sockaddr *)&a, sizeof a) != 0) {
        hostClose(s);
        s = -1;
    }
    return s;
}

} // namespace

extern "C" {

NetBuf *netBufAlloc(void) { return new (std::nothrow) NetBuf(); }
void netBufFree(NetBuf *buffer) { delete buffer; }

int ifunit(const char *name, NetIfRecord *record)
{
    int index = hostIndex(name);
    if (index == 0 || record == nullptr)
        return fail(RTOS_ENXIO);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return fail(RTOS_ENXIO);
    ifreq q{};
    strncpy(q.ifr_name, netDevHostName(name), IFNAMSIZ - 1);
    memset(record, 0, sizeof *record);
    int result = 0;
    if (syscall(SYS_ioctl, s, SIOCGIFHWADDR, &q) == 0)
        memcpy(record->mac, q.ifr_hwaddr.sa_data, 6);
    else
        result = -1;
    if (syscall(SYS_ioctl, s, SIOCGIFMTU, &q) == 0)
        record->mtu = q.ifr_mtu;
    else
        result = -1;
    if (syscall(SYS_ioctl, s, SIOCGIFFLAGS, &q) == 0) {
        if (q.ifr_flags & IFF_UP)
            record->flags |= IFF_UP_FLAG;
        if (q.ifr_flags & IFF_BROADCAST)
            record->flags |= IFF_BROADCAST_FLAG;
        if (q.ifr_flags & IFF_RUNNING)
            record->flags |= IFF_RUNNING_FLAG;
    } else
        result = -1;
    hostClose(s);
    if (result != 0)
        return fail(RTOS_ENXIO);
    strcpy(record->name, kStackName);
    strcpy(record->driver, "umac");
    record->unit = 0;
    record->type = 6;
    record->address = netDevAddress();
    return 0;
}

int netIfOutput(const char *ifName, uint16_t type, const uint8_t *dst, const void *payload, size_t length)
{
    int index = hostIndex(ifName);
    if (index == 0)
        return fail(RTOS_ENXIO);
    if (dst == nullptr || payload == nullptr || length == 0 || length > 1500)
        return fail(RTOS_EMSGSIZE);
    int s = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(type));
    if (s < 0)
        return fail(RTOS_ENXIO);
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(type);
    a.sll_ifindex = index;
    a.sll_halen = 6;
    memcpy(a.sll_addr, dst, 6);
    ssize_t n = sendto(s, payload, length, 0, (sockaddr *)&a, sizeof a);
    hostClose(s);
    return n == (ssize_t)length ? 0 : fail(RTOS_EIO);
}

int netRarpInputSet(void (*input)(NetBuf *buffer))
{
    int s = input != nullptr ? rarpSocket() : -1;
    if (input != nullptr && s < 0)
        return fail(RTOS_ENXIO);
    pthread_mutex_lock(&g_rarpLock);
    if (g_rarpWake[0] < 0 && pipe2(g_rarpWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        pthread_mutex_unlock(&g_rarpLock);
        if (s >= 0)
            hostClose(s);
        return fail(RTOS_ENOMEM);
    }
    if (g_rarpSocket >= 0)
        hostClose(g_rarpSocket);
    g_rarpSocket = s;
    g_rarpInput = input;
    bool spawn = input != nullptr && !g_rarpTask;
    if (spawn)
        g_rarpTask = true;
    syscall(SYS_write, g_rarpWake[1], "x", 1);
    pthread_mutex_unlock(&g_rarpLock);
    if (spawn && kernel().taskSpawn("tNetRarp", 50, 16384, rarpTask, 0) < 0) {
        pthread_mutex_lock(&g_rarpLock);
        g_rarpTask = false;
        pthread_mutex_unlock(&g_rarpLock);
        return fail(RTOS_ENOMEM);
    }
    return 0;
}

} // extern "C"
