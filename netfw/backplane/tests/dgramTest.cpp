// Datagram channels over the whole host path: "/dev/vude" descriptors on "pmlRequest.0",
// "pmlTrap.0", "xipctrl.0" and "xipdg%02X.0", the IIO manager and "tBpTask", the transport
// and the formatter, which maps the channels, lends credits, sends datagrams and answers the
// card's. Every test leaves the card quiet: packets, datagram buffers, Irps and events back.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardFixture.h"
#include "zbufLib.h"

namespace {

using namespace card;

enum : uint16_t { kPml = 128, kCtrl = 10, kData = 0x20, kBig = 0x24 };

// A datagram header of the printer, as the tables below give it.
formatter::Header dgHeader(uint8_t type, uint8_t code, uint16_t subtype, uint16_t channel, uint32_t length,
                           uint32_t capacity, uint8_t parameter = 0)
{
    formatter::Header h;
    h.bytes[4] = type;
    h.bytes[6] = parameter;
    h.bytes[7] = code;
    h.setWord(12, length);
    h.setWord(16, capacity);
    h.setHalf(22, channel);
    h.setHalf(24, subtype);
    return h;
}

// The header that came back at an address of the printer (waits for it).
bool backAt(uint16_t channel, uint32_t address, Received *out, size_t nth = 0)
{
    size_t seen = 0;
    return waitFor([&] {
        for (const Received &r : peer->datagramHeaders(channel))
            if (r.header.address() == address && seen++ == nth) {
                *out = r;
                return true;
            }
        seen = 0;
        return false;
    });
}

// Reads one datagram from a plain descriptor; "" on time-out.
std::string readDatagram(int fd, int ms = 3000)
{
    if (!ready(fd, false, ms))
        return "";
    std::vector<char> b(9000);
    ssize_t n = zvk_read(fd, b.data(), b.size());
    return n > 0 ? std::string(b.data(), (size_t)n) : std::string();
}

// Receives one datagram from a zero-copy descriptor and keeps or deletes its chain.
std::string recvDatagram(int fd, ZBUF_ID *keep = nullptr, int ms = 3000)
{
    if (!ready(fd, false, ms))
        return "";
    uint32_t length = 0;
    ZBUF_ID z = (ZBUF_ID)(uintptr_t)zvk_ioctl(fd, 5377, &length);
    if (z == nullptr || length == 0xFFFFFFFFu)
        return "";
    std::string out(length, 0);
    if (length > 0) {
        EXPECT_EQ(zbufExtractCopy(z, nullptr, 0, &out[0], (int)length), (int)length);
    }
    if (keep != nullptr)
        *keep = z;
    else
        zbufDelete(z);
    return out;
}

// A zero-copy send of data in two segments.
int sendZbuf(int fd, const std::string &data)
{
    ZBUF_ID z = zbufCreate();
    size_t half = data.size() / 2;
    if (half > 0)
        zbufInsertCopy(z, nullptr, 0, data.data(), (int)half);
    zbufInsertCopy(z, nullptr, ZBUF_END, data.data() + half, (int)(data.size() - half));
    uint32_t args[2] = {(uint32_t)(uintptr_t)z, (uint32_t)data.size()};
    int rc = zvk_ioctl(fd, 1280, args);
    if (rc < 0)
        zbufDelete(z);
    return rc;
}

int creditsHeld()
{
    int n = 0;
    taskLock();
    for (int k = 0; k < kIioDgramSlots; k++)
        if (DgramChannel *c = IioMgrPtr->dgramMap()->slot(k))
            n += c->credits.count;
    taskUnlock();
    return n;
}

DgramChannel *channel(uint32_t handlerId) { return IioMgrPtr->dgramMap()->findChannel(handlerId); }

// The PML printer of these tests: every request is answered "reply:" + the request, at once.
void echoPml()
{
    peer->onDatagram = [](Formatter &f, const Received &r) {
        if (r.header.channel() == kPml && r.header.type() == 5)
            f.replyDatagram(r, ("reply:" + bytes(r)).data(), (uint32_t)r.data.size() + 6);
    };
}

class Datagrams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(bringUp(Formatter::Options()));
        // The socket offload's channels, mapped as it asks for them (after the registration).
        bool ok = false;
        EXPECT_EQ(peer->mapDatagramChannel(kCtrl, 24, 1460, &ok).size(), 1u);
        EXPECT_EQ(peer->mapDatagramChannel(kData, 24, 1460, &ok).size(), 1u);
        EXPECT_EQ(peer->mapDatagramChannel(kBig, 24, 8192, &ok).size(), 1u);
        ASSERT_TRUE(waitFor([] { return vude->isRegistered("xipdg24.0"); }));
    }
    void SetUp() override
    {
        peer->onDatagram = nullptr;
        peer->clearReceived();
    }
    void TearDown() override
    {
        peer->onDatagram = nullptr;
        Holdings h;
        EXPECT_TRUE(quiet(&h)) << h.text();
    }
    // Takes every credit and unread data packet back from the card, as the printer's reclaim
    // does, then lends the PML request channel its credit again.
    void reclaimAll()
    {
        // What was posted is in the manager's hands first: a packet still on its way to it
        // would come after the reclaim and stay.
        Holdings h;
        ASSERT_TRUE(waitFor([&] {
            h = holdings();
            return peer->headersTaken() && h.dmaBusy == 0 && h.packetsOut == h.manager.packets &&
                   h.manager.pendingDatagramReads == 0;
        })) << h.text();
        for (uint8_t parameter : {5, 4}) {
            bool answered = false;
            Received r = peer->request(8, parameter, nullptr, 0, 0, 0, 0, &answered);
            ASSERT_TRUE(answered) << "reclaim " << (int)parameter;
            ASSERT_EQ(r.header.bytes[5], 0);
        }
        // Posted once the queue to the card has room (the card may not have read it yet).
        ASSERT_TRUE(waitFor([] { return peer->lendCredit(kPml, 8192) != 0; }));
        int credits = -1;
        ASSERT_TRUE(waitFor([&] { return (credits = channel(0x83000080u)->credits.count) == 1; }))
            << credits << " credits on the PML request channel; " << holdings().text();
    }
};

