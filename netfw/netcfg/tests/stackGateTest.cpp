// The stack's gate on TCP and UDP user requests, over the stack's own sockets: by the socket's
// family and the protocol states, its local and foreign addresses and the destination.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "cardCalls.h"
#include "iosLib.h"
#include "netLib.h"
#include "netcfgTestSupport.h"
#include "sockLib.h"
#include "stackGate.h"

namespace {

// Asks the gate directly, with real sockets of the stack, whether a request may pass under given
// IPv4 and IPv6 states; 0 lets it pass and 47 refuses it. The suite takes the gate out of the
// stack first, so making, binding and connecting sockets is not itself judged. The states are
// shared by the whole stack: a test makes its sockets, sets the states, asks, and brings both
// protocols up again before closing. The last test installs the gate and sees the same decision
// through a send.
constexpr uint32_t kIpv4State = 0xC0047378u;
constexpr uint32_t kIpv6State = 0xC0047385u;

void states(uint32_t v4, uint32_t v6)
{
    ASSERT_EQ(zvStackControl(kIpv4State, &v4), 0);
    ASSERT_EQ(zvStackControl(kIpv6State, &v6), 0);
}

rtos_sockaddr_storage address(const char *text, uint16_t port = 0)
{
    rtos_sockaddr_storage a;
    memset(&a, 0, sizeof a);
    // A colon in the text selects IPv6. Either form is copied into zeroed storage, so callers can
    // pass both the same way, with the size from lengthOf().
    if (strchr(text, ':') != nullptr) {
        rtos_sockaddr_in6 in6 = {};
        in6.sin6_len = sizeof in6;
        in6.sin6_family = RTOS_AF_INET6;
        in6.sin6_port = htons(port);
        inet_pton(AF_INET6, text, in6.sin6_addr.s6_bytes);
        memcpy(&a, &in6, sizeof in6);
    } else {
        rtos_sockaddr_in in = {};
        in.sin_len = sizeof in;
        in.sin_family = RTOS_AF_INET;
        in.sin_port = htons(port);
        inet_pton(AF_INET, text, &in.sin_addr);
        memcpy(&a, &in, sizeof in);
    }
    return a;
}

rtos_socklen_t lengthOf(const rtos_sockaddr_storage &a) { return a.ss_family == RTOS_AF_INET6 ? 28 : 16; }

// A UDP socket of the family, bound to local (null: not bound) and connected to peer (null: not).
int udp(const char *local, const char *peer)
{
    // Only local decides the family; with null the socket is IPv4, so an IPv6 peer needs an IPv6
    // local address.
    int s = rtosSocket(strchr(local != nullptr ? local : "", ':') != nullptr ? RTOS_AF_INET6 : RTOS_AF_INET,
                       RTOS_SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    if (local != nullptr) {
        rtos_sockaddr_storage a = address(local);
        if (rtosBind(s, (rtos_sockaddr *)&a, lengthOf(a)) != 0)
            return -1;
    }
    if (peer != nullptr) {
        // Connecting a datagram socket records the peer and sends nothing, so nobody has to listen
        // on port 9.
        rtos_sockaddr_storage a = address(peer, 9);
        if (rtosConnect(s, (rtos_sockaddr *)&a, lengthOf(a)) != 0)
            return -1;
    }
    return s;
}

// A TCP connection from local to a host listener on peer: the stack's end.
int tcp(const char *local, const char *peer, int *listener)
{
    *listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the host picks a free one. getsockname writes it back into l, and the
    // stack's end then connects to it. The caller closes both the returned socket and the
    // listener.
    sockaddr_in l = {};
    l.sin_family = AF_INET;
    inet_pton(AF_INET, peer, &l.sin_addr);
    socklen_t n = sizeof l;
    if (bind(*listener, (sockaddr *)&l, sizeof l) != 0 || listen(*listener, 1) != 0 ||
        getsockname(*listener, (sockaddr *)&l, &n) != 0)
        return -1;
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    rtos_sockaddr_storage from = address(local), to = address(peer, ntohs(l.sin_port));
    if (rtosBind(s, (rtos_sockaddr *)&from, 16) != 0 || rtosConnect(s, (rtos_sockaddr *)&to, 16) != 0)
        return -1;
    return s;
}

int ipx()
{
    // Gives the gate a family that is neither IPv4 nor IPv6; it is refused even with both
    // protocols up.
    int s = rtosSocket(RTOS_AF_IPX, RTOS_SOCK_DGRAM, 0);
    rtos_sockaddr_ipx a = {};
    a.sipx_len = sizeof a;
    a.sipx_family = RTOS_AF_IPX;
    return s >= 0 && rtosBind(s, (rtos_sockaddr *)&a, sizeof a) == 0 ? s : -1;
}

class StackGate : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        netcfgUp(false);
        sockStackGateSet(nullptr); // the sockets are made without it; the gate is asked here
    }
    // A failed ASSERT leaves a test before its own reset, and the next test would then start with
    // a protocol down.
    void TearDown() override { states(1, 1); }
};

