// The engine's tasks on the card's task library: "tSnmpd" runs the agent's receive loop,
// "tSnmpTmr" the engine's timers; the engine's clock.
#include <string.h>

#include "iosLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

#include "snmpV3Internal.h"

namespace {

// One sorted list of one-shot timers, guarded by SNMP_LOCK_TIMERS, joins callers to the timer
// task: a start inserts an entry and wakes the task, which unlinks an expired entry, runs its
// routine and frees it, while a cancel removes one still waiting. Timers are refused until
// snmpdInit has begun its work, and snmpdShutdown undoes that work, also when a spawn fails
// halfway. The receive task's id is shared with a delete hook, so its sockets are closed however
// that task gets deleted.
constexpr int kSnmpdPriority = 69;
constexpr int kSnmpdStack = 20480;
constexpr int kTimerPriority = 70;
constexpr int kTimerStack = 8192;

struct Timer {
    Timer *next;
    int id;
    uint32_t due;
    void (*routine)(void *);
    void *arg;
};

int g_snmpdTid;
int g_timerTid;
SEM_ID g_timerWake;
Timer *g_timers; // by due tick
int g_nextTimerId;
bool g_running;
bool g_hooked;

// Ticks from now until t (negative when it is past), with wrapping ticks.
int32_t ticksUntil(uint32_t t) { return (int32_t)(t - tickGet()); }

void snmpdDeleted(int tid)
{
    // Runs for other tasks' deletion too, so the id must match; clearing it first keeps a second
    // call from closing again.
    if (tid != 0 && tid == __atomic_load_n(&g_snmpdTid, __ATOMIC_ACQUIRE)) {
        __atomic_store_n(&g_snmpdTid, 0, __ATOMIC_RELEASE);
        snmpIoClose();
    }
}

int snmpdEntry(int, int, int, int, int, int, int, int, int, int)
{
    // known to the delete hook before the receive loop can end
    __atomic_store_n(&g_snmpdTid, taskIdSelf(), __ATOMIC_RELEASE);
    return snmpdMain();
}

int timerEntry(int, int, int, int, int, int, int, int, int, int)
{
    for (;;) {
        int wait = -1;
        snmpLockTake(SNMP_LOCK_TIMERS);
        Timer *due = nullptr;
        if (g_timers != nullptr) {
            int32_t left = ticksUntil(g_timers->due);
            if (left <= 0) {
                due = g_timers;
                g_timers = due->next;
            } else {
                wait = left;
            }
        }
        snmpLockGive(SNMP_LOCK_TIMERS);
        if (due != nullptr) {
            // Called with the lock released and the entry already off the list, so the routine may
            // start timers itself; cancelling its own id returns -1.
            due->routine(due->arg);
            snmpdMemoryFree(due);
            continue;
        }
        // A give that lands between the unlock and this take stays in the binary semaphore, so a
        // new earlier timer is not slept through.
        semTake(g_timerWake, wait);
    }
    return 0;
}

} // namespace

int snmpdMain(void) { return snmpIoMain(); }

int snmpdInit(void)
{
    if (g_running)
        return -1;
    g_timerWake = semBCreate(0, 0);
    if (g_timerWake == nullptr)
        return -1;
    if (!g_hooked && taskDeleteHookAdd(snmpdDeleted) == 0)
        g_hooked = true;
    snmpClockStart();
    // Set before the spawns, since snmpdTimerStart refuses timers while it is false.
    g_running = true;
    g_timerTid = taskSpawn("tSnmpTmr", kTimerPriority, 0, kTimerStack, timerEntry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (g_timerTid == -1) {
        snmpdLog(1, "taskSpawn tSnmpTmr failed\n");
        g_timerTid = 0;
        snmpdShutdown();
        return -1;
    }
    int tid = taskSpawn("tSnmpd", kSnmpdPriority, 0, kSnmpdStack, snmpdEntry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (tid == -1) {
        snmpdLog(1, "taskSpawn tSnmpd failed\n");
        snmpdShutdown();
        return -1;
    }
    return 0;
}

int snmpdShutdown(void)
{
    // the task goes first, then its sockets: nothing is closed under a task still waiting on it
    int tid = __atomic_exchange_n(&g_snmpdTid, 0, __ATOMIC_ACQ_REL);
    if (tid != 0 && taskIdVerify(tid) == 0) {
        taskDelete(tid);
        snmpIoClose();
    }
    if (g_timerTid != 0 && taskIdVerify(g_timerTid) == 0)
        taskDelete(g_timerTid);
    g_timerTid = 0;
    snmpLockTake(SNMP_LOCK_TIMERS);
    Timer *t = g_timers;
    g_timers = nullptr;
    snmpLockGive(SNMP_LOCK_TIMERS);
    while (t != nullptr) {
        Timer *next = t->next;
        snmpdMemoryFree(t);
        t = next;
    }
    v3InformsClear();
    if (g_timerWake != nullptr)
        semDelete(g_timerWake);
    g_timerWake = nullptr;
    if (g_hooked && taskDeleteHookDelete(snmpdDeleted) == 0)
        g_hooked = false;
    g_running = false;
    return 0;
}

int snmpdTimerStart(uint32_t ticks, void (*routine)(void *arg), void *arg)
{
    // A longer delay would turn negative in ticksUntil and fire at once.
    if (routine == nullptr || !g_running || ticks > 0x7FFFFFFFu)
        return -1;
    Timer *t = (Timer *)snmpdMemoryAlloc(sizeof(Timer));
    if (t == nullptr)
        return -1;
    t->routine = routine;
    t->arg = arg;
    snmpLockTake(SNMP_LOCK_TIMERS);
    t->due = tickGet() + ticks;
    t->id = ++g_nextTimerId;
    if (t->id <= 0)
        t->id = g_nextTimerId = 1;
    Timer **at = &g_timers;
    // The signed difference orders across tick wrap: 0xFFFFFFF0 against a new 0x10 gives -32, so
    // the old entry stays ahead. Equal ticks keep their starting order.
    while (*at != nullptr && (int32_t)((*at)->due - t->due) <= 0)
        at = &(*at)->next;
    t->next = *at;
    *at = t;
    int id = t->id;
    snmpLockGive(SNMP_LOCK_TIMERS);
    semGive(g_timerWake);
    return id;
}

int snmpdTimerCancel(int id)
{
    Timer *found = nullptr;
    snmpLockTake(SNMP_LOCK_TIMERS);
    for (Timer **at = &g_timers; *at != nullptr; at = &(*at)->next)
        if ((*at)->id == id) {
            found = *at;
            *at = found->next;
            break;
        }
    snmpLockGive(SNMP_LOCK_TIMERS);
    if (found == nullptr)
        return -1;
    snmpdMemoryFree(found);
    return 0;
}
