// The responder: records and their states, probing and tie-break, announcements, answers,
// conflicts, goodbyes.
#include "mdnsCore.h"

#include <new>
#include <stdio.h>
#include <string.h>

#include "mdnsPlatform.h"
#include "mdnsWire.h"

using mdns::kCacheFlush;
using mdns::kClassAny;
using mdns::kClassIn;
using mdns::kQuestionUnicast;
using mdns::Reader;
using mdns::WireRecord;
using mdns::Writer;

namespace {

constexpr int64_t kWrap = 0x7fffffff;

enum State : uint8_t { kIdle = 0, kProbing, kAnnouncing, kEstablished };

// answerFlags
constexpr uint8_t kAnswerMulticast = 0x01;
constexpr uint8_t kAnswerUnicast = 0x02;
constexpr uint8_t kNsecMulticast = 0x04;
constexpr uint8_t kNsecUnicast = 0x08;
constexpr uint8_t kInMessage = 0x10;
constexpr uint8_t kScheduled = 0x20;
constexpr uint8_t kWasMulticast = 0x80;

enum PendingKind : uint8_t { kCoreEvent = 1, kRecordEvent, kSetEvent };

constexpr int kProbes = 3;
constexpr int kAnnouncements = 2;
constexpr uint32_t kLegacyTtl = 10;

int32_t tadd(int32_t t, int64_t d)
{
    int64_t v = ((int64_t)t + d) % kWrap;
    if (v < 0)
        v += kWrap;
    return (int32_t)v;
}

int32_t tdiff(int32_t a, int32_t b)
{
    int64_t d = (int64_t)a - b;
    if (d > kWrap / 2)
        d -= kWrap;
    if (d < -kWrap / 2)
        d += kWrap;
    return (int32_t)d;
}

int32_t second() { return mDNSPlatformOneSecond > 0 ? mDNSPlatformOneSecond : 1000; }
int32_t ms(int n) { return (int32_t)((int64_t)second() * n / 1000); }

uint32_t rnd(MdnsCore *c)
{
    uint32_t x = c->random != 0 ? c->random : 0x9E3779B9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c->random = x;
    return x;
}

struct Lock {
    explicit Lock(MdnsCore *c) : core(c)
    {
        mDNSPlatformLock(core);
        core->lockDepth++;
    }
    ~Lock()
    {
        core->lockDepth--;
        mDNSPlatformUnlock(core);
    }
    MdnsCore *core;
};

void queue(MdnsCore *c, PendingKind kind, void *target, MdnsStatus status, bool afterSend)
{
    for (uint32_t i = 0; i < c->pendingCount; i++)
        if (c->pending[i].target == target && c->pending[i].status == status)
            return;
    if (c->pendingCount >= sizeof c->pending / sizeof c->pending[0])
        return;
    auto &p = c->pending[c->pendingCount++];
    p.kind = kind;
    p.afterSend = afterSend ? 1 : 0;
    p.status = status;
    p.target = target;
}

void nextHostLabel(MdnsLabel *l);

// Callbacks run without the lock; each may call the core again (its events wait their turn).
void dispatch(MdnsCore *c, bool all)
{
    if (c->inCallback)
        return;
    c->inCallback = 1;
    for (uint32_t i = 0; i < c->pendingCount;) {
        if (!all && c->pending[i].afterSend) {
            i++;
            continue;
        }
        auto p = c->pending[i];
        memmove(&c->pending[i], &c->pending[i + 1], (c->pendingCount - i - 1) * sizeof c->pending[0]);
        c->pendingCount--;
        if (p.kind == kCoreEvent) {
            MdnsLabel before = c->hostLabel;
            if (c->callback != nullptr)
                c->callback(c, p.status);
            if (p.status == MDNS_ERR_NAME_CONFLICT) {
                // The callback may pick a label; else the next numbered one.
                if (SameDomainLabel(before.c, c->hostLabel.c))
                    nextHostLabel(&c->hostLabel);
                c->hostConflict = 0;
                mDNS_SetFQDN(c);
            }
        } else if (p.kind == kRecordEvent) {
            auto *r = (MdnsRecord *)p.target;
            if (r->callback != nullptr)
                r->callback(c, r, p.status);
        } else {
            auto *s = (MdnsServiceSet *)p.target;
            if (s->callback != nullptr)
                s->callback(c, s, p.status);
        }
    }
    c->inCallback = 0;
}

bool linked(MdnsCore *c, const MdnsRecord *r)
{
    for (MdnsRecord *p = c->records; p != nullptr; p = p->next)
        if (p == r)
            return true;
    return false;
}

void unlinkRecord(MdnsCore *c, MdnsRecord *r)
{
    for (MdnsRecord **p = &c->records; *p != nullptr; p = &(*p)->next)
        if (*p == r) {
            *p = r->next;
            break;
        }
    r->next = nullptr;
    r->state = kIdle;
    r->answerFlags = 0;
}

void startProbe(MdnsCore *c, MdnsRecord *r, int32_t delay)
{
    r->state = r->kind == MDNS_KIND_UNIQUE ? kProbing : kAnnouncing;
    r->count = r->kind == MDNS_KIND_UNIQUE ? kProbes : kAnnouncements;
    r->nextTime = tadd(c->now, delay);
    r->answerFlags &= kWasMulticast;
}

void linkRecord(MdnsCore *c, MdnsRecord *r, int32_t delay)
{
    if (!linked(c, r)) {
        r->next = c->records;
        c->records = r;
    }
    r->answerFlags = 0;
    startProbe(c, r, delay);
}

bool isHostRecord(const MdnsCore *c, const MdnsRecord *r)
{
    for (MdnsInterface *i = c->interfaces; i != nullptr; i = i->next)
        if (&i->host == r)
            return true;
    return false;
}

bool announced(const MdnsRecord *r) { return r->state == kAnnouncing || r->state == kEstablished; }

// ---------------------------------------------------------------- sending

uint8_t *buffer(MdnsCore *c) { return (uint8_t *)c->work; }
WireRecord *scratchRecord(MdnsCore *c) { return (WireRecord *)((uint8_t *)c->work + 2048); }
WireRecord *authority(MdnsCore *c, int i) { return scratchRecord(c) + 1 + i; }
constexpr int kAuthorityMax = 8;
static_assert(2048 + (1 + kAuthorityMax) * sizeof(WireRecord) + sizeof(Writer) <= sizeof(((MdnsCore *)0)->work),
              "working space");
Writer *writerSpace(MdnsCore *c) { return (Writer *)(void *)(authority(c, kAuthorityMax)); }

void sendMulticast(MdnsCore *c, const Writer &w)
{
    if (w.empty())
        return;
    // Once per interface identifier and family.
    for (MdnsInterface *i = c->interfaces; i != nullptr; i = i->next) {
        if (!i->multicastSend)
            continue;
        bool first = true;
        for (MdnsInterface *j = c->interfaces; j != i; j = j->next)
            if (j->multicastSend && j->id == i->id && j->address.family == i->address.family)
                first = false;
        if (!first)
            continue;
        MdnsAddr group;
        memset(&group, 0, sizeof group);
        group.family = i->address.family;
        if (group.family == 4) {
            const uint8_t g[4] = {224, 0, 0, 251};
            memcpy(group.bytes, g, 4);
        } else {
            group.bytes[0] = 0xFF;
            group.bytes[1] = 0x02;
            group.bytes[15] = 0xFB;
        }
        mDNSPlatformSendUDP(c, w.data(), w.data() + w.length(), i->id, nullptr, &group,
                            (uint16_t)((MDNS_PORT >> 8) | ((MDNS_PORT & 0xFF) << 8)));
        c->sent++;
    }
}

uint16_t classOf(const MdnsRecord *r, bool legacy)
{
    return (uint16_t)(kClassIn | (r->kind == MDNS_KIND_UNIQUE && !legacy ? kCacheFlush : 0));
}

// The types this host holds at a name (for NSEC).
int typesAt(MdnsCore *c, const MdnsName *name, uint16_t *types, int max)
{
    int n = 0;
    for (MdnsRecord *r = c->records; r != nullptr; r = r->next) {
        if (!announced(r) || r->type == MDNS_TYPE_NSEC || !SameDomainName(&r->name, name))
            continue;
        bool seen = false;
        for (int i = 0; i < n; i++)
            seen |= types[i] == r->type;
        if (!seen && n < max)
            types[n++] = r->type;
    }
    return n;
}

bool addRecord(Writer &w, MdnsRecord *r, int section, bool legacy, bool goodbye)
{
    if (r->answerFlags & kInMessage)
        return true;
    uint32_t ttl = goodbye ? 0 : r->ttl;
    if (legacy && ttl > kLegacyTtl)
        ttl = kLegacyTtl;
    if (!w.record(r, ttl, classOf(r, legacy), section))
        return false;
    r->answerFlags |= kInMessage;
    return true;
}

void addHostRecords(MdnsCore *c, Writer &w, bool legacy)
{
    for (MdnsInterface *i = c->interfaces; i != nullptr; i = i->next)
        if (announced(&i->host))
            addRecord(w, &i->host, 3, legacy, false);
}

void addAdditionals(MdnsCore *c, Writer &w, MdnsRecord *r, bool legacy)
{
    MdnsServiceSet *s = r->set;
    if (r->type == MDNS_TYPE_PTR && s != nullptr && r != &s->enumeration) {
        if (announced(&s->srv))
            addRecord(w, &s->srv, 3, legacy, false);
        if (announced(&s->txt))
            addRecord(w, &s->txt, 3, legacy, false);
        for (MdnsExtraRecord *e = s->extras; e != nullptr; e = e->next)
            if (announced(&e->record))
                addRecord(w, &e->record, 3, legacy, false);
        addHostRecords(c, w, legacy);
    } else if (r->type == MDNS_TYPE_SRV)
        addHostRecords(c, w, legacy);
}

void clearInMessage(MdnsCore *c)
{
    for (MdnsRecord *r = c->records; r != nullptr; r = r->next)
        r->answerFlags &= (uint8_t)~kInMessage;
}

Writer *newWriter(MdnsCore *c, uint16_t id, uint16_t flags)
{
    Writer *w = new (writerSpace(c)) Writer(buffer(c), mdns::kMaxMessage);
    w->header(id, flags);
    clearInMessage(c);
    return w;
}

// Goodbyes for announced records, at once (several messages when they do not fit one).
void sendGoodbyes(MdnsCore *c, MdnsRecord *const *records, int count)
{
    Writer *w = newWriter(c, 0, 0x8400);
    for (int i = 0; i < count; i++) {
        MdnsRecord *r = records[i];
        if (r == nullptr || !announced(r))
            continue;
        if (!addRecord(*w, r, 1, false, true)) {
            sendMulticast(c, *w);
            w = newWriter(c, 0, 0x8400);
            addRecord(*w, r, 1, false, true);
        }
    }
    sendMulticast(c, *w);
}

int setMembers(MdnsServiceSet *s, MdnsRecord **out, int max)
{
    int n = 0;
    MdnsRecord *fixed[4] = {&s->ptr, &s->enumeration, &s->srv, &s->txt};
    for (MdnsRecord *r : fixed)
        if (n < max)
            out[n++] = r;
    for (uint32_t i = 0; i < s->subtypeCount && n < max; i++)
        out[n++] = &s->subtypes[i];
    for (MdnsExtraRecord *e = s->extras; e != nullptr && n < max; e = e->next)
        out[n++] = &e->record;
    return n;
}

constexpr int kMembersMax = 24;

// ---------------------------------------------------------------- conflicts

void conflict(MdnsCore *c, MdnsRecord *r)
{
    if (isHostRecord(c, r)) {
        for (MdnsInterface *i = c->interfaces; i != nullptr; i = i->next)
            if (linked(c, &i->host))
                unlinkRecord(c, &i->host);
        c->hostConflict = 1;
        queue(c, kCoreEvent, c, MDNS_ERR_NAME_CONFLICT, false);
    } else if (r->set != nullptr) {
        MdnsRecord *m[kMembersMax];
        int n = setMembers(r->set, m, kMembersMax);
        for (int i = 0; i < n; i++)
            if (linked(c, m[i]))
                unlinkRecord(c, m[i]);
        r->set->conflict = 1;
        queue(c, kSetEvent, r->set, MDNS_ERR_NAME_CONFLICT, false);
    } else {
        unlinkRecord(c, r);
        queue(c, kRecordEvent, r, MDNS_ERR_NAME_CONFLICT, false);
    }
}

bool identical(const MdnsRecord *r, const WireRecord *w)
{
    return r->type == w->type && !w->tooLong && r->rdlength == w->rdlength &&
           memcmp(r->rdata, w->rdata, r->rdlength) == 0 && SameDomainName(&r->name, &w->name);
}

bool oursIdentical(MdnsCore *c, const WireRecord *w)
{
    for (MdnsRecord *r = c->records; r != nullptr; r = r->next)
        if (identical(r, w))
            return true;
    return false;
}

// A record another host sent in a response.
void checkConflict(MdnsCore *c, const WireRecord *w)
{
    if (w->ttl == 0 || (w->rrclass & 0x7FFF) != kClassIn || oursIdentical(c, w))
        return;
    for (MdnsRecord *r = c->records; r != nullptr; r = r->next) {
        if (r->kind != MDNS_KIND_UNIQUE || !SameDomainName(&r->name, &w->name))
            continue;
        if (r->state == kProbing) {
            conflict(c, r);
            return;
        }
        if (announced(r) && (r->type == w->type || r->type == MDNS_TYPE_NSEC)) {
            // Our name is claimed with other data: probe it again; a defender then wins.
            for (MdnsRecord *q = c->records; q != nullptr; q = q->next)
                if (q->kind == MDNS_KIND_UNIQUE && SameDomainName(&q->name, &w->name))
                    startProbe(c, q, 0);
            return;
        }
    }
}

// Orders records as the tie-break compares them: class, type, rdata bytes.
int compare(uint16_t ta, const uint8_t *da, uint16_t la, uint16_t tb, const uint8_t *db, uint16_t lb)
{
    if (ta != tb)
        return ta < tb ? -1 : 1;
    uint16_t n = la < lb ? la : lb;
    int m = memcmp(da, db, n);
    if (m != 0)
        return m < 0 ? -1 : 1;
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

// Simultaneous probes for a name: the lexicographically later set wins; we lose -> wait one
// second and probe again.
void tieBreak(MdnsCore *c, const MdnsName *name, int theirCount)
{
    MdnsRecord *ours[16];
    int n = 0;
    for (MdnsRecord *r = c->records; r != nullptr && n < 16; r = r->next)
        if (r->state == kProbing && r->kind == MDNS_KIND_UNIQUE && SameDomainName(&r->name, name))
            ours[n++] = r;
    if (n == 0)
        return;
    const WireRecord *theirs[kAuthorityMax];
    int m = 0;
    for (int i = 0; i < theirCount; i++)
        if (SameDomainName(&authority(c, i)->name, name))
            theirs[m++] = authority(c, i);
    if (m == 0)
        return;
    // Sort both (small sets: insertion sort).
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && compare(ours[j]->type, ours[j]->rdata, ours[j]->rdlength, ours[j - 1]->type,
                                         ours[j - 1]->rdata, ours[j - 1]->rdlength) < 0;
             j--) {
            MdnsRecord *t = ours[j];
            ours[j] = ours[j - 1];
            ours[j - 1] = t;
        }
    for (int i = 1; i < m; i++)
        for (int j = i; j > 0 && compare(theirs[j]->type, theirs[j]->rdata, theirs[j]->rdlength, theirs[j - 1]->type,
                                         theirs[j - 1]->rdata, theirs[j - 1]->rdlength) < 0;
             j--) {
            const WireRecord *t = theirs[j];
            theirs[j] = theirs[j - 1];
            theirs[j - 1] = t;
        }
    int result = 0;
    for (int i = 0; i < n && i < m && result == 0; i++)
        result = compare(ours[i]->type, ours[i]->rdata, ours[i]->rdlength, theirs[i]->type, theirs[i]->rdata,
                         theirs[i]->rdlength);
    if (result == 0 && n != m)
        result = n < m ? -1 : 1;
    if (result < 0)
        for (int i = 0; i < n; i++) {
            ours[i]->count = kProbes;
            ours[i]->nextTime = tadd(c->now, second());
        }
}

// ---------------------------------------------------------------- receiving

bool forInterface(const MdnsRecord *r, MdnsInterfaceId id) { return r->interfaceId == 0 || r->interfaceId == id; }

bool matches(const MdnsRecord *r, const MdnsName *name, uint16_t type, uint16_t rrclass)
{
    if ((rrclass & 0x7FFF) != kClassIn && (rrclass & 0x7FFF) != kClassAny)
        return false;
    if (!SameDomainName(&r->name, name))
        return false;
    return type == MDNS_TYPE_ANY || type == r->type || r->type == MDNS_TYPE_NSEC;
}

void sendUnicast(MdnsCore *c, const Reader &questions, const uint8_t *msg, uint16_t qdcount, uint16_t id, bool legacy,
                 const MdnsAddr *to, uint16_t port, MdnsInterfaceId ifId, uint8_t flag, uint8_t nsecFlag)
{
    Writer *w = newWriter(c, legacy ? id : 0, 0x8400);
    if (legacy)
        w->raw(msg + 12, (uint16_t)(questions.offset() - 12), qdcount);
    for (MdnsRecord *r = c->records; r != nullptr; r = r->next)
        if (r->answerFlags & flag)
            addRecord(*w, r, 1, legacy, false);
    for (MdnsRecord *r = c->records; r != nullptr; r = r->next)
        if (r->answerFlags & nsecFlag) {
            uint16_t types[8];
            int n = typesAt(c, &r->name, types, 8);
            w->nsec(&r->name, types, n, r->ttl < kLegacyTtl || !legacy ? r->ttl : kLegacyTtl,
                    legacy ? kClassIn : (uint16_t)(kClassIn | kCacheFlush), 1);
        }
    for (MdnsRecord *r = c->records; r != nullptr; r = r->next)
        if ((r->answerFlags & (flag | kInMessage)) == (flag | kInMessage))
            addAdditionals(c, *w, r, legacy);
    for (MdnsRecord *r = c->records; r != nullptr; r = r->next)
        r->answerFlags &= (uint8_t) ~(flag | nsecFlag);
    if (w->count(1) == 0)
        return;
    mDNSPlatformSendUDP(c, w->data(), w->data() + w->length(), ifId, nullptr, to, port);
    c->sent++;
}

void receiveQuery(MdnsCore *c, const uint8_t *msg, uint16_t len, const MdnsAddr *src, uint16_t srcPort,
                  MdnsInterfaceId ifId)
{
    uint16_t id = (uint16_t)((msg[0] << 8) | msg[1]);
    uint16_t qd = (uint16_t)((msg[4] << 8) | msg[5]), an = (uint16_t)((msg[6] << 8) | msg[7]);
    uint16_t ns = (uint16_t)((msg[8] << 8) | msg[9]);
    bool legacy = srcPort != (uint16_t)((MDNS_PORT >> 8) | ((MDNS_PORT & 0xFF) << 8));
    Reader rd(msg, len);
    // Authority records (a probe's proposals) are read first, for the tie-break.
    Reader pre(msg, len);
    MdnsName qn;
    uint16_t qt, qc;
    for (uint16_t i = 0; i < qd; i++)
        if (!pre.question(&qn, &qt, &qc)) {
            c->dropped++;
            return;
        }
    for (uint16_t i = 0; i < an; i++)
        if (!pre.record(scratchRecord(c))) {
            c->dropped++;
            return;
        }
    int theirs = 0;
    for (uint16_t i = 0; i < ns; i++) {
        WireRecord *w = theirs < kAuthorityMax ? authority(c, theirs) : scratchRecord(c);
        if (!pre.record(w)) {
            c->dropped++;
            return;
        }
        if (theirs < kAuthorityMax)
            theirs++;
    }
    c->received++;
    bool shared = false, any = false;
    for (uint16_t i = 0; i < qd; i++) {
        rd.question(&qn, &qt, &qc);
        bool qu = (qc & kQuestionUnicast) != 0 || legacy;
        bool found = false, ownName = false;
        for (MdnsRecord *r = c->records; r != nullptr; r = r->next) {
            if (!forInterface(r, ifId) || !SameDomainName(&r->name, &qn))
                continue;
            if (announced(r) && r->kind == MDNS_KIND_UNIQUE)
                ownName = true;
            if (!announced(r) || !matches(r, &qn, qt, qc))
                continue;
            found = true;
            bool recent = (r->answerFlags & kWasMulticast) &&
                          tdiff(c->now, r->lastMulticast) < (int64_t)second() * (int64_t)r->ttl / 4;
            r->answerFlags |= qu && (legacy || recent) ? kAnswerUnicast : kAnswerMulticast;
            if (qu && !legacy && !recent)
                r->answerFlags |= kAnswerUnicast;
            shared |= r->kind == MDNS_KIND_SHARED;
            any = true;
        }
        if (!found && ownName && qt != MDNS_TYPE_ANY)
            for (MdnsRecord *r = c->records; r != nullptr; r = r->next)
                if (announced(r) && r->kind == MDNS_KIND_UNIQUE && SameDomainName(&r->name, &qn)) {
                    r->answerFlags |= qu ? kNsecUnicast : kNsecMulticast;
                    any = true;
                    break;
                }
        if (ns > 0)
            tieBreak(c, &qn, theirs);
    }
    Reader questionsEnd = rd;
    // Known answers: records the querier holds with at least half our TTL are not sent.
    for (uint16_t i = 0; i < an; i++) {
        WireRecord *w = scratchRecord(c);
        rd.record(w);
        for (MdnsRecord *r = c->records; r != nullptr; r = r->next)
            if ((r->answerFlags & (kAnswerMulticast | kAnswerUnicast)) && identical(r, w) && w->ttl >= r->ttl / 2)
                r->answerFlags &= (uint8_t) ~(kAnswerMulticast | kAnswerUnicast);
    }
    if (!any)
        return;
    // Unicast replies now; multicast ones when due (a probe is answered at once, unique
    // answers at once, shared ones after 20 to 120 ms; never a record twice within a second,
    // a quarter second when defending against a probe).
    if (legacy)
        sendUnicast(c, questionsEnd, msg, qd, id, true, src, srcPort, ifId, kAnswerUnicast, kNsecUnicast);
    else
        sendUnicast(c, questionsEnd, msg, qd, id, false, src, srcPort, ifId, kAnswerUnicast, kNsecUnicast);
    int32_t delay = ns > 0 || !shared ? 0 : ms(20 + (int)(rnd(c) % 101));
    int32_t limit = ns > 0 ? ms(250) : second();
    for (MdnsRecord *r = c->records; r != nullptr; r = r->next) {
        if (!(r->answerFlags & (kAnswerMulticast | kNsecMulticast)))
            continue;
        int32_t at = tadd(c->now, delay);
        if ((r->answerFlags & kWasMulticast) && tdiff(at, tadd(r->lastMulticast, limit)) < 0)
            at = tadd(r->lastMulticast, limit);
        if (!(r->answerFlags & kScheduled) || tdiff(at, r->answerTime) < 0)
            r->answerTime = at;
        r->answerFlags |= kScheduled;
    }
}

void receiveResponse(MdnsCore *c, const uint8_t *msg, uint16_t len)
{
    uint16_t total = 0;
    for (int i = 0; i < 3; i++)
        total = (uint16_t)(total + ((msg[6 + 2 * i] << 8) | msg[7 + 2 * i]));
    Reader rd(msg, len);
    uint16_t qd = (uint16_t)((msg[4] << 8) | msg[5]);
    MdnsName qn;
    uint16_t qt, qc;
    for (uint16_t i = 0; i < qd; i++)
        if (!rd.question(&qn, &qt, &qc)) {
            c->dropped++;
            return;
        }
    c->received++;
    for (uint16_t i = 0; i < total; i++) {
        WireRecord *w = scratchRecord(c);
        if (!rd.record(w)) {
            c->dropped++;
            return;
        }
        checkConflict(c, w);
    }
}

// ---------------------------------------------------------------- names

void nextHostLabel(MdnsLabel *l)
{
    // "name" -> "name-2", "name-2" -> "name-3"
    int n = l->c[0], i = n;
    while (i > 0 && l->c[i] >= '0' && l->c[i] <= '9')
        i--;
    unsigned value = 1;
    int base = n;
    if (i > 0 && i < n && l->c[i] == '-') {
        value = 0;
        for (int k = i + 1; k <= n; k++)
            value = value * 10 + (unsigned)(l->c[k] - '0');
        base = i - 1;
    }
    char suffix[16];
    int sl = snprintf(suffix, sizeof suffix, "-%u", value + 1);
    if (base + sl > MDNS_MAX_LABEL)
        base = MDNS_MAX_LABEL - sl;
    memcpy(l->c + 1 + base, suffix, (size_t)sl);
    l->c[0] = (uint8_t)(base + sl);
}

void nextServiceLabel(MdnsLabel *l)
{
    // "Name" -> "Name (2)", "Name (2)" -> "Name (3)"
    int n = l->c[0];
    unsigned value = 1;
    int base = n;
    if (n >= 4 && l->c[n] == ')') {
        int i = n - 1;
        while (i > 0 && l->c[i] >= '0' && l->c[i] <= '9')
            i--;
        if (i < n - 1 && i >= 2 && l->c[i] == '(' && l->c[i - 1] == ' ') {
            value = 0;
            for (int k = i + 1; k < n; k++)
                value = value * 10 + (unsigned)(l->c[k] - '0');
            base = i - 2;
        }
    }
    char suffix[16];
    int sl = snprintf(suffix, sizeof suffix, " (%u)", value + 1);
    if (base + sl > MDNS_MAX_LABEL) {
        base = MDNS_MAX_LABEL - sl;
        while (base > 0 && (l->c[1 + base] & 0xC0) == 0x80)
            base--; // not inside a UTF-8 character
    }
    memcpy(l->c + 1 + base, suffix, (size_t)sl);
    l->c[0] = (uint8_t)(base + sl);
}

void hostRdata(MdnsInterface *i)
{
    MdnsRecord *h = &i->host;
    h->type = i->address.family == 4 ? MDNS_TYPE_A : MDNS_TYPE_AAAA;
    h->rdlength = i->address.family == 4 ? 4 : 16;
    memcpy(h->rdata, i->address.bytes, h->rdlength);
}

bool buildService(MdnsCore *c, MdnsServiceSet *s)
{
    MdnsName typeDomain = s->type;
    if (AppendDomainName(&typeDomain, &s->domain) == nullptr)
        return false;
    MdnsName instance;
    instance.c[0] = 0;
    if (AppendDomainLabel(&instance, &s->instance) == nullptr || AppendDomainName(&instance, &typeDomain) == nullptr)
        return false;
    uint16_t il = DomainNameLength(&instance), tl = DomainNameLength(&typeDomain);
    s->ptr.name = typeDomain;
    memcpy(s->ptr.rdata, instance.c, il);
    s->ptr.rdlength = il;
    MakeDomainNameFromDNSNameString(&s->enumeration.name, "_services._dns-sd._udp");
    if (AppendDomainName(&s->enumeration.name, &s->domain) == nullptr)
        return false;
    memcpy(s->enumeration.rdata, typeDomain.c, tl);
    s->enumeration.rdlength = tl;
    s->srv.name = instance;
    s->txt.name = instance;
    uint16_t hl = DomainNameLength(&c->hostName);
    memset(s->srv.rdata, 0, 4);
    memcpy(s->srv.rdata + 4, &s->port, 2);
    memcpy(s->srv.rdata + 6, c->hostName.c, hl);
    s->srv.rdlength = (uint16_t)(6 + hl);
    for (uint32_t k = 0; k < s->subtypeCount; k++) {
        MdnsRecord *r = &s->subtypes[k];
        MdnsName n = r->name;
        // The subtype's name comes without the domain; the core adds it once.
        MdnsName tail;
        tail.c[0] = 0;
        uint16_t nl = DomainNameLength(&n), dl = DomainNameLength(&s->domain);
        bool hasDomain = nl >= dl;
        if (hasDomain) {
            memcpy(tail.c, n.c + nl - dl, dl);
            hasDomain = SameDomainName(&tail, &s->domain) && s->domain.c[0] != 0;
        }
        if (!hasDomain && AppendDomainName(&n, &s->domain) == nullptr)
            return false;
        r->name = n;
        r->type = MDNS_TYPE_PTR;
        r->kind = MDNS_KIND_SHARED;
        memcpy(r->rdata, instance.c, il);
        r->rdlength = il;
        r->set = s;
    }
    for (MdnsExtraRecord *e = s->extras; e != nullptr; e = e->next) {
        e->record.name = instance;
        e->record.set = s;
    }
    return true;
}

void setupMember(MdnsRecord *r, MdnsServiceSet *s, uint16_t type, uint32_t ttl, uint8_t kind, MdnsInterfaceId id)
{
    r->type = type;
    r->ttl = ttl;
    r->kind = kind;
    r->interfaceId = id;
    r->set = s;
    r->callback = nullptr;
    r->state = kIdle;
    r->next = nullptr;
    r->answerFlags = 0;
}

void registerSet(MdnsCore *c, MdnsServiceSet *s)
{
    int32_t delay = ms((int)(rnd(c) % 250));
    MdnsRecord *m[kMembersMax];
    int n = setMembers(s, m, kMembersMax);
    for (int i = 0; i < n; i++) {
        // Shared members wait with the unique ones: all are announced once probing is over.
        linkRecord(c, m[i], delay);
        m[i]->state = kProbing;
        m[i]->count = kProbes;
    }
}

} // namespace

