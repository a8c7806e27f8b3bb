// MAC-level sockets over the Ethernet driver on the MAC model's wire: the frames sends put on
// the wire, the frames that reach a socket, the send queue, the errors of bind, connect and
// send, the controls, select and the interface going away; and the receive parser's table.

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <initializer_list>

#include "cardCalls.h"
#include "macSock.h"
#include "sockProto.h"
#include "umacFixture.h"

namespace {

const uint8_t kPeer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09}; // the fixture's frames' source
const uint8_t kPae[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};

sockaddr_mac macAddress(const uint8_t *mac, uint16_t type, uint8_t sap)
{
    sockaddr_mac a;
    memset(&a, 0, sizeof a);
    a.smac_len = sizeof a;
    a.smac_family = AF_MAC;
    if (mac != nullptr)
        memcpy(a.smac_addr, mac, 6);
    a.smac_type[0] = (uint8_t)(type >> 8);
    a.smac_type[1] = (uint8_t)type;
    a.smac_sap = sap;
    return a;
}

const rtos_sockaddr *sa(const sockaddr_mac &a) { return (const rtos_sockaddr *)&a; }

// An error's number: the call's -1 and the task's errno, or 0.
int errorOf(int rc) { return rc < 0 ? errnoGet() : 0; }

class MacSock : public Umac {
protected:
    static void SetUpTestSuite()
    {
        Umac::SetUpTestSuite();
        ASSERT_EQ(zvNetProtoInit(), 0);
        // the socket layer's pool is made once, by the first socket
        // and the test thread's select context by its first select
        int s = rtosSocket(AF_MAC, RTOS_SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        fd_set read;
        FD_ZERO(&read);
        FD_SET(s, &read);
        struct timeval none = {0, 0};
        zvk_select(s + 1, &read, nullptr, nullptr, &none);
        zvk_close(s);
        M_BLK_ID m = sockAddrGet(kPeer, 6);
        m_freem(m);
    }

    void SetUp() override
    {
        Umac::SetUp();
        if (const char *device = wire()) {
            ASSERT_EQ(umacModelUsePacketWire(device), 0) << device;
        }
        up();
    }

    // The host device the model's wire is, or null for the in-memory wire.
    virtual const char *wire() { return nullptr; }

    void TearDown() override
    {
        for (int s : sockets_)
            zvk_close(s);
        Umac::TearDown();
    }

    int open(bool nonBlocking = true)
    {
        int s = rtosSocket(AF_MAC, RTOS_SOCK_DGRAM, 0);
        EXPECT_GE(s, 0);
        if (s >= 0) {
            sockets_.push_back(s);
            if (nonBlocking)
                zvk_ioctl(s, RTOS_FIONBIO, 1);
        }
        return s;
    }

    int bound(uint16_t type, uint8_t sap)
    {
        int s = open();
        sockaddr_mac a = macAddress(nullptr, type, sap);
        EXPECT_EQ(rtosBind(s, sa(a), sizeof a), 0) << errnoGet();
        return s;
    }

    static Bytes taken()
    {
        uint8_t f[1600];
        int n = umacWireTake(f, sizeof f);
        return n < 0 ? Bytes() : Bytes(f, f + n);
    }

    // What the socket has waiting: the payload and its source, or an empty payload.
    static Bytes received(int s, sockaddr_mac *from = nullptr)
    {
        uint8_t b[1600];
        sockaddr_mac a;
        rtos_socklen_t n = sizeof a;
        int got = rtosRecvfrom(s, b, sizeof b, 0, (rtos_sockaddr *)&a, &n);
        if (got < 0)
            return Bytes();
        if (from != nullptr)
            *from = a;
        return Bytes(b, b + got);
    }

    std::vector<int> sockets_;
};

TEST_F(MacSock, SendsBuildTheirLinkHeaders)
{
    const Bytes payload(30, 0x5A);
    struct Case {
        const char *what;
        uint16_t localType;
        uint8_t localSap;
        uint16_t toType;
        uint8_t toSap;
        Bytes header; // after the two addresses
    } cases[] = {
        {"Ethernet II", 0x888E, 0, 0x888E, 0, {0x88, 0x8E}},
        {"SNAP", 0x1234, 0, 0x1234, MAC_SAP_SNAP, {0x00, 30 + 8, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x12, 0x34}},
        {"SAP 0x42", 0, 0x42, 0, 0x42, {0x00, 30 + 3, 0x42, 0x42, 0x03}},
    };
    while (taken().size() > 0) {}
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int s = bound(c.localType, c.localSap);
        sockaddr_mac to = macAddress(kPeer, c.toType, c.toSap);
        ASSERT_EQ(rtosSendto(s, payload.data(), payload.size(), 0, sa(to), sizeof to), (int)payload.size())
            << errnoGet();
        ASSERT_TRUE(eventually([] { return umacWireQueued() > 0; }));
        Bytes f = taken();
        ASSERT_GE(f.size(), 60u); // padded by the driver
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kPeer, kPeer + 6));
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(g_station, g_station + 6));
        size_t h = 12 + c.header.size();
        EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + (long)h), c.header);
        EXPECT_EQ(Bytes(f.begin() + (long)h, f.begin() + (long)h + 30), payload);
    }
}

