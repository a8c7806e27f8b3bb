// The system-information gets by table (see xip2SysInfo.h): configuration values, DNS and
// proxy settings, lookups, port and interface state.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "dmKeys02.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys32.h"
#include "dmKeys34.h"
#include "dmKeys4D.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "iosLib.h"
#include "ipv6Info.h"
#include "qvApi.h"
#include "resolvLib.h"
#include "sockLib.h"
#include "vslMap.h"
#include "vslBytes.h"
#include "xip2SysInfo.h"

namespace {

// The status of a failed read of the store.
uint32_t storeStatus()
{
    switch (errnoGet()) {
    case S_dm_BAD_LEN: return kSysInfoBadLength;
    case S_dm_NO_KEY:
    case S_dm_BAD_LIST: return kSysInfoUnknown;
    default: return kSysInfoFailed;
    }
}

// A string of the store as the answer: its length with the zero; an empty string of length 1
// when it cannot be read.
uint32_t readString(uint32_t key, uint8_t *data, uint32_t *length, uint32_t max)
{
    char *text = (char *)data;
    if (dmGetString(key, text, max, 0) < 0) {
        uint32_t status = storeStatus();
        text[0] = '\0';
        *length = 1;
        return status;
    }
    text[max - 1] = '\0';
    *length = (uint32_t)strlen(text) + 1;
    return kSysInfoOk;
}

uint32_t SysInfoDmGet(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t)
{
    switch (e.kind) {
    case Xip2DmGetType::Hex6: {
        uint8_t mac[6];
        if (dmGetStruct(e.key, mac, sizeof mac, 0) < 0) {
            *length = 0;
            return storeStatus();
        }
        for (int i = 0; i < 6; i++)
            snprintf((char *)data + 2 * i, 3, "%02x", mac[i]);
        *length = 13;
        return kSysInfoOk;
    }
    case Xip2DmGetType::String:
    case Xip2DmGetType::Portable: return readString(e.key, data, length, e.max);
    case Xip2DmGetType::Ip4: {
        uint32_t v;
        if (dmGetIpAddr(e.key, &v, 0) < 0) {
            *length = 0;
            return storeStatus();
        }
        memcpy(data, &v, 4);
        *length = 4;
        return kSysInfoOk;
    }
    case Xip2DmGetType::Uint32: {
        uint32_t v;
        if (dmGetUint32(e.key, &v, 0) < 0) {
            *length = 0;
            return storeStatus();
        }
        putBe32(data, v);
        *length = 4;
        return kSysInfoOk;
    }
    default: *length = 0; return kSysInfoFailed;
    }
}

uint32_t TcpStatusGet(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t)
{
    uint32_t record[9];
    if (dmGetStruct(e.key, record, sizeof record, 0) < 0) {
        *length = 0;
        return storeStatus();
    }
    const char *text = record[0] == 0 ? "READY" : record[0] > 239 ? "INITIALIZING" : "ERROR";
    size_t n = strlen(text) + 1;
    memcpy(data, text, n);
    *length = (uint32_t)n;
    return kSysInfoOk;
}

// "host.domain" (IPv4: always with the dot; IPv6: the dot and domain only when there is one).
uint32_t dnsName(uint32_t domainKey, bool dotAlways, uint8_t *data, uint32_t *length, uint32_t max)
{
    char host[256], domain[256];
    if (dmGetString(mirlKeyTcpConfigSysName, host, sizeof host, 0) < 0 ||
        dmGetString(domainKey, domain, sizeof domain, 0) < 0) {
        *length = 0;
        return storeStatus();
    }
    host[sizeof host - 1] = domain[sizeof domain - 1] = '\0';
    int n = dotAlways || domain[0] != '\0' ? snprintf((char *)data, max, "%s.%s", host, domain)
                                           : snprintf((char *)data, max, "%s", host);
    if (n < 0 || (uint32_t)n >= max) {
        data[max - 1] = 0;
        n = (int)max - 1;
    }
    *length = (uint32_t)n + 1;
    return kSysInfoOk;
}

uint32_t SysInfoDNSGet(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t)
{
    return dnsName(e.key, true, data, length, e.max);
}

uint32_t SysInfoDNS6Get(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t)
{
    return dnsName(e.key, false, data, length, e.max);
}

uint32_t SysInfoDNSAddr(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t)
{
    uint32_t v;
    if (dmGetIpAddr(e.key, &v, 0) < 0) {
        *length = 0;
        return storeStatus();
    }
    memset(data, 0, 16);
    data[1] = 2;
    memcpy(data + 4, &v, 4);
    *length = 16;
    return kSysInfoOk;
}

uint32_t SysInfoDNS6Addrs(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t)
{
    memset(data, 0, 32);
    if (dmGetStruct(e.key, data, 16, 0) < 0) {
        *length = 0;
        return kSysInfoFailed;
    }
    if (dmGetStruct(e.key, data + 16, 16, 1) < 0)
        memset(data + 16, 0, 16);
    *length = 32;
    return kSysInfoOk;
}

uint32_t SysInfoProxyGet(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t)
{
    if (e.kind == Xip2DmGetType::Uint32)
        return SysInfoDmGet(e, data, length, 0);
    readString(e.key, data, length, e.max);
    return kSysInfoOk;
}

uint32_t SysInfoDNSSuffixList(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t)
{
    uint32_t used = 0;
    for (uint32_t i = 0; i < 32; i++) {
        char entry[258] = {};
        if (dmGetUniCode(e.key, (unsigned char *)entry, sizeof entry, i) < 0)
            break;
        size_t n = strnlen(entry, sizeof entry - 1);
        if (n == 0 || used + n + 1 > e.max)
            break;
        memcpy(data + used, entry, n + 1);
        used += (uint32_t)n + 1;
    }
    *length = used;
    return kSysInfoOk;
}

uint32_t IPv6Gateways(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t)
{
    qvIPv6RouterInfo_t routers[20];
    int n = ipv6GetIPv6RouterInfo(routers, (int)sizeof routers);
    if (n < 0 || n > (int)sizeof routers) {
        *length = 0;
        return kSysInfoFailed;
    }
    uint32_t count = (uint32_t)n / sizeof routers[0];
    if (count > e.max / 16)
        count = e.max / 16;
    for (uint32_t i = 0; i < count; i++)
        memcpy(data + 16 * i, routers[i].addr, 16);
    *length = 16 * count;
    return kSysInfoOk;
}

uint32_t TcpConfigGet(const Xip2SysInfoEntry &, uint8_t *data, uint32_t *length, uint32_t)
{
    static const uint32_t kAddresses[] = {mirlKeyTcpConfigIP, mirlKeyTcpConfigSubnetMask, mirlKeyTcpConfigDefaultGw,
                                          mirlKeySyslogServerId};
    for (int i = 0; i < 4; i++) {
        uint32_t v = dmGetIpAddrOr(kAddresses[i], 0, 0);
        memcpy(data + 4 * i, &v, 4);
    }
    putBe32(data + 16, dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 0, 0));
    putBe32(data + 20, (uint32_t)Xip2ConvertToOldConfigType(dmGetUint32Or(mirlKeyTcpConfigCurMethod, 0, 0)));
    *length = 24;
    return kSysInfoOk;
}

