// The card's network device (netLib.h): a host device of a network namespace of its own that
// stands for the stack's interface "umac0". Its addresses, routes and ARP table are changed
// through rtnetlink, and only while the process is still in the namespace it was attached in.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
// (after net/if.h: the kernel headers then leave its definitions alone)
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "endLib.h"
#include "netDevInternal.h"
#include "netLib.h"
#include "rtnlMessage.h"
#include "rtosKernel.h"
#include "sockLib.h"

namespace {

constexpr char kStackName[] = "umac0";
// The driver's request that restarts it with its new station address.
constexpr int kDriverAddressRestart = (int)0xC0046913u;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
char g_host[IF_NAMESIZE];
bool g_attached;
dev_t g_nsDev;
ino_t g_nsIno;
uint32_t g_address; // network order, 0 when none
uint32_t g_mask; // network order

struct Locked {
    Locked() { pthread_mutex_lock(&g_lock); }
    ~Locked() { pthread_mutex_unlock(&g_lock); }
};

// The process is in a network namespace other than the machine's (that of pid 1): told by
// their namespace files, or where pid 1's cannot be read (a process of another user
// namespace) by their per-namespace device lists, whose inodes are the namespaces' own.
bool ownNamespace(struct stat *self)
{
    struct stat machine;
    bool byNamespace = stat("/proc/1/ns/net", &machine) == 0;
    if (byNamespace) {
        if (stat("/proc/self/ns/net", self) != 0)
            return false;
    } else if (stat("/proc/1/net/dev", &machine) != 0 || stat("/proc/self/net/dev", self) != 0) {
        return false;
    }
    return machine.st_dev != self->st_dev || machine.st_ino != self->st_ino;
}

// Changes are made only to the device attached, in the namespace it was attached in.
bool mayChange()
{
    if (!g_attached)
        return false;
    struct stat self;
    return ownNamespace(&self) && self.st_dev == g_nsDev && self.st_ino == g_nsIno;
}

int stackFail(int code)
{
    rtosKernel()->errnoSet(code);
    return -1;
}

using namespace rtnl;

int prefixOf(uint32_t mask)
{
    uint32_t h = ntohl(mask);
    int n = 0;
    while (n < 32 && (h & (0x80000000u >> n)) != 0)
        n++;
    return n;
}

uint32_t classMask(uint32_t address)
{
    uint32_t h = ntohl(address);
    if ((h & 0x80000000u) == 0)
        return htonl(0xFF000000u);
    if ((h & 0xC0000000u) == 0x80000000u)
        return htonl(0xFFFF0000u);
    return htonl(0xFFFFFF00u);
}

int addressChange(bool add, int index, uint32_t address, uint32_t mask)
{
    Message m;
    start(m, add ? RTM_NEWADDR : RTM_DELADDR, add ? NLM_F_CREATE | NLM_F_REPLACE : 0, sizeof(ifaddrmsg));
    ifaddrmsg *a = (ifaddrmsg *)m.body();
    a->ifa_family = AF_INET;
    a->ifa_prefixlen = (uint8_t)prefixOf(mask);
    a->ifa_index = (uint32_t)index;
    attribute(m, IFA_LOCAL, &address, 4);
    attribute(m, IFA_ADDRESS, &address, 4);
    if (add && a->ifa_prefixlen < 31) {
        uint32_t broadcast = address | ~mask;
        attribute(m, IFA_BROADCAST, &broadcast, 4);
    }
    return change(m);
}

int flushAddresses(int index)
{
    struct Found {
        uint32_t address, mask;
    };
    std::vector<Found> found;
    Message m;
    start(m, RTM_GETADDR, 0, sizeof(ifaddrmsg));
    ((ifaddrmsg *)m.body())->ifa_family = AF_INET;
    int r = dump(m, [&](nlmsghdr *h) {
        ifaddrmsg *a = (ifaddrmsg *)NLMSG_DATA(h);
        if (h->nlmsg_type != RTM_NEWADDR || a->ifa_family != AF_INET || (int)a->ifa_index != index)
            return;
        Found f = {0, a->ifa_prefixlen == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - a->ifa_prefixlen))};
        attributes(IFA_RTA(a), (int)IFA_PAYLOAD(h), [&](struct rtattr *x) {
            if (x->rta_type == IFA_LOCAL)
                memcpy(&f.address, RTA_DATA(x), 4);
        });
        found.push_back(f);
    });
    for (const Found &f : found)
        addressChange(false, index, f.address, f.mask);
    return r;
}

struct Route {
    rtmsg head;
    uint32_t destination;
    uint32_t gateway;
    bool hasGateway;
};

