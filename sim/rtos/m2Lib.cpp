// The MIB-II library (m2Lib.h): the interfaces of the process's network namespace, read from the
// kernel by an rtnetlink link dump (and the link speed by the ethtool request) on every call,
// and the layers' counters from the namespace's /proc/net/snmp.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
// (after net/if.h: the kernel headers then leave its definitions alone)
#include <linux/ethtool.h>
#include <linux/if_arp.h>
#include <linux/inet_diag.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "m2Lib.h"
#include "netDevInternal.h"
#include "rtosKernel.h"
#include "sockLib.h"

namespace {

// Answers MIB-II queries from the host kernel: netlink dumps and /proc files are turned into table
// rows, and a lookup picks the row with the given key or the next one after it. Most getters read
// everything anew on each call; m2TcpConnEntryGet alone keeps its sorted rows between calls, under
// its own mutex. Group counters come from /proc/net/snmp, matched by name and written as
// consecutive words. The setters check their arguments first and then act through the netDev
// layer, /proc/sys or a netlink request. Failures found here set the task's errno through this
// function and return -1.
int fail(int code)
{
    rtosKernel()->errnoSet(code);
    return -1;
}

// Host descriptors are closed by the host: close is the card's descriptor layer's own here.
void hostClose(int s) { syscall(SYS_close, s); }

// The counters here are 32 bits wide and wrap, while the kernel's are 64: 0x100000005 reads as 5.
uint32_t low32(uint64_t v) { return (uint32_t)v; }

// The link speed in bit/s, 0 when the kernel knows none.
uint32_t speedOf(const char *name)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    struct ethtool_cmd command = {};
    command.cmd = ETHTOOL_GSET;
    struct ifreq q = {};
    // The request is zeroed and one byte is left over, so the copied name stays terminated.
    memcpy(q.ifr_name, name, strnlen(name, sizeof q.ifr_name - 1));
    q.ifr_data = (char *)&command;
    uint32_t speed = 0;
    if (syscall(SYS_ioctl, s, SIOCETHTOOL, &q) == 0) {
        uint32_t mbits = ethtool_cmd_speed(&command);
        // The kernel speaks in Mbit/s: 1000 becomes 1000000000. From 4294 up the result is the
        // largest 32-bit value, so a 10000 Mbit/s link reads 0xFFFFFFFF instead of a wrapped
        // number.
        if (mbits != 0 && mbits != (uint32_t)SPEED_UNKNOWN)
            speed = mbits >= 4294 ? 0xFFFFFFFFu : mbits * 1000000u;
    }
    hostClose(s);
    return speed;
}

// Numbers as in the interfaces MIB: 1 up, 2 down, 5 dormant, 7 lower layer down. For a driver that
// reports no state the flags decide: up and running is 1, anything else 2.
int32_t operStatus(uint8_t state, unsigned flags)
{
    switch (state) {
    case IF_OPER_UP: return 1;
    case IF_OPER_DORMANT: return 5;
    case IF_OPER_LOWERLAYERDOWN: return 7;
    case IF_OPER_UNKNOWN: return (flags & IFF_UP) && (flags & IFF_RUNNING) ? 1 : 2; // the loopback says unknown
    default: return 2;
    }
}

// The MIB's interface types: 6 Ethernet, 24 software loopback, 1 other. fill() also recognises the
// loopback by the 24.
int32_t typeOf(unsigned short arphrd)
{
    switch (arphrd) {
    case ARPHRD_ETHER: return 6;
    case ARPHRD_LOOPBACK: return 24;
    default: return 1;
    }
}

