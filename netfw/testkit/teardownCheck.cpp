// Linked into a test binary: after each test the card holds what it held before the test (its
// heap and DMA pool blocks, descriptors and tasks); a test that kept some fails with them.
#include <gtest/gtest.h>

#include "cardHoldings.h"

namespace {

class TeardownCheck : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo &) override { before_ = cardHoldings(); }
    // Called before the result printer's (end events go to the listeners last to first), so
    // the test is reported failed.
    void OnTestEnd(const testing::TestInfo &) override { EXPECT_TRUE(cardBackTo(before_)); }

private:
    CardHoldings before_;
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new TeardownCheck);
    return true;
}();

} // namespace
