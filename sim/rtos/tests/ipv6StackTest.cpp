// The IPv6 side of the stack on the card's device (a veth end of the test's own namespace):
// no link-local address of the kernel's own after the attach, IPv6 on and off, the link-local
// address and its DAD reported through the hooks, addresses with lifetimes and the DAD of one
// the peer holds, the readers of addresses, prefixes and routers, router solicitations on the
// card's clock, and the router advertisement reader.
#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipv6Lib.h"
#include "fwTestEnv.h"
#include "iosLib.h"
#include "netLib.h"
#include "sockLib.h"
#include "steppedClock.h"

namespace {

const char kDev[] = "v6c0", kPeer[] = "v6p0";
const uint8_t kMac[6] = {0x02, 0x5A, 0x56, 0x0A, 0x0B, 0x0C};
const char kLinkLocal[] = "fe80::5a:56ff:fe0a:b0c";

std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p) != nullptr)
        out += buffer;
    pclose(p);
    return out;
}

struct Event {
    char kind; // 'd' DAD, 'u' address update, 'm' flags, 'r' solicitation ended
    std::string address;
    int code;
};

std::mutex g_lock;
std::vector<Event> g_events;

void note(char kind, const char *address, int code)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_events.push_back({kind, address != nullptr ? address : "", code});
}

int dad(const char *, const char *a, int, int code)
{
    note('d', a, code);
    return 0;
}
int update(const char *, const char *a, int code, int, int)
{
    note('u', a, code);
    return 0;
}
int flags(int managed, int other)
{
    note('m', "", managed * 2 + other);
    return 0;
}
int finished(const char *name)
{
    note('r', name, 0);
    return 0;
}

const Ip6StackHooks kHooks = {dad, update, flags, finished, 0};

bool seen(char kind, const std::string &address, int code)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (const Event &e : g_events)
        if (e.kind == kind && e.address == address && e.code == code)
            return true;
    return false;
}

// Waits real time (the kernel's DAD) for an event, at most five seconds.
bool awaited(char kind, const std::string &address, int code)
{
    for (int i = 0; i < 500; i++) {
        if (seen(kind, address, code))
            return true;
        realPause(10000);
    }
    return false;
}

void clearEvents()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_events.clear();
}

// The router solicitations the peer receives: a raw ICMPv6 socket on it.
int solicitationWatch()
{
    int s = socket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMPV6);
    if (s < 0)
        return -1;
    setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, kPeer, sizeof kPeer - 1);
    icmp6_filter f;
    ICMP6_FILTER_SETBLOCKALL(&f);
    ICMP6_FILTER_SETPASS(ND_ROUTER_SOLICIT, &f);
    setsockopt(s, IPPROTO_ICMPV6, ICMP6_FILTER, &f, sizeof f);
    ipv6_mreq all{}; // the all-routers group the solicitations go to
    inet_pton(AF_INET6, "ff02::2", &all.ipv6mr_multiaddr);
    all.ipv6mr_interface = if_nametoindex(kPeer);
    setsockopt(s, IPPROTO_IPV6, IPV6_JOIN_GROUP, &all, sizeof all);
    return s;
}

int solicitationsRead(int s, std::vector<std::vector<uint8_t>> &got)
{
    uint8_t m[1500];
    ssize_t n;
    while ((n = recv(s, m, sizeof m, 0)) > 0)
        got.emplace_back(m, m + n);
    return (int)got.size();
}

void parse(const char *text, uint8_t out[16]) { ASSERT_EQ(inet_pton(AF_INET6, text, out), 1) << text; }

