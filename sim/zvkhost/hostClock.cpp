// The host clock, and the C-library calls whose product behaviour this host keeps: sleeps on
// the host clock, ITIMER_REAL per thread, mlockall only when permitted.
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "ezvHost.h"
#include "hostInternal.h"
#include "zvkhost.h"

namespace {

int64_t monoNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// host = g_hostBase + (real - g_realBase) * rate, or g_hostBase while frozen
std::atomic<int64_t> g_realBase{monoNs()};
std::atomic<int64_t> g_hostBase{0};
std::atomic<double> g_rate{1.0};
std::atomic<bool> g_frozen{false};
std::atomic<bool> g_permitLock{false};
std::atomic<bool> g_stepping{false};
std::atomic<int> g_sleepers{0};
// Counts its caller among the sleepers on the stepped clock for its scope.
struct Asleep {
    Asleep() { g_sleepers++; }
    ~Asleep() { g_sleepers--; }
};
// A sleep looks at the clock this often (real time) once the clock is stepped.
constexpr int64_t kStepSliceNs = 2000000;

int64_t hostNow()
{
    if (g_frozen.load())
        return g_hostBase.load();
    return g_hostBase.load() + (int64_t)((double)(monoNs() - g_realBase.load()) * g_rate.load());
}

void rebase()
{
    int64_t now = hostNow();
    g_realBase = monoNs();
    g_hostBase = now;
}

int64_t toRealNs(int64_t hostNs) { return (int64_t)((double)hostNs / g_rate.load()); }

// The calling thread's ITIMER_REAL.
// Trivially destructible, so a thread_local of it registers no exit handler (whose record the
// C library allocates); a thread key deletes the timer when a thread that made one ends.
struct ThreadAlarm {
    bool created = false;
    timer_t timer{};
    struct itimerval armed {}; // last value armed, until read
    int64_t deadline = 0; // real monotonic ns
    int64_t hostDeadline = 0; // host ns, while armed
    ThreadAlarm *prev = nullptr, *next = nullptr; // in g_alarms once created
};
thread_local ThreadAlarm t_alarm;

// Every thread's alarm, so that a step of the clock brings the armed ones forward. Taken by
// the owner while it arms once the clock is stepped, by a step, and at creation and deletion.
pthread_mutex_t g_alarmsLock = PTHREAD_MUTEX_INITIALIZER;
ThreadAlarm *g_alarms = nullptr;

void alarmListAdd(ThreadAlarm *a)
{
    a->prev = nullptr;
    a->next = g_alarms;
    if (g_alarms != nullptr)
        g_alarms->prev = a;
    g_alarms = a;
}

void alarmListRemove(ThreadAlarm *a)
{
    if (a->prev != nullptr)
        a->prev->next = a->next;
    else if (g_alarms == a)
        g_alarms = a->next;
    if (a->next != nullptr)
        a->next->prev = a->prev;
    a->prev = a->next = nullptr;
}

pthread_key_t g_alarmKey;
pthread_once_t g_alarmKeyOnce = PTHREAD_ONCE_INIT;

void deleteThreadAlarm(void *value)
{
    ThreadAlarm *a = static_cast<ThreadAlarm *>(value);
    pthread_mutex_lock(&g_alarmsLock);
    if (a->created) {
        alarmListRemove(a);
        timer_delete(a->timer);
    }
    a->created = false;
    a->hostDeadline = 0;
    pthread_mutex_unlock(&g_alarmsLock);
}

void makeAlarmKey() { pthread_key_create(&g_alarmKey, deleteThreadAlarm); }

int armAlarm(ThreadAlarm &a, const struct itimerval *value, bool locked);

int64_t tvNs(const struct timeval &tv) { return (int64_t)tv.tv_sec * 1000000000 + (int64_t)tv.tv_usec * 1000; }

struct timespec nsTs(int64_t ns)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(ns / 1000000000);
    ts.tv_nsec = (long)(ns % 1000000000);
    return ts;
}

} // namespace

int64_t hostClockNs(void) { return hostNow(); }
int64_t hostMonotonicNs(void) { return monoNs(); }