extern "C" {

MdnsStatus mDNS_Init(MdnsCore *core, void *platform, void *cache, uint32_t cacheSize, int, MdnsCoreCallback callback,
                     void *context)
{
    if (core == nullptr || cache != nullptr || cacheSize != 0)
        return MDNS_ERR_FAILURE;
    core->platform = platform;
    core->callback = callback;
    core->callbackContext = context;
    core->interfaces = nullptr;
    core->records = nullptr;
    core->initialised = 0;
    core->exiting = 0;
    core->pendingCount = 0;
    core->random = mDNSPlatformRandomSeed() | 1;
    core->now = mDNSPlatformTimeNow();
    if (core->hostName.c[0] == 0 && core->hostLabel.c[0] != 0)
        mDNS_SetFQDN(core);
    return mDNSPlatformInit(core);
}

void mDNSCoreInitComplete(MdnsCore *core, MdnsStatus result)
{
    core->initialised = result == MDNS_OK ? 1 : 0;
    if (core->callback != nullptr && !core->inCallback) {
        core->inCallback = 1;
        core->callback(core, result);
        core->inCallback = 0;
    }
}

int32_t mDNS_TimeNow(const MdnsCore *) { return mDNSPlatformTimeNow(); }

int32_t mDNS_TimeUntil(const MdnsCore *, int32_t t) { return tdiff(t, mDNSPlatformTimeNow()); }

int32_t mDNS_Execute(MdnsCore *core)
{
    MdnsCore *c = core;
    {
        Lock lock(c);
        c->now = mDNSPlatformTimeNow();
        // Probes: the names due, asked for any type with the unicast-response bit, our
        // proposals in the authority section.
        Writer *w = newWriter(c, 0, 0);
        bool probing = false;
        for (MdnsRecord *r = c->records; r != nullptr; r = r->next) {
            if (r->state != kProbing || tdiff(r->nextTime, c->now) > 0)
                continue;
            if (r->count == 0) {
                r->state = kAnnouncing;
                r->count = kAnnouncements;
                r->nextTime = c->now;
                continue;
            }
            r->count--;
            r->nextTime = tadd(c->now, ms(250));
            if (r->kind != MDNS_KIND_UNIQUE)
                continue;
            bool asked = false;
            for (MdnsRecord *q = c->records; q != r && q != nullptr; q = q->next)
                asked |= q->state == kProbing && q->kind == MDNS_KIND_UNIQUE && (q->answerFlags & kInMessage) &&
                         SameDomainName(&q->name, &r->name);
            if (!asked)
                w->question(&r->name, MDNS_TYPE_ANY, (uint16_t)(kClassIn | kQuestionUnicast));
            r->answerFlags |= kInMessage;
            probing = true;
        }
        if (probing) {
            // The question section is complete: the proposals follow (a second writer pass).
            Writer probe = *w;
            for (MdnsRecord *r = c->records; r != nullptr; r = r->next)
                if (r->answerFlags & kInMessage)
                    probe.record(r, r->ttl, kClassIn, 2);
            sendMulticast(c, probe);
        }
        // Announcements and multicast answers due, in one response (more when they do not fit).
        w = newWriter(c, 0, 0x8400);
        auto flush = [&]() {
            for (MdnsRecord *r = c->records; r != nullptr; r = r->next)
                if (r->answerFlags & kInMessage) {
                    r->lastMulticast = c->now;
                    r->answerFlags |= kWasMulticast;
                }
            sendMulticast(c, *w);
            w = newWriter(c, 0, 0x8400);
        };
        for (MdnsRecord *r = c->records; r != nullptr; r = r->next) {
            bool due = false;
            if (r->state == kAnnouncing && tdiff(r->nextTime, c->now) <= 0) {
                due = true;
                r->count--;
                if (r->count == 0)
                    r->state = kEstablished;
                else
                    r->nextTime = tadd(c->now, second());
            }
            if ((r->answerFlags & kScheduled) && tdiff(r->answerTime, c->now) <= 0 && announced(r)) {
                if (r->answerFlags & kNsecMulticast) {
                    uint16_t types[8];
                    int n = typesAt(c, &r->name, types, 8);
                    if (!w->nsec(&r->name, types, n, r->ttl, (uint16_t)(kClassIn | kCacheFlush), 1)) {
                        flush();
                        w->nsec(&r->name, types, n, r->ttl, (uint16_t)(kClassIn | kCacheFlush), 1);
                    }
                }
                due |= (r->answerFlags & kAnswerMulticast) != 0;
                r->answerFlags &= (uint8_t) ~(kScheduled | kAnswerMulticast | kNsecMulticast);
            }
            if (due && !addRecord(*w, r, 1, false, false)) {
                flush();
                addRecord(*w, r, 1, false, false);
            }
        }
        for (MdnsRecord *r = c->records; r != nullptr; r = r->next)
            if ((r->answerFlags & kInMessage) && r->type == MDNS_TYPE_PTR)
                addAdditionals(c, *w, r, false);
        if (!w->empty())
            flush();
    }
    dispatch(c, true);
    // When to come back: the earliest time a record waits for, else in a minute.
    Lock lock(c);
    int32_t next = tadd(c->now, (int64_t)second() * 60);
    for (MdnsRecord *r = c->records; r != nullptr; r = r->next) {
        if ((r->state == kProbing || r->state == kAnnouncing) && tdiff(r->nextTime, next) < 0)
            next = r->nextTime;
        if ((r->answerFlags & kScheduled) && tdiff(r->answerTime, next) < 0)
            next = r->answerTime;
    }
    if (c->pendingCount > 0)
        next = c->now;
    return next;
}

void mDNSCoreReceive(MdnsCore *core, const void *message, const uint8_t *end, const MdnsAddr *source,
                     uint16_t sourcePort, const MdnsAddr *, uint16_t, MdnsInterfaceId id)
{
    const uint8_t *msg = (const uint8_t *)message;
    if (core == nullptr || msg == nullptr || end < msg + 12 || end - msg > 9000)
        return;
    uint16_t len = (uint16_t)(end - msg);
    {
        Lock lock(core);
        core->now = mDNSPlatformTimeNow();
        // Our own messages looped back are not another host's.
        for (MdnsInterface *i = core->interfaces; i != nullptr; i = i->next)
            if (source != nullptr && i->address.family == source->family &&
                memcmp(i->address.bytes, source->bytes, source->family == 4 ? 4 : 16) == 0)
                return;
        uint16_t flags = (uint16_t)((msg[2] << 8) | msg[3]);
        if (((flags >> 11) & 0xF) != 0)
            return; // only standard queries and responses
        if (flags & 0x8000)
            receiveResponse(core, msg, len);
        else
            receiveQuery(core, msg, len, source, sourcePort, id);
    }
    dispatch(core, false);
}

void mDNS_StartExit(MdnsCore *core)
{
    Lock lock(core);
    core->exiting = 1;
    MdnsRecord *list[64];
    int n = 0;
    while (core->records != nullptr) {
        n = 0;
        for (MdnsRecord *r = core->records; r != nullptr && n < 64; r = r->next)
            list[n++] = r;
        sendGoodbyes(core, list, n);
        for (int i = 0; i < n; i++) {
            MdnsRecord *r = list[i];
            unlinkRecord(core, r);
            if (r->set != nullptr) {
                if (!r->set->released) {
                    r->set->released = 1;
                    queue(core, kSetEvent, r->set, MDNS_ERR_RELEASED, true);
                }
            } else if (!isHostRecord(core, r))
                queue(core, kRecordEvent, r, MDNS_ERR_RELEASED, true);
        }
    }
}

void mDNS_FinalExit(MdnsCore *core)
{
    mDNS_StartExit(core);
    dispatch(core, true);
    {
        Lock lock(core);
        core->interfaces = nullptr;
        core->initialised = 0;
    }
    mDNSPlatformClose(core);
}

void mDNS_SetFQDN(MdnsCore *core)
{
    Lock lock(core);
    MdnsName n;
    n.c[0] = 0;
    if (AppendDomainLabel(&n, &core->hostLabel) == nullptr)
        return;
    MdnsName local;
    MakeDomainNameFromDNSNameString(&local, "local");
    AppendDomainName(&n, &local);
    bool changed = !SameDomainName(&n, &core->hostName) || core->hostConflict;
    core->hostName = n;
    core->now = mDNSPlatformTimeNow();
    int32_t delay = ms((int)(rnd(core) % 250));
    MdnsRecord *old[16];
    int k = 0;
    for (MdnsInterface *i = core->interfaces; i != nullptr; i = i->next)
        if (linked(core, &i->host) && !SameDomainName(&i->host.name, &n) && k < 16)
            old[k++] = &i->host;
    sendGoodbyes(core, old, k);
    for (MdnsInterface *i = core->interfaces; i != nullptr; i = i->next) {
        if (!i->advertise)
            continue;
        if (changed || !linked(core, &i->host)) {
            i->host.name = n;
            linkRecord(core, &i->host, delay);
        }
    }
    if (!changed)
        return;
    // Services on this host point at the new name.
    for (MdnsRecord *r = core->records; r != nullptr; r = r->next)
        if (r->type == MDNS_TYPE_SRV && r->set != nullptr && r->rdlength > 6) {
            uint16_t hl = DomainNameLength(&n);
            memcpy(r->rdata + 6, n.c, hl);
            r->rdlength = (uint16_t)(6 + hl);
            if (announced(r)) {
                r->state = kAnnouncing;
                r->count = kAnnouncements;
                r->nextTime = core->now;
            }
        }
}

MdnsStatus mDNS_RegisterInterface(MdnsCore *core, MdnsInterface *iface, int)
{
    if (core == nullptr || iface == nullptr || (iface->address.family != 4 && iface->address.family != 6))
        return MDNS_ERR_FAILURE;
    Lock lock(core);
    for (MdnsInterface *i = core->interfaces; i != nullptr; i = i->next)
        if (i == iface)
            return MDNS_ERR_FAILURE;
    iface->next = core->interfaces;
    core->interfaces = iface;
    MdnsRecord *h = &iface->host;
    memset(h, 0, sizeof *h);
    h->name = core->hostName;
    h->ttl = 120;
    h->kind = MDNS_KIND_UNIQUE;
    h->interfaceId = iface->id;
    hostRdata(iface);
    core->now = mDNSPlatformTimeNow();
    if (iface->advertise && core->hostName.c[0] != 0)
        linkRecord(core, h, ms((int)(rnd(core) % 250)));
    return MDNS_OK;
}

void mDNS_DeregisterInterface(MdnsCore *core, MdnsInterface *iface, int)
{
    Lock lock(core);
    MdnsRecord *h = &iface->host;
    if (linked(core, h)) {
        sendGoodbyes(core, &h, 1);
        unlinkRecord(core, h);
    }
    for (MdnsInterface **p = &core->interfaces; *p != nullptr; p = &(*p)->next)
        if (*p == iface) {
            *p = iface->next;
            break;
        }
    iface->next = nullptr;
}

void mDNS_SetupResourceRecord(MdnsRecord *record, const void *rdata, uint16_t length, MdnsInterfaceId id, uint16_t type,
                              uint32_t ttl, uint8_t kind, MdnsRecordCallback callback, void *context)
{
    memset(record, 0, sizeof *record);
    if (rdata != nullptr && length <= MDNS_RDATA_MAX) {
        memcpy(record->rdata, rdata, length);
        record->rdlength = length;
    }
    record->interfaceId = id;
    record->type = type;
    record->ttl = ttl;
    record->kind = kind == 0 ? MDNS_KIND_SHARED : kind;
    record->callback = callback;
    record->context = context;
}

MdnsStatus mDNS_Register(MdnsCore *core, MdnsRecord *record)
{
    if (core == nullptr || record == nullptr || record->name.c[0] == 0)
        return MDNS_ERR_FAILURE;
    Lock lock(core);
    if (linked(core, record))
        return MDNS_ERR_FAILURE;
    core->now = mDNSPlatformTimeNow();
    record->set = nullptr;
    linkRecord(core, record, ms((int)(rnd(core) % 250)));
    return MDNS_OK;
}

MdnsStatus mDNS_Deregister(MdnsCore *core, MdnsRecord *record)
{
    if (core == nullptr || record == nullptr)
        return MDNS_ERR_FAILURE;
    Lock lock(core);
    if (!linked(core, record))
        return MDNS_ERR_FAILURE;
    sendGoodbyes(core, &record, 1);
    unlinkRecord(core, record);
    queue(core, kRecordEvent, record, MDNS_ERR_RELEASED, true);
    return MDNS_OK;
}

MdnsStatus mDNS_RegisterService(MdnsCore *core, MdnsServiceSet *set, const MdnsLabel *name, const MdnsName *type,
                                const MdnsName *domain, const MdnsName *host, uint16_t port, const uint8_t *txt,
                                uint16_t txtLength, MdnsRecord *subtypes, uint32_t subtypeCount, MdnsInterfaceId id,
                                MdnsServiceCallback callback, void *context, uint32_t)
{
    if (core == nullptr || set == nullptr || name == nullptr || type == nullptr || name->c[0] == 0 ||
        name->c[0] > MDNS_MAX_LABEL || txtLength > MDNS_RDATA_MAX || subtypeCount > kMembersMax - 8 || host != nullptr)
        return MDNS_ERR_FAILURE;
    Lock lock(core);
    MdnsRecord *m[kMembersMax];
    int n = setMembers(set, m, kMembersMax);
    for (int i = 0; i < 4 && i < n; i++)
        if (linked(core, m[i]))
            return MDNS_ERR_FAILURE; // registered already
    set->callback = callback;
    set->context = context;
    set->instance = *name;
    set->type = *type;
    if (domain != nullptr)
        set->domain = *domain;
    else
        MakeDomainNameFromDNSNameString(&set->domain, "local");
    set->port = port;
    set->conflict = 0;
    set->released = 0;
    set->subtypes = subtypeCount > 0 ? subtypes : nullptr;
    set->subtypeCount = subtypes != nullptr ? subtypeCount : 0;
    set->extras = nullptr;
    setupMember(&set->ptr, set, MDNS_TYPE_PTR, 4500, MDNS_KIND_SHARED, id);
    setupMember(&set->enumeration, set, MDNS_TYPE_PTR, 4500, MDNS_KIND_SHARED, id);
    setupMember(&set->srv, set, MDNS_TYPE_SRV, 120, MDNS_KIND_UNIQUE, id);
    setupMember(&set->txt, set, MDNS_TYPE_TXT, 4500, MDNS_KIND_UNIQUE, id);
    if (txt == nullptr || txtLength == 0) {
        set->txt.rdata[0] = 0;
        set->txt.rdlength = 1;
    } else {
        memcpy(set->txt.rdata, txt, txtLength);
        set->txt.rdlength = txtLength;
    }
    for (uint32_t i = 0; i < set->subtypeCount; i++) {
        MdnsRecord *r = &set->subtypes[i];
        r->interfaceId = id;
        r->ttl = r->ttl == 0 ? 4500 : r->ttl;
        r->next = nullptr;
        r->state = kIdle;
    }
    if (!buildService(core, set))
        return MDNS_ERR_FAILURE;
    core->now = mDNSPlatformTimeNow();
    registerSet(core, set);
    return MDNS_OK;
}

MdnsStatus mDNS_RegisterNoSuchService(MdnsCore *core, MdnsRecord *record, const MdnsLabel *name, const MdnsName *type,
                                      const MdnsName *domain, const MdnsName *host, MdnsInterfaceId id,
                                      MdnsRecordCallback callback, void *context, uint32_t)
{
    if (core == nullptr || record == nullptr || name == nullptr || type == nullptr || name->c[0] == 0 ||
        host != nullptr)
        return MDNS_ERR_FAILURE;
    MdnsName n;
    n.c[0] = 0;
    MdnsName d;
    if (domain != nullptr)
        d = *domain;
    else
        MakeDomainNameFromDNSNameString(&d, "local");
    if (AppendDomainLabel(&n, name) == nullptr || AppendDomainName(&n, type) == nullptr ||
        AppendDomainName(&n, &d) == nullptr)
        return MDNS_ERR_FAILURE;
    mDNS_SetupResourceRecord(record, nullptr, 0, id, MDNS_TYPE_NSEC, 4500, MDNS_KIND_UNIQUE, callback, context);
    record->name = n;
    // Next name: itself; of the types only the NSEC record itself (an empty bitmap is not
    // one every resolver reads).
    uint16_t nl = DomainNameLength(&n);
    memcpy(record->rdata, n.c, nl);
    const uint8_t bitmap[8] = {0, 6, 0, 0, 0, 0, 0, 0x01};
    memcpy(record->rdata + nl, bitmap, sizeof bitmap);
    record->rdlength = (uint16_t)(nl + sizeof bitmap);
    return mDNS_Register(core, record);
}

MdnsStatus mDNS_DeregisterService_drt(MdnsCore *core, MdnsServiceSet *set, int)
{
    if (core == nullptr || set == nullptr)
        return MDNS_ERR_FAILURE;
    Lock lock(core);
    MdnsRecord *m[kMembersMax];
    int n = setMembers(set, m, kMembersMax);
    bool any = false;
    for (int i = 0; i < n; i++)
        any |= linked(core, m[i]);
    if (!any && !set->conflict)
        return MDNS_ERR_FAILURE;
    sendGoodbyes(core, m, n);
    for (int i = 0; i < n; i++)
        if (linked(core, m[i]))
            unlinkRecord(core, m[i]);
    set->released = 1;
    queue(core, kSetEvent, set, MDNS_ERR_RELEASED, true);
    return MDNS_OK;
}

MdnsStatus mDNS_RenameAndReregisterService(MdnsCore *core, MdnsServiceSet *set, const MdnsLabel *newName)
{
    if (core == nullptr || set == nullptr)
        return MDNS_ERR_FAILURE;
    Lock lock(core);
    MdnsRecord *m[kMembersMax];
    int n = setMembers(set, m, kMembersMax);
    sendGoodbyes(core, m, n);
    for (int i = 0; i < n; i++)
        if (linked(core, m[i]))
            unlinkRecord(core, m[i]);
    if (newName != nullptr && newName->c[0] != 0 && newName->c[0] <= MDNS_MAX_LABEL)
        set->instance = *newName;
    else
        nextServiceLabel(&set->instance);
    set->conflict = 0;
    if (!buildService(core, set))
        return MDNS_ERR_FAILURE;
    core->now = mDNSPlatformTimeNow();
    registerSet(core, set);
    return MDNS_OK;
}

MdnsStatus mDNS_AddRecordToService(MdnsCore *core, MdnsServiceSet *set, MdnsExtraRecord *extra, uint32_t ttl)
{
    if (core == nullptr || set == nullptr || extra == nullptr)
        return MDNS_ERR_FAILURE;
    Lock lock(core);
    if (!linked(core, &set->srv) || linked(core, &extra->record))
        return MDNS_ERR_FAILURE;
    extra->record.name = set->srv.name;
    extra->record.ttl = ttl != 0 ? ttl : 4500;
    extra->record.kind = MDNS_KIND_UNIQUE;
    extra->record.interfaceId = set->srv.interfaceId;
    extra->record.set = set;
    extra->next = set->extras;
    set->extras = extra;
    core->now = mDNSPlatformTimeNow();
    // The name is this host's already: announced without probing.
    linkRecord(core, &extra->record, 0);
    extra->record.state = kAnnouncing;
    extra->record.count = kAnnouncements;
    return MDNS_OK;
}

MdnsStatus mDNS_RemoveRecordFromService(MdnsCore *core, MdnsServiceSet *set, MdnsExtraRecord *extra)
{
    if (core == nullptr || set == nullptr || extra == nullptr)
        return MDNS_ERR_FAILURE;
    Lock lock(core);
    MdnsExtraRecord **p = &set->extras;
    while (*p != nullptr && *p != extra)
        p = &(*p)->next;
    if (*p == nullptr)
        return MDNS_ERR_FAILURE;
    *p = extra->next;
    extra->next = nullptr;
    MdnsRecord *r = &extra->record;
    if (linked(core, r)) {
        sendGoodbyes(core, &r, 1);
        unlinkRecord(core, r);
    }
    return MDNS_OK;
}

} // extern "C"
