// The message processor of SNMPv1 and SNMPv2c: Get, GetNext, GetBulk and the three-phase
// Set over the MIB tree, the answers of the method routines, replies within the sender's
// limit, and the SNMPv1 forms of SNMPv2 results (RFC 3584).
#include <string.h>

#include "snmpV3Internal.h"

namespace {

// Serves one SNMP message from its bytes to the reply. snmpdPktProcess decodes and checks it,
// snmpServe picks runGet, runNext, runBulk or runSet by PDU type, and sendReply encodes the
// result. The run functions find the tree leaves of the var-binds, then call the leaf routines,
// which must answer through the getproc, nextproc, testproc, setproc and undoproc functions before
// they return. They share SnmpPkt and its var-binds: phase selects the routine, claimed and
// groupNext tell which var-binds one call covers, and answer holds the outcome.
enum Phase { PH_NONE = 0, PH_GET = 1, PH_NEXT = 2, PH_TEST = 3, PH_SET = 4, PH_UNDO = 5 };

// ANS_NONE is stored before a routine runs, so finding it afterwards means the routine gave no
// answer. A later answer overwrites an earlier one.
enum Answer {
    ANS_NONE = 0,
    ANS_VALUE, // a value (getproc_got_*)
    ANS_NOSUCHINS,
    ANS_ERROR,
    ANS_GOOD, // done without a value
    ANS_NONEXT,
};

// Only a pending var-bind can be grouped, and runNextRounds keeps asking the tree for as long as
// one is left.
enum State { VB_PENDING = 0, VB_DONE = 1 };

// F_INSIDE: the name asked lies within the leaf, so the arcs after the leaf's OID are an instance.
// F_SKIP: the next tree search starts behind the leaf. F_SETDONE: the set routine succeeded, so a
// rollback has to consider this var-bind.
enum Flags { F_INSIDE = 1, F_SKIP = 2, F_SETDONE = 4 };

// GetNext rounds per request before the engine gives up on a routine that keeps answering.
constexpr int kMaxRounds = 4096;

void setError(SnmpPkt *pkt, SnmpVb *vb, int status)
{
    // A failure reported with status 0 would otherwise leave the packet looking successful.
    if (status == 0)
        status = SNMP_ERR_GENERR;
    if (pkt->phase == PH_UNDO)
        return; // undo failures are judged by the Set itself
    // The first error wins, so the status and index keep naming the same var-bind when more
    // failures follow. Without a var-bind the index is 0, which blames none in particular.
    if (pkt->errorStatus == 0) {
        pkt->errorStatus = status;
        pkt->errorIndex = vb != nullptr ? (int32_t)vb->place : 0;
    }
}

void answerValue(SnmpVb *vb, const SnmpValue &value)
{
    // The var-bind takes over whatever the new value points to. The old value goes first, because
    // a GetNext var-bind can be answered again in a later round.
    snmpValueClear(&vb->value);
    vb->value = value;
    vb->answer = ANS_VALUE;
}

SnmpLeafRoutine routineOf(const SnmpPkt *pkt, const SnmpVb *vb)
{
    // group_by_getproc_and_instance compares these pointers to find var-binds that one call can
    // serve. The undo routine belongs to the var-bind, the other four to its leaf.
    switch (pkt->phase) {
    case PH_GET: return vb->leaf.get;
    case PH_NEXT: return vb->leaf.next;
    case PH_TEST: return vb->leaf.test;
    case PH_SET: return vb->leaf.set;
    case PH_UNDO: return vb->undo;
    default: return nullptr;
    }
}

// The SNMPv1 status of an SNMPv2 status (RFC 3584 4.4); statuses beyond RFC 3416 pass.
int v1Status(int status)
{
    switch (status) {
    case SNMP_ERR_NOACCESS:
    case SNMP_ERR_NOCREATION:
    case SNMP_ERR_AUTHORIZATIONERROR:
    case SNMP_ERR_NOTWRITABLE:
    case SNMP_ERR_INCONSISTENTNAME: return SNMP_ERR_NOSUCHNAME;
    case SNMP_ERR_WRONGTYPE:
    case SNMP_ERR_WRONGLENGTH:
    case SNMP_ERR_WRONGENCODING:
    case SNMP_ERR_WRONGVALUE:
    case SNMP_ERR_INCONSISTENTVALUE: return SNMP_ERR_BADVALUE;
    case SNMP_ERR_RESOURCEUNAVAILABLE:
    case SNMP_ERR_COMMITFAILED:
    case SNMP_ERR_UNDOFAILED: return SNMP_ERR_GENERR;
    // A negative status has no place in a reply and becomes genErr; the statuses SNMPv1 already
    // knows come back unchanged.
    default: return status < 0 ? SNMP_ERR_GENERR : status;
    }
}

bool visible(const SnmpPkt *pkt, const SnmpMibLeaf *leaf)
{
    // A leaf mask of 0 sets no limit; otherwise one common bit is enough. Leaf mask 0x6 against
    // request mask 0x4 leaves 0x4, so the leaf is visible; against 0x1 it leaves 0 and the leaf is
    // hidden.
    return leaf->viewMask == 0 || (leaf->viewMask & pkt->viewMask) != 0;
}

bool writableInView(const SnmpPkt *pkt, const SnmpMibLeaf *leaf)
{
    return leaf->writeMask == 0 || (leaf->writeMask & pkt->viewMask) != 0;
}

// SNMPv3: whether VACM's view of the request holds the name (SNMPv1/v2c: always).
bool inV3View(const SnmpPkt *pkt, const SnmpOid &name)
{
    return pkt->v3 == nullptr || v3InView(pkt->v3->view, name.count, name.arcs);
}

// Filter that runNextRounds hands to snmpTreeNext. Access bit 1 means readable, as bit 2 means
// writable in runSet. The SNMPv3 view is not tested here, since it applies to the full instance
// name, which is known only after the next routine has answered.
int acceptReadable(const SnmpMibLeaf *leaf, void *arg)
{
    const SnmpPkt *pkt = (const SnmpPkt *)arg;
    return (SNMP_LEAF_ACCESS(leaf->type) & 1) && visible(pkt, leaf) ? 1 : 0;
}

// Takes the hit as vb's leaf; the instance is the rest of the name (or none).
int takeLeaf(SnmpVb *vb, const SnmpTreeHit &hit)
{
    // For the name 1.3.6.1.2.1.1.3.0 and a hit of 8 arcs inside the leaf, lastMatch is 3, leafLen
    // is 8 and the instance is the single arc 0. When the hit is a leaf further on, the name
    // itself becomes that leaf's OID and the instance is empty.
    vb->leaf = hit.leaf;
    vb->lastMatch = hit.oid[hit.oidCount - 1];
    vb->leafLen = hit.oidCount;
    uint32_t instCount = 0;
    if (hit.inside) {
        vb->flags |= F_INSIDE;
        instCount = vb->name.count - hit.oidCount;
    } else {
        vb->flags &= ~F_INSIDE;
        if (snmpOidSet(&vb->name, hit.oidCount, hit.oid) != 0)
            return -1;
    }
    snmpdMemoryFree(vb->inst);
    // The instance is a copy of its own because nextproc_next_instance replaces the name, while
    // increasing still needs the instance that was asked. Room for one arc is taken even for an
    // empty instance, so routines get a pointer that is not null.
    vb->inst = (SnmpArc *)snmpdMemoryAlloc(instCount ? instCount * sizeof(SnmpArc) : sizeof(SnmpArc));
    if (vb->inst == nullptr)
        return -1;
    if (instCount)
        memcpy(vb->inst, vb->name.arcs + hit.oidCount, instCount * sizeof(SnmpArc));
    vb->instCount = instCount;
    return 0;
}

// Calls vb's routine of the phase; vb and the var-binds it grouped are then claimed.
void callRoutine(SnmpPkt *pkt, SnmpVb *vb, SnmpLeafRoutine routine)
{
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
        v->answer = ANS_NONE;
    vb->groupNext = nullptr;
    vb->claimed = 1;
    // During this call the routine may link further var-binds behind vb with
    // group_by_getproc_and_instance, which is why callers walk groupNext afterwards instead of
    // looking at vb alone.
    routine(vb->lastMatch, (int)vb->instCount, vb->inst, pkt, vb);
}

// Var-binds that a routine left without an answer.
void checkAnswered(SnmpPkt *pkt, SnmpVb *vb)
{
    // Answers have to be in when the routine returns; nothing waits for a later one. A routine
    // that grouped var-binds must answer each of them, or the request ends with genErr at the
    // first one missed.
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
        if (v->answer == ANS_NONE) {
            snmpdLog(1, "no answer from the routine of var-bind %u\n", (unsigned)v->place);
            v->answer = ANS_ERROR;
            setError(pkt, v, SNMP_ERR_GENERR);
        }
}

// Claims and groups last for one phase or round. Without this reset the set phase would skip every
// var-bind that the test phase had claimed.
void resetRound(SnmpVbList *list)
{
    for (uint32_t i = 0; i < list->count; i++) {
        list->vbs[i].claimed = 0;
        list->vbs[i].groupNext = nullptr;
    }
}

// ---- Get

void runGet(SnmpPkt *pkt)
{
    SnmpVbList *list = &pkt->vbl;
    pkt->phase = PH_GET;
    resetRound(list);
    for (uint32_t i = 0; i < list->count; i++) {
        SnmpVb *vb = &list->vbs[i];
        SnmpTreeHit hit;
        // Done until a leaf is found, so that grouping cannot pick up a var-bind without one.
        vb->state = VB_DONE;
        if (!inV3View(pkt, vb->name) || !snmpTreeFind(vb->name.count, vb->name.arcs, &hit) ||
            !(SNMP_LEAF_ACCESS(hit.leaf.type) & 1) || !visible(pkt, &hit.leaf)) {
            snmpValueClear(&vb->value);
            vb->value.tag = SNMP_TAG_NO_SUCH_OBJECT;
            vb->claimed = 1;
            continue;
        }
        if (takeLeaf(vb, hit) != 0) {
            setError(pkt, vb, SNMP_ERR_GENERR);
            return;
        }
        vb->state = VB_PENDING;
    }
    // Routines run only after all leaves are resolved, because a routine may group var-binds
    // further down the list by their routine and instance.
    for (uint32_t i = 0; i < list->count && pkt->errorStatus == 0; i++) {
        SnmpVb *vb = &list->vbs[i];
        if (vb->claimed)
            continue;
        callRoutine(pkt, vb, vb->leaf.get);
        checkAnswered(pkt, vb);
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
            // A missing instance is the result of this one var-bind and does not fail the request;
            // only the SNMPv1 check below turns it into an error.
            if (v->answer == ANS_NOSUCHINS || v->answer == ANS_NONEXT) {
                snmpValueClear(&v->value);
                v->value.tag = SNMP_TAG_NO_SUCH_INSTANCE;
            }
            v->state = VB_DONE;
        }
    }
    if (pkt->errorStatus != 0 || pkt->version != SNMP_VERSION_1)
        return;
    // SNMPv1 has no exceptions and no Counter64
    for (uint32_t i = 0; i < list->count; i++) {
        // The first such var-bind in list order fails the whole request: with good values at
        // places 1 and 3 and a missing object at 2, the reply is noSuchName with index 2.
        uint8_t tag = list->vbs[i].value.tag;
        if (tag == SNMP_TAG_NO_SUCH_OBJECT || tag == SNMP_TAG_NO_SUCH_INSTANCE || tag == SNMP_TAG_COUNTER64) {
            setError(pkt, &list->vbs[i], SNMP_ERR_NOSUCHNAME);
            return;
        }
    }
}

