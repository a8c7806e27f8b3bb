// The stack's DHCPv6 client on the card's device (a veth end of the test's own namespace), a
// server of the test's own on the peer end, the card's clock held and stepped (the limits leave
// room for steps the client, under load, was not yet waiting for): a lease, the
// Renew at T1 to the server, the Rebind to all servers at T2 that another server answers, and
// the addresses removed when no answer comes before their valid lifetime ends.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandRunner.h"
#include "dhcp6cLib.h"
#include "fwTestEnv.h"
#include "netLib.h"
#include "steppedClock.h"

namespace {

const char kDev[] = "d6c0", kPeer[] = "d6p0";
const uint8_t kMac[6] = {0x02, 0x5A, 0x56, 0x0D, 0x06, 0x0C};
const uint8_t kDuid[] = {0, 3, 0, 1, 0x02, 0x5A, 0x56, 0x0D, 0x06, 0x0C};
const uint8_t kFirstServer[] = {0, 3, 0, 1, 0x02, 0, 0, 0, 0, 1}, kSecondServer[] = {0, 3, 0, 1, 0x02, 0, 0, 0, 0, 2};
constexpr uint32_t kPreferred = 20, kValid = 40; // T1 10 s, T2 16 s, gone at 40 s

std::string run(const std::string &command) { return commandRun(command).text; }

// What the client told the glue: 'a' added, 'r' renewed, 'x' removed, with the lifetimes.
struct Told {
    char what;
    std::string address;
    uint32_t preferred, valid;
};
std::mutex g_lock;
std::vector<Told> g_told;

std::string text(const uint8_t *a)
{
    char t[64];
    return inet_ntop(AF_INET6, a, t, sizeof t);
}
int note(char what, uint32_t preferred, uint32_t valid, const uint8_t *a)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_told.push_back({what, text(a), preferred, valid});
    return 0;
}
bool told(char what, uint32_t valid = 0)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (const Told &t : g_told)
        if (t.what == what && (valid == 0 || t.valid == valid))
            return true;
    return false;
}

int duid(Dhcp6Duid *d)
{
    d->length = sizeof kDuid;
    d->bytes = (uint8_t *)malloc(sizeof kDuid);
    memcpy(d->bytes, kDuid, sizeof kDuid);
    return 0;
}
void noFqdn(char *buffer) { buffer[0] = '\0'; }
int add(uint32_t p, uint32_t v, const uint8_t *a) { return note('a', p, v, a); }
int renewed(uint32_t p, uint32_t v, const uint8_t *a) { return note('r', p, v, a); }
int removed(uint32_t p, uint32_t v, const uint8_t *a) { return note('x', p, v, a); }
int never(const uint8_t *) { return 0; }
int saved() { return 0; }

const Dhcp6cHooks kHooks = {duid, noFqdn, add, renewed, removed, never, never, saved, 0};

// The servers' end: UDP 547 on the peer, in the servers' group.
class Servers {
public:
    Servers()
    {
        s = socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, kPeer, sizeof kPeer - 1);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(547);
        bound = bind(s, (sockaddr *)&a, sizeof a) == 0;
        ipv6_mreq group{};
        inet_pton(AF_INET6, "ff02::1:2", &group.ipv6mr_multiaddr);
        group.ipv6mr_interface = if_nametoindex(kPeer);
        bound = bound && setsockopt(s, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group) == 0;
    }
    ~Servers() { syscall(SYS_close, s); }

    // The next message the client sent, parsed; false when none waits.
    bool next(Dh6Message *m)
    {
        uint8_t packet[1500];
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(s, packet, sizeof packet, 0, (sockaddr *)&from, &length);
        return n > 0 && dh6Parse(packet, (size_t)n, m) == 0;
    }
    // Steps the card's clock until the client sends a message of the type; its card
    // milliseconds since, or -1.
    long await(int type, Dh6Message *m, long limitMs)
    {
        return stepUntil(
            [&] {
                while (next(m))
                    if (m->type == type)
                        return true;
                return false;
            },
            limitMs, 100, 5);
    }
    // The answer to the message last received, from the server, with the address.
    void answer(int type, const Dh6Message &to, const uint8_t *server, int serverLength, const uint8_t *address)
    {
        Dh6Addr a{};
        memcpy(a.address, address, 16);
        a.preferred = kPreferred;
        a.valid = kValid;
        Dh6Request q{};
        q.type = type;
        q.xid = to.xid;
        q.clientId = to.clientId;
        q.clientIdLength = to.clientIdLength;
        q.serverId = server;
        q.serverIdLength = serverLength;
        q.withIa = 1;
        q.iaid = DHCP6C_IA_ID;
        q.addrCount = 1;
        q.addrs = &a;
        uint8_t out[512];
        int n = dh6Build(&q, out, sizeof out);
        ASSERT_GT(n, 0);
        ASSERT_EQ(sendto(s, out, (size_t)n, 0, (sockaddr *)&from, sizeof from), n);
    }
    int s;
    bool bound = false;
    sockaddr_in6 from{};
};

