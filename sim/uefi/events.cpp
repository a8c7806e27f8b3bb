// Task priority levels, events, timers on the virtual clock, and protocol notifications.
#include <time.h>

#include <algorithm>
#include <deque>
#include <list>
#include <set>

#include "coreInternal.h"

namespace uefisim {
namespace {

// Runs events, timers and task priorities on one thread against a virtual clock counted in 100 ns
// ticks. Signalling only marks an event and queues its notification; dispatchNotifies later runs
// queued functions whose level is above g_tpl. Time moves only through advanceTo, reached from
// stall, waitForEvent and UefiSimAdvance, which stops at each timer's due time. g_events holds the
// live events, and g_queue and g_regs point into it, so closing an event must clear all three.
const UINT32 kEventMagic = 0x746E7665; // "evnt"
const UINT64 kTick = 100000; // 10 ms: the timer interrupt's period

struct Event {
    UINT32 magic = kEventMagic;
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    void *context;
    bool hasGroup = false;
    EFI_GUID group;
    // signaled is the state a caller can test, while queued only says that the event sits in
    // g_queue. They change separately: a notify-wait event is queued without being signaled.
    bool signaled = false;
    bool queued = false;
    bool armed = false;
    UINT64 due = 0;
    UINT64 period = 0;
};

struct Registration {
    UINT32 magic = 0x69676572; // "regi"
    EFI_GUID protocol;
    Event *event;
    // Handles on which the protocol was installed and which registrationNext has not yet returned,
    // oldest first.
    std::deque<EFI_HANDLE> pending;
};

std::set<Event *> g_events;
std::list<Event *> g_queue; // notifications waiting for the level to drop
std::list<Registration *> g_regs;
EFI_TPL g_tpl = TPL_APPLICATION;
UINT64 g_now;
// Under a launcher the clock may follow the host's: virtual time never runs ahead of host time
// times the rate (0: as fast as the boot runs).
double g_rate;
// The pair of virtual and host times at which the rate was set; pace measures both clocks from
// here.
UINT64 g_paceVirtual;
double g_paceHost;

double hostSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void pace(UINT64 to)
{
    if (g_rate <= 0)
        return;
    // Virtual ticks become seconds by dividing by 1e7, then host seconds by dividing by the rate.
    // At rate 2, 20,000,000 ticks past the anchor are due 1 host second after it. If the host is
    // already later, there is no sleep.
    double due = g_paceHost + (double)(to - g_paceVirtual) / 1e7 / g_rate, now = hostSeconds();
    if (due > now) {
        double d = due - now;
        timespec w = {(time_t)d, (long)((d - (double)(time_t)d) * 1e9)};
        nanosleep(&w, nullptr);
    }
}

Event *asEvent(EFI_EVENT e)
{
    Event *p = static_cast<Event *>(e);
    // The pointer is looked up before anything reads through it, so a closed event or a stray
    // value yields null instead of a bad access.
    return (p && g_events.count(p)) ? p : nullptr;
}

void queueNotify(Event *e)
{
    // An event appears in the queue at most once, however often it is signaled before its function
    // runs.
    if (e->queued || !e->notify)
        return;
    e->queued = true;
    g_queue.push_back(e);
}

void signalOne(Event *e)
{
    // Repeated signals merge until the state is cleared, by dispatchNotifies for notify-signal
    // events and by checkEvent for the others.
    if (e->signaled)
        return;
    e->signaled = true;
    if (e->type & EVT_NOTIFY_SIGNAL)
        queueNotify(e);
}

// Signals the timers that are due, earliest first. Each pass disarms the chosen timer or moves its
// due time past g_now before signalling, which is what ends the loop.
void fireTimers()
{
    for (;;) {
        Event *next = nullptr;
        for (Event *e : g_events)
            if (e->armed && e->due <= g_now && (!next || e->due < next->due))
                next = e;
        if (!next)
            break;
        if (next->period) {
            next->due += next->period;
            // With due 100, period 30 and the clock at 205, the next due time would be 130, so it
            // becomes 235 and only one signal is sent.
            if (next->due <= g_now) // a long jump: one signal per period missed is enough
                next->due = g_now + next->period;
        } else {
            next->armed = false;
        }
        signalOne(next);
    }
}

// Moves the clock to 'to', firing timers at their due times in order.
void advanceTo(UINT64 to)
{
    while (g_now < to) {
        // The step ends at the nearest due time before the target. From 0 to 100 with timers at 30
        // and 70, the clock stops at 30, 70 and 100, so each function sees its own due time.
        UINT64 step = to;
        for (Event *e : g_events)
            if (e->armed && e->due > g_now && e->due < step)
                step = e->due;
        pace(step);
        g_now = step;
        fireTimers();
        // Notify functions may themselves stall and move g_now on, so the loop tests the clock and
        // searches for the next step afresh each time.
        if (g_tpl < TPL_HIGH_LEVEL)
            dispatchNotifies();
    }
}

bool nextDue(UINT64 *when)
{
    bool any = false;
    for (Event *e : g_events)
        if (e->armed && (!any || e->due < *when)) {
            *when = e->due;
            any = true;
        }
    return any;
}

} // namespace

void dispatchNotifies()
{
    for (;;) {
        Event *best = nullptr;
        // Picks the highest level above the current one. The strict comparison keeps the earliest
        // queued among equals, so one level runs in first-in, first-out order.
        for (Event *e : g_queue)
            if (e->tpl > g_tpl && (!best || e->tpl > best->tpl))
                best = e;
        if (!best)
            return;
        g_queue.remove(best);
        // Both flags are cleared before the call, so the function can signal its own event again
        // and have it queued anew.
        best->queued = false;
        if (best->type & EVT_NOTIFY_SIGNAL)
            best->signaled = false;
        EFI_TPL saved = g_tpl;
        g_tpl = best->tpl;
        best->notify(best, best->context);
        // The event is not touched after its function returns, because the function may have
        // closed it.
        g_tpl = saved;
    }
}

EFI_TPL EFIAPI raiseTpl(EFI_TPL t)
{
    EFI_TPL old = g_tpl;
    // Only ever raises the level; a lower request leaves it unchanged and a value above
    // TPL_HIGH_LEVEL is capped.
    if (t > g_tpl)
        g_tpl = t > TPL_HIGH_LEVEL ? TPL_HIGH_LEVEL : t;
    return old;
}

VOID EFIAPI restoreTpl(EFI_TPL t)
{
    if (t > g_tpl)
        return; // restoring upwards is a caller's fault: ignored
    g_tpl = t;
    // Timers that came due in the meantime are signaled first, so that their functions take part
    // in the dispatch below in order of level.
    if (g_tpl < TPL_HIGH_LEVEL)
        fireTimers();
    dispatchNotifies();
}

EFI_STATUS EFIAPI createEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event)
{
    if (!Event)
        return EFI_INVALID_PARAMETER;
    const UINT32 known = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
    // These two values carry bits outside the known mask and need their own exception. Both
    // include the EVT_NOTIFY_SIGNAL bit, so the function and level checks below still apply to
    // them.
    bool special = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
    if ((Type & ~known) && !special)
        return EFI_INVALID_PARAMETER;
    if ((Type & EVT_NOTIFY_WAIT) && (Type & EVT_NOTIFY_SIGNAL))
        return EFI_INVALID_PARAMETER;
    if (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
        if (!NotifyFunction || NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL)
            return EFI_INVALID_PARAMETER;
    }
    if (EventGroup && !(Type & EVT_NOTIFY_SIGNAL))
        return EFI_INVALID_PARAMETER;
    // The parameter named Event hides the type, hence the struct keyword here and in the functions
    // below.
    auto *e = new struct Event;
    e->type = Type;
    e->tpl = NotifyTpl;
    // Without a notify type the function is dropped, and queueNotify then ignores the event.
    e->notify = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) ? NotifyFunction : nullptr;
    e->context = const_cast<VOID *>(NotifyContext);
    if (EventGroup) {
        e->hasGroup = true;
        e->group = *EventGroup;
    }
    g_events.insert(e);
    *Event = e;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI createEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                              EFI_EVENT *Event)
{
    return createEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI setTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime)
{
    struct Event *e = asEvent(Event);
    if (!e || !(e->type & EVT_TIMER))
        return EFI_INVALID_PARAMETER;
    switch (Type) {
    case TimerCancel: e->armed = false; return EFI_SUCCESS;
    case TimerRelative:
        // Clearing the period turns a timer that was periodic before into a one-shot.
        e->period = 0;
        // A zero trigger time means the next timer tick, not an immediate signal.
        e->due = g_now + (TriggerTime ? TriggerTime : kTick);
        e->armed = true;
        return EFI_SUCCESS;
    case TimerPeriodic:
        e->period = TriggerTime ? TriggerTime : kTick;
        e->due = g_now + e->period;
        e->armed = true;
        return EFI_SUCCESS;
    default: return EFI_INVALID_PARAMETER;
    }
}

