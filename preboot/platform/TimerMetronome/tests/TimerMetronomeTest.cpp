// The metronome on the board's power-management timer: the interval timer's set-up, the wait's
// end count as a table, and waits measured on the virtual clock, across the timer's wrap.
#include <gtest/gtest.h>

#include "PbBoard.h"
#include "TimerMetronome.h"

using namespace pbtest;

namespace {

UINT32 pmCount() { return (UINT32)((UefiSimNow() * 3579545ull / 10000000ull) & 0xFFFFFF); }

TEST(Metronome, TargetTable)
{
    struct {
        UINT32 start, ticks, wraps, target;
    } cases[] = {
        {0, 1, 0, 4}, // 3 counts and one more
        {100, 1000, 0, 100 + 3579 + 1},
        {0xFFFFF0, 10, 1, 0xFFFFF0 + 35 + 1 - 0x1000000},
        {0, 10000000, 2, (UINT32)((35795450ull + 1) & 0xFFFFFF)},
    };
    for (auto &c : cases) {
        UINT32 w = 0, t = 0;
        MetronomeTarget(c.start, c.ticks, &w, &t);
        EXPECT_EQ(c.wraps, w) << c.start << "+" << c.ticks;
        EXPECT_EQ(c.target, t) << c.start << "+" << c.ticks;
    }
}

TEST(Metronome, WaitsOnThePmTimer)
{
    BoardBoot board;
    board.boot({});
    ASSERT_EQ(EFI_SUCCESS, TimerMetronomeInstall());
    auto log = UefiSimPortLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(0x43, log[log.size() - 2].Port);
    EXPECT_EQ(0x54, log[log.size() - 2].Value);
    EXPECT_EQ(0x41, log.back().Port);
    EXPECT_EQ(0x12, log.back().Value);
    EXPECT_EQ(10u, gTimerMetronome.TickPeriod);
    struct {
        UINT32 ticks;
        UINT64 atLeast100ns;
    } waits[] = {{1, 10}, {1000, 10000}, {50000, 500000}};
    for (auto &w : waits) {
        UINT64 t0 = UefiSimNow();
        EXPECT_EQ(EFI_SUCCESS, gTimerMetronome.WaitForTick(&gTimerMetronome, w.ticks));
        UINT64 spent = UefiSimNow() - t0;
        EXPECT_GE(spent, w.atLeast100ns) << w.ticks;
        EXPECT_LT(spent, w.atLeast100ns + 40) << w.ticks << ": a read takes 1 us";
    }
    // across the wrap from 0xFFFFFF to 0
    UINT64 wrapAt = (0x1000000ull * 10000000ull + 3579544ull) / 3579545ull;
    UefiSimAdvance(wrapAt - UefiSimNow() - 50);
    ASSERT_GT(pmCount(), 0xFFFF00u);
    UINT64 t0 = UefiSimNow();
    EXPECT_EQ(EFI_SUCCESS, gTimerMetronome.WaitForTick(&gTimerMetronome, 20));
    EXPECT_GE(UefiSimNow() - t0, 200u);
    EXPECT_LT(UefiSimNow() - t0, 240u);
    EXPECT_EQ(EFI_SUCCESS, gTimerMetronome.WaitForTick(&gTimerMetronome, 0));
}

TEST(Metronome, AStoppedTimerEndsTheWait)
{
    BoardBoot board;
    board.boot({});
    ASSERT_EQ(EFI_SUCCESS, TimerMetronomeInstall());
    UefiSimPmTimerStuck(true);
    UINT64 t0 = UefiSimNow();
    EXPECT_EQ(EFI_SUCCESS, gTimerMetronome.WaitForTick(&gTimerMetronome, 100));
    UefiSimPmTimerStuck(false);
    UINT64 spent = UefiSimNow() - t0;
    EXPECT_GE(spent, 1000u);
    EXPECT_LT(spent, 10u * (101 * 16 + 4096 + 4)) << "a read a microsecond, the reads bounded";
}

} // namespace
