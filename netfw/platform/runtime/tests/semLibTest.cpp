// Semaphores: the three kinds, time-outs, refused ids, the task lock around waiting takes,
// flush, the table and its displays.
#include <string.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platformTestSupport.h"
#include "zvkhost.h"
#include "iosLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

// A closing newline adds no empty element: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Each case is first drained of its initial takes, then checked for the time-out on an empty
// semaphore, then given twice to tell a counting semaphore from a binary one.
TEST(Semaphores, KindsTakeAndGive)
{
    struct Case {
        const char *name;
        std::function<SEM_ID()> make;
        int freeTakes; // takes that succeed without waiting
    } cases[] = {
        {"binary empty", [] { return semBCreate(0, 0); }, 0},
        {"binary full", [] { return semBCreate(0, 1); }, 1},
        {"binary with any non-zero state", [] { return semBCreate(0, 5); }, 1},
        {"counting 3", [] { return semCCreate(0, 3); }, 3},
        {"counting 0", [] { return semCCreate(0, 0); }, 0},
    };
    // The environment's tasks may still make or delete semaphores of their own while these
    // are counted: a leak shows in every round, another task's change in one.
    int leaked = 0;
    // One round without a change is enough to pass. If each of the five cases leaked its host
    // semaphore, all three rounds would end 5 higher.
    for (int round = 0; round < 3; round++) {
        int live = zvkhostLiveSemaphores();
        for (auto &c : cases) {
            SEM_ID s = c.make();
            ASSERT_NE(s, nullptr) << c.name;
            for (int k = 0; k < c.freeTakes; k++)
                EXPECT_EQ(semTake(s, 0), 0) << c.name << " take " << k;
            // Cleared first, so that a code left by an earlier call cannot satisfy the check
            // below.
            errnoSet(0);
            EXPECT_EQ(semTake(s, 0), -1) << c.name;
            EXPECT_EQ(errnoGet(), VSL_ERR_SEM_TIMEOUT) << c.name;
            EXPECT_EQ(semGive(s), 0);
            EXPECT_EQ(semGive(s), 0);
            int after = 0;
            // Counts what the two gives left behind: a counting semaphore keeps both, a binary one
            // is merely full and yields one take.
            while (semTake(s, 0) == 0)
                after++;
            EXPECT_EQ(after, s->semType == VSL_SEM_COUNTING ? 2 : 1) << c.name << ": takes after two gives";
            EXPECT_EQ(semDelete(s), 0);
        }
        leaked = zvkhostLiveSemaphores() - live;
        if (leaked == 0)
            break;
    }
    EXPECT_EQ(leaked, 0) << "a deleted semaphore kept its host semaphore";
}

TEST(Semaphores, ZeroTimeOutFailsAtOnceAlsoUnderTheTaskLock)
{
    SEM_ID s = semBCreate(0, 0);
    // The first pass runs without the task lock, the second with it, so locked is also the value
    // expected from taskLockHeld().
    for (int locked = 0; locked < 2; locked++) {
        if (locked)
            taskLock();
        uint32_t before = tickGet();
        errnoSet(0);
        EXPECT_EQ(semTake(s, 0), -1);
        EXPECT_EQ(errnoGet(), VSL_ERR_SEM_TIMEOUT);
        // One tick is allowed because the clock may step between the two readings. The unsigned
        // difference stays right when the tick counter wraps.
        EXPECT_LE(tickGet() - before, 1u) << "a take without waiting waited";
        EXPECT_EQ(taskLockHeld(), locked) << "the take changed the task lock";
        if (locked) {
            EXPECT_EQ(taskUnlock(), 0);
        }
    }
    semDelete(s);
}

TEST(Semaphores, ATimedTakeEndsWithTheTimeOutCode)
{
    SEM_ID s = semBCreate(0, 0);
    uint32_t before = tickGet();
    errnoSet(0);
    // Ended by its time-out (nothing gives it), not before it; how soon after depends on the
    // host's load, so no upper bound is checked.
    EXPECT_EQ(semTake(s, 20), -1);
    EXPECT_EQ(errnoGet(), VSL_ERR_SEM_TIMEOUT);
    // One tick less than the 20 asked for is accepted, as the start and end of the wait need not
    // fall on tick boundaries.
    EXPECT_GE(tickGet() - before, 19u);
    semDelete(s);
}

// A deleted id must be refused just like a null one, down to the same messages, which speak of
// NULL in both cases.
TEST(Semaphores, NullAndDeletedSemaphoresAreRefused)
{
    SEM_ID deleted = semBCreate(0, 1);
    ASSERT_EQ(semDelete(deleted), 0);
    struct {
        const char *name;
        SEM_ID id;
    } ids[] = {{"null", nullptr}, {"deleted", deleted}};
    for (auto &c : ids) {
        {
            Printed out;
            EXPECT_EQ(semGive(c.id), -1) << c.name;
            EXPECT_TRUE(out.has("*** semGive - vslSemPtr = NULL. taskIdSelf(0x")) << c.name << ": " << out.text();
        }
        {
            Printed out;
            // The time-out is "wait forever", so the refusal has to come before any waiting, or
            // this test would hang.
            EXPECT_EQ(semTake(c.id, -1), -1) << c.name;
            EXPECT_TRUE(out.has("semTake: ERROR (vslSemPtr = NULL). name: ")) << c.name << ": " << out.text();
        }
        {
            Printed out;
            EXPECT_EQ(semFlush(c.id), -1) << c.name;
            EXPECT_TRUE(out.has("semFlush: vslSemPtr = NULL. taskIdSelf(")) << c.name;
        }
    }
}