// ---------------------------------------------------------------- mapping

TEST_F(Datagrams, MappingCreatesTheChannelsItCan)
{
    // Made at bring-up: the PML pair, 8192 bytes, one header each.
    for (const char *name : {"pmlRequest.0", "pmlTrap.0", "xipctrl.0", "xipdg20.0"})
        EXPECT_TRUE(vude->isRegistered(name)) << name;
    struct Case {
        uint16_t requested, minSize, maxSize;
        int entries;
        uint16_t headers, size;
    } cases[] = {
        {0x21, 24, 9000, 1, 3, 8192}, // clamped to 8192
        {0x22, 24, 20, 0, 0, 0}, // below 24
        {0x23, 100, 50, 0, 0, 0}, // minimum above maximum
        {0x22, 24, 24, 1, 3, 24},     {0x51, 24, 1000, 0, 0, 0}, // no such channel
        {9, 24, 1000, 0, 0, 0},       {0x21, 24, 1000, 0, 0, 0}, // mapped already
        {0, 24, 8192, 0, 0, 0}, // the PML pair exists
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested * 1000 + c.maxSize);
        int buffers = TransportPtr->getDgramPool().freeCount();
        bool ok = false;
        std::vector<Formatter::Mapped> m = peer->mapDatagramChannel(c.requested, c.minSize, c.maxSize, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ((int)m.size(), c.entries);
        if (c.entries == 0) {
            EXPECT_EQ(TransportPtr->getDgramPool().freeCount(), buffers);
            continue;
        }
        EXPECT_EQ(m[0].channel, c.requested);
        EXPECT_EQ(m[0].headers, c.headers);
        EXPECT_EQ(m[0].size, c.size);
        EXPECT_EQ(TransportPtr->getDgramPool().freeCount(), buffers + c.headers) << "a buffer for each header";
        char name[16];
        snprintf(name, sizeof name, "xipdg%02X.0", (unsigned)c.requested);
        bool found = false;
        for (const Vude::Registration &r : vude->registrations())
            if (r.name == name) {
                found = true;
                EXPECT_EQ(r.maxWrite, c.size);
                EXPECT_FALSE(r.activateNext);
            }
        EXPECT_TRUE(found) << name << ": registered as it was mapped";
    }
    int fd = openJob("xipdg22.0");
    EXPECT_EQ(zvk_ioctl(fd, 8705, 0), 24);
    EXPECT_EQ(zvk_close(fd), 0);
}

// ---------------------------------------------------------------- PML

