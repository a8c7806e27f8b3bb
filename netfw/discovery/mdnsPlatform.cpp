// The platform of the mDNS core on the portability API: start-up (host name, watched keys,
// the wait for the network, interfaces and sockets, names written for other tasks) and
// shut-down, the two port-5353 sockets, send and receive, time, lock.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "bpData.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys30.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "mdnsInternal.h"
#include "mirlModule.h"
#include "vslTaskLib.h"
#include "dmKeys0B.h"
#include "dmKeys4B.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_MDNS, LM_MODULE_MDNS, __FILE__, 0};
constexpr int kMaxDatagram = 1452;
constexpr uint16_t kPort = 5353;

uint16_t netPort() { return (uint16_t)((kPort >> 8) | ((kPort & 0xFF) << 8)); }

PlatformStorage *storage(const MdnsCore *core) { return core != nullptr ? (PlatformStorage *)core->platform : nullptr; }

struct WatchedKey {
    uint32_t key;
    const char *name;
};
const WatchedKey kWatched[] = {
    {mirlKeyMDNSCtrl, "mirlKeyMDNSCtrl"},
    {mirlKeyTcpConfigTCPIPState, "mirlKeyTcpConfigTCPIPState"},
    {mirlKeyInterfaceState, "mirlKeyInterfaceState"},
    {mirlKeyTcpConfigSysName, "mirlKeyTcpConfigSysName"},
    {mirlKeyTcpConfigIPv4MCast, "mirlKeyTcpConfigIPv4MCast"},
    {cKeyBpState, "mirlKeyJobStreamState"},
    {mirlKeyPeriphModel, "mirlKeyPeriphModel"},
    {mirlKeySysLocation, "mirlKeySysLocation"},
    {mirlKeySysContact, "mirlKeySysContact"},
    {mirlKeyVoraWebCtrl, "mirlKeyVoraWebCtrl"},
    {cKeyTcpAppIPPCtrl, "cKeyTcpAppIPPCtrl"},
    {mirlKeyLPDCtrl, "mirlKeyLPDCtrl"},
    {mirlKeyLPDQueueEntries, "mirlKeyLPDQueueEntries"},
    {mirlKeyp9100Ctrl, "mirlKeyp9100Ctrl"},
    {cKeyTcpAppFTPCtrl, "cKeyTcpAppFTPCtrl"},
    {mirlKeyTelnetCtrl, "mirlKeyTelnetCtrl"},
    {mirlKeyTcpConfigIPv6MSAddrs, "mirlKeyTcpConfigIPv6MSAddrs"},
    {mirlKeyTcpConfigTCPIPv6State, "mirlKeyTcpConfigTCPIPv6State"},
    {mirlKeyMDNSURF, "mirlKeyMDNSURF"},
    {mirlKeyMDNSAirPrintStatus, "mirlKeyMDNSAirPrintStatus"},
    {mirlKeyMDNSDevReconfigTimer, "mirlKeyMDNSDevReconfigTimer"},
    {cKeyBpPowerManagementState, "cKeyBpPowerManagementState"},
    {cKeyIppFaxStatus, "cKeyIppFaxStatus"},
};

void registerWatched(PlatformStorage *ps)
{
    for (const WatchedKey &w : kWatched)
        if (qvEventRegister(ps->notification, w.key) != 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "notification_registration:%s couldn't be registered", w.name);
}

void unregisterWatched(PlatformStorage *ps)
{
    for (const WatchedKey &w : kWatched)
        qvEventUnregister(ps->notification, w.key);
    qvEventUnregister(ps->notification, mirlKeyMDNSServiceNameConfigured);
    qvEventUnregister(ps->notification, mirlKeyMDNSHighestPriorityServiceConfigured);
}

