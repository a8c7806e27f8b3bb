/* Entries of the runtime platform that start-up and the containers call and that are not built yet
 * (vslPending.cpp). Each is replaced by its real module as that lands. */
#ifndef VSL_PENDING_H
#define VSL_PENDING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *SEM_ID;

int semVslLibInit(void);
int zvklibMemInit(void);
int vxwIfaceInit(void);
int vxwDriverIfaceInit(void);
int vxwInit(void);
int taskLibInit(void);
int wdLibInit(void);
int mfginfoInit(void);
SEM_ID semBCreate(int options, int initialState);
int semTake(SEM_ID semaphore, int ticks);
int semGive(SEM_ID semaphore);
int semDelete(SEM_ID semaphore);
int selectInit(int descriptors);
int selTaskDeleteHookAdd(void);
int zvStartup(void);
void *VANTOR_malloc(uint32_t size);
void VANTOR_free(void *block);
int taskIdSelf(void);
int taskSuspend(int tid);
int taskDelay(int ticks);
uint32_t tickGet(void);
int sysClkRateGet(void);
void taskLockStats(void);
void i(void);
int address_to_symbol(void *address, char *text);

/* Until the descriptor layer lands: the calling task's errno, and the interrupt lock (in this
 * runtime the nesting task lock). */
int errnoSet(int value);
int errnoGet(void);
int intLock(void);
int intUnlock(int key);

/* Until the logging manager lands: a report with a level (8 error, 16 fatal), a location code
 * (module, file and line number), the reporting module and sub-module, a cause and a text. */
void lmcLog(int level, uint32_t location, const char *file, int line, uint32_t moduleId, uint32_t subModule,
            int cause, const char *format, ...) __attribute__((format(printf, 8, 9)));

#ifdef __cplusplus
}
#endif
#endif
