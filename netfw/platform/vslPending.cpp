// Not yet built: the entries of later modules that start-up, the host thread layer, the
// containers and the text services call. Each does the least its caller needs and is replaced
// here by the real module.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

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

int semTake(SEM_ID semaphore, int ticks) { return ezvSemTake((int)(intptr_t)semaphore, (uint32_t)ticks) == 0 ? 0 : -1; }
int semGive(SEM_ID semaphore) { return ezvSemGive((int)(intptr_t)semaphore); }
int semDelete(SEM_ID semaphore) { return ezvSemDestroy((int)(intptr_t)semaphore); }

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

// The task's name (the host thread's) and errno, for the calling task only.
const char *taskName(int tid)
{
    static __thread char name[32];
    if (tid != 0 && tid != taskIdSelf())
        return "";
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        name[0] = 0;
    return name;
}

int *taskErrno(int tid) { return tid == 0 || tid == taskIdSelf() ? &errno : nullptr; }

// ---- stand-ins for the callers of the text services (weak: the real module replaces them)

#define VSL_WEAK __attribute__((weak))

VSL_WEAK SEM_ID semMCreate(int)
{
    int id = ezvSemMCreate(1);
    return id == -1 ? nullptr : (SEM_ID)(intptr_t)id;
}

VSL_WEAK int dmCreateUint32(uint32_t, DmAccessFunc, DmAccessFunc, DmValidateFunc, uint32_t, void *, int) { return -1; }
VSL_WEAK int dmGetUint32(uint32_t, uint32_t *, int) { return -1; }
VSL_WEAK int dmGetDefault(void *context, void *buffer, uint32_t, int, int index)
{
    if (index != 0 || context == nullptr || buffer == nullptr)
        return -1;
    memcpy(buffer, context, 4);
    return 0;
}
VSL_WEAK int dmSetDefault(void *context, void *value, uint32_t, int, int index)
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

}  // extern "C"
