// Host thread states: suspends that take effect before they return, stops and deletions that
// wait for the end of a library-lock section, of a support library's lock or of the task lock,
// deletions that never leave a host read-write lock half taken, resumes that are never lost.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "memLib.h"
#include "vslPlatform.h"
#include "zvkhost.h"

namespace {

template <class F> bool eventually(F cond, int ms = 5000)
{
    for (int k = 0; k < ms / 10; k++) {
        if (cond())
            return true;
        usleep(10000);
    }
    return cond();
}

bool threadGone(int kernelId)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d", kernelId);
    return access(path, F_OK) != 0;
}

class ThreadState : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vslInstallSignalHandlers();
        static uint32_t region[64];
        uint32_t size = sizeof region;
        init_taskLock((char *)region, &size);
    }
};

// Spinning threads sleep a tick per round: under real-time scheduling on one processor a
// busy task would starve the test's own thread.

// ---- suspend and resume

std::atomic<int> g_count{0};
std::atomic<int> g_stop{0};

void counter(int)
{
    while (!g_stop.load()) {
        g_count++;
        ezvTaskDelay(1);
    }
}

TEST_F(ThreadState, SuspendReturnsWithTheThreadStoppedAndResumesAreNeverLost)
{
    g_stop = 0;
    g_count = 0;
    int t = ezvTaskSpawn("tCount", 100, 0, 8192, counter, 0);
    ASSERT_NE(t, -1);
    ASSERT_TRUE(eventually([] { return g_count.load() > 3; }));
    for (int round = 0; round < 100; round++) {
        ASSERT_EQ(ezvTaskSuspend((pthread_t)t), 0);
        ASSERT_TRUE(vslThreadStopped((pthread_t)t)) << "round " << round;
        int at = g_count.load();
        if (round % 25 == 0) {
            usleep(30000);
            ASSERT_EQ(g_count.load(), at) << "the thread ran after its suspend returned, round " << round;
        }
        ASSERT_EQ(ezvTaskResume((pthread_t)t), 0);
    }
    int at = g_count.load();
    EXPECT_TRUE(eventually([&] { return g_count.load() > at + 3; })) << "a resume was lost";
    g_stop = 1;
    pthread_join((pthread_t)t, nullptr);
}

// ---- library-lock sections

std::atomic<int> g_inSection{0}, g_release{0}, g_sectionDone{0}, g_afterSection{0}, g_kernelId{0};

void sectionTask(int)
{
    g_kernelId = ezvGetThreadId();
    vslNoStopEnter();
    g_inSection = 1;
    while (!g_release.load())
        ezvTaskDelay(1);
    g_sectionDone = 1;
    vslNoStopLeave();
    g_afterSection = 1; // a deletion that reached the section ends the thread before this
    for (;;)
        ezvTaskDelay(1);
}

TEST_F(ThreadState, StopAndDeletionWaitForTheEndOfASection)
{
    g_inSection = g_release = g_sectionDone = g_afterSection = 0;
    int t = ezvTaskSpawn("tSection", 100, 0, 8192, sectionTask, 0);
    ASSERT_NE(t, -1);
    ASSERT_TRUE(eventually([] { return g_inSection.load() == 1; }));
    std::thread releaser([] {
        usleep(100000);
        g_release = 1;
    });
    ASSERT_EQ(ezvTaskSuspend((pthread_t)t), 0);
    EXPECT_EQ(g_sectionDone.load(), 1) << "the suspend returned while the thread was inside its section";
    EXPECT_EQ(g_afterSection.load(), 0) << "the thread ran on after leaving the section";
    releaser.join();
    int kid = g_kernelId.load();
    ASSERT_EQ(ezvTaskDelete((pthread_t)t), 0);
    EXPECT_TRUE(eventually([&] { return threadGone(kid); }));
    EXPECT_EQ(g_afterSection.load(), 0);
}

void sectionTaskDeletedInside(int)
{
    g_kernelId = ezvGetThreadId();
    vslNoStopEnter();
    vslNoStopEnter(); // sections nest
    g_inSection = 1;
    while (!g_release.load())
        ezvTaskDelay(1); // a wait that the host may cancel is no place to end inside a section
    vslNoStopLeave();
    g_sectionDone = 1;
    vslNoStopLeave();
    g_afterSection = 1;
}

TEST_F(ThreadState, DeletionInsideANestedSectionEndsTheThreadAtItsOutermostEnd)
{
    g_inSection = g_release = g_sectionDone = g_afterSection = 0;
    int t = ezvTaskSpawn("tNested", 100, 0, 8192, sectionTaskDeletedInside, 0);
    ASSERT_NE(t, -1);
    ASSERT_TRUE(eventually([] { return g_inSection.load() == 1; }));
    int kid = g_kernelId.load();
    ASSERT_EQ(ezvTaskDelete((pthread_t)t), 0);
    usleep(100000);
    EXPECT_FALSE(threadGone(kid)) << "the thread ended inside its section";
    g_release = 1;
    EXPECT_TRUE(eventually([&] { return threadGone(kid); }));
    EXPECT_EQ(g_sectionDone.load(), 1);
    EXPECT_EQ(g_afterSection.load(), 0);
}

