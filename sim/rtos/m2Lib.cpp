// The MIB-II library (m2Lib.h): the interfaces of the process's network namespace, read from the
// kernel by an rtnetlink link dump (and the link speed by the ethtool request) on every call,
// and the layers' counters from the namespace's /proc/net/snmp.
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
// (after net/if.h: the kernel headers then leave its definitions alone)
#include <linux/ethtool.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "m2Lib.h"
#include "rtosKernel.h"
#include "sockLib.h"

namespace {

int fail(int code)
{
    rtosKernel()->errnoSet(code);
    return -1;
}

// Host descriptors are closed by the host: close is the card's descriptor layer's own here.
void hostClose(int s) { syscall(SYS_close, s); }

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
    memcpy(q.ifr_name, name, strnlen(name, sizeof q.ifr_name - 1));
    q.ifr_data = (char *)&command;
    uint32_t speed = 0;
    if (syscall(SYS_ioctl, s, SIOCETHTOOL, &q) == 0) {
        uint32_t mbits = ethtool_cmd_speed(&command);
        if (mbits != 0 && mbits != (uint32_t)SPEED_UNKNOWN)
            speed = mbits >= 4294 ? 0xFFFFFFFFu : mbits * 1000000u;
    }
    hostClose(s);
    return speed;
}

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

int32_t typeOf(unsigned short arphrd)
{
    switch (arphrd) {
    case ARPHRD_ETHER: return 6;
    case ARPHRD_LOOPBACK: return 24;
    default: return 1;
    }
}

void fill(nlmsghdr *h, std::vector<M2_INTERFACETBL> &rows)
{
    if (h->nlmsg_type != RTM_NEWLINK)
        return;
    struct ifinfomsg *info = (struct ifinfomsg *)NLMSG_DATA(h);
    M2_INTERFACETBL row = {};
    row.ifIndex = info->ifi_index;
    row.ifType = typeOf(info->ifi_type);
    row.ifAdminStatus = (info->ifi_flags & IFF_UP) ? 1 : 2;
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
            row.ifPhysAddress.addrLength = (uint32_t)std::min(n, sizeof row.ifPhysAddress.phyAddress);
            memcpy(row.ifPhysAddress.phyAddress, RTA_DATA(a), row.ifPhysAddress.addrLength);
            break;
        case IFLA_OPERSTATE:
            if (n >= 1)
                state = *(const uint8_t *)RTA_DATA(a);
            break;
        case IFLA_STATS64:
            memcpy(&stats, RTA_DATA(a), std::min(n, sizeof stats));
            haveStats = true;
            break;
        default: break;
        }
    }
    // the loopback's hardware address is all zeros: it has none
    if (row.ifType == 24)
        row.ifPhysAddress.addrLength = 0;
    row.ifOperStatus = operStatus(state, info->ifi_flags);
    if (haveStats) {
        row.ifInOctets = low32(stats.rx_bytes);
        row.ifInNUcastPkts = low32(stats.multicast);
        row.ifInUcastPkts = low32(stats.rx_packets > stats.multicast ? stats.rx_packets - stats.multicast : 0);
        row.ifInDiscards = low32(stats.rx_dropped);
        row.ifInErrors = low32(stats.rx_errors);
        row.ifOutOctets = low32(stats.tx_bytes);
        row.ifOutUcastPkts = low32(stats.tx_packets);
        row.ifOutDiscards = low32(stats.tx_dropped);
        row.ifOutErrors = low32(stats.tx_errors);
    }
    row.ifSpecific.idLength = 2; // 0.0
    rows.push_back(row);
}

// Every interface of the namespace, in ifIndex order: 0, or -1.
int links(std::vector<M2_INTERFACETBL> &rows)
{
    int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0)
        return -1;
    struct timeval t = {2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    struct {
        nlmsghdr header;
        ifinfomsg body;
    } request = {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.body);
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifi_family = AF_UNSPEC;
    int result = -1;
    if (send(s, &request, request.header.nlmsg_len, 0) >= 0) {
        std::vector<char> buffer(32768);
        bool done = false;
        while (!done) {
            ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            for (nlmsghdr *h = (nlmsghdr *)buffer.data(); NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    result = 0;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                fill(h, rows);
            }
        }
    }
    hostClose(s);
    std::sort(rows.begin(), rows.end(),
              [](const M2_INTERFACETBL &a, const M2_INTERFACETBL &b) { return a.ifIndex < b.ifIndex; });
    return result;
}

