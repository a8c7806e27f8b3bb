// The task library: the task table, spawn and deletion, the task lock, deletion protection,
// hooks, per-task errno and standard descriptors, and the console listings.
//
// The product's host driver lets only the task-lock holder run. Here other library threads do
// run while the lock is held (only those that take the lock wait), so nothing below takes
// "only the holder runs" for granted: the holder is known by its host thread, and a thread
// that asks who it is looks itself up unless it is the holder.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "ezvHost.h"
#include "vslMap.h"
#include "vslMemLib.h"
#include "vslSymbols.h"
#include "vslPlatform.h"
#include "vslTaskLib.h"
#include "vslUtility.h"

namespace {

const int kTableEntries = 400;
const int kCacheSize = 4;

// An entry of the task table: in the free list or, keyed by its host thread, in the map.
class TaskTableEntry : public sMapEntry {
public:
    TaskTableEntry() : sMapEntry(1) { memset(&tcb, 0, sizeof tcb); }
    Tcb tcb;
};

// The map of the table with every bucket made at once: the handle of a thread on a stack the
// host has not used before lands in any bucket, and a bucket made then would stay after it.
class TaskTableBuckets : public sMapInt {
public:
    TaskTableBuckets() : sMapInt("TaskTable", 800, 100) {}
    bool allMade()
    {
        for (uint32_t k = 0; k < bucketCount; k++)
            if (initHashBucket(k) == nullptr)
                return false;
        return true;
    }
};

sMapInt *TaskTableMap;
sList *TaskTableEntryList;
TaskTableEntry *pendingEntry;
std::atomic<Tcb *> lookupCache[kCacheSize];
int tableSem; // host binary semaphore, created full
std::atomic<pthread_t> tableOwner{(pthread_t)-1};
int tableDepth;

std::atomic<Tcb *> pTaskLockTCB{nullptr};
// The holder's host thread: the early block stands for several threads at once, so the
// holder is known by its thread, not by its block.
std::atomic<pthread_t> taskLockThread{0};
int numTaskLocks;
int numTaskReleaseLocks;
std::atomic<int> taskUnlocksWithoutLocks{0};

struct HookRecord {
    TASK_HOOK routine;
    HookRecord *next;
};
HookRecord *createHooks;
HookRecord *deleteHooks;
SEM_ID createHookSem;
SEM_ID deleteHookSem;

int globStdFd[3] = {0, 1, 2};
UThreadInfo *taskDeleteInfo;
std::atomic<int> defaultNameCounter{0};
int ioSystemUp;

pthread_t threadOf(Tcb *tcb) { return __atomic_load_n(&tcb->thread, __ATOMIC_ACQUIRE); }

// ---------------------------------------------------------------- the table lock

void tableLock(void)
{
    pthread_t self = pthread_self();
    if (tableOwner.load() == self) {
        tableDepth++;
        return;
    }
    vslNoStopEnter();
    if (taskLockHeld()) {
        taskReleaseLock();
        ezvSemTake(tableSem, 0xFFFFFFFFu);
        tableOwner = self;
        tableDepth = 1;
        taskRelock();
    } else {
        ezvSemTake(tableSem, 0xFFFFFFFFu);
        tableOwner = self;
        tableDepth = 1;
    }
}

void tableUnlock(void)
{
    if (--tableDepth > 0)
        return;
    tableOwner = (pthread_t)-1;
    ezvSemGive(tableSem);
    vslNoStopLeave();
}

bool tableExists(void) { return TaskTableMap != nullptr; }

void setNameOf(Tcb *tcb, const char *name)
{
    strncpy(tcb->name, name, sizeof tcb->name - 1);
    tcb->name[sizeof tcb->name - 1] = 0;
}

void refreshForeign(Tcb *tcb, pthread_t self)
{
    int priority = 0;
    if (ezvTaskPriorityGet(self, &priority) != 0)
        priority = 0;
    tcb->priority = priority;
    tcb->pid = ezvGetThreadId();
    setNameOf(tcb, "nonZVKLibTask");
    memcpy(tcb->stdFd, globStdFd, sizeof tcb->stdFd);
    __atomic_store_n(&tcb->thread, self, __ATOMIC_RELEASE);
}

Tcb *earlyTcb(pthread_t self)
{
    if (threadOf(&EarlyExternalTcb) != self)
        refreshForeign(&EarlyExternalTcb, self);
    return &EarlyExternalTcb;
}

__thread int t_makingTable;
pthread_once_t lazyTableOnce = PTHREAD_ONCE_INIT;

void makeTableLazily(void)
{
    t_makingTable = 1; // what the table's making asks of identity takes the early block
    taskTableInit((int)sizeof(Tcb));
    t_makingTable = 0;
}

// Each thread also remembers its own block: the shared lookup cache holds only four, and
// every errno and identity call asks. A block that left the table has host thread 0 (or
// another thread's) and is looked up again.
__thread Tcb *t_selfTcb;

// The calling thread's block; a thread that enters the firmware from outside gets one.
Tcb *selfTcb(void)
{
    pthread_t self = pthread_self();
    Tcb *mine = t_selfTcb;
    if (mine != nullptr && pthread_equal(threadOf(mine), self))
        return mine;
    if (taskLockThread.load() == self) {
        Tcb *holder = pTaskLockTCB.load();
        if (holder != nullptr)
            return holder;
    }
    // A program that links the firmware statically (a test) may call it before any launch:
    // the table is made at its first use, so that each thread has a block of its own.
    if (!tableExists() && !vslHostStarted && !t_makingTable)
        pthread_once(&lazyTableOnce, makeTableLazily);
    if (!tableExists())
        return earlyTcb(self);
    Tcb *tcb = taskTableLookup(self);
    if (tcb == nullptr) {
        tcb = taskTableNewEntry();
        if (tcb == nullptr)
            return earlyTcb(self);
        refreshForeign(tcb, self);
        tcb->errnoAt = &errno;
        taskTableAddNewEntry(tcb);
        vslHostThreadAttach();
    }
    t_selfTcb = tcb;
    return tcb;
}

Tcb *tcbOf(int tid) { return tid == 0 ? selfTcb() : (Tcb *)tid; }

bool isSelf(Tcb *tcb) { return pthread_equal(threadOf(tcb), pthread_self()); }

void runHooks(HookRecord *list, SEM_ID guard, int tid)
{
    semTake(guard, -1);
    for (HookRecord *h = list; h != nullptr; h = h->next)
        h->routine(tid);
    semGive(guard);
}

int addHook(HookRecord **list, SEM_ID guard, TASK_HOOK routine, bool atEnd)
{
    HookRecord *h = (HookRecord *)VANTOR_malloc(sizeof(HookRecord));
    if (h == nullptr)
        return -1;
    h->routine = routine;
    h->next = nullptr;
    semTake(guard, -1);
    if (atEnd) {
        HookRecord **at = list;
        while (*at != nullptr)
            at = &(*at)->next;
        *at = h;
    } else {
        h->next = *list;
        *list = h;
    }
    semGive(guard);
    return 0;
}

int deleteHook(HookRecord **list, SEM_ID guard, TASK_HOOK routine)
{
    semTake(guard, -1);
    for (HookRecord **at = list; *at != nullptr; at = &(*at)->next)
        if ((*at)->routine == routine) {
            HookRecord *h = *at;
            *at = h->next;
            semGive(guard);
            VANTOR_free(h);
            return 0;
        }
    semGive(guard);
    return -1;
}

// A deleted task gives up the task lock: it will never release it.
void dropTaskLock(Tcb *tcb)
{
    if (taskLockThread.load() != pthread_self())
        return;
    while (tcb->lockCount > 0 && taskLockThread.load() == pthread_self())
        taskUnlock();
    tcb->lockTrack = 0;
}

// The deletion task's work for one queued pair (task, completion semaphore).
void taskDeleteUtility(int *words)
{
    Tcb *tcb = (Tcb *)words[0];
    SEM_ID done = (SEM_ID)words[1];
    pthread_t thread = threadOf(tcb);
    if (thread != 0) {
        SEM_ID safety = tcb->safetyMutex;
        semTake(safety, -1); // a task inside taskSafe is deleted when it leaves
        ezvTaskSuspend(thread);
        taskRemoveFromTable(tcb);
        ezvTaskDelete(thread);
        if (safety != nullptr)
            semDelete(safety);
    }
    if (done != nullptr)
        semGive(done);
}

int taskInitTask(TaskStartBlock *block)
{
    ezvSemTake(block->goSem, 0xFFFFFFFFu);
    if (block->abandon) {
        // The spawn found no table entry: this thread ends without running the entry.
        ezvSemDestroy(block->goSem);
        ezvSemDestroy(block->startedSem);
        VANTOR_free(block);
        return 0;
    }
    Tcb *self = taskTableLookup(pthread_self());
    if (self != nullptr)
        self->errnoAt = &errno;
    ezvSemGive(block->startedSem);
    ezvSemTake(block->goSem, 0xFFFFFFFFu);
    ezvSemDestroy(block->goSem);
    int *a = block->args;
    block->entry(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    taskDelete(taskIdSelf());
    return 0;
}

void hostEntry(int argument) { taskInitTask((TaskStartBlock *)argument); }

} // namespace

extern "C" {

Tcb EarlyExternalTcb;
int (*_func_taskCreateHookAdd)(TASK_HOOK routine);
int (*_func_taskDeleteHookAdd)(TASK_HOOK routine);

// ---------------------------------------------------------------- the task table

// A thread that ends leaves no block behind: a task's went at its deletion, a foreign
// thread's goes now (else the table fills with threads that are gone, and a new thread with
// a handle of theirs would take over their block).
static void threadEnded(pthread_t thread) { taskTableRemove(thread); }

int taskTableInit(int)
{
    if (tableExists())
        return 0;
    vslSetThreadEndHook(threadEnded);
    tableSem = ezvSemCreate(1);
    sList *freeList = new (std::nothrow) sList("Task Table Free List");
    TaskTableBuckets *map = new (std::nothrow) TaskTableBuckets;
    if (tableSem <= 0 || freeList == nullptr || map == nullptr || !map->allMade()) {
        printf("taskTableInit: no memory for the task table\n");
        delete freeList;
        delete map;
        return -1;
    }
    for (int k = 0; k < kTableEntries; k++) {
        TaskTableEntry *e = new (std::nothrow) TaskTableEntry;
        if (e == nullptr)
            break;
        freeList->base_addTail(e);
    }
    for (auto &c : lookupCache)
        c = nullptr;
    TaskTableEntryList = freeList;
    TaskTableMap = map;
    return 0;
}

Tcb *taskTableLookup(pthread_t thread)
{
    if (!tableExists())
        return nullptr;
    for (auto &c : lookupCache) {
        Tcb *tcb = c.load(std::memory_order_acquire);
        if (tcb != nullptr && pthread_equal(threadOf(tcb), thread))
            return tcb;
    }
    if (tableOwner.load() == pthread_self() && pendingEntry != nullptr &&
        pthread_equal(threadOf(&pendingEntry->tcb), thread)) {
        for (int k = kCacheSize - 1; k > 0; k--)
            lookupCache[k] = lookupCache[k - 1].load();
        lookupCache[0] = &pendingEntry->tcb;
        return &pendingEntry->tcb;
    }
    tableLock();
    for (int k = kCacheSize - 1; k > 0; k--)
        lookupCache[k] = lookupCache[k - 1].load();
    sMapEntry *e = TaskTableMap->base_lookup((unsigned int)thread);
    Tcb *tcb = e == nullptr ? nullptr : &static_cast<TaskTableEntry *>(e)->tcb;
    lookupCache[0] = tcb;
    tableUnlock();
    return tcb;
}

Tcb *taskTableNewEntry(void)
{
    if (!tableExists())
        return nullptr;
    tableLock();
    sListEntry *e = TaskTableEntryList->base_pop();
    if (e == nullptr) {
        tableUnlock();
        return nullptr;
    }
    pendingEntry = static_cast<TaskTableEntry *>(e);
    memset(&pendingEntry->tcb, 0, sizeof(Tcb));
    return &pendingEntry->tcb;
}

void taskTableAddNewEntry(Tcb *tcb)
{
    TaskTableEntry *e = pendingEntry;
    if (e == nullptr || &e->tcb != tcb)
        return;
    unsigned int key = (unsigned int)threadOf(tcb);
    if (TaskTableMap->base_add(key, e) == nullptr) {
        // A block left by an ended thread whose handle the new thread has: it gives way.
        sMapEntry *old = TaskTableMap->base_lookup(key);
        if (old != nullptr) {
            TaskTableMap->removeKey(old);
            memset(&static_cast<TaskTableEntry *>(old)->tcb, 0, sizeof(Tcb));
            TaskTableEntryList->base_addTail(old);
        }
        TaskTableMap->base_add(key, e);
    }
    pendingEntry = nullptr;
    tableUnlock();
}

void taskTableRemove(pthread_t thread)
{
    if (!tableExists() || thread == 0)
        return;
    tableLock();
    sMapEntry *e = TaskTableMap->base_lookup((unsigned int)thread);
    if (e != nullptr) {
        TaskTableMap->removeKey(e);
        Tcb *tcb = &static_cast<TaskTableEntry *>(e)->tcb;
        __atomic_store_n(&tcb->thread, (pthread_t)0, __ATOMIC_RELEASE);
        memset(tcb, 0, sizeof(Tcb));
        TaskTableEntryList->base_addTail(e);
    }
    tableUnlock();
}

void taskRemoveFromTable(Tcb *tcb)
{
    pthread_t thread = threadOf(tcb);
    TaskStartBlock *block = tcb->startBlock;
    taskTableRemove(thread);
    VANTOR_free(block);
}

Tcb *taskTableGetFirst(void)
{
    if (!tableExists())
        return nullptr;
    tableLock();
    sListEntry *e = TaskTableMap->base_getFirst();
    return e == nullptr ? nullptr : &static_cast<TaskTableEntry *>(e)->tcb;
}

Tcb *taskTableGetNext(void)
{
    if (!tableExists())
        return nullptr;
    sListEntry *e = TaskTableMap->base_getNext();
    return e == nullptr ? nullptr : &static_cast<TaskTableEntry *>(e)->tcb;
}

void taskTableDone(void)
{
    if (!tableExists())
        return;
    TaskTableMap->doneIterating();
    tableUnlock();
}

// ---------------------------------------------------------------- start-up

int taskHookInit(void)
{
    createHooks = nullptr;
    deleteHooks = nullptr;
    if (createHookSem == nullptr)
        createHookSem = semBCreate(0, 1);
    if (deleteHookSem == nullptr)
        deleteHookSem = semBCreate(0, 1);
    _func_taskCreateHookAdd = taskCreateHookAdd;
    _func_taskDeleteHookAdd = taskDeleteHookAdd;
    return createHookSem != nullptr && deleteHookSem != nullptr ? 0 : -1;
}

int taskLibInit(void)
{
    static int done;
    if (done)
        return 0;
    taskHookInit();
    taskTableInit((int)sizeof(Tcb));
    memset(&EarlyExternalTcb, 0, sizeof EarlyExternalTcb);
    taskIdSelf();

    GenericIfaceDeviceInit("/dev/stdin", (GENERIC_IO)taskReadFromStdin, nullptr, nullptr);
    GenericIfaceDeviceInit("/dev/stdout", nullptr, (GENERIC_IO)taskWriteToStdout, nullptr);
    GenericIfaceDeviceInit("/dev/stderr", nullptr, (GENERIC_IO)taskWriteToStderr, nullptr);
    int in = open("/dev/stdin", 0, 0);
    printf("STDIN is %d\n", in);
    int out = open("/dev/stdout", 0, 0);
    printf("STDOUT is %d\n", out);
    int err = open("/dev/stderr", 0, 0);
    printf("STDERR is %d\n", err);
    ioSystemUp = 1;

    taskDeleteInfo = utilityInit(taskDeleteUtility, 100, 2);
    if (taskDeleteInfo == nullptr || taskSpawn("TDelete", 20, 0, 8192, (TASK_ENTRY)utilityConsumer, (int)taskDeleteInfo,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        printf("taskLibInit: no deletion task\n");
        return -1;
    }
    done = 1;
    return 0;
}

// ---------------------------------------------------------------- spawn and delete

int taskSpawn(const char *name, int priority, int options, int stackSize, TASK_ENTRY entry, int a1, int a2, int a3,
              int a4, int a5, int a6, int a7, int a8, int a9, int a10)
{
    TaskStartBlock *block = (TaskStartBlock *)VANTOR_malloc(sizeof(TaskStartBlock));
    if (block == nullptr) {
        printf("taskSpawn: no memory for %s\n", name ? name : "a task");
        return -1;
    }
    memset(block, 0, sizeof *block);
    block->entry = entry;
    int args[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    memcpy(block->args, args, sizeof args);
    char defaultName[16];
    if (name == nullptr) {
        int n = defaultNameCounter.fetch_add(1);
        snprintf(defaultName, sizeof defaultName, "task%d", n);
        if (n + 1 > 65536)
            defaultNameCounter = 0;
        name = defaultName;
    }
    block->startedSem = ezvSemCreate(0);
    block->goSem = ezvSemCreate(0);
    if (block->startedSem == -1 || block->goSem == -1) {
        if (block->startedSem != -1)
            ezvSemDestroy(block->startedSem);
        if (block->goSem != -1)
            ezvSemDestroy(block->goSem);
        VANTOR_free(block);
        printf("taskSpawn: ezvTaskSpawn Failed!\n");
        return -1;
    }
    int thread = ezvTaskSpawn(name, priority, options, stackSize + 8192, hostEntry, (int)block);
    if (thread == -1) {
        ezvSemDestroy(block->startedSem);
        ezvSemDestroy(block->goSem);
        VANTOR_free(block);
        printf("taskSpawn: ezvTaskSpawn Failed!\n");
        return -1;
    }
    Tcb *tcb = taskTableNewEntry();
    if (tcb == nullptr) {
        // No free entry: the new thread ends without running the entry, and nothing is
        // added to the table.
        printf("taskSpawn: no free task table entry for %s\n", name);
        block->abandon = 1;
        ezvSemGive(block->goSem);
        return -1;
    }
    tcb->startBlock = block;
    setNameOf(tcb, name);
    __atomic_store_n(&tcb->thread, (pthread_t)thread, __ATOMIC_RELEASE);
    memcpy(tcb->stdFd, globStdFd, sizeof tcb->stdFd);
    tcb->priority = priority;
    tcb->stackSize = stackSize + 8192;
    tcb->options = options;
    tcb->pid = pthread_pid((pthread_t)thread);
    tcb->entry = entry;
    taskTableAddNewEntry(tcb);
    tcb->safetyMutex = semMCreate(0);

    ezvSemGive(block->goSem);
    taskReleaseLock();
    ezvSemTake(block->startedSem, 0xFFFFFFFFu);
    taskRelock();
    runHooks(createHooks, createHookSem, (int)tcb);
    // Once it goes, the task may end and its block be freed before this returns.
    int started = block->startedSem;
    ezvSemGive(block->goSem);
    ezvSemDestroy(started);
    return (int)tcb;
}

int taskDelete(int tid)
{
    if (tid == -1)
        return -1;
    Tcb *tcb = tcbOf(tid);
    if (tcb == nullptr)
        return -1;
    bool self = isSelf(tcb);
    if (taskDeleteInfo == nullptr) {
        // Before the deletion task exists.
        if (self)
            ezvTaskDelete(0);
        pthread_t thread = threadOf(tcb);
        taskTableRemove(thread);
        return thread != 0 ? ezvTaskDelete(thread) : 0;
    }
    SEM_ID done = nullptr;
    if (self) {
        while (tcb->safeCount > 0)
            taskUnsafe();
        dropTaskLock(tcb);
    } else {
        done = semBCreate(0, 0);
    }
    runHooks(deleteHooks, deleteHookSem, (int)tcb);
    if (utilityProducer(taskDeleteInfo, (int)tcb, (int)done) != 0) {
        printf("Task Delete Overflow, %x %d, suspending...\n", (unsigned)(uintptr_t)tcb, (int)threadOf(tcb));
        if (done != nullptr)
            semDelete(done);
        taskSuspend(0);
        return -1;
    }
    if (self) {
        for (;;)
            ezvTaskSuspend(0); // "TDelete" ends the thread
    }
    semTake(done, -1);
    semDelete(done);
    return 0;
}

// The task's end; the code is not used.
void exit(int) noexcept
{
    taskDelete(0);
    for (;;)
        ezvTaskDelete(0);
}

int taskSuspend(int tid)
{
    Tcb *tcb = tcbOf(tid);
    taskReleaseLock();
    ezvTaskSuspend(tid == 0 ? pthread_self() : threadOf(tcb));
    taskRelock();
    return 0;
}

int taskResume(int tid)
{
    Tcb *tcb = tcbOf(tid);
    ezvTaskResume(threadOf(tcb));
    return 0;
}

int taskDelay(int ticks)
{
    taskReleaseLock();
    ezvTaskDelay(ticks);
    taskRelock();
    return 0;
}

int taskPrioritySet(int tid, int priority)
{
    Tcb *tcb = tcbOf(tid);
    tcb->priority = priority;
    if (isSelf(tcb) && taskLockHeld()) {
        taskReleaseLock();
        ezvTaskPrioritySet(threadOf(tcb), priority);
        taskRelock();
    } else {
        ezvTaskPrioritySet(threadOf(tcb), priority);
    }
    return 0;
}

int taskPriorityGet(int tid, int *priority)
{
    Tcb *tcb = tcbOf(tid);
    if (priority != nullptr)
        *priority = tcb->priority;
    return 0;
}

int taskSafe(void)
{
    Tcb *tcb = selfTcb();
    if (++tcb->safeCount == 1) {
        if (tcb->safetyMutex == nullptr)
            taskSuspend(0);
        else
            semTake(tcb->safetyMutex, -1);
    }
    return 0;
}

int taskUnsafe(void)
{
    Tcb *tcb = selfTcb();
    if (tcb->safeCount == 0) {
        printf("Task Unsafe ERROR, suspending...");
        taskSuspend(0);
        return 0;
    }
    if (--tcb->safeCount == 0)
        semGive(tcb->safetyMutex);
    return 0;
}

// ---------------------------------------------------------------- the task lock

int taskLockHeld(void) { return pthread_equal(taskLockThread.load(), pthread_self()); }

int taskLock(void)
{
    Tcb *self = selfTcb();
    if (!taskLockHeld()) {
        int pid = self->pid;
        ezvTaskLock(&pid); // waits while another thread holds it
        pTaskLockTCB = self;
        taskLockThread = pthread_self();
    }
    Tcb *holder = pTaskLockTCB.load();
    holder->lockCount++;
    holder->lockTrack++;
    numTaskLocks++;
    return 0;
}

int taskUnlock(void)
{
    if (!taskLockHeld()) {
        printf("taskUnlock() called without taskLock(), current tid=0x%x\n", (unsigned)pthread_self());
        taskUnlocksWithoutLocks++;
        return -1;
    }
    Tcb *holder = pTaskLockTCB.load();
    holder->lockTrack--;
    if (--holder->lockCount <= 0) {
        holder->lockCount = 0;
        pTaskLockTCB = nullptr;
        taskLockThread = 0;
        ezvTaskUnlock();
    }
    return 0;
}

int taskReleaseLock(void)
{
    if (taskLockHeld()) {
        Tcb *holder = pTaskLockTCB.load();
        int track = holder->lockTrack;
        for (int k = 0; k < track; k++)
            taskUnlock();
        if (track < 0)
            printf("taskReleaseLock: ERROR after unlock loop, dispatch(%d), count(%d)\n", 0, track);
        holder->lockTrack = track;
        numTaskReleaseLocks++;
        return 1;
    }
    Tcb *self = selfTcb();
    if (self->lockCount != self->lockTrack) {
        printf("ERROR: taskReleaseLock called twice!  tid=%p, LockTrack=%d, LockCount=%d\n", (void *)pthread_self(),
               self->lockTrack, self->lockCount);
        // The stop delays and suspends through this same check: the counts agree from here.
        self->lockTrack = self->lockCount;
        vsl_callskdb("taskLib", 434);
    }
    return 0;
}

int taskRelock(void)
{
    if (taskLockHeld())
        return 0; // never released
    Tcb *self = selfTcb();
    int n = self->lockTrack;
    self->lockTrack = 0;
    if (n < 0)
        printf("taskRelock: ERROR exit dispatch(%d), taskLockTrack(%d)\n", 0, n);
    for (int k = 0; k < n; k++)
        taskLock();
    return 0;
}

void taskLockStats(void)
{
    printf("Number of taskLocks = %d, taskReleaseLocks=%d\n", numTaskLocks, numTaskReleaseLocks);
    Tcb *holder = pTaskLockTCB.load();
    if (holder != nullptr) {
        printf("pTaskLockTCB[%p] Locked by %p (%s)\n", (void *)holder, (void *)taskLockThread.load(), holder->name);
        printf("tasklock counts are %d %d, taskLockInfo=%d\n", holder->lockCount, holder->lockTrack, holder->pid);
    } else {
        printf("Not locked\n");
    }
}

// ---------------------------------------------------------------- identity

int taskIdSelf(void) { return (int)selfTcb(); }
int taskGetIdCurrent(void) { return (int)selfTcb(); }
Tcb *taskTcb(int tid) { return tcbOf(tid); }

const char *taskName(int tid)
{
    Tcb *tcb = tcbOf(tid);
    return tcb == nullptr ? "" : tcb->name;
}

int taskNameToId(const char *name)
{
    int found = -1;
    if (name == nullptr)
        return -1;
    for (Tcb *t = taskTableGetFirst(); t != nullptr; t = taskTableGetNext())
        if (strcmp(t->name, name) == 0) {
            found = (int)t;
            break;
        }
    taskTableDone();
    return found;
}

int taskIdVerify(int tid)
{
    int found = -1;
    for (Tcb *t = taskTableGetFirst(); t != nullptr; t = taskTableGetNext())
        if ((int)t == tid) {
            found = 0;
            break;
        }
    taskTableDone();
    return found;
}

int *taskErrno(int tid)
{
    Tcb *tcb = tcbOf(tid);
    return tcb->errnoAt != nullptr ? tcb->errnoAt : &tcb->taskErrno;
}
int taskGetReturnValue(void) { return selfTcb()->returnValue; }
void taskSetReturnValue(int value) { selfTcb()->returnValue = value; }

int taskInfoGet(int tid, TaskDesc *descriptor)
{
    Tcb *tcb = tcbOf(tid);
    if (tcb == nullptr || threadOf(tcb) == 0)
        return -1;
    if (descriptor != nullptr) {
        memset(descriptor, 0, sizeof *descriptor);
        descriptor->td_id = (int)tcb;
    }
    return 0;
}

void printTbl(void)
{
    for (Tcb *t = taskTableGetFirst(); t != nullptr; t = taskTableGetNext())
        printf("tcb(0x%x), tid(%d), name(%s)\n", (unsigned)(uintptr_t)t, (int)threadOf(t), t->name);
    taskTableDone();
}

int taskShow(int, int level)
{
    if (level == 2)
        printTbl();
    return 0;
}

// The console listings go straight to the host console.
static void consoleLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void consoleLine(const char *format, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n > (int)sizeof line - 1)
        n = (int)sizeof line - 1;
    if (n > 0)
        ezvConsoleOut(line, n);
}

void i(void)
{
    consoleLine("NAME       ENTRY    TCB      TID      PID        VXW_PRI  LIN_PRI\n");
    consoleLine("---------- -------- -------- -------- ---------- -------- --------\n");
    for (Tcb *t = taskTableGetFirst(); t != nullptr; t = taskTableGetNext()) {
        pthread_t thread = threadOf(t);
        if (thread == 0)
            continue;
        int hostPriority = 0;
        ezvTaskPriorityGetLinux(thread, &hostPriority);
        consoleLine("%-10.10s %08x %08x %8d %8d %7d %7d\n", t->name, (unsigned)(uintptr_t)t->entry,
                    (unsigned)(uintptr_t)t, (int)thread, t->pid, t->priority, hostPriority);
    }
    taskTableDone();
    consoleLine("Current TID address(0x%x), Current TID(0x%x)\n", (unsigned)(uintptr_t)&pTaskLockTCB,
                (unsigned)pthread_self());
}

void stack(void)
{
    consoleLine("NAME       TCB      TID      BASE     PTR      END      SIZE     HIGHWTR  MARGIN   \n");
    consoleLine("---------- -------- -------- -------- -------- -------- -------- -------- -------- \n");
    for (Tcb *t = taskTableGetFirst(); t != nullptr; t = taskTableGetNext())
        consoleLine("%-10.10s %08x %08x %08x %08x %08x %08x %08x %08x\n", t->name, (unsigned)(uintptr_t)t,
                    (unsigned)threadOf(t), 0u, 0u, 0u, 0u, 0u, 0u);
    taskTableDone();
}

void tt(void)
{
    consoleLine("Sorry, traces of my own stack begin at tt ().\n");
    consoleLine("syntax : tt <process id> or tt -<thread id>\n");
}

// ---------------------------------------------------------------- hooks

int taskCreateHookAdd(TASK_HOOK routine) { return addHook(&createHooks, createHookSem, routine, true); }
int taskDeleteHookAdd(TASK_HOOK routine) { return addHook(&deleteHooks, deleteHookSem, routine, false); }
int taskCreateHookDelete(TASK_HOOK routine) { return deleteHook(&createHooks, createHookSem, routine); }
int taskDeleteHookDelete(TASK_HOOK routine) { return deleteHook(&deleteHooks, deleteHookSem, routine); }

// ---------------------------------------------------------------- standard descriptors

static bool stdIndexOk(int index)
{
    if ((unsigned)index > 2) {
        *taskErrno(0) = EBADF;
        return false;
    }
    return true;
}

int taskSetStdFd(int tid, int index, int fd)
{
    if (!stdIndexOk(index))
        return -1;
    tcbOf(tid)->stdFd[index] = fd;
    return 0;
}

int taskGetStdFd(int tid, int index)
{
    if (!stdIndexOk(index))
        return -1;
    return tcbOf(tid)->stdFd[index];
}

int ioTaskStdSet(int tid, int index, int fd)
{
    if ((unsigned)index > 2)
        return -1;
    Tcb *tcb = tcbOf(tid);
    if (strcmp(tcb->name, "DBG Console") == 0)
        return 0;
    tcb->stdFd[index] = fd;
    return 0;
}

int ioTaskStdGet(int tid, int index) { return taskGetStdFd(tid, index); }

static void taskSetGlobStdFd(int index, int fd)
{
    for (Tcb *t = taskTableGetFirst(); t != nullptr; t = taskTableGetNext())
        t->stdFd[index] = fd;
    taskTableDone();
}

int ioGlobalStdSet(int index, int fd)
{
    if ((unsigned)index > 2)
        return -1;
    globStdFd[index] = fd;
    taskSetGlobStdFd(index, fd);
    return 0;
}

int ioGlobalStdGet(int index)
{
    if (!stdIndexOk(index))
        return -1;
    return globStdFd[index];
}

int taskGetGlobStdFd(int index) { return ioGlobalStdGet(index); }

void taskCopyOutGlobFds(int *destination) { memcpy(destination, globStdFd, sizeof globStdFd); }

static int writeStd(int index, const char *buffer, int length)
{
    int fd = selfTcb()->stdFd[index];
    if (fd == index)
        return ezvConsoleOut(buffer, length);
    if (fd == -1)
        return -1;
    return (int)write(fd, buffer, (size_t)length);
}

int taskWriteToStdout(const char *buffer, int length) { return writeStd(1, buffer, length); }
int taskWriteToStderr(const char *buffer, int length) { return writeStd(2, buffer, length); }

int taskPrintf(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n <= 0)
        return 0;
    if (n >= (int)sizeof text)
        n = (int)sizeof text - 1;
    return taskWriteToStdout(text, n);
}

int taskReadFromStdin(char *buffer, int length)
{
    int fd = selfTcb()->stdFd[0];
    if (fd == 0)
        return consoleInApp(buffer, length);
    if (fd == -1)
        return -1;
    return (int)read(fd, buffer, (size_t)length);
}

int taskExposeReadFromStdin(char *buffer, int length)
{
    if (!ioSystemUp)
        return 0;
    return (int)read(selfTcb()->stdFd[0], buffer, (size_t)length);
}

static int exposeWrite(int index, const char *buffer, int length)
{
    if (!ioSystemUp) {
        ezvConsoleOut(buffer, length);
        return 0;
    }
    write(selfTcb()->stdFd[index], buffer, (size_t)length);
    return 0;
}

int taskExposeWriteToStdout(const char *buffer, int length) { return exposeWrite(1, buffer, length); }
int taskExposeWriteToStderr(const char *buffer, int length) { return exposeWrite(2, buffer, length); }

int isatty(int fd) noexcept { return ioctl(fd, 20, 0) == 1; }

// ---------------------------------------------------------------- not supported

int taskVarAdd(int, int *)
{
    printf("taskVarAdd: Not implemented\n");
    return -1;
}

int taskVarGet(int, int *)
{
    printf("taskVarGet: Not implemented\n");
    return -1;
}

int taskVarDelete(int, int *)
{
    printf("taskVarDelete: Not implemented\n");
    return -1;
}

int taskIdListGet(int *, int)
{
    printf("taskIdListGet() is not supported yet!\n");
    return 0;
}

int taskDeleteForce(int)
{
    printf("taskDeleteForce: Not implemented yet\n");
    return 0;
}

int taskRegsGet(int, void *)
{
    printf("taskRegsGet: Not implemented\n");
    return 0;
}

// ---------------------------------------------------------------- flush bookkeeping

void taskSemPendingSet(Tcb *tcb, SEM_ID semaphore)
{
    if (tcb != nullptr)
        tcb->pendingSem = semaphore;
}

void taskSemPendingClear(Tcb *tcb)
{
    if (tcb != nullptr)
        tcb->pendingSem = nullptr;
}

int taskSemIsValid(Tcb *tcb, SEM_ID semaphore) { return tcb != nullptr && tcb->pendingSem == semaphore; }

void taskSemInvalidate(SEM_ID semaphore)
{
    for (Tcb *t = taskTableGetFirst(); t != nullptr; t = taskTableGetNext())
        if (t->pendingSem == semaphore)
            t->pendingSem = nullptr;
    taskTableDone();
}

} // extern "C"
