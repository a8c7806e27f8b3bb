// The TCP/IP configuration rules: what the transaction manager runs when a value is set in a
// session, before a session is committed and when it is committed; the reconfiguration that
// the manager applies later; and the calls that put a configuration on the network stack.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "dmKeys50.h"
#include "dmLib.h"
#include "netLib.h"
#include "qvApi.h"
#include "tcpMgrInternal.h"
#include "valLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "iosLib.h"
#include "dmKeys0C.h"

uint32_t storedIPv4Addr;
uint32_t storedSM;

namespace {

// ---------------------------------------------------------------- per-session flags

constexpr int kSessionSlots = 8;
// The error word of a link-local address with a mask other than 255.255.0.0.
constexpr uint32_t kLinkLocalMask = 0xa000000cu;

struct SessionSlot {
    void *session;
    uint32_t age;
    TcpMgrSessionFlags flags;
};

SessionSlot g_slots[kSessionSlots];
uint32_t g_age;
SEM_ID g_slotsLock;

void lockSlots()
{
    if (g_slotsLock == nullptr) {
        taskLock();
        if (g_slotsLock == nullptr)
            g_slotsLock = semMCreate(13);
        taskUnlock();
    }
    semTake(g_slotsLock, -1);
}

void unlockSlots() { semGive(g_slotsLock); }

SessionSlot *findSlot(void *session)
{
    for (SessionSlot &s : g_slots)
        if (s.session == session && session != nullptr)
            return &s;
    return nullptr;
}

// A fresh slot for a session that opens: its own, a free one or the one unused longest.
void openSlot(void *session)
{
    lockSlots();
    SessionSlot *slot = findSlot(session);
    for (SessionSlot &s : g_slots)
        if (slot == nullptr && s.session == nullptr)
            slot = &s;
    if (slot == nullptr) {
        slot = &g_slots[0];
        for (SessionSlot &s : g_slots)
            if (s.age < slot->age)
                slot = &s;
    }
    slot->session = session;
    slot->age = ++g_age;
    memset(&slot->flags, 0, sizeof slot->flags);
    unlockSlots();
}

template <typename F> void updateSlot(void *session, F change)
{
    lockSlots();
    SessionSlot *slot = findSlot(session);
    if (slot != nullptr) {
        change(slot->flags);
        slot->age = ++g_age;
    }
    unlockSlots();
}

// Holds the session's cold-reset flag for the life of the object.
class ColdReset {
public:
    explicit ColdReset(void *s) : session(s)
    {
        updateSlot(session, [&](TcpMgrSessionFlags &f) {
            was = f.coldResetting;
            f.coldResetting = true;
        });
    }
    ~ColdReset()
    {
        bool restore = was;
        updateSlot(session, [&](TcpMgrSessionFlags &f) { f.coldResetting = restore; });
    }

private:
    void *session;
    bool was = false;
};

// ---------------------------------------------------------------- helpers

uint32_t wordOf(const tmSessionObject_t *o)
{
    uint32_t v = 0;
    if (o->value != nullptr)
        memcpy(&v, o->value, o->length < 4 ? o->length : 4);
    return v;
}

void addressText(uint32_t address, char *text)
{
    struct in_addr in;
    in.s_addr = address;
    inet_ntoa_b(in, text);
}

void warnWithAddress(uint32_t code, uint32_t address)
{
    char text[INET_ADDRSTRLEN + 4];
    addressText(address, text);
    statusWarnX(cKeyTcpStatWarnIPv4, code, 0, text);
}

// The keys a reset leaves alone.
const uint32_t kResetExceptions[] = {
    mirlKeyTcpConfigPasswdAdmin,      mirlKeyPasswdEncryptedPassword,
    mirlKeySecUtilAES256Key,          mirlKeyPasswdIntermediateKey,
    mirlKeyTcpConfigDefaultIp,        mirlKeyTcpConfigAutoIpAddr,
    mirlKeyTcpConfigDefaultIpDhcp,    mirlKeyTcpConfigSenseEnable,
    mirlKeyTcpConfigDhcpFqdn,         mirlKeyTcpConfigTCPIPState,
    mirlKeyTcpConfigDdnsUpdate,       mirlKeyTcpConfigSysMgrCommand,
    mirlKeyTcpConfigAppRegister,      mirlKeyTcpConfigAppAck,
    mirlKeyTcpConfigKept400F,         mirlKeyTcpConfigTFTPInProgress,
    mirlKeyTcpConfigCurMethod,        mirlKeyTcpConfigMethod,
    mirlKeyTcpConfigSource,           mirlKeyTcpConfigFirstApplyPending,
    mirlKeyTcpConfigNoHostNameOption, mirlKeyTcpConfigReconfig,
    mirlKeyTcpConfigStatelessDhcpv4,  mirlKeyTcpTftpFilePullDownEnable,
    mirlKeyTcpConfigDhcpFqdnFlags,    cKeyTcpAppDNSSearchListStore,
    mirlKeyTcpConfigDnsSuffixList,    mirlKeyTcpConfigKept2030,
    mirlKeyTcpConfigDhcpUserClassOn,  mirlKeyTcpConfigUserClassValid,
    mirlKeyTcpConfigUserClass,        mirlKeyTcpConfigIPv4MCast,
    mirlKeyTcpConfigPrecedence,
};

// Values of other modules reset with the TCP/IP values.
struct ExternalReset {
    uint32_t key;
    uint32_t type;
    uint32_t value;
};
const ExternalReset kExternalResets[] = {
    {mirlKeySyslogMax, QV_DATA_UINT32, 10},          {mirlKeyLPDTurbo, QV_DATA_UINT32, 1},
    {mirlKeySyslogPriority, QV_DATA_UINT32, 7},      {mirlKeyWINSNameServerIdPri, QV_DATA_STRUCT, 0},
    {mirlKeyWINSNameServerIdSec, QV_DATA_STRUCT, 0},
};

bool excepted(void *session, uint32_t key)
{
    for (uint32_t k : kResetExceptions)
        if (k == key)
            return true;
    if (key == mirlKeyTcpConfigSysName) {
        tmSessionObject_t o;
        memset(&o, 0, sizeof o);
        o.key = key;
        return dataObjAttrLibGet(session, &o) == (int)eCfgDhcpv6;
    }
    return false;
}

// One value set in the session; the attribute record is cleared around it as a reset does.
void resetOne(void *session, uint32_t key, uint32_t type, const void *value, uint32_t length, uint32_t multi,
              uint32_t index, bool keepAttributes)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    o.key = key;
    o.type = type;
    o.value = (void *)value;
    o.length = length;
    o.multiBit = multi;
    o.index = index;
    uint32_t k = key;
    if (!keepAttributes)
        dataObjAttrLibClearObject(session, &k);
    if (tmSet(session, &o) == 0)
        dataObjAttrLibClearObject(session, &k);
}

