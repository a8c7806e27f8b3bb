// The upgrade of policies stored by older firmware: the oldest IPsec policy layout is dropped
// for the defaults, the older manual-key layout converted, and the stored services brought to
// the current names, ranges and template bits.
#include <stddef.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "pmKeys.h"
#include "pmKeysInternal.h"
#include "pmServiceTable.h"
#include "pmValidate.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_IPSEC, LM_MODULE_IPSEC << 16, __FILE__, 0};

// The records of the older layout as the stored image holds them.
uint8_t g_oldIpsecPolicy[PM_IPSEC_POLICIES][sizeof(PmIpsecPolicy)];
bool g_migrating;

const uint32_t kOldestPolicySize = 356;

int oldGet(void *, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    return length >= sizeof(PmIpsecPolicy) && getPmOldArrayStruct(key, buffer, index) == 0 ? 0 : -1;
}

int oldSet(void *, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    return length == sizeof(PmIpsecPolicy) ? setPmOldArrayStruct(key, value, index) : -1;
}

// A text field of the older record into its place in the current one, bounded by both.
void copyText(char *to, size_t toSize, const uint8_t *from, size_t fromSize)
{
    size_t n = strnlen((const char *)from, fromSize < toSize ? fromSize : toSize - 1);
    if (n >= toSize)
        n = toSize - 1;
    memcpy(to, from, n);
    to[n] = 0;
}

} // namespace

// One record of the older layout in the current one.
void pmConvertOldIpsecPolicy(const uint8_t *old, PmIpsecPolicy *p)
{
    memcpy(p, old, sizeof *p); // name, type and keying mode, offsets 88 to 955 as they are
    if (p->keying.keyingMode != PM_KEYING_MANUAL)
        return;
    PmManualKeys &m = p->keying.manual;
    const size_t intInOld = PM_OLD_INT_OUT_OFFSET - offsetof(PmIpsecPolicy, keying.manual.intIn);
    char intOut[sizeof m.intOut];
    copyText(intOut, sizeof intOut, old + PM_OLD_INT_OUT_OFFSET, sizeof m.intOut);
    char intIn[sizeof m.intIn];
    copyText(intIn, sizeof intIn, old + offsetof(PmIpsecPolicy, keying.manual.intIn), intInOld);
    memset(m.intIn, 0, sizeof m.intIn + sizeof m.intOut + sizeof m.unused);
    memcpy(m.intIn, intIn, sizeof intIn);
    memcpy(m.intOut, intOut, sizeof intOut);
}

namespace {

// A policy that the checks refuse is kept as converted and reported (the commit refuses it).
int migrateOldLayout()
{
    PmIpsecPolicy freePolicy;
    memset(&freePolicy, 0, sizeof freePolicy);
    pmGetDefaultTemplate(&freePolicy, 4, PM_FAMILY_IPSEC, 0);
    memset(g_oldIpsecPolicy, 0, sizeof g_oldIpsecPolicy);
    for (uint8_t *r : g_oldIpsecPolicy)
        memcpy(r, &freePolicy, sizeof freePolicy);
    g_migrating = true;
    int r = dmCreateStruct(cKeyPmIpsecPolicy, oldGet, oldSet, nullptr, &freePolicy, sizeof freePolicy, nullptr,
                           PM_IPSEC_POLICIES);
    if (r == 0)
        dmDestroy(cKeyPmIpsecPolicy);
    if (r != 0 || pmCreateIpsecPolicyKey(&freePolicy) != 0) {
        g_migrating = false;
        lmcReport(&kLog, 8, __LINE__, "older IPsec policies could not be read");
        return -1;
    }
    for (int i = 0; i < PM_IPSEC_POLICIES; i++) {
        if (g_oldIpsecPolicy[i][0] == 0)
            continue;
        PmIpsecPolicy p;
        pmConvertOldIpsecPolicy(g_oldIpsecPolicy[i], &p);
        if (dmSetStruct(cKeyPmIpsecPolicy, &p, sizeof p, (uint32_t)i) < 0) {
            lmcReport(&kLog, 8, __LINE__, "IPsec policy %d: the converted record could not be stored", i);
            dmDestroy(cKeyPmIpsecPolicy);
            g_migrating = false;
            return -1;
        }
        if (validatePmIpsecPolicy(cKeyPmIpsecPolicy, &p) != 0)
            lmcReport(&kLog, 4, __LINE__, "IPsec policy %d kept as converted; its checks give 0x%x", i,
                      (uint32_t)errnoGet());
    }
    g_migrating = false;
    return 0;
}

bool named(const PmService &s, const char *name) { return strncmp(s.name, name, sizeof s.name) == 0; }

bool anyNamed(const char *name)
{
    const PmService *t = pmStoredIpsecServices();
    for (int i = 0; i < PM_TABLE_SERVICES; i++)
        if (t[i].status != PM_STATUS_FREE && named(t[i], name))
            return true;
    return false;
}

// A server (direction 0) on local ports or a client (1) to a remote port, the other side any.
PmService legacy(const char *name, uint32_t protocol, uint32_t direction, uint32_t low, uint32_t high, uint32_t source,
                 uint32_t bits)
{
    PmService s;
    pmSetSimpleService(&s, name, direction, low, high, protocol, source, bits);
    if (s.localKind == PM_RANGE_SINGLE)
        s.localHigh = 0;
    if (s.remoteKind == PM_RANGE_SINGLE)
        s.remoteHigh = 0;
    s.status = PM_STATUS_REGISTERED;
    s.templateBits = bits;
    return s;
}

int freeRegistered()
{
    for (int i = 0; i < PM_REG_SERVICES; i++) {
        PmService s;
        if (dmGetStruct(mirlKeyPmRegService, &s, sizeof s, (uint32_t)i) < 0)
            return -1;
        if (s.status == PM_STATUS_FREE)
            return i;
    }
    return -1;
}

int addTo(int templateIndex, const PmService &s) { return pmCreateUpdatePolicy(&s, templateIndex, freeRegistered()); }

} // namespace

