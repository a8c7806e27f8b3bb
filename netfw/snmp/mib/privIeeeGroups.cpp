// The private MIB's IEEE 802.3 group (ENT.2.4.1: the Ethernet port's MAC table of one row, its
// multicast addresses and its scalars, read-only from the port's keys) and the IEEE 802.5 group
// (ENT.2.4.2), registered and empty.
#include <string.h>

#include <initializer_list>

#include "dmKeys04.h"
#include "dmKeys0C.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "privMib.h"
#include "snmpLeaf.h"
#include "snmpPrivMib.h"

using priv::Access;
using priv::Leaf;

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

// MAC table ENT.2.4.1.1.1.column, row 1.
constexpr uint32_t kMacColumns[] = {
    0, // columns from 1
    cKeyFpNumberOfPorts,
    mirlKeyIfCounter301,
    mirlKeyIfCounter304,
    cKeyFpTxDeferred,
    cKeyFpTxCollisions,
    cKeyFpTxOneCollision,
    cKeyFpTxMoreCollisions,
    cKeyFpTxMaxCollisions,
    cKeyFpTxLateCollisions,
    cKeyFpTxLostCarrier,
    cKeyFpRxNoHBeatErrors,
    mirlKeyIfCounter201,
    mirlKeyIfCounter204,
    cKeyFpRxCRCErrors,
    cKeyFpRxAlignmentErrs,
    mirlKeyIfCounter207,
    cKeyDlcControlFieldErrors,
    mirlKeyIfCounter20D,
    mirlKeyIfCounter203,
    cKeyFpTxInfDeferrals,
    mirlKeyIfCounter30C,
    mirlKeyIfCounter30E,
    mirlKeyIfCounter208,
    mirlKeyIfCounter202,
    cKeyFpRxFramingErrors,
};
constexpr SnmpArc kMacLastColumn = 25;

void answerMac(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    SnmpArc column = vb->lastMatch;
    uint32_t value = 0;
    if (column < 1 || column > kMacLastColumn || dmGetUint32(kMacColumns[column], &value, 0) < 0) {
        if (column < 1 || column > kMacLastColumn)
            errnoSet(S_dm_NO_KEY);
        snmpSendDmError(pkt, vb, step);
        return;
    }
    if (column == 1)
        getproc_got_int32(pkt, vb, (int32_t)value);
    else
        getproc_got_uint32(pkt, vb, value, SNMP_TAG_COUNTER32);
}

void ieee8023MacTableGetValue(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    priv::rowOneGetWith(tcount, tlist, pkt, vb, answerMac);
}

// Column by column: row 1 follows a name below it; after it the engine goes on with the next
// column.
void ieee8023MacTableNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    priv::rowOneNextWith(tcount, tlist, pkt, vb, answerMac);
}

// Multicast addresses ENT.2.4.1.2.1.column.row: rows 1 to the active count, at most 8.
constexpr uint32_t kMaxMcas = 8;

bool mcaCount(uint32_t *count, const char *routine)
{
    if (dmGetUint32(cKeyFpMacNumOfActiveMcas, count, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmGet for cKeyFpMacNumOfActiveMcas failed in %s\n", routine);
        return false;
    }
    if (*count > kMaxMcas)
        *count = kMaxMcas;
    return true;
}

// Answers row n of the var-bind's column: false when the addresses could not be read.
bool answerMca(SnmpPkt *pkt, SnmpVb *vb, uint32_t n, const char *routine)
{
    if (vb->lastMatch == 1) {
        getproc_got_int32(pkt, vb, (int32_t)n);
        return true;
    }
    uint8_t table[kMaxMcas * 6];
    if (dmGetStruct(cKeyFpMacMcaTable, table, sizeof table, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmGet for cKeyFpMacMcaTable failed in %s\n", routine);
        return false;
    }
    getproc_got_string(pkt, vb, 6, table + (n - 1) * 6, 0, SNMP_TAG_OCTET_STRING);
    return true;
}

void ieee8023MacMcaTable_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        uint32_t count = 0;
        if (!mcaCount(&count, "ieee8023MacMcaTable_get")) {
            getproc_error(pkt, v, SNMP_ERR_GENERR);
            continue;
        }
        if (tcount != 1 || tlist[0] < 1 || tlist[0] > count) {
            getproc_nosuchins(pkt, v);
            continue;
        }
        if (!answerMca(pkt, v, tlist[0], "ieee8023MacMcaTable_get"))
            getproc_error(pkt, v, SNMP_ERR_GENERR);
    }
}