int routeText(const char *destination, uint32_t gateway, bool add, bool network)
{
    char d[INET_ADDRSTRLEN + 4], g[INET_ADDRSTRLEN + 4];
    snprintf(d, sizeof d, "%s", destination);
    addressText(gateway, g);
    if (add)
        return network ? routeNetAdd(d, g) : routeAdd(d, g);
    return routeDelete(d, g);
}

// The text of the address the link-local route was last added through.
char g_linkLocalVia[INET_ADDRSTRLEN + 4];

} // namespace

TcpMgrSessionFlags tcpMgrSessionFlags(void *session)
{
    TcpMgrSessionFlags f;
    memset(&f, 0, sizeof f);
    lockSlots();
    SessionSlot *slot = findSlot(session);
    if (slot != nullptr)
        f = slot->flags;
    unlockSlots();
    return f;
}

uint32_t tcpMgrClassMask(uint32_t address) { return htonl(tcpMgrIpNetmask(ntohl(address))); }

int tcpMgrSessionGetU32(void *session, uint32_t key, uint32_t *value, uint32_t index)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    tmFillSessObjUint32(&o, key, value, index > 0 || key == mirlKeyTcpConfigPrecedence ? 1 : 0, index);
    return tmGet(session, &o);
}

int tcpMgrSessionGetAddr(void *session, uint32_t key, uint32_t *value)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    tmFillSessObjStruct(&o, key, value, 4, 0, 0);
    return tmGet(session, &o);
}

int tcpMgrSessionGetText(void *session, uint32_t key, char *buffer, uint32_t size)
{
    memset(buffer, 0, size);
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    tmFillSessObjString(&o, key, buffer, size - 1, 0, 0);
    int r = tmGet(session, &o);
    buffer[size - 1] = '\0';
    return r;
}

int tcpMgrSessionSetU32(void *session, uint32_t key, uint32_t value, uint32_t index)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    tmFillSessObjUint32(&o, key, &value, index > 0 || key == mirlKeyTcpConfigPrecedence ? 1 : 0, index);
    return tmSet(session, &o);
}