// One device for the suite: the client's socket is bound to it from its first start on.
class Dhcp6Client : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fwRuntimeUp();
        if (getenv("ZVK_IN_NETNS") == nullptr)
            return;
        run(std::string("ip link del ") + kDev);
        ready = run(std::string("ip link add ") + kDev + " type veth peer name " + kPeer) == "" &&
                run(std::string("ip link set ") + kPeer + " up") == "" && netDevAttach(kDev, kMac) == 0 &&
                // Addresses that need no DAD: the client's source and the servers'.
                run(std::string("ip -6 addr add fe80::5a:56ff:fe0d:60c/64 dev ") + kDev + " nodad") == "" &&
                run(std::string("ip -6 addr add fe80::1/64 dev ") + kPeer + " nodad") == "";
    }
    static void TearDownTestSuite()
    {
        if (getenv("ZVK_IN_NETNS") == nullptr)
            return;
        netDevDetach();
        run(std::string("ip link del ") + kDev);
    }
    void SetUp() override
    {
        if (getenv("ZVK_IN_NETNS") == nullptr)
            GTEST_SKIP() << "needs a network namespace of its own";
        ASSERT_TRUE(ready) << "the veth pair and the attach";
        std::lock_guard<std::mutex> hold(g_lock);
        g_told.clear();
    }
    void TearDown() override { dhcp6cStop(); }
    static bool ready;
    // Solicit, Advertise, Request, Reply: the address bound.
    void lease(Servers &servers, const uint8_t *address)
    {
        ASSERT_EQ(dhcp6cHooksSet(&kHooks), 0);
        ASSERT_EQ(dhcp6cLibInit("umac0", "umac0", 0, 0, 56, 0), 0);
        ASSERT_EQ(dhcp6c("umac0", 0x99, 2), 0);
        Dh6Message m;
        ASSERT_GE(servers.await(DH6_SOLICIT, &m, 30000), 0);
        servers.answer(DH6_ADVERTISE, m, kFirstServer, sizeof kFirstServer, address);
        ASSERT_GE(servers.await(DH6_REQUEST, &m, 30000), 0);
        servers.answer(DH6_REPLY, m, kFirstServer, sizeof kFirstServer, address);
        ASSERT_GE(stepUntil([] { return told('a'); }, 30000, 100, 5), 0);
    }
};

bool Dhcp6Client::ready;