uint32_t TcpV6ConfigGet(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t)
{
    qvIPv6Info_t addresses[16];
    int n = ipv6GetIPv6Info(addresses, (int)sizeof addresses);
    if (n < 0 || n > (int)sizeof addresses) {
        *length = 0;
        return kSysInfoFailed;
    }
    qvIPv6RouterInfo_t router;
    memset(&router, 0, sizeof router);
    if (ipv6GetIPv6RouterInfo(&router, (int)sizeof router) != (int)sizeof router)
        memset(&router, 0, sizeof router);
    uint32_t syslog = dmGetIpAddrOr(mirlKeySyslogServerId, 0, 0);
    uint32_t idle = dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 0, 0);
    uint32_t count = (uint32_t)n / sizeof addresses[0];
    if (count > e.max / 60)
        count = e.max / 60;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t *p = data + 60 * i;
        memset(p, 0, 60);
        memcpy(p, addresses[i].info.addr.addr, 16);
        p[16] = (uint8_t)(addresses[i].info.addr.prefixLen >> 8);
        p[17] = (uint8_t)addresses[i].info.addr.prefixLen;
        memcpy(p + 20, router.addr, 16);
        p[46] = p[47] = 0xFF; // the IPv4-mapped form
        memcpy(p + 48, &syslog, 4);
        putBe32(p + 52, idle);
        static const uint32_t kOrigin[] = {0, 7, 8, 9, 3};
        uint8_t kind = addresses[i].info.kind;
        putBe32(p + 56, kind < 5 ? kOrigin[kind] : 0);
    }
    *length = 60 * count;
    return kSysInfoOk;
}

// The message form of a stack socket address: the family as 16 bits, then the rest as it is.
uint32_t messageAddress(const struct rtos_sockaddr *a, uint32_t length, uint8_t *out)
{
    if (length > 28)
        length = 28;
    memcpy(out, a, length);
    out[0] = 0;
    out[1] = a->sa_family;
    return length;
}