int tcpMgrSessionSetAddr(void *session, uint32_t key, uint32_t value)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    tmFillSessObjStruct(&o, key, &value, 4, 0, 0);
    return tmSet(session, &o);
}

extern "C" {

// ---------------------------------------------------------------- registration

int tcpTransMgrReg(void)
{
    tmManagerRegistration_t r;
    r.commitValidate = tcpMgrCommitValidate;
    r.sessionEventHandle = tcpMgrSessionEventHandle;
    r.eventMask = 3;
    int error = 0;
    return tmRegisterManager(eCfgMgrTcpIp, &r, &error);
}

// ---------------------------------------------------------------- one value set

int tcpMgrTmSetBusinessRules(void *session, tmSessionObject_t *o)
{
    uint32_t configurator = tmGetSessionConfigurator(session);
    uint32_t v = wordOf(o);
    switch (o->key) {
    case mirlKeyTcpConfigServerId: return v != 0 ? tcpMgrSessionSetAddr(session, mirlKeyTcpStatLastConfigIP, v) : 0;
    case mirlKeyTcpConfigIP:
    case mirlKeyTcpConfigSubnetMask: {
        updateSlot(session, [](TcpMgrSessionFlags &f) { f.addressSet = true; });
        tcpMgrSessionSetU32(session, mirlKeyTcpConfigAddrSetInSession, 1);
        uint32_t method = manualConfiged(configurator) ? (uint32_t)TCP_METHOD_MANUAL : configurator;
        int r = tcpMgrSessionSetU32(session, mirlKeyTcpConfigMethod, method);
        if (o->key == mirlKeyTcpConfigIP) {
            uint32_t stored = 0;
            if (dmGetIpAddr(mirlKeyTcpConfigIP, &stored, 0) >= 0 && v == stored && v != 0)
                tcpStopConfig(session);
        }
        return r;
    }
    case cKeyTcpAppDNSSearchListStore:
        updateSlot(session, [](TcpMgrSessionFlags &f) { f.dnsStoreSet = true; });
        return 0;
    case mirlKeyTcpConfigSysName:
    case mirlKeyTcpConfigDomainName: {
        const char *text = (const char *)o->value;
        size_t length = text != nullptr ? strnlen(text, o->length) : 0;
        char other[260];
        uint32_t otherKey = o->key == mirlKeyTcpConfigSysName ? mirlKeyTcpConfigDomainName : mirlKeyTcpConfigSysName;
        if (tcpMgrSessionGetText(session, otherKey, other, sizeof other) < 0)
            other[0] = '\0';
        if (length + strlen(other) > 258)
            return (int)0xa0000018u;
        if (o->key == mirlKeyTcpConfigSysName) {
            char v6[260];
            if (tcpMgrSessionGetText(session, mirlKeyTcpConfigIPv6DomainName, v6, sizeof v6) < 0)
                v6[0] = '\0';
            if (length + strlen(v6) > 258)
                return (int)0xa0000018u;
        }
        if (configurator == eCfgDhcp && tcpMgrIsTftpInProgress() == 1)
            return (int)0x801a006cu;
        return 0;
    }
    case mirlKeyTcpConfigPrecedence:
        // Entry 0 written as 0 takes all five defaults; entry 0 itself takes its default when
        // it is stored.
        if (o->index == 0 && v == 0)
            for (uint32_t i = 1; i < TCP_PREC_LEVELS; i++)
                tcpMgrSessionSetU32(session, mirlKeyTcpConfigPrecedence, tcpMgrPrecTableInit[i], i);
        return 0;
    case mirlKeyTcpConfigMethod: {
        if (manualConfiged(configurator))
            tcpMgrSessionSetU32(session, mirlKeyTcpConfigSource, v);
        if (!tcpMgrSessionFlags(session).addressSet) {
            uint32_t bootp = 0, dhcp = 0, rarp = 0;
            bool change = true, obtained = false;
            switch (v) {
            case TCP_METHOD_BOOTP: bootp = 1, obtained = true; break;
            case TCP_METHOD_DHCP: dhcp = 1, obtained = true; break;
            case TCP_METHOD_RARP: rarp = 1; break;
            case TCP_METHOD_NONE: change = false; break;
            default: break;
            }
            if (change) {
                tcpMgrSessionSetU32(session, mirlKeyTcpConfigBootpEnable, bootp);
                tcpMgrSessionSetU32(session, mirlKeyTcpConfigDhcpEnable, dhcp);
                tcpMgrSessionSetU32(session, mirlKeyTcpConfigRarpEnable, rarp);
                if (obtained)
                    tcpMgrSessionSetU32(session, mirlKeyTcpConfigServerObtained, 0);
            }
        }
        return tcpMgrSessionSetU32(session, mirlKeyTcpConfigAddrSetInSession, 0);
    }
    case mirlKeyTcpConfigDnsSuffixList: {
        // An empty entry clears it (compaction and the decode empty entries in the session).
        if (o->value != nullptr && o->length >= 1 && ((const char *)o->value)[0] == '\0') {
            updateSlot(session, [](TcpMgrSessionFlags &f) { f.dnsListSet = true; });
            return 0;
        }
        const char *text = (const char *)o->value + 1;
        if (o->length < 2 || memchr(text, 0, o->length - 1) == nullptr)
            return (int)TM_S_REJECTED;
        int r = tcpMgrValidateDomainName(text);
        if (r == (int)VAL_LABEL_TOO_LONG)
            return r;
        if (r != 1)
            return (int)TM_S_REJECTED;
        updateSlot(session, [](TcpMgrSessionFlags &f) { f.dnsListSet = true; });
        return 0;
    }
    default: return 0;
    }
}

// ---------------------------------------------------------------- before commit

int tcpMgrCommitValidate(void *session, int *error) { return tcpMgrValidateIpInterdependencies(session, 0, error); }

int tcpMgrValidateIpInterdependencies(void *session, int strict, int *error)
{
    int scratch = 0;
    if (error == nullptr)
        error = &scratch;
    uint32_t address = 0, mask = 0, gateway = 0;
    if (tcpMgrSessionGetAddr(session, mirlKeyTcpConfigIP, &address) < 0 ||
        tcpMgrSessionGetAddr(session, mirlKeyTcpConfigSubnetMask, &mask) < 0 ||
        tcpMgrSessionGetAddr(session, mirlKeyTcpConfigDefaultGw, &gateway) < 0) {
        *error = (int)QV_ERR_FAILURE;
        return (int)TM_S_FAILED;
    }
    if (address != 0) {
        if (tcpMgrValidateIP2(address, mask, 0) != 1) {
            if (strict)
                return (int)TM_S_FAILED;
            warnWithAddress(66, address);
        }
        if ((ntohl(address) & 0xFFFF0000u) == 0xA9FE0000u && mask != htonl(0xFFFF0000u)) {
            *error = (int)kLinkLocalMask;
            return (int)TM_S_FAILED;
        }
    }
    if (mask == 0xFFFFFFFFu) {
        if (strict)
            return (int)TM_S_FAILED;
        warnWithAddress(67, mask);
    }
    if (gateway != 0 && tcpMgrValidateIP2(gateway, mask, 0) != 1) {
        if (strict)
            return (int)TM_S_FAILED;
        warnWithAddress(68, gateway);
    }
    int result = 0;
    TcpMgrSessionFlags f = tcpMgrSessionFlags(session);
    if (f.dnsStoreSet) {
        if (resolverDecodeDNSSearchList(session) < 0) {
            printf("tcpMgrProcessPostCommitRules(v4) error on call to resolverDecodeDNSSearchList()\n");
            result = (int)TM_S_FAILED;
        }
        if (tcpMgrSessionFlags(session).dnsStoreSet && resolverEncodeDNSSearchList(session) < 0) {
            printf("tcpMgrProcessPostCommitRules(v4) error on call to resolverEncodeDNSSearchList()\n");
            result = (int)TM_S_FAILED;
        }
    } else if (f.dnsListSet && resolverEncodeDNSSearchList(session) < 0) {
        printf("tcpMgrProcessPostCommitRules(v6) error on call to resolverEncodeDNSSearchList()\n");
        result = (int)TM_S_FAILED;
    }
    updateSlot(session, [](TcpMgrSessionFlags &s) { s.dnsStoreSet = s.dnsListSet = false; });
    return result;
}

// ---------------------------------------------------------------- session events

int tcpMgrSessionEventHandle(void *session, unsigned event, int *result)
{
    int scratch = 0;
    if (result == nullptr)
        result = &scratch;
    if (event == TM_EVENT_OPEN) {
        bool readWrite = getTmConfiguratorMode(session) == eCfgReadWrite;
        if (readWrite)
            openSlot(session); // the session's flags start clear
        uint32_t configuredBy = 0;
        int r = tcpMgrSessionGetU32(session, mirlKeyTcpConfigCurMethod, &configuredBy);
        if (r < 0)
            return r;
        if (!readWrite || tmGetSessionUpdateOnly(session))
            return 0;
        uint32_t configurator = tmGetSessionConfigurator(session);
        bool reset = (configuredBy == TCP_METHOD_DEFAULT_IP && configurator != eCfgDhcpv6) ||
                     (autoConfiged(configurator) && (autoConfiged(configuredBy) || configuredBy == TCP_METHOD_NONE));
        if (!reset)
            return 0;
        ColdReset hold(session);
        tcpMgrResetTcpParms(session, 1);
        uint32_t address = 0, mask = 0, gateway = 0;
        if (dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) < 0 || dmGetIpAddr(mirlKeyTcpConfigSubnetMask, &mask, 0) < 0 ||
            dmGetIpAddr(mirlKeyTcpConfigDefaultGw, &gateway, 0) < 0)
            return -1;
        uint32_t newMask = mask, newGateway = gateway;
        tcpMgrIpAddrChangeBusinessRules(session, 0, address, &newMask, &newGateway);
        if (newMask != mask)
            tcpMgrSessionSetAddr(session, mirlKeyTcpConfigSubnetMask, newMask);
        if (newGateway != gateway)
            tcpMgrSessionSetAddr(session, mirlKeyTcpConfigDefaultGw, newGateway);
        return 0;
    }
    if (event == TM_EVENT_COMMIT) {
        int r = tcpMgrProcessPostCommitRules(session);
        if (r != 0)
            return r;
        if (!autoConfigChangeNecessary(session) && !tcpMgrNeedSessionReconfig(session)) {
            testAndSetHostName(session);
            testAndSetGateWay(session);
            *result = 0;
            return 0;
        }
        int error = 0;
        tmSetReConfig(session, eCfgMgrTcpIp, 4, 2, 0, &error);
        if (tcpMgrSessionSetU32(session, mirlKeyTcpConfigReconfigNeeded, 1) != 0)
            return 0;
        updateSlot(session, [](TcpMgrSessionFlags &f) { f.postCommit = true; });
        *result = TM_HANDED_OVER;
        return 0;
    }
    return 0;
}