// The host label of a stored full host name ("label.local." with '\' escapes): its text up to
// the first unescaped '.', unescaped. False when it has no '.'.
bool labelOfDomainName(const char *text, char *out, size_t size)
{
    size_t n = 0;
    for (const char *p = text; *p != 0; p++) {
        char c = *p;
        if (c == '.') {
            out[n] = 0;
            return true;
        }
        if (c == '\\' && p[1] != 0) {
            if (p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9' && p[3] >= '0' && p[3] <= '9') {
                c = (char)((p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0'));
                p += 3;
            } else
                c = *++p;
        }
        if (n + 1 < size)
            out[n++] = c;
    }
    out[0] = 0;
    return false;
}

bool makeLabels(MdnsCore *core, const char *text)
{
    MakeDomainLabelFromLiteralString(&core->niceLabel, text);
    if (ConvertUTF8PstringToRFC1034HostLabel(core->niceLabel.c, &core->hostLabel) == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Could not generate hostlabel");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- sockets

uint32_t setupIPv4Socket(mirlNetworkInterfaceInfo *i)
{
    uint32_t rc = qvNetSocket(&i->ipv4Socket, RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    if (rc != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "SetupIPv4Socket:Couldn't create IPv4 socket (%d)", (int)rc);
        i->ipv4Socket = nullptr;
        return rc;
    }
    vantor_resource_t *s = i->ipv4Socket;
    auto fail = [&](uint32_t code, const char *text, bool close) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, text, (int)code);
        if (close) {
            qvNetClose(&i->ipv4Socket);
            i->ipv4Socket = nullptr;
        }
        return code != 0 ? code : QV_ERR_FAILURE;
    };
    if ((rc = qvNetIPSetReusePort(s, 1)) != 0)
        return fail(rc, "SetupIPv4Socket:                   qvNetIPSetReusePort failed(%d)", true);
    struct rtos_sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_len = sizeof any;
    any.sin_family = RTOS_AF_INET;
    any.sin_port = netPort();
    if ((rc = qvNetBind(s, (const struct sockaddr *)&any, sizeof any)) != 0)
        return fail(rc, "SetupIPv4Socket:                    qvNetBind failed(%d)", true);
    if ((rc = qvNetIPSetRecvDstAddr(s, 1)) != 0)
        return fail(rc, "SetupIPv4Socket:                   qvNetIPSetRecvDstAddr failed", true);
    if ((rc = qvNetIPSetUnicastHopLimit(s, 255)) != 0)
        return fail(rc, "SetupIPv4Socket:                   SetUnicastHopLimit failed", true);
    struct rtos_sockaddr_in group = any;
    group.sin_addr.s_addr = (uint32_t)(224 | 251u << 24); // 224.0.0.251 in network order
    if ((rc = qvNetIPSetMulticastJoin(s, group, sizeof group, i->name)) != 0)
        return fail(rc, "SetupIPv4Socket:                    MulticastJoin failed", true);
    if ((rc = qvNetIPSetMulticastHopLimit(s, 255)) != 0)
        return fail(rc, "SetupIPv4Socket:                   MulticastHopLimit failed", true);
    if ((rc = qvNetIPSetMulticastLoop(s, 0)) != 0)
        return fail(rc, "SetupIPv4Socket: Couldn't turn off mulitcast loop", true);
    if ((rc = qvNetIPSetMulticastIf(s, i->name)) != 0)
        return fail(rc, "SetupIPv4Socket:                    qvNetIPSetMulticastIf failed(%d)", true);
    i->ipv4Open = 1;
    return 0;
}

struct rtos_sockaddr_in6 groupV6(uint16_t port)
{
    struct rtos_sockaddr_in6 g;
    memset(&g, 0, sizeof g);
    g.sin6_len = sizeof g;
    g.sin6_family = RTOS_AF_INET6;
    g.sin6_port = port;
    uint8_t *b = (uint8_t *)&g.sin6_addr;
    b[0] = 0xFF;
    b[1] = 0x02;
    b[15] = 0xFB;
    return g;
}

uint32_t setupIPv6Socket(mirlNetworkInterfaceInfo *i)
{
    uint32_t rc = qvNetSocket(&i->ipv6Socket, RTOS_AF_INET6, RTOS_SOCK_DGRAM, 0);
    if (rc != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "SetupIPv6Socket:                   qvNetIPSocket failed(%d)",
                  (int)rc);
        i->ipv6Socket = nullptr;
        return rc;
    }
    vantor_resource_t *s = i->ipv6Socket;
    auto fail = [&](uint32_t code, const char *text) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, text, (int)code);
        qvNetClose(&i->ipv6Socket);
        i->ipv6Socket = nullptr;
        return code != 0 ? code : QV_ERR_FAILURE;
    };
    if ((rc = qvNetIPSetReusePort(s, 1)) != 0)
        return fail(rc, "SetupIPv6Socket:                    qvNetIPSetReusePort failed(%d)");
    if ((rc = qvNetIPv6SetV6Only(s, 1)) != 0)
        return fail(rc, "SetupIPv6Socket:Couldn't SetV6Only");
    struct rtos_sockaddr_in6 any;
    memset(&any, 0, sizeof any);
    any.sin6_len = sizeof any;
    any.sin6_family = RTOS_AF_INET6;
    any.sin6_port = netPort();
    if ((rc = qvNetBind(s, (const struct sockaddr *)&any, sizeof any)) != 0)
        return fail(rc, "SetupIPv6Socket:                    qvNetBind failed(%d)");
    if ((rc = qvNetIPv6SetPktInfo(s, 1)) != 0)
        return fail(rc, "SetupIPv6Socket: Cound't set destination address");
    if ((rc = qvNetIPv6SetMulticastJoin(s, groupV6(0), sizeof(struct rtos_sockaddr_in6), i->name)) != 0)
        return fail(rc, "SetupIPv6Socket:                    MulticastJoin failed");
    if ((rc = qvNetIPv6SetMulticastHopLimit(s, 255)) != 0)
        return fail(rc, "SetupIPv6Socket:                  UnicastHopLimit failed");
    if ((rc = qvNetIPv6SetUnicastHopLimit(s, 255)) != 0)
        return fail(rc, "SetupIPv6Socket:                      UnicastHopLimit failed");
    if ((rc = qvNetIPv6SetMulticastLoop(s, 0)) != 0)
        return fail(rc, "SetupIPv6Socket:Couldn't turn off mulitcast loop");
    if ((rc = qvNetIPv6SetMulticastIf(s, i->name)) != 0)
        return fail(rc, "SetupIPv6Socket:                    qvNetIPSetMulticastIf failed(%d)");
    i->ipv6Open = 1;
    return 0;
}