// ---- GetNext (also each round of GetBulk)

void endOfView(SnmpPkt *pkt, SnmpVb *vb)
{
    // Claimed as well as done, so the calling loop of the same round passes over it. In SNMPv1 the
    // end of the view is an error of the whole request, later versions mark just this var-bind.
    vb->state = VB_DONE;
    vb->claimed = 1;
    if (pkt->version == SNMP_VERSION_1) {
        setError(pkt, vb, SNMP_ERR_NOSUCHNAME);
        return;
    }
    snmpValueClear(&vb->value);
    vb->value.tag = SNMP_TAG_END_OF_MIB_VIEW;
}

// The leaf's next routine when it has none: instance 0 through the get routine.
void defaultNext(SnmpPkt *pkt, SnmpVb *vb)
{
    vb->answer = ANS_NONE;
    vb->groupNext = nullptr;
    vb->claimed = 1;
    // A scalar has the one instance 0, so no name that already carries an instance has a successor
    // in this leaf.
    if ((vb->flags & F_INSIDE) && vb->instCount > 0) {
        vb->answer = ANS_NONEXT;
        return;
    }
    static const SnmpArc zero = 0;
    // The name is completed before the value is fetched. It can fail for lack of memory or too
    // many arcs, and then the get routine must not run.
    nextproc_next_instance(pkt, vb, 1, &zero);
    if (vb->answer == ANS_ERROR)
        return;
    pkt->phase = PH_GET;
    // Grouping is off because in PH_GET it would match var-binds by their get routine and claim
    // some whose names have not been moved to their next instance.
    pkt->groupingOff = 1;
    vb->leaf.get(vb->lastMatch, 1, &zero, pkt, vb);
    pkt->groupingOff = 0;
    pkt->phase = PH_NEXT;
    if (vb->answer == ANS_NOSUCHINS)
        vb->answer = ANS_NONEXT;
}