class Ipv6Stack : public ::testing::Test {
protected:
    char stack[6] = "umac0";
    static void SetUpTestSuite() { fwRuntimeUp(); }
    void SetUp() override
    {
        if (getenv("ZVK_IN_NETNS") == nullptr)
            GTEST_SKIP() << "needs a network namespace of its own";
        run(std::string("ip link del ") + kDev);
        ASSERT_EQ(run(std::string("ip link add ") + kDev + " type veth peer name " + kPeer), "");
        run(std::string("ip link set ") + kPeer + " up");
        ASSERT_EQ(netDevAttach(kDev, kMac), 0);
        clearEvents();
        ip6StackHooksSet(&kHooks);
        ASSERT_EQ(ip6IfEnable(stack, 1), 0);
    }
    void TearDown() override
    {
        rtsolStop();
        netDevDetach();
        run(std::string("ip link del ") + kDev);
    }
    std::string addressesShown() { return run(std::string("ip -6 -o addr show dev ") + kDev); }
};

// The device brought up by the attach holds no address of the kernel's own making: the
// link-local address comes from the stack's call alone.
TEST_F(Ipv6Stack, TheAttachedDeviceMakesNoLinkLocalAddressOfItsOwn)
{
    Ip6IfAddr list[4];
    EXPECT_EQ(ip6AddrList(stack, list, 4), 0) << addressesShown();
    ASSERT_EQ(ip6IfEnable(stack, 0), 0);
    ASSERT_EQ(ip6IfEnable(stack, 1), 0);
    EXPECT_EQ(ip6AddrList(stack, list, 4), 0) << addressesShown();
    EXPECT_EQ(ip6LinkLocalStart(stack), 0);
    EXPECT_EQ(ip6AddrList(stack, list, 4), 1) << addressesShown();
}

TEST_F(Ipv6Stack, TheLinkLocalAddressPassesDadAndIsListed)
{
    EXPECT_EQ(run(std::string("cat /proc/sys/net/ipv6/conf/") + kDev + "/accept_ra"), "0\n")
        << "advertisements wait to be accepted";
    ASSERT_EQ(ip6LinkLocalStart(stack), 0);
    EXPECT_TRUE(awaited('d', kLinkLocal, IP6_DAD_LINK_LOCAL)) << "started";
    EXPECT_TRUE(awaited('d', kLinkLocal, IP6_DAD_LINK_LOCAL + 1)) << "passed";
    EXPECT_TRUE(seen('u', kLinkLocal, IP6_ADDR_ADDED));
    Ip6IfAddr list[4];
    ASSERT_EQ(ip6AddrList(stack, list, 4), 1) << addressesShown();
    char text[64];
    EXPECT_STREQ(inet_ntop(AF_INET6, list[0].address, text, sizeof text), kLinkLocal);
    EXPECT_EQ(list[0].prefixLen, 64);
    EXPECT_EQ(list[0].flags, 0u);
    EXPECT_EQ(list[0].valid, -1);
    // Started again, DAD runs again.
    clearEvents();
    ASSERT_EQ(ip6LinkLocalStart(stack), 0);
    EXPECT_TRUE(awaited('d', kLinkLocal, IP6_DAD_LINK_LOCAL + 1));
    ASSERT_EQ(ip6AcceptRaSet(stack, 1), 0);
    EXPECT_EQ(run(std::string("cat /proc/sys/net/ipv6/conf/") + kDev + "/accept_ra"), "1\n");
    // Off: no address left, nothing listed.
    ASSERT_EQ(ip6IfEnable(stack, 0), 0);
    EXPECT_EQ(ip6AddrList(stack, list, 4), 0) << addressesShown();
    EXPECT_EQ(run(std::string("cat /proc/sys/net/ipv6/conf/") + kDev + "/disable_ipv6"), "1\n");
}

