// The shared routines of the private MIB's scalar groups: instance 0 only; the leaf's row
// chosen by the last arc; the group's value routine called per var-bind with the step.
#include "privMib.h"

#include <stdio.h>
#include <string.h>

#include "dmLib.h"
#include "iosLib.h"
#include "snmpLeaf.h"
#include "sockLib.h"

namespace priv {
namespace {

const Group *groupOf(const SnmpVb *vb) { return (const Group *)vb->leaf.cookie; }

const Leaf *leafOf(const SnmpVb *vb)
{
    const Group *g = groupOf(vb);
    for (size_t i = 0; i < g->count; i++)
        if (g->leaves[i].arc == vb->lastMatch)
            return &g->leaves[i];
    return nullptr;
}

bool instance0(int tcount, const SnmpArc *tlist) { return tcount == 1 && tlist[0] == 0; }

void call(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    const Leaf *l = leafOf(vb);
    if (l == nullptr) {
        noSuchKey(step, pkt, vb);
        return;
    }
    groupOf(vb)->value(step, pkt, vb, *l);
}

void scalarGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    scalarGetWith(tcount, tlist, pkt, vb, call);
}

void scalarNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    scalarNextWith(tcount, tlist, pkt, vb, call);
}

void scalarTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    bool ok = instance0(tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (ok)
            call(SNMP_STEP_TEST, pkt, v);
        else
            noSuchKey(SNMP_STEP_TEST, pkt, v);
    }
}

void scalarSet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
        call(SNMP_STEP_SET, pkt, v);
}

// The engine calls undo for each var-bind it set, one at a time.
void scalarUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { call(SNMP_STEP_UNDO, pkt, vb); }

uint8_t tagOf(const Leaf &l)
{
    switch (l.kind) {
    case SNMP_KIND_COUNTER: return SNMP_TAG_COUNTER32;
    case SNMP_KIND_TIMETICKS: return SNMP_TAG_TIMETICKS;
    case SNMP_KIND_IPADDRESS: return SNMP_TAG_IPADDRESS;
    case SNMP_KIND_TEXT:
    case SNMP_KIND_STRUCT:
    case SNMP_KIND_UNICODE: return SNMP_TAG_OCTET_STRING;
    default: return SNMP_TAG_INTEGER;
    }
}

} // namespace

// Answers each var-bind of the group when the instance is the one, else no such instance.
static void getWhen(bool ok, SnmpPkt *pkt, SnmpVb *vb, StepAnswer answer)
{
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (ok)
            answer(SNMP_STEP_GET, pkt, v);
        else
            getproc_nosuchins(pkt, v);
    }
}

// The single instance row follows a name below it (no instance, or a lower one); after it the
// engine goes on with the next leaf or column.
static void nextTo(SnmpArc row, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb, StepAnswer answer)
{
    const SnmpArc instance[1] = {row};
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (tcount != 0 && tlist[0] >= row) {
            nextproc_no_next(pkt, v);
            continue;
        }
        nextproc_next_instance(pkt, v, 1, instance);
        answer(SNMP_STEP_NEXT, pkt, v);
    }
}

void scalarGetWith(int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb, StepAnswer answer)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    getWhen(instance0(tcount, tlist), pkt, vb, answer);
}

void scalarNextWith(int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb, StepAnswer answer)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    nextTo(0, tcount, tlist, pkt, vb, answer);
}

void rowOneGetWith(int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb, StepAnswer answer)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    getWhen(tcount == 1 && tlist[0] == 1, pkt, vb, answer);
}

void rowOneNextWith(int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb, StepAnswer answer)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    nextTo(1, tcount, tlist, pkt, vb, answer);
}

void noInstanceGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
        getproc_nosuchins(pkt, v);
}

void noInstanceNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
        nextproc_no_next(pkt, v);
}

void managerAddress(const SnmpPkt *pkt, char *text, uint32_t size)
{
    const uint8_t *a = pkt->sender;
    if (a[1] == RTOS_AF_INET6) {
        int n = 0;
        for (int i = 0; i < 8 && n >= 0 && (uint32_t)n < size; i++)
            n += snprintf(text + n, size - (uint32_t)n, i == 0 ? "%x" : ":%x",
                          (unsigned)(a[8 + 2 * i] << 8 | a[9 + 2 * i]));
        return;
    }
    snprintf(text, size, "%u.%u.%u.%u", a[4], a[5], a[6], a[7]);
}

uint32_t managerPort(const SnmpPkt *pkt) { return (uint32_t)(pkt->sender[2] << 8 | pkt->sender[3]); }

uint32_t valueIndex(const SnmpPkt *pkt) { return pkt->priv != nullptr ? *(const uint8_t *)pkt->priv : 0; }

void noSuchKey(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    errnoSet(S_dm_NO_KEY);
    snmpSendDmError(pkt, vb, step);
}

void good(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    switch (step) {
    case SNMP_STEP_TEST: testproc_good(pkt, vb); break;
    case SNMP_STEP_SET:
        vb->undo = scalarUndo;
        setproc_good(pkt, vb);
        break;
    case SNMP_STEP_UNDO: undoproc_good(pkt, vb); break;
    default: break;
    }
}

