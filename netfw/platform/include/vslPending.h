/* Entries of the runtime platform that start-up, the host thread layer, the containers, the
 * device layer, the descriptor layer and the message queues call and that are not built yet
 * (vslPending.cpp). Each is replaced by its real module as that lands. */
#ifndef VSL_PENDING_H
#define VSL_PENDING_H

#include <stdint.h>

/* errno and the interrupt lock are the descriptor layer's. */
#include "iosLib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *SEM_ID;

int semVslLibInit(void);
int zvklibMemInit(void);
int taskLibInit(void);
int wdLibInit(void);
int mfginfoInit(void);
int zvStartup(void);
void *VANTOR_malloc(uint32_t size);
void VANTOR_free(void *block);
void taskLockStats(void);
void i(void);
int address_to_symbol(void *address, char *text);

/* ---- semaphore library: errno 0x3d0004 on a time-out, 0x3d0001 on any other failure */
SEM_ID semBCreate(int options, int initialState);
SEM_ID semMCreate(int options);
SEM_ID semCCreate(int options, int initialCount);
int semTake(SEM_ID semaphore, int ticks);
int semGive(SEM_ID semaphore);
int semDelete(SEM_ID semaphore);

/* ---- task library */
int taskIdSelf(void);
int taskSuspend(int tid);
int taskDelay(int ticks);
int taskLock(void);
int taskUnlock(void);
/* Before a call that may block: gives up the caller's task locks (1 when it held some);
 * taskRelock takes them back to the same depth. */
int taskReleaseLock(void);
int taskRelock(void);
int *taskErrno(int tid);
const char *taskName(int tid);
int taskDeleteHookAdd(void (*routine)(int tid));
int ioGlobalStdGet(int index);

/* ---- watchdog timers: the routine runs once, on a task of the library, ticks after the start */
typedef struct WdogStandIn *WDOG_ID;
WDOG_ID wdCreate(void);
int wdStart(WDOG_ID timer, int ticks, void (*routine)(int parameter), int parameter);
int wdCancel(WDOG_ID timer);
int wdDelete(WDOG_ID timer);

/* ---- the select-loop devices "/dev/fdsignal", "/dev/fdtimer" and "/dev/fdnslookup" */
int utilInit(void);
/* The network stack's host lookup: the IPv4 address as a word, or -1. */
int hostGetByName(char *name);

/* ---- Stand-ins for the callers of the text services (language support, tracked allocator,
 * JSON, utility library). Each is weak and does the least: the real module replaces it, and
 * a test may supply its own. */
/* Data manager, unsigned family (the real one is netfw/config's dmLib.h, whose declarations
 * these repeat): weak stand-ins for binaries that do not link it, every call fails (-1). */
typedef int (*DmGetFunc)(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
typedef int (*DmSetFunc)(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
typedef int (*DmValidateFunc)(uint32_t key, const void *value);
int dmCreateUint32(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, uint32_t def, void *context,
                   uint32_t count);
int dmGetUint32(uint32_t key, uint32_t *out, uint32_t index);
/* The data manager's default callbacks: the value lives in the context. */
int dmGetDefault(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int dmSetDefault(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
/* Data manager, writes of the unsigned family: no store yet, -1. */
int dmSetUint32(uint32_t key, uint32_t value, uint32_t index);
/* DMA memory partition: 16-byte aligned blocks that the backplane's copy engine reaches
 * (host memory of this process). Never freed. */
void *cacheDmaMalloc(uint32_t size);
void cacheDmaFree(void *block);
/* Board halt register (the backplane's last stop): on the host the card is stopped cleanly:
 * one console line, and the calling task ends. */
void sysBoardHalt(uint16_t value);
/* Network status warnings: not built, -1. */
int statusWarn(uint32_t key, uint32_t code, uint32_t argument);
/* Portability data access: not built, -1. */
int qvDataGet(uint32_t key, int type, void *buffer, int length);
int qvDataSet(uint32_t key, int type, const void *value, int length);
/* Transaction sessions: not built; every call fails with the null-session code 0x9000000f. */
typedef struct tmSessionObject_t {
    uint32_t key;
    uint32_t type;
    void *value;
    uint32_t length;
    uint32_t multiBit;
    uint32_t index;
    uint32_t lowerPrecedence;
} tmSessionObject_t;
int tmSet(void *session, tmSessionObject_t *object);
int tmGet(void *session, tmSessionObject_t *object);
/* The portability API's IPv4 address (network order). */
typedef struct qvInaddr {
    uint32_t s_addr;
} qvInaddr;
/* PML access to the printer: no printer yet, -1. */
int pmlAccessGet(const uint32_t *components, int count, int type, void *buffer, int size, uint32_t timeout, int flag);
/* Board support: the board reports no language partition. */
int sysPartitionSearch(void);
/* Portability sockets: the BSD forms pass through to the stack; the resource form is not built. */
struct sockaddr;
int qvBSDGetpeername(int descriptor, struct sockaddr *address, int *length);
const char *qvBSDInet_ntop(int family, const void *address, char *text, int size);
int qvNetGetPeerName(void *resource, struct sockaddr *address, int *length);

#ifdef __cplusplus
}
#endif
/* The logging manager: lmcLog and the module registry. */
#include "lmLib.h"

#endif