TEST_F(Datagrams, PmlRequestAndItsReply)
{
    echoPml();
    int fd = openJob("pmlRequest.0");
    for (int code : {8705, 8707, 8709})
        EXPECT_EQ(zvk_ioctl(fd, code, 0), 8192) << code;
    for (int k = 0; k < 3; k++) {
        std::string request = "get " + std::to_string(k) + pattern(40 * k, k);
        ASSERT_EQ(zvk_write(fd, request.data(), request.size()), (ssize_t)request.size());
        EXPECT_EQ(readDatagram(fd), "reply:" + request);
        std::vector<Received> sent = peer->datagrams(kPml);
        ASSERT_EQ(sent.size(), (size_t)k + 1);
        EXPECT_EQ(bytes(sent[k]), request);
        EXPECT_EQ(sent[k].header.type(), 5);
        EXPECT_EQ(sent[k].header.half(24), 1) << "sent in a credit of subtype 1";
    }
    EXPECT_EQ(zvk_close(fd), 0);
}

// One request in flight: a second write waits until the first one's reply came.
TEST_F(Datagrams, SecondPmlWriteWaitsForTheReply)
{
    std::mutex lock;
    std::vector<Received> held;
    peer->onDatagram = [&](Formatter &, const Received &r) {
        std::lock_guard<std::mutex> hold(lock);
        held.push_back(r);
    };
    auto reply = [&](size_t k, const std::string &text) {
        std::lock_guard<std::mutex> hold(lock);
        return peer->replyDatagram(held.at(k), text.data(), (uint32_t)text.size());
    };
    int fd = openJob("pmlRequest.0");
    ASSERT_EQ(zvk_write(fd, "first", 5), 5);
    ASSERT_TRUE(peer->waitDatagrams(kPml, 1, 3000));
    // A buffer for the second request is there, yet it waits for the first one's reply.
    uint32_t spare = peer->lendCredit(kPml, 8192);
    ASSERT_TRUE(waitFor([] { return channel(0x83000080u)->credits.count == 1; }));
    ASSERT_EQ(zvk_write(fd, "second", 6), 6);
    ASSERT_TRUE(waitFor([] { return channel(0x83000080u)->writeIrps.count == 1; }));
    EXPECT_EQ(peer->datagrams(kPml).size(), 1u);
    EXPECT_FALSE(ready(fd, false, 50)) << "no reply yet";
    // The reply lets the second request go; the application wrote instead of waiting for the
    // reply, so that reply reaches no reader.
    ASSERT_TRUE(reply(0, "answer-1"));
    ASSERT_TRUE(peer->waitDatagrams(kPml, 2, 3000));
    EXPECT_EQ(bytes(peer->datagrams(kPml)[1]), "second");
    EXPECT_EQ(peer->datagrams(kPml)[1].header.address(), spare);
    EXPECT_FALSE(ready(fd, false, 50));
    ASSERT_TRUE(reply(1, "answer-2"));
    EXPECT_EQ(readDatagram(fd), "answer-2");
    EXPECT_EQ(zvk_close(fd), 0);
    reclaimAll();
}

// A reply nobody asked for does not leave the channel one reply behind for good.
TEST_F(Datagrams, StrayReplyDoesNotMuteTheChannel)
{
    echoPml();
    int fd = openJob("pmlRequest.0");
    ASSERT_EQ(zvk_write(fd, "one", 3), 3);
    EXPECT_EQ(readDatagram(fd), "reply:one");
    uint32_t stray = peer->sendDatagram(kPml, "stray", 5, 3);
    ASSERT_NE(stray, 0u);
    EXPECT_EQ(readDatagram(fd), "stray") << "the application waits for a reply";
    for (const char *request : {"two", "three"}) {
        ASSERT_EQ(zvk_write(fd, request, strlen(request)), (ssize_t)strlen(request));
        EXPECT_EQ(readDatagram(fd), std::string("reply:") + request);
    }
    EXPECT_EQ(static_cast<PmlRequestDgramChannel *>(channel(0x83000080u))->outstandingSends, 0u);
    EXPECT_EQ(zvk_close(fd), 0);
}

