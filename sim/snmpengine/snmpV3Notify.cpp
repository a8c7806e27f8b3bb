// SNMPv3 notifications (RFC 3413 3.3): the notify entries select targets by tag, each target's
// parameters name the USM user and level. This engine is authoritative for its traps; for its
// informs the receiver is (RFC 3414 4), so its engine ID and clock are discovered first and
// each inform waits for its Response, sent again on the target's time-out.
#include <string.h>

#include <openssl/crypto.h>

#include "iosLib.h"
#include "vslTaskLib.h"

#include "snmpV3Internal.h"

namespace {

// sysUpTime.0 and snmpTrapOID.0 must lead each notification, in this order. SNMP_Send_Notify binds
// them at 0 and 1, and passesFilter starts after them.
const SnmpArc kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const SnmpArc kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
// Further informs are refused, not queued, once this many are waiting.
constexpr int kMaxPending = 16;
// Receivers whose engine ID and clock are remembered; when the table is full, the one unused
// longest gives way.
constexpr int kMaxPeers = 8;
constexpr uint32_t kWindow = 150; // seconds, RFC 3414 3.2 7b
// One counter for traps, informs and the request ids of notifications; take values through
// nextMsgId.
int32_t g_msgId;

bool sameName(const SnmpV3Name &a, const uint8_t *text, uint32_t length)
{
    return a.length == length && memcmp(a.text, text, length) == 0;
}

// Whether the tag list (tags apart by blanks, RFC 3413 SnmpTagList) holds the tag.
bool tagListHolds(const uint8_t *list, uint32_t length, const uint8_t *tag, uint32_t tagLength)
{
    // Each turn skips blanks and then takes one tag. Whole tags are compared, so in the list "ab
    // abc" the tag "abc" is found but "a" is not.
    uint32_t at = 0;
    while (at < length) {
        while (at < length && (list[at] == ' ' || list[at] == '\t' || list[at] == '\r' || list[at] == '\n'))
            at++;
        uint32_t start = at;
        while (at < length && list[at] != ' ' && list[at] != '\t' && list[at] != '\r' && list[at] != '\n')
            at++;
        // With only blanks left, at equals start, so an empty tag never matches.
        if (at > start && at - start == tagLength && memcmp(list + start, tag, tagLength) == 0)
            return true;
    }
    return false;
}

// The mask drops the sign bit, which keeps ids within 0 to 2147483647 when the counter wraps.
int32_t nextMsgId() { return __atomic_add_fetch(&g_msgId, 1, __ATOMIC_RELAXED) & 0x7FFFFFFF; }

// The default path: the IPv4 agent socket.
int sendDefault(const void *target, const void *local, SnmpPkt *pkt, void *)
{
    SnmpEBuffer eb = {};
    int n = -1;
    if (SNMP_Encode_Packet(pkt, &eb) == 0) {
        int kind = 1;
        n = snmpIoWrite(&kind, eb.start, (int)eb.length, target, local);
    }
    EBufferClean(&eb);
    return n;
}

// Hands one message to the path: true when it left (counted).
bool deliver(SnmpNotifyComplete complete, const uint8_t *to, const void *local, SnmpPkt *pkt, void *cookie)
{
    // The path's own routine replaces the socket when there is one. A negative result means
    // nothing left, and then neither counter moves.
    if ((complete != nullptr ? complete : sendDefault)(to, local, pkt, cookie) < 0)
        return false;
    snmpdStatInc(&snmpStats.snmpOutTraps);
    snmpdStatInc(&snmpStats.snmpOutPkts);
    return true;
}

// ---- pending informs and the receivers known

struct Peer {
    bool used;
    // In the form targetOf builds: length, family, port, address, then zeros.
    uint8_t to[16];
    V3Engine engine; // time as learned
    uint32_t learnedAt; // snmpdUpTime then
    // A value of g_peerUse, not a time: a higher number means used more recently.
    uint32_t lastUse;
};

// One inform from sendInform until it is acknowledged, fails or is cleared. While linked in
// g_pending it is touched only under the informs lock. Code that gives the lock up keeps the id
// and looks it up again, because the record may have been freed in between.
struct Pending {
    Pending *next;
    // Stays the same for the inform's whole life, while msgId changes after discovery and on a
    // resend for time.
    int id;
    int32_t msgId;
    int32_t requestId;
    uint8_t to[16];
    uint8_t local[28];
    bool hasLocal;
    SnmpNotifyComplete complete, error;
    SnmpV3Name securityName;
    SnmpV3Name context;
    int level;
    // While true, the message sent is the discovery Get, and user and remote are not filled in
    // yet.
    bool discovering;
    // Allows one resend for a time-window Report, so a receiver that keeps sending them cannot
    // keep the inform going.
    bool resentForTime;
    SnmpUsmUser user;
    V3Engine remote;
    uint32_t learnedAt;
    // Encoded once and owned by this record; each send puts a new header around a copy of these
    // bytes.
    uint8_t *pdu;
    uint32_t pduLength;
    uint32_t timeoutTicks;
    uint32_t retriesLeft;
    int timer;
};

Pending *g_pending;
int g_pendingCount;
int g_nextId;
Peer g_peers[kMaxPeers];
uint32_t g_peerUse;

// Held for the length of a scope, early returns included. The functions whose names end in Locked
// expect the caller to hold it.
struct InformLock {
    InformLock() { snmpLockTake(SNMP_LOCK_INFORMS); }
    ~InformLock() { snmpLockGive(SNMP_LOCK_INFORMS); }
};

Pending *findLocked(int id)
{
    for (Pending *p = g_pending; p != nullptr; p = p->next)
        if (p->id == id)
            return p;
    return nullptr;
}

void unlinkLocked(Pending *gone)
{
    // Walks the links instead of the records, so the head needs no case of its own. The record
    // itself is left to the caller.
    for (Pending **at = &g_pending; *at != nullptr; at = &(*at)->next)
        if (*at == gone) {
            *at = gone->next;
            g_pendingCount--;
            return;
        }
}

// The record must be off the list already. It is wiped because it holds the user's keys.
void release(Pending *p)
{
    snmpdMemoryFree(p->pdu);
    OPENSSL_cleanse(p, sizeof *p);
    snmpdMemoryFree(p);
}

// The receiver's clock now, from what was learned and the time since.
V3Engine remoteNow(const V3Engine &learned, uint32_t learnedAt)
{
    V3Engine e = learned;
    // snmpdUpTime counts hundredths of a second: a time of 1000 learned 4500 hundredths ago is now
    // 1045. The unsigned difference stays right when the uptime wraps.
    uint32_t t = e.time + (snmpdUpTime() - learnedAt) / 100;
    e.time = t > 0x7FFFFFFFu ? 0x7FFFFFFFu : t;
    return e;
}

Peer *peerLocked(const uint8_t *to)
{
    // The first 8 bytes cover port and IPv4 address, so two ports on one host are two receivers.
    for (Peer &p : g_peers)
        if (p.used && memcmp(p.to, to, 8) == 0)
            return &p;
    return nullptr;
}

void rememberPeerLocked(const uint8_t *to, const V3Engine &engine, uint32_t learnedAt)
{
    Peer *p = peerLocked(to);
    if (p == nullptr) {
        // A free slot wins because its lastUse is 0 and used ones start at 1; otherwise the lowest
        // lastUse is overwritten.
        p = &g_peers[0];
        for (Peer &q : g_peers)
            if (!q.used || q.lastUse < p->lastUse)
                p = &q;
    }
    p->used = true;
    memcpy(p->to, to, sizeof p->to);
    p->engine = engine;
    p->learnedAt = learnedAt;
    p->lastUse = ++g_peerUse;
}

// The message a pending inform sends now, as a copy the caller owns: the discovery Get or
// the inform under the receiver's identity.
struct Outgoing {
    // pkt, m and authoritative are tied by pointers into this same object, so an Outgoing must
    // stay where it was built and not be copied.
    SnmpPkt pkt;
    SnmpV3Msg m;
    V3Engine authoritative;
    uint8_t to[16];
    uint8_t local[28];
    bool hasLocal;
    SnmpNotifyComplete complete, error;
    uint8_t *pdu = nullptr;
    Outgoing() { memset(&m, 0, sizeof m); }
    ~Outgoing()
    {
        snmpdMemoryFree(pdu);
        OPENSSL_cleanse(&m, sizeof m);
    }
};

// Copies all that sending needs, because the message leaves after the lock is given back, when the
// record may be gone. On false (no engine ID or no memory), the addresses and routines are already
// filled in, which fail() relies on.
bool outgoingLocked(const Pending &p, Outgoing *o)
{
    memset(&o->pkt, 0, sizeof o->pkt);
    memset(&o->m, 0, sizeof o->m);
    o->pdu = nullptr;
    memcpy(o->to, p.to, sizeof o->to);
    memcpy(o->local, p.local, sizeof o->local);
    o->hasLocal = p.hasLocal;
    o->complete = p.complete;
    o->error = p.error;
    o->pkt.version = SNMP_VERSION_3;
    o->m.msgId = p.msgId;
    o->m.reportable = true;
    o->pkt.v3 = &o->m;
    if (p.discovering) {
        o->pkt.pduType = SNMP_PDU_GET;
        o->pkt.requestId = p.requestId;
        o->m.level = SNMP_SEC_LEVEL_NOAUTH;
        // An engine ID of no length, with no user and no var-binds, is what makes the receiver
        // answer with a Report that names its own engine.
        memset(&o->authoritative, 0, sizeof o->authoritative);
        o->m.authoritative = &o->authoritative;
        return true;
    }
    V3Engine local;
    if (!v3Engine(&local))
        return false;
    o->pkt.pduType = SNMP_PDU_INFORM;
    o->pkt.requestId = p.requestId;
    o->m.level = p.level;
    o->m.user = p.user;
    // The context engine stays this one, whose data the inform carries, although the security
    // parameters name the receiver.
    memcpy(o->m.contextEngineId, local.id, local.idLength);
    o->m.contextEngineIdLength = local.idLength;
    o->m.contextName = p.context;
    // Worked out at each send, so a retry carries the receiver's clock as it stands now.
    o->authoritative = remoteNow(p.remote, p.learnedAt);
    o->m.authoritative = &o->authoritative;
    o->pdu = (uint8_t *)snmpdMemoryAlloc(p.pduLength);
    if (o->pdu == nullptr)
        return false;
    memcpy(o->pdu, p.pdu, p.pduLength);
    o->m.encodedPdu = o->pdu;
    o->m.encodedPduLength = p.pduLength;
    return true;
}

void informTimeout(void *arg);

// Arms the inform's time-out (outside the lock: the timer task is woken by a semaphore).
void arm(int id, uint32_t ticks)
{
    // The timer carries the id and not a pointer, so a time-out that comes after the inform has
    // ended simply finds nothing.
    int timer = snmpdTimerStart(ticks, informTimeout, (void *)(intptr_t)id);
    bool keep = false;
    {
        // The answer may have come since the message left; then no record is found and the new
        // timer is cancelled. If another thread armed a timer meanwhile, that one is cancelled, so
        // a single timer stays on record.
        InformLock l;
        Pending *p = findLocked(id);
        if (p != nullptr) {
            if (p->timer > 0)
                snmpdTimerCancel(p->timer);
            p->timer = timer;
            keep = true;
        }
    }
    if (!keep && timer > 0)
        snmpdTimerCancel(timer);
}

void failed(Outgoing &o, const char *why)
{
    snmpdLog(2, "SNMPv3 inform not delivered: %s\n", why);
    // The cookie is null because the path's cookie is not kept once sendInform has returned.
    if (o.error != nullptr)
        o.error(o.to, o.hasLocal ? o.local : nullptr, &o.pkt, nullptr);
}

// Sends the pending inform's message now and arms its time-out: false when it could not be built.
bool sendPending(int id, void *cookie, bool *sent)
{
    Outgoing o;
    uint32_t ticks;
    {
        InformLock l;
        Pending *p = findLocked(id);
        // An inform that has already ended is no failure: the result is true, and *sent stays as
        // the caller set it.
        if (p == nullptr)
            return true;
        if (!outgoingLocked(*p, &o))
            return false;
        ticks = p->timeoutTicks;
    }
    // Runs without the lock, since the path's routine is foreign code that may block or call back
    // into these functions.
    bool left = deliver(o.complete, o.to, o.hasLocal ? o.local : nullptr, &o.pkt, cookie);
    if (sent != nullptr)
        *sent = left;
    // Armed even when the path refused the message, so a retry still has its turn. For a first
    // send, sendInform takes the inform back instead.
    arm(id, ticks);
    return true;
}

// Ends a pending inform with its error routine.
void fail(int id, const char *why)
{
    Outgoing o;
    bool built;
    {
        InformLock l;
        Pending *p = findLocked(id);
        if (p == nullptr)
            return;
        // Unlinking under the lock lets only one thread end the inform, so its error routine is
        // not called twice.
        unlinkLocked(p);
        built = outgoingLocked(*p, &o);
        if (p->timer > 0)
            snmpdTimerCancel(p->timer);
        release(p);
    }
    // A message that was only half built goes to the error routine without its v3 part.
    if (!built)
        o.pkt.v3 = nullptr;
    failed(o, why);
}

void informTimeout(void *arg)
{
    int id = (int)(intptr_t)arg;
    bool again;
    {
        InformLock l;
        Pending *p = findLocked(id);
        if (p == nullptr)
            return;
        // This timer has run out, so its number is forgotten; a later cancel must not use it.
        p->timer = 0;
        // Discovery and inform share one count: with 2 retries, one spent on discovery leaves one
        // for the inform.
        again = p->retriesLeft > 0;
        if (again)
            p->retriesLeft--;
    }
    if (!again)
        fail(id, "no answer");
    else if (!sendPending(id, nullptr, nullptr))
        fail(id, "no memory");
}

uint32_t timeoutTicks(uint32_t hundredths)
{
    // 64 bits keep the product from overflowing. At 60 ticks a second, 1500 hundredths become 900
    // ticks; 1 hundredth would become 0 and is raised to 1.
    uint64_t t = (uint64_t)hundredths * (uint32_t)sysClkRateGet() / 100;
    return t == 0 ? 1 : t > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)t;
}

