// Zero-copy chains: inserts, cuts, copies, splits, segment walks, reference counts and free
// routines. Every test ends with no chain, segment or buffer left and every lent buffer given
// back exactly once.
#include <errno.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zbufLib.h"

namespace {

// A buffer lent to a chain; its free routine counts the returns.
struct Lent {
    std::vector<char> bytes;
    std::atomic<int> freed{0};
};

void countFree(void *argument) { static_cast<Lent *>(argument)->freed.fetch_add(1); }

class Zbuf : public ::testing::Test {
protected:
    void SetUp() override { zbufCountsGet(&before_); }

    void TearDown() override
    {
        ZbufCounts after;
        zbufCountsGet(&after);
        EXPECT_EQ(after.chains, before_.chains) << "chains left";
        EXPECT_EQ(after.segments, before_.segments) << "segments left";
        EXPECT_EQ(after.buffers, before_.buffers) << "buffers left";
        for (size_t i = 0; i < lent_.size(); ++i)
            EXPECT_EQ(lent_[i]->freed.load(), inserted_[i] ? 1 : 0) << "lent buffer " << i;
    }

    // Lends `text` to the end of the chain.
    ZBUF_SEG lend(ZBUF_ID z, const std::string &text, ZBUF_SEG seg = nullptr, int offset = ZBUF_END)
    {
        lent_.push_back(std::make_unique<Lent>());
        Lent *b = lent_.back().get();
        b->bytes.assign(text.begin(), text.end());
        ZBUF_SEG s = zbufInsertBuf(z, seg, offset, b->bytes.data(), (int)text.size(), countFree, b);
        inserted_.push_back(s != nullptr);
        return s;
    }
    Lent &lentAt(size_t i) { return *lent_[i]; }

    // A chain of lent segments, one per text.
    ZBUF_ID chainOf(std::initializer_list<const char *> texts)
    {
        ZBUF_ID z = zbufCreate();
        for (const char *t : texts)
            EXPECT_NE(lend(z, t), nullptr);
        return z;
    }