int tcpMgrProcessPostCommitRules(void *session)
{
    uint32_t bootp = 0, dhcp = 0;
    if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigBootpEnable, &bootp) < 0 ||
        tcpMgrSessionGetU32(session, mirlKeyTcpConfigDhcpEnable, &dhcp) < 0)
        return (int)TM_S_FAILED;
    uint32_t c = tmGetSessionConfigurator(session);
    if ((c == eCfgDhcp && bootp == 0 && dhcp == 1) || (c == eCfgBootp && bootp == 1 && dhcp == 0))
        tcpMgrSessionSetU32(session, mirlKeyTcpConfigServerObtained, 1);
    return 0;
}

int IstcpMgrHandleManualMethod(void *session, tmSessionObject_t *)
{
    uint32_t method = 0, configuredBy = 0;
    if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigMethod, &method) < 0 ||
        tcpMgrSessionGetU32(session, mirlKeyTcpConfigCurMethod, &configuredBy) < 0)
        return 0;
    if (method != TCP_METHOD_MANUAL || configuredBy != TCP_METHOD_MANUAL)
        return 0;
    return tcpMgrSessionSetU32(session, mirlKeyTcpConfigColdReset, 0) == 0 ? 1 : 0;
}

int autoConfigChangeNecessary(void *session)
{
    uint32_t method = 0;
    if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigMethod, &method) < 0)
        return 0;
    uint32_t stateless = 0;
    if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigStatelessDhcpv4, &stateless) >= 0 && stateless == 1 &&
        method == TCP_METHOD_MANUAL)
        return 0;
    uint32_t coldReset = 0;
    if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigColdReset, &coldReset) >= 0 && coldReset == 1) {
        tmSessionObject_t scratch;
        if (IstcpMgrHandleManualMethod(session, &scratch))
            return 0;
        tcpMgrResetTcpParms(session, 0);
        tcpMgrSessionSetU32(session, mirlKeyTcpConfigMethod, TCP_METHOD_NONE);
        dataObjAttrLibClearAll(session);
        return 1;
    }
    uint32_t firstApply = 1;
    if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigFirstApplyPending, &firstApply) < 0 || firstApply != 0 ||
        !autoConfiged(method))
        return 0;
    if (autoConfiged(tmGetSessionConfigurator(session))) {
        printf("tcpMgr::autoConfigChangeNecessary: switch to auto configed\n");
        return 0;
    }
    uint32_t address = 0;
    if (method == TCP_METHOD_DHCP && tcpMgrSessionGetAddr(session, mirlKeyTcpConfigIP, &address) >= 0 && address == 0)
        return 0;
    uint32_t reconfig = 0;
    if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigReconfig, &reconfig) >= 0 && reconfig == 1)
        return 1;
    if (method != dmGetUint32Or(mirlKeyTcpConfigMethod, method, 0)) {
        ColdReset hold(session);
        uint32_t stored = 0, mask = 0, gateway = 0;
        dmGetIpAddr(mirlKeyTcpConfigIP, &stored, 0);
        dmGetIpAddr(mirlKeyTcpConfigSubnetMask, &mask, 0);
        dmGetIpAddr(mirlKeyTcpConfigDefaultGw, &gateway, 0);
        tcpMgrSessionSetAddr(session, mirlKeyTcpConfigIP, 0);
        uint32_t newMask = mask, newGateway = gateway;
        tcpMgrIpAddrChangeBusinessRules(session, 0, stored, &newMask, &newGateway);
        if (newMask != mask)
            tcpMgrSessionSetAddr(session, mirlKeyTcpConfigSubnetMask, newMask);
        if (newGateway != gateway)
            tcpMgrSessionSetAddr(session, mirlKeyTcpConfigDefaultGw, newGateway);
        return 1;
    }
    return 0;
}

