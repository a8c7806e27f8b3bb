// Watchdog timers: the active list and the task "WDog" that sleeps until the nearest expiry.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "vslMemLib.h"
#include "vslPlatform.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"
#include "iosLib.h"

extern "C" {

static WDOG_ID pActiveTimers;
static SEM_ID wdLibSem;
static volatile pthread_t wdLibSemOwner = (pthread_t)-1;
static SEM_ID wdActionSem;
static uint32_t wdActionWaitTicks;
static uint32_t wdActionBeforeTicks;
static int vxwAlready;
// Written under the lock: "WDog" asleep until wdWakeTick at the latest (wdAsleep), and its
// passes. Atomic for wdLibSettled, which reads them without the lock a routine may hold.
static std::atomic<int> wdAsleep;
static std::atomic<uint32_t> wdWakeTick;
static int wdPasses;
// Written under the lock: "WDog" in its sleep (with an end or without), and a wake-up given to
// it that it has not yet taken.
static std::atomic<int> wdInSleep;
static std::atomic<int> wdWakeGiven;

// Re-entrant for its owner, so a routine run by "WDog" may start, cancel or delete timers.
static int wLock(void)
{
    if (pthread_equal(wdLibSemOwner, pthread_self()))
        return 0;
    vslNoStopEnter();
    semTake(wdLibSem, -1);
    wdLibSemOwner = pthread_self();
    return 1;
}

static void wUnlock(int taken)
{
    if (taken != 1)
        return;
    wdLibSemOwner = (pthread_t)-1;
    semGive(wdLibSem);
    vslNoStopLeave();
}

// The ticks since the last pass count once each: the reading that ends one interval starts
// the next (read again after the pass, the ticks in between would be lost to every timer).
static void wdPass(void)
{
    uint32_t now = tickGet();
    uint32_t elapsed = now - wdActionBeforeTicks;
    wdActionBeforeTicks = now;
    WDOG_ID prev = nullptr;
    for (WDOG_ID t = pActiveTimers; t != nullptr;) {
        WDOG_ID next = t->next;
        if (t->state == WD_EXPIRED || t->state == WD_TO_FREE) {
            if (prev == nullptr)
                pActiveTimers = next;
            else
                prev->next = next;
            t->next = nullptr;
            if (t->state == WD_TO_FREE)
                VANTOR_free(t);
            else
                t->state = WD_IDLE;
            t = next;
            continue;
        }
        if (t->state == WD_STARTED) {
            t->state = WD_RUNNING;
            // A start counts from its own tick (wdStart), not from the pass that sees it.
            if (t->ticks > 0)
                t->ticks = t->ticks > (int)elapsed ? t->ticks - (int)elapsed : 0;
            if ((uint32_t)t->ticks < wdActionWaitTicks)
                wdActionWaitTicks = (uint32_t)t->ticks;
        } else if (t->state == WD_RUNNING) {
            int left = t->ticks - (int)elapsed;
            if (left > 0) {
                t->ticks = left;
                if ((uint32_t)left < wdActionWaitTicks)
                    wdActionWaitTicks = (uint32_t)left;
            } else {
                t->ticks = 0;
                t->state = WD_EXPIRED;
                t->routine(t->parameter);
            }
        }
        prev = t;
        t = next;
    }
}

static int wdLibThread(int, int, int, int, int, int, int, int, int, int)
{
    for (;;) {
        int taken = wLock();
        // A sleep of more than half the tick range is taken as one without an end.
        wdAsleep = wdActionWaitTicks < 0x40000000u;
        wdWakeTick = tickGet() + wdActionWaitTicks;
        wdInSleep = 1;
        wUnlock(taken);
        semTake(wdActionSem, (int)wdActionWaitTicks); // a time-out is no error here
        taken = wLock();
        wdInSleep = 0;
        wdWakeGiven = 0;
        wdAsleep = 0;
        wdActionWaitTicks = 0x7FFFFFFF;
        wdPasses++;
        wdPass();
        wUnlock(taken);
    }
    return 0;
}

int wdLibInit(void)
{
    if (vxwAlready)
        return 0;
    wdLibSem = semBCreate(0, 1);
    wdActionSem = semCCreate(0, 0);
    if (wdLibSem == nullptr || wdActionSem == nullptr) {
        printf("SEM INIT failed, errno %d\n", *taskErrno(0));
        return -1;
    }
    wdActionWaitTicks = 0;
    wdActionBeforeTicks = tickGet();
    vxwAlready = 1;
    if (taskSpawn("WDog", 20, 0, 16384, wdLibThread, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1)
        return -1;
    return 0;
}

int vxWdogInit(void) { return wdLibInit(); }

WDOG_ID wdCreate(void)
{
    WDOG_ID t = (WDOG_ID)VANTOR_malloc(sizeof(WdogTimer));
    if (t != nullptr)
        memset(t, 0, sizeof *t);
    return t;
}

int wdStart(WDOG_ID t, int ticks, WD_ROUTINE routine, int parameter)
{
    if (t == nullptr)
        return -1;
    t->routine = routine;
    t->parameter = parameter;
    int taken = wLock();
    if (ticks < 1)
        printf("wdStart() Warning !!!!, watchdog timer created by 0x%x with %d ticks\n", (unsigned)pthread_self(),
               ticks);
    // Kept from the start of the interval "WDog" measures now, so that its next pass takes
    // off only the ticks since this start.
    t->ticks = ticks > 0 ? ticks + (int)(tickGet() - wdActionBeforeTicks) : ticks;
    if (t->state == WD_IDLE) {
        t->next = pActiveTimers;
        pActiveTimers = t;
    }
    t->state = WD_STARTED;
    // "WDog" asleep to a tick before this expiry sees the start at that pass: waking it now
    // would only make it sleep again. The expiry must be a whole tick after the planned
    // wake, as the sleep may begin a tick after that reading; and a sleep past its planned
    // wake (its time-out not yet taken, or begun after a step of the clock) is woken.
    uint32_t now = tickGet();
    bool wake = !wdAsleep || ticks < 1 || (int32_t)(now - wdWakeTick) >= 0 ||
                (int32_t)(now + (uint32_t)ticks - wdWakeTick) <= 0;
    if (wake)
        wdWakeGiven = 1;
    wUnlock(taken);
    if (wake)
        semGive(wdActionSem);
    return 0;
}

static int cancelLocked(WDOG_ID t)
{
    for (WDOG_ID a = pActiveTimers; a != nullptr; a = a->next)
        if (a == t) {
            t->state = WD_EXPIRED;
            return 0;
        }
    return -1;
}

int wdCancel(WDOG_ID t)
{
    if (t == nullptr)
        return -1;
    int taken = wLock();
    int rc = cancelLocked(t);
    wUnlock(taken);
    return rc;
}

int wdDelete(WDOG_ID t)
{
    if (t == nullptr)
        return -1;
    int taken = wLock();
    int rc = cancelLocked(t);
    if (rc == 0)
        t->state = WD_TO_FREE;
    wUnlock(taken);
    if (rc != 0)
        VANTOR_free(t);
    semGive(wdActionSem);
    return rc == 0 ? 0 : -1;
}

int wdLibPassCount(void)
{
    int taken = wLock();
    int passes = wdPasses;
    wUnlock(taken);
    return passes;
}

// "WDog" sets the wake tick before it marks itself in its sleep, and leaves the sleep before
// it runs a routine: a reader that sees it in its sleep sees that sleep's tick.
int wdLibSettled(void)
{
    if (!wdInSleep.load() || wdWakeGiven.load())
        return 0;
    return !wdAsleep.load() || (int32_t)(tickGet() - wdWakeTick.load()) < 0;
}

int wdShow(void)
{
    printf("wdShow is currently disabled.\nlibvcl wdLib\n");
    return 0;
}

} // extern "C"
