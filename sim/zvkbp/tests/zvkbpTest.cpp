// The backplane driver's control codes as the card issues them through the host interface.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "zvkbpLink.h"
#include "zvkhost.h"

namespace {

class Zvkbp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(zvkbpRegister(nullptr, nullptr), 0);
        region = zvkbpRegion();
        zvkbpRegionReset(region);
        fd = ezvOpenExternal("/tmp/zvkbp", 0x2002, 0);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ezvCloseExternal(fd); }
    int code(int c, uint32_t *word) { return ezvIoctlExternal(fd, c, (int)(uintptr_t)word); }
    ZvkbpRegion *region = nullptr;
    int fd = -1;
};

TEST_F(Zvkbp, RegisterCodes)
{
    struct Case {
        int code;
        int word; // register read or written
        uint32_t argument; // in
        uint32_t expectWord;
        uint32_t expectArgument;
    } cases[] = {
        {5684, kCrbCardTask, 0x12345, 0x2345, 0x12345}, // set: low 16 bits
        {5683, kCrbCardTask, 0, 0x2345, 0x2345}, // get: into the argument
        {5686, kCrbCardStatus, 0x11, 0x11, 0x11},
        {5687, kCrbCardError, 0xBEEF, 0xBEEF, 0xBEEF},
        {5682, kCrbHeartBeat, 0, 1, 0},
        {5682, kCrbHeartBeat, 0, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        uint32_t w = c.argument;
        ASSERT_EQ(code(c.code, &w), 0);
        EXPECT_EQ(region->crb[c.word], c.expectWord);
        EXPECT_EQ(w, c.expectArgument);
    }
    region->crb[kCrbPeripheralError] = 7;
    uint32_t w = 0;
    ASSERT_EQ(code(5688, &w), 0);
    EXPECT_EQ(w, 7u);
    // Initialising the block clears all 16 words whatever the flag.
    for (uint32_t flag : {0u, 1u}) {
        for (int i = 0; i < kCrbWords; i++)
            region->crb[i] = 0x55;
        w = flag;
        ASSERT_EQ(code(5689, &w), 0);
        for (int i = 0; i < kCrbWords; i++)
            EXPECT_EQ(region->crb[i], 0u) << i;
    }
    ASSERT_EQ(code(5691, &w), 0);
    EXPECT_EQ(region->crb[kCrbOffsetRegister], ZVKBP_OFFSET_SIGNATURE);
    ASSERT_EQ(code(5690, &w), 0);
    EXPECT_EQ(w, ZVKBP_OFFSET_SIGNATURE);
}

TEST_F(Zvkbp, IndexesWrapAndInterruptThePeripheral)
{
    region->crb[kCrbQueueSetup] = 4 | (32 << 8);
    uint32_t w = 0;
    int before = 0;
    sem_getvalue(&region->toPeripheral, &before);
    for (int k = 0; k < 5; k++) {
        ASSERT_EQ(code(5714, &w), 0);
        ASSERT_EQ(code(5715, &w), 0);
        ASSERT_EQ(code(5708, &w), 0);
        ASSERT_EQ(code(5709, &w), 0);
    }
    EXPECT_EQ(region->crb[kCrbCardProducerIndex], 1u);
    EXPECT_EQ(region->crb[kCrbCardConsumerIndex], 1u);
    EXPECT_EQ(region->cardInterrupts, 5u);
    ASSERT_EQ(code(5710, &w), 0);
    EXPECT_EQ(w, 1u);
    ASSERT_EQ(code(5711, &w), 0);
    EXPECT_EQ(w, 1u);
    // Peripheral producer 0 with the shadow consumer at 1 of 4: three waiting.
    region->crb[kCrbPeripheralProducerIndex] = 0;
    ASSERT_EQ(code(5693, &w), 0);
    EXPECT_EQ(w, 3u);
}

TEST_F(Zvkbp, CopiesAndAllocation)
{
    uint8_t card[64];
    for (int i = 0; i < 64; i++)
        card[i] = (uint8_t)i;
    uint32_t rec[6] = {0, 0, ZVKBP_PERIPH_BASE + 4096, (uint32_t)(uintptr_t)card, 64, 0x800};
    ASSERT_EQ(code(5701, rec), 0);
    EXPECT_EQ(memcmp(zvkbpPeripheralBytes(region, ZVKBP_PERIPH_BASE + 4096, 64), card, 64), 0);
    uint8_t back[64] = {};
    uint32_t in[6] = {0, 0, ZVKBP_PERIPH_BASE + 4096, (uint32_t)(uintptr_t)back, 64, 0x400};
    ASSERT_EQ(code(5701, in), 0);
    EXPECT_EQ(memcmp(back, card, 64), 0);
    // Outside the peripheral's memory: the call fails instead of reporting success.
    uint32_t bad[6] = {0, 0, ZVKBP_PERIPH_BASE + ZVKBP_PERIPH_SIZE - 8, (uint32_t)(uintptr_t)card, 64, 0x800};
    errno = 0;
    EXPECT_EQ(code(5701, bad), -1);
    EXPECT_EQ(errno, EFAULT);
    uint32_t active = 3;
    ASSERT_EQ(code(5700, &active), 0);
    EXPECT_EQ(active, 0u);
    uint32_t alloc[4] = {100, 0, 0, 1};
    ASSERT_EQ(code(5713, alloc), 0);
    EXPECT_EQ(alloc[0], 4096u);
    EXPECT_NE(alloc[1], 0u);
    EXPECT_EQ(alloc[1] & 0xFFF, 0u);
    void *mapped = ezvMmapExternal(nullptr, 4096, 3, 0x2001, fd, (off_t)alloc[1]);
    ASSERT_NE(mapped, MAP_FAILED);
    memset(mapped, 0x11, 4096);
    free(mapped);
}

TEST_F(Zvkbp, BadCallsFail)
{
    uint32_t w = 0;
    errno = 0;
    EXPECT_EQ(code(5677, &w), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(code(5716, &w), -1);
    EXPECT_EQ(ezvIoctlExternal(fd, 5683, 0), -1);
    EXPECT_EQ(errno, EFAULT);
    for (int c : {5681, 5698, 5699, 5702, 5703, 5704, 5705, 5706, 5707}) {
        w = 99;
        EXPECT_EQ(code(c, &w), 0) << c;
    }
}

TEST_F(Zvkbp, TakeWaitsForAGiveOrTheInterrupt)
{
    uint32_t w = 0;
    ASSERT_EQ(code(5678, &w), 0);
    ASSERT_EQ(code(5680, &w), 0);
    ASSERT_EQ(code(5680, &w), 0); // binary: the second give changes nothing
    ASSERT_EQ(code(5679, &w), 0);
    int value = -1;
    sem_getvalue(&region->toCard, &value);
    EXPECT_EQ(value, 0);
    zvkbpInterruptCard(region);
    ASSERT_EQ(code(5679, &w), 0);
}

void realSleepMs(long ms)
{
    struct timespec t = {(time_t)(ms / 1000), (ms % 1000) * 1000000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
}

// Waits up to seconds of real time for the flag.
bool within(const std::atomic<bool> &flag, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!flag.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    return flag.load();
}

// The take's time-out runs on the card's clock: on a held clock only a step that passes it
// ends the take, with the time-out code of the card's semaphores; a give ends it at once.
TEST_F(Zvkbp, TakeEndsAtItsTimeOutOnTheCardsClock)
{
    struct timeval now;
    ezvgettimeofday(&now, nullptr);
    zvkhostClockFreeze((uint32_t)now.tv_sec, (uint32_t)now.tv_usec);
    zvkhostClockAdvance(0, 0);
    struct Case {
        uint32_t ticks; // 100 a second; all ones: no time-out
        uint32_t shortStepMs; // a step that ends nothing
        bool timesOut; // else it waits for the interrupt
    } cases[] = {{30, 290, true}, {500, 4990, true}, {0xFFFFFFFFu, 3600000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ticks);
        std::atomic<bool> done{false};
        int rc = 0, error = 0;
        std::thread taker([&] {
            uint32_t w = c.ticks;
            rc = code(5679, &w);
            error = errno;
            done = true;
        });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (c.timesOut && zvkhostClockSleepers() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        realSleepMs(20); // the take is in its wait (or, without a time-out, in sem_wait)
        zvkhostClockAdvance(c.shortStepMs / 1000, (c.shortStepMs % 1000) * 1000);
        EXPECT_FALSE(within(done, 0.05)) << "ended before its time-out";
        if (c.timesOut)
            zvkhostClockAdvance(0, 20000);
        else
            zvkbpInterruptCard(region);
        EXPECT_TRUE(within(done, 5));
        if (!done)
            zvkbpInterruptCard(region);
        taker.join();
        EXPECT_EQ(rc, c.timesOut ? -1 : 0);
        if (c.timesOut) {
            EXPECT_EQ(error, 0x3D0004);
        }
    }
    // No wait asked, nothing given: the time-out at once.
    uint32_t w = 0;
    EXPECT_EQ(code(5679, &w), -1);
    EXPECT_EQ(errno, 0x3D0004);
    zvkhostClockRun();
}

} // namespace
