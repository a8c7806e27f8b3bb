// The stack's TCP sockets over host sockets: on a connection the receive size is the window
// the peer sees, whatever size the listener had when the peer's SYN arrived; the sizes read
// back are the ones the firmware set; segments are those of the card's Ethernet interface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/tcp.h> // the tcp_info that holds the peer's window
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"
#include "fwTestEnv.h"
#include "iosLib.h"
#include "netLib.h"
#include "sockLib.h"
#include "zbufLib.h"

// The descriptor layer's close and control codes (renamed in the card's objects).
extern "C" int zvk_close(int fd);
extern "C" int zvk_ioctl(int fd, unsigned long code, ...);
extern "C" ssize_t zvk_write(int fd, const void *buffer, size_t length);

namespace {

class Sock : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fwStandardDescriptorsUp(); }
};

const int kLinuxSmallestClamp = 2400;

int sizeOf(int fd, int option)
{
    int v = -1;
    rtos_socklen_t n = sizeof v;
    return rtosGetsockopt(fd, RTOS_SOL_SOCKET, option, &v, &n) == 0 ? v : -1;
}

// The window the peer last advertised, as the host client sees it.
uint32_t peersWindow(int client)
{
    struct tcp_info info;
    memset(&info, 0, sizeof info);
    socklen_t n = sizeof info;
    if (getsockopt(client, IPPROTO_TCP, TCP_INFO, &info, &n) != 0)
        return 0;
    return info.tcpi_snd_wnd;
}

// Sends total bytes from the host client and receives them all on the stack's socket; the
// receiver's last acknowledgement is in before it returns.
bool transfer(int client, int accepted, size_t total)
{
    std::thread sender([&] {
        std::vector<char> chunk(65536, 'x');
        for (size_t sent = 0; sent < total;) {
            ssize_t n = send(client, chunk.data(), std::min(chunk.size(), total - sent), 0);
            if (n <= 0)
                return;
            sent += (size_t)n;
        }
    });
    std::vector<char> buffer(65536);
    size_t received = 0;
    while (received < total) {
        int n = rtosRecv(accepted, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        received += (size_t)n;
    }
    sender.join();
    // Everything sent is acknowledged: the window the client holds is the receiver's last.
    return received == total && eventually([&] {
               struct tcp_info info;
               memset(&info, 0, sizeof info);
               socklen_t n = sizeof info;
               return getsockopt(client, IPPROTO_TCP, TCP_INFO, &info, &n) == 0 && info.tcpi_unacked == 0;
           });
}

TEST_F(Sock, ConnectionReceiveSizeIsThePeersWindow)
{
    struct Case {
        int listenerSize, connectionSize; // 0: not set
        int readBack; // the connection's size read back
    } cases[] = {
        {1460, 64240, 64240}, // the raw print server's sizes
        {1460, 8192, 8192},
        {0, 16384, 16384},
        {1460, 0, 1460}, // the connection starts with the listener's size
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.connectionSize);
        int listener = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        if (c.listenerSize != 0) {
            ASSERT_EQ(rtosSetsockopt(listener, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &c.listenerSize, 4), 0);
        }
        struct rtos_sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_len = sizeof a;
        a.sin_family = RTOS_AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rtos_socklen_t length = sizeof a;
        ASSERT_EQ(rtosBind(listener, (struct rtos_sockaddr *)&a, sizeof a), 0);
        ASSERT_EQ(rtosListen(listener, 1), 0);
        ASSERT_EQ(rtosGetsockname(listener, (struct rtos_sockaddr *)&a, &length), 0);

        int client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = a.sin_port;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(client, (sockaddr *)&to, sizeof to), 0);
        int accepted = rtosAccept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        if (c.connectionSize != 0) {
            ASSERT_EQ(rtosSetsockopt(accepted, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &c.connectionSize, 4), 0);
        }
        EXPECT_EQ(sizeOf(accepted, RTOS_SO_RCVBUF), c.readBack);
        if (c.listenerSize != 0) {
            EXPECT_EQ(sizeOf(listener, RTOS_SO_RCVBUF), c.listenerSize);
        }

        // The window the peer sees once a few hundred kilobytes went through: open well beyond
        // the listener's size, not beyond the connection's (a window-scale step of slack; Linux
        // keeps a clamp of two kilobytes or so at least). Linux may open it wider for a moment
        // before the clamp is set again, and never takes back room it offered: the next
        // transfer fills that room and the window after it is looked at again.
        uint32_t least = (uint32_t)c.readBack / 2, most = (uint32_t)std::max(c.readBack, kLinuxSmallestClamp) + 128;
        uint32_t window = 0;
        bool within = false;
        for (int round = 0; round < 20 && !within; round++) {
            ASSERT_TRUE(transfer(client, accepted, 400000));
            window = peersWindow(client);
            within = window > least && window <= most;
        }
        EXPECT_TRUE(within) << "window " << window << ", not in (" << least << ", " << most << "]";
        struct tcp_info info;
        socklen_t n = sizeof info;
        ASSERT_EQ(getsockopt(client, IPPROTO_TCP, TCP_INFO, &info, &n), 0);
        EXPECT_LE(info.tcpi_snd_mss, 1460u) << "segments larger than the card's";
        ::close(client);
        close(accepted);
        close(listener);
    }
}