void hostAlarmConsumed(void)
{
    if (tvNs(t_alarm.armed.it_interval) != 0)
        return;
    bool stepping = g_stepping.load();
    if (stepping)
        pthread_mutex_lock(&g_alarmsLock);
    t_alarm.deadline = 0;
    t_alarm.hostDeadline = 0;
    if (stepping)
        pthread_mutex_unlock(&g_alarmsLock);
}

int64_t hostAlarmDeadline(void) { return t_alarm.deadline; }

extern "C" {

void zvkhostClockSetRate(double rate)
{
    if (rate <= 0)
        return;
    rebase();
    g_rate = rate;
}

double zvkhostClockRate(void) { return g_rate.load(); }

void zvkhostClockFreeze(uint32_t seconds, uint32_t microseconds)
{
    g_frozen = true;
    g_hostBase = (int64_t)seconds * 1000000000 + (int64_t)microseconds * 1000;
}

void zvkhostClockRun(void)
{
    g_realBase = monoNs();
    g_frozen = false;
}

void zvkhostClockAdvance(uint32_t seconds, uint32_t microseconds)
{
    g_stepping = true;
    int64_t step = (int64_t)seconds * 1000000000 + (int64_t)microseconds * 1000;
    pthread_mutex_lock(&g_alarmsLock);
    if (!g_frozen.load())
        rebase();
    g_hostBase += step;
    // The armed alarms ring when the clock reaches their end, as a step passes them or later.
    if (step != 0) {
        int64_t now = hostNow();
        for (ThreadAlarm *a = g_alarms; a != nullptr; a = a->next) {
            if (a->hostDeadline == 0)
                continue;
            int64_t left = a->hostDeadline - now;
            int64_t real = left > 0 ? toRealNs(left) : 1;
            if (real < 1)
                real = 1;
            struct itimerspec timing;
            memset(&timing, 0, sizeof timing);
            timing.it_value = nsTs(real);
            timing.it_interval = nsTs(toRealNs(tvNs(a->armed.it_interval)));
            a->deadline = monoNs() + real;
            timer_settime(a->timer, 0, &timing, nullptr);
        }
    }
    pthread_mutex_unlock(&g_alarmsLock);
}

int zvkhostClockSleepers(void) { return g_sleepers.load(); }

void zvkhostPermitMemoryLock(int permit) { g_permitLock = permit != 0; }

void zvkhostLastAlarm(struct itimerval *value)
{
    *value = t_alarm.armed;
    memset(&t_alarm.armed, 0, sizeof t_alarm.armed);
}

int ezvgettimeofday(struct timeval *time, void *)
{
    int64_t ns = hostNow();
    time->tv_sec = (time_t)(ns / 1000000000);
    time->tv_usec = (suseconds_t)((ns % 1000000000) / 1000);
    return 0;
}

// ---- C-library calls of the process

int setitimer(__itimer_which_t which, const struct itimerval *value, struct itimerval *old) noexcept
{
    if (which != ITIMER_REAL)
        return (int)syscall(SYS_setitimer, which, value, old);
    ThreadAlarm &a = t_alarm;
    if (old != nullptr) {
        memset(old, 0, sizeof *old);
        if (a.deadline != 0) {
            int64_t left = a.deadline - monoNs();
            if (left > 0) {
                int64_t hostLeft = (int64_t)((double)left * g_rate.load());
                old->it_value.tv_sec = (time_t)(hostLeft / 1000000000);
                old->it_value.tv_usec = (suseconds_t)((hostLeft % 1000000000) / 1000);
            }
            old->it_interval = a.armed.it_interval;
        }
    }
    if (value == nullptr)
        return 0;
    // Once the clock is stepped, a step may bring this alarm forward meanwhile.
    bool stepping = g_stepping.load();
    if (stepping)
        pthread_mutex_lock(&g_alarmsLock);
    int rc = armAlarm(a, value, stepping);
    if (stepping)
        pthread_mutex_unlock(&g_alarmsLock);
    return rc;
}

} // extern "C"

