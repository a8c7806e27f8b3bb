// The TFTP client in a network namespace of the test's own: against in.tftpd (tftpd-hpa) for
// gets and puts byte for byte and the server's ERROR; against a peer of the test's own on host
// sockets for what a server may not do (never answer, answer from another port or host), for
// pacing, and over the stack's IPX family (its carriage in UDP).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardCalls.h"
#include "cardUp.h"
#include "commandRunner.h"
#include "netLib.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "runFolder.h"
#include "steppedClock.h"
#include "tftpdServer.h"
#include "zvTftpLib.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kServerPort = 6969;

TftpdServer *g_server;
RunFolder *g_served;

Bytes pattern(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes b(n);
    for (auto &c : b)
        c = (uint8_t)random();
    return b;
}

void writeFile(const std::string &path, const Bytes &content)
{
    std::ofstream f(path, std::ios::binary);
    f.write((const char *)content.data(), (std::streamsize)content.size());
}
Bytes readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Everything a card descriptor gives until its peer closes it.
Bytes drain(int fd)
{
    Bytes all;
    uint8_t buffer[8192];
    for (;;) {
        ssize_t n = zvk_read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return all;
        all.insert(all.end(), buffer, buffer + n);
    }
}
std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Whether a card descriptor has something to read (or its end) now.
bool readable(int fd)
{
    fd_set rs;
    FD_ZERO(&rs);
    FD_SET(fd, &rs);
    struct timeval t = {0, 0};
    return zvk_select(fd + 1, &rs, nullptr, nullptr, &t) > 0;
}

ZvTftpPeer ipv4Peer(const char *name, MSG_Q_ID pacing = nullptr)
{
    ZvTftpPeer p;
    memset(&p, 0, sizeof p);
    p.kind = TFTP_KIND_IPV4;
    p.pacing = (uint32_t)(uintptr_t)pacing;
    snprintf(p.u.name, sizeof p.u.name, "%s", name);
    return p;
}

struct Transfer {
    int data = -1, error = -1, result = -1, errorNumber = 0;
};
Transfer start(const ZvTftpPeer &peer, int port, const char *file, const char *command, const char *mode,
               int pacing = 0)
{
    Transfer t;
    t.result = zvTftpXfer(&peer, port, file, command, mode, &t.data, &t.error, 1, 15, pacing);
    t.errorNumber = errnoGet();
    return t;
}

class TftpClient : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static TftpdServer server("tftp-served", kServerPort, true);
        ASSERT_TRUE(server.start());
        g_server = &server;
        g_served = &server.folder();
        ASSERT_TRUE(cardUpTo(CardLevel::Platform));
    }
    static void TearDownTestSuite()
    {
        if (g_server != nullptr)
            g_server->stop();
    }
};

TEST_F(TftpClient, GetAndPutByteForByte)
{
    for (size_t size : {0u, 511u, 512u, 1024u, 1u << 20}) {
        SCOPED_TRACE(size);
        Bytes content = pattern(size, (unsigned)size);
        std::string name = "get" + std::to_string(size);
        writeFile(*g_served / name, content);
        Transfer t = start(ipv4Peer("127.0.0.1"), kServerPort, name.c_str(), "get", "octet");
        ASSERT_EQ(t.result, 0) << std::hex << t.errorNumber;
        EXPECT_EQ(drain(t.data), content);
        EXPECT_EQ(text(drain(t.error)), "");
        zvk_close(t.data);
        zvk_close(t.error);

        // A name from the stack's host table.
        char localhost[] = "localhost", loopback[] = "127.0.0.1";
        hostAdd(localhost, loopback);
        std::string put = "put" + std::to_string(size);
        t = start(ipv4Peer("localhost"), kServerPort, put.c_str(), "put", "binary");
        ASSERT_EQ(t.result, 0) << std::hex << t.errorNumber;
        for (size_t at = 0; at < content.size();) {
            ssize_t n = zvk_write(t.data, content.data() + at, std::min<size_t>(4000, content.size() - at));
            ASSERT_GT(n, 0);
            at += (size_t)n;
        }
        zvk_close(t.data);
        EXPECT_EQ(text(drain(t.error)), "");
        zvk_close(t.error);
        EXPECT_EQ(readFile(*g_served / put), content);
    }
}