// Turns one link message into a row and appends it. ifSpeed is left 0 here, because it needs a
// request of its own for each interface; m2IfTblEntryGet and m2IfTblEach add it.
void fill(nlmsghdr *h, std::vector<M2_INTERFACETBL> &rows)
{
    if (h->nlmsg_type != RTM_NEWLINK)
        return;
    struct ifinfomsg *info = (struct ifinfomsg *)NLMSG_DATA(h);
    M2_INTERFACETBL row = {};
    row.ifIndex = info->ifi_index;
    row.ifType = typeOf(info->ifi_type);
    row.ifAdminStatus = (info->ifi_flags & IFF_UP) ? 1 : 2;
    // Stands when the message has no IFLA_OPERSTATE, and operStatus then goes by the flags.
    uint8_t state = IF_OPER_UNKNOWN;
    struct rtnl_link_stats64 stats = {};
    bool haveStats = false;
    int length = (int)IFLA_PAYLOAD(h);
    for (struct rtattr *a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        size_t n = RTA_PAYLOAD(a);
        switch (a->rta_type) {
        case IFLA_IFNAME: snprintf(row.ifDescr, sizeof row.ifDescr, "%.*s", (int)n, (const char *)RTA_DATA(a)); break;
        case IFLA_MTU:
            if (n >= 4)
                memcpy(&row.ifMtu, RTA_DATA(a), 4);
            break;
        case IFLA_ADDRESS:
            // Longer hardware addresses are cut to the room in the row, and addrLength tells the
            // bytes really copied.
            row.ifPhysAddress.addrLength = (uint32_t)std::min(n, sizeof row.ifPhysAddress.phyAddress);
            memcpy(row.ifPhysAddress.phyAddress, RTA_DATA(a), row.ifPhysAddress.addrLength);
            break;
        case IFLA_OPERSTATE:
            if (n >= 1)
                state = *(const uint8_t *)RTA_DATA(a);
            break;
        case IFLA_STATS64:
            // The kernel's structure may be shorter or longer than the one built with: missing
            // fields stay 0, extra ones are left out.
            memcpy(&stats, RTA_DATA(a), std::min(n, sizeof stats));
            haveStats = true;
            break;
        default: break;
        }
    }
    // the loopback's hardware address is all zeros: it has none
    if (row.ifType == 24)
        row.ifPhysAddress.addrLength = 0;
    // Worked out after the loop, since attributes may come in any order and the state is complete
    // only now.
    row.ifOperStatus = operStatus(state, info->ifi_flags);
    if (haveStats) {
        row.ifInOctets = low32(stats.rx_bytes);
        row.ifInNUcastPkts = low32(stats.multicast);
        // The kernel counts multicast within rx_packets, so it is taken out. If the multicast
        // count is ever the larger, 10 against 12 say, the result is 0 and not a number near 2^32.
        row.ifInUcastPkts = low32(stats.rx_packets > stats.multicast ? stats.rx_packets - stats.multicast : 0);
        row.ifInDiscards = low32(stats.rx_dropped);
        row.ifInErrors = low32(stats.rx_errors);
        row.ifOutOctets = low32(stats.tx_bytes);
        row.ifOutUcastPkts = low32(stats.tx_packets);
        row.ifOutDiscards = low32(stats.tx_dropped);
        row.ifOutErrors = low32(stats.tx_errors);
    }
    // the card's interface through its own driver counts what the driver counts
    netDevTapCounters(row.ifDescr, &row);
    row.ifSpecific.idLength = 2; // 0.0
    rows.push_back(row);
}

// A dump of the kernel's routing socket: each message to the callback; 0, or -1.
template <typename F> int dump(int type, unsigned char family, F each)
{
    int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0)
        return -1;
    // A reply that does not come within two seconds ends the wait, and the dump then fails instead
    // of blocking its caller.
    struct timeval t = {2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    struct {
        nlmsghdr header;
        ifinfomsg body;
    } request = {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.body);
    request.header.nlmsg_type = (uint16_t)type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    // One request body serves links, addresses, neighbours and routes: the family is the first
    // byte in each of their headers, and the rest stays zero.
    request.body.ifi_family = family;
    int result = -1;
    if (send(s, &request, request.header.nlmsg_len, 0) >= 0) {
        // One read takes one datagram holding several messages, and whatever does not fit in the
        // buffer is lost.
        std::vector<char> buffer(32768);
        bool done = false;
        while (!done) {
            ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
            // An error, a timeout or an end before NLMSG_DONE leaves result at -1. The callback
            // may have been given rows by then, so callers must not use them when the dump fails.
            if (n <= 0)
                break;
            for (nlmsghdr *h = (nlmsghdr *)buffer.data(); NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == NLMSG_DONE) {
                    // break leaves only the loop over this datagram; done ends the reading as
                    // well.
                    done = true;
                    result = 0;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                each(h);
            }
        }
    }
    hostClose(s);
    return result;
}

// Counts the link dumps asked for, successful or not. It orders no other data, so relaxed access
// is enough.
std::atomic<uint32_t> g_linkDumps;

// Every interface of the namespace, in ifIndex order: 0, or -1.
int links(std::vector<M2_INTERFACETBL> &rows)
{
    g_linkDumps.fetch_add(1, std::memory_order_relaxed);
    int result = dump(RTM_GETLINK, AF_UNSPEC, [&](nlmsghdr *h) { fill(h, rows); });
    // m2IfTblEntryGet relies on this order: for M2_NEXT_VALUE it takes the first row with a
    // greater index.
    std::sort(rows.begin(), rows.end(),
              [](const M2_INTERFACETBL &a, const M2_INTERFACETBL &b) { return a.ifIndex < b.ifIndex; });
    return result;
}

// Reads four bytes in network order, with no demand on the pointer's alignment: 192, 168, 1, 10
// gives 0xC0A8010A.
uint32_t hostOrder(const void *networkOrder)
{
    uint32_t v;
    memcpy(&v, networkOrder, 4);
    return ntohl(v);
}

// The IPv4 addresses of the namespace.
int addresses(std::vector<M2_IPADDRTBL> &rows)
{
    return dump(RTM_GETADDR, AF_INET, [&](nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWADDR)
            return;
        struct ifaddrmsg *a = (struct ifaddrmsg *)NLMSG_DATA(h);
        M2_IPADDRTBL row = {};
        row.ipAdEntIfIndex = (int32_t)a->ifa_index;
        // A prefix of 24 gives 0xFFFFFF00. Prefix 0 is handled apart, because shifting a 32-bit
        // value by 32 is undefined.
        row.ipAdEntNetMask = a->ifa_prefixlen == 0 ? 0 : 0xFFFFFFFFu << (32 - a->ifa_prefixlen);
        // The MIB asks here for the lowest bit of the broadcast address, which is 1 for an
        // all-ones broadcast.
        row.ipAdEntBcastAddr = 1;
        row.ipAdEntReasmMaxSize = 65535;
        bool have = false;
        int length = (int)IFA_PAYLOAD(h);
        // IFA_LOCAL wins in either order: it overwrites an IFA_ADDRESS taken earlier, and have
        // blocks one that comes later. On a point-to-point link IFA_ADDRESS is the other end's
        // address.
        for (struct rtattr *r = IFA_RTA(a); RTA_OK(r, length); r = RTA_NEXT(r, length))
            if ((r->rta_type == IFA_LOCAL || (r->rta_type == IFA_ADDRESS && !have)) && RTA_PAYLOAD(r) >= 4) {
                row.ipAdEntAddr = hostOrder(RTA_DATA(r));
                have = true;
            }
        if (have)
            rows.push_back(row);
    });
}