// The target's parameters and address: false when the target cannot be served.
bool targetOf(const SnmpTargetAddr &t, SnmpTargetParams *params, uint8_t to[16])
{
    bool found = false;
    // Stops at the first active row of that name and leaves it in params, which the caller goes on
    // to use.
    for (int i = 0; !found && snmpdV3RowGet(SNMP_V3_TARGET_PARAMS, i, params) == 0; i++)
        found = params->status == SNMP_ROW_ACTIVE && sameName(params->name, t.params.text, t.params.length);
    // Only SNMPv3 with USM is served, to an address of 6 bytes: four of IPv4 address, then two of
    // port.
    if (!found || params->mpModel != 3 || params->securityModel != SNMP_SEC_MODEL_USM || t.domain != 1 ||
        t.addressLength != 6)
        return false;
    memset(to, 0, 16);
    // Laid out like a BSD sockaddr_in: total length, family, port, address. The row has the
    // address before the port, so the two change places.
    to[0] = 16;
    to[1] = 2;
    memcpy(to + 2, t.address + 4, 2); // the port, network order
    memcpy(to + 4, t.address, 4);
    return true;
}

bool userServes(const SnmpUsmUser &u, int level)
{
    // A user may serve below its best level but not above it; noAuthNoPriv passes for any user.
    return !((level >= SNMP_SEC_LEVEL_AUTH && u.authProtocol == SNMP_USM_AUTH_NONE) ||
             (level == SNMP_SEC_LEVEL_PRIV && u.privProtocol == SNMP_USM_PRIV_NONE));
}

