// The offloaded endpoints end to end: the manager's task on the card's backplane over the
// formatter stand-in, the test bed opening, binding and closing endpoints on the control
// channel and relaying datagrams on a data channel, real peers (the host's sockets and nc) on
// the card's sockets in a network namespace of their own. The card's clock is stepped.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys03.h"
#include "dmKeys0B.h"
#include "dmKeys0F.h"
#include "dmKeys34.h"
#include "dmKeys50.h"
#include "cardUp.h"
#include "dmLib.h"
#include "eventually.h"
#include "fdDevices.h"
#include "formatter.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "linkBringUp.h"
#include "printed.h"
#include "steppedClock.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"
#include "vude.h"
#include "xip2Lib.h"
#include "xip2Mgr.h"
#include "xipClient.h"
#include "zbufLib.h"
#include "zvkhost.h"

namespace {

using formatter::Formatter;
using formatter::XipClient;
using Message = XipClient::Message;

Formatter *peer;

// The data channel of the datagram endpoints, and its largest datagram.
constexpr uint16_t kData = 0x20;
constexpr uint16_t kDataMax = 1500;
// The stream channel of the accepted connections, and the one of the printer that leaves the
// card's end of data unacknowledged (that channel's next job never starts).
constexpr uint16_t kStream = 0x34;
constexpr uint16_t kSilentStream = 0x35;

uint32_t g_store[8];
int g_stored;
void ensure(uint32_t key, uint32_t value)
{
    uint32_t v;
    bool address = (key >> 28) == 0xA;
    if ((address ? dmGetIpAddr(key, &v, 0) : dmGetUint32(key, &v, 0)) < 0) {
        ASSERT_LT(g_stored, 8);
        uint32_t *at = &g_store[g_stored++];
        int r = address ? dmCreateIpAddr(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, value, at, 1)
                        : dmCreateUint32(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, value, at, 1);
        ASSERT_GE(r, 0) << std::hex << key;
    }
    ASSERT_GE(address ? dmSetIpAddr(key, value, 0) : dmSetUint32(key, value, 0), 0) << std::hex << key;
}

int openDescriptors()
{
    int n = 0;
    for (int fd = 3; fd < 2048; fd++)
        if (iosFdValue(fd) != -1)
            n++;
    return n;
}

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

void put32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}

// The message form of an IPv4 address: family 2, the port, the address, 8 zero bytes, as the
// four body words that follow the address length.
std::vector<uint32_t> inet(uint16_t port, uint32_t hostOrderAddress)
{
    return {(2u << 16) | port, hostOrderAddress, 0, 0};
}

std::vector<uint32_t> cat(std::vector<uint32_t> a, const std::vector<uint32_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A host UDP socket on 127.0.0.1 and its port.
int hostUdp(uint16_t *port)
{
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, (struct sockaddr *)&a, sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, (struct sockaddr *)&a, &n);
    *port = ntohs(a.sin_port);
    return s;
}

int hostConnect(uint16_t port, uint16_t *local)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    socklen_t n = sizeof a;
    ::getsockname(s, (struct sockaddr *)&a, &n);
    *local = ntohs(a.sin_port);
    return s;
}

// What the host peer sees next (waits up to milliseconds): bytes, 0 at the end, -errno.
int peerRecv(int s, char *buffer, size_t size, int milliseconds = 10000)
{
    struct pollfd p = {s, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) != 1)
        return -ETIMEDOUT;
    ssize_t n = ::recv(s, buffer, size, 0);
    return n < 0 ? -errno : (int)n;
}

// Whether the host can bind the TCP port on 127.0.0.1 now.
bool portFree(uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::bind(s, (struct sockaddr *)&a, sizeof a) == 0;
    ::close(s);
    return ok;
}

class Endpoints : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (client != nullptr)
            return; // the card and the printer serve every suite of the fixture
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        ASSERT_EQ(utilInit(), 0);
        Formatter::Options options;
        options.bringUp = true;
        options.relendPrintBuffers = true;
        options.ackEndOfJob = true; // the channel's next job starts after the printer saw this one end
        options.offloadStreams = {kStream, kSilentStream};
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options, [] { return IioMgrPtr->registrationState() == 3; }, &peer));
        zvkhostClockAdvance(0, 0);
        client = new XipClient(*peer);
        ASSERT_TRUE(client->map(8));
        ASSERT_TRUE(client->mapData(kData, kDataMax, 32));
        // The printer's buffers for the stream data, each as the queue to the card has room.
        for (uint16_t channel : {kStream, kSilentStream})
            for (int k = 0; k < 4; k++)
                ASSERT_TRUE(eventually([&] { return peer->lendPrintBuffer(channel, 8192) != 0; }, 20000));
    }

    void SetUp() override
    {
        peer->clearReceived();
        ensure(mirlKeyTcpConfigTCPIPState, 1);
        ensure(mirlKeyTcpConfigTCPIPv6State, 0);
        ensure(cKeyNwIpxState, 0);
        ensure(mirlKeyTcpConfigIP, 0x0100007F);
        ensure(cKeySdShutdownNotice, 0);
        ensure(cKeySdShutdownAckCount, 0);
        ensure(cKeyBpState, 4);
        ensure(cKeyBpPeripheralAttributeId, 0x6001);
        descriptors = openDescriptors();
        tid = xip2SpawnTask(zeroCopy());
        ASSERT_NE(tid, -1);
        // The first indication (every family down), then IPv4 up five seconds later.
        Message first = next();
        ASSERT_EQ(first.code, 0x10);
        client->ackNewState(first);
        // Stepped until it comes: a step taken before the task arms its wait is lost.
        ASSERT_NE(stepUntil([&] { return client->messages().size() > seen; }, 60000, 500, 20), -1) << "no IPv4 up";
        Message up = next();
        ASSERT_EQ(up.code, 0x10);
        ASSERT_EQ(up.word(28), 1u) << "TCP over IPv4 up";
        client->ackNewState(up);
    }

    void TearDown() override
    {
        if (tid != 0 && tid != -1) {
            dmSetUint32(cKeySdShutdownNotice, 1, 0);
            EXPECT_TRUE(eventually([&] { return taskIdVerify(tid) != 0; }, 10000)) << "the task ended";
            EXPECT_TRUE(eventually([&] { return openDescriptors() == descriptors; }))
                << "descriptors back: " << openDescriptors() << " of " << descriptors;
            dmSetUint32(cKeySdShutdownNotice, 0, 0);
        }
        // Credits taken by the card on the data channel come back as the card sends.
        peer->clearReceived();
    }

    // The next message of the card on the control channel.
    Message next(int ms = 10000)
    {
        EXPECT_TRUE(client->waitMessages(seen + 1, ms)) << "message " << seen;
        std::vector<Message> m = client->messages();
        return m.size() > seen ? m[seen++] : Message();
    }
    // A request and its answer (the next message).
    Message ask(uint8_t code, uint32_t owner, uint32_t id, const std::vector<uint32_t> &words, uint16_t word2 = 0x5A5A)
    {
        client->send(XipClient::encode(code, word2, owner, id, words));
        return next();
    }
    // Opens an endpoint of the transport with a 2-byte channel id; its id (0 on failure).
    uint32_t open(uint32_t transport, uint32_t owner, uint16_t channel = kData)
    {
        Message a = ask(0x22, owner, 0, {transport, 2, (uint32_t)channel << 16});
        EXPECT_EQ(a.code, 0x21);
        EXPECT_EQ(a.error, 0) << "open of " << transport;
        EXPECT_EQ(a.owner, owner);
        return a.error == 0 ? a.id : 0;
    }

    // The relay buffers of the manager: zero-copy (the card's), or copying.
    virtual int zeroCopy() const { return 1; }

    static XipClient *client;
    size_t seen = 0;
    int tid = 0;
    int descriptors = 0;
};

XipClient *Endpoints::client;

// The same with the copying relay buffers.
class CopyingEndpoints : public Endpoints {
protected:
    int zeroCopy() const override { return 0; }
};

TEST_F(Endpoints, OpenAnswersAnEndpointThatInformationDescribesAndCloseEnds)
{
    struct Case {
        uint32_t transport;
        uint32_t unit, service, addrSize, family;
    } cases[] = {
        {6, 0, 2, 16, 2},
        {17, 1460, 3, 16, 2},
        {9001, 0, 2, 16, 2},
        {9002, 1460, 3, 16, 2},
    };
    uint32_t owner = 0x100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.transport);
        uint32_t id = open(c.transport, ++owner);
        ASSERT_NE(id, 0u);
        EXPECT_NE(id, 254u);
        Message info = ask(0x20, owner, id, {});
        EXPECT_EQ(info.code, 0x1F);
        EXPECT_EQ(info.error, 0);
        EXPECT_EQ(info.word2, 0x5A5A) << "the word at offset 2 comes back";
        ASSERT_EQ(info.bytes.size(), 56u);
        EXPECT_EQ(info.word(12), c.unit);
        EXPECT_EQ(info.word(20), 0xFFFFFFFEu);
        EXPECT_EQ(info.word(28), c.addrSize);
        EXPECT_EQ(info.word(36), c.unit);
        EXPECT_EQ(info.word(40), c.service);
        EXPECT_EQ(info.word(44), 2u) << "opened, unbound";
        EXPECT_EQ(info.word(52), c.family);
        // Another owner does not reach it; any owner (0xFFFFFFFF) does.
        EXPECT_EQ(ask(0x20, owner + 1000, id, {}).error, 4);
        EXPECT_EQ(ask(0x20, 0xFFFFFFFF, id, {}).error, 0);
        Message closed = ask(0x17, owner, id, {});
        EXPECT_EQ(closed.code, 0x16);
        EXPECT_EQ(closed.error, 0);
        EXPECT_EQ(ask(0x20, owner, id, {}).error, 4) << "the endpoint is gone";
    }

    // Opens that make no endpoint.
    struct Refused {
        const char *name;
        std::vector<uint32_t> body;
        uint8_t error;
    } refused[] = {
        {"IPv6 while it is down", {4106, 2, 0x00200000}, 52},
        {"a channel id of 3 bytes", {6, 3, 0x00200000}, 2},
        {"IPX (no stack on the card)", {1000, 2, 0x00200000}, 52},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        Message a = ask(0x22, 7, 0, r.body);
        EXPECT_EQ(a.code, 0x21);
        EXPECT_EQ(a.error, r.error);
    }
}