TEST_F(Datagrams, TrapsAndTheirAnswers)
{
    for (int zeroCopy : {0, 1}) {
        SCOPED_TRACE(zeroCopy);
        peer->clearReceived();
        int fd = openJob("pmlTrap.0", zeroCopy ? 0x10 : 0);
        std::string trap = "trap " + pattern(50, 3 + zeroCopy);
        uint32_t at = peer->sendDatagram(kPml, trap.data(), (uint32_t)trap.size());
        ASSERT_NE(at, 0u);
        EXPECT_EQ(zeroCopy ? recvDatagram(fd) : readDatagram(fd), trap);
        const char answer[2] = {(char)0x87, (char)(1 + zeroCopy)};
        if (zeroCopy)
            ASSERT_EQ(sendZbuf(fd, std::string(answer, 2)), 2);
        else
            ASSERT_EQ(zvk_write(fd, answer, 2), 2);
        Received r;
        ASSERT_TRUE(backAt(kPml, at, &r)) << "the answer goes in the trap's own buffer";
        EXPECT_EQ(r.header.type(), 4);
        EXPECT_EQ(r.header.bytes[7], 1);
        EXPECT_EQ(r.header.half(24), 3);
        EXPECT_EQ(bytes(r), std::string(answer, 2));
        EXPECT_EQ(zvk_close(fd), 0);
    }
}

// ---------------------------------------------------------------- the socket offload's channels

TEST_F(Datagrams, OffloadDatagramsBothWaysPlainAndZeroCopy)
{
    struct Case {
        const char *name;
        uint16_t number;
        bool zeroCopy;
    } cases[] = {{"xipctrl.0", kCtrl, false},
                 {"xipctrl.0", kCtrl, true},
                 {"xipdg20.0", kData, false},
                 {"xipdg20.0", kData, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.zeroCopy ? " zero-copy" : " plain"));
        peer->clearReceived();
        int fd = openJob(c.name, c.zeroCopy ? 0x10 : 0);
        uint32_t credit = peer->lendCredit(c.number, 1460);
        for (int k = 0; k < 3; k++) {
            std::string in = pattern(100 + 600 * k, k + c.number);
            uint32_t at = peer->sendDatagram(c.number, in.data(), (uint32_t)in.size());
            EXPECT_EQ(c.zeroCopy ? recvDatagram(fd) : readDatagram(fd), in);
            Received back;
            ASSERT_TRUE(backAt(c.number, at, &back)) << "the printer's buffer back once read";
            EXPECT_EQ(back.header.type(), 4);
            EXPECT_EQ(back.header.length(), 0u);
            EXPECT_EQ(back.header.bytes[5], 0);
            EXPECT_EQ(back.header.word(24), 0u);

            std::string out = pattern(1460 - 500 * k, 40 + k);
            ASSERT_EQ(c.zeroCopy ? sendZbuf(fd, out) : (int)zvk_write(fd, out.data(), out.size()), (int)out.size());
            ASSERT_TRUE(peer->waitDatagrams(c.number, (size_t)k + 1, 3000));
            Received sent = peer->datagrams(c.number)[k];
            EXPECT_EQ(bytes(sent), out);
            EXPECT_EQ(sent.header.type(), 5);
            EXPECT_EQ(sent.header.half(24), 1);
            EXPECT_EQ(sent.header.address(), credit);
            peer->replyDatagram(sent, nullptr, 0, 0); // the printer lends the buffer again
            ASSERT_TRUE(
                waitFor([&] { return channel(c.number == kCtrl ? 0x8100000Au : 0x82000020u)->credits.count == 1; }));
        }
        EXPECT_EQ(zvk_close(fd), 0);
        reclaimAll();
    }
}

// A datagram is whole or not at all: a write larger than the printer's buffer is dropped
// (nothing reaches the printer) and the buffer waits for the next datagram.
TEST_F(Datagrams, WriteLargerThanThePrintersBufferIsDropped)
{
    for (int zeroCopy : {0, 1}) {
        SCOPED_TRACE(zeroCopy);
        peer->clearReceived();
        int fd = openJob("xipdg20.0");
        uint32_t credit = peer->lendCredit(kData, 100);
        ASSERT_TRUE(waitFor([] { return channel(0x82000020u)->credits.count == 1; }));
        uint32_t dropped = IioMgrPtr->datagramsDropped;
        std::string large = pattern(101, 5), small = pattern(100, 6);
        ASSERT_EQ(zeroCopy ? sendZbuf(fd, large) : (int)zvk_write(fd, large.data(), large.size()), 101);
        ASSERT_TRUE(waitFor([&] { return IioMgrPtr->datagramsDropped == dropped + 1; }));
        EXPECT_TRUE(peer->datagrams(kData).empty());
        ASSERT_EQ(zeroCopy ? sendZbuf(fd, small) : (int)zvk_write(fd, small.data(), small.size()), 100);
        ASSERT_TRUE(peer->waitDatagrams(kData, 1, 3000));
        EXPECT_EQ(bytes(peer->datagrams(kData)[0]), small);
        EXPECT_EQ(peer->datagrams(kData)[0].header.address(), credit);
        EXPECT_EQ(zvk_close(fd), 0);
    }
}

