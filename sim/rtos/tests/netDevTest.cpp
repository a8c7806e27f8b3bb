// The card's device of the network stack layer: refused in the machine's own namespace; in a
// namespace of its own a veth end becomes "umac0" (cleared, up, the card's MAC address) and
// takes the addresses, masks and routes the stack sets, and its ARP table is flushed; without
// a device nothing changes. The host table and host name stay in the layer.
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "m2Lib.h"
#include "netLib.h"
#include "rtosKernel.h"
#include "sockLib.h"

// The layer's host name calls (renamed in the card's objects).
extern "C" int zvk_gethostname(char *buffer, size_t size);
extern "C" int zvk_sethostname(const char *name, size_t length);

namespace {

const char kDev[] = "nd0", kPeer[] = "nd1";
// The first byte 0x02 marks a locally administered, single-station address, so it cannot clash
// with a manufacturer's.
const uint8_t kMac[6] = {0x02, 0x5A, 0x56, 0x01, 0x02, 0x03};

// Error output is merged into the result and the exit status is dropped, so callers judge a
// command by its text: a silent command such as "ip link add" gives an empty string when it
// succeeds.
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

std::string addresses() { return run(std::string("ip -4 -o addr show dev ") + kDev + " | awk '{print $4}'"); }
std::string routes() { return run(std::string("ip -4 route show dev ") + kDev); }

// The refusal: run in the machine's own namespace with a device that does not exist, so that
// nothing could change even if the check failed.
TEST(MachineNamespace, AnAttachIsRefused)
{
    // The reverse of the condition in the other network tests: this one needs the variable to be
    // unset.
    if (getenv("ZVK_IN_NETNS") != nullptr)
        GTEST_SKIP() << "runs outside a namespace of its own";
    // Cleared first so that the EPERM found below comes from this call.
    errno = 0;
    EXPECT_EQ(netDevAttach("zvkNoSuchDev9", kMac), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(netDevHostName("umac0"), nullptr);
}

class NetDev : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getenv("ZVK_IN_NETNS") == nullptr)
            GTEST_SKIP() << "needs a network namespace of its own";
        // Removes a pair left by a run that was cut short. The result is ignored, as normally
        // there is none to delete.
        run(std::string("ip link del ") + kDev);
        ASSERT_EQ(run(std::string("ip link add ") + kDev + " type veth peer name " + kPeer), "");
        // A veth end has a carrier only while both ends are up, so the peer is raised here.
        run(std::string("ip link set ") + kPeer + " up");
    }
    // Runs after tests that never attached or have already detached, so netDevDetach is also
    // called with no device. Deleting one end of the pair removes the other with it.
    void TearDown() override
    {
        netDevDetach();
        run(std::string("ip link del ") + kDev);
    }
    void attach() { ASSERT_EQ(netDevAttach(kDev, kMac), 0) << strerror(errno); }
};

TEST_F(NetDev, TheAttachClearsTheDeviceAndGivesItTheCardsAddress)
{
    // The order matters: the kernel takes the route only on a device that is up and has an address
    // that reaches the gateway 10.5.0.9.
    run(std::string("ip link set ") + kDev + " up");
    run(std::string("ip addr add 10.5.0.1/24 dev ") + kDev);
    run(std::string("ip route add 10.6.0.0/16 via 10.5.0.9 dev ") + kDev);
    // Proves there was something to clear; otherwise the empty results after the attach would show
    // nothing.
    ASSERT_NE(addresses(), "");
    attach();
    EXPECT_EQ(addresses(), "");
    EXPECT_EQ(routes(), "");
    std::string link = run(std::string("ip -o link show dev ") + kDev);
    EXPECT_NE(link.find("link/ether 02:5a:56:01:02:03"), std::string::npos) << link;
    // The comma matters: in a flag list like "MULTICAST,UP,LOWER_UP" it matches the flag UP but
    // not the end of LOWER_UP.
    EXPECT_NE(link.find(",UP"), std::string::npos) << link;
    EXPECT_STREQ(netDevHostName("umac0"), kDev);
    EXPECT_STREQ(netDevStackName(kDev), "umac0");
    EXPECT_EQ(netDevHostName("umac1"), nullptr);
}

TEST_F(NetDev, AddressesAndMasksOfTheStack)
{
    attach();
    // The rows build on each other: each starts from the address and mask the row before left. A
    // null address means the row sets only the mask.
    struct {
        const char *address;
        int mask; // 0: leave the mask
        const char *shown;
    } steps[] = {
        {"10.7.0.5", 0, "10.7.0.5/8\n"}, // the class mask until a mask is set
        {nullptr, (int)0xFFFFFF00, "10.7.0.5/24\n"},
        {"192.168.3.4", 0, "192.168.3.4/24\n"}, // the old address goes
        {nullptr, (int)0xFFFFF000, "192.168.3.4/20\n"},
        {"0.0.0.0", 0, ""},
    };
    char stack[] = "umac0";
    for (auto &s : steps) {
        if (s.address != nullptr) {
            char a[32];
            snprintf(a, sizeof a, "%s", s.address);
            EXPECT_EQ(ifAddrSet(stack, a), 0) << s.address;
        } else {
            // The mask is a number in host order: 0xFFFFFF00 has 24 leading ones and shows as /24,
            // 0xFFFFF000 shows as /20.
            EXPECT_EQ(ifMaskSet(stack, s.mask), 0);
        }
        // The whole output is compared, so an old address left on the device would appear as an
        // extra line.
        EXPECT_EQ(addresses(), s.shown);
    }
    // nd1 is a real device in this namespace, so it is refused for its name and not because it is
    // missing. The last address has only three parts.
    char other[] = "nd1", a[] = "10.8.0.1", bad[] = "10.8.0";
    EXPECT_EQ(ifAddrSet(other, a), -1) << "only the card's interface";
    EXPECT_EQ(ifAddrSet(stack, bad), -1);
    EXPECT_EQ(run(std::string("ip -4 -o addr show dev ") + kPeer), "");
}