// An open without a channel gives the command endpoint's own datagram socket: its datagrams
// travel as unit data on the control channel, both ways (socat on the far end); a second
// open answers 49 until it is closed.
TEST_F(Endpoints, TheCommandEndpointsOwnSocketCarriesDatagramsOnTheControlChannel)
{
    Message opened = ask(0x22, 0x900, 0, {17, 0});
    ASSERT_EQ(opened.code, 0x21);
    ASSERT_EQ(opened.error, 0);
    uint32_t id = opened.id;
    EXPECT_EQ(ask(0x22, 0x901, 0, {17, 0}).error, 49) << "the one socket is taken";
    EXPECT_EQ(ask(0x22, 0x902, 0, {6, 0}).error, 49) << "a stream has no such socket";
    Message bound = ask(0x15, 0x900, id, cat({0xBEEF, 0, 16}, inet(0, 0x7F000001)));
    ASSERT_EQ(bound.code, 0x14);
    ASSERT_EQ(bound.error, 0);
    uint16_t port = bound.word(24) & 0xFFFF;
    ASSERT_NE(port, 0);

    char out[] = "/tmp/xip2-socat-XXXXXX";
    int fd = mkstemp(out);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string command = "printf 'from socat' | /usr/bin/socat -T 10 - UDP:127.0.0.1:" + std::to_string(port) + " >" +
                          out + " 2>/dev/null &";
    ASSERT_EQ(system(command.c_str()), 0);
    Message in = next();
    ASSERT_EQ(in.code, 0x2A);
    EXPECT_EQ(in.owner, 0x900u);
    EXPECT_EQ(in.id, id);
    EXPECT_EQ(in.word(12), 0xBEEFu) << "the bind's word";
    EXPECT_EQ(in.word(16), 0u) << "one piece";
    EXPECT_EQ(in.word(20), 16u);
    EXPECT_EQ(in.word(28) >> 16, 2u) << "the sender's family";
    EXPECT_EQ(in.word(32), 0x7F000001u);
    ASSERT_EQ(in.word(24), 10u);
    ASSERT_GE(in.bytes.size(), 54u);
    EXPECT_EQ(std::string(in.bytes.begin() + 44, in.bytes.begin() + 54), "from socat");
    uint16_t peer = in.word(28) & 0xFFFF;

    // The answer in two pieces, sent as one datagram to the first piece's address.
    for (const char *piece : {"back to ", "socat"}) {
        bool last = piece[0] == 's';
        std::vector<uint8_t> m = XipClient::encode(
            0x2B, 0, 0x900, id, cat({0, last ? 0u : 1u, 16, (uint32_t)strlen(piece)}, inet(peer, 0x7F000001)));
        m.insert(m.end(), piece, piece + strlen(piece));
        client->send(m);
    }
    std::string got;
    EXPECT_TRUE(eventually(
        [&] {
            FILE *f = fopen(out, "r");
            char b[64] = {};
            size_t n = f != nullptr ? fread(b, 1, sizeof b - 1, f) : 0;
            if (f != nullptr)
                fclose(f);
            got.assign(b, n);
            return got == "back to socat";
        },
        10000))
        << got;
    unlink(out);

    // Closed, the socket can be opened again.
    EXPECT_EQ(ask(0x17, 0x900, id, {}).error, 0);
    Message again = ask(0x22, 0x903, 0, {17, 0});
    EXPECT_EQ(again.error, 0);
    EXPECT_EQ(ask(0x17, 0x903, again.id, {}).error, 0);
}

TEST_F(Endpoints, AListeningStreamEndpointIndicatesConnectionsAndResetsPastItsQueue)
{
    uint32_t id = open(6, 0x700, 0x30);
    ASSERT_NE(id, 0u);
    // Bound to any address, port 0, with a queue of 2: the stack's port comes back.
    Message bound = ask(0x15, 0x700, id, cat({0xB1, 2, 16}, inet(0, 0)));
    EXPECT_EQ(bound.code, 0x14);
    ASSERT_EQ(bound.error, 0);
    EXPECT_EQ(bound.word(12), 0xB1u);
    EXPECT_EQ(bound.word(20), 16u);
    EXPECT_EQ(bound.word(24) >> 16, 2u) << "family 2";
    uint16_t port = bound.word(24) & 0xFFFF;
    ASSERT_NE(port, 0);
    EXPECT_EQ(ask(0x20, 0x700, id, {}).word(44), 0x800u) << "listening";
    EXPECT_EQ(ask(0x15, 0x700, id, cat({0, 0, 16}, inet(0, 0))).error, 6) << "bound already";

    // Two clients wait as connection indications, in order, each with its peer.
    uint16_t local[3];
    int c1 = hostConnect(port, &local[0]);
    int c2 = hostConnect(port, &local[1]);
    ASSERT_GE(c1, 0);
    ASSERT_GE(c2, 0);
    uint32_t sequence[2];
    for (int k = 0; k < 2; k++) {
        Message ind = next();
        EXPECT_EQ(ind.code, 0x1A);
        EXPECT_EQ(ind.error, 0);
        EXPECT_EQ(ind.owner, 0x700u);
        EXPECT_EQ(ind.id, id);
        sequence[k] = ind.word(12);
        EXPECT_EQ(ind.word(16), 16u);
        EXPECT_EQ(ind.word(20), (2u << 16) | local[k]) << "the peer's family and port";
        EXPECT_EQ(ind.word(24), 0x7F000001u) << "the peer's address";
        EXPECT_EQ(ind.bytes.size(), 36u);
    }
    EXPECT_NE(sequence[0], sequence[1]);
    EXPECT_EQ(ask(0x20, 0x700, id, {}).word(44), 0x20u) << "connections waiting";
    // A third is reset at once: the queue holds two.
    int c3 = hostConnect(port, &local[2]);
    ASSERT_GE(c3, 0);
    char b[16];
    EXPECT_EQ(peerRecv(c3, b, sizeof b), -ECONNRESET);
    // An accept of a sequence never indicated: the pending connection is gone.
    EXPECT_EQ(ask(0x13, 0x700, id, {sequence[1] + 100, id}).error, 53);

    // Unbind drops the waiting connections and frees the port.
    Message unbound = ask(0x29, 0x700, id, {});
    EXPECT_EQ(unbound.code, 0x28);
    EXPECT_EQ(unbound.error, 0);
    EXPECT_EQ(peerRecv(c1, b, sizeof b), -ECONNRESET);
    EXPECT_EQ(peerRecv(c2, b, sizeof b), -ECONNRESET);
    EXPECT_TRUE(portFree(port));
    EXPECT_EQ(ask(0x20, 0x700, id, {}).word(44), 2u) << "unbound";
    ::close(c1);
    ::close(c2);
    ::close(c3);
}

TEST_F(Endpoints, NcConnectingToAListenerIsIndicated)
{
    uint32_t id = open(9001, 0x710, 0x31);
    ASSERT_NE(id, 0u);
    Message bound = ask(0x15, 0x710, id, cat({0, 1, 16}, inet(0, 0x7F000001)));
    ASSERT_EQ(bound.error, 0);
    uint16_t port = bound.word(24) & 0xFFFF;
    std::string command = "/usr/bin/nc -w 5 127.0.0.1 " + std::to_string(port) + " </dev/null >/dev/null 2>&1 &";
    ASSERT_EQ(system(command.c_str()), 0);
    Message ind = next();
    EXPECT_EQ(ind.code, 0x1A);
    EXPECT_EQ(ind.id, id);
    EXPECT_EQ(ind.word(24), 0x7F000001u);
}

