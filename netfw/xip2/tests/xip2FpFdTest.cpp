// The network-side relay descriptors on the card's sockets over loopback, against peers on
// the host's own sockets: remembered options, binding, connecting, the busy listener,
// disconnect and abort, data through the copying stream buffer, and the option statuses.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "eventually.h"
#include "iosLib.h"
#include "sockLib.h"
#include "xip2Buffer.h"
#include "xip2FpFd.h"
#include "xip2Mgr.h"

namespace {

// The endpoint's side of a descriptor, with the manager's lists and one select cycle.
struct Owner : Xip2FdOwner {
    PrioritySelect select{Xip2DataManager::kMaxFiles, Xip2DataManager::kSelectConfig};
    std::set<Xip2Fd *> next[2], current[2];
    bool inbound = true;
    bool listenQueue = false;
    int refuseRcvBuf = 0;
    int rcvBufAsked = -1;
    int outboundAsked = 0;

    PrioritySelect &Select() override { return select; }
    void NextRead(Xip2Fd *fd) override { next[0].insert(fd); }
    void NextWrite(Xip2Fd *fd) override { next[1].insert(fd); }
    void OffCurrent(Xip2Fd *fd, int d) override { current[d].erase(fd); }
    void OffLists(Xip2Fd *fd, int d) override
    {
        current[d].erase(fd);
        next[d].erase(fd);
    }
    bool HasEnoughInboundBuffers() override { return inbound; }
    bool HasEnoughOutboundBuffers() override { return true; }
    bool HasListenQueue() override { return listenQueue; }
    int RequestSORcvBuf(int bytes) override
    {
        rcvBufAsked = bytes;
        return refuseRcvBuf;
    }
    void RequestOutboundBuffers() override { outboundAsked++; }

    // One service cycle over what the descriptors armed; true when one was ready.
    bool cycle()
    {
        select.ClearMasks();
        for (int d = 0; d < 2; d++) {
            current[d] = next[d];
            next[d].clear();
        }
        for (Xip2Fd *fd : current[0])
            fd->XSetReadMask();
        for (Xip2Fd *fd : current[1])
            fd->XSetWriteMask();
        return select.Cycle(false) > 0;
    }
    // Cycles until the descriptor reads ready (for at most 5 s; an idle cycle blocks up to
    // the last level's 2 s).
    bool readReady(Xip2Fd *fd)
    {
        NextRead(fd);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            cycle();
            if (fd->XReadIsSet())
                return true;
        }
        return false;
    }
};

int openDescriptors()
{
    int n = 0;
    for (int fd = 3; fd < 2048; fd++)
        if (iosFdValue(fd) != -1)
            n++;
    return n;
}

// A host listener on 127.0.0.1, its port.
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

int hostConnect(uint16_t port)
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
    return s;
}

// What the host peer sees next (waits up to 5 s): bytes, 0 at the end, -errno.
int peerRecv(int s, char *buffer, size_t size)
{
    struct pollfd p = {s, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1)
        return -ETIMEDOUT;
    ssize_t n = ::recv(s, buffer, size, 0);
    return n < 0 ? -errno : (int)n;
}

// The relay form of 127.0.0.1 and a port.
void loopbackRelay(uint8_t *a, uint16_t port)
{
    memset(a, 0, 16);
    a[1] = RTOS_AF_INET;
    a[2] = port >> 8;
    a[3] = port & 0xFF;
    a[4] = 127;
    a[7] = 1;
}

uint16_t portOf(const uint8_t *a) { return (uint16_t)(a[2] << 8 | a[3]); }

uint16_t boundPort(int fd)
{
    struct rtos_sockaddr_storage a = {};
    rtos_socklen_t n = sizeof a;
    if (rtosGetsockname(fd, (struct rtos_sockaddr *)&a, &n) != 0)
        return 0;
    return portOf((const uint8_t *)&a);
}

int intOption(int fd, int level, int option)
{
    int32_t v = -1;
    rtos_socklen_t n = 4;
    if (rtosGetsockopt(fd, level, option, &v, &n) != 0)
        return -1;
    return v;
}

