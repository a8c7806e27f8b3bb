// The relay's buffer and credit managers: grants, the high-priority share, the locked share,
// reductions returned window by window, and the inbound manager's fixed allotments. Plain
// objects, no platform beyond the log.
#include <stdint.h>

#include <gtest/gtest.h>

#include "xip2BufMgr.h"

namespace {

// The managers as the offload builds them.
ReverseBufferManager *outbound(int total = 1000) { return new ReverseBufferManager(9, 2, 88, total, 3, 2, 2); }

TEST(Xip2BufMgr, ANormalStreamEntryGetsTheNormalShare)
{
    // The helper allocates with new, so the test owns the manager and deletes it at the end.
    ReverseBufferManager *m = outbound();
    ReverseBufferManagerPriorityListEntry e(3);
    EXPECT_EQ(m->RequestBuffers(&e), 1);
    EXPECT_EQ(e.GetBufferCount(), 9);
    EXPECT_EQ(e.GetCurrentMin(), 9);
    // 9 buffers at the entry's 3 per credit make 3 credits; the window starts equal to the
    // credits, not at twice their number as on the high list.
    EXPECT_EQ(e.CreditSize(), 3);
    EXPECT_EQ(e.WindowSize(), 3);
    EXPECT_EQ(m->FreePool(), 991);
    EXPECT_EQ(e.List(), &m->List(BufferManager::kNormal));
    EXPECT_TRUE(e.HasMinimumResources());
    // Everything back.
    EXPECT_EQ(m->ReleaseAllBuffers(&e), 9);
    EXPECT_EQ(m->FreePool(), 1000);
    // A full release also detaches the entry: it points to neither a list nor the manager, which
    // is deleted next.
    EXPECT_EQ(e.List(), nullptr);
    EXPECT_EQ(e.Manager(), nullptr);
    delete m;
}

TEST(Xip2BufMgr, ARequestThatDoesNotFitChangesNothing)
{
    // A request is all or nothing. With 9 in the pool the share of 9 fits exactly and leaves 0;
    // with 8 the entry gets none and the 8 stay in the pool.
    struct Case {
        const char *name;
        int total;
        int granted; // answer
        int allotted;
        int pool;
    } cases[] = {
        {"the pool holds the share", 9, 1, 9, 0},
        {"one buffer short", 8, 0, 0, 8},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ReverseBufferManager *m = outbound(k.total);
        ReverseBufferManagerPriorityListEntry e(3);
        EXPECT_EQ(m->RequestBuffers(&e), k.granted);
        EXPECT_EQ(e.GetBufferCount(), k.allotted);
        EXPECT_EQ(m->FreePool(), k.pool);
        // Starts false, so a true value after the call can only have been written by
        // HasEnoughBuffers.
        bool evaluated = false;
        EXPECT_EQ(e.HasEnoughBuffers(&evaluated), k.granted == 1);
        EXPECT_EQ(evaluated, k.granted == 0) << "a shortfall is asked for again";
        delete m;
    }
}

TEST(Xip2BufMgr, AHighPriorityEntryGetsTheExtraUpToTheCap)
{
    // The order matters: the first DistributeBuffers puts the entry on the high list,
    // CalculateDistribution works out the extra for the entries on it, and the second
    // DistributeBuffers hands the extra out.
    ReverseBufferManager *m = outbound();
    ReverseBufferManagerPriorityListEntry e(3);
    ASSERT_EQ(m->RequestBuffers(&e), 1);
    // The endpoint at top priority: the entry moves to the high list.
    m->DistributeBuffers(&e, 1, 0, 1);
    EXPECT_EQ(e.List(), &m->List(BufferManager::kHigh));
    m->CalculateDistribution();
    // 1000 - (9 + 1) spare, capped: 4 * ((88 - 9) / 4).
    EXPECT_EQ(m->Extra(), 76);
    EXPECT_TRUE(m->DistributeBuffers(&e, 1, 0, 1));
    // 9 held + 76 extra + 1 = 86, which stays under the limit of 88.
    EXPECT_EQ(e.GetBufferCount(), 86) << "the extra and one more";
    EXPECT_EQ(e.CreditSize(), 21) << "86 / 4";
    EXPECT_EQ(e.WindowSize(), 42) << "twice the credits";
    EXPECT_EQ(m->FreePool(), 1000 - 86);
    EXPECT_TRUE(m->QueryReleaseBuffers()) << "the extra may have to go back";

    // Two high-priority entries share the spare: the cap holds for each.
    ReverseBufferManagerPriorityListEntry f(3);
    ASSERT_EQ(m->RequestBuffers(&f), 1);
    m->DistributeBuffers(&f, 1, 0, 1);
    m->CalculateDistribution();
    // Recalculated with both entries on the list: 1000 - 20 = 980 spare, 490 each, again cut to
    // 76.
    EXPECT_EQ(m->Extra(), 76);
    m->DistributeBuffers(&f, 1, 0, 1);
    EXPECT_EQ(f.GetBufferCount(), 86);
    m->ReleaseAllBuffers(&e);
    m->ReleaseAllBuffers(&f);
    EXPECT_EQ(m->FreePool(), 1000);
    delete m;
}

TEST(Xip2BufMgr, TheSpareIsSharedInCreditUnitsBelowTheCap)
{
    // 40 buffers, two high-priority entries: committed 2 * (9 + 1) = 20, spare 20, 10 each,
    // 10 mod 4 = 2: extra 8 and (2 * 2 + 0) / 4 = 1 entry one credit unit more.
    ReverseBufferManager *m = outbound(40);
    ReverseBufferManagerPriorityListEntry e(3), f(3);
    // Both entries must be on the high list before the calculation, because the spare is divided
    // by their number.
    for (auto *x : {&e, &f}) {
        ASSERT_EQ(m->RequestBuffers(x), 1);
        m->DistributeBuffers(x, 1, 0, 1);
    }
    m->CalculateDistribution();
    EXPECT_EQ(m->RoundingCount(), 1);
    EXPECT_EQ(m->Extra(), 12) << "8, and one unit for the first";
    // Whoever is served first gets the rounding unit: 9 + 12 + 1 = 22. Serving it lowers the extra
    // to 8 for the next entry.
    m->DistributeBuffers(&e, 1, 0, 1);
    EXPECT_EQ(e.GetBufferCount(), 9 + 12 + 1);
    EXPECT_EQ(m->Extra(), 8) << "the unit taken back";
    m->DistributeBuffers(&f, 1, 0, 1);
    // The second share, 9 + 8 + 1 = 18, is exactly what 40 - 22 leaves, so the rounding neither
    // overdraws the pool nor strands a buffer.
    EXPECT_EQ(f.GetBufferCount(), 40 - 22) << "what the pool holds";
    EXPECT_EQ(m->FreePool(), 0);
    delete m;
}

TEST(Xip2BufMgr, TheLockedShareFollowsTheEntries)
{
    // The share is the total divided by the locked entries, rounded down to a multiple of the
    // unit: 1000 / 3 = 333 gives 332, then the limit of 8 applies; 15 / 3 = 5 gives 4. 10 / 3 = 3
    // is less than the unit 4, so the unit itself is used. With a normal entry present, the unit
    // is the answer however large the pool is.
    struct Case {
        const char *name;
        int total;
        int lockedUnit;
        int locked; // locked entries
        bool normal; // a normal entry too
        int share;
    } cases[] = {
        {"three locked over 1000: 332, at most 8", 1000, 2, 3, false, 8},
        {"three locked over 15: 5 rounded to 4", 15, 2, 3, false, 4},
        {"below the unit: the unit", 10, 4, 3, false, 4},
        {"a normal entry beside them: the unit", 1000, 2, 3, true, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        BufferManager m(3, 2, 88, k.total, 3, k.lockedUnit, 2);
        BufferManagerPriorityListEntry n(3);
        if (k.normal)
            m.RequestBuffers(&n);
        BufferManagerPriorityListEntry l[3] = {BufferManagerPriorityListEntry(2), BufferManagerPriorityListEntry(2),
                                               BufferManagerPriorityListEntry(2)};
        for (int i = 0; i < k.locked; i++)
            m.RequestLockedBuffers(&l[i]);
        // Read after the last request, so the share reflects all the locked entries.
        EXPECT_EQ(m.LockedShare(), k.share);
        EXPECT_TRUE(l[0].IsLocked());
    }
}

TEST(Xip2BufMgr, AReductionReturnsItsBuffersStepByStep)
{
    ReverseBufferManager *m = outbound();
    ReverseBufferManagerPriorityListEntry e(3);
    ASSERT_EQ(m->RequestBuffers(&e), 1);
    m->DistributeBuffers(&e, 1, 0, 1);
    m->CalculateDistribution();
    m->DistributeBuffers(&e, 1, 0, 1);
    ASSERT_EQ(e.GetBufferCount(), 86);
    ASSERT_EQ(e.WindowSize(), 42);

    // Ten buffers towards a lower allotment, nothing under release yet.
    m->ReduceBufferAllotment(&e, 1, 76, 10);
    // 10 buffers in credit units of 4: quota 10 / 4 = 2, remainder 10 mod 4 = 2.
    EXPECT_EQ(e.Quota(), 2);
    EXPECT_EQ(e.Remainder(), 2);
    EXPECT_EQ(e.ToRelease(), 4);
    EXPECT_EQ(e.Pending(), 4);
    EXPECT_EQ(e.WindowSize(), 21) << "halved";
    EXPECT_FALSE(e.HasMinimumResources()) << "a release under way";
    EXPECT_LE(e.CreditSize(), 21) << "limited to the window";
    int pool = m->FreePool();
    // Without open credits nothing goes back.
    EXPECT_FALSE(m->MakeBuffersAvailable(&e, 0));
    EXPECT_EQ(m->FreePool(), pool);
    // The ten come back in three calls, 5 + 3 + 2, each made with one open credit; the pool goes
    // from 914 to 919, 922 and 924.
    const int steps[] = {5, 3, 2};
    for (int step : steps) {
        m->MakeBuffersAvailable(&e, 1);
        EXPECT_EQ(m->FreePool() - pool, step);
        // The baseline moves along, so each pass measures only its own return.
        pool = m->FreePool();
    }
    EXPECT_EQ(e.CurrentlyReducing(), 0);
    EXPECT_TRUE(e.WindowManagerIsClear());
    EXPECT_EQ(e.WindowSize(), 2 * (76 / 4)) << "the release finished: the full window again";
    EXPECT_TRUE(e.HasMinimumResources() == (e.GetBufferCount() == e.GetCurrentMin()));
    m->ReleaseAllBuffers(&e);
    // The remaining 76 join the 924 already back.
    EXPECT_EQ(m->FreePool(), 1000);
    delete m;
}

TEST(Xip2BufMgr, AnEntryGivingUpReturnsEverythingOnceReductionsAreAllowed)
{
    ReverseBufferManager *m = outbound();
    ReverseBufferManagerPriorityListEntry e(3);
    ASSERT_EQ(m->RequestBuffers(&e), 1);
    // The answer counts the buffers that are to come back. They are not in the pool yet; the entry
    // waits on the giving-up list.
    EXPECT_EQ(m->ReleaseAllBuffersInSequence(&e), 9);
    EXPECT_EQ(e.List(), &m->List(BufferManager::kGivingUp));
    // No open credits: the printer still holds them.
    m->DistributeBuffers(&e, 0, 1, 0);
    EXPECT_EQ(m->FreePool(), 991);
    // Only the last argument differs from the call before: with 0 the nine stay out, with 1 they
    // return and the entry leaves its list.
    m->DistributeBuffers(&e, 0, 1, 1);
    EXPECT_EQ(m->FreePool(), 1000);
    EXPECT_EQ(e.List(), nullptr);
    EXPECT_EQ(e.GetBufferCount(), 0);
    delete m;
}

TEST(Xip2BufMgr, TheWindowRingHandsOutEachWindowItsSlotCountOfTimes)
{
    // Windows come out in the order of their release, each for 6 reads, so the ring is clear only
    // after the twelfth read.
    BufferWindowManager ring(6);
    EXPECT_TRUE(ring.IsClear());
    ring.Release(5);
    ring.Release(7);
    EXPECT_FALSE(ring.IsClear());
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(ring.Window(), 5) << i;
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(ring.Window(), 7) << i;
    EXPECT_TRUE(ring.IsClear());
    // Clear drops a window that was never read.
    ring.Release(3);
    ring.Clear();
    EXPECT_TRUE(ring.IsClear());
}

TEST(Xip2BufMgr, TheInboundManagerAnswersFixedAllotments)
{
    DisableBufferManager m(3, 2, 132, 500, 3, 2, 1);
    DisableBufferManagerPriorityListEntry stream(3), dgram(2);
    EXPECT_EQ(m.RequestBuffers(&stream), 1);
    EXPECT_EQ(m.RequestBuffers(&dgram), 1);
    // 132 buffers at 3 per credit are 44 credits, and 44 * 1460 = 64240; the datagram entry's 2
    // per credit make 66.
    EXPECT_EQ(stream.CreditSize(), 44) << "64240 bytes a network read";
    EXPECT_EQ(dgram.CreditSize(), 66);
    EXPECT_TRUE(stream.HasEnoughBuffers(nullptr));
    EXPECT_TRUE(stream.HasMinimumResources());
    // The request is still answered with 1 although it leaves the entry without credits; the
    // bypass request below restores the 44.
    EXPECT_EQ(m.RequestBuffers(&stream, 1, 1), 1);
    EXPECT_EQ(stream.CreditSize(), 0) << "the token allotment";
    EXPECT_FALSE(m.DistributeBuffers(&stream, 1, 1, 2));
    // Here this call leaves the release query false, whereas the outbound manager turns it true,
    // as the next test shows.
    m.PreventDeadlock(&stream);
    EXPECT_FALSE(m.QueryReleaseBuffers()) << "never anything to release";
    stream.RequestBypassBuffers(132);
    EXPECT_EQ(stream.CreditSize(), 44);
    EXPECT_EQ(m.ReleaseAllBuffers(&stream), 132);
}

TEST(Xip2BufMgr, ReleaseWaitsAreAskedForAndForgotten)
{
    ReverseBufferManager *m = outbound();
    EXPECT_FALSE(m->QueryReleaseBuffers());
    // This entry never requests buffers, so it is on no list when the distribution is calculated,
    // and the wait raised for it is dropped.
    ReverseBufferManagerPriorityListEntry e(3);
    m->PreventDeadlock(&e);
    EXPECT_TRUE(m->QueryReleaseBuffers());
    // No high-priority entry: nothing waits.
    m->CalculateDistribution();
    EXPECT_FALSE(m->QueryReleaseBuffers());
    delete m;
}

} // namespace
