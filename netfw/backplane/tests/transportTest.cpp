// The transport over the driver and the formatter: handshake, requests and responses with GP
// data, queue wrap, the pending count, the bounce buffer and the made-up EOJ acknowledgement.
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "bpFixture.h"

// Drives the card's transport from both ends: headers the formatter peer queues are serviced and
// collected in iio, and packets the card sends are read back from the peer. The BackplaneLink
// tests share the fixture's region, transport, dma, iio and peer; makeLink replaces the link where
// a test sets its own queue size, and the iio lists are emptied just before. The last two tests
// ask a transport built without a driver for names, sizes and buffers. Log calls end in the
// counters below, and data store reads are answered from two globals the tests control.
static int g_fatalReports;
static int g_errorReports;
static std::string g_lastReport;

// The logging manager, as far as these tests watch it: fatal and error reports are counted
// and return.
extern "C" int lmcLog(int level, uint32_t, const char *, int, uint32_t, int, int, const char *format, ...)
{
    char text[256] = "";
    va_list args;
    va_start(args, format);
    // Cuts a long report at 255 characters and still terminates it.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (level == 16)
        g_fatalReports++;
    if (level == 8)
        g_errorReports++;
    // Kept for every level, so a test can compare the text of the latest report whether or not it
    // was counted.
    g_lastReport = text;
    return 0;
}

static uint32_t g_disableLcb;
// Any value but 0 makes the read of the key fail too, leaving the caller's variable untouched.
static int g_disableLcbRead = 0;

// The data store as far as the transport uses it: cKeyBpDisableLCB reads as the tests set it,
// every other read and every write fails.
extern "C" int dmGetUint32(uint32_t key, uint32_t *out, uint32_t)
{
    if (key != 0x880B0040u || g_disableLcbRead != 0)
        return -1;
    *out = g_disableLcb;
    return 0;
}
extern "C" int dmSetUint32(uint32_t, uint32_t, uint32_t) { return -1; }

// The link is already up when the body starts, so the test only inspects what the handshake left
// in the shared region and in the transport.
TEST_F(BackplaneLink, HandshakeSetsUpTheQueues)
{
    EXPECT_EQ(region->crb[kCrbCardStatus], 1u);
    EXPECT_EQ(region->ident[kIdentCardId], 0u);
    EXPECT_EQ(transport->getQueuePositionSize(), 32u);
    // Both sides must hold the same two base addresses, or one would look for headers where the
    // other writes none.
    EXPECT_EQ(transport->getPeripheralToCardQueueBaseAddress(), peer->p2cBase());
    EXPECT_EQ(transport->getCardToPeripheralQueueBaseAddress(), peer->c2pBase());
    EXPECT_EQ(transport->failures, 0u);
}

TEST_F(BackplaneLink, RequestWith200BytesRoundTrips)
{
    std::vector<uint8_t> data(200);
    // 7 is odd, so the 200 bytes are all different (1, 8, 15 and so on, modulo 256) and a shifted
    // or lost piece cannot pass the comparison.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7 + 1);
    ASSERT_NE(peer->sendRequest(2, data.data(), 200, 3), 0u);
    ASSERT_TRUE(serviceUntil(1));
    ASSERT_EQ(iio.copies[0].header.type, 2);
    EXPECT_EQ(iio.copies[0].gp, data);
    EXPECT_EQ(region->crb[kCrbCardConsumerIndex], 1u);

    // The card answers with the same 200 bytes, reversed, into a buffer the peripheral gave.
    Packet *p = iio.packets[0];
    // The answer goes into a fresh buffer, so the request's bytes cannot be taken for it. The
    // packet itself is reused and keeps channel 3, which is checked below.
    uint32_t reply = peer->allocate(200);
    p->header->type = 3;
    p->header->address = reply;
    p->header->length = 200;
    for (int i = 0; i < 200; i++)
        p->gpData->buffer[i] = data[199 - i];
    transport->transSendPacket(p);
    dma->servicePass();
    auto got = peer->waitReceived(1, 5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header.type(), 3);
    EXPECT_EQ(got[0].header.channel(), 3);
    ASSERT_EQ(got[0].data.size(), 200u);
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(got[0].data[i], data[199 - i]) << i;
    EXPECT_EQ(region->crb[kCrbCardProducerIndex], 1u);
    EXPECT_EQ(transport->failures, 0u);
}

