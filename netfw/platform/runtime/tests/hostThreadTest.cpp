// Host thread layer: priorities, ticks, timed takes, suspension, the task lock, memory.
#include <string.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"

#include "ezvHost.h"
#include "vslPlatform.h"
#include "zvkhost.h"

// The firmware's own gettimeofday, as the build names it inside firmware objects.
extern "C" int zvk_gettimeofday(struct timeval *tv, void *tz);

namespace {

// The signal handlers are installed once, before the first test of the suite. TearDown sets the
// clock running again even when a failed assertion leaves a test early, so a frozen clock cannot
// stall the next test.
class HostThread : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vslInstallSignalHandlers(); }
    void TearDown() override { zvkhostClockRun(); }
};

TEST_F(HostThread, PriorityMappings)
{
    // The host priority is 97 minus the task priority, with a floor of 1: 60 gives 37, while 96,
    // 97, 200 and 255 all give 1.
    struct {
        int task, host;
    } toHost[] = {{0, 97}, {1, 96}, {20, 77}, {60, 37}, {70, 27}, {96, 1}, {97, 1}, {200, 1}, {255, 1}};
    for (auto &c : toHost)
        EXPECT_EQ(mapRtosPriority(c.task), c.host) << "task priority " << c.task;
    // The way back is 97 minus the host priority, with a floor of 0, so 97 and 99 both give 0.
    struct {
        int host, task;
    } toTask[] = {{0, 97}, {1, 96}, {37, 60}, {96, 1}, {97, 0}, {99, 0}};
    for (auto &c : toTask)
        EXPECT_EQ(mapLinuxPriority(c.host), c.task) << "host priority " << c.host;
    // The floor loses information: 200 becomes host priority 1, which comes back as 96.
    EXPECT_EQ(mapLinuxPriority(mapRtosPriority(200)), 96);
}

TEST_F(HostThread, TickArithmetic)
{
    // A tick is 10 ms and a part of a tick is dropped: 1000 s and 999999 us give 100000 + 99. For
    // the last case 42949673 * 100 is 4294967300, which leaves 4 after the wrap at 2^32.
    struct {
        uint32_t sec, usec, ticks;
    } cases[] = {
        {0, 0, 0},        {0, 9999, 0},           {0, 10000, 1},
        {1, 500000, 150}, {1000, 999999, 100099}, {42949673, 0, 4}, // 32-bit arithmetic wraps
    };
    for (auto &c : cases) {
        // The clock has to stand still for an exact comparison.
        zvkhostClockFreeze(c.sec, c.usec);
        EXPECT_EQ(ezvTickGet(), c.ticks) << c.sec << "s " << c.usec << "us";
    }
    EXPECT_EQ(ezvTickRateGet(), 100);
}

TEST_F(HostThread, FirmwareTimeOfDayFromTicks)
{
    // The time is rebuilt from whole ticks, so it loses what lies below 10 ms: 7 s and 123456 us
    // are 712 ticks, which read back as 7 s and 120000 us.
    struct {
        uint32_t sec, usec;
        long tvSec, tvUsec;
    } cases[] = {{1, 500000, 1, 500000}, {0, 10000, 0, 10000}, {7, 123456, 7, 120000}, {0, 0, 0, 0}};
    for (auto &c : cases) {
        zvkhostClockFreeze(c.sec, c.usec);
        struct timeval tv;
        ASSERT_EQ(zvk_gettimeofday(&tv, nullptr), 0);
        EXPECT_EQ(tv.tv_sec, c.tvSec);
        EXPECT_EQ(tv.tv_usec, c.tvUsec);
    }
}

