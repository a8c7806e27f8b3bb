// The request channel's one exchange at a time and the SNMP tasks' count of exchanges
// (pmlCodec.h).
#include <pthread.h>
#include <time.h>

#include "pmlCodec.h"

namespace {
pthread_mutex_t g_exchange = PTHREAD_MUTEX_INITIALIZER;
int snmpTaskCounter = 0;
constexpr int kTaskSlots = 3;
} // namespace

extern "C" void pmlExchangeBegin(void) { pthread_mutex_lock(&g_exchange); }

extern "C" int pmlExchangeBeginWithin(uint32_t us)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += (time_t)(us / 1000000u);
    until.tv_nsec += (long)(us % 1000000u) * 1000;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    return pthread_mutex_timedlock(&g_exchange, &until) == 0 ? 0 : -1;
}

extern "C" void pmlExchangeEnd(void) { pthread_mutex_unlock(&g_exchange); }

extern "C" int pmlTaskSlotTake(void)
{
    if (__atomic_add_fetch(&snmpTaskCounter, 1, __ATOMIC_ACQ_REL) <= kTaskSlots)
        return 1;
    __atomic_sub_fetch(&snmpTaskCounter, 1, __ATOMIC_ACQ_REL);
    return 0;
}

extern "C" void pmlTaskSlotRelease(void) { __atomic_sub_fetch(&snmpTaskCounter, 1, __ATOMIC_ACQ_REL); }

extern "C" int pmlTaskSlotsInUse(void) { return __atomic_load_n(&snmpTaskCounter, __ATOMIC_ACQUIRE); }