void closeSockets(mirlNetworkInterfaceInfo *i)
{
    if (i->ipv4Open) {
        struct rtos_sockaddr_in group;
        memset(&group, 0, sizeof group);
        group.sin_len = sizeof group;
        group.sin_family = RTOS_AF_INET;
        group.sin_addr.s_addr = (uint32_t)(224 | 251u << 24);
        qvNetIPSetMulticastLeave(i->ipv4Socket, group, sizeof group, i->name);
        if (qvNetClose(&i->ipv4Socket) != 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "DeregisterInterfaces: IPv4 socket close failed");
        i->ipv4Socket = nullptr;
        i->ipv4Open = 0;
    }
    if (i->ipv6Open) {
        qvNetIPv6SetMulticastLeave(i->ipv6Socket, groupV6(0), sizeof(struct rtos_sockaddr_in6), i->name);
        if (qvNetClose(&i->ipv6Socket) != 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "DeregisterInterfaces: IPv6 socket close failed");
        i->ipv6Socket = nullptr;
        i->ipv6Open = 0;
    }
}

void deregisterInterfaces(MdnsCore *core, PlatformStorage *ps)
{
    mirlNetworkInterfaceInfo *i = &ps->iface;
    for (int k = 0; k < i->recordCount; k++) {
        mDNS_DeregisterInterface(core, i->records[k], 0);
        qvOSFree(i->records[k]);
        i->records[k] = nullptr;
    }
    i->recordCount = 0;
    closeSockets(i);
}

