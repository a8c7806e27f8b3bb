// Background poller: call order and arguments, deletes (also from inside the routine), record
// reuse, blocks of eight, and the task itself.
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "bgPollLib.h"
#include "vslPlatform.h"

namespace {

std::vector<std::vector<int>> gCalls;

void record(int a1, int a2, int a3, int a4) { gCalls.push_back({a1, a2, a3, a4}); }

void selfDeleting(int a1, int a2, int a3, int a4)
{
    record(a1, a2, a3, a4);
    EXPECT_EQ(bgPollDeletePoll(selfDeleting, a1, a2, a3, a4), 0);
}

std::atomic<int> gTaskCalls{0};
void counted(int, int, int, int) { gTaskCalls++; }

int live()
{
    int n = 0;
    for (BgPoll *p = bgPollActiveList.next; p != &bgPollActiveList; p = p->next)
        n += p->state >= BG_POLL_LIVE;
    return n;
}

class BgPollTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static uint32_t region[64];
        uint32_t size = sizeof region;
        init_taskLock((char *)region, &size);
    }
    void SetUp() override
    {
        // Delete what an earlier test left and let a round reclaim it.
        for (BgPoll *p = bgPollActiveList.next; p != nullptr && p != &bgPollActiveList; p = p->next)
            if (p->state >= BG_POLL_LIVE)
                bgPollDeletePoll(p->routine, p->args[0], p->args[1], p->args[2], p->args[3]);
        bgPollOnce();
        gCalls.clear();
    }
};

TEST_F(BgPollTest, LivePollsAreCalledInOrderWithTheirArguments)
{
    ASSERT_EQ(bgPollCreatePoll(record, 1, 2, 3, 4), 0);
    ASSERT_EQ(bgPollCreatePoll(record, 5, 6, 7, 8), 0);
    ASSERT_EQ(bgPollCreatePoll(record, -1, 0, 0, 9), 0);
    int before = bgPollNumPolls;
    bgPollOnce();
    EXPECT_EQ(gCalls, (std::vector<std::vector<int>>{{1, 2, 3, 4}, {5, 6, 7, 8}, {-1, 0, 0, 9}}));
    EXPECT_EQ(bgPollNumPolls, before + 1);
    EXPECT_EQ(bgPollHasOccurred, 1);

    struct {
        int a1, a2, a3, a4;
        int result;
    } deletes[] = {
        {5, 6, 7, 0, -1}, // one argument differs
        {5, 6, 7, 8, 0},
        {5, 6, 7, 8, -1}, // deleted already
        {9, 9, 9, 9, -1}, // never created
    };
    for (auto &d : deletes) {
        errno = 0;
        EXPECT_EQ(bgPollDeletePoll(record, d.a1, d.a2, d.a3, d.a4), d.result);
        if (d.result != 0) {
            EXPECT_EQ(errno, (int)0xffffffff);
        }
    }
    gCalls.clear();
    bgPollOnce();
    EXPECT_EQ(gCalls, (std::vector<std::vector<int>>{{1, 2, 3, 4}, {-1, 0, 0, 9}}));
    EXPECT_EQ(live(), 2);
}

TEST_F(BgPollTest, APollDeletedInsideItsRoutineIsNotCalledAgainAndItsRecordIsReused)
{
    // Use up the free records so that the reclaimed one is the only one.
    while (bgPollFreeCount > 1)
        ASSERT_EQ(bgPollCreatePoll(record, 100, 0, 0, 0), 0);
    ASSERT_EQ(bgPollCreatePoll(selfDeleting, 7, 0, 0, 0), 0);
    ASSERT_EQ(bgPollFreeCount, 0);
    BgPoll *self = bgPollActiveList.prev;
    gCalls.clear();
    bgPollOnce();
    EXPECT_EQ(gCalls.back(), (std::vector<int>{7, 0, 0, 0}));
    EXPECT_EQ(self->state, BG_POLL_DELETED) << "still listed while its round runs";
    gCalls.clear();
    bgPollOnce();
    for (auto &c : gCalls)
        EXPECT_NE(c[0], 7) << "called after its delete";
    EXPECT_EQ(self->state, BG_POLL_FREE);
    ASSERT_EQ(bgPollCreatePoll(record, 8, 0, 0, 0), 0);
    EXPECT_EQ(bgPollActiveList.prev, self) << "the next create takes the reclaimed record";
}

TEST_F(BgPollTest, RecordsComeInBlocksOfEight)
{
    int before = bgPollFreeCount;
    for (int k = 0; k < before; k++)
        ASSERT_EQ(bgPollCreatePoll(record, k, 1, 1, 1), 0);
    ASSERT_EQ(bgPollFreeCount, 0);
    ASSERT_EQ(bgPollCreatePoll(record, 50, 1, 1, 1), 0);
    EXPECT_EQ(bgPollFreeCount, 7);
}

TEST_F(BgPollTest, TheTaskPollsAboutTwiceASecond)
{
    ASSERT_NE(bgPollInit(), -1);
    ASSERT_EQ(bgPollCreatePoll(counted, 0, 0, 0, 0), 0);
    for (int k = 0; k < 500 && gTaskCalls < 2; k++)
        usleep(10000);
    EXPECT_GE(gTaskCalls.load(), 2);
}

} // namespace
