// The printer alert and engine error alerts in their SNMPv2c and SNMPv3 forms, the SNMPv3 form
// of every class, and the SNMPv1 form of every alert with the forwarding of the printer's PML
// trap objects to the rows and pass-through registrations that asked for them.
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "lmLib.h"
#include "pmlCodec.h"
#include "snmpAgentShared.h"
#include "snmpEngine.h"
#include "snmpEnt.h"
#include "snmpIo.h"
#include "snmpIoLib.h"
#include "snmpTrapDest.h"
#include "snmpTrapReg.h"
#include "snmpTrapd.h"
#include "trapSendShared.h"

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

// The SNMPv1 trap's var-binds, in the cookie's order (the engine's trap send calls it).
extern "C" int trapVarBinds(SnmpPkt *pkt, void *cookie);

namespace trapsend {

namespace {

const SnmpArc kV1Enterprise[] = {SNMP_ENT_ARCS, 2, 3, 9, 1};
const SnmpArc kPrinterV2Alert[] = {1, 3, 6, 1, 2, 1, 43, 18, 2, 0, 1};
const SnmpArc kEngineTrap[] = {SNMP_ENT_ARCS, 2, 4, 3, 0, 3};
const SnmpArc kEngineObject[] = {SNMP_ENT_ARCS, 2, 3, 9, 4, 2, 1, 4, 1, 2, 1, 0};
const SnmpArc kPmlObjectTrap[] = {SNMP_ENT_ARCS, 2, 4, 3, 0, 1};
constexpr int kEntLength = SNMP_ENT_LENGTH;
constexpr const char *kSnmpV3Context = "Netvora";
constexpr int kPmlEntries = 10, kPmlEntrySize = 36;

template <typename T, int N> constexpr int countOf(const T (&)[N]) { return N; }

uint32_t g_spmRequestId, g_nrdpeRequestId, g_spmlRequestId;

uint32_t upTimeNow()
{
    uint32_t t = 0;
    return dmGetUint32(cKeySnmpSysUpTime, &t, 0) < 0 ? 0 : t;
}

uint32_t accessMode()
{
    uint32_t a = 0;
    return dmGetUint32(cKeySnmpAccess, &a, 0) < 0 ? 0 : a;
}

struct V3Cookie {
    const Bind *binds;
    int count;
};
int bindV3(SnmpPkt *pkt, void *cookie)
{
    const V3Cookie *c = (const V3Cookie *)cookie;
    return bindAll(pkt, 0, c->binds, c->count);
}

// The five prtAlert var-binds of instance 1.index.
struct AlertPdu {
    AlertPdu(int index, int severity, int group, int groupIndex, int location, int code)
    {
        const int columns[5] = {2, 4, 5, 6, 7};
        const int32_t values[5] = {severity, group, groupIndex, location, code};
        for (int k = 0; k < 5; k++) {
            const SnmpArc name[13] = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1, (SnmpArc)columns[k], 1, (SnmpArc)index};
            memcpy(names[k], name, sizeof name);
            binds[k] = Bind{names[k], 13, SNMP_TAG_INTEGER, values[k], nullptr, 0, nullptr, 0};
        }
    }
    SnmpArc names[5][13];
    Bind binds[5];
};

// The var-binds of a PML object under its SNMP name: what its type gives, or false.
bool pmlBind(const TrapVarBind *vb, Bind *out)
{
    if (vb == nullptr || vb->nameCount == 0)
        return false;
    *out = Bind{vb->name, (int)vb->nameCount, vb->tag, vb->integer, vb->oid, (int)vb->oidCount, vb->bytes, vb->length};
    return vb->tag == SNMP_TAG_INTEGER || vb->tag == SNMP_TAG_OBJECT_ID || vb->tag == SNMP_TAG_OCTET_STRING;
}

struct V1Cookie {
    int generic, specific;
    const Bind *binds;
    int count;
};

bool sendV1(int kind, const void *to, const char *community, uint8_t versionCode, uint32_t agent, int generic,
            int specific, const Bind *binds, int count)
{
    V1Cookie cookie = {generic, specific, binds, count};
    const void *destinations[1] = {to};
    return snmpdTrapSend(kind, 1, destinations, nullptr, versionCode, (int)strnlen(community, 32),
                         (const uint8_t *)community, kV1Enterprise, countOf(kV1Enterprise), (const uint8_t *)&agent,
                         generic, specific, count, trapVarBinds, &cookie, nullptr) >= 0;
}

// The SNMPv2c ENT.2.4.3.0.1 of a PML object to one destination.
bool sendZvSpmlV2Trap(const Bind &object, int kind, const void *to, uint8_t versionCode, const char *community, int row,
                      int table)
{
    g_spmlRequestId++;
    if (versionCode != 1 && versionCode != 3)
        return false;
    V2Pdu pdu = {(int32_t)g_spmlRequestId, upTimeNow(), kPmlObjectTrap, countOf(kPmlObjectTrap), &object, 1};
    return sendV2(pdu, kind, to, versionCode, community, true, row, table);
}

// A row's registered PML entries hold the object.
bool registered(const uint8_t *row, const uint32_t *pmlId, int count)
{
    for (int e = 0; e < kPmlEntries; e++) {
        const uint8_t *entry = row + TRAP_DEST_PML + e * kPmlEntrySize;
        uint32_t n;
        memcpy(&n, entry, 4);
        if (n != 0 && (int)n == count && memcmp(entry + 4, pmlId, (size_t)count * 4) == 0)
            return true;
    }
    return false;
}

// Pass-through rows of an SNMPv3 registration get nothing: logged once per row.
bool g_v3PassthruLogged[MAX_PASSTHRU_TRAPDEST_CNT];

void passThrough(const uint32_t *pmlId, int count, uint32_t agent, int generic, int specific, const uint8_t *datagram,
                 int length)
{
    static uint8_t rows[MAX_PASSTHRU_TRAPDEST_CNT * TRAP_DEST_ROW_SIZE];
    if (datagram == nullptr || length <= 0 || !passthruTrapTableCopy(rows))
        return;
    for (int r = 0; r < MAX_PASSTHRU_TRAPDEST_CNT; r++) {
        const uint8_t *row = rows + r * TRAP_DEST_ROW_SIZE;
        if (row[TRAP_DEST_KIND] == 0) {
            g_v3PassthruLogged[r] = false;
            continue;
        }
        if (!registered(row, pmlId, count))
            continue;
        if (row[TRAP_DEST_VERSION] == 2) {
            if (!g_v3PassthruLogged[r])
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                          "pass-through row %d: no SNMPv1 trap for an SNMPv3 registration", r + 1);
            g_v3PassthruLogged[r] = true;
            continue;
        }
        char community[33];
        memcpy(community, row + TRAP_DEST_COMMUNITY, 32);
        community[32] = 0;
        const Bind raw = {passthruOid, passthruOidLen, SNMP_TAG_OCTET_STRING, 0, nullptr,
                          0,           datagram,       (uint32_t)length};
        if (row[TRAP_DEST_KIND] == 1) {
            struct rtos_sockaddr_in to = {};
            to.sin_len = sizeof to;
            to.sin_family = RTOS_AF_INET;
            uint16_t port = u16At(row + TRAP_DEST_PORT);
            to.sin_port = (uint16_t)(port >> 8 | port << 8);
            memcpy(&to.sin_addr, row + TRAP_DEST_ADDRESS, 4);
            sendV1(kKindIpv4Trap, &to, community, row[TRAP_DEST_VERSION], agent, generic, specific, &raw, 1);
        } else if (row[TRAP_DEST_KIND] == 2) {
            struct rtos_sockaddr_ipx to = {};
            to.sipx_len = sizeof to;
            to.sipx_family = RTOS_AF_IPX;
            memcpy(to.sipx_network, row + TRAP_DEST_ADDRESS, 4);
            memcpy(to.sipx_node, row + TRAP_DEST_NODE, 6);
            memcpy(&to.sipx_port, row + TRAP_DEST_SOCKET, 2);
            sendV1(static_cast<int>(SnmpTransport::Ipx), &to, community, row[TRAP_DEST_VERSION], 0, generic, specific,
                   &raw, 1);
        }
    }
}

} // namespace

