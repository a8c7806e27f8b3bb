// Host thread layer: RTOS-style tasks, ticks, semaphores, the task-lock word and contiguous
// memory on top of the threads and drivers of the host process.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "ezvHost.h"
#include "rtosHeld.h"
#include "vslPlatform.h"
#include "vslMemLib.h"

extern "C" {

volatile uint32_t *zvk_tasklock = nullptr;
volatile uint32_t *pend_task_unlock = nullptr;
int thin_driver_fd = -1;
int mem_fd = -1;
int mem_fd_cache = -1;
uint32_t heap_pa_base, heap_vm_start, dma_pa_base, dma_vm_start;

static int intLockCount;

// ---------------------------------------------------------------- time

int ezvTickRateGet(void) { return 100; }

uint32_t ezvTickGet(void)
{
    struct timeval tv;
    if (ezvgettimeofday(&tv, nullptr) != 0) {
        printf("ERROR: %s\n", "tickGet: gettimeofday");
        return 0xFFFFFFFFu;
    }
    return (uint32_t)tv.tv_sec * 100u + (uint32_t)tv.tv_usec / 10000u;
}

uint32_t ezvGetSysUptime(void)
{
    struct sysinfo si;
    sysinfo(&si);
    return (uint32_t)si.uptime * 100u;
}

// ---------------------------------------------------------------- priorities

int mapRtosPriority(int priority)
{
    int h = 97 - priority;
    return h < 1 ? 1 : h;
}

int mapLinuxPriority(int hostPriority)
{
    int p = 97 - hostPriority;
    return p < 0 ? 0 : p;
}

// ---------------------------------------------------------------- threads

// Smallest stack the host's C library and run-time checks need; the product's stack sizes
// are far below it.
static const int kHostMinStack = 0x20000;
static std::atomic<int> realTimeRefused;

static int openThinDriver(void);

// An ending thread leaves the real-time policy before the thread library's exit work: that
// work frees through the allocator, whose locks spin, and a spinning real-time thread would
// keep a lower-priority holder of the lock off its processor for good.
static void leaveRealTime(void)
{
    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp);
}
// A key's destructor runs however the thread ends, returned, deleted or ended itself; a
// thread that ends itself leaves first, since unwinding its frames frees too.
static void ordinaryAtExit(void *) { leaveRealTime(); }
static pthread_key_t g_exitKey;
static void makeExitKey(void) { pthread_key_create(&g_exitKey, ordinaryAtExit); }
static pthread_once_t g_exitKeyOnce = PTHREAD_ONCE_INIT;

// A host thread that calls into the firmware without being one of its tasks (a test's main
// thread, the host program's own threads) would rank, under the host's ordinary policy, below
// every task: the lowest of them would take the processor from it at each wake-up (the writer of
// the settings saving after every single change of a caller, say). Where real-time scheduling
// is permitted it joins the tasks' lowest priority in time slices, so that every task above the
// lowest keeps its order over it; like a task it leaves the real-time policy as it ends.
static __thread int t_cardTask;
static void joinLowestTaskPriority(void)
{
    int policy;
    struct sched_param sp;
    if (t_cardTask || pthread_getschedparam(pthread_self(), &policy, &sp) != 0 || policy != SCHED_OTHER)
        return;
    memset(&sp, 0, sizeof sp);
    sp.sched_priority = mapRtosPriority(255);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &sp) != 0)
        return; // the host's policy stays
    pthread_once(&g_exitKeyOnce, makeExitKey);
    pthread_setspecific(g_exitKey, &g_exitKey);
}

static std::atomic<int> g_startsPending;

static void *hostThreadStart(void *arg)
{
    pthread_once(&g_exitKeyOnce, makeExitKey);
    pthread_setspecific(g_exitKey, &g_exitKey); // any value but null
    HostThreadStart *start = (HostThreadStart *)arg;
    t_cardTask = 1;
    vslHostThreadAttach();
    set_processor_affinity(start->name);
    pthread_setname_np(pthread_self(), start->name);
    // Known to the driver's task lock from here (and waits while another thread holds it).
    ezvIoctlExternal(openThinDriver(), ZVKMEM_THREAD_ATTACH, 0);
    // The block is given back before the entry runs: a thread that is deleted never returns.
    HostThreadEntry entry = start->entry;
    int argument = start->argument;
    if (strcmp(start->name, "vslLaunch") != 0) {
        VANTOR_free(start);
        g_startsPending.fetch_sub(1);
    }
    entry(argument);
    return nullptr;
}

