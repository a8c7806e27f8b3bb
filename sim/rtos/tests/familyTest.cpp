// The families the host lacks: link-level sockets take only 802.2 UI frames to their station
// and SAP (padding cut) and send them; IPX and AppleTalk travel in UDP with the address header
// of sockLib.h, and a reply goes to where the datagram came from.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fwTestEnv.h"
#include "iosLib.h"
#include "netLib.h"
#include "rtosKernel.h"
#include "selectLib.h"
#include "sockLib.h"

extern "C" int zvk_close(int fd);
extern "C" int zvk_ioctl(int fd, unsigned long code, ...);

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kCard[6] = {0x02, 0x5A, 0x56, 0x00, 0x00, 0x0A}; // on "lf0"
const uint8_t kPeer[6] = {0x02, 0x5A, 0x56, 0x00, 0x00, 0x0B}; // on "lf1"
const uint8_t kOtherHigh[6] = {0x06, 0x5A, 0x56, 0x00, 0x00, 0x0A};

int lastError() { return rtosKernel()->errnoGet(); }

class Families : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fwStandardDescriptorsUp();
        ASSERT_NE(getenv("ZVK_IN_NETNS"), nullptr) << "needs a network namespace of its own";
        ASSERT_EQ(system("ip link add lf0 address 02:5a:56:00:00:0a type veth peer name lf1 address 02:5a:56:00:00:0b"
                         " && ip link set lf0 up && ip link set lf1 up"),
                  0);
    }
    static void TearDownTestSuite() { system("ip link del lf0"); }
};

// A host packet socket on the peer's end, for whole frames.
int peerSocket()
{
    int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    struct sockaddr_ll ll = {};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ALL);
    ll.sll_ifindex = (int)if_nametoindex("lf1");
    bind(s, (struct sockaddr *)&ll, sizeof ll);
    struct timeval t = {5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return s;
}

Bytes frame(const uint8_t *to, uint16_t lengthField, uint8_t dsap, uint8_t control, const std::string &data, size_t pad)
{
    Bytes f(to, to + 6);
    f.insert(f.end(), kPeer, kPeer + 6);
    f.push_back((uint8_t)(lengthField >> 8));
    f.push_back((uint8_t)lengthField);
    f.push_back(dsap);
    f.push_back(0xF4); // SSAP
    f.push_back(control);
    f.insert(f.end(), data.begin(), data.end());
    f.resize(f.size() + pad);
    return f;
}