    static std::string walk(ZBUF_ID z)
    {
        std::string out;
        for (ZBUF_SEG s = zbufSegNext(z, nullptr); s != nullptr; s = zbufSegNext(z, s))
            out.append(zbufSegData(z, s), (size_t)zbufSegLength(z, s));
        return out;
    }
    static std::vector<int> lengths(ZBUF_ID z)
    {
        std::vector<int> out;
        for (ZBUF_SEG s = zbufSegNext(z, nullptr); s != nullptr; s = zbufSegNext(z, s))
            out.push_back(zbufSegLength(z, s));
        return out;
    }
    // The bytes by segment walk, by copy and by length must agree.
    static std::string contents(ZBUF_ID z)
    {
        std::string walked = walk(z);
        std::string copied((size_t)zbufLength(z) + 8, '\0');
        int n = zbufExtractCopy(z, nullptr, 0, copied.data(), (int)copied.size());
        EXPECT_EQ(n, zbufLength(z));
        copied.resize(n < 0 ? 0 : (size_t)n);
        EXPECT_EQ(walked, copied);
        return walked;
    }
    static ZBUF_SEG nth(ZBUF_ID z, int i)
    {
        ZBUF_SEG s = zbufSegNext(z, nullptr);
        while (s != nullptr && i-- > 0)
            s = zbufSegNext(z, s);
        return s;
    }

private:
    ZbufCounts before_{};
    std::vector<std::unique_ptr<Lent>> lent_;
    std::vector<bool> inserted_;
};

// Positions: segment index (-1: none, -2: a segment of another chain) and offset.
struct InsertCase {
    const char *name;
    int seg;
    int offset;
    const char *expect; // null: the insert fails with errno 22
    std::vector<int> segs;
};

const InsertCase kInserts[] = {
    {"begin", -1, ZBUF_BEGIN, "xyAAAABBBBBB", {2, 4, 6}},
    {"begin, whatever the segment", 1, ZBUF_BEGIN, "xyAAAABBBBBB", {2, 4, 6}},
    {"offset 0", -1, 0, "xyAAAABBBBBB", {2, 4, 6}},
    {"inside the first segment", -1, 2, "AAxyAABBBBBB", {2, 2, 2, 6}},
    {"between segments", -1, 4, "AAAAxyBBBBBB", {4, 2, 6}},
    {"end", -1, ZBUF_END, "AAAABBBBBBxy", {4, 6, 2}},
    {"length as offset", -1, 10, "AAAABBBBBBxy", {4, 6, 2}},
    {"relative to a segment", 1, 1, "AAAABxyBBBBB", {4, 1, 2, 5}},
    {"back from a segment", 1, -1, "AAAxyABBBBBB", {3, 2, 1, 6}},
    {"past a segment into the next", 0, 7, "AAAABBBxyBBB", {4, 3, 2, 3}},
    {"past the end", -1, 11, nullptr, {4, 6}},
    {"before the beginning", -1, -1, nullptr, {4, 6}},
    {"back before the beginning", 0, -1, nullptr, {4, 6}},
    {"segment of another chain", -2, 0, nullptr, {4, 6}},
};

TEST_F(Zbuf, InsertCopyAndInsertBufAtEveryKindOfPosition)
{
    for (int lendIt = 0; lendIt < 2; ++lendIt) {
        for (const InsertCase &c : kInserts) {
            SCOPED_TRACE(std::string(c.name) + (lendIt ? " (lent)" : " (copy)"));
            ZBUF_ID z = chainOf({"AAAA", "BBBBBB"});
            ZBUF_ID other = chainOf({"ZZ"});
            ZBUF_SEG at = c.seg == -2 ? nth(other, 0) : c.seg >= 0 ? nth(z, c.seg) : nullptr;
            errno = 0;
            ZBUF_SEG s = lendIt ? lend(z, "xy", at, c.offset) : zbufInsertCopy(z, at, c.offset, "xy", 2);
            if (c.expect == nullptr) {
                EXPECT_EQ(s, nullptr);
                EXPECT_EQ(errno, 22);
                EXPECT_EQ(contents(z), "AAAABBBBBB");
            } else {
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(std::string(zbufSegData(z, s), 2), "xy");
                EXPECT_EQ(contents(z), c.expect);
            }
            EXPECT_EQ(lengths(z), c.segs);
            EXPECT_EQ(zbufDelete(z), 0);
            EXPECT_EQ(zbufDelete(other), 0);
        }
    }
}

TEST_F(Zbuf, InsertsRefuseBadArguments)
{
    ZBUF_ID z = zbufCreate();
    char byte = 'q';
    EXPECT_EQ(zbufInsertCopy(nullptr, nullptr, 0, "ab", 2), nullptr);
    EXPECT_EQ(zbufInsertCopy(z, nullptr, 0, nullptr, 2), nullptr);
    EXPECT_EQ(zbufInsertCopy(z, nullptr, 0, "ab", 0), nullptr);
    EXPECT_EQ(zbufInsertBuf(z, nullptr, 0, &byte, -1, countFree, nullptr), nullptr);
    EXPECT_EQ(zbufInsertBuf(z, nullptr, 0, nullptr, 1, countFree, nullptr), nullptr);
    EXPECT_EQ(zbufLength(z), 0);
    EXPECT_EQ(zbufLength(nullptr), -1);
    EXPECT_EQ(zbufDelete(nullptr), -1);
    EXPECT_EQ(zbufDelete(z), 0);
}

struct CutCase {
    const char *name;
    int seg;
    int offset;
    int length;
    const char *expect; // null: fails with errno 22
    std::vector<int> segs;
    const char *after; // the data of the segment returned (null: none)
    std::vector<int> freedAtCut; // lent buffers (A, B, C) given back by the cut itself
};

const CutCase kCuts[] = {
    {"first segment whole", -1, 0, 4, "BBBBBBCCC", {6, 3}, "BBBBBBCCC", {1, 0, 0}},
    {"across a segment edge", -1, 2, 4, "AABBBBCCC", {2, 4, 3}, "BBBBCCC", {0, 0, 0}},
    {"inside one segment", -1, 5, 2, "AAAABBBBCCC", {4, 1, 3, 3}, "BBBCCC", {0, 0, 0}},
    {"to the end with -1", -1, 3, -1, "AAA", {3}, nullptr, {0, 1, 1}},
    {"everything", -1, 0, -1, "", {}, nullptr, {1, 1, 1}},
    {"past the end", -1, 4, 100, "AAAA", {4}, nullptr, {0, 1, 1}},
    {"a segment by its id", 1, 0, 6, "AAAACCC", {4, 3}, "CCC", {0, 1, 0}},
    {"relative to a segment, back", 2, -2, 3, "AAAABBBBCC", {4, 4, 2}, "CC", {0, 0, 0}},
    {"nothing at the end", -1, ZBUF_END, 5, "AAAABBBBBBCCC", {4, 6, 3}, nullptr, {0, 0, 0}},
    {"length 0", -1, 6, 0, "AAAABBBBBBCCC", {4, 2, 4, 3}, "BBBBCCC", {0, 0, 0}},
    {"beyond the end", -1, 14, 1, nullptr, {4, 6, 3}, nullptr, {0, 0, 0}},
};

TEST_F(Zbuf, CutsRemoveTheBytesAndGiveBackBuffersNoLongerUsed)
{
    size_t first = 0;
    for (const CutCase &c : kCuts) {
        SCOPED_TRACE(c.name);
        ZBUF_ID z = chainOf({"AAAA", "BBBBBB", "CCC"});
        errno = 0;
        ZBUF_SEG after = zbufCut(z, c.seg >= 0 ? nth(z, c.seg) : nullptr, c.offset, c.length);
        if (c.expect == nullptr) {
            EXPECT_EQ(errno, 22);
            EXPECT_EQ(contents(z), "AAAABBBBBBCCC");
        } else {
            EXPECT_EQ(errno, 0);
            EXPECT_EQ(contents(z), c.expect);
        }
        EXPECT_EQ(lengths(z), c.segs);
        if (c.after == nullptr) {
            EXPECT_EQ(after, nullptr);
        } else {
            ASSERT_NE(after, nullptr);
            std::string rest((size_t)zbufLength(z), '\0');
            int n = zbufExtractCopy(z, after, 0, rest.data(), (int)rest.size());
            EXPECT_EQ(rest.substr(0, n < 0 ? 0 : (size_t)n), c.after);
        }
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(lentAt(first + i).freed.load(), c.freedAtCut[i]) << "buffer " << i;
        EXPECT_EQ(zbufDelete(z), 0);
        first += 3;
    }
}

TEST_F(Zbuf, CopiesOutAcrossSegmentEdges)
{
    ZBUF_ID z = chainOf({"AAAA", "BBBBBB", "CCC"});
    struct {
        int seg, offset, length;
        int count;
        const char *bytes;
    } cases[] = {
        {-1, 2, 9, 9, "AABBBBBBC"}, {-1, 0, 13, 13, "AAAABBBBBBCCC"}, {1, -1, 3, 3, "ABB"}, {2, -7, 8, 8, "ABBBBBBC"},
        {-1, 10, 10, 3, "CCC"}, // the chain ends first
        {-1, ZBUF_END, 4, 0, ""},   {-1, ZBUF_BEGIN, 5, 5, "AAAAB"},  {-1, 0, 0, 0, ""},    {-1, 14, 1, -1, ""},
        {-1, -1, 1, -1, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "seg " << c.seg << " offset " << c.offset << " length " << c.length);
        char out[32];
        memset(out, '.', sizeof out);
        int n = zbufExtractCopy(z, c.seg >= 0 ? nth(z, c.seg) : nullptr, c.offset, out, c.length);
        EXPECT_EQ(n, c.count);
        if (n >= 0) {
            EXPECT_EQ(std::string(out, (size_t)n), c.bytes);
        }
        EXPECT_EQ(out[n < 0 ? 0 : n], '.') << "wrote past the count";
    }
    EXPECT_EQ(zbufExtractCopy(z, nullptr, 0, nullptr, 1), -1);
    EXPECT_EQ(zbufExtractCopy(nullptr, nullptr, 0, (char *)&cases, 1), -1);
    EXPECT_EQ(contents(z), "AAAABBBBBBCCC") << "a copy out removes nothing";
    EXPECT_EQ(zbufDelete(z), 0);
}

TEST_F(Zbuf, SegmentFindGivesTheSegmentAndTheOffsetInside)
{
    ZBUF_ID z = chainOf({"AAAA", "BBBBBB", "CCC"});
    struct {
        int seg, offset;
        int foundSeg, inside; // foundSeg -1: none (the end)
    } cases[] = {
        {-1, 0, 0, 0}, {-1, 3, 0, 3}, {-1, 4, 1, 0},        {-1, 12, 2, 2},        {-1, 13, -1, 0},
        {1, 7, 2, 1},  {2, -1, 1, 5}, {0, ZBUF_END, -1, 0}, {2, ZBUF_BEGIN, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "seg " << c.seg << " offset " << c.offset);
        int offset = c.offset;
        ZBUF_SEG s = zbufSegFind(z, c.seg >= 0 ? nth(z, c.seg) : nullptr, &offset);
        EXPECT_EQ(s, c.foundSeg >= 0 ? nth(z, c.foundSeg) : nullptr);
        EXPECT_EQ(offset, c.inside);
    }
    int offset = 14;
    errno = 0;
    EXPECT_EQ(zbufSegFind(z, nullptr, &offset), nullptr);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(zbufSegFind(z, nullptr, nullptr), nullptr);
    EXPECT_EQ(zbufDelete(z), 0);
}

TEST_F(Zbuf, SegmentCallsOnTheFirstSegmentAndRefusals)
{
    ZBUF_ID z = zbufCreate();
    EXPECT_EQ(zbufSegNext(z, nullptr), nullptr) << "an empty chain has no segment";
    EXPECT_EQ(zbufSegData(z, nullptr), nullptr);
    EXPECT_EQ(zbufSegLength(z, nullptr), -1);
    lend(z, "hello");
    EXPECT_EQ(zbufSegLength(z, nullptr), 5);
    EXPECT_EQ(std::string(zbufSegData(z, nullptr), 5), "hello");
    ZBUF_ID other = chainOf({"x"});
    ZBUF_SEG foreign = zbufSegNext(other, nullptr);
    EXPECT_EQ(zbufSegNext(z, foreign), nullptr);
    EXPECT_EQ(zbufSegData(z, foreign), nullptr);
    EXPECT_EQ(zbufSegLength(z, foreign), -1);
    EXPECT_EQ(zbufSegNext(nullptr, nullptr), nullptr);
    EXPECT_EQ(zbufDelete(z), 0);
    EXPECT_EQ(zbufDelete(other), 0);
}

TEST_F(Zbuf, AFreeRoutineRunsOnceWhenTheLastSegmentOverItsBufferGoes)
{
    ZBUF_ID z = chainOf({"0123456789"});
    // Three windows into one buffer: two cuts inside it.
    ASSERT_NE(zbufInsertCopy(z, nullptr, 3, "--", 2), nullptr);
    ASSERT_NE(zbufInsertCopy(z, nullptr, 8, "++", 2), nullptr);
    EXPECT_EQ(contents(z), "012--345++6789");
    EXPECT_EQ(lengths(z), (std::vector<int>{3, 2, 3, 2, 4}));
    // A split off tail keeps its own references.
    ZBUF_ID tail = zbufSplit(z, nullptr, 9);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(contents(z), "012--345+");
    EXPECT_EQ(contents(tail), "+6789");
    ZBUF_SEG after = zbufCut(z, nullptr, 0, 3);
    EXPECT_EQ(after, nth(z, 0));
    EXPECT_EQ(lentAt(0).freed.load(), 0);
    EXPECT_EQ(zbufDelete(z), 0);
    EXPECT_EQ(lentAt(0).freed.load(), 0) << "the tail still refers to it";
    EXPECT_EQ(zbufCut(tail, nullptr, 1, -1), nullptr);
    EXPECT_EQ(lentAt(0).freed.load(), 1);
    EXPECT_EQ(contents(tail), "+");
    EXPECT_EQ(zbufDelete(tail), 0);
}

TEST_F(Zbuf, SplitAtEdgesAndRefusals)
{
    ZBUF_ID z = chainOf({"AAAA", "BB"});
    ZBUF_ID none = zbufSplit(z, nullptr, ZBUF_END);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(zbufLength(none), 0);
    ZBUF_ID all = zbufSplit(z, nth(z, 1), -4);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(zbufLength(z), 0);
    EXPECT_EQ(contents(all), "AAAABB");
    EXPECT_EQ(zbufSplit(all, nullptr, 7), nullptr);
    EXPECT_EQ(zbufSplit(nullptr, nullptr, 0), nullptr);
    // A segment moved away no longer names a position in its old chain.
    EXPECT_EQ(zbufSegLength(z, nth(all, 0)), -1);
    EXPECT_EQ(zbufDelete(z), 0);
    EXPECT_EQ(zbufDelete(none), 0);
    EXPECT_EQ(zbufDelete(all), 0);
}

TEST_F(Zbuf, InsertingAChainMovesItsSegmentsAndConsumesIt)
{
    ZBUF_ID z = chainOf({"AAAA", "BBBB"});
    ZBUF_ID mid = chainOf({"12", "34"});
    ZBUF_SEG first = zbufInsert(z, nullptr, 6, mid); // mid is gone now
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(zbufSegData(z, first), 2), "12");
    EXPECT_EQ(contents(z), "AAAABB1234BB");
    EXPECT_EQ(lengths(z), (std::vector<int>{4, 2, 2, 2, 2}));

