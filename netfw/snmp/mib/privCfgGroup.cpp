// The private MIB's configuration group (ENT.2.4.3.5), its scalars: each leaf from its key
// through the leaf routines, recorded in the agent's session (committed after the request)
// or written straight with undo; the address first in every test and set; the leaves with
// rules of their own (cold reset, password pair, locally administered address, manual IPv6
// address, IPv6 name servers, precedence table).
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0C.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmKeys5A.h"
#include "dmKeys5F.h"
#include "dmKeys63.h"
#include "discoveryLib.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "privCfg.h"
#include "snmpCfgText.h"
#include "privMib.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "securityEventLog.h"
#include "snmpLeaf.h"
#include "snmpPrivMib.h"
#include "sockLib.h"
#include "tmLib.h"
#include "vslTaskLib.h"

using priv::Access;
using priv::Leaf;

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

using priv::answerText;
using priv::fail;
using priv::kErrAutoConfiged;
using priv::kErrInvalidLength;
using priv::kErrOutOfRange;
using priv::kErrParamNotFound;
using priv::passed;
using priv::refuse;
constexpr uint8_t I = SNMP_KIND_INTEGER, A = SNMP_KIND_IPADDRESS, S = SNMP_KIND_TEXT, B = SNMP_KIND_STRUCT;
constexpr Access RO = Access::ReadOnly, RW = Access::ReadWrite;
constexpr SnmpArc kArcAddress = 2;
constexpr uint32_t kManualKind = QV_IPV6_KIND_MANUAL;

enum Rule : uint8_t {
    NONE,
    SOURCE, // 3, 4, 5 and 10 only
    ZERO_ONE, // 0 and 1 only
    COLD_RESET,
    PASSWORD_CHECK,
    PASSWORD,
    MDNS_NAME,
    MDNS_PRIORITY,
    DIRECT, // straight into the data manager, undo writes the old value
    MANUAL_STATE,
    MANUAL_ADDRESS,
    MANUAL_PREFIX,
    DNS6,
    PRECEDENCE,
    LAA,
};