TEST_F(NetDev, RoutesOfTheStack)
{
    attach();
    char stack[] = "umac0", own[] = "10.7.0.5", mask24[] = "10.7.0.5";
    ASSERT_EQ(ifAddrSet(stack, mask24), 0);
    ASSERT_EQ(ifMaskSet(stack, (int)0xFFFFFF00), 0);
    // "0" stands for the default route. The link-local network gets no mask here and takes that of
    // its class, /16.
    char def[] = "0", gw[] = "10.7.0.1", linkLocal[] = "169.254.0.0", host[] = "10.9.9.9";
    EXPECT_EQ(routeAdd(def, gw), 0);
    EXPECT_EQ(routeNetAdd(linkLocal, own), 0) << "through the card's own address: on the interface";
    std::string r = routes();
    EXPECT_NE(r.find("default via 10.7.0.1"), std::string::npos) << r;
    EXPECT_NE(r.find("169.254.0.0/16 scope link"), std::string::npos) << r;
    EXPECT_EQ(routeAdd(host, gw), 0);
    EXPECT_NE(routes().find("10.9.9.9 via 10.7.0.1"), std::string::npos) << routes();
    EXPECT_EQ(routeDelete(def, gw), 0);
    EXPECT_EQ(routeDelete(linkLocal, own), 0);
    EXPECT_EQ(routeDelete(host, gw), 0);
    // Only the route that came with the interface address remains; the blank before the newline is
    // part of what the ip command prints.
    EXPECT_EQ(routes(), "10.7.0.0/24 proto kernel scope link src 10.7.0.5 \n");
    EXPECT_EQ(routeDelete(def, gw), -1) << "no such route";
}

TEST_F(NetDev, TheInterfaceRequestFlushesTheArpTable)
{
    attach();
    char stack[] = "umac0", a[] = "10.7.0.5";
    // With no mask set the address gets /8, which covers the 10.0.0.x neighbours added next.
    ASSERT_EQ(ifAddrSet(stack, a), 0);
    // One entry is learned (stale) and one static (permanent); the flush must tell them apart.
    run(std::string("ip neigh add 10.0.0.9 lladdr 02:00:00:00:00:09 nud stale dev ") + kDev);
    run(std::string("ip neigh add 10.0.0.8 lladdr 02:00:00:00:00:08 nud permanent dev ") + kDev);
    std::string before = run(std::string("ip neigh show dev ") + kDev);
    // Without this check, an entry that was never added would pass as flushed.
    ASSERT_NE(before.find("10.0.0.9"), std::string::npos) << before;
    EXPECT_EQ(netDevInterfaceRequest("umac0", 1), 0);
    std::string after = run(std::string("ip neigh show dev ") + kDev);
    EXPECT_EQ(after.find("10.0.0.9"), std::string::npos) << after;
    EXPECT_NE(after.find("10.0.0.8"), std::string::npos) << "a static entry stays: " << after;
    EXPECT_EQ(netDevInterfaceRequest("nd1", 1), -1);
}

TEST_F(NetDev, NamesOfTheStackAreTheCardsOwn)
{
    attach();
    // The stack's name leads to the index of the host device below it, and the reverse lookup
    // gives back the stack's name, not "nd0".
    EXPECT_EQ(rtosIf_nametoindex("umac0"), if_nametoindex(kDev));
    EXPECT_EQ(netIfInfoRequest("umac0"), 1);
    char name[IF_NAMESIZE];
    ASSERT_NE(rtosIf_indextoname(if_nametoindex(kDev), name), nullptr);
    EXPECT_STREQ(name, "umac0");
    netDevDetach();
    // Index 0 means no such interface; the name is gone as soon as the device is detached.
    EXPECT_EQ(rtosIf_nametoindex("umac0"), 0u);
    EXPECT_EQ(netIfInfoRequest("umac0"), 0);
}