TEST_F(HostThread, TimedTakeArmsTheThreadAlarm)
{
    // The alarm is set one tick short of the wait, but never below one tick: 150 ticks arm 149,
    // that is 1.49 s, and both 1 and 2 ticks arm 10 ms.
    struct {
        uint32_t ticks;
        long sec, usec;
    } cases[] = {{1, 0, 10000}, {2, 0, 10000}, {150, 1, 490000}, {3, 0, 20000}};
    int sem = ezvSemCreate(0);
    ASSERT_GT(sem, 0);
    for (auto &c : cases) {
        // The semaphore is given beforehand, so the take returns at once and only the alarm it
        // armed is of interest.
        ASSERT_EQ(ezvSemGive(sem), 0);
        struct itimerval last;
        // What this first read gives is dropped; the read after the take is the one compared.
        zvkhostLastAlarm(&last);
        ASSERT_EQ(ezvSemTake(sem, c.ticks), 0);
        zvkhostLastAlarm(&last);
        EXPECT_EQ(last.it_value.tv_sec, c.sec) << c.ticks << " ticks";
        EXPECT_EQ(last.it_value.tv_usec, c.usec) << c.ticks << " ticks";
    }
    ezvSemDestroy(sem);
}

TEST_F(HostThread, LongTakesBlockWithoutAlarm)
{
    // Both values are expected to wait with no alarm at all, the first being a very long finite
    // count and the second the largest one.
    for (uint32_t ticks : {0x70000000u, 0xFFFFFFFFu}) {
        int sem = ezvSemCreate(0);
        std::atomic<bool> given{false};
        std::thread giver([&] {
            usleep(100000);
            // The flag is set before the give. The other way round, the taker could wake and find
            // it still false although the take was right.
            given = true;
            ezvSemGive(sem);
        });
        struct itimerval last;
        zvkhostLastAlarm(&last);
        EXPECT_EQ(ezvSemTake(sem, ticks), 0);
        EXPECT_TRUE(given.load()) << "the take returned before the give";
        zvkhostLastAlarm(&last);
        EXPECT_EQ(last.it_value.tv_sec, 0);
        EXPECT_EQ(last.it_value.tv_usec, 0);
        giver.join();
        ezvSemDestroy(sem);
    }
}

TEST_F(HostThread, TakeEndsWhenItsAlarmFires)
{
    int sem = ezvSemCreate(0);
    uint32_t before = ezvTickGet();
    // A take that times out returns -20. At 100 ticks a second this wait lasts about 200 ms.
    EXPECT_EQ(ezvSemTake(sem, 20), -20);
    uint32_t waited = ezvTickGet() - before;
    // The lower bound is 19 because the alarm is armed one tick short. The upper bound is wide to
    // allow for a busy host.
    EXPECT_GE(waited, 19u);
    EXPECT_LT(waited, 200u);
    EXPECT_EQ(ezvSemTake(sem, 0), -20) << "nothing to take without waiting";
    // Handle 0 names no semaphore, and that is told apart from a time-out: -1, not -20.
    EXPECT_EQ(ezvSemTake(0, 5), -1);
    ezvSemDestroy(sem);
}

TEST_F(HostThread, AlarmsBelongToTheirThread)
{
    // Two threads wait with different time-outs; each wakes at its own.
    int sem = ezvSemCreate(0);
    // If the two threads shared one alarm, the later arming would replace the earlier. The short
    // wait must end before 50 ticks, well ahead of the long one, and the long wait must not be cut
    // to the short one's length.
    std::atomic<uint32_t> shortWait{0}, longWait{0};
    std::thread a([&] {
        uint32_t t = ezvTickGet();
        ezvSemTake(sem, 10);
        shortWait = ezvTickGet() - t;
    });
    std::thread b([&] {
        uint32_t t = ezvTickGet();
        ezvSemTake(sem, 60);
        longWait = ezvTickGet() - t;
    });
    a.join();
    b.join();
    EXPECT_GE(shortWait.load(), 9u);
    EXPECT_LT(shortWait.load(), 50u);
    EXPECT_GE(longWait.load(), 59u);
    ezvSemDestroy(sem);
}

