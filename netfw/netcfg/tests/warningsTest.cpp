// The status warning lists: order, bound, duplicates, the clearing bands and what is published.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmLib.h"
#include "netcfgLib.h"
#include "netcfgTestSupport.h"

namespace {

constexpr uint32_t kV4 = cKeyTcpStatWarnIPv4, kV6 = cKeyTcpStatWarnIPv6;
// An unsigned key of another owner.
constexpr uint32_t kOther = 0x08770001u;
uint32_t g_other;

// Returns the record as a reader of the key gets it. Codes and texts are checked through this
// copy, not through the list behind it.
warn_node published(uint32_t key)
{
    warn_node r;
    // With the 0xEE fill, a read that writes nothing gives code 0xEEEEEEEE and cannot pass for an
    // empty record.
    memset(&r, 0xEE, sizeof r);
    dmGetStruct(key, &r, sizeof r, 0);
    return r;
}

class Warnings : public ::testing::Test {
protected:
    void SetUp() override
    {
        netcfgUp(false);
        // A static initializer runs once per process, so later tests reuse the key. A failed
        // creation stays false and fails their SetUp too.
        static bool created = dmCreateUint32(kOther, dmGetDefault, dmSetDefault, nullptr, 0, &g_other, 1) == 0;
        ASSERT_TRUE(created);
        // The lists outlive a test; code 0 empties them, so no test sees codes left by the one
        // before.
        statusClear(kV4, 0, 0);
        statusClear(kV6, 0, 0);
    }
    // Posts the codes in order; the codes published after each.
    std::vector<uint32_t> post(uint32_t key, std::vector<uint32_t> codes)
    {
        std::vector<uint32_t> seen;
        for (uint32_t c : codes) {
            EXPECT_EQ(statusWarn(key, c, 0), 0);
            seen.push_back(published(key).code);
        }
        return seen;
    }
};

TEST_F(Warnings, TheLowestCodeIsPublishedInPostingOrder)
{
    // 64 replaces 90 because it is lower; 244 is higher, so 64 stays published.
    EXPECT_EQ(post(kV4, {90, 64, 244}), (std::vector<uint32_t>{90, 64, 64}));
    EXPECT_EQ(published(kV6).code, 0u) << "the IPv6 list is a list of its own";
}

TEST_F(Warnings, AnEighthCodeIsDroppedUntilOneIsCleared)
{
    post(kV4, {20, 30, 40, 50, 60, 70, 80});
    // The return is 0 even though the list is full. Since 10 would be the lowest code, 20 still
    // being published shows the drop.
    EXPECT_EQ(statusWarn(kV4, 10, 0), 0);
    EXPECT_EQ(published(kV4).code, 20u) << "the eighth code was kept";
    statusClearRange(kV4, 20, 20, 0);
    EXPECT_EQ(published(kV4).code, 30u) << "clearing does not bring back the dropped code";
    statusWarn(kV4, 10, 0);
    EXPECT_EQ(published(kV4).code, 10u);
}

TEST_F(Warnings, ADuplicateCodeKeepsTheFirstText)
{
    statusWarnX(kV4, 66, 0, "10.1.2.3");
    statusWarnX(kV4, 66, 0, "10.9.9.9");
    EXPECT_STREQ(published(kV4).text, "10.1.2.3");
    statusClearRange(kV4, 66, 66, 0);
    EXPECT_EQ(published(kV4).code, 0u) << "one record, not two";
}

TEST_F(Warnings, ClearingBands)
{
    struct {
        uint32_t code;
        std::vector<uint32_t> kept;
    } cases[] = {
        {89, {64, 244, 250}}, // [89, 239]
        {1, {244, 250}}, // [1, 239]
        {244, {64, 89, 120}}, // [244, 255]
        {0, {}}, // everything
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.code);
        statusClear(kV4, 0, 0);
        // Refilled for each case, because the checks below empty the list as they go.
        post(kV4, {64, 89, 120, 244, 250});
        EXPECT_EQ(statusClear(kV4, c.code, 0), 0);
        // The codes must ascend, as each step clears everything below k. After a clear of 89, step
        // k = 89 removes 0 to 88 and finds 244 published, so 89 counts as gone.
        for (uint32_t k : {64u, 89u, 120u, 244u, 250u}) {
            bool kept = std::find(c.kept.begin(), c.kept.end(), k) != c.kept.end();
            // A code is there when posting it again does not publish it first after the
            // lower ones are gone: count what a clear of exactly it removes.
            statusClearRange(kV4, 0, k - 1, 0);
            EXPECT_EQ(published(kV4).code == k, kept) << k;
        }
    }
    EXPECT_EQ(statusClear(kV4, 255, 0), -1) << "above 254";
}

TEST_F(Warnings, TheLastClearPublishesAnEmptyRecord)
{
    statusWarnX(kV4, 91, 0, "auto ip");
    statusClearRange(kV4, 91, 91, 0);
    warn_node r = published(kV4);
    EXPECT_EQ(r.code, 0u);
    EXPECT_STREQ(r.text, "");
}

TEST_F(Warnings, ALongTextKeepsItsFirstThirtyCharacters)
{
    std::string forty(40, 'x');
    // The letters differ by position, so a shifted copy would show as well as a wrong length.
    for (int i = 0; i < 40; i++)
        forty[i] = (char)('a' + i % 26);
    statusWarnX(kV6, 5, 0, forty.c_str());
    EXPECT_EQ(std::string(published(kV6).text), forty.substr(0, 30));
}

TEST_F(Warnings, AnyOtherKeyTakesTheCodeItself)
{
    EXPECT_EQ(statusWarn(kOther, 136, 0), 0);
    EXPECT_EQ(u32(kOther), 136u);
    EXPECT_EQ(statusClearRange(kOther, 1, 255, 0), 0);
    EXPECT_EQ(u32(kOther), 0u);
}

TEST_F(Warnings, DhcpErrorCodes)
{
    // Runs past both edges: 84 and 89 must give 0, 85 and 88 must give 1.
    for (uint32_t c = 80; c < 95; c++)
        EXPECT_EQ(statWarnIsDhcpErrorCode(c), c >= 85 && c <= 88 ? 1 : 0) << c;
}

} // namespace
