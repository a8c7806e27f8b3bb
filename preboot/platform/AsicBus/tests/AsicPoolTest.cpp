// The ASIC memory pool's lists: first fit, splits at an address, merges on free, and frees only
// of allocated blocks.
#include "AsicBusInternal.h"
#include "PbTestEnv.h"

using namespace pbtest;

namespace {

using Runs = std::vector<std::pair<UINT64, UINT64>>;

Runs freeRuns(const ASIC_POOL &p)
{
    Runs out;
    for (ASIC_BLOCK *b = p.Free; b; b = b->Next) {
        EXPECT_EQ(SIGNATURE_FREE, b->Signature);
        out.push_back({b->First, b->Count});
    }
    return out;
}

class AsicPool : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        ASSERT_EQ(EFI_SUCCESS, AsicPoolInit(&pool, ASIC_POOL_FIRST, ASIC_POOL_PAGES));
    }
    void TearDown() override
    {
        AsicPoolRelease(&pool);
        UefiTest::TearDown();
    }
    ASIC_BLOCK *take(UINT64 pages, bool at = false, UINT64 page = 0)
    {
        ASIC_BLOCK *b = nullptr;
        EXPECT_EQ(EFI_SUCCESS, AsicPoolTake(&pool, pages, at, page, &b)) << pages << " at " << page;
        return b;
    }
    ASIC_POOL pool{};
};

TEST_F(AsicPool, TakingAtAnAddressSplitsInThree)
{
    ASIC_BLOCK *b = take(3, true, 0x100);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(SIGNATURE_ALLOCATED, b->Signature);
    EXPECT_EQ((Runs{{1, 0xFF}, {0x103, 0x3FFF - 0x102}}), freeRuns(pool));
    // at the very start and the very end: two pieces each
    ASIC_BLOCK *first = take(1, true, 1), *last = take(1, true, 0x3FFF);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, last);
    EXPECT_EQ((Runs{{2, 0xFE}, {0x103, 0x3FFF - 0x103}}), freeRuns(pool));
}

TEST_F(AsicPool, FirstFitTakesTheLowestBlockBigEnough)
{
    ASIC_BLOCK *a = take(2), *b = take(5), *c = take(2);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(1u, a->First);
    EXPECT_EQ(3u, b->First);
    EXPECT_EQ(8u, c->First);
    ASSERT_EQ(EFI_SUCCESS, AsicPoolGive(&pool, b));
    ASIC_BLOCK *d = take(6), *e = take(4);
    EXPECT_EQ(10u, d->First) << "the hole of five is too small";
    EXPECT_EQ(3u, e->First);
}

TEST_F(AsicPool, FreeingNeighboursMergesThem)
{
    ASIC_BLOCK *a = take(2), *b = take(3), *c = take(4);
    ASSERT_TRUE(a && b && c);
    ASSERT_EQ(EFI_SUCCESS, AsicPoolGive(&pool, a));
    ASSERT_EQ(EFI_SUCCESS, AsicPoolGive(&pool, c));
    EXPECT_EQ((Runs{{1, 2}, {6, 0x3FFF - 5}}), freeRuns(pool));
    ASSERT_EQ(EFI_SUCCESS, AsicPoolGive(&pool, b)) << "between both: all three become one";
    EXPECT_EQ((Runs{{1, 0x3FFF}}), freeRuns(pool));
    EXPECT_EQ(nullptr, pool.Allocated);
}

TEST_F(AsicPool, RefusalsAndFreesOfStrangers)
{
    ASIC_BLOCK *b = nullptr;
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, AsicPoolTake(&pool, 0x4000, FALSE, 0, &b));
    EXPECT_EQ(EFI_INVALID_PARAMETER, AsicPoolTake(&pool, 0, FALSE, 0, &b));
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, AsicPoolTake(&pool, 2, TRUE, 0x3FFF, &b)) << "runs past the pool";
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, AsicPoolTake(&pool, 1, TRUE, 0, &b)) << "page 0";
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, AsicPoolTake(&pool, 1, TRUE, ~0ull, &b));
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, AsicPoolTake(&pool, ~0ull, TRUE, 2, &b)) << "page + count wraps";
    ASIC_BLOCK *a = take(4);
    ASSERT_EQ(EFI_SUCCESS, AsicPoolGive(&pool, a));
    ASIC_BLOCK fake = {SIGNATURE_ALLOCATED, nullptr, 1, 4};
    EXPECT_EQ(EFI_INVALID_PARAMETER, AsicPoolGive(&pool, &fake));
    EXPECT_EQ((Runs{{1, 0x3FFF}}), freeRuns(pool)) << "the stranger did not reach the free list";
}

} // namespace