TEST_F(HostThread, FlushReleasesEveryWaiterAndGiveOne)
{
    int sem = ezvSemCreate(0);
    std::atomic<int> released{0};
    std::thread waiters[3];
    for (auto &w : waiters)
        w = std::thread([&] {
            if (ezvSemTake(sem, 0xFFFFFFFFu) == 0)
                released++;
        });
    // Gives the three threads time to block. A flush leaves nothing behind, so a thread that came
    // to its take afterwards would wait for ever and hang the join.
    usleep(100000);
    EXPECT_EQ(released.load(), 0);
    EXPECT_EQ(ezvSemFlush(sem), 0);
    for (auto &w : waiters)
        w.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(ezvSemTake(sem, 0), -20) << "a flush gives nothing to later takers";

    // Starts with a count of 2: two takes succeed without waiting and the third finds nothing.
    int counting = ezvSemCCreate(2);
    EXPECT_EQ(ezvSemTake(counting, 0), 0);
    EXPECT_EQ(ezvSemTake(counting, 0), 0);
    EXPECT_EQ(ezvSemTake(counting, 0), -20);
    ezvSemGive(sem);
    ezvSemGive(sem);
    EXPECT_EQ(ezvSemTake(sem, 0), 0);
    EXPECT_EQ(ezvSemTake(sem, 0), -20) << "a binary semaphore holds one give";
    EXPECT_EQ(ezvSemGive(0), -1);
    EXPECT_EQ(ezvSemFlush(0), -1);
    ezvSemDestroy(sem);
    ezvSemDestroy(counting);
}

// One counter for each task, picked by the spawn argument. They are global because a task entry
// receives a single int.
std::atomic<int> g_counter[2];
std::atomic<int> g_stop{0};

void countingTask(int which)
{
    while (!g_stop.load()) {
        g_counter[which]++;
        ezvTaskDelay(1);
    }
}

TEST_F(HostThread, SuspendStopsOneThreadOnly)
{
    g_stop = 0;
    g_counter[0] = g_counter[1] = 0;
    // The spawn returns the thread's pthread_t as an int, or -1 on failure, hence the casts in the
    // calls below.
    int a = ezvTaskSpawn("tCountA", 100, 0, 8192, countingTask, 0);
    int b = ezvTaskSpawn("tCountB", 100, 0, 8192, countingTask, 1);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    ASSERT_TRUE(eventually([] { return g_counter[0] > 3 && g_counter[1] > 3; }));

    // The suspend returns once the thread waits in its stop.
    ASSERT_EQ(ezvTaskSuspend((pthread_t)a), 0);
    // Both counts are read after the suspend has returned, so they are the starting points for
    // what follows.
    int stoppedAt = g_counter[0];
    int otherAt = g_counter[1];
    // Waiting for 20 more passes of the other task also gives the suspended one ample time to show
    // that it still runs.
    EXPECT_TRUE(eventually([&] { return g_counter[1] > otherAt + 20; })) << "the other thread stopped too";
    EXPECT_LE(g_counter[0] - stoppedAt, 1) << "the suspended thread went on";

    // Resume does not take 0 for the caller, as suspend and delete do.
    EXPECT_EQ(ezvTaskResume(0), -1);
    ASSERT_EQ(ezvTaskResume((pthread_t)a), 0);
    EXPECT_TRUE(eventually([&] { return g_counter[0] > stoppedAt + 3; }));

    // The flag can end a task only while it runs, so the resume has to come first or the join
    // would never return.
    g_stop = 1;
    pthread_join((pthread_t)a, nullptr);
    pthread_join((pthread_t)b, nullptr);
}

// How far the self-suspending task has come: 1 before its suspension, 2 after the resume, 3 only
// if deleting itself did not end it.
std::atomic<int> g_stage{0};

void selfSuspendingTask(int)
{
    g_stage = 1;
    ezvTaskSuspend(0);
    g_stage = 2;
    ezvTaskDelete(0); // ends the thread at once
    g_stage = 3;
}

TEST_F(HostThread, SuspendOfTheCallerAndDeleteOfSelf)
{
    g_stage = 0;
    int t = ezvTaskSpawn("tSelf", 100, 0, 8192, selfSuspendingTask, 0);
    ASSERT_NE(t, -1);
    ASSERT_TRUE(eventually([] { return g_stage.load() == 1; }));
    // Stage 1 is set just before the suspend. The pause lets the task reach its stop, or run on to
    // stage 2 if the suspend does nothing, before the check and the resume.
    usleep(100000);
    EXPECT_EQ(g_stage.load(), 1) << "ezvTaskSuspend(0) did not stop the caller";
    ASSERT_EQ(ezvTaskResume((pthread_t)t), 0);
    // Waits for 2 or more, so a task that has already run on to 3 is caught by the exact check
    // below and not by a time-out.
    ASSERT_TRUE(eventually([] { return g_stage.load() >= 2; }));
    usleep(100000);
    EXPECT_EQ(g_stage.load(), 2) << "the thread ran on after deleting itself";
}

