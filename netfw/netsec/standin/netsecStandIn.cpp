// Stand-in of the network access security's start entries: the IPsec and firewall service
// table, and an IPsec manager that finds IPsec disabled and posts the start-up semaphore.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "iosLib.h"
#include "netsecLib.h"
#include "netsecStandIn.h"
#include "standInSupport.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "dmKeys36.h"
#include "dmKeys4A.h"

// The service table as registered.
PmService g_pmStandInServices[PM_STAND_IN_SERVICES];
int g_pmStandInServiceCount;

namespace {

PmService *const g_services = g_pmStandInServices;
int &g_serviceCount = g_pmStandInServiceCount;
constexpr int kMaxServices = PM_STAND_IN_SERVICES;

void setRange(int *kind, uint32_t *low, uint32_t *high, uint32_t from, uint32_t to)
{
    *kind = from == to ? PM_RANGE_SINGLE : PM_RANGE_RANGE;
    *low = from;
    *high = to;
}

int ipsecManager(int, int, int, int, int, int, int, int, int, int)
{
    semGive((SEM_ID)pmIpsecStartupSem);
    for (;;)
        taskDelay(0x7FFFFFFF);
    return 0;
}

} // namespace

extern "C" {

void *pmIpsecStartupSem;

void pmSetService(PmService *s, int direction, const char *name, int protocol, int remoteKind, uint32_t remoteLow,
                  uint32_t remoteHigh, int localKind, uint32_t localLow, uint32_t localHigh, uint32_t flags1,
                  uint32_t flags2, uint32_t flags3)
{
    if (s == nullptr)
        return;
    memset(s->name, 0, sizeof s->name);
    if (name != nullptr)
        strncpy(s->name, name, sizeof s->name - 1);
    s->direction = direction;
    s->protocol = protocol;
    s->remoteKind = remoteKind;
    s->remoteLow = remoteLow;
    s->remoteHigh = remoteHigh;
    s->localKind = localKind;
    s->localLow = localLow;
    s->localHigh = localHigh;
    s->flags[0] = flags1;
    s->flags[1] = flags2;
    s->flags[2] = flags3;
}

namespace {
std::mutex &serviceLock()
{
    static std::mutex *lock = new std::mutex;
    return *lock;
}
} // namespace

void pmSetSimpleService(PmService *s, const char *name, int direction, uint32_t lowPort, uint32_t highPort,
                        int protocol, uint32_t flags2, uint32_t flags3)
{
    pmSetService(s, direction, name, protocol, PM_RANGE_NONE, 0, 0, PM_RANGE_NONE, 0, 0, 0, flags2, flags3 | 1);
    if (s == nullptr || protocol == 1 || protocol == 58 || protocol == 2)
        return;
    if (direction == 1) {
        setRange(&s->remoteKind, &s->remoteLow, &s->remoteHigh, lowPort, highPort);
        s->localKind = PM_RANGE_ANY;
    } else {
        setRange(&s->localKind, &s->localLow, &s->localHigh, lowPort, highPort);
        s->remoteKind = PM_RANGE_ANY;
    }
}

int pmRegisterService(PmService *s)
{
    if (s == nullptr || s->name[0] == 0) {
        errnoSet(0x1000008);
        return -1;
    }
    std::lock_guard<std::mutex> hold(serviceLock());
    for (int i = 0; i < g_serviceCount; i++)
        if (strcmp(g_services[i].name, s->name) == 0) {
            g_services[i] = *s;
            return 0;
        }
    if (g_serviceCount == kMaxServices)
        return -1;
    g_services[g_serviceCount++] = *s;
    return 0;
}

// Removes the service of that name on the same local ports.
int pmUnregisterService(PmService *s)
{
    if (s == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(serviceLock());
    for (int i = 0; i < g_serviceCount; i++)
        if (strcmp(g_services[i].name, s->name) == 0 && g_services[i].localLow == s->localLow &&
            g_services[i].localHigh == s->localHigh) {
            g_services[i] = g_services[--g_serviceCount];
            return 0;
        }
    return -1;
}

int vantor_krbAppInit(void) { return 0; }
int vantor_krbAppActv(void) { return 0; }
int pmInitVantor(void)
{
    pmIpsecStartupSem = semCCreate(0, 0);
    return pmIpsecStartupSem != nullptr ? 0 : -1;
}
int pmActvVantor(void) { return taskSpawn("tPmIpsec", 70, 0, 32768, ipsecManager, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }
int dot1xmgr_init(void)
{
    zvStandInKeyU(cKeyDot1xMgrPackage, 0);
    return zvStandInTask("dot1xmgr", 70, 16384);
}
int dot1x_init(void)
{
    zvStandInKeyU(cKeyDot1xSuppPackage, 0);
    return zvStandInTask("dot1x", 70, 16384);
}
int dot1x_md5_init(void) { return 0; }
int dot1x_tls_init(void) { return 0; }
int dot1x_peap_init(void)
{
    printf("dot1x_peap_init entered\n");
    return 0;
}
int dot1x_leap_init(void) { return 0; }
int dot1x_rc4_init(void) { return 0; }
int dot1x_rsnkey_init(void) { return 0; }
int dot1x_wpa2_init(void) { return 0; }
int dot1x_test_init(void) { return 0; }
int ipsecTestInit(void) { return 0; }

} // extern "C"
