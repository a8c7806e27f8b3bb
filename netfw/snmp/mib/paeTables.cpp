// The supplicant's tables of the IEEE 802.1X PAE MIB (1.0.8802.1.1.1): dot1xPaePortTable
// (.1.1.2.1), dot1xSuppConfigTable (.1.3.1.1) and dot1xSuppStatsTable (.1.3.2.1). One row per
// network port, indexed by the port number 1 to the port count; each column a leaf whose value
// is the supplicant's key at the port's index (the row minus one). Writes go through the
// configuration sessions like the configuration group's tables.
#include <stddef.h>

#include "dmKeys0C.h"
#include "dmKeys36.h"
#include "dmLib.h"
#include "iosLib.h"
#include "privCfg.h"
#include "snmpLeaf.h"
#include "snmpMib2.h"

namespace {

struct Column {
    SnmpArc arc;
    uint32_t key; // 0: the row number itself
    uint8_t kind; // SNMP_KIND_*
    uint8_t tag; // the tag answered and written
    bool writable;
    uint16_t size; // byte columns: the value's bytes
};

struct Table {
    const SnmpArc *oid; // the entry, below the MIB
    int length;
    const Column *columns;
    size_t count;
};

constexpr uint8_t I = SNMP_KIND_INTEGER, C = SNMP_KIND_COUNTER, S = SNMP_KIND_STRUCT, U = SNMP_KIND_UNICODE;
constexpr uint8_t TI = SNMP_TAG_INTEGER, TG = SNMP_TAG_GAUGE32, TC = SNMP_TAG_COUNTER32, TO = SNMP_TAG_OCTET_STRING;

constexpr SnmpArc kMib[] = {1, 0, 8802, 1, 1, 1};
constexpr int kMibLength = 6;

constexpr SnmpArc kPortEntry[] = {1, 1, 2, 1};
const Column kPortColumns[] = {
    {1, 0, I, TI, false, 0}, // dot1xPaePortNumber
    {2, cKeyDot1xPaePortProtocolVersion, I, TG, false, 0}, // dot1xPaePortProtocolVersion
    {3, cKeyDot1xPaePortCapabilities, U, TO, false, 1}, // dot1xPaePortCapabilities (BITS)
    {4, cKeyDot1xSuppInitialize, I, TI, true, 0}, // dot1xPaePortInitialize (TruthValue)
};

constexpr SnmpArc kConfigEntry[] = {1, 3, 1, 1};
const Column kConfigColumns[] = {
    {1, cKeyDot1xSuppPaeState, I, TI, false, 0}, // dot1xSuppPaeState
    {2, cKeyDot1xSuppHeldPeriod, I, TG, true, 0}, // dot1xSuppHeldPeriod
    {3, cKeyDot1xSuppAuthPeriod, I, TG, true, 0}, // dot1xSuppAuthPeriod
    {4, cKeyDot1xSuppStartPeriod, I, TG, true, 0}, // dot1xSuppStartPeriod
    {5, cKeyDot1xSuppMaxStart, I, TG, true, 0}, // dot1xSuppMaxStart
};

// dot1xSuppEapolFramesRx to dot1xSuppEapLengthErrorFramesRx: the ten counters in key order.
constexpr SnmpArc kStatsEntry[] = {1, 3, 2, 1};
const Column kStatsColumns[] = {
    {1, cKeyDot1xSuppEapolFramesRx + 0, C, TC, false, 0},      {2, cKeyDot1xSuppEapolFramesRx + 1, C, TC, false, 0},
    {3, cKeyDot1xSuppEapolFramesRx + 2, C, TC, false, 0},      {4, cKeyDot1xSuppEapolFramesRx + 3, C, TC, false, 0},
    {5, cKeyDot1xSuppEapolFramesRx + 4, C, TC, false, 0},      {6, cKeyDot1xSuppEapolFramesRx + 5, C, TC, false, 0},
    {7, cKeyDot1xSuppEapolFramesRx + 6, C, TC, false, 0},      {8, cKeyDot1xSuppEapolFramesRx + 7, C, TC, false, 0},
    {9, cKeyDot1xSuppEapolFramesRx + 8, C, TC, false, 0},      {10, cKeyDot1xSuppEapolFramesRx + 9, C, TC, false, 0},
    {11, cKeyDot1xSuppLastEapolFrameVersion, I, TG, false, 0}, // dot1xSuppLastEapolFrameVersion
    {12, cKeyDot1xSuppLastEapolFrameSource, S, TO, false, 6}, // dot1xSuppLastEapolFrameSource
};

const Table kTables[] = {
    {kPortEntry, 4, kPortColumns, sizeof kPortColumns / sizeof kPortColumns[0]},
    {kConfigEntry, 4, kConfigColumns, sizeof kConfigColumns / sizeof kConfigColumns[0]},
    {kStatsEntry, 4, kStatsColumns, sizeof kStatsColumns / sizeof kStatsColumns[0]},
};

uint32_t portCount() { return dmGetUint32Or(cKeyFpNumberOfPorts, 1, 0); }

const Column *columnOf(const SnmpVb *vb)
{
    const Table *t = (const Table *)vb->leaf.cookie;
    for (size_t i = 0; i < t->count; i++)
        if (t->columns[i].arc == vb->lastMatch)
            return &t->columns[i];
    return nullptr;
}

int paeValue(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t row, void *session)
{
    const Column *c = columnOf(vb);
    bool reading = step == SNMP_STEP_GET || step == SNMP_STEP_NEXT;
    if (c == nullptr || (!reading && !c->writable)) {
        snmpSendTcpTransError(pkt, vb, step, priv::kErrParamNotFound);
        return -1;
    }
    if (c->key == 0) {
        getproc_got_int32(pkt, vb, (int32_t)row);
        return 0;
    }
    if (reading && c->tag == SNMP_TAG_GAUGE32) {
        uint32_t v = 0;
        if (dmGetUint32(c->key, &v, row - 1) < 0) {
            snmpSendDmError(pkt, vb, step);
            return -1;
        }
        getproc_got_uint32(pkt, vb, v, SNMP_TAG_GAUGE32);
        return 0;
    }
    int r =
        priv::serveLeaf(step, pkt, vb, c->key, c->kind, c->size, session, SNMP_MODE_SESSION, priv::tableUndo, row - 1);
    return reading ? r : priv::tableSettled(step, pkt, vb, r);
}

bool inRange(int tcount, const SnmpArc *tlist, uint32_t rows)
{
    return priv::oneRow(tcount, tlist) && tlist[0] <= rows;
}

void paeGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    bool row = inRange(tcount, tlist, portCount());
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (row)
            paeValue(SNMP_STEP_GET, pkt, v, tlist[0], nullptr);
        else
            getproc_nosuchins(pkt, v);
    }
}

void paeNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    uint32_t rows = portCount();
    uint32_t row = priv::nextRow(tcount, tlist, rows);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (row == 0 || row > rows) {
            nextproc_no_next(pkt, v);
            continue;
        }
        nextproc_next_instance(pkt, v, 1, &row);
        paeValue(SNMP_STEP_NEXT, pkt, v, row, nullptr);
    }
}

// A row above the port count is noSuchName; a name that is no row at all, no such key.
void paeTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    if (!priv::oneRow(tcount, tlist)) {
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
            errnoSet(S_dm_NO_KEY);
            snmpSendDmError(pkt, v, SNMP_STEP_TEST);
        }
        return;
    }
    if (tlist[0] > portCount()) {
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
            testproc_error(pkt, v, SNMP_ERR_NOSUCHNAME);
        return;
    }
    priv::testTableGroup(pkt, vb, tlist[0], paeValue);
}

void paeSet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    priv::setTableGroup(pkt, vb, tlist[0], paeValue);
}

} // namespace

int snmpPaeMibInit(void)
{
    int result = 0;
    for (const Table &t : kTables) {
        SnmpArc oid[16];
        int n = 0;
        for (int i = 0; i < kMibLength; i++)
            oid[n++] = kMib[i];
        for (int i = 0; i < t.length; i++)
            oid[n++] = t.oid[i];
        for (size_t i = 0; i < t.count; i++) {
            const Column &c = t.columns[i];
            oid[n] = c.arc;
            SnmpMibLeaf leaf = {};
            leaf.type = SNMP_LEAF | (c.writable ? SNMP_ACCESS_READ_WRITE : SNMP_ACCESS_READ_ONLY) | c.tag;
            leaf.get = paeGet;
            leaf.next = paeNext;
            if (c.writable) {
                leaf.test = paeTest;
                leaf.set = paeSet;
            }
            leaf.cookie = (void *)&t;
            int r = snmpdLeafAdd(n + 1, oid, &leaf);
            if (r != 0 && r != SNMP_TREE_EEXIST)
                result = -1;
        }
    }
    return result;
}