// Set only if the thread gets past its own suspension.
std::atomic<int> g_suspendedRan{0};

void suspendedTask(int)
{
    ezvTaskSuspend(0);
    g_suspendedRan = 1;
}

TEST_F(HostThread, DeleteEndsASuspendedThreadWhenItContinues)
{
    g_suspendedRan = 0;
    int t = ezvTaskSpawn("tVictim", 100, 0, 8192, suspendedTask, 0);
    ASSERT_NE(t, -1);
    // The delete must meet a thread that is really stopped, so the test waits for the stop itself
    // and not for a flag set ahead of it.
    ASSERT_TRUE(eventually([&] { return vslThreadStopped((pthread_t)t) != 0; })) << "the thread suspended itself";
    // The kernel's thread id is read while the thread still exists; afterwards the handle may no
    // longer be used for it.
    int tid = pthread_pid((pthread_t)t);
    ASSERT_GT(tid, 0);
    ASSERT_EQ(ezvTaskDelete((pthread_t)t), 0);
    char path[64];
    // Linux keeps this entry for as long as the thread exists, so its end can be seen without a
    // join. No resume is sent: the delete alone has to bring the stopped thread to its end.
    snprintf(path, sizeof path, "/proc/self/task/%d", tid);
    EXPECT_TRUE(eventually([&] { return access(path, F_OK) != 0; })) << "the deleted thread still exists";
    EXPECT_EQ(g_suspendedRan.load(), 0) << "the thread ran past its suspension";
}

// The frames an ending thread leaves are unwound, and their destructors free through the
// allocator: that must run under the ordinary policy (see vslHostThread.cpp).
std::atomic<int> g_unwindPolicy{-1};
struct PolicyAtUnwind {
    // Runs while the stack is unwound and notes the scheduling policy the thread has at that
    // moment. A value of -1 in g_unwindPolicy means that no destructor has run yet.
    ~PolicyAtUnwind()
    {
        int policy;
        struct sched_param sp;
        pthread_getschedparam(pthread_self(), &policy, &sp);
        g_unwindPolicy = policy;
    }
};

void selfDeletingHolder(int)
{
    // Must be alive in this frame when the thread ends, as its destructor is the probe.
    PolicyAtUnwind held;
    ezvTaskDelete(0);
}

void sleepingHolder(int)
{
    PolicyAtUnwind held;
    // Tells the test that the object above exists. A delete that came earlier would leave no
    // destructor to run.
    g_stage = 1;
    for (;;)
        ezvTaskDelay(100);
}

