// The timer manager's alarms: a list of every task's alarms under one mutex; each alarm's
// watchdog routine writes the alarm's message into its descriptor.
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "lmLib.h"
#include "tmAlarmLib.h"
#include "iosLib.h"
#include "vslMemLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

namespace {

enum { kCause = 9 };

// Held while listHead, listCount and the next/prev links change. listCount must match the number
// of linked alarms, as tmAlarmAdjust walks by it.
SEM_ID listLock;
TmAlarm *listHead;
int listCount;
// Holds until tmInit replaces it with the system clock rate.
int ticksPerSecond = 100;

// The low 16 bits of the location double as the reported line number: 0x19300106 gives 0x0106, or
// 262.
#define TM_REPORT(location, ...) \
    lmcLog(LM_LEVEL_ERROR, (location), __FILE__, (int)((location)&0xffff), LM_MODULE_ALARMS, 0, kCause, __VA_ARGS__)

// Makes the mutex on first use, so the list also works if tmInit has not run. The wait has no time
// limit.
void lockList()
{
    if (listLock == nullptr)
        listLock = semMCreate(13);
    semTake(listLock, -1);
}

void unlockList() { semGive(listLock); }

// Gatekeeper for calls that take an alarm. The order matters: the pointer is tested before the
// cookie is read, and the cookie before the watchdog field is believed. The first failure is
// reported and ends the check.
int check(TmAlarm *alarm)
{
    if (alarm == nullptr) {
        TM_REPORT(0x19300106, "pTmAlarmCtl is null");
        return -1;
    }
    if (alarm->cookie != TM_ALARM_COOKIE) {
        TM_REPORT(0x1930010d, "pTmAlarmCtl->cookie is invalid");
        return -1;
    }
    if (alarm->wdTimerId == nullptr) {
        TM_REPORT(0x19300114, "pTmAlarmCtl->wdTimerId is null");
        return -1;
    }
    return 0;
}

// Runs on the watchdog task, so a write that waited would hold up other timers. The alarm's
// address arrives as an int, which requires pointers that fit in 32 bits. A failed write loses the
// message, yet the alarm counts as fired.
void alarmRoutine(int parameter)
{
    TmAlarm *alarm = (TmAlarm *)(intptr_t)parameter;
    alarm->state = TM_ALARM_FIRED;
    ssize_t n = write(alarm->fd, alarm->message, sizeof alarm->message);
    (void)n;
}

} // namespace