// The printer's packets the card does not take come back at once, byte for byte as listed.
TEST_F(Datagrams, PacketsTheCardRefusesComeBack)
{
    struct Case {
        const char *what;
        formatter::Header h;
        uint8_t status;
    } cases[] = {
        {"9000 bytes on an 8192-byte channel", dgHeader(4, 1, 1, kBig, 9000, 9000), 1},
        {"more than the printer's own buffer holds", dgHeader(4, 1, 1, kBig, 100, 50), 1},
        {"request code 2 with data", dgHeader(4, 2, 1, kBig, 10, 10), 1},
        {"parameter 1", dgHeader(4, 1, 1, kBig, 10, 10, 1), 1},
        {"subtype 2 with data", dgHeader(4, 1, 2, kBig, 10, 10), 1},
        {"a channel that is not mapped", dgHeader(4, 1, 1, 0x25, 10, 10), 1},
        {"channel 99", dgHeader(4, 1, 1, 99, 10, 10), 1},
        {"type 5 with request code 3", dgHeader(5, 3, 0, kBig, 0, 100), 1},
        {"subtype 5", dgHeader(5, 1, 5, kBig, 0, 100), 0},
        {"data of subtype 0", dgHeader(4, 1, 0, kBig, 10, 10), 0},
        {"a type 5 on the trap channel", dgHeader(5, 2, 0, kPml, 0, 100), 99}, // a credit of the request channel
    };
    uint32_t tag = 0x7A000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        formatter::Header h = c.h;
        h.setWord(0, ++tag);
        uint32_t at = peer->postDatagram(h, "0123456789", 10);
        ASSERT_NE(at, 0u);
        Received r;
        if (c.status == 99) {
            ASSERT_TRUE(waitFor([] { return channel(0x83000080u)->credits.count == 2; }));
            reclaimAll();
            continue;
        }
        ASSERT_TRUE(backAt(c.h.channel(), at, &r));
        EXPECT_EQ(r.header.bytes[5], c.status);
        EXPECT_EQ(r.header.length(), 0u);
        EXPECT_EQ(r.header.type(), c.h.type());
        EXPECT_EQ(r.header.bytes[7], c.h.bytes[7]);
        EXPECT_EQ(r.header.word(16), c.h.word(16));
        EXPECT_EQ(r.header.word(0), tag) << "the tag";
    }
}

// ---------------------------------------------------------------- buffers, reclaim, close

// With every datagram buffer lent, reads wait; each buffer that comes back serves the channel
// that waited first.
TEST_F(Datagrams, AllBuffersLentReadsWait)
{
    int data = openJob("xipdg20.0", 0x10);
    int ctrl = openJob("xipctrl.0", 0x10);
    int buffers = TransportPtr->getDgramPool().freeCount();
    ASSERT_GT(buffers, 2);
    std::vector<ZBUF_ID> kept;
    for (int k = 0; k < buffers; k++) {
        std::string d = "held " + std::to_string(k);
        peer->sendDatagram(kData, d.data(), (uint32_t)d.size());
        ZBUF_ID z = nullptr;
        ASSERT_EQ(recvDatagram(data, &z), d);
        kept.push_back(z);
    }
    EXPECT_EQ(TransportPtr->getDgramPool().freeCount(), 0);
    peer->sendDatagram(kData, "waits A", 7);
    ASSERT_TRUE(waitFor([] { return IioMgrPtr->pendingDatagramReads() == 1; }));
    peer->sendDatagram(kCtrl, "waits B", 7);
    ASSERT_TRUE(waitFor([] { return IioMgrPtr->pendingDatagramReads() == 2; }));
    EXPECT_FALSE(ready(data, false, 20));
    zbufDelete(kept.back());
    kept.pop_back();
    ZBUF_ID a = nullptr;
    EXPECT_EQ(recvDatagram(data, &a), "waits A");
    kept.push_back(a);
    EXPECT_FALSE(ready(ctrl, false, 20)) << "one buffer, one channel";
    EXPECT_EQ(IioMgrPtr->pendingDatagramReads(), 1);
    zbufDelete(kept.back());
    kept.pop_back();
    EXPECT_EQ(recvDatagram(ctrl), "waits B");
    for (ZBUF_ID z : kept)
        zbufDelete(z);
    EXPECT_EQ(zvk_close(data), 0);
    EXPECT_EQ(zvk_close(ctrl), 0);
}

