// Watchdog timers: expiry after their ticks, starts of 0 and below, cancels before and after
// a pass, routines that restart their own timer, deletion on and off the list, and the starts
// that leave "WDog" asleep.
#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platformTestSupport.h"
#include "iosLib.h"
#include "vslWdLib.h"
#include "memLib.h"
#include "ezvHost.h"
#include "zvkhost.h"
#include "steppedClock.h"

namespace {

struct Fired {
    std::atomic<int> count{0};
    std::atomic<uint32_t> lastTick{0};
    std::atomic<int> parameter{0};
};

void onFire(int parameter)
{
    auto *f = (Fired *)parameter;
    f->lastTick = tickGet();
    f->count++;
}

// A short timer that makes "WDog" pass over its list.
void wakeWatchdog()
{
    static Fired pokes;
    static WDOG_ID poke = wdCreate();
    wdStart(poke, 1, onFire, (int)&pokes);
}

// One pass of "WDog" over its list at the clock's present reading: a timer of 0 ticks fires
// on the pass after the one that starts it.
void passOfTheWatchdog()
{
    static Fired marks;
    static WDOG_ID mark = wdCreate();
    int before = marks.count.load();
    {
        Printed quiet;
        wdStart(mark, 0, onFire, (int)&marks);
    }
    EXPECT_TRUE(eventually([&] { return marks.count.load() > before; }, 2000)) << "no pass of the watchdog";
}

// The card's clock held at a reading (the middle of a tick) and stepped by whole ticks.
class SteppedClock {
public:
    SteppedClock()
    {
        struct timeval now;
        ezvgettimeofday(&now, nullptr);
        us_ = ((uint64_t)now.tv_sec * 1000000 + (uint64_t)now.tv_usec) / 10000 * 10000 + 5000;
        hold();
    }
    ~SteppedClock() { zvkhostClockRun(); }
    void step(int ticks)
    {
        us_ += (uint64_t)ticks * 10000;
        hold();
    }

private:
    void hold() { zvkhostClockFreeze((uint32_t)(us_ / 1000000), (uint32_t)(us_ % 1000000)); }
    uint64_t us_;
};

class Watchdogs : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (WDOG_ID t : timers)
            wdDelete(t);
        wakeWatchdog();
        usleep(30000);
    }
    WDOG_ID make()
    {
        WDOG_ID t = wdCreate();
        EXPECT_NE(t, nullptr);
        timers.push_back(t);
        return t;
    }
    std::vector<WDOG_ID> timers;
};

// On the card's clock, stepped: not at one tick short of its ticks, at its ticks exactly.
TEST_F(Watchdogs, ATimerFiresOnceAfterItsTicks)
{
    for (int ticks : {3, 25}) {
        SCOPED_TRACE(ticks);
        Fired f;
        WDOG_ID t = make();
        SteppedClock clock;
        uint32_t started = tickGet();
        ASSERT_EQ(wdStart(t, ticks, onFire, (int)&f), 0);
        clock.step(ticks - 1);
        passOfTheWatchdog();
        EXPECT_EQ(f.count.load(), 0) << "fired early";
        clock.step(1);
        ASSERT_TRUE(eventually([&] { return f.count.load() == 1; }, 2000)) << "did not fire";
        EXPECT_EQ(f.lastTick.load() - started, (uint32_t)ticks) << "fired on another tick";
        EXPECT_EQ(t->state, WD_EXPIRED) << "expired timers stay on the list until the next pass";
        passOfTheWatchdog();
        EXPECT_EQ(f.count.load(), 1) << "fired again";
        EXPECT_EQ(t->state, WD_IDLE) << "the next pass left it on the list";
    }
}

