// The engine's locks on the card: a task is not stopped or ended while it holds one (a lock
// section of the support libraries, rtosHeld.h).
#include <pthread.h>

#include "rtosHeld.h"
#include "snmpInternal.h"

namespace {

pthread_mutex_t g_locks[SNMP_LOCK_COUNT] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                            PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                            PTHREAD_MUTEX_INITIALIZER};

} // namespace

void snmpLockTake(int which)
{
    rtosHeldEnter();
    pthread_mutex_lock(&g_locks[which]);
}

void snmpLockGive(int which)
{
    pthread_mutex_unlock(&g_locks[which]);
    rtosHeldLeave();
}