// Sends through the class's trap and inform entries when the engine has them, then "all-t"
// and "all-i", on each open path: the IP path for IPv4 and IPv6 targets, then the IPX path.
// With a destination as cookie only the target of that address and port receives it.
void notifyV3On(const char *trapEntry, const char *informEntry, const SnmpArc *trapOid, int trapOidCount,
                const Bind *binds, int count, bool ip, bool ipx, void *destination)
{
    V3Cookie cookie = {binds, count};
    const SnmpNotifyPath paths[2] = {
        {nullptr, kSnmpV3Context, notify_complete, notify_err_complete, destination},
        {nullptr, kSnmpV3Context, notify_completeIpx, notify_err_completeIpx, destination}};
    const bool open[2] = {ip, ipx};
    for (int p = 0; p < 2; p++) {
        if (!open[p])
            continue;
        const char *entries[2] = {trapEntry, informEntry};
        for (const char *entry : entries) {
            SnmpNotify found;
            if (SNMP_Notify_Lookup(entry, &found) == 0)
                SNMP_Send_Notify(entry, trapOid, trapOidCount, count, bindV3, &cookie, &paths[p]);
        }
        SNMP_Send_All(trapOid, trapOidCount, count, bindV3, &cookie, &paths[p]);
    }
}

void notifyV3(const char *trapEntry, const char *informEntry, const SnmpArc *trapOid, int trapOidCount,
              const Bind *binds, int count)
{
    notifyV3On(trapEntry, informEntry, trapOid, trapOidCount, binds, count, snmpSocket >= 0, snmpNovellSocket >= 0,
               nullptr);
}

} // namespace trapsend

