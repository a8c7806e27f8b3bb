// The host memory driver "/tmp/zvk_mem" and the physical memory behind "/dev/mem".
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "ezvHost.h"
#include "hostInternal.h"
#include "zvkhost.h"

namespace {

// ---------------------------------------------------------------- physical memory

// Contiguous memory is carved from one sparse memory file; its "physical" addresses start
// at kPhysBase and stay stable for the life of the process.
const uint32_t kPhysBase = 0x10000000u;
const uint32_t kPhysSize = 0x10000000u; // 256 MiB of address space, backed on use
int g_physFd = -1;
std::atomic<uint32_t> g_physNext{0}; // only grows: read without the lock
std::mutex g_physLock;

int physAlloc(uint32_t size, uint32_t *physical)
{
    HostSignalsHeld held;
    std::lock_guard<std::mutex> hold(g_physLock);
    uint32_t length = (size + 0xFFFu) & ~0xFFFu;
    uint32_t next = g_physNext.load();
    if (g_physFd < 0 || length == 0 || length > kPhysSize - next) {
        errno = ENOMEM;
        return -1;
    }
    *physical = kPhysBase + next;
    g_physNext.store(next + length);
    return 0;
}

void *devMemMap(void *, int, void *address, size_t length, int protection, int flags, off_t offset)
{
    uint32_t phys = (uint32_t)offset;
    if (phys < kPhysBase || phys - kPhysBase > kPhysSize || length > kPhysSize - (phys - kPhysBase)) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void *p = mmap(address, length, protection, flags, g_physFd, (off_t)(phys - kPhysBase));
    if (p == MAP_FAILED && (flags & MAP_LOCKED))
        p = mmap(address, length, protection, flags & ~MAP_LOCKED, g_physFd, (off_t)(phys - kPhysBase));
    return p;
}

// ---------------------------------------------------------------- semaphores

enum SemKind { kBinary = 1, kMutex = 2, kCounting = 3 };

struct HostSem {
    std::atomic<int> count{0};
    std::atomic<uint32_t> seq{0}; // futex word: changes on every give and flush
    std::atomic<uint32_t> flushes{0}; // a waiter that sees this change returns 0
    std::atomic<int> owner{0}; // mutual exclusion: the holder's kernel thread id
    std::atomic<int> sleepers{0}; // threads inside a take that found nothing to take
    int depth = 0; // and how often it has taken it
    int kind = 0;
    bool inUse = false;
};

const int kChunk = 1024;
const int kMaxChunks = 1024;
std::atomic<HostSem *> g_semChunks[kMaxChunks];
std::mutex g_semLock;
std::vector<int> &g_semFree = *new std::vector<int>; // never destroyed: threads free semaphores until the end
int g_semNext; // slots handed out so far
std::atomic<int> g_semLive;

HostSem *semFromId(int id)
{
    if (id <= 0 || id > kChunk * kMaxChunks)
        return nullptr;
    int slot = id - 1;
    HostSem *chunk = g_semChunks[slot / kChunk].load(std::memory_order_acquire);
    if (chunk == nullptr)
        return nullptr;
    HostSem *s = &chunk[slot % kChunk];
    return s->inUse ? s : nullptr;
}

int semCreate(int kind, int initial)
{
    HostSignalsHeld held;
    std::lock_guard<std::mutex> hold(g_semLock);
    int slot;
    if (!g_semFree.empty()) {
        slot = g_semFree.back();
        g_semFree.pop_back();
    } else {
        if (g_semNext >= kChunk * kMaxChunks)
            return 0;
        slot = g_semNext++;
        if (g_semChunks[slot / kChunk].load() == nullptr)
            g_semChunks[slot / kChunk].store(new HostSem[kChunk], std::memory_order_release);
    }
    HostSem *s = &g_semChunks[slot / kChunk].load()[slot % kChunk];
    s->kind = kind;
    s->count = kind == kCounting ? (initial < 0 ? 0 : initial) : (initial ? 1 : 0);
    s->owner = 0;
    s->depth = 0;
    s->inUse = true;
    g_semLive++;
    return slot + 1;
}

int semFree(int id)
{
    HostSignalsHeld held;
    std::lock_guard<std::mutex> hold(g_semLock);
    HostSem *s = semFromId(id);
    if (s == nullptr) {
        errno = EINVAL;
        return -1;
    }
    s->inUse = false;
    s->flushes++;
    s->seq++;
    syscall(SYS_futex, &s->seq, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
    g_semFree.push_back(id - 1);
    g_semLive--;
    return 0;
}

void waitBegin();
void waitEnd();

int futexWait(std::atomic<uint32_t> *word, uint32_t expected, const struct timespec *relative)
{
    return (int)syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
}

int selfTid();

// Counts a thread as asleep in a take for as long as it is inside one round of the wait.
struct Sleeping {
    explicit Sleeping(std::atomic<int> &n) : count(n) { count++; }
    ~Sleeping() { count--; }
    std::atomic<int> &count;
};

// A mutual-exclusion semaphore nests for its holder.
int taken(HostSem *s)
{
    if (s->kind == kMutex) {
        s->owner = selfTid();
        s->depth = 1;
    }
    return 0;
}

int semTake(int id, bool wait)
{
    HostSem *s = semFromId(id);
    if (s == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (s->kind == kMutex && s->owner.load() == selfTid()) {
        s->depth++;
        return 0;
    }
    uint32_t flushes = s->flushes.load();
    for (;;) {
        int c = s->count.load();
        while (c > 0)
            if (s->count.compare_exchange_weak(c, c - 1))
                return taken(s);
        if (!wait) {
            errno = EAGAIN;
            return -1;
        }
        // Counted as a sleeper before the last looks, so that a give after them wakes it.
        Sleeping sleeping(s->sleepers);
        uint32_t seq = s->seq.load();
        if (s->flushes.load() != flushes)
            return s->inUse ? 0 : (errno = EINVAL, -1);
        if (s->count.load() > 0)
            continue;
        int64_t deadline = hostAlarmDeadline();
        struct timespec rel, *relp = nullptr;
        if (deadline != 0) {
            int64_t left = deadline - hostMonotonicNs();
            if (left <= 0) {
                hostAlarmConsumed();
                errno = EINTR;
                return -1;
            }
            rel.tv_sec = (time_t)(left / 1000000000);
            rel.tv_nsec = (long)(left % 1000000000);
            relp = &rel;
        }
        waitBegin();
        int slept = futexWait(&s->seq, seq, relp);
        int e = errno;
        waitEnd();
        errno = e;
        if (slept != 0) {
            if (errno == EINTR || errno == ETIMEDOUT) {
                if (errno == ETIMEDOUT)
                    hostAlarmConsumed();
                errno = EINTR;
                return -1;
            }
        }
    }
}

void wakeWhenRunnable(void (*wake)(void *), void *arg);
void futexWakeOne(void *word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

int semGive(int id)
{
    HostSem *s = semFromId(id);
    if (s == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (s->kind == kMutex) {
        // The holder gives once for every take; a give from another thread frees it at once
        // (a forced release of a lock whose holder was stopped).
        if (s->owner.load() == selfTid() && --s->depth > 0)
            return 0;
        s->owner = 0;
        s->depth = 0;
    }
    if (s->kind == kCounting)
        s->count++;
    else
        s->count.store(1);
    s->seq++;
    // A taker counts itself a sleeper before it reads seq and the count for the last time,
    // so one that can still sleep is seen here; with none, the give makes no system call.
    if (s->sleepers.load() > 0)
        wakeWhenRunnable(futexWakeOne, &s->seq);
    return 0;
}

int semFlush(int id)
{
    HostSem *s = semFromId(id);
    if (s == nullptr) {
        errno = EINVAL;
        return -1;
    }
    s->flushes++;
    s->seq++;
    syscall(SYS_futex, &s->seq, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
    return 0;
}

// ---------------------------------------------------------------- task lock

volatile uint32_t *g_lockWord;
std::mutex g_tlMutex;
pthread_cond_t g_tlFree = PTHREAD_COND_INITIALIZER;
pthread_mutex_t g_tlCondMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> g_tlOwner{0}; // kernel thread id of the holder
int g_tlDepth;
bool g_tlBoost; // raise the holder above every task while real-time scheduling is permitted
__thread int t_savedPolicy = -1;
__thread struct sched_param t_savedParam;

__thread int t_tid; // the calling thread's kernel id, asked once (a forked child asks again)

void forgetTid() { t_tid = 0; }

int selfTid()
{
    if (t_tid == 0)
        t_tid = (int)syscall(SYS_gettid);
    return t_tid;
}

// ---- who may run while the lock is held
//
// On the product only the holder runs. Here the library's threads share the card's one
// processor under fixed real-time priorities, so during a holder's section another one runs
// only if one of higher priority wakes up. The library's waits are gated (semaphore takes
// here, and what the platform and the backplane driver bracket with ZVKMEM_WAIT_BEGIN and
// ZVKMEM_WAIT_END): a thread that leaves one while another thread holds the lock and is not
// itself asleep in such a wait waits until the lock is given up. The holder is raised above
// every task only while a thread of higher priority is awake outside a gated wait: raising
// and lowering a priority are the dearest calls the lock makes.

const int kLevels = 100; // host real-time priorities; 0 for the host's ordinary policy

struct LibThread {
    pthread_t thread;
    int tid = 0;
    std::atomic<int> level{0};
    bool parked = false; // under g_libLock
    int64_t seenAlive = 0; // under g_libLock: when it was last found alive
};
pthread_mutex_t g_libLock = PTHREAD_MUTEX_INITIALIZER;
std::vector<LibThread *> &g_libThreads = *new std::vector<LibThread *>; // never destroyed
std::atomic<int> g_awakeAt[kLevels]; // library threads awake outside a gated wait
__thread LibThread *t_lib;
__thread int t_parks; // gated waits entered
std::atomic<int> g_parkedHolder{0}; // the holder, asleep in a gated wait
std::atomic<int> g_gateSeq{0}; // futex word: changes whenever the gate may have opened
std::atomic<int> g_gateWaiters{0};

int clampLevel(int p) { return p < 0 ? 0 : p >= kLevels ? kLevels - 1 : p; }

int ownLevel() { return t_lib != nullptr ? t_lib->level.load() : 0; }

// Threads can end without their thread-specific destructors (a deletion from a signal
// handler): an awake thread at that level that is gone is forgotten. A thread found alive
// is not asked again for a tenth of a second.
bool stillAwakeAt(int level)
{
    int64_t now = hostMonotonicNs();
    pthread_mutex_lock(&g_libLock);
    for (auto it = g_libThreads.begin(); it != g_libThreads.end();) {
        LibThread *t = *it;
        if (t->parked || t->level.load() != level || now - t->seenAlive < 100000000) {
            ++it;
            continue;
        }
        if (syscall(SYS_tgkill, getpid(), t->tid, 0) != 0 && errno == ESRCH) {
            g_awakeAt[level]--;
            it = g_libThreads.erase(it);
            delete t;
            continue;
        }
        t->seenAlive = now;
        ++it;
    }
    bool awake = g_awakeAt[level].load() > 0;
    pthread_mutex_unlock(&g_libLock);
    return awake;
}

// Whether a thread of higher priority than level may be running outside a gated wait.
bool higherAwake(int level)
{
    for (int p = level + 1; p < kLevels; p++)
        if (g_awakeAt[p].load() > 0 && stillAwakeAt(p))
            return true;
    return false;
}

void setAwake(bool awake)
{
    if (t_lib == nullptr)
        return;
    pthread_mutex_lock(&g_libLock);
    if (t_lib->parked == awake) {
        t_lib->parked = !awake;
        g_awakeAt[t_lib->level.load()] += awake ? 1 : -1;
    }
    pthread_mutex_unlock(&g_libLock);
}

// Wake-ups sent by the task lock's holder while it runs: the woken thread could only wait at
// the gate until the lock is given up (two task switches and two futex calls for nothing), so
// they are sent as the holder gives the lock up or goes to sleep. Only the holder touches the
// list, under the lock.
struct HeldWake {
    void (*wake)(void *);
    void *arg;
};
constexpr int kHeldWakes = 16;
HeldWake g_heldWakes[kHeldWakes];
int g_heldWakeCount;
std::atomic<unsigned> g_gateWaits{0}; // threads that woke into a closed gate

// The holder's wake-ups, taken off the list to be sent once the gate is open.
int takeHeldWakes(HeldWake *out)
{
    int n = g_heldWakeCount;
    for (int i = 0; i < n; i++)
        out[i] = g_heldWakes[i];
    g_heldWakeCount = 0;
    return n;
}

void boost();
void unboost();

// With more than one, the sender is raised while it sends them, so that the first one woken
// does not run before a task of higher priority woken after it (as on the product, the
// highest of them runs first).
void sendWakes(const HeldWake *wakes, int n)
{
    bool raised = n > 1 && t_savedPolicy < 0;
    if (raised)
        boost();
    for (int i = 0; i < n; i++)
        wakes[i].wake(wakes[i].arg);
    if (raised)
        unboost();
}

void openGate()
{
    g_gateSeq++;
    if (g_gateWaiters.load() > 0)
        syscall(SYS_futex, &g_gateSeq, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

int selfTid();

bool gateClosed(int self)
{
    int owner = g_tlOwner.load();
    return owner != 0 && owner != self && g_parkedHolder.load() != owner;
}

// Waits, parked, while another thread holds the task lock and is not asleep.
void passGate()
{
    int self = selfTid();
    while (gateClosed(self)) {
        setAwake(false);
        g_gateWaiters++;
        int seq = g_gateSeq.load();
        if (gateClosed(self)) {
            g_gateWaits.fetch_add(1, std::memory_order_relaxed);
            syscall(SYS_futex, &g_gateSeq, FUTEX_WAIT_PRIVATE, seq, nullptr, nullptr, 0);
        }
        g_gateWaiters--;
        setAwake(true);
    }
}

void boost();

std::atomic<unsigned> g_waitsEntered{0}; // outermost gated waits: the processor given up

void waitBegin()
{
    if (t_parks++ > 0)
        return;
    g_waitsEntered.fetch_add(1, std::memory_order_relaxed);
    setAwake(false);
    int self = selfTid();
    if (g_tlOwner.load() == self) {
        HeldWake wakes[kHeldWakes];
        int n = takeHeldWakes(wakes);
        g_parkedHolder = self; // others may run while it sleeps
        openGate();
        sendWakes(wakes, n);
    }
}

void waitEnd()
{
    if (t_parks <= 0 || --t_parks > 0)
        return;
    setAwake(true);
    int self = selfTid(), was = self;
    if (g_parkedHolder.compare_exchange_strong(was, 0) && g_tlOwner.load() == self && t_savedPolicy < 0 &&
        higherAwake(ownLevel()))
        boost(); // threads that ran while it slept may overtake it now
    passGate();
}

void threadDetach();
pthread_key_t g_libKey;
pthread_once_t g_libKeyOnce = PTHREAD_ONCE_INIT;
void libThreadEnds(void *) { threadDetach(); }
void makeLibKey() { pthread_key_create(&g_libKey, libThreadEnds); }

void threadAttach()
{
    if (t_lib == nullptr) {
        // However the thread ends, it leaves the count then.
        pthread_once(&g_libKeyOnce, makeLibKey);
        pthread_setspecific(g_libKey, (void *)1);
        int policy;
        struct sched_param sp;
        int level = pthread_getschedparam(pthread_self(), &policy, &sp) == 0 && policy == SCHED_FIFO
                        ? clampLevel(sp.sched_priority)
                        : 0;
        LibThread *t = new LibThread;
        t->thread = pthread_self();
        t->tid = selfTid();
        t->level = level;
        pthread_mutex_lock(&g_libLock);
        g_libThreads.push_back(t);
        g_awakeAt[level]++;
        pthread_mutex_unlock(&g_libLock);
        t_lib = t;
    }
    passGate(); // a thread started inside another's section waits for its end
}

void threadDetach()
{
    LibThread *t = t_lib;
    if (t == nullptr)
        return;
    pthread_mutex_lock(&g_libLock);
    if (!t->parked)
        g_awakeAt[t->level.load()]--;
    for (auto it = g_libThreads.begin(); it != g_libThreads.end(); ++it)
        if (*it == t) {
            g_libThreads.erase(it);
            break;
        }
    pthread_mutex_unlock(&g_libLock);
    t_lib = nullptr;
    t_parks = 0;
    int self = selfTid(), was = self;
    g_parkedHolder.compare_exchange_strong(was, 0);
    delete t;
}

// {thread handle, host priority}: the thread's priority has been changed to that.
int threadPriority(uint32_t *block)
{
    pthread_t thread = (pthread_t)block[0];
    int level = clampLevel((int)block[1]);
    pthread_mutex_lock(&g_libLock);
    for (LibThread *t : g_libThreads)
        if (pthread_equal(t->thread, thread)) {
            if (!t->parked) {
                g_awakeAt[t->level.load()]--;
                g_awakeAt[level]++;
            }
            t->level = level;
        }
    pthread_mutex_unlock(&g_libLock);
    return 0;
}

void boost()
{
    if (!g_tlBoost)
        return;
    int policy;
    struct sched_param sp;
    if (pthread_getschedparam(pthread_self(), &policy, &sp) != 0 || policy != SCHED_FIFO)
        return;
    t_savedPolicy = policy;
    t_savedParam = sp;
    struct sched_param high;
    memset(&high, 0, sizeof high);
    high.sched_priority = 98;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &high);
}

void unboost()
{
    if (t_savedPolicy < 0)
        return;
    pthread_setschedparam(pthread_self(), t_savedPolicy, &t_savedParam);
    t_savedPolicy = -1;
}

void taskLockTake()
{
    int self = selfTid();
    pthread_mutex_lock(&g_tlCondMutex);
    if (g_tlOwner.load() == self) {
        g_tlDepth++;
        pthread_mutex_unlock(&g_tlCondMutex);
        return;
    }
    while (g_tlOwner.load() != 0)
        pthread_cond_wait(&g_tlFree, &g_tlCondMutex);
    g_tlOwner = self;
    g_tlDepth = 1;
    pthread_mutex_unlock(&g_tlCondMutex);
    // The holder is published first: a thread that wakes from now on waits at the gate.
    if (higherAwake(ownLevel()))
        boost();
}

// The holder is raised now (once; it comes back down when it gives the lock up).
void taskLockRaise()
{
    if (g_tlOwner.load() == selfTid() && t_savedPolicy < 0)
        boost();
}

void taskLockRelease(bool all)
{
    int self = selfTid();
    pthread_mutex_lock(&g_tlCondMutex);
    if (g_tlOwner.load() != self || (!all && --g_tlDepth > 0)) {
        pthread_mutex_unlock(&g_tlCondMutex);
        return;
    }
    HeldWake wakes[kHeldWakes];
    int n = takeHeldWakes(wakes);
    g_tlOwner = 0;
    g_tlDepth = 0;
    pthread_cond_signal(&g_tlFree);
    pthread_mutex_unlock(&g_tlCondMutex);
    unboost();
    openGate();
    sendWakes(wakes, n);
}

// Sends a wake-up now, or, from the running holder of the task lock, as it gives the lock up
// or sleeps (a full list sends the oldest now).
void wakeWhenRunnable(void (*wake)(void *), void *arg)
{
    int self = selfTid();
    if (g_tlOwner.load() != self || g_parkedHolder.load() == self || t_parks > 0) {
        wake(arg);
        return;
    }
    if (g_heldWakeCount == kHeldWakes) {
        HeldWake oldest = g_heldWakes[0];
        memmove(g_heldWakes, g_heldWakes + 1, sizeof g_heldWakes[0] * (kHeldWakes - 1));
        g_heldWakeCount--;
        oldest.wake(oldest.arg);
    }
    g_heldWakes[g_heldWakeCount++] = {wake, arg};
}

// A holder that waits with the pending-unlock word set gives the lock up as it sleeps.
void releaseBeforeSleep()
{
    if (g_lockWord == nullptr || g_lockWord[1] == 0 || g_tlOwner.load() != selfTid())
        return;
    HostSignalsHeld held;
    g_lockWord[0] = 0;
    g_lockWord[1] = 0;
    taskLockRelease(true);
}

void *returnAtOnce(void *) { return nullptr; }

// Whether the host lets this process start real-time threads (the caller itself may run with
// the host's policy, as a test's main thread does).
bool realTimePermitted()
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    sp.sched_priority = 1;
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    pthread_attr_setschedparam(&attr, &sp);
    pthread_t probe;
    int rc = pthread_create(&probe, &attr, returnAtOnce, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return false;
    pthread_join(probe, nullptr);
    return true;
}

void registerLockWord(uint32_t address)
{
    g_lockWord = (volatile uint32_t *)(uintptr_t)address;
    g_tlBoost = realTimePermitted();
    if (!g_tlBoost)
        fprintf(stderr, "zvkhost: real-time scheduling not permitted: the task lock is a global lock\n");
}

// ---------------------------------------------------------------- the driver

int g_managerPid;

int zvkMemIoctl(void *, int, int code, int argument)
{
    uint32_t *block = (uint32_t *)(uintptr_t)argument;
    switch (code) {
    case ZVKMEM_ALLOC_CACHED:
    case ZVKMEM_ALLOC_UNCACHED:
    case ZVKMEM_ALLOC_DMA: return physAlloc(block[0], &block[1]);
    case ZVKMEM_GET_JIFFIES: block[0] = (uint32_t)(hostClockNs() / 10000000); return 0;
    case ZVKMEM_BIN_SEM_INIT:
    case ZVKMEM_MUTEX_SEM_INIT:
    case ZVKMEM_COUNT_SEM_INIT: {
        int kind = code == ZVKMEM_BIN_SEM_INIT ? kBinary : code == ZVKMEM_MUTEX_SEM_INIT ? kMutex : kCounting;
        int id = semCreate(kind, (int)block[0]);
        if (id == 0) {
            errno = ENOMEM;
            return -1;
        }
        block[0] = (uint32_t)id;
        return 0;
    }
    case ZVKMEM_SEM_FREE: return semFree(argument);
    case ZVKMEM_SEM_POST: return semGive(argument);
    case ZVKMEM_SEM_WAIT: releaseBeforeSleep(); return semTake(argument, true);
    case ZVKMEM_SEM_TRYWAIT: return semTake(argument, false);
    case ZVKMEM_SEM_FLUSH: return semFlush(argument);
    case ZVKMEM_SDISABLE:
    case ZVKMEM_SRESTORE: return 0;
    case ZVKMEM_TASKLOCK_WORD: registerLockWord((uint32_t)argument); return 0;
    case ZVKMEM_MANAGER_PID: g_managerPid = argument; return 0;
    case ZVKMEM_TASKLOCK_TAKE: taskLockTake(); return 0;
    case ZVKMEM_TASKLOCK_RAISE: taskLockRaise(); return 0;
    case ZVKMEM_THREAD_ATTACH: threadAttach(); return 0;
    case ZVKMEM_THREAD_DETACH: threadDetach(); return 0;
    case ZVKMEM_THREAD_PRIORITY: return threadPriority(block);
    case ZVKMEM_WAIT_BEGIN: waitBegin(); return 0;
    case ZVKMEM_WAIT_END: waitEnd(); return 0;
    case ZVKMEM_TASKLOCK_GIVE: taskLockRelease(false); return 0;
    case ZVKMEM_PROBE_ADDR: {
        uint32_t word;
        struct iovec local = {&word, sizeof word};
        struct iovec remote = {(void *)(uintptr_t)block[0], sizeof word};
        block[1] = process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == (ssize_t)sizeof word ? 0 : 1;
        return 0;
    }
    default: errno = EINVAL; return -1;
    }
}

} // namespace

void hostMemInit(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork(nullptr, nullptr, forgetTid);
        g_physFd = memfd_create("zvk-physical", MFD_CLOEXEC);
        if (g_physFd >= 0 && ftruncate(g_physFd, kPhysSize) != 0) {
            close(g_physFd);
            g_physFd = -1;
        }
        static const ZvkHostDriver zvkMem = {nullptr, nullptr, nullptr, nullptr, zvkMemIoctl, nullptr};
        static const ZvkHostDriver devMem = {nullptr, nullptr, nullptr, nullptr, nullptr, devMemMap};
        zvkhostRegisterDriver(ZVKMEM_PATH, &zvkMem, nullptr);
        zvkhostRegisterDriver("/dev/mem", &devMem, nullptr);
    });
}

extern "C" int zvkhostLiveSemaphores(void) { return g_semLive.load(); }
extern "C" int zvkhostTaskLockHolder(void) { return g_tlOwner.load(); }

extern "C" int zvkhostSemaphoreSleepers(int id)
{
    HostSem *s = semFromId(id);
    if (s == nullptr)
        return -1;
    return s->count.load() > 0 ? 0 : s->sleepers.load();
}
// A bus master's access to physical memory: only inside what was handed out.
static bool physRange(uint32_t physical, uint32_t length)
{
    uint32_t next = g_physNext.load();
    return g_physFd >= 0 && physical >= kPhysBase && physical - kPhysBase <= next &&
           length <= next - (physical - kPhysBase);
}

// The bus master's view of physical memory, mapped a megabyte at a time on first use.
static const uint32_t kViewSize = 1u << 20;
static std::atomic<uint8_t *> g_physView[kPhysSize / kViewSize];

static uint8_t *physView(uint32_t offset)
{
    std::atomic<uint8_t *> &slot = g_physView[offset / kViewSize];
    uint8_t *view = slot.load(std::memory_order_acquire);
    if (view != nullptr)
        return view;
    void *p =
        mmap(nullptr, kViewSize, PROT_READ | PROT_WRITE, MAP_SHARED, g_physFd, (off_t)(offset & ~(kViewSize - 1)));
    if (p == MAP_FAILED)
        return nullptr;
    if (!slot.compare_exchange_strong(view, (uint8_t *)p)) {
        munmap(p, kViewSize);
        return view;
    }
    return (uint8_t *)p;
}

// Copies between physical memory and the caller's bytes (through the file where a view
// cannot be mapped).
static int physCopy(uint32_t physical, uint8_t *bytes, uint32_t length, bool toPhysical)
{
    if (!physRange(physical, length))
        return -1;
    for (uint32_t offset = physical - kPhysBase; length > 0;) {
        uint32_t n = kViewSize - offset % kViewSize;
        if (n > length)
            n = length;
        uint8_t *view = physView(offset);
        if (view != nullptr && toPhysical)
            memcpy(view + offset % kViewSize, bytes, n);
        else if (view != nullptr)
            memcpy(bytes, view + offset % kViewSize, n);
        else if ((toPhysical ? pwrite(g_physFd, bytes, n, (off_t)offset) : pread(g_physFd, bytes, n, (off_t)offset)) !=
                 (ssize_t)n)
            return -1;
        offset += n;
        bytes += n;
        length -= n;
    }
    return 0;
}

extern "C" int zvkhostPhysRead(uint32_t physical, void *out, uint32_t length)
{
    return physCopy(physical, (uint8_t *)out, length, false);
}

extern "C" int zvkhostPhysWrite(uint32_t physical, const void *in, uint32_t length)
{
    return physCopy(physical, (uint8_t *)in, length, true);
}

extern "C" void zvkhostWaitBegin(void) { waitBegin(); }
extern "C" void zvkhostWaitEnd(void) { waitEnd(); }
extern "C" unsigned zvkhostWaitCount(void) { return g_waitsEntered.load(std::memory_order_relaxed); }
extern "C" unsigned zvkhostGateWaits(void) { return g_gateWaits.load(std::memory_order_relaxed); }
extern "C" void zvkhostWakeWhenRunnable(void (*wake)(void *), void *arg) { wakeWhenRunnable(wake, arg); }