const Leaf kNpCfg[] = {
    {1, mirlKeyTcpConfigMethod, I, RW, 0, SOURCE},
    {2, mirlKeyTcpConfigIP, A, RW, 0},
    {3, mirlKeyTcpConfigServerId, A, RO, 0},
    {4, mirlKeyTcpConfigGiaddr, A, RO, 0},
    {5, mirlKeySyslogServerId, A, RW, 0},
    {6, mirlKeyTcpConfigSyslogFacility, I, RO, 0},
    {7, cKeySuTCPState, I, RO, 0},
    {8, mirlKeyAccessListNum, I, RO, 0},
    {10, mirlKeyTcpConfigIdleTimeout, I, RW, 0},
    {11, mirlKeyTcpConfigTcpMss, I, RW, 0},
    {12, mirlKeyTcpConfigSubnetMask, A, RW, 0},
    {13, mirlKeyTcpConfigDefaultGw, A, RW, 0},
    {16, mirlKeyTcpConfigDomainName, S, RW, 257},
    {17, mirlKeyTcpConfigSlpTtl, I, RW, 0},
    {18, cKeyTcpAppIPPCtrl, I, RW, 0},
    {19, mirlKeyTcpConfigSmtpServerId, S, RW, 257},
    {20, mirlKeyTcpConfigColdReset, I, RW, 0, COLD_RESET},
    {21, mirlKeyTcpConfigDNSNameServerId, A, RW, 0},
    {22, mirlKeyWINSNameServerIdPri, A, RW, 0},
    {23, mirlKeyWINSNameServerIdSec, A, RW, 0},
    {24, mirlKeyp9100RawPort, I, RW, 0},
    {25, mirlKeyp9100RawPort, I, RW, 0},
    {26, mirlKeyTcpConfigPort, I, RW, 0},
    {27, mirlKeyTcpConfigUserTimeout, I, RW, 0},
    {28, mirlKeyTcpConfigPasswdAdmin, S, RW, 16, PASSWORD_CHECK},
    {29, mirlKeyTcpConfigPasswdAdmin, S, RW, 16, PASSWORD},
    {30, mirlKeyTcpConfigWriteMode, I, RW, 0},
    {31, mirlKeyLPDConfigBanner, I, RW, 0, ZERO_ONE},
    {32, mirlKeyTcpConfigInterLockMode, I, RW, 0, ZERO_ONE},
    {33, mirlKeyTcpConfigMultTcpConn, I, RW, 0},
    {34, mirlKeyTcpConfigBufferPacking, I, RW, 0},
    {35, cKeyFpJpKey, I, RW, 0},
    {40, cKeySnmpDefaultReadCmnty, I, RW, 0},
    {41, mirlKeyTcpConfigDefaultIp, I, RW, 0},
    {42, mirlKeyTcpConfigDefaultIpDhcp, I, RW, 0},
    {44, mirlKeyMDNSServiceNameConfigured, S, RW, 63, MDNS_NAME},
    {45, mirlKeyMDNSHighestPriorityServiceConfigured, I, RW, 0, MDNS_PRIORITY},
    {46, mirlKeyMDNSDomainName, S, RO, 255},
    {47, mirlKeyTcpConfigDNSNameServerIdSec, A, RW, 0},
    {49, mirlKeyTcpConfigIPv6DomainName, S, RW, 255, DIRECT},
    {50, mirlKeyTcpConfigTCPIPv6State, I, RO, 0},
    {51, cKeyDhcpv6Policy, I, RW, 0, DIRECT},
    {52, 0, I, RW, 0, MANUAL_STATE},
    {54, 0, S, RW, 46, MANUAL_ADDRESS},
    {55, 0, I, RW, 0, MANUAL_PREFIX},
    {56, mirlKeyTcpConfigIPv6DNSAddrs, S, RW, 46, DNS6},
    {57, mirlKeyTcpConfigIPv6DNSAddrs, S, RW, 46, DNS6},
    {59, mirlKeyTcpConfigPrecedence, S, RW, 9, PRECEDENCE},
    {60, mirlKeyTcpConfigKept2030, I, RO, 0},
    {62, mirlKeySlpKeepAlive, I, RW, 0},
    {63, cKeySnmpAssetTracking2, S, RW, 255},
    {64, cKeySnmpAssetTracking3, S, RW, 255},
    {65, cKeyFpMacPortConfig, I, RO, 0},
    {66, cKeySnmpAdminPasswdAsSetCmnty, I, RW, 0},
    {73, cKeySnmpLaaChanging, B, RW, 6, LAA},
    {97, mirlKeySyslogProtocol, I, RW, 0},
    {98, mirlKeySyslogPort, I, RW, 0},
    {99, cKeyQvDapManualServer, S, RW, 45},
    {105, cKeyWstBktUrl, S, RO, 31},
    {106, mirlKeyMDNSDevLatitutude, S, RW, 14},
    {107, mirlKeyMDNSDevLongitude, S, RW, 14},
};

// The private area the undo of a leaf with its own write reads: reserved in the test step.
bool reserve(int step, SnmpVb *vb, uint32_t bytes)
{
    return step != SNMP_STEP_TEST || snmpAllocatePrivate(step, vb, SNMP_KIND_STRUCT, bytes) == 0;
}

// ---- the manual IPv6 address

struct Ipv6Records {
    qvIPv6Info_t records[priv::kIpv6InfoBytes / sizeof(qvIPv6Info_t)];
    int count = 0;
};

void readIpv6(Ipv6Records *out)
{
    int n = priv::ipv6Info(out->records, (int)sizeof out->records);
    out->count = n > 0 && n <= (int)sizeof out->records ? n / (int)sizeof(qvIPv6Info_t) : 0;
}

const qvIPv6AddrInfo_t *manualRecord(const Ipv6Records &r, bool withAddress)
{
    static const uint8_t kNone[16] = {};
    for (int i = 0; i < r.count; i++) {
        const qvIPv6AddrInfo_t &a = r.records[i].info;
        if (a.kind != kManualKind)
            continue;
        if (withAddress && memcmp(a.addr.addr, kNone, 16) == 0)
            continue;
        return &a;
    }
    return nullptr;
}

int manualRead(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    Ipv6Records r;
    readIpv6(&r);
    const qvIPv6AddrInfo_t *m = manualRecord(r, false);
    if (l.rule == MANUAL_ADDRESS) {
        char text[priv::kIpv6TextMax + 1] = "::";
        if (m != nullptr && qvInet_ntop(RTOS_AF_INET6, m->addr.addr, text, sizeof text) == nullptr)
            strcpy(text, "::");
        return answerText(pkt, vb, text);
    }
    uint32_t v = m == nullptr ? 0 : l.rule == MANUAL_STATE ? m->state : m->addr.prefixLen;
    return snmpProcessConstIntLeaf(step, pkt, vb, v, SNMP_KIND_INTEGER, 0) == 0 ? 0 : -1;
}

