// Channel names from their id bytes, and the socket-option numbering between the message and
// the card's stack.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include "xip2Fd.h"

namespace {

uint32_t be(uint32_t v) { return __builtin_bswap32(v); }

TEST(Xip2Names, ChannelNamesByIdLength)
{
    struct Case {
        std::vector<uint8_t> id;
        unsigned suffix;
        const char *prefix;
        const char *name; // null: refused
    } cases[] = {
        {{0x00, 0x1A}, 3, XIP2_STREAM_CHANNEL, "/dev/vude/xipst1A.3"},
        {{0x12, 0x34}, 0x1F, XIP2_DGRAM_CHANNEL, "/dev/vude/xipdg1234.1F"},
        {{0x00, 0x00, 0x00, 0x07}, 2, XIP2_STREAM_CHANNEL, "/dev/vude/xipst0007.2"},
        {{0xDE, 0xAD, 0xBE, 0xEF}, 0, XIP2_DGRAM_CHANNEL, "/dev/vude/xipdgDEADBEEF.0"},
        {{0x0B}, 1, XIP2_STREAM_CHANNEL, "/dev/vude/xipstB.1"},
        {{0x01, 0x02, 0x03}, 1, XIP2_STREAM_CHANNEL, nullptr},
        {{}, 1, XIP2_STREAM_CHANNEL, nullptr},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 1, XIP2_STREAM_CHANNEL, nullptr},
    };
    for (const Case &c : cases) {
        char out[64] = "untouched";
        int r = FormatDevStr(out, sizeof out, c.prefix, c.id.data(), (int)c.id.size(), c.suffix);
        if (c.name == nullptr) {
            EXPECT_EQ(r, -1) << c.id.size();
            EXPECT_STREQ(out, "") << "a refused name is never the name of another channel";
        } else {
            EXPECT_EQ(r, (int)c.id.size());
            EXPECT_STREQ(out, c.name);
        }
    }
    // A name that does not fit is refused, not cut.
    char small[12];
    uint8_t id[2] = {0, 0x1A};
    EXPECT_EQ(FormatDevStr(small, sizeof small, XIP2_STREAM_CHANNEL, id, 2, 3), -1);
    EXPECT_STREQ(small, "");
}

TEST(Xip2Names, TheOptionMap)
{
    struct Case {
        uint32_t netLevel, netOption, hostLevel, hostOption;
        bool valueConverted;
    } mapped[] = {
        {0, 0, 0xFFFF, 32, true}, {0, 1, 0xFFFF, 4, true}, {0, 2, 0xFFFF, 0x1002, true}, {0, 3, 0xFFFF, 0x1001, true},
        {6, 1, 6, 1, true},       {41, 4, 41, 4, true},    {41, 9, 41, 9, true},         {41, 10, 41, 10, true},
        {41, 11, 41, 11, true},   {41, 12, 41, 12, true},  {41, 13, 41, 13, true},       {41, 27, 41, 27, true},
        {100, 9, 0, 9, false},    {100, 10, 0, 10, false}, {100, 11, 0, 11, false},      {100, 12, 0, 12, false},
        {100, 13, 0, 13, false},
    };
    for (const Case &c : mapped) {
        SCOPED_TRACE(testing::Message() << c.netLevel << "/" << c.netOption);
        Xip2SockOptRecord r = {be(c.netLevel), be(c.netOption), be(4), be(0x01020304)};
        ASSERT_EQ(Xip2SODirect::MapToHost(kXip2MibOidCodes, &r), 0);
        EXPECT_EQ(r.level, c.hostLevel);
        EXPECT_EQ(r.option, c.hostOption);
        EXPECT_EQ(r.length, 4u);
        EXPECT_EQ(r.value, c.valueConverted ? 0x01020304u : be(0x01020304));
        ASSERT_EQ(Xip2SODirect::MapToNet(kXip2MibOidCodes, &r), 0);
        EXPECT_EQ(r.level, be(c.netLevel));
        EXPECT_EQ(r.option, be(c.netOption));
        EXPECT_EQ(r.length, be(4));
        EXPECT_EQ(r.value, be(0x01020304));
    }
    // Pairs the map does not hold are refused and left as they were.
    for (auto [level, option] :
         {std::pair<uint32_t, uint32_t>{0, 4}, {6, 2}, {41, 5}, {100, 8}, {0xFFFF, 32}, {1, 1}}) {
        Xip2SockOptRecord r = {be(level), be(option), be(4), 7}, before = r;
        EXPECT_EQ(Xip2SODirect::MapToHost(kXip2MibOidCodes, &r), -1) << level << "/" << option;
        EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
    }
    Xip2SockOptRecord host = {0, 1, 4, 0};
    EXPECT_EQ(Xip2SODirect::MapToNet(kXip2MibOidCodes, &host), -1) << "host 0/1 has no message form";
    // Code 28 converts the first three words and maps nothing.
    Xip2SockOptRecord r = {be(100), be(77), be(8), 0x11223344};
    ASSERT_EQ(Xip2SODirect::MapToHost(kXip2OptConvertOnly, &r), 0);
    EXPECT_EQ(r.level, 100u);
    EXPECT_EQ(r.option, 77u);
    EXPECT_EQ(r.length, 8u);
    EXPECT_EQ(r.value, 0x11223344u);
}

} // namespace
