// The community check of SNMPv1 and SNMPv2c messages, the sender check of SNMPv3 ones, the two
// configured communities with their sources, and the community group ENT.2.15.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "snmpAgent.h"
#include "snmpAgentShared.h"
#include "snmpEnt.h"
#include "snmpLeaf.h"
#include "sockLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};
// Counts the terminator, so the longest community is 255 characters.
constexpr uint32_t kCommunitySize = 256;
constexpr uint32_t kDefaultCommunity2Size = 32;
constexpr uint16_t kSnmpPort = 161, kSnmpTrapPort = 30000;

// Both texts are zero-terminated, and an empty one means that no such community is configured; the
// checks test the first byte for that.
char setCommunityName[kCommunitySize];
char getCommunityName[kCommunitySize];
// Both sources start at 1. A set through ENT.2.15 moves the matching one to 2, and
// snmpCommunitySourceValidate then refuses a return to 1.
uint32_t setCommunitySource = 1;
uint32_t getCommunitySource = 1;
// The sources as they stood at the TEST step of snmpAccess_value, kept for its UNDO step. There is
// one slot per community, not one per request.
uint32_t tmpSetCommunitySource = 1;
uint32_t tmpGetCommunitySource = 1;
char defaultCommunity2[kDefaultCommunity2Size] = "vostrank";

bool isCommunityKey(uint32_t key) { return key == mirlKeySnmpSetCommunity || key == mirlKeySnmpGetCommunity; }
// Any key but the set community's yields the get community, so callers check isCommunityKey first.
char *communityOf(uint32_t key) { return key == mirlKeySnmpSetCommunity ? setCommunityName : getCommunityName; }
// Null for a key that is not one of the two sources; the callers turn that into an error.
uint32_t *sourceOf(uint32_t key)
{
    return key == cKeySnmpSetCommunitySource   ? &setCommunitySource
           : key == cKeySnmpGetCommunitySource ? &getCommunitySource
                                               : nullptr;
}

// Reads the port in network order from bytes 2 and 3 of a socket address: 0x00 0xA1 gives 161.
uint16_t portOf(const uint8_t *address) { return (uint16_t)(address[2] << 8 | address[3]); }

bool fromLoopback(const uint8_t *sender)
{
    static const uint8_t kLoopback[4] = {127, 0, 0, 1};
    return sender[1] == RTOS_AF_INET && memcmp(sender + 4, kLoopback, 4) == 0;
}

bool onAccessList(const uint8_t *sender)
{
    // The sender is 28 bytes long for IPv6 and 16 otherwise. Zeroing the larger storage first
    // keeps stack leftovers out of what validateIpHost sees.
    struct rtos_sockaddr_storage a;
    memset(&a, 0, sizeof a);
    memcpy(&a, sender, sender[1] == RTOS_AF_INET6 ? 28 : 16);
    return validateIpHost(a) != 0;
}

// A null address leaves what the packet already holds, so a caller may pass just the one it knows.
void copyAddresses(SnmpPkt *pkt, const void *sender, const void *local)
{
    if (sender != nullptr) {
        const uint8_t *s = (const uint8_t *)sender;
        memcpy(pkt->sender, s, s[1] == RTOS_AF_INET6 ? 28 : 16);
    }
    if (local != nullptr) {
        const uint8_t *l = (const uint8_t *)local;
        memcpy(pkt->local, l, l[1] == RTOS_AF_INET6 ? 28 : 16);
    }
}

// Compares in time independent of where the texts differ (the length is not hidden).
bool sameText(const char *a, const char *b)
{
    size_t n = strlen(a);
    if (n != strlen(b))
        return false;
    // Differences are gathered with OR and judged after the loop; leaving at the first mismatch
    // would make the time depend on its position.
    uint8_t diff = 0;
    for (size_t i = 0; i < n; i++)
        diff |= (uint8_t)(a[i] ^ b[i]);
    return diff == 0;
}

