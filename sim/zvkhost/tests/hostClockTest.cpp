// The stepped clock: a step ends the sleeps it passes, and while the clock is frozen nothing
// else does.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "zvkhost.h"

namespace {

int64_t clockUs()
{
    struct timeval tv;
    ezvgettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

// Waits up to seconds of real time for the flag.
bool within(const std::atomic<bool> &flag, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!flag.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    return flag.load();
}

// Waits up to 5 seconds of real time until a thread sleeps on the stepped clock.
bool sleeping()
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (zvkhostClockSleepers() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    return zvkhostClockSleepers() > 0;
}

class HostClock : public ::testing::Test {
protected:
    void TearDown() override { zvkhostClockRun(); }
};

TEST_F(HostClock, AStepEndsTheSleepsItPasses)
{
    zvkhostClockAdvance(0, 0);
    struct Case {
        uint32_t sleepSeconds;
        uint32_t stepSeconds;
        bool ends;
    } cases[] = {{3600, 3600, true}, {3600, 3601, true}, {3600, 1800, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stepSeconds);
        auto done = std::make_shared<std::atomic<bool>>(false);
        int64_t before = clockUs();
        time_t seconds = (time_t)c.sleepSeconds;
        std::thread sleeper([done, seconds] {
            struct timespec ts = {seconds, 0};
            nanosleep(&ts, nullptr);
            *done = true;
        });
        EXPECT_TRUE(sleeping());
        zvkhostClockAdvance(c.stepSeconds, 0);
        EXPECT_GE(clockUs() - before, (int64_t)c.stepSeconds * 1000000);
        EXPECT_EQ(within(*done, c.ends ? 5 : 0.05), c.ends);
        if (!*done)
            zvkhostClockAdvance(c.sleepSeconds, 0);
        // A sleep that no step ends is left behind rather than waited for.
        if (within(*done, 5))
            sleeper.join();
        else
            sleeper.detach();
    }
}

TEST_F(HostClock, WhileFrozenOnlyAStepEndsASleep)
{
    zvkhostClockAdvance(0, 0);
    zvkhostClockFreeze(100, 0);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread sleeper([done] {
        struct timespec ts = {0, 10 * 1000 * 1000}; // 10 ms of the card's time
        nanosleep(&ts, nullptr);
        *done = true;
    });
    EXPECT_TRUE(sleeping());
    EXPECT_FALSE(within(*done, 0.1)) << "a frozen clock ends no sleep by itself";
    EXPECT_EQ(clockUs(), 100 * 1000000LL);
    zvkhostClockAdvance(0, 10000);
    EXPECT_TRUE(within(*done, 5));
    EXPECT_EQ(clockUs(), 100 * 1000000LL + 10000);
    if (*done)
        sleeper.join();
    else
        sleeper.detach();
}

} // namespace