bool pmMigrating() { return g_migrating; }

void pmUpgradeStoredServices(int kind8, int kindPrint)
{
    bool olvaneAdded = false, winsClient = false, winsServer = false;
    for (int i = 0; i < PM_TABLE_SERVICES; i++) {
        PmService s = pmStoredIpsecServices()[i];
        if (s.status == PM_STATUS_FREE)
            continue;
        if (s.source == PM_SOURCE_LEGACY && s.localLow == 4242) {
            s.localLow = 4244;
            if (!olvaneAdded && kind8 >= 0) {
                PmService olvane;
                pmSetService(&olvane, 1, "Olvane", 6, PM_RANGE_SINGLE, 139, 0, PM_RANGE_ANY, 0, 0, PM_STATUS_REGISTERED,
                             PM_SOURCE_LEGACY, 9);
                if (addTo(kind8, olvane) != 0) {
                    lmcReport(&kLog, 8, __LINE__, "stored services: the upgrade stopped at %d", i);
                    return;
                }
                olvaneAdded = true;
            }
        }
        if (named(s, "WINS") && s.protocol == 17 && s.source == PM_SOURCE_FIRMWARE) {
            s.templateBits |= 0x8;
            winsClient = winsClient || (s.direction == 1 && s.remoteLow == 137);
            winsServer = winsServer || (s.direction == 0 && s.localLow == 137);
        }
        s.templateBits |= PM_BIT_ALL;
        if (s.templateBits & 0x2)
            s.templateBits |= 0x10;
        if (s.templateBits & 0x4)
            s.templateBits |= 0x20;
        bool portless = s.protocol == 1 || s.protocol == 2 || s.protocol == 58;
        if (portless && s.localKind != PM_RANGE_SINGLE)
            s.localKind = s.remoteKind = PM_RANGE_NONE;
        if (s.protocol == 6 || s.protocol == 17) {
            if (s.localKind == PM_RANGE_NONE)
                s.localKind = PM_RANGE_ANY;
            if (s.remoteKind == PM_RANGE_NONE)
                s.remoteKind = PM_RANGE_ANY;
        }
        if (named(s, "mDNS")) {
            memset(s.name, 0, sizeof s.name);
            memcpy(s.name, "Bonjour", sizeof "Bonjour");
        }
        if (named(s, "Web Services Print") && s.remoteLow == 5357) {
            s.localKind = PM_RANGE_SINGLE;
            s.localLow = 5226;
            s.localHigh = 0;
            s.remoteKind = PM_RANGE_ANY;
            s.remoteLow = s.remoteHigh = 0;
        }
        s.status = PM_STATUS_TEMPLATE;
        if (dmSetStruct(cKeyPmIpsecService, &s, sizeof s, (uint32_t)i) < 0)
            lmcReport(&kLog, 8, __LINE__, "stored service %d kept: its upgrade is refused (0x%x)", i,
                      (uint32_t)errnoGet());
    }
    if (olvaneAdded) {
        if (!winsServer)
            addTo(kind8, legacy("WINS", 17, 0, 137, 137, PM_SOURCE_FIRMWARE, 9));
        if (!winsClient)
            addTo(kind8, legacy("WINS", 17, 1, 137, 137, PM_SOURCE_FIRMWARE, 9));
    }
    if (kind8 >= 0 && !anyNamed("Color and Paper Management")) {
        addTo(kind8, legacy("Color and Paper Management", 6, 0, 8085, 8086, PM_SOURCE_LEGACY, 9));
        addTo(kind8, legacy("QV Carrowell - QV Printer Utility", 6, 0, 8090, 8090, PM_SOURCE_LEGACY, 9));
    }
    if (kindPrint >= 0 && !anyNamed("Web Services Print")) {
        PmService client;
        pmSetService(&client, 1, "Web Services Print", 6, PM_RANGE_ANY, 0, 0, PM_RANGE_SINGLE, 5226, 0,
                     PM_STATUS_REGISTERED, PM_SOURCE_FIRMWARE, 0x13);
        addTo(kindPrint, client);
        addTo(kindPrint, legacy("Web Services Print", 6, 0, 3910, 3910, PM_SOURCE_FIRMWARE, 0x13));
    }
}