TEST_F(BackplaneLink, RequestWithoutGpDataNeedsNoTransfer)
{
    ASSERT_NE(peer->sendRequest(2, nullptr, 0), 1u);
    ASSERT_TRUE(serviceUntil(1));
    // Even a request of length 0 reaches the IIO side with a GP buffer attached, only an empty
    // one.
    EXPECT_TRUE(iio.copies[0].hadGp);
    EXPECT_TRUE(iio.copies[0].gp.empty());
}

TEST_F(BackplaneLink, OversizedGpDataIsRefused)
{
    // Built by hand: byte 4 is the type, the word at 8 the address and the word at 12 the length.
    formatter::Header h;
    h.bytes[4] = 2;
    h.setWord(8, peer->allocate(600));
    h.setWord(12, 600);
    ASSERT_TRUE(peer->postHeader(h));
    // Queued behind the refused request, this packet marks the point by which the request must
    // have been dealt with.
    ASSERT_TRUE(peer->lendReadPacket(3, 16));
    ASSERT_TRUE(serviceUntil(1));
    EXPECT_EQ(iio.copies[0].header.type, 0); // only the read packet arrived
}

// Headers each way through queues of several sizes, far past the wrap.
TEST_F(BackplaneLink, QueueIndexesWrap)
{
    for (uint8_t positions : {2, 5, 32}) {
        SCOPED_TRACE(positions);
        formatter::Formatter::Options o;
        o.positions = positions;
        iio.packets.clear();
        iio.copies.clear();
        makeLink(o);
        // Three full rounds and one more: 7, 16 and 97 packets. The final index is then 1 for each
        // size, which an index stuck at 0 could not give.
        const int total = 3 * positions + 1;
        int sent = 0;
        for (int k = 0; k < total; k++) {
            ASSERT_NE(peer->lendReadPacket((uint16_t)(k % 9 + 1), 8), 0u) << k;
            ASSERT_TRUE(serviceUntil((size_t)k + 1));
            EXPECT_EQ(iio.copies[k].header.channel, k % 9 + 1);
            Packet *p = iio.packets[k];
            // Writes the sequence number into the lent buffer itself, so the check after the loop
            // proves order and content together.
            memcpy(peer->bytes(p->header->address, 4), &k, 4);
            transport->transSendPacket(p);
            sent++;
            dma->servicePass();
            // The peripheral lends the next packet once it has this one back.
            ASSERT_EQ(peer->waitReceived((size_t)k + 1, 5000).size(), (size_t)k + 1);
        }
        auto got = peer->waitReceived((size_t)total, 5000);
        ASSERT_EQ((int)got.size(), total);
        for (int k = 0; k < total; k++) {
            int v;
            memcpy(&v, got[k].data.data(), 4);
            EXPECT_EQ(v, k);
        }
        EXPECT_EQ(region->crb[kCrbCardProducerIndex], (uint32_t)(total % positions));
        EXPECT_EQ(region->crb[kCrbCardConsumerIndex], (uint32_t)(total % positions));
        // The transport's own copies of the indexes must wrap at the same place as the registers
        // checked above.
        EXPECT_EQ(transport->getTransCardProducerIndex(), total % positions);
        EXPECT_EQ(transport->getTransCardConsumerIndex(), total % positions);
        EXPECT_EQ(sent, total);
    }
}

// Peripheral producer 2 with the card's shadow consumer at 30 in 32 positions: 4 pending.
TEST_F(BackplaneLink, PendingCountAcrossTheWrap)
{
    formatter::Formatter::Options o;
    o.positions = 32;
    iio.packets.clear();
    iio.copies.clear();
    makeLink(o);
    for (int k = 0; k < 30; k++) {
        ASSERT_NE(peer->lendReadPacket(1, 4), 0u);
        ASSERT_TRUE(serviceUntil((size_t)k + 1));
    }
    EXPECT_EQ(transport->getTransCardConsumerIndex(), 30);
    for (int k = 0; k < 4; k++)
        ASSERT_NE(peer->lendReadPacket(1, 4), 0u);
    // 34 headers lent in 32 positions: 34 - 32 = 2, so the producer is now numerically behind the
    // consumer at 30.
    EXPECT_EQ(region->crb[kCrbPeripheralProducerIndex], 2u);
    EXPECT_EQ(transport->transPacketsPending(), 4u);
    // A shutdown request hides the waiting headers without dropping them: once it is cleared, all
    // four are still delivered, making 34.
    iio.shutdownRequest = 1;
    EXPECT_EQ(transport->transPacketsPending(), 0u);
    iio.shutdownRequest = 0;
    ASSERT_TRUE(serviceUntil(34));
    EXPECT_EQ(transport->transPacketsPending(), 0u);
}