// ---- guessing from one source
//
// A source (its address, without the port) that fails the checks 10 times within a second has
// every request dropped for 5 s, uncounted, so that guessing a community goes no faster than
// that; and it raises the authentication-failure event at most once a second, so that a
// guesser cannot flood the trap destinations. Loopback senders never fail. A small table of the
// sources that failed lately; the oldest record gives way when it is full.
constexpr uint32_t kBurstFailures = 10, kBurstMs = 1000, kBlockMs = 5000, kTrapGapMs = 1000;
constexpr int kGuessSources = 32;

// One record of the table. The times are wrapping milliseconds in which 0 is a valid moment, so
// the flags, not the values, say whether blockedUntilMs and trapMs mean anything.
struct GuessSource {
    uint8_t address[17]; // family, then 4 (IPv4) or 16 (IPv6) bytes
    bool used;
    bool trapped; // an event was raised at trapMs
    uint32_t burstStartMs, burstFailures;
    uint32_t blockedUntilMs; // valid while blocked
    bool blocked;
    uint32_t trapMs;
    uint32_t lastMs;
};

// Read and changed with g_guessLock held, which the users get by declaring a GuessLock.
GuessSource g_guessers[kGuessSources];
SEM_ID g_guessLock;

uint32_t nowMs()
{
    uint32_t rate = (uint32_t)sysClkRateGet();
    // The product is taken in 64 bits because ticks * 1000 would overflow 32 bits after 4,294,967
    // ticks. At 100 ticks a second, 250 ticks give 2500 ms; a rate of 0 is replaced by 100 to
    // avoid dividing by zero.
    return (uint32_t)((uint64_t)tickGet() * 1000u / (rate != 0 ? rate : 100));
}

void sourceKey(const uint8_t *sender, uint8_t key[17])
{
    // guesser compares all 17 bytes, so the 12 that an IPv4 address leaves unused must be zero or
    // equal senders would not match.
    memset(key, 0, 17);
    key[0] = sender[1];
    if (sender[1] == RTOS_AF_INET6)
        memcpy(key + 1, sender + 8, 16);
    else
        memcpy(key + 1, sender + 4, 4);
}

// Holds the table's mutex for the length of a scope, so each early return in the callers releases
// it too.
class GuessLock {
public:
    GuessLock()
    {
        // The mutex is created on first use. The second test, made with task switching locked,
        // keeps two tasks that both saw null from creating one each.
        if (g_guessLock == nullptr) {
            taskLock();
            if (g_guessLock == nullptr)
                g_guessLock = semMCreate(0);
            taskUnlock();
        }
        semTake(g_guessLock, -1);
    }
    ~GuessLock() { semGive(g_guessLock); }
};

// Finds the record of a key; the caller must hold the lock. With make set, an unknown key gets a
// cleared record: the first unused one, or else the one whose last failure is oldest.
GuessSource *guesser(const uint8_t key[17], uint32_t now, bool make)
{
    GuessSource *oldest = nullptr;
    for (GuessSource &g : g_guessers) {
        // A match ends the search at once, so a source never gets a second record while it has
        // one.
        if (g.used && memcmp(g.address, key, 17) == 0)
            return &g;
        if (!g.used) {
            if (oldest == nullptr || oldest->used)
                oldest = &g;
        } else if (oldest == nullptr || (oldest->used && now - g.lastMs > now - oldest->lastMs)) {
            oldest = &g;
        }
    }
    // A plain lookup must not claim a record, or asking about an unknown source would push out one
    // that did fail.
    if (!make)
        return nullptr;
    memset(oldest, 0, sizeof *oldest);
    oldest->used = true;
    memcpy(oldest->address, key, 17);
    return oldest;
}

