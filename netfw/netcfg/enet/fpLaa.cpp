// The locally administered address restart: the request of the stack's interface request, the
// countdown task "tLaa" and the driver restart that makes the link-up program the new address.
#include <stdio.h>

#include <new>

#include "dmKeys0C.h"
#include "dmLib.h"
#include "iosLib.h"
#include "umacDrv.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

// One countdown: it ends early when its stop is given, and answers on ended; a countdown that
// ran out restarts the driver and frees its record itself, unless an unload waits for it.
struct LaaCountdown {
    UmacDrvCtrl *d;
    SEM_ID stop;
    SEM_ID ended;
};

namespace {

const int kCountdownSeconds = 30;
const int kImmediateRequest = 4;

void release(LaaCountdown *c)
{
    semDelete(c->stop);
    semDelete(c->ended);
    delete c;
}

// The record's countdown taken off it (under the task lock): ended by cancel() after.
LaaCountdown *take(UmacDrvCtrl *d)
{
    LaaCountdown *c = d->laaCountdown;
    d->laaCountdown = nullptr;
    d->laaTask = 0;
    return c;
}

void cancel(LaaCountdown *c)
{
    if (c == nullptr)
        return;
    semGive(c->stop);
    semTake(c->ended, -1);
    release(c);
}

int fpLAARestart(int argument, int, int, int, int, int, int, int, int, int)
{
    LaaCountdown *c = (LaaCountdown *)(intptr_t)argument;
    UmacDrvCtrl *d = c->d;
    for (int k = 0; k < kCountdownSeconds; k++) {
        if (semTake(c->stop, sysClkRateGet()) == 0) {
            semGive(c->ended);
            return 0;
        }
        printf("fpLAARestart: scount(%d)\n", k);
    }
    taskLock();
    bool mine = d->laaCountdown == c;
    if (mine) {
        take(d);
        d->laaPending = 0;
        d->laaRequests = 0;
        d->laaRunning = c;
    }
    taskUnlock();
    if (!mine) {
        // taken by a request at the same moment: it waits for the answer
        semTake(c->stop, -1);
        semGive(c->ended);
        return 0;
    }
    endFlagsClr(&d->end, 0x41);
    fpDriverRestartUmac(d);
    dmIncrement(cKeyFpLAARestart, 1, 0);
    // an unload that came meanwhile waits for the answer
    taskLock();
    bool awaited = d->laaRunning != c;
    d->laaRunning = nullptr;
    taskUnlock();
    if (awaited)
        semGive(c->ended);
    else
        release(c);
    return 0;
}

// A countdown record with its task spawned, or null.
LaaCountdown *spawn(UmacDrvCtrl *d, int *task)
{
    LaaCountdown *c = new (std::nothrow) LaaCountdown{d, semBCreate(0, 0), semBCreate(0, 0)};
    if (c == nullptr)
        return nullptr;
    if (c->stop != nullptr && c->ended != nullptr) {
        *task = taskSpawn("tLaa", 60, 0, 3572, fpLAARestart, (int)(intptr_t)c, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        if (*task != -1)
            return c;
    }
    *task = 0;
    release(c);
    return nullptr;
}

} // namespace

int fpProcessLAARestart(UmacDrvCtrl *d, char *)
{
    bool now = false;
    LaaCountdown *previous = nullptr, *ended = nullptr;
    taskLock();
    if (!d->laaPending) {
        d->laaPending = 1;
        d->laaTime = tickGet();
        previous = take(d);
        // the new task cannot run before the lock is released
        d->laaCountdown = spawn(d, &d->laaTask);
    }
    d->laaRequests++;
    if (d->laaRequests >= kImmediateRequest) {
        ended = take(d);
        d->laaPending = 0;
        d->laaRequests = 0;
        now = true;
    }
    taskUnlock();
    cancel(previous);
    cancel(ended);
    if (now)
        fpDriverRestartUmac(d);
    dmIncrement(cKeyFpLAARestart, 1, 0);
    return 0;
}

void fpLaaStop(UmacDrvCtrl *d)
{
    taskLock();
    LaaCountdown *c = take(d);
    LaaCountdown *running = d->laaRunning;
    d->laaRunning = nullptr;
    d->laaPending = 0;
    d->laaRequests = 0;
    taskUnlock();
    cancel(c);
    if (running != nullptr) {
        semTake(running->ended, -1);
        release(running);
    }
}

void fpDriverRestartUmac(UmacDrvCtrl *d)
{
    dmIncrement(cKeyFpLAARestart, 1, 0);
    umacMacStateSet(d, kMacStateLinkDown);
    umacWaitMs(100);
    // the station address and the multicast filter
    for (int offset = 24; offset <= 40; offset += 4)
        umacWrite(d, offset, 0);
    umacClearBits(d, 68, 0x100);
    umacSetBits(d, 68, 0x400);
    umacMacStateSet(d, kMacStateLoaded);
    umacWaitMs(10);
    phyConfig(d);
}
