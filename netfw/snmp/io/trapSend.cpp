// The SNMPv2c form of the printer status alerts (cold start, link up, authentication failure,
// the printer's conditions and the test traps): an SNMPv2-Trap or an InformRequest to every
// destination row that asked for one, in the InetAddress record and in the IPv4 record, each
// row's addresses found afresh (a literal address, or a host name through the resolver).
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "qvApi.h"
#include "snmpAgentShared.h"
#include "snmpEngine.h"
#include "snmpEnt.h"
#include "snmpIo.h"
#include "snmpIoLib.h"
#include "snmpTrapDest.h"
#include "snmpTrapd.h"
#include "sockLib.h"
#include "trapSendShared.h"

namespace trapsend {

const SnmpArc kSysUpTime0[9] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const SnmpArc kSnmpTrapOid0[11] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const SnmpArc kStatusTrap[12] = {SNMP_ENT_ARCS, 2, 4, 3, 0, 2};
constexpr int kStatusObjectLength = SNMP_ENT_LENGTH + 8;

// The printer status object's column and the key its value comes from, by alert number.
struct StatusColumn {
    int specific;
    SnmpArc column;
    uint32_t key;
};
const StatusColumn kStatusColumns[] = {
    {40079, 1, cKeyBpPeriphStatOffline},       {40050, 3, cKeyBpPeriphStatIntervNeeded},
    {40051, 6, cKeyBpPeriphFatalError},        {41002, 8, cKeyBpPeriphStatAttention},
    {44002, 9, cKeyBpPeriphStatPaperJam},      {40038, 10, cKeyBpPeriphStatTonerOut},
    {35037, 11, cKeyBpPeriphStatPrintOverrun}, {35076, 12, cKeyBpPeriphStatMemoryOut},
    {40021, 17, cKeyBpPeriphStatCoverOpen},    {40019, 19, cKeyBpPeriphStatOutputError},
};

uint32_t g_apsRequestId;

uint16_t u16At(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

bool generic(int specific) { return specific == 0 || specific == 3 || specific == 4; }

// The alert's printer status column and value.
void statusOf(int specific, SnmpArc *column, int32_t *value)
{
    *column = (SnmpArc)specific;
    *value = specific;
    if (generic(specific)) {
        *value = 0;
        return;
    }
    for (const StatusColumn &c : kStatusColumns)
        if (c.specific == specific) {
            uint32_t v = 0;
            *column = c.column;
            *value = dmGetUint32(c.key, &v, 0) < 0 ? 0 : (int32_t)v;
            return;
        }
}

void freeList(AddrList &l)
{
    snmpdMemoryFree(l.block);
    l = AddrList{};
}

// Resolves a host name for family 2, 28 or 0 (both, IPv6 first): false when nothing was found.
bool resolveFQDN(const char *name, int family, AddrList *out)
{
    *out = AddrList{};
    if (name == nullptr || name[0] == 0)
        return false;
    struct rtos_addrinfo hints = {};
    hints.ai_flags = RTOS_AI_CANONNAME;
    hints.ai_family = family;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    struct rtos_addrinfo *result = nullptr;
    if (qvBSDGetaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    for (struct rtos_addrinfo *a = result; a != nullptr; a = a->ai_next) {
        if (a->ai_addr == nullptr)
            continue;
        out->v4 += a->ai_family == RTOS_AF_INET && family != RTOS_AF_INET6;
        out->v6 += a->ai_family == RTOS_AF_INET6 && family != RTOS_AF_INET;
    }
    if (out->v4 + out->v6 == 0 ||
        (out->block = (uint8_t *)snmpdMemoryAlloc((uint32_t)(16 * out->v6 + 4 * out->v4))) == nullptr) {
        qvBSDFreeaddrinfo(result);
        *out = AddrList{};
        return false;
    }
    uint8_t *p6 = out->block, *p4 = out->block + 16 * out->v6;
    for (struct rtos_addrinfo *a = result; a != nullptr; a = a->ai_next) {
        if (a->ai_addr == nullptr)
            continue;
        if (a->ai_family == RTOS_AF_INET6 && family != RTOS_AF_INET) {
            memcpy(p6, &((const struct rtos_sockaddr_in6 *)a->ai_addr)->sin6_addr, 16);
            p6 += 16;
        } else if (a->ai_family == RTOS_AF_INET && family != RTOS_AF_INET6) {
            memcpy(p4, &((const struct rtos_sockaddr_in *)a->ai_addr)->sin_addr, 4);
            p4 += 4;
        }
    }
    qvBSDFreeaddrinfo(result);
    out->use = out->v4 + out->v6;
    return true;
}

bool oneAddress(int family, const void *address, AddrList *out)
{
    int size = family == RTOS_AF_INET6 ? 16 : 4;
    out->block = (uint8_t *)snmpdMemoryAlloc((uint32_t)size);
    if (out->block == nullptr)
        return false;
    memcpy(out->block, address, (size_t)size);
    out->use = 1;
    (family == RTOS_AF_INET6 ? out->v6 : out->v4) = 1;
    return true;
}

bool nameServerConfigured()
{
    uint32_t a = 0;
    if ((dmGetIpAddr(mirlKeyTcpConfigDNSNameServerId, &a, 0) >= 0 && a != 0) ||
        (dmGetIpAddr(mirlKeyTcpConfigDNSNameServerIdSec, &a, 0) >= 0 && a != 0))
        return true;
    for (uint32_t i = 0; i < 2; i++) {
        uint8_t v6[16] = {};
        static const uint8_t zero[16] = {};
        if (dmGetStruct(mirlKeyTcpConfigIPv6DNSAddrs, v6, sizeof v6, i) >= 0 && memcmp(v6, zero, 16) != 0)
            return true;
    }
    return false;
}

// A host name of an InetAddress row by the resolution settings; error value 80, 81 or 82 on
// failure, 0 on success.
bool resolveInetName(uint8_t *row, AddrList *out)
{
    uint16_t error = 0;
    auto setError = [&](uint16_t e) { memcpy(row + INET_TRAP_ERROR, &e, 2); };
    if (!nameServerConfigured()) {
        setError(80);
        return false;
    }
    uint32_t order = 10, multiple = 1;
    if (dmGetUint32(cKeyInetTrapDestFQDNResolution, &order, 0) < 0)
        order = 10;
    if (dmGetUint32(cKeyInetTrapDestFQDNMultipleAddress, &multiple, 0) < 0)
        multiple = 1;
    const char *name = (const char *)row + INET_TRAP_ADDRESS;
    if (order == 1 || order == 2) {
        int first = order == 1 ? RTOS_AF_INET : RTOS_AF_INET6, other = order == 1 ? RTOS_AF_INET6 : RTOS_AF_INET;
        if (resolveFQDN(name, first, out)) {
            out->use = multiple == 1 ? 1 : out->v4 + out->v6;
            setError(0);
            return true;
        }
        AddrList rest;
        error = resolveFQDN(name, other, &rest) ? 82 : 81;
        freeList(rest);
        setError(error);
        return false;
    }
    if (!resolveFQDN(name, RTOS_AF_UNSPEC, out)) {
        setError(81);
        return false;
    }
    if (multiple == 1)
        out->use = 1;
    setError(0);
    return true;
}

// The FQDN row holding an IPv4 address: its host name, or null.
const char *fqdnOf(const uint8_t *fqdn, const uint8_t *address)
{
    for (int r = 0; r < TRAP_FQDN_ROWS; r++) {
        const uint8_t *row = fqdn + r * TRAP_FQDN_ROW_SIZE;
        if (memcmp(row, address, 4) == 0 && memcmp(row, "\0\0\0\0", 4) != 0)
            return (const char *)row + 4;
    }
    return nullptr;
}

// The addresses of a row for one pass: mode 0 those of a host name, 1 an IPv6 address, 2 an
// IPv4 address. kind 1 an IPv4 record row (fqdn: the FQDN record), 2 an InetAddress row.
bool getTrapAddrsList(uint8_t *row, int kind, int mode, const uint8_t *fqdn, AddrList *out)
{
    *out = AddrList{};
    if (kind == 1) {
        if (row[TRAP_DEST_KIND] != 1)
            return false;
        if (mode == 2)
            return oneAddress(RTOS_AF_INET, row + TRAP_DEST_ADDRESS, out);
        const char *name = fqdnOf(fqdn, row + TRAP_DEST_ADDRESS);
        if (name == nullptr || !resolveFQDN(name, mode == 0 ? RTOS_AF_INET : RTOS_AF_INET6, out))
            return false;
        if (mode == 1)
            out->use = out->v6 = 1;
        return true;
    }
    uint8_t type = row[INET_TRAP_TYPE];
    char text[256];
    memcpy(text, row + INET_TRAP_ADDRESS, 255);
    text[255] = 0;
    uint8_t address[16];
    if (type == 16 && mode == 0)
        return resolveInetName(row, out);
    int family = type == 2 && mode == 1 ? RTOS_AF_INET6 : type == 1 && mode == 2 ? RTOS_AF_INET : -1;
    if (family < 0 || rtosInet_pton(family, text, address) != 1 || !oneAddress(family, address, out))
        return false;
    uint16_t none = 0;
    memcpy(row + INET_TRAP_ERROR, &none, 2);
    return true;
}

// An IPv4 address and port that an InetAddress row of type 1 (whatever its status) holds.
bool checkDuplicateTrapEntry(const uint8_t *inet, const uint8_t *address, uint16_t port)
{
    char text[46] = "";
    if (rtosInet_ntop(RTOS_AF_INET, address, text, sizeof text) == nullptr)
        return false;
    for (int r = 0; r < INET_TRAP_ROWS; r++) {
        const uint8_t *row = inet + r * INET_TRAP_ROW_SIZE;
        if (row[INET_TRAP_TYPE] == 1 && u16At(row + INET_TRAP_PORT) == port &&
            strncmp((const char *)row + INET_TRAP_ADDRESS, text, 256) == 0)
            return true;
    }
    return false;
}

// The error value found for an InetAddress row goes into the stored row while it still holds
// the same address and is active.
void updateInetTableErrorValue(const uint8_t *copy, int index)
{
    static uint8_t stored[INET_TRAP_ROWS * INET_TRAP_ROW_SIZE];
    if (dmGetStruct(cKeyInetTrapDestTable, stored, sizeof stored, 0) < 0)
        return;
    uint8_t *row = stored + index * INET_TRAP_ROW_SIZE;
    if (row[INET_TRAP_STATUS] != 1 ||
        strncmp((const char *)row + INET_TRAP_ADDRESS, (const char *)copy + INET_TRAP_ADDRESS, 256) != 0 ||
        memcmp(row + INET_TRAP_ERROR, copy + INET_TRAP_ERROR, 2) == 0)
        return;
    memcpy(row + INET_TRAP_ERROR, copy + INET_TRAP_ERROR, 2);
    dmSetStruct(cKeyInetTrapDestTable, stored, sizeof stored, 0);
}

// One SNMPv2-Trap (version code 1) or InformRequest (3) to one destination: sysUpTime.0,
// snmpTrapOID.0, then the var-binds. An inform is kept for its resends when keep is set. True
// when it was sent.
bool sendV2(const V2Pdu &pdu, int kind, const void *to, uint8_t versionCode, const char *community, bool keep,
            int rowIndex, int table)
{
    int pduType = versionCode == 3 ? SNMP_PDU_INFORM : SNMP_PDU_TRAP2;
    int length = (int)strnlen(community, 32);
    SnmpPkt *pkt = SNMP_Create_Request2(pduType, SNMP_VERSION_2C, length, (const uint8_t *)community, pdu.requestId,
                                        2 + pdu.count, 0, 0);
    if (pkt == nullptr)
        return false;
    bool ok = SNMP_Bind_Unsigned_Integer(pkt, 0, 9, kSysUpTime0, SNMP_TAG_TIMETICKS, pdu.upTime) == 0 &&
              SNMP_Bind_Object_ID(pkt, 1, 11, kSnmpTrapOid0, pdu.trapOidCount, pdu.trapOid) == 0 &&
              bindAll(pkt, 2, pdu.binds, pdu.count) == 0;
    SnmpEBuffer buffer = {};
    bool sent = false;
    bool encoded = ok && SNMP_Encode_Packet(pkt, &buffer) == 0;
    if (encoded && keep && pduType == SNMP_PDU_INFORM)
        saveInform(pdu.requestId, kind, to, buffer.start, buffer.length, rowIndex, table);
    if (encoded && snmpIoWrite(&kind, buffer.start, (int)buffer.length, to, nullptr) >= 0) {
        snmpdStatInc(&snmpStats.snmpOutTraps);
        snmpdStatInc(&snmpStats.snmpOutPkts);
        sent = true;
    }
    EBufferClean(&buffer);
    SNMP_Free(pkt);
    return sent;
}

int bindAll(SnmpPkt *pkt, int first, const Bind *binds, int count)
{
    for (int k = 0; k < count; k++) {
        const Bind &b = binds[k];
        int r = b.tag == SNMP_TAG_INTEGER ? SNMP_Bind_Integer(pkt, first + k, b.nameCount, b.name, b.integer)
                : b.tag == SNMP_TAG_OBJECT_ID
                    ? SNMP_Bind_Object_ID(pkt, first + k, b.nameCount, b.name, b.oidCount, b.oid)
                    : SNMP_Bind_String(pkt, first + k, b.nameCount, b.name, SNMP_TAG_OCTET_STRING, b.length, b.bytes);
        if (r != 0)
            return r;
    }
    return 0;
}

// The three records, read for one alert.
uint8_t g_table[TRAP_DEST_ROWS * TRAP_DEST_ROW_SIZE], g_fqdn[TRAP_FQDN_ROWS * TRAP_FQDN_ROW_SIZE],
    g_inet[INET_TRAP_ROWS * INET_TRAP_ROW_SIZE];

void readRecords()
{
    if (dmGetStruct(cKeyTrapDestTableWithPml, g_table, sizeof g_table, 0) < 0)
        memset(g_table, 0, sizeof g_table);
    if (dmGetStruct(cKeyTrapFQDNTable, g_fqdn, sizeof g_fqdn, 0) < 0)
        memset(g_fqdn, 0, sizeof g_fqdn);
    if (dmGetStruct(cKeyInetTrapDestTable, g_inet, sizeof g_inet, 0) < 0)
        memset(g_inet, 0, sizeof g_inet);
}

bool agentEnabled()
{
    uint32_t enabled = 1;
    if (dmGetUint32(cKeySNMPEnableDisable, &enabled, 0) < 0)
        enabled = 1;
    return enabled != 0;
}

// The printer status alert's trap id and var-binds.
struct StatusPdu {
    StatusPdu(int specific, SnmpArc column, int32_t value)
        : object{SNMP_ENT_ARCS, 2, 3, 9, 1, 1, 2, column, 0}, trapOid{1, 3, 6, 1, 6, 3, 1, 1, 5, 0}
    {
        bind = Bind{object, kStatusObjectLength, SNMP_TAG_INTEGER, value, nullptr, 0, nullptr, 0};
        if (generic(specific)) {
            trapOid[9] = specific == 0 ? 1 : specific == 3 ? 4 : 5; // coldStart, linkUp, authenticationFailure
            trapOidCount = 10;
            count = 0;
        } else {
            memcpy(trapOid, kStatusTrap, sizeof kStatusTrap);
        }
    }
    SnmpArc object[kStatusObjectLength];
    SnmpArc trapOid[kStatusObjectLength];
    int trapOidCount = (int)(sizeof kStatusTrap / sizeof kStatusTrap[0]);
    Bind bind;
    int count = 1;
};

void sendZvApsV2Trap(int specific, SnmpArc column, int32_t value, uint32_t upTime, int mask)
{
    g_apsRequestId++;
    StatusPdu status(specific, column, value);
    V2Pdu pdu = {(int32_t)g_apsRequestId, upTime, status.trapOid, status.trapOidCount, &status.bind, status.count};
    v2Rows(mask, [&](int kind, const void *to, const char *community, uint8_t version, int index, int table) {
        return sendV2(pdu, kind, to, version, community, true, index, table);
    });
}

void sendZvApsV3Notify(int specific, SnmpArc column, int32_t value)
{
    StatusPdu status(specific, column, value);
    notifyV3("aps-t", "aps-i", status.trapOid, status.trapOidCount, &status.bind, status.count);
}

} // namespace trapsend

using namespace trapsend;

extern "C" void sendZvAps(int specific, int mask)
{
    if (!agentEnabled())
        return;
    SnmpArc column;
    int32_t value;
    statusOf(specific, &column, &value);
    uint32_t upTime = 0, access = 0;
    if (dmGetUint32(cKeySnmpSysUpTime, &upTime, 0) < 0)
        upTime = 0;
    if (dmGetUint32(cKeySnmpAccess, &access, 0) < 0)
        access = 0;
    if (trapFilter((uint32_t)specific + 500, 0, nullptr) && access != 3)
        sendZvApsV2Trap(specific, column, value, upTime, mask);
    if (trapFilter((uint32_t)specific + 600, 0, nullptr) && access != 4 && access != 5)
        sendZvApsV3Notify(specific, column, value);
}
