// The byte-order reader and writer: fields at any offset, each byte where its order puts it.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include "vslBytes.h"

namespace {

const uint8_t kBytes[] = {0x00, 0x81, 0x42, 0xC3, 0x14, 0xFF};

TEST(Bytes, ReadsEachOrderAtEveryOffset)
{
    struct Case {
        int at;
        uint16_t le16, be16;
        uint32_t le32, be32;
    } cases[] = {
        {0, 0x8100, 0x0081, 0xC3428100u, 0x008142C3u},
        {1, 0x4281, 0x8142, 0x14C34281u, 0x8142C314u},
        {2, 0xC342, 0x42C3, 0xFF14C342u, 0x42C314FFu},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(getLe16(kBytes + c.at), c.le16) << c.at;
        EXPECT_EQ(getBe16(kBytes + c.at), c.be16) << c.at;
        EXPECT_EQ(getLe32(kBytes + c.at), c.le32) << c.at;
        EXPECT_EQ(getBe32(kBytes + c.at), c.be32) << c.at;
    }
}

TEST(Bytes, WritesOnlyItsOwnBytesAndReadsBack)
{
    struct Case {
        void (*put)(void *, uint32_t);
        uint32_t (*get)(const void *);
        int width;
        uint32_t value;
        uint8_t expect[4];
    } cases[] = {
        {putLe16, [](const void *p) -> uint32_t { return getLe16(p); }, 2, 0xBEEF, {0xEF, 0xBE}},
        {putBe16, [](const void *p) -> uint32_t { return getBe16(p); }, 2, 0xBEEF, {0xBE, 0xEF}},
        {putLe32, getLe32, 4, 0x8BADF00Du, {0x0D, 0xF0, 0xAD, 0x8B}},
        {putBe32, getBe32, 4, 0x8BADF00Du, {0x8B, 0xAD, 0xF0, 0x0D}},
    };
    for (const Case &c : cases) {
        uint8_t buffer[8];
        memset(buffer, 0x5A, sizeof buffer);
        c.put(buffer + 1, c.value);
        EXPECT_EQ(memcmp(buffer + 1, c.expect, (size_t)c.width), 0) << c.width << " " << std::hex << c.value;
        EXPECT_EQ(buffer[0], 0x5A);
        EXPECT_EQ(buffer[1 + c.width], 0x5A);
        EXPECT_EQ(c.get(buffer + 1), c.value);
    }
}

} // namespace