// The local address of the listener on a port, as `ss` shows it ("0.0.0.0%lo": any address,
// through the loopback device only).
std::string listenerAddress(uint16_t port)
{
    std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "' | awk '{print $4}'";
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p) != nullptr)
        out += buffer;
    pclose(p);
    size_t colon = out.rfind(':');
    return colon == std::string::npos ? out : out.substr(0, colon);
}

// Where a service bound to the card's "any" address listens: in host mode (no device) through
// the loopback device only; a client's port 0 stays as it is; with the card's device attached
// "any" is every address of its namespace.
// A datagram socket's receive size counts the data it holds: a 1024-byte buffer queues eight
// answers of 100 bytes that came before it reads (Linux would charge each its whole storage).
TEST_F(Sock, ADatagramBufferHoldsItsSizeOfSmallDatagrams)
{
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    struct rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(rtosBind(s, (rtos_sockaddr *)&a, sizeof a), 0);
    int size = 1024;
    ASSERT_EQ(rtosSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &size, sizeof size), 0);
    EXPECT_EQ(sizeOf(s, RTOS_SO_RCVBUF), 1024) << "read back as set";
    rtos_socklen_t length = sizeof a;
    ASSERT_EQ(rtosGetsockname(s, (rtos_sockaddr *)&a, &length), 0);
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = a.sin_port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char answer[100];
    for (int k = 0; k < 8; k++) {
        memset(answer, 'a' + k, sizeof answer);
        ASSERT_EQ(sendto(peer, answer, sizeof answer, 0, (sockaddr *)&to, sizeof to), (ssize_t)sizeof answer);
    }
    close(peer);
    int got = 0;
    char in[200];
    while (rtosRecvfrom(s, in, sizeof in, RTOS_MSG_DONTWAIT, nullptr, nullptr) == (int)sizeof answer &&
           in[0] == 'a' + got)
        got++;
    EXPECT_EQ(got, 8) << "every datagram queued, in order";
    zvk_close(s);
}

