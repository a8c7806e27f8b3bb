// Portability API: sockets of the handle family, the plain BSD calls, options, interface
// information and address utilities, over the network stack's sockets (sockLib.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "iosLib.h"
#include "dmLib.h"
#include "qvApi.h"
#include "qvInternal.h"
#include "sockLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

#include "lmLib.h"
#include "netLib.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "dmKeys50.h"

namespace {

const int kAddressArea = 128;

vantor_resource_t *sock(vantor_resource_t *r)
{
    return vantorResourceValidate(r, VANTOR_RESOURCE_SOCKET) == 0 ? r : nullptr;
}

uint32_t lower(int rc) { return rc < 0 ? QV_ERR_LOWER : 0; }

uint32_t setInt(vantor_resource_t *r, int level, int option, int value)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    int32_t v = value;
    return lower(rtosSetsockopt(r->descriptor, level, option, &v, 4));
}

int fail(int e)
{
    errnoSet(e);
    return -1;
}

// Data-manager reads of the interface facts (unchecked, as the record is best effort).
// Whether a stack is up by its two keys: 1 up, 0 down, -1 when a key cannot be read.
int stackUp(uint32_t systemKey, uint32_t stackKey)
{
    uint32_t a = 0, b = 0;
    if (qvDataGet(systemKey, QV_DATA_UINT32, &a, 4) < 0 || qvDataGet(stackKey, QV_DATA_UINT32, &b, 4) < 0)
        return -1;
    return a != 0 || b != 0 ? 1 : 0;
}

// The IPv4 address of an interface by name (ifAddrGet), in network order; 0 when none.
uint32_t interfaceAddress(const char *name)
{
    char text[32] = {0};
    char copy[33];
    snprintf(copy, sizeof copy, "%s", name != nullptr ? name : "");
    if (ifAddrGet(copy, text) != 0)
        return 0;
    uint32_t a = 0;
    if (rtosInet_pton(RTOS_AF_INET, text, &a) != 1)
        return 0;
    return a;
}

uint32_t eaiStatus(int rc)
{
    // Every resolver failure is a failure, also those the resolver numbers 1, 7 and above 11.
    return rc == 0 ? 0 : QV_ERR_LOWER;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- handle family

uint32_t qvNetSocket(vantor_resource_t **out, int family, int type, int protocol)
{
    if (out == nullptr)
        return QV_ERR_LOWER;
    *out = nullptr;
    int s = rtosSocket(family, type, protocol);
    if (s < 1)
        return QV_ERR_LOWER;
    vantor_resource_t *r;
    if (s > VANTOR_RESOURCE_MAX_FD || vantorResourceMalloc(&r) != 0) {
        close(s);
        return QV_ERR_LOWER;
    }
    r->kind = VANTOR_RESOURCE_SOCKET;
    r->descriptor = s;
    *out = r;
    return 0;
}

uint32_t qvNetClose(vantor_resource_t **r)
{
    if (r == nullptr || sock(*r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    int rc = close((*r)->descriptor);
    vantorResourceFree(*r);
    *r = nullptr;
    return lower(rc);
}

uint32_t qvNetBind(vantor_resource_t *r, const struct sockaddr *address, int length)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    if (address == nullptr || length < 0 || length > kAddressArea)
        return QV_ERR_LOWER;
    uint8_t area[kAddressArea];
    memcpy(area, address, (size_t)length);
    return lower(rtosBind(r->descriptor, (struct rtos_sockaddr *)area, (rtos_socklen_t)length));
}

uint32_t qvNetListen(vantor_resource_t *r, int backlog)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    return lower(rtosListen(r->descriptor, backlog == 0 ? -1 : backlog));
}

uint32_t qvNetAccept(vantor_resource_t *r, vantor_resource_t **out, struct sockaddr *address, int *length)
{
    if (out != nullptr)
        *out = nullptr;
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    if (out == nullptr)
        return QV_ERR_LOWER;
    uint8_t area[kAddressArea];
    memset(area, 0, sizeof area);
    rtos_socklen_t n = sizeof area;
    int s = rtosAccept(r->descriptor, (struct rtos_sockaddr *)area, &n);
    if (s < 0)
        return errnoGet() == RTOS_EAGAIN ? QV_ERR_IN_PROGRESS : QV_ERR_LOWER;
    vantor_resource_t *c;
    if (s > VANTOR_RESOURCE_MAX_FD || vantorResourceMalloc(&c) != 0) {
        close(s);
        return QV_ERR_LOWER;
    }
    c->kind = VANTOR_RESOURCE_SOCKET;
    c->descriptor = s;
    *out = c;
    if (address != nullptr && length != nullptr) {
        int copy = *length < (int)n ? *length : (int)n;
        if (copy > 0)
            memcpy(address, area, (size_t)copy);
        *length = (int)n;
    }
    return 0;
}

uint32_t qvNetConnect(vantor_resource_t *r, const struct sockaddr *address, int length)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    if (address == nullptr || length < 0 || length > kAddressArea)
        return QV_ERR_LOWER;
    uint8_t area[kAddressArea];
    memcpy(area, address, (size_t)length);
    if (rtosConnect(r->descriptor, (struct rtos_sockaddr *)area, (rtos_socklen_t)length) == 0)
        return 0;
    int e = errnoGet();
    if (e == RTOS_EINPROGRESS || e == RTOS_EALREADY)
        return QV_ERR_IN_PROGRESS;
    if (e == RTOS_EADDRINUSE)
        return QV_ERR_ADDR_IN_USE;
    return QV_ERR_LOWER;
}

