// The IPsec manager's data-manager keys: the settings, the policy tables with their shadow
// copies, the service tables, the high-level tables, the state and statistics keys, created at
// the manager's start with their validators; stored policies of older firmware are upgraded
// first (pmKeysMigrate.cpp).
#include "pmKeys.h"

#include <string.h>

#include <utility>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pmKeysInternal.h"
#include "pmServiceTable.h"
#include "pmValidate.h"
#include "pmValidateCommon.h"
#include "vslSemLib.h"

// Keeps the policy tables in static arrays and serves them to the data manager one element at a
// time: kTables ties a structure key to its array, and the get and set functions below look it up
// there. pmCreateDmKeys fills the arrays with free records, runs the upgrade, creates the keys,
// then mends what they loaded, so later steps depend on keys created earlier. Keys inside IPsec
// policies leave as asterisks, and asterisks written back stand for the stored key. Writes to the
// service tables take the semaphore declared here, which outlives pmDestroyDmKeys and is reused by
// the next creation.
void *pmServiceSortSem;

namespace {

PmService g_regService[PM_REG_SERVICES];
PmService g_ipsecService[PM_TABLE_SERVICES];
PmService g_hiLvlService[PM_TABLE_SERVICES];
PmServicePolicy g_servicePolicy[PM_SERVICE_POLICIES];
PmServicePolicy g_hiLvlServicePolicy[PM_SERVICE_POLICIES];
PmIdPolicy g_idPolicy[PM_ID_POLICIES];
PmIdPolicy g_hiLvlIdPolicy[PM_HI_LVL_ID_POLICIES];
PmRule g_rule[PM_RULES];
PmRule g_hiLvlRule[PM_HI_LVL_RULES];
PmIpsecPolicy g_ipsecPolicy[PM_IPSEC_POLICIES];
uint32_t g_passXcast[PM_TABLE_SERVICES];

// The previous value of each persistent policy record, for the audit texts.
PmIpsecPolicy g_currentIpsecPolicy[PM_IPSEC_POLICIES];
PmServicePolicy g_currentServicePolicy[PM_SERVICE_POLICIES];
PmIdPolicy g_currentIdPolicy[PM_ID_POLICIES];
PmRule g_currentRule[PM_RULES];

// The word keys use these members directly as their storage, and createWord takes the value found
// here as the key's default, so g_set has to be loaded from kDefaults before any of them is
// created.
struct Settings {
    uint32_t ipsecState, ikeRetries, ikeRetryTimer, dpdTimer, failSafe, featureInfo, modified, restart, policyFail,
        logCode, depServicePolicy, deletedRules;
    uint32_t sysMgrEvent[4];
} g_set;

// Set by pmCreateIpsecPolicyKey and cleared at the start of pmCreateDmKeys, which would otherwise
// create the IPsec policy key a second time after an upgrade that has already done so.
bool g_ipsecPolicyCreated;

// The values go by position: ikeRetries 3, ikeRetryTimer 1, dpdTimer 100, depServicePolicy 14. A
// member inserted in Settings without a value at the same place here shifts all that follow.
const Settings kDefaults = {0, 3, 1, 100, 0, 0x1C000001u, 0, 0, 0, 0, 14, 0, {0, 3, 0, 0}};

// A structure key of the policy: its storage, record size, count, shadow and validator.
struct Table {
    uint32_t key;
    void *base;
    // Bytes of one record and also the stride: element i lies at base + i * size.
    uint32_t size;
    uint32_t count;
    bool sorted; // stored under pmServiceSortSem
    // Null, or an array of the same record type and count as base; setPmArrayStruct copies the old
    // record into it before each overwrite.
    void *shadow;
    DmValidateFunc validate;
};

// While the keys are created the stored records load as they are: the upgrade mends what it
// knows, the commit checks the rest; nothing stored is dropped for a check.
template <typename T, int (*Check)(uint32_t, const T *)> int check(uint32_t key, const void *value, uint32_t length)
{
    // The length is tested even while the keys are being created, because the validator reads a
    // whole T through the cast.
    if (length != sizeof(T)) {
        errnoSet((int)PM_ERR_RANGE);
        return -1;
    }
    return pmcheck::keysGettingCreated() ? 0 : Check(key, (const T *)value);
}

int checkIpsecPolicy(uint32_t key, const void *value, uint32_t length)
{
    if (pmMigrating())
        return length == sizeof(PmIpsecPolicy) ? 0 : -1; // converted records are kept, checked at commit
    return check<PmIpsecPolicy, validatePmIpsecPolicy>(key, value, length);
}

// One row for each structure key that goes through dmGetElement and dmSetElement. The sorted
// tables have no shadow, so setPmArrayStruct can copy the shadow before it takes the semaphore.
const Table kTables[] = {
    {cKeyPmIpsecService, g_ipsecService, sizeof(PmService), PM_TABLE_SERVICES, true, nullptr,
     check<PmService, validatePmService>},
    {mirlKeyPmRegService, g_regService, sizeof(PmService), PM_REG_SERVICES, true, nullptr,
     check<PmService, validatePmService>},
    {mirlKeyPmHiLvlService, g_hiLvlService, sizeof(PmService), PM_TABLE_SERVICES, true, nullptr,
     check<PmService, validatePmService>},
    {cKeyPmServiceTemplate, g_servicePolicy, sizeof(PmServicePolicy), PM_SERVICE_POLICIES, false,
     g_currentServicePolicy, check<PmServicePolicy, validatePmServicePolicy>},
    {mirlKeyPmHiLvlServicePolicy, g_hiLvlServicePolicy, sizeof(PmServicePolicy), PM_SERVICE_POLICIES, false, nullptr,
     check<PmServicePolicy, validatePmServicePolicy>},
    {cKeyPmIdPolicy, g_idPolicy, sizeof(PmIdPolicy), PM_ID_POLICIES, false, g_currentIdPolicy,
     check<PmIdPolicy, validatePmIdPolicy>},
    {mirlKeyPmHiLvlIdPolicy, g_hiLvlIdPolicy, sizeof(PmIdPolicy), PM_HI_LVL_ID_POLICIES, false, nullptr,
     check<PmIdPolicy, validatePmIdPolicy>},
    {cKeyPmRule, g_rule, sizeof(PmRule), PM_RULES, false, g_currentRule, check<PmRule, validatePmRule>},
    {mirlKeyPmHiLvlRule, g_hiLvlRule, sizeof(PmRule), PM_HI_LVL_RULES, false, nullptr, check<PmRule, validatePmRule>},
    {cKeyPmIpsecPolicy, g_ipsecPolicy, sizeof(PmIpsecPolicy), PM_IPSEC_POLICIES, false, g_currentIpsecPolicy,
     checkIpsecPolicy},
    {cKeyPmPassXcastService, g_passXcast, sizeof(uint32_t), PM_TABLE_SERVICES, false, nullptr, validatePmBool},
};

// Returns null for a key without a row, such as the word keys and the statistics keys.
const Table *tableOf(uint32_t key)
{
    for (const Table &t : kTables)
        if (t.key == key)
            return &t;
    return nullptr;
}

// What a reader gets for a stored pre-shared key; a manual key reads as as many '*'.
const char kMaskedPsk[] = "********";

// Clears the whole field first, so that nothing of the key remains behind the asterisks. The count
// is capped at size - 1 to keep a terminator: a 33-byte field filled without one gives 32
// asterisks. size must be at least 1.
void maskText(char *text, size_t size, size_t length)
{
    memset(text, 0, size);
    memset(text, '*', length < size ? length : size - 1);
}

void maskPsk(PmIkePsk &k)
{
    if (k.key[0] == 0)
        return;
    // Text and length both become those of the 8-character mask, so a reader can't tell how long
    // the stored key is. An empty key stays empty and thus shows as not set.
    maskText(k.key, sizeof k.key, sizeof kMaskedPsk - 1);
    k.length = sizeof kMaskedPsk - 1;
}

// The keys of a policy as readers see them: each stored key masked, an empty one left empty.
void maskKeys(PmIpsecPolicy &p)
{
    PmIkeP2 &k = p.keying;
    if (k.keyingMode == PM_KEYING_IKE) {
        // psk shares its storage with the certificate keys, so it may be masked only when the
        // method is the pre-shared key; otherwise the asterisks would overwrite the certificate
        // references.
        if (k.ike.auth == PM_AUTH_PSK && k.ike.psk[0] != 0)
            maskText(k.ike.psk, sizeof k.ike.psk, sizeof kMaskedPsk - 1);
        maskPsk(k.ike.localPsk);
        maskPsk(k.ike.remotePsk);
    } else if (k.keyingMode == PM_KEYING_MANUAL) {
        // A manual key keeps its length in the mask: 16 characters read as 16 asterisks, and an
        // empty field stays empty. strnlen stops at the field's end if there is no terminator.
        for (auto [text, size] : {std::pair{k.manual.encIn, sizeof k.manual.encIn},
                                  {k.manual.encOut, sizeof k.manual.encOut},
                                  {k.manual.intIn, sizeof k.manual.intIn},
                                  {k.manual.intOut, sizeof k.manual.intOut}})
            maskText(text, size, strnlen(text, size));
    }
}

// Both buffers must hold size bytes, since the whole field is copied. An empty text doesn't count
// as masked, so writing one clears the key, and any other text replaces it.
void keepText(char *text, const char *stored, size_t size)
{
    if (pmKeyMasked(text, size))
        memcpy(text, stored, size);
}

void keepPsk(PmIkePsk &k, const PmIkePsk &stored)
{
    if (pmKeyMasked(k.key, sizeof k.key) && stored.key[0] != 0) {
        memcpy(k.key, stored.key, sizeof k.key);
        // The length has to come along with the key: the masked record carries the mask's 8, not
        // the length of the stored key.
        k.length = stored.length;
    }
}

// A masked key of a record stands for the key stored at its place.
void unmaskKeys(PmIpsecPolicy &p, const PmIpsecPolicy &stored)
{
    PmIkeP2 &k = p.keying;
    const PmIkeP2 &s = stored.keying;
    // The two keying modes lay different fields over the same bytes, so a stored record of another
    // mode has no key that could be taken over.
    if (k.keyingMode != s.keyingMode)
        return;
    if (k.keyingMode == PM_KEYING_IKE) {
        if (k.ike.auth == PM_AUTH_PSK) {
            // Where the stored method is another, its key waits in the local pre-shared key.
            const char *key = s.ike.auth == PM_AUTH_PSK ? s.ike.psk : s.ike.localPsk.key;
            // With no key stored the record's text is left as written. The local key's field is
            // PM_PSK_TEXT long like psk, so the full-size copy stays within either source.
            if (key[0] != 0)
                keepText(k.ike.psk, key, sizeof k.ike.psk);
        }
        keepPsk(k.ike.localPsk, s.ike.localPsk);
        keepPsk(k.ike.remotePsk, s.ike.remotePsk);
    } else if (k.keyingMode == PM_KEYING_MANUAL) {
        keepText(k.manual.encIn, s.manual.encIn, sizeof k.manual.encIn);
        keepText(k.manual.encOut, s.manual.encOut, sizeof k.manual.encOut);
        keepText(k.manual.intIn, s.manual.intIn, sizeof k.manual.intIn);
        keepText(k.manual.intOut, s.manual.intOut, sizeof k.manual.intOut);
    }
}

// Element read function of the structure keys. The buffer may be larger than the record, and only
// the record's size is filled. Masking is applied to the caller's copy, so the table keeps the
// real keys.
int dmGetElement(void *, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    const Table *t = tableOf(key);
    if (t == nullptr || length < t->size || getPmArrayStruct(key, buffer, index) != 0)
        return -1;
    // The commit reads the keys through pmUnmaskIpsecPolicy; the persistent copy is the stored form.
    if (key == cKeyPmIpsecPolicy && !dmReadingStoredForm())
        maskKeys(*(PmIpsecPolicy *)buffer);
    return 0;
}

// Element write function of the structure keys. Unlike a read it needs the exact record size,
// because a shorter value would be read past its end and a longer one cut.
int dmSetElement(void *, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    const Table *t = tableOf(key);
    if (t == nullptr || length != t->size)
        return -1;
    if (key != cKeyPmIpsecPolicy)
        return setPmArrayStruct(key, value, index);
    // The value is const, so asterisks are replaced in a local copy. This must happen before
    // setPmArrayStruct overwrites the element, which is the only place the real keys are taken
    // from.
    PmIpsecPolicy p;
    memcpy(&p, value, sizeof p);
    int r = pmUnmaskIpsecPolicy(&p, index) == 0 ? setPmArrayStruct(key, &p, index) : -1;
    // The copy now holds keys in the clear; explicit_bzero is used because a plain memset of a
    // variable that is not read again may be optimised away.
    explicit_bzero(&p, sizeof p);
    return r;
}

// Set by pmConnectStatistics; returns 0 when it has stored a value.
int (*g_statReader)(uint32_t key, uint32_t *value) = nullptr;

// The statistics keys read the IPsec manager's statistics; 0 until it is connected.
int getPmStat(void *, void *buffer, uint32_t key, uint32_t length, uint32_t)
{
    if (length < 4)
        return -1;
    uint32_t value = 0;
    // A failed read is reported as 0 and not as an error; the reset discards anything the reader
    // stored before it failed.
    if (g_statReader == nullptr || g_statReader(key, &value) != 0)
        value = 0;
    memcpy(buffer, &value, 4);
    return 0;
}

// There are no upper bounds: pmGetHiLvlBuiltIn passes 0 for both, so an entry covers a single port
// or message type, any port, or no range.
struct BuiltIn {
    const char *name;
    uint32_t protocol, direction, localKind, localLow, remoteKind, remoteLow, source, bits;
};

// Entry i goes to element i of the high-level service table. The NTP row, for example, reads:
// protocol 17 (UDP), direction 1 (the card is the client), any local port, the single remote port
// 123, source 3 and the template bits 0xc001, which are 0x8000, 0x4000 and 0x1.
const BuiltIn kHiLvl[PM_HI_LVL_BUILT_IN] = {
    {"ICMPv6", 58, 0, 2, 1, 0, 0, 4, 0x1001},          {"ICMPv6", 58, 0, 2, 2, 0, 0, 4, 0x1001},
    {"ICMPv6", 58, 0, 2, 3, 0, 0, 4, 0x1001},          {"ICMPv6", 58, 0, 2, 4, 0, 0, 4, 0x1001},
    {"ICMPv6", 58, 0, 2, 130, 0, 0, 4, 0x1001},        {"ICMPv6", 58, 0, 2, 131, 0, 0, 4, 0x1001},
    {"ICMPv6", 58, 0, 2, 132, 0, 0, 4, 0x1001},        {"ICMPv6", 58, 0, 2, 133, 0, 0, 4, 0x1001},
    {"ICMPv6", 58, 0, 2, 134, 0, 0, 4, 0x1001},        {"ICMPv6", 58, 0, 2, 135, 0, 0, 4, 0x1001},
    {"ICMPv6", 58, 0, 2, 136, 0, 0, 4, 0x1001},        {"ICMPv6", 58, 0, 2, 143, 0, 0, 4, 0x1001},
    {"HTTPS", 6, 0, 2, 443, 1, 0, 4, 0x2001},          {"DHCPv4/BOOTP", 17, 1, 1, 0, 2, 67, 4, 0x4001},
    {"DHCPv4/BOOTP", 17, 1, 1, 0, 2, 68, 4, 0x4001},   {"DHCPv6", 17, 1, 1, 0, 2, 547, 4, 0x4001},
    {"NTP", 17, 1, 1, 0, 2, 123, 3, 0xc001},           {"SLP", 17, 1, 1, 0, 2, 427, 4, 0x4001},
    {"SLP", 17, 0, 2, 427, 1, 0, 4, 0x4001},           {"Bonjour", 17, 1, 1, 0, 2, 5353, 4, 0x4001},
    {"Bonjour", 17, 0, 2, 5353, 1, 0, 4, 0x4001},      {"WS-Discovery", 17, 1, 2, 3702, 1, 0, 4, 0x4001},
    {"WS-Discovery", 17, 0, 2, 3702, 1, 0, 4, 0x4001}, {"ICMPv4", 1, 0, 0, 0, 0, 0, 4, 0x4001},
    {"ICMPv6", 58, 0, 0, 0, 0, 0, 4, 0x4001},          {"IGMPv2", 2, 0, 0, 0, 0, 0, 4, 0x4001},
    {"IGMPv2", 2, 0, 0, 0, 0, 0, 4, 0x4001},           {"Kerberos", 6, 1, 1, 0, 2, 88, 4, 0x8001},
    {"Kerberos", 17, 1, 1, 0, 2, 88, 4, 0x8001},
};

// The key must have a row in kTables, as the result of the look-up is used without a test. def is
// one record, the default of the elements.
int createTable(uint32_t key, const void *def)
{
    const Table *t = tableOf(key);
    return dmCreateStruct(key, dmGetElement, dmSetElement, t->validate, def, t->size, nullptr, t->count);
}

// The current content of the storage becomes the default. With writable false the key gets no set
// function; cKeyPmDepServicePolicy is created that way.
int createWord(uint32_t key, uint32_t *storage, DmValidateFunc validate, bool writable = true)
{
    return dmCreateUint32(key, dmGetDefault, writable ? dmSetDefault : nullptr, validate, *storage, storage, 1);
}

// The kinds of the service templates the upgrade of stored services adds to.
void lastTemplates(int *kind8, int *kindPrint)
{
    *kind8 = *kindPrint = -1;
    // The last match wins, and -1 stays where there is none: with kind 2 at index 1 and kind 0x10
    // at index 4, kindPrint becomes 4. It reads the array directly, so the service template key
    // must have loaded its records first.
    for (int i = 0; i < PM_SERVICE_POLICIES; i++) {
        uint32_t k = g_servicePolicy[i].kind;
        if (k == 8)
            *kind8 = i;
        if (k == 0x10 || k == 2)
            *kindPrint = i;
    }
}

// The keys pmDestroyDmKeys removes one by one; a key added to pmCreateDmKeys belongs here too. The
// statistics keys are left out because they are destroyed by their range.
const uint32_t kCreated[] = {cKeyPmDepServicePolicy,
                             cKeyPmFailSafe,
                             cKeyPmPassXcastService,
                             cKeyPmIpsecState,
                             cKeyPmRestart,
                             cKeyPmIkeRetries,
                             cKeyPmIkeRetryTimer,
                             cKeyPmIkeDpdTimer,
                             cKeyPmIpsecPolicy,
                             cKeyPmIpsecFeatureInfo,
                             cKeyPmServiceTemplate,
                             cKeyPmIpsecService,
                             mirlKeyPmRegService,
                             cKeyPmIdPolicy,
                             cKeyPmRule,
                             mirlKeyPmHiLvlServicePolicy,
                             mirlKeyPmHiLvlService,
                             mirlKeyPmHiLvlIdPolicy,
                             mirlKeyPmHiLvlRule,
                             cKeyPmModified,
                             cKeyPmSyslogDeletedRules,
                             cKeyPmSysMgrEvent,
                             cKeyPmPolicyFail,
                             cKeyPmLogCode};

} // namespace