TEST_F(Sock, TheAnyAddressIsTheLoopbackDeviceInHostMode)
{
    struct Case {
        int family;
        uint16_t port;
        bool device;
        const char *listens; // as `ss` shows it
    } cases[] = {
        {RTOS_AF_INET, 9100, false, "0.0.0.0%lo"}, {RTOS_AF_INET, 0, false, "0.0.0.0"},
        {RTOS_AF_INET6, 9100, false, "*%lo"},      {RTOS_AF_INET6, 0, false, "*"},
        {RTOS_AF_INET, 9100, true, "0.0.0.0"},     {RTOS_AF_INET6, 9100, true, "*"},
    };
    const uint8_t mac[6] = {0x02, 0x5A, 0x56, 0x0A, 0x0B, 0x0C};
    netLoopbackOnly(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.listens) + (c.device ? " with the device" : " in host mode") + " port " +
                     std::to_string(c.port));
        if (c.device) {
            ASSERT_NE(getenv("ZVK_IN_NETNS"), nullptr) << "needs a network namespace of its own";
            ASSERT_EQ(system("ip link add sk0 type veth peer name sk1"), 0);
            ASSERT_EQ(netDevAttach("sk0", mac), 0);
        }
        int s = rtosSocket(c.family, RTOS_SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        rtos_sockaddr_storage a;
        memset(&a, 0, sizeof a);
        rtos_socklen_t length;
        uint16_t *port;
        if (c.family == RTOS_AF_INET) {
            auto *v4 = (rtos_sockaddr_in *)&a;
            v4->sin_len = length = sizeof *v4;
            v4->sin_family = RTOS_AF_INET;
            port = &v4->sin_port;
        } else {
            auto *v6 = (rtos_sockaddr_in6 *)&a;
            v6->sin6_len = length = sizeof *v6;
            v6->sin6_family = RTOS_AF_INET6;
            port = &v6->sin6_port;
        }
        *port = htons(c.port);
        EXPECT_EQ(rtosBind(s, (rtos_sockaddr *)&a, length), 0) << errno;
        EXPECT_EQ(rtosListen(s, 1), 0);
        length = sizeof a;
        ASSERT_EQ(rtosGetsockname(s, (rtos_sockaddr *)&a, &length), 0);
        EXPECT_EQ(listenerAddress(ntohs(*port)), c.listens);
        zvk_close(s);
        if (c.device) {
            netDevDetach();
            EXPECT_EQ(system("ip link del sk0"), 0);
        }
    }
    // Without it (the tests' namespaces of their own) "any" stays any.
    netLoopbackOnly(0);
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    struct rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_port = htons(9100);
    EXPECT_EQ(rtosBind(s, (rtos_sockaddr *)&a, sizeof a), 0);
    EXPECT_EQ(rtosListen(s, 1), 0);
    EXPECT_EQ(listenerAddress(9100), "0.0.0.0");
    zvk_close(s);
}

// A zero-copy send on a non-blocking socket whose peer reads slowly goes part way and fails
// with would-block: the chain then holds only what did not go, so that sending it again
// delivers every byte once.
TEST_F(Sock, AZeroCopySendThatWouldBlockKeepsWhatDidNotGo)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t n = sizeof a;
    ASSERT_EQ(getsockname(listener, (sockaddr *)&a, &n), 0);
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    struct rtos_sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_len = sizeof to;
    to.sin_family = RTOS_AF_INET;
    to.sin_port = a.sin_port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(rtosConnect(s, (struct rtos_sockaddr *)&to, sizeof to), 0);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(zvk_ioctl(s, RTOS_FIONBIO, 1), 0);

    std::string sent(4 << 20, 0);
    for (size_t i = 0; i < sent.size(); i++)
        sent[i] = (char)(i * 7 + i / 4093);
    ZBUF_ID z = zbufCreate();
    for (size_t at = 0; at < sent.size(); at += 65536)
        ASSERT_NE(zbufInsertCopy(z, nullptr, ZBUF_END, sent.data() + at, 65536), nullptr);
    std::string got;
    std::vector<char> buffer(1 << 16);
    int blocked = 0;
    for (int rounds = 0; z != nullptr && rounds < 100000; rounds++) {
        int length = zbufLength(z);
        if (zbufSockSend(s, z, length, 0) == length) {
            z = nullptr;
            break;
        }
        ASSERT_EQ(errnoGet(), RTOS_EWOULDBLOCK);
        blocked++;
        ssize_t r = recv(peer, buffer.data(), buffer.size(), 0);
        ASSERT_GT(r, 0);
        got.append(buffer.data(), (size_t)r);
    }
    EXPECT_GT(blocked, 0) << "the peer's window was filled";
    zvk_close(s);
    for (ssize_t r; (r = recv(peer, buffer.data(), buffer.size(), 0)) > 0;)
        got.append(buffer.data(), (size_t)r);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "every byte once, in order";
    close(peer);
    close(listener);
}