// ---- a support library's lock: a partition's

std::atomic<int> g_allocating{0}, g_allocated{0};
MemPart g_part;

void allocatingTask(int)
{
    g_kernelId = ezvGetThreadId();
    g_allocating = 1;
    void *block = memPartAlloc(&g_part, 64); // waits for the partition's lock
    g_allocated = block != nullptr ? 1 : -1;
    for (;;)
        ezvTaskDelay(1);
}

// The kernel's state letter of one of this process's threads.
char threadStateLetter(int kernelId)
{
    char path[64], line[512] = {};
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", kernelId);
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return 0;
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    const char *end = strrchr(line, ')');
    return n > 0 && end != nullptr && end[1] == ' ' ? end[2] : 0;
}

TEST_F(ThreadState, StopAndDeletionWaitUntilAPartitionsLockIsGivenUp)
{
    static char pool[4096];
    ASSERT_EQ(memPartInit(&g_part, pool, sizeof pool), 0);
    g_allocating = g_allocated = 0;
    pthread_mutex_lock(&g_part.lock); // the task waits inside the allocation
    int t = ezvTaskSpawn("tAlloc", 100, 0, 8192, allocatingTask, 0);
    ASSERT_NE(t, -1);
    ASSERT_TRUE(eventually([] { return g_allocating.load() == 1 && threadStateLetter(g_kernelId.load()) == 'S'; }));
    std::atomic<int> released{0};
    std::thread releaser([&] {
        usleep(100000);
        released = 1;
        pthread_mutex_unlock(&g_part.lock);
    });
    ASSERT_EQ(ezvTaskSuspend((pthread_t)t), 0);
    EXPECT_EQ(released.load(), 1) << "the task stopped while it waited for the partition's lock";
    releaser.join();
    MemPartStats stats;
    ASSERT_EQ(memPartInfoGet(&g_part, &stats), 0); // the lock was given up before the stop
    EXPECT_EQ(stats.curBlocksAllocated, 1u) << "the task stopped before its allocation was made";
    EXPECT_EQ(g_allocated.load(), 0) << "the task ran on after giving the lock up";
    int kid = g_kernelId.load();
    ASSERT_EQ(ezvTaskDelete((pthread_t)t), 0);
    EXPECT_TRUE(eventually([&] { return threadGone(kid); }));
    EXPECT_EQ(g_allocated.load(), 0);

    // deleted while it waits for the lock: it ends once it has given the lock up
    g_allocating = g_allocated = 0;
    pthread_mutex_lock(&g_part.lock);
    t = ezvTaskSpawn("tAlloc", 100, 0, 8192, allocatingTask, 0);
    ASSERT_NE(t, -1);
    ASSERT_TRUE(eventually([] { return g_allocating.load() == 1 && threadStateLetter(g_kernelId.load()) == 'S'; }));
    kid = g_kernelId.load();
    ASSERT_EQ(ezvTaskDelete((pthread_t)t), 0);
    usleep(100000);
    EXPECT_FALSE(threadGone(kid)) << "the task ended inside the partition's lock";
    pthread_mutex_unlock(&g_part.lock);
    EXPECT_TRUE(eventually([&] { return threadGone(kid); }));
    EXPECT_EQ(g_allocated.load(), 0);
    ASSERT_EQ(pthread_mutex_trylock(&g_part.lock), 0) << "the task ended holding the partition's lock";
    pthread_mutex_unlock(&g_part.lock);
}

// ---- a host library's read-write lock (the crypto library's own locks are these)

pthread_rwlock_t g_rw = PTHREAD_RWLOCK_INITIALIZER;
std::atomic<int> g_rwRounds{0};

// Takes and gives the lock without end, in bursts of 20 ms.
void rwTask(int)
{
    g_kernelId = ezvGetThreadId();
    for (;;) {
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        do {
            for (int k = 0; k < 64; k++) {
                pthread_rwlock_wrlock(&g_rw);
                pthread_rwlock_unlock(&g_rw);
                pthread_rwlock_rdlock(&g_rw);
                pthread_rwlock_unlock(&g_rw);
            }
            g_rwRounds++;
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 20000000L);
        ezvTaskDelay(1);
    }
}

// A task of higher priority deletes it after a tick, as a task that wakes would: under
// real-time scheduling it takes the processor from the busy one wherever that is.
void deleterTask(int target)
{
    ezvTaskDelay(1);
    ezvTaskDelete((pthread_t)target);
}

// A task deleted while it takes or gives the lock ends outside the lock's own steps: the lock
// is free once the task has gone (ended half way through, it stayed taken and every later
// writer spun on it).
TEST_F(ThreadState, DeletionNeverLeavesAHostReadWriteLockHalfTaken)
{
    for (int round = 0; round < 200; round++) {
        g_kernelId = 0;
        int t = ezvTaskSpawn("tRwLock", 100, 0, 8192, rwTask, 0);
        ASSERT_NE(t, -1);
        int at = g_rwRounds.load();
        ASSERT_TRUE(eventually([&] { return g_kernelId.load() != 0 && g_rwRounds.load() > at; }));
        int kid = g_kernelId.load();
        ASSERT_NE(ezvTaskSpawn("tRwDelete", 50, 0, 8192, deleterTask, t), -1);
        ASSERT_TRUE(eventually([&] { return threadGone(kid); })) << "round " << round;
        ASSERT_TRUE(eventually(
            [] {
                if (pthread_rwlock_trywrlock(&g_rw) != 0)
                    return false;
                pthread_rwlock_unlock(&g_rw);
                return true;
            },
            1000))
            << "the deleted task left the lock taken, round " << round;
    }
}