class Xip2FpFdTest : public ::testing::Test {
protected:
    void SetUp() override { descriptors = openDescriptors(); }
    void TearDown() override { EXPECT_EQ(openDescriptors(), descriptors); }

    // A card stream socket bound to 127.0.0.1 with the stack's port, connected to a host
    // listener; the host's side of the connection.
    int connected(Xip2FpStreamFd &fd, uint16_t *local)
    {
        uint8_t a[32];
        loopbackRelay(a, 0);
        uint32_t n = Xip2ResolveAddrToSocket(a, 16);
        if (fd.Bind(a, &n) != 0)
            return -1;
        *local = portOf(a);
        uint16_t port;
        int listener = hostListener(&port);
        loopbackRelay(a, port);
        int r = fd.Connect(a, 16);
        int peer = r == 0 ? ::accept(listener, nullptr, nullptr) : -1;
        ::close(listener);
        return peer;
    }

    Owner owner;
    int descriptors = 0;
};

TEST_F(Xip2FpFdTest, RememberedOptionsReachALaterSocket)
{
    struct Case {
        int family, level, option;
        uint16_t flag;
    } cases[] = {
        {RTOS_AF_INET, RTOS_SOL_SOCKET, RTOS_SO_BROADCAST, Xip2Fd::kBroadcast},
        {RTOS_AF_INET, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, Xip2Fd::kReuse},
        {RTOS_AF_INET6, RTOS_IPPROTO_IPV6, RTOS_IPV6_V6ONLY, Xip2Fd::kV6Only},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        for (int32_t on : {1, 0}) {
            Xip2FpStreamFd fd(&owner, c.family);
            int32_t v = 1;
            ASSERT_EQ(fd.SetSockOpt(c.level, c.option, &v, 4), kXip2OptDone);
            v = on;
            ASSERT_EQ(fd.SetSockOpt(c.level, c.option, &v, 4), kXip2OptDone); // the last one counts
            EXPECT_EQ(fd.Flags() & c.flag, on ? c.flag : 0);
            int32_t got = -1;
            uint32_t n = 4;
            ASSERT_EQ(fd.GetSockOpt(c.level, c.option, &got, &n), kXip2OptDone);
            EXPECT_EQ(got, on);
            ASSERT_EQ(fd.Socket(), 0);
            EXPECT_EQ(fd.ListenFd(), fd.Fd());
            EXPECT_EQ(intOption(fd.Fd(), c.level, c.option) != 0, on != 0);
            // every reset keeps them
            fd.Close();
            EXPECT_EQ(fd.Flags() & c.flag, on ? c.flag : 0);
        }
    }
}

TEST_F(Xip2FpFdTest, BindReportsTheStacksAddress)
{
    for (int stream : {1, 0}) {
        SCOPED_TRACE(stream);
        Xip2FpStreamFd s(&owner, RTOS_AF_INET);
        Xip2FpDgramFd d(&owner, RTOS_AF_INET);
        Xip2FpFd &fd = stream ? (Xip2FpFd &)s : (Xip2FpFd &)d;
        uint8_t a[32];
        loopbackRelay(a, 0);
        uint32_t n = Xip2ResolveAddrToSocket(a, 16);
        ASSERT_EQ(fd.Bind(a, &n), 0);
        ASSERT_GT(fd.Fd(), 2);
        EXPECT_EQ(n, 16u);
        EXPECT_NE(portOf(a), 0);
        EXPECT_EQ(portOf(a), boundPort(fd.Fd()));
        // The local-address query gives the relay form.
        uint8_t q[32] = {};
        uint32_t qn = 32;
        ASSERT_EQ(fd.SockFuncCall(0, &qn, q), kXip2OptDone);
        EXPECT_EQ(q[0], 0);
        EXPECT_EQ(q[1], RTOS_AF_INET);
        EXPECT_EQ(portOf(q), portOf(a));
        EXPECT_EQ(fd.SockFuncCall(1, &qn, q), kXip2OptNotSupported);
        // The same address again is taken.
        Xip2FpStreamFd other(&owner, RTOS_AF_INET);
        uint8_t b[32];
        memcpy(b, a, 16);
        uint32_t bn = 16;
        if (stream) {
            EXPECT_EQ(other.Bind(b, &bn), RTOS_EADDRINUSE);
        }
    }
    Xip2FpDgramFd d(&owner, RTOS_AF_INET);
    EXPECT_EQ(intOption(d.Fd(), RTOS_SOL_SOCKET, RTOS_SO_SNDBUF), 8760);
}