void contextOf(const SnmpNotifyPath *path, SnmpV3Name *name)
{
    memset(name, 0, sizeof *name);
    // No context gives the empty name, which is the default context. A longer one is cut at
    // SNMP_V3_NAME_MAX without an error.
    size_t n = path->context != nullptr ? strnlen(path->context, SNMP_V3_NAME_MAX) : 0;
    name->length = (uint8_t)n;
    if (n != 0)
        memcpy(name->text, path->context, n);
}

// One trap to one target under its parameters: true when it left.
bool sendTrap(const SnmpTargetAddr &t, SnmpPkt *pkt, const SnmpNotifyPath *path)
{
    SnmpTargetParams p;
    uint8_t to[16];
    V3Engine e;
    // A target that cannot be served is passed over quietly, whereas a missing user below is
    // reported to the path's error routine.
    if (!targetOf(t, &p, to) || !v3Engine(&e))
        return false;
    SnmpV3Msg m = {};
    if (!v3FindUser(e.id, e.idLength, p.securityName.text, p.securityName.length, &m.user) ||
        !userServes(m.user, p.level)) {
        snmpdLog(2, "SNMPv3 notification: no user for the target's parameters\n");
        OPENSSL_cleanse(&m, sizeof m);
        if (path->error != nullptr)
            path->error(to, path->local, pkt, path->cookie);
        return false;
    }
    m.msgId = nextMsgId();
    m.level = p.level;
    memcpy(m.contextEngineId, e.id, e.idLength);
    m.contextEngineIdLength = e.idLength;
    contextOf(path, &m.contextName);
    // The packet is used for one target after another, so the pointer to this local, which holds
    // keys, must be taken off again after the send.
    pkt->v3 = &m;
    pkt->pduType = SNMP_PDU_TRAP2;
    bool sent = deliver(path->complete, to, path->local, pkt, path->cookie);
    pkt->v3 = nullptr;
    OPENSSL_cleanse(&m, sizeof m);
    return sent;
}