void maskOf(MdnsAddr *mask, uint32_t prefix)
{
    memset(mask, 0, sizeof *mask);
    mask->family = 6;
    for (uint32_t b = 0; b < prefix && b < 128; b++)
        mask->bytes[b / 8] |= (uint8_t)(0x80 >> (b % 8));
}

bool addRecord(MdnsCore *core, mirlNetworkInterfaceInfo *i, const MdnsAddr &address, const MdnsAddr &mask)
{
    if (i->recordCount >= (int)(sizeof i->records / sizeof i->records[0]))
        return false;
    auto *r = (MdnsInterface *)qvOSCalloc(1, sizeof(MdnsInterface));
    if (r == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "SetupInterfaces:Unable to malloc NetworkInterfaceInfo");
        return false;
    }
    r->id = i->id;
    r->address = address;
    r->mask = mask;
    r->advertise = r->multicastSend = r->multicastReceive = 1;
    MdnsStatus s = mDNS_RegisterInterface(core, r, 0);
    if (s != MDNS_OK) {
        qvOSFree(r);
        return false;
    }
    i->records[i->recordCount++] = r;
    return true;
}

uint32_t setupInterfaces(MdnsCore *core, PlatformStorage *ps)
{
    alignas(8) uint8_t buffer[1000];
    uint32_t size = sizeof buffer, count = 0;
    qvInterfaceInfo_t *first = nullptr;
    uint32_t rc = qvNetIPGetAllInterfaceInfo(buffer, &size, &count, &first);
    if (rc != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "qvNetIPGetAllInterfaceInfo(                    failed with error code 0x%x", rc);
        return rc;
    }
    mirlNetworkInterfaceInfo *i = &ps->iface;
    qvInterfaceInfo_t *chosen = nullptr;
    for (qvInterfaceInfo_t *f = first; f != nullptr; f = f->next) {
        if ((f->flags & 0x3) != 0x3)
            continue;
        // An interface the card's stack does not have (host mode: the machine's own devices
        // serve the card) is never taken, so nothing is multicast off the machine.
        if (f->index == 0)
            continue;
        memcpy(i->name, f->name, sizeof i->name - 1);
        i->name[sizeof i->name - 1] = 0;
        i->ipv4Open = i->ipv6Open = 0;
        bool ok6 = false, ok4 = false;
        uint32_t v6 = dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0, &ok6);
        uint32_t v4 = dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0, &ok4);
        if (!ok6)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "SetupSocket:qvDataGet for mirlKeyTcpConfigTCPIPv6State failed");
        if (!ok4)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "SetupSocket:qvDataGet for mirlKeyTcpConfigTCPIPState failed");
        if (v4 == 1 && setupIPv4Socket(i) != 0)
            continue;
        if (v6 == 1) {
            if (setupIPv6Socket(i) != 0) {
                closeSockets(i);
                continue;
            }
            chosen = f;
            break;
        }
        if (i->ipv4Open) {
            chosen = f;
            break;
        }
    }
    if (chosen != nullptr) {
        i->id = chosen->index;
        if (i->ipv4Open && chosen->ipv4List != nullptr && chosen->ipv4Count > 0) {
            MdnsAddr a{}, m{};
            a.family = m.family = 4;
            memcpy(a.bytes, chosen->ipv4List->address + 4, 4);
            memcpy(m.bytes, chosen->ipv4List->mask + 4, 4);
            if (!addRecord(core, i, a, m))
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "SetupIntefaces:Couldn't register interface %s", i->name);
        }
        if (i->ipv6Open)
            for (uint32_t k = 0; k < chosen->ipv6Count && chosen->ipv6List != nullptr; k++) {
                MdnsAddr a{}, m;
                a.family = 6;
                memcpy(a.bytes, chosen->ipv6List[k].address, 16);
                maskOf(&m, chosen->ipv6List[k].prefixLength);
                if (!addRecord(core, i, a, m))
                    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "SetupIntefaces:Could not register interface stat :%d",
                              -1);
            }
    }
    if (i->recordCount == 0) {
        closeSockets(i);
        return QV_ERR_FAILURE;
    }
    return 0;
}