TEST_F(MacSock, EapolFramesReachTheSocketWithTheirSender)
{
    int s = bound(0x888E, 0);
    int pae = 0;
    EXPECT_EQ(zvk_ioctl(s, MAC_IOC_ADD_MULTI, (int)(intptr_t)kPae), 0);
    // select sees the socket readable once a frame waits
    fd_set read;
    FD_ZERO(&read);
    FD_SET(s, &read);
    struct timeval none = {0, 0};
    EXPECT_EQ(zvk_select(s + 1, &read, nullptr, nullptr, &none), 0);
    Bytes f = frame(kPae, 0x888E, 60);
    f[14] = 0x01; // EAPOL version 1, start
    f[15] = 0x01;
    EXPECT_EQ(inject(f), 0u); // not for the test's own protocol
    FD_ZERO(&read);
    FD_SET(s, &read);
    EXPECT_EQ(zvk_select(s + 1, &read, nullptr, nullptr, &none), 1);
    sockaddr_mac from;
    Bytes got = received(s, &from);
    ASSERT_EQ(got.size(), 46u);
    EXPECT_EQ(got[0], 0x01);
    EXPECT_EQ(memcmp(from.smac_addr, kPeer, 6), 0);
    EXPECT_EQ(from.smac_family, AF_MAC);
    EXPECT_EQ(from.smac_type[0] << 8 | from.smac_type[1], 0x888E);
    EXPECT_EQ(from.smac_sap, 0);
    EXPECT_EQ(errorOf(rtosRecvfrom(s, &pae, sizeof pae, 0, nullptr, nullptr)), RTOS_EWOULDBLOCK);
    // another type goes to the protocol bound first
    EXPECT_EQ(inject(frame(g_station, 0x0800, 60)), 1u);
    EXPECT_TRUE(received(s).empty());
}

TEST_F(MacSock, PaddingIsTrimmedAndAConnectedSocketHearsItsPeerOnly)
{
    int s = bound(0, 0x42);
    Bytes f = frame(g_station, 20, 60); // 802.3, length 20: 3 of LLC, 17 of data, 26 of padding
    f[14] = 0x42;
    f[15] = 0x42;
    f[16] = 0x03;
    EXPECT_EQ(inject(f), 0u);
    sockaddr_mac from;
    Bytes got = received(s, &from);
    EXPECT_EQ(got.size(), 17u);
    EXPECT_EQ(from.smac_sap, 0x42);
    // connected to another peer: the frame is left to the others
    const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x77};
    sockaddr_mac peer = macAddress(other, 0, 0x42);
    ASSERT_EQ(rtosConnect(s, sa(peer), sizeof peer), 0);
    EXPECT_EQ(inject(f), 1u);
    EXPECT_TRUE(received(s).empty());
    sockaddr_mac back;
    rtos_socklen_t n = sizeof back;
    ASSERT_EQ(rtosGetpeername(s, (rtos_sockaddr *)&back, &n), 0);
    EXPECT_EQ(memcmp(back.smac_addr, other, 6), 0);
}

