// The checks of the policy's settings, names, address templates, services, service templates
// and rules, and the reduction of a code mask to one code.
#include "pmValidate.h"

#include <arpa/inet.h>
#include <string.h>

#include <atomic>

#include "dmKeys43.h"
#include "dmKeys4F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pmValidateCommon.h"

namespace pmcheck {

namespace {

// Turns policy settings and records into masks of PM_ERR_ codes. A record validator goes through
// whole(), which clears errno and hands a non-null record to a lambda that gathers codes in a
// Codes; finish() then ORs them into errno and returns 0 or -1. The name and address-side
// validators skip the clearing, so a caller can run several and read the combined errno. The three
// atomics also serve the IPsec checks through small accessors; until the hooks are connected,
// items count as absent and names are not searched for markup. pmGetOneErrorCode reduces a
// gathered mask to one code.
std::atomic<int (*)(const char *, int)> g_markup{nullptr};
std::atomic<int (*)(uint32_t, uint32_t)> g_itemExists{nullptr};
std::atomic<bool> g_creating{false};

} // namespace

int Codes::finish() const
{
    // An empty mask leaves errno as it is, so codes from an earlier part check survive a later
    // part that passes.
    if (mask == 0)
        return 0;
    errnoSet((int)((uint32_t)errnoGet() | mask));
    return -1;
}

void clearErrno() { errnoSet(0); }

bool parse(const char *text, size_t size, Address *out)
{
    // The field may fill its whole size without a terminator, so the text is copied and terminated
    // before inet_pton reads it. Empty texts and texts of 64 or more characters are refused.
    char buf[64];
    size_t n = strnlen(text, size);
    if (n == 0 || n >= sizeof buf)
        return false;
    memcpy(buf, text, n);
    buf[n] = 0;
    Address a;
    if (inet_pton(AF_INET, buf, a.bytes) == 1)
        a.family = 4;
    else if (inet_pton(AF_INET6, buf, a.bytes) == 1)
        a.family = 6;
    else
        return false;
    *out = a;
    // The result is written on success alone; a failed parse leaves the caller's Address
    // unchanged.
    return true;
}

int compare(const Address &a, const Address &b) { return memcmp(a.bytes, b.bytes, a.family == 4 ? 4 : 16); }

// The mask keeps the top two bits of the second byte, which covers fe80::/10: FE BF passes (BF &
// C0 = 80), FE C0 does not.
bool linkLocal(const Address &a) { return a.family == 6 && a.bytes[0] == 0xFE && (a.bytes[1] & 0xC0) == 0x80; }

bool none(const char *text, size_t size)
{
    size_t n = strnlen(text, size);
    return n == 0 || (n == 1 && text[0] == '0');
}

// Stored policies are loaded whatever the mode: they stay, and the commit refuses them.
bool fipsOn()
{
    uint32_t v = 0;
    // A failed read counts as FIPS off, and so does a successful read of zero.
    return !g_creating.load() && dmGetUint32(mirlKeyFipsModeStatus, &v, 0) >= 0 && v != 0;
}

bool itemPresent(uint32_t key)
{
    // The hook is loaded once, so the pointer tested is the pointer called even if another thread
    // reconnects the hooks in between. The hook reports a present item with 0.
    auto f = g_itemExists.load();
    return f != nullptr && f(key, 16347) == 0;
}

// Returns -1 when nothing is found. A missing hook gives the same answer, so nameCodes then
// accepts the text.
int markup(const char *text)
{
    auto f = g_markup.load();
    return f != nullptr ? f(text, 0) : -1;
}

bool keysGettingCreated() { return g_creating.load(); }

// A null name and an empty one differ: null is a fault, empty gives no code, and the record
// validators decide whether their record needs a name.
uint32_t nameCodes(const char *t)
{
    if (t == nullptr)
        return PM_ERR_NO_NAME;
    // Scanning 80 bytes is enough to tell a name of 79 characters, the longest allowed, from a
    // longer one, without reading further.
    size_t n = strnlen(t, 80);
    if (n == 0)
        return 0;
    if (n > 79 || t[0] == ' ' || t[n - 1] == ' ')
        return PM_ERR_NAME;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)t[i];
        // Printable ASCII alone is accepted, and two spaces in a row are refused, as are the
        // leading and trailing spaces tested above.
        if (c < 32 || c > 126 || (c == ' ' && i > 0 && t[i - 1] == ' '))
            return PM_ERR_NAME;
    }
    return markup(t) != -1 ? PM_ERR_NAME : 0;
}

} // namespace pmcheck