extern "C" {

// Replaces one record without validating it; element must point to a full record of the table.
int setPmArrayStruct(uint32_t key, const void *element, uint32_t index)
{
    const Table *t = tableOf(key);
    if (t == nullptr || element == nullptr || index >= t->count)
        return -1;
    // The shadow takes the record as it was before this write, so it reaches back one write only:
    // storing the same record twice leaves shadow and table equal.
    uint8_t *slot = (uint8_t *)t->base + index * t->size;
    if (t->shadow != nullptr)
        memcpy((uint8_t *)t->shadow + index * t->size, slot, t->size);
    // Service records are copied under the semaphore so that a holder, such as a sort, doesn't see
    // a half-written entry. The wait has no time limit. Before pmCreateDmKeys has made the
    // semaphore the copy goes ahead without it.
    if (t->sorted && pmServiceSortSem != nullptr)
        semTake((SEM_ID)pmServiceSortSem, -1);
    memcpy(slot, element, t->size);
    if (t->sorted && pmServiceSortSem != nullptr)
        semGive((SEM_ID)pmServiceSortSem);
    return 0;
}

// Copies the record as stored, an IPsec policy with its real keys; the masking is added by
// dmGetElement alone. The buffer must hold a full record.
int getPmArrayStruct(uint32_t key, void *buffer, uint32_t index)
{
    const Table *t = tableOf(key);
    if (t == nullptr || buffer == nullptr || index >= t->count)
        return -1;
    memcpy(buffer, (const uint8_t *)t->base + index * t->size, t->size);
    return 0;
}

// 1 only for a non-empty text made up entirely of asterisks: "****" gives 1, "**a*" and "" give 0.
// A key consisting of nothing but asterisks is therefore taken for the mask. The scan ends at
// size, as a full pre-shared key has no terminator.
int pmKeyMasked(const char *text, size_t size)
{
    size_t n = strnlen(text, size);
    if (n == 0)
        return 0;
    for (size_t i = 0; i < n; i++)
        if (text[i] != '*')
            return 0;
    return 1;
}

// Changes only the caller's record. The keys come from the table's present element at index, so
// the record must be the one meant for that place; another index would bring in another policy's
// keys.
int pmUnmaskIpsecPolicy(PmIpsecPolicy *policy, uint32_t index)
{
    if (policy == nullptr || index >= PM_IPSEC_POLICIES)
        return -1;
    unmaskKeys(*policy, g_ipsecPolicy[index]);
    return 0;
}

// Gives the record as it was before the last write, or -1 for a table without a shadow. The keys
// of an IPsec policy are not masked here.
int pmGetShadowRecord(uint32_t key, void *buffer, uint32_t index)
{
    const Table *t = tableOf(key);
    if (t == nullptr || t->shadow == nullptr || buffer == nullptr || index >= t->count)
        return -1;
    memcpy(buffer, (const uint8_t *)t->shadow + index * t->size, t->size);
    return 0;
}

int pmGetHiLvlBuiltIn(PmService *s, int index)
{
    if (s == nullptr || index < 0 || index >= PM_HI_LVL_BUILT_IN)
        return -1;
    const BuiltIn &b = kHiLvl[index];
    pmSetService(s, b.direction, b.name, b.protocol, b.remoteKind, b.remoteLow, 0, b.localKind, b.localLow, 0,
                 PM_STATUS_REGISTERED, b.source, b.bits);
    return 0;
}

// 1 when the two records differ, 0 when they are equal, when either is null or when the key is
// neither the service template nor the address template key.
int pmCustomPolicyModified(uint32_t key, const void *now, const void *stored)
{
    if (now == nullptr || stored == nullptr)
        return 0;
    if (key == cKeyPmServiceTemplate) {
        const PmServicePolicy *a = (const PmServicePolicy *)now, *b = (const PmServicePolicy *)stored;
        // The name is compared over all 80 bytes, including any behind the terminator, and the
        // services slot by slot, so the same services in another order count as a change.
        return a->useMark != b->useMark || a->kind != b->kind || memcmp(a->name, b->name, sizeof a->name) != 0 ||
               memcmp(a->services, b->services, sizeof a->services) != 0;
    }
    if (key == cKeyPmIdPolicy) {
        const PmIdPolicy *a = (const PmIdPolicy *)now, *b = (const PmIdPolicy *)stored;
        return a->kind != b->kind || memcmp(a->name, b->name, sizeof a->name) != 0 || a->local.kind != b->local.kind ||
               a->remote.kind != b->remote.kind || memcmp(a->local.first, b->local.first, PM_ADDRESS_TEXT) != 0 ||
               memcmp(a->local.second, b->local.second, PM_ADDRESS_TEXT) != 0 ||
               memcmp(a->remote.first, b->remote.first, PM_ADDRESS_TEXT) != 0 ||
               memcmp(a->remote.second, b->remote.second, PM_ADDRESS_TEXT) != 0;
    }
    return 0;
}

// Removes the keys only: the arrays keep their content until pmCreateDmKeys refills them, and the
// semaphore stays. Results are ignored, so a key that was never created doesn't stop the rest.
int pmDestroyDmKeys(void)
{
    for (uint32_t key : kCreated)
        dmDestroy(key);
    for (uint32_t key = cKeyPmStatFirst; key <= cKeyPmStatLast; key++)
        dmDestroy(key);
    return 0;
}

int pmCreateDmKeys(void)
{
    // From here the validators built on check test only the length, which lets older records load.
    // Each return below has to clear the flag again, or later writes would go unchecked.
    pmSetKeysGettingCreated(1);
    g_set = kDefaults;
    g_ipsecPolicyCreated = false;
    PmService empty;
    pmGetDefaultService(&empty);
    // Adding 0 turns the arrays into plain pointers; their sizes differ (242 and 64 records), and
    // the list needs elements of one type.
    for (PmService *table : {g_regService + 0, g_ipsecService + 0, g_hiLvlService + 0}) {
        int n = table == g_regService ? PM_REG_SERVICES : PM_TABLE_SERVICES;
        for (int i = 0; i < n; i++)
            table[i] = empty;
    }
    PmServicePolicy freeService;
    pmGetFreeServicePolicy(&freeService);
    for (int i = 0; i < PM_SERVICE_POLICIES; i++)
        g_servicePolicy[i] = g_hiLvlServicePolicy[i] = freeService;
    PmIdPolicy freeId;
    pmGetDefaultTemplate(&freeId, 64, PM_FAMILY_ADDRESS, 0);
    for (PmIdPolicy &p : g_idPolicy)
        p = freeId;
    for (PmIdPolicy &p : g_hiLvlIdPolicy)
        p = freeId;
    PmRule freeRule;
    pmGetFreeRule(&freeRule);
    for (PmRule &r : g_rule)
        r = freeRule;
    for (PmRule &r : g_hiLvlRule)
        r = freeRule;
    PmIpsecPolicy freeIpsec;
    // Cleared first so that bytes the template doesn't set are zero in each stored record.
    memset(&freeIpsec, 0, sizeof freeIpsec);
    pmGetDefaultTemplate(&freeIpsec, 4, PM_FAMILY_IPSEC, 0);
    for (PmIpsecPolicy &p : g_ipsecPolicy)
        p = freeIpsec;
    // A semaphore left from an earlier creation is kept, so a repeated call neither leaks one nor
    // replaces one a task may hold.
    if (pmServiceSortSem == nullptr)
        pmServiceSortSem = semMCreate(0);
    if (pmServiceSortSem == nullptr || pmServiceLockCreate() != 0) {
        pmSetKeysGettingCreated(0);
        return -1;
    }
    int r = 0;
    // Notes a failure and carries on, so one bad key doesn't keep the others from being created;
    // the function still returns -1 at the end.
    auto must = [&r](int result) {
        if (result != 0)
            r = -1;
    };
    // Runs after the arrays hold free records, since it may create the IPsec policy key and store
    // converted policies in them, and before the other keys exist.
    must(pmDeleteOrMigrateOldIpsecPolicy());

    // The settings and the IPsec policies.
    must(createWord(cKeyPmDepServicePolicy, &g_set.depServicePolicy, nullptr, false));
    must(createWord(cKeyPmFailSafe, &g_set.failSafe, validatePmBool));
    // Asked before the key is created, so the answer describes what was stored before this start.
    bool freshXcast = dmCheckPersKey(cKeyPmPassXcastService) == 0;
    uint32_t off = 0, on = 1;
    must(createTable(cKeyPmPassXcastService, &off));
    // Only without a stored key are the switches 0 to 8 turned on; index 9 and above keep the
    // default 0. On later starts the stored choices stand.
    if (freshXcast)
        for (uint32_t i = 0; i < 9; i++)
            dmSetStruct(cKeyPmPassXcastService, &on, sizeof on, i);
    must(createWord(cKeyPmIpsecState, &g_set.ipsecState, validatePmIpsecState));
    must(createWord(cKeyPmRestart, &g_set.restart, nullptr));
    must(createWord(cKeyPmIkeRetries, &g_set.ikeRetries, validatePmIkeRetries));
    must(createWord(cKeyPmIkeRetryTimer, &g_set.ikeRetryTimer, validatePmIkeRetryTimer));
    must(createWord(cKeyPmIkeDpdTimer, &g_set.dpdTimer, validatePmDpdTimerValue));
    if (!g_ipsecPolicyCreated) // the upgrade of older policies creates it itself
        must(pmCreateIpsecPolicyKey(&freeIpsec));
    must(createWord(cKeyPmIpsecFeatureInfo, &g_set.featureInfo, nullptr));
    must(createTable(cKeyPmServiceTemplate, &freeService));

    // The services, upgraded from older firmware.
    int kind8, kindPrint;
    // The indices come from the templates just loaded, and both service tables must exist before
    // the upgrade of the stored services works on them.
    lastTemplates(&kind8, &kindPrint);
    must(createTable(cKeyPmIpsecService, &empty));
    must(createTable(mirlKeyPmRegService, &empty));
    pmUpgradeStoredServices(kind8, kindPrint);

    // Address templates: an older all-IPv6 side stored as a prefix length.
    must(createTable(cKeyPmIdPolicy, &freeId));
    for (int i = 0; i < PM_ID_POLICIES; i++) {
        PmIdPolicy p = g_idPolicy[i];
        // Only an address template of kind 4 whose local side ends in exactly "128" is converted.
        // The local side alone is tested, but both sides are rewritten.
        if (p.kind != 4 || strncmp(p.local.second, "128", PM_ADDRESS_TEXT) != 0)
            continue;
        static const char kAll[] = "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF";
        // The text with its terminator takes 40 of the field's 46 bytes, so leftovers behind it
        // don't matter to string functions.
        memcpy(p.local.second, kAll, sizeof kAll);
        memcpy(p.remote.second, kAll, sizeof kAll);
        // dmSetStruct reports success with any value from 0 up, while must accepts 0 alone, hence
        // the conversion.
        must(dmSetStruct(cKeyPmIdPolicy, &p, sizeof p, (uint32_t)i) >= 0 ? 0 : -1);
    }

    // Rules: the two default rules in a policy without them; a used rule is never left free.
    must(createTable(cKeyPmRule, &freeRule));
    PmRule rule;
    // 0 means that there is no default rule or that the first one has no action; in both cases the
    // two are written again. Rule 1 goes to element 0 and rule 2 to element 1, replacing what is
    // there.
    if (pmDefaultRuleActionDirect() == 0) {
        for (uint32_t bit : {1u, 2u}) {
            pmGetDefaultTemplate(&rule, bit, PM_FAMILY_RULE, 0);
            must(dmSetStruct(cKeyPmRule, &rule, sizeof rule, bit - 1) >= 0 ? 0 : -1);
        }
    }
    for (int i = 0; i < PM_RULES; i++) {
        rule = g_rule[i];
        // A rule with an action but in the free state becomes active. Without an action the free
        // state is right and stays.
        if (rule.action != PM_ACTION_NONE && rule.state == PM_RULE_FREE_STATE) {
            rule.state = PM_RULE_ACTIVE;
            must(dmSetStruct(cKeyPmRule, &rule, sizeof rule, (uint32_t)i) >= 0 ? 0 : -1);
        }
    }

    // The high-level tables, rebuilt at every start.
    must(createTable(mirlKeyPmHiLvlServicePolicy, &freeService));
    must(createTable(mirlKeyPmHiLvlService, &empty));
    for (int i = 0; i < PM_HI_LVL_BUILT_IN; i++) {
        PmService s;
        pmGetHiLvlBuiltIn(&s, i);
        must(dmSetStruct(mirlKeyPmHiLvlService, &s, sizeof s, (uint32_t)i) >= 0 ? 0 : -1);
    }
    must(createTable(mirlKeyPmHiLvlIdPolicy, &freeId));
    must(createTable(mirlKeyPmHiLvlRule, &freeRule));
    must(createWord(cKeyPmModified, &g_set.modified, validatePmBool));
    // These keys have neither a set function nor storage: getPmStat asks the connected reader at
    // each read.
    for (uint32_t key = cKeyPmStatFirst; key <= cKeyPmStatLast; key++)
        must(dmCreateUint32(key, getPmStat, nullptr, nullptr, 0, nullptr, 1));

    // The shadow copies start equal to their tables.
    memcpy(g_currentIpsecPolicy, g_ipsecPolicy, sizeof g_ipsecPolicy);
    // The repairs above went through setPmArrayStruct, which put the unrepaired records into the
    // shadows; copying the whole tables removes those differences.
    memcpy(g_currentServicePolicy, g_servicePolicy, sizeof g_servicePolicy);
    memcpy(g_currentIdPolicy, g_idPolicy, sizeof g_idPolicy);
    memcpy(g_currentRule, g_rule, sizeof g_rule);
    must(createWord(cKeyPmSyslogDeletedRules, &g_set.deletedRules, nullptr));
    must(dmCreateStruct(cKeyPmSysMgrEvent, dmGetDefault, dmSetDefault, nullptr, kDefaults.sysMgrEvent,
                        sizeof g_set.sysMgrEvent, g_set.sysMgrEvent, 1));
    must(createWord(cKeyPmPolicyFail, &g_set.policyFail, validatePmBool));
    must(createWord(cKeyPmLogCode, &g_set.logCode, validatePmLogCode));

    // Comes after the service, template and rule tables have been loaded and mended, so that the
    // statuses reflect their final content.
    if (pmUpdateServiceStatus() != 0)
        r = -1;
    // The reserved IKE word of older policies (not the manual keys that share its offset).
    for (int i = 0; i < PM_IPSEC_POLICIES; i++) {
        PmIpsecPolicy p = g_ipsecPolicy[i];
        // reserved lies 24 bytes into the IKE view, at offset 112 of the record, where encIn
        // begins in the manual view. Without the test of the mode the first four characters of a
        // manual key could be taken for the word and zeroed.
        if (p.keying.keyingMode != PM_KEYING_MANUAL && p.keying.ike.reserved == 1) {
            p.keying.ike.reserved = 0;
            must(dmSetStruct(cKeyPmIpsecPolicy, &p, sizeof p, (uint32_t)i) >= 0 ? 0 : -1);
        }
    }
    // Cleared only after the last repair; from here on records are checked in full.
    pmSetKeysGettingCreated(0);
    return r;
}

} // extern "C"