int initFailed(MdnsCore *core, PlatformStorage *ps)
{
    deregisterInterfaces(core, ps);
    if (ps->notification != nullptr) {
        unregisterWatched(ps);
        if (qvEventClose(&ps->notification) != 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvEventClose failed");
        ps->notification = nullptr;
    }
    if (ps->lock != nullptr) {
        qvOSThreadMutexDestroy(&ps->lock);
        ps->lock = nullptr;
    }
    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mDNSPlatformInit FAILED");
    mDNSCoreInitComplete(core, MDNS_ERR_FAILURE);
    ps->initialised = 0;
    return MDNS_ERR_FAILURE;
}

} // namespace

extern "C" {

int32_t mDNSPlatformOneSecond = 1000;

MdnsStatus mDNSPlatformInit(MdnsCore *core)
{
    PlatformStorage *ps = storage(core);
    if (ps == nullptr)
        return MDNS_ERR_FAILURE;
    // 1. The host name: the stored full host name, else the configured one, else the default.
    char text[257];
    char label[257];
    memset(text, 0, sizeof text);
    if (qvDataGet(mirlKeyMDNSDomainName, QV_DATA_STRING, text, sizeof text) >= 0 && text[0] != 0) {
        text[256] = 0;
        if (!labelOfDomainName(text, label, sizeof label)) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mirlKeyMDNSDomainName not in proper format");
            return initFailed(core, ps);
        }
    } else {
        memset(label, 0, sizeof label);
        if (qvDataGet(mirlKeyTcpConfigSysName, QV_DATA_STRING, label, 256) < 0 || label[0] == 0)
            getDefaultHostName(label, sizeof label);
        label[256] = 0;
    }
    if (!makeLabels(core, label))
        return initFailed(core, ps);
    // 2. The lock, the full host name.
    uint32_t rc = qvOSThreadMutexCreate(&ps->lock, nullptr);
    if (rc != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error 0x%x creating semaphore", rc);
        ps->lock = nullptr;
        return initFailed(core, ps);
    }
    mDNS_SetFQDN(core);
    // 3. The watched keys.
    if (qvEventOpen(&ps->notification) != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "notification_registration:qvEventOpen failed");
        ps->notification = nullptr;
        return initFailed(core, ps);
    }
    registerWatched(ps);
    // 4. Wait for the network, then the interface and its sockets; again every second.
    for (;;) {
        check_startup_conditions(core, ps);
        uint32_t up = setupInterfaces(core, ps);
        if (ps->ackIPv6Up) {
            qvDataSet(cKeyTcpConfigTCPIPv6StateAck, QV_DATA_UINT32, "\x01\0\0\0", 4);
            ps->ackIPv6Up = 0;
        }
        if (up == 0)
            break;
        qvTimeout_t second = {1, 0};
        qvOSThreadDelay(&second);
    }
    // 5. Names of the system.
    if (qvDataGet(mirlKeyTcpConfigSysName, QV_DATA_STRING, ps->hostName, sizeof ps->hostName) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mDNSPlatformInit:qvDataGet for sysName failed");
        ps->hostName[0] = 0;
    }
    ps->hostName[sizeof ps->hostName - 1] = 0;
    getDefaultHostName(ps->defaultHostName, sizeof ps->defaultHostName);
    if (strcmp(ps->hostName, ps->defaultHostName) == 0)
        ps->hostName[0] = 0;
    if (qvDataGet(mirlKeySysLocation, QV_DATA_STRING, ps->sysLocation, sizeof ps->sysLocation) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mDNSPlatformInit:qvDataGet for sysLocation failed");
        ps->sysLocation[0] = 0;
    }
    if (qvDataGet(mirlKeySysContact, QV_DATA_STRING, ps->sysContact, sizeof ps->sysContact) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mDNSPlatformInit:qvDataGet for sysContact failed");
        ps->sysContact[0] = 0;
    }
    ps->sysLocation[255] = ps->sysContact[255] = 0;
    // 6. and 7. The service name in use.
    char name[256];
    memset(name, 0, sizeof name);
    if (qvDataGet(mirlKeyMDNSServiceNameConfigured, QV_DATA_STRING, name, sizeof name) < 0 || name[0] == 0)
        getDefaultServiceName(nullptr, name, sizeof name);
    name[63] = 0;
    memcpy(ps->serviceName, name, sizeof ps->serviceName);
    memset(ps->slots, 0, sizeof ps->slots);
    int set =
        qvDataSet(mirlKeyMDNSServiceNameCurrent, QV_DATA_STRING, ps->serviceName, (int)strlen(ps->serviceName) + 1);
    if (set < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mDNSPlatformInit:qvDataSet for service name failed");
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error setting mirlKeyMDNSServiceNameCurrent, (0x%08x)",
                  (unsigned)set);
        return initFailed(core, ps);
    }
    // 8. Changes of the configured name from now on.
    if (qvEventRegister(ps->notification, mirlKeyMDNSServiceNameConfigured) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvEventRegister failed");
    // 9. The full host name for other tasks.
    ConvertDomainNameToCString_withescape(&core->hostName, ps->fullHostName, '\\');
    set = qvDataSet(mirlKeyMDNSDomainName, QV_DATA_STRING, ps->fullHostName, (int)strlen(ps->fullHostName) + 1);
    if (set < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mDNSPlatformInit:qvDataSet for domain name failed");
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error setting mirlKeyMDNSDomainName, (0x%08x)", (unsigned)set);
        return initFailed(core, ps);
    }
    // 10. The best service.
    ps->priorityChanged = 0;
    if (set_highest_priority_service(ps) < 0)
        return initFailed(core, ps);
    // 11.
    mDNSCoreInitComplete(core, MDNS_OK);
    ps->initialised = 1;
    return MDNS_OK;
}