uint32_t GetAddrInfo(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t requestLength)
{
    Xip2AddrInfoArgs args;
    uint32_t status = Xip2ParseAddrInfo(data, requestLength, &args);
    *length = 0;
    if (status != kSysInfoOk)
        return status;
    if (dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0) == 0)
        args.family = RTOS_AF_INET;
    struct rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = args.flags;
    hints.ai_family = args.family;
    hints.ai_socktype = args.socktype;
    hints.ai_protocol = args.protocol;
    struct rtos_addrinfo *found = nullptr;
    int rc =
        qvBSDGetaddrinfo(args.hasNode ? args.node : nullptr, args.hasService ? args.service : nullptr, &hints, &found);
    if (rc != 0)
        return rc >= 1 && rc <= 15 ? kSysInfoLookupBase + (uint32_t)rc : kSysInfoFailed;
    Xip2AddrResult results[32];
    uint8_t addresses[32][28];
    size_t count = 0;
    for (struct rtos_addrinfo *a = found; a != nullptr && count < 32; a = a->ai_next) {
        if (a->ai_addr == nullptr)
            continue;
        Xip2AddrResult &r = results[count];
        r.flags = a->ai_flags;
        r.family = a->ai_family;
        r.socktype = a->ai_socktype;
        r.protocol = a->ai_protocol;
        r.addressLength = messageAddress(a->ai_addr, a->ai_addrlen, addresses[count]);
        r.address = addresses[count];
        r.canonName = a->ai_canonname;
        count++;
    }
    *length = Xip2WriteAddrInfo(results, count, args.canonLength, data, e.max);
    qvBSDFreeaddrinfo(found);
    return kSysInfoOk;
}

uint32_t GetNameInfo(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t requestLength)
{
    Xip2NameInfoArgs args;
    uint32_t status = Xip2ParseNameInfo(data, requestLength, &args);
    *length = 0;
    if (status != kSysInfoOk)
        return status;
    struct rtos_sockaddr_storage s;
    memset(&s, 0, sizeof s);
    rtos_socklen_t size;
    if (args.inet6) {
        struct rtos_sockaddr_in6 *a = (struct rtos_sockaddr_in6 *)&s;
        a->sin6_len = sizeof *a;
        a->sin6_family = RTOS_AF_INET6;
        a->sin6_port = (uint16_t)(args.port >> 8 | args.port << 8);
        memcpy(&a->sin6_addr, args.address, 16);
        a->sin6_scope_id = args.scope;
        size = sizeof *a;
    } else {
        struct rtos_sockaddr_in *a = (struct rtos_sockaddr_in *)&s;
        a->sin_len = sizeof *a;
        a->sin_family = RTOS_AF_INET;
        a->sin_port = (uint16_t)(args.port >> 8 | args.port << 8);
        memcpy(&a->sin_addr, args.address, 4);
        size = sizeof *a;
    }
    char host[128] = "", service[128] = "";
    int rc = qvBSDGetnameinfo((struct rtos_sockaddr *)&s, size, args.hostLength != 0 ? host : nullptr,
                              args.hostLength != 0 ? sizeof host : 0, args.serviceLength != 0 ? service : nullptr,
                              args.serviceLength != 0 ? sizeof service : 0, (int)args.flags);
    if (rc != 0)
        return Xip2NameInfoStatus(rc);
    *length = Xip2WriteNameInfo(host, service, args, data, e.max);
    return *length != 0 ? kSysInfoOk : kSysInfoFailed;
}

