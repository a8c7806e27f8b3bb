/*
 * Watchdog timers: a routine called once, on the task "WDog", a number of ticks after its
 * start. "WDog" sleeps until the nearest expiry; routines run one after another with the
 * watchdog lock held, and may start, cancel or delete timers.
 */
#ifndef VSL_WD_LIB_H
#define VSL_WD_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*WD_ROUTINE)(int parameter);

enum {
    WD_IDLE = 0, /* not on the active list */
    WD_STARTED = 1, /* on the list, not yet seen by "WDog" */
    WD_RUNNING = 2,
    WD_EXPIRED = 4, /* expired or cancelled; unlinked at the next pass */
    WD_TO_FREE = 8, /* deleted while on the list; freed at the next pass */
};

typedef struct WdogTimer {
    struct WdogTimer *next;
    WD_ROUTINE routine;
    int parameter;
    int ticks;
    int state;
} WdogTimer;

typedef WdogTimer *WDOG_ID;

int wdLibInit(void);
int vxWdogInit(void);
WDOG_ID wdCreate(void);
int wdStart(WDOG_ID timer, int ticks, WD_ROUTINE routine, int parameter);
int wdCancel(WDOG_ID timer);
int wdDelete(WDOG_ID timer);
int wdShow(void);
/* The passes "WDog" has made over its list: a start that expires after the tick it already
 * sleeps to does not wake it. */
int wdLibPassCount(void);
/* 1 when "WDog" sleeps to a tick still ahead of the clock (or without an end) and no start
 * has woken it since: every expiry due by now has run. A test that steps the clock waits for
 * it before it looks at what those expiries cause. */
int wdLibSettled(void);

#ifdef __cplusplus
}
#endif
#endif
