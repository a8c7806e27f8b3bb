// TcpStream on the stand-in's TCP4 against host sockets of the test, in a network namespace of
// the test's own (the station is 127.0.0.1).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>

#include "PbTestEnv.h"
#include "TcpStreamInternal.h"
#include "UefiSimNet.h"

using namespace pbtest;

namespace {

const UINT16 kPort = 8816;

struct Flag {
    EFI_EVENT event = nullptr;
    volatile BOOLEAN set = FALSE;
};

VOID EFIAPI raise(EFI_EVENT, VOID *ctx) { *static_cast<volatile BOOLEAN *>(ctx) = TRUE; }

class TcpStreamTest : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        nic(0);
    }
    void TearDown() override
    {
        for (int fd : peers)
            close(fd);
        if (conn) {
            EXPECT_EQ(EFI_SUCCESS, gTcpStream.Close(conn));
        }
        EXPECT_EQ(0u, UefiSimNetChildren()) << "every child is destroyed";
        UefiTest::TearDown();
    }
    void nic(UINT64 configuredAt)
    {
        UefiSimNic n = {{127, 0, 0, 1}, {255, 0, 0, 0}, configuredAt};
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, nullptr));
    }
    // A peer that connects to the port (the handshake completes in the kernel's backlog).
    int connectPeer()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
        peers.push_back(fd);
        return fd;
    }
    void openAndConnect()
    {
        UINT8 addr[4] = {};
        ASSERT_EQ(EFI_SUCCESS, gTcpStream.Open(&gTcpStream, kPort, &conn, addr));
        EXPECT_EQ(0, memcmp(addr, "\x7f\0\0\x01", 4));
        peer = connectPeer();
        ASSERT_EQ(EFI_SUCCESS, gTcpStream.WaitForConnect(conn));
    }
    TCP_STREAM_TOKEN token(Flag &f, std::string &buf, size_t size)
    {
        buf.assign(size, '\0');
        if (!f.event) {
            EXPECT_EQ(EFI_SUCCESS, gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, raise, (VOID *)&f.set, &f.event));
        }
        f.set = FALSE;
        return TCP_STREAM_TOKEN{EFI_NOT_READY, f.event, (UINT32)size, &buf[0]};
    }
    // Polls until the flag is raised (at most Limit polls).
    bool pollUntil(Flag &f, int limit = 20000)
    {
        for (int i = 0; i < limit && !f.set; ++i)
            gTcpStream.Poll(conn);
        return f.set;
    }
    void send(const std::string &data)
    {
        size_t at = 0;
        while (at < data.size()) {
            ssize_t n = ::send(peer, data.data() + at, data.size() - at, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            at += (size_t)n;
        }
    }
    static std::string pattern(size_t n, unsigned seed)
    {
        std::string s(n, '\0');
        std::mt19937 r(seed);
        for (auto &c : s)
            c = (char)r();
        return s;
    }

    TCP_STREAM_CONNECTION *conn = nullptr;
    int peer = -1;
    std::vector<int> peers;
};

TEST_F(TcpStreamTest, TokenCompletesOnlyWhenFullWhateverTheSegments)
{
    openAndConnect();
    std::string want = pattern(3 * 4096, 7);
    Flag f[3];
    std::string buf[3];
    TCP_STREAM_TOKEN t[3];
    for (int i = 0; i < 3; ++i) {
        t[i] = token(f[i], buf[i], 4096);
        ASSERT_EQ(EFI_SUCCESS, gTcpStream.ReceiveAsync(conn, &t[i]));
    }
    std::mt19937 r(3);
    size_t at = 0;
    while (at < want.size()) {
        size_t n = std::min<size_t>(1 + r() % 1500, want.size() - at);
        send(want.substr(at, n));
        at += n;
        for (int i = 0; i < 30; ++i)
            gTcpStream.Poll(conn);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(at >= (size_t)(k + 1) * 4096, (bool)f[k].set) << "token " << k << " at " << at;
    }
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(pollUntil(f[k]));
        EXPECT_EQ(EFI_SUCCESS, t[k].Status);
        EXPECT_EQ(4096u, t[k].Length);
        EXPECT_EQ(want.substr(k * 4096, 4096), buf[k]);
        gBS->CloseEvent(f[k].event);
    }
}