void mDNSPlatformClose(MdnsCore *core)
{
    PlatformStorage *ps = storage(core);
    if (ps == nullptr)
        return;
    deregisterInterfaces(core, ps);
    if (ps->notification != nullptr) {
        unregisterWatched(ps);
        if (qvEventClose(&ps->notification) != 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvEventClose failed");
        ps->notification = nullptr;
    }
    if (ps->lock != nullptr) {
        qvOSThreadMutexDestroy(&ps->lock);
        ps->lock = nullptr;
    }
    ps->initialised = 0;
}

MdnsStatus mDNSPlatformSendUDP(const MdnsCore *core, const void *message, const uint8_t *end, MdnsInterfaceId id,
                               const MdnsAddr *, const MdnsAddr *destination, uint16_t port)
{
    PlatformStorage *ps = storage(core);
    if (ps == nullptr || destination == nullptr)
        return MDNS_ERR_FAILURE;
    mirlNetworkInterfaceInfo *i = &ps->iface;
    if (id != 0 && id != i->id)
        return MDNS_ERR_FAILURE;
    int length = (int)(end - (const uint8_t *)message);
    bool multicast;
    int sent;
    if (destination->family == 4) {
        if (!i->ipv4Open)
            return MDNS_OK;
        struct rtos_sockaddr_in to;
        memset(&to, 0, sizeof to);
        to.sin_len = sizeof to;
        to.sin_family = RTOS_AF_INET;
        to.sin_port = port;
        memcpy(&to.sin_addr, destination->bytes, 4);
        multicast = destination->bytes[0] == 224 && destination->bytes[1] == 0 && destination->bytes[2] == 0 &&
                    destination->bytes[3] == 251;
        sent = qvNetSendTo(i->ipv4Socket, message, length, 0, (const struct sockaddr *)&to, sizeof to);
    } else if (destination->family == 6) {
        if (!i->ipv6Open)
            return MDNS_OK;
        struct rtos_sockaddr_in6 to = groupV6(port);
        memcpy(&to.sin6_addr, destination->bytes, 16);
        to.sin6_scope_id = i->id;
        multicast = destination->bytes[0] == 0xFF && destination->bytes[1] == 0x02 && destination->bytes[15] == 0xFB;
        sent = qvNetSendTo(i->ipv6Socket, message, length, 0, (const struct sockaddr *)&to, sizeof to);
    } else
        return MDNS_ERR_FAILURE;
    if (sent < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "mDNSPlatformSendUDP:                       qvNetSendTo failed with error code 0x%x", (unsigned)sent);
        return MDNS_ERR_FAILURE;
    }
    (multicast ? ps->multicastSends : ps->unicastSends)++;
    return MDNS_OK;
}

