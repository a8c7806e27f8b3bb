// The driver's interface counters as the interface table reads them (what SNMP answers): the
// driver on the model's in-memory wire, the stack's TAP "umac0" bound to it in a namespace of
// the test's own.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "m2Lib.h"
#include "netLib.h"
#include "umacFixture.h"

namespace {

class UmacTap : public Umac {
protected:
    static void SetUpTestSuite()
    {
        Umac::SetUpTestSuite();
        ASSERT_EQ(netDevTapCreate("umac0"), 0) << strerror(errno);
        // the TAP's reader task made once, before any test counts what the card holds
        Stepper stepping;
        END_OBJ *obj = nullptr;
        loadStarted(&obj);
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(netDevTapBind("umac", 0), 0);
        ASSERT_EQ(muxDevUnload("umac", 0), 0);
    }

    static M2_INTERFACETBL row()
    {
        M2_INTERFACETBL r = {};
        r.ifIndex = (int32_t)if_nametoindex("umac0");
        EXPECT_EQ(m2IfTblEntryGet(M2_EXACT_VALUE, &r), 0);
        return r;
    }

    // Loaded and started with the TAP bound first (it takes every frame type but the test's
    // own binding's), the port open.
    void upThroughTap()
    {
        obj_ = muxDevLoad(0, sysUmacEndLoad, endLoadStrUmac, 1, nullptr);
        ASSERT_NE(obj_, nullptr);
        ASSERT_EQ(netDevTapBind("umac", 0), 0);
        cookie_ = muxBind("umac", 0, receive, shutdownRtn, restart, nullptr, 0x88B5, "test", nullptr);
        ASSERT_NE(cookie_, nullptr);
        ASSERT_EQ(muxDevStart(obj_), 0);
        ASSERT_TRUE(eventually([] { return state() == kMacStateHeld; }, 20000)) << state();
        ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_PORT_CHECK, nullptr), 0);
    }
};

