// Link-level sockets over the host's packet sockets, IPX and AppleTalk sockets carried in UDP
// (sockLib.h, "Link-level, IPX and AppleTalk").
#include "sockFamilies.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "netLib.h"
#include "rtosKernel.h"

namespace {

using sockShared::fail;
using sockShared::failHost;
using sockShared::Waiting;

// One datagram of pieces to a host address; the caller's length once it went out.
int sendPieces(int hostFd, void *to, socklen_t toLength, struct iovec *pieces, int count, int hostFlags, size_t length)
{
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_name = to;
    m.msg_namelen = toLength;
    m.msg_iov = pieces;
    m.msg_iovlen = (size_t)count;
    ssize_t sent;
    {
        Waiting w;
        sent = sendmsg(hostFd, &m, hostFlags | MSG_NOSIGNAL);
    }
    if (sent < 0)
        return failHost();
    return (int)length;
}

// One datagram into the header's bytes, then the caller's buffer; its source into from (its
// length updated); what recvmsg returns.
ssize_t recvPieces(int hostFd, void *header, size_t headerSize, void *buffer, size_t length, void *from,
                   socklen_t *fromLength, int hostFlags)
{
    struct iovec iov[2] = {{header, headerSize}, {buffer, length}};
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_name = from;
    m.msg_namelen = *fromLength;
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    Waiting w;
    ssize_t got = recvmsg(hostFd, &m, hostFlags);
    *fromLength = m.msg_namelen;
    return got;
}

constexpr size_t kEthHeader = 14, kLlcHeader = 3, kMinFrame = 60;
constexpr uint16_t kMaxLengthField = 1500; // above: an EtherType, not an 802.3 length
constexpr uint8_t kUi = 0x03;
constexpr size_t kIpxHeader = 24, kAtHeader = 8;

// The address handed in, its first 16 bytes (the length byte is not read).
bool addressIn(const struct rtos_sockaddr *a, rtos_socklen_t length, int family, uint8_t out[16])
{
    if (a == nullptr || length < 2 || a->sa_family != family)
        return false;
    memset(out, 0, 16);
    memcpy(out, a, length < 16 ? length : 16);
    return true;
}

void addressOut(const uint8_t full[16], struct rtos_sockaddr *out, rtos_socklen_t *length)
{
    if (out != nullptr && length != nullptr)
        memcpy(out, full, *length < 16 ? *length : 16);
    if (length != nullptr)
        *length = 16;
}

// ---- link level

// The host interface with this hardware address; 0 when none has it.
int interfaceOf(const uint8_t mac[6])
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    int index = 0;
    for (struct ifaddrs *i = list; i != nullptr && index == 0; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET)
            continue;
        const struct sockaddr_ll *ll = (const struct sockaddr_ll *)i->ifa_addr;
        if (ll->sll_halen == 6 && memcmp(ll->sll_addr, mac, 6) == 0)
            index = ll->sll_ifindex;
    }
    freeifaddrs(list);
    return index;
}

// Only 802.2 UI frames to the bound station and SAP that hold what their length field counts.
int llcFilter(int hostFd, const uint8_t mac[6], uint8_t sap)
{
    const uint32_t high = (uint32_t)mac[0] << 24 | (uint32_t)mac[1] << 16 | (uint32_t)mac[2] << 8 | mac[3];
    const uint32_t low = (uint32_t)mac[4] << 8 | mac[5];
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 14),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 12),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kMaxLengthField, 10, 0),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kLlcHeader, 0, 9),
        BPF_STMT(BPF_ALU | BPF_ADD | BPF_K, kEthHeader),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_X, 0, 0, 5),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 14),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, sap, 0, 3),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 16),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUi, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0x40000),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    struct sock_fprog program = {(unsigned short)(sizeof code / sizeof code[0]), code};
    return setsockopt(hostFd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

int llcBind(int hostFd, const uint8_t address[16], SockFamilyBinding *binding)
{
    const struct rtos_sockaddr_llc *a = (const struct rtos_sockaddr_llc *)address;
    int index = interfaceOf(a->sllc_mac);
    if (index == 0 && sockLoopbackOnly() && netDevHostName("umac0") == nullptr)
        return fail(RTOS_EADDRNOTAVAIL);
    if (llcFilter(hostFd, a->sllc_mac, a->sllc_sap) != 0)
        return failHost();
    struct sockaddr_ll ll;
    memset(&ll, 0, sizeof ll);
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_802_2);
    ll.sll_ifindex = index;
    if (bind(hostFd, (struct sockaddr *)&ll, sizeof ll) != 0)
        return failHost();
    struct rtos_sockaddr_llc *b = (struct rtos_sockaddr_llc *)binding->address;
    memset(b, 0, sizeof *b);
    b->sllc_len = 16;
    b->sllc_family = RTOS_AF_LLC;
    memcpy(b->sllc_mac, a->sllc_mac, 6);
    b->sllc_sap = a->sllc_sap;
    b->sllc_ifindex = (uint16_t)index;
    binding->index = index;
    binding->bound = true;
    return 0;
}