TEST_F(Watchdogs, AStartWithZeroTicksWarnsAndFiresRightAway)
{
    Fired f;
    WDOG_ID t = make();
    uint32_t started = tickGet();
    {
        Printed out;
        ASSERT_EQ(wdStart(t, 0, onFire, (int)&f), 0);
        EXPECT_TRUE(out.has("wdStart() Warning !!!!, watchdog timer created by 0x")) << out.text();
        EXPECT_TRUE(out.has(" with 0 ticks\n"));
    }
    ASSERT_TRUE(eventually([&] { return f.count.load() == 1; }, 1000));
    EXPECT_LE(f.lastTick.load() - started, 3u);
}

TEST_F(Watchdogs, ANegativeStartFiresWhenTheWatchdogNextWakesForAnotherReason)
{
    Fired f;
    WDOG_ID t = make();
    {
        Printed out;
        ASSERT_EQ(wdStart(t, -5, onFire, (int)&f), 0);
        EXPECT_TRUE(out.has(" with -5 ticks\n"));
    }
    usleep(200000);
    EXPECT_EQ(f.count.load(), 0) << "fired without another reason to wake";
    wakeWatchdog();
    EXPECT_TRUE(eventually([&] { return f.count.load() == 1; }, 1000));
}

TEST_F(Watchdogs, CancelBeforeAndAfterThePass)
{
    Fired f;
    WDOG_ID t = make();
    ASSERT_EQ(wdStart(t, 50, onFire, (int)&f), 0);
    ASSERT_TRUE(eventually([&] { return t->state == WD_RUNNING; }, 1000));
    EXPECT_EQ(wdCancel(t), 0);
    EXPECT_EQ(t->state, WD_EXPIRED);
    EXPECT_EQ(wdCancel(t), 0) << "a second cancel before the pass";
    wakeWatchdog();
    ASSERT_TRUE(eventually([&] { return t->state == WD_IDLE; }, 1000));
    EXPECT_EQ(wdCancel(t), -1) << "a cancel after the pass";
    usleep(600000);
    EXPECT_EQ(f.count.load(), 0) << "a cancelled timer fired";
}

struct Restarting {
    WDOG_ID timer;
    std::atomic<int> count{0};
    int times;
};

void restartOwn(int parameter)
{
    auto *r = (Restarting *)parameter;
    if (++r->count < r->times)
        wdStart(r->timer, 2, restartOwn, parameter); // on "WDog", with the watchdog lock held
}

TEST_F(Watchdogs, ARoutineThatRestartsItsOwnTimerKeepsItRunning)
{
    Restarting r;
    r.timer = make();
    r.times = 4;
    ASSERT_EQ(wdStart(r.timer, 2, restartOwn, (int)&r), 0);
    ASSERT_TRUE(eventually([&] { return r.count.load() == 4; }, 2000));
    usleep(100000);
    EXPECT_EQ(r.count.load(), 4);
}

TEST_F(Watchdogs, DeletionOnAndOffTheList)
{
    MemPartStats before, after;
    WDOG_ID idle = wdCreate();
    ASSERT_NE(idle, nullptr);
    memPartInfoGet(memSysPartId, &before);
    EXPECT_EQ(wdDelete(idle), -1) << "a timer that never started";
    memPartInfoGet(memSysPartId, &after);
    EXPECT_EQ(after.curBlocksAllocated, before.curBlocksAllocated - 1) << "not freed at once";

    Fired f;
    WDOG_ID started = wdCreate();
    ASSERT_EQ(wdStart(started, 20, onFire, (int)&f), 0);
    EXPECT_EQ(wdDelete(started), 0);
    usleep(400000);
    EXPECT_EQ(f.count.load(), 0) << "a deleted timer fired";

    // A routine deleting its own timer: the pass that runs it frees it.
    static std::atomic<WDOG_ID> self{nullptr};
    static std::atomic<int> deleted{-2};
    wakeWatchdog(); // its own timer made before the count
    memPartInfoGet(memSysPartId, &before);
    self = wdCreate();
    ASSERT_EQ(wdStart(
                  self, 1, [](int) { deleted = wdDelete(self); }, 0),
              0);
    EXPECT_TRUE(eventually([] { return deleted.load() != -2; }, 2000)) << "the routine did not run";
    EXPECT_EQ(deleted.load(), 0);
    wakeWatchdog();
    EXPECT_TRUE(eventually(
        [&] {
            memPartInfoGet(memSysPartId, &after);
            return after.curBlocksAllocated == before.curBlocksAllocated;
        },
        2000))
        << "the pass did not free a timer its routine deleted";
}