TEST_F(StackGate, RefusesWhatTheProtocolStatesDoNotCarry)
{
    struct Case {
        const char *what;
        uint32_t v4, v6;
        // A function rather than a descriptor, so that each socket is made in its own pass, before
        // that row's states are set.
        std::function<int()> socket;
        const char *destination; // null: none
        int expected;
    } cases[] = {
        {"IPv4 up: any destination", 1, 0, [] { return udp(nullptr, nullptr); }, "192.0.2.1", 0},
        {"IPv4 up: connected elsewhere", 1, 0, [] { return udp("127.0.0.2", "127.0.0.3"); }, nullptr, 0},
        {"IPv4 down: UDP to 127.0.0.1", 0, 1, [] { return udp(nullptr, nullptr); }, "127.0.0.1", 0},
        {"IPv4 down: UDP to another address", 0, 1, [] { return udp(nullptr, nullptr); }, "192.0.2.1", 47},
        {"IPv4 down: UDP to another loopback address", 0, 1, [] { return udp(nullptr, nullptr); }, "127.0.0.2", 47},
        {"IPv4 down: no destination", 0, 1, [] { return udp(nullptr, nullptr); }, nullptr, 0},
        {"IPv4 down: bound, not connected, elsewhere", 0, 1, [] { return udp("127.0.0.1", nullptr); }, "192.0.2.1", 47},
        {"IPv4 down: connected 127.0.0.1 both ends", 0, 1, [] { return udp("127.0.0.1", "127.0.0.1"); }, nullptr, 0},
        {"IPv4 down: connected, the addresses win over the destination", 0, 1,
         [] { return udp("127.0.0.1", "127.0.0.1"); }, "192.0.2.1", 0},
        {"IPv4 down: connected to another address", 0, 1, [] { return udp("127.0.0.1", "127.0.0.2"); }, nullptr, 47},
        {"IPv4 down: connected from another address", 0, 1, [] { return udp("127.0.0.2", "127.0.0.1"); }, "127.0.0.1",
         47},
        {"IPv6 down", 1, 0, [] { return udp("::1", nullptr); }, "::1", 47},
        {"IPv6 down, no destination", 1, 0, [] { return udp("::1", nullptr); }, nullptr, 47},
        {"IPv6 up with IPv4 down", 0, 1, [] { return udp("::1", nullptr); }, "::1", 0},
        {"another family, both up", 1, 1, [] { return ipx(); }, nullptr, 47},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        int s = c.socket();
        ASSERT_GE(s, 0);
        states(c.v4, c.v6);
        // For a row without a destination this address is only a filler; the gate is handed a null
        // pointer.
        rtos_sockaddr_storage to = address(c.destination != nullptr ? c.destination : "0.0.0.0");
        EXPECT_EQ(zv_check_stack_state(s, c.destination != nullptr ? (rtos_sockaddr *)&to : nullptr), c.expected);
        states(1, 1);
        zvk_close(s);
    }
}

TEST_F(StackGate, AConnectionIsCarriedWhileIPv4IsDownOnlyBetween127001AndItself)
{
    for (auto [local, expected] : {std::pair<const char *, int>{"127.0.0.1", 0}, {"127.0.0.2", 47}}) {
        SCOPED_TRACE(local);
        int listener = -1;
        int s = tcp(local, "127.0.0.1", &listener);
        ASSERT_GE(s, 0);
        // The connection is made while IPv4 is up and judged after it goes down, so an existing
        // connection is covered too.
        states(0, 1);
        EXPECT_EQ(zv_check_stack_state(s, nullptr), expected);
        states(1, 1);
        zvk_close(s);
        close(listener);
    }
}

TEST_F(StackGate, ADescriptorThatIsNoSocketIsRefused)
{
    int s = udp(nullptr, nullptr);
    ASSERT_GE(s, 0);
    zvk_close(s);
    // The number was a valid descriptor a moment ago; once closed it names no socket, and the
    // answer is a refusal.
    EXPECT_EQ(zv_check_stack_state(s, nullptr), 47);
}

// Installed, the gate is the stack's: a datagram to another address fails with 47 and is not
// sent while IPv4 is down, and goes once it is up.
TEST_F(StackGate, InstalledItDecidesTheStacksSends)
{
    // Non-blocking, so that a datagram that never arrives fails the test instead of hanging it.
    int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in r = {};
    r.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &r.sin_addr);
    socklen_t n = sizeof r;
    ASSERT_EQ(bind(receiver, (sockaddr *)&r, sizeof r), 0);
    ASSERT_EQ(getsockname(receiver, (sockaddr *)&r, &n), 0);
    rtos_sockaddr_storage to = address("127.0.0.2", ntohs(r.sin_port));
    int s = udp(nullptr, nullptr);
    ASSERT_GE(s, 0);
    zvStackGateInstall();
    states(0, 1);
    EXPECT_EQ(rtosSendto(s, "x", 1, 0, (rtos_sockaddr *)&to, 16), -1);
    EXPECT_EQ(errnoGet(), 47);
    states(1, 1);
    EXPECT_EQ(rtosSendto(s, "y", 1, 0, (rtos_sockaddr *)&to, 16), 1);
    // The gate is taken out only once per suite, so it is removed again here for tests that may
    // run after this one.
    sockStackGateSet(nullptr);
    char got[4] = {};
    // Had the first datagram gone out, its 'x' would be ahead in the queue and be received here.
    ASSERT_EQ(recv(receiver, got, sizeof got, 0), 1);
    EXPECT_EQ(got[0], 'y') << "the refused datagram never went";
    zvk_close(s);
    close(receiver);
}

} // namespace
