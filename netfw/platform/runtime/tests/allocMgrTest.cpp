// The tracked allocator: records, growth, statistics, string helpers and reports.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "CAllocMgr.h"
#include "lmcRecorder.h"
#include "steppedClock.h"
#include "zvkhost.h"

namespace {

// An allocator that knows which of its blocks are live and can be told to fail.
struct Heap {
    // Blocks handed out and not yet released; the tests read its size to find leaks.
    static std::set<void *> live;
    static int failAfter; // allocations that still succeed; -1 never fails
    static bool failResize;
    static void *allocate(uint32_t size, uint32_t)
    {
        // With failAfter at 2, two allocations succeed and count it down to 0, after which each
        // one fails until a test resets it. A value of -1 passes both checks.
        if (failAfter == 0)
            return nullptr;
        if (failAfter > 0)
            failAfter--;
        // malloc(0) may return null, which would look like a failed allocation.
        void *p = malloc(size ? size : 1);
        live.insert(p);
        return p;
    }
    static void release(void *p)
    {
        // A failed ASSERT returns from the function, so a foreign or already released block never
        // reaches free.
        ASSERT_EQ(live.erase(p), 1u) << "freed a block it does not hold";
        free(p);
    }
    static void *resize(uint32_t size, void *p)
    {
        if (failResize)
            return nullptr;
        // Taken out before the call, because realloc may free the old address.
        live.erase(p);
        void *q = ::realloc(p, size);
        live.insert(q);
        return q;
    }
};
std::set<void *> Heap::live;
int Heap::failAfter = -1;
bool Heap::failResize = false;

// The fixture resets the heap's static state and the recorded reports before each test, as both
// outlive a single test. Managers from make share one stats object, so its figures are sums over
// them, and the test owns and deletes each manager.
struct AllocMgr : testing::Test {
    AllocMgrMemStats stats{};
    void SetUp() override
    {
        Heap::live.clear();
        Heap::failAfter = -1;
        Heap::failResize = false;
        lmcReports().clear();
    }
    // Without a resize function the manager has to enlarge through allocate and release, so tests
    // run with both settings cover both ways.
    CAllocMgr *make(bool withResize = true)
    {
        return new CAllocMgr("test", &stats, 5, Heap::allocate, Heap::release, withResize ? Heap::resize : nullptr);
    }
};

TEST_F(AllocMgr, GrowsBy32AndReusesFreedRecords)
{
    for (bool withResize : {true, false}) {
        // The first pass leaves its growth count behind; without the reset the second pass would
        // see 2.
        stats = {};
        CAllocMgr *m = make(withResize);
        void *blocks[33];
        // The first 32 blocks fill the initial records, and the 33rd forces the one growth to 64.
        for (int k = 0; k < 33; k++)
            blocks[k] = m->getMem(10);
        EXPECT_EQ(stats.arrayGrowths, 1u);
        EXPECT_EQ(m->capacity(), 64u);
        EXPECT_EQ(stats.blocksInUse, 33u);
        EXPECT_EQ(stats.bytesInUse, 330u);
        for (int k = 0; k < 33; k++)
            EXPECT_EQ(m->allocatedByThis(blocks[k]), 1) << "record " << k << " kept over the growth";
        // Back to 33 blocks after this pair of calls, so only the count in use, not the capacity,
        // shows that a record was given up and taken again.
        m->freeMem(blocks[4]);
        m->getMem(3);
        EXPECT_EQ(m->capacity(), 64u);
        EXPECT_EQ(stats.arrayGrowths, 1u);
        EXPECT_EQ(m->blocksInUse(), 33u);
        delete m;
        EXPECT_TRUE(Heap::live.empty()) << "destruction frees every block, the name and the array";
    }
    EXPECT_TRUE(lmcReports().empty());
}

TEST_F(AllocMgr, HighWaterMarksAndFreeAll)
{
    CAllocMgr *m = make();
    // The 100 bytes are freed before the two 60s arrive, so the peak is 60 + 60 = 120, not 220.
    void *a = m->getMem(100);
    m->freeMem(a);
    m->getMem(60);
    m->getMem(60);
    EXPECT_EQ(m->bytesHighWater(), 120);
    EXPECT_EQ(m->blocksHighWater(), 2u);
    m->freeAllMem();
    EXPECT_EQ(m->bytesInUse(), 0);
    EXPECT_EQ(m->blocksInUse(), 0u);
    EXPECT_EQ(m->bytesHighWater(), 120);
    EXPECT_EQ(stats.bytesHighWater, 120u);
    EXPECT_EQ(stats.bytesInUse, 0u);
    EXPECT_EQ(Heap::live.size(), 1u) << "only the record array is left";
    delete m;
}

TEST_F(AllocMgr, Realloc)
{
    for (bool withResize : {true, false}) {
        CAllocMgr *m = make(withResize);
        char *a = (char *)m->getMem(16);
        strcpy(a, "kept");
        // A smaller size keeps the block and its recorded 16 bytes.
        EXPECT_EQ(m->realloc(a, 8), a);
        EXPECT_EQ(m->bytesInUse(), 16);
        char *b = (char *)m->realloc(a, 4000);
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(b, "kept");
        EXPECT_EQ(m->bytesInUse(), 4000);
        EXPECT_EQ(m->blocksInUse(), 1u);
        EXPECT_EQ(m->allocatedByThis(b), 1);
        // A failed enlargement keeps the old block and its record.
        Heap::failAfter = 0;
        // Both switches are needed: failResize stops the pass that has a resize function,
        // failAfter the pass that must allocate a new block.
        Heap::failResize = true;
        EXPECT_EQ(m->realloc(b, 9000), nullptr);
        Heap::failAfter = -1;
        Heap::failResize = false;
        EXPECT_EQ(m->allocatedByThis(b), 1);
        EXPECT_EQ(m->bytesInUse(), 4000);
        EXPECT_NE(m->realloc(nullptr, 5), nullptr) << "a null block is a new allocation";
        delete m;
        EXPECT_TRUE(Heap::live.empty());
    }
    // Without a resize function the failed enlargement is reported.
    EXPECT_EQ(lmcLocations(), std::vector<uint32_t>{0x84500107u});
}

TEST_F(AllocMgr, ForeignBlocks)
{
    CAllocMgr *m = make();
    CAllocMgr *other = make();
    void *theirs = other->getMem(8);
    // The quiet variant leaves a foreign block alone without a report, unlike freeMem below.
    m->freeMemIfCan(theirs);
    EXPECT_TRUE(lmcReports().empty());
    EXPECT_EQ(other->allocatedByThis(theirs), 1);
    // The three calls on the foreign block, realloc, freeMem and unlink, give four reports in all.
    EXPECT_EQ(m->realloc(theirs, 100), nullptr);
    EXPECT_EQ(stats.unknownResizes, 1u);
    m->freeMem(theirs);
    m->unlink(theirs);
    EXPECT_EQ(lmcLocations(), (std::vector<uint32_t>{0x8450014eu, 0x845001a4u, 0x84500164u, 0x84500172u}));
    for (auto &r : lmcReports()) {
        EXPECT_EQ(r.level, 16);
        EXPECT_EQ(r.moduleId, 0x88000000u);
        EXPECT_EQ(r.subModule, 99);
        EXPECT_EQ(r.cause, 10);
    }
    // The line in the text matches the low 16 bits of the first location: 0x014e is 334.
    EXPECT_EQ(lmcReports()[0].text, "[CAllocMgr:334] : Fatal Error Encountered");
    m->freeMem(nullptr);
    EXPECT_EQ(lmcReports().size(), 4u) << "a null block is no fault";
    // Also proves that the first manager left the block alone: had it been released there,
    // Heap::release would fail its assertion here.
    delete other;
    delete m;
}

TEST_F(AllocMgr, UnlinkHandsTheBlockOver)
{
    CAllocMgr *m = make();
    char *a = (char *)m->getMem(32);
    m->unlink(a);
    EXPECT_EQ(m->allocatedByThis(a), 0);
    EXPECT_EQ(m->blocksInUse(), 0u);
    // Neither this nor the destructor may touch the unlinked block, which the test itself must
    // then release.
    m->freeAllMem();
    delete m;
    EXPECT_EQ(Heap::live.count(a), 1u) << "an unlinked block survives the manager";
    Heap::release(a);
}

TEST_F(AllocMgr, StringHelpers)
{
    CAllocMgr *m = make();
    char *base = m->strDup("abc");
    // Nothing to append returns the same pointer, with no new block.
    EXPECT_EQ(m->strCat(base, ""), base);
    EXPECT_EQ(m->strCat(base, nullptr), base);
    char *copy = m->strCat(nullptr, "xyz");
    EXPECT_STREQ(copy, "xyz");
    EXPECT_EQ(m->allocatedByThis(copy), 1);
    EXPECT_STREQ(m->strCat(base, "de"), "abcde");
    EXPECT_STREQ(base, "abc") << "the first text stays";

    char *three = m->strnDup("abcdef", 3);
    // Comparing 4 bytes includes the terminator after the 3 copied characters.
    EXPECT_EQ(memcmp(three, "abc", 4), 0);
    // Earlier strings are still held, so sizes are checked as differences: 10 + 1 = 11 here,
    // although "ab" needs only 3.
    int32_t before = m->bytesInUse();
    m->strnDup("ab", 10);
    EXPECT_EQ(m->bytesInUse() - before, 11) << "n + 1 bytes whatever the text";
    EXPECT_EQ(m->strnDup("abc", 0), nullptr);
    EXPECT_EQ(m->strnDup(nullptr, 3), nullptr);

    // The limit counts characters taken from the second text: 2 of "defgh" gives "abcde", while a
    // limit of 4 on "d" adds just the one there is.
    EXPECT_STREQ(m->strnCat(base, "defgh", 2), "abcde");
    EXPECT_STREQ(m->strnCat(base, "d", 4), "abcd");
    EXPECT_EQ(m->strnCat(base, "d", 0), base);
    EXPECT_STREQ(m->strnCat(nullptr, "wxyz", 2), "wx");

    EXPECT_EQ(m->memCpy(nullptr, 3), nullptr);
    EXPECT_EQ(m->memCpy("abc", 0), nullptr);
    before = m->bytesInUse();
    char *bytes = (char *)m->memCpy("a\0b", 3);
    // memcmp, because a string comparison would stop at the embedded zero.
    EXPECT_EQ(memcmp(bytes, "a\0b", 3), 0);
    // 3 bytes asked for, plus one extra.
    EXPECT_EQ(m->bytesInUse() - before, 4);
    delete m;
    EXPECT_TRUE(Heap::live.empty());
}

TEST_F(AllocMgr, FailedAllocationsAreCountedNotReported)
{
    CAllocMgr *m = make();
    // Set only after make, since the constructor needs memory for its records.
    Heap::failAfter = 0;
    EXPECT_EQ(m->getMem(10), nullptr);
    EXPECT_EQ(m->getZerodMem(10), nullptr);
    EXPECT_EQ(m->strDup("x"), nullptr);
    EXPECT_EQ(stats.allocFailures, 3u);
    EXPECT_TRUE(lmcReports().empty());
    Heap::failAfter = -1;
    delete m;
}

TEST_F(AllocMgr, BlockIsNotLostWhenTheRecordsCannotGrow)
{
    CAllocMgr *m = make();
    for (int k = 0; k < 32; k++)
        m->getMem(4);
    // Plain allocation still works, so the 33rd block is obtained first and then has no record to
    // go into. A leak would leave 34 live blocks instead of 33.
    Heap::failResize = true;
    EXPECT_EQ(m->getMem(4), nullptr);
    EXPECT_EQ(Heap::live.size(), 33u) << "32 blocks and the record array; the new block was given back";
    Heap::failResize = false;
    delete m;
    EXPECT_TRUE(Heap::live.empty());
}

TEST_F(AllocMgr, ConstructorWithoutMemoryReportsTwice)
{
    Heap::failAfter = 0;
    // Between its two reports the constructor pauses two seconds of the card's clock: held,
    // and stepped while the constructor runs beside.
    std::unique_ptr<CAllocMgr> made;
    long stepped;
    {
        // The clock stays held for the whole life of the thread, and the join comes before the
        // block ends because the thread uses done by reference.
        HeldClock held;
        std::atomic<bool> done{false};
        std::thread maker([&] {
            made.reset(new CAllocMgr("no memory", &stats, 0, Heap::allocate, Heap::release, nullptr));
            // Set after the manager is stored, so stepping goes on until the constructor has
            // returned.
            done = true;
        });
        stepped = stepUntil([&] { return done.load(); }, 10000, 250, 10);
        maker.join();
    }
    CAllocMgr &m = *made;
    // Memory is available again, so the null from getMem below comes from the missing records and
    // not from the heap.
    Heap::failAfter = -1;
    EXPECT_GE(stepped, 2000) << "the pause between the reports";
    EXPECT_EQ(stats.arrayFailures, 1u);
    EXPECT_EQ(lmcLocations(), (std::vector<uint32_t>{0x84500072u, 0x84500082u}));
    EXPECT_EQ(m.getMem(4), nullptr) << "a manager without records hands out nothing";
    EXPECT_TRUE(Heap::live.empty());
}

} // namespace
