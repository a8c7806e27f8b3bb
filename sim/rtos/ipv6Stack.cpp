// The IPv6 side of the card's interface (ipv6Lib.h): addresses through rtnetlink, IPv6 and
// router advertisements through the namespace's /proc/sys, the kernel's address notifications
// and the router advertisements read by the stack's task "tNetIp6", router solicitations sent
// by "tRtSol".
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "ipv6Lib.h"
#include "netDevInternal.h"
#include "netLib.h"
#include "rtnlMessage.h"
#include "rtosKernel.h"
#include "sockLib.h"

using namespace rtnl;

namespace {

// Keeps the IPv6 addresses, settings and router solicitation of the interface "umac0" by asking
// the host kernel, and reports changes through a table of hooks. The extern "C" calls change the
// kernel by rtnetlink messages or /proc/sys writes; the results come back as kernel notices to
// stackTask, which compares them with g_tracked and calls the hooks. The two sides share the lists
// and flags below: a call must record an address in g_programmed or g_removing before it sends its
// message, or the task would misread the notice. startStackTask is tried from several calls
// because the task needs both hooks and an attached device.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int kSolicitations = 3;
constexpr int kSolicitationInterval = 4; // seconds

struct Address {
    uint8_t bytes[16];
    bool operator==(const Address &o) const { return memcmp(bytes, o.bytes, 16) == 0; }
};

// Guards g_hooks, g_monitorRunning, g_programmed, g_removing and g_rtsolName. It is not recursive:
// hooks() and dadBase() take it themselves, so they must not be called while a Locked is alive,
// and the hooks are called without it.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
const Ip6StackHooks *g_hooks;
// Set before the task is spawned and cleared when the spawn or the task's own setup fails, so at
// most one stack task runs and a later call can try again.
bool g_monitorRunning;
std::vector<Address> g_programmed; // added by ip6AddrAdd: DAD codes of "other" addresses
std::vector<Address> g_removing; // removed by a call, not lost to a duplicate
// Raised by rtsolStart and rtsolStop. A solicitation task carries the number it was started with
// and ends when the two differ.
std::atomic<unsigned> g_rtsolGeneration;
// Set by the stack task on an accepted advertisement, cleared by rtsolStart: it is what ends the
// soliciting early.
std::atomic<bool> g_raSeen;
std::atomic<bool> g_flagsReported;
// The last flags seen, managed as 2 and other as 1, so that moFlags is called on a change and not
// for every advertisement.
std::atomic<int> g_lastFlags;
std::atomic<uint32_t> g_raDropped;
// The device whose link-local address ip6LinkLocalStart made, until IPv6 is switched off (0:
// none). Kept by the device's index: the stack task learns of a new device only from its messages.
std::atomic<int> g_linkLocalIndex;
char g_rtsolName[IF_NAMESIZE];

struct Locked {
    Locked() { pthread_mutex_lock(&g_lock); }
    ~Locked() { pthread_mutex_unlock(&g_lock); }
};

// Failure in the manner of the card's calls: the code goes to the task's errno and -1 is returned,
// so callers can write "return fail(...)".
int fail(int code)
{
    rtosKernel()->errnoSet(code);
    return -1;
}

// The host device of the stack's interface name, when the layer may change it.
const char *device(const char *ifName)
{
    // Callers that change something come through here and turn nullptr into RTOS_ENXIO. The
    // listing calls use netDevHostName directly, so reading does not depend on this permission.
    if (ifName == nullptr || netDevMibMayChange() != 0)
        return nullptr;
    return netDevHostName(ifName);
}

const char *attachedDevice() { return netDevHostName("umac0"); }

int writeConf(const char *host, const char *name, int value)
{
    char path[96];
    // snprintf returns the length it wanted to write, so a result of 96 or more means a cut path,
    // which must not be written to.
    if (snprintf(path, sizeof path, "/proc/sys/net/ipv6/conf/%s/%s", host, name) >= (int)sizeof path)
        return -1;
    return netDevSettingWrite(path, value);
}

bool contains(const std::vector<Address> &list, const Address &a)
{
    for (const Address &x : list)
        if (x == a)
            return true;
    return false;
}

// Removes one occurrence only. g_removing may hold an address twice when it was removed twice in a
// row, and each removal notice uses up one entry.
void erase(std::vector<Address> &list, const Address &a)
{
    for (size_t i = 0; i < list.size(); i++)
        if (list[i] == a) {
            list.erase(list.begin() + (long)i);
            return;
        }
}

// fe80::/10: the first byte and the top two bits of the second. fe80 and febf match (0x80 and 0xBF
// masked with 0xC0 give 0x80), fec0 does not.
bool linkLocal(const uint8_t *a) { return a[0] == 0xFE && (a[1] & 0xC0) == 0x80; }

// Adds or removes one address and returns the result of change(). With NLM_F_REPLACE, adding an
// address the device already has updates its lifetimes instead of failing. The lifetimes are not
// used for a removal.
int addressMessage(bool add, int index, const uint8_t *address, int prefixLen, uint32_t valid, uint32_t preferred)
{
    Message m;
    start(m, add ? RTM_NEWADDR : RTM_DELADDR, add ? NLM_F_CREATE | NLM_F_REPLACE : 0, sizeof(ifaddrmsg));
    ifaddrmsg *a = (ifaddrmsg *)m.body();
    a->ifa_family = AF_INET6;
    a->ifa_prefixlen = (uint8_t)prefixLen;
    a->ifa_index = (uint32_t)index;
    attribute(m, IFA_LOCAL, address, 16);
    attribute(m, IFA_ADDRESS, address, 16);
    if (add) {
        ifa_cacheinfo c{};
        c.ifa_valid = valid;
        // The kernel refuses a preferred lifetime longer than the valid one, so it is cut: valid
        // 600 with preferred infinite is sent as 600 and 600.
        c.ifa_prefered = preferred > valid ? valid : preferred;
        attribute(m, IFA_CACHEINFO, &c, sizeof c);
    }
    return change(m);
}

// An address notice's address, its flags and remaining lifetimes (-1 infinite); false without
// an address.
bool addressOf(nlmsghdr *h, uint8_t address[16], uint32_t *flags, int32_t *preferred, int32_t *valid)
{
    ifaddrmsg *a = (ifaddrmsg *)NLMSG_DATA(h);
    // Stays false when no 16-byte IFA_ADDRESS is found; the address is then not written and the
    // callers drop the message.
    bool have = false;
    *flags = a->ifa_flags;
    *preferred = *valid = -1;
    attributes(IFA_RTA(a), (int)IFA_PAYLOAD(h), [&](struct rtattr *x) {
        if (x->rta_type == IFA_ADDRESS && RTA_PAYLOAD(x) == 16) {
            memcpy(address, RTA_DATA(x), 16);
            have = true;
        } else if (x->rta_type == IFA_FLAGS && RTA_PAYLOAD(x) == 4) {
            // The header has room for only eight flag bits. IFA_FLAGS carries all 32, so it
            // replaces the value taken from the header when the kernel sends it.
            memcpy(flags, RTA_DATA(x), 4);
        } else if (x->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(x) >= sizeof(ifa_cacheinfo)) {
            // Lifetimes are seconds, with 0xFFFFFFFF for infinite: 3600 stays 3600, 0xFFFFFFFF
            // becomes -1. Without this attribute both keep the -1 set above.
            ifa_cacheinfo c;
            memcpy(&c, RTA_DATA(x), sizeof c);
            *preferred = c.ifa_prefered == kInfinite ? -1 : (int32_t)c.ifa_prefered;
            *valid = c.ifa_valid == kInfinite ? -1 : (int32_t)c.ifa_valid;
        }
    });
    return have;
}

// An address with its device's index: the dump covers the whole namespace, and callers pick out
// their own device by the index.
struct Listed {
    Ip6IfAddr entry;
    int index;
};

// The IPv6 addresses of every device of the namespace.
int listAddresses(std::vector<Listed> &out)
{
    Message m;
    start(m, RTM_GETADDR, 0, sizeof(ifaddrmsg));
    ((ifaddrmsg *)m.body())->ifa_family = AF_INET6;
    return dump(m, [&](nlmsghdr *h) {
        ifaddrmsg *a = (ifaddrmsg *)NLMSG_DATA(h);
        // The dump's callback sees each message, so anything that is not an IPv6 address is
        // skipped here.
        if (h->nlmsg_type != RTM_NEWADDR || a->ifa_family != AF_INET6)
            return;
        Listed l{};
        l.index = (int)a->ifa_index;
        l.entry.prefixLen = a->ifa_prefixlen;
        uint32_t flags = 0;
        bool have = addressOf(h, l.entry.address, &flags, &l.entry.preferred, &l.entry.valid);
        // The kernel's flags are translated one by one. solicit() takes an entry whose flags are 0
        // as one that passed DAD, so a new flag added here would also affect that choice.
        if ((flags & IFA_F_TENTATIVE) != 0)
            l.entry.flags |= IP6_ADDR_TENTATIVE;
        if ((flags & IFA_F_DADFAILED) != 0)
            l.entry.flags |= IP6_ADDR_DUPLICATED;
        if ((flags & IFA_F_DEPRECATED) != 0)
            l.entry.flags |= IP6_ADDR_DEPRECATED;
        if (have)
            out.push_back(l);
    });
}

// The parts of one IPv6 route that ip6PrefixList and ip6RouterList need: an on-link prefix has no
// gateway, a default route has prefixLen 0 and one.
struct RouteSeen {
    uint8_t destination[16];
    uint8_t gateway[16];
    int prefixLen;
    bool hasGateway;
    int oif;
    uint32_t expires; // clock ticks of the kernel (USER_HZ)
    uint8_t type;
};

int listRoutes(std::vector<RouteSeen> &out)
{
    Message m;
    start(m, RTM_GETROUTE, 0, sizeof(rtmsg));
    ((rtmsg *)m.body())->rtm_family = AF_INET6;
    return dump(m, [&](nlmsghdr *h) {
        rtmsg *rt = (rtmsg *)NLMSG_DATA(h);
        // Only the main table counts. The kernel keeps the routes to its own addresses and the
        // multicast routes in the local table, which would otherwise show up as prefixes.
        if (h->nlmsg_type != RTM_NEWROUTE || rt->rtm_family != AF_INET6 || rt->rtm_table != RT_TABLE_MAIN)
            return;
        RouteSeen r{};
        r.prefixLen = rt->rtm_dst_len;
        r.type = rt->rtm_type;
        // A default route comes without RTA_DST, so its destination stays all zeros beside a
        // prefixLen of 0; a route without RTA_GATEWAY keeps hasGateway false.
        attributes(RTM_RTA(rt), (int)RTM_PAYLOAD(h), [&](struct rtattr *x) {
            if (x->rta_type == RTA_DST && RTA_PAYLOAD(x) == 16)
                memcpy(r.destination, RTA_DATA(x), 16);
            else if (x->rta_type == RTA_GATEWAY && RTA_PAYLOAD(x) == 16) {
                memcpy(r.gateway, RTA_DATA(x), 16);
                r.hasGateway = true;
            } else if (x->rta_type == RTA_OIF && RTA_PAYLOAD(x) == 4)
                memcpy(&r.oif, RTA_DATA(x), 4);
            else if (x->rta_type == RTA_CACHEINFO && RTA_PAYLOAD(x) >= sizeof(rta_cacheinfo)) {
                rta_cacheinfo c;
                memcpy(&c, RTA_DATA(x), sizeof c);
                r.expires = c.rta_expires;
            }
        });
        out.push_back(r);
    });
}

// Asks by SIOCGIFHWADDR on a socket opened just for this. On failure mac is left as it was, which
// solicit() relies on when it passes a place inside its packet.
bool macOf(const char *host, uint8_t mac[6])
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq q{};
    // At most IFNAMSIZ - 1 bytes are copied into the zeroed request, so the name keeps its ending
    // zero.
    size_t n = strnlen(host, IFNAMSIZ - 1);
    memcpy(q.ifr_name, host, n);
    bool ok = syscall(SYS_ioctl, s, SIOCGIFHWADDR, &q) == 0;
    if (ok)
        memcpy(mac, q.ifr_hwaddr.sa_data, 6);
    hostClose(s);
    return ok;
}