// ---- the task lock

std::atomic<int> g_locked{0}, g_unlockNow{0}, g_afterUnlock{0};

void lockHolder(int endHolding)
{
    g_kernelId = ezvGetThreadId();
    int pid = g_kernelId.load();
    ezvTaskLock(&pid);
    g_locked = 1;
    while (!g_unlockNow.load())
        ezvTaskDelay(1);
    if (endHolding)
        return; // ends with the lock held
    ezvTaskUnlock();
    g_afterUnlock = 1;
    for (;;)
        ezvTaskDelay(1);
}

TEST_F(ThreadState, TheHolderOfTheTaskLockEndsOnlyOnceItGivesTheLockUp)
{
    g_locked = g_unlockNow = g_afterUnlock = 0;
    int t = ezvTaskSpawn("tHolder", 100, 0, 8192, lockHolder, 0);
    ASSERT_NE(t, -1);
    ASSERT_TRUE(eventually([] { return g_locked.load() == 1; }));
    int kid = g_kernelId.load();
    ASSERT_EQ(ezvTaskDelete((pthread_t)t), 0);
    usleep(100000);
    EXPECT_FALSE(threadGone(kid)) << "the holder ended while it held the task lock";
    EXPECT_EQ(zvkhostTaskLockHolder(), kid);
    g_unlockNow = 1;
    EXPECT_TRUE(eventually([&] { return threadGone(kid); }));
    EXPECT_EQ(g_afterUnlock.load(), 0);
    EXPECT_EQ(zvkhostTaskLockHolder(), 0);
    EXPECT_EQ(*zvk_tasklock, 0u);
}

TEST_F(ThreadState, AThreadThatEndsHoldingTheTaskLockGivesItUp)
{
    g_locked = g_unlockNow = 0;
    int t = ezvTaskSpawn("tEnds", 100, 0, 8192, lockHolder, 1);
    ASSERT_NE(t, -1);
    ASSERT_TRUE(eventually([] { return g_locked.load() == 1; }));
    g_unlockNow = 1;
    pthread_join((pthread_t)t, nullptr);
    EXPECT_EQ(zvkhostTaskLockHolder(), 0);
    EXPECT_EQ(*zvk_tasklock, 0u);
    int pid = 1;
    ezvTaskLock(&pid); // the lock can be taken again
    EXPECT_EQ(zvkhostTaskLockHolder(), ezvGetThreadId());
    ezvTaskUnlock();
}

std::atomic<int> g_sem{0}, g_woke{0};

void sleepingHolder(int)
{
    g_kernelId = ezvGetThreadId();
    int pid = g_kernelId.load();
    ezvTaskLock(&pid);
    ezvTaskPendTaskUnlock();
    ezvTaskUnlock(); // the word stays set until the holder sleeps
    g_locked = 1;
    ezvSemTake(g_sem.load(), 0xFFFFFFFFu);
    g_woke = 1;
}

TEST_F(ThreadState, AHolderAsleepInATakeCanBeSuspendedAndDeleted)
{
    g_locked = g_woke = 0;
    g_sem = ezvSemCreate(0);
    int t = ezvTaskSpawn("tSleeper", 100, 0, 8192, sleepingHolder, 0);
    ASSERT_NE(t, -1);
    ASSERT_TRUE(eventually([] { return g_locked.load() == 1 && zvkhostTaskLockHolder() == 0; }));
    ASSERT_EQ(ezvTaskSuspend((pthread_t)t), 0);
    EXPECT_TRUE(vslThreadStopped((pthread_t)t));
    int kid = g_kernelId.load();
    ASSERT_EQ(ezvTaskDelete((pthread_t)t), 0);
    EXPECT_TRUE(eventually([&] { return threadGone(kid); }));
    ezvSemGive(g_sem.load());
    usleep(50000);
    EXPECT_EQ(g_woke.load(), 0);
    EXPECT_EQ(zvkhostTaskLockHolder(), 0);
    ezvSemDestroy(g_sem.load());
}

TEST_F(ThreadState, UnlockByAThreadThatDoesNotHoldTheLockLeavesItHeld)
{
    int pid = 5;
    ezvTaskLock(&pid);
    std::thread other([] { ezvTaskUnlock(); });
    other.join();
    EXPECT_NE(*zvk_tasklock, 0u);
    EXPECT_EQ(zvkhostTaskLockHolder(), ezvGetThreadId());
    ezvTaskUnlock();
    EXPECT_EQ(zvkhostTaskLockHolder(), 0);
}

} // namespace
