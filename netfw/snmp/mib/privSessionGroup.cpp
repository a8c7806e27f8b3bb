// The steps of the scalar groups whose writes a configuration session carries: instance 0
// only; every var-bind of a group tested in one test session (the group's first leaf before
// the others), then recorded in the agent's session, which the post-set step commits.
#include <string.h>

#include "privCfg.h"
#include "privMib.h"
#include "snmpLeaf.h"
#include "tmLib.h"

namespace priv {
namespace {

const SessionGroup *groupOf(const SnmpVb *vb) { return (const SessionGroup *)vb->leaf.cookie; }

const Leaf *leafOf(const SnmpVb *vb)
{
    const SessionGroup *g = groupOf(vb);
    for (size_t i = 0; i < g->count; i++)
        if (g->leaves[i].arc == vb->lastMatch)
            return &g->leaves[i];
    return nullptr;
}

int call(int step, SnmpPkt *pkt, SnmpVb *vb, void *session)
{
    const Leaf *l = leafOf(vb);
    if (l == nullptr)
        return refuse(step, pkt, vb, kErrParamNotFound);
    if (step >= SNMP_STEP_TEST && step <= SNMP_STEP_SET && l->access == Access::ReadOnly)
        return refuse(step, pkt, vb, kErrParamNotFound);
    return groupOf(vb)->value(step, pkt, vb, *l, session);
}

bool instance0(int tcount, const SnmpArc *tlist) { return tcount == 1 && tlist[0] == 0; }

void answerStep(int step, SnmpPkt *pkt, SnmpVb *vb) { call(step, pkt, vb, nullptr); }

void sessionGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    scalarGetWith(tcount, tlist, pkt, vb, answerStep);
}

void sessionNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    scalarNextWith(tcount, tlist, pkt, vb, answerStep);
}

// The group's first leaf, then the others in list order; after a failure the rest are
// answered with the step's failure so that nothing more of the group is applied.
int runInOrder(int step, SnmpPkt *pkt, SnmpVb *vb, void *session)
{
    SnmpArc first = groupOf(vb)->first;
    SnmpVb *lead = nullptr;
    for (SnmpVb *v = vb; v != nullptr && first != 0; v = v->groupNext)
        if (v->lastMatch == first && lead == nullptr)
            lead = v;
    bool failed = false;
    auto one = [&](SnmpVb *v) {
        if (failed) {
            if (step == SNMP_STEP_TEST)
                testproc_error(pkt, v, SNMP_ERR_GENERR);
            else
                setproc_error(pkt, v, SNMP_ERR_COMMITFAILED);
            return;
        }
        failed = call(step, pkt, v, session) != 0;
    };
    if (lead != nullptr)
        one(lead);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
        if (v != lead)
            one(v);
    return failed ? -1 : 0;
}

void sessionTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    if (!instance0(tcount, tlist)) {
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
            snmpSendTcpTransError(pkt, v, SNMP_STEP_TEST, kErrParamNotFound);
        return;
    }
    if (!groupOf(vb)->sessions) {
        runInOrder(SNMP_STEP_TEST, pkt, vb, nullptr);
        return;
    }
    bool own = false;
    void *session = openTestSession(&own);
    if (session == nullptr) {
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
            testproc_error(pkt, v, SNMP_ERR_GENERR);
        return;
    }
    runInOrder(SNMP_STEP_TEST, pkt, vb, session);
    if (closeTestSession(session, own) != 0 && pkt->errorStatus == 0) {
        pkt->errorStatus = SNMP_ERR_GENERR;
        pkt->errorIndex = (int32_t)vb->place;
    }
}

void sessionSet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    const SessionGroup *g = groupOf(vb);
    if (!g->sessions) {
        runInOrder(SNMP_STEP_SET, pkt, vb, nullptr);
        return;
    }
    if (snmpStartTmSession() != 0) {
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
            setproc_error(pkt, v, g->noAgentSession);
        return;
    }
    if (runInOrder(SNMP_STEP_SET, pkt, vb, pSnmpTmContext) != 0)
        snmpAbortTmSession();
}

uint8_t tagOf(const Leaf &l)
{
    switch (l.kind) {
    case SNMP_KIND_IPADDRESS: return SNMP_TAG_IPADDRESS;
    case SNMP_KIND_COUNTER: return SNMP_TAG_COUNTER32;
    case SNMP_KIND_TIMETICKS: return SNMP_TAG_TIMETICKS;
    case SNMP_KIND_INTEGER: return SNMP_TAG_INTEGER;
    default: return SNMP_TAG_OCTET_STRING;
    }
}

} // namespace

// One var-bind at a time (the engine calls undo so).
void sessionUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    if (snmpAbortTmSession() < 0) {
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
        return;
    }
    const Leaf *l = leafOf(vb);
    if (l == nullptr)
        undoproc_good(pkt, vb);
    else
        groupOf(vb)->value(SNMP_STEP_UNDO, pkt, vb, *l, nullptr);
}

int passed(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    switch (step) {
    case SNMP_STEP_TEST: testproc_good(pkt, vb); break;
    case SNMP_STEP_SET:
        vb->undo = sessionUndo;
        setproc_good(pkt, vb);
        break;
    case SNMP_STEP_UNDO: undoproc_good(pkt, vb); break;
    default: break;
    }
    return 0;
}

int refuse(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t code)
{
    snmpSendTcpTransError(pkt, vb, step, code);
    return -1;
}

int fail(int step, SnmpPkt *pkt, SnmpVb *vb, int status)
{
    switch (step) {
    case SNMP_STEP_GET: getproc_error(pkt, vb, status); break;
    case SNMP_STEP_NEXT: nextproc_no_next(pkt, vb); break;
    case SNMP_STEP_TEST: testproc_error(pkt, vb, status); break;
    case SNMP_STEP_SET: setproc_error(pkt, vb, status); break;
    default: undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED); break;
    }
    return -1;
}

int answerText(SnmpPkt *pkt, SnmpVb *vb, const char *text)
{
    return snmpProcessConstStrLeaf(SNMP_STEP_GET, pkt, vb, text, (uint32_t)strlen(text), SNMP_KIND_TEXT, 0) == 0 ? 0
                                                                                                                 : -1;
}

int registerSessionGroup(const SessionGroup &g)
{
    int r = 0;
    for (size_t i = 0; i < g.count; i++) {
        const Leaf &l = g.leaves[i];
        SnmpMibLeaf leaf = {};
        bool ro = l.access == Access::ReadOnly;
        uint32_t access = ro                              ? SNMP_ACCESS_READ_ONLY
                          : l.access == Access::WriteOnly ? SNMP_ACCESS_WRITE_ONLY
                                                          : SNMP_ACCESS_READ_WRITE;
        leaf.type = SNMP_LEAF | access | tagOf(l);
        leaf.get = sessionGet;
        leaf.next = sessionNext;
        if (!ro) {
            leaf.test = sessionTest;
            leaf.set = sessionSet;
        }
        leaf.cookie = (void *)&g;
        r |= addLeaf(g.oid, g.length, l.arc, leaf);
    }
    return r != 0 ? -1 : 0;
}

} // namespace priv