TEST_F(MacSock, TheTwentyFirstWaitingFrameIsRefused)
{
    int s = bound(0x88B5, 0);
    sockaddr_mac to = macAddress(kPeer, 0x88B5, 0);
    uint8_t payload[20] = {};
    drv()->txBlocked = 1; // the driver holds every frame back
    for (int k = 0; k < MAC_SEND_QUEUE; k++)
        ASSERT_EQ(rtosSendto(s, payload, sizeof payload, 0, sa(to), sizeof to), (int)sizeof payload) << k;
    EXPECT_EQ(errorOf(rtosSendto(s, payload, sizeof payload, 0, sa(to), sizeof to)), RTOS_ENOBUFS);
    EXPECT_EQ(umacWireQueued(), 0);
    drv()->txBlocked = 0;
    muxTxRestart(obj_);
    EXPECT_TRUE(eventually([] { return umacWireQueued() == MAC_SEND_QUEUE; }));
    EXPECT_EQ(rtosSendto(s, payload, sizeof payload, 0, sa(to), sizeof to), (int)sizeof payload);
}

TEST_F(MacSock, AFullReceiveBufferDropsTheFrame)
{
    int s = bound(0x88B6, 0);
    Bytes f = frame(g_station, 0x88B6, 1014); // 1000 bytes of payload
    for (int k = 0; k < 9; k++)
        inject(f);
    int n = 0;
    while (!received(s).empty())
        n++;
    EXPECT_EQ(n, 8); // 8192 bytes of receive buffer
}

TEST_F(MacSock, BindChoosesAFreeSap)
{
    int first = bound(0, 2);
    (void)first;
    int s = bound(0, 0);
    sockaddr_mac a;
    rtos_socklen_t n = sizeof a;
    ASSERT_EQ(rtosGetsockname(s, (rtos_sockaddr *)&a, &n), 0);
    EXPECT_EQ(a.smac_sap, 4);
    EXPECT_EQ(memcmp(a.smac_addr, g_station, 6), 0);
    int most = 0;
    ASSERT_EQ(zvk_ioctl(s, MAC_IOC_MAX_PAYLOAD, (int)(intptr_t)&most), 0);
    EXPECT_EQ(most, 1500 - 3);
    int typed = bound(0x88B7, 0);
    ASSERT_EQ(zvk_ioctl(typed, MAC_IOC_MAX_PAYLOAD, (int)(intptr_t)&most), 0);
    EXPECT_EQ(most, 1500 - 8);
}