int qvNetSend(vantor_resource_t *r, const void *buffer, int length, int flags)
{
    if (sock(r) == nullptr)
        return (int)QV_ERR_INVALID_RESOURCE;
    int n = rtosSend(r->descriptor, buffer, length < 0 ? 0 : (size_t)length, flags);
    if (n >= 0)
        return n;
    return (int)(errnoGet() == RTOS_EWOULDBLOCK ? QV_ERR_WOULD_BLOCK : QV_ERR_LOWER);
}

int qvNetRecv(vantor_resource_t *r, void *buffer, int length, int flags)
{
    if (sock(r) == nullptr)
        return (int)QV_ERR_INVALID_RESOURCE;
    int n = rtosRecv(r->descriptor, buffer, length < 0 ? 0 : (size_t)length, flags);
    if (n >= 0)
        return n;
    int e = errnoGet();
    return (int)(e == RTOS_EAGAIN || e == RTOS_EWOULDBLOCK ? QV_ERR_WOULD_BLOCK : QV_ERR_LOWER);
}

int qvNetSendTo(vantor_resource_t *r, const void *buffer, int length, int flags, const struct sockaddr *address,
                int addressLength)
{
    if (sock(r) == nullptr)
        return (int)QV_ERR_INVALID_RESOURCE;
    if (address == nullptr || addressLength < 0 || addressLength > kAddressArea)
        return (int)QV_ERR_LOWER;
    uint8_t area[kAddressArea];
    memcpy(area, address, (size_t)addressLength);
    int n = rtosSendto(r->descriptor, buffer, length < 0 ? 0 : (size_t)length, flags, (struct rtos_sockaddr *)area,
                       (rtos_socklen_t)addressLength);
    return n >= 0 ? n : (int)QV_ERR_LOWER;
}

int qvNetRecvFrom(vantor_resource_t *r, void *buffer, int length, int flags, struct sockaddr *address,
                  int *addressLength)
{
    if (sock(r) == nullptr)
        return (int)QV_ERR_INVALID_RESOURCE;
    uint8_t area[kAddressArea];
    memset(area, 0, sizeof area);
    rtos_socklen_t n = sizeof area;
    int got =
        rtosRecvfrom(r->descriptor, buffer, length < 0 ? 0 : (size_t)length, flags, (struct rtos_sockaddr *)area, &n);
    if (got < 0)
        return (int)QV_ERR_LOWER;
    if (address != nullptr && addressLength != nullptr) {
        int copy = *addressLength < (int)n ? *addressLength : (int)n;
        if (copy > 0)
            memcpy(address, area, (size_t)copy);
        *addressLength = (int)n;
    }
    return got;
}

int qvNetRecvMsg(vantor_resource_t *r, void *buffer, int length, qvRecvInfo_t *info)
{
    if (sock(r) == nullptr)
        return (int)QV_ERR_INVALID_RESOURCE;
    if (info == nullptr)
        return (int)QV_ERR_LOWER;
    memset(&info->source, 0, sizeof info->source);
    struct rtos_iovec iov = {buffer, length < 0 ? 0u : (size_t)length};
    alignas(4) uint8_t control[1024];
    struct rtos_msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_name = &info->source;
    m.msg_namelen = sizeof info->source;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    int got = rtosRecvmsg(r->descriptor, &m, 0);
    if (got < 0)
        return (int)QV_ERR_LOWER;
    uint32_t offset = 0;
    while (m.msg_controllen - offset >= sizeof(struct rtos_cmsghdr)) {
        struct rtos_cmsghdr h;
        memcpy(&h, control + offset, sizeof h);
        if (h.cmsg_len < sizeof h || h.cmsg_len > m.msg_controllen - offset)
            break;
        const uint8_t *data = RTOS_CMSG_DATA(control + offset);
        uint32_t dataLength = h.cmsg_len - (uint32_t)RTOS_CMSG_ALIGN(sizeof h);
        uint8_t *d = (uint8_t *)&info->destination;
        if (h.cmsg_level == RTOS_IPPROTO_IP && h.cmsg_type == RTOS_IP_RECVDSTADDR) {
            memset(&info->destination, 0, sizeof info->destination);
            d[0] = 8;
            if (dataLength == 4) {
                d[1] = RTOS_AF_INET;
                memcpy(d + 4, data, 4);
            } else {
                d[1] = RTOS_AF_INET6;
                memcpy(d + 8, data, dataLength < 20 ? dataLength : 20);
            }
            info->reserved = 0;
        } else if (h.cmsg_level == RTOS_IPPROTO_IPV6 && h.cmsg_type == RTOS_IPV6_PKTINFO) {
            memset(&info->destination, 0, sizeof info->destination);
            d[0] = 8;
            d[1] = RTOS_AF_INET6;
            memcpy(d + 8, data, dataLength < 20 ? dataLength : 20);
            info->reserved = 0;
        }
        offset += RTOS_CMSG_ALIGN(h.cmsg_len);
    }
    return got;
}