// Removes a listed address by a call (so that its removal is not taken for a duplicate).
int removeListed(const Listed &l)
{
    Address a;
    memcpy(a.bytes, l.entry.address, 16);
    {
        Locked hold;
        // Recorded before the message goes out, because the stack task may get the notice as soon
        // as the kernel has acted. A tentative address not listed here would be reported as a
        // duplicate.
        g_removing.push_back(a);
        // Once removed it is no longer the caller's own: if the same address later comes from an
        // advertisement, dadBase must give it the stateless codes.
        erase(g_programmed, a);
    }
    return addressMessage(false, l.index, l.entry.address, l.entry.prefixLen, 0, 0);
}

// ---------------------------------------------------------------- the stack's task

struct Tracked {
    Address a;
    bool tentative, failed, deprecated;
};

// The state of each address at its last notice. addressNotice needs it because a notice tells only
// the present state, while the hooks are told of changes.
std::vector<Tracked> g_tracked; // only the stack's task

const Ip6StackHooks *hooks()
{
    Locked hold;
    return g_hooks;
}

// The first of three consecutive DAD codes for the kind of address: the base means DAD is running,
// base + 1 passed, base + 2 duplicate. Link-local is tested first, so a link-local address set
// through ip6AddrAdd still gets the link-local codes.
int dadBase(const Address &a)
{
    if (linkLocal(a.bytes))
        return IP6_DAD_LINK_LOCAL;
    Locked hold;
    return contains(g_programmed, a) ? IP6_DAD_OTHER : IP6_DAD_STATELESS;
}