TEST_F(TftpClient, NetasciiBothWays)
{
    writeFile(*g_served / "lines.txt", Bytes{'a', '\n', 'b', '\r', 'c', '\n'});
    Transfer t = start(ipv4Peer("127.0.0.1"), kServerPort, "lines.txt", "get", "netascii");
    ASSERT_EQ(t.result, 0);
    // in.tftpd sends the stored LF as CR LF and the CR as CR NUL; the card stores them back.
    EXPECT_EQ(drain(t.data), (Bytes{'a', '\n', 'b', '\r', 'c', '\n'}));
    zvk_close(t.data);
    EXPECT_EQ(text(drain(t.error)), "");
    zvk_close(t.error);

    t = start(ipv4Peer("127.0.0.1"), kServerPort, "sent.txt", "put", "ascii");
    ASSERT_EQ(t.result, 0);
    const char lines[] = "one\ntwo\n";
    zvk_write(t.data, lines, strlen(lines));
    zvk_close(t.data);
    EXPECT_EQ(text(drain(t.error)), "");
    zvk_close(t.error);
    EXPECT_EQ(text(readFile(*g_served / "sent.txt")), "one\ntwo\n") << "in.tftpd stores CR LF as LF";
}

TEST_F(TftpClient, ServerErrorAndRefusedArguments)
{
    Transfer t = start(ipv4Peer("127.0.0.1"), kServerPort, "missing.bin", "get", "octet");
    ASSERT_EQ(t.result, 0);
    EXPECT_EQ(drain(t.data), Bytes{});
    EXPECT_EQ(text(drain(t.error)), "tftp transfer failed: error 0x4b0009\n") << "File not found: 0x4B0008 + 1";
    zvk_close(t.data);
    zvk_close(t.error);

    struct {
        const char *file, *command, *mode, *host;
        int error;
    } cases[] = {
        {"f", "list", "octet", "127.0.0.1", S_zvTftp_INVALID_COMMAND},
        {"f", "get", "mail", "127.0.0.1", S_zvTftp_INVALID_MODE},
        {"f", "get", "octet", "no.such.host.invalid", S_zvTftp_UNKNOWN_HOST},
        {"f", "get", "octet", "", S_zvTftp_INVALID_ARGUMENT},
    };
    for (const auto &c : cases) {
        t = start(ipv4Peer(c.host), kServerPort, c.file, c.command, c.mode);
        ASSERT_EQ(t.result, 0);
        zvk_close(t.data);
        char want[64];
        snprintf(want, sizeof want, "tftp transfer failed: error 0x%x\n", c.error);
        EXPECT_EQ(text(drain(t.error)), want) << c.command << " " << c.mode << " " << c.host;
        zvk_close(t.error);
    }
    std::string longName(128, 'n');
    int data = -1, error = -1;
    ZvTftpPeer peer = ipv4Peer("127.0.0.1");
    EXPECT_EQ(zvTftpXfer(&peer, kServerPort, longName.c_str(), "get", "octet", &data, &error, 1, 15, 0), -1);
    EXPECT_EQ(errnoGet(), S_zvTftp_INVALID_ARGUMENT) << "a name of 128 characters";
    EXPECT_EQ(zvTftpXfer(&peer, kServerPort, "f", "get", "octet", nullptr, &error, 1, 15, 0), -1);
    EXPECT_EQ(zvTftpQuit(nullptr), -1);
    EXPECT_EQ(errnoGet(), S_zvTftp_INVALID_DESCRIPTOR);
}