TEST_F(HostThread, AnEndingThreadUnwindsItsFramesUnderTheOrdinaryPolicy)
{
    // A thread can end by its own call or by another thread's, and the unwinding is checked for
    // both.
    struct Case {
        const char *name;
        HostThreadEntry entry;
        bool deletedByOther;
    } cases[] = {{"tSelfDel", selfDeletingHolder, false}, {"tDeleted", sleepingHolder, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before the spawn, since the new thread may write both at once.
        g_unwindPolicy = -1;
        g_stage = 0;
        int t = ezvTaskSpawn(c.name, 60, 0, 8192, c.entry, 0);
        ASSERT_NE(t, -1);
        if (c.deletedByOther) {
            ASSERT_TRUE(eventually([] { return g_stage.load() == 1; }));
            ASSERT_EQ(ezvTaskDelete((pthread_t)t), 0);
        }
        ASSERT_TRUE(eventually([] { return g_unwindPolicy.load() != -1; })) << "the thread did not end";
        EXPECT_EQ(g_unwindPolicy.load(), SCHED_OTHER);
    }
}

// Sleeps through the C library and not through a platform call, so the resumes arrive at a thread
// that never suspended itself.
void sleepingTask(int)
{
    for (;;)
        usleep(1000);
}

std::atomic<int> g_sleeperTid{0};

void resumingTask(int sleeper)
{
    // Publishes the sleeper's kernel id, which ptrace needs in place of the pthread_t.
    g_sleeperTid = pthread_pid((pthread_t)sleeper);
    for (;;) {
        ezvTaskResume((pthread_t)sleeper); // a resume of a running thread: only its wake-up
        // A resume about every 50 us makes it likely that one falls between a tracer's attach and
        // the stop it causes.
        usleep(50);
    }
}

// The traced process is a fresh run of this program, told by this variable where to write its
// sleeper's thread id: a child forked from the test would start with whatever locks the test's
// other threads held at the fork, and wait on them for ever.
const char kTraceeFd[] = "ZVK_TRACEE_FD";
// Limits the fresh run to this one test, where the variable sends it into runTracee.
const char kTracerCase[] = "--gtest_filter=HostThread.AResumeLeavesATracersStopsInPlace";

// Never returns into the test framework: it pauses until it is killed, or leaves through _exit
// with 3 for a failed spawn and 4 for a failed write.
[[noreturn]] void runTracee(int fd)
{
    int sleeper = ezvTaskSpawn("tSleeper", 100, 0, 8192, sleepingTask, 0);
    if (sleeper == -1 || ezvTaskSpawn("tResumer", 100, 0, 8192, resumingTask, sleeper) == -1)
        _exit(3);
    // 0 means that the resuming task has not yet published the id.
    while (g_sleeperTid.load() == 0)
        usleep(1000);
    int tid = g_sleeperTid.load();
    if (write(fd, &tid, sizeof tid) != sizeof tid)
        _exit(4);
    for (;;)
        pause();
}

// A tracer stops one thread of a process at a time (a debugger, the leak checker at exit). A
// resume sent meanwhile to another thread must not take back a stop the tracer has pending.
TEST_F(HostThread, AResumeLeavesATracersStopsInPlace)
{
    // True only in the fresh run, which goes no further than this.
    if (const char *fd = getenv(kTraceeFd))
        runTracee(atoi(fd));
    // The write end is made without close-on-exec, so it stays open through the exec under the
    // number passed in the variable.
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    // All the child does between its fork and its exec is prepared here.
    std::vector<std::string> env;
    // An inherited entry of the same name is left out, so the child finds only the one added
    // below.
    for (char **e = environ; *e != nullptr; e++)
        if (strncmp(*e, kTraceeFd, sizeof kTraceeFd - 1) != 0)
            env.push_back(*e);
    env.push_back(std::string(kTraceeFd) + "=" + std::to_string(toParent[1]));
    // These pointers go into the strings of env, which must not change from here until the exec.
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe", filter[sizeof kTracerCase];
    // The argument vector takes writable strings, so the constant is copied, with its terminator.
    memcpy(filter, kTracerCase, sizeof filter);
    char *argv[] = {self, filter, nullptr};
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(quiet, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        dup2(quiet, STDOUT_FILENO); // its own test report is not this one's
        execve(self, argv, envp.data());
        // Reached only when the exec fails. The pipe then closes with nothing written, and the
        // read below reports it.
        _exit(127);
    }
    close(quiet);
    // With the parent's own write end closed, a child that dies ends the pipe and the read returns
    // 0 instead of blocking.
    close(toParent[1]);
    struct Reaped { // on every way out, a traced thread is reaped before the child
        pid_t child;
        ~Reaped()
        {
            kill(child, SIGKILL);
            pid_t r;
            // Waiting for any child with __WALL also collects a thread still traced. The loop ends
            // at the child itself, or at -1 when nothing is left to wait for.
            while ((r = waitpid(-1, nullptr, __WALL)) != child && r != -1) {}
        }
    } reaped{child};
    int tid = 0;
    struct pollfd started = {toParent[0], POLLIN, 0};
    // A closed pipe also makes poll return 1; the size check on the read tells that from a real
    // id.
    ASSERT_EQ(poll(&started, 1, 60000), 1) << "the traced process never reported its thread";
    ASSERT_EQ(read(toParent[0], &tid, sizeof tid), (ssize_t)sizeof tid) << "the traced process ended";
    close(toParent[0]);
    int stopped = 0, lost = 0;
    for (int round = 0; round < 300 && lost == 0; round++) {
        // The attach sends the thread a SIGSTOP but does not wait for it to stop, hence the loop
        // below.
        ASSERT_EQ(ptrace(PTRACE_ATTACH, tid, nullptr, nullptr), 0) << strerror(errno);
        bool seen = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // Does not block, so a stop that never comes ends at the deadline of 2 s and is
            // counted as lost.
            pid_t r = waitpid(tid, &status, __WALL | WNOHANG);
            // Other signals, such as the resumer's wake-ups, may be reported first. Only SIGSTOP
            // is the stop asked for.
            if (r == tid && WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP)
                seen = true;
            else if (r == tid && WIFSTOPPED(status))
                ptrace(PTRACE_CONT, tid, nullptr, (void *)(intptr_t)WSTOPSIG(status)); // passed on
            else
                usleep(1000);
        }
        if (!seen) {
            lost++;
            break;
        }
        stopped++;
        // Sets the thread running again, so the next round attaches to a running thread.
        ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
    EXPECT_EQ(lost, 0) << "a tracer's stop was taken back after " << stopped << " good rounds";
}

TEST_F(HostThread, DelayZeroYieldsAndDelaysWait)
{
    // With the clock held and stepped, any sleep lasts until a step: a delay of 0 that returns
    // slept on no clock.
    zvkhostClockAdvance(0, 0);
    zvkhostClockFreeze(1000, 0);
    EXPECT_EQ(ezvTaskDelay(0), 0);
    zvkhostClockRun();
    uint32_t t = ezvTickGet();
    EXPECT_EQ(ezvTaskDelay(10), 0);
    // On the running clock the delay must last its full 10 ticks, 100 ms; no upper bound is asked.
    EXPECT_GE(ezvTickGet() - t, 10u);
}

// A value of -1 means not filled in. The test reads the fields after joining the thread, so they
// are final.
struct PrioritySeen {
    std::atomic<int> task{-1}, host{-1}, policy{-1}, set{-1};
};

void priorityTask(int arg)
{
    // The address travels in the int argument, which works only where it fits into 32 bits.
    auto *seen = (PrioritySeen *)(intptr_t)arg;
    int p = -1, policy;
    struct sched_param sp;
    pthread_getschedparam(pthread_self(), &policy, &sp);
    seen->policy = policy;
    // The policy above is taken before this set and the priorities below after it, so they show
    // what the set did.
    seen->set = ezvTaskPrioritySet(0, 50);
    ezvTaskPriorityGet(0, &p);
    seen->task = p;
    ezvTaskPriorityGetLinux(0, &p);
    seen->host = p;
}

TEST_F(HostThread, PriorityGetAndSet)
{
    PrioritySeen seen;
    int t = ezvTaskSpawn("tPrio", 60, 0, 8192, priorityTask, (int)(intptr_t)&seen);
    ASSERT_NE(t, -1);
    pthread_join((pthread_t)t, nullptr);
    EXPECT_EQ(seen.set.load(), 0);
    // The mode tools/sched-run gave the test; run by hand, the one the host permits.
    const char *mode = getenv("ZVK_SCHEDULING");
    // With no variable set, the policy the thread itself saw decides which results are expected.
    bool realTime = mode != nullptr ? strcmp(mode, "realtime") == 0 : seen.policy == SCHED_FIFO;
    if (realTime) {
        EXPECT_EQ(seen.policy.load(), SCHED_FIFO);
        // Task priority 50 is host priority 47, as 97 - 50.
        EXPECT_EQ(seen.task.load(), 50);
        EXPECT_EQ(seen.host.load(), 47);
    } else {
        // The host's policy stays: the set changes nothing and is no error.
        EXPECT_EQ(seen.policy.load(), SCHED_OTHER);
        // An ordinary thread has host priority 0, which maps back to task priority 97.
        EXPECT_EQ(seen.host.load(), 0);
        EXPECT_EQ(seen.task.load(), 97);
    }
}

// ---- the task lock

TEST_F(HostThread, TaskLockExcludesOtherHoldersAndIsGivenUpAsTheHolderSleeps)
{
    // Static because the lock pointers go on pointing into it after the test has returned.
    static uint32_t region[64];
    uint32_t size = sizeof region;
    init_taskLock((char *)region, &size);
    // The lock takes the last 64 bytes of the region and lowers the size to match: 256 becomes
    // 192, which puts the lock word at index 48.
    ASSERT_EQ(size, sizeof region - 64);
    ASSERT_EQ(zvk_tasklock, &region[(sizeof region - 64) / 4]);

    int pid = 0x12345;
    ezvTaskLock(&pid);
    // A held lock shows bit 15 and the low 15 bits of the holder's number: 0x12345 leaves 0x2345,
    // so the word is 0xA345. A free lock reads 0.
    EXPECT_EQ(*zvk_tasklock, 0x8000u | (0x12345u & 0x7FFF));

    std::atomic<int> otherHolds{0};
    std::thread other([&] {
        int p = 7;
        ezvTaskLock(&p);
        otherHolds = 1;
        ezvTaskUnlock();
    });
    // Time for the other thread to reach the lock and, if it did not exclude, to get through it.
    usleep(100000);
    EXPECT_EQ(otherHolds.load(), 0) << "a second thread took the task lock while it was held";
    ezvTaskUnlock();
    other.join();
    EXPECT_EQ(otherHolds.load(), 1);
    EXPECT_EQ(*zvk_tasklock, 0u);

    // A holder that blocks with the pending-unlock word set gives the lock up as it sleeps.
    int sem = ezvSemCreate(0);
    ezvTaskLock(&pid);
    // Set before the unlock, which then leaves the lock held. The release happens inside the take
    // below, once this thread sleeps.
    ezvTaskPendTaskUnlock();
    EXPECT_EQ(*pend_task_unlock, 1u);
    ezvTaskUnlock();
    EXPECT_NE(*zvk_tasklock, 0u) << "the word stays set until the holder sleeps";
    otherHolds = 0;
    std::thread waker([&] {
        int p = 9;
        ezvTaskLock(&p);
        otherHolds = 1;
        ezvTaskUnlock();
        ezvSemGive(sem);
    });
    // The waker can give only after it has had the lock, so this take returns only if sleeping
    // released it; otherwise both threads would wait for ever.
    EXPECT_EQ(ezvSemTake(sem, 0xFFFFFFFFu), 0);
    waker.join();
    EXPECT_EQ(otherHolds.load(), 1);
    EXPECT_EQ(*zvk_tasklock, 0u);
    EXPECT_EQ(*pend_task_unlock, 0u);
    EXPECT_EQ(zvkhostTaskLockHolder(), 0);
    ezvSemDestroy(sem);
}

// A task that a holder of the task lock wakes runs as the lock is given up, and does not wake
// first to find it held (two task switches the product does not make).
struct Taker {
    int sem = 0;
    // A result of 1 means that the take has not returned, as success writes 0. A holderSeen of 0
    // means that the lock was free when the task ran.
    std::atomic<int> result{1}, holderSeen{-1};
};

void takingTask(int arg)
{
    auto *t = (Taker *)(intptr_t)arg;
    t->result = ezvSemTake(t->sem, 0xFFFFFFFFu);
    t->holderSeen = zvkhostTaskLockHolder();
}

TEST_F(HostThread, ATaskWokenUnderTheTaskLockRunsOnceItIsGivenUp)
{
    static uint32_t region[64];
    uint32_t size = sizeof region;
    init_taskLock((char *)region, &size);
    Taker taker;
    taker.sem = ezvSemCreate(0);
    ASSERT_NE(taker.sem, -1);
    int t = ezvTaskSpawn("tTaker", 50, 0, 8192, takingTask, (int)(intptr_t)&taker);
    ASSERT_NE(t, -1);
    // The task has to be asleep before the give, or the give would merely be stored and no wake-up
    // would be tested.
    ASSERT_TRUE(eventually([&] { return zvkhostSemaphoreSleepers(taker.sem) == 1; })) << "the task never slept";
    // Taken before the lock, so that any wait at the lock by the woken task shows as a difference
    // at the end.
    unsigned gateWaits = zvkhostGateWaits();
    int pid = 1;
    ezvTaskLock(&pid);
    EXPECT_EQ(ezvSemGive(taker.sem), 0);
    // The sleeper leaves the count at the give, although the task itself runs only after the
    // unlock and its result is still 1.
    EXPECT_EQ(zvkhostSemaphoreSleepers(taker.sem), 0) << "the give is the semaphore's at once";
    EXPECT_EQ(taker.result.load(), 1) << "the task ran while the lock was held";
    ezvTaskUnlock();
    pthread_join((pthread_t)t, nullptr);
    EXPECT_EQ(taker.result.load(), 0);
    EXPECT_EQ(taker.holderSeen.load(), 0);
    EXPECT_EQ(zvkhostGateWaits(), gateWaits) << "the woken task ran into the held lock";
    ezvSemDestroy(taker.sem);

    // Two gives of a counting semaphore under the lock wake both of its sleepers.
    Taker two[2];
    // Starts at 0, so both tasks must sleep and each needs a give of its own.
    int counting = ezvSemCCreate(0);
    ASSERT_NE(counting, -1);
    int tasks[2];
    for (int k = 0; k < 2; k++) {
        two[k].sem = counting;
        tasks[k] = ezvTaskSpawn("tTaker", 50, 0, 8192, takingTask, (int)(intptr_t)&two[k]);
        ASSERT_NE(tasks[k], -1);
    }
    ASSERT_TRUE(eventually([&] { return zvkhostSemaphoreSleepers(counting) == 2; })) << "the tasks never slept";
    ezvTaskLock(&pid);
    EXPECT_EQ(ezvSemGive(counting), 0);
    EXPECT_EQ(ezvSemGive(counting), 0);
    ezvTaskUnlock();
    EXPECT_TRUE(eventually([&] { return two[0].result.load() == 0 && two[1].result.load() == 0; }))
        << "a sleeper was left asleep";
    ezvSemDestroy(counting); // a sleeper left behind wakes with an error
    for (int t2 : tasks)
        pthread_join((pthread_t)t2, nullptr);
}

// ---- memory

TEST_F(HostThread, ContiguousRegionsAndTranslations)
{
    EXPECT_EQ(cached_pa(0), 0u);
    EXPECT_EQ(uncached_va(0), 0u);
    char *heap = (char *)ezvMemoryAllocate(0x10000, 1);
    // Both -1 and null are ruled out before the address is used.
    ASSERT_NE(heap, (char *)-1);
    ASSERT_NE(heap, nullptr);
    uint32_t pa = cached_pa((uint32_t)(uintptr_t)heap + 0x100);
    // The heap starts at heap_pa_base, and an offset within it is the same on both sides: 0x100 in
    // gives 0x100 out, there and back.
    EXPECT_EQ(pa, heap_pa_base + 0x100);
    EXPECT_EQ(cached_va(pa), (uint32_t)(uintptr_t)heap + 0x100);
    heap[0x100] = 0x5A;

    uint32_t p1 = 0, p2 = 0;
    char *d1 = (char *)alloc_cmem_dma(&p1, 100);
    char *d2 = (char *)alloc_cmem_dma(&p2, 8192);
    ASSERT_NE(d1, (char *)-1);
    ASSERT_NE(d2, (char *)-1);
    // The first request is for 100 bytes, yet the second region must start 4096 or more further
    // on, so the two never share a page.
    EXPECT_GE(p2 - p1, 4096u) << "a DMA region takes at least a page";
    // A second argument of 7 gives null, where 1 gave the heap.
    EXPECT_EQ(ezvMemoryAllocate(100, 7), nullptr);

    // The same physical page seen through a second mapping holds the same bytes.
    d2[10] = 0x42;
    int fd = ezvOpenExternal("/dev/mem", 0x1002, 0);
    // Maps the physical address of the second region anew, so the byte written through d2 must
    // appear here as well.
    char *again = (char *)mem_map(nullptr, 100, 3, 0x2001, fd, p2);
    ASSERT_NE(again, (char *)MAP_FAILED);
    EXPECT_EQ(again[10], 0x42);
    ezvCloseExternal(fd);
    EXPECT_EQ(ezvMemFlush(d1, 10), -1);
    EXPECT_EQ(ezvMemGetCacheLineSize(), 0);
}

} // namespace