// Whether the device is up now (the kernel drops its addresses when it goes down).
bool deviceUp(int index)
{
    char name[IF_NAMESIZE];
    int s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Index 0, which stackTask uses for "no device", has no name and so counts as down.
    if (s < 0 || if_indextoname((unsigned)index, name) == nullptr) {
        if (s >= 0)
            hostClose(s);
        return false;
    }
    ifreq r{};
    memcpy(r.ifr_name, name, strnlen(name, IF_NAMESIZE - 1));
    bool up = syscall(SYS_ioctl, s, SIOCGIFFLAGS, &r) == 0 && (r.ifr_flags & IFF_UP) != 0;
    hostClose(s);
    return up;
}

// Turns one address notice into hook calls. The address is looked up in g_tracked: unknown means
// added, known means a change of DAD state, lifetime or deprecation, and RTM_DELADDR ends the
// tracking. Runs in the stack's task only, since g_tracked has no lock.
void addressNotice(nlmsghdr *h, int index)
{
    ifaddrmsg *m = (ifaddrmsg *)NLMSG_DATA(h);
    // The link group also brings messages that are not about addresses, such as RTM_DELLINK; they
    // fail the family test here.
    if (m->ifa_family != AF_INET6 || (int)m->ifa_index != index)
        return;
    Address a{};
    uint32_t flags = 0;
    int32_t preferred, valid;
    bool have = addressOf(h, a.bytes, &flags, &preferred, &valid);
    const Ip6StackHooks *k = hooks();
    if (!have || k == nullptr)
        return;
    char name[] = "umac0", text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, a.bytes, text, sizeof text);
    int prefix = m->ifa_prefixlen, base = dadBase(a);
    // i equal to g_tracked.size() stands for "not known yet" in everything below.
    size_t i = 0;
    while (i < g_tracked.size() && !(g_tracked[i].a == a))
        i++;
    if (h->nlmsg_type == RTM_DELADDR) {
        bool byCall;
        {
            Locked hold;
            byCall = contains(g_removing, a);
            // The mark is used up by this notice. Left in the list, it would hide a real duplicate
            // of the same address later on.
            erase(g_removing, a);
        }
        // An address already reported as failed is not reported a second time when the kernel
        // drops it. A tentative link-local address that vanishes while the device is up, without a
        // call, gives IP6_DAD_LINK_LOCAL + 2.
        if (i < g_tracked.size()) {
            // The kernel drops a non-permanent address that found a duplicate; one still in
            // its DAD when the device went down is only removed.
            if (g_tracked[i].tentative && !g_tracked[i].failed && !byCall && k->dadState != nullptr && deviceUp(index))
                k->dadState(name, text, prefix, base + 2);
            g_tracked.erase(g_tracked.begin() + (long)i);
        }
        if (k->addressUpdate != nullptr)
            k->addressUpdate(name, text, IP6_ADDR_REMOVED, prefix, 0);
        return;
    }
    if (h->nlmsg_type != RTM_NEWADDR)
        return;
    bool tentative = (flags & IFA_F_TENTATIVE) != 0, failed = (flags & IFA_F_DADFAILED) != 0;
    bool deprecated = (flags & IFA_F_DEPRECATED) != 0;
    // First sight of the address: the hook hears that it was added, then its DAD state. A failure
    // outweighs the tentative flag, and an address that needs no DAD, or is past it, reports base
    // + 1 at once.
    if (i == g_tracked.size()) {
        g_tracked.push_back({a, tentative, failed, deprecated});
        if (k->addressUpdate != nullptr)
            k->addressUpdate(name, text, IP6_ADDR_ADDED, prefix, 0);
        if (k->dadState != nullptr)
            k->dadState(name, text, prefix, base + (failed ? 2 : tentative ? 0 : 1));
        return;
    }
    Tracked &t = g_tracked[i];
    // Only the step into failure is reported, not each later notice that repeats the flag.
    if (failed && !t.failed) {
        if (k->dadState != nullptr)
            k->dadState(name, text, prefix, base + 2);
    } else if (!failed && t.tentative && !tentative) {
        // Tentative before and not now, without a failure: DAD has passed.
        if (k->dadState != nullptr)
            k->dadState(name, text, prefix, base + 1);
    } else if (!failed && !tentative && k->addressUpdate != nullptr) {
        // No DAD news, so the notice is about something else, such as new lifetimes. It is passed
        // on as an addition, or as a deprecation in the one notice where that flag first appears.
        k->addressUpdate(name, text, deprecated && !t.deprecated ? IP6_ADDR_DEPRECATED_NOW : IP6_ADDR_ADDED, prefix, 0);
    }
    // Stored last, because the tests above compare the notice with the previous state.
    t.tentative = tentative;
    t.failed = failed;
    t.deprecated = deprecated;
}

