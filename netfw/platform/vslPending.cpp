// Not yet built: the entries of later modules that start-up, the host thread layer and the
// containers call. Each does the least its caller needs and is replaced here by the real module.
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ezvHost.h"
#include "vslPending.h"
#include "vslPlatform.h"

extern "C" {

int semVslLibInit(void) { return 0; }

// The heap is the firmware's own later; until then start-up places the task-lock word in a
// small region of host memory of the same kind.
int zvklibMemInit(void)
{
    static uint32_t size = 4096;
    char *base = (char *)ezvMemoryAllocate(size, 1);
    if (base != nullptr && base != (char *)-1)
        init_taskLock(base, &size);
    return 0;
}

int vxwIfaceInit(void) { return 0; }
int vxwDriverIfaceInit(void) { return 0; }
int vxwInit(void) { return 0; }
int taskLibInit(void) { return 0; }
int wdLibInit(void) { return 0; }
int mfginfoInit(void) { return 0; }

SEM_ID semBCreate(int, int initialState)
{
    int id = ezvSemCreate(initialState);
    return id == -1 ? nullptr : (SEM_ID)(intptr_t)id;
}

// A mutual-exclusion semaphore of the stand-in: a host binary semaphore with an owner and a
// nesting depth. Binary semaphores are small host ids; a mutex is a record of this pool, told
// apart by its address.
namespace {
struct PendingMutex {
    int inUse;
    int hostSem;
    pthread_t owner;
    int depth;
};
PendingMutex mutexPool[256];

PendingMutex *asMutex(SEM_ID semaphore)
{
    PendingMutex *m = (PendingMutex *)semaphore;
    if (m < mutexPool || m >= mutexPool + 256 || !m->inUse)
        return nullptr;
    return m;
}
}  // namespace

SEM_ID semMCreate(int)
{
    int id = ezvSemCreate(1);
    if (id == -1)
        return nullptr;
    for (PendingMutex &m : mutexPool) {
        if (__atomic_exchange_n(&m.inUse, 1, __ATOMIC_ACQ_REL) == 0) {
            m.hostSem = id;
            m.owner = 0;
            m.depth = 0;
            return (SEM_ID)&m;
        }
    }
    ezvSemDestroy(id);
    return nullptr;
}

int semMGiveForce(SEM_ID semaphore)
{
    PendingMutex *m = asMutex(semaphore);
    if (m == nullptr)
        return -1;
    if (__atomic_load_n(&m->depth, __ATOMIC_ACQUIRE) == 0)
        return 0;
    __atomic_store_n(&m->owner, (pthread_t)0, __ATOMIC_RELEASE);
    __atomic_store_n(&m->depth, 0, __ATOMIC_RELEASE);
    return ezvSemGive(m->hostSem) == 0 ? 0 : -1;
}

int semTake(SEM_ID semaphore, int ticks)
{
    if (PendingMutex *m = asMutex(semaphore)) {
        pthread_t self = pthread_self();
        if (__atomic_load_n(&m->owner, __ATOMIC_ACQUIRE) == self) {
            m->depth++;
            return 0;
        }
        if (ezvSemTake(m->hostSem, (uint32_t)ticks) != 0)
            return -1;
        __atomic_store_n(&m->owner, self, __ATOMIC_RELEASE);
        m->depth = 1;
        return 0;
    }
    return ezvSemTake((int)(intptr_t)semaphore, (uint32_t)ticks) == 0 ? 0 : -1;
}

int semGive(SEM_ID semaphore)
{
    if (PendingMutex *m = asMutex(semaphore)) {
        if (__atomic_load_n(&m->owner, __ATOMIC_ACQUIRE) != pthread_self() || m->depth <= 0)
            return -1;
        if (--m->depth > 0)
            return 0;
        __atomic_store_n(&m->owner, (pthread_t)0, __ATOMIC_RELEASE);
        return ezvSemGive(m->hostSem);
    }
    return ezvSemGive((int)(intptr_t)semaphore);
}

int semDelete(SEM_ID semaphore)
{
    if (PendingMutex *m = asMutex(semaphore)) {
        int r = ezvSemDestroy(m->hostSem);
        __atomic_store_n(&m->inUse, 0, __ATOMIC_RELEASE);
        return r;
    }
    return ezvSemDestroy((int)(intptr_t)semaphore);
}

const char *taskName(int tid)
{
    static __thread char name[25];
    if (pthread_getname_np((pthread_t)(uintptr_t)tid, name, sizeof name) != 0)
        name[0] = 0;
    return name;
}

int selectInit(int) { return 0; }
int selTaskDeleteHookAdd(void) { return 0; }

int zvStartup(void) { return 0; }

void *VANTOR_malloc(uint32_t size) { return malloc(size); }
void VANTOR_free(void *block) { free(block); }

int taskIdSelf(void) { return (int)ezvTaskIdSelf(); }
int taskSuspend(int tid) { return ezvTaskSuspend((pthread_t)tid); }
int taskDelay(int ticks) { return ezvTaskDelay(ticks); }
uint32_t tickGet(void) { return ezvTickGet(); }
int sysClkRateGet(void) { return ezvTickRateGet(); }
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

// The task's errno is the host thread's.
int errnoSet(int value)
{
    errno = value;
    return 0;
}

int errnoGet(void) { return errno; }

// The interrupt lock is the task lock: it nests per task, and only the outermost take and give
// reach the host's lock word.
static __thread int intLockDepth;

int intLock(void)
{
    if (intLockDepth++ == 0) {
        int pid = ezvGetThreadId();
        ezvTaskLock(&pid);
    }
    return 0;
}

int intUnlock(int)
{
    if (intLockDepth > 0 && --intLockDepth == 0)
        ezvTaskUnlock();
    return 0;
}

// The logging manager is not running yet: nothing is kept and no task is stopped. Errors and
// fatal reports are shown on the console, one line each, so that they are not lost.
void lmcLog(int level, uint32_t location, const char *, int, uint32_t moduleId, uint32_t subModule, int cause,
            const char *format, ...)
{
    if (level != 8 && level != 16)
        return;
    int saved = errno;
    char text[701] = "";
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    printf("lmcLog: level %d loc 0x%x mod 0x%x sub %u cause %d: %s\n", level, (unsigned)location, (unsigned)moduleId,
           (unsigned)subModule, cause, text);
    errno = saved;
}

}  // extern "C"