// Whether vb's answered name lies above the name that was asked.
bool increasing(const SnmpVb *vb)
{
    // The name must still hold the whole leaf OID, or the subtraction below would wrap around.
    if (vb->name.count < vb->leafLen)
        return false;
    if (!(vb->flags & F_INSIDE))
        return true; // the leaf itself follows the asked name
    // With instance 5 asked, an answer of 5 compares equal and fails, while 5.1 and 6 both lie
    // above it and pass.
    return oidcmp2((int)(vb->name.count - vb->leafLen), vb->name.arcs + vb->leafLen, (int)vb->instCount, vb->inst) > 0;
}

// Sets vb up to ask the tree again after its leaf.
int skipLeaf(SnmpVb *vb)
{
    // The name starts with the leaf's OID, so cutting the count is enough and needs no new memory.
    // F_SKIP then keeps the search from finding the same leaf again.
    vb->name.count = vb->leafLen; // the leaf's OID
    vb->flags |= F_SKIP;
    vb->state = VB_PENDING;
    return 0;
}

// The names asked, for the var-binds that reach the end of the view (RFC 3416 4.2.2).
struct AskedNames {
    // Copies are needed because takeLeaf, skipLeaf and the answers all change the name in the
    // var-bind itself.
    SnmpOid *names = nullptr;
    uint32_t count = 0;
    ~AskedNames()
    {
        for (uint32_t i = 0; i < count; i++)
            snmpdMemoryFree(names[i].arcs);
        snmpdMemoryFree(names);
    }
};

void runNextRounds(SnmpPkt *pkt, AskedNames &asked);

void runNext(SnmpPkt *pkt)
{
    SnmpVbList *list = &pkt->vbl;
    AskedNames asked;
    if (list->count > 0) {
        asked.names = (SnmpOid *)snmpdMemoryAlloc(list->count * sizeof(SnmpOid));
        if (asked.names == nullptr) {
            setError(pkt, nullptr, SNMP_ERR_GENERR);
            return;
        }
        // Zeroed before count is set, because the destructor frees the arcs of all count entries
        // even when copying stops halfway.
        memset(asked.names, 0, list->count * sizeof(SnmpOid));
        asked.count = list->count;
    }
    for (uint32_t i = 0; i < list->count; i++) {
        list->vbs[i].state = VB_PENDING;
        list->vbs[i].flags = 0;
        if (snmpOidSet(&asked.names[i], list->vbs[i].name.count, list->vbs[i].name.arcs) != 0) {
            setError(pkt, nullptr, SNMP_ERR_GENERR);
            return;
        }
    }
    runNextRounds(pkt, asked);
}

// Each round resolves the pending var-binds in the tree, calls their routines and judges the
// answers. A var-bind leaves the loop with an accepted value or at the end of the view; otherwise
// its name has moved on and it takes part in the next round. The function returns when a round
// finds nothing pending or an error is set.
void runNextRounds(SnmpPkt *pkt, AskedNames &asked)
{
    SnmpVbList *list = &pkt->vbl;
    for (int round = 0;; round++) {
        pkt->phase = PH_NEXT;
        resetRound(list);
        bool any = false;
        for (uint32_t i = 0; i < list->count; i++) {
            SnmpVb *vb = &list->vbs[i];
            if (vb->state != VB_PENDING) {
                vb->claimed = 1;
                continue;
            }
            any = true;
            SnmpTreeHit hit;
            if (!snmpTreeNext(vb->name.count, vb->name.arcs, (vb->flags & F_SKIP) ? 1 : 0, acceptReadable, pkt, &hit)) {
                // Earlier rounds may have moved the name past several leaves, so the asked one is
                // put back before the var-bind is reported as ended.
                SnmpOid *name = &asked.names[i];
                if (snmpOidSet(&vb->name, name->count, name->arcs) != 0) {
                    setError(pkt, vb, SNMP_ERR_GENERR);
                    return;
                }
                endOfView(pkt, vb);
                if (pkt->errorStatus != 0)
                    return;
                continue;
            }
            vb->flags &= ~F_SKIP;
            if (takeLeaf(vb, hit) != 0) {
                setError(pkt, vb, SNMP_ERR_GENERR);
                return;
            }
        }
        if (!any)
            return;
        // The limit is for the request as a whole, not for one var-bind. Rounds 0 to 4095 may call
        // routines; a request that still had something pending when round 4096 began gets genErr.
        if (round >= kMaxRounds) {
            snmpdLog(1, "GetNext gave up after %d rounds\n", round);
            setError(pkt, nullptr, SNMP_ERR_GENERR);
            return;
        }
        for (uint32_t i = 0; i < list->count && pkt->errorStatus == 0; i++) {
            SnmpVb *vb = &list->vbs[i];
            if (vb->claimed)
                continue;
            if (vb->leaf.next == nullptr)
                defaultNext(pkt, vb);
            else
                callRoutine(pkt, vb, vb->leaf.next);
            checkAnswered(pkt, vb);
            for (SnmpVb *v = vb; v != nullptr && pkt->errorStatus == 0; v = v->groupNext) {
                // A routine may store a value and then call nextproc_good, which overwrites
                // ANS_VALUE with ANS_GOOD, so both stand for an answer to be checked.
                switch (v->answer) {
                case ANS_VALUE:
                case ANS_GOOD:
                    if (!increasing(v)) {
                        snmpdLog(2, "next routine of var-bind %u answered an instance not above the one asked\n",
                                 (unsigned)v->place);
                        // Asking on from an instance that is not higher could go round in circles,
                        // so the rest of the leaf is given up and the search still moves forward.
                        skipLeaf(v);
                    } else if ((pkt->version == SNMP_VERSION_1 && v->value.tag == SNMP_TAG_COUNTER64) ||
                               !inV3View(pkt, v->name)) {
                        v->flags &= ~F_SKIP; // go on from this instance
                        // The name already holds the instance just answered, so the next round
                        // looks for the one after it. SNMPv1 walks step over Counter64 values this
                        // way, and SNMPv3 walks over instances outside the view.
                        v->state = VB_PENDING;
                    } else {
                        v->state = VB_DONE;
                    }
                    break;
                case ANS_NONEXT:
                case ANS_NOSUCHINS: skipLeaf(v); break;
                default: break; // errors end the request
                }
            }
        }
        if (pkt->errorStatus != 0)
            return;
    }
}