uint32_t sumOf(const uint8_t *p, size_t n, uint32_t sum = 0)
{
    for (size_t i = 0; i < n; i++)
        sum += i % 2 == 0 ? (uint32_t)p[i] << 8 : p[i];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

// A TCP segment over IPv4 to the station: seq, payload bytes (each its offset in the stream
// plus the seed), the flags byte; the checksums right unless bad.
Bytes segment(uint32_t seq, int payload, uint8_t flags = 0x10, bool bad = false)
{
    Bytes f = frame(g_station, 0x0800, 14 + 20 + 32 + payload);
    uint8_t *ip = f.data() + 14, *tcp = ip + 20;
    memset(ip, 0, 52);
    ip[0] = 0x45;
    uint16_t total = htons((uint16_t)(52 + payload));
    memcpy(ip + 2, &total, 2);
    ip[6] = 0x40; // DF
    ip[8] = 64;
    ip[9] = 6;
    memcpy(ip + 12, "\x0a\x4d\x00\x02\x0a\x4d\x00\x05", 8);
    uint16_t c = htons((uint16_t)~sumOf(ip, 20));
    memcpy(ip + 10, &c, 2);
    memcpy(tcp, "\x9c\x40\x23\x8c", 4); // 40000 to 9100
    uint32_t s = htonl(seq), ack = htonl(77);
    memcpy(tcp + 4, &s, 4);
    memcpy(tcp + 8, &ack, 4);
    tcp[12] = 8 << 4;
    tcp[13] = flags;
    tcp[15] = 0xF0; // window
    memcpy(tcp + 20, "\x01\x01\x08\x0a\x00\x00\x10\x00\x00\x00\x20\x00", 12); // timestamps
    for (int k = 0; k < payload; k++)
        tcp[32 + k] = (uint8_t)(seq + (uint32_t)k);
    uint8_t pseudo[12] = {};
    memcpy(pseudo, ip + 12, 8);
    pseudo[9] = 6;
    uint16_t length = htons((uint16_t)(32 + payload));
    memcpy(pseudo + 10, &length, 2);
    c = htons((uint16_t)~sumOf(tcp, 32 + (size_t)payload, sumOf(pseudo, 12)));
    if (bad)
        c ^= 0x0101;
    memcpy(tcp + 16, &c, 2);
    return f;
}

// What the kernel took from the TAP, as a packet socket on it reads it: each IPv4 packet's
// payload length (-1 for one whose checksums fail or whose bytes are not the stream's).
std::vector<int> packetsSeen(int s)
{
    std::vector<int> out;
    static uint8_t p[70000];
    while (poll(std::vector<pollfd>{{s, POLLIN, 0}}.data(), 1, 500) > 0) {
        sockaddr_ll from = {};
        socklen_t size = sizeof from;
        ssize_t n = recvfrom(s, p, sizeof p, 0, (sockaddr *)&from, &size);
        if (from.sll_pkttype == PACKET_OUTGOING || n < 14 + 52 || p[12] != 0x08 || p[13] != 0x00)
            continue;
        const uint8_t *ip = p + 14, *tcp = ip + 20;
        int total = ip[2] << 8 | ip[3];
        uint8_t pseudo[12] = {};
        memcpy(pseudo, ip + 12, 8);
        pseudo[9] = 6;
        pseudo[10] = (uint8_t)((total - 20) >> 8);
        pseudo[11] = (uint8_t)(total - 20);
        uint32_t seq = (uint32_t)tcp[4] << 24 | tcp[5] << 16 | tcp[6] << 8 | tcp[7];
        bool good =
            total + 14 == n && sumOf(ip, 20) == 0xFFFF && sumOf(tcp, (size_t)total - 20, sumOf(pseudo, 12)) == 0xFFFF;
        for (int k = 0; good && k < total - 52; k++)
            good = tcp[32 + k] == (uint8_t)(seq + (uint32_t)k);
        out.push_back(good ? total - 52 : -1);
    }
    return out;
}

// A network job that runs until the test lets it end.
std::mutex g_holdLock;
std::condition_variable g_holdEnd;
bool g_hold;
void holdJobs(int, int, int, int, int)
{
    std::unique_lock<std::mutex> hold(g_holdLock);
    g_holdEnd.wait(hold, [] { return !g_hold; });
}

void holdRelease()
{
    std::lock_guard<std::mutex> hold(g_holdLock);
    g_hold = false;
    g_holdEnd.notify_all();
}

// A frame lost for want of a cluster is an interface discard, in the row SNMP reads; the row
// is the driver's, bound again after the unload of the last test's device.
TEST_F(UmacTap, DroppedReceiveIsAnInterfaceDiscard)
{
    up();
    ASSERT_EQ(netDevTapBind("umac", 0), 0);
    std::vector<M_BLK_ID> taken;
    char bytes[60] = {};
    for (M_BLK_ID m; (m = m_devget(&drv()->pool, bytes, 60, 0, nullptr)) != nullptr;)
        taken.push_back(m);
    Bytes f = frame(g_station, 0x88B5, 100);
    EXPECT_EQ(inject(f, 3), 0u);
    EXPECT_EQ(drv()->rxDrops, 3u);
    EXPECT_EQ(row().ifInDiscards, 3u);
    for (M_BLK_ID m : taken)
        m_freem(m);
    uint32_t unicast = row().ifInUcastPkts;
    inject(f);
    M2_INTERFACETBL after = row();
    EXPECT_EQ(after.ifInUcastPkts, unicast + 1);
    EXPECT_EQ(after.ifInDiscards, 3u);
    EXPECT_EQ(after.ifInErrors, 0u);
}

// TCP segments that one receive pass hands the TAP in order go to the kernel as one packet
// whose checksums hold over the whole; a segment whose checksum fails, a gap, a push or a
// segment of another size ends the run, and the bad segment goes in as it came.
TEST_F(UmacTap, SegmentsOfOnePassReachTheKernelAsOnePacket)
{
    upThroughTap();
    int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r = {};
    snprintf(r.ifr_name, sizeof r.ifr_name, "umac0");
    ASSERT_EQ(ioctl(control, SIOCGIFFLAGS, &r), 0) << strerror(errno);
    r.ifr_flags |= IFF_UP;
    ASSERT_EQ(ioctl(control, SIOCSIFFLAGS, &r), 0) << strerror(errno);
    close(control);
    int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
    ASSERT_GE(s, 0) << strerror(errno);
    sockaddr_ll at = {};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = (int)if_nametoindex("umac0");
    ASSERT_EQ(bind(s, (sockaddr *)&at, sizeof at), 0) << strerror(errno);
    struct Case {
        const char *what;
        std::vector<Bytes> frames;
        std::vector<int> packets;
    };
    const Case cases[] = {
        {"in order, the last pushed",
         {segment(1000, 1000), segment(2000, 1000), segment(3000, 1000), segment(4000, 600, 0x18)},
         {3600}},
        {"an odd segment size", {segment(7, 999), segment(1006, 999), segment(2005, 999)}, {2997}},
        {"a bad checksum",
         {segment(1000, 1000), segment(2000, 1000, 0x10, true), segment(3000, 1000), segment(4000, 1000)},
         {1000, -1, 2000}},
        {"a gap", {segment(1000, 1000), segment(2000, 1000), segment(4000, 1000), segment(5000, 1000)}, {2000, 2000}},
        {"a push", {segment(1000, 1000, 0x18), segment(2000, 1000), segment(3000, 1000)}, {1000, 2000}},
        {"a short one then a full one", {segment(1000, 1000), segment(2000, 500), segment(2500, 1000)}, {1500, 1000}},
        {"a flag other than ACK and PSH",
         {segment(1000, 1000), segment(2000, 1000, 0x11), segment(3000, 1000)},
         {1000, 1000, 1000}},
    };
    for (const Case &c : cases) {
        packetsSeen(s); // nothing left of the case before
        // the frames wait in the ring behind a job, so that one receive pass takes them all
        g_hold = true; // the job is not queued yet
        ASSERT_EQ(netJobAdd(holdJobs, 0, 0, 0, 0, 0), 0);
        uint32_t received = umacModelFramesReceived();
        for (const Bytes &f : c.frames)
            ASSERT_EQ(umacWireInject(f.data(), (int)f.size()), 0);
        EXPECT_TRUE(eventually([&] { return umacModelFramesReceived() >= received + (uint32_t)c.frames.size(); }));
        holdRelease();
        EXPECT_TRUE(quiet());
        EXPECT_EQ(packetsSeen(s), c.packets) << c.what;
    }
    close(s);
}

} // namespace