// The values of one layer's two lines of /proc/net/snmp ("Ip: Forwarding ..." and "Ip: 1 ..."),
// in the order of names; a name the kernel does not list reads 0. 0, or -1.
int layer(const char *prefix, const char *const *names, size_t count, int64_t *values)
{
    int f = (int)syscall(SYS_open, "/proc/net/snmp", O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return -1;
    static constexpr size_t kMax = 16384;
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
    std::fill(values, values + count, 0);
    size_t want = strlen(prefix);
    const char *heads = nullptr;
    for (char *line = text.data(); line != nullptr && *line != 0;) {
        char *end = strchr(line, '\n');
        if (end != nullptr)
            *end = 0;
        if (strncmp(line, prefix, want) == 0 && line[want] == ':' && line[want + 1] == ' ') {
            if (heads == nullptr) {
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
                for (const std::string &word : words) {
                    char *after = nullptr;
                    long long value = strtoll(v, &after, 10);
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

int m2IpGroupInfoGet(M2_IP *group)
{
    static const char *const names[] = {
        "Forwarding", "DefaultTTL", "InReceives",  "InHdrErrors", "InAddrErrors", "ForwDatagrams",  "InUnknownProtos",
        "InDiscards", "InDelivers", "OutRequests", "OutDiscards", "OutNoRoutes",  "ReasmTimeout",   "ReasmReqds",
        "ReasmOKs",   "ReasmFails", "FragOKs",     "FragFails",   "FragCreates",  "RoutingDiscards"};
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
    static const char *const names[] = {"RtoAlgorithm", "RtoMin",       "RtoMax",      "MaxConn",   "ActiveOpens",
                                        "PassiveOpens", "AttemptFails", "EstabResets", "CurrEstab", "InSegs",
                                        "OutSegs",      "RetransSegs",  "InErrs",      "OutRsts"};
    static_assert(sizeof(M2_TCPINFO) == sizeof names / sizeof names[0] * 4, "one word per arc");
    return group == nullptr ? fail(RTOS_EINVAL) : counters("Tcp", names, (uint32_t *)group);
}

int m2UdpGroupInfoGet(M2_UDP *group)
{
    static const char *const names[] = {"InDatagrams", "NoPorts", "InErrors", "OutDatagrams"};
    static_assert(sizeof(M2_UDP) == sizeof names / sizeof names[0] * 4, "one word per arc");
    return group == nullptr ? fail(RTOS_EINVAL) : counters("Udp", names, (uint32_t *)group);
}

int m2IfGroupInfoGet(M2_INTERFACE *group)
{
    if (group == nullptr)
        return fail(RTOS_EINVAL);
    std::vector<M2_INTERFACETBL> rows;
    if (links(rows) != 0)
        return fail(RTOS_EIO);
    group->ifNumber = (int32_t)rows.size();
    return 0;
}

int m2IfTblEntryGet(int search, M2_INTERFACETBL *entry)
{
    if (entry == nullptr || (search != M2_EXACT_VALUE && search != M2_NEXT_VALUE))
        return fail(RTOS_EINVAL);
    std::vector<M2_INTERFACETBL> rows;
    if (links(rows) != 0)
        return fail(RTOS_EIO);
    for (const M2_INTERFACETBL &row : rows) {
        if (search == M2_EXACT_VALUE ? row.ifIndex != entry->ifIndex : row.ifIndex <= entry->ifIndex)
            continue;
        *entry = row;
        entry->ifSpeed = speedOf(row.ifDescr);
        return 0;
    }
    return fail(RTOS_ENOENT);
}

} // extern "C"
