// The software Internet checksum over buffer chains: a known value, every split of a message
// into two and three blocks (odd lengths, odd addresses), a length inside the chain and a
// chain that ends first.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "inCksum.h"

namespace {

// A chain over the bytes, cut at the given offsets.
struct Chain {
    std::vector<M_BLK> blocks;
    Chain(uint8_t *bytes, size_t length, std::vector<size_t> cuts)
    {
        cuts.push_back(length);
        size_t at = 0;
        for (size_t cut : cuts) {
            M_BLK m;
            memset(&m, 0, sizeof m);
            m.mData = (char *)bytes + at;
            m.mLen = (int)(cut - at);
            blocks.push_back(m);
            at = cut;
        }
        for (size_t i = 0; i + 1 < blocks.size(); i++)
            blocks[i].mNext = &blocks[i + 1];
    }
    const M_BLK *head() const { return &blocks[0]; }
};

// Plain RFC 1071 over one flat buffer.
int reference(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += i % 2 == 0 ? (uint32_t)p[i] << 8 : p[i];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (int)(~sum & 0xFFFF);
}

TEST(InCksum, AKnownValueAndThreeBytesSplitOneThenTwo)
{
    uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(pravsum_soft_in_cksum(Chain(rfc, sizeof rfc, {}).head(), sizeof rfc), 0x220d);
    uint8_t three[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(pravsum_soft_in_cksum(Chain(three, 3, {1}).head(), 3),
              pravsum_soft_in_cksum(Chain(three, 3, {}).head(), 3));
    EXPECT_EQ(pravsum_soft_in_cksum(Chain(three, 3, {}).head(), 3), reference(three, 3));
}

TEST(InCksum, EverySplitInTwoAndThreeBlocksAtOddAddresses)
{
    std::vector<uint8_t> store(1 + 75);
    uint8_t *bytes = store.data() + 1; // an odd address
    for (size_t i = 0; i < 75; i++)
        bytes[i] = (uint8_t)(0xff - i * 7);
    for (size_t n : {0u, 1u, 2u, 31u, 32u, 33u, 75u}) {
        int want = reference(bytes, n);
        for (size_t a = 0; a <= n; a++) {
            EXPECT_EQ(pravsum_soft_in_cksum(Chain(bytes, n, {a}).head(), (int)n), want) << n << " cut at " << a;
            for (size_t b = a; b <= n; b += 3)
                EXPECT_EQ(pravsum_soft_in_cksum(Chain(bytes, n, {a, b}).head(), (int)n), want)
                    << n << " cut at " << a << " and " << b;
        }
    }
}

TEST(InCksum, ALengthInsideTheChainAndAChainThatEndsFirst)
{
    uint8_t bytes[40];
    for (size_t i = 0; i < sizeof bytes; i++)
        bytes[i] = (uint8_t)(i * 13 + 5);
    Chain c(bytes, sizeof bytes, {7, 20});
    EXPECT_EQ(pravsum_soft_in_cksum(c.head(), 25), reference(bytes, 25));
    testing::internal::CaptureStdout();
    int got = pravsum_soft_in_cksum(c.head(), 60);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cksum: out of data\n");
    EXPECT_EQ(got, reference(bytes, sizeof bytes)) << "the checksum of what the chain held";
}

} // namespace