// ---- Set

void runSet(SnmpPkt *pkt)
{
    // Runs in phases over the whole list: all names and types are checked, then all test routines
    // run, and only when none reports an error does the first set routine run. A refused request
    // has therefore called no set routine.
    SnmpVbList *list = &pkt->vbl;
    pkt->phase = PH_TEST;
    resetRound(list);
    for (uint32_t i = 0; i < list->count; i++) {
        SnmpVb *vb = &list->vbs[i];
        SnmpTreeHit hit;
        // The order of the checks decides which status is reported. A readable object that is not
        // writable gives notWritable even if the type is wrong too, because the type is compared
        // last.
        if (!inV3View(pkt, vb->name)) {
            setError(pkt, vb, SNMP_ERR_NOACCESS);
            return;
        }
        if (!snmpTreeFind(vb->name.count, vb->name.arcs, &hit)) {
            setError(pkt, vb, SNMP_ERR_NOTWRITABLE);
            return;
        }
        if (!visible(pkt, &hit.leaf)) {
            setError(pkt, vb, SNMP_ERR_NOACCESS);
            return;
        }
        if (!(SNMP_LEAF_ACCESS(hit.leaf.type) & 2) || !writableInView(pkt, &hit.leaf)) {
            setError(pkt, vb, SNMP_ERR_NOTWRITABLE);
            return;
        }
        uint8_t tag = (uint8_t)SNMP_LEAF_TAG(hit.leaf.type);
        if (tag != SNMP_TAG_ANY && tag != vb->value.tag) {
            setError(pkt, vb, SNMP_ERR_WRONGTYPE);
            return;
        }
        if (takeLeaf(vb, hit) != 0) {
            setError(pkt, vb, SNMP_ERR_RESOURCEUNAVAILABLE);
            return;
        }
    }
    for (uint32_t i = 0; i < list->count && pkt->errorStatus == 0; i++) {
        SnmpVb *vb = &list->vbs[i];
        if (vb->claimed)
            continue;
        callRoutine(pkt, vb, vb->leaf.test);
        checkAnswered(pkt, vb);
    }
    if (pkt->errorStatus != 0)
        return;

    pkt->phase = PH_SET;
    resetRound(list);
    bool failed = false;
    // Stops after the first call that fails; set routines further down the list are not called and
    // need no undo.
    for (uint32_t i = 0; i < list->count && !failed; i++) {
        SnmpVb *vb = &list->vbs[i];
        if (vb->claimed)
            continue;
        callRoutine(pkt, vb, vb->leaf.set);
        checkAnswered(pkt, vb);
        for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
            // Marked one by one, since within a group some var-binds may have succeeded and others
            // not. Only the marked ones are rolled back.
            if (v->answer == ANS_GOOD || v->answer == ANS_VALUE)
                v->flags |= F_SETDONE;
            else
                failed = true;
        }
    }
    // A set answer such as no such instance counts as failed but records no status, and
    // commitFailed fills that gap. A status given by the routine itself is kept.
    if (failed || pkt->errorStatus != 0) {
        if (pkt->errorStatus == 0)
            setError(pkt, nullptr, SNMP_ERR_COMMITFAILED);
        // In this phase setError records nothing, so the error that caused the rollback stays in
        // the reply while the undo routines report their own results through the answer.
        pkt->phase = PH_UNDO;
        pkt->groupingOff = 1;
        bool undoFailed = false;
        // Backwards through the list, so that changes which build on earlier ones are taken back
        // first. Grouping is off and each var-bind is undone by a call of its own.
        for (uint32_t i = list->count; i > 0; i--) {
            SnmpVb *vb = &list->vbs[i - 1];
            if (!(vb->flags & F_SETDONE) || vb->undo == nullptr)
                continue;
            vb->answer = ANS_NONE;
            vb->groupNext = nullptr;
            vb->undo(vb->lastMatch, (int)vb->instCount, vb->inst, pkt, vb);
            if (vb->answer != ANS_GOOD) {
                snmpdLog(1, "undo of var-bind %u failed\n", (unsigned)vb->place);
                undoFailed = true;
            }
        }
        pkt->groupingOff = 0;
        pkt->phase = PH_SET;
        // A failed undo replaces the original error, because the values are now neither the old
        // set nor the new one; index 0 names no var-bind.
        if (undoFailed) {
            pkt->errorStatus = SNMP_ERR_UNDOFAILED;
            pkt->errorIndex = 0;
        }
        return;
    }
    SnmpPostSetHook hook = snmpHookPostSet();
    if (hook != nullptr) {
        // The hook runs only after a complete Set. A nonzero result turns the reply into genErr,
        // but the values stay set, since no undo follows.
        int rc = hook(pkt);
        if (rc != 0 && pkt->errorStatus == 0) {
            pkt->errorStatus = SNMP_ERR_GENERR;
            pkt->errorIndex = 0;
        }
    }
}

// ---- replies

uint32_t replyLimit(const uint8_t *sender)
{
    // Byte 1 of the address is its family. A message without a sender address leaves the zeroed
    // copy in the packet, whose family 0 takes the default limit.
    switch (sender[1]) {
    case 2: // IPv4
    case 28: return 1447; // IPv6
    case 23: return 1448; // IPX
    case 16: return 586; // AppleTalk
    case 11: return 1490; // link level: an 802.3 frame's 1500 bytes less 802.2's 3 and a 7-byte lead
    default: return SNMP_MAX_REPLY;
    }
}