// IPv6 switched off while the link-local address is in its DAD (made to last 15 s here): the
// kernel drops the address, which is a removal, not a duplicate.
TEST_F(Ipv6Stack, SwitchedOffDuringDadIsNoDuplicate)
{
    run(std::string("sysctl -qw net.ipv6.neigh.") + kDev + ".retrans_time_ms=5000");
    run(std::string("sysctl -qw net.ipv6.conf.") + kDev + ".dad_transmits=3");
    ASSERT_EQ(ip6LinkLocalStart(stack), 0);
    ASSERT_TRUE(awaited('d', kLinkLocal, IP6_DAD_LINK_LOCAL));
    Ip6IfAddr list[4];
    ASSERT_EQ(ip6AddrList(stack, list, 4), 1) << addressesShown();
    ASSERT_NE(list[0].flags & IP6_ADDR_TENTATIVE, 0u) << addressesShown();
    ASSERT_EQ(ip6IfEnable(stack, 0), 0);
    EXPECT_TRUE(awaited('u', kLinkLocal, IP6_ADDR_REMOVED));
    EXPECT_FALSE(seen('d', kLinkLocal, IP6_DAD_LINK_LOCAL + 2)) << "taken for a duplicate";
    // Switched on again, the address put in afresh passes.
    clearEvents();
    run(std::string("sysctl -qw net.ipv6.conf.") + kDev + ".dad_transmits=1");
    run(std::string("sysctl -qw net.ipv6.neigh.") + kDev + ".retrans_time_ms=1000");
    ASSERT_EQ(ip6IfEnable(stack, 1), 0);
    ASSERT_EQ(ip6LinkLocalStart(stack), 0);
    EXPECT_TRUE(awaited('d', kLinkLocal, IP6_DAD_LINK_LOCAL + 1));
    EXPECT_FALSE(seen('d', kLinkLocal, IP6_DAD_LINK_LOCAL + 2));
}

TEST_F(Ipv6Stack, AddressesWithLifetimesAndADuplicate)
{
    uint8_t a[16], b[16];
    parse("2001:db8:5::10", a);
    parse("2001:db8:5::20", b);
    ASSERT_EQ(ip6AddrAdd(stack, a, 64, 3000, 1800), 0);
    EXPECT_TRUE(awaited('d', "2001:db8:5::10", IP6_DAD_OTHER + 1)) << addressesShown();
    auto listed = [&](const uint8_t *address, Ip6IfAddr *out) {
        Ip6IfAddr list[8];
        int n = ip6AddrList(stack, list, 8);
        for (int i = 0; i < n && i < 8; i++)
            if (memcmp(list[i].address, address, 16) == 0) {
                *out = list[i];
                return true;
            }
        return false;
    };
    Ip6IfAddr e;
    ASSERT_TRUE(listed(a, &e)) << addressesShown();
    EXPECT_EQ(e.prefixLen, 64);
    EXPECT_GT(e.valid, 2990);
    EXPECT_LE(e.valid, 3000);
    EXPECT_GT(e.preferred, 1790);
    EXPECT_LE(e.preferred, 1800);
    EXPECT_EQ(e.flags, 0u);
    EXPECT_NE(addressesShown().find("2001:db8:5::10/64 scope global dynamic"), std::string::npos);
    // Again: the lifetimes are updated, no error.
    ASSERT_EQ(ip6AddrAdd(stack, a, 64, 600, 300), 0);
    ASSERT_TRUE(listed(a, &e));
    EXPECT_GT(e.valid, 590);
    EXPECT_LE(e.valid, 600);
    EXPECT_LE(e.preferred, 300);

    // The peer holds b: its DAD finds the duplicate.
    run(std::string("ip addr add 2001:db8:5::20/64 dev ") + kPeer + " nodad");
    ASSERT_EQ(ip6AddrAdd(stack, b, 64, 0xFFFFFFFFu, 0xFFFFFFFFu), 0);
    EXPECT_TRUE(awaited('d', "2001:db8:5::20", IP6_DAD_OTHER + 2)) << addressesShown();
    EXPECT_FALSE(seen('d', "2001:db8:5::20", IP6_DAD_OTHER + 1));
    ASSERT_TRUE(listed(b, &e));
    EXPECT_NE(e.flags & IP6_ADDR_DUPLICATED, 0u);

    // Removal: reported, and a second removal is "not available".
    ASSERT_EQ(ip6AddrDelete(stack, a), 0);
    EXPECT_TRUE(awaited('u', "2001:db8:5::10", IP6_ADDR_REMOVED));
    EXPECT_FALSE(seen('d', "2001:db8:5::10", IP6_DAD_OTHER + 2)) << "a removal is no duplicate";
    EXPECT_EQ(ip6AddrDelete(stack, a), -1);
    EXPECT_EQ(errnoGet(), RTOS_EADDRNOTAVAIL);
    EXPECT_EQ(ip6AddrAdd(stack, a, 129, 1, 1), -1);
    EXPECT_EQ(errnoGet(), RTOS_EINVAL);
}

