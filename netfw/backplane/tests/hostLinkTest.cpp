// The link as the host runs it: the host registers the driver, the card's eioInit opens it
// (which starts the formatter), dmaInitHw spawns "tBpTask", and the handshake completes. The
// card's clock is held and stepped: the waits of the bring-up (the driver's look for the
// printer, the transport's for the printer's sight of the card, the backplane task's take)
// run on it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "bpFixture.h"
#include "steppedClock.h"
#include "zvkhost.h"

TEST(HostLink, EioInitAndTheBackplaneTask)
{
    HeldClock held;
    formatter::attachToHost();
    ASSERT_EQ(formatter::hostFormatter(), nullptr);
    ASSERT_EQ(eioInit(0), 0);
    ASSERT_NE(TransportPtr, nullptr);
    ASSERT_NE(DmaMgrPtr, nullptr);
    EXPECT_GE(TransportPtr->driverHandle(), 0);
    formatter::Formatter *peer = formatter::hostFormatter();
    ASSERT_NE(peer, nullptr) << "opening /tmp/zvkbp starts the formatter";
    DmaMgrPtr->setTransPtr(TransportPtr);
    DmaMgrPtr->dmaInitHw();
    ZvkbpRegion *region = peer->region();
    EXPECT_GE(stepUntil([&] { return peer->waitIdentified(0) && region->crb[kCrbCardStatus] == 1; }, 20000), 0);
    EXPECT_EQ(region->crb[kCrbCardStatus], 1u);
    // With no IIO manager yet, a lent packet is taken and its position freed.
    ASSERT_NE(peer->lendReadPacket(3, 64), 0u);
    EXPECT_GE(stepUntil([&] { return region->crb[kCrbCardConsumerIndex] == 1; }, 20000), 0);
    EXPECT_EQ(region->crb[kCrbCardConsumerIndex], 1u);
    // The heartbeat runs on the card's clock: two beats take at least one period of 5 s.
    uint32_t beat = region->crb[kCrbHeartBeat];
    long beating = stepUntil([&] { return region->crb[kCrbHeartBeat] >= beat + 2; }, 30000);
    EXPECT_GE(beating, 4900);
    EXPECT_GE(region->crb[kCrbHeartBeat], beat + 2);
}

// Tasks call the driver at the same time (the backplane task its queue indexes, others the
// semaphore give and the heartbeat): each call's answer is its own, never another call's.
TEST(HostLink, ConcurrentDriverCallsKeepTheirOwnAnswers)
{
    ASSERT_NE(TransportPtr, nullptr);
    const uint32_t size = TransportPtr->getQueuePositionSize();
    ASSERT_EQ(size, 32u);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop)
            TransportPtr->transIncrementHeartbeat();
    });
    uint32_t wrong = 0, calls = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (wrong == 0 && std::chrono::steady_clock::now() < end) {
        for (int k = 0; k < 1000; k++, calls++)
            if (TransportPtr->getQueuePositionSize() != size)
                wrong++;
    }
    stop = true;
    other.join();
    EXPECT_EQ(wrong, 0u) << "answers of another call in " << calls << " calls";
}