TEST_F(Endpoints, ADatagramEndpointRelaysBothWays)
{
    uint32_t id = open(17, 0x800);
    ASSERT_NE(id, 0u);
    // A queue length is refused; the bind waits for the data channel, and names the card's
    // address for the unspecified one.
    EXPECT_EQ(ask(0x15, 0x800, id, cat({0x77, 1, 16}, inet(0, 0))).error, 6);
    Message bound = ask(0x15, 0x800, id, cat({0xCAFE, 0, 16}, inet(0, 0)));
    EXPECT_EQ(bound.code, 0x14);
    ASSERT_EQ(bound.error, 0);
    EXPECT_EQ(bound.word(12), 0xCAFEu);
    EXPECT_EQ(bound.word(24) >> 16, 2u);
    EXPECT_EQ(bound.word(28), 0x7F000001u) << "the card's IPv4 address";
    uint16_t port = bound.word(24) & 0xFFFF;
    ASSERT_NE(port, 0);
    EXPECT_TRUE(eventually([&] { return ask(0x20, 0x800, id, {}).word(44) == 8u; })) << "relaying";

    // From the network: each datagram is one unit-data message, cut to the channel's size.
    uint16_t hostPort;
    int s = hostUdp(&hostPort);
    struct sockaddr_in card = {};
    card.sin_family = AF_INET;
    card.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    card.sin_port = htons(port);
    struct Case {
        size_t size;
        std::vector<uint32_t> pieces; // the data length of each piece
    } cases[] = {
        {5, {5}},
        {1456, {1456}},
        {3000, {1456, 1456, 88}},
        {0 + 1457, {1456, 1}},
    };
    size_t got = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::string sent(c.size, 0);
        for (size_t i = 0; i < c.size; i++)
            sent[i] = (char)('a' + (i * 7 + c.size) % 26);
        ASSERT_EQ(::sendto(s, sent.data(), sent.size(), 0, (struct sockaddr *)&card, sizeof card), (ssize_t)c.size);
        ASSERT_TRUE(client->waitData(kData, got + c.pieces.size(), 10000));
        std::vector<std::vector<uint8_t>> data = client->data(kData);
        std::string joined;
        for (size_t k = 0; k < c.pieces.size(); k++) {
            const std::vector<uint8_t> &d = data.at(got + k);
            ASSERT_GE(d.size(), 44u);
            EXPECT_EQ(d[0], 0x2A);
            EXPECT_EQ(d[1], 0);
            EXPECT_EQ(be32(&d[4]), 0x800u);
            EXPECT_EQ(be32(&d[8]), id);
            EXPECT_EQ(be32(&d[12]), 0xCAFEu) << "the bind handle";
            EXPECT_EQ(be32(&d[16]), k + 1 < c.pieces.size() ? 1u : 0u) << "more flag of piece " << k;
            EXPECT_EQ(be32(&d[20]), 16u);
            EXPECT_EQ(be32(&d[24]), c.pieces[k]);
            EXPECT_EQ(be32(&d[28]), (2u << 16) | hostPort) << "the sender";
            EXPECT_EQ(be32(&d[32]), 0x7F000001u);
            EXPECT_EQ(d.size(), 44u + c.pieces[k]);
            joined.append((const char *)d.data() + 44, d.size() - 44);
        }
        EXPECT_EQ(joined, sent);
        got += c.pieces.size();
    }

    // From the printer: pieces with the more flag become one datagram to the first's address.
    auto piece = [&](uint32_t more, const std::string &text) {
        std::vector<uint8_t> b = {0x2B, 0, 0, 0};
        put32(b, 0x800);
        put32(b, id);
        put32(b, 0);
        put32(b, more);
        put32(b, 16);
        put32(b, (uint32_t)text.size());
        for (uint32_t w : inet(hostPort, 0x7F000001))
            put32(b, w);
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    client->sendData(kData, piece(1, "first,"));
    client->sendData(kData, piece(1, "second,"));
    client->sendData(kData, piece(0, "third"));
    char b[64];
    int n = peerRecv(s, b, sizeof b);
    ASSERT_EQ(n, 18);
    EXPECT_EQ(std::string(b, n), "first,second,third");
    client->sendData(kData, piece(0, "alone"));
    n = peerRecv(s, b, sizeof b);
    EXPECT_EQ(std::string(b, n > 0 ? n : 0), "alone");
    ::close(s);

    // A real client: nc's datagram reaches the printer.
    std::string command =
        "echo -n from-nc | /usr/bin/nc -u -w 1 127.0.0.1 " + std::to_string(port) + " >/dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0);
    ASSERT_TRUE(client->waitData(kData, got + 1, 10000));
    const std::vector<uint8_t> d = client->data(kData).at(got);
    EXPECT_EQ(std::string((const char *)d.data() + 44, d.size() - 44), "from-nc");

    EXPECT_EQ(ask(0x29, 0x800, id, {}).error, 0);
    EXPECT_EQ(ask(0x17, 0x800, id, {}).error, 0);
}

// The socket-option request (system information 27, get 1 and set 2) and the socket function
// (28) on the sockets of a bound datagram endpoint and a listening stream endpoint: options in
// the message numbering read from and set on the socket itself, the local address in the
// message form; an unmapped option, another function and another owner refused.
TEST_F(Endpoints, SocketOptionsAndTheLocalAddressComeFromTheEndpointsSocket)
{
    // The answer to a request on the endpoint: status at 16, length at 24, the record from 28.
    auto request = [&](uint32_t owner, uint32_t id, uint32_t op, uint32_t info, std::vector<uint32_t> record) {
        return ask(0x27, owner, id, cat({op, 0, info, (uint32_t)record.size() * 4}, record));
    };
    uint32_t dgram = open(17, 0xE00);
    ASSERT_NE(dgram, 0u);
    Message bound = ask(0x15, 0xE00, dgram, cat({0, 0, 16}, inet(0, 0)));
    ASSERT_EQ(bound.error, 0);
    uint16_t dgramPort = bound.word(24) & 0xFFFF;
    uint32_t stream = open(6, 0xE01, kStream);
    ASSERT_NE(stream, 0u);
    Message listening = ask(0x15, 0xE01, stream, cat({0, 1, 16}, inet(0, 0)));
    ASSERT_EQ(listening.error, 0);
    uint16_t streamPort = listening.word(24) & 0xFFFF;

    struct Option {
        const char *what;
        uint32_t owner, id, level, option, before, set;
    } options[] = {
        {"a datagram socket's broadcast", 0xE00, dgram, 0, 0, 0, 1},
        {"a datagram socket's address reuse", 0xE00, dgram, 0, 1, 0, 1},
        {"a stream socket's no delay", 0xE01, stream, 6, 1, 0, 1},
    };
    for (const Option &o : options) {
        SCOPED_TRACE(o.what);
        Message got = request(o.owner, o.id, 1, 27, {o.level, o.option, 4, 0});
        ASSERT_EQ(got.code, 0x26);
        EXPECT_EQ(got.word(16), 0u);
        EXPECT_EQ(got.word(24), 16u);
        EXPECT_EQ(got.word(28), o.level) << "the record in the message numbering";
        EXPECT_EQ(got.word(32), o.option);
        EXPECT_EQ(got.word(40), o.before);
        EXPECT_EQ(request(o.owner, o.id, 2, 27, {o.level, o.option, 4, o.set}).word(16), 0u);
        EXPECT_NE(request(o.owner, o.id, 1, 27, {o.level, o.option, 4, 0}).word(40), 0u) << "set on the socket";
    }
    // The datagram socket's send buffer as its descriptor set it.
    Message sendBuffer = request(0xE00, dgram, 1, 27, {0, 3, 4, 0});
    EXPECT_EQ(sendBuffer.word(16), 0u);
    EXPECT_EQ(sendBuffer.word(40), 8760u);

    // Function 0: the local address, family and port of the bind, after the first three words.
    struct Local {
        uint32_t owner, id;
        uint16_t port;
    } locals[] = {{0xE00, dgram, dgramPort}, {0xE01, stream, streamPort}};
    for (const Local &l : locals) {
        SCOPED_TRACE(l.port);
        Message a = request(l.owner, l.id, 1, 28, {0, 0, 0, 0});
        ASSERT_EQ(a.code, 0x26);
        EXPECT_EQ(a.word(16), 0u);
        EXPECT_EQ(a.word(24), 12u + a.word(36)) << "three words and the address";
        EXPECT_EQ(a.word(36), 16u);
        EXPECT_EQ(a.word(40), (2u << 16) | l.port);
        EXPECT_EQ(a.word(44), 0u) << "bound to any address";
    }

    // Refused: an option of no mapping, another function, another owner's endpoint.
    EXPECT_EQ(request(0xE00, dgram, 1, 27, {5, 5, 4, 0}).word(16), 3u);
    EXPECT_EQ(request(0xE00, dgram, 1, 28, {1, 0, 0, 0}).word(16), 3u);
    Message foreign = request(0xE01, dgram, 1, 27, {0, 0, 4, 0});
    EXPECT_EQ(foreign.code, 0x26);
    EXPECT_NE(foreign.error, 0);
    EXPECT_EQ(foreign.word(16), 5u);

    for (Local &l : locals) {
        EXPECT_EQ(ask(0x29, l.owner, l.id, {}).error, 0);
        EXPECT_EQ(ask(0x17, l.owner, l.id, {}).error, 0);
    }
}

TEST_F(Endpoints, ADatagramBindToPort137MovesAside)
{
    uint32_t id = open(17, 0x900);
    ASSERT_NE(id, 0u);
    Message bound = ask(0x15, 0x900, id, cat({0, 0, 16}, inet(137, 0x7F000001)));
    ASSERT_EQ(bound.error, 0);
    EXPECT_EQ(bound.word(24), (2u << 16) | 11137u);
}

TEST_F(Endpoints, IPv4DownEndsItsEndpointsAndLeavesTheOthers)
{
    uint32_t tcp = open(6, 0xA00, 0x32);
    uint32_t udp = open(17, 0xA01);
    uint32_t any = open(9002, 0xA02);
    ASSERT_NE(tcp, 0u);
    ASSERT_NE(udp, 0u);
    ASSERT_NE(any, 0u);
    // The command endpoint's own datagram socket, bound.
    Message own = ask(0x22, 0xA04, 0, {17, 0});
    ASSERT_EQ(own.error, 0);
    Message ownBound = ask(0x15, 0xA04, own.id, cat({0, 0, 16}, inet(0, 0x7F000001)));
    ASSERT_EQ(ownBound.error, 0);
    uint16_t ownPort = ownBound.word(24) & 0xFFFF;
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 0, 0), 0);
    Message down = next();
    EXPECT_EQ(down.code, 0x10);
    EXPECT_EQ(down.word(28), 0u);
    client->ackNewState(down, 1);
    EXPECT_EQ(ask(0x20, 0xA00, tcp, {}).error, 4);
    EXPECT_EQ(ask(0x20, 0xA01, udp, {}).error, 4);
    EXPECT_EQ(ask(0x20, 0xA02, any, {}).error, 0) << "not tied to the network state";
    EXPECT_EQ(ask(0x22, 0xA03, 0, {6, 2, 0x00330000}).error, 52) << "TCP is down";

    // The command endpoint's socket went with IPv4: its port is free, and once IPv4 is back a
    // new one opens (the old one would answer 49).
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(ownPort);
    EXPECT_EQ(::bind(s, (struct sockaddr *)&a, sizeof a), 0) << "port " << ownPort << " still held";
    ::close(s);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
    ASSERT_NE(stepUntil([&] { return client->messages().size() > seen; }, 60000, 500, 20), -1) << "no IPv4 up";
    Message up = next();
    ASSERT_EQ(up.word(28), 1u);
    client->ackNewState(up);
    Message again = ask(0x22, 0xA05, 0, {17, 0});
    EXPECT_EQ(again.error, 0);
    EXPECT_EQ(ask(0x17, 0xA05, again.id, {}).error, 0);
}

