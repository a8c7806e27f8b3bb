// The service table in the data manager: record builders, registration, unregistration and
// status updates (what needs no session of the transaction manager).
#include "pmService.h"

#include <string.h>

#include "dmKeys34.h"
#include "dmKeys4F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pmKeys.h"
#include "pmServiceTable.h"
#include "vslSemLib.h"

namespace {

// The lock of registration, unregistration and status updates.
SEM_ID g_lock;

bool portless(uint32_t protocol) { return protocol == 1 || protocol == 2 || protocol == 58; }

int directRead(void *, uint32_t key, int index, void *buffer, uint32_t size)
{
    return dmGetStruct(key, buffer, size, (uint32_t)index) >= 0 ? 0 : -1;
}

int directWrite(void *, uint32_t key, int index, const void *value, uint32_t size)
{
    return dmSetStruct(key, value, size, (uint32_t)index) >= 0 ? 0 : -1;
}

int readService(const PmAccess &access, uint32_t key, int index, PmService *s)
{
    return access.read(access.session, key, index, s, sizeof *s);
}

int writeService(const PmAccess &access, uint32_t key, int index, const PmService *s)
{
    return access.write(access.session, key, index, s, sizeof *s);
}

bool sameName(const PmService &a, const char *name) { return strncmp(a.name, name, sizeof a.name) == 0; }

bool samePorts(const PmService &a, const PmService &b)
{
    return a.localKind == b.localKind && a.remoteKind == b.remoteKind && a.localLow == b.localLow &&
           a.localHigh == b.localHigh && a.remoteLow == b.remoteLow && a.remoteHigh == b.remoteHigh;
}

bool sameService(const PmService &a, const PmService &b)
{
    return sameName(a, b.name) && a.protocol == b.protocol && a.direction == b.direction && samePorts(a, b);
}

void normalise(PmService *s, bool registration)
{
    if (s->localHigh == s->localLow)
        s->localHigh = 0;
    if (s->remoteHigh == s->remoteLow)
        s->remoteHigh = 0;
    if (registration && portless(s->protocol))
        return;
    if ((s->localLow <= 1 && s->localHigh == 65535) || (s->localLow == 0 && s->remoteLow != 0))
        s->localKind = PM_RANGE_ANY;
    if ((s->remoteLow <= 1 && s->remoteHigh == 65535) || (s->remoteLow == 0 && s->localLow != 0))
        s->remoteKind = PM_RANGE_ANY;
}

void orErrno(int code) { errnoSet(errnoGet() | code); }

struct Lock {
    Lock() { pmServiceLock(); }
    ~Lock() { pmServiceUnlock(); }
};

// Registration, directly (null session) or within the session of pmRegisterServiceTM.
int registerService(PmService *service, const PmAccess &access, bool tm)
{
    errnoSet(0);
    if (service == nullptr || service->name[0] == 0 || (tm && access.session == nullptr)) {
        errnoSet(PM_SVC_BAD_ARG);
        return -1;
    }
    service->name[sizeof service->name - 1] = 0;
    normalise(service, true);
    uint32_t localTop = service->localHigh > service->localLow ? service->localHigh : service->localLow;
    uint32_t remoteTop = service->remoteHigh > service->remoteLow ? service->remoteHigh : service->remoteLow;

    Lock hold;
    int ipsecIndex = pmFindService(access, cKeyPmIpsecService, service);
    errnoSet(0);

    int counts[32] = {};
    int match = -1, firstFree = -1, result = 0;
    uint32_t status = PM_STATUS_REGISTERED;
    PmService stored = *service; // what the matched or new element becomes
    for (int i = 0; i < PM_REG_SERVICES; i++) {
        PmService e;
        if (readService(access, mirlKeyPmRegService, i, &e) != 0) {
            errnoSet(PM_SVC_TABLE);
            return -1;
        }
        if (e.status == PM_STATUS_FREE && firstFree < 0)
            firstFree = i;
        bool named = e.status != PM_STATUS_FREE && sameName(e, service->name);
        if (named && service->source == PM_SOURCE_ADMIN && e.status != PM_STATUS_TEMPLATE) {
            // A custom service takes the place of the entry of its name.
            service->source = e.source;
            service->templateBits |= e.templateBits;
            orErrno(PM_SVC_EXISTS);
            result = PM_SVC_EXISTS;
            stored = *service;
            match = i;
            break;
        }
        bool eligible = !(tm && e.source == PM_SOURCE_LEGACY);
        if (eligible && named && e.protocol == service->protocol && e.direction == service->direction) {
            bool kinds = e.localKind == service->localKind && e.remoteKind == service->remoteKind;
            bool exact = samePorts(e, *service);
            if (exact && (e.status == PM_STATUS_TEMPLATE || (e.status == PM_STATUS_IN_POLICY && ipsecIndex >= 0))) {
                service->source = e.source;
                status = PM_STATUS_IN_POLICY;
                result = 0;
                stored = *service;
                match = i;
                break;
            }
            bool covers = kinds && e.remoteLow <= service->remoteLow && remoteTop <= e.remoteHigh &&
                          e.localLow <= service->localLow && localTop <= e.localHigh;
            if (exact || covers) {
                service->templateBits |= e.templateBits;
                service->source = e.source;
                result = (!tm && e.source == PM_SOURCE_LEGACY) ? 0 : PM_SVC_EXISTS;
                if (result != 0)
                    orErrno(result);
                // A covering entry keeps its own ranges.
                stored = exact ? *service : e;
                stored.templateBits = service->templateBits;
                stored.source = service->source;
                match = i;
                break;
            }
        }
        uint32_t shared = e.templateBits & service->templateBits & ~(PM_BIT_ALL | PM_BIT_EMPTY | PM_BIT_CUSTOM);
        for (int b = 0; b < 32; b++)
            if (shared & (1u << b))
                counts[b]++;
    }
    // A predefined service template holds at most 64 services.
    for (int b = 0; b < 32; b++)
        if (counts[b] >= PM_TABLE_SERVICES) {
            orErrno(PM_SVC_FULL);
            return PM_SVC_FULL;
        }
    if (match < 0) {
        if (firstFree < 0) {
            orErrno(PM_SVC_FULL);
            return PM_SVC_FULL;
        }
        match = firstFree;
    }
    service->status = status;
    stored.status = status;
    if (ipsecIndex >= 0 && writeService(access, cKeyPmIpsecService, ipsecIndex, &stored) != 0)
        return -1;
    if (writeService(access, mirlKeyPmRegService, match, &stored) != 0)
        return -1;
    // The writes leave errno as the data manager does: the caller sees the result.
    errnoSet(result);
    return result;
}

// Unregistration under the lock.
int unregisterLocked(PmService *service)
{
    normalise(service, false);
    int ipsecIndex = pmFindService(pmDirect, cKeyPmIpsecService, service);
    int regIndex = pmFindService(pmDirect, mirlKeyPmRegService, service);
    if (regIndex < 0)
        return 0;
    if (ipsecIndex >= 0) {
        errnoSet(PM_SVC_IN_USE);
        return PM_SVC_IN_USE;
    }
    PmService empty;
    pmGetDefaultService(&empty);
    return writeService(pmDirect, mirlKeyPmRegService, regIndex, &empty);
}

// Whether a used service template holds the IPsec index; templates read from flash are
// checked before use.
bool holds(const PmServicePolicy &t, int ipsecIndex)
{
    if (t.useMark != PM_TEMPLATE_USED)
        return false;
    for (int32_t slot : t.services)
        if (slot >= 0 && slot < PM_TABLE_SERVICES && slot == ipsecIndex)
            return true;
    return false;
}

} // namespace

