// 50 tasks pass tokens round a ring of counting semaphores for ten seconds, guard shared
// counters with a mutual-exclusion semaphore and with the task lock, and two more tasks play
// ping-pong with timed takes. No wake-up may be lost, no token may vanish, no update be lost.
#include <atomic>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platformTestSupport.h"
#include "iosLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

const int kTasks = 50;
const int kTokens = 10;
const uint32_t kRunTicks = 1000; // ten seconds
const int kTakeTimeout = 200; // two seconds, then a look whether the token was there

struct Shared {
    SEM_ID ring[kTasks];
    SEM_ID mutex;
    std::atomic<int> stop{0};
    std::atomic<int> running{0};
    std::atomic<long> passes{0};
    std::atomic<int> lostWakeups{0};
    std::atomic<int> exclusionBroken{0};
    long mutexCounter = 0; // under the mutex
    long lockCounter = 0; // under the task lock
    volatile int inMutex = 0;
    volatile int inLock = 0;
    SEM_ID ping, pong;
    std::atomic<long> pingPongs{0};
};

Shared *g;

// A timed take: true with a token. One that timed out while a token was there missed its
// wake-up; one that found none was only slow (a loaded host holds the giver back).
bool takeToken(SEM_ID s)
{
    if (semTake(s, kTakeTimeout) == 0)
        return true;
    if (semTake(s, 0) != 0)
        return false;
    if (!g->stop.load())
        g->lostWakeups++;
    return true;
}

int ringTask(int index, int, int, int, int, int, int, int, int, int)
{
    g->running++;
    long mine = 0;
    while (!g->stop.load()) {
        if (!takeToken(g->ring[index]))
            continue;
        semTake(g->mutex, -1);
        if (g->inMutex != 0)
            g->exclusionBroken++;
        g->inMutex = 1;
        g->mutexCounter++;
        g->inMutex = 0;
        semGive(g->mutex);
        if (++mine % 8 == 0) {
            taskLock();
            taskLock();
            if (g->inLock != 0)
                g->exclusionBroken++;
            g->inLock = 1;
            g->lockCounter++;
            g->inLock = 0;
            taskUnlock();
            taskUnlock();
        }
        if (mine % 500 == 0)
            taskDelay(0);
        g->passes++;
        semGive(g->ring[(index + 1) % kTasks]);
    }
    g->running--;
    return 0;
}

int pinger(int, int, int, int, int, int, int, int, int, int)
{
    g->running++;
    while (!g->stop.load()) {
        semGive(g->ping);
        if (takeToken(g->pong))
            g->pingPongs++;
    }
    semGive(g->ping);
    g->running--;
    return 0;
}

int ponger(int, int, int, int, int, int, int, int, int, int)
{
    g->running++;
    while (!g->stop.load()) {
        if (!takeToken(g->ping))
            continue;
        semGive(g->pong);
    }
    g->running--;
    return 0;
}

TEST(SemaphoreStress, FiftyTasksExchangeSemaphoresForTenSeconds)
{
    Shared shared;
    g = &shared;
    for (auto &s : shared.ring)
        ASSERT_NE(s = semCCreate(0, 0), nullptr);
    ASSERT_NE(shared.mutex = semMCreate(0), nullptr);
    ASSERT_NE(shared.ping = semBCreate(0, 0), nullptr);
    ASSERT_NE(shared.pong = semBCreate(0, 0), nullptr);
    std::vector<int> tids;
    for (int k = 0; k < kTasks; k++) {
        int tid = taskSpawn("tRing", 100, 0, 8192, ringTask, k, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        ASSERT_NE(tid, -1);
        tids.push_back(tid);
    }
    tids.push_back(taskSpawn("tPing", 100, 0, 8192, pinger, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    tids.push_back(taskSpawn("tPong", 100, 0, 8192, ponger, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(eventually([&] { return shared.running.load() == kTasks + 2; }));
    for (int t = 0; t < kTokens; t++)
        semGive(shared.ring[t * (kTasks / kTokens)]);

    // Ten seconds of the card's clock at least, and on (a minute at most) until the ring and the
    // ping-pong have moved enough: a loaded host slows them down, it must not stop them.
    uint32_t start = tickGet();
    auto moving = [&] { return shared.passes.load() > 20000 && shared.pingPongs.load() > 1000; };
    while (tickGet() - start < kRunTicks || (!moving() && tickGet() - start < 6 * kRunTicks))
        usleep(100000);
    shared.stop = 1;
    ASSERT_TRUE(eventually([&] { return shared.running.load() == 0; }, 10000)) << "tasks did not stop";
    for (int tid : tids)
        EXPECT_TRUE(eventually([&] { return taskGone(tid); }));

    EXPECT_EQ(shared.lostWakeups.load(), 0) << "a take timed out while tokens were circulating";
    EXPECT_EQ(shared.exclusionBroken.load(), 0);
    EXPECT_EQ(shared.mutexCounter, shared.passes.load()) << "an update under the mutex was lost";
    EXPECT_GT(shared.passes.load(), 20000) << "the ring hardly moved";
    EXPECT_GT(shared.lockCounter, 0);
    EXPECT_GT(shared.pingPongs.load(), 1000);
    // Every token is still somewhere in the ring.
    int tokens = 0;
    for (auto &s : shared.ring) {
        while (semTake(s, 0) == 0)
            tokens++;
        semDelete(s);
    }
    EXPECT_EQ(tokens, kTokens) << "tokens vanished or appeared";
    printf("passes %ld, ping-pongs %ld\n", shared.passes.load(), shared.pingPongs.load());
    semDelete(shared.mutex);
    semDelete(shared.ping);
    semDelete(shared.pong);
}

} // namespace
