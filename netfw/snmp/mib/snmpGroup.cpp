// MIB-II's snmp group (RFC 1213 1.3.6.1.2.1.11) from the engine's statistics record.
#include <string.h>

#include "snmpEngine.h"
#include "snmpLeaf.h"
#include "snmpMib2.h"

namespace {

constexpr SnmpArc kGroup[] = {1, 3, 6, 1, 2, 1, 11};
constexpr int kGroupLength = 7;
constexpr SnmpArc kEnableAuthenTraps = 30;

// The counter behind each leaf arc (7 and 23 are not in the group).
uint32_t *counterOf(SnmpArc arc)
{
    SnmpStats &s = snmpStats;
    uint32_t *const byArc[31] = {
        nullptr,
        &s.snmpInPkts,
        &s.snmpOutPkts,
        &s.snmpInBadVersions,
        &s.snmpInBadCommunityNames,
        &s.snmpInBadCommunityUses,
        &s.snmpInASNParseErrs,
        nullptr,
        &s.snmpInTooBigs,
        &s.snmpInNoSuchNames,
        &s.snmpInBadValues,
        &s.snmpInReadOnlys,
        &s.snmpInGenErrs,
        &s.snmpInTotalReqVars,
        &s.snmpInTotalSetVars,
        &s.snmpInGetRequests,
        &s.snmpInGetNexts,
        &s.snmpInSetRequests,
        &s.snmpInGetResponses,
        &s.snmpInTraps,
        &s.snmpOutTooBigs,
        &s.snmpOutNoSuchNames,
        &s.snmpOutBadValues,
        nullptr,
        &s.snmpOutGenErrs,
        &s.snmpOutGetRequests,
        &s.snmpOutGetNexts,
        &s.snmpOutSetRequests,
        &s.snmpOutGetResponses,
        &s.snmpOutTraps,
        &s.snmpEnableAuthenTraps,
    };
    return arc < 31 ? byArc[arc] : nullptr;
}

bool instance0(int tcount, const SnmpArc *tlist) { return tcount == 1 && tlist[0] == 0; }

void snmpGroupGet(SnmpArc last, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    uint32_t *counter = counterOf(last);
    if (counter == nullptr || !instance0(tcount, tlist)) {
        getproc_nosuchins(pkt, vb);
        return;
    }
    uint32_t v = __atomic_load_n(counter, __ATOMIC_RELAXED);
    if (last == kEnableAuthenTraps)
        getproc_got_int32(pkt, vb, (int32_t)v);
    else
        getproc_got_uint32(pkt, vb, v, SNMP_TAG_COUNTER32);
}

void enableUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    if (vb->priv != nullptr)
        memcpy(&snmpStats.snmpEnableAuthenTraps, vb->priv, 4);
    undoproc_good(pkt, vb);
}

void enableTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    if (!instance0(tcount, tlist)) {
        testproc_error(pkt, vb, pkt->version == SNMP_VERSION_1 ? SNMP_ERR_NOSUCHNAME : SNMP_ERR_NOCREATION);
        return;
    }
    int32_t v = vb->value.v.i32;
    if (v != 1 && v != 2) {
        testproc_error(pkt, vb, SNMP_ERR_WRONGVALUE);
        return;
    }
    if (snmpAllocatePrivate(SNMP_STEP_TEST, vb, SNMP_KIND_INTEGER, 4) != 0) {
        testproc_error(pkt, vb, SNMP_ERR_RESOURCEUNAVAILABLE);
        return;
    }
    memcpy(vb->priv, &snmpStats.snmpEnableAuthenTraps, 4);
    testproc_good(pkt, vb);
}

void enableSet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    vb->undo = enableUndo;
    __atomic_store_n(&snmpStats.snmpEnableAuthenTraps, (uint32_t)vb->value.v.i32, __ATOMIC_RELAXED);
    setproc_good(pkt, vb);
}

int each(bool add)
{
    SnmpArc oid[kGroupLength + 1];
    memcpy(oid, kGroup, sizeof kGroup);
    int result = 0;
    for (SnmpArc arc = 1; arc <= kEnableAuthenTraps; arc++) {
        if (counterOf(arc) == nullptr)
            continue;
        oid[kGroupLength] = arc;
        if (!add) {
            snmpdLeafRemove(kGroupLength + 1, oid);
            continue;
        }
        SnmpMibLeaf leaf = {};
        leaf.get = snmpGroupGet;
        if (arc == kEnableAuthenTraps) {
            leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_WRITE | SNMP_TAG_INTEGER;
            leaf.test = enableTest;
            leaf.set = enableSet;
        } else {
            leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | SNMP_TAG_COUNTER32;
        }
        int r = snmpdLeafAdd(kGroupLength + 1, oid, &leaf);
        if (r != 0 && r != SNMP_TREE_EEXIST)
            result = -1;
    }
    return result;
}

} // namespace

extern "C" {

int snmpMib2SnmpGroupInit(void) { return each(true); }
int snmpMib2SnmpGroupRemove(void) { return each(false); }

} // extern "C"
