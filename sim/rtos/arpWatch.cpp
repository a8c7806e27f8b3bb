// The stack's ARP input as the card sees it (netLib.h arpConflictHookSet): a task reads the
// attached device's ARP frames from a packet socket and reports a sender that gives the card's
// own address with another hardware address; beside it the IP input's ICMP echo requests
// (icmpEchoHookSet) from a second packet socket whose program takes only those.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "netDevInternal.h"
#include "netLib.h"
#include "rtosKernel.h"

namespace {

constexpr int kPollMs = 250;
constexpr long kQuietNs = 1000000000L; // one report a second at most

const RtosKernel &kernel() { return *rtosKernel(); }

struct Waiting {
    Waiting() { kernel().taskReleaseLock(); }
    ~Waiting() { kernel().taskRelock(); }
};

ArpConflictHook volatile g_hook;
IcmpEchoHook volatile g_echoHook;
volatile bool g_alive;

long long nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int openOn(int index)
{
    int s = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ARP));
    if (s < 0)
        return -1;
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ARP);
    a.sll_ifindex = index;
    if (bind(s, (sockaddr *)&a, sizeof a) != 0) {
        syscall(SYS_close, s);
        return -1;
    }
    return s;
}

// The whole frames of IPv4 ICMP echo requests (type 8) of the device; the kernel runs the
// program, so other traffic never wakes the task.
int openEchoOn(int index)
{
    static sock_filter echo[] = {
        {0x28, 0, 0, 12},  {0x15, 0, 6, 0x0800}, // EtherType IPv4
        {0x30, 0, 0, 23},  {0x15, 0, 4, 1}, // protocol ICMP
        {0xb1, 0, 0, 14}, // x = the IP header's length
        {0x50, 0, 0, 14},  {0x15, 0, 1, 8}, // ICMP type: echo request
        {0x06, 0, 0, 128}, {0x06, 0, 0, 0},
    };
    sock_fprog program = {sizeof echo / sizeof echo[0], echo};
    int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_IP));
    if (s < 0)
        return -1;
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_IP);
    a.sll_ifindex = index;
    if (setsockopt(s, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        bind(s, (sockaddr *)&a, sizeof a) != 0) {
        syscall(SYS_close, s);
        return -1;
    }
    return s;
}

void takeEchoes(int s)
{
    uint8_t frame[128];
    sockaddr_ll from{};
    socklen_t fl = sizeof from;
    ssize_t n;
    while ((n = recvfrom(s, frame, sizeof frame, MSG_DONTWAIT, (sockaddr *)&from, &fl)) >= 0) {
        fl = sizeof from;
        IcmpEchoHook hook = g_echoHook;
        if (from.sll_pkttype != PACKET_OUTGOING && hook != nullptr)
            hook(frame, (size_t)n);
    }
}

bool ownMac(int s, const char *host, uint8_t mac[6])
{
    ifreq r{};
    snprintf(r.ifr_name, sizeof r.ifr_name, "%s", host);
    if (syscall(SYS_ioctl, s, SIOCGIFHWADDR, &r) != 0) // the host's own call, not the card's
        return false;
    memcpy(mac, r.ifr_hwaddr.sa_data, 6);
    return true;
}

// An ARP packet (no link header) whose sender is another host with the card's address.
bool conflict(const uint8_t *p, ssize_t n, uint32_t own, const uint8_t mine[6], uint8_t sender[6])
{
    if (n < 28 || own == 0)
        return false;
    if (p[0] != 0 || p[1] != 1 || p[2] != 0x08 || p[3] != 0x00 || p[4] != 6 || p[5] != 4)
        return false;
    uint32_t spa;
    memcpy(&spa, p + 14, 4);
    if (spa != own || memcmp(p + 8, mine, 6) == 0)
        return false;
    memcpy(sender, p + 8, 6);
    return true;
}

int watchTask(int)
{
    int s = -1, echo = -1, bound = 0;
    long long last = 0;
    bool reported = false;
    while (g_hook != nullptr || g_echoHook != nullptr) {
        const char *host = netDevHostName("umac0");
        char name[IF_NAMESIZE] = "";
        if (host != nullptr)
            snprintf(name, sizeof name, "%s", host);
        int index = name[0] ? (int)if_nametoindex(name) : 0;
        if (index != bound) {
            if (s >= 0)
                syscall(SYS_close, s);
            if (echo >= 0)
                syscall(SYS_close, echo);
            s = index > 0 ? openOn(index) : -1;
            echo = s >= 0 ? openEchoOn(index) : -1;
            bound = s >= 0 ? index : 0;
        }
        pollfd p[2] = {{s, POLLIN, 0}, {echo, POLLIN, 0}};
        {
            Waiting w;
            poll(p, s >= 0 ? 2 : 0, kPollMs); // without a device: the pause before looking again
        }
        if (echo >= 0 && (p[1].revents & POLLIN))
            takeEchoes(echo);
        if (s >= 0 && ((p[0].revents | p[1].revents) & (POLLERR | POLLHUP | POLLNVAL))) {
            // the device went down or away: take the error and look again after a pause (an
            // error poll answers at once and would spin the task)
            int error = 0;
            socklen_t el = sizeof error;
            getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &el);
            if (echo >= 0)
                getsockopt(echo, SOL_SOCKET, SO_ERROR, &error, &el);
            Waiting w;
            poll(nullptr, 0, kPollMs);
            continue;
        }
        if (s < 0 || !(p[0].revents & POLLIN) || g_hook == nullptr)
            continue;
        uint8_t frame[128];
        sockaddr_ll from{};
        socklen_t fl = sizeof from;
        ssize_t n;
        while ((n = recvfrom(s, frame, sizeof frame, MSG_DONTWAIT, (sockaddr *)&from, &fl)) >= 0) {
            fl = sizeof from;
            if (from.sll_pkttype == PACKET_OUTGOING)
                continue;
            uint8_t mine[6], other[6];
            if (!ownMac(s, name, mine) || !conflict(frame, n, netDevAddress(), mine, other))
                continue;
            long long t = nowNs();
            if (reported && t - last < kQuietNs)
                continue;
            reported = true;
            last = t;
            uint32_t address;
            memcpy(&address, frame + 14, 4);
            ArpConflictHook hook = g_hook;
            if (hook != nullptr)
                hook(other, address);
        }
    }
    if (s >= 0)
        syscall(SYS_close, s);
    if (echo >= 0)
        syscall(SYS_close, echo);
    g_alive = false;
    return 0;
}

int startWatch()
{
    if (g_alive)
        return 0;
    g_alive = true;
    if (kernel().taskSpawn("tArpInput", 50, 16384, watchTask, 0) == -1) {
        g_alive = false;
        return -1;
    }
    return 0;
}

} // namespace

int arpConflictHookSet(ArpConflictHook hook)
{
    g_hook = hook;
    if (hook == nullptr)
        return 0;
    if (startWatch() != 0) {
        g_hook = nullptr;
        return -1;
    }
    return 0;
}

int icmpEchoHookSet(IcmpEchoHook hook)
{
    g_echoHook = hook;
    if (hook == nullptr)
        return 0;
    if (startWatch() != 0) {
        g_echoHook = nullptr;
        return -1;
    }
    return 0;
}