// The IPv4 neighbours of the namespace, in the kernel's order.
int neighbours(std::vector<M2_IPATRANSTBL> &rows)
{
    return dump(RTM_GETNEIGH, AF_INET, [&](nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWNEIGH)
            return;
        struct ndmsg *n = (struct ndmsg *)NLMSG_DATA(h);
        // Entries still being resolved, failed ones and those that need no resolution are left out
        // of the table.
        if (n->ndm_state & (NUD_INCOMPLETE | NUD_FAILED | NUD_NOARP))
            return;
        M2_IPATRANSTBL row = {};
        row.ipNetToMediaIfIndex = n->ndm_ifindex;
        // 4 is static and 3 dynamic in the MIB's numbering.
        row.ipNetToMediaType = (n->ndm_state & NUD_PERMANENT) ? 4 : 3;
        bool have = false;
        int length = (int)RTM_PAYLOAD(h);
        for (struct rtattr *r = RTM_RTA(n); RTA_OK(r, length); r = RTA_NEXT(r, length)) {
            if (r->rta_type == NDA_DST && RTA_PAYLOAD(r) >= 4) {
                row.ipNetToMediaNetAddress = hostOrder(RTA_DATA(r));
                have = true;
            } else if (r->rta_type == NDA_LLADDR) {
                row.ipNetToMediaPhysAddress.addrLength =
                    (uint32_t)std::min((size_t)RTA_PAYLOAD(r), sizeof row.ipNetToMediaPhysAddress.phyAddress);
                memcpy(row.ipNetToMediaPhysAddress.phyAddress, RTA_DATA(r), row.ipNetToMediaPhysAddress.addrLength);
            }
        }
        // A message without an address has no key in the table and is dropped; one without a
        // hardware address is kept with length 0.
        if (have)
            rows.push_back(row);
    });
}

int32_t routeProto(unsigned char protocol)
{
    switch (protocol) {
    case RTPROT_KERNEL: return 2; // local
    case RTPROT_BOOT:
    case RTPROT_STATIC: return 3; // netmgmt
    case RTPROT_REDIRECT: return 4; // icmp
    // Whatever set the route otherwise, a routing daemon for instance, counts as 1, other.
    default: return 1;
    }
}

// The IPv4 unicast routes of the main table, one per destination (the longest mask), sorted
// by destination.
int routes(std::vector<M2_IPROUTETBL> &rows)
{
    // The flag is needed because 0 in ipRouteNextHop cannot tell "no next hop given" from a value;
    // the rows without one are completed after the dump.
    std::vector<std::pair<M2_IPROUTETBL, bool>> found; // a row, and whether it has a next hop
    int r = dump(RTM_GETROUTE, AF_INET, [&](nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWROUTE)
            return;
        struct rtmsg *rt = (struct rtmsg *)NLMSG_DATA(h);
        // The header's table field has only eight bits. RTA_TABLE carries the full number and
        // replaces it, so the table is tested only after the attributes are read.
        uint32_t table = rt->rtm_table;
        M2_IPROUTETBL row = {};
        bool haveHop = false;
        int length = (int)RTM_PAYLOAD(h);
        for (struct rtattr *a = RTM_RTA(rt); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            size_t n = RTA_PAYLOAD(a);
            if (a->rta_type == RTA_TABLE && n >= 4)
                memcpy(&table, RTA_DATA(a), 4);
            else if (a->rta_type == RTA_DST && n >= 4)
                row.ipRouteDest = hostOrder(RTA_DATA(a));
            else if (a->rta_type == RTA_OIF && n >= 4)
                memcpy(&row.ipRouteIfIndex, RTA_DATA(a), 4);
            else if (a->rta_type == RTA_GATEWAY && n >= 4) {
                // A gateway beats the preferred source address in either order: it overwrites one
                // read before, and type 4 keeps a later one from replacing it.
                row.ipRouteNextHop = hostOrder(RTA_DATA(a));
                row.ipRouteType = 4;
                haveHop = true;
            } else if (a->rta_type == RTA_PREFSRC && n >= 4 && row.ipRouteType != 4) {
                row.ipRouteNextHop = hostOrder(RTA_DATA(a));
                haveHop = true;
            } else if (a->rta_type == RTA_PRIORITY && n >= 4)
                memcpy(&row.ipRouteMetric1, RTA_DATA(a), 4);
        }
        if (rt->rtm_family != AF_INET || table != RT_TABLE_MAIN || rt->rtm_type != RTN_UNICAST)
            return;
        // 3 is a direct route, 4 one through a gateway.
        if (row.ipRouteType != 4)
            row.ipRouteType = 3;
        row.ipRouteMask = rt->rtm_dst_len == 0 ? 0 : 0xFFFFFFFFu << (32 - rt->rtm_dst_len);
        // -1 is the MIB's value for a metric that is not used.
        row.ipRouteMetric2 = row.ipRouteMetric3 = row.ipRouteMetric4 = row.ipRouteMetric5 = -1;
        row.ipRouteProto = routeProto(rt->rtm_protocol);
        row.ipRouteInfo.idLength = 2; // 0.0
        found.push_back({row, haveHop});
    });
    if (r != 0)
        return -1;
    // a direct route without a source address: the interface's first address is its next hop
    std::vector<M2_IPADDRTBL> own;
    // The addresses are dumped only if some route needs them. The result is not checked: without
    // addresses the next hop just stays 0.
    for (auto &f : found)
        if (!f.second && own.empty())
            addresses(own);
    for (auto &f : found) {
        // The loop stops at the interface's first address, as f.second becomes true with it.
        for (size_t k = 0; !f.second && k < own.size(); k++)
            if (own[k].ipAdEntIfIndex == f.first.ipRouteIfIndex) {
                f.first.ipRouteNextHop = own[k].ipAdEntAddr;
                f.second = true;
            }
        rows.push_back(f.first);
    }
    std::sort(rows.begin(), rows.end(), [](const M2_IPROUTETBL &a, const M2_IPROUTETBL &b) {
        return a.ipRouteDest != b.ipRouteDest ? a.ipRouteDest < b.ipRouteDest : a.ipRouteMask > b.ipRouteMask;
    });
    rows.erase(
        std::unique(rows.begin(), rows.end(),
                    [](const M2_IPROUTETBL &a, const M2_IPROUTETBL &b) { return a.ipRouteDest == b.ipRouteDest; }),
        rows.end());
    return 0;
}