std::string pattern(size_t size, int seed)
{
    std::string s(size, 0);
    for (size_t i = 0; i < size; i++)
        s[i] = (char)((i * 131 + seed * 7 + i / 977) & 0xFF);
    return s;
}

TEST_F(Endpoints, AnAcceptedConnectionRelaysBothWaysAndReleases)
{
    uint32_t id = open(6, 0xB00, kStream);
    ASSERT_NE(id, 0u);
    Message bound = ask(0x15, 0xB00, id, cat({0, 1, 16}, inet(0, 0)));
    ASSERT_EQ(bound.error, 0);
    uint16_t port = bound.word(24) & 0xFFFF;
    uint16_t local;
    int c = hostConnect(port, &local);
    ASSERT_GE(c, 0);
    Message ind = next();
    ASSERT_EQ(ind.code, 0x1A);
    uint32_t sequence = ind.word(12);
    // The accept is answered once the data channel is open.
    Message accepted = ask(0x13, 0xB00, id, {sequence, id});
    EXPECT_EQ(accepted.code, 0x12);
    ASSERT_EQ(accepted.error, 0);
    EXPECT_EQ(accepted.word(12), sequence);
    EXPECT_EQ(ask(0x20, 0xB00, id, {}).word(44), 0x40u) << "data transfer";

    // While the connection is served, a second client is reset at once.
    uint16_t other;
    int busy = hostConnect(port, &other);
    ASSERT_GE(busy, 0);
    char b[16];
    EXPECT_EQ(peerRecv(busy, b, sizeof b), -ECONNRESET);
    ::close(busy);

    // The network to the printer, byte for byte.
    std::string up = pattern(200000, 1);
    ASSERT_EQ(::send(c, up.data(), up.size(), 0), (ssize_t)up.size());
    ASSERT_TRUE(peer->waitPrinted(kStream, up.size(), 20000)) << peer->printed(kStream).size();
    EXPECT_TRUE(peer->printed(kStream) == up) << "the printer got what the peer sent";

    // The printer to the network.
    std::string down = pattern(40000, 2);
    for (size_t at = 0; at < down.size(); at += 4000)
        ASSERT_NE(peer->sendBackChannel(kStream, down.data() + at, 4000), 0u);
    std::string got;
    char chunk[16384];
    while (got.size() < down.size()) {
        int n = peerRecv(c, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.append(chunk, n);
    }
    EXPECT_EQ(got.size(), down.size());
    EXPECT_TRUE(got == down) << "the peer got what the printer sent";
    // The peer closes its side: the printer is told.
    ::shutdown(c, SHUT_WR);
    Message released = next();
    EXPECT_EQ(released.code, 0x23);
    EXPECT_EQ(released.id, id);
    EXPECT_NE(released.word(12), 0u) << "the channel's job";
    // The printer ends its data and releases too, naming its job: the peer sees the end.
    ASSERT_TRUE(client->endStream(kStream, 0x5100));
    Message ack = ask(0x25, 0xB00, id, {0x5100});
    EXPECT_EQ(ack.code, 0x24);
    EXPECT_EQ(ack.error, 0);
    EXPECT_EQ(peerRecv(c, chunk, sizeof chunk), 0) << "the end of the card's data";
    ::close(c);
    // Listening again: the next client is indicated.
    EXPECT_TRUE(eventually([&] { return ask(0x20, 0xB00, id, {}).word(44) == 0x800u; })) << "listening again";
    int again = hostConnect(port, &local);
    ASSERT_GE(again, 0);
    EXPECT_EQ(next().code, 0x1A);
    ::close(again);
}

// Bytes that come while the card's heap has no room for them wait in the socket: the connection
// is neither reset nor ended, and they reach the printer once there is room again.
TEST_F(Endpoints, BytesThatFindNoBufferWaitForOne)
{
    uint32_t id = open(6, 0xB00, kStream);
    ASSERT_NE(id, 0u);
    Message bound = ask(0x15, 0xB00, id, cat({0, 1, 16}, inet(0, 0)));
    ASSERT_EQ(bound.error, 0);
    uint16_t local;
    int c = hostConnect(bound.word(24) & 0xFFFF, &local);
    ASSERT_GE(c, 0);
    Message ind = next();
    ASSERT_EQ(ind.code, 0x1A);
    ASSERT_EQ(ask(0x13, 0xB00, id, {ind.word(12), id}).error, 0);
    std::string first = pattern(3000, 3);
    ASSERT_EQ(::send(c, first.data(), first.size(), 0), (ssize_t)first.size());
    ASSERT_TRUE(peer->waitPrinted(kStream, first.size(), 20000));

    // The heap held down to blocks smaller than a segment.
    std::vector<void *> held;
    for (uint32_t size : {1u << 20, 65536u, 8192u, 1024u})
        for (void *b; (b = VANTOR_malloc(size)) != nullptr;)
            held.push_back(b);
    std::string up = pattern(20000, 4);
    ASSERT_EQ(::send(c, up.data(), up.size(), 0), (ssize_t)up.size());
    // A second of the card's clock (its tries wait a tick each).
    char b[16];
    int seen = -ETIMEDOUT;
    stepUntil([&] { return (seen = peerRecv(c, b, sizeof b, 0)) != -ETIMEDOUT; }, 1000, 10, 5);
    for (void *block : held)
        VANTOR_free(block);
    EXPECT_EQ(seen, -ETIMEDOUT) << "the peer was reset or ended";
    EXPECT_NE(stepUntil([&] { return peer->printed(kStream).size() >= first.size() + up.size(); }, 20000, 10, 5), -1)
        << peer->printed(kStream).size();
    EXPECT_TRUE(peer->printed(kStream) == first + up);
    EXPECT_EQ(ask(0x20, 0xB00, id, {}).word(44), 0x40u) << "data transfer";
    ::close(c);
}

// The printer's release is answered, and the peer sees the end, only once every byte the
// printer wrote for the released job has gone to the network: its data may still be on its
// way through the backplane when the release comes, or come after it. The printer names its
// own job, or the channel's job that the peer's release told it.
TEST_F(Endpoints, APrinterReleaseWaitsForTheEndOfItsData)
{
    struct Case {
        const char *name;
        bool peerFirst; // the peer released first; the printer names the job it was told
        bool releaseFirst; // the card has taken the release before the data is sent
    };
    const Case cases[] = {
        {"the data, then the release at once", false, false},
        {"the release before its data", false, true},
        {"after the peer's release: the data, then the release at once", true, false},
        {"after the peer's release: the release before its data", true, true},
    };
    uint32_t owner = 0xD00;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        owner++;
        uint32_t id = open(6, owner, kStream);
        ASSERT_NE(id, 0u);
        Message bound = ask(0x15, owner, id, cat({0, 1, 16}, inet(0, 0)));
        ASSERT_EQ(bound.error, 0);
        uint16_t local;
        int c = hostConnect(bound.word(24) & 0xFFFF, &local);
        ASSERT_GE(c, 0);
        uint32_t sequence = next().word(12);
        ASSERT_EQ(ask(0x13, owner, id, {sequence, id}).error, 0);
        char chunk[16384];

        uint32_t job = 0x5107;
        if (k.peerFirst) {
            // Some data the peer has read, then the peer's release.
            ASSERT_TRUE(client->sendStream(kStream, "hello", 5));
            ASSERT_EQ(peerRecv(c, chunk, sizeof chunk), 5);
            ::shutdown(c, SHUT_WR);
            Message ind = next();
            ASSERT_EQ(ind.code, 0x23);
            job = ind.word(12);
        }
        std::string down = pattern(60000, 5 + (int)k.releaseFirst + 2 * (int)k.peerFirst);
        std::vector<uint8_t> release = XipClient::encode(0x25, 0x5A5A, owner, id, {job});
        if (k.releaseFirst) {
            client->send(release);
            // Answered in order: the release is held, the information answered.
            Message info = ask(0x20, owner, id, {});
            EXPECT_EQ(info.code, 0x1F) << "no release answer before the data";
            EXPECT_EQ(info.word(44), k.peerFirst ? 0x2C0u : 0xC0u) << "released by the printer, still relaying";
        }
        ASSERT_TRUE(client->sendStream(kStream, down.data(), down.size()));
        ASSERT_TRUE(client->endStream(kStream, job));
        if (!k.releaseFirst)
            client->send(release);

        // Every byte, then the end.
        std::string got;
        int n;
        while ((n = peerRecv(c, chunk, sizeof chunk)) > 0)
            got.append(chunk, n);
        EXPECT_EQ(n, 0) << "the end of the card's data";
        EXPECT_EQ(got.size(), down.size());
        EXPECT_TRUE(got == down) << "the peer got what the printer sent before its release";
        Message ack = next();
        EXPECT_EQ(ack.code, 0x24);
        EXPECT_EQ(ack.error, 0);
        EXPECT_EQ(ack.id, id);

        // The peer closes too; the endpoint goes.
        ::close(c);
        if (!k.peerFirst) {
            EXPECT_EQ(next().code, 0x23);
        }
        EXPECT_TRUE(eventually([&] { return ask(0x20, owner, id, {}).word(44) == 0x800u; })) << "listening again";
        EXPECT_EQ(ask(0x29, owner, id, {}).error, 0);
        EXPECT_EQ(ask(0x17, owner, id, {}).error, 0);
    }
}