const PmAccess pmDirect = {nullptr, directRead, directWrite};

int pmTableCount(uint32_t key)
{
    if (key == mirlKeyPmRegService)
        return PM_REG_SERVICES;
    if (key == cKeyPmIpsecService || key == mirlKeyPmHiLvlService)
        return PM_TABLE_SERVICES;
    return -1;
}

int pmFindService(const PmAccess &access, uint32_t key, const PmService *service)
{
    if (service == nullptr)
        return -1;
    return pmFindIndex(access, key, 0, [&](const PmService &s) {
        return sameService(s, *service) && (service->source != PM_SOURCE_ADMIN || s.source == PM_SOURCE_ADMIN);
    });
}

int pmFindByName(const PmAccess &access, uint32_t key, const char *name, uint32_t source, int start)
{
    return pmFindIndex(access, key, start, [&](const PmService &s) { return s.source == source && sameName(s, name); });
}

int pmFindByStatus(const PmAccess &access, uint32_t key, uint32_t status, int start)
{
    return pmFindIndex(access, key, start, [&](const PmService &s) { return s.status == status; });
}

int pmRegisterThrough(PmService *service, const PmAccess &access, bool tm)
{
    return registerService(service, access, tm);
}

bool pmTemplateHolds(const PmServicePolicy &policy, int ipsecIndex) { return holds(policy, ipsecIndex); }

