// The engine's own SNMPv3 scalars: the snmpEngine group (RFC 3411), snmpMPDStats (RFC 3412),
// the context counters (RFC 3413) and usmStats (RFC 3414).
#include <pthread.h>
#include <string.h>

#include <initializer_list>

#include "snmpV3Internal.h"

namespace {

// Stored in each leaf's locator so that the one get routine can tell which value is asked for;
// only K_COUNTER leaves carry a cookie as well.
enum Kind : uint32_t { K_ENGINE_ID = 1, K_BOOTS, K_TIME, K_MAX_SIZE, K_COUNTER };

void scalarGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    // A scalar has the single instance 0, so the bare object or an instance such as .1 gets
    // noSuchInstance.
    if (tcount != 1 || tlist[0] != 0) {
        getproc_nosuchins(pkt, vb);
        return;
    }
    V3Engine e = {};
    v3Engine(&e);
    switch (vb->leaf.locator) {
    case K_ENGINE_ID: getproc_got_string(pkt, vb, e.idLength, e.id, 0, SNMP_TAG_OCTET_STRING); break;
    case K_BOOTS: getproc_got_int32(pkt, vb, (int32_t)e.boots); break;
    case K_TIME: getproc_got_int32(pkt, vb, (int32_t)e.time); break;
    case K_MAX_SIZE: getproc_got_int32(pkt, vb, SNMP_MAX_PACKET); break;
    default:
        // The cookie is the counter's address given to add(), so the value is read at request
        // time, atomically because other threads may be adding to it.
        getproc_got_uint32(pkt, vb, __atomic_load_n((uint32_t *)vb->leaf.cookie, __ATOMIC_RELAXED), SNMP_TAG_COUNTER32);
        break;
    }
}

// The counter stays null for kinds whose value scalarGet finds itself. For K_COUNTER it must
// outlive the leaf, since only its address is kept.
void add(std::initializer_list<SnmpArc> oid, Kind kind, uint8_t tag, uint32_t *counter = nullptr)
{
    SnmpMibLeaf leaf = {};
    leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | tag;
    leaf.get = scalarGet;
    leaf.cookie = counter;
    leaf.locator = kind;
    snmpdLeafAdd((int)oid.size(), oid.begin(), &leaf);
}

void registerScalars()
{
    add({1, 3, 6, 1, 6, 3, 10, 2, 1, 1}, K_ENGINE_ID, SNMP_TAG_OCTET_STRING);
    add({1, 3, 6, 1, 6, 3, 10, 2, 1, 2}, K_BOOTS, SNMP_TAG_INTEGER);
    add({1, 3, 6, 1, 6, 3, 10, 2, 1, 3}, K_TIME, SNMP_TAG_INTEGER);
    add({1, 3, 6, 1, 6, 3, 10, 2, 1, 4}, K_MAX_SIZE, SNMP_TAG_INTEGER);
    SnmpV3Stats &s = snmpV3Stats;
    add({1, 3, 6, 1, 6, 3, 11, 2, 1, 1}, K_COUNTER, SNMP_TAG_COUNTER32, &s.snmpUnknownSecurityModels);
    add({1, 3, 6, 1, 6, 3, 11, 2, 1, 2}, K_COUNTER, SNMP_TAG_COUNTER32, &snmpStats.snmpInvalidMsgs);
    add({1, 3, 6, 1, 6, 3, 11, 2, 1, 3}, K_COUNTER, SNMP_TAG_COUNTER32, &s.snmpUnknownPDUHandlers);
    // These two OIDs have nine arcs instead of ten: the counters sit directly under the group.
    add({1, 3, 6, 1, 6, 3, 12, 1, 4}, K_COUNTER, SNMP_TAG_COUNTER32, &s.snmpUnavailableContexts);
    add({1, 3, 6, 1, 6, 3, 12, 1, 5}, K_COUNTER, SNMP_TAG_COUNTER32, &s.snmpUnknownContexts);
    // The order is the MIB's: index 1, usmStatsNotInTimeWindows, becomes arc 2. usmReport is given
    // the same arcs, so reordering here would make the MIB and the Reports disagree.
    uint32_t *usm[] = {&s.usmStatsUnsupportedSecLevels, &s.usmStatsNotInTimeWindows, &s.usmStatsUnknownUserNames,
                       &s.usmStatsUnknownEngineIDs,     &s.usmStatsWrongDigests,     &s.usmStatsDecryptionErrors};
    for (SnmpArc i = 0; i < 6; i++)
        add({1, 3, 6, 1, 6, 3, 15, 1, 1, i + 1}, K_COUNTER, SNMP_TAG_COUNTER32, usm[i]);
    snmpV3UsmMibRegister();
    snmpV3VacmMibRegister();
}

pthread_once_t g_once = PTHREAD_ONCE_INIT;

} // namespace

// Repeated or concurrent calls register the leaves once; a caller that comes second waits until
// the first run has ended.
void snmpdV3MibRegister(void) { pthread_once(&g_once, registerScalars); }