// The device down and up again: the link-local address the kernel dropped comes back and
// passes DAD again, an address without lifetimes stays, and one still in its DAD when the
// device went down is reported removed, not a duplicate (a duplicate found while up is one).
TEST_F(Ipv6Stack, TheDeviceDownAndUpAgain)
{
    ASSERT_EQ(ip6LinkLocalStart(stack), 0);
    ASSERT_TRUE(awaited('d', kLinkLocal, IP6_DAD_LINK_LOCAL + 1)) << addressesShown();
    uint8_t kept[16], fresh[16];
    parse("2001:db8:7::10", kept);
    parse("2001:db8:7::20", fresh);
    ASSERT_EQ(ip6AddrAdd(stack, kept, 64, 0xFFFFFFFFu, 0xFFFFFFFFu), 0);
    ASSERT_TRUE(awaited('d', "2001:db8:7::10", IP6_DAD_OTHER + 1)) << addressesShown();
    clearEvents();
    // Down while the second address is in its DAD (a second at least).
    ASSERT_EQ(ip6AddrAdd(stack, fresh, 64, 3000, 1800), 0);
    ASSERT_EQ(run(std::string("ip link set ") + kDev + " down"), "");
    ASSERT_TRUE(awaited('u', "2001:db8:7::20", IP6_ADDR_REMOVED)) << addressesShown();
    ASSERT_TRUE(awaited('u', kLinkLocal, IP6_ADDR_REMOVED)) << addressesShown();
    EXPECT_FALSE(seen('d', "2001:db8:7::20", IP6_DAD_OTHER + 2)) << "dropped with the device, no duplicate";
    EXPECT_FALSE(seen('u', "2001:db8:7::10", IP6_ADDR_REMOVED)) << addressesShown();
    ASSERT_EQ(run(std::string("ip link set ") + kDev + " up"), "");
    EXPECT_TRUE(awaited('d', kLinkLocal, IP6_DAD_LINK_LOCAL + 1)) << addressesShown();
    std::string shown = addressesShown();
    EXPECT_NE(shown.find(std::string(kLinkLocal) + "/64"), std::string::npos) << shown;
    EXPECT_NE(shown.find("2001:db8:7::10/64"), std::string::npos) << shown;
    EXPECT_FALSE(seen('d', kLinkLocal, IP6_DAD_LINK_LOCAL + 2));
    // Up, a duplicate of an address with lifetimes (which the kernel drops) is one again.
    uint8_t held[16];
    parse("2001:db8:7::30", held);
    run(std::string("ip addr add 2001:db8:7::30/64 dev ") + kPeer + " nodad");
    ASSERT_EQ(ip6AddrAdd(stack, held, 64, 3000, 1800), 0);
    EXPECT_TRUE(awaited('d', "2001:db8:7::30", IP6_DAD_OTHER + 2)) << addressesShown();
}