TEST_F(MacSock, ErrorsOfBindConnectAndSend)
{
    const uint8_t payload[8] = {};
    sockaddr_mac typeOnly = macAddress(nullptr, 0x88B8, 0);
    sockaddr_mac inet = typeOnly;
    inet.smac_family = 2;
    sockaddr_mac noTypeOrSap = macAddress(kPeer, 0, 0);
    sockaddr_mac snapNoType = macAddress(kPeer, 0, MAC_SAP_SNAP);
    sockaddr_mac otherType = macAddress(kPeer, 0x88B9, 0);
    sockaddr_mac sapPeer = macAddress(kPeer, 0, 0x50);
    const uint8_t elsewhere[6] = {0x02, 0, 0, 0, 0, 0x55};
    sockaddr_mac unknownMac = macAddress(elsewhere, 0x88BA, 0);
    struct Case {
        const char *what;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"bind without an address", [&] { return rtosBind(open(), nullptr, 0); }, RTOS_EINVAL},
        {"bind of another family", [&] { return rtosBind(open(), sa(inet), sizeof inet); }, RTOS_EINVAL},
        {"bind to a MAC no interface has", [&] { return rtosBind(open(), sa(unknownMac), sizeof unknownMac); },
         RTOS_EINVAL},
        {"bind twice", [&] { return rtosBind(bound(0x88BB, 0), sa(typeOnly), sizeof typeOnly); }, RTOS_EINVAL},
        {"connect with neither type nor SAP", [&] { return rtosConnect(open(), sa(noTypeOrSap), 16); }, RTOS_EINVAL},
        {"connect to SNAP without a type", [&] { return rtosConnect(open(), sa(snapNoType), 16); }, RTOS_EINVAL},
        {"send to another Ethernet type",
         [&] { return rtosSendto(bound(0x88BC, 0), payload, sizeof payload, 0, sa(otherType), 16); }, RTOS_EINVAL},
        {"send to a SAP from a socket without one",
         [&] { return rtosSendto(bound(0x88BD, 0), payload, sizeof payload, 0, sa(sapPeer), 16); }, RTOS_EINVAL},
        {"send without a destination, not connected",
         [&] { return rtosSend(bound(0x88BE, 0), payload, sizeof payload, 0); }, RTOS_ENOTCONN},
        {"send to an address, connected",
         [&] {
             int s = bound(0, 0x50);
             rtosConnect(s, sa(sapPeer), sizeof sapPeer);
             return rtosSendto(s, payload, sizeof payload, 0, sa(sapPeer), 16);
         },
         RTOS_EISCONN},
        {"an unknown control", [&] { return zvk_ioctl(bound(0x88BF, 0), (int)0xC0047304u, 0); }, RTOS_EOPNOTSUPP},
        {"a control without its argument", [&] { return zvk_ioctl(bound(0x88C0, 0), MAC_IOC_MAX_PAYLOAD, 0); },
         RTOS_EINVAL},
        {"a control before bind",
         [&] {
             int most;
             return zvk_ioctl(open(), MAC_IOC_MAX_PAYLOAD, (int)(intptr_t)&most);
         },
         RTOS_EINVAL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(errorOf(c.call()), c.error) << c.what;
    // a connected socket sends without an address
    sapPeer.smac_sap = 0x52;
    int s = bound(0, 0x52);
    ASSERT_EQ(rtosConnect(s, sa(sapPeer), sizeof sapPeer), 0);
    while (taken().size() > 0) {}
    EXPECT_EQ(rtosSend(s, payload, sizeof payload, 0), (int)sizeof payload);
    EXPECT_TRUE(eventually([] { return umacWireQueued() > 0; }));
}

TEST_F(MacSock, TheInterfaceGoingAwayWakesTheReader)
{
    int s = bound(0x88C1, 0);
    ASSERT_EQ(muxDevUnload("umac", 0), 0);
    obj_ = nullptr;
    char b[16];
    EXPECT_EQ(errorOf(rtosRecvfrom(s, b, sizeof b, 0, nullptr, nullptr)), 62);
    // the socket closes without its binding, and leaves nothing behind
    zvk_close(s);
    sockets_.clear();
    EXPECT_TRUE(cardBackTo(before_));
}

// On a veth to a namespace of its own, where scapy plays the 802.1X peer (run under
// netns-run --pair by its own test, not with the others).
class MacSockWire : public MacSock {
protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("ZVK_NETNS_FAR_DEV"), nullptr) << "runs under netns-run --pair";
        ASSERT_NE(getenv("ZVK_NETNS_RUN"), nullptr);
        MacSock::SetUp();
    }
    const char *wire() override
    {
        const char *d = getenv("ZVK_NETNS_CARD_DEV");
        return d != nullptr ? d : "card0";
    }
};