// Host mode: nothing of the host's network changes.
TEST_F(NetDev, WithoutADeviceNothingChanges)
{
    // No attach in this test: this address is the state that the refused calls must leave as it
    // was.
    run(std::string("ip addr add 10.5.0.1/24 dev ") + kDev);
    char stack[] = "umac0", a[] = "10.7.0.5", def[] = "0", gw[] = "10.5.0.9";
    EXPECT_EQ(ifAddrSet(stack, a), -1);
    EXPECT_EQ(ifMaskSet(stack, (int)0xFFFF0000), -1);
    EXPECT_EQ(routeAdd(def, gw), -1);
    EXPECT_EQ(netDevInterfaceRequest("umac0", 1), -1);
    EXPECT_EQ(addresses(), "10.5.0.1/24\n");
    EXPECT_EQ(run("ip -4 route show default"), "");
}

TEST(HostTable, NamesStayInTheLayer)
{
    char name[] = "card-7", address[] = "10.1.2.3", other[] = "10.1.2.4";
    EXPECT_EQ(hostTblInit(), 0);
    EXPECT_EQ(hostAdd(name, address), 0);
    // The address is kept in network order, bytes 0A 01 02 03, which a little-endian machine reads
    // as 0x0302010A.
    EXPECT_EQ(hostGetByName(name), (int)0x0302010A);
    // A delete must match both name and address, so the entry is still there for the next call.
    EXPECT_EQ(hostDelete(name, other), -1) << "another address";
    EXPECT_EQ(hostDelete(name, address), 0);
    EXPECT_EQ(hostGetByName(name), -1);
    char bad[] = "10.1.2";
    EXPECT_EQ(hostAdd(name, bad), -1);
    char host[64] = "x";
    // The length 11 counts the letters of the name without a terminator.
    EXPECT_EQ(zvk_sethostname("lab-printer", 11), 0);
    EXPECT_EQ(zvk_gethostname(host, sizeof host), 0);
    EXPECT_STREQ(host, "lab-printer");
    // Four bytes cannot hold the name and its terminator; the call fails instead of cutting the
    // name short.
    char small[4];
    EXPECT_EQ(zvk_gethostname(small, sizeof small), -1);
    // Setting up the host table again also clears the host name, as the empty string below shows.
    EXPECT_EQ(hostTblInit(), 0);
    EXPECT_EQ(zvk_gethostname(host, sizeof host), 0);
    EXPECT_STREQ(host, "") << "the machine's host name is never the card's";
}

// tcpConnTable walked by M2_NEXT_VALUE in a namespace of its own: every listener once, in index
// order, ending with no such row; a listener made after a walk is in the next walk; one closed
// during a walk leaves the rest of the walk whole.
TEST(TcpConnTable, AWalkListsEveryConnectionOnceInIndexOrder)
{
    if (getenv("ZVK_IN_NETNS") == nullptr)
        GTEST_SKIP() << "needs a network namespace of its own";
    run("ip link set lo up");
    auto listener = [](uint16_t port) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(s, (sockaddr *)&a, sizeof a), 0) << port;
        EXPECT_EQ(listen(s, 1), 0);
        return s;
    };
    // With the defaults nothing is closed, since the number of rows never equals -1. Otherwise the
    // descriptor `closing` is closed once closeAfter rows have been read.
    auto walk = [](int closeAfter = -1, int closing = -1) {
        std::vector<int32_t> ports;
        // The zeroed entry comes before every row. Each call overwrites it with the row found,
        // which is then the key for the next call.
        M2_TCPCONNTBL e = {};
        while (m2TcpConnEntryGet(M2_NEXT_VALUE, &e) == 0) {
            // All listeners share one local address, so rising ports show the index order, and a
            // repeated row fails the same test.
            EXPECT_TRUE(ports.empty() || e.tcpConnLocalPort > ports.back()) << "out of order or twice";
            ports.push_back(e.tcpConnLocalPort);
            if ((int)ports.size() == closeAfter)
                close(closing);
        }
        // The loop ends on any failure; this error tells the normal end of the table from another
        // one.
        EXPECT_EQ(rtosKernel()->errnoGet(), RTOS_ENOENT);
        return ports;
    };
    std::vector<int> open;
    std::vector<int32_t> want;
    // 300 listeners, opened in rising port order so that `want` is already in index order.
    for (uint16_t port = 20000; port < 20300; port++) {
        open.push_back(listener(port));
        want.push_back(port);
    }
    EXPECT_EQ(walk(), want);
    open.push_back(listener(20300));
    want.push_back(20300);
    EXPECT_EQ(walk(), want) << "a listener made after the last walk";
    // An exact lookup needs the full index; the remote address and port stay 0, as a listener has
    // no peer.
    M2_TCPCONNTBL exact = {};
    exact.tcpConnLocalAddress = INADDR_LOOPBACK;
    exact.tcpConnLocalPort = 20150;
    EXPECT_EQ(m2TcpConnEntryGet(M2_EXACT_VALUE, &exact), 0);
    EXPECT_EQ(exact.tcpConnState, 2) << "listen";
    // open[200] is port 20200, closed after the tenth row (port 20009), well before the walk gets
    // to it. The count still has to be 301.
    EXPECT_EQ(walk(10, open[200]).size(), want.size()) << "the walk's read holds the one closed during it";
    want.erase(want.begin() + 200);
    EXPECT_EQ(walk(), want) << "the next walk reads the list again";
    for (int s : open)
        close(s);
}

} // namespace