TEST_F(Ipv6Stack, PrefixesAndRoutersAsTheKernelHoldsThem)
{
    ASSERT_EQ(ip6LinkLocalStart(stack), 0);
    ASSERT_TRUE(awaited('d', kLinkLocal, IP6_DAD_LINK_LOCAL + 1));
    run(std::string("ip -6 route add 2001:db8:7::/64 dev ") + kDev);
    run(std::string("ip -6 route add 2001:db8:7::/64 dev ") + kDev + " metric 2048"); // one prefix
    run(std::string("ip -6 route add 2001:db8:8::/48 via fe80::1 dev ") + kDev);
    run(std::string("ip -6 route add default via fe80::1 dev ") + kDev + " expires 600");
    Ip6Prefix prefixes[8];
    int n = ip6PrefixList(stack, prefixes, 8);
    std::vector<std::string> got;
    for (int i = 0; i < n && i < 8; i++) {
        char text[64];
        inet_ntop(AF_INET6, prefixes[i].prefix, text, sizeof text);
        got.push_back(std::string(text) + "/" + std::to_string(prefixes[i].prefixLen));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"2001:db8:7::/64", "fe80::/64"}))
        << run(std::string("ip -6 route show dev ") + kDev);
    Ip6Router routers[2];
    ASSERT_EQ(ip6RouterList(routers, 2), 1) << run(std::string("ip -6 route show dev ") + kDev);
    char text[64];
    EXPECT_STREQ(inet_ntop(AF_INET6, routers[0].address, text, sizeof text), "fe80::1");
    EXPECT_GT(routers[0].lifetime, 590);
    EXPECT_LE(routers[0].lifetime, 600);
    EXPECT_STREQ(routers[0].ifName, "umac0");
    EXPECT_EQ(ip6RouterList(routers, 0), 1) << "the number the kernel holds";
}

TEST_F(Ipv6Stack, SolicitationsOnTheCardsClockAndTheirEnd)
{
    ASSERT_EQ(ip6LinkLocalStart(stack), 0);
    ASSERT_TRUE(awaited('d', kLinkLocal, IP6_DAD_LINK_LOCAL + 1));
    int watch = solicitationWatch();
    ASSERT_GE(watch, 0);
    HeldClock held;
    std::vector<std::vector<uint8_t>> got;
    ASSERT_EQ(rtsolStart(stack), 0);
    long stepped = stepUntil(
        [&] {
            solicitationsRead(watch, got);
            return seen('r', "umac0", 0);
        },
        20000, 500, 20);
    EXPECT_GE(stepped, 11000) << "three solicitations four seconds apart";
    solicitationsRead(watch, got);
    syscall(SYS_close, watch);
    ASSERT_EQ(got.size(), 3u);
    // type 133, code 0, and the card's MAC address in the source link-layer option
    const std::vector<uint8_t> want = {133, 0};
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got[0].begin()));
    ASSERT_EQ(got[0].size(), 16u);
    EXPECT_EQ(got[0][8], 1);
    EXPECT_EQ(memcmp(&got[0][10], kMac, 6), 0);
}

// A router advertisement with both flags from the peer: its source and hop limit as given.
void advertise(const char *source, int hops)
{
    int s = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
    ASSERT_GE(s, 0);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    inet_pton(AF_INET6, source, &from.sin6_addr);
    from.sin6_scope_id = if_nametoindex(kPeer);
    ASSERT_EQ(bind(s, (sockaddr *)&from, sizeof from), 0) << source;
    int index = (int)if_nametoindex(kPeer);
    setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    const uint8_t ra[] = {134, 0, 0, 0, 64, 0xC0, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "ff02::1", &to.sin6_addr);
    to.sin6_scope_id = (uint32_t)index;
    EXPECT_EQ(sendto(s, ra, sizeof ra, 0, (sockaddr *)&to, sizeof to), (ssize_t)sizeof ra);
    syscall(SYS_close, s);
}

// An advertisement counts only from a link-local address with hop limit 255; the others are
// dropped and counted, and their flags are not reported.
TEST_F(Ipv6Stack, AdvertisementsFromElsewhereAreDroppedAndCounted)
{
    run(std::string("ip -6 addr add fe80::1/64 dev ") + kPeer + " nodad");
    run(std::string("ip -6 addr add 2001:db8:99::1/64 dev ") + kPeer + " nodad");
    ASSERT_EQ(ip6LinkLocalStart(stack), 0);
    ASSERT_TRUE(awaited('d', kLinkLocal, IP6_DAD_LINK_LOCAL + 1)) << addressesShown();
    uint32_t before = ra6Dropped();
    advertise("fe80::1", 64);
    advertise("2001:db8:99::1", 255);
    for (int i = 0; i < 500 && ra6Dropped() < before + 2; i++)
        realPause(10000);
    EXPECT_EQ(ra6Dropped(), before + 2);
    EXPECT_FALSE(seen('m', "", 3)) << "flags taken from a dropped advertisement";
    advertise("fe80::1", 255);
    EXPECT_TRUE(awaited('m', "", 3));
    EXPECT_EQ(ra6Dropped(), before + 2);
}

