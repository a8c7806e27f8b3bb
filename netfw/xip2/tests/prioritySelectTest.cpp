// The priority select over a scripted select: which descriptors each step of a cycle selects
// on and with which time-out, how descriptors climb and sink between levels, and the
// descriptor numbers above glibc's 1024.
#include <errno.h>
#include <sys/time.h>

#include <functional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "prioritySelect.h"
#include "printed.h"

namespace {

const char *kManager = "0 0 0 0 100000;1 2 2 0 1;4 2 2 0 1;7 2 20 0 1;15 2 2 2 0";

// One select call as the scripted select saw it.
struct Call {
    int width;
    std::set<int> read, write;
    bool timeout;
    long usec; // the time-out in microseconds
};

std::vector<Call> g_calls;
// Which descriptors are ready (read, write); -1 fails the select with EBADF.
std::set<int> g_readyRead, g_readyWrite;
bool g_fail;

std::set<int> members(fd_set *s, int width)
{
    std::set<int> out;
    const PrioritySelect::Set *set = (const PrioritySelect::Set *)s;
    for (int fd = 0; fd < width; fd++)
        if (set->has(fd))
            out.insert(fd);
    return out;
}

int scripted(int width, fd_set *r, fd_set *w, fd_set *, struct timeval *timeout)
{
    Call c{width, members(r, width), members(w, width), timeout != nullptr,
           timeout ? timeout->tv_sec * 1000000L + timeout->tv_usec : 0};
    g_calls.push_back(c);
    if (g_fail) {
        errno = EBADF;
        return -1;
    }
    PrioritySelect::Set *rs = (PrioritySelect::Set *)r, *ws = (PrioritySelect::Set *)w;
    int n = 0;
    PrioritySelect::Set readyR, readyW;
    readyR.clear();
    readyW.clear();
    for (int fd : c.read)
        if (g_readyRead.count(fd)) {
            readyR.set(fd);
            n++;
        }
    for (int fd : c.write)
        if (g_readyWrite.count(fd)) {
            readyW.set(fd);
            n++;
        }
    *rs = readyR;
    *ws = readyW;
    return n;
}

class Select : public testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        g_readyRead.clear();
        g_readyWrite.clear();
        g_fail = false;
        ps.SetSelectCall(scripted);
    }
    // One cycle with the descriptors given entered for reading; the checks' answers.
    std::vector<int> cycle(const std::vector<int> &fds, bool busy = false, int *result = nullptr)
    {
        g_calls.clear();
        ps.ClearMasks();
        for (int fd : fds)
            EXPECT_EQ(ps.SetRead(fd), 0);
        int r = ps.Cycle(busy);
        if (result)
            *result = r;
        std::vector<int> ready;
        for (int fd : fds)
            ready.push_back(ps.ReadIsSet(fd));
        return ready;
    }
    PrioritySelect ps{1000, kManager};
};

TEST_F(Select, TheManagersTextGivesFourLevelsAndAFifteenStepSchedule)
{
    ASSERT_EQ(ps.Levels(), 4);
    struct timeval tv;
    ASSERT_TRUE(ps.TimeoutOf(-1, &tv));
    EXPECT_EQ(tv.tv_sec * 1000000L + tv.tv_usec, 100000L);
    long expected[] = {1, 1, 1, 2000000};
    for (int l = 0; l < 4; l++) {
        ASSERT_TRUE(ps.TimeoutOf(l, &tv));
        EXPECT_EQ(tv.tv_sec * 1000000L + tv.tv_usec, expected[l]) << l;
    }
    std::vector<int> schedule;
    for (int i = 0; i < ps.ScheduleLength(); i++)
        schedule.push_back(ps.ScheduleAt(i));
    EXPECT_EQ(schedule, (std::vector<int>{0, 0, 0, 1, 0, 0, 2, 1, 0, 0, 0, 1, 0, 2, 3}));
    // A descriptor number never used starts at level 2, in each direction.
    EXPECT_EQ(ps.LevelOf(PrioritySelect::kRead, 7), 2);
    EXPECT_EQ(ps.LevelOf(PrioritySelect::kWrite, 1999), 2);

    // The start levels of the cycles follow the schedule and wrap.
    std::vector<int> starts;
    for (int i = 0; i < 16; i++) {
        starts.push_back(ps.StartLevel());
        cycle({});
    }
    EXPECT_EQ(starts, (std::vector<int>{0, 0, 0, 1, 0, 0, 2, 1, 0, 0, 0, 1, 0, 2, 3, 0}));
}

TEST_F(Select, AnIdleDescriptorIsPolledAtItsLevelAndSinksAfterTwentyChecks)
{
    // Cycle 1 starts at level 0: fd 5 (level 2) is first polled at level 2 (1 µs), then at
    // level 3 with the two-second time-out.
    cycle({5});
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].read, std::set<int>{5});
    EXPECT_EQ(g_calls[0].width, 6);
    EXPECT_EQ(g_calls[0].usec, 1);
    EXPECT_EQ(g_calls[1].usec, 2000000);
    for (int i = 1; i < 19; i++)
        cycle({5});
    EXPECT_EQ(ps.LevelOf(PrioritySelect::kRead, 5), 2) << "19 idle checks";
    cycle({5});
    EXPECT_EQ(ps.LevelOf(PrioritySelect::kRead, 5), 3) << "20 idle checks";
    // Now it is only in the last step (cycle 21 starts at level 0).
    cycle({5});
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].usec, 2000000);
}