void serveConst(int step, SnmpPkt *pkt, SnmpVb *vb, int32_t value, int kind)
{
    if (step == SNMP_STEP_GET || step == SNMP_STEP_NEXT)
        snmpProcessConstIntLeaf(step, pkt, vb, (uint32_t)value, kind, 0);
    else
        noSuchKey(step, pkt, vb);
}

int serveLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, uint8_t kind, uint32_t size, void *session, int mode,
              SnmpLeafRoutine undo, uint32_t extra)
{
    bool bytes = kind >= SNMP_KIND_TEXT;
    if (snmpAllocatePrivate(step, vb, kind, bytes ? size + 1 : 4) != 0) {
        errnoSet(S_dm_BAD_PARAM);
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
    if (bytes) {
        uint8_t value[1100];
        uint32_t n = size + 1 < sizeof value ? size + 1 : (uint32_t)sizeof value;
        return snmpProcessStrLeaf(step, pkt, vb, key, value, (uint8_t *)vb->priv, n, undo, kind, session, mode, 0,
                                  extra);
    }
    uint32_t value = 0;
    if (kind == SNMP_KIND_IPADDRESS)
        return snmpProcessIpLeaf(step, pkt, vb, key, &value, (uint32_t *)vb->priv, undo, session, mode, 0, extra);
    return snmpProcessIntLeaf(step, pkt, vb, key, &value, (uint32_t *)vb->priv, undo, kind, session, mode, 0, extra);
}

void serveKey(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &l, int mode)
{
    if (l.access == Access::ReadOnly && step >= SNMP_STEP_TEST) {
        noSuchKey(step, pkt, vb);
        return;
    }
    void *session = nullptr;
    if (mode == SNMP_MODE_SESSION && (step == SNMP_STEP_TEST || step == SNMP_STEP_SET)) {
        if (snmpStartTmSession() != 0) {
            if (step == SNMP_STEP_TEST)
                testproc_error(pkt, vb, SNMP_ERR_GENERR);
            else
                setproc_error(pkt, vb, SNMP_ERR_GENERR);
            return;
        }
        session = pSnmpTmContext;
    }
    if (serveLeaf(step, pkt, vb, l.key, l.kind, l.size, session, mode, scalarUndo, valueIndex(pkt)) == 0)
        good(step, pkt, vb);
}

void requesterText(const SnmpPkt *pkt, char *text, uint32_t size)
{
    if (size == 0)
        return;
    text[0] = 0;
    if (pkt->sender[1] == RTOS_AF_INET || pkt->sender[1] == RTOS_AF_INET6)
        managerAddress(pkt, text, size);
}

int addLeaf(const SnmpArc *below, int length, SnmpArc arc, const SnmpMibLeaf &leaf)
{
    SnmpArc oid[32];
    if (kEntLength + length + 1 > 32)
        return -1;
    memcpy(oid, kEnt, sizeof kEnt);
    memcpy(oid + kEntLength, below, (size_t)length * sizeof(SnmpArc));
    oid[kEntLength + length] = arc;
    int r = snmpdLeafAdd(kEntLength + length + 1, oid, &leaf);
    return r == 0 || r == SNMP_TREE_EEXIST ? 0 : -1;
}

int addReadOnlyLeaf(const SnmpArc *base, int baseLength, std::initializer_list<SnmpArc> below, SnmpArc arc, uint8_t tag,
                    SnmpLeafRoutine get, SnmpLeafRoutine next)
{
    SnmpArc oid[32];
    if (baseLength + (int)below.size() + 1 > 32)
        return -1;
    int n = 0;
    for (int i = 0; i < baseLength; i++)
        oid[n++] = base[i];
    for (SnmpArc a : below)
        oid[n++] = a;
    oid[n++] = arc;
    SnmpMibLeaf leaf = {};
    leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_ONLY | tag;
    leaf.get = get;
    leaf.next = next;
    int r = snmpdLeafAdd(n, oid, &leaf);
    return r == 0 || r == SNMP_TREE_EEXIST ? 0 : -1;
}

int registerGroup(const Group &g)
{
    SnmpArc oid[32];
    if (kEntLength + g.length + 1 > 32)
        return -1;
    memcpy(oid, kEnt, sizeof kEnt);
    memcpy(oid + kEntLength, g.oid, (size_t)g.length * sizeof(SnmpArc));
    int n = kEntLength + g.length + 1;
    int result = 0;
    for (size_t i = 0; i < g.count; i++) {
        const Leaf &l = g.leaves[i];
        oid[n - 1] = l.arc;
        SnmpMibLeaf leaf = {};
        uint32_t access = l.access == Access::ReadOnly    ? SNMP_ACCESS_READ_ONLY
                          : l.access == Access::WriteOnly ? SNMP_ACCESS_WRITE_ONLY
                                                          : SNMP_ACCESS_READ_WRITE;
        leaf.type = SNMP_LEAF | access | tagOf(l);
        leaf.get = scalarGet;
        leaf.next = scalarNext;
        if (l.access != Access::ReadOnly) {
            leaf.test = scalarTest;
            leaf.set = scalarSet;
        }
        leaf.cookie = (void *)&g;
        int r = snmpdLeafAdd(n, oid, &leaf);
        if (r != 0 && r != SNMP_TREE_EEXIST)
            result = -1;
    }
    return result;
}

} // namespace priv