TEST(RouterAdvertisement, TheReaderTakesOnlyWhatTheMessageHolds)
{
    // type, code, checksum, hop limit, flags, router lifetime, reachable, retransmit
    std::vector<uint8_t> base = {134, 0, 0, 0, 64, 0xC0, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> prefix = {3,    4,    64,   0xC0, 0, 0, 0x0E, 0x10, 0, 0, 0x07, 0x08, 0, 0, 0, 0,
                                   0x20, 0x01, 0x0d, 0xb8, 0, 9, 0,    0,    0, 0, 0,    0,    0, 0, 0, 0};
    std::vector<uint8_t> mtu = {5, 1, 0, 0, 0, 0, 0x05, 0xDC};
    auto with = [&](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> m = base;
        for (const auto &p : parts)
            m.insert(m.end(), p.begin(), p.end());
        return m;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> message;
        int result, managed, other, prefixes;
    } cases[] = {
        {"flags and a prefix", with({mtu, prefix}), 0, 1, 1, 1},
        {"no options", base, 0, 1, 1, 0},
        {"cut in the header", std::vector<uint8_t>(base.begin(), base.begin() + 15), -1, 0, 0, 0},
        {"another type",
         [&] {
             auto m = base;
             m[0] = 133;
             return m;
         }(),
         -1, 0, 0, 0},
        {"an option of length 0", with({{1, 0, 0, 0, 0, 0, 0, 0}}), -1, 0, 0, 0},
        {"an option past the end", with({{1, 2, 0, 0, 0, 0, 0, 0}}), -1, 0, 0, 0},
        {"one byte of an option", with({{1}}), -1, 0, 0, 0},
        {"a prefix option of 24 bytes", with({std::vector<uint8_t>(prefix.begin(), prefix.begin() + 24)}), -1, 0, 0, 0},
        {"a prefix length of 129",
         [&] {
             auto p = prefix;
             p[2] = 129;
             return with({p});
         }(),
         -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Ra6Info info;
        memset(&info, 0x5A, sizeof info);
        ASSERT_EQ(ra6Parse(c.message.data(), c.message.size(), &info), c.result) << c.what;
        if (c.result != 0)
            continue;
        EXPECT_EQ(info.managed, c.managed) << c.what;
        EXPECT_EQ(info.other, c.other) << c.what;
        EXPECT_EQ(info.routerLifetime, 0x0708) << c.what;
        EXPECT_EQ(info.prefixCount, c.prefixes) << c.what;
    }
    Ra6Info info;
    ASSERT_EQ(ra6Parse(with({prefix}).data(), with({prefix}).size(), &info), 0);
    EXPECT_EQ(info.prefixes[0].prefixLen, 64);
    EXPECT_EQ(info.prefixes[0].valid, 3600u);
    EXPECT_EQ(info.prefixes[0].preferred, 1800u);
    EXPECT_TRUE(info.prefixes[0].autonomous && info.prefixes[0].onLink);
    EXPECT_EQ(info.prefixes[0].prefix[5], 9);
    // More prefix options than the record holds: the first ones are kept.
    std::vector<uint8_t> many = base;
    for (int i = 0; i < RA6_MAX_PREFIXES + 3; i++)
        many.insert(many.end(), prefix.begin(), prefix.end());
    ASSERT_EQ(ra6Parse(many.data(), many.size(), &info), 0);
    EXPECT_EQ(info.prefixCount, RA6_MAX_PREFIXES);
}

} // namespace