// A token that wants nothing completes in its turn: at once when nothing waits before it, else
// after the older tokens, which keep their bytes.
TEST_F(TcpStreamTest, EmptyTokenCompletesInItsTurn)
{
    openAndConnect();
    Flag f[4];
    std::string buf[4];
    TCP_STREAM_TOKEN t[4] = {token(f[0], buf[0], 0), token(f[1], buf[1], 6), token(f[2], buf[2], 0),
                             token(f[3], buf[3], 4)};
    ASSERT_EQ(EFI_SUCCESS, gTcpStream.ReceiveAsync(conn, &t[0]));
    EXPECT_TRUE(f[0].set) << "nothing waits before it";
    for (int i = 1; i < 4; ++i)
        ASSERT_EQ(EFI_SUCCESS, gTcpStream.ReceiveAsync(conn, &t[i]));
    EXPECT_FALSE(f[2].set) << "an older token waits";
    send("abcdefghij");
    ASSERT_TRUE(pollUntil(f[3]));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(f[i].set) << i;
        EXPECT_EQ(EFI_SUCCESS, t[i].Status) << i;
        gBS->CloseEvent(f[i].event);
    }
    EXPECT_EQ("abcdef", buf[1]);
    EXPECT_EQ("ghij", buf[3]);
    EXPECT_EQ(0u, t[2].Length);
}

TEST_F(TcpStreamTest, LargeTokenFilledFromManyRecordsCompletesOnce)
{
    openAndConnect();
    std::string want = pattern(4 << 20, 9);
    Flag f;
    std::string buf;
    TCP_STREAM_TOKEN t = token(f, buf, want.size());
    ASSERT_EQ(EFI_SUCCESS, gTcpStream.ReceiveAsync(conn, &t));
    for (size_t at = 0; at < want.size(); at += 1 << 20) {
        send(want.substr(at, 1 << 20));
        EXPECT_EQ(at + (1 << 20) >= want.size(), pollUntil(f, 200));
    }
    ASSERT_TRUE(pollUntil(f));
    EXPECT_EQ(EFI_SUCCESS, t.Status);
    EXPECT_EQ(want.size(), t.Length);
    EXPECT_TRUE(buf == want);
    EXPECT_EQ(want.size(), conn->Delivered);
    gBS->CloseEvent(f.event);
}

TEST_F(TcpStreamTest, CleanCloseAfterHalfDeliversTheHalfThenFails)
{
    openAndConnect();
    Flag f;
    std::string buf;
    TCP_STREAM_TOKEN t = token(f, buf, 8192);
    ASSERT_EQ(EFI_SUCCESS, gTcpStream.ReceiveAsync(conn, &t));
    send(std::string(4096, 'h'));
    shutdown(peer, SHUT_WR);
    ASSERT_TRUE(pollUntil(f));
    EXPECT_EQ(EFI_SUCCESS, t.Status);
    EXPECT_EQ(4096u, t.Length);
    TCP_STREAM_TOKEN next = token(f, buf, 10);
    EFI_STATUS s = gTcpStream.ReceiveAsync(conn, &next);
    if (!EFI_ERROR(s)) {
        ASSERT_TRUE(pollUntil(f));
        s = next.Status;
    }
    EXPECT_EQ(EFI_CONNECTION_FIN, s);
    gBS->CloseEvent(f.event);
}

TEST_F(TcpStreamTest, ResetAfterHalfIsAnError)
{
    openAndConnect();
    Flag f;
    std::string buf;
    TCP_STREAM_TOKEN t = token(f, buf, 8192);
    ASSERT_EQ(EFI_SUCCESS, gTcpStream.ReceiveAsync(conn, &t));
    send(std::string(4096, 'h'));
    for (int i = 0; i < 50; ++i)
        gTcpStream.Poll(conn);
    linger l = {1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(peer);
    peers.clear();
    ASSERT_TRUE(pollUntil(f));
    EXPECT_EQ(EFI_CONNECTION_RESET, t.Status) << "a reset is no clean end";
    EXPECT_EQ(4096u, t.Length);
    gBS->CloseEvent(f.event);
}

TEST_F(TcpStreamTest, ThirtySecondsWithoutDataClosesTheConnection)
{
    openAndConnect();
    UefiSimTakeConsole();
    Flag f;
    std::string buf;
    TCP_STREAM_TOKEN t = token(f, buf, 100);
    ASSERT_EQ(EFI_SUCCESS, gTcpStream.ReceiveAsync(conn, &t));
    send("abc");
    ASSERT_FALSE(pollUntil(f, 100));
    UefiSimAdvance(290000000); // 29 s: not yet
    EXPECT_FALSE(f.set);
    UefiSimAdvance(20000000);
    EXPECT_TRUE(f.set);
    EXPECT_EQ(EFI_TIMEOUT, t.Status);
    std::string out = UefiSimTakeConsole();
    EXPECT_NE(std::string::npos, out.find("Did not receive tcp packets for 30seconds (may be slow n/w ]")) << out;
    EXPECT_NE(std::string::npos, out.find("FIM-DL is closing the connection")) << out;
    TCP_STREAM_TOKEN again = token(f, buf, 10);
    EXPECT_EQ(EFI_TIMEOUT, gTcpStream.ReceiveAsync(conn, &again));
    char c;
    pollfd p = {peer, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 2000));
    EXPECT_EQ(0, recv(peer, &c, 1, 0)) << "the peer sees the connection closed";
    gBS->CloseEvent(f.event);
}