int tcpMgrNeedSessionReconfig(void *session)
{
    uint32_t reconfig = 0, address = 0, mask = 0, method = 0;
    uint32_t storedAddress = 0, storedMask = 0, storedMethod = 0, configuredBy = 0;
    if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigReconfig, &reconfig) < 0 ||
        tcpMgrSessionGetAddr(session, mirlKeyTcpConfigIP, &address) < 0 ||
        tcpMgrSessionGetAddr(session, mirlKeyTcpConfigSubnetMask, &mask) < 0 ||
        tcpMgrSessionGetU32(session, mirlKeyTcpConfigMethod, &method) < 0 ||
        dmGetIpAddr(mirlKeyTcpConfigIP, &storedAddress, 0) < 0 ||
        dmGetIpAddr(mirlKeyTcpConfigSubnetMask, &storedMask, 0) < 0 ||
        dmGetUint32(mirlKeyTcpConfigMethod, &storedMethod, 0) < 0 ||
        dmGetUint32(mirlKeyTcpConfigCurMethod, &configuredBy, 0) < 0)
        return 0;
    if (reconfig == 1)
        return 1;
    uint32_t firstApply = 0;
    uint32_t configurator = tmGetSessionConfigurator(session);
    if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigFirstApplyPending, &firstApply) >= 0 && firstApply == 1 &&
        address != 0 && (autoConfiged(configurator) || manualConfiged(configurator)))
        return 1;
    if (address != storedAddress || mask != storedMask)
        return 1;
    if (tcpMgrSessionFlags(session).addressSet && configuredBy == TCP_METHOD_NONE && address != 0)
        return 1;
    if (autoConfiged(storedMethod) && manualConfiged(method))
        return 1;
    if (manualConfiged(method) && storedMethod == TCP_METHOD_AUTO_IP)
        return 1;
    if (method == TCP_METHOD_AUTO_IP && storedMethod != TCP_METHOD_AUTO_IP)
        return 1;
    return 0;
}

