// The select library: registrations through the descriptors' select control, a host-side
// wake-up descriptor per waiting task, and poll over it and the watched host descriptors.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "selectLib.h"

#include "rtosKernel.h"

namespace {

// The descriptor layer and task library the select library runs on.
const RtosKernel &kernel() { return *rtosKernel(); }

const int kEbadf = 9;
const int kEinval = 22;
const int kTableFds = RTOS_KERNEL_FDS;

struct HostWatch {
    int hostFd;
    int fd;
    int type;
};

// A kept registration: the host descriptor and the generation of the descriptor it was made on.
struct KeptWatch {
    int hostFd;
    unsigned generation;
};

std::atomic<unsigned> g_registrations, g_unregistrations, g_keptWatches, g_waits, g_calls, g_wakeups;

} // namespace

struct SelContext {
    pthread_mutex_t lock;
    int wakeFd; // eventfd: written by selWakeup
    int alarmFd; // signalfd of SIGALRM: the time-out of a wait
    pthread_t owner;
    bool inUse;
    int taskId;
    uint32_t serial;
    bool waiting;
    int words; // of the sets below in use
    uint32_t want[2][SEL_SET_WORDS];
    uint32_t registered[2][SEL_SET_WORDS];
    uint32_t ready[2][SEL_SET_WORDS];
    int readyCount;
    HostWatch *watch;
    int watchCount;
    int watchSpace;
    struct pollfd *fds; // the poll list of a wait, kept for the next call
    int fdsSpace;
    bool waitedLast; // the last call had to wait (owner only)
    // Registrations that are only a host watch (selHostFdKeep) hold nothing in the device once
    // unselected: they are kept from one call to the next, with the host descriptor and the descriptor's
    // generation, and used again while the descriptor is the same open one.
    uint32_t keepable[2][SEL_SET_WORDS]; // registered so in this call
    uint32_t kept[2][SEL_SET_WORDS]; // owner only
    // Two entries per descriptor number (read, write), made on a task's first kept watch and
    // grown to the highest number kept (most tasks keep none).
    KeptWatch *keptTable;
    int keptSpace;
    unsigned registeringGeneration; // of the descriptor whose select control runs now
    // The generation of each descriptor registered in this call: one closed since (and maybe
    // opened again as another) gets no unselect, its node went with the close.
    unsigned registeredGeneration[kTableFds];
    SelStats own; // the counts of this context's calls (the counters under it)
    SelContext *nextAll;
};