// Unaligned card buffers through the 8 KB bounce buffer, up to the largest stream packet.
TEST_F(BackplaneLink, BounceBufferCarriesUnalignedTransfersWhole)
{
    // The lengths sit around the 8192 bytes of the bounce buffer: below it, exactly full, one byte
    // more, and several fillings (20000 is 8192 + 8192 + 3616). No offset is a multiple of four.
    struct Case {
        uint32_t length;
        uint32_t misalign;
    } cases[] = {{3, 1}, {8192, 2}, {8193, 3}, {20000, 1}, {65532, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // Eight spare bytes leave room for the offset of at most 3 and for a guard byte of 0xAA on
        // each side of the received data.
        std::vector<uint8_t> raw(c.length + 8), back(c.length + 8, 0xAA);
        uint8_t *card = raw.data() + c.misalign;
        uint8_t *in = back.data() + c.misalign;
        for (uint32_t i = 0; i < c.length; i++)
            card[i] = (uint8_t)(i * 13 + c.length);
        uint32_t address = peer->allocate(c.length);
        IioDmaEvent *out = dma->dmaGetEvent(card, address, c.length, nullptr, kDmaTxStreamLast, nullptr, 0);
        dma->dmaSubmitReq(out);
        // Compared straight after the submit, so the transfer has to be complete when dmaSubmitReq
        // returns.
        ASSERT_EQ(memcmp(peer->bytes(address, c.length), card, c.length), 0);
        IioDmaEvent *get = dma->dmaGetEvent(in, address, c.length, nullptr, kDmaRxStreamLast, nullptr, 0);
        dma->dmaSubmitReq(get);
        ASSERT_EQ(memcmp(in, card, c.length), 0);
        EXPECT_EQ(back[c.misalign + c.length], 0xAA) << "wrote past the caller's buffer";
        EXPECT_EQ(back[c.misalign - 1], 0xAA);
        dma->dmaServiceQs();
    }
    EXPECT_EQ(transport->failures, 0u);
}

// A read packet going back with condition 2 (end of job) while the interlock is off.
TEST_F(BackplaneLink, PhantomEndOfJobAcknowledgement)
{
    // Channel 3 with the interlock disabled has its condition cleared to 0 on the way out, but
    // only condition 2 also brings an acknowledgement. Channel 16, or an interlock left on, sends
    // condition 2 unchanged and makes up nothing.
    struct Case {
        uint16_t channel;
        uint32_t disable;
        uint8_t condition;
        bool phantom;
        uint8_t sentCondition;
    } cases[] = {
        {3, 1, 2, true, 0},
        {3, 1, 1, false, 0},
        {16, 1, 2, false, 2},
        {3, 0, 2, false, 2},
    };
    // The peer's list is not cleared between cases, so the expected count runs on.
    size_t sentSoFar = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "channel " << c.channel << " disable " << c.disable);
        g_disableLcb = c.disable;
        iio.packets.clear();
        iio.copies.clear();
        ASSERT_NE(peer->lendReadPacket(c.channel, 16), 0u);
        ASSERT_TRUE(serviceUntil(1));
        Packet *p = iio.packets[0];
        p->header->condition = c.condition;
        // Recognisable values, to show that the acknowledgement copies these fields from the
        // packet being returned.
        p->header->word0 = 0x11223344;
        p->header->word28 = 0x55667788;
        p->header->h20 = 0x99;
        transport->transSendPacket(p);
        // The acknowledgement arrives inside transSendPacket; no service pass runs in between.
        ASSERT_EQ(iio.packets.size(), c.phantom ? 2u : 1u);
        if (c.phantom) {
            const auto &ack = iio.copies[1];
            EXPECT_EQ(ack.phantom, 1u);
            EXPECT_EQ(ack.header.type, 1);
            EXPECT_EQ(ack.header.condition, 2);
            EXPECT_EQ(ack.header.channel, c.channel);
            EXPECT_EQ(ack.header.word0, 0x11223344u);
            EXPECT_EQ(ack.header.word28, 0x55667788u);
            EXPECT_EQ(ack.header.h20, 0x99);
            EXPECT_EQ(ack.header.address, 0u);
            EXPECT_EQ(ack.header.length, 0u);
            // Returned by the IIO manager, the made-up packet never reaches the peripheral.
            transport->transSendPacket(iio.packets[1]);
        }
        dma->servicePass();
        auto got = peer->waitReceived(sentSoFar + 1, 5000);
        ASSERT_EQ(got.size(), sentSoFar + 1);
        EXPECT_EQ(got.back().header.type(), 0);
        EXPECT_EQ(got.back().header.condition(), c.sentCondition);
        sentSoFar++;
        // Gives a wrongly sent extra packet 30 ms to show up before the count is compared.
        usleep(30000);
        EXPECT_EQ(peer->receivedCount(), sentSoFar);
    }
}

