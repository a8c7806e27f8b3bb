// The keys of the service tables, the stored service templates and rules, and the
// broadcast/multicast switches: created at the IPsec manager's start.
#include "pmKeys.h"

#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pmServiceTable.h"
#include "vslSemLib.h"

void *pmServiceSortSem;

namespace {

PmService g_regService[PM_REG_SERVICES];
PmService g_ipsecService[PM_TABLE_SERVICES];
PmService g_hiLvlService[PM_TABLE_SERVICES];
PmServicePolicy g_servicePolicy[PM_SERVICE_POLICIES];
PmRule g_rule[PM_RULES];
uint32_t g_passXcast[PM_TABLE_SERVICES];
uint32_t g_depServicePolicy = 14; // bits 2, 4 and 8

struct Table {
    uint32_t key;
    void *base;
    uint32_t size;
    uint32_t count;
    bool sorted; // stored under pmServiceSortSem
};

const Table kTables[] = {
    {cKeyPmIpsecService, g_ipsecService, sizeof(PmService), PM_TABLE_SERVICES, true},
    {mirlKeyPmRegService, g_regService, sizeof(PmService), PM_REG_SERVICES, true},
    {mirlKeyPmHiLvlService, g_hiLvlService, sizeof(PmService), PM_TABLE_SERVICES, true},
    {cKeyPmServiceTemplate, g_servicePolicy, sizeof(PmServicePolicy), PM_SERVICE_POLICIES, false},
    {cKeyPmRule, g_rule, sizeof(PmRule), PM_RULES, false},
    {cKeyPmPassXcastService, g_passXcast, sizeof(uint32_t), PM_TABLE_SERVICES, false},
};

const Table *tableOf(uint32_t key)
{
    for (const Table &t : kTables)
        if (t.key == key)
            return &t;
    return nullptr;
}

int dmGetElement(void *, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    return getPmArrayStruct(key, buffer, index) == 0 && length >= tableOf(key)->size ? 0 : -1;
}

int dmSetElement(void *, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    const Table *t = tableOf(key);
    if (t == nullptr || length != t->size)
        return -1;
    return setPmArrayStruct(key, value, index);
}

struct BuiltIn {
    const char *name;
    uint32_t protocol, direction, localKind, localLow, remoteKind, remoteLow, source, bits;
};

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

// A structure key of count records of size bytes, every element its default.
int createTable(uint32_t key, const void *def, uint32_t size, uint32_t count)
{
    return dmCreateStruct(key, dmGetElement, dmSetElement, nullptr, def, size, nullptr, count);
}

} // namespace

extern "C" {

int setPmArrayStruct(uint32_t key, const void *element, uint32_t index)
{
    const Table *t = tableOf(key);
    if (t == nullptr || element == nullptr || index >= t->count)
        return -1;
    if (t->sorted && pmServiceSortSem != nullptr)
        semTake((SEM_ID)pmServiceSortSem, -1);
    memcpy((uint8_t *)t->base + index * t->size, element, t->size);
    if (t->sorted && pmServiceSortSem != nullptr)
        semGive((SEM_ID)pmServiceSortSem);
    return 0;
}

int getPmArrayStruct(uint32_t key, void *buffer, uint32_t index)
{
    const Table *t = tableOf(key);
    if (t == nullptr || buffer == nullptr || index >= t->count)
        return -1;
    memcpy(buffer, (const uint8_t *)t->base + index * t->size, t->size);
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

int pmDestroyDmKeys(void)
{
    for (uint32_t key : {cKeyPmDepServicePolicy, cKeyPmPassXcastService, cKeyPmServiceTemplate, cKeyPmIpsecService,
                         mirlKeyPmRegService, cKeyPmRule, mirlKeyPmHiLvlService})
        dmDestroy(key);
    return 0;
}

int pmCreateDmKeys(void)
{
    PmService empty;
    pmGetDefaultService(&empty);
    for (PmService &s : g_regService)
        s = empty;
    for (PmService &s : g_ipsecService)
        s = empty;
    for (PmService &s : g_hiLvlService)
        s = empty;
    PmServicePolicy freePolicy;
    pmGetFreeServicePolicy(&freePolicy);
    for (PmServicePolicy &p : g_servicePolicy)
        p = freePolicy;
    PmRule freeRule;
    pmGetFreeRule(&freeRule);
    for (PmRule &r : g_rule)
        r = freeRule;
    if (pmServiceSortSem == nullptr)
        pmServiceSortSem = semMCreate(0);
    if (pmServiceSortSem == nullptr || pmServiceLockCreate() != 0)
        return -1;

    int r = 0;
    g_depServicePolicy = 14;
    if (dmCreateUint32(cKeyPmDepServicePolicy, dmGetDefault, nullptr, nullptr, g_depServicePolicy, &g_depServicePolicy,
                       1) != 0)
        r = -1;
    // The switches: the first nine on in a new store.
    bool fresh = dmCheckPersKey(cKeyPmPassXcastService) == 0;
    uint32_t off = 0, on = 1;
    if (createTable(cKeyPmPassXcastService, &off, sizeof off, PM_TABLE_SERVICES) != 0)
        r = -1;
    else if (fresh)
        for (uint32_t i = 0; i < 9; i++)
            dmSetStruct(cKeyPmPassXcastService, &on, sizeof on, i);
    if (createTable(cKeyPmServiceTemplate, &freePolicy, sizeof freePolicy, PM_SERVICE_POLICIES) != 0)
        r = -1;
    if (createTable(cKeyPmIpsecService, &empty, sizeof empty, PM_TABLE_SERVICES) != 0 ||
        createTable(mirlKeyPmRegService, &empty, sizeof empty, PM_REG_SERVICES) != 0)
        r = -1;
    if (createTable(cKeyPmRule, &freeRule, sizeof freeRule, PM_RULES) != 0)
        r = -1;
    if (createTable(mirlKeyPmHiLvlService, &empty, sizeof empty, PM_TABLE_SERVICES) != 0)
        r = -1;
    for (int i = 0; i < PM_HI_LVL_BUILT_IN; i++) {
        PmService s;
        pmGetHiLvlBuiltIn(&s, i);
        if (dmSetStruct(mirlKeyPmHiLvlService, &s, sizeof s, (uint32_t)i) < 0)
            r = -1;
    }
    if (pmUpdateServiceStatus() != 0)
        r = -1;
    return r;
}

} // extern "C"