    ZBUF_ID empty = zbufCreate();
    EXPECT_EQ(zbufInsert(z, nullptr, 0, empty), nullptr) << "an empty chain adds nothing and stays the caller's";
    EXPECT_EQ(zbufInsert(z, nullptr, 0, z), nullptr);
    ZBUF_ID more = chainOf({"zz"});
    EXPECT_EQ(zbufInsert(z, nullptr, 99, more), nullptr) << "a bad position leaves the second chain whole";
    EXPECT_EQ(contents(more), "zz");
    EXPECT_NE(zbufInsert(z, nullptr, ZBUF_END, more), nullptr);
    EXPECT_EQ(contents(z), "AAAABB1234BBzz");
    EXPECT_EQ(zbufDelete(empty), 0);
    EXPECT_EQ(zbufDelete(z), 0);
}

TEST_F(Zbuf, BackplaneStyleWriteBufferSegments)
{
    // A read collects into 1460-byte lent segments: append at the end, fill, cut to what came.
    ZBUF_ID z = zbufCreate();
    std::string big(1460, 'w');
    ASSERT_NE(lend(z, big, nullptr, 0), nullptr);
    int start = 0;
    ZBUF_SEG s = zbufSegFind(z, nullptr, &start);
    ASSERT_NE(s, nullptr);
    memcpy(zbufSegData(z, s), "first", 5);
    EXPECT_EQ(zbufCut(z, s, 800, 1460 - 800), nullptr);
    ZBUF_SEG s2 = lend(z, big, nullptr, ZBUF_END);
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(zbufCut(z, s2, 660, -1), nullptr);
    EXPECT_EQ(zbufLength(z), 1460);
    EXPECT_EQ(lengths(z), (std::vector<int>{800, 660}));
    // Cutting a whole segment leaves an empty chain and gives the buffer back at once.
    EXPECT_EQ(zbufCut(z, nullptr, 0, -1), nullptr);
    EXPECT_EQ(lentAt(0).freed.load(), 1);
    EXPECT_EQ(lentAt(1).freed.load(), 1);
    EXPECT_EQ(zbufLength(z), 0);
    EXPECT_EQ(zbufDelete(z), 0);
}