using namespace pmcheck;

namespace {

// memcpy lets the value sit at any alignment. Null reads as 0, so validators may call this before
// keyCheck has tested the pointer; keyCheck then refuses the null whatever the range test said.
uint32_t word(const void *value)
{
    uint32_t v = 0;
    if (value != nullptr)
        memcpy(&v, value, sizeof v);
    return v;
}

int keyCheck(const void *value, bool ok, uint32_t code)
{
    clearErrno();
    Codes c;
    c.addIf(value == nullptr || !ok, code);
    return c.finish();
}

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, so 8 is a single bit, while 12 & 11 leaves 8.
// Zero needs its own test because it would pass.
bool singleBit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// These tests depend on the numeric order of the PM_ID_ values; a new kind placed among them
// changes what counts as IPv4 or IPv6.
bool v4Kind(uint32_t k) { return k <= PM_ID_V4_ALL; }
bool v6Kind(uint32_t k) { return k >= PM_ID_V6_ADDR && k <= PM_ID_V6_ALL; }
bool singleKind(uint32_t k) { return k == PM_ID_V4_ADDR || k == PM_ID_V6_ADDR; }
// Compares spelling, not value, and is case-sensitive: "::" and "0::0" differ although both parse
// to the same address.
bool textIs(const char *t, const char *want) { return strncmp(t, want, PM_ADDRESS_TEXT) == 0; }

// Gathers the faults of one address side. An unknown kind returns at once, since the meaning of
// both texts depends on the kind.
uint32_t ipIdCodes(const PmIpId &s)
{
    Codes c;
    if (s.kind > PM_ID_NONE)
        return PM_ERR_RANGE;
    // A side without an address must hold "0" in both texts; an empty text is a mismatch here.
    if (s.kind == PM_ID_NONE) {
        c.addIf(!textIs(s.first, "0") || !textIs(s.second, "0"), PM_ERR_MISMATCH);
        return c.mask;
    }
    Address first, second;
    bool haveFirst = parse(s.first, sizeof s.first, &first);
    c.addIf(!haveFirst, PM_ERR_ADDR);
    bool v4 = v4Kind(s.kind);
    switch (s.kind) {
    case PM_ID_V4_ADDR:
    case PM_ID_V6_ADDR: c.addIf(!textIs(s.second, "0"), PM_ERR_ADDR); break;
    case PM_ID_V4_PREFIX:
    case PM_ID_V6_PREFIX: {
        size_t n = strnlen(s.second, sizeof s.second);
        // At most three digits are taken, so length stays below 1000 and cannot overflow. "24"
        // gives 2, then 24. After a non-digit the length is meaningless, but digits is then false
        // and decides the result.
        bool digits = n > 0 && n <= 3;
        unsigned length = 0;
        for (size_t i = 0; i < n && digits; i++) {
            digits = s.second[i] >= '0' && s.second[i] <= '9';
            length = length * 10 + (unsigned)(s.second[i] - '0');
        }
        unsigned top = v4 ? 32 : 128;
        // A prefix length of 0 is refused; the range is 1 to 32 for IPv4 and 1 to 128 for IPv6.
        c.addIf(!haveFirst || !digits || length < 1 || length > top, PM_ERR_ADDR_PREFIX);
        break;
    }
    default: { // ranges and all-address sides
        bool haveSecond = parse(s.second, sizeof s.second, &second);
        c.addIf(!haveSecond, PM_ERR_ADDR);
        // The families are compared before the addresses because compare() relies on them
        // matching. The start must lie strictly below the end, so a range of one address is
        // refused.
        c.addIf(!haveFirst || !haveSecond || first.family != second.family || compare(first, second) >= 0,
                PM_ERR_ADDR_RANGE);
        if (haveSecond)
            c.addIf((second.family == 4) != v4, PM_ERR_ADDR_FAMILY);
        break;
    }
    }
    if (haveFirst)
        c.addIf((first.family == 4) != v4, PM_ERR_ADDR_FAMILY);
    // An all-address side must use exactly these spellings, on top of passing the range checks
    // above.
    if (s.kind == PM_ID_V4_ALL)
        c.addIf(!textIs(s.first, "0.0.0.0") || !textIs(s.second, "255.255.255.255"), PM_ERR_ADDR_RANGE);
    if (s.kind == PM_ID_V6_ALL)
        c.addIf(!textIs(s.first, "::") || !textIs(s.second, "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"),
                PM_ERR_ADDR_RANGE);
    return c.mask;
}

bool validIdKind(uint32_t k)
{
    // Besides the two named kinds, one bit alone is valid: 1, 2, 4, 8, 16 or 128. A combination
    // such as 3 is refused.
    return k == PM_KIND_FREE || k == PM_KIND_CUSTOM || (singleBit(k) && k <= 128 && k != 32 && k != 64);
}

bool validServiceKind(uint32_t k)
{
    return k == PM_KIND_FREE || k == PM_KIND_CUSTOM || (singleBit(k) && k <= 32768 && k != 512 && k != 1024);
}

// ICMP, IGMP and ICMPv6 carry no ports, so a service for them may leave both sides without a kind.
bool portless(uint32_t protocol) { return protocol == 1 || protocol == 2 || protocol == 58; }

// One side's kind and ports.
uint32_t sideCodes(uint32_t kind, uint32_t low, uint32_t high)
{
    switch (kind) {
    case PM_RANGE_NONE:
    case PM_RANGE_ANY: // registration makes 0-65535 "any" as well
        // Both kinds accept the pairs 0-0, 0-65535 and 1-65535.
        return (low == 0 && high == 0) || (low <= 1 && high == 65535) ? 0 : PM_ERR_RANGE;
    case PM_RANGE_SINGLE: return low >= 1 && low <= 65535 && high == 0 ? 0 : PM_ERR_SVC_PORT;
    // The ends must differ: 80-90 passes, while 80-80 has to be given as a single port with high
    // 0.
    case PM_RANGE_RANGE: return low > 0 && low < high && high <= 65535 && high >= 2 ? 0 : PM_ERR_SVC_PORT_RANGE;
    default: return PM_ERR_RANGE;
    }
}

bool icmpv6TypeAllowed(uint32_t type)
{
    // The gaps are types 0-4, 130-136 and 143, which include the ICMPv6 error messages and the
    // multicast listener and neighbour discovery messages.
    return (type >= 5 && type <= 129) || (type >= 137 && type <= 142) || (type >= 144 && type <= 255);
}

} // namespace