// ---------------------------------------------------------------- applying

int tcpMgrIpAddrChangeBusinessRules(void *session, uint32_t newAddress, uint32_t oldAddress, uint32_t *mask,
                                    uint32_t *gateway)
{
    if (mask != nullptr) {
        uint32_t c = tmGetSessionConfigurator(session);
        if (newAddress == 0)
            *mask = 0;
        else if (*mask == 0)
            *mask = tcpMgrClassMask(newAddress);
        else if ((c == eCfgRarp || c == eCfgAutoIp) && *mask == tcpMgrClassMask(oldAddress))
            *mask = tcpMgrClassMask(newAddress);
    }
    if (gateway != nullptr && (*gateway == 0 || *gateway == oldAddress))
        *gateway = newAddress;
    return 0;
}

int changeToAuto(void *)
{
    if (dmGetUint32Or(mirlKeyTcpConfigFirstApplyPending, 1, 0) != 0)
        return 0;
    int result = 0;
    uint32_t gateway = 0;
    dmGetIpAddr(mirlKeyTcpConfigDefaultGw, &gateway, 0);
    if (gateway != 0 && routeText("0", gateway, false, false) != 0)
        result = (int)0xa000000eu;
    if (ifConfigSetIpAddr(0, 0, tcpMgrClassMask(0)) != 0)
        result = (int)0xa000000eu;
    return result;
}

