// The card's shutdown and restart against the formatter, on the stepped clock (bpShutdown
// waits 2 seconds of the card's time first; the restarted card answers the printer once a
// second). Each leaves the backplane for good, so ctest runs each test in a process of its own.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpLib.h"
#include "cardFixture.h"
#include "vslTaskLib.h"

namespace {

using namespace card;

enum : uint16_t { kTcpip = 3, kData = 0x20, kPml = 128 };

int shutdownTask(int kind, int, int, int, int, int, int, int, int, int)
{
    bpShutdown(kind);
    return 0;
}

// Steps the card's clock a second at a time until the condition holds (at most 20 steps).
bool stepUntil(const std::function<bool()> &condition)
{
    for (int k = 0; k < 20; k++) {
        if (waitFor(condition, 0.1))
            return true;
        zvkhostClockAdvance(1, 0);
    }
    return condition();
}

std::vector<Received> requestsOf(uint8_t code)
{
    std::vector<Received> out;
    for (const Received &r : peer->cardRequests())
        if (r.header.bytes[7] == code)
            out.push_back(r);
    return out;
}

TEST(Shutdown, EverythingLentGoesBackAndTheChannelsAreGone)
{
    ASSERT_TRUE(bringUp(Formatter::Options()));
    ASSERT_EQ(peer->mapDatagramChannel(kData, 24, 1460).size(), 1u);
    ASSERT_TRUE(waitFor([] { return vude->isRegistered("xipdg20.0"); }));
    int fd = openJob("tcpip.0");
    int pml = openJob("pmlRequest.0");
    // What the card holds when it shuts down: two print buffers, the PML credit and one of the
    // socket offload's, a datagram nobody read, a menu request nobody answered, the four
    // lent packets.
    uint32_t buffers[2] = {peer->lendPrintBuffer(kTcpip, 4096), peer->lendPrintBuffer(kTcpip, 4096)};
    uint32_t credit = peer->lendCredit(kData, 1460);
    uint32_t unread = peer->sendDatagram(kData, "unread", 6);
    uint32_t menu = peer->postRequest(7, 1, "m", 1);
    ASSERT_TRUE(waitFor([] {
        StreamChannel *s = IioMgrPtr->stream(kTcpip);
        DgramChannel *c = IioMgrPtr->dgramMap()->findChannel(0x82000020u);
        return s->readPackets.count == 2 && c->credits.count == 1 && c->data.count == 1 &&
               IioMgrPtr->held().packets == 2 + 2 + 1 + 1 + 4;
    }));

    // While a shutdown is asked for, an Irp comes back at once, untouched; Irps of no family
    // or of no mapped kind are reported, not fatal, and come back the same way.
    struct Probe {
        uint32_t handlerId;
        int shutdown;
    } probes[] = {{kTcpip, 1}, {0x20000000u, 0}, {0x19000000u, 0}, {0x1F000000u, 0}};
    for (const Probe &p : probes) {
        Irp probe;
        probe.kind = cIrpWriteBuff;
        probe.status = 0x1234;
        probe.handlerId = p.handlerId;
        taskLock();
        IioMgrPtr->shutdownRequest = p.shutdown;
        Irp *back = IioMgrPtr->handleIrp(&probe);
        IioMgrPtr->shutdownRequest = 0;
        taskUnlock();
        EXPECT_EQ(back, &probe) << std::hex << p.handlerId;
        EXPECT_EQ(probe.status, 0x1234u);
    }

    peer->clearReceived();
    zvkhostClockAdvance(0, 0);
    ASSERT_NE(taskSpawn("tShutdown", 100, 0, 16384, shutdownTask, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_FALSE(waitFor([] { return !requestsOf(4).empty(); }, 0.1)) << "it waits two seconds first";
    ASSERT_TRUE(stepUntil([] { return IioMgrPtr == nullptr; }));
    EXPECT_EQ(TransportPtr, nullptr);
    EXPECT_EQ(DmaMgrPtr, nullptr);
    EXPECT_EQ(DgramMapPtr, nullptr);

    // A retrieve-CSH request in each lent packet.
    ASSERT_TRUE(waitFor([] { return requestsOf(4).size() == 4; }));
    for (const Received &r : requestsOf(4)) {
        EXPECT_EQ(r.header.bytes[5], 0);
        EXPECT_EQ(r.header.length(), 0u);
    }
    // The print buffers, untouched.
    std::vector<Received> reads = peer->printBuffers(kTcpip);
    ASSERT_EQ(reads.size(), 2u);
    for (size_t k = 0; k < 2; k++) {
        EXPECT_EQ(reads[k].header.address(), buffers[k]);
        EXPECT_EQ(reads[k].header.length(), 0u);
        EXPECT_EQ(reads[k].header.bytes[5], 0);
    }
    // The datagram packets: the credit with request code 3, the unread datagram with status 3.
    std::vector<Received> dg = peer->datagramHeaders(kData);
    ASSERT_EQ(dg.size(), 2u);
    EXPECT_EQ(dg[0].header.address(), credit);
    EXPECT_EQ(dg[0].header.bytes[7], 3);
    EXPECT_EQ(dg[1].header.address(), unread);
    EXPECT_EQ(dg[1].header.bytes[5], 3);
    std::vector<Received> pmlCredit = peer->datagramHeaders(kPml);
    ASSERT_EQ(pmlCredit.size(), 1u);
    EXPECT_EQ(pmlCredit[0].header.bytes[7], 3);
    // The menu request, unanswered.
    Received r;
    ASSERT_TRUE(peer->waitAnswer(menu, &r, 3000));
    EXPECT_EQ(r.header.bytes[5], 3);

    // Every channel is gone from the channel device; descriptors still open lost theirs.
    EXPECT_TRUE(vude->registrations().empty());
    errnoSet(0);
    EXPECT_EQ(zvk_write(fd, "x", 1), -1);
    EXPECT_EQ((uint32_t)errnoGet(), (uint32_t)S_vude_UNREGISTERED);
    EXPECT_EQ(zvk_write(pml, "x", 1), -1);
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(zvk_close(pml), 0);
    for (const char *name : {"tcpip.0", "pmlRequest.0", "xipdg20.0", "menu.0", "event", "generic"}) {
        errnoSet(0);
        EXPECT_LT(openChannel(name), 0) << name;
        EXPECT_EQ(errnoGet(), ENOENT) << name;
    }
}

TEST(Restart, ThePrinterIsAskedAndTheCardKeepsAnswering)
{
    ASSERT_TRUE(bringUp(Formatter::Options()));
    int fd = openJob("tcpip.0");
    peer->clearReceived();
    zvkhostClockAdvance(0, 0);
    ASSERT_NE(taskSpawn("tRestart", 100, 0, 16384, shutdownTask, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    ASSERT_TRUE(stepUntil([] { return !requestsOf(3).empty(); }));
    Received restart = requestsOf(3)[0];
    EXPECT_EQ(restart.header.bytes[5], 0);
    EXPECT_EQ(restart.header.bytes[6], 0);
    EXPECT_EQ(restart.header.length(), 0u);
    EXPECT_NE(IioMgrPtr, nullptr) << "the link stays up";

    // The printer's requests are still answered, once a second of the card's clock.
    uint32_t tag = peer->postRequest(3, 0, nullptr, 0, 0, 0, 8);
    Received r;
    ASSERT_TRUE(stepUntil([&] { return peer->waitAnswer(tag, &r, 1); }));
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.end()), std::string("IPP\0", 4));
    // Nothing is dispatched any more: a job's data never reaches the printer.
    peer->lendPrintBuffer(kTcpip, 4096);
    ASSERT_EQ(zvk_write(fd, "late", 4), 4);
    for (int k = 0; k < 3; k++)
        zvkhostClockAdvance(1, 0);
    EXPECT_FALSE(peer->waitPrinted(kTcpip, 1, 100));
}

} // namespace