TEST_F(Zbuf, SharedBuffersReleasedFromManyTasksAreFreedOnce)
{
    const int kRounds = 2000;
    std::vector<ZBUF_ID> left(kRounds), right(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        left[i] = chainOf({"shared-buffer"});
        right[i] = zbufSplit(left[i], nullptr, 6);
        ASSERT_NE(right[i], nullptr);
    }
    std::thread a([&] {
        for (ZBUF_ID z : left)
            zbufDelete(z);
    });
    std::thread b([&] {
        for (ZBUF_ID z : right)
            zbufDelete(z);
    });
    a.join();
    b.join();
    for (int i = 0; i < kRounds; ++i)
        ASSERT_EQ(lentAt(i).freed.load(), 1) << i;
}

TEST_F(Zbuf, BothFamiliesWorkOnOneChain)
{
    ZBUF_ID z = _mbufCreate();
    ASSERT_NE(_mbufInsertCopy(z, nullptr, 0, "abc", 3), nullptr);
    ASSERT_NE(zbufInsertCopy(z, nullptr, ZBUF_END, "def", 3), nullptr);
    int offset = 4;
    ZBUF_SEG s = _mbufSegFind(z, nullptr, &offset);
    EXPECT_EQ(s, zbufSegNext(z, _mbufSegNext(z, nullptr)));
    EXPECT_EQ(offset, 1);
    EXPECT_EQ(_mbufSegLength(z, s), 3);
    EXPECT_EQ(_mbufSegData(z, s)[offset], 'e');
    ZBUF_SEG after = _mbufCut(z, nullptr, 0, 1);
    EXPECT_EQ(after, zbufSegNext(z, nullptr));
    char out[8] = {};
    EXPECT_EQ(_mbufExtractCopy(z, nullptr, 0, out, 8), 5);
    EXPECT_STREQ(out, "bcdef");
    EXPECT_EQ(_mbufLength(z), 5);
    ZBUF_ID t = _mbufSplit(z, nullptr, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(_mbufInsert(z, nullptr, 0, t), nullptr);
    EXPECT_EQ(contents(z), "defbc");
    EXPECT_EQ(_mbufDelete(z), 0);
}

} // namespace