int writeManual(const qvIPv6AddrInfo_t &record)
{
    return qvDataMSet(mirlKeyTcpConfigIPv6MSAddrs, QV_DATA_STRUCT, &record, (int)sizeof record, 0) < 0 ? -1 : 0;
}

// The set step: the record asked for, written straight; the one it replaces kept for undo.
int manualSet(SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    qvIPv6AddrInfo_t record = {};
    record.kind = (uint8_t)kManualKind;
    if (l.rule == MANUAL_ADDRESS) {
        if (vb->value.tag != SNMP_TAG_OCTET_STRING || vb->value.v.str.length > priv::kIpv6TextMax)
            return fail(SNMP_STEP_SET, pkt, vb, SNMP_ERR_BADVALUE);
        const uint8_t *bytes = vb->value.v.str.bytes;
        uint32_t n = vb->value.v.str.length;
        bool none = n == 0 || (n == 2 && memcmp(bytes, "::", 2) == 0);
        if (!none) {
            if (!priv::ipv6FromText(bytes, n, record.addr.addr))
                return fail(SNMP_STEP_SET, pkt, vb, SNMP_ERR_GENERR);
            record.addr.prefixLen = 64;
            record.state = 1;
        }
    } else {
        uint32_t v = priv::vbWord(vb);
        bool inRange = l.rule == MANUAL_STATE ? v <= 1 : v >= 1 && v <= 128;
        if (!inRange)
            return fail(SNMP_STEP_SET, pkt, vb, SNMP_ERR_BADVALUE);
        Ipv6Records r;
        readIpv6(&r);
        const qvIPv6AddrInfo_t *m = manualRecord(r, true);
        if (m == nullptr)
            return fail(SNMP_STEP_SET, pkt, vb, SNMP_ERR_GENERR);
        record = *m;
        if (l.rule == MANUAL_STATE)
            record.state = (uint8_t)v;
        else
            record.addr.prefixLen = (uint16_t)v;
    }
    if (vb->priv != nullptr &&
        qvDataMGet(mirlKeyTcpConfigIPv6MSAddrs, QV_DATA_STRUCT, vb->priv, (int)sizeof record, 0) < 0)
        memset(vb->priv, 0, sizeof record);
    if (writeManual(record) != 0)
        return fail(SNMP_STEP_SET, pkt, vb, SNMP_ERR_BADVALUE);
    return passed(SNMP_STEP_SET, pkt, vb);
}

// ---- the IPv6 name servers

int dns6(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l)
{
    int element = l.arc == 56 ? 0 : 1;
    if (step == SNMP_STEP_GET || step == SNMP_STEP_NEXT) {
        uint8_t address[16];
        char text[priv::kIpv6TextMax + 1] = "::";
        if (qvDataMGet(l.key, QV_DATA_STRUCT, address, sizeof address, element) < 0 ||
            qvInet_ntop(RTOS_AF_INET6, address, text, sizeof text) == nullptr)
            strcpy(text, "::");
        return answerText(pkt, vb, text);
    }
    if (step != SNMP_STEP_SET)
        return passed(step, pkt, vb);
    if (vb->value.tag != SNMP_TAG_OCTET_STRING || vb->value.v.str.length > priv::kIpv6TextMax)
        return fail(step, pkt, vb, SNMP_ERR_BADVALUE);
    uint8_t address[16];
    if (!priv::ipv6FromText(vb->value.v.str.bytes, vb->value.v.str.length, address))
        return fail(step, pkt, vb, SNMP_ERR_GENERR);
    if (snmpStartTmSession() != 0)
        return fail(step, pkt, vb, SNMP_ERR_COMMITFAILED);
    if (tmSetValue(pSnmpTmContext, l.key, address, sizeof address, element, 0) < 0)
        return fail(step, pkt, vb, SNMP_ERR_BADVALUE);
    return passed(step, pkt, vb);
}

// ---- the precedence table

constexpr uint32_t kPrecedenceBytes = 4 * priv::kPrecedenceCount;

void readPrecedence(uint32_t table[priv::kPrecedenceCount])
{
    for (int i = 0; i < priv::kPrecedenceCount; i++)
        if (qvDataMGet(mirlKeyTcpConfigPrecedence, QV_DATA_UINT32, &table[i], 4, i) < 0)
            table[i] = 0x8000;
}