// Reads one packet from the raw socket, checks it and passes on the M and O flags when they are
// news. The kernel handles its own copy of the advertisement; this one serves the hooks and stops
// the soliciting.
void advertisement(int s)
{
    uint8_t packet[1500];
    char control[128];
    sockaddr_in6 from{};
    iovec v = {packet, sizeof packet};
    msghdr h{};
    h.msg_name = &from;
    h.msg_namelen = sizeof from;
    h.msg_iov = &v;
    h.msg_iovlen = 1;
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    // Does not wait: this task runs holding the kernel's lock again, and a wait here would keep
    // it.
    ssize_t n = recvmsg(s, &h, MSG_DONTWAIT);
    if (n <= 0)
        return;
    // Without a hop limit message the value stays -1, which fails the test for 255. A hop limit of
    // 255 shows that no router has forwarded the packet, since each one lowers it.
    int hops = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c))
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT && c->cmsg_len >= CMSG_LEN(sizeof(int)))
            memcpy(&hops, CMSG_DATA(c), sizeof hops);
    Ra6Info info;
    // A router advertisement comes from a link-local router address with hop limit 255.
    if (hops != 255 || !linkLocal(from.sin6_addr.s6_addr) || ra6Parse(packet, (size_t)n, &info) != 0) {
        g_raDropped++;
        return;
    }
    g_raSeen = true;
    // Managed alone gives 2, other alone 1, both 3.
    int flags = (info.managed ? 2 : 0) | (info.other ? 1 : 0);
    const Ip6StackHooks *k = hooks();
    // The first advertisement after rtsolStart is reported whatever its flags. In that case the ||
    // skips the second exchange, so g_lastFlags still holds the old value and is stored below.
    if ((!g_flagsReported.exchange(true) || g_lastFlags.exchange(flags) != flags) && k != nullptr &&
        k->moFlags != nullptr)
        k->moFlags(info.managed, info.other);
    g_lastFlags = flags;
}