// One inform to one target: kept until answered. True when its first message left.
bool sendInform(const SnmpTargetAddr &t, SnmpPkt *pkt, const SnmpNotifyPath *path)
{
    SnmpTargetParams params;
    uint8_t to[16];
    if (!targetOf(t, &params, to))
        return false;
    // Must come before the size and the encoding, because the type is part of the PDU stored for
    // resending.
    pkt->pduType = SNMP_PDU_INFORM;
    uint32_t vbBytes = 0;
    for (uint32_t i = 0; i < pkt->vbl.count; i++)
        vbBytes += snmpVbSize(&pkt->vbl.vbs[i]);
    uint32_t size = snmpPduSize(pkt, vbBytes);
    Pending *p = (Pending *)snmpdMemoryAlloc(sizeof(Pending));
    uint8_t *pdu = (uint8_t *)snmpdMemoryAlloc(size);
    // The encoding must fill exactly the size worked out above; anything else counts as a failure,
    // like a lack of memory.
    if (p == nullptr || pdu == nullptr || snmpPduEncode(pkt, pdu, size) != size) {
        snmpdMemoryFree(p);
        snmpdMemoryFree(pdu);
        return false;
    }
    memset(p, 0, sizeof *p);
    p->pdu = pdu;
    p->pduLength = size;
    p->msgId = nextMsgId();
    p->requestId = pkt->requestId;
    memcpy(p->to, to, sizeof p->to);
    if (path->local != nullptr) {
        // All 28 bytes are copied, so path->local must point to at least that many.
        memcpy(p->local, path->local, sizeof p->local);
        p->hasLocal = true;
    }
    p->complete = path->complete;
    p->error = path->error;
    p->securityName = params.securityName;
    p->level = params.level;
    contextOf(path, &p->context);
    p->timeoutTicks = timeoutTicks(t.timeout);
    p->retriesLeft = t.retryCount;
    // Assumed until the receiver turns out to be known below.
    p->discovering = true;
    const char *refused = nullptr;
    int id;
    {
        InformLock l;
        Peer *known = peerLocked(to);
        if (known != nullptr) {
            // a receiver met before: its user at once
            known->lastUse = ++g_peerUse;
            p->remote = known->engine;
            p->learnedAt = known->learnedAt;
            // USM keys are localised to an engine ID, so the user is looked up under the
            // receiver's ID, not this engine's.
            if (!v3FindUser(p->remote.id, p->remote.idLength, p->securityName.text, p->securityName.length, &p->user) ||
                !userServes(p->user, p->level))
                refused = "no user for the receiver's engine ID";
            p->discovering = false;
        }
        // Tested under the same lock that links the record, so several senders together cannot
        // pass the limit.
        if (g_pendingCount >= kMaxPending)
            refused = "too many informs pending";
        id = p->id = ++g_nextId > 0 ? g_nextId : (g_nextId = 1);
        if (refused == nullptr) {
            p->next = g_pending;
            g_pending = p;
            g_pendingCount++;
        }
    }
    if (refused != nullptr) {
        snmpdLog(2, "SNMPv3 inform not sent: %s\n", refused);
        if (path->error != nullptr)
            path->error(to, path->local, pkt, path->cookie);
        // The record was not linked and has no timer, so releasing it is enough.
        release(p);
        return false;
    }
    bool sent = false;
    if (!sendPending(id, path->cookie, &sent) || !sent) {
        // refused by the path (its cookie names another target) or not built: nothing waits
        InformLock l;
        // Looked up again instead of using p, because an answer or a time-out may have freed the
        // record since it was linked.
        Pending *q = findLocked(id);
        if (q != nullptr) {
            unlinkLocked(q);
            if (q->timer > 0)
                snmpdTimerCancel(q->timer);
            release(q);
        }
        return false;
    }
    return true;
}