void ieee8023MacMcaTable_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        uint32_t count = 0;
        if (!mcaCount(&count, "ieee8023MacMcaTable_get")) {
            nextproc_no_next(pkt, v);
            continue;
        }
        uint32_t n = tcount == 0 ? 1 : tlist[0] >= kMaxMcas ? kMaxMcas + 1 : tlist[0] + 1;
        if (n > count) {
            nextproc_no_next(pkt, v);
            continue;
        }
        nextproc_next_instance(pkt, v, 1, &n);
        if (!answerMca(pkt, v, n, "ieee8023MacMcaTable_next"))
            nextproc_no_next(pkt, v);
    }
}

// Scalars ENT.2.4.1.arc.
const Leaf kIeee8023[] = {
    {3, cKeyFpMacState, SNMP_KIND_INTEGER, Access::ReadOnly, 0},
    {4, cKeyFpMacConfigStatus, SNMP_KIND_INTEGER, Access::ReadOnly, 0},
    {5, cKeyFpMacNumOfActiveMcas, SNMP_KIND_INTEGER, Access::ReadOnly, 0},
    {6, cKeyFpMacMauType, SNMP_KIND_INTEGER, Access::ReadOnly, 0},
    {7, cKeyFpMacJackType, SNMP_KIND_INTEGER, Access::ReadOnly, 0},
    {8, cKeyFpAutoNegAdminStatus, SNMP_KIND_INTEGER, Access::ReadOnly, 0},
};

void ieee8023_value(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l) { priv::serveKey(step, pkt, vb, l); }

constexpr SnmpArc kIeee8023Oid[] = {2, 4, 1};
const priv::Group kIeee8023Group = {kIeee8023Oid, 3, kIeee8023, sizeof kIeee8023 / sizeof kIeee8023[0], ieee8023_value};

int addLeaf(std::initializer_list<SnmpArc> below, SnmpArc arc, uint8_t tag, SnmpLeafRoutine get, SnmpLeafRoutine next)
{
    return priv::addReadOnlyLeaf(priv::kEnt, priv::kEntLength, below, arc, tag, get, next);
}

} // namespace

int snmpPrivIeeeInit(void)
{
    int r = priv::registerGroup(kIeee8023Group);
    for (SnmpArc column = 1; column <= kMacLastColumn; column++)
        r |= addLeaf({2, 4, 1, 1, 1}, column, column == 1 ? SNMP_TAG_INTEGER : SNMP_TAG_COUNTER32,
                     ieee8023MacTableGetValue, ieee8023MacTableNext);
    for (SnmpArc column = 1; column <= 2; column++)
        r |= addLeaf({2, 4, 1, 2, 1}, column, column == 1 ? SNMP_TAG_INTEGER : SNMP_TAG_OCTET_STRING,
                     ieee8023MacMcaTable_get, ieee8023MacMcaTable_next);
    for (SnmpArc column = 1; column <= 15; column++)
        r |= addLeaf({2, 4, 2, 1, 1}, column, SNMP_TAG_INTEGER, priv::noInstanceGet, priv::noInstanceNext);
    for (SnmpArc arc = 3; arc <= 5; arc++)
        r |= addLeaf({2, 4, 2}, arc, SNMP_TAG_INTEGER, priv::noInstanceGet, priv::noInstanceNext);
    return r != 0 ? -1 : 0;
}