TEST_F(Datagrams, ReclaimTakesCreditsAndDataBack)
{
    peer->lendCredit(kCtrl, 1460);
    peer->lendCredit(kData, 1460);
    peer->lendCredit(kData, 1460);
    ASSERT_TRUE(waitFor([] { return creditsHeld() == 4; })) << "with the PML request channel's";
    // Data with no reader waits on its channel.
    uint32_t a = peer->sendDatagram(kData, "a", 1), b = peer->sendDatagram(kCtrl, "b", 1);
    ASSERT_TRUE(waitFor([] { return channel(0x82000020u)->data.count == 1 && channel(0x8100000Au)->data.count == 1; }));
    struct Case {
        uint8_t type;
        uint16_t channel;
        uint32_t address; // 0: every credit
        uint8_t status, code;
    } cases[] = {{4, kData, a, 3, 0}, {4, 0, b, 3, 0}, {5, 0, 0, 0, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type * 1000 + c.channel);
        // What the card sent before (the last case's packets) has reached the printer.
        ASSERT_TRUE(waitFor([] { return peer->headersTaken() && holdings().dmaBusy == 0; }));
        peer->clearReceived();
        int credits = creditsHeld();
        Received r = peer->request(8, c.type, nullptr, 0, 0, 0, c.channel);
        EXPECT_EQ(r.header.bytes[5], 0);
        // The answers of this reclaim (the channels may carry other traffic of the card meanwhile).
        std::vector<Received> back;
        std::string seen;
        for (uint16_t ch : {kCtrl, kData, kPml})
            for (const Received &h : peer->datagramHeaders(ch)) {
                seen += " type " + std::to_string(h.header.type()) + " at " + std::to_string(h.header.address()) +
                        " on " + std::to_string(ch) + " status " + std::to_string(h.header.bytes[5]);
                // A reader of the card may take a datagram meanwhile: that answer is not this one's.
                if (h.header.type() == c.type && (c.address == 0 || h.header.address() == c.address))
                    back.push_back(h);
            }
        if (c.address != 0) {
            ASSERT_EQ(back.size(), 1u) << seen;
            EXPECT_EQ(back[0].header.address(), c.address);
        } else {
            EXPECT_EQ((int)back.size(), credits) << "every credit of every channel";
            EXPECT_EQ(creditsHeld(), 0);
        }
        for (const Received &h : back) {
            EXPECT_EQ(h.header.type(), c.type);
            EXPECT_EQ(h.header.bytes[5], c.status);
            EXPECT_EQ(h.header.bytes[7], c.code);
            EXPECT_EQ(h.header.bytes[6], 0);
            EXPECT_EQ(h.header.half(24), 0);
            EXPECT_EQ(h.header.length(), 0u);
        }
    }
    reclaimAll();
}

// Data still queued when an application closes goes back to the printer, on every class.
TEST_F(Datagrams, CloseHandsBackUnreadData)
{
    struct Case {
        const char *name;
        uint16_t number;
    } cases[] = {{"xipdg20.0", kData}, {"pmlTrap.0", kPml}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer->clearReceived();
        int fd = openJob(c.name);
        std::vector<uint32_t> at;
        // Two go to the descriptor's posted reads; the third waits on the channel.
        for (int k = 0; k < 3; k++)
            at.push_back(peer->sendDatagram(c.number, "unread", 6));
        ASSERT_TRUE(waitFor([&] {
            DgramChannel *ch = channel(c.number == kPml ? 0x84000080u : 0x82000020u);
            return ch->data.count == 1;
        }));
        EXPECT_EQ(zvk_close(fd), 0);
        Received r;
        ASSERT_TRUE(backAt(c.number, at[2], &r)) << "the unread datagram's buffer";
        EXPECT_EQ(r.header.length(), 0u);
        EXPECT_EQ(r.header.bytes[5], 0);
        ASSERT_TRUE(waitFor([] { return TransportPtr->getDgramPool().activeCount() == 0; }));
        if (c.number == kPml)
            reclaimAll(); // the two traps read became answer credits
    }
}