int ezvTaskSpawn(const char *name, int priority, int options, int stackSize, HostThreadEntry entry, int argument)
{
    (void)options;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        printf("pthread_attr_init returned error %d\n", rc);
        return -1;
    }
    // Read once: another task's spawn may find real time refused while this one is set up.
    bool realTime = !realTimeRefused;
    if (realTime) {
        if ((rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED)) != 0) {
            printf("pthread_attr_setinheritsched error %d\n", rc);
            pthread_attr_destroy(&attr);
            return -1;
        }
        if ((rc = pthread_attr_setschedpolicy(&attr, SCHED_FIFO)) != 0) {
            printf("pthread_attr_setsched error %d\n", rc);
            pthread_attr_destroy(&attr);
            return -1;
        }
        struct sched_param sp;
        memset(&sp, 0, sizeof sp);
        sp.sched_priority = mapRtosPriority(priority);
        if ((rc = pthread_attr_setschedparam(&attr, &sp)) != 0) {
            printf("pthread_attr_setschedpara, error %d\n", rc);
            pthread_attr_destroy(&attr);
            return -1;
        }
    }
    pthread_attr_setstacksize(&attr, stackSize < kHostMinStack ? kHostMinStack : stackSize);

    HostThreadStart *start;
    bool launch = name != nullptr && strcmp(name, "vslLaunch") == 0;
    if (launch)
        start = (HostThreadStart *)sbrk(sizeof(HostThreadStart));
    else
        start = (HostThreadStart *)VANTOR_malloc(36);
    if (start == nullptr || start == (HostThreadStart *)-1) {
        pthread_attr_destroy(&attr);
        return -1;
    }
    start->entry = entry;
    snprintf(start->name, sizeof start->name, "%s", name ? name : "");
    start->argument = argument;

    pthread_t thread;
    if (!launch)
        g_startsPending.fetch_add(1);
    rc = pthread_create(&thread, &attr, hostThreadStart, start);
    if (rc == EPERM && realTime) {
        // The host permits no real-time policy: go on with the host's scheduling.
        if (!realTimeRefused) {
            printf("pthread_create returned %d, error %d, tid=0x%08x\n", rc, rc, 0u);
            printf("ezvTaskSpawn: real-time scheduling not permitted, tasks run with the host's policy\n");
        }
        realTimeRefused = 1;
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        rc = pthread_create(&thread, &attr, hostThreadStart, start);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        printf("pthread_create returned %d, error %d, tid=0x%08x\n", rc, rc, 0u);
        if (!launch) {
            VANTOR_free(start);
            g_startsPending.fetch_sub(1);
        }
        return -1;
    }
    return (int)thread;
}

int ezvTaskStartsPending(void) { return g_startsPending.load(); }

int ezvTaskDelay(int ticks)
{
    vslWaitBegin();
    if (ticks == 0) {
        sched_yield();
        vslWaitEnd();
        return 0;
    }
    struct timespec ts;
    ts.tv_sec = (uint32_t)ticks / 100u;
    ts.tv_nsec = (long)((uint32_t)ticks % 100u) * 10000000L;
    int rc = nanosleep(&ts, nullptr);
    int e = errno;
    vslWaitEnd();
    if (rc != 0)
        printf("ezvTaskDelay: nanosleep returned error %d\n", e);
    return 0;
}

// ---------------------------------------------------------------- thread states
//
// Suspension: the host stops whole processes on SIGSTOP, so a suspended thread waits in the
// handler of its own stop signal until it is resumed. Every library thread has a state slot
// that the suspending and resuming threads find by its handle: "suspended" is the request,
// "stopped" says the thread waits in its stop. A suspend returns once the thread is stopped,
// as a suspended task no longer runs on the product.
//
// On the product nothing else runs while a task holds the task lock, and a driver call is
// one system call. Here other threads do run, so a thread that holds the task lock or a
// library lock (vslNoStopEnter) is not stopped or ended there: the stop or the deletion waits
// until it leaves.