// True while the source's requests are dropped.
bool sourceBlocked(const uint8_t *sender)
{
    uint8_t key[17];
    sourceKey(sender, key);
    uint32_t now = nowMs();
    GuessLock held;
    GuessSource *g = guesser(key, now, false);
    if (g == nullptr || !g->blocked)
        return false;
    // The signed difference stays right across the counter's wrap: now 0xFFFFFF00 against a
    // deadline of 0x00000100 gives -512, so the source is still blocked.
    if ((int32_t)(now - g->blockedUntilMs) >= 0) {
        g->blocked = false;
        // A count of 0 makes the next failure open a new burst, so a source coming out of its
        // block has the full allowance again.
        g->burstFailures = 0;
        return false;
    }
    return true;
}

// Counts a failure of the source; true when it may raise the authentication-failure event.
bool sourceFailed(const uint8_t *sender)
{
    uint8_t key[17];
    sourceKey(sender, key);
    uint32_t now = nowMs();
    GuessLock held;
    GuessSource *g = guesser(key, now, true);
    g->lastMs = now;
    // The window is fixed at its first failure and does not slide: failures at 0 and 999 ms count
    // together, one at 1000 ms starts again from 1.
    if (g->burstFailures == 0 || now - g->burstStartMs >= kBurstMs) {
        g->burstStartMs = now;
        g->burstFailures = 0;
    }
    // The tenth failure sets the deadline and prints the line. Later failures during the block do
    // neither, so it ends 5000 ms after it began.
    if (++g->burstFailures >= kBurstFailures && !g->blocked) {
        g->blocked = true;
        g->blockedUntilMs = now + kBlockMs;
        char text[48] = "";
        if (key[0] == RTOS_AF_INET6)
            inet_ntop(AF_INET6, key + 1, text, sizeof text);
        else
            inet_ntop(AF_INET, key + 1, text, sizeof text);
        printf("snmp: %u bad communities within a second from %s: its requests are dropped for %u s\n",
               (unsigned)kBurstFailures, text, (unsigned)(kBlockMs / 1000));
    }
    // The event has its own limit, apart from the block. Without the trapped flag, a new record's
    // trapMs of 0 would suppress the first event during the first second of the clock.
    if (g->trapped && now - g->trapMs < kTrapGapMs)
        return false;
    g->trapped = true;
    g->trapMs = now;
    return true;
}

// Common end of the refused community checks; its 1 is handed on as the refusal. The event, raised
// by writing 1 to its key, may be withheld by sourceFailed, but both counters go up for every
// failure.
int authFailure(const SnmpPkt *pkt)
{
    if (sourceFailed(pkt->sender) && dmSetUint32(cKeyAuthTrapEvent, 1, 0) < 0 && errnoGet() != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmSet failed for cKeyAuthTrapEvent: errno = %x\n", errnoGet());
    snmpdStatInc(&snmpStats.snmpInBadCommunityNames);
    snmpdStatInc(&snmpStats.snmpInBadCommunityUses);
    return 1;
}

// Common prefix of the two leaves; the arc appended to it is 1 for the set community and 2 for the
// get community.
constexpr SnmpArc kAccessOid[] = {SNMP_ENT_ARCS, 2, 15, 1};

} // namespace

// Gives the configured text itself, unlike snmpDmAccessGet, which answers with a placeholder. A
// buffer that is too small gets a shortened text, still terminated.
int snmpCommunityTextGet(uint32_t key, char *buffer, uint32_t size)
{
    if (!isCommunityKey(key) || buffer == nullptr || size == 0)
        return -1;
    strncpy(buffer, communityOf(key), size - 1);
    buffer[size - 1] = 0;
    return 0;
}

// Writes the variables directly, past the data manager and its validators; that is how the sources
// get back to 1. The inner scope gives up the lock before the names are touched.
void snmpCommunityStateReset(void)
{
    {
        GuessLock held;
        memset(g_guessers, 0, sizeof g_guessers);
    }
    memset(setCommunityName, 0, sizeof setCommunityName);
    memset(getCommunityName, 0, sizeof getCommunityName);
    setCommunitySource = getCommunitySource = tmpSetCommunitySource = tmpGetCommunitySource = 1;
    strcpy(defaultCommunity2, "vostrank");
}