// ---------------------------------------------------------------- shared with the upgrade

int pmCreateIpsecPolicyKey(const PmIpsecPolicy *def)
{
    // The key counts as created only when it is also marked as masked. If either step fails the
    // flag stays false, and pmCreateDmKeys tries again after the upgrade.
    int r = createTable(cKeyPmIpsecPolicy, def);
    if (r == 0)
        r = dmMarkMasked(cKeyPmIpsecPolicy);
    g_ipsecPolicyCreated = r == 0;
    return r;
}

// The action of the first default rule found, read straight from the array. 0 is returned both for
// PM_ACTION_NONE and when there is no default rule.
int pmDefaultRuleActionDirect()
{
    for (const PmRule &r : g_rule)
        if (r.type == PM_RULE_DEFAULT_1 || r.type == PM_RULE_DEFAULT_2)
            return (int)r.action;
    return 0;
}

// Returns the live table of PM_SERVICE_POLICIES records, not a copy; its content changes with
// later writes.
const PmServicePolicy *pmStoredServicePolicies() { return g_servicePolicy; }
const PmService *pmStoredIpsecServices() { return g_ipsecService; }

namespace {
// Null until connected; pmUpdatePmAfterIpReconfig then reports 0 without doing anything.
int (*g_ipReconfig)(void) = nullptr;
}

extern "C" void pmConnectIpReconfig(int (*handler)(void)) { g_ipReconfig = handler; }
extern "C" void pmConnectStatistics(int (*reader)(uint32_t key, uint32_t *value)) { g_statReader = reader; }
extern "C" int pmUpdatePmAfterIpReconfig(void) { return g_ipReconfig != nullptr ? g_ipReconfig() : 0; }