void countOutStatus(int status)
{
    // sendReply calls this with the status as sent, after the SNMPv1 mapping and a change to
    // tooBig. Statuses that only SNMPv2 has are not counted here.
    switch (status) {
    case SNMP_ERR_TOOBIG: snmpdStatInc(&snmpStats.snmpOutTooBigs); break;
    case SNMP_ERR_NOSUCHNAME: snmpdStatInc(&snmpStats.snmpOutNoSuchNames); break;
    case SNMP_ERR_BADVALUE: snmpdStatInc(&snmpStats.snmpOutBadValues); break;
    case SNMP_ERR_GENERR: snmpdStatInc(&snmpStats.snmpOutGenErrs); break;
    default: break;
    }
}

void countInStatus(int status)
{
    switch (status) {
    case SNMP_ERR_TOOBIG: snmpdStatInc(&snmpStats.snmpInTooBigs); break;
    case SNMP_ERR_NOSUCHNAME: snmpdStatInc(&snmpStats.snmpInNoSuchNames); break;
    case SNMP_ERR_BADVALUE: snmpdStatInc(&snmpStats.snmpInBadValues); break;
    case SNMP_ERR_READONLY: snmpdStatInc(&snmpStats.snmpInReadOnlys); break;
    case SNMP_ERR_GENERR: snmpdStatInc(&snmpStats.snmpInGenErrs); break;
    default: break;
    }
}

// Replaces the packet's var-binds by the request's own (error replies).
int requestVbs(SnmpPkt *pkt, const uint8_t *bytes, uint32_t length)
{
    // The names and values may have changed while the request was served, so they are decoded
    // afresh. For SNMPv3 the source is the PDU recorded in pkt->v3, not the message as a whole.
    snmpVbListClear(&pkt->vbl);
    if (pkt->v3 != nullptr)
        return snmpPduDecodeVbs(pkt->v3->pdu, pkt->v3->pduLength, &pkt->vbl);
    return snmpMsgDecodeVbs(bytes, length, &pkt->vbl);
}

struct Delivery {
    const uint8_t *bytes;
    uint32_t length;
    const void *sender;
    const void *local;
};

// Encodes the packet as a response and sends it, falling back to smaller replies when it exceeds
// replyLimit. Returns 0 only when the write was accepted. It overwrites pduType, so anything that
// depends on the request's type must be settled before the call.
int sendReply(SnmpPkt *pkt, const Delivery &d)
{
    pkt->pduType = SNMP_PDU_RESPONSE;
    if (pkt->errorStatus != 0) {
        if (pkt->version == SNMP_VERSION_1)
            pkt->errorStatus = v1Status(pkt->errorStatus);
        // An error reply carries the request's var-binds and no partial results. If they cannot be
        // decoded again, the list is emptied and the index reset, as it would point at nothing.
        if (requestVbs(pkt, d.bytes, d.length) != 0) {
            snmpVbListClear(&pkt->vbl);
            pkt->errorStatus = SNMP_ERR_GENERR;
            pkt->errorIndex = 0;
        }
    } else {
        pkt->errorIndex = 0;
    }
    uint8_t *out = (uint8_t *)snmpdMemoryAlloc(pkt->replyLimit);
    if (out == nullptr) {
        snmpdLog(1, "no memory for a reply\n");
        return -1;
    }
    uint32_t n = snmpMsgEncode(pkt, out, pkt->replyLimit);
    if (n == 0) {
        // tooBig: SNMPv1 keeps the request's var-binds when they fit, SNMPv2 sends none
        pkt->errorStatus = SNMP_ERR_TOOBIG;
        pkt->errorIndex = 0;
        if (pkt->version == SNMP_VERSION_1 && requestVbs(pkt, d.bytes, d.length) == 0)
            n = snmpMsgEncode(pkt, out, pkt->replyLimit);
        // Last attempt, with an empty list. SNMPv2 comes here directly; SNMPv1 comes here when
        // even its own var-binds are too large or cannot be decoded.
        if (n == 0) {
            snmpVbListClear(&pkt->vbl);
            n = snmpMsgEncode(pkt, out, pkt->replyLimit);
        }
    }
    int rc = -1;
    if (n == 0) {
        snmpdStatInc(&snmpStats.snmpSilentDrops);
        snmpdLog(1, "reply does not fit even as tooBig\n");
    } else if (snmpIoWrite(pkt->cookie, out, (int)n, d.sender, d.local) >= 0) {
        snmpdStatInc(&snmpStats.snmpOutPkts);
        snmpdStatInc(&snmpStats.snmpOutGetResponses);
        countOutStatus(pkt->errorStatus);
        snmpdLog(3, "reply of %u bytes sent\n", (unsigned)n);
        rc = 0;
    } else {
        snmpdLog(2, "reply not sent\n");
    }
    snmpdMemoryFree(out);
    return rc;
}

// ---- GetBulk

// Moves vb's name and value to the end of out; false when it does not fit.
bool appendFitting(SnmpPkt *pkt, SnmpVbList *out, uint32_t *capacity, uint32_t *vbBytes, SnmpVb *vb)
{
    // The size is tested for the whole message with this var-bind added, so the header counts
    // against the limit too. False also comes back when the array cannot grow, and runBulk then
    // ends the reply with what it has.
    uint32_t n = snmpVbSize(vb);
    if (n == 0 || snmpMsgSize(pkt, *vbBytes + n) > pkt->replyLimit)
        return false;
    if (out->count == *capacity) {
        // Capacity goes 16, 32, 64 and so on. The entries are copied as raw bytes and only the old
        // array is freed, because the copies now own the names and values.
        uint32_t cap = *capacity ? *capacity * 2 : 16;
        SnmpVb *vbs = (SnmpVb *)snmpdMemoryAlloc(cap * sizeof(SnmpVb));
        if (vbs == nullptr)
            return false;
        memset(vbs, 0, cap * sizeof(SnmpVb));
        if (out->count)
            memcpy(vbs, out->vbs, out->count * sizeof(SnmpVb));
        snmpdMemoryFree(out->vbs);
        out->vbs = vbs;
        *capacity = cap;
    }
    SnmpVb *to = &out->vbs[out->count++];
    memset(to, 0, sizeof *to);
    // The pointers move over and the source is blanked, so clearing the round's list later does
    // not free memory that the reply still uses.
    to->name = vb->name;
    to->value = vb->value;
    vb->name.arcs = nullptr;
    vb->name.count = 0;
    memset(&vb->value, 0, sizeof vb->value);
    vb->value.tag = SNMP_TAG_NULL;
    *vbBytes += n;
    return true;
}