uint32_t GetHostByName(const Xip2SysInfoEntry &, uint8_t *data, uint32_t *length, uint32_t requestLength)
{
    char name[256];
    *length = 0;
    if (Xip2ParseName(data, requestLength, name, sizeof name) != kSysInfoOk)
        return kSysInfoFailed;
    struct rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = RTOS_AF_INET;
    hints.ai_socktype = RTOS_SOCK_DGRAM;
    struct rtos_addrinfo *found = nullptr;
    if (qvBSDGetaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return kSysInfoFailed;
    memcpy(data, &((struct rtos_sockaddr_in *)found->ai_addr)->sin_addr, 4);
    qvBSDFreeaddrinfo(found);
    *length = 4;
    return kSysInfoOk;
}

uint32_t GetHostByAddr(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t requestLength)
{
    *length = 0;
    if (requestLength < 4)
        return kSysInfoFailed;
    struct rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    memcpy(&a.sin_addr, data, 4);
    char host[256];
    if (qvBSDGetnameinfo((struct rtos_sockaddr *)&a, sizeof a, host, sizeof host, nullptr, 0, RTOS_NI_NAMEREQD) != 0)
        return kSysInfoFailed;
    size_t n = strnlen(host, e.max - 1);
    memcpy(data, host, n);
    data[n] = 0;
    *length = (uint32_t)n + 1;
    return kSysInfoOk;
}

uint32_t SysInfoResolvQuery(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t requestLength)
{
    Xip2ResQueryArgs args;
    *length = 0;
    if (Xip2ParseResQuery(data, requestLength, e.max, &args) != kSysInfoOk)
        return kSysInfoFailed;
    uint8_t *answer = data + kResQueryAnswerAt;
    int n = resolvQuery(args.name, (int)args.cls, (int)args.type, answer, (int)args.size);
    if (n <= 0)
        return kSysInfoFailed;
    putBe32(data + 264, (uint32_t)n);
    *length = kResQueryAnswerAt + (uint32_t)n;
    return kSysInfoOk;
}

uint32_t NetNumbersGet(const Xip2SysInfoEntry &, uint8_t *, uint32_t *length, uint32_t)
{
    // The card's IPX carriage reports no network numbers.
    *length = 0;
    return kSysInfoFailed;
}

uint32_t GetTcpPortStatus(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t requestLength)
{
    uint16_t port;
    *length = 0;
    if (Xip2ParsePortStatus(data, requestLength, &port) != kSysInfoOk)
        return kSysInfoFailed;
    uint32_t v;
    bool free = dmGetUint32(e.key + port, &v, 0) >= 0 && v == 0;
    putBe32(data, free ? 0 : 1);
    *length = 4;
    return kSysInfoOk;
}

uint32_t GetInterfaceState(const Xip2SysInfoEntry &e, uint8_t *data, uint32_t *length, uint32_t)
{
    uint32_t v;
    *length = 4;
    if (dmGetUint32(e.key, &v, 0) < 0) {
        putBe32(data, 0);
        return kSysInfoFailed;
    }
    putBe32(data, v == 6 ? 1 : 0);
    return kSysInfoOk;
}

uint32_t GetBypass(const Xip2SysInfoEntry &, uint8_t *data, uint32_t *length, uint32_t)
{
    uint32_t handle = Xip2SysInfoProcessGet::BypassHandle();
    *length = 0;
    if (handle == 0)
        return kSysInfoFailed;
    putBe32(data, handle);
    *length = 4;
    return kSysInfoOk;
}

using K = Xip2DmGetType;
const Xip2SysInfoEntry kTable[] = {
    {3, cKeyFpMacAddress, SysInfoDmGet, 13, K::Hex6},
    {13, cKeyTcpStatWarnIPv4, TcpStatusGet, 36, K::Own},
    {6, mirlKeyTcpConfigIP, SysInfoDmGet, 4, K::Ip4},
    {14, mirlKeyTcpConfigSubnetMask, SysInfoDmGet, 4, K::Ip4},
    {15, mirlKeyTcpConfigDefaultGw, SysInfoDmGet, 4, K::Ip4},
    {42, 0, IPv6Gateways, 64, K::Handler},
    {22, mirlKeySyslogServerId, SysInfoDmGet, 4, K::Ip4},
    {10, mirlKeySuPartNum, SysInfoDmGet, 8, K::String},
    {11, mirlKeySuFwRev, SysInfoDmGet, 12, K::String},
    {12, mirlKeySuMfgId, SysInfoDmGet, 18, K::String},
    {24, mirlKeyTcpConfigIdleTimeout, SysInfoDmGet, 4, K::Uint32},
    {23, mirlKeyTcpConfigCurMethod, SysInfoDmGet, 4, K::Uint32},
    {16, mirlKeyIfCounter201, SysInfoDmGet, 4, K::Uint32},
    {17, mirlKeyIfCounter204, SysInfoDmGet, 4, K::Uint32},
    {18, cKeyFpRxFramingErrors, SysInfoDmGet, 4, K::Uint32},
    {19, mirlKeyIfCounter301, SysInfoDmGet, 4, K::Uint32},
    {20, cKeyFpTxCollisions, SysInfoDmGet, 4, K::Uint32},
    {21, cKeyFpTxLateCollisions, SysInfoDmGet, 4, K::Uint32},
    {52, cKeyPruiFlexMenuEnable, SysInfoDmGet, 4, K::Uint32},
    {26, cKeyNetAtalkName, SysInfoDmGet, 33, K::String},
    {4, mirlKeyTcpConfigDomainName, SysInfoDNSGet, 256, K::String},
    {40, mirlKeyTcpConfigIPv6DomainName, SysInfoDNS6Get, 256, K::String},
    {5, mirlKeyTcpConfigDNSNameServerId, SysInfoDNSAddr, 16, K::Handler},
    {41, mirlKeyTcpConfigIPv6DNSAddrs, SysInfoDNS6Addrs, 32, K::Handler},
    {31, mirlKeyWINSNameServerIdPri, SysInfoDNSAddr, 16, K::Handler},
    {7, cKeyNwCfgUnitName, SysInfoDmGet, 33, K::String},
    {29, mirlKeySysLocation, SysInfoDmGet, 256, K::String},
    {35, mirlKeyVoraWebProxyServerId, SysInfoProxyGet, 255, K::String},
    {36, mirlKeyVoraWebProxyServerPort, SysInfoProxyGet, 4, K::Uint32},
    {37, mirlKeyVoraWebProxyUserName, SysInfoDmGet, 64, K::String},
    {38, mirlKeyVoraWebProxyUserPasswd, SysInfoDmGet, 32, K::String},
    {39, mirlKeyVoraWebProxyExceptionList, SysInfoDmGet, 255, K::String},
    {49, mirlKeyTcpConfigDnsSuffixList, SysInfoDNSSuffixList, 512, K::Handler},
    {51, 0, SysInfoResolvQuery, 4064, K::String},
    {25, 0, TcpConfigGet, 24, K::Handler},
    {45, 0, TcpV6ConfigGet, 420, K::Handler},
    {43, 0, GetAddrInfo, 992, K::Handler},
    {44, 0, GetNameInfo, 292, K::Handler},
    {30, 0, NetNumbersGet, 20, K::Handler},
    {32, mirlKeyXip2PortDisableBase, GetTcpPortStatus, 4, K::Uint32},
    {33, 0, GetHostByName, 256, K::Handler},
    {34, 0, GetHostByAddr, 256, K::Handler},
    {47, mirlKeyWINSNameServerIdSec, SysInfoDNSAddr, 16, K::Handler},
    {48, mirlKeyTcpConfigDNSNameServerIdSec, SysInfoDNSAddr, 16, K::Handler},
    {53, 0, GetBypass, 4, K::Handler},
    {54, cKeyFpMacState, GetInterfaceState, 4, K::Uint32},
    {0x031B00FEu, 0, nullptr, 0, K::Handler},
};

// "SYS_INFO_MAP": the id to its entry.
struct InfoMapEntry : public sMapEntry {
    const Xip2SysInfoEntry *entry = nullptr;
};

} // namespace

