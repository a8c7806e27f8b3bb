// The module framework's running checksum.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "mirlCrc.h"

extern "C" void crcTestSourceCreate(const char *name, const char *data, unsigned length);

namespace {

uint32_t sum(const std::string &bytes)
{
    uint32_t value = 0, count = 0;
    crcbuf(bytes.data(), (uint32_t)bytes.size(), &value, &count);
    return value;
}

TEST(Crc, KnownValues)
{
    struct {
        std::string bytes;
        uint32_t value;
    } cases[] = {
        {"abc", 0xB37F2436u},
        {std::string(1, '\0'), 0x7FFFFFFFu},
        // Two zero-index steps: the rolling index moves from entry 0 to entry 1.
        {std::string("\0\x7f", 2), 0x77073096u ^ (0x7FFFFFFFu << 8)},
        {"123456789", 0xFC9E4DC1u},
    };
    for (auto &c : cases)
        EXPECT_EQ(sum(c.bytes), c.value) << c.bytes.size() << " bytes";
}

TEST(Crc, LengthZeroDoesNothing)
{
    uint32_t value = 7, count = 3;
    EXPECT_EQ(crcbuf("x", 0, &value, &count), 1);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(count, 3u);
}

TEST(Crc, SplitCallsMatchOneCall)
{
    std::string text;
    for (int k = 0; k < 3000; k++)
        text += (char)(k * 7 % 251); // holds bytes that hit the rolling index
    uint32_t whole = sum(text);
    for (size_t cut : {size_t(1), size_t(17), size_t(1024), size_t(2999)}) {
        uint32_t value = 0, count = 0;
        ASSERT_EQ(crcbuf(text.data(), (uint32_t)cut, &value, &count), 0);
        ASSERT_EQ(crcbuf(text.data() + cut, (uint32_t)(text.size() - cut), &value, &count), 0);
        EXPECT_EQ(value, whole) << "cut at " << cut;
        EXPECT_EQ(count, text.size());
    }
}

TEST(Crc, FreshStartResetsTheRollingIndex)
{
    std::string zeros(5, '\0');
    uint32_t first = sum(zeros);
    EXPECT_EQ(sum(zeros), first) << "a new computation must start at entry 0 again";
}

TEST(Crc, DescriptorMatchesBuffer)
{
    fwStandardDescriptorsUp();
    static std::string text(20000, 'q');
    for (size_t k = 0; k < text.size(); k += 13)
        text[k] = (char)k;
    crcTestSourceCreate("/crc/source", text.data(), (unsigned)text.size());
    int fd = zvk_open("/crc/source", 0);
    ASSERT_GE(fd, 0);
    uint32_t value = 1, length = 1;
    EXPECT_EQ(crc(fd, &value, &length), 0);
    EXPECT_EQ(value, sum(text));
    EXPECT_EQ(length, text.size());
    zvk_close(fd);
    value = 5;
    length = 6;
    EXPECT_EQ(crc(fd, &value, &length), 1) << "a closed descriptor fails";
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(length, 6u);
}

} // namespace
