// Editing the stored policy within sessions: storing templates and rules, filling service
// templates, deleting rules with the predefined templates only they used, deleting named
// templates, resetting the policy, and the questions about it.
#include "pmPolicyEdit.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "netsecLib.h"
#include "pmKeys.h"
#include "pmServiceTable.h"
#include "pmSession.h"
#include "pmValidate.h"
#include "secCert.h"
#include "securityLib.h"

using namespace pmsession;

namespace {

// Edits policy tables made of fixed-size records, in which rules name their address, service and
// IPsec templates by index. The editing functions work on a session's values, while some of the
// questions read the committed tables. One description of each table lets deletion, the name test
// and the search for a free record share their code. Deleting a record moves the later ones down,
// so the rules' indexes must be lowered to match: pmDeleteTemplate and pmDeleteRule do both,
// pmDeleteTemplateByIndex only moves the records.
const int32_t kNone = PM_INDEX_NONE;

// A policy table: its records' size, count, where their kind word lies and its free record.
struct Table {
    uint32_t key;
    uint32_t size;
    int count;
    // The word is called kind in some records and type in others, so generic code reaches it by
    // its offset.
    uint32_t kindOffset;
    int family; // of the predefined templates, -1 for none
};

// The family also works as a filter: pmAddIdTemplate accepts only the address tables, and
// pmUniqueNameTest compares with predefined names only where the family is not -1.
const Table kTables[] = {
    {cKeyPmIdPolicy, sizeof(PmIdPolicy), PM_ID_POLICIES, offsetof(PmIdPolicy, kind), PM_FAMILY_ADDRESS},
    {mirlKeyPmHiLvlIdPolicy, sizeof(PmIdPolicy), PM_HI_LVL_ID_POLICIES, offsetof(PmIdPolicy, kind), PM_FAMILY_ADDRESS},
    {cKeyPmIpsecPolicy, sizeof(PmIpsecPolicy), PM_IPSEC_POLICIES, offsetof(PmIpsecPolicy, type), -1},
    {cKeyPmServiceTemplate, sizeof(PmServicePolicy), PM_SERVICE_POLICIES, offsetof(PmServicePolicy, kind),
     PM_FAMILY_SERVICE},
    {mirlKeyPmHiLvlServicePolicy, sizeof(PmServicePolicy), PM_SERVICE_POLICIES, offsetof(PmServicePolicy, kind),
     PM_FAMILY_SERVICE},
    {cKeyPmRule, sizeof(PmRule), PM_RULES, offsetof(PmRule, type), -1},
    {mirlKeyPmHiLvlRule, sizeof(PmRule), PM_HI_LVL_RULES, offsetof(PmRule, type), -1},
};

// Gives null for a key without a row, such as cKeyPmIpsecService. Callers must test the result
// unless they have already limited the key, as pmDeleteTemplate does.
const Table *tableOf(uint32_t key)
{
    for (const Table &t : kTables)
        if (t.key == key)
            return &t;
    return nullptr;
}

// Any record of the tables, read whole.
union Record {
    PmIdPolicy id;
    PmIpsecPolicy ipsec;
    PmServicePolicy service;
    PmRule rule;
    // The byte view lets one routine move a record of whichever table; the table's key then
    // decides which typed member may be read.
    uint8_t bytes[sizeof(PmIpsecPolicy)];
};

int readRecord(const PmAccess &a, const Table &t, int index, Record *r)
{
    return a.read(a.session, t.key, index, r->bytes, t.size);
}

int writeRecord(const PmAccess &a, const Table &t, int index, const Record &r)
{
    return a.write(a.session, t.key, index, r.bytes, t.size);
}

uint32_t kindOf(const Table &t, const Record &r)
{
    uint32_t k;
    // Copied out rather than read through a cast pointer, which keeps clear of alignment and
    // aliasing trouble.
    memcpy(&k, r.bytes + t.kindOffset, sizeof k);
    return k;
}

// Rules have no name here, and a rule key would fall through to the service member. Both callers
// keep rule keys out before they ask.
const char *nameOf(const Table &t, const Record &r)
{
    if (t.key == cKeyPmIdPolicy || t.key == mirlKeyPmHiLvlIdPolicy)
        return r.id.name;
    if (t.key == cKeyPmIpsecPolicy)
        return r.ipsec.name;
    return r.service.name;
}

void freeRecord(const Table &t, Record *r)
{
    // Cleared first, so that bytes the default makers leave alone are stored as zeros and not as
    // whatever the stack held.
    memset(r->bytes, 0, sizeof r->bytes);
    if (t.key == cKeyPmIdPolicy || t.key == mirlKeyPmHiLvlIdPolicy)
        pmGetFreeIdPolicy(&r->id);
    else if (t.key == cKeyPmIpsecPolicy)
        pmGetDefaultTemplate(&r->ipsec, 4, PM_FAMILY_IPSEC, 0);
    else if (t.key == cKeyPmRule || t.key == mirlKeyPmHiLvlRule)
        pmGetFreeRule(&r->rule);
    else
        pmGetFreeServicePolicy(&r->service);
}

// The single bits 32 and 64 are not among the predefined kinds, so a plain power-of-two test would
// accept too much.
bool predefinedAddressKind(uint32_t k) { return k == 1 || k == 2 || k == 4 || k == 8 || k == 16 || k == 128; }

// k & (k - 1) is zero only for a single bit: 8 & 7 gives 0 and passes, 6 & 5 gives 4 and is
// refused. Zero needs its own test because it would pass this one.
bool predefinedServiceKind(uint32_t k) { return k != 0 && (k & (k - 1)) == 0 && k <= 32768 && k != 512 && k != 1024; }

// At most 80 bytes are compared, so a name that fills an 80-byte field without a terminator is
// still handled.
bool sameName(const char *a, const char *b) { return strncmp(a, b, 80) == 0; }

// The array must have room for PM_RULES records. After -1 it is only partly filled and must not be
// used.
int readRules(const PmAccess &a, PmRule *rules)
{
    for (int i = 0; i < PM_RULES; i++)
        if (get(a, cKeyPmRule, i, &rules[i]) != 0)
            return -1;
    return 0;
}

bool inRange(int32_t index, int count) { return index >= 0 && index < count; }

// Adds the matching services of the table key to the template.
template <typename Match> int fill(void *session, PmServicePolicy *p, uint32_t key, Match match)
{
    // The services go into the caller's copy of the template. pmAddServiceTemplate stores that
    // copy only after the filling has succeeded.
    if (p == nullptr)
        return -1;
    Session s(session);
    return pmFillTemplateThrough(s.access, p, key, match);
}

// Success is reported through ok because 0 is also a valid stored value.
uint32_t readWord(const PmAccess &a, uint32_t key, bool *ok)
{
    uint32_t v = 0;
    *ok = sessionReadWord(a.session, key, &v) == 0;
    return v;
}

int writeWord(const PmAccess &a, uint32_t key, uint32_t v) { return sessionWriteWord(a.session, key, v); }

// An IPsec policy read directly from the committed table, or false.
bool committedPolicy(int index, PmIpsecPolicy *p)
{
    return getPmArrayStruct(cKeyPmIpsecPolicy, p, (uint32_t)index) == 0;
}

} // namespace