uint32_t qvNetShutdown(vantor_resource_t *r, int how)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    return lower(rtosShutdown(r->descriptor, how));
}

uint32_t qvNetNameOf(vantor_resource_t *r, struct sockaddr *address, int *length, bool peer)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    if (address == nullptr || length == nullptr)
        return QV_ERR_LOWER;
    uint8_t area[kAddressArea];
    memset(area, 0, sizeof area);
    rtos_socklen_t n = sizeof area;
    int rc = peer ? rtosGetpeername(r->descriptor, (struct rtos_sockaddr *)area, &n)
                  : rtosGetsockname(r->descriptor, (struct rtos_sockaddr *)area, &n);
    if (rc != 0)
        return QV_ERR_LOWER;
    int copy = *length < (int)n ? *length : (int)n;
    if (copy > 0)
        memcpy(address, area, (size_t)copy);
    *length = (int)n;
    return 0;
}

uint32_t qvNetGetSockName(vantor_resource_t *r, struct sockaddr *address, int *length)
{
    return qvNetNameOf(r, address, length, false);
}

uint32_t qvNetSetNonBlocking(vantor_resource_t *r, int flag)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    if (flag != 1)
        return 0;
    return lower(ioctl(r->descriptor, RTOS_FIONBIO, 4));
}

// ---------------------------------------------------------------- options

uint32_t qvNetSetTcpReset(vantor_resource_t *r) { return setInt(r, RTOS_SOL_SOCKET, RTOS_SO_TCPRESET, 1); }
uint32_t qvNetSetRecvBuf(vantor_resource_t *r, int count, int size)
{
    return setInt(r, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, count * size);
}
uint32_t qvNetSetSendBuf(vantor_resource_t *r, int count, int size)
{
    return setInt(r, RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, count * size);
}
uint32_t qvNetSetRecvLowWater(vantor_resource_t *r, int v) { return setInt(r, RTOS_SOL_SOCKET, RTOS_SO_RCVLOWAT, v); }
uint32_t qvNetSetSendLowWater(vantor_resource_t *r, int v) { return setInt(r, RTOS_SOL_SOCKET, RTOS_SO_SNDLOWAT, v); }
uint32_t qvNetSetReUseAddr(vantor_resource_t *r, int v) { return setInt(r, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, v); }
uint32_t qvNetIPSetReuseAddr(vantor_resource_t *r, int v) { return setInt(r, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, v); }
uint32_t qvNetIPSetReusePort(vantor_resource_t *r, int v) { return setInt(r, RTOS_SOL_SOCKET, RTOS_SO_REUSEPORT, v); }
uint32_t qvNetSetKeepAlive(vantor_resource_t *r, int v) { return setInt(r, RTOS_SOL_SOCKET, RTOS_SO_KEEPALIVE, v); }
uint32_t qvNetIPSetBroadcast(vantor_resource_t *r, int v) { return setInt(r, RTOS_SOL_SOCKET, RTOS_SO_BROADCAST, v); }
uint32_t qvNetSetLinger(vantor_resource_t *r, const struct rtos_linger *linger)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    if (linger == nullptr)
        return QV_ERR_LOWER;
    return lower(rtosSetsockopt(r->descriptor, RTOS_SOL_SOCKET, RTOS_SO_LINGER, linger, 8));
}
uint32_t qvNetIPSetNoDelay(vantor_resource_t *r, int v) { return setInt(r, RTOS_IPPROTO_TCP, RTOS_TCP_NODELAY, v); }
uint32_t qvNetIPSetUnicastHopLimit(vantor_resource_t *r, int v) { return setInt(r, RTOS_IPPROTO_IP, RTOS_IP_TTL, v); }
uint32_t qvNetIPSetRecvDstAddr(vantor_resource_t *r, int v)
{
    return setInt(r, RTOS_IPPROTO_IP, RTOS_IP_RECVDSTADDR, v);
}
uint32_t qvNetIPSetMulticastLoop(vantor_resource_t *r, int v)
{
    return setInt(r, RTOS_IPPROTO_IP, RTOS_IP_MULTICAST_LOOP, v);
}
uint32_t qvNetIPSetMulticastHopLimit(vantor_resource_t *r, int v)
{
    return setInt(r, RTOS_IPPROTO_IP, RTOS_IP_MULTICAST_TTL, v);
}

uint32_t qvNetIPSetMulticastIf(vantor_resource_t *r, const char *interfaceName)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    if (interfaceName == nullptr)
        return QV_ERR_LOWER;
    char name[33];
    size_t n = strlen(interfaceName);
    if (n > 0 && interfaceName[n - 1] >= '0' && interfaceName[n - 1] <= '9') {
        size_t kept = n < sizeof name - 1 ? n : sizeof name - 1;
        memcpy(name, interfaceName, kept);
        name[kept] = '\0';
    } else
        snprintf(name, sizeof name, "%s%d", interfaceName, (int)dmGetUint32Or(cKeyFpUnitNumber, 0, 0));
    struct rtos_in_addr a = {interfaceAddress(name)};
    if (rtosSetsockopt(r->descriptor, RTOS_IPPROTO_IP, RTOS_IP_MULTICAST_IF, &a, sizeof a) != 0) {
        taskDelay(100);
        return QV_ERR_LOWER;
    }
    return 0;
}