namespace {

pthread_mutex_t g_contextsLock = PTHREAD_MUTEX_INITIALIZER;
SelContext *g_contexts; // every context ever made; none is freed, free ones are reused
pthread_key_t g_key;
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
__thread SelContext *t_context;
int g_initialised;

bool testBit(const uint32_t *set, int fd) { return (set[fd >> 5] >> (fd & 31)) & 1u; }
void setBit(uint32_t *set, int fd) { set[fd >> 5] |= 1u << (fd & 31); }
void clearBit(uint32_t *set, int fd) { set[fd >> 5] &= ~(1u << (fd & 31)); }

// Under the context's lock.
void markReady(SelContext *c, int fd, int type)
{
    if (fd < 0 || fd >= c->words * 32 || (type != SELREAD && type != SELWRITE))
        return;
    if (!testBit(c->want[type], fd) || testBit(c->ready[type], fd))
        return;
    setBit(c->ready[type], fd);
    c->readyCount++;
}

SEL_WAKEUP_NODE nodeOf(SelContext *c, uint32_t serial, int fd, int type)
{
    SEL_WAKEUP_NODE node;
    memset(&node, 0, sizeof node);
    node.context = c;
    node.serial = serial;
    node.taskId = c->taskId;
    node.fd = fd;
    node.type = type;
    return node;
}

// Drops the registrations in the given sets, as made by the select call of that serial.
void unregister(SelContext *c, uint32_t serial, const uint32_t (*sets)[SEL_SET_WORDS], int words)
{
    unsigned (*generationOf)(int) = kernel().fdGeneration;
    for (int type = SELREAD; type <= SELWRITE; type++)
        for (int w = 0; w < words; w++)
            for (uint32_t bits = sets[type][w]; bits != 0; bits &= bits - 1) {
                int fd = w * 32 + __builtin_ctz(bits);
                if (generationOf != nullptr && generationOf(fd) != c->registeredGeneration[fd])
                    continue;
                SEL_WAKEUP_NODE node = nodeOf(c, serial, fd, type);
                g_unregistrations.fetch_add(1, std::memory_order_relaxed);
                c->own.unregistrations++;
                kernel().fdIoctl(fd, SEL_FIOUNSELECT, (int)(intptr_t)&node);
            }
}

// A task that leaves select without ending its call (deleted, or its thread ended) must not
// leave devices holding its nodes.
void abandon(SelContext *c)
{
    uint32_t sets[2][SEL_SET_WORDS];
    pthread_mutex_lock(&c->lock);
    bool waiting = c->waiting;
    uint32_t serial = c->serial;
    int words = c->words;
    if (waiting) {
        memcpy(sets, c->registered, sizeof sets);
        memset(c->registered, 0, sizeof c->registered);
        c->waiting = false;
    }
    pthread_mutex_unlock(&c->lock);
    if (waiting)
        unregister(c, serial, sets, words);
}

// A task ended while it waited (deleted tasks are cancelled in their wait).
void cancelledInWait(void *value) { abandon((SelContext *)value); }

void threadEnded(void *value)
{
    SelContext *c = (SelContext *)value;
    if (c == nullptr)
        return;
    pthread_mutex_lock(&c->lock);
    bool waiting = c->waiting;
    pthread_mutex_unlock(&c->lock);
    if (waiting)
        abandon(c);
    pthread_mutex_lock(&g_contextsLock);
    memset(c->kept, 0, sizeof c->kept);
    c->inUse = false;
    c->owner = 0;
    c->taskId = 0;
    pthread_mutex_unlock(&g_contextsLock);
}

// An alarm that rings after its wait has ended (between the wake-up and the disarm) is left
// pending and goes to its handler as the thread's mask is restored; a process that has set
// none gets one that does nothing, as the default would end it. Checked once per context.
void onLateAlarm(int) {}

void ensureAlarmHandler(void)
{
    struct sigaction sa;
    if (sigaction(SIGALRM, nullptr, &sa) != 0 || (sa.sa_flags & SA_SIGINFO) || sa.sa_handler != SIG_DFL)
        return;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onLateAlarm; // no restart, as a timed wait's alarm
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
}

void makeKey(void) { pthread_key_create(&g_key, threadEnded); }

SelContext *contextSelf(void)
{
    if (t_context != nullptr)
        return t_context;
    pthread_once(&g_keyOnce, makeKey);
    pthread_mutex_lock(&g_contextsLock);
    SelContext *c = g_contexts;
    while (c != nullptr && c->inUse)
        c = c->nextAll;
    if (c == nullptr) {
        c = (SelContext *)kernel().allocZeroed(1, sizeof *c);
        if (c != nullptr) {
            sigset_t alarm;
            sigemptyset(&alarm);
            sigaddset(&alarm, SIGALRM);
            pthread_mutex_init(&c->lock, nullptr);
            c->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            c->alarmFd = signalfd(-1, &alarm, SFD_NONBLOCK | SFD_CLOEXEC);
            if (c->wakeFd < 0 || c->alarmFd < 0) {
                pthread_mutex_unlock(&g_contextsLock);
                // The host's close (the firmware has a close of its own).
                if (c->wakeFd >= 0)
                    syscall(SYS_close, c->wakeFd);
                if (c->alarmFd >= 0)
                    syscall(SYS_close, c->alarmFd);
                pthread_mutex_destroy(&c->lock);
                kernel().release(c);
                return nullptr;
            }
            c->nextAll = g_contexts;
            g_contexts = c;
        }
    }
    if (c != nullptr) {
        c->inUse = true;
        c->owner = pthread_self();
        c->taskId = kernel().taskIdSelf();
        ensureAlarmHandler();
    }
    pthread_mutex_unlock(&g_contextsLock);
    if (c != nullptr) {
        pthread_setspecific(g_key, c);
        t_context = c;
    }
    return c;
}

// The context's poll list with room for count entries (grown, never shrunk: a task selects
// over much the same descriptors each time); null when the heap has no room.
struct pollfd *pollList(SelContext *c, int count)
{
    if (count > c->fdsSpace) {
        int space = count < 16 ? 16 : count;
        struct pollfd *grown = (struct pollfd *)kernel().allocZeroed((size_t)space, sizeof *grown);
        if (grown == nullptr)
            return nullptr;
        if (c->fds != nullptr)
            kernel().release(c->fds);
        c->fds = grown;
        c->fdsSpace = space;
    }
    return c->fds;
}

// One read takes the whole count.
void drainWake(SelContext *c)
{
    eventfd_t value;
    eventfd_read(c->wakeFd, &value);
}

// Takes a pending SIGALRM of the calling thread; true when there was one.
bool takeAlarm(void)
{
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    struct timespec zero = {0, 0};
    return sigtimedwait(&alarm, nullptr, &zero) == SIGALRM;
}

// Waits for a wake-up, a watched host descriptor or the alarm. Returns false once timed out.
bool waitOnce(SelContext *c, struct pollfd *fds, int count, bool block, bool timed)
{
    fds[0].fd = c->wakeFd;
    fds[0].events = POLLIN;
    fds[1].fd = timed ? c->alarmFd : -1;
    fds[1].events = POLLIN;
    for (int k = 0; k < c->watchCount; k++) {
        fds[2 + k].fd = c->watch[k].hostFd;
        fds[2 + k].events = c->watch[k].type == SELREAD ? POLLIN : POLLOUT;
        fds[2 + k].revents = 0;
    }
    int rc;
    if (block) {
        g_waits.fetch_add(1, std::memory_order_relaxed);
        c->own.waits++;
        kernel().taskReleaseLock();
        pthread_cleanup_push(cancelledInWait, c);
        rc = poll(fds, (nfds_t)count, -1);
        pthread_cleanup_pop(0);
        int saved = errno;
        kernel().taskRelock();
        errno = saved;
    } else {
        rc = poll(fds, (nfds_t)count, 0);
    }
    if (rc <= 0)
        return true; // nothing, or a signal: the caller looks again
    if (fds[0].revents & POLLIN)
        drainWake(c);
    pthread_mutex_lock(&c->lock);
    for (int k = 0; k < c->watchCount; k++) {
        short ready = c->watch[k].type == SELREAD ? (POLLIN | POLLHUP | POLLERR | POLLNVAL)
                                                  : (POLLOUT | POLLHUP | POLLERR | POLLNVAL);
        if (fds[2 + k].revents & ready)
            markReady(c, c->watch[k].fd, c->watch[k].type);
    }
    pthread_mutex_unlock(&c->lock);
    if (timed && (fds[1].revents & POLLIN) && takeAlarm())
        return false;
    return true;
}

// Under the context's lock: one more host descriptor for the waits of this call.
bool addWatch(SelContext *c, int hostFd, int fd, int type)
{
    if (c->watchCount == c->watchSpace) {
        int space = c->watchSpace ? c->watchSpace * 2 : 16;
        HostWatch *grown = (HostWatch *)kernel().resize(c->watch, sizeof(HostWatch) * (size_t)space);
        if (grown == nullptr)
            return false;
        c->watch = grown;
        c->watchSpace = space;
    }
    c->watch[c->watchCount++] = HostWatch{hostFd, fd, type};
    return true;
}

int watchHost(const SEL_WAKEUP_NODE *node, int hostFd, bool keep)
{
    if (node == nullptr || node->context == nullptr || hostFd < 0) {
        kernel().errnoSet(kEinval);
        return -1;
    }
    SelContext *c = node->context;
    pthread_mutex_lock(&c->lock);
    int rc = -1;
    if (c->waiting && c->serial == node->serial && addWatch(c, hostFd, node->fd, node->type)) {
        rc = 0;
        int slot = node->fd * 2 + node->type;
        if (keep && node->fd >= 0 && node->fd < kTableFds && (node->type == SELREAD || node->type == SELWRITE)) {
            if (slot >= c->keptSpace) {
                int space = (node->fd + 16) * 2;
                KeptWatch *grown = (KeptWatch *)kernel().resize(c->keptTable, sizeof(KeptWatch) * (size_t)space);
                if (grown != nullptr) {
                    c->keptTable = grown;
                    c->keptSpace = space;
                }
            }
            if (slot < c->keptSpace) {
                setBit(c->keepable[node->type], node->fd);
                c->keptTable[slot] = KeptWatch{hostFd, c->registeringGeneration};
            }
        }
    }
    pthread_mutex_unlock(&c->lock);
    if (rc != 0)
        kernel().errnoSet(kEinval);
    return rc;
}

} // namespace