extern "C" {

void pmPolicyConnect(void)
{
    // Static, so the pair of function pointers outlives this call even if the receiver keeps the
    // address.
    static const PmSecurityChecks checks = {validateXSS, secUtils_verifyItemExists};
    pmConnectSecurityChecks(&checks);
}

// Writes one record at index over whatever is there and returns 1, or -1 on failure. Apart from
// the free record and kind 1, which both tables take, the ordinary table accepts predefined kinds
// up to 2048 and the mirlKeyPmHiLvlServicePolicy table those from 4096: kind 4096 for the ordinary
// table gives -1.
int pmAddServiceTemplate(void *session, int index, uint32_t bit, uint32_t key)
{
    bool hi = key == mirlKeyPmHiLvlServicePolicy;
    if (session == nullptr || index < 0 || index >= PM_SERVICE_POLICIES || (!hi && key != cKeyPmServiceTemplate))
        return -1;
    PmAccess a = inSession(session);
    PmServicePolicy p;
    if (bit == PM_KIND_FREE) {
        pmGetFreeServicePolicy(&p);
    } else if (bit == 1) {
        if (pmGetDefaultTemplate(&p, 1, PM_FAMILY_SERVICE, 0) != 0)
            return -1;
    } else if (!hi && predefinedServiceKind(bit) && bit <= 2048) {
        pmGetFreeServicePolicy(&p);
        if (pmGetTemplateNameText(bit, PM_FAMILY_SERVICE, 1, 0, p.name, sizeof p.name) != 0)
            return -1;
        p.useMark = PM_TEMPLATE_USED;
        p.kind = bit;
        // The order matters: the second call searches the service table for entries carrying the
        // bit, so whatever the first call puts there must be in place by then.
        if (pmAddIpsecServiceByType(session, bit) != 0 ||
            pmAddServiceToTemplateByType(session, &p, bit, cKeyPmIpsecService) != 0)
            return -1;
    } else if (hi && bit >= 4096 && predefinedServiceKind(bit)) {
        pmGetFreeServicePolicy(&p);
        p.kind = bit;
        // The index becomes part of the name, which keeps templates of one kind apart: at index 3
        // the name ends in " 3".
        snprintf(p.name, sizeof p.name, "%s %d", pmTemplateText(pmGetTemplateName(bit, PM_FAMILY_SERVICE, 1, 0)),
                 index);
        if (pmAddServiceToTemplateByType(session, &p, bit, mirlKeyPmHiLvlService) != 0)
            return -1;
    } else {
        return -1;
    }
    return put(a, key, index, p) == 0 ? 1 : -1;
}

// Writes one predefined address template, which may take several consecutive records, and returns
// how many were written. If a write fails midway, the records already written stay in the session.
int pmAddIdTemplate(void *session, int index, uint32_t bit, uint32_t key)
{
    const Table *t = tableOf(key);
    if (session == nullptr || t == nullptr || t->family != PM_FAMILY_ADDRESS || index < 0)
        return -1;
    // An unknown kind gives -1 and is refused by the next test, together with a run that does not
    // fit: two records at index 3 need a table of at least five.
    int records = bit == PM_KIND_FREE ? 1 : predefinedAddressKind(bit) ? pmGetNumRulesByTemplate(bit, 1) : -1;
    if (records < 1 || index + records > t->count)
        return -1;
    PmAccess a = inSession(session);
    for (int v = 0; v < records; v++) {
        PmIdPolicy p;
        if (bit == PM_KIND_FREE)
            pmGetFreeIdPolicy(&p);
        else if (pmGetDefaultTemplate(&p, bit, PM_FAMILY_ADDRESS, v) < 0)
            return -1;
        if (put(a, key, index + v, p) != 0)
            return -1;
    }
    return records;
}

// The action matters only for the two default kinds; a free rule keeps the one that pmGetFreeRule
// gives it.
int pmAddRuleTemplate(void *session, int index, uint32_t ruleBit, uint32_t action)
{
    if (session == nullptr || index < 0 || index >= PM_RULES)
        return -1;
    PmRule r;
    if (ruleBit == PM_KIND_FREE) {
        pmGetFreeRule(&r);
    } else if (ruleBit == 1 || ruleBit == 2) {
        pmGetDefaultTemplate(&r, ruleBit, PM_FAMILY_RULE, 0);
        r.action = action;
    } else {
        return -1;
    }
    return put(inSession(session), cKeyPmRule, index, r) == 0 ? 1 : -1;
}

int pmAddServiceToTemplateByType(void *session, PmServicePolicy *p, uint32_t bit, uint32_t key)
{
    // A service can belong to several templates, so one common bit is enough: templateBits 6
    // matches bit 2 as well as bit 4.
    return fill(session, p, key, [bit](const PmService &s) { return (s.templateBits & bit) != 0; });
}

int pmAddServiceToTemplate(void *session, PmServicePolicy *p, const char *name, uint32_t source, uint32_t key)
{
    if (name == nullptr)
        return -1;
    // The source must match as well as the name, which keeps out a service of the same name that
    // came from elsewhere.
    return fill(session, p, key,
                [&](const PmService &s) { return s.source == source && strncmp(s.name, name, sizeof s.name) == 0; });
}

int pmAddOneServiceToTemplate(void *session, PmServicePolicy *p, const PmService *service, uint32_t key)
{
    if (p == nullptr || service == nullptr)
        return -1;
    Session s(session);
    // A template holds indexes into the service table, not services, so a service that is missing
    // from that table cannot be added.
    int index = pmFindService(s.access, key, service);
    if (index < 0)
        return -1;
    if (pmIsServiceIndexInTemplate(index, p))
        return 0;
    // A used last slot stands for a full template. This relies on the slots being filled from the
    // front, as the loop below does.
    if (p->services[PM_TEMPLATE_SLOTS - 1] != kNone)
        return PM_SVC_FULL;
    for (int32_t &slot : p->services)
        if (slot == kNone) {
            slot = index;
            p->useMark = PM_TEMPLATE_USED;
            break;
        }
    return 0;
}

int pmIsServiceIndexInTemplate(int index, const PmServicePolicy *p)
{
    if (p == nullptr)
        return 0;
    for (int32_t slot : p->services)
        if (slot == index)
            return 1;
    return 0;
}

int pmGetNumServicesByTemplate(uint32_t bit)
{
    // Answered before the test of the kind, which would refuse 512 and 1024 with -1 instead of 0.
    if (bit == 1 || bit == 512 || bit == 1024)
        return 0;
    PmServicePolicy p;
    if (!predefinedServiceKind(bit) || pmGetDefaultTemplate(&p, bit, PM_FAMILY_SERVICE, 0) != 0)
        return -1;
    int n = 0;
    for (int32_t slot : p.services)
        n += slot != kNone;
    return n;
}

// Closes the gap by moving later records down and writes free records at the end. In a table of
// 10, removing 3 at index 2 moves records 5 to 9 into 2 to 6 and frees 7 to 9. Rules are not
// touched, so the caller has to correct their indexes.
int pmDeleteTemplateByIndex(uint32_t key, void *session, int index, int count)
{
    const Table *t = tableOf(key);
    if (session == nullptr || t == nullptr ||
        (key != cKeyPmIdPolicy && key != cKeyPmIpsecPolicy && key != cKeyPmServiceTemplate) || index < 0 ||
        index >= t->count || count < 1 || count > t->count)
        return -1;
    PmAccess a = inSession(session);
    int r = -1;
    for (int i = index; i < t->count; i++) {
        Record rec;
        // Going upwards is essential: each source lies count records ahead and is read before the
        // loop reaches and overwrites it.
        if (i + count < t->count) {
            if (readRecord(a, *t, i + count, &rec) != 0)
                return -1;
        } else {
            freeRecord(*t, &rec);
        }
        if ((r = writeRecord(a, *t, i, rec)) != 0)
            return -1;
    }
    return r;
}

// The lookup and the check for use come before the first write, so PM_SVC_IN_USE leaves the
// session as it was.
int pmDeleteTemplate(uint32_t key, void *session, const char *name)
{
    if (session == nullptr || name == nullptr ||
        (key != cKeyPmIdPolicy && key != cKeyPmIpsecPolicy && key != cKeyPmServiceTemplate))
        return -1;
    const Table &t = *tableOf(key);
    PmAccess a = inSession(session);
    int first = -1, count = 1;
    Record rec;
    for (int i = 0; i < t.count && first < 0; i++) {
        if (readRecord(a, t, i, &rec) != 0)
            return -1;
        if (kindOf(t, rec) != PM_KIND_FREE && sameName(nameOf(t, rec), name))
            first = i;
    }
    if (first < 0)
        return -1;
    // The search stops as soon as a record matches, so rec still holds the one found.
    uint32_t kind = kindOf(t, rec);
    if (key == cKeyPmIdPolicy && predefinedAddressKind(kind)) {
        // The records that pmAddIdTemplate wrote: those of the same kind and name that follow.
        int records = pmGetNumRulesByTemplate(kind, PM_FAMILY_ADDRESS);
        // The run ends early at another kind or name: if four records are expected and the third
        // is named differently, count stays 2 and the rest survive.
        for (count = 1; count < records && first + count < t.count; count++) {
            Record next;
            if (readRecord(a, t, first + count, &next) != 0)
                return -1;
            if (kindOf(t, next) != kind || !sameName(nameOf(t, next), name))
                break;
        }
    }
    PmRule rules[PM_RULES];
    if (readRules(a, rules) != 0)
        return -1;
    // Returns a reference, so the same choice of field serves the check for use and the
    // renumbering that changes it.
    auto indexOf = [key](PmRule &r) -> int32_t & {
        return key == cKeyPmIdPolicy ? r.addressTemplate : key == cKeyPmIpsecPolicy ? r.ipsecPolicy : r.serviceTemplate;
    };
    for (PmRule &r : rules)
        if (r.action != PM_ACTION_NONE && indexOf(r) >= first && indexOf(r) < first + count)
            return PM_SVC_IN_USE;
    int result = pmDeleteTemplateByIndex(key, session, first, count);
    if (result != 0)
        return result;
    // Runs once the template is gone, so that the table no longer holds its references to
    // services.
    if (key == cKeyPmServiceTemplate && pmDeleteUnusedIpsecService(session) != 0)
        return -1;
    for (int i = 0; i < PM_RULES; i++) {
        int32_t &ix = indexOf(rules[i]);
        // Only indexes behind the removed run change: with 3 records removed at 2, index 6 becomes
        // 3 and index 1 stays.
        if (ix == kNone || ix < first + count)
            continue;
        ix -= count;
        if (put(a, cKeyPmRule, i, rules[i]) != 0)
            return -1;
    }
    return result;
}

// Deletes the first rule in use that has this precedence, then the predefined templates that no
// other rule in use needs, and finally renumbers the rest. Without such a rule the result is still
// 0, and the deletion has by then been noted in cKeyPmSyslogDeletedRules. A failure partway leaves
// the earlier writes in the session, so its caller should not commit after -1.
int pmDeleteRule(void *session, uint32_t precedence)
{
    if (session == nullptr)
        return -1;
    PmAccess a = inSession(session);
    bool ok = false;
    uint32_t deleted = readWord(a, cKeyPmSyslogDeletedRules, &ok);
    if (!ok)
        return -1;
    // Precedence 1 sets bit 11 (2048) and precedence 12 sets bit 0. The range test also keeps the
    // shift count from going negative.
    if (precedence >= 1 && precedence <= 12 &&
        writeWord(a, cKeyPmSyslogDeletedRules, deleted | 1u << (12 - precedence)) != 0)
        return -1;
    PmRule rules[PM_RULES];
    if (readRules(a, rules) != 0)
        return -1;
    int slot = -1;
    for (int i = 0; i < PM_RULES && slot < 0; i++)
        if (rules[i].action != PM_ACTION_NONE && rules[i].precedence == precedence)
            slot = i;
    if (slot < 0)
        return 0;
    // Kinds of the address templates the rules name (0 for none or an index out of range).
    auto addressKind = [&](int32_t index, uint32_t *kind) {
        *kind = 0;
        PmIdPolicy p;
        if (!inRange(index, PM_ID_POLICIES))
            return true;
        if (get(a, cKeyPmIdPolicy, index, &p) != 0)
            return false;
        *kind = p.kind;
        return true;
    };
    const int32_t A = rules[slot].addressTemplate, S = rules[slot].serviceTemplate;
    uint32_t K = 0;
    if (!addressKind(A, &K))
        return -1;
    bool keptA = false, keptS = false;
    // For these kinds the template is also kept when another rule uses a different record of the
    // same kind: if the deleted rule names record 4 and another names record 5, both of kind 16,
    // nothing is removed.
    bool sharedKind = K != 0 && K != 32 && K != 64 && K <= 128;
    for (int i = 0; i < PM_RULES; i++) {
        if (i == slot || rules[i].action == PM_ACTION_NONE)
            continue;
        keptS = keptS || rules[i].serviceTemplate == S;
        uint32_t k = 0;
        if (!addressKind(rules[i].addressTemplate, &k))
            return -1;
        keptA = keptA || rules[i].addressTemplate == A || (sharedKind && k == K);
    }
    int firstAddress = -1, addresses = 0;
    if (!keptA && inRange(A, PM_ID_POLICIES) && predefinedAddressKind(K)) {
        // Kinds 2, 4 and 8 give up just the record the rule names. The other kinds are removed as
        // a run, whose start has to be found because the rule may name a later record of it.
        if (K == 2 || K == 4 || K == 8) {
            firstAddress = A;
            addresses = 1;
        } else {
            // The search cannot come up empty, since record A itself is of kind K.
            for (int i = 0; i <= A && firstAddress < 0; i++) {
                uint32_t k = 0;
                if (!addressKind(i, &k))
                    return -1;
                if (k == K)
                    firstAddress = i;
            }
            addresses = pmGetNumRulesByTemplate(K, PM_FAMILY_ADDRESS);
            // Keeps the count within the table: a run of 4 that starts at 8 in a table of 10
            // counts as 2.
            if (firstAddress + addresses > PM_ID_POLICIES)
                addresses = PM_ID_POLICIES - firstAddress;
        }
        if (pmDeleteTemplateByIndex(cKeyPmIdPolicy, session, firstAddress, addresses) != 0)
            return -1;
    }
    bool serviceDeleted = false;
    if (!keptS && inRange(S, PM_SERVICE_POLICIES)) {
        PmServicePolicy p;
        if (get(a, cKeyPmServiceTemplate, S, &p) != 0)
            return -1;
        // Custom templates stay even when no rule uses them; only pmDeleteTemplate removes those
        // by name.
        if (predefinedServiceKind(p.kind)) {
            if (pmDeleteTemplateByIndex(cKeyPmServiceTemplate, session, S, 1) != 0 ||
                pmDeleteUnusedIpsecService(session) != 0)
                return -1;
            serviceDeleted = true;
        }
    }
    // Moves the rules after the slot down and renumbers what the deletions moved.
    auto adjust = [&](PmRule &r) {
        bool changed = false;
        // Closes the gap in the numbering: after precedence 5 is deleted, a custom rule with 4
        // becomes 5 and one with 6 keeps its number. Rules of other types keep theirs.
        if (r.type == PM_KIND_CUSTOM && r.precedence < precedence) {
            r.precedence++;
            changed = true;
        }
        // Follows the move of the address records: with 2 removed from 3 onwards, index 6 becomes
        // 4.
        if (addresses > 0 && r.addressTemplate != kNone && r.addressTemplate > firstAddress) {
            r.addressTemplate -= addresses;
            changed = true;
        }
        if (serviceDeleted && r.serviceTemplate != kNone && r.serviceTemplate > S) {
            r.serviceTemplate--;
            changed = true;
        }
        return changed;
    };
    int result = 0;
    // Rules in front of the slot keep their place and are written only if their numbers changed.
    for (int i = 0; i < slot; i++)
        if (rules[i].action != PM_ACTION_NONE && adjust(rules[i]) && (result = put(a, cKeyPmRule, i, rules[i])) != 0)
            return -1;
    bool policyOff = false;
    for (int i = slot; i < PM_RULES; i++) {
        PmRule next;
        if (i + 1 < PM_RULES)
            next = rules[i + 1];
        else
            pmGetFreeRule(&next);
        // The first rule without an action is copied too and ends the move, which takes the rules
        // in use to lie without gaps from slot 0.
        bool last = next.action == PM_ACTION_NONE;
        if (!last)
            adjust(next);
        if ((result = put(a, cKeyPmRule, i, next)) != 0)
            return -1;
        // When slot 2 turns out empty, only slots 0 and 1 still hold rules, and the IPsec state is
        // switched off once the rules are written.
        if (i == 2 && last)
            policyOff = true;
        if (last)
            break;
    }
    if (policyOff && (result = writeWord(a, cKeyPmIpsecState, 0)) != 0)
        return -1;
    return result;
}

// Returns the session on success and null at the first failure. Nothing is rolled back: what was
// written up to then stays in the session, so a null result means a partly reset policy.
void *pmDeletePolicy(void *session)
{
    if (session == nullptr)
        return nullptr;
    PmAccess a = inSession(session);
    for (uint32_t key : {cKeyPmLogCode, cKeyPmFailSafe, cKeyPmPolicyFail})
        if (writeWord(a, key, 0) != 0)
            return nullptr;
    PmIdPolicy id;
    pmGetFreeIdPolicy(&id);
    for (int i = 0; i < PM_ID_POLICIES; i++)
        if (put(a, cKeyPmIdPolicy, i, id) != 0)
            return nullptr;
    PmService empty;
    pmGetDefaultService(&empty);
    for (int i = 0; i < PM_TABLE_SERVICES; i++)
        if (put(a, cKeyPmIpsecService, i, empty) != 0)
            return nullptr;
    PmServicePolicy sp;
    pmGetFreeServicePolicy(&sp);
    for (int i = 0; i < PM_SERVICE_POLICIES; i++)
        if (put(a, cKeyPmServiceTemplate, i, sp) != 0)
            return nullptr;
    // These two words go back to 3 and 1, unlike the others here, which are set to 0.
    if (writeWord(a, cKeyPmIkeRetries, 3) != 0 || writeWord(a, cKeyPmIkeRetryTimer, 1) != 0)
        return nullptr;
    PmIpsecPolicy ip;
    pmGetDefaultTemplate(&ip, 4, PM_FAMILY_IPSEC, 0);
    for (int i = 0; i < PM_IPSEC_POLICIES; i++)
        if (put(a, cKeyPmIpsecPolicy, i, ip) != 0)
            return nullptr;
    PmRule rule;
    pmGetFreeRule(&rule);
    for (int i = 0; i < PM_RULES; i++)
        if (put(a, cKeyPmRule, i, rule) != 0)
            return nullptr;
    if (writeWord(a, cKeyPmIpsecState, 0) != 0)
        return nullptr;
    uint32_t off = 0;
    for (int i = 0; i < PM_TABLE_SERVICES; i++)
        if (a.write(a.session, cKeyPmPassXcastService, i, &off, sizeof off) != 0)
            return nullptr;
    // This table is cleared selectively: only entries whose source is PM_SOURCE_DEVICE_MGMT are
    // emptied, each in its place, so the indexes of the others hold.
    for (int i = 0; i < PM_REG_SERVICES; i++) {
        PmService s;
        if (get(a, mirlKeyPmRegService, i, &s) != 0)
            return nullptr;
        if (s.source == PM_SOURCE_DEVICE_MGMT && put(a, mirlKeyPmRegService, i, empty) != 0)
            return nullptr;
    }
    return session;
}

// Returns 0 if the name may be used and -1 if it is taken or a read fails. skip is the index of
// the record being edited, so that its own present name does not count as a clash.
int pmUniqueNameTest(uint32_t key, int skip, const char *name, uint32_t kind, void *session)
{
    if (name == nullptr)
        return -1;
    Session s(session);
    int services = pmTableCount(key);
    // A positive count marks a service table, where kind plays no part and each entry not free is
    // compared by name alone.
    if (services > 0) {
        for (int i = 0; i < services; i++) {
            PmService e;
            if (get(s.access, key, i, &e) != 0)
                return -1;
            if (i != skip && e.status != PM_STATUS_FREE && sameName(e.name, name))
                return -1;
        }
        return 0;
    }
    const Table *t = tableOf(key);
    if (t == nullptr || key == cKeyPmRule || key == mirlKeyPmHiLvlRule)
        return -1;
    // A custom template may not take a predefined name, even one that no record uses at present.
    // Both texts of each offered template are compared.
    if (kind == PM_KIND_CUSTOM && t->family >= 0) {
        uint32_t offered = pmGetPreDefinedTemplates(t->family, 0) | pmGetPreDefinedTemplates(t->family, 1);
        // The test for zero ends the loop after the top bit, where the shift gives 0, which would
        // otherwise stay below offered for ever.
        for (uint32_t bit = 1; bit != 0 && bit <= offered; bit <<= 1) {
            char shown[80], plain[80];
            if ((offered & bit) == 0)
                continue;
            if ((pmGetTemplateNameText(bit, t->family, 0, 0, shown, sizeof shown) == 0 && sameName(shown, name)) ||
                (pmGetTemplateNameText(bit, t->family, 1, 0, plain, sizeof plain) == 0 && sameName(plain, name)))
                return -1;
        }
    }
    bool custom = kind == PM_KIND_CUSTOM || key == cKeyPmIpsecPolicy;
    for (int i = 0; i < t->count; i++) {
        Record rec;
        if (readRecord(s.access, *t, i, &rec) != 0)
            return -1;
        uint32_t k = kindOf(*t, rec);
        if (i == skip || k == PM_KIND_FREE)
            continue;
        bool same = sameName(nameOf(*t, rec), name);
        // Records of one predefined kind must share their name, and other kinds may not have it.
        // For kind 16 named X, an existing 16 named X passes, while a 16 named Y or an 8 named X
        // is a clash.
        if (custom ? same : (same && k != kind) || (k == kind && !same))
            return -1;
    }
    return 0;
}

// The result doubles as the place to write: 0 or more is the index of the first free record, so
// callers must not read it as a yes or no.
int pmIsFull(void *session, uint32_t key)
{
    Session s(session);
    int services = pmTableCount(key);
    if (services > 0) {
        int i = pmFindByStatus(s.access, key, PM_STATUS_FREE, 0);
        return i >= 0 ? i : PM_SVC_FULL;
    }
    const Table *t = tableOf(key);
    if (t == nullptr)
        return -1;
    for (int i = 0; i < t->count; i++) {
        Record rec;
        if (readRecord(s.access, *t, i, &rec) != 0)
            return -1;
        if (kindOf(*t, rec) == PM_KIND_FREE)
            return i;
    }
    return PM_SVC_FULL;
}

// Reads the committed rules, so changes pending in a session do not show. The result is 0 if no
// default rule is stored and -1 if a read fails.
int pmGetDefaultRuleAction(void)
{
    for (int i = 0; i < PM_RULES; i++) {
        PmRule r;
        if (getPmArrayStruct(cKeyPmRule, &r, (uint32_t)i) != 0)
            return -1;
        if (r.type == PM_RULE_DEFAULT_1 || r.type == PM_RULE_DEFAULT_2)
            return (int)r.action;
    }
    return 0;
}

int pmIsKerberosInPolicy(void *session)
{
    Session s(session);
    for (int i = 0; i < PM_RULES; i++) {
        PmRule r;
        PmIpsecPolicy p;
        if (get(s.access, cKeyPmRule, i, &r) != 0)
            return 0;
        // Only policies reached through an active rule count; a Kerberos policy that no such rule
        // names leaves the answer at 0.
        if (r.state != PM_RULE_ACTIVE || r.action == PM_ACTION_NONE || !inRange(r.ipsecPolicy, PM_IPSEC_POLICIES))
            continue;
        if (get(s.access, cKeyPmIpsecPolicy, r.ipsecPolicy, &p) != 0)
            return 0;
        if (p.keying.keyingMode == PM_KEYING_IKE && p.keying.ike.auth == PM_AUTH_KERBEROS)
            return 1;
    }
    return 0;
}

int isIPSecPolicyUsesCert(void)
{
    for (int i = 0; i < PM_IPSEC_POLICIES; i++) {
        PmIpsecPolicy p;
        // Looks at the stored policies whether or not a rule uses them, and passes over a record
        // that cannot be read.
        if (committedPolicy(i, &p) && p.keying.keyingMode == PM_KEYING_IKE && p.keying.ike.auth == PM_AUTH_CERT)
            return 1;
    }
    return 0;
}

int pmAreAllServicesSecure(void)
{
    for (int i = 0; i < PM_RULES; i++) {
        PmRule r;
        PmServicePolicy p;
        if (getPmArrayStruct(cKeyPmRule, &r, (uint32_t)i) != 0)
            return 0;
        if (r.action == PM_ACTION_NONE)
            return 0;
        if (inRange(r.serviceTemplate, PM_SERVICE_POLICIES) &&
            getPmArrayStruct(cKeyPmServiceTemplate, &p, (uint32_t)r.serviceTemplate) == 0 && p.kind == 1)
            return 1;
    }
    return 0;
}

// Refuses while a committed IKE policy authenticates with Kerberos, used by a rule or not, and
// sets errno to tell this from a failed read, which also gives -1. All policies are checked before
// anything is reset.
int pmResetKerberosSettings(void)
{
    for (int i = 0; i < PM_IPSEC_POLICIES; i++) {
        PmIpsecPolicy p;
        if (!committedPolicy(i, &p))
            return -1;
        if (p.keying.keyingMode == PM_KEYING_IKE && p.keying.ike.auth == PM_AUTH_KERBEROS) {
            errnoSet((int)PM_ERR_KERBEROS_IN_USE);
            return -1;
        }
    }
    // A configuration state of -1 skips the reset and counts as success.
    return krbGetConfigurationState() != -1 ? krbResetKerberosSettings() : 0;
}

} // extern "C"