// The target's filter lets the notification through (RFC 3413 6): its snmpTrapOID value and
// each var-bind after snmpTrapOID.0.
bool passesFilter(const SnmpTargetAddr &t, const SnmpPkt *pkt, const SnmpArc *trapOid, int trapOidCount)
{
    // The trap's OID is the value of a var-bind, not its name, so it is tested on its own.
    if (!v3NotifyPasses(t.params, (uint32_t)trapOidCount, trapOid))
        return false;
    // One var-bind that the filter refuses holds back the whole notification.
    for (uint32_t i = 2; i < pkt->vbl.count; i++)
        if (!v3NotifyPasses(t.params, pkt->vbl.vbs[i].name.count, pkt->vbl.vbs[i].name.arcs))
            return false;
    return true;
}

} // namespace

// ---- the receiving side (called by the message processor)

bool v3InformFind(int32_t msgId, const uint8_t *sender, V3InformPeer *peer)
{
    InformLock l;
    // Port and address must match as well as the message id, so the right id from another sender
    // is not taken as an answer.
    for (Pending *p = g_pending; p != nullptr; p = p->next)
        if (p->msgId == msgId && sender[1] == 2 && memcmp(p->to + 2, sender + 2, 6) == 0) {
            peer->id = p->id;
            peer->discovering = p->discovering;
            peer->level = p->level;
            peer->requestId = p->requestId;
            // Copied out with its keys so that the caller can work without the lock; the caller
            // wipes it.
            peer->user = p->user;
            peer->remote = remoteNow(p->remote, p->learnedAt);
            return true;
        }
    return false;
}