// A raw ICMPv6 socket for one device, used by the stack task to read advertisements and by
// rtsolTask to send solicitations. The caller closes it; -1 when it cannot be opened.
int rawIcmp(const char *host)
{
    int s = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (s < 0)
        return -1;
    setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, host, (socklen_t)strnlen(host, IF_NAMESIZE));
    int on = 1, hops = 255;
    // Makes the kernel hand over each packet's hop limit as a control message; without it
    // advertisement() would drop everything.
    setsockopt(s, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    // Receivers of neighbour discovery messages ignore those whose hop limit is not 255, and the
    // default for multicast is 1.
    setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    setsockopt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);
    icmp6_filter f;
    // Everything is blocked first and router advertisements let through, so other ICMPv6 traffic
    // does not wake the stack task.
    ICMP6_FILTER_SETBLOCKALL(&f);
    ICMP6_FILTER_SETPASS(ND_ROUTER_ADVERT, &f);
    setsockopt(s, IPPROTO_ICMPV6, ICMP6_FILTER, &f, sizeof f);
    return s;
}

// The link-local address made from the device's MAC address, afresh: one already there is
// removed first, so that DAD runs again.
int makeLinkLocal(const char *host)
{
    uint8_t mac[6];
    if (!macOf(host, mac))
        return fail(RTOS_ENXIO);
    Address own{};
    // The interface identifier is the MAC address with ff:fe in the middle and the 0x02 bit of the
    // first byte flipped: 02:11:22:33:44:55 gives fe80::11:22ff:fe33:4455.
    own.bytes[0] = 0xFE;
    own.bytes[1] = 0x80;
    own.bytes[8] = (uint8_t)(mac[0] ^ 0x02);
    own.bytes[9] = mac[1];
    own.bytes[10] = mac[2];
    own.bytes[11] = 0xFF;
    own.bytes[12] = 0xFE;
    memcpy(own.bytes + 13, mac + 3, 3);
    int index = (int)if_nametoindex(host);
    std::vector<Listed> now;
    if (listAddresses(now) != 0)
        return fail(RTOS_EIO);
    for (const Listed &l : now)
        if (l.index == index && linkLocal(l.entry.address))
            removeListed(l);
    // Infinite lifetimes make it a permanent address, so it does not run out by itself.
    return addressMessage(true, index, own.bytes, 64, kInfinite, kInfinite) == 0 ? 0 : fail(RTOS_EIO);
}