namespace {

// Arms the calling thread's alarm; locked: the caller holds g_alarmsLock.
int armAlarm(ThreadAlarm &a, const struct itimerval *value, bool locked)
{
    if (!a.created) {
        struct sigevent ev;
        memset(&ev, 0, sizeof ev);
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = SIGALRM;
        ev._sigev_un._tid = (int)syscall(SYS_gettid);
        pthread_once(&g_alarmKeyOnce, makeAlarmKey);
        if (timer_create(CLOCK_MONOTONIC, &ev, &a.timer) != 0)
            return -1;
        a.created = true;
        pthread_setspecific(g_alarmKey, &a);
        if (!locked)
            pthread_mutex_lock(&g_alarmsLock);
        alarmListAdd(&a);
        if (!locked)
            pthread_mutex_unlock(&g_alarmsLock);
    }
    struct itimerspec timing;
    memset(&timing, 0, sizeof timing);
    int64_t valueNs = tvNs(value->it_value);
    if (valueNs > 0) {
        int64_t real = toRealNs(valueNs);
        timing.it_value = nsTs(real > 0 ? real : 1);
        timing.it_interval = nsTs(toRealNs(tvNs(value->it_interval)));
    }
    a.deadline = valueNs > 0 ? monoNs() + toRealNs(valueNs) : 0;
    a.hostDeadline = valueNs > 0 ? hostNow() + valueNs : 0;
    if (a.deadline != 0)
        a.armed = *value;
    return timer_settime(a.timer, 0, &timing, nullptr);
}

} // namespace

extern "C" {

// A sleep on a stepped clock: in slices, until the clock has passed its end.
static int steppedSleep(int64_t want, struct timespec *remaining)
{
    int64_t end = hostNow() + want;
    Asleep asleep;
    for (;;) {
        int64_t left = end - hostNow();
        if (left <= 0)
            return 0;
        int64_t real = g_frozen.load() ? kStepSliceNs : toRealNs(left);
        if (real > kStepSliceNs)
            real = kStepSliceNs;
        struct timespec slice = nsTs(real > 0 ? real : 1);
        int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &slice, nullptr);
        if (rc != 0) {
            if (remaining != nullptr) {
                int64_t rest = end - hostNow();
                *remaining = nsTs(rest > 0 ? rest : 0);
            }
            errno = rc;
            return -1;
        }
    }
}

int zvkhostClockSemWait(sem_t *sem, int64_t ns)
{
    if (ns < 0) {
        while (sem_wait(sem) != 0)
            if (errno != EINTR)
                return -1;
        return 0;
    }
    int64_t end = hostNow() + ns;
    Asleep asleep;
    for (;;) {
        if (sem_trywait(sem) == 0)
            return 0;
        int64_t left = end - hostNow();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        // Once stepped, the clock is looked at every slice: a step may pass the end.
        int64_t real = g_frozen.load() ? kStepSliceNs : toRealNs(left);
        if (g_stepping.load() && real > kStepSliceNs)
            real = kStepSliceNs;
        struct timespec until = nsTs(monoNs() + (real > 0 ? real : 1));
        if (sem_clockwait(sem, CLOCK_MONOTONIC, &until) == 0)
            return 0;
        if (errno != ETIMEDOUT && errno != EINTR)
            return -1;
    }
}

int nanosleep(const struct timespec *request, struct timespec *remaining)
{
    double rate = g_rate.load();
    int64_t want = (int64_t)request->tv_sec * 1000000000 + request->tv_nsec;
    if (g_stepping.load())
        return steppedSleep(want, remaining);
    struct timespec real = nsTs(toRealNs(want));
    struct timespec left;
    int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &real, &left);
    if (rc != 0) {
        if (remaining != nullptr)
            *remaining = nsTs((int64_t)((double)((int64_t)left.tv_sec * 1000000000 + left.tv_nsec) * rate));
        errno = rc;
        return -1;
    }
    return 0;
}

int mlockall(int flags) noexcept
{
    if (!g_permitLock.load()) {
        errno = EPERM;
        return -1;
    }
    return (int)syscall(SYS_mlockall, flags);
}

} // extern "C"