const Xip2SysInfoEntry *Xip2SysInfoProcessGet::Table() { return kTable; }

namespace {

sMapInt *buildMap()
{
    sMapInt *map = new sMapInt("SYS_INFO_MAP", 59, 0);
    for (const Xip2SysInfoEntry *e = kTable; e->handler != nullptr; e++) {
        InfoMapEntry *m = new InfoMapEntry;
        m->entry = e;
        m->setMEKey(e->id);
        if (map->base_add(e->id, m) == nullptr)
            delete m;
    }
    return map;
}

// Built once, by the first caller (the manager's constructor), for the card's life.
sMapInt *infoMap()
{
    static sMapInt *map = buildMap();
    return map;
}

} // namespace

void Xip2SysInfoProcessGet::SysInfoInitialize() { infoMap(); }

const Xip2SysInfoEntry *Xip2SysInfoProcessGet::Find(uint32_t id)
{
    InfoMapEntry *m = static_cast<InfoMapEntry *>(infoMap()->base_lookup(id));
    return m != nullptr ? m->entry : nullptr;
}

uint32_t Xip2SysInfoProcessGet::SysInfoReq(uint32_t id, uint8_t *data, uint32_t requestLength, uint32_t room,
                                           uint32_t *length)
{
    const Xip2SysInfoEntry *found = Find(id);
    if (found == nullptr) {
        *length = 0;
        return kSysInfoUnknown;
    }
    // An answer larger than the room (the channel's largest write) is cut to it.
    Xip2SysInfoEntry e = *found;
    if (e.max > room)
        e.max = room;
    *length = e.max;
    uint32_t status = e.handler(e, data, length, requestLength);
    if (*length > e.max)
        *length = e.max;
    return status;
}

uint32_t Xip2SysInfoProcessGet::BypassHandle()
{
    // No endpoint by-pass entry is offered to software peers.
    return 0;
}