extern "C" {

int selectInit(int)
{
    pthread_once(&g_keyOnce, makeKey);
    g_initialised = 1;
    return 0;
}

int selTaskDeleteHookAdd(void) { return kernel().taskDeleteHookAdd(selTaskDeleteHook); }

void selTaskDeleteHook(int taskId)
{
    if (taskId == 0)
        return;
    SelContext *found = nullptr;
    pthread_mutex_lock(&g_contextsLock);
    for (SelContext *c = g_contexts; c != nullptr && found == nullptr; c = c->nextAll)
        if (c->inUse && c->taskId == taskId)
            found = c;
    pthread_mutex_unlock(&g_contextsLock);
    if (found != nullptr)
        abandon(found);
}

int selWakeupType(const SEL_WAKEUP_NODE *node) { return node != nullptr ? node->type : -1; }

void selWakeup(SEL_WAKEUP_NODE *node)
{
    if (node == nullptr || node->context == nullptr)
        return;
    SelContext *c = node->context;
    // A device that is ready as its select registers it wakes the selecting task itself: that
    // task is not in its wait, and looks at the ready count before it waits.
    bool self = c == t_context;
    pthread_mutex_lock(&c->lock);
    bool wake = false;
    if (c->waiting && c->serial == node->serial) {
        int before = c->readyCount;
        markReady(c, node->fd, node->type);
        wake = c->readyCount != before && !self;
        if (wake)
            c->own.wakeups++;
    }
    pthread_mutex_unlock(&c->lock);
    if (wake) {
        g_wakeups.fetch_add(1, std::memory_order_relaxed);
        eventfd_write(c->wakeFd, 1);
    }
}

int selHostFdWatch(const SEL_WAKEUP_NODE *node, int hostFd) { return watchHost(node, hostFd, false); }

int selHostFdKeep(const SEL_WAKEUP_NODE *node, int hostFd) { return watchHost(node, hostFd, true); }

void selTaskStatsGet(SelStats *out)
{
    SelContext *c = contextSelf();
    if (out == nullptr)
        return;
    *out = SelStats{0, 0, 0, 0, 0, 0};
    if (c != nullptr) {
        pthread_mutex_lock(&c->lock);
        *out = c->own;
        pthread_mutex_unlock(&c->lock);
    }
}

void selStatsGet(SelStats *out)
{
    if (out == nullptr)
        return;
    out->registrations = g_registrations.load(std::memory_order_relaxed);
    out->unregistrations = g_unregistrations.load(std::memory_order_relaxed);
    out->keptWatches = g_keptWatches.load(std::memory_order_relaxed);
    out->waits = g_waits.load(std::memory_order_relaxed);
    out->calls = g_calls.load(std::memory_order_relaxed);
    out->wakeups = g_wakeups.load(std::memory_order_relaxed);
}

int select(int width, fd_set *readSet, fd_set *writeSet, fd_set *exceptSet, struct timeval *timeout)
{
    if (width < 0 || width > SEL_MAX_WIDTH || (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0))) {
        kernel().errnoSet(kEinval);
        return -1;
    }
    SelContext *c = contextSelf();
    if (c == nullptr) {
        kernel().errnoSet(kEinval);
        return -1;
    }
    int words = (width + 31) / 32;
    uint32_t *sets[2] = {(uint32_t *)readSet, (uint32_t *)writeSet};

    pthread_mutex_lock(&c->lock);
    uint32_t serial = ++c->serial;
    g_calls.fetch_add(1, std::memory_order_relaxed);
    c->own.calls++;
    c->waiting = true;
    c->words = words;
    c->readyCount = 0;
    c->watchCount = 0;
    memset(c->want, 0, sizeof c->want);
    memset(c->registered, 0, sizeof c->registered);
    memset(c->ready, 0, sizeof c->ready);
    memset(c->keepable, 0, sizeof c->keepable);
    for (int type = SELREAD; type <= SELWRITE; type++)
        if (sets[type] != nullptr)
            for (int w = 0; w < words; w++) {
                uint32_t bits = sets[type][w];
                if (w == words - 1 && (width & 31) != 0)
                    bits &= (1u << (width & 31)) - 1;
                c->want[type][w] = bits;
            }
    pthread_mutex_unlock(&c->lock);
    // A wake-up left from an earlier call is taken by the first look below.

    int failure = 0;
    unsigned (*generationOf)(int) = kernel().fdGeneration;
    for (int type = SELREAD; type <= SELWRITE && failure == 0; type++)
        for (int w = 0; w < words && failure == 0; w++)
            for (uint32_t bits = c->want[type][w]; bits != 0 && failure == 0; bits &= bits - 1) {
                int fd = w * 32 + __builtin_ctz(bits);
                if (fd >= kTableFds || kernel().fdValue(fd) == -1) {
                    failure = kEbadf;
                    break;
                }
                unsigned generation = generationOf != nullptr ? generationOf(fd) : 0;
                if (generationOf != nullptr && testBit(c->kept[type], fd)) {
                    const KeptWatch &k = c->keptTable[fd * 2 + type];
                    if (k.generation == generation) {
                        pthread_mutex_lock(&c->lock);
                        bool added = addWatch(c, k.hostFd, fd, type);
                        pthread_mutex_unlock(&c->lock);
                        if (!added) {
                            failure = kEinval;
                            break;
                        }
                        g_keptWatches.fetch_add(1, std::memory_order_relaxed);
                        c->own.keptWatches++;
                        continue;
                    }
                    clearBit(c->kept[type], fd); // closed since: another descriptor now
                }
                SEL_WAKEUP_NODE node = nodeOf(c, serial, fd, type);
                c->registeringGeneration = generation;
                g_registrations.fetch_add(1, std::memory_order_relaxed);
                c->own.registrations++;
                int rc = kernel().fdIoctl(fd, SEL_FIOSELECT, (int)(intptr_t)&node);
                if (rc < 0) {
                    failure = kernel().errnoGet() != 0 ? kernel().errnoGet() : kEbadf;
                    break;
                }
                pthread_mutex_lock(&c->lock);
                setBit(c->registered[type], fd);
                c->registeredGeneration[fd] = generation;
                if (rc > 0)
                    markReady(c, fd, type);
                pthread_mutex_unlock(&c->lock);
            }

    bool timed = false, heldBefore = false;
    sigset_t alarm, previous;
    if (failure == 0) {
        bool zero = timeout != nullptr && timeout->tv_sec == 0 && timeout->tv_usec == 0;
        int count = 2 + c->watchCount;
        struct pollfd *fds = pollList(c, count);
        if (fds == nullptr) {
            failure = kEinval;
        } else {
            // Host descriptors are looked at even when a device is ready already. A first
            // look without waiting also spares a call that finds one ready its alarm; it is
            // left out after a call that had to wait (a task that waits each time, as one
            // answering a peer request by request does, would find nothing in it), as the
            // wait itself returns at once for a descriptor that is ready.
            pthread_mutex_lock(&c->lock);
            bool devicesReady = c->readyCount > 0;
            pthread_mutex_unlock(&c->lock);
            bool waited = false;
            if (zero || devicesReady || !c->waitedLast)
                waitOnce(c, fds, count, false, false);
            for (;;) {
                pthread_mutex_lock(&c->lock);
                bool ready = c->readyCount > 0;
                pthread_mutex_unlock(&c->lock);
                if (ready || zero)
                    break;
                if (timeout != nullptr && !timed) {
                    // Only a call that waits sets its time-out, which runs on the card's
                    // clock: the thread's alarm, taken through a signalfd while SIGALRM is
                    // held back.
                    sigemptyset(&alarm);
                    sigaddset(&alarm, SIGALRM);
                    pthread_sigmask(SIG_BLOCK, &alarm, &previous);
                    // Only while the caller held it back can an alarm be pending already.
                    heldBefore = sigismember(&previous, SIGALRM) == 1;
                    if (heldBefore)
                        takeAlarm();
                    struct itimerval it;
                    memset(&it, 0, sizeof it);
                    it.it_value.tv_sec = timeout->tv_sec + timeout->tv_usec / 1000000;
                    it.it_value.tv_usec = timeout->tv_usec % 1000000;
                    setitimer(ITIMER_REAL, &it, nullptr);
                    timed = true;
                }
                waited = true;
                if (!waitOnce(c, fds, count, true, timed))
                    break;
            }
            c->waitedLast = waited;
        }
        if (timed) {
            struct itimerval off;
            memset(&off, 0, sizeof off);
            setitimer(ITIMER_REAL, &off, nullptr);
            if (heldBefore)
                takeAlarm(); // else one that rang before the disarm goes to its handler now
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    }

    uint32_t registered[2][SEL_SET_WORDS];
    pthread_mutex_lock(&c->lock);
    bool stillOurs = c->waiting; // the task-delete hook may have dropped the registrations
    c->waiting = false;
    // A kept watch is still dropped from the device once, at the end of the call that made
    // it: the descriptor layer holds one node per open descriptor until it is unselected, and
    // a node left there would be handed to the next task that selects the descriptor.
    if (stillOurs && generationOf != nullptr)
        for (int type = SELREAD; type <= SELWRITE; type++)
            for (int w = 0; w < words; w++)
                c->kept[type][w] |= c->registered[type][w] & c->keepable[type][w];
    memcpy(registered, c->registered, sizeof registered);
    memset(c->registered, 0, sizeof c->registered);
    int result = c->readyCount;
    pthread_mutex_unlock(&c->lock);
    if (stillOurs)
        unregister(c, serial, registered, words);

    if (failure != 0) {
        kernel().errnoSet(failure);
        return -1;
    }
    for (int type = SELREAD; type <= SELWRITE; type++)
        if (sets[type] != nullptr)
            for (int w = 0; w < words; w++)
                sets[type][w] = c->ready[type][w];
    if (exceptSet != nullptr)
        memset(exceptSet, 0, (size_t)words * 4);
    return result;
}

} // extern "C"
