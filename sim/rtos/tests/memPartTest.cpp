// Memory partitions: placement, reuse and merging of blocks, exhaustion, refused frees, the
// counts, and several threads at once.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memLib.h"

namespace {

// The 64 spare bytes let a pool start at a shifted offset and still hold its full size: 0x10000
// bytes at offset 13 end 51 bytes before the end of the vector.
struct Pool {
    explicit Pool(uint32_t size) : bytes(size + 64) {}
    std::vector<char> bytes;
    char *at(uint32_t offset) { return bytes.data() + offset; }
};

class Partition : public ::testing::Test {
protected:
    // The assignment frees the previous pool, so blocks taken before a second call must not be
    // used after it. A failed ASSERT returns from this helper only, not from the test that called
    // it.
    void make(uint32_t size, uint32_t offset = 0)
    {
        pool = std::make_unique<Pool>(size);
        ASSERT_EQ(memPartInit(&part, pool->at(offset), size), 0);
    }
    // Uses EXPECT because a failed ASSERT returns without a value, which a function with a result
    // cannot do.
    MemPartStats stats()
    {
        MemPartStats s;
        EXPECT_EQ(memPartInfoGet(&part, &s), 0);
        return s;
    }
    // Holds the storage that the partition hands out, so it has to live as long as blocks of the
    // partition are in use.
    std::unique_ptr<Pool> pool;
    MemPart part;
};

TEST_F(Partition, PoolsTooSmallOrMissingAreRefused)
{
    // The limit lies between 40 and 64 bytes. The pool starts at offset 3, so alignment costs part
    // of it: if the vector starts on a multiple of 16, the next such address is 13 bytes on and 51
    // of 64 bytes remain.
    struct {
        uint32_t size;
        int result;
    } cases[] = {{0, -1}, {16, -1}, {40, -1}, {64, 0}, {4096, 0}};
    for (auto &c : cases) {
        Pool p(c.size);
        MemPart m;
        EXPECT_EQ(memPartInit(&m, p.at(3), c.size), c.result) << c.size << " bytes";
    }
    MemPart m;
    // The size is one that is accepted above, so the null pointer alone can be the reason for the
    // refusal.
    EXPECT_EQ(memPartInit(&m, nullptr, 4096), -1);
    EXPECT_EQ(memPartInit(nullptr, (char *)&m, 4096), -1);
    EXPECT_EQ(memPartAlloc(nullptr, 8), nullptr);
}

TEST_F(Partition, BlocksAreAlignedInsideThePoolAndDoNotOverlap)
{
    // Covers odd starts and one (8) that is a multiple of 8 but not of 16, while every block must
    // still lie on a multiple of 16.
    for (uint32_t offset : {0u, 1u, 7u, 8u, 13u}) {
        make(0x10000, offset);
        std::vector<std::pair<char *, uint32_t>> blocks;
        // The sizes sit on both sides of 16 and of 1024. A request for 0 bytes must also give a
        // block.
        for (uint32_t size : {0u, 1u, 15u, 16u, 17u, 100u, 1000u, 1024u, 1025u, 5000u}) {
            char *b = (char *)memPartAlloc(&part, size);
            ASSERT_NE(b, nullptr) << size;
            EXPECT_EQ((uintptr_t)b % 16, 0u) << size;
            EXPECT_GE(b, pool->at(offset));
            EXPECT_LE(b + size, pool->at(offset) + 0x10000);
            EXPECT_GE(memPartBlockSize(&part, b), size);
            // Writing the whole requested size would damage the neighbour's data if a block were
            // shorter than it claims, before the frees below run.
            memset(b, 0xA5, size);
            blocks.push_back({b, size});
        }
        // Pairs sort by address first, so comparing each block with the one before it is enough to
        // find any overlap.
        std::sort(blocks.begin(), blocks.end());
        for (size_t k = 1; k < blocks.size(); k++)
            EXPECT_LE(blocks[k - 1].first + blocks[k - 1].second, blocks[k].first) << "offset " << offset;
        for (auto &b : blocks)
            EXPECT_EQ(memPartFree(&part, b.first), 0);
        EXPECT_EQ(stats().curBlocksAllocated, 0u);
    }
}

TEST_F(Partition, FreedNeighboursMergeSoTheWholePoolCanBeTakenAgain)
{
    make(0x8000);
    // The counts are in two-byte words, so twice the count is bytes. In a fresh partition the
    // largest free block is the whole of it.
    uint32_t whole = stats().maxWordsFreeBlock * 2;
    EXPECT_EQ(whole, stats().totalWords * 2);
    std::vector<void *> blocks;
    // Each block takes 40 + 8 = 48 bytes, so 0x8000 (32768) bytes hold at most 682 of them; the
    // 300 below is a loose lower bound.
    while (void *b = memPartAlloc(&part, 40))
        blocks.push_back(b);
    EXPECT_GT(blocks.size(), 300u);
    EXPECT_LE(stats().curBlocksFree, 1u);
    EXPECT_LT(stats().maxWordsFreeBlock * 2, 48u) << "room was left for one more block";
    // free in an order that merges with the block before, after and both
    for (size_t k = 0; k < blocks.size(); k += 2)
        ASSERT_EQ(memPartFree(&part, blocks[k]), 0);
    // The odd blocks then close the gaps from the end. With five blocks, 3 joins 2 and 4, then 1
    // joins 0 and that merged piece. Testing k before the decrement stops the unsigned counter at
    // 0.
    for (size_t k = blocks.size(); k-- > 0;) {
        if (k % 2 == 1) {
            ASSERT_EQ(memPartFree(&part, blocks[k]), 0);
        }
    }
    MemPartStats s = stats();
    EXPECT_EQ(s.curBlocksFree, 1u);
    EXPECT_EQ(s.maxWordsFreeBlock * 2, whole);
    EXPECT_EQ(s.curWordsAllocated, 0u);
    // The 8 bytes left off are the block's own overhead, so this request uses up the pool and not
    // even one byte can be had after it.
    void *big = memPartAlloc(&part, whole - 8);
    EXPECT_NE(big, nullptr) << "the merged pool is not one block";
    EXPECT_EQ(memPartAlloc(&part, 1), nullptr);
}

TEST_F(Partition, ExhaustionReturnsNullAndTheCallerGoesOn)
{
    make(0x4000);
    // A request as large as the pool leaves no room for the block's overhead.
    EXPECT_EQ(memPartAlloc(&part, 0x4000), nullptr);
    // In 32 bits these sizes wrap: 0xFFFFFFFF + 8 is 7, and 0xFFFFFFF0 + 8 rounded up to 16 is 0.
    // An unchecked sum would look like a small request that fits.
    EXPECT_EQ(memPartAlloc(&part, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(memPartAlloc(&part, 0xFFFFFFF0u), nullptr);
    // The sum with the alignment wraps too: 0xFFFFFF00 + 0x1000 gives 0xF00, which would fit this
    // pool.
    EXPECT_EQ(memPartAlignedAlloc(&part, 0xFFFFFF00u, 4096), nullptr);
    EXPECT_EQ(stats().failedAllocs, 4u);
    void *b = memPartAlloc(&part, 0x1000);
    EXPECT_NE(b, nullptr) << "a refused request left the partition unusable";
}

TEST_F(Partition, FreesOfForeignDoubleOrInteriorBlocksAreRefused)
{
    make(0x4000);
    char *a = (char *)memPartAlloc(&part, 64);
    char *b = (char *)memPartAlloc(&part, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    char outside[32];
    MemPartStats before = stats();
    // The outside address is rounded to a multiple of 16 within its array (an array at an address
    // ending in 4 gives offset 12), and the interior one is aligned as well, so an alignment check
    // alone cannot refuse them.
    struct {
        const char *name;
        void *block;
    } bad[] = {{"outside", outside + 16 - (uintptr_t)(outside) % 16},
               {"interior", a + 16},
               {"unaligned", a + 1},
               {"before the pool", pool->at(0) - 64}};
    for (auto &c : bad)
        EXPECT_EQ(memPartFree(&part, c.block), -1) << c.name;
    EXPECT_EQ(memPartFree(&part, nullptr), 0);
    EXPECT_EQ(memPartFree(&part, a), 0);
    EXPECT_EQ(memPartFree(&part, a), -1) << "double free";
    MemPartStats after = stats();
    // Four bad addresses and the double free make five. Freeing null succeeds and is not counted.
    EXPECT_EQ(after.badFrees, before.badFrees + 5);
    EXPECT_EQ(after.curBlocksAllocated, before.curBlocksAllocated - 1);
    EXPECT_EQ(memPartFree(&part, b), 0);
    EXPECT_EQ(stats().curBlocksFree, 1u);
}

TEST_F(Partition, AlignedBlocks)
{
    make(0x10000);
    // Each block is freed before the next is taken, so every alignment starts from the same empty
    // partition.
    for (uint32_t alignment : {1u, 16u, 32u, 64u, 256u, 4096u}) {
        char *b = (char *)memPartAlignedAlloc(&part, 100, alignment);
        ASSERT_NE(b, nullptr) << alignment;
        EXPECT_EQ((uintptr_t)b % alignment, 0u) << alignment;
        memset(b, 1, 100);
        EXPECT_EQ(memPartFree(&part, b), 0);
    }
    // 48 is a multiple of 16 but no power of two; it is refused like 0.
    EXPECT_EQ(memPartAlignedAlloc(&part, 100, 48), nullptr);
    EXPECT_EQ(memPartAlignedAlloc(&part, 100, 0), nullptr);
    EXPECT_EQ(stats().curBlocksFree, 1u) << "the front left by an aligned block was not merged back";
}

TEST_F(Partition, CountsInTwoByteUnitsWithTheHighWaterMark)
{
    make(0x10000);
    MemPartStats s0 = stats();
    EXPECT_EQ(s0.curWordsAllocated, 0u);
    EXPECT_EQ(s0.curWordsFree, s0.totalWords);
    void *a = memPartAlloc(&part, 100); // 100 + 8 rounded up to 112
    void *b = memPartAlloc(&part, 1000); // 1008
    MemPartStats s1 = stats();
    // Blocks count with their overhead and rounding: (112 + 1008) / 2 = 560 words for 1100 bytes
    // asked for.
    EXPECT_EQ(s1.curWordsAllocated, (112u + 1008u) / 2);
    EXPECT_EQ(s1.curBlocksAllocated, 2u);
    EXPECT_EQ(s1.curWordsFree + s1.curWordsAllocated, s1.totalWords);
    memPartFree(&part, b);
    MemPartStats s2 = stats();
    EXPECT_EQ(s2.curWordsAllocated, 112u / 2);
    // The high-water mark stays at 560 words after the free, while the current count drops to 56;
    // the cumulative block count does not drop either.
    EXPECT_EQ(s2.maxWordsAllocated, (112u + 1008u) / 2);
    EXPECT_EQ(s2.cumBlocksAllocated, 2u);
    memPartFree(&part, a);
}

TEST_F(Partition, RandomUseKeepsEveryBlocksContents)
{
    make(0x40000);
    // The fixed seed gives the same sequence on each run, so the round named in a failure can be
    // reached again.
    std::mt19937 rng(7);
    struct Live {
        unsigned char *at;
        uint32_t size;
        unsigned char fill;
    };
    std::vector<Live> live;
    for (int round = 0; round < 20000; round++) {
        // Two rounds in three allocate, so the number of live blocks tends to grow and the pool
        // comes under pressure; a null result is then skipped as normal.
        if (live.empty() || rng() % 3 != 0) {
            uint32_t size = rng() % 4 == 0 ? rng() % 8000 : rng() % 200;
            // About one request in ten is aligned, to a power of two from 1 to 512; 0 selects the
            // plain call.
            uint32_t alignment = rng() % 10 == 0 ? 1u << (rng() % 10) : 0;
            auto *b =
                (unsigned char *)(alignment ? memPartAlignedAlloc(&part, size, alignment) : memPartAlloc(&part, size));
            if (b == nullptr)
                continue;
            unsigned char fill = (unsigned char)rng();
            memset(b, fill, size);
            live.push_back({b, size, fill});
        } else {
            size_t k = rng() % live.size();
            // The contents are compared before the free, since a freed block's bytes belong to the
            // partition again.
            for (uint32_t i = 0; i < live[k].size; i++)
                ASSERT_EQ(live[k].at[i], live[k].fill) << "round " << round;
            ASSERT_EQ(memPartFree(&part, live[k].at), 0);
            // The last entry fills the gap, which avoids shifting the list; order does not matter
            // as the choice is random.
            live[k] = live.back();
            live.pop_back();
        }
    }
    for (auto &l : live)
        ASSERT_EQ(memPartFree(&part, l.at), 0);
    MemPartStats s = stats();
    EXPECT_EQ(s.curBlocksFree, 1u);
    EXPECT_EQ(s.curWordsFree, s.totalWords);
    EXPECT_EQ(s.badFrees, 0u);
}

TEST_F(Partition, ThreadsAllocateAndFreeAtOnce)
{
    make(0x100000);
    std::vector<std::thread> threads;
    // Atomic because all the threads count into it; it is checked once they have been joined.
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            std::vector<unsigned char *> mine;
            for (int k = 0; k < 5000; k++) {
                // Sizes run from 24 to 73, so the 24 bytes marked and checked below exist in every
                // block.
                auto *b = (unsigned char *)memPartAlloc(&part, 24 + (k % 50));
                if (b == nullptr)
                    continue;
                // The thread's number is the mark, so a block handed to two threads at once shows
                // a foreign value.
                memset(b, t, 24);
                mine.push_back(b);
                // Each thread holds up to 50 blocks and frees its oldest, so blocks of different
                // threads lie mixed in the pool.
                if (mine.size() > 50) {
                    for (int i = 0; i < 24; i++)
                        if (mine.front()[i] != t)
                            bad++;
                    memPartFree(&part, mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (auto *b : mine)
                memPartFree(&part, b);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(stats().curBlocksAllocated, 0u);
    EXPECT_EQ(stats().curBlocksFree, 1u);
}

TEST_F(Partition, SystemPartitionAndShow)
{
    // Holds only while nothing earlier in the process has called memInit.
    EXPECT_EQ(memShow(0), -1) << "no system partition yet";
    // Static because memSysPartId still refers to this storage after the test returns.
    static char sysPool[0x8000];
    ASSERT_EQ(memInit(sysPool, sizeof sysPool), 0);
    ASSERT_NE(memSysPartId, nullptr);
    // 10 + 8 bytes round up to 32, the figure expected in the output below.
    void *b = memPartAlloc(memSysPartId, 10);
    testing::internal::CaptureStdout();
    EXPECT_EQ(memShow(1), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("allocated 32 bytes in 1 blocks"), std::string::npos) << out;
    EXPECT_NE(out.find("free block"), std::string::npos) << out;
    memPartFree(memSysPartId, b);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(Partition, TheAddressCheckerSeesOverrunsAndUsesAfterFree)
{
    make(0x4000);
    // 20 + 8 rounds up to 32, so byte 20 is still inside the block's own space: the checker must
    // guard the requested size, not the rounded one.
    char *b = (char *)memPartAlloc(&part, 20);
    // The write runs in a child process that dies, so the block is still valid here and can be
    // freed. The volatile access keeps the compiler from dropping the write.
    EXPECT_DEATH(((volatile char *)b)[20] = 1, "use-after-poison");
    memPartFree(&part, b);
    EXPECT_DEATH(((volatile char *)b)[0] = 1, "use-after-poison");
}
#endif

} // namespace
