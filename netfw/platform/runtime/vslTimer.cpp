// POSIX-style timers over watchdogs, and the standard-library calls this firmware answers
// trivially.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "iosLib.h"
#include "msgQLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

namespace {

// Gives each timer_t a heap record that holds a watchdog, the routine to call and the last times
// set. The calls go in the order timer_create, timer_connect, timer_settime; expiry then reaches
// timerExpired on the watchdog task, which calls the routine. timer_delete frees the record, so
// the handle must not be used after it. The other standard calls give a fixed result, except
// sleep, which turns seconds into ticks for taskDelay.
struct TimerRecord {
    WDOG_ID watchdog;
    int task;
    TimerRoutine routine;
    int argument;
    uint32_t intervalSeconds;
    uint32_t intervalNanoseconds;
    uint32_t valueSeconds;
    uint32_t valueNanoseconds;
};

// Runs on the watchdog task: the timer fires once; the interval is not used.
void timerExpired(int parameter)
{
    TimerRecord *timer = (TimerRecord *)(intptr_t)parameter;
    // A timer set before timer_connect has no routine yet and expires silently. The record is not
    // read here after the call, so the routine may itself delete the timer.
    if (timer->routine != nullptr)
        timer->routine((timer_t)timer, timer->argument);
}

} // namespace

extern "C" {

int timerValueTicks(const struct timespec *value)
{
    int rate = sysClkRateGet();
    // The fraction is rounded down to whole ticks: at 60 ticks a second, 1.5 s gives 60 +
    // 500000000 / 16666666 = 90, and 10 ms gives 0.
    return rate * (int)value->tv_sec + (int)(value->tv_nsec / (1000000000 / rate));
}

int timer_create(clockid_t, struct sigevent *, timer_t *timer) noexcept
{
    if (timer == nullptr) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    TimerRecord *record = (TimerRecord *)VANTOR_malloc(sizeof(TimerRecord));
    if (record == nullptr)
        return -1;
    memset(record, 0, sizeof *record);
    record->watchdog = wdCreate();
    if (record->watchdog == nullptr) {
        VANTOR_free(record);
        return -1;
    }
    record->task = taskIdSelf();
    *timer = (timer_t)record;
    return 0;
}

int timer_connect(timer_t timer, TimerRoutine routine, int argument)
{
    TimerRecord *record = (TimerRecord *)timer;
    if (record == nullptr) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    record->routine = routine;
    record->argument = argument;
    return 0;
}

int timer_settime(timer_t timer, int, const struct itimerspec *value, struct itimerspec *) noexcept
{
    TimerRecord *record = (TimerRecord *)timer;
    if (record == nullptr || value == nullptr) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    // The result is ignored: a timer that is not running simply has nothing to cancel.
    wdCancel(record->watchdog);
    record->intervalSeconds = (uint32_t)value->it_interval.tv_sec;
    record->intervalNanoseconds = (uint32_t)value->it_interval.tv_nsec;
    record->valueSeconds = (uint32_t)value->it_value.tv_sec;
    record->valueNanoseconds = (uint32_t)value->it_value.tv_nsec;
    wdStart(record->watchdog, timerValueTicks(&value->it_value), timerExpired, (int)(intptr_t)record);
    return 0;
}

int timer_cancel(timer_t timer)
{
    TimerRecord *record = (TimerRecord *)timer;
    if (record == nullptr) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    wdCancel(record->watchdog);
    return 0;
}

int timer_delete(timer_t timer) noexcept
{
    TimerRecord *record = (TimerRecord *)timer;
    if (record == nullptr) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    wdDelete(record->watchdog);
    VANTOR_free(record);
    return 0;
}

int setvbuf(FILE *, char *, int, size_t) noexcept { return 0; }

int fputc(int, FILE *) { return 0; }

unsigned int sleep(unsigned int seconds)
{
    taskDelay((int)seconds * sysClkRateGet());
    return 0;
}

} // extern "C"