static uint32_t membership(vantor_resource_t *r, const struct rtos_sockaddr_in &group, const char *name, int option)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    struct rtos_ip_mreq m;
    m.imr_multiaddr = group.sin_addr;
    m.imr_interface.s_addr = interfaceAddress(name);
    return lower(rtosSetsockopt(r->descriptor, RTOS_IPPROTO_IP, option, &m, sizeof m));
}
uint32_t qvNetIPSetMulticastJoin(vantor_resource_t *r, struct rtos_sockaddr_in group, int, const char *name)
{
    return membership(r, group, name, RTOS_IP_ADD_MEMBERSHIP);
}
uint32_t qvNetIPSetMulticastLeave(vantor_resource_t *r, struct rtos_sockaddr_in group, int, const char *name)
{
    return membership(r, group, name, RTOS_IP_DROP_MEMBERSHIP);
}

uint32_t qvNetIPv6SetPktInfo(vantor_resource_t *r, int v) { return setInt(r, RTOS_IPPROTO_IPV6, RTOS_IPV6_PKTINFO, v); }
uint32_t qvNetIPv6SetV6Only(vantor_resource_t *r, int v) { return setInt(r, RTOS_IPPROTO_IPV6, RTOS_IPV6_V6ONLY, v); }
uint32_t qvNetIPv6SetUnicastHopLimit(vantor_resource_t *r, int v)
{
    return setInt(r, RTOS_IPPROTO_IPV6, RTOS_IPV6_UNICAST_HOPS, v);
}
uint32_t qvNetIPv6SetMulticastLoop(vantor_resource_t *r, int v)
{
    return setInt(r, RTOS_IPPROTO_IPV6, RTOS_IPV6_MULTICAST_LOOP, v);
}
uint32_t qvNetIPv6SetMulticastHopLimit(vantor_resource_t *r, int v)
{
    return setInt(r, RTOS_IPPROTO_IPV6, RTOS_IPV6_MULTICAST_HOPS, v);
}
uint32_t qvNetIPv6SetMulticastIf(vantor_resource_t *r, const char *name)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    unsigned int index = rtosIf_nametoindex(name);
    if (index == 0)
        return QV_ERR_LOWER;
    return setInt(r, RTOS_IPPROTO_IPV6, RTOS_IPV6_MULTICAST_IF, (int)index);
}
static uint32_t membership6(vantor_resource_t *r, const struct rtos_sockaddr_in6 &group, const char *name, int option)
{
    if (sock(r) == nullptr)
        return QV_ERR_INVALID_RESOURCE;
    unsigned int index = rtosIf_nametoindex(name);
    if (index == 0)
        return QV_ERR_LOWER;
    struct rtos_ipv6_mreq m;
    m.ipv6mr_multiaddr = group.sin6_addr;
    m.ipv6mr_interface = index;
    return lower(rtosSetsockopt(r->descriptor, RTOS_IPPROTO_IPV6, option, &m, sizeof m));
}
uint32_t qvNetIPv6SetMulticastJoin(vantor_resource_t *r, struct rtos_sockaddr_in6 group, int, const char *name)
{
    return membership6(r, group, name, RTOS_IPV6_JOIN_GROUP);
}
uint32_t qvNetIPv6SetMulticastLeave(vantor_resource_t *r, struct rtos_sockaddr_in6 group, int, const char *name)
{
    return membership6(r, group, name, RTOS_IPV6_LEAVE_GROUP);
}

// ---------------------------------------------------------------- interface information

uint32_t qvNetIPGetAllInterfaceInfo(void *buffer, uint32_t *size, uint32_t *count, qvInterfaceInfo_t **first)
{
    // The record, the IPv4 entry and seven IPv6 entries must fit the caller's buffer.
    if (buffer == nullptr || size == nullptr || *size < QV_INTERFACE_INFO_SIZE)
        return QV_ERR_LOWER;
    memset(buffer, 0, *size);
    qvInterfaceInfo_t *info = (qvInterfaceInfo_t *)buffer;
    qvIPv4AddrEntry_t *v4 = (qvIPv4AddrEntry_t *)(info + 1);
    qvIPv6AddrEntry_t *v6 = (qvIPv6AddrEntry_t *)(v4 + 1);
    char device[33] = {0};
    qvDataGet(cKeyFpDeviceName, QV_DATA_STRING, device, sizeof device);
    device[32] = 0;
    snprintf(info->name, sizeof info->name, "%s%01d", device, (int)dmGetUint32Or(cKeyFpUnitNumber, 0, 0));
    info->index = rtosIf_nametoindex(info->name);
    uint8_t mac[6] = {0};
    qvDataGet(cKeyFpFactoryAddress, QV_DATA_STRUCT, mac, 6);
    memcpy(info->hwAddress, mac, 6);
    info->hwAddressLength = 6;
    info->word8 = 8;
    info->flags = 0x8003;
    info->largestFrame = 1518;
    info->ipv4Count = 1;
    info->ipv4List = v4;
    uint32_t address = 0, mask = 0;
    qvDataGet(mirlKeyTcpConfigIP, QV_DATA_STRUCT, &address, 4);
    qvDataGet(mirlKeyTcpConfigSubnetMask, QV_DATA_STRUCT, &mask, 4);
    v4->address[0] = 10;
    memcpy(v4->address + 4, &address, 4);
    v4->mask[0] = 10;
    memcpy(v4->mask + 4, &mask, 4);
    uint32_t n6 = 0;
    for (uint32_t instance = 0; instance < QV_IPV6_ENTRIES; instance++) {
        uint8_t entry[24];
        memset(entry, 0, sizeof entry);
        if (qvDataMGet(mirlKeyTcpConfigIPv6Addrs, QV_DATA_STRUCT, entry, sizeof entry, instance) < 0 || entry[20] != 1)
            continue;
        uint16_t prefix;
        memcpy(&prefix, entry + 16, 2);
        v6[n6].prefixLength = prefix;
        memcpy(v6[n6].address, entry, 16);
        n6++;
    }
    info->ipv6Count = n6;
    info->ipv6List = n6 > 0 ? v6 : nullptr;
    *size = sizeof(qvInterfaceInfo_t);
    if (count != nullptr)
        *count = 1;
    if (first != nullptr)
        *first = info;
    return 0;
}