// Writes a number into one of the namespace's IPv4 settings (/proc/sys/net/ipv4/NAME).
int writeSetting(const char *name, int value)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/sys/net/ipv4/%s", name);
    return netDevSettingWrite(path, value);
}

// Ends one IPv4 TCP connection of the namespace (the kernel's socket-destroy request): 0, or
// -1 with errno.
int destroyConnection(const M2_TCPCONNTBL &c)
{
    int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (s < 0)
        return -1;
    struct timeval t = {2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request = {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.body);
    request.header.nlmsg_type = SOCK_DESTROY;
    // With NLM_F_ACK the kernel answers success too, as an NLMSG_ERROR message with error 0.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    // Every state's bit is set, so the connection is found whatever state it is in.
    request.body.idiag_states = 0xFFFFFFFFu;
    request.body.id.idiag_sport = htons((uint16_t)c.tcpConnLocalPort);
    request.body.id.idiag_dport = htons((uint16_t)c.tcpConnRemPort);
    request.body.id.idiag_src[0] = htonl(c.tcpConnLocalAddress);
    request.body.id.idiag_dst[0] = htonl(c.tcpConnRemAddress);
    // No cookie is known from /proc/net/tcp, so the kernel is told to match by addresses and ports
    // alone.
    request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    int result = -1;
    // The value left when a reply arrives but holds no NLMSG_ERROR message.
    errno = EIO;
    if (send(s, &request, request.header.nlmsg_len, 0) >= 0) {
        char reply[1024];
        ssize_t n = recv(s, reply, sizeof reply, 0);
        for (nlmsghdr *h = (nlmsghdr *)reply; n > 0 && NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n))
            if (h->nlmsg_type == NLMSG_ERROR) {
                int error = ((struct nlmsgerr *)NLMSG_DATA(h))->error;
                // The kernel sends the code negated: -2 becomes errno 2, ENOENT, which
                // m2TcpConnEntrySet tells apart from other failures.
                errno = -error;
                result = error == 0 ? 0 : -1;
                break;
            }
    }
    hostClose(s);
    return result;
}

