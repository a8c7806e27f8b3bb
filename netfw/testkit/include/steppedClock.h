// Stepping the card's clock in tests. A step of zvkhostClockAdvance ends the sleeps and the
// timed semaphore, queue and watchdog waits it passes; a wait that begins after the step runs
// on at the clock's rate. So a test that waits for the card's own timing steps again until
// what it waits for has happened, with a bound on the card's time and on the real time.
#ifndef STEPPEDCLOCK_H
#define STEPPEDCLOCK_H

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ezvHost.h"
#include "zvkhost.h"

// A pause of real time: the host's sleeps (nanosleep, so usleep and sleep_for) run on the
// card's clock, which a held clock never passes unless stepped.
inline void realPause(long us)
{
    struct timespec t = {(time_t)(us / 1000000), (us % 1000000) * 1000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
}

// Holds the card's clock at its reading for a scope: only steps move it on, so what a test
// waits for on it happens at the step that passes its time and not before.
struct HeldClock {
    HeldClock()
    {
        struct timeval now;
        ezvgettimeofday(&now, nullptr);
        zvkhostClockFreeze((uint32_t)now.tv_sec, (uint32_t)now.tv_usec);
        zvkhostClockAdvance(0, 0);
    }
    ~HeldClock() { zvkhostClockRun(); }
    HeldClock(const HeldClock &) = delete;
    HeldClock &operator=(const HeldClock &) = delete;
};

// Steps the clock forward by ms milliseconds.
inline void clockStep(long ms) { zvkhostClockAdvance((uint32_t)(ms / 1000), (uint32_t)(ms % 1000) * 1000u); }

// Steps the clock by stepMs at a time until cond holds, looking at cond for lookMs of real
// time after each step. Returns the card's milliseconds stepped before cond held (0: it held
// at once), or -1 once limitMs have been stepped without it, or after a minute of real time.
// A step the card was not yet waiting for is lost, so a time-out of T needs at least T of
// steps and, under load, more: give limitMs room, and a lookMs as long as the card needs to
// begin its next wait where the steps must not run ahead of it.
template <class F> long stepUntil(F cond, long limitMs, long stepMs = 100, int lookMs = 3)
{
    auto give = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    zvkhostClockAdvance(0, 0); // from here on, a step ends the waits it passes
    for (long stepped = 0;; stepped += stepMs) {
        for (int look = 0; look < lookMs; look++) {
            if (cond())
                return stepped;
            realPause(1000);
        }
        if (stepped >= limitMs || std::chrono::steady_clock::now() > give)
            return cond() ? stepped : -1;
        clockStep(stepMs);
    }
}

// Runs call() on this thread while another thread steps the clock by stepMs every
// millisecond or so of real time (for calls that wait on the card's clock themselves).
template <class F> auto whileStepping(F call, long stepMs = 100) -> decltype(call())
{
    zvkhostClockAdvance(0, 0);
    std::atomic<bool> done{false};
    std::thread stepper([&] {
        while (!done.load()) {
            clockStep(stepMs);
            realPause(1000);
        }
    });
    struct Join {
        std::atomic<bool> &done;
        std::thread &stepper;
        ~Join()
        {
            done = true;
            stepper.join();
        }
    } join{done, stepper};
    return call();
}

#endif