int routeMessage(bool add, const Route &r, int index)
{
    Message m;
    start(m, add ? RTM_NEWROUTE : RTM_DELROUTE, add ? NLM_F_CREATE | NLM_F_REPLACE : 0, sizeof(rtmsg));
    *(rtmsg *)m.body() = r.head;
    if (r.head.rtm_dst_len > 0)
        attribute(m, RTA_DST, &r.destination, 4);
    if (r.hasGateway)
        attribute(m, RTA_GATEWAY, &r.gateway, 4);
    attribute(m, RTA_OIF, &index, 4);
    return change(m);
}

int flushRoutes(int index)
{
    std::vector<Route> found;
    Message m;
    start(m, RTM_GETROUTE, 0, sizeof(rtmsg));
    ((rtmsg *)m.body())->rtm_family = AF_INET;
    int r = dump(m, [&](nlmsghdr *h) {
        rtmsg *rt = (rtmsg *)NLMSG_DATA(h);
        if (h->nlmsg_type != RTM_NEWROUTE || rt->rtm_family != AF_INET || rt->rtm_table != RT_TABLE_MAIN)
            return;
        Route route;
        memset(&route, 0, sizeof route);
        route.head = *rt;
        int oif = 0;
        attributes(RTM_RTA(rt), (int)RTM_PAYLOAD(h), [&](struct rtattr *x) {
            if (x->rta_type == RTA_OIF)
                memcpy(&oif, RTA_DATA(x), 4);
            else if (x->rta_type == RTA_DST)
                memcpy(&route.destination, RTA_DATA(x), 4);
            else if (x->rta_type == RTA_GATEWAY) {
                memcpy(&route.gateway, RTA_DATA(x), 4);
                route.hasGateway = true;
            }
        });
        if (oif == index)
            found.push_back(route);
    });
    for (const Route &route : found)
        routeMessage(false, route, index);
    return r;
}

int setLink(int index, bool up, const uint8_t *mac)
{
    Message m;
    start(m, RTM_NEWLINK, 0, sizeof(ifinfomsg));
    ifinfomsg *i = (ifinfomsg *)m.body();
    i->ifi_family = AF_UNSPEC;
    i->ifi_index = index;
    i->ifi_change = IFF_UP;
    i->ifi_flags = up ? IFF_UP : 0;
    if (mac != nullptr)
        attribute(m, IFLA_ADDRESS, mac, 6);
    return change(m);
}

int flushNeighbours(int index)
{
    std::vector<uint32_t> found;
    Message m;
    start(m, RTM_GETNEIGH, 0, sizeof(ndmsg));
    ((ndmsg *)m.body())->ndm_family = AF_INET;
    int r = dump(m, [&](nlmsghdr *h) {
        ndmsg *n = (ndmsg *)NLMSG_DATA(h);
        if (h->nlmsg_type != RTM_NEWNEIGH || n->ndm_family != AF_INET || n->ndm_ifindex != index ||
            (n->ndm_state & (NUD_PERMANENT | NUD_NOARP)) != 0)
            return;
        attributes((struct rtattr *)((char *)n + NLMSG_ALIGN(sizeof(ndmsg))), (int)RTM_PAYLOAD(h),
                   [&](struct rtattr *x) {
                       if (x->rta_type == NDA_DST) {
                           uint32_t a;
                           memcpy(&a, RTA_DATA(x), 4);
                           found.push_back(a);
                       }
                   });
    });
    for (uint32_t a : found) {
        Message d;
        start(d, RTM_DELNEIGH, 0, sizeof(ndmsg));
        ndmsg *n = (ndmsg *)d.body();
        n->ndm_family = AF_INET;
        n->ndm_ifindex = index;
        attribute(d, NDA_DST, &a, 4);
        change(d);
    }
    return r;
}

int hostIndex() { return (int)if_nametoindex(g_host); }

bool isStackName(const char *name) { return name != nullptr && strcmp(name, kStackName) == 0; }

bool parse(const char *text, uint32_t *out) { return text != nullptr && inet_pton(AF_INET, text, out) == 1; }

// A route's destination: "0" is the default route; a network route takes the class mask.
bool destinationOf(const char *text, bool network, uint32_t *destination, int *prefix)
{
    if (text != nullptr && strcmp(text, "0") == 0) {
        *destination = 0;
        *prefix = 0;
        return true;
    }
    if (!parse(text, destination))
        return false;
    *prefix = network ? prefixOf(classMask(*destination)) : 32;
    return true;
}