int llcSocket(const uint8_t mac[6], rtos_sockaddr_llc *bound = nullptr)
{
    int s = rtosSocket(RTOS_AF_LLC, RTOS_SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    rtos_sockaddr_llc a = {};
    a.sllc_len = sizeof a;
    a.sllc_family = RTOS_AF_LLC;
    memcpy(a.sllc_mac, mac, 6);
    a.sllc_sap = 0xF8;
    if (rtosBind(s, (rtos_sockaddr *)&a, sizeof a) != 0) {
        zvk_close(s);
        return -1;
    }
    if (bound != nullptr) {
        rtos_socklen_t n = sizeof *bound;
        rtosGetsockname(s, (rtos_sockaddr *)bound, &n);
    }
    return s;
}

TEST_F(Families, LinkLevelTakesOnlyUiFramesToItsStationAndSap)
{
    rtos_sockaddr_llc bound;
    int s = llcSocket(kCard, &bound);
    ASSERT_GE(s, 0) << lastError();
    EXPECT_EQ(bound.sllc_ifindex, if_nametoindex("lf0"));
    int peer = peerSocket();
    const struct {
        const char *what;
        Bytes frame;
    } dropped[] = {
        {"another station", frame(kPeer, 8, 0xF8, 3, "other", 0)},
        {"another station, the same last bytes", frame(kOtherHigh, 8, 0xF8, 3, "other", 0)},
        {"another SAP", frame(kCard, 8, 0xF0, 3, "sap", 0)},
        {"not UI", frame(kCard, 8, 0xF8, 0x13, "ctrl", 0)},
        {"an EtherType", frame(kCard, 0x0800, 0xF8, 3, "ether", 0)},
        {"a length field over 1500", frame(kCard, 1501, 0xF8, 3, "long", 0)},
        {"no room for the LLC header", frame(kCard, 2, 0xF8, 3, "", 40)},
        {"shorter than its length field", frame(kCard, 100, 0xF8, 3, "cut", 0)},
    };
    for (const auto &d : dropped)
        ASSERT_EQ(send(peer, d.frame.data(), d.frame.size(), 0), (ssize_t)d.frame.size()) << d.what;
    Bytes good = frame(kCard, 3 + 5, 0xF8, 3, "hello", 45); // padded to 60
    ASSERT_EQ(send(peer, good.data(), good.size(), 0), (ssize_t)good.size());
    char buffer[2048];
    rtos_sockaddr_llc from = {};
    rtos_socklen_t n = sizeof from;
    int got = rtosRecvfrom(s, buffer, sizeof buffer, 0, (rtos_sockaddr *)&from, &n);
    ASSERT_EQ(got, 5) << "a frame the socket should not take came first";
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(from.sllc_family, RTOS_AF_LLC);
    EXPECT_EQ(memcmp(from.sllc_mac, kPeer, 6), 0);
    EXPECT_EQ(from.sllc_sap, 0xF4);
    EXPECT_EQ(from.sllc_ifindex, if_nametoindex("lf0"));

    // the reply: to the sender's station and SAP, from the bound ones, padded
    ASSERT_EQ(rtosSendto(s, "ok", 2, 0, (rtos_sockaddr *)&from, sizeof from), 2) << lastError();
    uint8_t out[2048];
    ssize_t m;
    do // the peer's own frames come back on its packet socket; the kernel's own (IPv6 listener
        // reports of the card's side) carry an Ethernet type, not an 802.3 length
        m = recv(peer, out, sizeof out, 0);
    while (m > 0 && (memcmp(out + 6, kCard, 6) != 0 || (m >= 14 && (out[12] << 8 | out[13]) > 1500)));
    ASSERT_EQ(m, 60);
    const uint8_t head[] = {0x02, 0x5A, 0x56, 0x00, 0x00, 0x0B, 0x02, 0x5A, 0x56, 0x00,
                            0x00, 0x0A, 0x00, 0x05, 0xF4, 0xF8, 0x03, 'o',  'k'};
    EXPECT_EQ(Bytes(out, out + sizeof head), Bytes(head, head + sizeof head));
    std::string big(1498, 'x');
    EXPECT_EQ(rtosSendto(s, big.data(), big.size(), 0, (rtos_sockaddr *)&from, sizeof from), -1);
    EXPECT_EQ(lastError(), RTOS_EMSGSIZE);
    close(peer);
    zvk_close(s);
}

TEST_F(Families, LinkLevelStationOnNoInterface)
{
    const uint8_t elsewhere[6] = {0x02, 0x5A, 0x56, 0x00, 0x00, 0x77};
    // every interface: a send needs the interface of the address
    int s = llcSocket(elsewhere);
    ASSERT_GE(s, 0) << lastError();
    rtos_sockaddr_llc to = {};
    to.sllc_family = RTOS_AF_LLC;
    memcpy(to.sllc_mac, kPeer, 6);
    EXPECT_EQ(rtosSendto(s, "x", 1, 0, (rtos_sockaddr *)&to, sizeof to), -1);
    EXPECT_EQ(lastError(), RTOS_ENETUNREACH);
    to.sllc_ifindex = (uint16_t)if_nametoindex("lf0");
    EXPECT_EQ(rtosSendto(s, "x", 1, 0, (rtos_sockaddr *)&to, sizeof to), 1);
    zvk_close(s);
    // host mode with the loopback only: no interface's frames
    netLoopbackOnly(1);
    EXPECT_EQ(llcSocket(elsewhere), -1);
    EXPECT_EQ(lastError(), RTOS_EADDRNOTAVAIL);
    netLoopbackOnly(0);
}

int udpPeer(uint16_t *port)
{
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(u, (struct sockaddr *)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(u, (struct sockaddr *)&a, &n);
    *port = ntohs(a.sin_port);
    struct timeval t = {5, 0};
    setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return u;
}

void sendTo(int u, uint16_t port, const Bytes &datagram)
{
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(sendto(u, datagram.data(), datagram.size(), 0, (struct sockaddr *)&a, sizeof a),
              (ssize_t)datagram.size());
}

Bytes operator+(Bytes a, const std::string &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// EtherType sockets (the PAE's 0x888E) on the interface with the bound MAC: only frames of that
// type arrive, the sender's MAC comes with them, a reply leaves with the bound type; the group
// join and the MTU work on the bound interface.
TEST_F(Families, EtherTypeFramesOnTheStationsInterface)
{
    int s = rtosSocket(RTOS_AF_ETHER, RTOS_SOCK_DGRAM, 0);
    ASSERT_GE(s, 0) << lastError();
    rtos_sockaddr_ether a = {};
    a.sether_len = sizeof a;
    a.sether_family = RTOS_AF_ETHER;
    memcpy(a.sether_mac, kCard, 6);
    a.sether_type = htons(0x888E);
    const uint8_t group[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
    int mtu = 0;
    EXPECT_NE(zvk_ioctl(s, (unsigned long)RTOS_SIOCADDMULTI, (int)(intptr_t)group), 0) << "not bound yet";
    ASSERT_EQ(rtosBind(s, (rtos_sockaddr *)&a, sizeof a), 0) << lastError();
    EXPECT_EQ(zvk_ioctl(s, (unsigned long)RTOS_SIOCADDMULTI, (int)(intptr_t)group), 0) << lastError();
    ASSERT_EQ(zvk_ioctl(s, (unsigned long)RTOS_SIOCGIFMTU, (int)(intptr_t)&mtu), 0) << lastError();
    EXPECT_EQ(mtu, 1500);
    int peer = peerSocket();
    auto ether = [](const uint8_t *to, uint16_t type, const std::string &data) {
        Bytes f(to, to + 6);
        f.insert(f.end(), kPeer, kPeer + 6);
        f.push_back((uint8_t)(type >> 8));
        f.push_back((uint8_t)type);
        f.insert(f.end(), data.begin(), data.end());
        return f;
    };
    for (const Bytes &f :
         {ether(group, 0x0800, "other type"), ether(group, 0x888E, std::string("\x01\x00\x00\x00", 4))})
        ASSERT_EQ(send(peer, f.data(), f.size(), 0), (ssize_t)f.size());
    uint8_t in[1500];
    rtos_sockaddr_ether from = {};
    rtos_socklen_t fromLength = sizeof from;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    struct timeval wait = {30, 0};
    ASSERT_EQ(select(s + 1, &set, nullptr, nullptr, &wait), 1);
    int n = rtosRecvfrom(s, in, sizeof in, 0, (rtos_sockaddr *)&from, &fromLength);
    ASSERT_GE(n, 4) << lastError();
    EXPECT_EQ(Bytes(in, in + 4), (Bytes{1, 0, 0, 0})) << "the other type was not taken";
    EXPECT_EQ(from.sether_family, RTOS_AF_ETHER);
    EXPECT_EQ(memcmp(from.sether_mac, kPeer, 6), 0);
    ASSERT_EQ(rtosSendto(s, "\x01\x01\x00\x00", 4, 0, (rtos_sockaddr *)&from, sizeof from), 4) << lastError();
    uint8_t out[2048];
    ssize_t m;
    do
        m = recv(peer, out, sizeof out, 0);
    while (m > 0 && (memcmp(out + 6, kCard, 6) != 0 || (out[12] << 8 | out[13]) != 0x888E));
    ASSERT_GE(m, 18);
    EXPECT_EQ(memcmp(out, kPeer, 6), 0);
    EXPECT_EQ(Bytes(out + 14, out + 18), (Bytes{1, 1, 0, 0}));
    close(peer);
    zvk_close(s);
}

TEST_F(Families, IpxInUdp)
{
    int s = rtosSocket(RTOS_AF_IPX, RTOS_SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    rtos_sockaddr_ipx a = {};
    a.sipx_family = RTOS_AF_IPX;
    a.sipx_port = htons(0x900F);
    ASSERT_EQ(rtosBind(s, (rtos_sockaddr *)&a, sizeof a), 0) << lastError();
    uint16_t port;
    int u = udpPeer(&port);
    // what the header says of the source node and socket is not read: the carriage counts
    const Bytes header = {0, 0, 0, 0, 127, 0, 0, 1, 0, 0, 0x90, 0x0F, 1, 2, 3, 4, 9, 9, 9, 9, 0, 0, 0x12, 0x34};
    sendTo(u, 0x900F, Bytes(header.begin(), header.begin() + 10)); // shorter than the header
    char buffer[64];
    rtos_sockaddr_ipx from = {};
    rtos_socklen_t n = sizeof from;
    // a caller woken by select is not kept waiting by a datagram that is dropped
    EXPECT_EQ(rtosRecvfrom(s, buffer, sizeof buffer, 0, (rtos_sockaddr *)&from, &n), -1);
    EXPECT_EQ(lastError(), RTOS_EWOULDBLOCK);
    sendTo(u, 0x900F, Bytes(header.begin(), header.begin() + 10));
    sendTo(u, 0x900F, header + "abc");
    ASSERT_EQ(rtosRecvfrom(s, buffer, sizeof buffer, 0, (rtos_sockaddr *)&from, &n), 3) << lastError();
    EXPECT_EQ(std::string(buffer, 3), "abc");
    const uint8_t network[4] = {1, 2, 3, 4}, node[6] = {127, 0, 0, 1, 0, 0};
    EXPECT_EQ(memcmp(from.sipx_network, network, 4), 0);
    EXPECT_EQ(memcmp(from.sipx_node, node, 6), 0);
    EXPECT_EQ(ntohs(from.sipx_port), port);
    ASSERT_EQ(rtosSendto(s, "reply", 5, 0, (rtos_sockaddr *)&from, sizeof from), 5) << lastError();
    uint8_t got[64];
    ASSERT_EQ(recv(u, got, sizeof got, 0), 29);
    const Bytes reply = Bytes{1, 2, 3, 4, 127, 0, 0, 1, 0,    0,   (uint8_t)(port >> 8), (uint8_t)port, 0, 0,
                              0, 0, 0, 0, 0,   0, 0, 0, 0x90, 0x0F} +
                        "reply";
    EXPECT_EQ(Bytes(got, got + 29), reply);
    EXPECT_EQ(rtosConnect(s, (rtos_sockaddr *)&from, sizeof from), -1);
    EXPECT_EQ(lastError(), RTOS_EOPNOTSUPP);
    close(u);
    zvk_close(s);
}

TEST_F(Families, AppleTalkInUdp)
{
    int s = rtosSocket(RTOS_AF_APPLETALK, RTOS_SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    uint8_t bad[20] = {4, RTOS_AF_APPLETALK};
    EXPECT_EQ(rtosBind(s, (rtos_sockaddr *)bad, sizeof bad), -1); // DDP socket 0
    EXPECT_EQ(lastError(), RTOS_EADDRNOTAVAIL);
    uint8_t agent[20] = {4, RTOS_AF_APPLETALK, 0, 0, 0, 0, 0, 8}; // the agent's 20 bytes
    ASSERT_EQ(rtosBind(s, (rtos_sockaddr *)agent, sizeof agent), 0) << lastError();
    uint16_t port;
    int u = udpPeer(&port);
    sendTo(u, RTOS_ATALK_UDP_BASE + 8, Bytes{0, 0, 0, 8, 0x12, 0x34, 42, 200} + "q");
    char buffer[64];
    rtos_sockaddr_at from = {};
    rtos_socklen_t n = sizeof from;
    ASSERT_EQ(rtosRecvfrom(s, buffer, sizeof buffer, 0, (rtos_sockaddr *)&from, &n), 1) << lastError();
    EXPECT_EQ(from.sat_family, RTOS_AF_APPLETALK);
    EXPECT_EQ(from.sat_network[0] << 8 | from.sat_network[1], 0x1234);
    EXPECT_EQ(from.sat_node, 42);
    EXPECT_EQ(from.sat_port, 200);
    const uint8_t carrier[6] = {127, 0, 0, 1, (uint8_t)(port >> 8), (uint8_t)port};
    EXPECT_EQ(memcmp(from.sat_carrier, carrier, 6), 0);
    ASSERT_EQ(rtosSendto(s, "r", 1, 0, (rtos_sockaddr *)&from, sizeof from), 1) << lastError();
    uint8_t got[64];
    ASSERT_EQ(recv(u, got, sizeof got, 0), 9);
    EXPECT_EQ(Bytes(got, got + 9), (Bytes{0x12, 0x34, 42, 200, 0, 0, 0, 8} + "r"));
    memset(from.sat_carrier, 0, 6);
    EXPECT_EQ(rtosSendto(s, "r", 1, 0, (rtos_sockaddr *)&from, sizeof from), -1);
    EXPECT_EQ(lastError(), RTOS_EHOSTUNREACH);
    close(u);
    zvk_close(s);
}

} // namespace