int llcRecvfrom(int hostFd, void *buffer, size_t length, int hostFlags, struct rtos_sockaddr *from,
                rtos_socklen_t *fromLength)
{
    uint8_t header[kEthHeader + kLlcHeader];
    struct sockaddr_ll ll;
    socklen_t llLength = sizeof ll;
    ssize_t got = recvPieces(hostFd, header, sizeof header, buffer, length, &ll, &llLength, hostFlags);
    if (got < 0)
        return failHost();
    if ((size_t)got < sizeof header) // the filter lets none such through
        return fail(RTOS_EWOULDBLOCK);
    size_t counted = (size_t)(header[12] << 8 | header[13]) - kLlcHeader;
    size_t data = (size_t)got - sizeof header;
    if (data > counted)
        data = counted; // padding
    uint8_t a[16] = {};
    struct rtos_sockaddr_llc *s = (struct rtos_sockaddr_llc *)a;
    s->sllc_len = 16;
    s->sllc_family = RTOS_AF_LLC;
    memcpy(s->sllc_mac, header + 6, 6);
    s->sllc_sap = header[15];
    s->sllc_ifindex = (uint16_t)ll.sll_ifindex;
    addressOut(a, from, fromLength);
    return (int)data;
}

int llcSendto(int hostFd, const SockFamilyBinding &binding, const void *buffer, size_t length, int hostFlags,
              const uint8_t to[16])
{
    const struct rtos_sockaddr_llc *d = (const struct rtos_sockaddr_llc *)to;
    const struct rtos_sockaddr_llc *b = (const struct rtos_sockaddr_llc *)binding.address;
    int index = d->sllc_ifindex != 0 ? d->sllc_ifindex : binding.index;
    if (index == 0)
        return fail(RTOS_ENETUNREACH);
    if (length > kMaxLengthField - kLlcHeader)
        return fail(RTOS_EMSGSIZE);
    uint8_t header[kEthHeader + kLlcHeader];
    memcpy(header, d->sllc_mac, 6);
    memcpy(header + 6, b->sllc_mac, 6);
    header[12] = (uint8_t)((length + kLlcHeader) >> 8);
    header[13] = (uint8_t)(length + kLlcHeader);
    header[14] = d->sllc_sap;
    header[15] = b->sllc_sap;
    header[16] = kUi;
    static const uint8_t kPad[kMinFrame] = {};
    size_t frame = sizeof header + length;
    struct iovec iov[3] = {
        {header, sizeof header}, {(void *)buffer, length}, {(void *)kPad, frame < kMinFrame ? kMinFrame - frame : 0}};
    struct sockaddr_ll ll;
    memset(&ll, 0, sizeof ll);
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_802_2);
    ll.sll_ifindex = index;
    ll.sll_halen = 6;
    memcpy(ll.sll_addr, d->sllc_mac, 6);
    return sendPieces(hostFd, &ll, sizeof ll, iov, 3, hostFlags, length);
}

// ---- EtherType frames