int doReconfig(void *session)
{
    uint32_t method = 0;
    tcpMgrSessionGetU32(session, mirlKeyTcpConfigMethod, &method);
    uint32_t configurator = tmGetSessionConfigurator(session);
    if (method == TCP_METHOD_MANUAL && (manualConfiged(configurator) || configurator == TCP_METHOD_MANUAL))
        statusClearRange(cKeyTcpStatWarnIPv4, 64, 104, 0);
    uint32_t stored = 0;
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &stored, 0) < 0)
        return (int)QV_ERR_FAILURE;
    uint32_t address = 0, mask = 0;
    if (tcpMgrSessionGetAddr(session, mirlKeyTcpConfigIP, &address) < 0)
        statusWarn(cKeyTcpStatWarnIPv4, 66, 0);
    if (tcpMgrSessionGetAddr(session, mirlKeyTcpConfigSubnetMask, &mask) < 0)
        statusWarn(cKeyTcpStatWarnIPv4, 67, 0);
    uint32_t newMask = mask;
    tcpMgrIpAddrChangeBusinessRules(session, address, stored, &newMask, nullptr);
    if (newMask != mask)
        tcpMgrSessionSetAddr(session, mirlKeyTcpConfigSubnetMask, newMask);
    int applied = ifConfigSetIpAddr(0, address, newMask);
    testAndSetHostName(session);
    testAndSetGateWay(session);
    dmSetUint32(cKeyTcpStatLastReconfig, tickGet(), 0);
    tcpMgrSessionSetU32(session, mirlKeyTcpConfigReconfig, 0);
    dmSetUint32(mirlKeyTcpConfigColdReset, 0, 0);
    uint32_t coldReset = 0;
    tcpMgrSessionGetU32(session, mirlKeyTcpConfigColdReset, &coldReset);
    if (coldReset != 1) {
        if (address == 0) {
            tcpMgrSessionSetU32(session, mirlKeyTcpConfigCurMethod, TCP_METHOD_NONE);
            return 0;
        }
        // The manager's own mark, not a configured value: a configurator that ranks below its
        // last setter (Auto IP, RARP) still ends the first apply, or a later switch to another
        // method would keep the address it took.
        if (tcpMgrSessionSetU32(session, mirlKeyTcpConfigFirstApplyPending, 0) != 0)
            dmSetUint32(mirlKeyTcpConfigFirstApplyPending, 0, 0);
    }
    // The method configured the interface only when the interface took the address.
    if (address == 0)
        tcpMgrSessionSetU32(session, mirlKeyTcpConfigCurMethod, TCP_METHOD_NONE);
    else if (applied == 0)
        tcpMgrSessionSetU32(session, mirlKeyTcpConfigCurMethod, method);
    return 0;
}

int tcpMgrResetTcpParms(void *session, int keepAttributes)
{
    if (pTcpMgrParams == nullptr)
        return 1;
    ColdReset hold(session);
    for (uint32_t i = 0; i < pTcpMgrParams->size(); i++) {
        TcpMgrParam *p = (*pTcpMgrParams)[i];
        TcpMgrMetaParam *m = p->getMeta();
        uint32_t key = m->getKey();
        if (excepted(session, key))
            continue;
        tmSessionObject_t probe;
        memset(&probe, 0, sizeof probe);
        probe.key = key;
        uint32_t attribute = (uint32_t)dataObjAttrLibGet(session, &probe);
        if (manualConfiged(attribute)) {
            if (key == mirlKeyTcpConfigDomainName) {
                char domain[260];
                if (tcpMgrSessionGetText(session, key, domain, sizeof domain) >= 0 && domain[0] == '\0')
                    dataObjAttrLibClearObject(session, &key);
            }
            continue;
        }
        const void *initial = m->getInitValue();
        uint32_t length = m->getDataType() == eTcpString
                              ? (uint32_t)strnlen((const char *)initial, m->getMaxLength() - 1) + 1
                              : m->getLength();
        uint32_t count = m->getNumObjs();
        for (uint32_t k = 0; k < count; k++)
            resetOne(session, key, TcpMgrMirlMapDataType(m->getDataType()), initial, length, count > 1 ? 1 : 0, k,
                     keepAttributes != 0);
    }
    for (const ExternalReset &e : kExternalResets)
        resetOne(session, e.key, e.type, &e.value, 4, 0, 0, keepAttributes != 0);
    return 1;
}