// A server of the test's own on host sockets.
struct Peer {
    int fd;
    uint16_t port;
    explicit Peer(const char *address = "127.0.0.1", uint16_t wanted = 0)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(address);
        a.sin_port = htons(wanted);
        bind(fd, (struct sockaddr *)&a, sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, (struct sockaddr *)&a, &n);
        port = ntohs(a.sin_port);
        struct timeval limit = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Peer() { close(fd); }
    Bytes receive(struct sockaddr_in *from = nullptr)
    {
        uint8_t buffer[1024];
        struct sockaddr_in f = {};
        socklen_t n = sizeof f;
        ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, (struct sockaddr *)&f, &n);
        if (from != nullptr)
            *from = f;
        return got > 0 ? Bytes(buffer, buffer + got) : Bytes{};
    }
    void send(const Bytes &b, const struct sockaddr_in &to)
    {
        sendto(fd, b.data(), b.size(), 0, (const struct sockaddr *)&to, sizeof to);
    }
};
Bytes data(uint16_t block, const Bytes &payload)
{
    Bytes b = {0, 3, (uint8_t)(block >> 8), (uint8_t)block};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes ack(uint16_t block) { return {0, 4, (uint8_t)(block >> 8), (uint8_t)block}; }

TEST_F(TftpClient, UnansweredRequestSentThreeTimes)
{
    Peer silent;
    // Requests are counted on the stepping thread itself, before each step: counted on a
    // thread of their own they could lag behind the steps under load, and the steps between a
    // request and its count would go to the wait before it, not to the card's next one.
    int requests = 0;
    auto count = [&] {
        uint8_t b[1024];
        while (recv(silent.fd, b, sizeof b, MSG_DONTWAIT) > 0)
            requests++;
        return requests;
    };
    HeldClock held;
    Transfer t = start(ipv4Peer("127.0.0.1"), silent.port, "nothing", "get", "octet");
    ASSERT_EQ(t.result, 0);
    zvk_close(t.data);
    // On the held clock the lower bounds are exact; steps lost under load only make a wait
    // look longer, so the upper bound is the count: a fourth request would come at 15 s.
    EXPECT_GE(stepUntil([&] { return count() == 1; }, 1000), 0);
    long second = stepUntil([&] { return count() == 2; }, 20000, 100, 5);
    EXPECT_GE(second, 4900) << "the second request after 5 s";
    long third = stepUntil([&] { return count() == 3; }, 20000, 100, 5);
    EXPECT_GE(third, 4900);
    long failed = stepUntil([&] { return readable(t.error); }, 20000, 100, 5);
    EXPECT_GE(failed, 4900) << "the time-out 15 s after the first request";
    EXPECT_EQ(text(drain(t.error)), "tftp transfer failed: error 0x4b0007\n");
    EXPECT_EQ(count(), 3);
    zvk_close(t.error);
}

TEST_F(TftpClient, DataFromAnotherPortOrHostIgnored)
{
    Peer listener, server, otherPort;
    Peer otherHost("127.0.0.2", server.port); // the server's port on another address
    Transfer t = start(ipv4Peer("127.0.0.1"), listener.port, "file", "get", "octet");
    ASSERT_EQ(t.result, 0);
    struct sockaddr_in card;
    Bytes request = listener.receive(&card);
    ASSERT_GE(request.size(), 4u);
    EXPECT_EQ(request[1], TFTP_RRQ);
    Bytes first(512, 'a');
    server.send(data(1, first), card); // the server's port is learned from this one
    EXPECT_EQ(server.receive(), ack(1));
    otherPort.send(data(2, Bytes{'X'}), card);
    otherHost.send(data(2, Bytes{'Y'}), card);
    otherHost.send({0, 5, 0, 1, 'n', 'o', 0}, card); // nor its ERROR
    listener.send(data(2, Bytes{'Z'}), card); // the request's port no longer counts
    server.send(data(2, Bytes{'b'}), card);
    EXPECT_EQ(server.receive(), ack(2));
    Bytes want = first;
    want.push_back('b');
    EXPECT_EQ(drain(t.data), want);
    EXPECT_EQ(text(drain(t.error)), "");
    zvk_close(t.data);
    zvk_close(t.error);
}

TEST_F(TftpClient, PacingAbortAfterBlockFour)
{
    MSG_Q_ID pacing = msgQCreate(8, 10, 0);
    ASSERT_NE(pacing, nullptr);
    for (const char *m : {"ack", "ack", "ack", "abort"})
        msgQSend(pacing, m, (unsigned)strlen(m), 0, 0);
    Peer listener, server;
    Transfer t = start(ipv4Peer("127.0.0.1", pacing), listener.port, "paced", "get", "octet", 1);
    ASSERT_EQ(t.result, 0);
    struct sockaddr_in card;
    ASSERT_FALSE(listener.receive(&card).empty());
    Bytes got;
    for (uint16_t block = 1; block <= 4; block++) {
        server.send(data(block, Bytes(512, (uint8_t)('0' + block))), card);
        got = server.receive();
        if (block < 4) {
            EXPECT_EQ(got, ack(block)) << block;
        }
    }
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{0, 5, 0, 0})) << "ERROR code 0 after block 4";
    EXPECT_EQ(got.back(), 0);
    EXPECT_EQ(drain(t.data).size(), 4u * 512);
    EXPECT_EQ(text(drain(t.error)), "") << "the caller's abort is no failure";
    zvk_close(t.data);
    zvk_close(t.error);
    msgQDelete(pacing);
}