extern "C" {

// Null disconnects both hooks. Each store is atomic by itself, but the pair is not, so a check
// running meanwhile may see one old and one new hook.
void pmConnectSecurityChecks(const PmSecurityChecks *checks)
{
    g_markup.store(checks != nullptr ? checks->markup : nullptr);
    g_itemExists.store(checks != nullptr ? checks->itemExists : nullptr);
}

// While this is on, fipsOn() reports false and the IKE check tolerates a nonzero reserved field.
// It holds for the whole process, so it must be switched off once loading ends.
void pmSetKeysGettingCreated(int on) { g_creating.store(on != 0); }

int validatePmIpsecState(uint32_t, const void *v, uint32_t) { return keyCheck(v, word(v) <= 1, PM_ERR_RANGE); }
int validatePmBool(uint32_t, const void *v, uint32_t) { return keyCheck(v, word(v) <= 1, PM_ERR_RANGE); }
int validatePmIkeRetries(uint32_t, const void *v, uint32_t) { return keyCheck(v, word(v) <= 20, PM_ERR_IKE_RETRIES); }
int validatePmIkeRetryTimer(uint32_t, const void *v, uint32_t)
{
    return keyCheck(v, word(v) <= 5, PM_ERR_IKE_RETRY_TIMER);
}
int validatePmDpdTimerValue(uint32_t key, const void *v, uint32_t)
{
    // The 30 to 100 range binds the DPD timer key alone; under another key any non-null value
    // passes.
    return keyCheck(v, key != cKeyPmIkeDpdTimer || (word(v) >= 30 && word(v) <= 100), PM_ERR_DPD);
}
int validatePmLogCode(uint32_t, const void *v, uint32_t) { return keyCheck(v, (word(v) & ~3u) == 0, PM_ERR_RANGE); }

int validatePmName(const char *text)
{
    Codes c;
    c.add(nameCodes(text));
    return c.finish();
}

int validatePmIpId(const PmIpId *side)
{
    return part(side, [](const auto &r) { return ipIdCodes(r); });
}

int validatePmIdPolicy(uint32_t, const PmIdPolicy *p)
{
    // The lambda runs for a non-null record alone, so the captured p can be read inside it.
    return whole(p, [&](const PmIdPolicy &) {
        Codes c;
        c.addIf(!validIdKind(p->kind), PM_ERR_RANGE);
        c.add(nameCodes(p->name));
        c.add(ipIdCodes(p->local));
        c.add(ipIdCodes(p->remote));
        const PmIpId &l = p->local, &r = p->remote;
        bool localNone = l.kind == PM_ID_NONE, remoteNone = r.kind == PM_ID_NONE;
        bool sameSingle = singleKind(l.kind) && l.kind == r.kind && textIs(l.first, r.first);
        bool bothZero = textIs(l.first, "0") && textIs(r.first, "0") && !localNone && !remoteNone;
        c.addIf(sameSingle || bothZero, PM_ERR_ADDR_SAME);
        // One side with an address and the other without also counts as a family mismatch.
        c.addIf((v4Kind(l.kind) && v6Kind(r.kind)) || (v6Kind(l.kind) && v4Kind(r.kind)) || localNone != remoteNone,
                PM_ERR_ADDR_FAMILY);
        bool named = p->name[0] != 0;
        // A record may lack a name when it is a free slot: no address on either side and the free
        // kind.
        c.addIf(!named && !(localNone && remoteNone && p->kind == PM_KIND_FREE), PM_ERR_NO_NAME);
        c.addIf(named && p->kind == PM_KIND_FREE, PM_ERR_ADDR_SAME);
        Address a, b;
        bool haveA = parse(l.first, sizeof l.first, &a), haveB = parse(r.first, sizeof r.first, &b);
        // For two IPv6 ranges the start addresses are compared, and a difference gives the range
        // code in addition to the link-local code below.
        if (l.kind == PM_ID_V6_RANGE && r.kind == PM_ID_V6_RANGE && haveA && haveB)
            c.addIf(linkLocal(a) != linkLocal(b), PM_ERR_ADDR_RANGE);
        if (haveA && haveB)
            c.addIf(linkLocal(a) != linkLocal(b), PM_ERR_ADDR_LINK_LOCAL);
        return c.mask;
    });
}

int validatePmServicePolicy(uint32_t, const PmServicePolicy *p)
{
    return whole(p, [&](const PmServicePolicy &) {
        Codes c;
        c.add(nameCodes(p->name));
        c.addIf(!validServiceKind(p->kind), PM_ERR_RANGE);
        int held = 0;
        bool scanned = false;
        for (int32_t slot : p->services) {
            if (!scanned && slot != PM_INDEX_NONE && (slot < 0 || slot > 63)) {
                c.add(PM_ERR_RANGE);
                scanned = true;
            }
            // Out-of-range slots are counted too, so a bad index still makes the policy look
            // filled in the checks below.
            held += slot != PM_INDEX_NONE;
        }
        bool unused = p->useMark == PM_INDEX_NONE;
        // Kind 1 must list no services yet have its use mark set. For the other kinds the mark is
        // set exactly when at least one slot is held.
        if (p->kind == 1)
            c.addIf(held != 0 || unused, PM_ERR_MISMATCH);
        else
            c.addIf(unused != (held == 0), PM_ERR_MISMATCH);
        bool named = p->name[0] != 0;
        c.addIf(!named && p->kind != PM_KIND_FREE, PM_ERR_NO_NAME);
        c.addIf((named && held == 0 && p->kind != 1) || (named && p->kind == PM_KIND_FREE), PM_ERR_SVC_EMPTY);
        return c.mask;
    });
}

int validatePmService(uint32_t key, const PmService *s)
{
    return whole(s, [&](const PmService &) {
        Codes c;
        uint32_t pr = s->protocol;
        c.addIf((pr != 0 && pr != 1 && pr != 2 && pr != 6 && pr != 17 && pr != 58) || s->direction > 2, PM_ERR_RANGE);
        c.add(nameCodes(s->name));
        bool icmp = pr == 1 || pr == 58;
        // With ICMP a single local "port" is the message type, so 0 is valid here although
        // sideCodes would refuse it as a port. The ICMPv6 type limits don't apply under the
        // high-level service key.
        if (icmp && s->localKind == PM_RANGE_SINGLE) {
            bool allowed = s->localHigh == 0 && s->localLow <= 255;
            if (pr == 58 && key != mirlKeyPmHiLvlService)
                allowed = allowed && icmpv6TypeAllowed(s->localLow);
            c.addIf(!allowed, PM_ERR_SVC_ICMP);
        } else {
            c.add(sideCodes(s->localKind, s->localLow, s->localHigh));
        }
        c.add(sideCodes(s->remoteKind, s->remoteLow, s->remoteHigh));
        // The mask holds the template bits that must stay clear: 9, 10, 16 to 27, 30 and 31. Bits
        // 9 and 10 are the values 512 and 1024 that validServiceKind refuses too.
        c.addIf(s->source > PM_SOURCE_DEVICE_MGMT || s->status > PM_STATUS_IN_POLICY ||
                    (s->templateBits & 0xCFFF0600u) != 0,
                PM_ERR_RANGE);
        // A kind on either side marks the record as in use, which requires a name, a source, a
        // status other than free and template bits without the empty mark.
        if (s->localKind != PM_RANGE_NONE || s->remoteKind != PM_RANGE_NONE) {
            c.addIf(s->name[0] == 0 || s->source == PM_SOURCE_NONE || (s->templateBits & PM_BIT_EMPTY) != 0 ||
                        s->status == PM_STATUS_FREE,
                    PM_ERR_NO_NAME);
            c.addIf(icmp && (s->remoteKind != PM_RANGE_NONE || s->localKind > PM_RANGE_SINGLE), PM_ERR_SVC_ICMP);
        } else if (!portless(pr)) {
            // For protocols with ports, no kind on both sides means an empty slot, so the
            // remaining fields must hold their empty values.
            c.addIf(s->name[0] != 0 || s->source != PM_SOURCE_NONE || s->status != PM_STATUS_FREE ||
                        s->templateBits != PM_BIT_EMPTY,
                    PM_ERR_SVC_NO_KIND);
        }
        return c.mask;
    });
}

int validatePmRule(uint32_t key, const PmRule *r)
{
    return whole(r, [&](const PmRule &) {
        Codes c;
        bool hi = key == mirlKeyPmHiLvlRule;
        uint32_t t = r->type;
        c.addIf((t != 1 && t != 2 && t != PM_KIND_FREE && t != PM_KIND_CUSTOM) || r->action > PM_ACTION_DROP ||
                    r->state > PM_RULE_FREE_STATE,
                PM_ERR_RANGE);
        // High-level rules take precedences above PM_PRECEDENCE_HI_LVL and other rules those up to
        // it, so the two sets cannot collide. Zero passes here for both and is refused below for a
        // rule with an action.
        if (hi)
            c.addIf(r->precedence != 0 && r->precedence <= PM_PRECEDENCE_HI_LVL, PM_ERR_RANGE);
        else
            c.addIf(r->precedence > PM_PRECEDENCE_HI_LVL, PM_ERR_RANGE);
        const int32_t none = PM_INDEX_NONE;
        bool isDefault = t == 1 || t == 2;
        bool noTemplates = r->addressTemplate == none && r->ipsecPolicy == none && r->serviceTemplate == none;
        int idTop = hi ? PM_HI_LVL_ID_POLICIES : PM_ID_POLICIES;
        c.addIf(r->addressTemplate != none && (r->addressTemplate < 0 || r->addressTemplate >= idTop), PM_ERR_MISMATCH);
        if (isDefault) {
            c.addIf((r->action != PM_ACTION_ALLOW && r->action != PM_ACTION_DROP) || r->state == PM_RULE_INACTIVE ||
                        !noTemplates,
                    PM_ERR_MISMATCH);
        }
        // A default rule without templates is skipped because its indexes are all PM_INDEX_NONE,
        // leaving nothing to range-check.
        if (!isDefault || !noTemplates) {
            c.addIf(r->ipsecPolicy != none && (r->ipsecPolicy < 0 || r->ipsecPolicy >= PM_IPSEC_POLICIES),
                    PM_ERR_MISMATCH);
            c.addIf(r->serviceTemplate != none && (r->serviceTemplate < 0 || r->serviceTemplate >= PM_SERVICE_POLICIES),
                    PM_ERR_MISMATCH);
        }
        // No action means an empty slot: no templates, free state, precedence 0 and free type must
        // come together.
        if (r->action == PM_ACTION_NONE) {
            c.addIf(!noTemplates || r->state != PM_RULE_FREE_STATE || r->precedence != 0 || t != PM_KIND_FREE,
                    PM_ERR_MISMATCH);
        } else {
            c.addIf(t == PM_KIND_FREE || r->precedence == 0 || (!isDefault && r->addressTemplate == none),
                    PM_ERR_MISMATCH);
        }
        // An IPsec policy must be attached exactly when the action is IPsec; either one without
        // the other is a mismatch.
        c.addIf((r->action == PM_ACTION_IPSEC) != (r->ipsecPolicy != none), PM_ERR_MISMATCH);
        if (!isDefault && r->state != PM_RULE_FREE_STATE) {
            if (noTemplates)
                c.add(PM_ERR_RULE);
            else if (r->action == PM_ACTION_NONE)
                c.add(PM_ERR_RULE);
        }
        return c.mask;
    });
}

int pmValidateEncryptAlgs(uint32_t mask) { return fault((mask & 0x3F) == 0, PM_ERR_RANGE); }

int pmValidateHashAlgs(uint32_t mask) { return fault((mask & 0x7F) == 0, PM_ERR_RANGE); }

int pmValidateDHGroups(uint32_t mask) { return fault(!dhValid(mask), PM_ERR_RANGE); }

int pmGetOneErrorCode(int given)
{
    if (given == -1)
        return -1;
    uint32_t mask = (uint32_t)given;
    if (mask == 0)
        return 0;
    // With a top byte of exactly 01, that byte is kept with the lowest of the 24 bits below it:
    // 0x01000060 gives 0x01000020. low & (~low + 1) isolates the lowest set bit.
    if ((mask >> 24) == 0x01) {
        uint32_t low = mask & 0xFFFFFF;
        return (int)(low != 0 ? (mask & 0xFF000000u) | (low & (~low + 1)) : mask);
    }
    // Otherwise bit 24 is dropped and the seven lowest bits are ignored. 0x03000180 becomes
    // 0x02000180, and the lowest remaining low bit gives 0x02000080. Without low bits the lowest
    // upper bit is returned, so 0x06000000 gives 0x02000000.
    mask &= ~0x01000000u;
    uint32_t upper = mask & 0xFF000000u, low = mask & 0x00FFFF80u;
    if (low != 0)
        return (int)(upper | (low & (~low + 1)));
    return (int)(upper & (~upper + 1));
}

} // extern "C"

namespace pmcheck {

// Bit 0 stands for no group and must be alone: 1 and 6 pass, 3 is refused. At least one of the low
// 15 bits must be set.
bool dhValid(uint32_t mask) { return (mask & 0x7FFF) != 0 && ((mask & 1) == 0 || mask == 1); }

} // namespace pmcheck