TEST(BackplaneFacts, ChannelsAndSizes)
{
    EioTransport t(nullptr);
    // Covers both ends of the named range, 1 and 9, and the numbers just outside it, which must
    // give null for both names.
    struct Case {
        int n;
        const char *name;
        const char *ext;
    } cases[] = {{0, nullptr, nullptr},    {1, "novell.0", "IPX/SPX"},    {3, "tcpip.0", "TCP/IP"},
                 {5, "atalk2.0", "ATALK"}, {9, "priority.0", "PRIORITY"}, {10, nullptr, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        if (c.name == nullptr) {
            EXPECT_EQ(t.getChannelName(c.n), nullptr);
            EXPECT_EQ(t.getExtChannelName(c.n), nullptr);
        } else {
            EXPECT_STREQ(t.getChannelName(c.n), c.name);
            EXPECT_STREQ(t.getExtChannelName(c.n), c.ext);
        }
    }
    EXPECT_EQ(t.getBackplaneType(), 3);
    EXPECT_EQ(t.getWriteBufferSize(), 1460u);
    EXPECT_TRUE(t.channelIsApple(4) && t.channelIsApple(5) && !t.channelIsApple(3));
    EXPECT_TRUE(t.channelIsNovell(1) && !t.channelIsNovell(2));
}

TEST(BackplanePools, WriteAndDatagramBuffers)
{
    EioTransport t(nullptr);
    uint8_t *a = t.getWriteBuffer(nullptr);
    uint8_t *b = t.getWriteBuffer(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);
    // The counter grows when a buffer is made, not when one is lent, so it stays at 2 after the
    // reuse below.
    EXPECT_EQ(t.writeBuffersMade, 2u);
    t.freeWriteBuffer(a);
    EXPECT_EQ(t.getWriteBuffer(nullptr), a) << "a returned buffer is lent again";
    EXPECT_EQ(t.writeBuffersMade, 2u);
    t.freeWriteBuffer(a);
    t.freeWriteBuffer(b);

    DgramPool &pool = t.getDgramPool();
    // The counters run on through the whole process, so the test compares against their values at
    // this point.
    int fatal = g_fatalReports, reports = g_errorReports;
    EXPECT_FALSE(pool.bufFree(a)); // nothing is lent: refused, nothing kept
    EXPECT_EQ(g_errorReports, reports + 1);
    EXPECT_EQ(g_lastReport, "Out of buffer descriptors");
    EXPECT_EQ(pool.freeCount(), 0);
    ASSERT_EQ(pool.bufCreate(2), 2);
    uint8_t *d1 = pool.bufGet(0);
    uint8_t *d2 = pool.bufGet(0);
    ASSERT_NE(d1, nullptr);
    ASSERT_NE(d2, nullptr);
    EXPECT_EQ(pool.bufGet(0), nullptr);
    EXPECT_EQ(pool.activeCount(), 2);
    // Freed through the transport, counted in the pool: both calls work on the same buffers.
    EXPECT_TRUE(t.bufFree(d1));
    EXPECT_FALSE(t.bufFree(nullptr));
    EXPECT_EQ(pool.freeCount(), 1);
    // Returned twice (while another buffer is lent): refused, the pool unchanged.
    reports = g_errorReports;
    EXPECT_FALSE(t.bufFree(d1));
    EXPECT_EQ(g_errorReports, reports + 1);
    EXPECT_EQ(pool.freeCount(), 1);
    EXPECT_EQ(pool.activeCount(), 1);
    // Only d1 is free here, as d2 is still lent, so the next request must come back empty.
    EXPECT_EQ(pool.bufGet(0), d1);
    EXPECT_EQ(pool.bufGet(0), nullptr) << "one buffer held twice would be lent twice";
    // Given back in another order than lent.
    EXPECT_TRUE(t.bufFree(d2));
    EXPECT_TRUE(t.bufFree(d1));
    EXPECT_EQ(pool.freeCount(), 2);
    EXPECT_EQ(g_fatalReports, fatal) << "none of it stops the caller";
}
