// tftp's packet check and ring, and the server address as the command reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TftpPacket.h"

namespace {

std::string data(UINT16 block, const std::string &bytes, UINT16 op = 3)
{
    std::string p = {(char)(op >> 8), (char)op, (char)(block >> 8), (char)block};
    return p + bytes;
}

TEST(TftpPacket, BlocksInOrderWrapAfter65535)
{
    std::vector<UINT8> ring(64);
    TFTP_RX rx;
    ASSERT_EQ(EFI_SUCCESS, TftpRxInit(&rx, ring.data(), (UINT32)ring.size()));
    rx.Expected = 65535;
    struct Step {
        std::string packet;
        EFI_STATUS want;
        UINT64 total;
    } steps[] = {
        {data(65535, "ab"), EFI_SUCCESS, 2},
        {data(65535, "ab"), EFI_SUCCESS, 2}, // a repeat is ignored
        {data(1, "zz"), EFI_SUCCESS, 2}, // not yet: block 0 comes first
        {data(0, "cd"), EFI_SUCCESS, 4},
        {data(1, "e", 4), EFI_SUCCESS, 4}, // an acknowledgement is no data
        {data(1, std::string(70, 'x')), EFI_BUFFER_TOO_SMALL, 4}, // does not fit: nothing taken
        {data(1, "e"), EFI_SUCCESS, 5},
        {std::string("\0\x08\0\0\0\0\0\0\0\x02"
                     "fg",
                     12),
         EFI_SUCCESS, 7}, // a 64-bit block number
        {std::string("\0\x03\0", 3), EFI_SUCCESS, 7},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(s.want, TftpAccept(&rx, s.packet.data(), s.packet.size()));
        EXPECT_EQ(s.total, rx.Total);
    }
    std::vector<UINT8> out(64);
    UINT32 n = TftpRingTake(&rx, out.data(), 3);
    n += TftpRingTake(&rx, out.data() + n, 64);
    EXPECT_EQ("abcdefg", std::string(out.begin(), out.begin() + n));
    EXPECT_EQ(0u, TftpRingUsed(&rx));
}

TEST(TftpPacket, RingHoldsOneByteLessThanItsSize)
{
    std::vector<UINT8> ring(9);
    TFTP_RX rx;
    ASSERT_EQ(EFI_SUCCESS, TftpRxInit(&rx, ring.data(), 9));
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, TftpAccept(&rx, data(1, std::string(9, 'a')).data(), 13));
    EXPECT_EQ(EFI_SUCCESS, TftpAccept(&rx, data(1, std::string(8, 'a')).data(), 12));
    std::vector<UINT8> out(16);
    EXPECT_EQ(5u, TftpRingTake(&rx, out.data(), 5));
    EXPECT_EQ(EFI_SUCCESS, TftpAccept(&rx, data(2, "12345").data(), 9)); // wraps inside the ring
    EXPECT_EQ(8u, TftpRingTake(&rx, out.data(), 16));
    EXPECT_EQ("aaa12345", std::string(out.begin(), out.begin() + 8));
}

TEST(TftpPacket, ServerAddress)
{
    struct Case {
        const char16_t *text;
        bool ok;
        UINT8 a[4];
    } cases[] = {
        {u"10.0.0.1", true, {10, 0, 0, 1}},  {u"10.0.0.", true, {10, 0, 0, 0}},
        {u"10.0.0.1.", true, {10, 0, 0, 1}}, {u"..1.2", true, {0, 0, 1, 2}},
        {u"10.0.0.1..", false, {}},          {u"10.0.0", false, {}},
        {u"10.0.0.256", false, {}},          {u"10.0.x.1", false, {}},
        {u"10.0.0.1.5", false, {}},          {u"", false, {}},
    };
    for (const Case &c : cases) {
        UINT8 a[4] = {9, 9, 9, 9};
        EFI_STATUS s = TftpParseIpv4((const CHAR16 *)c.text, a);
        EXPECT_EQ(c.ok, !EFI_ERROR(s)) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        if (c.ok) {
            EXPECT_EQ(0, memcmp(a, c.a, 4));
        }
    }
}

} // namespace