TEST_F(MacSockWire, DISABLED_EapolWithAnotherStation)
{
    int s = bound(0x888E, 0);
    ASSERT_EQ(zvk_ioctl(s, MAC_IOC_ADD_MULTI, (int)(intptr_t)kPae), 0);
    char station[18];
    snprintf(station, sizeof station, "%02x:%02x:%02x:%02x:%02x:%02x", g_station[0], g_station[1], g_station[2],
             g_station[3], g_station[4], g_station[5]);
    std::string command = std::string(getenv("ZVK_NETNS_RUN")) + " --far " + EAPOL_PEER_PYTHON + " " +
                          EAPOL_PEER_SCRIPT + " " + getenv("ZVK_NETNS_FAR_DEV") + " " + station + " 2>&1";
    FILE *peer = popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    // the peer's EAPOL-Start, from its own MAC
    sockaddr_mac from;
    Bytes start;
    EXPECT_TRUE(eventually([&] { return !(start = received(s, &from)).empty(); }, 30000));
    ASSERT_GE(start.size(), 4u);
    EXPECT_EQ(start[1], 1); // EAPOL-Start
    EXPECT_EQ(from.smac_type[0] << 8 | from.smac_type[1], 0x888E);
    EXPECT_EQ(from.smac_addr[0] & 1, 0); // a station's own address
    // the answer to its sender: EAPOL packet, EAP Request/Identity
    const uint8_t request[] = {0x02, 0x00, 0x00, 0x05, 0x01, 0x07, 0x00, 0x05, 0x01};
    sockaddr_mac to = from;
    EXPECT_EQ(rtosSendto(s, request, sizeof request, 0, sa(to), sizeof to), (int)sizeof request) << errnoGet();
    char line[512];
    std::string said;
    while (fgets(line, sizeof line, peer) != nullptr)
        said += line;
    int status = pclose(peer);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("EAP Request/Identity from " + std::string(station)), std::string::npos) << said;
}

// The receive parser over whole frames: what it makes of each kind, and the frames it refuses.
TEST(MacFrame, ParseTable)
{
    auto ether = [](uint16_t typeLength, std::initializer_list<uint8_t> rest, size_t length) {
        Bytes f(length, 0);
        f[12] = (uint8_t)(typeLength >> 8);
        f[13] = (uint8_t)typeLength;
        size_t k = 14;
        for (uint8_t b : rest)
            if (k < f.size())
                f[k++] = b;
        return f;
    };
    struct Case {
        const char *what;
        Bytes frame;
        int result, header, length, type, dsap, ssap;
    } cases[] = {
        {"Ethernet II", ether(0x888E, {}, 60), 0, 14, 60, 0x888E, 0, 0},
        {"802.3 with padding", ether(20, {0x42, 0x42, 0x03}, 60), 0, 17, 34, 0, 0x42, 0x42},
        {"802.3 exactly its length", ether(46, {0x42, 0x40, 0x03}, 60), 0, 17, 60, 0, 0x42, 0x40},
        {"802.3 shorter than its length", ether(100, {0x42, 0x42, 0x03}, 60), -1, 0, 0, 0, 0, 0},
        {"802.3 length below LLC", ether(2, {0x42, 0x42}, 60), -1, 0, 0, 0, 0, 0},
        {"SNAP", ether(40, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x12, 0x34}, 60), 0, 22, 54, 0x1234, 0xAA, 0xAA},
        {"SNAP header cut by its length", ether(6, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x12, 0x34}, 60), -1, 0, 0, 0, 0, 0},
        {"no type field", Bytes(13, 0), -1, 0, 0, 0, 0, 0},
        {"1500 is a length", ether(1500, {0x42, 0x42, 0x03}, 1514), 0, 17, 1514, 0, 0x42, 0x42},
        {"1501 is a type", ether(1501, {}, 60), 0, 14, 60, 1501, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MacFrameInfo info;
        int head = c.frame.size() < 22 ? (int)c.frame.size() : 22;
        ASSERT_EQ(macFrameParse(c.frame.data(), head, (int)c.frame.size(), &info), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(info.headerLength, c.header);
        EXPECT_EQ(info.frameLength, c.length);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.dsap, c.dsap);
        EXPECT_EQ(info.ssap, c.ssap);
    }
}

} // namespace