TEST_F(Xip2FpFdTest, ConnectAnswersZeroWhileInProgress)
{
    uint16_t port;
    int listener = hostListener(&port);
    {
        Xip2FpStreamFd fd(&owner, RTOS_AF_INET);
        ASSERT_EQ(fd.Socket(), 0);
        uint8_t a[32];
        loopbackRelay(a, port);
        EXPECT_EQ(fd.Connect(a, 16), 0); // non-blocking: in progress or done
        EXPECT_EQ(fd.Error(), 0);
        int peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        EXPECT_TRUE(eventually([&] { return fd.ConnectionIsEstablished() == 1; }));
        ::close(peer);
    }
    ::close(listener);
    // Nobody listens: the connect still answers 0; the check later reports the refusal.
    Xip2FpStreamFd fd(&owner, RTOS_AF_INET);
    ASSERT_EQ(fd.Socket(), 0);
    uint8_t a[32];
    loopbackRelay(a, port);
    int r = fd.Connect(a, 16);
    if (r == 0) {
        EXPECT_TRUE(eventually([&] { return fd.ConnectionIsEstablished() == 0; }));
        EXPECT_EQ(fd.Error(), RTOS_ECONNREFUSED);
    } else {
        EXPECT_EQ(r, RTOS_ECONNREFUSED);
        EXPECT_GT(fd.Fd(), 2); // a fresh socket in its place
    }
}

TEST_F(Xip2FpFdTest, ASecondClientOnABusyListenerIsReset)
{
    Xip2FpStreamFd fd(&owner, RTOS_AF_INET);
    uint8_t a[32];
    loopbackRelay(a, 0);
    uint32_t n = Xip2ResolveAddrToSocket(a, 16);
    ASSERT_EQ(fd.Bind(a, &n), 0);
    ASSERT_EQ(fd.Listen(2), 0);
    int first = hostConnect(portOf(a));
    ASSERT_GE(first, 0);
    ASSERT_TRUE(owner.readReady(&fd));
    uint8_t peer[32];
    uint32_t pn = 32;
    int s = fd.Accept(peer, &pn);
    ASSERT_GT(s, 2);
    EXPECT_EQ(peer[0], 0);
    EXPECT_EQ(peer[1], RTOS_AF_INET);
    EXPECT_EQ(peer[4], 127);
    int listener = fd.Fd();
    fd.ListenMakeConnected(s);
    EXPECT_EQ(fd.ListenFd(), listener);
    EXPECT_EQ(fd.Fd(), s);

    int second = hostConnect(portOf(a));
    ASSERT_GE(second, 0);
    char b[8];
    owner.NextRead(&fd);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        owner.cycle();
        fd.XReadIsSet();
        struct pollfd p = {second, POLLIN, 0};
        if (::poll(&p, 1, 10) == 1)
            break;
    }
    EXPECT_EQ(peerRecv(second, b, sizeof b), -ECONNRESET);
    // The first connection is still served.
    ASSERT_EQ(::send(first, "hi", 2, 0), 2);
    XCStreamBuffer in(XCStreamBuffer::kInboundCapacity);
    ASSERT_TRUE(owner.readReady(&fd));
    EXPECT_EQ(fd.Read(&in), 2);
    EXPECT_EQ(memcmp(in.Data(), "hi", 2), 0);
    ::close(first);
    ::close(second);
}