void v3InformDiscovered(int id, const uint8_t *engineId, uint32_t length, uint32_t boots, uint32_t time)
{
    const char *refused = nullptr;
    {
        InformLock l;
        Pending *p = findLocked(id);
        // A second Report to the same discovery finds it finished, so the inform is not sent
        // twice.
        if (p == nullptr || !p->discovering)
            return;
        // The length is not checked here; it has to fit remote.id, which parse sees to for
        // received messages.
        memcpy(p->remote.id, engineId, length);
        p->remote.idLength = length;
        p->remote.boots = boots;
        p->remote.time = time;
        p->learnedAt = snmpdUpTime();
        p->discovering = false;
        // Remembered even if no user is found below: the engine ID and clock still serve later
        // informs to this address.
        rememberPeerLocked(p->to, p->remote, p->learnedAt);
        if (!v3FindUser(engineId, length, p->securityName.text, p->securityName.length, &p->user) ||
            !userServes(p->user, p->level))
            refused = "no user for the receiver's engine ID";
        else
            p->msgId = nextMsgId();
    }
    // fail and sendPending take the lock themselves, so they are called after the block above has
    // given it back.
    if (refused != nullptr)
        fail(id, refused);
    else if (!sendPending(id, nullptr, nullptr))
        fail(id, "no memory");
}

