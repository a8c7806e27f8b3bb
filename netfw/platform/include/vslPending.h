/* Entries of the runtime platform that start-up calls and that are not built yet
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

#ifdef __cplusplus
}
#endif
#endif