// Answers that are not the exchange's are dropped and counted: one cut inside an option,
// another transaction's, another client's, one without a server id; the Request then names the
// server whose Advertise was good.
TEST_F(Dhcp6Client, AnswersNotOfTheExchangeAreDroppedAndCounted)
{
    Servers servers;
    ASSERT_TRUE(servers.bound);
    HeldClock held;
    ASSERT_EQ(dhcp6cHooksSet(&kHooks), 0);
    ASSERT_EQ(dhcp6cLibInit("umac0", "umac0", 0, 0, 56, 0), 0);
    uint32_t before = dhcp6cDropped();
    ASSERT_EQ(dhcp6c("umac0", 0x99, 2), 0);
    Dh6Message m;
    ASSERT_GE(servers.await(DH6_SOLICIT, &m, 30000), 0);
    uint8_t address[16];
    inet_pton(AF_INET6, "2001:db8:6::12", address);
    const uint8_t otherClient[] = {0, 3, 0, 1, 0x02, 0, 0, 0, 0, 9};
    Dh6Message wrong = m;
    wrong.xid ^= 1;
    servers.answer(DH6_ADVERTISE, wrong, kSecondServer, sizeof kSecondServer, address);
    wrong = m;
    memcpy(wrong.clientId, otherClient, sizeof otherClient);
    servers.answer(DH6_ADVERTISE, wrong, kSecondServer, sizeof kSecondServer, address);
    servers.answer(DH6_ADVERTISE, m, nullptr, 0, address);
    uint8_t cut[] = {DH6_ADVERTISE, 0, 0, 0, 0, 1, 0, 20, 0, 3}; // a client id of 20 bytes cut after 2
    ASSERT_EQ(sendto(servers.s, cut, sizeof cut, 0, (sockaddr *)&servers.from, sizeof servers.from),
              (ssize_t)sizeof cut);
    EXPECT_GE(stepUntil([&] { return dhcp6cDropped() >= before + 4; }, 30000, 100, 5), 0)
        << dhcp6cDropped() - before << " dropped";
    servers.answer(DH6_ADVERTISE, m, kFirstServer, sizeof kFirstServer, address);
    ASSERT_GE(servers.await(DH6_REQUEST, &m, 30000), 0);
    EXPECT_EQ(m.serverIdLength, (int)sizeof kFirstServer);
    EXPECT_EQ(memcmp(m.serverId, kFirstServer, sizeof kFirstServer), 0) << "the good Advertise's server";
    EXPECT_GE(dhcp6cDropped(), before + 4);
}

// No answer to the Renew: from T2 on a Rebind without a server id, which the second server
// answers; the lease goes on with it (its next Renew names it).
TEST_F(Dhcp6Client, ARebindAtT2ThatAnotherServerAnswers)
{
    Servers servers;
    ASSERT_TRUE(servers.bound);
    HeldClock held;
    uint8_t address[16];
    inet_pton(AF_INET6, "2001:db8:6::10", address);
    lease(servers, address);
    Dh6Message m;
    long renewAt = servers.await(DH6_RENEW, &m, 60000);
    ASSERT_GE(renewAt, 8000) << "the Renew at T1 (10 s)";
    EXPECT_EQ(m.serverIdLength, (int)sizeof kFirstServer);
    EXPECT_EQ(memcmp(m.serverId, kFirstServer, sizeof kFirstServer), 0);
    long rebindAt = servers.await(DH6_REBIND, &m, 60000);
    ASSERT_GE(rebindAt, 4000) << "the Rebind at T2 (16 s), the Renews unanswered before";
    EXPECT_EQ(m.serverIdLength, 0) << "to all servers";
    EXPECT_EQ(m.clientIdLength, (int)sizeof kDuid);
    ASSERT_EQ(m.addrCount, 1);
    EXPECT_EQ(text(m.addrs[0].address), "2001:db8:6::10");
    servers.answer(DH6_REPLY, m, kSecondServer, sizeof kSecondServer, address);
    ASSERT_GE(stepUntil([] { return told('r', kValid); }, 30000, 100, 5), 0);
    EXPECT_FALSE(told('x'));
    ASSERT_GE(servers.await(DH6_RENEW, &m, 60000), 0);
    EXPECT_EQ(m.serverIdLength, (int)sizeof kSecondServer);
    EXPECT_EQ(memcmp(m.serverId, kSecondServer, sizeof kSecondServer), 0) << "the server that answered";
}

// Neither the Renew nor the Rebind answered: when the valid lifetime ends the glue is told to
// remove the address, and the client solicits again.
TEST_F(Dhcp6Client, NoAnswerUntilTheValidLifetimeEnds)
{
    Servers servers;
    ASSERT_TRUE(servers.bound);
    HeldClock held;
    uint8_t address[16];
    inet_pton(AF_INET6, "2001:db8:6::11", address);
    lease(servers, address);
    Dh6Message m;
    ASSERT_GE(servers.await(DH6_REBIND, &m, 100000), 0);
    long gone = stepUntil([] { return told('x'); }, 160000, 100, 5);
    ASSERT_GE(gone, 15000) << "removed at the end of the valid lifetime (40 s), not before";
    EXPECT_EQ(servers.await(DH6_SOLICIT, &m, 30000) >= 0, true) << "a new Solicit";
}

} // namespace