bool v3InformClock(int id, uint32_t boots, uint32_t time)
{
    InformLock l;
    Pending *p = findLocked(id);
    if (p == nullptr)
        return false;
    V3Engine now = remoteNow(p->remote, p->learnedAt);
    // The stored clock only moves forward: a higher boots, or a later time under the same boots,
    // is adopted at once.
    if (boots > now.boots || (boots == now.boots && time > now.time)) {
        p->remote.boots = boots;
        p->remote.time = time;
        p->learnedAt = snmpdUpTime();
        rememberPeerLocked(p->to, p->remote, p->learnedAt);
        return true;
    }
    // An older time passes within the window: with the clock at 1000, 850 is accepted and 849 is
    // not. A lower boots fails whatever its time.
    return boots == now.boots && time + kWindow >= now.time;
}

void v3InformAcknowledged(int id)
{
    InformLock l;
    Pending *p = findLocked(id);
    // A repeated Response finds no record and changes nothing.
    if (p == nullptr)
        return;
    unlinkLocked(p);
    if (p->timer > 0)
        snmpdTimerCancel(p->timer);
    release(p);
    snmpdLog(3, "SNMPv3 inform acknowledged\n");
}

void v3InformResendForTime(int id)
{
    {
        InformLock l;
        Pending *p = findLocked(id);
        if (p == nullptr || p->resentForTime)
            return;
        p->resentForTime = true;
        // With a new id, a late answer to the earlier message no longer matches. No retry is spent
        // on this resend.
        p->msgId = nextMsgId();
    }
    if (!sendPending(id, nullptr, nullptr))
        fail(id, "no memory");
}

void v3InformsClear(void)
{
    Pending *all;
    {
        InformLock l;
        // The list is detached under the lock and freed outside it. A time-out that comes later
        // finds no such id and does nothing.
        all = g_pending;
        g_pending = nullptr;
        g_pendingCount = 0;
        memset(g_peers, 0, sizeof g_peers);
    }
    while (all != nullptr) {
        Pending *next = all->next;
        release(all);
        all = next;
    }
}

int SNMP_Inform_Pending(void)
{
    InformLock l;
    return g_pendingCount;
}

int SNMP_Notify_Lookup(const char *notifyName, SnmpNotify *entry)
{
    // A null name gets a length over the limit, so the one test below refuses it too.
    size_t n = notifyName != nullptr ? strlen(notifyName) : SNMP_V3_NAME_MAX + 1;
    if (n > SNMP_V3_NAME_MAX || entry == nullptr)
        return -1;
    // Rows are read straight into the caller's entry, so it may be changed even when the result is
    // -1.
    for (int i = 0; snmpdV3RowGet(SNMP_V3_NOTIFY, i, entry) == 0; i++)
        if (entry->status == SNMP_ROW_ACTIVE && sameName(entry->name, (const uint8_t *)notifyName, (uint32_t)n))
            return 0;
    return -1;
}