int stackTask(int)
{
    const char *host = attachedDevice();
    int index = host != nullptr ? (int)if_nametoindex(host) : 0;
    int nl = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Address notices for the hooks, and link notices to see the device come up again.
    local.nl_groups = RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
    int raw = host != nullptr ? rawIcmp(host) : -1;
    if (index == 0 || nl < 0 || bind(nl, (sockaddr *)&local, sizeof local) != 0) {
        if (nl >= 0)
            hostClose(nl);
        if (raw >= 0)
            hostClose(raw);
        Locked hold;
        // Gives up the claim made by startStackTask, so that the next call which needs the task
        // can start it.
        g_monitorRunning = false;
        return -1;
    }
    // What the interface holds already is known, not news.
    std::vector<Listed> now;
    // Listed after the socket has joined its groups: a change that falls between the two is still
    // waiting as a notice, while the other order could lose it.
    listAddresses(now);
    for (const Listed &l : now)
        if (l.index == index) {
            Tracked t{};
            memcpy(t.a.bytes, l.entry.address, 16);
            t.tentative = (l.entry.flags & IP6_ADDR_TENTATIVE) != 0;
            t.failed = (l.entry.flags & IP6_ADDR_DUPLICATED) != 0;
            g_tracked.push_back(t);
        }
    bool up = deviceUp(index);
    std::vector<char> buffer(16384);
    for (;;) {
        pollfd p[2] = {{nl, POLLIN, 0}, {raw, POLLIN, 0}};
        // The kernel's lock is given up only for the wait, so other tasks can run; the packets,
        // g_tracked and the hooks are handled with it held.
        rtosKernel()->taskReleaseLock();
        int n = poll(p, raw >= 0 ? 2 : 1, -1);
        rtosKernel()->taskRelock();
        if (n <= 0)
            continue;
        if (raw >= 0 && (p[1].revents & POLLIN) != 0)
            advertisement(raw);
        if ((p[0].revents & POLLIN) == 0)
            continue;
        ssize_t got = recv(nl, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // The device attached may have changed: what was known of the last one is forgotten.
        host = attachedDevice();
        int now = host != nullptr ? (int)if_nametoindex(host) : 0;
        // A device made anew under the same name has another index, so it counts as a change too.
        // With no device the index is 0 and no address notice matches until one comes back.
        if (now != index) {
            g_tracked.clear();
            index = now;
            up = deviceUp(index);
            // The advertisements' socket is bound to the device: one for the new one.
            if (raw >= 0)
                hostClose(raw);
            raw = host != nullptr ? rawIcmp(host) : -1;
        }
        // NLMSG_NEXT lowers got as it moves on. The test got > 0 comes first, because a failed
        // read's -1 would turn into a huge unsigned length in NLMSG_OK.
        for (nlmsghdr *h = (nlmsghdr *)buffer.data(); got > 0 && NLMSG_OK(h, (unsigned)got); h = NLMSG_NEXT(h, got)) {
            if (h->nlmsg_type != RTM_NEWLINK) {
                addressNotice(h, index);
                continue;
            }
            ifinfomsg *link = (ifinfomsg *)NLMSG_DATA(h);
            if (link->ifi_index != index)
                continue;
            // Up again: the link-local address the kernel dropped with the device comes back
            // (its DAD runs again), as the addresses it kept.
            bool nowUp = (link->ifi_flags & IFF_UP) != 0;
            // Only on the step from down to up. Link notices come for other changes too, and
            // making the address on each of them would remove it and start its DAD again.
            if (nowUp && !up && g_linkLocalIndex.load() == index && host != nullptr)
                makeLinkLocal(host);
            up = nowUp;
        }
    }
}

// Starts the task once its needs are met: hooks set and a device attached. Otherwise it does
// nothing, so the calls below may use it freely, in whatever order they come.
void startStackTask()
{
    {
        Locked hold;
        if (g_monitorRunning || g_hooks == nullptr || attachedDevice() == nullptr)
            return;
        g_monitorRunning = true;
    }
    if (rtosKernel()->taskSpawn("tNetIp6", 50, 16384, stackTask, 0) == -1) {
        Locked hold;
        g_monitorRunning = false;
    }
}

// ---------------------------------------------------------------- router solicitation

int solicit(int s, const char *host)
{
    // A router solicitation (8 bytes) followed by a source link-layer option: type 1, length 1 in
    // units of 8 bytes, then the MAC address from byte 10. The checksum is left zero, as the
    // kernel fills it in for ICMPv6 sockets.
    uint8_t m[16] = {ND_ROUTER_SOLICIT, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    size_t length = 8;
    std::vector<Listed> now;
    int index = (int)if_nametoindex(host);
    listAddresses(now);
    // The source link-layer option only from an address that passed DAD.
    for (const Listed &l : now)
        if (l.index == index && linkLocal(l.entry.address) && l.entry.flags == 0 && macOf(host, m + 10)) {
            // Only now does the option count: without a usable address, or if the MAC address
            // cannot be read, the first 8 bytes go out alone.
            length = 16;
            break;
        }
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "ff02::2", &to.sin6_addr);
    // ff02::2 reaches all routers on one link, so the kernel has to be told which link.
    to.sin6_scope_id = (uint32_t)index;
    return sendto(s, m, length, 0, (sockaddr *)&to, sizeof to) == (ssize_t)length ? 0 : -1;
}

// Up to three solicitations four seconds apart, at about 0, 4 and 8 seconds. If no advertisement
// has been seen after 12 seconds, rsFinished is called.
int rtsolTask(int generation)
{
    char name[IF_NAMESIZE];
    {
        Locked hold;
        // Copied under the lock, since a later rtsolStart rewrites the name while this task is
        // still using it.
        memcpy(name, g_rtsolName, sizeof name);
    }
    const char *host = device(name);
    int s = host != nullptr ? rawIcmp(host) : -1;
    const Ip6StackHooks *k = hooks();
    int perSecond = k != nullptr && k->ticksPerSecond > 0 ? k->ticksPerSecond : 100;
    for (int i = 0; i < kSolicitations && s >= 0; i++) {
        if (g_rtsolGeneration != (unsigned)generation || g_raSeen)
            break;
        solicit(s, host);
        for (int second = 0; second < kSolicitationInterval; second++) {
            // Sleeps second by second, so a stop or an advertisement is noticed within about a
            // second. The break leaves only the inner loop; the test at the top of the outer one
            // ends the rest.
            rtosKernel()->taskDelay(perSecond);
            if (g_rtsolGeneration != (unsigned)generation || g_raSeen)
                break;
        }
    }
    if (s >= 0)
        hostClose(s);
    // Fetched again, because the hooks may have been replaced during the seconds of waiting.
    k = hooks();
    // A task that was stopped or overtaken by a newer rtsolStart ends silently, so the hook hears
    // only of the run that is current.
    if (g_rtsolGeneration == (unsigned)generation && !g_raSeen && k != nullptr && k->rsFinished != nullptr)
        k->rsFinished(name);
    return 0;
}

} // namespace