extern "C" {

// ---- data-manager callbacks of the community keys

int snmpDmAccessGet(void *, void *buffer, uint32_t key, uint32_t length, uint32_t)
{
    if (isCommunityKey(key)) {
        // the configured text never leaves through the data manager
        size_t n = communityOf(key)[0] != 0 ? 3 : 0;
        if (length == 0)
            return 0;
        // "SET" needs 4 bytes with its terminator; a buffer of 1 to 3 gets an empty text rather
        // than a cut one.
        if (n + 1 > length)
            n = 0;
        memcpy(buffer, "SET", n);
        ((char *)buffer)[n] = 0;
        return 0;
    }
    uint32_t *source = sourceOf(key);
    if (source != nullptr && length >= 4) {
        memcpy(buffer, source, 4);
        return 0;
    }
    errnoSet(S_dm_UNSUPPORTED);
    return -1;
}

int snmpDmAccessSet(void *, const void *value, uint32_t key, uint32_t length, uint32_t)
{
    if (isCommunityKey(key)) {
        char *c = communityOf(key);
        // At most 255 bytes are taken. As the whole array is cleared first, the text ends in a
        // zero and nothing of a longer predecessor stays behind it.
        uint32_t n = length < kCommunitySize ? length : kCommunitySize - 1;
        memset(c, 0, kCommunitySize);
        memcpy(c, value, n);
        return 0;
    }
    uint32_t *source = sourceOf(key);
    if (source != nullptr && length >= 4) {
        memcpy(source, value, 4);
        return 0;
    }
    errnoSet(S_dm_UNSUPPORTED);
    return -1;
}

// Accepts up to 255 printable ASCII characters, 0x20 to 0x7E. An empty text passes too and leaves
// the community unconfigured.
int snmpCommunityNameValidate(uint32_t, const void *value, uint32_t)
{
    const char *text = (const char *)value;
    size_t n = strnlen(text, kCommunitySize);
    if (n > kCommunitySize - 1) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    for (size_t i = 0; i < n; i++)
        if ((uint8_t)text[i] < 0x20 || (uint8_t)text[i] > 0x7E) {
            errnoSet(S_dm_VALIDATE_ERROR); // what the data manager reports for a refusal
            return -1;
        }
    return 0;
}

int snmpCommunitySourceValidate(uint32_t key, const void *value, uint32_t)
{
    uint32_t *source = sourceOf(key);
    if (source == nullptr)
        return -1;
    // The source can leave 1 but not come back: at 1 any value is accepted, at 2 a new 1 is
    // refused while 2 or 3 passes.
    if (*source == 1)
        return 0;
    uint32_t v;
    memcpy(&v, value, 4);
    if (v == 1) {
        errnoSet(S_dm_VALIDATE_ERROR);
        return -1;
    }
    return 0;
}

int snmpDefaultReadCmntyValidate(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    if (v > 1) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

// The rule of the other communities with a limit of 31 characters. Empty is allowed and switches
// the second default name off in snmpIoCommunityValidate.
int snmpDefaultCommunity2Validate(uint32_t, const void *value, uint32_t)
{
    const char *text = (const char *)value;
    size_t n = strnlen(text, kDefaultCommunity2Size);
    if (n > kDefaultCommunity2Size - 1) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    for (size_t i = 0; i < n; i++)
        if ((uint8_t)text[i] < 0x20 || (uint8_t)text[i] > 0x7E) {
            errnoSet(S_dm_VALIDATE_ERROR);
            return -1;
        }
    return 0;
}

char *snmpDefaultCommunity2Text(void) { return defaultCommunity2; }

// Validates before handing the name to the data manager, so null or a bad name returns -1 without
// a write.
int snmpDefaultCommunity2Set(const char *name)
{
    if (name == nullptr || snmpDefaultCommunity2Validate(cKeySnmpDefaultCommunity2, name, 0) != 0)
        return -1;
    return dmSetString(cKeySnmpDefaultCommunity2, name, 0) < 0 ? -1 : 0;
}

// Created on first request and zeroed, then returned unchanged for the packet's life; null if the
// memory is not there. snmpPrivRelease is its counterpart.
SnmpRequestArea *snmpRequestArea(SnmpPkt *pkt)
{
    if (pkt->priv == nullptr) {
        pkt->priv = snmpdMemoryAlloc(sizeof(SnmpRequestArea));
        if (pkt->priv != nullptr)
            memset(pkt->priv, 0, sizeof(SnmpRequestArea));
    }
    return (SnmpRequestArea *)pkt->priv;
}

void snmpPrivRelease(SnmpPkt *pkt)
{
    if (pkt != nullptr && pkt->priv != nullptr) {
        SnmpRequestArea *area = (SnmpRequestArea *)pkt->priv;
        // The table hangs off the area, so it has to be released before the area is. Clearing priv
        // afterwards makes a second call do nothing.
        if (area->ifTable != nullptr && area->ifTableRelease != nullptr)
            area->ifTableRelease(area->ifTable);
        snmpdMemoryFree(pkt->priv);
        pkt->priv = nullptr;
    }
}

// ---- the checks

int snmpIoCommunityValidate(SnmpPkt *pkt, const void *sender, const void *local)
{
    // The addresses go into the packet first because the checks below read them from there. The
    // result is 0 to accept and 1 to refuse.
    copyAddresses(pkt, sender, local);
    // the trap port takes only the Responses to the card's informs
    bool ip = pkt->local[1] == RTOS_AF_INET || pkt->local[1] == RTOS_AF_INET6;
    if (ip && portOf(pkt->local) == kSnmpTrapPort)
        return pkt->pduType == SNMP_PDU_RESPONSE ? 0 : 1;
    bool isLocal = fromLoopback(pkt->sender);
    // A source that guessed too fast is not heard for a while, whatever it sends.
    if (!isLocal && sourceBlocked(pkt->sender))
        return 1;
    uint32_t readSwitch;
    if (dmGetUint32(cKeySnmpDefaultReadCmnty, &readSwitch, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmGet on cKeySnmpDefaultReadCmnty Failed");
        readSwitch = 1;
    }
    // Must come before the copy: 255 bytes plus the terminator just fill the local array.
    if (pkt->communityLength > kCommunitySize - 1)
        return 1;
    char community[kCommunitySize];
    memcpy(community, pkt->community != nullptr ? (const char *)pkt->community : "", pkt->communityLength);
    community[pkt->communityLength] = 0;
    // A failed allocation is logged but does not refuse the request; snmpAccess_value allows for a
    // null area.
    if (snmpRequestArea(pkt) == nullptr)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "malloc failed");
    bool read = pkt->pduType == SNMP_PDU_GET || pkt->pduType == SNMP_PDU_GETNEXT || pkt->pduType == SNMP_PDU_GETBULK;
    bool write = pkt->pduType == SNMP_PDU_SET;
    if (pkt->pduType == SNMP_PDU_RESPONSE)
        return 0;
    // What is left here is neither a read, a set nor a Response, and is counted as a failure.
    if (!read && !write)
        return authFailure(pkt);
    if (isLocal)
        return 0;
    // the protocol access setting: SNMPv3 only, or SNMPv1/v2c read-only
    uint32_t access = dmGetUint32Or(cKeySnmpAccess, SNMP_ACCESS_V12_RW, 0);
    if (access == SNMP_ACCESS_V3_ONLY)
        return authFailure(pkt);
    if (write && (access == SNMP_ACCESS_V12_RO_V3 || access == SNMP_ACCESS_V12_RO))
        return authFailure(pkt);
    bool haveSet = setCommunityName[0] != 0, haveGet = getCommunityName[0] != 0;
    if (read) {
        // With the default names switched off and no get community configured, a read is dropped
        // without being counted or raising the event.
        if (readSwitch == 0 && !haveGet)
            return 1;
        if (readSwitch == 1) {
            // the second default name only while it is set: empty means there is none
            if (sameText(community, "public") || (defaultCommunity2[0] != 0 && sameText(community, defaultCommunity2)))
                return 0;
            // An empty community can read while at least one of the two names is unconfigured;
            // once both are set it is compared like any other.
            if (community[0] == 0 && (!haveGet || !haveSet))
                return 0;
        }
        // The set community also grants reading. An unconfigured name is left out, so that an
        // empty community does not match it.
        if ((haveGet && sameText(community, getCommunityName)) || (haveSet && sameText(community, setCommunityName)))
            return 0;
        return authFailure(pkt);
    }
    // writes: only the configured set community, and on port 161 only from the access list
    if (!haveSet || !sameText(community, setCommunityName))
        return authFailure(pkt);
    // The port is tested first, so the access list is consulted just for writes that arrived on
    // port 161.
    if (portOf(pkt->local) != kSnmpPort || onAccessList(pkt->sender))
        return 0;
    return authFailure(pkt);
}

// Works only on sets arriving on port 161; other messages pass with their addresses recorded. A
// refusal feeds the same failure table as bad communities, but is counted in snmpInvalidMsgs.
int snmpIoAddressValidate(SnmpPkt *pkt, const void *sender, const void *local)
{
    copyAddresses(pkt, sender, local);
    if (pkt->pduType != SNMP_PDU_SET || portOf(pkt->local) != kSnmpPort)
        return 0;
    if (onAccessList(pkt->sender))
        return 0;
    if (sourceFailed(pkt->sender))
        dmSetUint32(cKeyAuthTrapEvent, 1, 0);
    snmpdStatInc(&snmpStats.snmpInvalidMsgs);
    return 1;
}

// ---- ENT.2.15

int snmpAccess_value(int step, SnmpPkt *pkt, SnmpVb *vb)
{
    // One body for all steps of both leaves: the matched arc picks the text key and its source
    // key, the text goes through snmpProcessStrLeaf, and then the source follows it according to
    // the step.
    uint32_t key, sourceKey;
    if (vb->lastMatch == 1) {
        key = mirlKeySnmpSetCommunity;
        sourceKey = cKeySnmpSetCommunitySource;
    } else if (vb->lastMatch == 2) {
        key = mirlKeySnmpGetCommunity;
        sourceKey = cKeySnmpGetCommunitySource;
    } else {
        errnoSet(S_dm_NO_KEY);
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
    if (snmpAllocatePrivate(step, vb, SNMP_KIND_TEXT, kCommunitySize) != 0) {
        errnoSet(S_dm_BAD_PARAM);
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
    uint8_t value[kCommunitySize];
    // The first byte of the request area, or 0 when the area could not be allocated.
    uint32_t extra = pkt->priv != nullptr ? *(const uint8_t *)pkt->priv : 0;
    // The text goes first: if it fails, the function leaves before the source is changed, so the
    // two stay in step.
    if (snmpProcessStrLeaf(step, pkt, vb, key, value, (uint8_t *)vb->priv, kCommunitySize, snmpAccess_undo,
                           SNMP_KIND_TEXT, nullptr, SNMP_MODE_DIRECT, 0, extra) != 0)
        return -1;
    uint32_t *source = sourceOf(sourceKey);
    uint32_t *saved = sourceKey == cKeySnmpSetCommunitySource ? &tmpSetCommunitySource : &tmpGetCommunitySource;
    int r = 0;
    // TEST remembers the source, SET marks it 2, and UNDO puts the remembered value back; GET and
    // NEXT leave it alone.
    if (step == SNMP_STEP_TEST) {
        *saved = *source;
    } else if (step == SNMP_STEP_SET) {
        r = dmSetUint32(sourceKey, 2, 0);
    } else if (step == SNMP_STEP_UNDO) {
        // snmpCommunitySourceValidate refuses 1 while the source is anything else. Going back from
        // 2 to 1 therefore first writes the variable, after which the same value passes the
        // validator in the set below.
        if (*saved == 1)
            *source = 1;
        r = dmSetUint32(sourceKey, *saved, 0);
    }
    if (r < 0) {
        snmpSendDmError(pkt, vb, step);
        return -1;
    }
    return 0;
}

// The group shares one instance, so it is judged once: a scalar has instance 0, and any other is
// answered as no such instance for each var-bind.
void snmpAccess_get(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    bool instance0 = tcount == 1 && tlist[0] == 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (instance0)
            snmpAccess_value(SNMP_STEP_GET, pkt, v);
        else
            getproc_nosuchins(pkt, v);
    }
}

void snmpAccess_next(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    static const SnmpArc kInstance0[1] = {0};
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        // With no instance given, the successor is instance 0 of this leaf. With any instance
        // given there is none left here, and the walk has to move on.
        if (tcount == 0) {
            nextproc_next_instance(pkt, v, 1, kInstance0);
            snmpAccess_value(SNMP_STEP_NEXT, pkt, v);
        } else {
            nextproc_no_next(pkt, v);
        }
    }
}

// Each var-bind ends in either an error or testproc_good, so a bad one does not keep the rest of
// the group from being answered.
void snmpAccess_test(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    bool instance0 = tcount == 1 && tlist[0] == 0;
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!instance0) {
            errnoSet(S_dm_NO_KEY);
            snmpSendDmError(pkt, v, SNMP_STEP_TEST);
        } else if (snmpAccess_value(SNMP_STEP_TEST, pkt, v) == 0) {
            testproc_good(pkt, v);
        }
    }
}