namespace {

struct HostThreadState {
    std::atomic<pthread_t> owner{0};
    std::atomic<int> suspended{0};
    std::atomic<int> stopped{0}; // futex word
    std::atomic<int> ending{0}; // deleted: ends at the next point where it may
};

const int kThreadSlots = 1024;
HostThreadState g_threadStates[kThreadSlots];
pthread_key_t g_stateKey;
pthread_once_t g_stateKeyOnce = PTHREAD_ONCE_INIT;

__thread HostThreadState *t_state;
__thread HostThreadState t_unlisted; // when every slot is taken
__thread int t_noStop; // library-lock sections entered
__thread int t_taskLock; // this thread holds the host driver's task lock
__thread int t_sleepRelease; // blocked in a take that gives the task lock up as it sleeps
__thread int t_stopDeferred; // a stop reached the thread inside a section
__thread int t_exiting; // the thread is ending: its exit runs once

void threadEnds(void *arg);

void makeStateKey(void) { pthread_key_create(&g_stateKey, threadEnds); }

// The calling thread's slot, taken on first use (also from a signal handler: atomics only).
HostThreadState *selfState(void)
{
    if (t_state != nullptr)
        return t_state;
    pthread_t self = pthread_self();
    HostThreadState *mine = nullptr;
    for (auto &s : g_threadStates)
        if (s.owner.load() == self) { // left by an ended thread with the same handle
            mine = &s;
            break;
        }
    for (int k = 0; mine == nullptr && k < kThreadSlots; k++) {
        pthread_t none = 0;
        if (g_threadStates[k].owner.compare_exchange_strong(none, self))
            mine = &g_threadStates[k];
    }
    if (mine == nullptr)
        mine = &t_unlisted;
    mine->suspended = 0;
    mine->stopped = 0;
    mine->ending = 0;
    t_state = mine;
    joinLowestTaskPriority(); // once per thread: here it is first seen
    return mine;
}

HostThreadState *findState(pthread_t thread)
{
    for (auto &s : g_threadStates)
        if (s.owner.load() == thread)
            return &s;
    return nullptr;
}

long futexCall(std::atomic<int> *word, int op, int value, const struct timespec *timeout)
{
    return syscall(SYS_futex, (int *)word, op, value, timeout, nullptr, 0);
}

bool stoppable(void)
{
    if (t_noStop > 0 || rtosHeldDepth() > 0)
        return false;
    if (!t_taskLock)
        return true;
    // The driver clears the pending-unlock word as it gives the lock up for the sleep.
    return t_sleepRelease && pend_task_unlock != nullptr && *pend_task_unlock == 0;
}

// Cancellation stays off while the thread waits: a deletion ends it from its wake-up handler.
void stopWait(HostThreadState *st)
{
    int cancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    sigset_t cont, old;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    sigaddset(&cont, VSL_SIGCONT_THREAD);
    pthread_sigmask(SIG_BLOCK, &cont, &old);
    st->stopped = 1;
    futexCall(&st->stopped, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
    sigset_t wait = old;
    sigdelset(&wait, SIGCONT);
    sigdelset(&wait, VSL_SIGCONT_THREAD);
    while (st->suspended.load())
        sigsuspend(&wait);
    st->stopped = 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_setcancelstate(cancelState, nullptr);
}

// A deleted thread ends here. It ends explicitly rather than at a cancellation test: inside an
// interrupted wait the host's thread library runs cancellation asynchronously, and the
// run-time checks must know that the frames above are left for good.
void endIfDeleted(void)
{
    if (t_exiting)
        return; // already on its way out (its clean-up leaves sections too)
    HostThreadState *st = selfState();
    if (st->ending.load()) {
        t_exiting = 1;
        leaveRealTime();
#if defined(__SANITIZE_ADDRESS__)
        __asan_handle_no_return();
#endif
        pthread_exit(PTHREAD_CANCELED);
    }
    if (st == &t_unlisted)
        pthread_testcancel();
}

// Where a thread leaves its last section: a deletion or stop that waited takes effect.
void stopPoint(void)
{
    if (!stoppable())
        return;
    endIfDeleted();
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    if (t_stopDeferred) {
        t_stopDeferred = 0;
        stopWait(selfState());
    }
}

void holdOff(void)
{
    selfState();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
}

void onThreadStop(int)
{
    int saved = errno;
    // A thread that had no slot yet was found by nobody: the stop is its own request.
    bool unseen = t_state == nullptr || t_state == &t_unlisted;
    HostThreadState *st = selfState();
    if (unseen)
        st->suspended = 1;
    if (stoppable()) {
        stopWait(st);
    } else {
        t_stopDeferred = 1;
        rtosHeldDefer(); // inside a support library's lock: acted on as it is given up
    }
    errno = saved;
}

// The support libraries' last lock section left after a stop or a deletion reached it.
void heldLeft(void)
{
    if (!stoppable())
        return; // a section of this layer or the task lock acts on it as it ends
    endIfDeleted();
    if (t_stopDeferred) {
        t_stopDeferred = 0;
        stopWait(selfState());
    }
}

void (*g_threadEndHook)(pthread_t);

void threadEnds(void *)
{
    t_exiting = 1;
    if (g_threadEndHook != nullptr)
        g_threadEndHook(pthread_self());
    // A thread that ends holding the task lock gives it up.
    if (t_taskLock && !t_sleepRelease && zvk_tasklock != nullptr) {
        *zvk_tasklock = 0;
        *pend_task_unlock = 0;
        ezvIoctlExternal(thin_driver_fd, ZVKMEM_TASKLOCK_GIVE, 0);
        t_taskLock = 0;
    }
    ezvIoctlExternal(thin_driver_fd, ZVKMEM_THREAD_DETACH, 0);
    if (t_state != nullptr && t_state != &t_unlisted)
        t_state->owner = 0;
    t_state = nullptr;
}

} // namespace

void vslHostThreadAttach(void)
{
    pthread_once(&g_stateKeyOnce, makeStateKey);
    HostThreadState *st = selfState();
    if (st != &t_unlisted && pthread_getspecific(g_stateKey) == nullptr)
        pthread_setspecific(g_stateKey, st);
}

void vslSetThreadEndHook(void (*hook)(pthread_t thread)) { g_threadEndHook = hook; }

void vslWaitBegin(void) { ezvIoctlExternal(openThinDriver(), ZVKMEM_WAIT_BEGIN, 0); }
void vslWaitEnd(void) { ezvIoctlExternal(openThinDriver(), ZVKMEM_WAIT_END, 0); }

void vslNoStopEnter(void)
{
    holdOff();
    t_noStop++;
}

void vslNoStopLeave(void)
{
    if (t_noStop > 0 && --t_noStop == 0)
        stopPoint();
}

int vslThreadStopped(pthread_t thread)
{
    HostThreadState *st = findState(thread);
    return st != nullptr && st->stopped.load() != 0;
}

// SIGCONT or the wake-up signal: a resume or a deletion reaches the thread.
void vslThreadContinued(void)
{
    bool unseen = t_state == nullptr || t_state == &t_unlisted;
    HostThreadState *st = selfState();
    if (unseen)
        st->suspended = 0;
    if (stoppable())
        endIfDeleted(); // otherwise the section's end acts on it
    else
        rtosHeldDefer();
}

static void onWake(int) { vslThreadContinued(); }

// The wake-up signal's handler, before any thread is sent it (unhandled, it would end the process).
static void installWake(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onWake;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(VSL_SIGCONT_THREAD, &sa, nullptr);
}
static pthread_once_t g_wakeOnce = PTHREAD_ONCE_INIT;

void vslInstallThreadStop(void)
{
    rtosHeldLeaveHookSet(heldLeft);
    pthread_once(&g_wakeOnce, installWake);
    pthread_once(&g_stateKeyOnce, makeStateKey);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onThreadStop;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(VSL_SIGSTOP_THREAD, &sa, nullptr);
}

int ezvTaskSuspend(pthread_t thread)
{
    bool self = thread == 0 || pthread_equal(thread, pthread_self());
    if (self) {
        vslHostThreadAttach();
        thread = pthread_self();
    }
    HostThreadState *st = self ? selfState() : findState(thread);
    if (st != nullptr)
        st->suspended = 1;
    int rc = pthread_kill(thread, VSL_SIGSTOP_THREAD);
    if (rc != 0) {
        if (st != nullptr)
            st->suspended = 0;
        printf("ezvTaskSuspend: pthread_kill returned error %d\n", rc);
        return -1;
    }
    if (self || st == nullptr)
        return 0;
    // Until it waits in its stop, has been resumed, or has ended.
    struct timespec slice = {0, 2000000};
    while (st->owner.load() == thread && st->suspended.load() && !st->stopped.load())
        futexCall(&st->stopped, FUTEX_WAIT_PRIVATE, 0, &slice);
    return 0;
}

int ezvTaskResume(pthread_t thread)
{
    if (thread == 0)
        return -1;
    HostThreadState *st = findState(thread);
    if (st != nullptr)
        st->suspended = 0;
    pthread_once(&g_wakeOnce, installWake);
    int rc = pthread_kill(thread, VSL_SIGCONT_THREAD);
    if (rc != 0) {
        printf("ezvTaskResume: pthread_kill returned error %d\n", rc);
        return -1;
    }
    return 0;
}

int ezvTaskDelete(pthread_t thread)
{
    if (thread == 0)
        thread = pthread_self();
    if (pthread_detach(thread) != 0)
        printf("ezvTaskDelete: pthread_detach(0x%08x) failed.", (unsigned)thread);
    if (pthread_equal(thread, pthread_self())) {
        leaveRealTime();
        pthread_exit(nullptr);
    }
    HostThreadState *st = findState(thread);
    if (st != nullptr)
        st->ending = 1;
    // Its frames are unwound wherever the deletion meets it, a wait among them.
    struct sched_param ordinary;
    memset(&ordinary, 0, sizeof ordinary);
    pthread_setschedparam(thread, SCHED_OTHER, &ordinary);
    if (pthread_cancel(thread) != 0) {
        printf("ezvTaskDelete: pthread_cancel(0x%08x) failed.", (unsigned)thread);
        return -1;
    }
    if (st != nullptr)
        st->suspended = 0;
    pthread_once(&g_wakeOnce, installWake);
    int rc = pthread_kill(thread, VSL_SIGCONT_THREAD);
    if (rc != 0) {
        printf("ezvTaskDelete: pthread_kill returned error %d\n", rc);
        return -1;
    }
    return 0;
}

pthread_t ezvTaskIdSelf(void) { return pthread_self(); }

static int hostPriorityOf(pthread_t thread, int *priority)
{
    if (thread == 0)
        thread = pthread_self();
    int policy;
    struct sched_param sp;
    int rc = pthread_getschedparam(thread, &policy, &sp);
    if (rc != 0) {
        printf("ezvTaskPriorityGet: pthread_getschedparam returned error %d\n", rc);
        return -1;
    }
    *priority = sp.sched_priority;
    return 0;
}

int ezvTaskPriorityGet(pthread_t thread, int *priority)
{
    int h;
    if (hostPriorityOf(thread, &h) != 0)
        return -1;
    *priority = mapLinuxPriority(h);
    return 0;
}

int ezvTaskPriorityGetLinux(pthread_t thread, int *priority) { return hostPriorityOf(thread, priority); }

int ezvTaskPrioritySet(pthread_t thread, int priority)
{
    if (thread == 0)
        thread = pthread_self();
    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    sp.sched_priority = mapRtosPriority(priority);
    // Inside the holder's section the change could let another thread overtake the holder.
    if (t_taskLock)
        ezvIoctlExternal(openThinDriver(), ZVKMEM_TASKLOCK_RAISE, 0);
    int rc = pthread_setschedparam(thread, SCHED_FIFO, &sp);
    if (rc == EPERM && realTimeRefused)
        return 0; // the host's policy stays; there is no priority to change
    if (rc == 0) {
        uint32_t block[2] = {(uint32_t)thread, (uint32_t)sp.sched_priority};
        ezvIoctlExternal(openThinDriver(), ZVKMEM_THREAD_PRIORITY, (int)(uintptr_t)block);
    }
    if (rc != 0) {
        printf("ezvTaskPrioritySet: pthread_setschedparam returned error %d for priority %d for pthread %p\n", rc,
               sp.sched_priority, (void *)thread);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- task lock

static int openThinDriver(void)
{
    if (thin_driver_fd < 0)
        thin_driver_fd = ezvOpenExternal(ZVKMEM_PATH, 0x1002, 0);
    return thin_driver_fd;
}

void init_taskLock(char *heapBase, uint32_t *heapSize)
{
    if (heapBase == nullptr || heapSize == nullptr || *heapSize < 64) {
        printf("%s - memory failure\n", "init_taskLock");
        return;
    }
    volatile uint32_t *word = (volatile uint32_t *)(heapBase + *heapSize - 64);
    *heapSize -= 64;
    word[0] = 0;
    word[1] = 0;
    zvk_tasklock = word;
    pend_task_unlock = word + 1;
    zvk_mem_ioctl(ZVKMEM_TASKLOCK_WORD, (int)(uintptr_t)word);
}

void ezvTaskLock(int *holderPid)
{
    if (zvk_tasklock == nullptr)
        return;
    // Not stopped from here until the lock is given up (as only the holder runs on the product).
    holdOff();
    t_taskLock = 1;
    ezvIoctlExternal(openThinDriver(), ZVKMEM_TASKLOCK_TAKE, 0);
    *zvk_tasklock = 0x8000u | ((uint32_t)*holderPid & 0x7FFFu);
}

int ezvTaskUnlock(void)
{
    if (zvk_tasklock == nullptr)
        return 0;
    // Only the holder clears the word: another thread's call must not free the holder's lock.
    if (t_taskLock && *pend_task_unlock == 0 && *zvk_tasklock != 0) {
        *zvk_tasklock = 0;
        ezvIoctlExternal(openThinDriver(), ZVKMEM_TASKLOCK_GIVE, 0);
        t_taskLock = 0;
        stopPoint();
    }
    return 0;
}

void ezvTaskPendTaskUnlock(void)
{
    if (zvk_tasklock == nullptr)
        return;
    if (*zvk_tasklock != 0)
        *pend_task_unlock = 1;
}

void ezvIntLock(int *holderPid)
{
    if (zvk_tasklock == nullptr)
        return;
    ezvTaskLock(holderPid);
    intLockCount++;
}

void ezvIntUnlock(void)
{
    if (zvk_tasklock == nullptr)
        return;
    intLockCount--;
    ezvTaskUnlock();
}

// ---------------------------------------------------------------- semaphores

static int semCreate(int code, const char *codeName, int initial)
{
    int block[1] = {initial};
    if (ezvIoctlExternal(openThinDriver(), code, (int)(uintptr_t)block) != 0) {
        printf("ezvSemCreate:ezvIoctlExternal(%s) returned error %d\n", codeName, errno);
        return -1;
    }
    return block[0] == 0 ? -1 : block[0];
}

int ezvSemCreate(int initial) { return semCreate(ZVKMEM_BIN_SEM_INIT, "ZVKMEM_BIN_SEM_INIT", initial); }
int ezvSemMCreate(int initial) { return semCreate(ZVKMEM_MUTEX_SEM_INIT, "ZVKMEM_MUTEX_SEM_INIT", initial); }
int ezvSemCCreate(int initial) { return semCreate(ZVKMEM_COUNT_SEM_INIT, "ZVKMEM_COUNT_SEM_INIT", initial); }

int ezvSemDestroy(int id)
{
    int rc = ezvIoctlExternal(openThinDriver(), ZVKMEM_SEM_FREE, id);
    if (rc != 0)
        printf("ezvSemDestroy:ezvIoctlExternal(ZVKMEM_SEM_FREE) returned error %d\n", errno);
    return rc;
}

int ezvSemGive(int id)
{
    if (id == 0)
        return -1;
    if (ezvIoctlExternal(openThinDriver(), ZVKMEM_SEM_POST, id) != 0) {
        printf("ezvSemGive: ezvIoctlExternal(ZVKMEM_SEM_POST) returned error %d\n", errno);
        return -1;
    }
    return 0;
}

int ezvSemFlush(int id)
{
    if (id == 0)
        return -1;
    if (ezvIoctlExternal(openThinDriver(), ZVKMEM_SEM_FLUSH, id) != 0) {
        printf("ezvSemGive: ezvIoctlExternal(ZVKMEM_SEM_FLUSH) returned error %d\n", errno);
        return -1;
    }
    return 0;
}

// A blocking take by the task-lock holder that has set the pending-unlock word: the driver
// gives the lock up as the thread sleeps; from then on the thread may be stopped and ended.
static int blockingTake(int fd, int id)
{
    int releasing = t_taskLock && pend_task_unlock != nullptr && *pend_task_unlock != 0;
    t_sleepRelease = releasing;
    int rc = ezvIoctlExternal(fd, ZVKMEM_SEM_WAIT, id);
    if (releasing) {
        int saved = errno;
        t_sleepRelease = 0;
        t_taskLock = 0;
        stopPoint();
        errno = saved;
    }
    return rc;
}

int ezvSemTake(int id, uint32_t ticks)
{
    if (id == 0)
        return -1;
    int fd = openThinDriver();
    int rc;
    uint32_t armed = ticks;
    if (ticks == 0) {
        rc = ezvIoctlExternal(fd, ZVKMEM_SEM_TRYWAIT, id);
    } else if (ticks > 0x6FFFFFFFu) {
        rc = blockingTake(fd, id);
    } else {
        armed = ticks >= 2 ? ticks - 1 : ticks;
        struct itimerval it;
        memset(&it, 0, sizeof it);
        it.it_value.tv_sec = armed / 100u;
        it.it_value.tv_usec = (armed % 100u) * 10000u;
        if (setitimer(ITIMER_REAL, &it, nullptr) != 0)
            printf("ezvSemTake:setitimer error %d for ticks(%d)\n", errno, (int)armed);
        rc = blockingTake(fd, id);
        int saved = errno;
        struct itimerval off;
        memset(&off, 0, sizeof off);
        setitimer(ITIMER_REAL, &off, nullptr);
        errno = saved;
    }
    if (rc == 0)
        return 0;
    if (errno == EAGAIN || errno == EINTR)
        return -20;
    printf("ezvSemTake: sid(0x%x), ticks(%d), returned error=%d\n", (unsigned)id, (int)armed, errno);
    return -1;
}

int ezvSemShow(int) { return 0; }
int ezvSemShowAll(void) { return 0; }

// ---------------------------------------------------------------- memory

static void *allocRegion(int type, uint32_t size, uint32_t *physicalOut)
{
    int drv = openThinDriver();
    int *memfd = type == 1 ? &mem_fd_cache : &mem_fd;
    if (*memfd < 0)
        *memfd = ezvOpenExternal("/dev/mem", type == 1 ? 2 : 0x1002, 0);
    if (drv < 0 || *memfd < 0) {
        printf("open failed : /dev/zvk_mem  = %d /dev/mem = %d \n", drv, *memfd);
        return (void *)-1;
    }
    int code = type == 1 ? ZVKMEM_ALLOC_CACHED : type == 2 ? ZVKMEM_ALLOC_UNCACHED : ZVKMEM_ALLOC_DMA;
    if (code == ZVKMEM_ALLOC_DMA && size < 4096)
        size = 4096;
    uint32_t block[2] = {size, 0};
    if (ezvIoctlExternal(drv, code, (int)(uintptr_t)block) != 0)
        return (void *)-1;
    uint32_t physical = block[1];
    uint32_t start = physical & ~0xFFFu;
    uint32_t length = size < 4096 ? 4096 : size;
    void *va = ezvMmapExternal(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, *memfd, (off_t)start);
    if (va == MAP_FAILED)
        return (void *)-1;
    if (type == 1) {
        heap_pa_base = physical;
        heap_vm_start = (uint32_t)(uintptr_t)va;
    } else if (type == 2) {
        dma_pa_base = physical;
        dma_vm_start = (uint32_t)(uintptr_t)va;
    }
    if (physicalOut)
        *physicalOut = physical;
    return va;
}

void *alloc_cmem_bigphys(uint32_t size) { return allocRegion(1, size, nullptr); }
void *alloc_cmem_nocache(uint32_t size) { return allocRegion(2, size, nullptr); }

void *alloc_cmem_dma(uint32_t *physical, uint32_t size) { return allocRegion(3, size, physical); }

void *ezvMemoryAllocate(uint32_t size, int type)
{
    if (type == 1)
        return alloc_cmem_bigphys(size);
    if (type == 2)
        return alloc_cmem_nocache(size);
    return nullptr;
}

void *ezvMemMap(void *address, uint32_t length, int, int, int fd, uint32_t offset)
{
    return ezvMmapExternal(address, length, 3, 0x2001, fd, (off_t)offset);
}

void *mem_map(void *address, uint32_t length, int protection, int flags, int fd, uint32_t offset)
{
    return ezvMemMap(address, length < 4096 ? 4096 : length, protection, flags, fd, offset);
}

uint32_t cached_pa(uint32_t va) { return va == 0 ? 0 : va - heap_vm_start + heap_pa_base; }
uint32_t cached_va(uint32_t pa) { return pa == 0 ? 0 : pa - heap_pa_base + heap_vm_start; }
uint32_t uncached_pa(uint32_t va) { return va == 0 ? 0 : va - dma_vm_start + dma_pa_base; }
uint32_t uncached_va(uint32_t pa) { return pa == 0 ? 0 : pa - dma_pa_base + dma_vm_start; }

int ezvMemFlush(void *, uint32_t) { return -1; }
int ezvMemInvalidate(void *, uint32_t) { return -1; }
int ezvMemSync(void *, uint32_t) { return -1; }
int ezvMemGetCacheLineSize(void) { return 0; }

int zvk_mem_ioctl(int code, int argument)
{
    ezvIoctlExternal(openThinDriver(), code, argument);
    return 0;
}

int open_zvk_device(const char *path) { return ezvOpenExternal(path, 0x1002, 0); }

uint32_t get_jiffies(void)
{
    uint32_t word = 0;
    ezvIoctlExternal(openThinDriver(), ZVKMEM_GET_JIFFIES, (int)(uintptr_t)&word);
    return word;
}

int sdisable(void)
{
    uint32_t block[3] = {0, 0, 0};
    return ezvIoctlExternal(openThinDriver(), ZVKMEM_SDISABLE, (int)(uintptr_t)block);
}

int srestore(void)
{
    uint32_t block[3] = {0, 0, 0};
    return ezvIoctlExternal(openThinDriver(), ZVKMEM_SRESTORE, (int)(uintptr_t)block);
}

// ---------------------------------------------------------------- board support not on this host

#define NOT_HERE(fn, line)  \
    int fn(void)            \
    {                       \
        printf("%s", line); \
        return 0;           \
    }
NOT_HERE(sysBspShutdown, "sysBspShutdown: Not Implemented Yet, NOT ZVK!\n")
NOT_HERE(sysPartitionCheck, "sysPartitionCheck: Not Implemented Yet, NOT ZVK!\n")
NOT_HERE(sysPartitionRun, "sysPartitionRun: Not Implemented Yet, NOT ZVK!\n")
NOT_HERE(sysBIOSDownload, "sysBIOSDownload: Not Implemented Yet, NOT ZVK!\n")
NOT_HERE(sysRestartSystem, "sysRestartSystem: Not Implemented Yet, NOT ZVK!\n")
NOT_HERE(sysBpChipBaseAddr, "sysBpChipBaseAddr: Not Implemented, and for iio only!\n")
NOT_HERE(sysWaitShutdown, "sysWaitShutdown: Not Implemented, and for iio only!\n")
NOT_HERE(fpDriverRestartRealtek, "fpDriverRestartRealtek: Not Implemented Yet!\n")
NOT_HERE(PravsumRegisterInterruptBpTask, "PravsumRegisterInterruptBpTask not implemented\n")
NOT_HERE(PravsumCrbReady, "PravsumCrbReady not implemented\n")
NOT_HERE(PravsumIiiIsr, "PravsumIiiIsr not implemented\n")
#undef NOT_HERE

int intEnable(int)
{
    printf("intEnable: Not Implemented Yet!\n");
    return 0;
}

int sysRtlEndLoad(void) { return 0; }
int ezvReportError(int) { return 0; }
int ezv_show_strace(void) { return 0; }
int ezvTaskSafe(void) { return 0; }
int ezvTaskUnsafe(void) { return 0; }
int ezvTaskShow(void) { return 0; }
int ezvTaskInfoShow(void) { return 0; }
int ezvTaskInfoGet(pthread_t, void *) { return 0; }
int ezvIntSet(void) { return 0; }
int ezvIntClear(void) { return 0; }
int ezvIntContext(void) { return 0; }
int ezvDispatchLocked(void) { return 0; }
int ezvCpuLocked(void) { return 0; }

int kkprintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    return 0;
}

} // extern "C"