// ---- the lock

int pmServiceLockCreate(void)
{
    if (g_lock == nullptr)
        g_lock = semMCreate(0);
    return g_lock != nullptr ? 0 : -1;
}

void pmServiceLock(void)
{
    if (g_lock != nullptr)
        semTake(g_lock, -1);
}

void pmServiceUnlock(void)
{
    if (g_lock != nullptr)
        semGive(g_lock);
}

extern "C" {

// ---- record builders

PmService *pmSetService(PmService *s, uint32_t direction, const char *name, uint32_t protocol, uint32_t remoteKind,
                        uint32_t remoteLow, uint32_t remoteHigh, uint32_t localKind, uint32_t localLow,
                        uint32_t localHigh, uint32_t status, uint32_t source, uint32_t templateBits)
{
    if (s == nullptr)
        return s;
    memset(s->name, 0, sizeof s->name);
    if (name != nullptr)
        strncpy(s->name, name, sizeof s->name - 1);
    s->protocol = protocol;
    s->direction = direction;
    s->localKind = localKind;
    s->localLow = localLow;
    s->localHigh = localHigh;
    s->remoteKind = remoteKind;
    s->remoteLow = remoteLow;
    s->remoteHigh = remoteHigh;
    s->status = status;
    s->source = source;
    s->templateBits = templateBits;
    return s;
}

PmService *pmSetSimpleService(PmService *s, const char *name, uint32_t direction, uint32_t low, uint32_t high,
                              uint32_t protocol, uint32_t source, uint32_t templateBits)
{
    if (s == nullptr)
        return s;
    uint32_t client = direction == 1 ? 1 : 0;
    pmSetService(s, client, name, protocol, 0, 0, 0, 0, 0, 0, 0, source, templateBits | PM_BIT_ALL);
    uint32_t rangeKind = portless(protocol) ? PM_RANGE_NONE : low < high ? PM_RANGE_RANGE : PM_RANGE_SINGLE;
    uint32_t anyKind = portless(protocol) ? PM_RANGE_NONE : PM_RANGE_ANY;
    if (client) {
        s->remoteKind = rangeKind;
        s->remoteLow = low;
        s->remoteHigh = high;
        s->localKind = anyKind;
    } else {
        s->localKind = rangeKind;
        s->localLow = low;
        s->localHigh = high;
        s->remoteKind = anyKind;
    }
    return s;
}

PmService *pmSetWellKnownService(PmService *s, const char *name, uint32_t direction, uint32_t side, uint32_t low,
                                 uint32_t high, uint32_t protocol, uint32_t source, uint32_t templateBits)
{
    if (s == nullptr)
        return s;
    uint32_t client = direction == 1 ? 1 : 0;
    pmSetService(s, client, name, protocol, 0, 0, 0, 0, 0, 0, 0, source, templateBits | PM_BIT_ALL);
    if ((direction == 1) == (side == 1)) {
        s->localLow = low;
        s->localHigh = high;
    } else {
        s->remoteLow = low;
        s->remoteHigh = high;
    }
    if (portless(protocol))
        return s;
    auto kind = [](uint32_t lo, uint32_t hi) {
        return lo == 0 && hi == 0 ? PM_RANGE_ANY : lo < hi ? PM_RANGE_RANGE : PM_RANGE_SINGLE;
    };
    s->localKind = kind(s->localLow, s->localHigh);
    s->remoteKind = kind(s->remoteLow, s->remoteHigh);
    return s;
}

PmService *pmGetDefaultService(PmService *s)
{
    if (s == nullptr)
        return s;
    memset(s, 0, sizeof *s);
    s->direction = 2;
    s->templateBits = PM_BIT_EMPTY;
    return s;
}

PmService *pmUpdateXdmService(PmService *s)
{
    if (s == nullptr)
        return s;
    s->status = PM_STATUS_FREE;
    s->source = PM_SOURCE_DEVICE_MGMT;
    s->templateBits = PM_BIT_CUSTOM | PM_BIT_ALL;
    return s;
}

// ---- registration

int pmRegisterService(PmService *service) { return registerService(service, pmDirect, false); }

int pmUnregisterService(PmService *service)
{
    if (service == nullptr || service->name[0] == 0) {
        errnoSet(PM_SVC_BAD_ARG);
        return -1;
    }
    Lock hold;
    return unregisterLocked(service);
}

int pmUpdateServiceStatus(void)
{
    Lock hold;
    uint32_t printerLevel = 0, cardLevel = 0;
    bool known = dmGetUint32(mirlKeyXip2PrinterLevel, &printerLevel, 0) >= 0 &&
                 dmGetUint32(mirlKeyXip2CardLevel, &cardLevel, 0) >= 0;
    bool offloaded = known && printerLevel >= 1024 && cardLevel >= 1024;
    PmServicePolicy templates[PM_SERVICE_POLICIES];
    PmRule rules[PM_RULES];
    int result = 0;
    for (int t = 0; t < PM_SERVICE_POLICIES; t++)
        if (directRead(nullptr, cKeyPmServiceTemplate, t, &templates[t], sizeof templates[t]) != 0) {
            pmGetFreeServicePolicy(&templates[t]);
            result = -1;
        }
    int usedRules = 0;
    for (; usedRules < PM_RULES; usedRules++) {
        if (directRead(nullptr, cKeyPmRule, usedRules, &rules[usedRules], sizeof rules[usedRules]) != 0) {
            result = -1;
            break;
        }
        if (rules[usedRules].type == PM_KIND_FREE)
            break;
    }
    auto inPolicy = [&](int ipsecIndex) {
        for (int r = 0; r < usedRules; r++) {
            int32_t t = rules[r].serviceTemplate;
            if (t >= 0 && t < PM_SERVICE_POLICIES && holds(templates[t], ipsecIndex))
                return true;
        }
        return false;
    };
    for (int i = 0; i < PM_REG_SERVICES; i++) {
        PmService s;
        if (readService(pmDirect, mirlKeyPmRegService, i, &s) != 0) {
            result = -1;
            continue;
        }
        int ipsecIndex = -1;
        if (s.source == PM_SOURCE_NONE) {
            s.status = PM_STATUS_FREE;
        } else {
            ipsecIndex = pmFindService(pmDirect, cKeyPmIpsecService, &s);
            if (ipsecIndex >= 0 && inPolicy(ipsecIndex)) {
                s.status = PM_STATUS_IN_POLICY;
            } else if (offloaded && s.source == PM_SOURCE_LEGACY) {
                PmService gone = s;
                if (unregisterLocked(&gone) < 0)
                    result = -1;
                continue;
            } else {
                s.status = PM_STATUS_REGISTERED;
            }
        }
        if (writeService(pmDirect, mirlKeyPmRegService, i, &s) != 0)
            result = -1;
        if (ipsecIndex >= 0 && writeService(pmDirect, cKeyPmIpsecService, ipsecIndex, &s) != 0)
            result = -1;
    }
    return result;
}

} // extern "C"