int writePrecedence(const uint32_t table[priv::kPrecedenceCount])
{
    for (int i = 0; i < priv::kPrecedenceCount; i++)
        if (qvDataMSet(mirlKeyTcpConfigPrecedence, QV_DATA_UINT32, &table[i], 4, i) < 0)
            return -1;
    return 0;
}

int precedence(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    uint32_t table[priv::kPrecedenceCount];
    if (step == SNMP_STEP_GET || step == SNMP_STEP_NEXT) {
        readPrecedence(table);
        char text[64];
        priv::precedenceText(table, text, sizeof text);
        return answerText(pkt, vb, text);
    }
    if (step != SNMP_STEP_SET)
        return passed(step, pkt, vb);
    if (vb->value.tag != SNMP_TAG_OCTET_STRING || vb->value.v.str.length > priv::kPrecedenceTextMax)
        return fail(step, pkt, vb, SNMP_ERR_BADVALUE);
    char text[priv::kPrecedenceTextMax + 1] = {};
    memcpy(text, vb->value.v.str.bytes, vb->value.v.str.length);
    if (memchr(vb->value.v.str.bytes, 0, vb->value.v.str.length) != nullptr ||
        priv::strToPrecedenceTbl(text, table) != 0 || table[priv::kPrecedenceCount - 1] != priv::precedenceMask(4))
        return fail(step, pkt, vb, SNMP_ERR_BADVALUE);
    if (vb->priv != nullptr)
        readPrecedence((uint32_t *)vb->priv);
    if (writePrecedence(table) != 0)
        return fail(step, pkt, vb, SNMP_ERR_GENERR);
    return passed(step, pkt, vb);
}

// ---- the cold reset, the password and the locally administered address

int coldReset(int step, SnmpPkt *pkt, SnmpVb *vb, void *session)
{
    if (step == SNMP_STEP_GET || step == SNMP_STEP_NEXT)
        return snmpProcessConstIntLeaf(step, pkt, vb, 0, SNMP_KIND_INTEGER, 0) == 0 ? 0 : -1;
    if (step == SNMP_STEP_UNDO)
        return passed(step, pkt, vb);
    if (priv::vbWord(vb) != 1)
        return refuse(step, pkt, vb, kErrOutOfRange);
    uint32_t one = 1;
    tmSessionObject_t o = {mirlKeyTcpConfigColdReset, 0, &one, 4, 0, 0, 0};
    int r = tmSet(session, &o);
    if (r != 0)
        return refuse(step, pkt, vb, (uint32_t)r);
    return passed(step, pkt, vb);
}

// The requester and the security event after the password was set.
void passwordChanged(SnmpPkt *pkt)
{
    char address[priv::kIpv6TextMax + 1];
    priv::requesterText(pkt, address, sizeof address);
    if (priv::recordRequester(pkt, pSnmpTmContext) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "npCfgPasswd1: requester not recorded\n");
    securityEventLog(6, 0, "Device Administrator Password modified; user=\"%s\" source_IP=\"%s\" outcome=success",
                     "admin", address);
}

int laaTest(SnmpPkt *pkt, SnmpVb *vb)
{
    if (vb->value.tag != SNMP_TAG_OCTET_STRING || vb->value.v.str.length != 6)
        return refuse(SNMP_STEP_TEST, pkt, vb, kErrInvalidLength);
    uint8_t first = vb->value.v.str.bytes[0];
    if ((first & 0x02) == 0 || (first & 0x01) != 0)
        return refuse(SNMP_STEP_TEST, pkt, vb, kErrOutOfRange);
    return 0;
}

// ---- the value routine