// "WDog" asleep to the nearest expiry is woken only by a start that expires before it: the
// later starts (an idle timer restarted on every piece of a job) leave it asleep, and every
// timer still fires on its own tick.
TEST_F(Watchdogs, OnlyAStartBeforeTheNearestExpiryWakesTheWatchdog)
{
    Fired near, later, sooner;
    WDOG_ID tNear = make(), tLater = make(), tSooner = make();
    SteppedClock clock;
    uint32_t started = tickGet();
    ASSERT_EQ(wdStart(tNear, 50, onFire, (int)&near), 0);
    passOfTheWatchdog();
    int before = wdLibPassCount();
    for (int k = 0; k < 50; k++)
        ASSERT_EQ(wdStart(tLater, 100, onFire, (int)&later), 0);
    passOfTheWatchdog();
    EXPECT_LE(wdLibPassCount() - before, 5) << "the later starts woke the watchdog";
    // Each fires at its own tick and not a tick before: steps to the tick before it, then one.
    uint32_t at = started;
    auto firesAt = [&](Fired &f, uint32_t tick, const char *what) {
        clock.step((int)(tick - 1 - at));
        passOfTheWatchdog();
        EXPECT_EQ(f.count.load(), 0) << what << " fired early";
        clock.step(1);
        at = tick;
        EXPECT_TRUE(eventually([&] { return f.count.load() == 1; }, 2000)) << what << " left asleep";
        EXPECT_EQ(f.lastTick.load() - started, tick - started) << what;
    };
    clock.step(10);
    at += 10;
    ASSERT_EQ(wdStart(tSooner, 5, onFire, (int)&sooner), 0);
    firesAt(sooner, started + 15, "a sooner start");
    firesAt(near, started + 50, "the nearest");
    firesAt(later, started + 100, "a later start");
}

// Settled: "WDog" asleep to a tick still ahead with nothing due; a step past an expiry
// unsettles it until the expiry's routine has run and "WDog" sleeps again.
TEST_F(Watchdogs, SettledOnlyOnceTheExpiriesAStepPassedHaveRun)
{
    static std::atomic<bool> entered{false}, release{false};
    static Fired f;
    entered = false;
    release = false;
    WDOG_ID t = make();
    SteppedClock clock;
    ASSERT_EQ(wdStart(
                  t, 50,
                  [](int) {
                      entered = true;
                      while (!release.load())
                          realPause(1000);
                      f.count++;
                  },
                  0),
              0);
    passOfTheWatchdog();
    EXPECT_TRUE(eventually([] { return wdLibSettled() != 0; }, 2000)) << "a timer ahead: nothing is due";
    clock.step(50);
    ASSERT_TRUE(eventually([] { return entered.load(); }, 2000));
    EXPECT_EQ(wdLibSettled(), 0) << "settled while the expiry's routine runs";
    release = true;
    EXPECT_TRUE(eventually([] { return wdLibSettled() != 0; }, 2000));
    EXPECT_EQ(f.count.load(), 1);
}

TEST_F(Watchdogs, NullTimersAreRefusedAndShowIsOff)
{
    EXPECT_EQ(wdStart(nullptr, 1, onFire, 0), -1);
    EXPECT_EQ(wdCancel(nullptr), -1);
    EXPECT_EQ(wdDelete(nullptr), -1);
    Printed out;
    EXPECT_EQ(wdShow(), 0);
    EXPECT_EQ(out.text(), "wdShow is currently disabled.\nlibvcl wdLib\n");
    EXPECT_EQ(wdLibInit(), 0) << "a second start-up";
}

} // namespace