// The lines of /proc/net/tcp or /proc/net/udp after the heading: each one's local address and
// port, remote address and port (host order) and state to the callback. 0, or -1.
template <typename F> int sockets(const char *path, F each)
{
    int f = (int)syscall(SYS_open, path, O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return -1;
    std::string text;
    char chunk[8192];
    for (;;) {
        long n = syscall(SYS_read, f, chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, (size_t)n);
        // Reading stops once more than 4 MiB have been gathered, which bounds the memory a very
        // long table can take.
        if (text.size() > (4u << 20))
            break;
    }
    hostClose(f);
    // Starts at the end of the heading, so at + 1 is the first byte of a line on each round.
    size_t at = text.find('\n');
    while (at != std::string::npos && at + 1 < text.size()) {
        size_t end = text.find('\n', at + 1);
        std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        unsigned slot, la, lp, ra, rp, st;
        if (sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X", &slot, &la, &lp, &ra, &rp, &st) == 6)
            each(ntohl(la), (int32_t)lp, ntohl(ra), (int32_t)rp, st);
        at = end;
    }
    return 0;
}

// The kernel's 10 (LISTEN) becomes 2 and its 1 becomes 5. Numbers from 12 up, which the table does
// not cover, read as 1, closed.
int32_t tcpState(unsigned kernel)
{
    // the kernel's states 1 ESTABLISHED ... 11 CLOSING as RFC 1213 numbers them
    static const int32_t states[12] = {1, 5, 3, 4, 6, 7, 11, 1, 8, 9, 2, 10};
    return kernel < 12 ? states[kernel] : 1;
}

template <typename Row, typename Key> int lookUp(int search, Row *entry, std::vector<Row> rows, Key key)
{
    // Getters skip their reading when entry is null and leave it to this test to report the error.
    if (entry == nullptr || (search != M2_EXACT_VALUE && search != M2_NEXT_VALUE))
        return fail(RTOS_EINVAL);
    // rows is a copy of its own, so it can be sorted here. With ascending keys the first greater
    // row is the next one, and RTOS_ENOENT after the last row ends a walk.
    std::sort(rows.begin(), rows.end(), [&](const Row &a, const Row &b) { return key(a) < key(b); });
    for (const Row &row : rows)
        if (search == M2_EXACT_VALUE ? key(row) == key(*entry) : key(row) > key(*entry)) {
            *entry = row;
            return 0;
        }
    return fail(RTOS_ENOENT);
}

// The values of one layer's two lines of /proc/net/snmp ("Ip: Forwarding ..." and "Ip: 1 ..."),
// in the order of names; a name the kernel does not list reads 0. 0, or -1.
int layer(const char *prefix, const char *const *names, size_t count, int64_t *values)
{
    int f = (int)syscall(SYS_open, "/proc/net/snmp", O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return -1;
    static constexpr size_t kMax = 16384;
    // One byte more than is ever read, for the ending zero that the string functions below need.
    std::vector<char> text(kMax + 1);
    size_t length = 0;
    for (;;) {
        long n = syscall(SYS_read, f, text.data() + length, kMax - length);
        if (n <= 0)
            break;
        length += (size_t)n;
        if (length == kMax)
            break;
    }
    hostClose(f);
    text[length] = 0;
    // Names the kernel does not list keep this 0.
    std::fill(values, values + count, 0);
    size_t want = strlen(prefix);
    const char *heads = nullptr;
    for (char *line = text.data(); line != nullptr && *line != 0;) {
        char *end = strchr(line, '\n');
        if (end != nullptr)
            *end = 0;
        // The colon is part of the match: "Udp" must not take the "UdpLite:" lines, nor "Icmp" the
        // "IcmpMsg:" ones.
        if (strncmp(line, prefix, want) == 0 && line[want] == ':' && line[want + 1] == ' ') {
            if (heads == nullptr) {
                // The first matching line holds the names. Its newline has already been replaced
                // by a zero, so it can be split later as a string of its own.
                heads = line + want + 2;
            } else {
                // the names line, then the values line: matched word by word
                std::vector<std::string> words;
                for (const char *w = heads; *w != 0;) {
                    const char *e = strchr(w, ' ');
                    words.emplace_back(w, e != nullptr ? (size_t)(e - w) : strlen(w));
                    w = e != nullptr ? e + 1 : w + strlen(w);
                }
                const char *v = line + want + 2;
                // The n-th value belongs to the n-th name, so both lines advance together; names
                // nobody asked for are read past.
                for (const std::string &word : words) {
                    char *after = nullptr;
                    long long value = strtoll(v, &after, 10);
                    // No number left: the values line is shorter than the names line, and the
                    // remaining names keep their 0.
                    if (after == v)
                        break;
                    for (size_t k = 0; k < count; k++)
                        if (word == names[k])
                            values[k] = value;
                    v = after;
                }
                return 0;
            }
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    return -1;
}

// Writes the values as consecutive 32-bit words, so the names must stand in the order of the
// group's fields. out is left alone on failure.
template <size_t N> int counters(const char *prefix, const char *const (&names)[N], uint32_t *out)
{
    int64_t values[N];
    if (layer(prefix, names, N, values) != 0)
        return fail(RTOS_EIO);
    for (size_t k = 0; k < N; k++)
        out[k] = (uint32_t)values[k];
    return 0;
}

} // namespace

extern "C" {

int m2IpAddrTblEntryGet(int search, M2_IPADDRTBL *entry)
{
    std::vector<M2_IPADDRTBL> rows;
    if (entry != nullptr && addresses(rows) != 0)
        return fail(RTOS_EIO);
    return lookUp(search, entry, rows, [](const M2_IPADDRTBL &r) { return r.ipAdEntAddr; });
}

// Unlike the other tables, this one is walked in the kernel's order and not by key. With rows A,
// B, C, M2_NEXT_VALUE returns C for B and RTOS_ENOENT for C.
int m2IpAtransTblEntryGet(int search, M2_IPATRANSTBL *entry)
{
    if (entry == nullptr || (search != M2_EXACT_VALUE && search != M2_NEXT_VALUE))
        return fail(RTOS_EINVAL);
    std::vector<M2_IPATRANSTBL> rows;
    if (neighbours(rows) != 0)
        return fail(RTOS_EIO);
    // Both parts are needed: the same address can be a neighbour on two interfaces.
    auto same = [&](const M2_IPATRANSTBL &r) {
        return r.ipNetToMediaIfIndex == entry->ipNetToMediaIfIndex &&
               r.ipNetToMediaNetAddress == entry->ipNetToMediaNetAddress;
    };
    size_t k = 0;
    while (k < rows.size() && !same(rows[k]))
        k++;
    if (search == M2_EXACT_VALUE) {
        if (k == rows.size())
            return fail(RTOS_ENOENT);
    } else {
        // the row after the given one in the kernel's order; the first when it is not there
        k = k == rows.size() ? 0 : k + 1;
        if (k >= rows.size())
            return fail(RTOS_ENOENT);
    }
    *entry = rows[k];
    return 0;
}

int m2TcpConnEntryGet(int search, M2_TCPCONNTBL *entry)
{
    if (entry == nullptr || (search != M2_EXACT_VALUE && search != M2_NEXT_VALUE))
        return fail(RTOS_EINVAL);
    // Local address and port first, then the remote ones, compared in that order; it serves the
    // sorting, the search and the check that a walk goes on.
    auto key = [](const M2_TCPCONNTBL &r) {
        return std::make_tuple(r.tcpConnLocalAddress, r.tcpConnLocalPort, r.tcpConnRemAddress, r.tcpConnRemPort);
    };
    // A walk by M2_NEXT_VALUE reads the kernel's list once: the sorted rows of the last read
    // serve the call that asks for the row after the one the last call returned, for a second
    // at most. (Read on every call, a walk of n rows read the list n times, and an agent's
    // walk of a table of a few hundred connections outlasted its managers' time-outs.)
    static std::mutex lock;
    static std::vector<M2_TCPCONNTBL> rows;
    static decltype(key(*entry)) last;
    static bool walking = false;
    static std::chrono::steady_clock::time_point taken;
    std::lock_guard<std::mutex> hold(lock);
    auto now = std::chrono::steady_clock::now();
    // taken is the time of the read and is not renewed by later calls, so a long walk reads again
    // once a second and goes on from its key in the fresh rows.
    if (search != M2_NEXT_VALUE || !walking || key(*entry) != last || now - taken > std::chrono::seconds(1)) {
        std::vector<M2_TCPCONNTBL> read;
        // Cleared before the read: if that fails, the next call must not go on with the old rows.
        walking = false;
        if (sockets("/proc/net/tcp", [&](uint32_t la, int32_t lp, uint32_t ra, int32_t rp, unsigned st) {
                read.push_back({tcpState(st), la, lp, ra, rp});
            }) != 0)
            return fail(RTOS_EIO);
        std::sort(read.begin(), read.end(),
                  [&](const M2_TCPCONNTBL &a, const M2_TCPCONNTBL &b) { return key(a) < key(b); });
        // The kept rows are replaced only by a complete and sorted list.
        rows.swap(read);
        taken = now;
    }
    for (const M2_TCPCONNTBL &row : rows)
        if (search == M2_EXACT_VALUE ? key(row) == key(*entry) : key(row) > key(*entry)) {
            *entry = row;
            // An exact hit sets this too, so a walk may begin from a row found by M2_EXACT_VALUE
            // without a second read.
            last = key(row);
            walking = true;
            return 0;
        }
    // The end of the table, or no such row: the next walk starts with a fresh read.
    walking = false;
    return fail(RTOS_ENOENT);
}

int m2UdpTblEntryGet(int search, M2_UDPTBL *entry)
{
    std::vector<M2_UDPTBL> rows;
    if (entry != nullptr && sockets("/proc/net/udp", [&](uint32_t la, int32_t lp, uint32_t, int32_t, unsigned) {
                                rows.push_back({la, lp});
                            }) != 0)
        return fail(RTOS_EIO);
    // Listening sockets can share a port on different addresses, so the key is the address and
    // then the port.
    return lookUp(search, entry, rows,
                  [](const M2_UDPTBL &r) { return std::make_pair(r.udpLocalAddress, r.udpLocalPort); });
}

int m2IpRouteTblEntryGet(int search, M2_IPROUTETBL *entry)
{
    std::vector<M2_IPROUTETBL> rows;
    if (entry != nullptr && routes(rows) != 0)
        return fail(RTOS_EIO);
    return lookUp(search, entry, rows, [](const M2_IPROUTETBL &r) { return r.ipRouteDest; });
}

int m2IpGroupInfoSet(int varToSet, M2_IP *group)
{
    // Unknown bits are refused, and all values are checked before the first write, so a bad TTL
    // does not leave forwarding changed.
    if (group == nullptr || (varToSet & ~(M2_IP_SET_FORWARDING | M2_IP_SET_DEFAULT_TTL)) != 0)
        return fail(RTOS_EINVAL);
    if ((varToSet & M2_IP_SET_FORWARDING) && group->ipForwarding != 1 && group->ipForwarding != 2)
        return fail(RTOS_EINVAL);
    if ((varToSet & M2_IP_SET_DEFAULT_TTL) && (group->ipDefaultTTL < 1 || group->ipDefaultTTL > 255))
        return fail(RTOS_EINVAL);
    if (netDevMibMayChange() != 0)
        return -1;
    // The MIB says 1 for forwarding and 2 for not forwarding; the kernel's setting wants 1 and 0.
    if ((varToSet & M2_IP_SET_FORWARDING) && writeSetting("ip_forward", group->ipForwarding == 1 ? 1 : 0) != 0)
        return fail(RTOS_EIO);
    if ((varToSet & M2_IP_SET_DEFAULT_TTL) && writeSetting("ip_default_ttl", group->ipDefaultTTL) != 0)
        return fail(RTOS_EIO);
    return 0;
}

int m2IpRouteTblEntrySet(int varToSet, M2_IPROUTETBL *entry)
{
    constexpr int kMarks = M2_IP_ROUTE_DESTINATION | M2_IP_ROUTE_NEXT_HOP | M2_IP_ROUTE_TYPE | M2_IP_ROUTE_MASK;
    if (entry == nullptr || (varToSet & ~kMarks) != 0)
        return fail(RTOS_EINVAL);
    if (netDevMibMayChange() != 0)
        return -1;
    // The present route to this destination supplies whatever varToSet leaves out. The lookup goes
    // by destination only, so it finds the one with the longest mask.
    M2_IPROUTETBL old = {};
    old.ipRouteDest = entry->ipRouteDest;
    bool exists = m2IpRouteTblEntryGet(M2_EXACT_VALUE, &old) == 0;
    int32_t type = (varToSet & M2_IP_ROUTE_TYPE) ? entry->ipRouteType : exists ? old.ipRouteType : 4;
    uint32_t mask = (varToSet & M2_IP_ROUTE_MASK) ? entry->ipRouteMask
                    : exists                      ? old.ipRouteMask
                    : entry->ipRouteDest == 0     ? 0
                                                  : 0xFFFFFFFFu;
    if (type < 1 || type > 4)
        return fail(RTOS_EINVAL);
    // Type 2, invalid, is the MIB's way to delete a row.
    if (type == 2) {
        if (!exists)
            return fail(RTOS_ENOENT);
        return netDevMibRouteSet(false, htonl(entry->ipRouteDest), htonl(mask), 0);
    }
    uint32_t hop = (varToSet & M2_IP_ROUTE_NEXT_HOP) ? entry->ipRouteNextHop : exists ? old.ipRouteNextHop : 0;
    // A direct route has no gateway, so a next hop that was given or taken over is dropped; an
    // indirect one cannot do without.
    if (type == 3)
        hop = 0;
    else if (type == 4 && hop == 0)
        return fail(RTOS_EINVAL);
    // The new route is set before the old one is removed, so a failure here leaves the old route
    // in place.
    if (netDevMibRouteSet(true, htonl(entry->ipRouteDest), htonl(mask), htonl(hop)) != 0)
        return -1;
    // a new mask makes a route of its own: the one it replaces goes
    if (exists && old.ipRouteMask != mask)
        netDevMibRouteSet(false, htonl(old.ipRouteDest), htonl(old.ipRouteMask), 0);
    return 0;
}

// Type 2 removes the entry, the others set it. The last argument is false only for type 3,
// dynamic.
int m2IpAtransTblEntrySet(M2_IPATRANSTBL *entry)
{
    if (entry == nullptr || entry->ipNetToMediaType < 1 || entry->ipNetToMediaType > 4)
        return fail(RTOS_EINVAL);
    bool add = entry->ipNetToMediaType != 2;
    return netDevMibNeighbourSet(entry->ipNetToMediaIfIndex, htonl(entry->ipNetToMediaNetAddress),
                                 entry->ipNetToMediaPhysAddress.phyAddress,
                                 (int)entry->ipNetToMediaPhysAddress.addrLength, add, entry->ipNetToMediaType != 3);
}

int m2TcpConnEntrySet(M2_TCPCONNTBL *entry)
{
    // 12 is deleteTCB, the one state the MIB lets a manager write.
    if (entry == nullptr || entry->tcpConnState != 12)
        return fail(RTOS_EINVAL);
    if (netDevMibMayChange() != 0)
        return -1;
    // A copy, so that the caller's entry keeps its requested state while the lookup fills in the
    // real one.
    M2_TCPCONNTBL found = *entry;
    if (m2TcpConnEntryGet(M2_EXACT_VALUE, &found) != 0)
        return -1;
    // ENOENT means that the connection ended between the lookup and the request.
    return destroyConnection(found) == 0 ? 0 : fail(errno == ENOENT ? RTOS_ENOENT : RTOS_EIO);
}

int m2IpGroupInfoGet(M2_IP *group)
{
    static const char *const names[] = {
        "Forwarding", "DefaultTTL", "InReceives",  "InHdrErrors", "InAddrErrors", "ForwDatagrams",  "InUnknownProtos",
        "InDiscards", "InDelivers", "OutRequests", "OutDiscards", "OutNoRoutes",  "ReasmTimeout",   "ReasmReqds",
        "ReasmOKs",   "ReasmFails", "FragOKs",     "FragFails",   "FragCreates",  "RoutingDiscards"};
    // Catches a name or field added on one side only. It compares sizes, not order, so the names
    // must be kept in the order of the structure by hand.
    static_assert(sizeof(M2_IP) == sizeof names / sizeof names[0] * 4, "one word per arc");
    return group == nullptr ? fail(RTOS_EINVAL) : counters("Ip", names, (uint32_t *)group);
}

int m2IcmpGroupInfoGet(M2_ICMP *group)
{
    static const char *const names[] = {
        "InMsgs",         "InErrors",       "InDestUnreachs", "InTimeExcds",     "InParmProbs",     "InSrcQuenchs",
        "InRedirects",    "InEchos",        "InEchoReps",     "InTimestamps",    "InTimestampReps", "InAddrMasks",
        "InAddrMaskReps", "OutMsgs",        "OutErrors",      "OutDestUnreachs", "OutTimeExcds",    "OutParmProbs",
        "OutSrcQuenchs",  "OutRedirects",   "OutEchos",       "OutEchoReps",     "OutTimestamps",   "OutTimestampReps",
        "OutAddrMasks",   "OutAddrMaskReps"};
    static_assert(sizeof(M2_ICMP) == sizeof names / sizeof names[0] * 4, "one word per arc");
    return group == nullptr ? fail(RTOS_EINVAL) : counters("Icmp", names, (uint32_t *)group);
}

int m2TcpGroupInfoGet(M2_TCPINFO *group)
{
    // The kernel's names for the fields of M2_TCPINFO, in their order; "OutRsts" comes last here
    // although other names precede it in other groups' style.
    static const char *const names[] = {"RtoAlgorithm", "RtoMin",       "RtoMax",      "MaxConn",   "ActiveOpens",
                                        "PassiveOpens", "AttemptFails", "EstabResets", "CurrEstab", "InSegs",
                                        "OutSegs",      "RetransSegs",  "InErrs",      "OutRsts"};
    static_assert(sizeof(M2_TCPINFO) == sizeof names / sizeof names[0] * 4, "one word per arc");
    return group == nullptr ? fail(RTOS_EINVAL) : counters("Tcp", names, (uint32_t *)group);
}

int m2UdpGroupInfoGet(M2_UDP *group)
{
    // The kernel's Udp line has further names, and as they match none of these four they are left
    // out.
    static const char *const names[] = {"InDatagrams", "NoPorts", "InErrors", "OutDatagrams"};
    static_assert(sizeof(M2_UDP) == sizeof names / sizeof names[0] * 4, "one word per arc");
    return group == nullptr ? fail(RTOS_EINVAL) : counters("Udp", names, (uint32_t *)group);
}

int m2IfGroupInfoGet(M2_INTERFACE *group)
{
    if (group == nullptr)
        return fail(RTOS_EINVAL);
    // Counted from a full link dump on each call, so the number always fits the table read at that
    // moment.
    std::vector<M2_INTERFACETBL> rows;
    if (links(rows) != 0)
        return fail(RTOS_EIO);
    group->ifNumber = (int32_t)rows.size();
    return 0;
}

int m2IfTblEntrySet(int varToSet, M2_IFSETTBL *entry)
{
    if (entry == nullptr || (varToSet & ~M2_IF_SET_ADMIN_STATUS) != 0)
        return fail(RTOS_EINVAL);
    // Nothing chosen to set is a success without effect, and ifAdminStatus is then not looked at.
    if ((varToSet & M2_IF_SET_ADMIN_STATUS) == 0)
        return 0;
    // Only up (1) and down (2) can be set; the MIB's third value, testing, is refused.
    if (entry->ifAdminStatus != 1 && entry->ifAdminStatus != 2)
        return fail(RTOS_EINVAL);
    return netDevLinkStateSet(entry->ifIndex, entry->ifAdminStatus == 1);
}

int m2IfTblEntryGet(int search, M2_INTERFACETBL *entry)
{
    if (entry == nullptr || (search != M2_EXACT_VALUE && search != M2_NEXT_VALUE))
        return fail(RTOS_EINVAL);
    std::vector<M2_INTERFACETBL> rows;
    if (links(rows) != 0)
        return fail(RTOS_EIO);
    // With interfaces 1, 2 and 5, M2_NEXT_VALUE returns 1 for index 0, 5 for 2 and RTOS_ENOENT for
    // 5.
    for (const M2_INTERFACETBL &row : rows) {
        if (search == M2_EXACT_VALUE ? row.ifIndex != entry->ifIndex : row.ifIndex <= entry->ifIndex)
            continue;
        *entry = row;
        // Asked only for the row that is returned, since each speed costs a socket and a request.
        entry->ifSpeed = speedOf(row.ifDescr);
        return 0;
    }
    return fail(RTOS_ENOENT);
}

// Gives the whole table from a single dump, where a walk by m2IfTblEntryGet makes one for every
// row.
int m2IfTblEach(void (*each)(const M2_INTERFACETBL *row, void *arg), void *arg)
{
    if (each == nullptr)
        return fail(RTOS_EINVAL);
    std::vector<M2_INTERFACETBL> rows;
    if (links(rows) != 0)
        return fail(RTOS_EIO);
    for (M2_INTERFACETBL &row : rows) {
        row.ifSpeed = speedOf(row.ifDescr);
        // The row belongs to this call's own list: the callback must copy what it wants to keep.
        each(&row, arg);
    }
    return 0;
}

// Lets a caller measure how many dumps an operation took, as the difference between two readings.
uint32_t m2IfLinkDumps(void) { return g_linkDumps.load(std::memory_order_relaxed); }

} // extern "C"
