// Semaphores: records of the firmware over host semaphores, the semaphore table, the library
// lock, and the emulated flush.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "vslMemLib.h"
#include "vslPlatform.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

extern "C" {

static int semLibExclSem; // host binary semaphore, created full
static volatile int libOwner = -1;
static SEM_ID pSemTbl; // newest first
// Records of deleted semaphores, kept for reuse: a late give or take on a deleted id finds a
// record without host semaphore instead of freed memory.
static SEM_ID freeRecords;

struct SemFlushSlot {
    SEM_ID semaphore;
    int task;
    int inUse;
    int raised;
};
static SemFlushSlot sem_flush_table[1000];

static void setErrno(int value) { *taskErrno(0) = value; }

static int selfThread(void) { return (int)pthread_self(); }

int semVslLibInit(void)
{
    if (semLibExclSem == 0)
        semLibExclSem = ezvSemCreate(1);
    libOwner = -1;
    return semLibExclSem > 0 ? 0 : -1;
}

int externalSemTake(int hostId, int ticks)
{
    taskReleaseLock();
    int rc = ezvSemTake(hostId, (uint32_t)ticks);
    taskRelock();
    return rc;
}

int externalSemGive(int hostId) { return ezvSemGive(hostId); }
int externalSemGiveForce(int hostId) { return ezvSemGive(hostId); }

int semLibLock(void)
{
    if (semLibExclSem <= 0)
        return 0;
    vslNoStopEnter();
    externalSemTake(semLibExclSem, 0x70000000);
    libOwner = selfThread();
    return 0;
}

int semLibUnlock(void)
{
    if (semLibExclSem <= 0)
        return 0;
    libOwner = -1;
    ezvSemGive(semLibExclSem);
    vslNoStopLeave();
    return 0;
}

void semLibGetOwner(void) { printf("owner %d\n", libOwner); }

static SEM_ID takeRecord(void)
{
    semLibLock();
    SEM_ID s = freeRecords;
    if (s != nullptr)
        freeRecords = s->next;
    semLibUnlock();
    if (s == nullptr)
        s = (SEM_ID)VANTOR_malloc(sizeof(VslSemaphore));
    if (s != nullptr)
        memset(s, 0, sizeof *s);
    return s;
}

static void giveRecord(SEM_ID s)
{
    semLibLock();
    memset(s, 0, sizeof *s);
    s->next = freeRecords;
    freeRecords = s;
    semLibUnlock();
}

static void tableAdd(SEM_ID s)
{
    semLibLock();
    s->next = pSemTbl;
    pSemTbl = s;
    semLibUnlock();
}

static void tableRemove(SEM_ID s)
{
    semLibLock();
    for (SEM_ID *at = &pSemTbl; *at != nullptr; at = &(*at)->next)
        if (*at == s) {
            *at = s->next;
            s->next = nullptr;
            break;
        }
    semLibUnlock();
}

int semBInit(SEM_ID s, int, int initialState)
{
    if (s == nullptr)
        return -1;
    int id = ezvSemCreate(initialState ? 1 : 0);
    if (id == -1)
        return -1;
    s->semType = VSL_SEM_BINARY;
    s->vslSem = id;
    return 0;
}

int semMInit(SEM_ID s, int)
{
    if (s == nullptr)
        return -1;
    int id = ezvSemMCreate(1);
    if (id == -1)
        return -1;
    s->semType = VSL_SEM_MUTEX;
    s->vslSem = id;
    return 0;
}

SEM_ID semBCreate(int options, int initialState)
{
    SEM_ID s = takeRecord();
    if (s == nullptr)
        return nullptr;
    if (semBInit(s, options, initialState) != 0) {
        giveRecord(s);
        return nullptr;
    }
    tableAdd(s);
    return s;
}

SEM_ID semMCreate(int options)
{
    SEM_ID s = takeRecord();
    if (s == nullptr)
        return nullptr;
    if (semMInit(s, options) != 0) {
        giveRecord(s);
        return nullptr;
    }
    tableAdd(s);
    return s;
}

SEM_ID semCCreate(int, int initialCount)
{
    SEM_ID s = takeRecord();
    if (s == nullptr)
        return nullptr;
    int id = ezvSemCCreate(initialCount);
    if (id == -1) {
        giveRecord(s);
        return nullptr;
    }
    s->semType = VSL_SEM_COUNTING;
    s->vslSem = id;
    tableAdd(s);
    return s;
}

int semTake(SEM_ID s, int timeout)
{
    // A record without host semaphore (deleted) is refused like a null id: a take must not
    // reach the host with the pending-unlock word set and nothing to sleep on.
    if (s == nullptr || s->vslSem == 0) {
        printf("semTake: ERROR (vslSemPtr = NULL). name: %s taskIdSelf(0x%x), tcb->tid(%d), tidself(%d)\n", taskName(0),
               (unsigned)taskIdSelf(), selfThread(), selfThread());
        if (s != nullptr)
            setErrno(VSL_ERR_INVALID_OBJECT);
        return -1;
    }
    int hostId = s->vslSem;
    int rc;
    if (taskLockHeld()) {
        rc = ezvSemTake(hostId, 0);
        if (rc != 0 && timeout != 0) {
            ezvTaskPendTaskUnlock();
            taskReleaseLock();
            rc = ezvSemTake(hostId, (uint32_t)timeout);
            taskRelock();
        }
    } else {
        rc = ezvSemTake(hostId, (uint32_t)timeout);
    }
    if (rc == 0)
        return 0;
    if (rc == -20) {
        setErrno(VSL_ERR_SEM_TIMEOUT);
        return -1;
    }
    printf("semTake: ERROR ( taskIdSelf(0x%x), tcb->tid(%d), tidself(%d), vslSemPtr(0x%p), result(%d), errno(%d))\n",
           (unsigned)taskIdSelf(), selfThread(), selfThread(), (void *)s, rc, *taskErrno(0));
    setErrno(VSL_ERR_INVALID_OBJECT);
    return -1;
}

int semGive(SEM_ID s)
{
    if (s == nullptr || s->vslSem == 0) {
        printf("*** semGive - vslSemPtr = NULL. taskIdSelf(0x%x), tcb->tid(%d), tidself(%d)\n", (unsigned)taskIdSelf(),
               selfThread(), selfThread());
        return -1;
    }
    int rc = ezvSemGive(s->vslSem);
    if (rc != 0) {
        printf(
            "semGive: ERROR ( taskIdSelf(0x%x), tcb->tid(0x%x), tidself(0x%x), vslSemPtr(0x%p), sid(0x%x) "
            "result(%d))\n",
            (unsigned)taskIdSelf(), (unsigned)selfThread(), (unsigned)selfThread(), (void *)s, (unsigned)s->vslSem, rc);
        setErrno(VSL_ERR_INVALID_OBJECT);
        return -1;
    }
    return 0;
}

int semFlush(SEM_ID s)
{
    if (s == nullptr || s->vslSem == 0) {
        printf("semFlush: vslSemPtr = NULL. taskIdSelf(%p), tcb->tid(%p), tidself(%p)\n", (void *)taskIdSelf(),
               (void *)pthread_self(), (void *)pthread_self());
        return -1;
    }
    int rc = ezvSemFlush(s->vslSem);
    if (rc != 0) {
        printf("semFlush: ERROR (taskIdSelf(%p), tcb->tid(%p), tidself(%p), vslSemPtr(%p), sid(0x%x) errno(%d))\n",
               (void *)taskIdSelf(), (void *)pthread_self(), (void *)pthread_self(), (void *)s, (unsigned)s->vslSem,
               *taskErrno(0));
        setErrno(VSL_ERR_INVALID_OBJECT);
        return rc;
    }
    return 0;
}

int semDestroy(SEM_ID s, int freeIt)
{
    if (s == nullptr)
        return -1;
    tableRemove(s);
    if (s->vslSem != 0) {
        ezvSemDestroy(s->vslSem);
        s->vslSem = 0;
        if (freeIt)
            giveRecord(s);
    }
    return 0;
}

int semDelete(SEM_ID s) { return semDestroy(s, 1); }
int semTerminate(SEM_ID s) { return semDestroy(s, 0); }

int semGetNative(SEM_ID s) { return s == nullptr ? 0 : s->vslSem; }

int semMGiveForce(SEM_ID)
{
    printf("semMGiveForce: Not yet implemented for zvklib\n");
    return -1;
}

int semShow(SEM_ID s, int)
{
    if (s == nullptr)
        return 0;
    printf("%*ssemaphore %p\n", 0, "", (void *)s);
    printf("%*soptions 0x%x (%d)\n", 0, "", s->options, (int)s->options);
    printf("%*ssemType 0x%x (%d)\n", 0, "", s->semType, (int)s->semType);
    printf("%*svslSem 0x%x (%d)\n", 0, "", (unsigned)s->vslSem, s->vslSem);
    printf("%*ssemHolder 0x%x name %s\n", 0, "", (unsigned)s->semHolder,
           s->semHolder == -1 ? "nobody" : taskName(s->semHolder));
    printf("%*smutexCount 0x%x (%d)\n", 0, "", (unsigned)s->mutexCount, s->mutexCount);
    printf("%*ssemValue 0x%x (%d)\n", 0, "", (unsigned)s->semValue, s->semValue);
    return 0;
}

static const char *typeName(uint32_t type)
{
    switch (type) {
    case VSL_SEM_BINARY: return "Binary";
    case VSL_SEM_MUTEX: return "Mutex";
    case VSL_SEM_COUNTING: return "Counting";
    default: return "Bad Type";
    }
}

int semVslTableShow(void)
{
    int total = 0;
    semLibLock();
    for (SEM_ID s = pSemTbl; s != nullptr; s = s->next) {
        printf("Sem: %p ezvSem 0x%x type %s owner %s mutex count %d\n", (void *)s, (unsigned)s->vslSem,
               typeName(s->semType), s->semHolder == -1 ? "Nobody" : taskName(s->semHolder), s->mutexCount);
        total++;
    }
    semLibUnlock();
    printf("Total: %d\n", total);
    return 0;
}

// ---------------------------------------------------------------- the emulated flush

// A fatal error of the calling task: it stops here.
static void fatalStop(void)
{
    for (;;)
        taskSuspend(0);
}

int semFlushPendingSet(int task, SEM_ID s)
{
    semLibLock();
    for (int k = 0; k < 1000; k++)
        if (!sem_flush_table[k].inUse) {
            sem_flush_table[k] = SemFlushSlot{s, task, 1, 0};
            if (s != nullptr)
                s->flushCount++;
            semLibUnlock();
            return k;
        }
    semLibUnlock();
    printf("SEM_FLUSH_TABLE full panic !!!!\n");
    fatalStop();
    return -1;
}

void semFlushPendingReset(int index, int task, int priority)
{
    if (index < 0 || index >= 1000)
        return;
    semLibLock();
    SemFlushSlot slot = sem_flush_table[index];
    sem_flush_table[index] = SemFlushSlot{nullptr, 0, 0, 0};
    if (slot.inUse && slot.semaphore != nullptr) {
        if (slot.semaphore->flushCount > 0)
            slot.semaphore->flushCount--;
        if (slot.semaphore->flushRemaining > 0)
            slot.semaphore->flushRemaining--;
    }
    semLibUnlock();
    if (slot.inUse && slot.raised)
        taskPrioritySet(task, priority);
}

int semFlushAll(SEM_ID s, int force)
{
    if (s == nullptr)
        return -1;
    if (!force && s->semType == VSL_SEM_MUTEX)
        return 0;
    Tcb *self = taskTcb(0);
    semLibLock();
    taskSemPendingSet(self, s);
    s->flushActive = 1;
    s->flushRemaining = s->flushCount;
    int raised = 0;
    for (int k = 0; k < 1000 && raised < s->flushCount; k++)
        if (sem_flush_table[k].inUse && sem_flush_table[k].semaphore == s) {
            sem_flush_table[k].raised = 1;
            raised++;
            semLibUnlock();
            taskPrioritySet(sem_flush_table[k].task, 49);
            semLibLock();
        }
    int last = -1;
    for (int round = 0;; round++) {
        if (!taskSemIsValid(self, s) || s->flushRemaining < 1)
            break;
        if (round >= 500) {
            printf("semFlushAll:Bailing out after more than %d loops, task(%s)\n", 501, taskName(0));
            break;
        }
        semGive(s);
        int remaining = s->flushRemaining;
        semLibUnlock();
        if (round > 0 && remaining == last)
            printf("flush miss [%s]\n", taskName(0));
        last = remaining;
        taskDelay(0);
        semLibLock();
    }
    s->flushActive = 0;
    taskSemPendingClear(self);
    semLibUnlock();
    return 0;
}

int SemTblPurge(int task)
{
    int self = taskIdSelf();
    semLibLock();
    for (SEM_ID s = pSemTbl; s != nullptr; s = s->next) {
        if (s->semHolder != task)
            continue;
        switch (s->semType) {
        case VSL_SEM_BINARY: ezvSemGive(s->vslSem); break;
        case VSL_SEM_MUTEX:
            while (s->mutexCount < 0) {
                ezvSemGive(s->vslSem);
                s->mutexCount++;
            }
            break;
        case VSL_SEM_COUNTING:
            if (++s->semValue < 1)
                ezvSemGive(s->vslSem);
            break;
        default:
            semLibUnlock();
            printf("Semtype not supported %d\n", (int)s->semType);
            fatalStop();
            return -1;
        }
        s->semHolder = self;
    }
    semLibUnlock();
    return 0;
}

} // extern "C"