TEST(Semaphores, AHostFailureIsReportedWithTheInvalidObjectCode)
{
    VslSemaphore bogus;
    // The structure is filled by hand instead of by a create call. It has a valid kind, so the
    // failure comes from its host id and not from the null check.
    memset(&bogus, 0, sizeof bogus);
    bogus.semType = VSL_SEM_BINARY;
    bogus.vslSem = 0x7FFFFFF0; // never handed out by the host
    Printed out;
    errnoSet(0);
    EXPECT_EQ(semTake(&bogus, -1), -1);
    EXPECT_EQ(errnoGet(), VSL_ERR_INVALID_OBJECT);
    // Reset between the calls because both expect the same code: without it the give would pass on
    // what the take left.
    errnoSet(0);
    EXPECT_EQ(semGive(&bogus), -1);
    EXPECT_EQ(errnoGet(), VSL_ERR_INVALID_OBJECT);
    EXPECT_TRUE(out.has("semTake: ERROR ( taskIdSelf(0x"));
    EXPECT_TRUE(out.has("semGive: ERROR ( taskIdSelf(0x"));
}

// The take must release the whole nesting depth while it waits, not one level, and restore it
// before returning. The other task can give the semaphore only after it has had the lock itself.
TEST(Semaphores, AWaitingTakeGivesUpTheTaskLockAndGetsItsDepthBack)
{
    SEM_ID s = semBCreate(0, 0);
    std::atomic<int> ranLocked{0};
    std::function<void()> other = [&] {
        taskLock();
        ranLocked = 1;
        taskUnlock();
        semGive(s);
    };
    // Locked twice before the spawn, so the other task cannot get through its own taskLock() until
    // the take below waits.
    taskLock();
    taskLock();
    int tid = spawnTask("tLocker", 100, &other);
    ASSERT_NE(tid, -1);
    // A limit of 300 ticks turns a lock that was not released into a failed check instead of a
    // hang.
    EXPECT_EQ(semTake(s, 300), 0) << "the other task could not take the lock while this one waited";
    EXPECT_EQ(ranLocked.load(), 1);
    EXPECT_TRUE(taskLockHeld());
    Tcb *self = taskTcb(0);
    // Both fields must be back at 2, the depth before the wait. The two unlocks that follow then
    // bring it to 0, and the host reports no holder.
    EXPECT_EQ(self->lockCount, 2);
    EXPECT_EQ(self->lockTrack, 2);
    EXPECT_EQ(taskUnlock(), 0);
    EXPECT_EQ(taskUnlock(), 0);
    EXPECT_FALSE(taskLockHeld());
    EXPECT_EQ(zvkhostTaskLockHolder(), 0);
    // The task runs a function object on this stack and uses s, so it has to be gone before the
    // test returns.
    EXPECT_TRUE(eventually([&] { return taskGone(tid); }));
    semDelete(s);
}

TEST(Semaphores, FlushReleasesEveryWaiter)
{
    SEM_ID s = semBCreate(0, 0);
    std::atomic<int> released{0}, waiting{0};
    std::function<void()> waiter = [&] {
        // Counted before the take, so a count of 3 means that the tasks are about to wait, not
        // that they are blocked already.
        waiting++;
        if (semTake(s, -1) == 0)
            released++;
    };
    int tids[3];
    for (int &tid : tids)
        ASSERT_NE(tid = spawnTask("tWaiter", 100, &waiter), -1);
    ASSERT_TRUE(eventually([&] { return waiting.load() == 3; }));
    // Gives the three tasks time to get from the counter into the take. A flush releases those
    // waiting at that moment, and one arriving later would stay blocked.
    usleep(20000);
    EXPECT_EQ(released.load(), 0);
    EXPECT_EQ(semFlush(s), 0);
    EXPECT_TRUE(eventually([&] { return released.load() == 3; }));
    // Flushing wakes the waiters without making the semaphore full, unlike a give.
    EXPECT_EQ(semTake(s, 0), -1) << "a flush leaves nothing to take";
    for (int tid : tids)
        EXPECT_TRUE(eventually([&] { return taskGone(tid); }));
    semDelete(s);
}