static uint32_t found(qvInterfaceInfo_t *record, bool match, qvInterfaceInfo_t **out)
{
    if (out != nullptr)
        *out = match ? record : nullptr;
    return match ? 0 : QV_ERR_NOT_FOUND;
}

uint32_t qvNetIPFindInterfaceByIndex(qvInterfaceInfo_t *record, uint32_t index, qvInterfaceInfo_t **out)
{
    return found(record, record != nullptr && record->index == index, out);
}

uint32_t qvNetIPFindInterfaceByIPAddr(qvInterfaceInfo_t *record, uint32_t address, qvInterfaceInfo_t **out)
{
    bool match = false;
    if (record != nullptr && record->ipv4List != nullptr) {
        uint32_t a;
        memcpy(&a, record->ipv4List->address + 4, 4);
        match = a == address;
    }
    return found(record, match, out);
}

uint32_t qvNetIPFindInterfaceByName(qvInterfaceInfo_t *record, const char *name, qvInterfaceInfo_t **out)
{
    return found(record, record != nullptr && name != nullptr && strncmp(record->name, name, 32) == 0, out);
}

uint32_t qvNetIPFindIndexByInterfaceName(qvInterfaceInfo_t *record, const char *name, qvInterfaceInfo_t **out)
{
    return qvNetIPFindInterfaceByName(record, name, out);
}

uint32_t qvNetIPFindInterfaceByResource(qvInterfaceInfo_t *record, vantor_resource_t *, qvInterfaceInfo_t **out)
{
    if (out != nullptr)
        *out = record;
    return 0;
}

uint32_t qvNetIPGetInterfaceState(void) { return 0; }
uint32_t qvNetIPConnectStatus(void) { return 0; }

uint32_t qvNetIPGetAvailableFamilies(uint32_t *ipv4, uint32_t *ipv6)
{
    int up6 = stackUp(cKeySuIPv6State, mirlKeyTcpConfigTCPIPv6State);
    if (up6 < 0)
        return 0;
    if (ipv6 != nullptr && up6 == 1)
        *ipv6 = 2;
    int up4 = stackUp(cKeySuTCPState, mirlKeyTcpConfigTCPIPState);
    if (ipv4 != nullptr && up4 == 1)
        *ipv4 = 1;
    return 0;
}

uint32_t qvNetIPGetPreferredFamily(void)
{
    int up6 = stackUp(cKeySuIPv6State, mirlKeyTcpConfigTCPIPv6State);
    if (up6 < 0)
        return QV_ERR_NO_FAMILY;
    if (up6 == 1)
        return RTOS_AF_INET6;
    int up4 = stackUp(cKeySuTCPState, mirlKeyTcpConfigTCPIPState);
    if (up4 == 1)
        return RTOS_AF_INET;
    return QV_ERR_NO_FAMILY;
}

namespace {

std::atomic<const QvNetResolver *> g_resolver{nullptr};

// The card's resolver once it is connected; before it starts (and in programs without it) the
// stack's own conversions.
int nameToAddresses(const char *node, const char *service, const struct rtos_addrinfo *hints,
                    struct rtos_addrinfo **result)
{
    if (const QvNetResolver *r = g_resolver)
        return r->getaddrinfo(node, service, hints, result);
    return rtosGetaddrinfo(node, service, hints, result);
}

void freeAddresses(struct rtos_addrinfo *list)
{
    if (const QvNetResolver *r = g_resolver)
        r->freeaddrinfo(list);
    else
        rtosFreeaddrinfo(list);
}

int addressToName(const struct rtos_sockaddr *address, rtos_socklen_t length, char *host, rtos_socklen_t hostLength,
                  char *service, rtos_socklen_t serviceLength, int flags)
{
    if (const QvNetResolver *r = g_resolver)
        return r->getnameinfo(address, length, host, hostLength, service, serviceLength, flags);
    return rtosGetnameinfo(address, length, host, hostLength, service, serviceLength, flags);
}

} // namespace

