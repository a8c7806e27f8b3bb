// The task library: spawn and names, the nesting task lock around blocking calls, deletion
// and its protection, identity while another task holds the lock, hooks, per-task errno and
// standard descriptors, the full table, and the listings.
#include <dirent.h>
#include <pthread.h>
#include <string.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "platformTestSupport.h"
#include "vslPlatform.h"
#include "zvkhost.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

// The firmware's descriptor calls, as the build names them inside firmware objects.
extern "C" ssize_t zvk_write(int fd, const void *buffer, size_t length);
extern "C" int zvk_open(const char *path, int flags, ...);
extern "C" int zvk_close(int fd);
extern "C" int zvk_select(int width, fd_set *readSet, fd_set *writeSet, fd_set *exceptSet, struct timeval *timeout);
extern "C" void zvk_exit(int code);

namespace {

bool threadGone(int kernelId)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d", kernelId);
    return access(path, F_OK) != 0;
}

int hostThreads()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (struct dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

int freeEntries()
{
    // Entries in use, counted through the table's walk.
    int used = 0;
    for (Tcb *t = taskTableGetFirst(); t != nullptr; t = taskTableGetNext())
        used++;
    taskTableDone();
    return 400 - used;
}

// A task that waits on a semaphore until released, then ends.
struct Parked {
    SEM_ID release = semBCreate(0, 0);
    std::atomic<int> started{0};
    std::function<void()> body = [this] {
        started = 1;
        semTake(release, -1);
    };
    int spawn(const char *name, int priority = 100) { return spawnTask(name, priority, &body); }
    ~Parked() { semDelete(release); }
};

TEST(Tasks, DefaultNamesCountAndLongNamesAreCut)
{
    Parked a, b, c;
    int t0 = a.spawn(nullptr);
    int t1 = b.spawn(nullptr);
    int t2 = c.spawn("a-name-of-forty-characters-123456789abcd");
    ASSERT_NE(t0, -1);
    ASSERT_NE(t1, -1);
    ASSERT_NE(t2, -1);
    EXPECT_STREQ(taskName(t0), "task0");
    EXPECT_STREQ(taskName(t1), "task1");
    EXPECT_STREQ(taskName(t2), "a-name-of-forty-characters-1234");
    EXPECT_EQ(strlen(taskName(t2)), 31u);
    EXPECT_EQ(taskNameToId("task1"), t1);
    EXPECT_EQ(taskNameToId("no such task"), -1);
    for (Parked *p : {&a, &b, &c})
        semGive(p->release);
    for (int t : {t0, t1, t2})
        EXPECT_TRUE(eventually([&] { return taskGone(t); }));
    EXPECT_EQ(taskIdVerify(t1), -1) << "a task that ended is still in the table";
    EXPECT_EQ(taskNameToId("task1"), -1);
}

TEST(Tasks, SpawnRunsTheEntryWithTenArgumentsAfterTheBlockIsInTheTable)
{
    static std::atomic<int> sum{0}, verified{0};
    static std::atomic<int> self{0};
    auto entry = [](int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10) {
        sum = a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10;
        self = taskIdSelf();
        verified = taskIdVerify(self) == 0;
        return 0;
    };
    int tid = taskSpawn("tArgs", 100, 0, 4096, entry, 1, 1, 1, 1, 1, 1, 1, 1, 1, 100);
    ASSERT_NE(tid, -1);
    EXPECT_TRUE(eventually([&] { return taskGone(tid); }));
    EXPECT_EQ(sum.load(), 45 + 1000);
    EXPECT_EQ(self.load(), tid);
    EXPECT_EQ(verified.load(), 1);
}

TEST(Tasks, TheLockNestsAndAnUnlockWithoutItIsRefused)
{
    EXPECT_EQ(taskLock(), 0);
    EXPECT_EQ(taskLock(), 0);
    EXPECT_EQ(taskUnlock(), 0);
    EXPECT_TRUE(taskLockHeld()) << "one unlock of two locks released the lock";
    EXPECT_NE(zvkhostTaskLockHolder(), 0);
    EXPECT_EQ(taskUnlock(), 0);
    EXPECT_FALSE(taskLockHeld());
    EXPECT_EQ(zvkhostTaskLockHolder(), 0);
    Printed out;
    EXPECT_EQ(taskUnlock(), -1);
    EXPECT_TRUE(out.has("taskUnlock() called without taskLock(), current tid=0x")) << out.text();
}

TEST(Tasks, TheLockDepthSurvivesADelayThatLetsOthersTakeIt)
{
    std::atomic<int> inDelay{0}, delayDone{0}, count{-1}, track{-1}, held{-1};
    std::function<void()> body = [&] {
        taskLock();
        taskLock();
        inDelay = 1;
        taskDelay(20);
        delayDone = 1;
        Tcb *me = taskTcb(0);
        count = me->lockCount;
        track = me->lockTrack;
        held = taskLockHeld();
        taskUnlock();
        taskUnlock();
    };
    int tid = spawnTask("tDelayer", 100, &body);
    ASSERT_NE(tid, -1);
    ASSERT_TRUE(eventually([&] { return inDelay.load() == 1; }));
    // While the task sleeps, the lock is free for others.
    EXPECT_EQ(taskLock(), 0);
    EXPECT_EQ(delayDone.load(), 0) << "the lock was held through the delay";
    EXPECT_EQ(taskUnlock(), 0);
    ASSERT_TRUE(eventually([&] { return taskGone(tid); }));
    EXPECT_EQ(count.load(), 2);
    EXPECT_EQ(track.load(), 2);
    EXPECT_EQ(held.load(), 1);
    EXPECT_EQ(zvkhostTaskLockHolder(), 0);
}

TEST(Tasks, ReleasingTheLocksTwiceStopsTheTask)
{
    std::atomic<int> after{0};
    std::atomic<pthread_t> thread{0};
    std::function<void()> body = [&] {
        thread = pthread_self();
        taskLock();
        taskReleaseLock();
        taskReleaseLock();
        after = 1;
    };
    Printed out;
    int tid = spawnTask("tTwice", 100, &body);
    ASSERT_NE(tid, -1);
    ASSERT_TRUE(eventually([&] { return thread.load() != 0 && vslThreadStopped(thread.load()); }, 8000));
    std::string text = out.text();
    EXPECT_NE(text.find("ERROR: taskReleaseLock called twice!  tid="), std::string::npos) << text;
    EXPECT_NE(text.find("LockTrack=1, LockCount=0"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR, file taskLib, line 434"), std::string::npos) << text;
    EXPECT_EQ(after.load(), 0);
    EXPECT_EQ(taskDelete(tid), 0);
    EXPECT_TRUE(taskGone(tid));
}

TEST(Tasks, DeletionWaitsUntilTheTaskLeavesTaskSafe)
{
    SEM_ID leave = semBCreate(0, 0);
    std::atomic<int> inSafe{0}, unsafeReached{0}, deleted{0};
    std::atomic<int> kernelId{0};
    std::function<void()> victim = [&] {
        kernelId = ezvGetThreadId();
        taskSafe();
        taskSafe(); // nests
        inSafe = 1;
        semTake(leave, -1);
        taskUnsafe();
        unsafeReached = 1;
        taskUnsafe();
        for (;;)
            taskDelay(1);
    };
    int tid = spawnTask("tVictim", 100, &victim);
    ASSERT_NE(tid, -1);
    ASSERT_TRUE(eventually([&] { return inSafe.load() == 1; }));
    std::function<void()> deleter = [&] {
        taskDelete(tid);
        deleted = 1;
    };
    int dtid = spawnTask("tDeleter", 100, &deleter);
    ASSERT_NE(dtid, -1);
    usleep(100000);
    EXPECT_EQ(deleted.load(), 0) << "the deletion did not wait for taskUnsafe";
    EXPECT_EQ(taskIdVerify(tid), 0);
    semGive(leave);
    ASSERT_TRUE(eventually([&] { return deleted.load() == 1; }));
    EXPECT_EQ(unsafeReached.load(), 1);
    EXPECT_EQ(taskIdVerify(tid), -1);
    EXPECT_TRUE(eventually([&] { return threadGone(kernelId.load()); }));
    EXPECT_TRUE(eventually([&] { return taskGone(dtid); }));
    semDelete(leave);
}

TEST(Tasks, UnsafeWithoutSafeSuspendsTheCaller)
{
    std::atomic<int> after{0};
    std::atomic<pthread_t> thread{0};
    std::function<void()> body = [&] {
        thread = pthread_self();
        taskUnsafe();
        after = 1;
    };
    Printed out;
    int tid = spawnTask("tUnsafe", 100, &body);
    ASSERT_NE(tid, -1);
    ASSERT_TRUE(eventually([&] { return thread.load() != 0 && vslThreadStopped(thread.load()); }));
    EXPECT_TRUE(out.has("Task Unsafe ERROR, suspending..."));
    EXPECT_EQ(after.load(), 0);
    EXPECT_EQ(taskResume(tid), 0);
    EXPECT_TRUE(eventually([&] { return after.load() == 1; }));
    EXPECT_TRUE(eventually([&] { return taskGone(tid); }));
}

TEST(Tasks, DeletingATaskThatWaitsOnASemaphoreEndsItsThread)
{
    Parked p;
    int tid = p.spawn("tParked");
    ASSERT_NE(tid, -1);
    ASSERT_TRUE(eventually([&] { return p.started.load() == 1; }));
    int kernelId = taskTcb(tid)->pid;
    int before = freeEntries();
    EXPECT_EQ(taskDelete(tid), 0);
    EXPECT_EQ(taskIdVerify(tid), -1);
    EXPECT_EQ(freeEntries(), before + 1) << "the entry did not return to the pool";
    EXPECT_TRUE(eventually([&] { return threadGone(kernelId); }));
    EXPECT_EQ(taskDelete(-1), -1);
}

TEST(Tasks, DeletingATaskThatWaitsInSelectEndsItsThread)
{
    ASSERT_EQ(pipeDevCreate("/pipe/tSelDel", 2, 4), 0);
    int pipe = zvk_open("/pipe/tSelDel", 2, 0);
    ASSERT_GE(pipe, 0);
    std::atomic<int> waiting{0};
    std::function<void()> body = [&] {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(pipe, &r);
        waiting = 1;
        zvk_select(pipe + 1, &r, nullptr, nullptr, nullptr); // nothing is ever written
    };
    int tid = spawnTask("tSelDel", 100, &body);
    ASSERT_NE(tid, -1);
    ASSERT_TRUE(eventually([&] { return waiting.load() == 1; }));
    int kernelId = taskTcb(tid)->pid;
    taskDelay(2); // into the select's wait
    EXPECT_EQ(taskDelete(tid), 0);
    EXPECT_TRUE(eventually([&] { return threadGone(kernelId); }));
    EXPECT_EQ(zvk_close(pipe), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/tSelDel", 0), 0);
}

TEST(Tasks, ATaskEndsWhenItsEntryReturnsOrItCallsExit)
{
    std::atomic<int> after{0};
    std::function<void()> exiting = [&] {
        zvk_exit(3); // the firmware's exit: ends the task, not the process
        after = 1;
    };
    int tid = spawnTask("tExit", 100, &exiting);
    ASSERT_NE(tid, -1);
    EXPECT_TRUE(eventually([&] { return taskGone(tid); }));
    EXPECT_EQ(after.load(), 0);
}

TEST(Tasks, IdentityHoldsWhileAnotherTaskHoldsTheLock)
{
    std::atomic<int> seen{0};
    std::atomic<int> errnoSeen{0};
    std::function<void()> body = [&] {
        seen = taskIdSelf();
        errnoSet(77);
        errnoSeen = errnoGet();
    };
    errnoSet(5);
    taskLock();
    int tid = spawnTask("tWho", 100, &body);
    ASSERT_NE(tid, -1);
    // While the holder runs no other task does: it waits as a task waits, with the lock held.
    ASSERT_TRUE(eventually([&] {
        taskDelay(1);
        return seen.load() != 0;
    }));
    EXPECT_EQ(seen.load(), tid) << "a task that does not hold the lock was taken for the holder";
    EXPECT_EQ(errnoSeen.load(), 77);
    EXPECT_EQ(errnoGet(), 5) << "another task's errno reached this one";
    EXPECT_EQ(taskIdSelf(), (int)taskTcb(0));
    taskUnlock();
    EXPECT_TRUE(eventually([&] { return taskGone(tid); }));
}

std::vector<std::string> g_hookCalls;
void createA(int tid) { g_hookCalls.push_back(std::string("createA ") + taskName(tid)); }
void createB(int tid) { g_hookCalls.push_back(std::string("createB ") + taskName(tid)); }
void deleteA(int tid) { g_hookCalls.push_back(std::string("deleteA ") + taskName(tid)); }
void deleteB(int tid) { g_hookCalls.push_back(std::string("deleteB ") + taskName(tid)); }

TEST(Tasks, CreateHooksRunInOrderAndDeleteHooksNewestFirst)
{
    g_hookCalls.clear();
    ASSERT_EQ(taskCreateHookAdd(createA), 0);
    ASSERT_EQ(taskCreateHookAdd(createB), 0);
    ASSERT_EQ(_func_taskDeleteHookAdd(deleteA), 0);
    ASSERT_EQ(taskDeleteHookAdd(deleteB), 0);
    std::atomic<int> entryRan{0};
    size_t callsAtEntry = 0;
    std::function<void()> body = [&] {
        callsAtEntry = g_hookCalls.size();
        entryRan = 1;
    };
    int tid = spawnTask("tHooked", 100, &body);
    ASSERT_NE(tid, -1);
    ASSERT_TRUE(eventually([&] { return taskGone(tid); }));
    EXPECT_EQ(callsAtEntry, 2u) << "the entry ran before the create hooks";
    std::vector<std::string> expect = {"createA tHooked", "createB tHooked", "deleteB tHooked", "deleteA tHooked"};
    EXPECT_EQ(g_hookCalls, expect);
    EXPECT_EQ(taskCreateHookDelete(createA), 0);
    EXPECT_EQ(taskCreateHookDelete(createA), -1);
    EXPECT_EQ(taskCreateHookDelete(createB), 0);
    EXPECT_EQ(taskDeleteHookDelete(deleteA), 0);
    EXPECT_EQ(taskDeleteHookDelete(deleteB), 0);
    EXPECT_EQ(taskDeleteHookDelete(deleteB), -1);
}

TEST(Tasks, StandardDescriptors)
{
    Parked console, other;
    int dbg = console.spawn("DBG Console");
    int plain = other.spawn("tPlain");
    ASSERT_NE(dbg, -1);
    ASSERT_NE(plain, -1);
    EXPECT_EQ(ioTaskStdSet(dbg, 1, 7), 0);
    EXPECT_EQ(taskGetStdFd(dbg, 1), 1) << "the debug console was redirected";
    EXPECT_EQ(ioTaskStdSet(plain, 1, 7), 0);
    EXPECT_EQ(taskGetStdFd(plain, 1), 7);
    EXPECT_EQ(ioGlobalStdSet(1, 9), 0);
    EXPECT_EQ(taskGetStdFd(dbg, 1), 9) << "the global set passed the debug console by";
    EXPECT_EQ(taskGetStdFd(plain, 1), 9);
    EXPECT_EQ(ioGlobalStdGet(1), 9);
    EXPECT_EQ(ioGlobalStdSet(1, 1), 0);
    struct {
        const char *what;
        int result;
    } bad[] = {{"taskGetStdFd index 3", taskGetStdFd(0, 3)},
               {"taskSetStdFd index 3", taskSetStdFd(0, 3, 1)},
               {"taskGetStdFd index -1", taskGetStdFd(0, -1)},
               {"ioGlobalStdGet index 3", ioGlobalStdGet(3)},
               {"taskGetGlobStdFd index 4", taskGetGlobStdFd(4)}};
    for (auto &c : bad)
        EXPECT_EQ(c.result, -1) << c.what;
    errnoSet(0);
    EXPECT_EQ(taskGetStdFd(0, 3), -1);
    EXPECT_EQ(errnoGet(), 9);
    int copy[3];
    taskCopyOutGlobFds(copy);
    EXPECT_EQ(copy[0], 0);
    EXPECT_EQ(copy[1], 1);
    EXPECT_EQ(copy[2], 2);
    semGive(console.release);
    semGive(other.release);
    EXPECT_TRUE(eventually([&] { return taskGone(dbg) && taskGone(plain); }));
}

TEST(Tasks, WritesToTheStandardOutputFollowTheTasksOwnDescriptor)
{
    Tcb *self = taskTcb(0);
    int saved = self->stdFd[1];
    {
        Printed out;
        EXPECT_EQ(zvk_write(1, "to the console\n", 15), 15);
        EXPECT_TRUE(out.has("to the console"));
    }
    self->stdFd[1] = -1;
    EXPECT_EQ(zvk_write(1, "nowhere\n", 8), -1);
    self->stdFd[1] = 2; // to the standard error device, whose descriptor is the console
    {
        Printed out;
        EXPECT_EQ(zvk_write(1, "via stderr\n", 11), 11);
        EXPECT_TRUE(out.has("via stderr"));
    }
    self->stdFd[1] = saved;
}

TEST(Tasks, SuspendResumeAndPriority)
{
    std::atomic<int> count{0};
    std::atomic<int> stop{0};
    std::function<void()> body = [&] {
        while (!stop.load()) {
            count++;
            taskDelay(1);
        }
    };
    int tid = spawnTask("tCounter", 100, &body);
    ASSERT_NE(tid, -1);
    ASSERT_TRUE(eventually([&] { return count.load() > 2; }));
    EXPECT_EQ(taskSuspend(tid), 0);
    int at = count.load();
    usleep(60000);
    EXPECT_EQ(count.load(), at) << "a suspended task ran";
    EXPECT_EQ(taskResume(tid), 0);
    EXPECT_TRUE(eventually([&] { return count.load() > at + 2; }));
    EXPECT_EQ(taskPrioritySet(tid, 90), 0);
    int p = 0;
    EXPECT_EQ(taskPriorityGet(tid, &p), 0);
    EXPECT_EQ(p, 90);
    stop = 1;
    EXPECT_TRUE(eventually([&] { return taskGone(tid); }));
}

TEST(Tasks, ListingsAndStatistics)
{
    Parked p;
    int tid = p.spawn("tListed");
    ASSERT_NE(tid, -1);
    {
        Printed out;
        i();
        EXPECT_EQ(out.text().rfind("NAME       ENTRY    TCB      TID      PID        VXW_PRI  LIN_PRI\n"
                                   "---------- -------- -------- -------- ---------- -------- --------\n",
                                   0),
                  0u);
        char tcb[16];
        snprintf(tcb, sizeof tcb, " %08x ", (unsigned)tid);
        EXPECT_TRUE(out.has(std::string("tListed    ")));
        EXPECT_TRUE(out.has(tcb)) << out.text();
        EXPECT_TRUE(out.has("TDelete    "));
        EXPECT_TRUE(out.has("WDog       "));
        EXPECT_TRUE(out.has("Current TID address(0x"));
    }
    {
        Printed out;
        taskLockStats();
        EXPECT_TRUE(out.has("Number of taskLocks = "));
        EXPECT_TRUE(out.has("Not locked\n"));
    }
    {
        taskLock();
        taskLock();
        Printed out;
        taskLockStats();
        std::string text = out.text();
        taskUnlock();
        taskUnlock();
        char holder[64];
        snprintf(holder, sizeof holder, "pTaskLockTCB[%p] Locked by %p (%s)", (void *)taskTcb(0),
                 (void *)pthread_self(), taskName(0));
        EXPECT_NE(text.find(holder), std::string::npos) << text;
        EXPECT_NE(text.find("tasklock counts are 2 2, taskLockInfo="), std::string::npos) << text;
    }
    {
        Printed out;
        taskShow(0, 2);
        char line[96];
        snprintf(line, sizeof line, "tcb(0x%x), tid(%d), name(tListed)\n", (unsigned)tid, (int)taskTcb(tid)->thread);
        EXPECT_TRUE(out.has(line)) << out.text();
    }
    TaskDesc d;
    EXPECT_EQ(taskInfoGet(tid, &d), 0);
    EXPECT_EQ(d.td_id, tid);
    semGive(p.release);
    EXPECT_TRUE(eventually([&] { return taskGone(tid); }));
}

TEST(Tasks, CallsThatAreNotSupported)
{
    int var = 0;
    struct {
        const char *line;
        std::function<int()> call;
        int result;
    } cases[] = {
        {"taskVarAdd: Not implemented\n", [&] { return taskVarAdd(0, &var); }, -1},
        {"taskVarGet: Not implemented\n", [&] { return taskVarGet(0, &var); }, -1},
        {"taskVarDelete: Not implemented\n", [&] { return taskVarDelete(0, &var); }, -1},
        {"taskIdListGet() is not supported yet!\n", [&] { return taskIdListGet(&var, 1); }, 0},
        {"taskDeleteForce: Not implemented yet\n", [&] { return taskDeleteForce(0); }, 0},
        {"taskRegsGet: Not implemented\n", [&] { return taskRegsGet(0, &var); }, 0},
    };
    for (auto &c : cases) {
        Printed out;
        EXPECT_EQ(c.call(), c.result) << c.line;
        EXPECT_EQ(out.text(), c.line);
    }
    Printed out;
    tt();
    EXPECT_TRUE(out.has("Sorry, traces of my own stack begin at tt ().\n"));
}

void *foreignWaiter(void *arg)
{
    auto *tid = (std::atomic<int> *)arg;
    SEM_ID never = semBCreate(0, 0);
    *tid = taskIdSelf();
    semTake(never, -1);
    return nullptr;
}

TEST(Tasks, DeletingAForeignThreadReportsItsMissingSafetyMutexAndEndsIt)
{
    std::atomic<int> tid{0};
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 0x20000);
    ASSERT_EQ(pthread_create(&thread, &attr, foreignWaiter, &tid), 0);
    pthread_attr_destroy(&attr);
    ASSERT_TRUE(eventually([&] { return tid.load() != 0; }));
    EXPECT_STREQ(taskName(tid.load()), "nonZVKLibTask");
    EXPECT_EQ(taskTcb(tid.load())->safetyMutex, nullptr);
    int kernelId = taskTcb(tid.load())->pid;
    Printed out;
    EXPECT_EQ(taskDelete(tid.load()), 0);
    EXPECT_TRUE(out.has("semTake: ERROR (vslSemPtr = NULL)")) << out.text();
    EXPECT_EQ(taskIdVerify(tid.load()), -1);
    EXPECT_TRUE(eventually([&] { return threadGone(kernelId); }));
}

// ---- a full table

struct Foreigner {
    pthread_t thread{};
    std::atomic<int> tid{0};
    SEM_ID *release = nullptr;
};

void *foreignThread(void *arg)
{
    auto *f = (Foreigner *)arg;
    f->tid = taskIdSelf();
    semTake(*f->release, -1);
    return nullptr;
}

TEST(Tasks, ForeignThreadsFillTheTableAndThenShareTheEarlyBlockAndSpawnFailsCleanly)
{
    SEM_ID release = semCCreate(0, 0);
    int room = freeEntries();
    ASSERT_GT(room, 10);
    std::vector<Foreigner> threads(room + 2);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 0x20000);
    for (auto &f : threads) {
        f.release = &release;
        ASSERT_EQ(pthread_create(&f.thread, &attr, foreignThread, &f), 0);
        ASSERT_TRUE(eventually([&] { return f.tid.load() != 0; }));
    }
    pthread_attr_destroy(&attr);
    for (int k = 0; k < room; k++) {
        EXPECT_NE(threads[k].tid.load(), (int)&EarlyExternalTcb) << "thread " << k;
        EXPECT_STREQ(taskName(threads[k].tid.load()), "nonZVKLibTask");
    }
    EXPECT_EQ(threads[room].tid.load(), (int)&EarlyExternalTcb) << "the 401st block is not the shared one";
    EXPECT_EQ(threads[room + 1].tid.load(), (int)&EarlyExternalTcb);
    EXPECT_EQ(freeEntries(), 0);

    // No entry for a new task: the spawn fails and the table stays as it was.
    std::atomic<int> ran{0};
    std::function<void()> body = [&] { ran = 1; };
    int threadsBefore = hostThreads();
    {
        Printed out;
        EXPECT_EQ(spawnTask("tNoRoom", 100, &body), -1);
        EXPECT_TRUE(out.has("taskSpawn: no free task table entry for tNoRoom"));
    }
    EXPECT_TRUE(eventually([&] { return hostThreads() == threadsBefore; })) << "the failed spawn left its thread";
    EXPECT_EQ(ran.load(), 0) << "the entry of a failed spawn ran";
    EXPECT_EQ(freeEntries(), 0);
    EXPECT_EQ(taskNameToId("tNoRoom"), -1);

    for (size_t k = 0; k < threads.size(); k++)
        semGive(release);
    for (auto &f : threads)
        pthread_join(f.thread, nullptr);
    EXPECT_TRUE(eventually([&] { return freeEntries() == room; })) << "ended threads kept their blocks";
    int tid = spawnTask("tRoomAgain", 100, &body);
    EXPECT_NE(tid, -1);
    EXPECT_TRUE(eventually([&] { return ran.load() == 1 && taskGone(tid); }));
    semDelete(release);
}

} // namespace
