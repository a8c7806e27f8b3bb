/*
 * Semaphores of the card firmware: binary, mutual-exclusion and counting, with time-outs in
 * ticks (0 does not wait; -1 and any value above 0x6FFFFFFF wait for ever). Waiting and waking
 * is done by a host semaphore of the host memory driver; the created semaphores are kept in
 * one table for display. A semaphore id is the address of its record.
 */
#ifndef VSL_SEM_LIB_H
#define VSL_SEM_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VSL_SEM_BINARY = 1,
    VSL_SEM_MUTEX = 2,
    VSL_SEM_COUNTING = 3,
};

/* Errno values of the semaphore calls. */
#define VSL_ERR_INVALID_OBJECT 0x3d0001
#define VSL_ERR_SEM_TIMEOUT 0x3d0004

typedef struct VslSemaphore {
    struct VslSemaphore *next; /* link of the semaphore table */
    uint32_t options; /* not stored by the create calls */
    uint32_t semType;
    int vslSem; /* host semaphore id; 0 = none */
    int semHolder; /* -1 nobody; this library leaves it 0 */
    int mutexCount;
    int semValue;
    int flushCount;
    int flushRemaining;
    int flushActive;
} VslSemaphore;

typedef VslSemaphore *SEM_ID;

int semVslLibInit(void);
SEM_ID semBCreate(int options, int initialState);
int semBInit(SEM_ID semaphore, int options, int initialState);
SEM_ID semMCreate(int options);
int semMInit(SEM_ID semaphore, int options);
SEM_ID semCCreate(int options, int initialCount);
int semTake(SEM_ID semaphore, int timeout);
int semGive(SEM_ID semaphore);
int semFlush(SEM_ID semaphore);
int semDelete(SEM_ID semaphore);
int semTerminate(SEM_ID semaphore);
int semDestroy(SEM_ID semaphore, int freeIt);
int semShow(SEM_ID semaphore, int level);
int semVslTableShow(void);
int semMGiveForce(SEM_ID semaphore);

int semLibLock(void);
int semLibUnlock(void);
int externalSemTake(int hostId, int ticks);
int externalSemGive(int hostId);
int externalSemGiveForce(int hostId);
int semGetNative(SEM_ID semaphore);
void semLibGetOwner(void);

/* The emulated flush and the purge of a task's semaphores (no callers in the firmware). */
int semFlushAll(SEM_ID semaphore, int force);
int semFlushPendingSet(int task, SEM_ID semaphore);
void semFlushPendingReset(int index, int task, int priority);
int SemTblPurge(int task);

#ifdef __cplusplus
}
#endif
#endif