// The interface of an EtherType socket: the attached device of the card's port, else the one
// with the MAC, else 0 (every interface).
int etherInterface(const uint8_t mac[6])
{
    const char *name = netDevHostName("umac0");
    int index = name != nullptr ? (int)if_nametoindex(name) : 0;
    return index != 0 ? index : interfaceOf(mac);
}

int etherBind(int hostFd, const uint8_t address[16], SockFamilyBinding *binding)
{
    const struct rtos_sockaddr_ether *a = (const struct rtos_sockaddr_ether *)address;
    int index = etherInterface(a->sether_mac);
    struct sockaddr_ll ll;
    memset(&ll, 0, sizeof ll);
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = a->sether_type;
    ll.sll_ifindex = index;
    if (bind(hostFd, (struct sockaddr *)&ll, sizeof ll) != 0)
        return failHost();
    struct rtos_sockaddr_ether *b = (struct rtos_sockaddr_ether *)binding->address;
    memset(b, 0, sizeof *b);
    b->sether_len = 16;
    b->sether_family = RTOS_AF_ETHER;
    b->sether_type = a->sether_type;
    binding->index = index;
    binding->bound = true;
    return 0;
}

int etherRecvfrom(int hostFd, void *buffer, size_t length, int hostFlags, struct rtos_sockaddr *from,
                  rtos_socklen_t *fromLength)
{
    struct sockaddr_ll ll;
    memset(&ll, 0, sizeof ll);
    socklen_t llLength = sizeof ll;
    ssize_t got;
    {
        Waiting w;
        got = recvfrom(hostFd, buffer, length, hostFlags | MSG_TRUNC, (struct sockaddr *)&ll, &llLength);
    }
    if (got < 0)
        return failHost();
    uint8_t a[16] = {};
    struct rtos_sockaddr_ether *s = (struct rtos_sockaddr_ether *)a;
    s->sether_len = 16;
    s->sether_family = RTOS_AF_ETHER;
    memcpy(s->sether_mac, ll.sll_addr, 6);
    s->sether_type = ll.sll_protocol;
    addressOut(a, from, fromLength);
    return (size_t)got < length ? (int)got : (int)length;
}

int etherSendto(int hostFd, const SockFamilyBinding &binding, const void *buffer, size_t length, int hostFlags,
                const uint8_t to[16])
{
    const struct rtos_sockaddr_ether *d = (const struct rtos_sockaddr_ether *)to;
    const struct rtos_sockaddr_ether *b = (const struct rtos_sockaddr_ether *)binding.address;
    if (binding.index == 0)
        return fail(RTOS_ENETUNREACH);
    struct sockaddr_ll ll;
    memset(&ll, 0, sizeof ll);
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = b->sether_type;
    ll.sll_ifindex = binding.index;
    ll.sll_halen = 6;
    memcpy(ll.sll_addr, d->sether_mac, 6);
    struct iovec iov = {(void *)buffer, length};
    return sendPieces(hostFd, &ll, sizeof ll, &iov, 1, hostFlags, length);
}

// The group and MTU requests, on the interface the socket is bound to.
int etherIoctl(int hostFd, int code, int argument)
{
    struct sockaddr_ll ll;
    memset(&ll, 0, sizeof ll);
    socklen_t llLength = sizeof ll;
    if (argument == 0 || getsockname(hostFd, (struct sockaddr *)&ll, &llLength) != 0 || ll.sll_ifindex == 0)
        return fail(RTOS_EINVAL);
    if (code == RTOS_SIOCGIFMTU) {
        char name[IF_NAMESIZE];
        struct ifreq r;
        memset(&r, 0, sizeof r);
        if (if_indextoname((unsigned)ll.sll_ifindex, name) == nullptr)
            return failHost();
        memcpy(r.ifr_name, name, sizeof r.ifr_name);
        if (syscall(SYS_ioctl, hostFd, SIOCGIFMTU, &r) != 0) // the host's call: ioctl is the firmware's
            return failHost();
        *(int *)(intptr_t)argument = r.ifr_mtu;
        return 0;
    }
    struct packet_mreq m;
    memset(&m, 0, sizeof m);
    m.mr_ifindex = ll.sll_ifindex;
    m.mr_type = PACKET_MR_MULTICAST;
    m.mr_alen = 6;
    memcpy(m.mr_address, (const void *)(intptr_t)argument, 6);
    int option = code == RTOS_SIOCADDMULTI ? PACKET_ADD_MEMBERSHIP : PACKET_DROP_MEMBERSHIP;
    return setsockopt(hostFd, SOL_PACKET, option, &m, sizeof m) == 0 ? 0 : failHost();
}

