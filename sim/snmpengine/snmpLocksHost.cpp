// The engine's locks in its host build (the fuzz target's): plain mutexes, with no tasks to stop.
#include <pthread.h>

#include "snmpInternal.h"

namespace {

pthread_mutex_t g_locks[SNMP_LOCK_COUNT] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                            PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                            PTHREAD_MUTEX_INITIALIZER};

} // namespace

void snmpLockTake(int which) { pthread_mutex_lock(&g_locks[which]); }

void snmpLockGive(int which) { pthread_mutex_unlock(&g_locks[which]); }