// A task's close of a socket another task waits on in a receive wakes that receive (the peer
// sees the connection end), and the socket stays the waiting call's until it returns.
TEST_F(Sock, ACloseWakesAReceiveWaitingOnTheSocket)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t n = sizeof a;
    ASSERT_EQ(getsockname(listener, (sockaddr *)&a, &n), 0);
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    struct rtos_sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_len = sizeof to;
    to.sin_family = RTOS_AF_INET;
    to.sin_port = a.sin_port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(rtosConnect(s, (struct rtos_sockaddr *)&to, sizeof to), 0);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    std::atomic<pid_t> tid{0};
    std::atomic<int> got{1};
    std::atomic<bool> returned{false};
    std::thread receiver([&] {
        tid = gettid();
        char byte;
        got = rtosRecv(s, &byte, 1, 0);
        returned = true;
    });
    // the receiver asleep in its receive
    auto sleeping = [&] {
        if (tid == 0)
            return false;
        char path[64], stat[256] = "";
        snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)tid);
        FILE *f = fopen(path, "r");
        if (f == nullptr)
            return false;
        size_t k = fread(stat, 1, sizeof stat - 1, f);
        fclose(f);
        stat[k] = 0;
        const char *end = strrchr(stat, ')');
        return end != nullptr && end[1] == ' ' && end[2] == 'S';
    };
    ASSERT_TRUE(eventually(sleeping, 10000));
    EXPECT_EQ(zvk_close(s), 0);
    bool woken = eventually([&] { return returned.load(); }, 10000);
    EXPECT_TRUE(woken) << "the receive goes on waiting after the close";
    char byte;
    EXPECT_EQ(recv(peer, &byte, 1, 0), 0) << "the peer sees the connection's end";
    if (!woken)
        shutdown(peer, SHUT_RDWR);
    receiver.join();
    EXPECT_LE(got.load(), 0);
    EXPECT_EQ(rtosRecv(s, &byte, 1, 0), -1) << "the descriptor is gone";
    close(peer);
    close(listener);
}

// The stack's gate: what it answers is the errno of every TCP and UDP user request it is asked
// about, which then sends nothing; it sees the socket and the destination handed in.
struct GateSeen {
    std::atomic<int> refusal{0};
    std::vector<std::pair<int, uint32_t>> calls; // socket, destination (0: none)
};
GateSeen g_gateSeen;

int recordingGate(int s, const struct rtos_sockaddr *destination)
{
    uint32_t to = 0;
    if (destination != nullptr) {
        struct rtos_sockaddr_in in = {};
        memcpy(&in, destination, 8);
        to = in.sin_addr.s_addr;
    }
    g_gateSeen.calls.emplace_back(s, to);
    return g_gateSeen.refusal.load();
}