// ---- IPX and AppleTalk in UDP

size_t headerSize(int family) { return family == RTOS_AF_IPX ? kIpxHeader : kAtHeader; }

int carriedBind(int hostFd, int family, const uint8_t address[16], SockFamilyBinding *binding)
{
    struct sockaddr_storage host;
    memset(&host, 0, sizeof host);
    struct sockaddr_in *v4 = (struct sockaddr_in *)&host;
    v4->sin_family = AF_INET;
    uint8_t b[16] = {};
    b[0] = 16;
    b[1] = (uint8_t)family;
    if (family == RTOS_AF_IPX) {
        const struct rtos_sockaddr_ipx *a = (const struct rtos_sockaddr_ipx *)address;
        memcpy(&v4->sin_addr, a->sipx_node, 4);
        v4->sin_port = a->sipx_port;
    } else {
        const struct rtos_sockaddr_at *a = (const struct rtos_sockaddr_at *)address;
        if (a->sat_port == 0 || a->sat_port == 255)
            return fail(RTOS_EADDRNOTAVAIL);
        v4->sin_port = htons((uint16_t)(RTOS_ATALK_UDP_BASE + a->sat_port));
        ((struct rtos_sockaddr_at *)b)->sat_port = a->sat_port;
    }
    sockLoopbackBind(hostFd, &host);
    if (bind(hostFd, (struct sockaddr *)&host, sizeof(struct sockaddr_in)) != 0)
        return failHost();
    if (family == RTOS_AF_IPX) {
        struct sockaddr_in got;
        socklen_t n = sizeof got;
        if (getsockname(hostFd, (struct sockaddr *)&got, &n) != 0)
            return failHost();
        struct rtos_sockaddr_ipx *x = (struct rtos_sockaddr_ipx *)b;
        memcpy(x->sipx_network, ((const struct rtos_sockaddr_ipx *)address)->sipx_network, 4);
        memcpy(x->sipx_node, ((const struct rtos_sockaddr_ipx *)address)->sipx_node, 4);
        x->sipx_port = got.sin_port;
    }
    memcpy(binding->address, b, 16);
    binding->bound = true;
    return 0;
}

int carriedRecvfrom(int hostFd, int family, void *buffer, size_t length, int hostFlags, struct rtos_sockaddr *from,
                    rtos_socklen_t *fromLength)
{
    uint8_t header[kIpxHeader];
    size_t size = headerSize(family);
    for (int flags = hostFlags;; flags |= MSG_DONTWAIT) {
        struct sockaddr_in source;
        socklen_t sourceLength = sizeof source;
        ssize_t got = recvPieces(hostFd, header, size, buffer, length, &source, &sourceLength, flags);
        if (got < 0)
            return failHost();
        if ((size_t)got < size || sourceLength < sizeof source || source.sin_family != AF_INET) {
            if (flags & MSG_PEEK) // a look does not take it away: take it, then look on
                recv(hostFd, header, 1, MSG_DONTWAIT);
            continue; // dropped
        }
        uint8_t a[16] = {};
        a[0] = 16;
        a[1] = (uint8_t)family;
        if (family == RTOS_AF_IPX) {
            struct rtos_sockaddr_ipx *x = (struct rtos_sockaddr_ipx *)a;
            memcpy(x->sipx_network, header + 12, 4);
            memcpy(x->sipx_node, &source.sin_addr, 4);
            x->sipx_port = source.sin_port;
        } else {
            struct rtos_sockaddr_at *t = (struct rtos_sockaddr_at *)a;
            memcpy(t->sat_network, header + 4, 2);
            t->sat_node = header[6];
            t->sat_port = header[7];
            memcpy(t->sat_carrier, &source.sin_addr, 4);
            memcpy(t->sat_carrier + 4, &source.sin_port, 2);
        }
        addressOut(a, from, fromLength);
        return (int)((size_t)got - size);
    }
}