int testAndSetGateWay(void *session)
{
    statusClearRange(cKeyTcpStatWarnIPv4, 68, 68, 0);
    uint32_t gateway = 0, address = 0, mask = 0, disabled = 0, storedGateway = 0, storedAddress = 0;
    tcpMgrSessionGetAddr(session, mirlKeyTcpConfigDefaultGw, &gateway);
    tcpMgrSessionGetAddr(session, mirlKeyTcpConfigIP, &address);
    tcpMgrSessionGetAddr(session, mirlKeyTcpConfigSubnetMask, &mask);
    tcpMgrSessionGetU32(session, mirlKeyTcpConfigGwDisable, &disabled);
    dmGetIpAddr(mirlKeyTcpConfigDefaultGw, &storedGateway, 0);
    dmGetIpAddr(mirlKeyTcpConfigIP, &storedAddress, 0);
    if (address != 0 && disabled == 0) {
        if (gateway == 0 || (storedGateway == storedAddress && gateway == storedGateway)) {
            gateway = address;
            tcpMgrSessionSetAddr(session, mirlKeyTcpConfigDefaultGw, gateway);
        }
        if ((gateway & mask) != (address & mask)) {
            warnWithAddress(68, gateway);
            gateway = address;
            tcpMgrSessionSetAddr(session, mirlKeyTcpConfigDefaultGw, gateway);
        }
    }
    return ifConfigSetDefaultGwy(0, gateway, storedGateway, address);
}

int testAndSetHostName(void *session)
{
    char name[34], storedName[34];
    uint32_t address = 0, storedAddress = 0, firstApply = 0;
    tcpMgrSessionGetText(session, mirlKeyTcpConfigSysName, name, sizeof name);
    memset(storedName, 0, sizeof storedName);
    dmGetString(mirlKeyTcpConfigSysName, storedName, 33, 0);
    tcpMgrSessionGetAddr(session, mirlKeyTcpConfigIP, &address);
    dmGetIpAddr(mirlKeyTcpConfigIP, &storedAddress, 0);
    tcpMgrSessionGetU32(session, mirlKeyTcpConfigFirstApplyPending, &firstApply);
    if (strcmp(name, storedName) == 0 && address == storedAddress && firstApply == 0)
        return 0;
    return ifConfigSetHostname(address, storedAddress, name, storedName);
}

// ---------------------------------------------------------------- the network stack

int ifConfigSetIpAddr(int, uint32_t address, uint32_t mask)
{
    char device[24];
    memset(device, 0, sizeof device);
    uint32_t unit = 0;
    if (dmGetString(cKeyFpDeviceName, device, 21, 0) < 0 || dmGetUint32(cKeyFpUnitNumber, &unit, 0) < 0)
        return (int)TM_S_FAILED;
    storedIPv4Addr = ntohl(address);
    storedSM = ntohl(mask);
    char text[INET_ADDRSTRLEN + 4];
    addressText(address, text);
    if (usrNetIfConfig(device, (int)unit, text, nullptr, (int)ntohl(mask)) != 0)
        return (int)TM_S_FAILED;
    return 0;
}

int ifConfigSetDefaultGwy(int, uint32_t gateway, uint32_t oldGateway, uint32_t address)
{
    if (oldGateway != 0)
        routeText("0", oldGateway, false, false);
    if (address != 0) {
        routeText("0", address, false, false);
        if (g_linkLocalVia[0] != '\0') {
            char d[] = "169.254.0.0";
            routeDelete(d, g_linkLocalVia);
        }
        if (routeText("169.254.0.0", address, true, true) == 0)
            addressText(address, g_linkLocalVia);
        else
            g_linkLocalVia[0] = '\0';
    }
    if (gateway == 0)
        return -1;
    return routeText("0", gateway, true, false) == 0 ? 0 : -1;
}

int ifConfigSetHostname(uint32_t address, uint32_t oldAddress, const char *name, const char *oldName)
{
    char text[INET_ADDRSTRLEN + 4], host[34];
    if (name != nullptr && name[0] != '\0')
        sethostname(name, strlen(name));
    if (oldName != nullptr && oldName[0] != '\0') {
        addressText(oldAddress, text);
        snprintf(host, sizeof host, "%s", oldName);
        hostDelete(host, text);
    }
    if (name != nullptr && name[0] != '\0') {
        addressText(address, text);
        snprintf(host, sizeof host, "%s", name);
        hostAdd(host, text);
    }
    return 0;
}

} // extern "C"
