// What the card holds of its resources: blocks of its heap and of its DMA pool, open
// descriptors and tasks. A test that is done has given back what it took: the card holds no
// more of any of them than before it (what the test gives back of what an earlier one took is
// no fault of it). cardBackTo says what it kept; linked in, netfw_testkit_teardown checks that
// after every test.
#ifndef CARD_HOLDINGS_H
#define CARD_HOLDINGS_H

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

struct CardHoldings {
    uint32_t heapBlocks = 0, heapBytes = 0;
    uint32_t dmaBlocks = 0, dmaBytes = 0;
    std::vector<int> descriptors; // the open ones
    std::vector<std::string> tasks; // the names of those the card spawned, sorted
};

CardHoldings cardHoldings();
// What `now` holds more of than `before`, one line for each kind; "" when nothing grew.
std::string cardHoldingsGrowth(const CardHoldings &before, const CardHoldings &now);
// The card back to what it held: looked at for up to ms of real time (a task being deleted
// ends, and gives back its blocks, a little after the call; on a loaded host, over 2 s after).
// Fails with what it kept.
testing::AssertionResult cardBackTo(const CardHoldings &before, int ms = 10000);

#endif