int SNMP_Send_Notify(const char *notifyName, const SnmpArc *trapOid, int trapOidCount, int vbCount, SnmpTrapBind bind,
                     void *bindCookie, const SnmpNotifyPath *path)
{
    // A path of nulls means the default socket, no local address and no error routine.
    static const SnmpNotifyPath kDefault = {};
    if (path == nullptr)
        path = &kDefault;
    if (trapOid == nullptr || trapOidCount < 2 || trapOidCount > SNMP_MAX_OID_ARCS || vbCount < 0 ||
        (vbCount > 0 && bind == nullptr) || (notifyName != nullptr && strlen(notifyName) > SNMP_V3_NAME_MAX))
        return -1;
    // Two places more than the caller's var-binds, for sysUpTime.0 and snmpTrapOID.0.
    SnmpPkt *pkt = SNMP_Create_Request2(SNMP_PDU_TRAP2, SNMP_VERSION_2C, 0, nullptr, nextMsgId(), vbCount + 2, 0, 0);
    if (pkt == nullptr)
        return -1;
    int rc = SNMP_Bind_Unsigned_Integer(pkt, 0, 9, kSysUpTime, SNMP_TAG_TIMETICKS, snmpdUpTime()) == 0 &&
                     SNMP_Bind_Object_ID(pkt, 1, 11, kSnmpTrapOid, trapOidCount, trapOid) == 0
                 ? 0
                 : -1;
    if (rc == 0 && vbCount > 0) {
        SnmpVbList whole = pkt->vbl; // the routine binds at 0 ... vbCount-1
        // The list is shifted by two, so the routine's index 0 lands at 2, behind the fixed pair.
        // The whole list is put back even if the routine fails, because SNMP_Free needs it.
        pkt->vbl.vbs = whole.vbs + 2;
        pkt->vbl.count = (uint32_t)vbCount;
        rc = bind(pkt, bindCookie);
        pkt->vbl = whole;
    }
    pkt->version = SNMP_VERSION_3;
    int reached = 0;
    SnmpNotify notify;
    for (int i = 0; rc == 0 && snmpdV3RowGet(SNMP_V3_NOTIFY, i, &notify) == 0; i++) {
        // A null name selects every active entry of type 1 (trap) or 2 (inform). A target chosen
        // by two entries is sent to, and counted, twice.
        if (notify.status != SNMP_ROW_ACTIVE || (notify.type != 1 && notify.type != 2) ||
            (notifyName != nullptr &&
             !sameName(notify.name, (const uint8_t *)notifyName, (uint32_t)strlen(notifyName))))
            continue;
        SnmpTargetAddr t;
        for (int j = 0; snmpdV3RowGet(SNMP_V3_TARGET_ADDR, j, &t) == 0; j++)
            if (t.status == SNMP_ROW_ACTIVE && tagListHolds(t.tagList, t.tagListLength, notify.tag, notify.tagLength) &&
                passesFilter(t, pkt, trapOid, trapOidCount) &&
                (notify.type == 1 ? sendTrap(t, pkt, path) : sendInform(t, pkt, path)))
                reached++;
    }
    SNMP_Free(pkt);
    // An inform counts once its first message has left, answered or not. No matching target and a
    // failed bind both give -1.
    return reached > 0 ? reached : -1;
}

int SNMP_Send_All(const SnmpArc *trapOid, int trapOidCount, int vbCount, SnmpTrapBind bind, void *bindCookie,
                  const SnmpNotifyPath *path)
{
    // Relies on notify entries with these two names. Each call builds its own packet, so the bind
    // routine has to give the same var-binds twice.
    int t = SNMP_Send_Notify("all-t", trapOid, trapOidCount, vbCount, bind, bindCookie, path);
    int i = SNMP_Send_Notify("all-i", trapOid, trapOidCount, vbCount, bind, bindCookie, path);
    // A failure on one side does not hide the other's count: 2 and -1 give 2. Only two failures
    // give -1.
    return t < 0 && i < 0 ? -1 : (t > 0 ? t : 0) + (i > 0 ? i : 0);
}
