/*
 * Tasks of the card firmware on the host threads: spawn with ten arguments, deletion through
 * the task "TDelete", suspend, resume, delay and priority, the nesting task lock, deletion
 * protection, create and delete hooks, per-task errno and standard descriptors, and the task
 * table in which every thread that calls the firmware has a control block. A task id is the
 * address of the task's control block; 0 stands for the calling task where noted.
 */
#ifndef VSL_TASK_LIB_H
#define VSL_TASK_LIB_H

#include <pthread.h>
#include <stdint.h>

#include "vslSemLib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*TASK_ENTRY)(int, int, int, int, int, int, int, int, int, int);
typedef void (*TASK_HOOK)(int tid);

typedef struct TaskStartBlock {
    int startedSem; /* host binary semaphores */
    int goSem;
    TASK_ENTRY entry;
    int args[10];
    int abandon; /* the spawn failed after the thread started: end without running */
} TaskStartBlock;

typedef struct Tcb {
    char name[32];
    pthread_t thread; /* 0 in a block that is not in use */
    SEM_ID pendingSem; /* the semaphore whose flush the task drives */
    SEM_ID safetyMutex;
    int priority;
    int pid; /* the host's id of the thread, used in the task-lock word */
    int lockCount;
    int lockTrack;
    int returnValue;
    int options;
    int stackSize;
    TaskStartBlock *startBlock;
    int safeCount;
    TASK_ENTRY entry;
    void *selectContext;
    int stdFd[3];
    int taskErrno;
    /* Where the task's errno lives: the host thread's own errno, so that firmware code that
     * uses the C library's errno and the task calls (errnoGet, errnoSet) see one word. Null:
     * taskErrno above (the block shared before the table exists or when it is full). */
    int *errnoAt;
} Tcb;

typedef struct TaskDesc {
    int td_id;
    const char *td_name;
    int td_priority;
    int td_stackSize;
    int td_stackCurrent;
    int td_stackHigh;
    int td_stackMargin;
} TaskDesc;

int taskLibInit(void);
int taskHookInit(void);

int taskSpawn(const char *name, int priority, int options, int stackSize, TASK_ENTRY entry, int a1, int a2, int a3,
              int a4, int a5, int a6, int a7, int a8, int a9, int a10);
int taskDelete(int tid);
int taskSuspend(int tid);
int taskResume(int tid);
int taskDelay(int ticks);
int taskPrioritySet(int tid, int priority);
int taskPriorityGet(int tid, int *priority);
int taskSafe(void);
int taskUnsafe(void);

int taskLock(void);
int taskUnlock(void);
/* Before a call that may block: gives up the caller's task locks (1 when it held them);
 * taskRelock takes them back to the same depth. */
int taskReleaseLock(void);
int taskRelock(void);
void taskLockStats(void);
/* 1 when the calling thread holds the task lock. */
int taskLockHeld(void);

int taskIdSelf(void);
int taskGetIdCurrent(void);
Tcb *taskTcb(int tid);
const char *taskName(int tid);
int taskNameToId(const char *name);
int taskIdVerify(int tid);
int *taskErrno(int tid);
int taskGetReturnValue(void);
void taskSetReturnValue(int value);
int taskInfoGet(int tid, TaskDesc *descriptor);
int taskShow(int tid, int level);
void printTbl(void);
void i(void);
void stack(void);
void tt(void);

int taskCreateHookAdd(TASK_HOOK routine);
int taskDeleteHookAdd(TASK_HOOK routine);
int taskCreateHookDelete(TASK_HOOK routine);
int taskDeleteHookDelete(TASK_HOOK routine);
extern int (*_func_taskCreateHookAdd)(TASK_HOOK routine);
extern int (*_func_taskDeleteHookAdd)(TASK_HOOK routine);

int taskSetStdFd(int tid, int index, int fd);
int taskGetStdFd(int tid, int index);
int ioTaskStdSet(int tid, int index, int fd);
int ioTaskStdGet(int tid, int index);
int ioGlobalStdSet(int index, int fd);
int ioGlobalStdGet(int index);
int taskGetGlobStdFd(int index);
void taskCopyOutGlobFds(int *destination);
int taskReadFromStdin(char *buffer, int length);
int taskWriteToStdout(const char *buffer, int length);
/* printf onto the calling task's standard output (at most 1023 characters). */
int taskPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int taskWriteToStderr(const char *buffer, int length);
int taskExposeReadFromStdin(char *buffer, int length);
int taskExposeWriteToStdout(const char *buffer, int length);
int taskExposeWriteToStderr(const char *buffer, int length);

/* The task table. */
int taskTableInit(int tcbSize);
Tcb *taskTableLookup(pthread_t thread);
Tcb *taskTableNewEntry(void);
void taskTableAddNewEntry(Tcb *tcb);
void taskTableRemove(pthread_t thread);
Tcb *taskTableGetFirst(void);
Tcb *taskTableGetNext(void);
void taskTableDone(void);
void taskRemoveFromTable(Tcb *tcb);

/* Not supported here. */
int taskVarAdd(int tid, int *variable);
int taskVarGet(int tid, int *variable);
int taskVarDelete(int tid, int *variable);
int taskIdListGet(int *list, int max);
int taskDeleteForce(int tid);
int taskRegsGet(int tid, void *registers);

/* The flush's bookkeeping. */
void taskSemPendingSet(Tcb *tcb, SEM_ID semaphore);
void taskSemPendingClear(Tcb *tcb);
int taskSemIsValid(Tcb *tcb, SEM_ID semaphore);
void taskSemInvalidate(SEM_ID semaphore);

/* A device of the given name whose one built-in descriptor context every open returns; reads,
 * writes and control calls go to the routines (each may be null: -1). The select control
 * call always answers ready. The name is kept, not copied. The task library makes
 * "/dev/stdin", "/dev/stdout" and "/dev/stderr" with it. */
typedef int (*GENERIC_IO)(void *buffer, int length);
typedef int (*GENERIC_CONTROL)(int code, int argument);
int GenericIfaceDeviceInit(const char *name, GENERIC_IO readRoutine, GENERIC_IO writeRoutine,
                           GENERIC_CONTROL controlRoutine);

/* The block that stands for every thread while the table does not exist or is full. */
extern Tcb EarlyExternalTcb;

#ifdef __cplusplus
}
#endif
#endif