TEST_F(Datagrams, ChannelIdRecords)
{
    int fd = openJob("xipctrl.0");
    struct Case {
        uint32_t idLength, answerLength;
        bool id, answer;
        int result;
        size_t copied;
    } cases[] = {{4, 8, true, true, 0, 4},
                 {8, 3, true, true, 0, 3},
                 {0, 8, true, true, 0, 0},
                 {4, 8, false, true, -1, 0},
                 {4, 8, true, false, -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idLength * 100 + c.answerLength);
        const uint8_t id[8] = {'a', 'b', '1', '2', 'c', 'd', '3', '4'};
        uint8_t answer[16];
        memset(answer, 0xEE, sizeof answer);
        VudeChannelIdRecord r = {c.idLength, c.answerLength, c.id ? id : nullptr, c.answer ? answer : nullptr};
        VudeChannelIdRecord before = r;
        EXPECT_EQ(zvk_ioctl(fd, 8716, &r), c.result);
        EXPECT_EQ(memcmp(&r, &before, sizeof r), 0) << "the record stays as it was";
        EXPECT_EQ(memcmp(answer, id, c.copied), 0);
        for (size_t k = c.copied; k < sizeof answer; k++)
            EXPECT_EQ(answer[k], 0xEE) << "nothing written past the id or the answer's room, byte " << k;
        EXPECT_EQ(zvk_ioctl(fd, 8717, &r), 0);
    }
    EXPECT_EQ(zvk_ioctl(fd, 8716, 0), -1);
    EXPECT_EQ(zvk_close(fd), 0);
}

// ---------------------------------------------------------------- random packets

// Damaged and random datagram packets (any type 4 or 5, code, parameter, subtype, channel,
// length, capacity, addresses inside and outside the printer's memory) leave the card
// serving: once the printer has taken its packets back, PML and offload datagrams go both ways.
TEST_F(Datagrams, RandomDatagramPacketsLeaveTheCardServing)
{
    uint32_t x = 4242;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    const uint16_t channels[] = {kCtrl, kData, kBig, kPml, kPml, 0, 5, 81, 200, 0xFFFF};
    int fd = openJob("xipdg20.0");
    for (int k = 0; k < 400; k++) {
        uint32_t length = next() % 4 == 0 ? next() % 10000 : next() % 300;
        formatter::Header h = dgHeader((uint8_t)(4 + next() % 2), (uint8_t)(next() % 4), (uint16_t)(next() % 7),
                                       channels[next() % (sizeof channels / sizeof channels[0])], length,
                                       next() % 3 == 0 ? next() % 10000 : length, (uint8_t)(next() % 8 == 0));
        std::string d = pattern(length < 9000 ? length : 9000, k);
        if (next() % 6 == 0) {
            h.setWord(8, next());
            while (!peer->postHeader(h))
                usleep(1000);
        } else {
            while (peer->postDatagram(h, d.data(), (uint32_t)d.size()) == 0)
                usleep(1000);
        }
        if (k % 50 == 49) {
            // The application reads what reached it and writes something.
            while (ready(fd, false, 0)) {
                char b[9000];
                zvk_read(fd, b, sizeof b);
            }
            zvk_write(fd, "from the card", 13);
        }
    }
    EXPECT_EQ(zvk_close(fd), 0);
    reclaimAll();
    ASSERT_TRUE(quiet());
    echoPml();
    peer->clearReceived();
    int pml = openJob("pmlRequest.0");
    ASSERT_EQ(zvk_write(pml, "after junk", 10), 10);
    EXPECT_EQ(readDatagram(pml), "reply:after junk");
    EXPECT_EQ(zvk_close(pml), 0);
    fd = openJob("xipdg20.0");
    peer->lendCredit(kData, 1460);
    peer->sendDatagram(kData, "in", 2);
    EXPECT_EQ(readDatagram(fd), "in");
    ASSERT_EQ(zvk_write(fd, "out", 3), 3);
    ASSERT_TRUE(peer->waitDatagrams(kData, 1, 3000));
    EXPECT_EQ(bytes(peer->datagrams(kData).back()), "out");
    EXPECT_EQ(zvk_close(fd), 0);
    reclaimAll();
}

} // namespace
