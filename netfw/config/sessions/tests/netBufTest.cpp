// The network-stack buffer adapters over the stack's real pools: allocations, packet chains
// across clusters, copies that do not fit and frees of blocks the pool did not give. Every
// case leaves the pools with nothing out.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netStackPool.h"
#include "valLib.h"

namespace {

// Counts of what a pool has handed out and not got back. Comparing all three at once also catches
// a block that went back without its cluster.
struct Out {
    int blocks, clBlocks, clusters;
    bool operator==(const Out &o) const
    {
        return blocks == o.blocks && clBlocks == o.clBlocks && clusters == o.clusters;
    }
};
Out out(NET_POOL_ID pool)
{
    Out o{};
    netPoolOut(pool, &o.blocks, &o.clBlocks, &o.clusters);
    return o;
}

// What the reports printed while it ran (the test side prints every error report).
class Reports {
public:
    // The flush keeps text printed earlier out of the capture. Call text() exactly once per
    // object: it ends the capture, and googletest allows one capture of stdout at a time.
    Reports()
    {
        fflush(stdout);
        testing::internal::CaptureStdout();
    }
    std::string text()
    {
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

// Bytes run 3, 10, 17 and so on, wrapping at 256. As 7 is odd, the sequence repeats only after 256
// bytes, so data shifted by a few bytes does not compare equal.
std::string pattern(int length)
{
    std::string s((size_t)length, '\0');
    for (int k = 0; k < length; k++)
        s[(size_t)k] = (char)(k * 7 + 3);
    return s;
}

class NetBuf : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(netStackPoolsInit(), 0); }
    // Checking after each test ties blocks still out to the test that took them. A test must
    // therefore return what it holds, also the blocks taken just to fill a pool.
    void TearDown() override
    {
        EXPECT_EQ(out(_pNetSysPool), (Out{0, 0, 0})) << "system pool";
        EXPECT_EQ(out(_pNetDpool), (Out{0, 0, 0})) << "data pool";
    }
};

TEST_F(NetBuf, Allocations)
{
    // Four bytes in front of the data count towards the cluster: 60 + 4 fits 64, 61 + 4 = 65 needs
    // 128, and 2044 + 4 just fits 2048. At 2045 no cluster is large enough. A size of 0 still
    // gives a block.
    struct {
        int size;
        bool given;
        int cluster; // the system cluster that holds it
    } cases[] = {
        {0, true, 64},      {1, true, 64},    {60, true, 64}, {61, true, 128},
        {2044, true, 2048}, {2045, false, 0}, {-1, false, 0}, {1 << 30, false, 0},
    };
    for (auto &c : cases) {
        void *p = _netMalloc(c.size, 0x101, 1);
        ASSERT_EQ(p != nullptr, c.given) << c.size;
        if (p == nullptr)
            continue;
        std::string data = pattern(c.size);
        memcpy(p, data.data(), data.size());
        M_BLK_ID tuple;
        // The pointer to the owning block is stored directly in front of the data; reading it back
        // leads to the cluster that was really used.
        memcpy(&tuple, (char *)p - sizeof tuple, sizeof tuple);
        EXPECT_EQ((int)tuple->pClBlk->clSize, c.cluster) << c.size;
        EXPECT_EQ(std::string((char *)p, data.size()), data) << c.size;
        EXPECT_EQ(out(_pNetSysPool).clusters, 1);
        _netFree(p);
    }
    _netFree(nullptr);
}

TEST_F(NetBuf, TheSystemPoolRunsDry)
{
    std::vector<void *> held;
    // A request for 1500 bytes needs a 2048-byte cluster, so the loop ends when the 64 of that
    // size are out, although the pool still has smaller ones.
    for (void *p; (p = _netMalloc(1500, 1, 0)) != nullptr;)
        held.push_back(p);
    EXPECT_EQ(held.size(), 64u) << "the 2048-byte clusters";
    void *small = _netMalloc(10, 1, 0);
    EXPECT_NE(small, nullptr) << "smaller clusters are left";
    _netFree(small);
    for (void *p : held)
        _netFree(p);
    void *again = _netMalloc(1500, 1, 0);
    EXPECT_NE(again, nullptr);
    _netFree(again);
}

TEST_F(NetBuf, FreesOfBlocksThePoolDidNotGive)
{
    void *given = _netMalloc(100, 1, 1);
    ASSERT_NE(given, nullptr);
    char stack[16];
    struct {
        // Each pointer has readable memory in front of it, which _netFree may look at for its
        // header; that is why the stack case starts 8 bytes into its array.
        const char *name;
        void *pointer;
    } foreign[] = {
        {"a stack buffer", stack + 8},
        {"inside a given block", (char *)given + 4},
        {"a block header", (char *)given - 4},
    };
    Out before = out(_pNetSysPool);
    for (auto &c : foreign) {
        Reports reports;
        errno = 0;
        _netFree(c.pointer);
        EXPECT_NE(reports.text().find("_netFree: 0x"), std::string::npos) << c.name;
        EXPECT_EQ(errno, EINVAL) << c.name;
        EXPECT_EQ(out(_pNetSysPool), before) << c.name;
    }
    _netFree(given);
    Reports reports;
    // The block has already gone back, so this free must be reported and must not change the
    // counts; TearDown checks that they end at zero.
    _netFree(given);
    EXPECT_NE(reports.text().find("not from _netMalloc"), std::string::npos) << "a second free";
}

TEST_F(NetBuf, PacketHeaderClusters)
{
    // No bytes are set aside in front of the data here, so 2048 fits a 2048-byte cluster, unlike
    // in _netMalloc. Sizes 3000 and 0 give no block.
    struct {
        int size, bestFit;
        int cluster; // 0: none
    } cases[] = {
        {128, 0, 128}, {100, 1, 128}, {100, 0, 128}, {2048, 0, 2048}, {1000, 1, 2048}, {3000, 1, 0}, {0, 1, 0},
    };
    for (auto &c : cases) {
        M_BLK_ID m = mHdrClGet(1, 0x201, c.size, c.bestFit);
        ASSERT_EQ(m != nullptr, c.cluster != 0) << c.size;
        if (m == nullptr)
            continue;
        EXPECT_EQ((int)m->pClBlk->clSize, c.cluster) << c.size;
        EXPECT_EQ(m->mFlags & M_PKTHDR, M_PKTHDR) << c.size;
        EXPECT_EQ(m->mLen, 0);
        m_freem(m);
    }
}

TEST_F(NetBuf, CopiesIntoChains)
{
    int interface = 0;
    // Blocks are filled to 2048 bytes before the next is taken: 5000 becomes 2048 + 2048 + 904,
    // and 2049 leaves a single byte for the second block.
    struct {
        int length;
        std::vector<int> links; // the length of each block
    } cases[] = {
        {1, {1}}, {2048, {2048}}, {2049, {2048, 1}}, {5000, {2048, 2048, 904}}, {64 * 2048, std::vector<int>(64, 2048)},
    };
    for (auto &c : cases) {
        std::string data = pattern(c.length);
        M_BLK_ID chain = bcopy_to_mbufs(data.data(), c.length, 7, &interface, 2);
        ASSERT_NE(chain, nullptr) << c.length;
        std::vector<int> links;
        for (M_BLK_ID m = chain; m != nullptr; m = m->mNext) {
            links.push_back(m->mLen);
            // Just the first block carries the packet header flag, and the total length and
            // receiving interface are read from that block.
            EXPECT_EQ(m->mFlags & M_PKTHDR, m == chain ? M_PKTHDR : 0) << c.length;
        }
        EXPECT_EQ(links, c.links) << c.length;
        EXPECT_EQ(chain->pktLen, c.length);
        EXPECT_EQ(chain->rcvif, &interface);
        std::string copy((size_t)c.length, '\0');
        EXPECT_EQ(netMblkToBufCopy(chain, copy.data(), nullptr), c.length);
        EXPECT_EQ(copy, data) << c.length;
        m_freem(chain);
    }
    EXPECT_EQ(bcopy_to_mbufs(nullptr, 10, 0, nullptr, 1), nullptr);
    EXPECT_EQ(bcopy_to_mbufs("x", 0, 0, nullptr, 1), nullptr);
    EXPECT_EQ(bcopy_to_mbufs("x", -5, 0, nullptr, 1), nullptr);
}

TEST_F(NetBuf, ACopyThatDoesNotFit)
{
    // The data pool has 128 clusters of 2048 bytes. With 127 held, a copy of 4096 bytes gets one
    // cluster, places 2048 bytes and then fails.
    struct {
        int held; // 2048-byte clusters taken before the copy
        int length;
        int copied; // what fitted before the pool ran dry
    } cases[] = {
        {0, 129 * 2048, 128 * 2048},
        {127, 4096, 2048},
        {128, 2048, 0},
        {128, 2049, 0},
    };
    for (auto &c : cases) {
        std::vector<M_BLK_ID> held;
        for (int k = 0; k < c.held; k++)
            held.push_back(mHdrClGet(1, 1, 2048, 0));
        // The count is taken after the held clusters are out, so an equal count later means that
        // the failed copy returned what it had taken.
        Out before = out(_pNetDpool);
        std::string data = pattern(c.length);
        Reports reports;
        errno = 0;
        EXPECT_EQ(bcopy_to_mbufs(data.data(), c.length, 0, nullptr, 1), nullptr) << c.length;
        char want[80];
        snprintf(want, sizeof want, "bcopy_to_mbufs: %d of %d bytes, no buffers", c.copied, c.length);
        EXPECT_NE(reports.text().find(want), std::string::npos) << want;
        EXPECT_EQ(errno, ENOBUFS);
        EXPECT_EQ(out(_pNetDpool), before) << "the partial chain went back";
        for (M_BLK_ID m : held)
            m_freem(m);
    }
}

} // namespace