using namespace trapsend;

extern "C" {

int notify_complete(const void *target, const void *, SnmpPkt *pkt, void *cookie)
{
    const uint8_t *t = (const uint8_t *)target, *c = (const uint8_t *)cookie;
    if (c != nullptr && (c[1] != t[1] || (c[1] == RTOS_AF_INET && memcmp(c + 2, t + 2, 6) != 0) ||
                         (c[1] == RTOS_AF_INET6 && (memcmp(c + 2, t + 2, 2) != 0 || memcmp(c + 8, t + 8, 16) != 0)) ||
                         (c[1] != RTOS_AF_INET && c[1] != RTOS_AF_INET6)))
        return -1;
    int kind = t[1] == RTOS_AF_INET    ? static_cast<int>(SnmpTransport::Ipv4)
               : t[1] == RTOS_AF_INET6 ? static_cast<int>(SnmpTransport::Ipv6)
                                       : 0;
    if (kind == 0)
        return -1;
    SnmpEBuffer eb = {};
    int sent = SNMP_Encode_Packet(pkt, &eb) == 0 ? snmpIoWrite(&kind, eb.start, (int)eb.length, target, nullptr) : -1;
    EBufferClean(&eb);
    return sent;
}

int notify_completeIpx(const void *target, const void *, SnmpPkt *pkt, void *cookie)
{
    const uint8_t *t = (const uint8_t *)target, *c = (const uint8_t *)cookie;
    if (snmpNovellSocket < 0 || t[1] != RTOS_AF_IPX)
        return -1;
    struct rtos_sockaddr_ipx to = {};
    to.sipx_len = sizeof to;
    to.sipx_family = RTOS_AF_IPX;
    memcpy(to.sipx_network, t + 2, 4);
    memcpy(to.sipx_node, t + 6, 6);
    memcpy(&to.sipx_port, t + 12, 2);
    if (c != nullptr && memcmp(c + 2, t + 2, 10) != 0)
        return -1;
    int kind = static_cast<int>(SnmpTransport::Ipx);
    SnmpEBuffer eb = {};
    int sent = SNMP_Encode_Packet(pkt, &eb) == 0 ? snmpIoWrite(&kind, eb.start, (int)eb.length, &to, nullptr) : -1;
    EBufferClean(&eb);
    return sent;
}

int notify_err_complete(const void *, const void *, SnmpPkt *, void *) { return 0; }
int notify_err_completeIpx(const void *, const void *, SnmpPkt *, void *) { return 0; }

void sendZvSpml(TrapVarBind *vb, const void *destination, int family)
{
    uint32_t access = accessMode();
    Bind object;
    if (access == 4 || access == 5 || destination == nullptr || !pmlBind(vb, &object))
        return;
    bool ip = (family == RTOS_AF_INET && snmpSocket >= 0) || (family == RTOS_AF_INET6 && snmpSocketV6 >= 0);
    bool ipx = family == RTOS_AF_IPX && snmpNovellSocket >= 0;
    if (ip || ipx)
        notifyV3On("spml-t", "spml-i", kPmlObjectTrap, countOf(kPmlObjectTrap), &object, 1, ip, ipx,
                   const_cast<void *>(destination));
}

int trapVarBinds(SnmpPkt *pkt, void *cookie)
{
    const V1Cookie *c = (const V1Cookie *)cookie;
    return c == nullptr ? 0 : bindAll(pkt, 0, c->binds, c->count);
}

void sendZvSpm(int index, int severity, int group, int groupIndex, int location, int code)
{
    if (!agentEnabled())
        return;
    uint32_t up = upTimeNow(), access = accessMode();
    AlertPdu alert(index, severity, group, groupIndex, location, code);
    if (trapFilter((uint32_t)location + 100, 0, nullptr) && access != 3) {
        g_spmRequestId++;
        V2Pdu pdu = {(int32_t)g_spmRequestId, up, kPrinterV2Alert, countOf(kPrinterV2Alert), alert.binds, 5};
        v2Rows(3, [&](int kind, const void *to, const char *community, uint8_t version, int row, int table) {
            return sendV2(pdu, kind, to, version, community, true, row, table);
        });
    }
    if (trapFilter((uint32_t)location + 200, 0, nullptr) && access != 4 && access != 5)
        notifyV3("spm-t", "spm-i", kPrinterV2Alert, countOf(kPrinterV2Alert), alert.binds, 5);
}

void sendZvNrdpe(int specific)
{
    if (!agentEnabled())
        return;
    uint32_t up = upTimeNow(), access = accessMode();
    const Bind error = {kEngineObject, countOf(kEngineObject), SNMP_TAG_INTEGER, specific, nullptr, 0, nullptr, 0};
    if (trapFilter((uint32_t)specific + 300, 0, nullptr) && access != 3) {
        g_nrdpeRequestId++;
        V2Pdu pdu = {(int32_t)g_nrdpeRequestId, up, kEngineTrap, countOf(kEngineTrap), &error, 1};
        v2Rows(3, [&](int kind, const void *to, const char *community, uint8_t version, int row, int table) {
            return sendV2(pdu, kind, to, version, community, false, row, table); // sent once
        });
    }
    if (trapFilter((uint32_t)specific + 400, 0, nullptr) && access != 4 && access != 5)
        notifyV3("nrdpe-t", "nrdpe-i", kEngineTrap, countOf(kEngineTrap), &error, 1);
}

void sendZvTrap(int generic, int specific, int mask)
{
    if (agentEnabled())
        sendZvOldPmlTrap(generic, specific, nullptr, nullptr, 0, mask);
}

void sendZvOldPmlTrap(int generic, int specific, TrapVarBind *vb, const uint8_t *datagram, int length, int mask)
{
    static const SnmpArc kAlertObject[] = {1, 6, 2};
    bool alertObject = vb != nullptr && vb->nameCount == 3 && memcmp(vb->name, kAlertObject, sizeof kAlertObject) == 0;
    bool passes = generic == 6 && vb != nullptr ? specific == 1 ? trapFilter(0, (int)vb->nameCount, vb->name)
                                                  : alertObject
                                                      ? trapFilter((uint32_t)specific, (int)vb->nameCount, vb->name)
                                                      : trapFilter((uint32_t)specific, 0, nullptr)
                                                : trapFilter((uint32_t)specific, 0, nullptr);
    if (!passes)
        return;
    readRecords();
    uint32_t agent = 0;
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &agent, 0) < 0)
        agent = 0;
    if (dmSetUint32(cKeyTrapExport, (uint32_t)specific, 0) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "sendZvOldPmlTrap() cKeyTrapExport set failed");
    uint32_t pmlId[TRAP_REG_MAX_ARCS];
    int pmlCount = 0;
    Bind object = {};
    if (vb != nullptr) {
        if ((int)vb->nameCount <= 0 || vb->nameCount > TRAP_REG_MAX_ARCS) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                      vb->nameCount == 0 ? "sendZvOldPmlTrap() discarded invalid varbind OID length=%d"
                                         : "sendZvOldPmlTrap() discarded bad pmlOidLength=%d",
                      (int)vb->nameCount);
            return;
        }
        pmlCount = (int)vb->nameCount;
        memcpy(pmlId, vb->name, (size_t)pmlCount * 4);
        int count = pmlCount;
        if (pmlAddSnmpPrefix(vb->name, &count) != 0)
            return;
        vb->nameCount = (uint32_t)count;
        if (!pmlBind(vb, &object))
            return;
    }
    uint32_t access = accessMode();
    // one destination of a row: the SNMPv1 trap, or for a registered object its own form
    auto toRow = [&](const uint8_t *row, uint16_t flags, int index, int table) {
        return [&, row, flags, index, table](int kind, const void *to, const char *community, uint8_t version) {
            auto v1 = [&]() {
                if (access == 3)
                    return true; // SNMPv3 only: nothing goes out, the row counts as served
                return sendV1(kind, to, community, 0, agent, generic, specific, vb != nullptr ? &object : nullptr,
                              vb != nullptr ? 1 : 0);
            };
            if (vb == nullptr)
                return (flags & 2) != 0 && version == 0 && v1();
            if ((flags & 1) == 0 || table != 1 || !registered(row, pmlId, pmlCount))
                return false; // InetAddress rows keep no PML objects
            if (version == 0)
                return v1();
            if (version == 2) {
                sendZvSpml(vb, to, ((const uint8_t *)to)[1]);
                return true;
            }
            return (version == 1 || version == 3) && access != 3 &&
                   sendZvSpmlV2Trap(object, kind, to, version, community, index, table);
        };
    };
    if (mask & 2)
        for (int r = 0; r < INET_TRAP_ROWS; r++) {
            uint8_t *row = g_inet + r * INET_TRAP_ROW_SIZE;
            if (row[INET_TRAP_STATUS] != 1)
                continue;
            sendToRow(row, 2, g_fqdn, g_inet, toRow(row, row[INET_TRAP_STYLE], r, 2));
            updateInetTableErrorValue(row, r);
        }
    if (mask & 1)
        for (int r = 0; r < TRAP_DEST_ROWS; r++) {
            uint8_t *row = g_table + r * TRAP_DEST_ROW_SIZE;
            if (row[TRAP_DEST_KIND] != 1)
                continue; // IPX destinations are not carried here
            sendToRow(row, 1, g_fqdn, g_inet, toRow(row, u16At(row + TRAP_DEST_OWNER), r, 1));
        }
    if (vb != nullptr)
        passThrough(pmlId, pmlCount, agent, generic, specific, datagram, length);
}

} // extern "C"
