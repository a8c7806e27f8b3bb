// What the senders of the alerts share (trapSend.cpp): the rows' addresses, the records read
// for one alert and the passes of one row.
#ifndef TRAP_SEND_SHARED_H
#define TRAP_SEND_SHARED_H

#include <stdint.h>
#include <string.h>

#include "snmpEngine.h"
#include "snmpIoLib.h"
#include "snmpTrapDest.h"
#include "dmKeys01.h"
#include "dmLib.h"
#include "sockLib.h"

namespace trapsend {

// An address list: the IPv6 addresses (16 bytes each), then the IPv4 ones (4 bytes each).
struct AddrList {
    uint8_t *block = nullptr;
    int use = 0, v4 = 0, v6 = 0;
};

extern const SnmpArc kSysUpTime0[9];
extern const SnmpArc kSnmpTrapOid0[11];
extern uint8_t g_table[TRAP_DEST_ROWS * TRAP_DEST_ROW_SIZE], g_fqdn[TRAP_FQDN_ROWS * TRAP_FQDN_ROW_SIZE],
    g_inet[INET_TRAP_ROWS * INET_TRAP_ROW_SIZE];

uint16_t u16At(const uint8_t *p);
void freeList(AddrList &l);
bool getTrapAddrsList(uint8_t *row, int kind, int mode, const uint8_t *fqdn, AddrList *out);
bool checkDuplicateTrapEntry(const uint8_t *inet, const uint8_t *address, uint16_t port);
void updateInetTableErrorValue(const uint8_t *copy, int index);
void readRecords();
bool agentEnabled();

bool generic(int specific);
// The SNMPv3 form of a printer status alert (trapNotify.cpp).
void sendZvApsV3Notify(int specific, SnmpArc column, int32_t value);

// One var-bind of an alert: an INTEGER (tag 2), OCTET STRING (4) or OBJECT IDENTIFIER (6).
struct Bind {
    const SnmpArc *name;
    int nameCount;
    uint8_t tag;
    int32_t integer;
    const SnmpArc *oid;
    int oidCount;
    const uint8_t *bytes;
    uint32_t length;
};

// An SNMPv2c alert: request id, up-time, trap id and the var-binds after snmpTrapOID.0.
struct V2Pdu {
    int32_t requestId;
    uint32_t upTime;
    const SnmpArc *trapOid;
    int trapOidCount;
    const Bind *binds;
    int count;
};
bool sendV2(const V2Pdu &pdu, int kind, const void *to, uint8_t versionCode, const char *community, bool keep,
            int rowIndex, int table);
// Binds the var-binds at first, first + 1, ...: 0, or the failing bind's result.
int bindAll(SnmpPkt *pkt, int first, const Bind *binds, int count);
// The SNMPv3 form through the engine's notify entries: the class's trap and inform entries,
// then "all-t" and "all-i", on each open path (IPv4, IPX).
void notifyV3(const char *trapEntry, const char *informEntry, const SnmpArc *trapOid, int trapOidCount,
              const Bind *binds, int count);
extern const SnmpArc kStatusTrap[12];

constexpr int kKindIpv4Trap = static_cast<int>(SnmpTransport::Ipv4Trap),
              kKindIpv6Trap = static_cast<int>(SnmpTransport::Ipv6Trap);

// The passes of one row (kind 1 IPv4 record, 2 InetAddress), until one reached somebody:
// send(transport kind, destination, community, version code) is true when it did.
template <typename Send> void sendToRow(uint8_t *row, int kind, const uint8_t *fqdn, const uint8_t *inet, Send send)
{
    uint8_t version = row[kind == 1 ? TRAP_DEST_VERSION : INET_TRAP_VERSION];
    uint16_t port = u16At(row + (kind == 1 ? TRAP_DEST_PORT : INET_TRAP_PORT));
    char community[33];
    memcpy(community, row + (kind == 1 ? TRAP_DEST_COMMUNITY : INET_TRAP_COMMUNITY), 32);
    community[32] = 0;
    for (int pass = 0; pass < 3; pass++) {
        AddrList list;
        if (!getTrapAddrsList(row, kind, pass, fqdn, &list))
            continue;
        bool served = false;
        for (int i = 0; i < list.use && i < list.v6 + list.v4; i++) {
            if (i < list.v6) {
                struct rtos_sockaddr_in6 to = {};
                to.sin6_len = sizeof to;
                to.sin6_family = RTOS_AF_INET6;
                to.sin6_port = (uint16_t)(port >> 8 | port << 8);
                memcpy(&to.sin6_addr, list.block + 16 * i, 16);
                served |= send(kKindIpv6Trap, (const void *)&to, community, version);
                continue;
            }
            const uint8_t *a = list.block + 16 * list.v6 + 4 * (i - list.v6);
            if (kind == 1 && checkDuplicateTrapEntry(inet, a, port))
                continue; // that destination is served through its InetAddress row
            struct rtos_sockaddr_in to = {};
            to.sin_len = sizeof to;
            to.sin_family = RTOS_AF_INET;
            to.sin_port = (uint16_t)(port >> 8 | port << 8);
            memcpy(&to.sin_addr, a, 4);
            served |= send(kKindIpv4Trap, (const void *)&to, community, version);
        }
        freeList(list);
        if (served)
            break;
    }
}

// The SNMPv2c rows of an alert, when the card's IPv4 address can be read: mask bit value 2 the
// active InetAddress rows, 1 the IPv4 rows, each of version code 1 or 3.
// send(kind, destination, community, version code, row index, table 2 or 1).
template <typename Send> void v2Rows(int mask, Send send)
{
    readRecords();
    uint32_t own = 0;
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &own, 0) < 0)
        return;
    if (mask & 2)
        for (int index = 0; index < INET_TRAP_ROWS; index++) {
            uint8_t *row = g_inet + index * INET_TRAP_ROW_SIZE;
            uint8_t version = row[INET_TRAP_VERSION];
            if (row[INET_TRAP_STATUS] != 1 || (version != 1 && version != 3))
                continue;
            sendToRow(row, 2, g_fqdn, g_inet, [&](int kind, const void *to, const char *community, uint8_t v) {
                return send(kind, to, community, v, index, 2);
            });
            updateInetTableErrorValue(row, index);
        }
    if (mask & 1)
        for (int index = 0; index < TRAP_DEST_ROWS; index++) {
            uint8_t *row = g_table + index * TRAP_DEST_ROW_SIZE;
            uint8_t version = row[TRAP_DEST_VERSION];
            if (row[TRAP_DEST_KIND] != 1 || (version != 1 && version != 3))
                continue; // IPX destinations are not carried here
            sendToRow(row, 1, g_fqdn, g_inet, [&](int kind, const void *to, const char *community, uint8_t v) {
                return send(kind, to, community, v, index, 1);
            });
        }
}

} // namespace trapsend

#endif
