// Memory start-up, the firmware's allocation calls, exhaustion, the DMA pool, the statistics
// routines, and the utility thread's rings.
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmLib.h"
#include "platformTestSupport.h"
#include "vslPlatform.h"
#include "vslUtility.h"
#include "zvkhost.h"
#include "iosLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"
#include "dmKeys09.h"

namespace {

TEST(Memory, TheHeapAfterStartUp)
{
    // 0xcfffc0 is 13 MB (0xd00000) less 64 bytes. The check on zvk_tasklock puts the lock word
    // exactly where the heap's usable size ends, so a change to g_heap_size has to move the lock
    // as well.
    EXPECT_EQ(g_heap_size, 0xcfffc0u);
    ASSERT_NE(g_mPtr, nullptr);
    EXPECT_EQ((uintptr_t)zvk_tasklock, (uintptr_t)g_mPtr + 0xcfffc0u)
        << "the lock word is not in the heap's last 64 bytes";
    Printed out;
    zvklibMemShow();
    char begin[64], end[64];
    // The report prints 32-bit addresses, so the pointers are narrowed the same way before
    // comparing.
    snprintf(begin, sizeof begin, "heap_begin:  0x%x\n", (unsigned)(uintptr_t)g_mPtr);
    snprintf(end, sizeof end, "heap_end:    0x%x\n", (unsigned)((uintptr_t)g_mPtr + 0xcfffc0u));
    EXPECT_EQ(out.text().rfind("ZVKLib RAM Usage\n----------------\n", 0), 0u) << out.text();
    EXPECT_TRUE(out.has("image_size:  0x1200000, (0x4800KB), (18432KB)\n"));
    // The KB figures round down: 0xcfffc0 is 64 bytes short of 13312 KB and prints as 13311. The
    // total further down is image plus heap, 0x1200000 + 0xcfffc0 = 0x1efffc0.
    EXPECT_TRUE(out.has("heap_size:   0xcfffc0, (0x33ffKB), (13311KB)\n")) << out.text();
    EXPECT_TRUE(out.has(begin));
    EXPECT_TRUE(out.has(end));
    EXPECT_TRUE(out.has("total_size:  0x1efffc0, (0x7bffKB), (31743KB)\n"));
    EXPECT_TRUE(memPartOwns(memSysPartId, g_mPtr + 0x100000));
}

TEST(Memory, AllocationCallsUseTheHeap)
{
    char *a = (char *)VANTOR_malloc(100);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(memPartOwns(memSysPartId, a));
    memset(a, 1, 100);
    VANTOR_free(a);
    VANTOR_free(nullptr);
    // Started by the host, the firmware's operator new takes the heap; in a program like this
    // one it takes host memory. Delete gives each block back where it came from.
    MemPartStats before, after;
    memPartInfoGet(memSysPartId, &before);
    char *host = new char[32];
    EXPECT_FALSE(memPartOwns(memSysPartId, host));
    delete[] host;
    // The flag is raised for this one allocation only, so that nothing else in the test program
    // draws on the firmware heap and upsets the block counts.
    vslHostStarted = 1;
    int *fw = new int[16];
    vslHostStarted = 0;
    EXPECT_TRUE(memPartOwns(memSysPartId, fw));
    memPartInfoGet(memSysPartId, &after);
    EXPECT_EQ(after.curBlocksAllocated, before.curBlocksAllocated + 1);
    // The flag is already 0 again here, so the block has to find its way back to the heap without
    // it. The unchanged badFrees below shows it was not handed to the wrong owner.
    delete[] fw;
    memPartInfoGet(memSysPartId, &after);
    EXPECT_EQ(after.curBlocksAllocated, before.curBlocksAllocated);
    EXPECT_EQ(after.badFrees, before.badFrees);
}

TEST(Memory, ExhaustionReturnsNullAndTheCardGoesOn)
{
    std::vector<void *> taken;
    // Each size is taken until it fails, then halved, from 1 MB down to 16 bytes, so the small
    // sizes fill the gaps that the large ones leave. The vector itself grows in host memory and
    // takes nothing from the heap being drained.
    for (uint32_t size = 0x100000; size >= 16; size /= 2)
        while (void *b = VANTOR_malloc(size))
            taken.push_back(b);
    EXPECT_EQ(VANTOR_malloc(16), nullptr);
    // Everything that allocates fails cleanly while the heap is gone...
    std::atomic<int> ran{0};
    std::function<void()> body = [&] { ran = 1; };
    EXPECT_EQ(spawnTask("tNoMemory", 100, &body), -1);
    EXPECT_EQ(wdCreate(), nullptr);
    EXPECT_EQ(utilityInit([](int *) {}, 10, 2), nullptr);
    // ...and works again once memory is back.
    for (void *b : taken)
        VANTOR_free(b);
    // The task runs body, which refers to ran on this stack frame, so the test waits for the task
    // to be gone and not just for ran to be set.
    int tid = spawnTask("tMemoryBack", 100, &body);
    ASSERT_NE(tid, -1);
    EXPECT_TRUE(eventually([&] { return ran.load() == 1 && taskGone(tid); }));
}

TEST(Memory, TheDmaPoolIsApartFromTheHeap)
{
    void *d = cacheDmaMalloc(4096);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(memPartOwns(dma_part_id, d));
    EXPECT_FALSE(memPartOwns(memSysPartId, d));
    // It lies in the uncached region, which has a physical address.
    EXPECT_NE(uncached_pa((uint32_t)(uintptr_t)d), 0u);
    // Translating to physical and back must give the same address.
    EXPECT_EQ(uncached_va(uncached_pa((uint32_t)(uintptr_t)d)), (uint32_t)(uintptr_t)d);
    EXPECT_EQ(cacheDmaMalloc(0x600000), nullptr);
    EXPECT_EQ(cacheDmaFree(d), 0);
}

TEST(Memory, StatisticsRoutinesReportTheSystemPartitionInBytes)
{
    struct {
        const char *name;
        DmGetFunc get;
    } routines[] = {{"high water", getSuHWSysMem}, {"current", getSuCurSysMem}, {"free", getSuFreeSysMem}};
    void *held = VANTOR_malloc(50000);
    MemPartStats s;
    ASSERT_EQ(memPartInfoGet(memSysPartId, &s), 0);
    // The partition counts in 16-bit words while the routines report bytes, hence the doubling.
    // The held block is allocated before this snapshot, so the figures must not move between here
    // and the loop.
    uint32_t expect[] = {s.maxWordsAllocated * 2, s.curWordsAllocated * 2, (s.totalWords - s.curWordsAllocated) * 2};
    for (int k = 0; k < 3; k++) {
        // The preset value exposes a routine that returns 0 without storing anything.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(routines[k].get(nullptr, &value, 0, 4, 0), 0) << routines[k].name;
        EXPECT_EQ(value, expect[k]) << routines[k].name;
        EXPECT_EQ(routines[k].get(nullptr, &value, 0, 2, 0), -1) << routines[k].name << ": short buffer";
    }
    uint32_t current = 0;
    getSuCurSysMem(nullptr, &current, 0, 4, 0);
    // At least, not exactly: other blocks in the partition count too.
    EXPECT_GE(current, 50000u);
    VANTOR_free(held);
    uint32_t after = 0;
    getSuCurSysMem(nullptr, &after, 0, 4, 0);
    EXPECT_LT(after, current);
    uint32_t high = 0;
    getSuHWSysMem(nullptr, &high, 0, 4, 0);
    EXPECT_GE(high, current) << "the high-water mark fell";
}

TEST(MemoryObjects, TheStatisticsObjectsReadTheHeapAndRefuseSets)
{
    errnoSet(0);
    // This has to come before cardUpTo, which brings the data manager up; dmShutdown at the end
    // takes it down again.
    EXPECT_EQ(createSuMemObjects(), -1) << "made without a data manager";
    ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
    ASSERT_EQ(createSuMemObjects(), 0);
    void *held = VANTOR_malloc(40000);
    struct {
        uint32_t key;
        DmGetFunc get;
    } objects[] = {
        {cKeySuHWSysMem, getSuHWSysMem}, {cKeySuCurSysMem, getSuCurSysMem}, {cKeySuFreeSysMem, getSuFreeSysMem}};
    for (auto &o : objects) {
        // The two start out different, so they cannot match unless something was stored. Through
        // the data manager a get returns the length, 4, where the routine called directly returns
        // 0.
        uint32_t viaDm = 0, direct = 1;
        EXPECT_EQ(dmGetUint32(o.key, &viaDm, 0), 4) << std::hex << o.key;
        o.get(nullptr, &direct, o.key, 4, 0);
        EXPECT_EQ(viaDm, direct) << std::hex << o.key;
        EXPECT_NE(viaDm, 0u) << std::hex << o.key;
        // Cleared so that an error left by an earlier call cannot pass for the read-only refusal.
        errnoSet(0);
        EXPECT_EQ(dmSetUint32(o.key, 5, 0), -1) << std::hex << o.key << " took a set";
        EXPECT_EQ(errnoGet(), (int)S_dm_READ_ONLY) << std::hex << o.key;
    }
    VANTOR_free(held);
    dmShutdown();
}

// ---- the utility thread

struct Collected {
    std::mutex lock;
    std::vector<std::vector<int>> messages;
};
// The handler receives only the message words, so it finds the running test's collection through
// this pointer.
Collected *g_collected;

// Runs in the consumer task while the test reads from its own, hence the lock. It reads three
// words, so a ring whose messages reach it must be at least three wide.
void collect(int *words)
{
    std::lock_guard<std::mutex> hold(g_collected->lock);
    g_collected->messages.push_back({words[0], words[1], words[2]});
}

// Each test gets a fresh ring of depth 100 and width 3 with no consumer, so it can queue messages
// undisturbed and call startConsumer when it wants them handled.
class Utility : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_collected = &collected;
        info = utilityInit(collect, 100, 3);
        ASSERT_NE(info, nullptr);
    }
    void startConsumer()
    {
        // The ring's address travels as an int task argument, which relies on 32-bit pointers.
        consumer = taskSpawn("tUtility", 100, 0, 8192, utilityConsumer, (int)info, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        ASSERT_NE(consumer, -1);
    }
    void TearDown() override
    {
        // The consumer must be gone before the fixture is destroyed, because collect writes into
        // its collected member.
        if (consumer != 0)
            taskDelete(consumer);
        // A queue lives for ever (it stays in the heap).
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(collected.lock);
        return collected.messages.size();
    }
    Collected collected;
    UThreadInfo *info = nullptr;
    int consumer = 0;
};