// The instance is not looked at here; snmpAccess_test is the step that refuses any other than 0.
void snmpAccess_set(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext)
        if (snmpAccess_value(SNMP_STEP_SET, pkt, v) == 0)
            setproc_good(pkt, v);
}

// Undo serves its own var-bind only: the engine calls it for each one it set.
void snmpAccess_undo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    // No private data means that nothing was kept to restore, so the undo counts as done.
    if (vb->priv == nullptr) {
        undoproc_good(pkt, vb);
        return;
    }
    if (snmpAccess_value(SNMP_STEP_UNDO, pkt, vb) == 0)
        undoproc_good(pkt, vb);
}

int snmpAccessInit(void)
{
    SnmpMibLeaf leaf = {};
    // The leaf carries no undo routine; snmpAccess_value passes snmpAccess_undo to
    // snmpProcessStrLeaf instead.
    leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_WRITE | SNMP_TAG_OCTET_STRING;
    leaf.get = snmpAccess_get;
    leaf.next = snmpAccess_next;
    leaf.test = snmpAccess_test;
    leaf.set = snmpAccess_set;
    const int n = (int)(sizeof kAccessOid / sizeof kAccessOid[0]);
    SnmpArc oid[n + 1];
    memcpy(oid, kAccessOid, sizeof kAccessOid);
    for (SnmpArc arc = 1; arc <= 2; arc++) {
        oid[n] = arc;
        int r = snmpdLeafAdd(n + 1, oid, &leaf);
        // A leaf that is already there counts as success, so calling this again does no harm.
        if (r != 0 && r != SNMP_TREE_EEXIST)
            return -1;
    }
    return 0;
}

// Takes out the two leaves that snmpAccessInit adds, building the same object identifiers, and
// reports success whatever each removal returned.
int snmpAccessRemove(void)
{
    const int n = (int)(sizeof kAccessOid / sizeof kAccessOid[0]);
    SnmpArc oid[n + 1];
    memcpy(oid, kAccessOid, sizeof kAccessOid);
    for (SnmpArc arc = 1; arc <= 2; arc++) {
        oid[n] = arc;
        snmpdLeafRemove(n + 1, oid);
    }
    return 0;
}

} // extern "C"