// The card's sleep: listeners' sockets are closed and connections aborted; after the resume
// the printer is told of each connection (reason 8) and the listeners take connections
// again. A connection waiting for the printer's accept vetoes the sleep; the sockets are
// closed all the same, and reopened at once.
TEST_F(Endpoints, ASleepClosesTheSocketsAndTheResumeReopensThem)
{
    struct Case {
        const char *name;
        bool pending; // a connection waits for the printer's accept
        int answer;
    };
    const Case cases[] = {
        {"nothing pending: the card sleeps", false, 0},
        {"a connection waits for its accept: veto", true, 1},
    };
    uint32_t owner = 0xF00;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        owner++;
        uint16_t local;
        // A listener, and a connection accepted on another.
        uint32_t l = open(6, owner, kStream);
        uint16_t port = ask(0x15, owner, l, cat({0, 1, 16}, inet(0, 0))).word(24) & 0xFFFF;
        uint32_t a = open(6, owner, kStream);
        int c = hostConnect(ask(0x15, owner, a, cat({0, 1, 16}, inet(0, 0))).word(24) & 0xFFFF, &local);
        ASSERT_GE(c, 0);
        uint32_t sequence = next().word(12);
        ASSERT_EQ(ask(0x13, owner, a, {sequence, a}).error, 0);
        int waiting = -1;
        if (k.pending) {
            waiting = hostConnect(port, &local);
            ASSERT_GE(waiting, 0);
            ASSERT_EQ(next().code, 0x1A);
        }

        std::atomic<int> answer{-1};
        std::thread sleeper([&] { answer = xipSleep(); });
        bool answered = eventually([&] { return answer != -1; }, 10000);
        if (answered)
            sleeper.join();
        else
            sleeper.detach();
        ASSERT_TRUE(answered) << "xipSleep was answered";
        EXPECT_EQ(answer, k.answer);
        char b[16];
        EXPECT_EQ(peerRecv(c, b, sizeof b), -ECONNRESET) << "the connection aborted";
        if (!k.pending) {
            int refused = hostConnect(port, &local);
            EXPECT_LT(refused, 0) << "no listener while the card sleeps";
            if (refused >= 0)
                ::close(refused);
            xipResume();
        }
        Message d = next();
        EXPECT_EQ(d.code, 0x1D);
        EXPECT_EQ(d.id, a);
        EXPECT_EQ(d.word(20), 8u) << "the reason";
        if (k.pending) {
            EXPECT_EQ(ask(0x20, owner, l, {}).word(44), 0x20u) << "the waiting connection stays";
        } else {
            int again = hostConnect(port, &local);
            EXPECT_GE(again, 0) << "listening again";
            EXPECT_EQ(next().code, 0x1A);
            if (again >= 0)
                ::close(again);
        }
        ::close(c);
        if (waiting >= 0)
            ::close(waiting);
        for (uint32_t id : {l, a}) {
            EXPECT_EQ(ask(0x29, owner, id, {}).error, 0);
            EXPECT_EQ(ask(0x17, owner, id, {}).error, 0);
        }
    }
}

// A host listener on 127.0.0.1 and its port.
int hostListener(uint16_t *port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, (struct sockaddr *)&a, sizeof a);
    ::listen(s, 4);
    socklen_t n = sizeof a;
    ::getsockname(s, (struct sockaddr *)&a, &n);
    *port = ntohs(a.sin_port);
    return s;
}

TEST_F(Endpoints, AnOutgoingConnectionIsConfirmedAndRelays)
{
    uint32_t id = open(6, 0xE00, kStream);
    ASSERT_NE(id, 0u);
    Message bound = ask(0x15, 0xE00, id, cat({0, 0, 16}, inet(0, 0)));
    ASSERT_EQ(bound.error, 0);
    uint16_t local = bound.word(24) & 0xFFFF;
    EXPECT_EQ(ask(0x20, 0xE00, id, {}).word(44), 8u) << "idle";

    // A refused connection: the printer is told with the stack's reason, the endpoint stays
    // bound to its port.
    uint16_t closedPort;
    ::close(hostListener(&closedPort));
    client->send(XipClient::encode(0x1B, 1, 0xE00, id, cat({16}, inet(closedPort, 0x7F000001))));
    Message refused = next();
    EXPECT_EQ(refused.code, 0x1D);
    EXPECT_EQ(refused.id, id);
    EXPECT_EQ(refused.word(20), 61u) << "connection refused";
    EXPECT_EQ(ask(0x20, 0xE00, id, {}).word(44), 8u) << "idle again";

    // A listening peer: the confirmation names it, and data flows both ways.
    uint16_t port;
    int l = hostListener(&port);
    client->send(XipClient::encode(0x1B, 2, 0xE00, id, cat({16}, inet(port, 0x7F000001))));
    Message conf = next();
    EXPECT_EQ(conf.code, 0x18);
    EXPECT_EQ(conf.error, 0);
    EXPECT_EQ(conf.id, id);
    EXPECT_EQ(conf.word(12), 16u);
    EXPECT_EQ(conf.word(16), (2u << 16) | port);
    EXPECT_EQ(conf.word(20), 0x7F000001u);
    struct sockaddr_in from = {};
    socklen_t fl = sizeof from;
    int s = ::accept(l, (struct sockaddr *)&from, &fl);
    ASSERT_GE(s, 0);
    EXPECT_EQ(ntohs(from.sin_port), local) << "from the endpoint's bound port";
    EXPECT_EQ(ask(0x20, 0xE00, id, {}).word(44), 0x40u) << "data transfer";
    std::string up = pattern(30000, 4);
    ASSERT_EQ(::send(s, up.data(), up.size(), 0), (ssize_t)up.size());
    ASSERT_TRUE(peer->waitPrinted(kStream, up.size(), 20000));
    EXPECT_TRUE(peer->printed(kStream) == up);
    ASSERT_NE(peer->sendBackChannel(kStream, "answer", 6), 0u);
    char b[16];
    EXPECT_EQ(peerRecv(s, b, sizeof b), 6);
    // The printer disconnects: the peer is reset.
    EXPECT_EQ(ask(0x1E, 0xE00, id, {0, 0}).error, 0);
    EXPECT_EQ(peerRecv(s, b, sizeof b), -ECONNRESET);
    ::close(s);
    ::close(l);
}

TEST_F(Endpoints, ThePrinterDisconnectingResetsThePeer)
{
    uint32_t id = open(6, 0xC00, kStream);
    ASSERT_NE(id, 0u);
    Message bound = ask(0x15, 0xC00, id, cat({0, 1, 16}, inet(0, 0)));
    uint16_t port = bound.word(24) & 0xFFFF;
    uint16_t local;
    int c = hostConnect(port, &local);
    ASSERT_GE(c, 0);
    uint32_t sequence = next().word(12);
    ASSERT_EQ(ask(0x13, 0xC00, id, {sequence, id}).error, 0);
    Message d = ask(0x1E, 0xC00, id, {sequence, 0});
    EXPECT_EQ(d.code, 0x1C);
    EXPECT_EQ(d.error, 0);
    char b[16];
    EXPECT_EQ(peerRecv(c, b, sizeof b), -ECONNRESET);
    ::close(c);
    EXPECT_EQ(ask(0x20, 0xC00, id, {}).word(44), 0x800u) << "listening again";
}