TEST_F(Utility, ARingOfOneHundredHoldsNinetyNine)
{
    for (int k = 1; k <= 99; k++)
        ASSERT_EQ(utilityProducer(info, k, k * 10, k * 100), 0) << "message " << k;
    // A full ring answers 1 and does not wait for room.
    EXPECT_EQ(utilityProducer(info, 100, 0, 0), 1) << "the ring took a hundredth message";
    startConsumer();
    ASSERT_TRUE(eventually([&] { return count() == 99; }));
    // Order is checked along with content: entry 0 is {1, 10, 100} and entry 98 is {99, 990,
    // 9900}.
    for (int k = 0; k < 99; k++)
        EXPECT_EQ(collected.messages[k], (std::vector<int>{k + 1, (k + 1) * 10, (k + 1) * 100}));
    EXPECT_EQ(utilityProducer(info, 7, 0, 0), 0) << "the drained ring refused a message";
    EXPECT_TRUE(eventually([&] { return count() == 100; }));
}

TEST_F(Utility, ACancelDropsTheQueuedMessagesOfItsKeyOnly)
{
    const int K = 42;
    utilityProducer(info, K, 1, 0);
    utilityProducer(info, 5, 2, 0);
    utilityProducer(info, K, 3, 0);
    utilityProducer(info, 0, 4, 0); // a first word of 0 is never handled
    utilityProducer(info, K, 5, 0);
    // The consumer is not running yet, so the cancel waits alongside the messages and must still
    // apply only to those queued before it. Of the six, the 42s carrying 1, 3 and 5 are dropped,
    // leaving {5, 2, 0} and {42, 6, 0}.
    ASSERT_EQ(utilityCancel(info, K), 0);
    utilityProducer(info, K, 6, 0); // queued after the cancel
    startConsumer();
    ASSERT_TRUE(eventually([&] { return count() == 2; }));
    // Two messages are expected; the pause gives a wrongly kept third one time to show up.
    usleep(50000);
    std::vector<std::vector<int>> expect = {{5, 2, 0}, {K, 6, 0}};
    EXPECT_EQ(collected.messages, expect);
}

TEST_F(Utility, TheCancelRingHasRoomForNinetyNine)
{
    // No consumer runs, so nothing drains the cancels, and they are accepted even though no
    // message with these keys is queued.
    for (int k = 1; k <= 99; k++)
        ASSERT_EQ(utilityCancel(info, k), 0);
    EXPECT_EQ(utilityCancel(info, 100), 1);
}

TEST(UtilityShapes, RingsOfImpossibleShapesAreRefused)
{
    struct {
        int depth, width;
        // The cases sit on the limits: depth 1 is refused and 2 accepted, width 0 is refused and 1
        // accepted, width 16 is accepted and 17 refused.
        bool made;
    } cases[] = {{1, 2, false}, {0, 2, false}, {2, 0, false}, {10, 17, false}, {2, 1, true}, {10, 16, true}};
    for (auto &c : cases) {
        // The narrow rings can name collect as their handler because no consumer is started and it
        // is never called.
        UThreadInfo *info = utilityInit(collect, c.depth, c.width);
        EXPECT_EQ(info != nullptr, c.made) << c.depth << "x" << c.width;
    }
    EXPECT_EQ(utilityInit(nullptr, 10, 2), nullptr);
}

} // namespace