int routeCall(bool add, const char *destinationText, const char *gatewayText, bool network)
{
    Locked hold;
    if (!mayChange())
        return stackFail(RTOS_ENETUNREACH);
    Route r;
    memset(&r, 0, sizeof r);
    int prefix = 0;
    if (!destinationOf(destinationText, network, &r.destination, &prefix) || !parse(gatewayText, &r.gateway))
        return stackFail(RTOS_EINVAL);
    r.head.rtm_family = AF_INET;
    r.head.rtm_dst_len = (uint8_t)prefix;
    r.head.rtm_table = RT_TABLE_MAIN;
    r.head.rtm_protocol = RTPROT_BOOT;
    r.head.rtm_type = RTN_UNICAST;
    // A gateway that is the card's own address is the interface itself.
    r.hasGateway = r.gateway != g_address || g_address == 0;
    r.head.rtm_scope = r.hasGateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    if (!add)
        r.head.rtm_scope = RT_SCOPE_NOWHERE;
    if (routeMessage(add, r, hostIndex()) != 0)
        return stackFail(add ? RTOS_ENETUNREACH : RTOS_ENOENT);
    return 0;
}

} // namespace

extern "C" {

int netDevAttach(const char *hostName, const uint8_t *mac)
{
    Locked hold;
    struct stat self;
    if (!ownNamespace(&self)) {
        errno = EPERM;
        return -1;
    }
    if (hostName == nullptr || strlen(hostName) >= IF_NAMESIZE) {
        errno = EINVAL;
        return -1;
    }
    int index = (int)if_nametoindex(hostName);
    if (index == 0) {
        errno = ENODEV;
        return -1;
    }
    if (flushAddresses(index) != 0 || flushRoutes(index) != 0)
        return -1;
    // The link-local address is the card's stack's to make (ipv6Lib.h): the kernel makes none
    // of its own when the link comes up.
    char path[96];
    snprintf(path, sizeof path, "/proc/sys/net/ipv6/conf/%s/addr_gen_mode", hostName);
    netDevSettingWrite(path, 1);
    if (mac != nullptr && (setLink(index, false, nullptr) != 0 || setLink(index, false, mac) != 0))
        return -1;
    if (setLink(index, true, nullptr) != 0)
        return -1;
    snprintf(g_host, sizeof g_host, "%s", hostName);
    g_nsDev = self.st_dev;
    g_nsIno = self.st_ino;
    g_address = g_mask = 0;
    g_attached = true;
    return 0;
}

void netDevDetach(void)
{
    Locked hold;
    g_attached = false;
    g_host[0] = '\0';
    g_address = g_mask = 0;
}

const char *netDevHostName(const char *stackName)
{
    Locked hold;
    return g_attached && isStackName(stackName) ? g_host : nullptr;
}

const char *netDevStackName(const char *hostName)
{
    Locked hold;
    return g_attached && hostName != nullptr && strcmp(hostName, g_host) == 0 ? kStackName : nullptr;
}

uint32_t netDevAddress(void)
{
    Locked hold;
    return g_attached ? g_address : 0;
}

int netDevAddressSet(const char *interfaceName, const char *interfaceAddress)
{
    Locked hold;
    if (!isStackName(interfaceName) || !mayChange())
        return stackFail(RTOS_ENXIO);
    uint32_t address = 0;
    if (!parse(interfaceAddress, &address))
        return stackFail(RTOS_EINVAL);
    int index = hostIndex();
    if (g_address != 0 && addressChange(false, index, g_address, g_mask) != 0 && errno != EADDRNOTAVAIL)
        return stackFail(RTOS_EIO);
    g_address = 0;
    if (address == 0)
        return 0;
    uint32_t mask = classMask(address);
    if (addressChange(true, index, address, mask) != 0)
        return stackFail(RTOS_EINVAL);
    g_address = address;
    g_mask = mask;
    return 0;
}

int netDevMaskSet(const char *interfaceName, uint32_t mask)
{
    Locked hold;
    if (!isStackName(interfaceName) || !mayChange())
        return stackFail(RTOS_ENXIO);
    if (g_address == 0) {
        g_mask = mask;
        return 0;
    }
    int index = hostIndex();
    addressChange(false, index, g_address, g_mask);
    if (addressChange(true, index, g_address, mask) != 0) {
        addressChange(true, index, g_address, g_mask);
        return stackFail(RTOS_EINVAL);
    }
    g_mask = mask;
    return 0;
}

int netDevRouteChange(bool add, const char *destination, const char *gateway, bool network)
{
    if (!add) {
        // A network route and a host route of the same text are told apart by the host part.
        uint32_t d = 0;
        network = parse(destination, &d) && d != 0 && (d & ~classMask(d)) == 0;
    }
    return routeCall(add, destination, gateway, network);
}

int netDevLinkStateSet(int index, bool up)
{
    Locked hold;
    if (!mayChange() || index <= 0 || index != hostIndex())
        return stackFail(RTOS_ENXIO);
    return setLink(index, up, nullptr) == 0 ? 0 : stackFail(RTOS_EIO);
}

int netDevInterfaceRequest(const char *interfaceName, int value)
{
    END_OBJ *device;
    {
        Locked hold;
        if (!isStackName(interfaceName) || !mayChange())
            return stackFail(RTOS_ENXIO);
        // The ARP table is flushed; with 0 the interface takes its new address from the driver,
        // where a driver is loaded for it. The driver gets its address restart request either way.
        int index = hostIndex();
        if (flushNeighbours(index) != 0)
            return stackFail(RTOS_EIO);
        device = endFindByName("umac", 0);
        if (value == 0 && device != nullptr && setLink(index, true, device->address) != 0)
            return stackFail(RTOS_EIO);
    }
    // the driver's address restart, outside the device's lock
    if (device != nullptr && device->pFuncTable->ioctl != nullptr)
        device->pFuncTable->ioctl(device, kDriverAddressRestart, nullptr);
    return 0;
}

int netDevPortControl(const char *interfaceName, int code)
{
    END_OBJ *device;
    {
        Locked hold;
        if (!isStackName(interfaceName))
            return stackFail(RTOS_ENXIO);
        device = endFindByName("umac", 0);
    }
    if (device == nullptr || device->pFuncTable->ioctl == nullptr)
        return stackFail(RTOS_ENXIO);
    return device->pFuncTable->ioctl(device, code, nullptr);
}

int netDevMibMayChange(void)
{
    Locked hold;
    return mayChange() ? 0 : stackFail(RTOS_ENXIO);
}

int netDevMibRouteSet(bool add, uint32_t destination, uint32_t mask, uint32_t gateway)
{
    Locked hold;
    if (!mayChange())
        return stackFail(RTOS_ENXIO);
    int prefix = prefixOf(mask);
    // a mask with holes, or a destination with bits outside it, is no route
    if ((prefix == 0 ? 0u : htonl(0xFFFFFFFFu << (32 - prefix))) != mask || (destination & ~mask) != 0)
        return stackFail(RTOS_EINVAL);
    Route r;
    memset(&r, 0, sizeof r);
    r.destination = destination;
    r.gateway = gateway;
    r.head.rtm_family = AF_INET;
    r.head.rtm_dst_len = (uint8_t)prefix;
    r.head.rtm_table = RT_TABLE_MAIN;
    // a removal matches the route whatever made it and whichever its gateway
    r.head.rtm_protocol = add ? RTPROT_STATIC : 0;
    r.head.rtm_type = RTN_UNICAST;
    r.hasGateway = add && gateway != 0 && gateway != g_address;
    r.head.rtm_scope = !add ? RT_SCOPE_NOWHERE : r.hasGateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    if (routeMessage(add, r, hostIndex()) != 0)
        return stackFail(add ? RTOS_ENETUNREACH : RTOS_ENOENT);
    return 0;
}

int netDevMibNeighbourSet(int index, uint32_t address, const uint8_t *mac, int macLength, bool add, bool permanent)
{
    Locked hold;
    if (!mayChange() || index <= 0 || index != hostIndex())
        return stackFail(RTOS_ENXIO);
    if (add && (mac == nullptr || macLength != 6))
        return stackFail(RTOS_EINVAL);
    Message m;
    start(m, add ? RTM_NEWNEIGH : RTM_DELNEIGH, add ? NLM_F_CREATE | NLM_F_REPLACE : 0, sizeof(ndmsg));
    ndmsg *n = (ndmsg *)m.body();
    n->ndm_family = AF_INET;
    n->ndm_ifindex = index;
    n->ndm_state = permanent ? NUD_PERMANENT : NUD_REACHABLE;
    attribute(m, NDA_DST, &address, 4);
    if (add)
        attribute(m, NDA_LLADDR, mac, 6);
    if (change(m) != 0)
        return stackFail(add ? RTOS_EINVAL : RTOS_ENOENT);
    return 0;
}

} // extern "C"

extern "C" int netDevSettingWrite(const char *path, int value)
{
    int policy;
    struct sched_param saved, ordinary = {};
    bool lowered = pthread_getschedparam(pthread_self(), &policy, &saved) == 0 && policy != SCHED_OTHER &&
                   pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary) == 0;
    // the host's own open and write: those of this library's callers are the card's
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
    bool ok = false;
    if (fd >= 0) {
        char text[16];
        int n = snprintf(text, sizeof text, "%d\n", value);
        ok = syscall(SYS_write, fd, text, (size_t)n) == n;
        hostClose(fd);
    }
    if (lowered)
        pthread_setschedparam(pthread_self(), policy, &saved);
    return ok ? 0 : -1;
}