// A connection of a host listener (up to 10 s), else -1.
int acceptWithin(int listener)
{
    struct pollfd p = {listener, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1 ? ::accept(listener, nullptr, nullptr) : -1;
}

// A host TCP socket holding a port on every address, as a card service does.
int holdPort(uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::bind(s, (struct sockaddr *)&a, sizeof a) != 0 || ::listen(s, 1) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

bool exists(uint32_t key)
{
    uint32_t v;
    return dmGetUint32(key, &v, 0) >= 0;
}

// A printer bind where a card service holds the port goes to a loopback port from 8000 on,
// named by its port map object; a port the card registered, or one of 8000 and above in use,
// is refused (address not available: wire 1).
TEST_F(Endpoints, APrinterBindMovesAsideWhereTheCardHoldsThePort)
{
    uint32_t web631;
    ASSERT_GE(dmCreateUint32(mirlKeyXip2PortDisableBase + 631, dmGetDefault, dmSetDefault, nullptr, 1, &web631, 1), 0);
    const Xip2RegisteredPortRecord tcp = {9300, 0, 1};
    ASSERT_GE(dmSetStruct(aKeyXip2RegisteredPorts, &tcp, sizeof tcp, 3), 0);
    const Xip2RegisteredPortRecord other = {9400, 0, 1};
    EXPECT_EQ(dmSetStruct(aKeyXip2RegisteredPorts, &other, sizeof other, 3), -1) << "a record is written once";
    EXPECT_EQ(dmSetStruct(aKeyXip2RegisteredPorts, &tcp, sizeof tcp, 10), -1);
    struct Case {
        const char *name;
        uint16_t port;
        bool held; // a card service holds the port on every address
        uint8_t error;
        bool remapped;
    } cases[] = {
        {"80 held by the card's web server", 80, true, 0, true},
        {"631 kept for the card's web server, free", 631, false, 0, true},
        {"8080 in use", 8080, true, 1, false},
        {"a registered TCP port", 9300, false, 1, false},
        {"a free port of its own", 9200, false, 0, false},
    };
    uint32_t owner = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int hold = c.held ? holdPort(c.port) : -1;
        ASSERT_TRUE(!c.held || hold >= 0);
        uint32_t id = open(6, ++owner, 0x30);
        ASSERT_NE(id, 0u);
        Message bound = ask(0x15, owner, id, cat({0, 2, 16}, inet(c.port, 0)));
        EXPECT_EQ(bound.code, 0x14);
        EXPECT_EQ(bound.error, c.error);
        uint32_t key = cKeyXip2PortRemapBase + c.port;
        if (c.error == 0) {
            EXPECT_EQ(bound.word(24), (2u << 16) | c.port) << "the requested port in the answer";
            uint32_t remapped = 0;
            EXPECT_EQ(dmGetUint32(key, &remapped, 0) >= 0, c.remapped);
            uint16_t listening = c.remapped ? (uint16_t)remapped : c.port;
            if (c.remapped) {
                EXPECT_GE(remapped, 8000u);
                EXPECT_LE(remapped, 8999u);
            }
            // A client of the loopback port reaches the printer's listener.
            uint16_t local;
            int client = hostConnect(listening, &local);
            ASSERT_GE(client, 0);
            Message ind = next();
            EXPECT_EQ(ind.code, 0x1A);
            EXPECT_EQ(ind.id, id);
            ::close(client);
            EXPECT_EQ(ask(0x29, owner, id, {}).error, 0);
            EXPECT_FALSE(exists(key)) << "the unbind removed the port map object";
            if (c.remapped) {
                EXPECT_TRUE(portFree(listening));
            }
        } else {
            EXPECT_FALSE(exists(key));
        }
        EXPECT_EQ(ask(0x17, owner, id, {}).error, 0);
        if (hold >= 0)
            ::close(hold);
    }
    dmDestroy(mirlKeyXip2PortDisableBase + 631);

    // 7628: its listener is told to the card's other modules, and its end too.
    uint32_t id = open(6, 0x10F0, 0x30);
    ASSERT_EQ(ask(0x15, 0x10F0, id, cat({0, 1, 16}, inet(7628, 0))).error, 0);
    EXPECT_EQ(dmGetUint32Or(cKeyXip2PortRemapBaseModified, 9, 0), 1u);
    EXPECT_EQ(ask(0x29, 0x10F0, id, {}).error, 0);
    EXPECT_EQ(dmGetUint32Or(cKeyXip2PortRemapBaseModified, 9, 0), 0u);
    EXPECT_EQ(ask(0x17, 0x10F0, id, {}).error, 0);

    // A registered UDP port is refused the same way; the TCP record does not hold UDP.
    const Xip2RegisteredPortRecord udp = {9301, 0, 2};
    ASSERT_GE(dmSetStruct(aKeyXip2RegisteredPorts, &udp, sizeof udp, 4), 0);
    uint32_t u = open(17, 0x10F1);
    EXPECT_EQ(ask(0x15, 0x10F1, u, cat({0, 0, 16}, inet(9301, 0))).error, 1);
    EXPECT_EQ(ask(0x15, 0x10F1, u, cat({0, 0, 16}, inet(9300, 0))).error, 0);
}

// The listener's connection is taken by another (unbound) endpoint, whose channel carries it.
TEST_F(Endpoints, AConnectionAcceptedOnAnotherEndpointRelays)
{
    uint32_t listener = open(6, 0x1100, 0x30);
    uint32_t acceptor = open(6, 0x1101, kStream);
    ASSERT_NE(listener, 0u);
    ASSERT_NE(acceptor, 0u);
    Message bound = ask(0x15, 0x1100, listener, cat({0, 2, 16}, inet(0, 0)));
    ASSERT_EQ(bound.error, 0);
    uint16_t port = bound.word(24) & 0xFFFF;
    uint16_t local;
    int c = hostConnect(port, &local);
    ASSERT_GE(c, 0);
    Message ind = next();
    ASSERT_EQ(ind.code, 0x1A);
    uint32_t sequence = ind.word(12);
    EXPECT_EQ(ask(0x13, 0x1100, listener, {sequence, 0x7777}).error, 4) << "no such endpoint";
    EXPECT_EQ(ask(0x20, 0x1100, listener, {}).word(44), 0x20u) << "still waiting";
    Message accepted = ask(0x13, 0x1100, listener, {sequence, acceptor});
    EXPECT_EQ(accepted.code, 0x12);
    ASSERT_EQ(accepted.error, 0);
    EXPECT_EQ(accepted.word(12), sequence);
    EXPECT_EQ(ask(0x20, 0x1101, acceptor, {}).word(44), 0x40u) << "the acceptor carries the data";
    EXPECT_EQ(ask(0x20, 0x1100, listener, {}).word(44), 0x800u) << "the listener listens";

    std::string up = pattern(50000, 7);
    ASSERT_EQ(::send(c, up.data(), up.size(), 0), (ssize_t)up.size());
    ASSERT_TRUE(peer->waitPrinted(kStream, up.size(), 20000)) << peer->printed(kStream).size();
    EXPECT_TRUE(peer->printed(kStream) == up);
    ASSERT_NE(peer->sendBackChannel(kStream, "back", 4), 0u);
    char b[16];
    EXPECT_EQ(peerRecv(c, b, sizeof b), 4);
    // The listener takes the next client meanwhile.
    int second = hostConnect(port, &local);
    ASSERT_GE(second, 0);
    EXPECT_EQ(next().code, 0x1A);
    EXPECT_EQ(ask(0x1E, 0x1101, acceptor, {0, 0}).error, 0);
    EXPECT_EQ(peerRecv(c, b, sizeof b), -ECONNRESET);
    ::close(c);
    ::close(second);
}

// A printer that stops reading its control channel: the card's queue of messages for it fills
// (64). Connections that come meanwhile wait in the stack's queue and are told once the queue
// has room again; the printer accepts or refuses each, and the listener goes on listening.
TEST_F(Endpoints, ConnectionsWhileTheQueueForThePrinterIsFullAreToldOnceItHasRoom)
{
    uint32_t listener = open(6, 0x1700, 0x30);
    uint32_t acceptor = open(6, 0x1701, kStream);
    uint32_t probe = open(6, 0x1702, 0x31);
    ASSERT_NE(listener, 0u);
    ASSERT_NE(acceptor, 0u);
    ASSERT_NE(probe, 0u);
    Message bound = ask(0x15, 0x1700, listener, cat({0, 4, 16}, inet(0, 0)));
    ASSERT_EQ(bound.error, 0);
    uint16_t port = bound.word(24) & 0xFFFF;
    // The probe's binds show, without an answer, that the card has served the requests before.
    Message probed = ask(0x15, 0x1702, probe, cat({0, 0, 16}, inet(0, 0x7F000001)));
    ASSERT_EQ(probed.error, 0);
    uint16_t probePort = probed.word(24) & 0xFFFF;
    ASSERT_EQ(ask(0x29, 0x1702, probe, {}).error, 0);
    auto probeBind = [&](bool bind) {
        bool sent =
            bind ? client->send(XipClient::encode(0x15, 0, 0x1702, probe, cat({0, 0, 16}, inet(probePort, 0x7F000001))))
                 : client->send(XipClient::encode(0x29, 0, 0x1702, probe, {}));
        return sent && eventually([&] { return portFree(probePort) != bind; }, 20000);
    };

    // The printer's credits on the control channel run out: 8 answers still come, the next
    // 64 fill the queue (answers past it are lost).
    struct Hold {
        Hold() { client->holdCredits(true); }
        ~Hold() { client->holdCredits(false); } // the next cases have the credits whatever fails
    } hold;
    for (int k = 0; k < 8; k++)
        ASSERT_TRUE(client->send(XipClient::encode(0x20, 0, 0x1700, listener, {})));
    for (int k = 0; k < 8; k++)
        ASSERT_EQ(next().code, 0x1F) << k;
    for (int k = 0; k < 64; k++)
        ASSERT_TRUE(client->send(XipClient::encode(0x20, 0, 0x1700, listener, {})));
    ASSERT_TRUE(probeBind(true)) << "the card served the requests";

    // Three connections while the queue is full; the card goes round its loop many times
    // (every descriptor is looked at within 15 rounds) before the printer reads again.
    int clients[3];
    for (int &c : clients) {
        uint16_t local;
        c = hostConnect(port, &local);
        ASSERT_GE(c, 0);
    }
    for (int k = 0; k < 16; k++) {
        ASSERT_TRUE(probeBind(false)) << k;
        ASSERT_TRUE(probeBind(true)) << k;
    }
    ASSERT_TRUE(probeBind(false));
    client->holdCredits(false);

    // What was queued comes, then the three connections.
    std::vector<uint32_t> sequences;
    int answers = 0;
    while (sequences.size() < 3) {
        Message m = next(20000);
        ASSERT_NE(m.code, 0) << "after " << answers << " answers and " << sequences.size() << " connections";
        if (m.code == 0x1A) {
            EXPECT_EQ(m.id, listener);
            sequences.push_back(m.word(12));
        } else if (m.code == 0x1F) {
            answers++;
        } else {
            EXPECT_TRUE(m.code == 0x14 || m.code == 0x28) << "code 0x" << std::hex << (int)m.code;
        }
    }
    EXPECT_EQ(answers, 64) << "the queue held 64";
    EXPECT_NE(sequences[0], sequences[1]);
    EXPECT_NE(sequences[1], sequences[2]);

    // The first accepted on another endpoint and relayed, the others refused.
    Message accepted = ask(0x13, 0x1700, listener, {sequences[0], acceptor});
    ASSERT_EQ(accepted.code, 0x12);
    ASSERT_EQ(accepted.error, 0);
    for (int k = 1; k < 3; k++)
        EXPECT_EQ(ask(0x1E, 0x1700, listener, {sequences[k], 0}).error, 0) << k;
    char b[16];
    for (int k = 1; k < 3; k++)
        EXPECT_EQ(peerRecv(clients[k], b, sizeof b), -ECONNRESET) << "refused " << k;
    std::string up = pattern(5000, 13);
    ASSERT_EQ(::send(clients[0], up.data(), up.size(), 0), (ssize_t)up.size());
    ASSERT_TRUE(peer->waitPrinted(kStream, up.size(), 20000)) << peer->printed(kStream).size();
    EXPECT_TRUE(peer->printed(kStream) == up);

    // The listener serves on: listening, and the next client is told.
    EXPECT_EQ(ask(0x20, 0x1700, listener, {}).word(44), 0x800u) << "listening";
    uint16_t local;
    int later = hostConnect(port, &local);
    ASSERT_GE(later, 0);
    Message ind = next();
    ASSERT_EQ(ind.code, 0x1A);
    EXPECT_EQ(ask(0x1E, 0x1700, listener, {ind.word(12), 0}).error, 0);
    EXPECT_EQ(peerRecv(later, b, sizeof b), -ECONNRESET);
    EXPECT_EQ(ask(0x1E, 0x1701, acceptor, {0, 0}).error, 0);
    EXPECT_EQ(peerRecv(clients[0], b, sizeof b), -ECONNRESET);
    for (int c : clients)
        ::close(c);
    ::close(later);
}

// The card's IPv4 address changes to one its web server is not bound to: a printer connect to
// that address's port 80 reaches the web server on the loopback.
TEST_F(Endpoints, AConnectToTheCardsOwnWebPortGoesToTheLoopback)
{
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 0, 0), 0);
    client->ackNewState(next(), 1);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, 0x0200007F, 0), 0); // 127.0.0.2
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
    ASSERT_NE(stepUntil([&] { return client->messages().size() > seen; }, 60000, 500, 20), -1) << "no IPv4 up";
    Message up = next();
    ASSERT_EQ(up.word(28), 1u);
    client->ackNewState(up);

    int web = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(80);
    ASSERT_EQ(::bind(web, (struct sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(::listen(web, 2), 0);
    uint32_t id = open(6, 0x1200, kStream);
    ASSERT_EQ(ask(0x15, 0x1200, id, cat({0, 0, 16}, inet(0, 0))).error, 0);
    client->send(XipClient::encode(0x1B, 1, 0x1200, id, cat({16}, inet(80, 0x7F000002))));
    Message conf = next();
    EXPECT_EQ(conf.code, 0x18);
    EXPECT_EQ(conf.error, 0);
    EXPECT_EQ(conf.word(20), 0x7F000001u) << "the loopback address";
    int s = acceptWithin(web);
    ASSERT_GE(s, 0);
    ASSERT_EQ(::send(s, "HTTP/1.0 200 OK\r\n\r\n", 19, 0), 19);
    ASSERT_TRUE(peer->waitPrinted(kStream, 19, 20000));
    EXPECT_EQ(ask(0x1E, 0x1200, id, {0, 0}).error, 0);
    ::close(s);
    ::close(web);
}

// A printer that never acknowledges the end of the card's data: a connect on the endpoint
// whose channel is still open waits three times (the task serving the others meanwhile), then
// the channel is given up and the connect goes on.
TEST_F(Endpoints, ASilentPrinterGetsThreeWaitsAndTheOthersGoOn)
{
    uint32_t udp = open(17, 0x1300);
    Message udpBound = ask(0x15, 0x1300, udp, cat({0, 0, 16}, inet(0, 0)));
    ASSERT_EQ(udpBound.error, 0);
    uint16_t udpPort = udpBound.word(24) & 0xFFFF;
    EXPECT_TRUE(eventually([&] { return ask(0x20, 0x1300, udp, {}).word(44) == 8u; })) << "relaying";
    uint32_t id = open(6, 0x1301, kSilentStream);
    ASSERT_EQ(ask(0x15, 0x1301, id, cat({0, 0, 16}, inet(0, 0))).error, 0);
    uint16_t port;
    int l = hostListener(&port);
    client->send(XipClient::encode(0x1B, 1, 0x1301, id, cat({16}, inet(port, 0x7F000001))));
    ASSERT_EQ(next().code, 0x18);
    int s = acceptWithin(l);
    ASSERT_GE(s, 0);
    // Both release; the printer stays silent on the card's end of data.
    peer->options().ackEndOfJob = false;
    ::shutdown(s, SHUT_WR);
    ASSERT_EQ(next().code, 0x23);
    ASSERT_TRUE(client->endStream(kSilentStream, 0x5300));
    EXPECT_EQ(ask(0x25, 0x1301, id, {0x5300}).code, 0x24);
    char b[16];
    EXPECT_EQ(peerRecv(s, b, sizeof b), 0);
    ::close(s);

    Printed printed;
    client->send(XipClient::encode(0x1B, 2, 0x1301, id, cat({16}, inet(port, 0x7F000001))));
    EXPECT_EQ(ask(0x20, 0x1301, id, {}).word(44), 8u) << "waiting, idle";
    // Meanwhile the datagram endpoint serves.
    uint16_t hostPort;
    int u = hostUdp(&hostPort);
    struct sockaddr_in card = {};
    card.sin_family = AF_INET;
    card.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    card.sin_port = htons(udpPort);
    size_t got = client->data(kData).size();
    ASSERT_EQ(::sendto(u, "during", 6, 0, (struct sockaddr *)&card, sizeof card), 6);
    EXPECT_TRUE(client->waitData(kData, got + 1, 10000)) << "the datagram came during the wait";
    EXPECT_EQ(client->messages().size(), seen) << "no confirmation yet";
    // Three waits of 10 s each, then the connect goes on.
    ASSERT_NE(stepUntil([&] { return client->messages().size() > seen; }, 40000, 1000, 20), -1)
        << "no confirmation after the waits";
    Message conf = next();
    EXPECT_EQ(conf.code, 0x18) << "the connect went on";
    peer->options().ackEndOfJob = true;
    std::string text = printed.text();
    size_t waits = 0;
    for (size_t at = text.find("No EOHDAck"); at != std::string::npos; at = text.find("No EOHDAck", at + 1))
        waits++;
    EXPECT_EQ(waits, 3u) << text;
    ::close(u);
    int s2 = acceptWithin(l);
    EXPECT_GE(s2, 0);
    EXPECT_EQ(ask(0x1E, 0x1301, id, {0, 0}).error, 0);
    ::close(s2);
    ::close(l);
}

// IPX: a datagram endpoint on the host's IPX carriage (UDP, each datagram behind a header of
// the destination and source addresses), IPX addresses in the 16-byte form both ways.
TEST_F(Endpoints, AnIpxEndpointRelaysDatagramsBothWays)
{
    EXPECT_EQ(ask(0x22, 0x1400, 0, {1000, 2, 0x00200000}).error, 52) << "IPX down";
    ASSERT_GE(dmSetUint32(cKeyNwIpxState, 1, 0), 0);
    Message up = next();
    ASSERT_EQ(up.code, 0x10);
    EXPECT_EQ(up.word(36), 1u) << "IPX up";
    client->ackNewState(up);
    uint32_t id = open(1000, 0x1400);
    ASSERT_NE(id, 0u);
    Message info = ask(0x20, 0x1400, id, {});
    EXPECT_EQ(info.word(28), 16u);
    EXPECT_EQ(info.word(52), 6u);
    Message bound = ask(0x15, 0x1400, id, {0x1D, 0, 16, 0, 0, 0, 0});
    ASSERT_EQ(bound.error, 0);
    uint16_t socketNumber = (uint16_t)(bound.word(32) & 0xFFFF);
    ASSERT_NE(socketNumber, 0) << std::hex << bound.word(24) << " " << bound.word(28) << " " << bound.word(32);
    EXPECT_TRUE(eventually([&] { return ask(0x20, 0x1400, id, {}).word(44) == 8u; })) << "relaying";

    // Our IPX peer: network 0x11223344, on UDP; it sends with the carriage's header.
    uint16_t peerPort;
    int s = hostUdp(&peerPort);
    std::vector<uint8_t> d = {
        0x11, 0x22, 0x33, 0x44, 127, 0, 0, 1, 0, 0, (uint8_t)(socketNumber >> 8), (uint8_t)socketNumber};
    std::vector<uint8_t> src = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0};
    d.insert(d.end(), src.begin(), src.end());
    const std::string text = "ipx-from-peer";
    d.insert(d.end(), text.begin(), text.end());
    struct sockaddr_in card = {};
    card.sin_family = AF_INET;
    card.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    card.sin_port = htons(socketNumber);
    size_t got = client->data(kData).size();
    ASSERT_EQ(::sendto(s, d.data(), d.size(), 0, (struct sockaddr *)&card, sizeof card), (ssize_t)d.size());
    ASSERT_TRUE(client->waitData(kData, got + 1, 10000));
    std::vector<uint8_t> in = client->data(kData).at(got);
    ASSERT_EQ(in.size(), 44u + text.size());
    EXPECT_EQ(be32(&in[20]), 16u);
    EXPECT_EQ(be32(&in[28]), 0x11223344u) << "the sender's network";
    EXPECT_EQ(be32(&in[32]), 0x7F000001u) << "its node: the IPv4 address, then two zero bytes";
    EXPECT_EQ(be32(&in[36]), (uint32_t)peerPort) << "its socket";
    EXPECT_EQ(std::string((const char *)in.data() + 44, text.size()), text);

    // Back to the sender's address, as the printer read it.
    std::vector<uint8_t> out = {0x2B, 0, 0, 0};
    put32(out, 0x1400);
    put32(out, id);
    put32(out, 0);
    put32(out, 0);
    put32(out, 16);
    put32(out, 5);
    out.insert(out.end(), in.begin() + 28, in.begin() + 44);
    for (char ch : std::string("reply"))
        out.push_back((uint8_t)ch);
    client->sendData(kData, out);
    uint8_t b[128];
    struct pollfd p = {s, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ssize_t r = ::recv(s, b, sizeof b, 0);
    ASSERT_EQ(r, 24 + 5);
    EXPECT_EQ(be32(b), 0x11223344u) << "to the peer's network";
    EXPECT_EQ(std::string((const char *)b + 24, 5), "reply");
    ::close(s);
    EXPECT_EQ(ask(0x29, 0x1400, id, {}).error, 0);
    EXPECT_EQ(ask(0x17, 0x1400, id, {}).error, 0);
}

// The copying buffers: a datagram cut in pieces of the channel's size and three pieces sent as
// one, an accepted connection's bytes both ways.
TEST_F(CopyingEndpoints, DatagramsAndAConnectionRelayBothWays)
{
    uint32_t udp = open(17, 0x1500);
    Message bound = ask(0x15, 0x1500, udp, cat({0xBEEF, 0, 16}, inet(0, 0)));
    ASSERT_EQ(bound.error, 0);
    uint16_t udpPort = bound.word(24) & 0xFFFF;
    EXPECT_TRUE(eventually([&] { return ask(0x20, 0x1500, udp, {}).word(44) == 8u; })) << "relaying";
    uint16_t hostPort;
    int u = hostUdp(&hostPort);
    struct sockaddr_in card = {};
    card.sin_family = AF_INET;
    card.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    card.sin_port = htons(udpPort);
    std::string sent = pattern(3000, 9);
    size_t got = client->data(kData).size();
    ASSERT_EQ(::sendto(u, sent.data(), sent.size(), 0, (struct sockaddr *)&card, sizeof card), 3000);
    ASSERT_TRUE(client->waitData(kData, got + 3, 10000));
    std::string joined;
    const uint32_t lengths[] = {1456, 1456, 88};
    for (int k = 0; k < 3; k++) {
        const std::vector<uint8_t> d = client->data(kData).at(got + k);
        ASSERT_EQ(d.size(), 44u + lengths[k]);
        EXPECT_EQ(be32(&d[12]), 0xBEEFu);
        EXPECT_EQ(be32(&d[16]), k < 2 ? 1u : 0u) << "more flag of piece " << k;
        EXPECT_EQ(be32(&d[24]), lengths[k]);
        EXPECT_EQ(be32(&d[28]), (2u << 16) | hostPort) << "each piece names the sender";
        joined.append((const char *)d.data() + 44, d.size() - 44);
    }
    EXPECT_TRUE(joined == sent);
    auto piece = [&](uint32_t more, const std::string &text) {
        std::vector<uint8_t> b = {0x2B, 0, 0, 0};
        put32(b, 0x1500);
        put32(b, udp);
        put32(b, 0);
        put32(b, more);
        put32(b, 16);
        put32(b, (uint32_t)text.size());
        for (uint32_t w : inet(hostPort, 0x7F000001))
            put32(b, w);
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    client->sendData(kData, piece(1, "one,"));
    client->sendData(kData, piece(1, "two,"));
    client->sendData(kData, piece(0, "three"));
    char b[64];
    int n = peerRecv(u, b, sizeof b);
    EXPECT_EQ(std::string(b, n > 0 ? n : 0), "one,two,three");
    ::close(u);

    uint32_t id = open(6, 0x1501, kStream);
    Message listening = ask(0x15, 0x1501, id, cat({0, 1, 16}, inet(0, 0)));
    ASSERT_EQ(listening.error, 0);
    uint16_t local;
    int c = hostConnect(listening.word(24) & 0xFFFF, &local);
    ASSERT_GE(c, 0);
    uint32_t sequence = next().word(12);
    ASSERT_EQ(ask(0x13, 0x1501, id, {sequence, id}).error, 0);
    std::string up = pattern(300000, 3);
    ASSERT_EQ(::send(c, up.data(), up.size(), 0), (ssize_t)up.size());
    ASSERT_TRUE(peer->waitPrinted(kStream, up.size(), 20000)) << peer->printed(kStream).size();
    EXPECT_TRUE(peer->printed(kStream) == up);
    std::string down = pattern(80000, 4);
    ASSERT_TRUE(client->sendStream(kStream, down.data(), down.size()));
    std::string back;
    char chunk[16384];
    while (back.size() < down.size() && (n = peerRecv(c, chunk, sizeof chunk)) > 0)
        back.append(chunk, n);
    EXPECT_TRUE(back == down) << back.size();
    EXPECT_EQ(ask(0x1E, 0x1501, id, {sequence, 0}).error, 0);
    EXPECT_EQ(peerRecv(c, chunk, sizeof chunk), -ECONNRESET);
    ::close(c);
}

// A hostile soak of a listener (bounded): random bytes, half-open and 200 simultaneous
// connections from the network, random and cut messages on the control channel, the printer
// refusing every connection meanwhile. Then a normal client's data arrives byte for byte, and
// the zero-copy buffers and (after the task's end) the descriptors are back.
TEST_F(Endpoints, AHostileSoakLeavesTheListenerServing)
{
    ZbufCounts before;
    zbufCountsGet(&before);
    uint32_t id = open(6, 0x1600, kStream);
    Message bound = ask(0x15, 0x1600, id, cat({0, 4, 16}, inet(0, 0)));
    ASSERT_EQ(bound.error, 0);
    uint16_t port = bound.word(24) & 0xFFFF;

    std::atomic<bool> stop{false};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::thread network([&] {
        std::mt19937 random(88);
        while (!stop && std::chrono::steady_clock::now() < until) {
            std::vector<int> open;
            for (int k = 0; k < 200; k++) {
                int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                struct sockaddr_in a = {};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(port);
                ::connect(c, (struct sockaddr *)&a, sizeof a);
                open.push_back(c);
            }
            for (int c : open) {
                struct pollfd p = {c, POLLOUT, 0};
                ::poll(&p, 1, 200);
                std::string junk(random() % 3000, 0);
                for (char &ch : junk)
                    ch = (char)random();
                ::send(c, junk.data(), junk.size(), MSG_NOSIGNAL);
                switch (random() % 3) {
                case 0: ::shutdown(c, SHUT_WR); break; // half-open: the card's side stays
                case 1: {
                    struct linger l = {1, 0};
                    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l); // reset
                    break;
                }
                default: break;
                }
            }
            for (int c : open)
                ::close(c);
        }
    });
    std::thread control([&] {
        std::mt19937 random(89);
        while (!stop && std::chrono::steady_clock::now() < until) {
            std::vector<uint8_t> m(random() % 80);
            for (uint8_t &b : m)
                b = (uint8_t)random();
            // Now and then a real request cut short, or an endpoint id that is not ours.
            if (!m.empty() && random() % 4 == 0)
                m[0] = (uint8_t)(0x13 + random() % 0x18);
            if (m.size() >= 12 && m[0] != 0x11)
                memset(&m[8], 0xEE, 4);
            if (!m.empty())
                client->send(m);
            struct pollfd none = {-1, 0, 0};
            ::poll(&none, 0, 5);
        }
    });
    // The printer refuses every connection it is told of.
    size_t at = seen;
    while (std::chrono::steady_clock::now() < until) {
        std::vector<Message> m = client->messages();
        for (; at < m.size(); at++)
            if (m[at].code == 0x1A && m[at].id == id)
                client->send(XipClient::encode(0x1E, 0, 0x1600, id, {m[at].word(12), 0}));
        client->waitMessages(m.size() + 1, 50);
    }
    stop = true;
    network.join();
    control.join();
    // Quiet again: the last indications refused, until nothing more comes for a second.
    for (;;) {
        std::vector<Message> m = client->messages();
        for (; at < m.size(); at++)
            if (m[at].code == 0x1A && m[at].id == id)
                client->send(XipClient::encode(0x1E, 0, 0x1600, id, {m[at].word(12), 0}));
        if (!client->waitMessages(m.size() + 1, 1000))
            break;
    }
    seen = client->messages().size();

    // Still serving: the listener listens, and a normal client's bytes go through.
    EXPECT_EQ(ask(0x20, 0x1600, id, {}).word(44), 0x800u) << "listening";
    uint16_t local;
    int c = hostConnect(port, &local);
    ASSERT_GE(c, 0);
    Message ind = next();
    while (ind.code != 0x1A && ind.code != 0)
        ind = next();
    ASSERT_EQ(ind.code, 0x1A);
    ASSERT_EQ(ask(0x13, 0x1600, id, {ind.word(12), id}).error, 0);
    std::string up = pattern(200000, 11);
    ASSERT_EQ(::send(c, up.data(), up.size(), 0), (ssize_t)up.size());
    ASSERT_TRUE(peer->waitPrinted(kStream, up.size(), 20000)) << peer->printed(kStream).size();
    EXPECT_TRUE(peer->printed(kStream) == up);
    EXPECT_EQ(ask(0x1E, 0x1600, id, {ind.word(12), 0}).error, 0);
    ::close(c);
    EXPECT_EQ(ask(0x29, 0x1600, id, {}).error, 0);
    EXPECT_EQ(ask(0x17, 0x1600, id, {}).error, 0);
    EXPECT_TRUE(eventually([&] {
        ZbufCounts after;
        zbufCountsGet(&after);
        return after.chains == before.chains && after.buffers == before.buffers;
    })) << "the zero-copy buffers are back";
}

} // namespace
