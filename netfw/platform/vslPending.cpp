// Not yet built: the entries of later modules that start-up, the host thread layer, the
// containers, the text services, the device layer, the descriptor layer and the message queues
// call. Each does the least its callers need and is replaced here by the real module.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "ezvHost.h"
#include "iosLib.h"
#include "vslPending.h"
#include "vslPlatform.h"

extern "C" {

int semVslLibInit(void) { return 0; }

// The heap is the firmware's own later; until then start-up places the task-lock word in a
// small region of host memory of the same kind.
int zvklibMemInit(void)
{
    static int done;
    if (done)
        return 0;
    static uint32_t size = 4096;
    char *base = (char *)ezvMemoryAllocate(size, 1);
    if (base != nullptr && base != (char *)-1) {
        init_taskLock(base, &size);
        done = 1;
    }
    return 0;
}

int taskLibInit(void) { return 0; }
int wdLibInit(void) { return 0; }
int mfginfoInit(void) { return 0; }

int zvStartup(void) { return 0; }

void *VANTOR_malloc(uint32_t size) { return malloc(size); }
void VANTOR_free(void *block) { free(block); }

void taskLockStats(void) {}
void i(void) {}

// The task's own end (the C library's name; firmware objects call it as their exit).
void exit(int) noexcept
{
    ezvTaskDelete(0);
    for (;;)
        pthread_exit(nullptr);
}

int address_to_symbol(void *address, char *text)
{
    Dl_info info;
    if (dladdr(address, &info) != 0 && info.dli_sname != nullptr) {
        strcpy(text, info.dli_sname);
        return (int)((char *)address - (char *)info.dli_saddr);
    }
    strcpy(text, "unknown");
    return -1;
}

// ---------------------------------------------------------------- task library

int taskIdSelf(void) { return (int)ezvTaskIdSelf(); }
int taskSuspend(int tid) { return ezvTaskSuspend((pthread_t)tid); }

// The task lock nests per thread; only the outermost take and give reach the lock word.
static __thread int t_lockCount;
static __thread int t_lockTrack;

int taskLock(void)
{
    if (t_lockCount == 0) {
        static __thread int pid;
        if (pid == 0)
            pid = ezvGetThreadId();
        ezvTaskLock(&pid);
    }
    t_lockCount++;
    t_lockTrack++;
    return 0;
}

int taskUnlock(void)
{
    if (t_lockCount == 0)
        return -1;
    t_lockTrack--;
    if (--t_lockCount == 0)
        ezvTaskUnlock();
    return 0;
}

int taskReleaseLock(void)
{
    int depth = t_lockCount;
    if (depth == 0)
        return 0;
    while (t_lockCount > 0)
        taskUnlock();
    t_lockTrack = depth;
    return 1;
}

int taskRelock(void)
{
    int depth = t_lockTrack;
    t_lockTrack = 0;
    for (int k = 0; k < depth; k++)
        taskLock();
    return 0;
}

int taskDelay(int ticks)
{
    taskReleaseLock();
    ezvTaskDelay(ticks);
    taskRelock();
    return 0;
}

// Each task's errno is its host thread's; other tasks' words are not reachable yet.
int *taskErrno(int tid)
{
    static int elsewhere;
    if (tid == 0 || tid == taskIdSelf())
        return &errno;
    return &elsewhere;
}

const char *taskName(int tid)
{
    static __thread char name[32];
    if (tid != 0 && tid != taskIdSelf())
        return "";
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        name[0] = 0;
    return name;
}

int taskDeleteHookAdd(void (*)(int)) { return 0; }

int ioGlobalStdGet(int index) { return index >= 0 && index <= 2 ? index : -1; }

// ---------------------------------------------------------------- semaphore library

static SEM_ID fromHost(int id) { return id == -1 ? nullptr : (SEM_ID)(intptr_t)id; }

SEM_ID semBCreate(int, int initialState) { return fromHost(ezvSemCreate(initialState)); }
SEM_ID semMCreate(int) { return fromHost(ezvSemMCreate(1)); }
SEM_ID semCCreate(int, int initialCount) { return fromHost(ezvSemCCreate(initialCount)); }

int semTake(SEM_ID semaphore, int ticks)
{
    if (semaphore == nullptr)
        return -1;
    int rc;
    if (ticks == 0) {
        rc = ezvSemTake((int)(intptr_t)semaphore, 0);
    } else {
        taskReleaseLock();
        rc = ezvSemTake((int)(intptr_t)semaphore, (uint32_t)ticks);
        int saved = errno;
        taskRelock();
        errno = saved;
    }
    if (rc == 0)
        return 0;
    errno = rc == -20 ? 0x3d0004 : 0x3d0001;
    return -1;
}

int semGive(SEM_ID semaphore)
{
    if (semaphore == nullptr || ezvSemGive((int)(intptr_t)semaphore) != 0) {
        errno = 0x3d0001;
        return -1;
    }
    return 0;
}

int semDelete(SEM_ID semaphore)
{
    if (semaphore == nullptr)
        return -1;
    return ezvSemDestroy((int)(intptr_t)semaphore);
}

// ---------------------------------------------------------------- watchdog timers

struct WdogStandIn {
    WdogStandIn *next;
    void (*routine)(int);
    int parameter;
    uint32_t due;  // tick of expiry
    int active;
};

static pthread_mutex_t wdLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static WdogStandIn *wdAll;
static pthread_once_t wdStarted = PTHREAD_ONCE_INIT;

// Looks at the timers once a tick, on the host clock.
static void wdThread(int)
{
    for (;;) {
        ezvTaskDelay(1);
        uint32_t now = ezvTickGet();
        // One expired timer at a time: a routine may start, cancel or delete timers.
        for (;;) {
            pthread_mutex_lock(&wdLock);
            WdogStandIn *due = wdAll;
            while (due != nullptr && !(due->active && (int32_t)(now - due->due) >= 0))
                due = due->next;
            if (due == nullptr) {
                pthread_mutex_unlock(&wdLock);
                break;
            }
            due->active = 0;
            due->routine(due->parameter);
            pthread_mutex_unlock(&wdLock);
        }
    }
}

static void wdStart0(void) { ezvTaskSpawn("WDog", 20, 0, 16384, wdThread, 0); }

WDOG_ID wdCreate(void)
{
    pthread_once(&wdStarted, wdStart0);
    WdogStandIn *t = (WdogStandIn *)calloc(1, sizeof *t);
    if (t == nullptr)
        return nullptr;
    pthread_mutex_lock(&wdLock);
    t->next = wdAll;
    wdAll = t;
    pthread_mutex_unlock(&wdLock);
    return t;
}

int wdStart(WDOG_ID timer, int ticks, void (*routine)(int), int parameter)
{
    if (timer == nullptr)
        return -1;
    pthread_mutex_lock(&wdLock);
    timer->routine = routine;
    timer->parameter = parameter;
    timer->due = ezvTickGet() + (uint32_t)(ticks < 0 ? 0 : ticks);
    timer->active = 1;
    pthread_mutex_unlock(&wdLock);
    return 0;
}

int wdCancel(WDOG_ID timer)
{
    if (timer == nullptr)
        return -1;
    pthread_mutex_lock(&wdLock);
    int was = timer->active;
    timer->active = 0;
    pthread_mutex_unlock(&wdLock);
    return was ? 0 : -1;
}

int wdDelete(WDOG_ID timer)
{
    if (timer == nullptr)
        return -1;
    pthread_mutex_lock(&wdLock);
    int was = timer->active;
    for (WdogStandIn **p = &wdAll; *p != nullptr; p = &(*p)->next)
        if (*p == timer) {
            *p = timer->next;
            break;
        }
    pthread_mutex_unlock(&wdLock);
    free(timer);
    return was ? 0 : -1;
}

// ---------------------------------------------------------------- weak stand-ins

#define VSL_WEAK __attribute__((weak))

VSL_WEAK int dmCreateUint32(uint32_t, DmGetFunc, DmSetFunc, DmValidateFunc, uint32_t, void *, uint32_t) { return -1; }
VSL_WEAK int dmGetUint32(uint32_t, uint32_t *, uint32_t) { return -1; }
VSL_WEAK int dmSetUint32(uint32_t, uint32_t, uint32_t) { return -1; }

// Backplane stand-ins until the memory partitions and the board support land.
VSL_WEAK void *cacheDmaMalloc(uint32_t size) { return aligned_alloc(16, (size + 15) & ~15u); }
VSL_WEAK void cacheDmaFree(void *block) { free(block); }
VSL_WEAK void sysBoardHalt(uint16_t value)
{
    printf("board halt 0x%x: card stopped\n", (unsigned)value);
    fflush(stdout);
    ezvTaskDelete(0);
    for (;;)
        pthread_exit(nullptr);
}
VSL_WEAK int dmGetDefault(void *context, void *buffer, uint32_t, uint32_t, uint32_t index)
{
    if (index != 0 || context == nullptr || buffer == nullptr)
        return -1;
    memcpy(buffer, context, 4);
    return 0;
}
VSL_WEAK int dmSetDefault(void *context, const void *value, uint32_t, uint32_t, uint32_t index)
{
    if (index != 0 || context == nullptr || value == nullptr)
        return -1;
    memcpy(context, value, 4);
    return 0;
}
VSL_WEAK int statusWarn(uint32_t, uint32_t, uint32_t) { return -1; }
VSL_WEAK int qvDataGet(uint32_t, int, void *, int) { return -1; }
VSL_WEAK int qvDataSet(uint32_t, int, const void *, int) { return -1; }
VSL_WEAK int tmSet(void *, tmSessionObject_t *) { return (int)0x9000000fu; }
VSL_WEAK int tmGet(void *, tmSessionObject_t *) { return (int)0x9000000fu; }
VSL_WEAK int pmlAccessGet(const uint32_t *, int, int, void *, int, uint32_t, int) { return -1; }

// Firmware dates of the manufacturing information: until they are kept, every start counts
// as the same build (0) and storing the date succeeds.
extern "C" VSL_WEAK int zvkDowngradeUpgradeCheck(void) { return 0; }
extern "C" VSL_WEAK int zvkSyncDates(void) { return 0; }

VSL_WEAK int sysPartitionSearch(void)
{
    printf("sysPartitionSearch stubbed out!\n");
    return 0;
}

VSL_WEAK int qvBSDGetpeername(int descriptor, struct sockaddr *address, int *length)
{
    if (address == nullptr || length == nullptr) {
        errno = 22;
        return -1;
    }
    socklen_t n = (socklen_t)*length;
    int rc = getpeername(descriptor, address, &n);
    *length = (int)n;
    return rc;
}

VSL_WEAK const char *qvBSDInet_ntop(int family, const void *address, char *text, int size)
{
    return inet_ntop(family, address, text, (socklen_t)size);
}

VSL_WEAK int qvNetGetPeerName(void *, struct sockaddr *, int *) { return (int)0x80000004u; }

// The network stack's host lookup: the host's resolver, IPv4 only (weak: a test may supply its
// own, the host table replaces it).
VSL_WEAK int hostGetByName(char *name)
{
    if (name == nullptr)
        return -1;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return -1;
    int address = (int)((struct sockaddr_in *)found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

}  // extern "C"