int npCfg_value(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l, void *session)
{
    bool writing = step >= SNMP_STEP_TEST;
    if (writing && l.access == RO)
        return refuse(step, pkt, vb, kErrParamNotFound);
    if ((step == SNMP_STEP_TEST || step == SNMP_STEP_SET) && (l.rule == PASSWORD || l.rule == PASSWORD_CHECK) &&
        pkt->version != SNMP_VERSION_3)
        return refuse(step, pkt, vb, pkt->version == SNMP_VERSION_1 ? kErrParamNotFound : kErrAutoConfiged);
    if (step == SNMP_STEP_TEST) {
        uint32_t v = priv::vbWord(vb);
        if (l.rule == SOURCE && v != 3 && v != 4 && v != 5 && v != 10)
            return refuse(step, pkt, vb, kErrOutOfRange);
        if (l.rule == ZERO_ONE && v > 1)
            return refuse(step, pkt, vb, kErrOutOfRange);
        if (l.rule == LAA && laaTest(pkt, vb) != 0)
            return -1;
    }
    switch (l.rule) {
    case COLD_RESET: return coldReset(step, pkt, vb, session);
    case MANUAL_STATE:
    case MANUAL_ADDRESS:
    case MANUAL_PREFIX:
        if (!writing)
            return manualRead(step, pkt, vb, l);
        if (!reserve(step, vb, sizeof(qvIPv6AddrInfo_t)))
            return fail(step, pkt, vb, SNMP_ERR_GENERR);
        if (step == SNMP_STEP_SET)
            return manualSet(pkt, vb, l);
        if (step == SNMP_STEP_UNDO && vb->priv != nullptr && writeManual(*(const qvIPv6AddrInfo_t *)vb->priv) != 0)
            return fail(step, pkt, vb, SNMP_ERR_UNDOFAILED);
        return passed(step, pkt, vb);
    case DNS6: return dns6(step, pkt, vb, l);
    case PRECEDENCE:
        if (!reserve(step, vb, kPrecedenceBytes))
            return fail(step, pkt, vb, SNMP_ERR_GENERR);
        if (step == SNMP_STEP_UNDO && vb->priv != nullptr && writePrecedence((const uint32_t *)vb->priv) != 0)
            return fail(step, pkt, vb, SNMP_ERR_UNDOFAILED);
        return precedence(step, pkt, vb);
    case MDNS_NAME:
        if (!writing) {
            char name[64] = {};
            if (getMDNSServiceName_new(name) < 0)
                name[0] = 0;
            name[sizeof name - 1] = 0;
            return answerText(pkt, vb, name);
        }
        break;
    case MDNS_PRIORITY:
        if (!writing)
            return priv::serveLeaf(step, pkt, vb, mirlKeyMDNSHighestPriorityServiceCurrent, I, 0, nullptr,
                                   SNMP_MODE_DIRECT, priv::sessionUndo, 0);
        break;
    case LAA:
        if (!writing)
            return priv::serveLeaf(step, pkt, vb, cKeyFpMacAddress, B, 6, nullptr, SNMP_MODE_DIRECT, priv::sessionUndo,
                                   0);
        break;
    default: break;
    }
    bool direct = l.rule == DIRECT;
    if (step == SNMP_STEP_UNDO && !direct)
        return passed(step, pkt, vb);
    int r = priv::serveLeaf(step, pkt, vb, l.key, l.kind, l.size, direct ? nullptr : session,
                            direct ? SNMP_MODE_DIRECT : SNMP_MODE_SESSION, priv::sessionUndo, priv::valueIndex(pkt));
    if (r != 0)
        return -1;
    if (step == SNMP_STEP_SET && l.rule == PASSWORD)
        passwordChanged(pkt);
    return passed(step, pkt, vb);
}

constexpr SnmpArc kNpCfgOid[] = {2, 4, 3, 5};
const priv::SessionGroup kNpCfgGroup = {kNpCfgOid,   4,           kNpCfg, sizeof kNpCfg / sizeof kNpCfg[0],
                                        npCfg_value, kArcAddress, true,   SNMP_ERR_COMMITFAILED};

} // namespace

namespace priv {

void *openTestSession(bool *own)
{
    int error = 0;
    void *session = tmOpenSession(eCfgSnmp | eCfgReadWrite, &error);
    if (session != nullptr && error != 0) {
        tmAbort(session);
        session = nullptr;
    }
    *own = session != nullptr;
    if (session != nullptr)
        return session;
    bool held = __atomic_load_n(&snmpTmSessionInUse, __ATOMIC_ACQUIRE) && snmpTmTaskId == taskIdSelf();
    return held ? pSnmpTmContext : nullptr;
}

int closeTestSession(void *session, bool own)
{
    if (!own || session == nullptr)
        return 0;
    return tmAbort(session) < 0 ? -1 : 0;
}

int recordRequester(const SnmpPkt *pkt, void *session)
{
    char address[kIpv6TextMax + 1];
    requesterText(pkt, address, sizeof address);
    tmSessionObject_t o = {mirlKeySyslogLastClientIP, 1, address, (uint32_t)strlen(address) + 1, 0, 0, 0};
    return tmSet(session, &o);
}

} // namespace priv

int snmpPrivConfigInit(void)
{
    int r = priv::registerSessionGroup(kNpCfgGroup);
    r |= priv::configTablesInit();
    return r != 0 ? -1 : 0;
}
