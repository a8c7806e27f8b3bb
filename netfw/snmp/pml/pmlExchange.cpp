// The request channel's one exchange at a time (pmlAccess.h).
#include <pthread.h>

#include "pmlCodec.h"

namespace {
pthread_mutex_t g_exchange = PTHREAD_MUTEX_INITIALIZER;
}

extern "C" void pmlExchangeBegin(void) { pthread_mutex_lock(&g_exchange); }

extern "C" void pmlExchangeEnd(void) { pthread_mutex_unlock(&g_exchange); }