TEST_F(TcpStreamTest, EscOrF10AbortsTheWait)
{
    for (UINT16 scan : {0x17, 0x14}) {
        ASSERT_EQ(EFI_SUCCESS, gTcpStream.Open(&gTcpStream, kPort, &conn, nullptr));
        UefiSimConsoleKey(scan, 0);
        EXPECT_EQ(EFI_ABORTED, gTcpStream.WaitForConnect(conn));
        EXPECT_EQ(EFI_SUCCESS, gTcpStream.Close(conn));
        conn = nullptr;
    }
}

TEST_F(TcpStreamTest, SecondPeerRefusedFirstGoesOn)
{
    openAndConnect();
    int first = peer;
    int second = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(0, connect(second, reinterpret_cast<sockaddr *>(&a), sizeof a)) << "the port is closed to others";
    close(second);
    Flag f;
    std::string buf;
    TCP_STREAM_TOKEN t = token(f, buf, 5);
    ASSERT_EQ(EFI_SUCCESS, gTcpStream.ReceiveAsync(conn, &t));
    peer = first;
    send("first");
    ASSERT_TRUE(pollUntil(f));
    EXPECT_EQ("first", buf);
    gBS->CloseEvent(f.event);
}

TEST_F(TcpStreamTest, TransmitSendsEveryByte)
{
    openAndConnect();
    std::string data = pattern(300000, 5), got;
    Flag f;
    std::string buf;
    TCP_STREAM_TOKEN t = token(f, buf, data.size());
    buf = data;
    t.Data = &buf[0];
    ASSERT_EQ(EFI_SUCCESS, gTcpStream.Transmit(conn, &t));
    fcntl(peer, F_SETFL, O_NONBLOCK);
    char chunk[65536];
    for (int i = 0; i < 20000 && got.size() < data.size(); ++i) {
        gTcpStream.Poll(conn);
        ssize_t n = recv(peer, chunk, sizeof chunk, 0);
        if (n > 0)
            got.append(chunk, (size_t)n);
    }
    EXPECT_TRUE(pollUntil(f));
    EXPECT_EQ(EFI_SUCCESS, t.Status);
    EXPECT_TRUE(got == data) << got.size();
    gBS->CloseEvent(f.event);
}

TEST_F(TcpStreamTest, OpenWaitsForTheAddress)
{
    UefiSimStop();
    UefiSimStart();
    PbLibInit(UefiSimCoreImage(), UefiSimSystemTable());
    nic(50000000); // 5 s
    UINT8 addr[4] = {};
    ASSERT_EQ(EFI_SUCCESS, gTcpStream.Open(&gTcpStream, kPort, &conn, addr));
    EXPECT_GE(UefiSimNow(), 50000000u);
    EXPECT_LT(UefiSimNow(), 60000000u);
    EXPECT_EQ(0, memcmp(addr, "\x7f\0\0\x01", 4));
    EXPECT_EQ(EFI_SUCCESS, gTcpStream.Close(conn));
    conn = nullptr;

    UefiSimStop();
    UefiSimStart();
    PbLibInit(UefiSimCoreImage(), UefiSimSystemTable());
    nic(~0ull);
    EXPECT_EQ(EFI_NO_MAPPING, gTcpStream.Open(&gTcpStream, kPort, &conn, addr));
    EXPECT_GE(UefiSimNow(), 300000000u) << "30 s of waiting";
    EXPECT_EQ(nullptr, conn);
}

TEST_F(TcpStreamTest, UnknownOrClosedConnectionIsRefused)
{
    ASSERT_EQ(EFI_SUCCESS, gTcpStream.Open(&gTcpStream, kPort, &conn, nullptr));
    TCP_STREAM_CONNECTION *old = conn;
    ASSERT_EQ(EFI_SUCCESS, gTcpStream.Close(conn));
    conn = nullptr;
    TCP_STREAM_CONNECTION fake = {};
    fake.Signature = TCP_STREAM_SIGNATURE;
    TCP_STREAM_TOKEN t = {};
    for (TCP_STREAM_CONNECTION *c : {old, &fake, (TCP_STREAM_CONNECTION *)nullptr}) {
        EXPECT_EQ(EFI_INVALID_PARAMETER, gTcpStream.WaitForConnect(c));
        EXPECT_EQ(EFI_INVALID_PARAMETER, gTcpStream.ReceiveAsync(c, &t));
        EXPECT_EQ(EFI_INVALID_PARAMETER, gTcpStream.Transmit(c, &t));
        EXPECT_EQ(EFI_INVALID_PARAMETER, gTcpStream.Poll(c));
        EXPECT_EQ(EFI_INVALID_PARAMETER, gTcpStream.Close(c));
    }
}

} // namespace