void qvNetResolverConnect(const QvNetResolver *resolver) { g_resolver = resolver; }

uint32_t qvNetIPGetAddrInfo(const char *node, const char *service, const struct rtos_addrinfo *hints,
                            struct rtos_addrinfo **result)
{
    return eaiStatus(nameToAddresses(node, service, hints, result));
}

uint32_t qvNetIPGetNameInfo(const struct rtos_sockaddr *address, int length, char *host, int hostLength, char *service,
                            int serviceLength, int flags)
{
    return eaiStatus(addressToName(address, (rtos_socklen_t)length, host, (rtos_socklen_t)hostLength, service,
                                   (rtos_socklen_t)serviceLength, flags));
}

void qvNetIPFreeAddrInfo(struct rtos_addrinfo *list) { freeAddresses(list); }

uint32_t qvNetIPGetHostByName(const char *name, struct qvHostEnt *out, char *buffer)
{
    if (name == nullptr || out == nullptr || buffer == nullptr)
        return QV_ERR_FAILURE;
    char copy[256];
    snprintf(copy, sizeof copy, "%s", name);
    int address = hostGetByName(copy);
    if (address == -1)
        return QV_ERR_FAILURE;
    // The name at offset 20, then (aligned) the list of one address pointer and a null, then
    // the address.
    size_t n = strlen(copy) + 1;
    memcpy(buffer + 20, copy, n);
    size_t listOffset = (20 + n + 3) & ~(size_t)3;
    char **list = (char **)(buffer + listOffset);
    char *addr = buffer + listOffset + 2 * sizeof(char *);
    memcpy(addr, &address, 4);
    list[0] = addr;
    list[1] = nullptr;
    out->h_name = buffer + 20;
    out->h_aliases = nullptr;
    out->h_addrtype = RTOS_AF_INET;
    out->h_length = 4;
    out->h_addr_list = list;
    return 0;
}

uint32_t qvNetIPGetHostname(char *buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return QV_ERR_FAILURE;
    return ::gethostname(buffer, (size_t)length) == 0 ? 0 : QV_ERR_FAILURE;
}

// ---------------------------------------------------------------- plain BSD calls

int qvBSDSocket(int family, int type, int protocol)
{
    if (family != RTOS_AF_INET && family != RTOS_AF_INET6)
        return fail(47);
    if (type != RTOS_SOCK_STREAM && type != RTOS_SOCK_DGRAM)
        return fail(22);
    int s = rtosSocket(family, type, protocol);
    if (s >= 0)
        return s;
    int e = errnoGet();
    lmcLog(8, 0x34180055u, nullptr, 0, LM_MODULE_QV, 0, 9,
           "qvBSDSocket() - socket system call               returned error, errno - 0x%08x \n", (unsigned)e);
    if (e != RTOS_EPROTONOSUPPORT && e != RTOS_ENOMEM)
        e = 13;
    return fail(e);
}

int qvBSDBind(int s, const struct sockaddr *address, int length)
{
    if (address == nullptr)
        return fail(22);
    if (rtosBind(s, (const struct rtos_sockaddr *)address, (rtos_socklen_t)length) == 0)
        return 0;
    int e = errnoGet();
    return fail(e == 48 || e == 49 || e == 9 ? e : 101);
}

int qvBSDListen(int s, int backlog)
{
    if (rtosListen(s, backlog) == 0)
        return 0;
    int e = errnoGet();
    return fail(e == 48 || e == 45 || e == 9 ? e : 101);
}

int qvBSDAccept(int s, struct sockaddr *address, int *length)
{
    if (address == nullptr || length == nullptr)
        return fail(22);
    rtos_socklen_t n = (rtos_socklen_t)(*length < 0 ? 0 : *length);
    int c = rtosAccept(s, (struct rtos_sockaddr *)address, &n);
    if (c >= 0)
        *length = (int)n;
    return c;
}

int qvBSDConnect(int s, const struct sockaddr *address, int length)
{
    if (address == nullptr)
        return fail(22);
    return rtosConnect(s, (const struct rtos_sockaddr *)address, (rtos_socklen_t)length);
}

int qvBSDShutdown(int s, int how)
{
    if (how > 2 || how < 0)
        return fail(22);
    if (rtosShutdown(s, how) == 0)
        return 0;
    int e = errnoGet();
    return fail(e == 9 ? 9 : 57);
}

int qvBSDClose(int s)
{
    if (qvNgResourceClose(s) == 0)
        return 0;
    int e = errnoGet();
    return fail(e == 9 ? 9 : 4);
}

int qvBSDSend(int s, const void *buffer, int length, int flags)
{
    if (buffer == nullptr)
        return fail(22);
    return rtosSend(s, buffer, length < 0 ? 0 : (size_t)length, flags);
}

int qvBSDRecv(int s, void *buffer, int length, int flags)
{
    if (buffer == nullptr)
        return fail(22);
    return rtosRecv(s, buffer, length < 0 ? 0 : (size_t)length, flags);
}

int qvBSDSendto(int s, const void *buffer, int length, int flags, const struct sockaddr *to, int toLength)
{
    if (buffer == nullptr || to == nullptr)
        return fail(22);
    return rtosSendto(s, buffer, length < 0 ? 0 : (size_t)length, flags, (const struct rtos_sockaddr *)to,
                      (rtos_socklen_t)toLength);
}

