// Semaphore give-to-wake latency and task spawn-and-delete time, beside the same done with
// std::thread and std::condition_variable. A round trip is two give-to-wake hand-overs.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "testOutcome.h"

#include "platformUp.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

// Both semaphores start empty, so each side blocks until the other gives. The object lives on the
// benchmark's stack and is shared with the task by address, so it must outlive the task.
struct PingPong {
    SEM_ID ping = semBCreate(0, 0);
    SEM_ID pong = semBCreate(0, 0);
    std::atomic<int> stop{0};
};

int pongTask(int arg, int, int, int, int, int, int, int, int, int)
{
    // The address arrives in an int argument, which works only where a pointer fits in an int.
    auto *p = (PingPong *)arg;
    for (;;) {
        semTake(p->ping, -1);
        // Looked at after the take, not before: the benchmark sets stop and then gives ping, so
        // the give that wakes this task for the last time finds the flag already set.
        if (p->stop.load())
            break;
        semGive(p->pong);
    }
    // Answers the stop as well, because the benchmark takes pong once more after its last give.
    semGive(p->pong);
    return 0;
}

void BM_SemaphoreRoundTrip(benchmark::State &state)
{
    vslTestPlatformUp();
    PingPong p;
    int tid = taskSpawn("tPong", 100, 0, 8192, pongTask, (int)&p, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (tid == -1) {
        state.SkipWithError("no task");
        return;
    }
    for (auto _ : state) {
        semGive(p.ping);
        semTake(p.pong, -1);
    }
    p.stop = 1;
    semGive(p.ping);
    semTake(p.pong, -1);
    // The last pong shows that the task has left its loop, not that it has ended: it may still be
    // inside semGive. The semaphores and p must stay until its id is no longer valid.
    while (taskIdVerify(tid) == 0)
        taskDelay(1);
    semDelete(p.ping);
    semDelete(p.pong);
    state.SetItemsProcessed(2 * state.iterations()); // hand-overs
}

void BM_CondVarRoundTrip(benchmark::State &state)
{
    std::mutex lock;
    std::condition_variable cv;
    int turn = 0; // 1: the other thread's turn, 0: this one's, -1: stop
    std::thread other([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // Waiting releases the mutex, which lets the benchmark thread set turn. The predicate
            // covers both spurious wake-ups and a turn set before this wait began.
            cv.wait(hold, [&] { return turn != 0; });
            if (turn < 0)
                return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> hold(lock);
        turn = 1;
        cv.notify_all();
        // Returns once the other thread has put turn back to 0, so every finished iteration leaves
        // the hand-over complete.
        cv.wait(hold, [&] { return turn == 0; });
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        // Turn is 0 here, so -1 overwrites no pending hand-over.
        turn = -1;
    }
    cv.notify_all();
    other.join();
    state.SetItemsProcessed(2 * state.iterations());
}

// Nothing gives this semaphore, so the task cannot return by itself and is still there when
// taskDelete is called.
int blockedTask(int semaphore, int, int, int, int, int, int, int, int, int)
{
    semTake((SEM_ID)semaphore, -1);
    return 0;
}

void BM_TaskSpawnAndDelete(benchmark::State &state)
{
    vslTestPlatformUp();
    SEM_ID never = semBCreate(0, 0);
    for (auto _ : state) {
        int tid = taskSpawn("tShort", 100, 0, 8192, blockedTask, (int)never, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        if (tid == -1) {
            state.SkipWithError("spawn failed");
            // SkipWithError does not leave a range-based loop by itself, hence the break.
            break;
        }
        taskDelete(tid);
    }
    semDelete(never);
}

// The counterpart of spawn and delete: the thread waits on go, so it has to be released before it
// can be joined. If go is set before the thread gets to its wait, the predicate is already true
// and no wake-up is missed.
void BM_StdThreadStartAndJoin(benchmark::State &state)
{
    for (auto _ : state) {
        std::mutex lock;
        std::condition_variable cv;
        bool go = false;
        std::thread t([&] {
            std::unique_lock<std::mutex> hold(lock);
            cv.wait(hold, [&] { return go; });
        });
        {
            std::lock_guard<std::mutex> hold(lock);
            go = true;
        }
        cv.notify_all();
        t.join();
    }
}

// Real time again, since the waiting and the other thread's or task's share of the work belong to
// the result.
BENCHMARK(BM_SemaphoreRoundTrip)->UseRealTime();
BENCHMARK(BM_CondVarRoundTrip)->UseRealTime();
BENCHMARK(BM_TaskSpawnAndDelete)->UseRealTime();
BENCHMARK(BM_StdThreadStartAndJoin)->UseRealTime();

// Goals: a round trip at half the speed of the same with std::condition_variable, a task's spawn
// and deletion at 0.15 of std::thread's start and join (a task is more than its thread).
[[maybe_unused]] const bool kGoals = (zvkBenchVersus("BM_SemaphoreRoundTrip", "BM_CondVarRoundTrip", 0.5),
                                      zvkBenchVersus("BM_TaskSpawnAndDelete", "BM_StdThreadStartAndJoin", 0.15), true);

} // namespace