EFI_STATUS EFIAPI signalEvent(EFI_EVENT Event)
{
    struct Event *e = asEvent(Event);
    if (!e)
        return EFI_INVALID_PARAMETER;
    if (e->hasGroup) {
        EFI_GUID g = e->group;
        // signalOne only marks and queues. No notify function runs inside this loop, so g_events
        // cannot change while it is being walked.
        for (struct Event *o : g_events)
            if (o->hasGroup && guidEq(&o->group, &g))
                signalOne(o);
    } else {
        signalOne(e);
    }
    dispatchNotifies();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI checkEvent(EFI_EVENT Event)
{
    struct Event *e = asEvent(Event);
    if (!e || (e->type & EVT_NOTIFY_SIGNAL))
        return EFI_INVALID_PARAMETER;
    // A notify-wait function gets a chance to signal the event before the state is read. It runs
    // now only if its level is above the current one; otherwise it stays queued.
    if (!e->signaled && (e->type & EVT_NOTIFY_WAIT)) {
        queueNotify(e);
        dispatchNotifies();
    }
    if (e->signaled) {
        // A successful check consumes the signal, so the next check reports EFI_NOT_READY until
        // the event is signaled again.
        e->signaled = false;
        return EFI_SUCCESS;
    }
    return EFI_NOT_READY;
}

EFI_STATUS EFIAPI waitForEvent(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index)
{
    if (!NumberOfEvents || !Events || !Index)
        return EFI_INVALID_PARAMETER;
    if (g_tpl != TPL_APPLICATION)
        return EFI_UNSUPPORTED;
    // A wait that nothing can end would hang the boot: after a virtual day it gives up.
    UINT64 giveUp = g_now + 864000000000ull;
    for (;;) {
        for (UINTN i = 0; i < NumberOfEvents; ++i) {
            EFI_STATUS s = checkEvent(Events[i]);
            if (s == EFI_SUCCESS) {
                *Index = i;
                return EFI_SUCCESS;
            }
            // An event that cannot be waited on ends the wait at once, and Index tells which one
            // it was.
            if (s != EFI_NOT_READY) {
                *Index = i;
                return s;
            }
        }
        if (g_now >= giveUp)
            return EFI_NOT_READY;
        UINT64 when = 0;
        // Advances one tick at a time, or less if a timer is due sooner. A timer due 3 ms ahead
        // moves the clock 3 ms instead of 10, so the wait ends at the due time.
        UINT64 to = g_now + kTick;
        if (nextDue(&when) && when > g_now && when < to)
            to = when;
        advanceTo(to);
    }
}

EFI_STATUS EFIAPI closeEvent(EFI_EVENT Event)
{
    struct Event *e = asEvent(Event);
    if (!e)
        return EFI_INVALID_PARAMETER;
    // Queue entries and registrations hold raw pointers to the event, so they must go before it is
    // deleted.
    g_queue.remove(e);
    for (auto it = g_regs.begin(); it != g_regs.end();) {
        if ((*it)->event == e) {
            delete *it;
            it = g_regs.erase(it);
        } else {
            ++it;
        }
    }
    g_events.erase(e);
    delete e;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI stall(UINTN Microseconds)
{
    // One microsecond is 10 ticks, so stalling 50 moves the clock by 500 and runs timers that fall
    // due on the way.
    advanceTo(g_now + (UINT64)Microseconds * 10);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI registerProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration)
{
    struct Event *e = asEvent(Event);
    if (!Protocol || !e || !Registration)
        return EFI_INVALID_PARAMETER;
    // The registration's address is the opaque token that callers later pass to registrationValid
    // and registrationNext.
    auto *r = new struct Registration;
    r->protocol = *Protocol;
    r->event = e;
    g_regs.push_back(r);
    *Registration = r;
    return EFI_SUCCESS;
}

void signalSpecialEvents(UINT32 type, const EFI_GUID *group)
{
    // All matching events are marked before any function runs, so dispatch can order them by level
    // instead of by position in the set.
    for (Event *e : g_events)
        if (e->type == type || (e->hasGroup && guidEq(&e->group, group)))
            signalOne(e);
    dispatchNotifies();
}

void notifyProtocolInstalled(const EFI_GUID *protocol, EFI_HANDLE handle)
{
    // Events are collected first because signalling runs notify functions, which may close events
    // and erase registrations from g_regs. The asEvent test below then skips those closed along
    // the way. It also means each matching registration has the handle pending before the first
    // function runs.
    std::vector<Event *> toSignal;
    for (Registration *r : g_regs)
        if (guidEq(&r->protocol, protocol)) {
            r->pending.push_back(handle);
            toSignal.push_back(r->event);
        }
    for (Event *e : toSignal)
        if (asEvent(e))
            signalEvent(e);
}

bool registrationValid(void *registration)
{
    // Compares addresses only, so a stale or foreign token is never read. registrationNext has no
    // such check and needs a token that passed this one.
    return std::find(g_regs.begin(), g_regs.end(), static_cast<Registration *>(registration)) != g_regs.end();
}

EFI_HANDLE registrationNext(void *registration)
{
    auto *r = static_cast<Registration *>(registration);
    while (!r->pending.empty()) {
        EFI_HANDLE h = r->pending.front();
        r->pending.pop_front();
        // Handles that have become invalid since they were queued are discarded on the way to the
        // next usable one.
        if (handleValid(h))
            return h;
    }
    return nullptr;
}

void registrationsDropHandle(EFI_HANDLE h)
{
    for (Registration *r : g_regs)
        r->pending.erase(std::remove(r->pending.begin(), r->pending.end(), h), r->pending.end());
}

void eventsReset()
{
    // Deletes registrations and events without running any notify function; event and registration
    // pointers held elsewhere are dead afterwards.
    for (Registration *r : g_regs)
        delete r;
    g_regs.clear();
    for (Event *e : g_events)
        delete e;
    g_events.clear();
    g_queue.clear();
    g_tpl = TPL_APPLICATION;
    g_now = 0;
    g_rate = 0;
}

} // namespace uefisim

UINT64 UefiSimNow() { return uefisim::g_now; }
void UefiSimAdvance(UINT64 ticks) { uefisim::advanceTo(uefisim::g_now + ticks); }
void UefiSimSetClockRate(double Rate)
{
    // Setting new anchors along with the rate keeps time already passed out of the pacing, so a
    // change neither stalls nor rushes to catch up.
    uefisim::g_rate = Rate;
    uefisim::g_paceVirtual = uefisim::g_now;
    uefisim::g_paceHost = uefisim::hostSeconds();
}