extern "C" {

int tmInit(void)
{
    if (listLock == nullptr)
        listLock = semMCreate(13);
    ticksPerSecond = sysClkRateGet();
    return 0;
}

TmAlarm *tmAlarmCreate(void)
{
    TmAlarm *alarm = (TmAlarm *)VANTOR_malloc(sizeof(TmAlarm));
    if (alarm == nullptr) {
        TM_REPORT(0x193001e3, "tmAlarmCreate() - pTmAlarmCtrl is null");
        return nullptr;
    }
    memset(alarm, 0, sizeof *alarm);
    alarm->wdTimerId = wdCreate();
    if (alarm->wdTimerId == nullptr) {
        TM_REPORT(0x193001ee, "tmAlarmCreate() - pTmAlarmCtl->wdTimerId is null");
        VANTOR_free(alarm);
        return nullptr;
    }
    alarm->owner = taskIdSelf();
    alarm->cookie = TM_ALARM_COOKIE;
    alarm->state = TM_ALARM_CREATED;
    lockList();
    // With 319 listed, a create still succeeds and makes 320; the next is refused. The lock is
    // released before reporting, and the watchdog is deleted before the alarm's memory that holds
    // its id.
    if (listCount >= TM_ALARM_MAX) {
        unlockList();
        TM_REPORT(0x19300139, "tmAlarmInsert() - Tried to add too many timers");
        wdDelete(alarm->wdTimerId);
        memset(alarm, 0, sizeof *alarm);
        VANTOR_free(alarm);
        return nullptr;
    }
    // New alarms go in at the head, so no walk is needed and prev is null just for the first one.
    alarm->next = listHead;
    alarm->prev = nullptr;
    if (listHead != nullptr)
        listHead->prev = alarm;
    listHead = alarm;
    listCount++;
    unlockList();
    return alarm;
}

int tmAlarmSet(TmAlarm *alarm, int seconds, int fd, uint32_t word1, uint32_t word2)
{
    return tmAlarmSetTicks(alarm, seconds * ticksPerSecond, fd, word1, word2);
}

int tmAlarmSetTicks(TmAlarm *alarm, int ticks, int fd, uint32_t word1, uint32_t word2)
{
    if (check(alarm) != 0)
        return -1;
    if (ticks < 0) {
        TM_REPORT(0x19300296, "tmAlarmSetTicks() - clockTicks <= 0");
        return -1;
    }
    // A re-set of a running alarm starts it afresh.
    wdCancel(alarm->wdTimerId);
    alarm->ticks = ticks;
    alarm->fd = fd;
    int nonBlocking = 4;
    // Done before the watchdog starts, so that alarmRoutine does not wait on a full pipe.
    ioctl(fd, 16, (int)(intptr_t)&nonBlocking);
    alarm->message[0] = word1;
    alarm->message[1] = word2;
    alarm->setCount++;
    // Set before wdStart: the routine may run at once, and a later store here would overwrite its
    // TM_ALARM_FIRED.
    alarm->state = TM_ALARM_ARMED;
    // A start with 0 ticks makes wdStart print a warning, so 0 is raised to 1 here, while
    // alarm->ticks keeps the caller's 0.
    int rc = wdStart(alarm->wdTimerId, ticks == 0 ? 1 : ticks, alarmRoutine, (int)(intptr_t)alarm);
    if (rc != 0) {
        TM_REPORT(0x193002b9, "wdStart returned %d", rc);
        return -1;
    }
    return 0;
}

// Acts on an armed alarm; one that was created, fired or already cancelled keeps its state and
// returns 0. If wdCancel fails, the state is read again to tell an alarm that has just fired from
// a real failure.
int tmAlarmCancel(TmAlarm *alarm)
{
    if (check(alarm) != 0)
        return -1;
    if (alarm->state == TM_ALARM_ARMED) {
        int rc = wdCancel(alarm->wdTimerId);
        if (rc != 0 && alarm->state != TM_ALARM_ARMED)
            return 0; // it fired while being cancelled
        if (rc != 0)
            return rc;
        alarm->state = TM_ALARM_CANCELLED;
    }
    return 0;
}

int tmAlarmStatus(TmAlarm *alarm)
{
    if (check(alarm) != 0)
        return TM_ALARM_INVALID;
    return (int)alarm->state;
}

int tmAlarmDelete(TmAlarm *alarm)
{
    if (check(alarm) != 0)
        return -1;
    // wdDelete returns -1 for a timer that is not on its list, as with an alarm never set, so a
    // failure is reported just for an armed alarm.
    if (wdDelete(alarm->wdTimerId) != 0 && alarm->state == TM_ALARM_ARMED)
        TM_REPORT(0x1930033e, "tmAlarmDelete() - Cannot delete watchdog timer");
    lockList();
    if (listCount == 0) {
        unlockList();
        TM_REPORT(0x1930016b, "tmAlarmRemove() - Tried to delete too many timers");
    } else {
        // Without a predecessor the alarm is the head, and the head moves on to its successor; a
        // last alarm has no next to mend.
        if (alarm->prev != nullptr)
            alarm->prev->next = alarm->next;
        else if (listHead == alarm)
            listHead = alarm->next;
        if (alarm->next != nullptr)
            alarm->next->prev = alarm->prev;
        listCount--;
        unlockList();
    }
    // Clears the cookie before the memory is given back.
    memset(alarm, 0, sizeof *alarm);
    VANTOR_free(alarm);
    return 0;
}

int tmAlarmAdjust(int ticks)
{
    lockList();
    TmAlarm *alarm = listHead;
    // Bounded by listCount, so a looped chain cannot keep it running; a chain that ends early is
    // reported and the walk stops.
    for (int k = 0; k < listCount; k++) {
        if (alarm == nullptr) {
            TM_REPORT(0x193000d5, "pTmAlarmCtl->next_timer is invalid");
            break;
        }
        alarm->ticks += ticks;
        alarm = alarm->next;
    }
    unlockList();
    return 0;
}

void tmModuleTest(void) {}

int tmAlarmCount(void) { return listCount; }

} // extern "C"