TEST_F(Xip2FpFdTest, DataBothWaysAndTheEnd)
{
    Xip2FpStreamFd fd(&owner, RTOS_AF_INET);
    uint16_t local;
    int peer = connected(fd, &local);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(eventually([&] { return fd.ConnectionIsEstablished() == 1; }));
    ASSERT_EQ(::send(peer, "hello", 5, 0), 5);
    XCStreamBuffer in(XCStreamBuffer::kInboundCapacity);
    ASSERT_TRUE(owner.readReady(&fd));
    ASSERT_EQ(fd.Read(&in), 5);
    EXPECT_FALSE(fd.Eof());
    EXPECT_TRUE(owner.next[0].count(&fd)); // re-armed
    XCStreamBuffer out(XCStreamBuffer::kCredit);
    ASSERT_EQ(out.Copy((const uint8_t *)"world!", 6), 0);
    EXPECT_EQ(fd.Write(&out), 6);
    EXPECT_TRUE(out.Empty());
    char b[16];
    EXPECT_EQ(peerRecv(peer, b, sizeof b), 6);
    // With no inbound room the socket is not selected.
    owner.inbound = false;
    ::send(peer, "x", 1, 0);
    owner.NextRead(&fd);
    owner.cycle();
    EXPECT_EQ(fd.XReadIsSet(), 0);
    owner.inbound = true;
    ASSERT_TRUE(owner.readReady(&fd));
    EXPECT_EQ(fd.Read(&in), 1);
    ::close(peer);
    ASSERT_TRUE(owner.readReady(&fd));
    EXPECT_EQ(fd.Read(&in), 0);
    EXPECT_TRUE(fd.Eof());
    EXPECT_TRUE(in.Empty());
}