int carriedSendto(int hostFd, int family, const SockFamilyBinding &binding, const void *buffer, size_t length,
                  int hostFlags, const uint8_t to[16])
{
    struct sockaddr_in host;
    memset(&host, 0, sizeof host);
    host.sin_family = AF_INET;
    uint8_t header[kIpxHeader] = {};
    size_t size = headerSize(family);
    if (family == RTOS_AF_IPX) {
        const struct rtos_sockaddr_ipx *d = (const struct rtos_sockaddr_ipx *)to;
        const struct rtos_sockaddr_ipx *b = (const struct rtos_sockaddr_ipx *)binding.address;
        memcpy(&host.sin_addr, d->sipx_node, 4);
        host.sin_port = d->sipx_port;
        memcpy(header, d->sipx_network, 4);
        memcpy(header + 4, d->sipx_node, 6);
        memcpy(header + 10, &d->sipx_port, 2);
        memcpy(header + 22, &b->sipx_port, 2);
    } else {
        const struct rtos_sockaddr_at *d = (const struct rtos_sockaddr_at *)to;
        const struct rtos_sockaddr_at *b = (const struct rtos_sockaddr_at *)binding.address;
        static const uint8_t kNone[6] = {};
        if (memcmp(d->sat_carrier, kNone, 6) == 0)
            return fail(RTOS_EHOSTUNREACH);
        memcpy(&host.sin_addr, d->sat_carrier, 4);
        memcpy(&host.sin_port, d->sat_carrier + 4, 2);
        memcpy(header, d->sat_network, 2);
        header[2] = d->sat_node;
        header[3] = d->sat_port;
        header[7] = b->sat_port;
    }
    struct iovec iov[2] = {{header, size}, {(void *)buffer, length}};
    return sendPieces(hostFd, &host, sizeof host, iov, 2, hostFlags, length);
}

} // namespace

bool sockFamilyCarried(int family)
{
    return family == RTOS_AF_LLC || family == RTOS_AF_ETHER || family == RTOS_AF_IPX || family == RTOS_AF_APPLETALK ||
           sockProtoBackEnd(family) != nullptr;
}

int sockFamilyOpen(int family, int type, int protocol)
{
    if (const SockBackEnd *b = sockProtoBackEnd(family))
        return b->open(family, type, protocol);
    if (type != RTOS_SOCK_DGRAM)
        return fail(RTOS_ESOCKTNOSUPPORT);
    if (protocol != 0)
        return fail(RTOS_EPROTONOSUPPORT);
    int hostFd = family == RTOS_AF_LLC     ? socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0)
                 : family == RTOS_AF_ETHER ? socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0)
                                           : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return hostFd < 0 ? failHost() : hostFd;
}

int sockFamilyBind(int hostFd, int family, const struct rtos_sockaddr *address, rtos_socklen_t length,
                   SockFamilyBinding *binding)
{
    if (const SockBackEnd *b = sockProtoBackEnd(family))
        return b->bind(hostFd, address, length);
    uint8_t a[16];
    if (!addressIn(address, length, family, a) || length < (family == RTOS_AF_LLC     ? 9u
                                                            : family == RTOS_AF_ETHER ? 10u
                                                                                      : 8u))
        return fail(RTOS_EINVAL);
    if (binding->bound)
        return fail(RTOS_EINVAL);
    if (family == RTOS_AF_ETHER)
        return etherBind(hostFd, a, binding);
    return family == RTOS_AF_LLC ? llcBind(hostFd, a, binding) : carriedBind(hostFd, family, a, binding);
}