extern "C" {

int setPmOldArrayStruct(uint32_t key, const void *element, uint32_t index)
{
    if (key != cKeyPmIpsecPolicy || element == nullptr || index >= PM_IPSEC_POLICIES)
        return -1;
    memcpy(g_oldIpsecPolicy[index], element, sizeof g_oldIpsecPolicy[index]);
    return 0;
}

int getPmOldArrayStruct(uint32_t key, void *buffer, uint32_t index)
{
    if (key != cKeyPmIpsecPolicy || buffer == nullptr || index >= PM_IPSEC_POLICIES)
        return -1;
    memcpy(buffer, g_oldIpsecPolicy[index], sizeof g_oldIpsecPolicy[index]);
    return 0;
}

int pmDeleteOrMigrateOldIpsecPolicy(void)
{
    if (dmCheckPersKey(cKeyPmIpsecFeatureInfo) != 0)
        return 0; // written by this firmware
    uint32_t length = 0, count = 0;
    if (dmGetParsKeyInfo(cKeyPmIpsecPolicy, &length, &count) != 0)
        return 0; // nothing stored
    if (length == kOldestPolicySize) {
        lmcReport(&kLog, 4, __LINE__, "IPsec policy of the oldest layout: the policy starts from its defaults");
        for (uint32_t key :
             {cKeyPmIdPolicy, cKeyPmServiceTemplate, cKeyPmIpsecPolicy, cKeyPmIpsecService, cKeyPmRule, cKeyPmFailSafe,
              cKeyPmPassXcastService, cKeyPmIkeRetries, cKeyPmIkeRetryTimer, cKeyPmIpsecState})
            dmDestroy(key);
        return 0;
    }
    if (length == sizeof(PmIpsecPolicy))
        return migrateOldLayout();
    return 0;
}

int pmCreateUpdatePolicy(const PmService *service, int templateIndex, int regIndex)
{
    if (service == nullptr || templateIndex < 0 || templateIndex >= PM_SERVICE_POLICIES || regIndex < 0 ||
        regIndex >= PM_REG_SERVICES)
        return -1;
    int slot = pmFindByStatus(pmDirect, cKeyPmIpsecService, PM_STATUS_FREE, 0);
    if (slot < 0)
        return 0;
    PmService s = *service;
    if (dmSetStruct(cKeyPmIpsecService, &s, sizeof s, (uint32_t)slot) < 0)
        return -1;
    PmServicePolicy t;
    if (dmGetStruct(cKeyPmServiceTemplate, &t, sizeof t, (uint32_t)templateIndex) < 0)
        return -1;
    if (t.services[PM_TEMPLATE_SLOTS - 1] != PM_INDEX_NONE)
        return 0;
    for (int32_t &index : t.services)
        if (index == PM_INDEX_NONE) {
            index = slot;
            break;
        }
    t.useMark = PM_TEMPLATE_USED;
    if (dmSetStruct(cKeyPmServiceTemplate, &t, sizeof t, (uint32_t)templateIndex) < 0)
        return -1;
    s.status = PM_STATUS_TEMPLATE;
    if (dmSetStruct(cKeyPmIpsecService, &s, sizeof s, (uint32_t)slot) < 0 ||
        dmSetStruct(mirlKeyPmRegService, &s, sizeof s, (uint32_t)regIndex) < 0)
        return -1;
    return 0;
}

} // extern "C"
