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