// Builds the reply from repeated runNext passes, each over a temporary list put in pkt->vbl. With
// 5 var-binds, 2 non-repeaters and 3 repetitions, the first pass serves all 5 and two more serve
// the last 3, giving up to 2 + 3 * 3 = 11 var-binds. With 0 repetitions only the 2 non-repeaters
// are served.
void runBulk(SnmpPkt *pkt)
{
    // The request's list is taken out of the packet, since runNext works on pkt->vbl; it is freed
    // at the end on success and on error.
    SnmpVbList request = pkt->vbl;
    pkt->vbl.count = 0;
    pkt->vbl.vbs = nullptr;
    uint32_t count = request.count;
    uint32_t nonRep = (uint32_t)pkt->nonRepeaters < count ? (uint32_t)pkt->nonRepeaters : count;
    uint32_t rep = count - nonRep;
    uint32_t maxRep = (uint32_t)pkt->maxRepetitions;

    SnmpVbList out = {0, nullptr};
    uint32_t capacity = 0, vbBytes = 0;
    // sizes are those of the reply
    int savedType = pkt->pduType;
    // appendFitting measures with snmpMsgSize, which is given the packet, so the type must be the
    // reply's while results are collected.
    pkt->pduType = SNMP_PDU_RESPONSE;
    bool full = false;

    // the first pass serves the non-repeaters and the first repetition
    uint32_t first = maxRep > 0 ? count : nonRep;
    SnmpVbList round;
    if (snmpVbListAlloc(&round, first) != 0) {
        setError(pkt, nullptr, SNMP_ERR_GENERR);
        goto done;
    }
    for (uint32_t i = 0; i < first; i++) {
        round.vbs[i].place = i + 1;
        if (snmpOidSet(&round.vbs[i].name, request.vbs[i].name.count, request.vbs[i].name.arcs) != 0) {
            snmpVbListClear(&round);
            setError(pkt, nullptr, SNMP_ERR_GENERR);
            goto done;
        }
    }
    for (uint32_t r = 0;; r++) {
        pkt->vbl = round;
        runNext(pkt);
        round = pkt->vbl;
        pkt->vbl.count = 0;
        pkt->vbl.vbs = nullptr;
        if (pkt->errorStatus != 0) {
            snmpVbListClear(&round);
            goto done;
        }
        // names of the next repetition, before the values move out
        SnmpVbList nextRound = {0, nullptr};
        bool allEnded = true;
        // The first pass has the non-repeaters in front, so its repeaters start at nonRep; later
        // passes hold repeaters alone and start at 0.
        uint32_t base = r == 0 ? nonRep : 0;
        if (r + 1 < maxRep && rep > 0) {
            if (snmpVbListAlloc(&nextRound, rep) != 0) {
                snmpVbListClear(&round);
                setError(pkt, nullptr, SNMP_ERR_GENERR);
                goto done;
            }
            for (uint32_t j = 0; j < rep; j++) {
                SnmpVb *from = &round.vbs[base + j];
                SnmpVb *to = &nextRound.vbs[j];
                // The place stays that of the request's var-bind, so an error in a later
                // repetition still gets an index the sender knows: with 2 non-repeaters the first
                // repeater is always 3.
                to->place = nonRep + j + 1;
                if (snmpOidSet(&to->name, from->name.count, from->name.arcs) != 0) {
                    snmpVbListClear(&nextRound);
                    snmpVbListClear(&round);
                    setError(pkt, nullptr, SNMP_ERR_GENERR);
                    goto done;
                }
            }
        }
        for (uint32_t j = 0; j < round.count; j++) {
            // Only repeaters can keep the loop going. One that still has a value is enough for
            // another pass; when all have ended, more passes would only repeat endOfMibView.
            if (j >= base && round.vbs[j].value.tag != SNMP_TAG_END_OF_MIB_VIEW)
                allEnded = false;
            // Once one var-bind does not fit, no later one is tried even if it is smaller, so the
            // reply is an unbroken beginning of the full result.
            if (!full && !appendFitting(pkt, &out, &capacity, &vbBytes, &round.vbs[j]))
                full = true;
        }
        snmpVbListClear(&round);
        if (full || allEnded || nextRound.count == 0) {
            snmpVbListClear(&nextRound);
            break;
        }
        // a var-bind at the end of the view asks again from the same name and ends again
        round = nextRound;
    }
done:
    // snmpServe looks at pduType again after this function, to see that a reply is due and which
    // var-binds to count, so the request's type is put back.
    pkt->pduType = savedType;
    snmpVbListClear(&request);
    if (pkt->errorStatus != 0) {
        snmpVbListClear(&out);
        return;
    }
    pkt->vbl = out;
}

} // namespace

// ---- answers

void getproc_got_int32(SnmpPkt *, SnmpVb *vb, int32_t value)
{
    SnmpValue v = {};
    v.tag = SNMP_TAG_INTEGER;
    v.v.i32 = value;
    answerValue(vb, v);
}