// The stack carries IPX in UDP: a 24-byte header (destination, then source: network 4, node 6,
// socket 2), socket N on UDP port N, a peer's node its IPv4 address and two zero bytes.
TEST_F(TftpClient, OverIpx)
{
    Peer ipx;
    ZvTftpPeer peer;
    memset(&peer, 0, sizeof peer);
    peer.kind = TFTP_KIND_IPX;
    const uint8_t network[4] = {0, 0, 0x12, 0x34};
    memcpy(peer.u.ipx.network, network, 4);
    const uint8_t node[6] = {127, 0, 0, 1, 0, 0};
    memcpy(peer.u.ipx.node, node, 6);
    int dataFd = -1, errorFd = -1;
    ASSERT_EQ(zvTftpXfer(&peer, ipx.port, "ipx.cfg", "get", "octet", &dataFd, &errorFd, 1, 15, 0), 0);
    struct sockaddr_in card;
    Bytes request = ipx.receive(&card);
    ASSERT_GE(request.size(), 24u + 4);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 4), Bytes(network, network + 4));
    EXPECT_EQ(request[10] << 8 | request[11], ipx.port) << "the destination socket";
    Bytes body(request.begin() + 24, request.end());
    EXPECT_EQ(body[1], TFTP_RRQ);
    EXPECT_EQ(text(Bytes(body.begin() + 2, body.begin() + 9)), "ipx.cfg");
    // The answer: the header (to the card, from the peer), then DATA 1 of five bytes.
    Bytes answer(request.begin() + 12, request.begin() + 24);
    answer.insert(answer.end(), request.begin(), request.begin() + 12);
    Bytes d = data(1, Bytes{'h', 'e', 'l', 'l', 'o'});
    answer.insert(answer.end(), d.begin(), d.end());
    ipx.send(answer, card);
    Bytes acked = ipx.receive();
    ASSERT_GE(acked.size(), 28u);
    EXPECT_EQ(Bytes(acked.begin() + 24, acked.end()), ack(1));
    EXPECT_EQ(text(drain(dataFd)), "hello");
    EXPECT_EQ(text(drain(errorFd)), "");
    zvk_close(dataFd);
    zvk_close(errorFd);
}

} // namespace
