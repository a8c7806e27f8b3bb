// The C library's read-write locks, which the host's libraries take inside firmware tasks (the
// crypto library guards its random generator and its tables with them): a task's stop or end
// never lands inside a lock's own steps or while the task holds one. The signals that stop,
// continue or end a thread are held from the take until the last lock is given back, and
// cancellation is off meanwhile; a deletion that came takes effect then. A task ended half way
// through an unlock left the lock taken for good, and every later writer spun on it.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "hostInternal.h"

namespace {

thread_local int t_held; // read-write locks the thread holds or is taking
thread_local sigset_t t_signals; // its signal mask outside them
thread_local int t_cancel; // its cancellation state outside them

void enter()
{
    if (t_held++ > 0)
        return;
    sigset_t held = hostThreadSignals();
    pthread_sigmask(SIG_BLOCK, &held, &t_signals);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &t_cancel);
}

void leave()
{
    if (t_held <= 0 || --t_held > 0)
        return;
    pthread_setcancelstate(t_cancel, nullptr);
    pthread_sigmask(SIG_SETMASK, &t_signals, nullptr);
}

template <class F> F next(F *, const char *name) { return (F)dlsym(RTLD_NEXT, name); }

// A take: the section starts before it and ends again when the take fails.
template <class F, class... A> int take(F &real, const char *name, A... arguments)
{
    if (real == nullptr)
        real = next(&real, name);
    if (real == nullptr)
        return ENOSYS;
    enter();
    int rc = real(arguments...);
    if (rc != 0)
        leave();
    return rc;
}

using Lock = int (*)(pthread_rwlock_t *);
using TimedLock = int (*)(pthread_rwlock_t *, const struct timespec *);
using ClockLock = int (*)(pthread_rwlock_t *, clockid_t, const struct timespec *);
Lock g_rdlock, g_wrlock, g_tryrdlock, g_trywrlock, g_unlock;
TimedLock g_timedrdlock, g_timedwrlock;
ClockLock g_clockrdlock, g_clockwrlock;

} // namespace

extern "C" {

int pthread_rwlock_rdlock(pthread_rwlock_t *lock) { return take(g_rdlock, "pthread_rwlock_rdlock", lock); }
int pthread_rwlock_wrlock(pthread_rwlock_t *lock) { return take(g_wrlock, "pthread_rwlock_wrlock", lock); }
int pthread_rwlock_tryrdlock(pthread_rwlock_t *lock) { return take(g_tryrdlock, "pthread_rwlock_tryrdlock", lock); }
int pthread_rwlock_trywrlock(pthread_rwlock_t *lock) { return take(g_trywrlock, "pthread_rwlock_trywrlock", lock); }

int pthread_rwlock_timedrdlock(pthread_rwlock_t *lock, const struct timespec *end)
{
    return take(g_timedrdlock, "pthread_rwlock_timedrdlock", lock, end);
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t *lock, const struct timespec *end)
{
    return take(g_timedwrlock, "pthread_rwlock_timedwrlock", lock, end);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t *lock, clockid_t clock, const struct timespec *end)
{
    return take(g_clockrdlock, "pthread_rwlock_clockrdlock", lock, clock, end);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t *lock, clockid_t clock, const struct timespec *end)
{
    return take(g_clockwrlock, "pthread_rwlock_clockwrlock", lock, clock, end);
}

int pthread_rwlock_unlock(pthread_rwlock_t *lock)
{
    if (g_unlock == nullptr)
        g_unlock = next(&g_unlock, "pthread_rwlock_unlock");
    if (g_unlock == nullptr)
        return ENOSYS;
    int rc = g_unlock(lock);
    if (rc == 0)
        leave();
    return rc;
}

} // extern "C"