TEST_F(Sock, TheGateAnswersForEveryTcpAndUdpUserRequest)
{
    int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(receiver, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(getsockname(receiver, (sockaddr *)&a, &n), 0);
    sockaddr_in l = {};
    l.sin_family = AF_INET;
    l.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (sockaddr *)&l, sizeof l), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    n = sizeof l;
    ASSERT_EQ(getsockname(listener, (sockaddr *)&l, &n), 0);
    auto rtosTo = [](const sockaddr_in &host) {
        struct rtos_sockaddr_in to;
        memset(&to, 0, sizeof to);
        to.sin_len = sizeof to;
        to.sin_family = RTOS_AF_INET;
        to.sin_port = host.sin_port;
        to.sin_addr = {host.sin_addr.s_addr};
        return to;
    };
    struct rtos_sockaddr_in udpTo = rtosTo(a), tcpTo = rtosTo(l);
    const uint32_t loop = htonl(INADDR_LOOPBACK);

    int udp = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    int tcp = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    ASSERT_GE(udp, 0);
    ASSERT_GE(tcp, 0);
    char byte = 'x';
    struct rtos_iovec iov = {&byte, 1};
    struct rtos_msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_name = &udpTo;
    m.msg_namelen = sizeof udpTo;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    ZBUF_ID z = zbufCreate();
    ASSERT_NE(zbufInsertCopy(z, nullptr, ZBUF_END, "z", 1), nullptr);
    struct Request {
        const char *what;
        std::function<int()> call;
        int socket;
        uint32_t destination;
    } requests[] = {
        {"sendto", [&] { return rtosSendto(udp, "x", 1, 0, (struct rtos_sockaddr *)&udpTo, sizeof udpTo); }, udp, loop},
        {"sendmsg", [&] { return rtosSendmsg(udp, &m, 0); }, udp, loop},
        {"connect udp", [&] { return rtosConnect(udp, (struct rtos_sockaddr *)&udpTo, sizeof udpTo); }, udp, loop},
        {"connect tcp", [&] { return rtosConnect(tcp, (struct rtos_sockaddr *)&tcpTo, sizeof tcpTo); }, tcp, loop},
        {"send", [&] { return rtosSend(udp, "x", 1, 0); }, udp, 0},
        {"write", [&] { return (int)zvk_write(udp, "x", 1); }, udp, 0},
        {"zero-copy send", [&] { return zbufSockSend(udp, z, 1, 0); }, udp, 0},
        {"shutdown", [&] { return rtosShutdown(udp, 1); }, udp, 0},
    };
    g_gateSeen.refusal = RTOS_EAFNOSUPPORT;
    sockStackGateSet(recordingGate);
    for (auto &r : requests) {
        g_gateSeen.calls.clear();
        EXPECT_EQ(r.call(), -1) << r.what;
        EXPECT_EQ(errnoGet(), RTOS_EAFNOSUPPORT) << r.what;
        ASSERT_EQ(g_gateSeen.calls.size(), 1u) << r.what;
        EXPECT_EQ(g_gateSeen.calls[0].first, r.socket) << r.what;
        EXPECT_EQ(g_gateSeen.calls[0].second, r.destination) << r.what;
    }
    char got[4];
    EXPECT_EQ(recv(receiver, got, sizeof got, 0), -1) << "nothing sent";
    EXPECT_EQ(accept(listener, nullptr, nullptr), -1) << "no connection made";
    EXPECT_EQ(zbufLength(z), 1) << "the chain stays the caller's";

    // Let through, the same requests go.
    g_gateSeen.refusal = 0;
    for (auto &r : requests)
        EXPECT_GE(r.call(), 0) << r.what;
    EXPECT_TRUE(eventually([&] { return recv(receiver, got, sizeof got, 0) == 1; }));
    int accepted = -1;
    EXPECT_TRUE(eventually([&] { return (accepted = accept(listener, nullptr, nullptr)) >= 0; }));
    sockStackGateSet(nullptr);
    g_gateSeen.calls.clear();
    g_gateSeen.refusal = RTOS_EAFNOSUPPORT;
    int other = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    EXPECT_EQ(rtosSendto(other, "x", 1, 0, (struct rtos_sockaddr *)&udpTo, sizeof udpTo), 1)
        << "no gate, nothing refused";
    EXPECT_TRUE(g_gateSeen.calls.empty());
    zvk_close(other);
    if (accepted >= 0)
        close(accepted);
    zvk_close(udp);
    zvk_close(tcp);
    close(receiver);
    close(listener);
}

// The stack's protocol states follow its two control requests and start down.
TEST(StackState, TheControlRequestsSetTheProtocolStates)
{
    fwStandardDescriptorsUp();
    EXPECT_EQ(zvStackProtoState(RTOS_AF_INET), 0);
    EXPECT_EQ(zvStackProtoState(RTOS_AF_INET6), 0);
    uint32_t up = 1, down = 0, high = 0x10000;
    ASSERT_EQ(zvStackControl(0xC0047378u, &up), 0);
    EXPECT_EQ(zvStackProtoState(RTOS_AF_INET), 1);
    EXPECT_EQ(zvStackProtoState(RTOS_AF_INET6), 0);
    ASSERT_EQ(zvStackControl(0xC0047385u, &up), 0);
    EXPECT_EQ(zvStackProtoState(RTOS_AF_INET6), 1);
    ASSERT_EQ(zvStackControl(0xC0047385u, &high), 0);
    EXPECT_EQ(zvStackProtoState(RTOS_AF_INET6), 0) << "a 16-bit state";
    ASSERT_EQ(zvStackControl(0xC0047378u, &down), 0);
    EXPECT_EQ(zvStackProtoState(RTOS_AF_INET), 0);
    EXPECT_EQ(zvStackProtoState(RTOS_AF_IPX), 0);
    EXPECT_EQ(zvStackControl(0xC0047379u, &up), -1);
    EXPECT_EQ(errnoGet(), RTOS_EINVAL);
    EXPECT_EQ(zvStackControl(0xC0047378u, nullptr), -1);
}

} // namespace