int sockFamilyRecvfrom(int hostFd, int family, const SockFamilyBinding &, void *buffer, size_t length, int hostFlags,
                       struct rtos_sockaddr *from, rtos_socklen_t *fromLength)
{
    if (const SockBackEnd *b = sockProtoBackEnd(family))
        return b->recvfrom(hostFd, buffer, length, hostFlags, from, fromLength);
    if (family == RTOS_AF_LLC)
        return llcRecvfrom(hostFd, buffer, length, hostFlags, from, fromLength);
    if (family == RTOS_AF_ETHER)
        return etherRecvfrom(hostFd, buffer, length, hostFlags, from, fromLength);
    return carriedRecvfrom(hostFd, family, buffer, length, hostFlags, from, fromLength);
}

int sockFamilySendto(int hostFd, int family, const SockFamilyBinding &binding, const void *buffer, size_t length,
                     int hostFlags, const struct rtos_sockaddr *to, rtos_socklen_t toLength)
{
    if (const SockBackEnd *b = sockProtoBackEnd(family))
        return b->sendto(hostFd, buffer, length, hostFlags, to, toLength);
    uint8_t a[16];
    if (!binding.bound)
        return fail(RTOS_EDESTADDRREQ);
    if (to == nullptr)
        return fail(RTOS_EDESTADDRREQ);
    if (!addressIn(to, toLength, family, a))
        return fail(to->sa_family != family ? RTOS_EAFNOSUPPORT : RTOS_EINVAL);
    if (family == RTOS_AF_LLC)
        return llcSendto(hostFd, binding, buffer, length, hostFlags, a);
    if (family == RTOS_AF_ETHER)
        return etherSendto(hostFd, binding, buffer, length, hostFlags, a);
    return carriedSendto(hostFd, family, binding, buffer, length, hostFlags, a);
}

int sockFamilyName(int hostFd, int family, const SockFamilyBinding &binding, struct rtos_sockaddr *address,
                   rtos_socklen_t *length)
{
    if (const SockBackEnd *b = sockProtoBackEnd(family))
        return b->name(hostFd, address, length);
    if (address == nullptr || length == nullptr)
        return fail(RTOS_EINVAL);
    uint8_t a[16] = {};
    if (binding.bound) {
        memcpy(a, binding.address, 16);
    } else {
        a[0] = 16;
        a[1] = (uint8_t)family;
    }
    addressOut(a, address, length);
    return 0;
}

int sockFamilyConnect(int hostFd, int family, const struct rtos_sockaddr *address, rtos_socklen_t length)
{
    const SockBackEnd *b = sockProtoBackEnd(family);
    return b != nullptr ? b->connect(hostFd, address, length) : fail(RTOS_EOPNOTSUPP);
}

int sockFamilySend(int hostFd, int family, const void *buffer, size_t length, int hostFlags)
{
    const SockBackEnd *b = sockProtoBackEnd(family);
    return b != nullptr ? b->sendto(hostFd, buffer, length, hostFlags, nullptr, 0) : fail(RTOS_EOPNOTSUPP);
}

int sockFamilyPeer(int hostFd, int family, struct rtos_sockaddr *address, rtos_socklen_t *length)
{
    const SockBackEnd *b = sockProtoBackEnd(family);
    return b != nullptr ? b->peer(hostFd, address, length) : fail(RTOS_ENOTCONN);
}

bool sockFamilyIoctl(int hostFd, int family, int code, int argument, int *result)
{
    if (family == RTOS_AF_ETHER &&
        (code == RTOS_SIOCADDMULTI || code == RTOS_SIOCDELMULTI || code == RTOS_SIOCGIFMTU)) {
        *result = etherIoctl(hostFd, code, argument);
        return true;
    }
    const SockBackEnd *b = sockProtoBackEnd(family);
    if (b == nullptr)
        return false;
    *result = b->ioctl(hostFd, code, argument);
    return true;
}

int sockFamilyShutdown(int hostFd, int family, int how)
{
    const SockBackEnd *b = sockProtoBackEnd(family);
    return b != nullptr ? b->shutdown(hostFd, how) : fail(RTOS_EOPNOTSUPP);
}

void sockFamilyClose(int hostFd, int family)
{
    if (const SockBackEnd *b = sockProtoBackEnd(family))
        b->close(hostFd);
}