TEST_F(Select, AReadyDescriptorClimbsAfterTwoReadyChecks)
{
    g_readyRead = {9};
    EXPECT_EQ(cycle({9, 4}), (std::vector<int>{1, 0}));
    EXPECT_EQ(ps.LevelOf(PrioritySelect::kRead, 9), 2);
    EXPECT_EQ(cycle({9, 4}), (std::vector<int>{1, 0}));
    EXPECT_EQ(ps.LevelOf(PrioritySelect::kRead, 9), 1);
    // The cycle ends at the first step that finds anything: fd 4 stays out of it.
    cycle({9, 4});
    cycle({9, 4});
    EXPECT_EQ(ps.LevelOf(PrioritySelect::kRead, 9), 0);
    cycle({9, 4}); // cycle 5 starts at level 0
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].read, std::set<int>{9});
    EXPECT_EQ(ps.CurrentLevel(), 0);
    // fd 4 took part in no select of that cycle: its count is not touched, it stays.
    EXPECT_EQ(ps.LevelOf(PrioritySelect::kRead, 4), 2);
    // A ready check in between resets the count: ready, idle, ready does not climb.
    PrioritySelect other{1000, kManager};
    other.SetSelectCall(scripted);
    auto once = [&](bool ready) {
        g_readyRead = ready ? std::set<int>{3} : std::set<int>{};
        other.ClearMasks();
        other.SetRead(3);
        other.Cycle(false);
        other.ReadIsSet(3);
    };
    once(true);
    once(false);
    once(true);
    EXPECT_EQ(other.LevelOf(PrioritySelect::kRead, 3), 2);
}

TEST_F(Select, EveryFifteenthCycleIsOneSelectOverAllWithTheLastTimeout)
{
    for (int i = 0; i < 14; i++)
        cycle({1});
    ASSERT_EQ(ps.StartLevel(), 3);
    ps.Demote(PrioritySelect::kRead, 2); // one descriptor at each end
    g_readyRead.clear();
    cycle({1, 2});
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].read, (std::set<int>{1, 2}));
    EXPECT_EQ(g_calls[0].usec, 2000000);
}

TEST_F(Select, WhileBusyTheLastLevelWaitsTheBusyTimeout)
{
    for (int i = 0; i < 20; i++)
        cycle({6});
    ASSERT_EQ(ps.LevelOf(PrioritySelect::kRead, 6), 3);
    cycle({6}, true);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].usec, 100000);
    cycle({6}, true);
    EXPECT_EQ(g_calls[0].usec, 100000);
    cycle({6}, false);
    EXPECT_EQ(g_calls.back().usec, 2000000);
}

TEST_F(Select, NullMakesTheLastStepBlock)
{
    PrioritySelect blocking{1000, "1 2 2 0 1;3 2 2 NULL 0"};
    blocking.SetSelectCall(scripted);
    ASSERT_EQ(blocking.Levels(), 2);
    EXPECT_EQ(blocking.LevelOf(PrioritySelect::kRead, 0), 1) << "with two levels, new descriptors start at the last";
    blocking.ClearMasks();
    blocking.SetRead(8);
    blocking.Cycle(false);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_FALSE(g_calls.back().timeout);
}

TEST_F(Select, AFailedSelectEndsTheCycle)
{
    g_fail = true;
    int result = 0;
    cycle({5}, false, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(g_calls.size(), 1u) << "no further level after the failure";
    // Time-outs are no failure: the cycle goes on to the end and answers 0.
    g_fail = false;
    cycle({5}, false, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errno, 0);
}

TEST_F(Select, DescriptorsAbove1024)
{
    g_readyRead = {1500};
    g_readyWrite = {2047};
    ps.ClearMasks();
    ASSERT_EQ(ps.SetRead(1500), 0);
    ASSERT_EQ(ps.SetRead(1200), 0);
    ASSERT_EQ(ps.SetWrite(2047), 0);
    EXPECT_EQ(ps.SetRead(2048), -1);
    EXPECT_EQ(ps.SetWrite(-1), -1);
    EXPECT_GT(ps.Cycle(false), 0);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.back().width, 2048);
    EXPECT_EQ(g_calls.back().read, (std::set<int>{1200, 1500}));
    EXPECT_EQ(g_calls.back().write, std::set<int>{2047});
    EXPECT_EQ(ps.ReadIsSet(1500), 1);
    EXPECT_EQ(ps.ReadIsSet(1200), 0);
    EXPECT_EQ(ps.WriteIsSet(2047), 1);
    EXPECT_EQ(ps.ReadIsSet(2047), 0) << "the directions are apart";
    EXPECT_EQ(ps.ReadIsSet(2048), 0);
}

TEST_F(Select, TheDiagnosticVariantNamesTheDescriptors)
{
    ps.SetPrint();
    g_readyRead = {3};
    cycle({3});
    EXPECT_STREQ(ps.PrintText(), "Read: 3  Write: ");
    ps.ClearPrint();
    g_readyRead = {4};
    cycle({4});
    EXPECT_STREQ(ps.PrintText(), "Read: 3  Write: ") << "the plain variant formats nothing";
}

TEST_F(Select, ATextTooLongIsReported)
{
    std::string text = kManager;
    while (text.size() <= 191)
        text += ";20 2 2 0 1";
    Printed printed;
    PrioritySelect long_{1000, text.c_str()};
    EXPECT_TRUE(printed.has("Config String too long for Priority Select Configuration")) << printed.text();
}

} // namespace