int qvBSDRecvfrom(int s, void *buffer, int length, int flags, struct sockaddr *from, int *fromLength)
{
    if (buffer == nullptr || from == nullptr || fromLength == nullptr)
        return fail(22);
    rtos_socklen_t n = (rtos_socklen_t)(*fromLength < 0 ? 0 : *fromLength);
    int got = rtosRecvfrom(s, buffer, length < 0 ? 0 : (size_t)length, flags, (struct rtos_sockaddr *)from, &n);
    if (got >= 0)
        *fromLength = (int)n;
    return got;
}

int qvBSDRecvfrom_flags(int, void *, int, int *, struct sockaddr *, int *) { return fail(22); }

int qvBSDGetsockname(int s, struct sockaddr *address, int *length)
{
    if (address == nullptr || length == nullptr)
        return fail(22);
    rtos_socklen_t n = (rtos_socklen_t)(*length < 0 ? 0 : *length);
    int rc = rtosGetsockname(s, (struct rtos_sockaddr *)address, &n);
    if (rc == 0)
        *length = (int)n;
    return rc;
}

int qvBSDGetpeername(int s, struct sockaddr *address, int *length)
{
    if (address == nullptr || length == nullptr)
        return fail(22);
    rtos_socklen_t n = (rtos_socklen_t)(*length < 0 ? 0 : *length);
    int rc = rtosGetpeername(s, (struct rtos_sockaddr *)address, &n);
    if (rc == 0)
        *length = (int)n;
    return rc;
}

int qvBSDSetsockopt(int s, int level, int option, const void *value, int length)
{
    return rtosSetsockopt(s, level, option, value, (rtos_socklen_t)length);
}

int qvBSDGetsockopt(int s, int level, int option, void *value, int *length)
{
    if (length == nullptr)
        return fail(22);
    rtos_socklen_t n = (rtos_socklen_t)(*length < 0 ? 0 : *length);
    int rc = rtosGetsockopt(s, level, option, value, &n);
    if (rc == 0)
        *length = (int)n;
    return rc;
}

int qvBSDGetaddrinfo(const char *node, const char *service, const struct rtos_addrinfo *hints,
                     struct rtos_addrinfo **result)
{
    if (node == nullptr && service == nullptr)
        return fail(22);
    return nameToAddresses(node, service, hints, result);
}

int qvBSDGetnameinfo(const struct rtos_sockaddr *address, int length, char *host, int hostLength, char *service,
                     int serviceLength, int flags)
{
    return addressToName(address, (rtos_socklen_t)length, host, (rtos_socklen_t)hostLength, service,
                         (rtos_socklen_t)serviceLength, flags);
}

void qvBSDFreeaddrinfo(struct rtos_addrinfo *list) { freeAddresses(list); }
const char *qvBSDGai_strerror(int code)
{
    if (const QvNetResolver *r = g_resolver)
        return r->gai_strerror(code);
    return rtosGai_strerror(code);
}
const char *qvBSDInet_ntop(int family, const void *address, char *text, int size)
{
    return rtosInet_ntop(family, address, text, (rtos_socklen_t)(size < 0 ? 0 : size));
}
int qvBSDInet_pton(int family, const char *text, void *address)
{
    return rtosInet_pton(family, text, address) > 0 ? 1 : -1;
}

// ---------------------------------------------------------------- address utilities

const char *qvInet_ntop(int family, const void *address, char *text, int size)
{
    if (family == RTOS_AF_INET6 && address != nullptr) {
        static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        const uint8_t *b = (const uint8_t *)address;
        if (memcmp(b, kMapped, 12) == 0)
            return rtosInet_ntop(RTOS_AF_INET, b + 12, text, (rtos_socklen_t)(size < 0 ? 0 : size));
    }
    return rtosInet_ntop(family, address, text, (rtos_socklen_t)(size < 0 ? 0 : size));
}

uint32_t qvInet_pton(int family, const char *text, void *address)
{
    return rtosInet_pton(family, text, address) == 1 ? 0 : QV_ERR_NO_FAMILY;
}

uint32_t qvInet_addr(const char *text) { return text != nullptr ? ::inet_addr(text) : 0xFFFFFFFFu; }

int qvInet_aton(const char *text, struct qvInaddr *out)
{
    struct in_addr a;
    if (text == nullptr || ::inet_aton(text, &a) == 0)
        return 0;
    if (out != nullptr)
        out->s_addr = a.s_addr;
    return 1;
}

char *qvInet_ntoa(struct qvInaddr address)
{
    static char text[16];
    qvInet_ntoa_b(address, text);
    return text;
}

void qvInet_ntoa_b(struct qvInaddr address, char *buffer)
{
    if (buffer != nullptr)
        ::inet_ntop(AF_INET, &address.s_addr, buffer, 16);
}

uint32_t qvInet_network(const char *text) { return text != nullptr ? ::inet_network(text) : 0xFFFFFFFFu; }

uint32_t qvInet_netof(struct qvInaddr address)
{
    struct in_addr a = {address.s_addr};
    return ::inet_netof(a);
}