// The holder takes twice and has to give twice. The same function runs in another task once while
// the mutex is held and once after the last give, so its result should change from -1 to 0.
TEST(Semaphores, AMutexNestsForItsHolder)
{
    SEM_ID m = semMCreate(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(semTake(m, 0), 0);
    EXPECT_EQ(semTake(m, 0), 0);
    // 9 is neither result that the test expects, so a task that never stored its result is not
    // mistaken for a refusal or a success.
    std::atomic<int> got{9};
    SEM_ID done = semBCreate(0, 0);
    std::function<void()> other = [&] {
        got = semTake(m, 0);
        semGive(done);
    };
    int tid = spawnTask("tMutex", 100, &other);
    ASSERT_NE(tid, -1);
    // The task stores its result before it gives done, so got can be read once this take succeeds.
    ASSERT_EQ(semTake(done, 300), 0);
    EXPECT_EQ(got.load(), -1) << "another task took a held mutex";
    EXPECT_TRUE(eventually([&] { return taskGone(tid); }));
    EXPECT_EQ(semGive(m), 0);
    EXPECT_EQ(semGive(m), 0);
    tid = spawnTask("tMutex", 100, &other);
    ASSERT_NE(tid, -1);
    ASSERT_EQ(semTake(done, 300), 0);
    EXPECT_EQ(got.load(), 0) << "the mutex stayed held after its last give";
    EXPECT_TRUE(eventually([&] { return taskGone(tid); }));
    semDelete(m);
    semDelete(done);
}

TEST(Semaphores, TheTableListsNewestFirstAndDeletionRemoves)
{
    auto total = [](const std::string &text) {
        // Stays -1 when no line matches, because sscanf leaves n alone on a mismatch.
        int n = -1;
        for (auto &l : linesOf(text))
            sscanf(l.c_str(), "Total: %d", &n);
        return n;
    };
    // Other semaphores may already be in the table, so the totals are compared with this starting
    // value and not with fixed numbers.
    int before;
    {
        Printed out;
        semVslTableShow();
        before = total(out.text());
    }
    // Created in the order binary, mutex, counting, so the display should begin with counting,
    // mutex, binary.
    SEM_ID b = semBCreate(0, 0), m = semMCreate(0), c = semCCreate(0, 2);
    // Storage owned by the test and set up in place by semBInit. It gets a host semaphore but no
    // table entry, so four semaphores raise the total by 3.
    VslSemaphore embedded;
    memset(&embedded, 0, sizeof embedded);
    ASSERT_EQ(semBInit(&embedded, 0, 0), 0);
    {
        Printed out;
        semVslTableShow();
        std::vector<std::string> lines = linesOf(out.text());
        // Three new entries and the total make at least four lines, which keeps the indexing below
        // within range.
        ASSERT_GE(lines.size(), 4u);
        char expect[128];
        snprintf(expect, sizeof expect, "Sem: %p ezvSem 0x%x type Counting owner %s mutex count 0", (void *)c,
                 (unsigned)c->vslSem, taskName(0));
        EXPECT_EQ(lines[0], expect);
        EXPECT_NE(lines[1].find("type Mutex owner"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("type Binary owner"), std::string::npos) << lines[2];
        EXPECT_EQ(total(out.text()), before + 3) << "an embedded semaphore was put in the table";
    }
    semDelete(b);
    semDelete(m);
    semDelete(c);
    // Read after the three deletions, so the drop by one belongs to semTerminate alone.
    int live = zvkhostLiveSemaphores();
    EXPECT_EQ(semTerminate(&embedded), 0);
    EXPECT_EQ(zvkhostLiveSemaphores(), live - 1);
    // Terminating clears the host id but leaves the structure itself to its owner, here the stack.
    EXPECT_EQ(embedded.vslSem, 0);
    Printed out;
    semVslTableShow();
    EXPECT_EQ(total(out.text()), before);
}

TEST(Semaphores, ShowAndTheCallsThatAreNotThere)
{
    SEM_ID s = semCCreate(0, 1);
    {
        Printed out;
        semShow(s, 0);
        char first[64];
        snprintf(first, sizeof first, "semaphore %p\n", (void *)s);
        // rfind with position 0 can match only at the start, so this checks that the text begins
        // with the line.
        EXPECT_EQ(out.text().rfind(first, 0), 0u) << out.text();
        EXPECT_TRUE(out.has("semType 0x3 (3)\n"));
        EXPECT_TRUE(out.has("semHolder 0x0 name "));
        // The semaphore was created with a count of 1 and still shows 0 here, so this field does
        // not tell how many takes are left.
        EXPECT_TRUE(out.has("semValue 0x0 (0)\n"));
    }
    {
        Printed out;
        semShow(nullptr, 0);
        // A null id prints nothing at all and is not reported, unlike in the take, give and flush
        // calls.
        EXPECT_EQ(out.text(), "");
    }
    {
        Printed out;
        EXPECT_EQ(semMGiveForce(s), -1);
        // The whole output is compared, so a change in the wording or an extra line fails the
        // test.
        EXPECT_EQ(out.text(), "semMGiveForce: Not yet implemented for zvklib\n");
    }
    EXPECT_EQ(semGetNative(s), s->vslSem);
    semDelete(s);
}

} // namespace
