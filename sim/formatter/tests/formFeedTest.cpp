// The pages a print buffer counts: its form feeds, within the length given and nowhere else.
#include <string>

#include <gtest/gtest.h>

#include "formatter.h"

namespace {

using formatter::formFeedCount;

const uint8_t *bytesOf(const std::string &s) { return (const uint8_t *)s.data(); }

TEST(FormFeeds, CountedWithinTheBuffer)
{
    const struct {
        std::string data;
        uint32_t length, count;
    } cases[] = {
        {"", 0, 0}, // empty
        {"plain text\r\n", 12, 0}, // no page
        {"\f", 1, 1}, // one alone
        {"\fpage\f", 6, 2}, // at both ends
        {"\f\f\f", 3, 3}, // side by side
        {"\x0b\x0d\x8c\x1b", 4, 0}, // neighbours of the form feed are not pages
        {"a\f\fb", 2, 1}, // only the bytes of the length
        {"\f\f", 0, 0}, // none of them
    };
    for (const auto &c : cases)
        EXPECT_EQ(formFeedCount(bytesOf(c.data), c.length), c.count) << "length " << c.length;
}

TEST(FormFeeds, ALargeBufferCountsEachOnce)
{
    std::string data(70000, 'x');
    for (size_t at : {0u, 4095u, 4096u, 32767u, 69999u})
        data[at] = '\f';
    EXPECT_EQ(formFeedCount(bytesOf(data), (uint32_t)data.size()), 5u);
    EXPECT_EQ(formFeedCount(bytesOf(data), 69999u), 4u);
    EXPECT_EQ(formFeedCount(bytesOf(data) + 1, 4095u), 1u);
}

} // namespace