void qvInet_netof_string(const char *text, char *network)
{
    if (network == nullptr)
        return;
    network[0] = 0;
    struct qvInaddr a;
    if (qvInet_aton(text, &a) == 0)
        return;
    qvInet_ntoa_b(qvInet_makeaddr(qvInet_netof(a), 0), network);
}

uint32_t qvInet_lnaof(struct qvInaddr address)
{
    struct in_addr a = {address.s_addr};
    return ::inet_lnaof(a);
}

struct qvInaddr qvInet_makeaddr(uint32_t network, uint32_t host)
{
    struct in_addr a = ::inet_makeaddr(network, host);
    struct qvInaddr out = {a.s_addr};
    return out;
}

void qvInet_makeaddr_b(uint32_t network, uint32_t host, struct qvInaddr *out)
{
    if (out != nullptr)
        *out = qvInet_makeaddr(network, host);
}

int inet_verify_addr(const char *text, void *address, int *length, int *prefixLength)
{
    if (text == nullptr || text[0] == 0 || strlen(text) > 64)
        return 0;
    if ((address == nullptr) != (length == nullptr))
        return 0;
    char host[64];
    int prefix = 0;
    const char *slash = strchr(text, '/');
    if (slash != nullptr) {
        size_t hostLength = (size_t)(slash - text);
        const char *digits = slash + 1;
        size_t nd = strlen(digits);
        if (nd == 0 || nd > 3 || hostLength == 0 || hostLength > 63)
            return 0;
        for (size_t k = 0; k < nd; k++)
            if (digits[k] < '0' || digits[k] > '9')
                return 0;
        prefix = atoi(digits);
        memcpy(host, text, hostLength);
        host[hostLength] = 0;
    } else {
        if (strlen(text) > 63)
            return 0;
        snprintf(host, sizeof host, "%s", text);
    }
    struct rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = RTOS_AI_NUMERICHOST;
    hints.ai_family = RTOS_AF_UNSPEC;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    hints.ai_protocol = RTOS_IPPROTO_TCP;
    struct rtos_addrinfo *list = nullptr;
    if (rtosGetaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr)
        return 0;
    int valid = 1;
    if (list->ai_next != nullptr)
        valid = 0;
    else if (list->ai_family == RTOS_AF_INET && prefix > 32)
        valid = 0;
    else if (list->ai_family == RTOS_AF_INET6 && prefix > 128)
        valid = 0;
    if (valid) {
        if (prefixLength != nullptr)
            *prefixLength = prefix;
        if (address != nullptr) {
            if (*length < (int)list->ai_addrlen)
                valid = 0;
            else {
                memcpy(address, list->ai_addr, list->ai_addrlen);
                *length = (int)list->ai_addrlen;
            }
        }
    }
    rtosFreeaddrinfo(list);
    return valid;
}

int inet_preferred_family(void)
{
    return dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0) != 0 ? RTOS_AF_INET6 : RTOS_AF_INET;
}

char *sock_ntop(const struct rtos_sockaddr *address, int length, char *buffer, int size)
{
    if (address == nullptr || buffer == nullptr || size <= 0)
        return nullptr;
    const uint8_t *b = (const uint8_t *)address;
    uint16_t port = 0;
    const char *text = nullptr;
    if (address->sa_family == RTOS_AF_INET) {
        memcpy(&port, b + 2, 2);
        text = rtosInet_ntop(RTOS_AF_INET, b + 4, buffer, (rtos_socklen_t)size);
    } else if (address->sa_family == RTOS_AF_INET6) {
        memcpy(&port, b + 2, 2);
        text = rtosInet_ntop(RTOS_AF_INET6, b + 8, buffer, (rtos_socklen_t)size);
    } else {
        snprintf(buffer, (size_t)size, "sock_ntop: unknown AF_xxx: %d, len %u", address->sa_family, (unsigned)length);
        return buffer;
    }
    if (text == nullptr)
        return nullptr;
    port = (uint16_t)((port >> 8) | (port << 8));
    if (port != 0) {
        char tail[8];
        snprintf(tail, sizeof tail, ".%d", port);
        if (strlen(buffer) + strlen(tail) < (size_t)size)
            strcat(buffer, tail);
    }
    return buffer;
}

const char *sec2str(uint32_t seconds)
{
    static char text[256];
    uint32_t days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60, secs = seconds % 60;
    char *p = text;
    size_t left = sizeof text;
    bool printed = false;
    int n;
    if (days != 0) {
        n = snprintf(p, left, "%ud", days);
        if (n < 0 || (size_t)n >= left)
            return "?";
        p += n;
        left -= (size_t)n;
        printed = true;
    }
    if (printed || hours != 0) {
        n = snprintf(p, left, "%uh", hours);
        if (n < 0 || (size_t)n >= left)
            return "?";
        p += n;
        left -= (size_t)n;
        printed = true;
    }
    if (printed || minutes != 0) {
        n = snprintf(p, left, "%um", minutes);
        if (n < 0 || (size_t)n >= left)
            return "?";
        p += n;
        left -= (size_t)n;
    }
    n = snprintf(p, left, "%us", secs);
    if (n < 0 || (size_t)n >= left)
        return "?";
    return text;
}

} // extern "C"