extern "C" {

int ip6IfEnable(const char *ifName, int on)
{
    const char *host = device(ifName);
    if (host == nullptr)
        return fail(RTOS_ENXIO);
    // The link-local address is the stack's call; router advertisements wait to be accepted.
    writeConf(host, "addr_gen_mode", 1);
    writeConf(host, "accept_ra", 0);
    // The addresses set without lifetimes stay while the device is down, as the card's stack
    // keeps them (the kernel drops the others and the link-local address).
    writeConf(host, "keep_addr_on_down", 1);
    if (!on)
        g_linkLocalIndex = 0;
    // Switched off, the kernel drops every address: removed by the call, not lost to a
    // duplicate (one still in its DAD).
    std::vector<Address> dropped;
    // The listing has to come before the switch-off, after which the addresses are gone from the
    // kernel.
    std::vector<Listed> now;
    int index = (int)if_nametoindex(host);
    if (!on && listAddresses(now) == 0)
        for (const Listed &l : now)
            if (l.index == index) {
                Address a;
                memcpy(a.bytes, l.entry.address, 16);
                dropped.push_back(a);
            }
    {
        Locked hold;
        for (const Address &a : dropped) {
            g_removing.push_back(a);
            erase(g_programmed, a);
        }
    }
    if (writeConf(host, "disable_ipv6", on ? 0 : 1) != 0) {
        Locked hold;
        // The addresses stay after all, so their marks are taken back; otherwise a later loss to a
        // duplicate would pass for a removal by call.
        for (const Address &a : dropped)
            erase(g_removing, a);
        return fail(RTOS_EIO);
    }
    if (on)
        startStackTask();
    return 0;
}

// Removes every address of the interface, the link-local one included, while IPv6 stays switched
// on. g_linkLocalIndex is kept, so the link-local address is made again when the device next goes
// down and up.
int ip6IfFlush(const char *ifName)
{
    const char *host = device(ifName);
    if (host == nullptr)
        return fail(RTOS_ENXIO);
    int index = (int)if_nametoindex(host);
    std::vector<Listed> now;
    if (listAddresses(now) != 0)
        return fail(RTOS_EIO);
    for (const Listed &l : now)
        if (l.index == index)
            removeListed(l);
    return 0;
}

int ip6LinkLocalStart(const char *ifName)
{
    const char *host = device(ifName);
    uint8_t mac[6];
    if (host == nullptr || !macOf(host, mac))
        return fail(RTOS_ENXIO);
    // Started before the address is made, so that the task has a chance to follow its DAD from the
    // beginning.
    startStackTask();
    if (makeLinkLocal(host) != 0)
        return -1;
    // Remembered only after success; from now on the stack task makes the address again each time
    // this device comes up.
    g_linkLocalIndex = (int)if_nametoindex(host);
    return 0;
}

int ip6AddrAdd(const char *ifName, const uint8_t address[16], int prefixLen, uint32_t valid, uint32_t preferred)
{
    const char *host = device(ifName);
    if (host == nullptr)
        return fail(RTOS_ENXIO);
    if (address == nullptr || prefixLen < 0 || prefixLen > 128)
        return fail(RTOS_EINVAL);
    Address a;
    memcpy(a.bytes, address, 16);
    {
        Locked hold;
        // Listed before the kernel is asked, so that the first notice already finds it and reports
        // it with the "other" codes. Adding it again to change its lifetimes does not list it
        // twice.
        if (!contains(g_programmed, a))
            g_programmed.push_back(a);
    }
    startStackTask();
    // A prefix length of 0 is taken as a single address, 128.
    if (addressMessage(true, (int)if_nametoindex(host), address, prefixLen == 0 ? 128 : prefixLen, valid, preferred) !=
        0)
        return fail(errno == EEXIST ? RTOS_EADDRINUSE : RTOS_EINVAL);
    return 0;
}

int ip6AddrDelete(const char *ifName, const uint8_t address[16])
{
    const char *host = device(ifName);
    if (host == nullptr)
        return fail(RTOS_ENXIO);
    if (address == nullptr)
        return fail(RTOS_EINVAL);
    int index = (int)if_nametoindex(host);
    std::vector<Listed> now;
    if (listAddresses(now) != 0)
        return fail(RTOS_EIO);
    // Works from the listed entry because the kernel removes an address only when the prefix
    // length matches too, and the caller gives none.
    for (const Listed &l : now)
        if (l.index == index && memcmp(l.entry.address, address, 16) == 0)
            return removeListed(l) == 0 ? 0 : fail(RTOS_EIO);
    return fail(RTOS_EADDRNOTAVAIL);
}

int ip6AcceptRaSet(const char *ifName, int value)
{
    const char *host = device(ifName);
    if (host == nullptr)
        return fail(RTOS_ENXIO);
    // Any value but 0 is written as 1, so 2 does not reach the kernel as its own mode.
    return writeConf(host, "accept_ra", value != 0 ? 1 : 0) == 0 ? 0 : fail(RTOS_EIO);
}

// Fills at most max entries but returns how many there are: with 5 addresses and max 3, three are
// written and 5 is returned. A null out just counts. An unknown interface gives 0, not an error.
int ip6AddrList(const char *ifName, Ip6IfAddr *out, int max)
{
    const char *host = ifName != nullptr ? netDevHostName(ifName) : nullptr;
    if (host == nullptr)
        return 0;
    int index = (int)if_nametoindex(host);
    std::vector<Listed> now;
    if (listAddresses(now) != 0)
        return fail(RTOS_EIO);
    int n = 0;
    for (const Listed &l : now)
        if (l.index == index) {
            if (out != nullptr && n < max)
                out[n] = l.entry;
            n++;
        }
    return n;
}

int ip6PrefixList(const char *ifName, Ip6Prefix *out, int max)
{
    const char *host = ifName != nullptr ? netDevHostName(ifName) : nullptr;
    if (host == nullptr)
        return 0;
    int index = (int)if_nametoindex(host);
    std::vector<RouteSeen> routes;
    if (listRoutes(routes) != 0)
        return fail(RTOS_EIO);
    // A prefix the kernel routes twice (its address's route and an advertisement's) is one.
    std::vector<const RouteSeen *> seen;
    // On-link prefixes only: no gateway, no default route (0), no single host (128), no multicast
    // (ff00::/8). The link-local prefix fe80::/64 passes these tests and is listed too. seen
    // points into routes, which must stay unchanged until the copy below.
    for (const RouteSeen &r : routes)
        if (r.oif == index && !r.hasGateway && r.type == RTN_UNICAST && r.prefixLen > 0 && r.prefixLen < 128 &&
            r.destination[0] != 0xFF && std::none_of(seen.begin(), seen.end(), [&](const RouteSeen *s) {
                return s->prefixLen == r.prefixLen && memcmp(s->destination, r.destination, 16) == 0;
            }))
            seen.push_back(&r);
    int n = 0;
    for (const RouteSeen *r : seen) {
        if (out != nullptr && n < max) {
            memcpy(out[n].prefix, r->destination, 16);
            out[n].prefixLen = r->prefixLen;
        }
        n++;
    }
    return n;
}

int ip6RouterList(Ip6Router *out, int max)
{
    const char *host = attachedDevice();
    if (host == nullptr)
        return 0;
    int index = (int)if_nametoindex(host);
    std::vector<RouteSeen> routes;
    if (listRoutes(routes) != 0)
        return fail(RTOS_EIO);
    // The kernel gives the remaining time in its clock ticks: 180000 ticks at 100 a second are a
    // lifetime of 1800. A route without an expiry has 0 there and reads as lifetime 0.
    long perSecond = sysconf(_SC_CLK_TCK);
    int n = 0;
    for (const RouteSeen &r : routes)
        if (r.oif == index && r.hasGateway && r.prefixLen == 0) {
            if (out != nullptr && n < max) {
                memcpy(out[n].address, r.gateway, 16);
                out[n].lifetime = (int32_t)(r.expires / (perSecond > 0 ? perSecond : 100));
                memset(out[n].ifName, 0, sizeof out[n].ifName);
                memcpy(out[n].ifName, "umac0", 5);
            }
            n++;
        }
    return n;
}

int ip6StackHooksSet(const Ip6StackHooks *k)
{
    {
        Locked hold;
        // Only the pointer is kept, so the caller's table has to outlive its use by the tasks. A
        // null pointer stops the reports but not a task that is already running.
        g_hooks = k;
    }
    startStackTask();
    return 0;
}

int rtsolStart(const char *ifName)
{
    if (device(ifName) == nullptr)
        return fail(RTOS_ENXIO);
    unsigned generation;
    {
        Locked hold;
        memset(g_rtsolName, 0, sizeof g_rtsolName);
        // ifName cannot be null here, because device() has refused that already. At most 15 bytes
        // are copied after the memset, which leaves the ending zero.
        memcpy(g_rtsolName, ifName, strnlen(ifName, sizeof g_rtsolName - 1));
        // The new number ends an earlier solicitation task, and the flags are cleared with it so
        // that this run waits for an advertisement of its own.
        generation = ++g_rtsolGeneration;
        g_raSeen = false;
        g_flagsReported = false;
    }
    startStackTask();
    return rtosKernel()->taskSpawn("tRtSol", 60, 16384, rtsolTask, (int)generation) == -1 ? fail(RTOS_ENOMEM) : 0;
}

// Does not wait for the task: it sees the changed number within about a second, closes its socket
// and ends without calling rsFinished.
int rtsolStop(void)
{
    g_rtsolGeneration++;
    return 0;
}

// Counts the packets advertisement() refused for their hop limit, source or content; nothing here
// sets it back to 0.
uint32_t ra6Dropped(void) { return g_raDropped; }

} // extern "C"