TEST_F(Xip2FpFdTest, DisconnectAndReleaseRebindToTheSameAddress)
{
    struct Case {
        const char *name;
        bool disconnect; // else an orderly release, then the state check
        int peerSees;
    } cases[] = {
        {"disconnect", true, -ECONNRESET},
        {"orderly release", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Xip2FpStreamFd fd(&owner, RTOS_AF_INET);
        uint16_t local;
        int peer = connected(fd, &local);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(eventually([&] { return fd.ConnectionIsEstablished() == 1; }));
        int old = fd.Fd();
        char b[8];
        if (c.disconnect) {
            EXPECT_EQ(fd.Disconnect(), 0);
        } else {
            EXPECT_EQ(fd.Ordrel(), 0);
            EXPECT_EQ(peerRecv(peer, b, sizeof b), 0); // the peer sees the end at once
            EXPECT_EQ(fd.VerifySocketState(), 0);
        }
        if (c.disconnect) {
            EXPECT_EQ(peerRecv(peer, b, sizeof b), c.peerSees);
        }
        EXPECT_GT(fd.Fd(), 2);
        EXPECT_EQ(fd.ListenFd(), fd.Fd());
        EXPECT_EQ(boundPort(fd.Fd()), local);
        EXPECT_EQ(fd.Flags() & ~Xip2Fd::kRemembered, 0);
        (void)old;
        ::close(peer);
        // and it can listen there again
        EXPECT_EQ(fd.Listen(1), 0);
        int again = hostConnect(local);
        EXPECT_GE(again, 0);
        ::close(again);
    }
}

TEST_F(Xip2FpFdTest, AbortResets)
{
    Xip2FpStreamFd fd(&owner, RTOS_AF_INET);
    uint16_t local;
    int peer = connected(fd, &local);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(eventually([&] { return fd.ConnectionIsEstablished() == 1; }));
    owner.NextRead(&fd);
    owner.NextWrite(&fd);
    fd.Abort();
    EXPECT_EQ(fd.Fd(), 0);
    EXPECT_EQ(fd.Error(), RTOS_ENXIO);
    EXPECT_TRUE(owner.next[0].empty());
    EXPECT_TRUE(owner.next[1].empty());
    char b[8];
    EXPECT_EQ(peerRecv(peer, b, sizeof b), -ECONNRESET);
    ::close(peer);

    // A pending connection that is never taken is reset too.
    Xip2FpStreamFd lfd(&owner, RTOS_AF_INET);
    uint8_t a[32];
    loopbackRelay(a, 0);
    uint32_t n = Xip2ResolveAddrToSocket(a, 16);
    ASSERT_EQ(lfd.Bind(a, &n), 0);
    ASSERT_EQ(lfd.Listen(2), 0);
    int c2 = hostConnect(portOf(a));
    ASSERT_TRUE(owner.readReady(&lfd));
    uint8_t p[32];
    uint32_t pn = 32;
    int s = lfd.Accept(p, &pn);
    ASSERT_GT(s, 2);
    delete new ListenQueueEntry(s, p, pn);
    EXPECT_EQ(peerRecv(c2, b, sizeof b), -ECONNRESET);
    ::close(c2);
}

TEST_F(Xip2FpFdTest, OptionStatuses)
{
    Xip2FpStreamFd fd(&owner, RTOS_AF_INET);
    ASSERT_EQ(fd.Socket(), 0);
    int32_t v = 1;
    struct Case {
        int level, option;
        int status;
    } cases[] = {
        {RTOS_IPPROTO_TCP, RTOS_TCP_NODELAY, kXip2OptDone},
        {RTOS_IPPROTO_IP, RTOS_IP_TTL, kXip2OptDone},
        {RTOS_SOL_SOCKET, RTOS_SO_KEEPALIVE, kXip2OptDone},
        {RTOS_IPPROTO_IP, 99, kXip2OptFailed}, // the stack refuses it
        {17, 1, kXip2OptNotSupported},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fd.SetSockOpt(c.level, c.option, &v, 4), c.status) << c.level << "/" << c.option;
    EXPECT_EQ(owner.outboundAsked, 1);
    EXPECT_EQ(intOption(fd.Fd(), RTOS_IPPROTO_TCP, RTOS_TCP_NODELAY), 1);
    int32_t got = 0;
    uint32_t n = 4;
    EXPECT_EQ(fd.GetSockOpt(RTOS_SOL_SOCKET, RTOS_SO_KEEPALIVE, &got, &n), kXip2OptDone);
    EXPECT_EQ(got, 1);
    // The receive buffer goes to the endpoint.
    v = 8000;
    EXPECT_EQ(fd.SetSockOpt(RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &v, 4), kXip2OptDone);
    EXPECT_EQ(owner.rcvBufAsked, 8000);
    owner.refuseRcvBuf = 1;
    EXPECT_EQ(fd.SetSockOpt(RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &v, 4), kXip2OptRefused);
}

TEST(Xip2ListenQueue, IsLocal)
{
    uint8_t v4[32] = {0, RTOS_AF_INET, 0, 80, 10, 0, 0, 5};
    uint8_t lo4[32] = {0, RTOS_AF_INET, 0, 80, 127, 0, 0, 1};
    uint8_t v6[32] = {0, RTOS_AF_INET6, 0, 80};
    v6[8] = 0xFE;
    v6[9] = 0x80;
    v6[23] = 7;
    uint8_t lo6[32] = {0, RTOS_AF_INET6, 0, 80};
    lo6[23] = 1;
    uint8_t a6[16] = {0xFE, 0x80};
    a6[15] = 7;
    uint8_t b6[16] = {0xFE, 0x80};
    b6[15] = 8;
    uint32_t a4, b4;
    memcpy(&a4, v4 + 4, 4);
    b4 = a4 ^ 0x01000000;
    struct Case {
        const uint8_t *peer;
        int local4a, local4b, local6a, local6b;
    } cases[] = {
        {v4, 1, 0, 0, 0},
        {lo4, 1, 1, 0, 0},
        {v6, 0, 0, 1, 0},
        {lo6, 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        ListenQueueEntry e(0, c.peer, 32);
        EXPECT_EQ(e.IsLocal(a4), c.local4a);
        EXPECT_EQ(e.IsLocal(b4), c.local4b);
        EXPECT_EQ(e.IsLocal6(a6), c.local6a);
        EXPECT_EQ(e.IsLocal6(b6), c.local6b);
    }
}

} // namespace