void getproc_got_uint32(SnmpPkt *pkt, SnmpVb *vb, uint32_t value, uint8_t tag)
{
    // Only the four types that travel as unsigned 32-bit values are taken; another tag is an error
    // of the routine and gives genErr.
    if (tag != SNMP_TAG_COUNTER32 && tag != SNMP_TAG_GAUGE32 && tag != SNMP_TAG_TIMETICKS &&
        tag != SNMP_TAG_UINTEGER32) {
        getproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    SnmpValue v = {};
    v.tag = tag;
    v.v.u32 = value;
    answerValue(vb, v);
}

void getproc_got_uint64(SnmpPkt *, SnmpVb *vb, uint64_t value)
{
    SnmpValue v = {};
    v.tag = SNMP_TAG_COUNTER64;
    v.v.u64 = value;
    answerValue(vb, v);
}

// With dynamic set, the buffer belongs to the engine from this call on, also when the call ends in
// an error, so it must come from snmpdMemoryAlloc and the routine must not touch it again. Without
// it the bytes are copied and the buffer stays the caller's.
void getproc_got_string(SnmpPkt *pkt, SnmpVb *vb, uint32_t length, uint8_t *buffer, int dynamic, uint8_t tag)
{
    if (tag == SNMP_TAG_IPADDRESS && length == 4 && buffer != nullptr) {
        SnmpValue v = {};
        v.tag = tag;
        memcpy(v.v.ip, buffer, 4);
        if (dynamic)
            snmpdMemoryFree(buffer);
        answerValue(vb, v);
        return;
    }
    // An IpAddress whose length is not 4 ends here as well. A null buffer is allowed only for an
    // empty string.
    if ((tag != SNMP_TAG_OCTET_STRING && tag != SNMP_TAG_OPAQUE) || (buffer == nullptr && length != 0)) {
        if (dynamic)
            snmpdMemoryFree(buffer);
        getproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    SnmpValue v = {};
    v.tag = tag;
    v.v.str.length = length;
    if (dynamic && buffer != nullptr) {
        v.v.str.bytes = buffer;
    } else {
        v.v.str.bytes = (uint8_t *)snmpdMemoryAlloc(length + 1);
        if (v.v.str.bytes == nullptr) {
            getproc_error(pkt, vb, SNMP_ERR_GENERR);
            return;
        }
        if (length)
            memcpy(v.v.str.bytes, buffer, length);
        // The copy gets a zero byte behind its length, which is not counted; a buffer taken over
        // is left as it came.
        v.v.str.bytes[length] = 0;
    }
    answerValue(vb, v);
}

void getproc_got_ip_address(SnmpPkt *, SnmpVb *vb, uint32_t address)
{
    SnmpValue v = {};
    v.tag = SNMP_TAG_IPADDRESS;
    memcpy(v.v.ip, &address, 4);
    answerValue(vb, v);
}

void getproc_got_object_id(SnmpPkt *pkt, SnmpVb *vb, int count, SnmpArc *arcs, int dynamic)
{
    SnmpValue v = {};
    v.tag = SNMP_TAG_OBJECT_ID;
    // An OID for which berOidSize gives 0 is refused now, so that the error names this var-bind
    // instead of appearing while the reply is encoded. As with strings, dynamic arcs are released
    // here too.
    if (count < 0 || count > SNMP_MAX_OID_ARCS || (count > 0 && arcs == nullptr) ||
        berOidSize((uint32_t)count, arcs) == 0) {
        if (dynamic)
            snmpdMemoryFree(arcs);
        getproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    if (dynamic && arcs != nullptr) {
        v.v.oid.arcs = arcs;
        v.v.oid.count = (uint32_t)count;
    } else if (snmpOidSet(&v.v.oid, (uint32_t)count, arcs) != 0) {
        getproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    answerValue(vb, v);
}

void getproc_got_empty(SnmpPkt *, SnmpVb *vb)
{
    SnmpValue v = {};
    v.tag = SNMP_TAG_NULL;
    answerValue(vb, v);
}

// The phase decides the meaning: runGet reports noSuchInstance, GetNext goes on behind the leaf,
// and in the set phase it counts as a failure.
void getproc_nosuchins(SnmpPkt *, SnmpVb *vb) { vb->answer = ANS_NOSUCHINS; }

void getproc_error(SnmpPkt *pkt, SnmpVb *vb, int status)
{
    vb->answer = ANS_ERROR;
    setError(pkt, vb, status);
}

void getproc_good(SnmpPkt *, SnmpVb *vb) { vb->answer = ANS_GOOD; }

// Replaces the instance part of the name and leaves the answer alone, so a next routine must also
// give a value. The order of the two calls does not matter.
void nextproc_next_instance(SnmpPkt *pkt, SnmpVb *vb, int count, const SnmpArc *arcs)
{
    if (count <= 0)
        return;
    // The leaf's arcs are read from the current name, which must still hold all of them; the sum
    // is checked against the OID limit before any memory is taken.
    uint32_t total = vb->leafLen + (uint32_t)count;
    if (total > SNMP_MAX_OID_ARCS || vb->leafLen > vb->name.count || arcs == nullptr) {
        nextproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    SnmpArc *a = (SnmpArc *)snmpdMemoryAlloc(total * sizeof(SnmpArc));
    if (a == nullptr) {
        nextproc_error(pkt, vb, SNMP_ERR_GENERR);
        return;
    }
    memcpy(a, vb->name.arcs, vb->leafLen * sizeof(SnmpArc));
    memcpy(a + vb->leafLen, arcs, (uint32_t)count * sizeof(SnmpArc));
    snmpdMemoryFree(vb->name.arcs);
    vb->name.arcs = a;
    vb->name.count = total;
}

void nextproc_no_next(SnmpPkt *, SnmpVb *vb) { vb->answer = ANS_NONEXT; }
void nextproc_good(SnmpPkt *, SnmpVb *vb) { vb->answer = ANS_GOOD; }
void nextproc_error(SnmpPkt *pkt, SnmpVb *vb, int status) { getproc_error(pkt, vb, status); }
void testproc_good(SnmpPkt *, SnmpVb *vb) { vb->answer = ANS_GOOD; }
void testproc_error(SnmpPkt *pkt, SnmpVb *vb, int status) { getproc_error(pkt, vb, status); }
void setproc_good(SnmpPkt *, SnmpVb *vb) { vb->answer = ANS_GOOD; }
void setproc_error(SnmpPkt *pkt, SnmpVb *vb, int status) { getproc_error(pkt, vb, status); }
void undoproc_good(SnmpPkt *, SnmpVb *vb) { vb->answer = ANS_GOOD; }
void undoproc_error(SnmpPkt *pkt, SnmpVb *vb, int status) { getproc_error(pkt, vb, status); }

// Called by a routine to let one call serve several var-binds. It appends to vb's chain the later
// var-binds that have the same routine in this phase and the same instance, such as several
// columns of one row. It does nothing while groupingOff is set, and the routine must then answer
// each var-bind of the chain.
void group_by_getproc_and_instance(SnmpPkt *pkt, SnmpVb *vb, int tcount, const SnmpArc *tlist)
{
    if (pkt == nullptr || vb == nullptr || pkt->groupingOff)
        return;
    SnmpVbList *list = &pkt->vbl;
    // The search below steps through the array from vb, so vb has to be an element of the packet's
    // own list.
    if (vb < list->vbs || vb >= list->vbs + list->count)
        return;
    SnmpLeafRoutine routine = routineOf(pkt, vb);
    if (routine == nullptr)
        return;
    SnmpVb *tail = vb;
    while (tail->groupNext != nullptr)
        tail = tail->groupNext;
    // Starting behind vb is enough, because the run functions walk the list upwards and everything
    // before vb is already claimed.
    for (SnmpVb *v = vb + 1; v < list->vbs + list->count; v++) {
        if (v->claimed || v->state != VB_PENDING || routineOf(pkt, v) != routine)
            continue;
        if (v->instCount != (uint32_t)tcount ||
            (tcount > 0 && memcmp(v->inst, tlist, (uint32_t)tcount * sizeof(SnmpArc)) != 0))
            continue;
        // The claim keeps the outer loop from calling the routine again for this var-bind, and the
        // cleared answer lets checkAnswered notice if it is left out.
        v->claimed = 1;
        v->answer = ANS_NONE;
        v->groupNext = nullptr;
        tail->groupNext = v;
        tail = v;
    }
}

// Despite its name this records no error status: the whole chain is marked as having no next
// instance, and GetNext goes on behind the leaf.
void snmpNextError(SnmpPkt *, SnmpVb *vb)
{
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
        v->answer = ANS_NONEXT;
}

// ---- the message

int snmpReplyError(SnmpPkt *pkt, const uint8_t *bytes, uint32_t length, int status)
{
    Delivery d = {bytes, length, pkt->sender, pkt->local};
    // Answers without serving the request; index 0 goes out, and sendReply fills in the request's
    // var-binds.
    pkt->errorStatus = status;
    pkt->errorIndex = 0;
    return sendReply(pkt, d);
}

int snmpServe(SnmpPkt *pkt, const uint8_t *bytes, uint32_t length)
{
    int result = -1;
    Delivery d = {bytes, length, pkt->sender, pkt->local};
    // Taken before the request is served, because runBulk replaces the list and its length is then
    // that of the reply.
    uint32_t vars = pkt->vbl.count;
    switch (pkt->pduType) {
    case SNMP_PDU_GET:
        snmpdStatInc(&snmpStats.snmpInGetRequests);
        runGet(pkt);
        break;
    case SNMP_PDU_GETNEXT:
        snmpdStatInc(&snmpStats.snmpInGetNexts);
        runNext(pkt);
        break;
    case SNMP_PDU_GETBULK: runBulk(pkt); break;
    case SNMP_PDU_SET:
        snmpdStatInc(&snmpStats.snmpInSetRequests);
        runSet(pkt);
        break;
    case SNMP_PDU_RESPONSE: {
        snmpdStatInc(&snmpStats.snmpInGetResponses);
        countInStatus(pkt->errorStatus);
        SnmpInformReply reply = snmpHookInformReply();
        if (reply != nullptr)
            reply(pkt->requestId);
        result = 0;
        break;
    }
    case SNMP_PDU_TRAP:
    case SNMP_PDU_TRAP2:
        snmpdStatInc(&snmpStats.snmpInTraps);
        result = 0;
        break;
    default: // Inform and Report: this engine receives no notifications
        result = 0;
        break;
    }
    bool request = pkt->pduType == SNMP_PDU_GET || pkt->pduType == SNMP_PDU_GETNEXT ||
                   pkt->pduType == SNMP_PDU_GETBULK || pkt->pduType == SNMP_PDU_SET;
    if (request) {
        if (pkt->errorStatus == 0) {
            uint32_t *total =
                pkt->pduType == SNMP_PDU_SET ? &snmpStats.snmpInTotalSetVars : &snmpStats.snmpInTotalReqVars;
            // GetBulk counts the var-binds it returns, the other requests those they asked for. A
            // request that ended in an error adds nothing to either total.
            uint32_t served = pkt->pduType == SNMP_PDU_GETBULK ? pkt->vbl.count : vars;
            __atomic_fetch_add(total, served, __ATOMIC_RELAXED);
        }
        pkt->phase = PH_NONE;
        result = sendReply(pkt, d);
    }
    return result;
}

// Entry point for one received message. Returns 0 when a reply was sent or a message that needs
// none was taken in, and -1 when it was dropped, refused or not answered; the SNMPv3 path returns
// its own result.
int snmpdPktProcess(int length, const uint8_t *bytes, const void *sender, const void *local, void *cookie)
{
    snmpdStatInc(&snmpStats.snmpInPkts);
    if (bytes == nullptr || length <= 0 || length > SNMP_MAX_PACKET) {
        snmpdStatInc(&snmpStats.snmpInASNParseErrs);
        snmpdLog(2, "message of %d bytes dropped\n", length);
        return -1;
    }
    SnmpPkt pkt;
    memset(&pkt, 0, sizeof pkt);
    // All bits set, so every nonzero leaf mask matches until something narrows it.
    pkt.viewMask = 0xFFFFFFFFu;
    pkt.cookie = cookie;
    // The first 28 is the IPv6 address family in byte 1, the second the size of an IPv6 socket
    // address. For any other family 16 bytes are read, so the caller's buffer must hold at least
    // that many.
    if (sender != nullptr)
        memcpy(pkt.sender, sender, ((const uint8_t *)sender)[1] == 28 ? 28 : 16);
    if (local != nullptr)
        memcpy(pkt.local, local, ((const uint8_t *)local)[1] == 28 ? 28 : 16);
    pkt.replyLimit = replyLimit(pkt.sender);

    if (snmpMsgVersion(bytes, (uint32_t)length) == SNMP_VERSION_3) {
        pkt.version = SNMP_VERSION_3;
        int result = snmpV3PktProcess(&pkt, bytes, (uint32_t)length);
        SnmpPrivRelease release = snmpHookPrivRelease();
        if (release != nullptr)
            release(&pkt);
        snmpPktClear(&pkt);
        return result;
    }
    int rc = snmpMsgDecode(bytes, (uint32_t)length, &pkt);
    if (rc != SNMP_DECODE_OK) {
        snmpPktClear(&pkt);
        if (rc == SNMP_DECODE_VERSION) {
            snmpdStatInc(&snmpStats.snmpInBadVersions);
            snmpdLog(2, "message of another version dropped\n");
        } else {
            snmpdStatInc(&snmpStats.snmpInASNParseErrs);
            snmpdLog(2, "malformed message dropped\n");
        }
        return -1;
    }
    SnmpCommunityValidate validate = snmpHookCommunity();
    // With no community check installed every SNMPv1 and SNMPv2c message is refused; a nonzero
    // result of the check refuses it as well.
    int refused = validate == nullptr ? 1 : validate(&pkt, sender, local);
    int result = -1;
    if (refused)
        snmpdLog(3, "message refused by the community check\n");
    else
        result = snmpServe(&pkt, bytes, (uint32_t)length);
    SnmpPrivRelease release = snmpHookPrivRelease();
    // Runs before snmpPktClear, while the packet's contents are still there for the hook. Refused
    // messages pass through it too, those that failed to decode do not.
    if (release != nullptr)
        release(&pkt);
    snmpPktClear(&pkt);
    return result;
}