int32_t mDNSPlatformTimeNow(void) { return (int32_t)(tickGet() % 0x7fffffffu); }

uint32_t mDNSPlatformRandomSeed(void) { return (uint32_t)mDNSPlatformTimeNow(); }

void mDNSPlatformLock(const MdnsCore *core)
{
    PlatformStorage *ps = storage(core);
    if (ps != nullptr && ps->lock != nullptr)
        qvOSThreadMutexLock(&ps->lock);
}

void mDNSPlatformUnlock(const MdnsCore *core)
{
    PlatformStorage *ps = storage(core);
    if (ps != nullptr && ps->lock != nullptr)
        qvOSThreadMutexUnlock(&ps->lock);
}

void read_pkt(MdnsCore *core, vantor_resource_t *socket)
{
    PlatformStorage *ps = storage(core);
    if (ps == nullptr || socket == nullptr)
        return;
    // One byte more than the largest datagram taken: a longer one is dropped, not parsed cut.
    alignas(4) uint8_t buffer[kMaxDatagram + 1];
    qvRecvInfo_t info;
    memset(&info, 0, sizeof info);
    int got = qvNetRecvMsg(socket, buffer, sizeof buffer, &info);
    if (got < 12 || got > kMaxDatagram)
        return;
    MdnsAddr src{}, dst{};
    uint16_t sourcePort;
    if (socket == ps->iface.ipv4Socket) {
        struct rtos_sockaddr_in s;
        memcpy(&s, &info.source, sizeof s);
        src.family = dst.family = 4;
        memcpy(src.bytes, &s.sin_addr, 4);
        memcpy(dst.bytes, (const uint8_t *)&info.destination + 4, 4);
        sourcePort = s.sin_port;
    } else {
        struct rtos_sockaddr_in6 s;
        memcpy(&s, &info.source, sizeof s);
        src.family = dst.family = 6;
        memcpy(src.bytes, &s.sin6_addr, 16);
        memcpy(dst.bytes, (const uint8_t *)&info.destination + 8, 16);
        sourcePort = s.sin6_port;
    }
    mDNSCoreReceive(core, buffer, buffer + got, &src, sourcePort, &dst, netPort(), ps->iface.id);
}

int check_interface_state(PlatformStorage *)
{
    bool okIf = false, ok4 = false, ok6 = false;
    uint32_t ifState = dmGetUint32Or(mirlKeyInterfaceState, 0, 0, &okIf);
    uint32_t v4 = dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0, &ok4);
    uint32_t v6 = dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0, &ok6);
    if (!okIf)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Could not get Interface state for interface with index %d", 0);
    if (!ok4)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Could not get TCPIP state for interface with index %d", 0);
    if (!ok6)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Could not get IPv6  state for interface with index %d", 0);
    auto preferredAddress = []() {
        for (int k = 0; k < 7; k++) {
            uint8_t entry[24];
            memset(entry, 0, sizeof entry);
            uint32_t state;
            if (qvDataMGet(mirlKeyTcpConfigIPv6Addrs, QV_DATA_STRUCT, entry, sizeof entry, k) < 0)
                continue;
            memcpy(&state, entry + 20, 4);
            if (state == 1)
                return true;
        }
        return false;
    };
    bool v6on = v6 == 1;
    if (ifState != 3 || (v4 != 1 && !v6on))
        return 0;
    for (int tries = 0; v6on && !preferredAddress() && tries < 10; tries++) {
        qvTimeout_t second = {1, 0};
        qvOSThreadDelay(&second);
    }
    return 1;
}

} // extern "C"
