// SNMPv3 notifications (RFC 3413 3.3): the notify entries select targets by tag, each target's
// parameters name the USM user and level; this engine is authoritative for its traps.
#include <string.h>

#include <openssl/crypto.h>

#include "snmpV3Internal.h"

namespace {

const SnmpArc kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const SnmpArc kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
int32_t g_msgId;

bool sameName(const SnmpV3Name &a, const uint8_t *text, uint32_t length)
{
    return a.length == length && memcmp(a.text, text, length) == 0;
}

// Whether the tag list (tags apart by blanks, RFC 3413 SnmpTagList) holds the tag.
bool tagListHolds(const uint8_t *list, uint32_t length, const uint8_t *tag, uint32_t tagLength)
{
    uint32_t at = 0;
    while (at < length) {
        while (at < length && (list[at] == ' ' || list[at] == '\t' || list[at] == '\r' || list[at] == '\n'))
            at++;
        uint32_t start = at;
        while (at < length && list[at] != ' ' && list[at] != '\t' && list[at] != '\r' && list[at] != '\n')
            at++;
        if (at > start && at - start == tagLength && memcmp(list + start, tag, tagLength) == 0)
            return true;
    }
    return false;
}

// One trap to one target under its parameters: true when it left.
bool sendTo(const SnmpTargetAddr &t, SnmpPkt *pkt, int kind, const void *local)
{
    SnmpTargetParams p;
    bool found = false;
    for (int i = 0; !found && snmpdV3RowGet(SNMP_V3_TARGET_PARAMS, i, &p) == 0; i++)
        found = p.status == SNMP_ROW_ACTIVE && sameName(p.name, t.params.text, t.params.length);
    if (!found || p.mpModel != 3 || p.securityModel != SNMP_SEC_MODEL_USM || t.domain != 1 || t.addressLength != 6)
        return false;
    V3Engine e;
    if (!v3Engine(&e))
        return false;
    SnmpV3Msg m = {};
    if (!v3FindUser(e.id, e.idLength, p.securityName.text, p.securityName.length, &m.user) ||
        (p.level >= SNMP_SEC_LEVEL_AUTH && m.user.authProtocol == SNMP_USM_AUTH_NONE) ||
        (p.level == SNMP_SEC_LEVEL_PRIV && m.user.privProtocol == SNMP_USM_PRIV_NONE)) {
        snmpdLog(2, "SNMPv3 notification: no user for the target's parameters\n");
        return false;
    }
    m.msgId = __atomic_add_fetch(&g_msgId, 1, __ATOMIC_RELAXED) & 0x7FFFFFFF;
    m.level = p.level;
    memcpy(m.contextEngineId, e.id, e.idLength);
    m.contextEngineIdLength = e.idLength;
    pkt->v3 = &m;
    uint8_t *out = (uint8_t *)snmpdMemoryAlloc(SNMP_MAX_PACKET);
    uint32_t n = out != nullptr ? snmpV3Encode(pkt, out, SNMP_MAX_PACKET) : 0;
    pkt->v3 = nullptr;
    OPENSSL_cleanse(&m, sizeof m);
    uint8_t to[16] = {16, 2};
    memcpy(to + 2, t.address + 4, 2); // the port, network order
    memcpy(to + 4, t.address, 4);
    int k = kind;
    bool sent = n > 0 && snmpIoWrite(&k, out, (int)n, to, local) >= 0;
    snmpdMemoryFree(out);
    if (sent) {
        snmpdStatInc(&snmpStats.snmpOutTraps);
        snmpdStatInc(&snmpStats.snmpOutPkts);
    }
    return sent;
}

} // namespace

int SNMP_Notify_Lookup(const char *notifyName, SnmpNotify *entry)
{
    size_t n = notifyName != nullptr ? strlen(notifyName) : SNMP_V3_NAME_MAX + 1;
    if (n > SNMP_V3_NAME_MAX || entry == nullptr)
        return -1;
    for (int i = 0; snmpdV3RowGet(SNMP_V3_NOTIFY, i, entry) == 0; i++)
        if (entry->status == SNMP_ROW_ACTIVE && sameName(entry->name, (const uint8_t *)notifyName, (uint32_t)n))
            return 0;
    return -1;
}

int SNMP_Send_Notify(const char *notifyName, const SnmpArc *trapOid, int trapOidCount, int vbCount, SnmpTrapBind bind,
                     void *cookie, int kind, const void *local)
{
    if (trapOid == nullptr || trapOidCount < 2 || trapOidCount > SNMP_MAX_OID_ARCS || vbCount < 0 ||
        (vbCount > 0 && bind == nullptr))
        return -1;
    SnmpPkt *pkt =
        SNMP_Create_Request2(SNMP_PDU_TRAP2, SNMP_VERSION_2C, 0, nullptr,
                             __atomic_add_fetch(&g_msgId, 1, __ATOMIC_RELAXED) & 0x7FFFFFFF, vbCount + 2, 0, 0);
    if (pkt == nullptr)
        return -1;
    int rc = SNMP_Bind_Unsigned_Integer(pkt, 0, 9, kSysUpTime, SNMP_TAG_TIMETICKS, snmpdUpTime()) == 0 &&
                     SNMP_Bind_Object_ID(pkt, 1, 11, kSnmpTrapOid, trapOidCount, trapOid) == 0
                 ? 0
                 : -1;
    if (rc == 0 && vbCount > 0) {
        SnmpVbList whole = pkt->vbl; // the routine binds at 0 ... vbCount-1
        pkt->vbl.vbs = whole.vbs + 2;
        pkt->vbl.count = (uint32_t)vbCount;
        rc = bind(pkt, cookie);
        pkt->vbl = whole;
    }
    pkt->version = SNMP_VERSION_3;
    int reached = 0;
    SnmpNotify notify;
    for (int i = 0; rc == 0 && snmpdV3RowGet(SNMP_V3_NOTIFY, i, &notify) == 0; i++) {
        if (notify.status != SNMP_ROW_ACTIVE || notify.type != 1 ||
            (notifyName != nullptr &&
             !sameName(notify.name, (const uint8_t *)notifyName, (uint32_t)strlen(notifyName))))
            continue;
        SnmpTargetAddr t;
        for (int j = 0; snmpdV3RowGet(SNMP_V3_TARGET_ADDR, j, &t) == 0; j++)
            if (t.status == SNMP_ROW_ACTIVE && tagListHolds(t.tagList, t.tagListLength, notify.tag, notify.tagLength) &&
                sendTo(t, pkt, kind, local))
                reached++;
    }
    SNMP_Free(pkt);
    return reached > 0 ? reached : -1;
}

int SNMP_Send_All(const SnmpArc *trapOid, int trapOidCount, int vbCount, SnmpTrapBind bind, void *cookie, int kind,
                  const void *local)
{
    return SNMP_Send_Notify(nullptr, trapOid, trapOidCount, vbCount, bind, cookie, kind, local);
}
