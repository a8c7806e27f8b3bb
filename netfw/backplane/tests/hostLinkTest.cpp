// The link as the host runs it: the host registers the driver, the card's eioInit opens it
// (which starts the formatter), dmaInitHw spawns "tBpTask", and the handshake completes.
#include <unistd.h>

#include <gtest/gtest.h>

#include "bpFixture.h"
#include "zvkhost.h"

TEST(HostLink, EioInitAndTheBackplaneTask)
{
    formatter::attachToHost();
    ASSERT_EQ(formatter::hostFormatter(), nullptr);
    ASSERT_EQ(eioInit(0), 0);
    ASSERT_NE(TransportPtr, nullptr);
    ASSERT_NE(DmaMgrPtr, nullptr);
    EXPECT_GE(TransportPtr->driverHandle(), 0);
    formatter::Formatter *peer = formatter::hostFormatter();
    ASSERT_NE(peer, nullptr) << "opening /tmp/zvkbp starts the formatter";
    DmaMgrPtr->setTransPtr(TransportPtr);
    zvkhostClockSetRate(200);
    DmaMgrPtr->dmaInitHw();
    ASSERT_TRUE(peer->waitIdentified(10000));
    ZvkbpRegion *region = peer->region();
    waitReal([&] { return region->crb[kCrbCardStatus] == 1; }, 10);
    EXPECT_EQ(region->crb[kCrbCardStatus], 1u);
    // With no IIO manager yet, a lent packet is taken and its position freed.
    ASSERT_NE(peer->lendReadPacket(3, 64), 0u);
    waitReal([&] { return region->crb[kCrbCardConsumerIndex] == 1; }, 10);
    EXPECT_EQ(region->crb[kCrbCardConsumerIndex], 1u);
    // The heartbeat runs on the card's clock (here 200 times faster than real time).
    uint32_t beat = region->crb[kCrbHeartBeat];
    waitReal([&] { return region->crb[kCrbHeartBeat] >= beat + 2; }, 10);
    EXPECT_GE(region->crb[kCrbHeartBeat], beat + 2);
    zvkhostClockSetRate(1);
}
