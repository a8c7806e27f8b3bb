// The card stop's wait for the shutdown watchers: it goes on once every watcher has
// acknowledged, when a watcher that ended takes itself off, or when its time is up; on the
// stepped clock.
#include <atomic>

#include "dmKeys0F.h"
#include "dmTestSupport.h"
#include "eventually.h"
#include "vslTaskLib.h"
#include "zvStop.h"
#include "zvkhost.h"

namespace {

std::atomic<int> g_result;
std::atomic<bool> g_done;
int g_limit;

int stopTask(int, int, int, int, int, int, int, int, int, int)
{
    g_result = zvShutdownNotify(g_limit);
    g_done = true;
    return 0;
}

uint32_t u32(uint32_t key)
{
    uint32_t v = 0xDEADBEEF;
    dmGetUint32(key, &v, 0);
    return v;
}

class ZvStopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dmTestStoreClear();
        ASSERT_EQ(dmInit(DM_START_COLD, 4), 0);
        static uint32_t notice, acks;
        ASSERT_EQ(dmCreateUint32(cKeySdShutdownNotice, dmGetDefault, dmSetDefault, nullptr, 0, &notice, 1), 0);
        ASSERT_EQ(dmCreateUint32(cKeySdShutdownAckCount, dmGetDefault, dmSetDefault, nullptr, 0, &acks, 1), 0);
        zvkhostClockFreeze(1000, 0);
        zvkhostClockAdvance(0, 0);
    }

    void SetUp() override
    {
        for (int n = zvShutdownWatchers(); n > 0; n--)
            zvShutdownUnwatch();
        ASSERT_EQ(zvShutdownWatchers(), 0);
        dmSetUint32(cKeySdShutdownNotice, 0, 0);
        g_done = false;
        g_result = -100;
    }

    // The stop started in a task of its own; back once it sleeps between its checks.
    void start(int watchers, int limitSeconds = 5)
    {
        for (int i = 0; i < watchers; i++)
            zvShutdownWatch();
        g_limit = limitSeconds * sysClkRateGet();
        sleepers = zvkhostClockSleepers();
        ASSERT_NE(taskSpawn("tStop", 100, 0, 16384, stopTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
        ASSERT_TRUE(eventually([] { return u32(cKeySdShutdownNotice) == 1; }));
        ASSERT_TRUE(eventually([&] { return g_done || zvkhostClockSleepers() > sleepers; }));
    }
    // One check period on the clock.
    void tick() { zvkhostClockAdvance(0, 100000); }

    int sleepers = 0;
};

TEST_F(ZvStopTest, WaitsForEveryWatcher)
{
    start(3);
    for (int i = 0; i < 2; i++) {
        dmIncrement(cKeySdShutdownAckCount, 1, 0);
        tick();
        // (it checks within a few milliseconds of a step)
        EXPECT_FALSE(eventually([] { return g_done.load(); }, 300)) << "went on after " << i + 1 << " of 3";
    }
    dmIncrement(cKeySdShutdownAckCount, 1, 0);
    tick();
    ASSERT_TRUE(eventually([] { return g_done.load(); }));
    EXPECT_EQ(g_result, 3);
}

TEST_F(ZvStopTest, AWatcherThatEndedIsNotWaitedFor)
{
    start(2);
    dmIncrement(cKeySdShutdownAckCount, 1, 0);
    tick();
    EXPECT_FALSE(eventually([] { return g_done.load(); }, 300));
    zvShutdownUnwatch();
    tick();
    ASSERT_TRUE(eventually([] { return g_done.load(); }));
    EXPECT_EQ(g_result, 1);
}

TEST_F(ZvStopTest, TheTimeIsBounded)
{
    start(1);
    zvkhostClockAdvance(4, 900000);
    EXPECT_FALSE(eventually([] { return g_done.load(); }, 300));
    zvkhostClockAdvance(0, 200000);
    ASSERT_TRUE(eventually([] { return g_done.load(); }));
    EXPECT_EQ(g_result, 0);
}

TEST_F(ZvStopTest, NoWatcherNoWait)
{
    start(0);
    ASSERT_TRUE(eventually([] { return g_done.load(); }));
    EXPECT_EQ(g_result, 0);
}

} // namespace
