/*
 * The background poller "tbgPoller": calls the registered poll routines, each with its four
 * arguments, about twice a second. Poll routines must be short and must not block.
 */
#ifndef BG_POLL_LIB_H
#define BG_POLL_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*BgPollRoutine)(int a1, int a2, int a3, int a4);

/* Empties the lists, clears the statistics and starts the task; returns the task id. */
int bgPollInit(void);
int bgPollCreatePoll(BgPollRoutine routine, int a1, int a2, int a3, int a4);
/* Deletes the first live poll with exactly this routine and these arguments; -1 with errno
 * 0xffffffff when there is none. */
int bgPollDeletePoll(BgPollRoutine routine, int a1, int a2, int a3, int a4);
void bgPollModTest(void);

/* One round of the task without its delay: reclaims deleted polls, then calls every live one. */
void bgPollOnce(void);

enum { BG_POLL_FREE = 0, BG_POLL_DELETED = 1, BG_POLL_LIVE = 2, BG_POLL_CALLING = 3 };

typedef struct BgPoll {
    struct BgPoll *next;
    struct BgPoll *prev;
    uint16_t state;
    BgPollRoutine routine;
    int args[4];
} BgPoll;

/* The lists (circular, each with its head record) and the statistics. */
extern BgPoll bgPollFreeList;
extern BgPoll bgPollActiveList;
extern int bgPollFreeCount;
extern int bgPollActiveCount;
extern volatile int bgPollNumPolls;
extern volatile int bgPollHasOccurred;
extern volatile int bgPollWDEnabled;
extern volatile int bgPollZombies;

#ifdef __cplusplus
}
#endif
#endif
