// The address clients' devices on the card's interface: a veth end of the test's own network
// namespace is "umac0", its peer is the network (a packet socket sends and captures there).
// "/dev/rarp": one open, the reply checks, select; the packet-filter devices: the driver's
// life, unit names, records of what the network sent (never what the card sent), the
// writes on the wire byte for byte; the IPv4 header check.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bpfDevLib.h"
#include "bpfLib.h"
#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "netLib.h"
#include "selectLib.h"

namespace {

const char kDev[] = "bd0", kPeer[] = "bd1";
const uint8_t kMac[6] = {0x02, 0x5A, 0x56, 0x47, 0x00, 0x01};
const uint8_t kPeerMac[6] = {0x02, 0x5A, 0x56, 0x47, 0x00, 0x02};
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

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

using Bytes = std::vector<uint8_t>;

Bytes frame(const uint8_t *dst, const uint8_t *src, uint16_t type, const Bytes &payload)
{
    Bytes f(dst, dst + 6);
    f.insert(f.end(), src, src + 6);
    f.push_back((uint8_t)(type >> 8));
    f.push_back((uint8_t)type);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(seed + i * 7);
    return b;
}

// An IPv4 packet of n bytes in all with a sound header.
Bytes ipPacket(size_t n, uint8_t seed)
{
    Bytes p = pattern(n, seed);
    EXPECT_EQ(ipHeaderBuild(p.data(), 17, htonl(0x0A4D0002), htonl(0xFFFFFFFF), (uint32_t)n - 20), 0);
    return p;
}

// A RARP reply of the given hardware target, new address and server.
Bytes rarpReply(const uint8_t *target, uint32_t address, uint32_t server, uint16_t operation = 4)
{
    Bytes r(28, 0);
    r[1] = 1;
    r[2] = 0x08;
    r[4] = 6;
    r[5] = 4;
    r[7] = (uint8_t)operation;
    memcpy(&r[8], kPeerMac, 6);
    uint32_t s = htonl(server), a = htonl(address);
    memcpy(&r[14], &s, 4);
    memcpy(&r[18], target, 6);
    memcpy(&r[24], &a, 4);
    return r;
}

NetBuf *buffer(const Bytes &payload, const char *ifName = "umac0")
{
    NetBuf *b = netBufAlloc();
    strcpy(b->ifName, ifName);
    b->length = (uint32_t)payload.size();
    memcpy(b->data, payload.data(), payload.size());
    return b;
}

class Wire : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fwStandardDescriptorsUp(); }
    void SetUp() override
    {
        if (getenv("ZVK_IN_NETNS") == nullptr)
            GTEST_SKIP() << "needs a network namespace of its own";
        run(std::string("ip link del ") + kDev);
        ASSERT_EQ(run(std::string("ip link add ") + kDev + " type veth peer name " + kPeer), "");
        for (const char *d : {kDev, kPeer})
            run(std::string("sysctl -qw net.ipv6.conf.") + d + ".disable_ipv6=1");
        run(std::string("ip link set ") + kPeer + " address 02:5a:56:47:00:02 up");
        ASSERT_EQ(netDevAttach(kDev, kMac), 0) << strerror(errno);
        peer = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        ASSERT_GE(peer, 0);
        sockaddr_ll a{};
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(ETH_P_ALL);
        a.sll_ifindex = (int)if_nametoindex(kPeer);
        ASSERT_EQ(bind(peer, (sockaddr *)&a, sizeof a), 0);
        // The link comes up: wait until the card's side carries frames.
        for (int i = 0; i < 200 && !running(); i++)
            usleep(10000);
        ASSERT_TRUE(running());
    }
    void TearDown() override
    {
        for (auto &d : devices)
            d.second(d.first);
        devices.clear();
        if (peer >= 0)
            ::close(peer);
        netDevDetach();
        run(std::string("ip link del ") + kDev);
        EXPECT_EQ(vxwBpfDeviceCount(), 0);
        EXPECT_EQ(bpfDrvInstalled(), 0);
    }
    static bool running()
    {
        NetIfRecord r;
        return ifunit("umac0", &r) == 0 && (r.flags & IFF_RUNNING_FLAG) != 0;
    }
    void *keep(void *device, void (*deleter)(void *))
    {
        if (device != nullptr)
            devices.push_back({device, deleter});
        return device;
    }
    void send(const Bytes &f) { ASSERT_EQ(::send(peer, f.data(), f.size(), 0), (ssize_t)f.size()); }
    // The next frame the network sees from the card (of type, when given): empty when none comes.
    Bytes capture(uint16_t type)
    {
        for (;;) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return {};
            uint8_t b[2048];
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(peer, b, sizeof b, 0, (sockaddr *)&from, &length);
            if (n >= 14 && from.sll_pkttype != PACKET_OUTGOING && (b[12] << 8 | b[13]) == type)
                return Bytes(b, b + n);
        }
    }
    // Waits (on the card's clock, at most seconds) for fd to be readable: 1, or 0.
    static int readable(int fd, int seconds)
    {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(fd, &r);
        timeval t{seconds, 0};
        return zvk_select(fd + 1, &r, nullptr, nullptr, &t);
    }

    int peer = -1;
    std::vector<std::pair<void *, void (*)(void *)>> devices;
};

// ---------------------------------------------------------------- "/dev/rarp"

TEST_F(Wire, TheRarpDeviceOpensOnceAndSendsItsRequestOnTheInterface)
{
    ASSERT_NE(keep(vxwCreateRarpDevice(nullptr), vxwDeleteRarpDevice), nullptr);
    EXPECT_EQ(vxwCreateRarpDevice(nullptr), nullptr) << "there is one RARP device";
    int fd = zvk_open("/dev/rarp", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_LT(zvk_open("/dev/rarp", O_RDWR, 0), 0) << "a second open while the first is open";
    EXPECT_EQ(zvk_write(fd, "umac0", 5), 0);
    Bytes want(28, 0);
    rarpRequestBuild(want.data(), kMac, 6);
    Bytes got = capture(0x8035);
    EXPECT_EQ(got, frame(kBroadcast, kMac, 0x8035, want));
    const uint8_t head[8] = {0, 1, 8, 0, 6, 4, 0, 3};
    EXPECT_EQ(memcmp(want.data(), head, 8), 0);
    EXPECT_EQ(zvk_write(fd, "umac1", 5), -1) << "an unknown interface";
    EXPECT_EQ(zvk_write(fd, "umac0xxxx", 9), -1) << "a name of 9 characters";
    EXPECT_EQ(zvk_close(fd), 0);
    fd = zvk_open("/dev/rarp", O_RDWR, 0);
    EXPECT_GE(fd, 0) << "open again after the close";
    zvk_close(fd);
}

TEST_F(Wire, RarpRepliesAreKeptOnlyForTheCardOnTheInterfaceItAsked)
{
    ASSERT_NE(keep(vxwCreateRarpDevice(nullptr), vxwDeleteRarpDevice), nullptr);
    const uint8_t other[6] = {0x02, 0, 0, 0, 0, 9};
    auto edit = [](Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t v : bytes)
            b[at++] = v;
        return b;
    };
    const Bytes good = rarpReply(kMac, 0x0A4D0005, 0x0A4D0002);
    struct Case {
        const char *what;
        Bytes payload;
        const char *ifName;
        int read; // the read's result
    } cases[] = {
        {"a reply for the card", good, "umac0", 8},
        {"protocol type 0x1000", edit(good, 2, {0x10, 0x00}), "umac0", 8},
        {"a reply for another address", rarpReply(other, 0x0A4D0005, 0x0A4D0002), "umac0", -1},
        {"a reply on another interface", good, "umac1", -1},
        {"a reply that names 0.0.0.0", rarpReply(kMac, 0, 0x0A4D0002), "umac0", -1},
        {"hardware type 6", edit(good, 0, {0, 6}), "umac0", -1},
        {"protocol type 0x86dd", edit(good, 2, {0x86, 0xDD}), "umac0", -1},
        {"a request, not a reply", rarpReply(kMac, 0x0A4D0005, 0x0A4D0002, 3), "umac0", -1},
        {"seven bytes", Bytes(good.begin(), good.begin() + 7), "umac0", -1},
        {"shorter than its own lengths", Bytes(good.begin(), good.begin() + 27), "umac0", -1},
        // Long enough for its lengths, but the addresses are not at the fixed places.
        {"protocol length 16",
         [&] {
             Bytes b = edit(good, 5, {16});
             b.resize(8 + 2 * (6 + 16));
             memcpy(&b[8 + 6 + 16], kMac, 6);
             return b;
         }(),
         "umac0", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = zvk_open("/dev/rarp", O_RDWR, 0);
        ASSERT_GE(fd, 0);
        uint8_t out[8];
        EXPECT_EQ(zvk_read(fd, out, sizeof out), -1) << "no reply yet";
        ASSERT_EQ(zvk_write(fd, "umac0", 5), 0);
        tcpRevarpRcv(buffer(c.payload, c.ifName));
        memset(out, 0, sizeof out);
        EXPECT_EQ(zvk_read(fd, out, sizeof out), c.read);
        if (c.read == 8) {
            const uint8_t want[8] = {10, 77, 0, 5, 10, 77, 0, 2};
            EXPECT_EQ(memcmp(out, want, 8), 0);
        }
        EXPECT_EQ(zvk_read(fd, out, sizeof out), -1) << "the reply is read once";
        EXPECT_EQ(zvk_close(fd), 0);
    }
    // No device: the input frees what comes (the sanitizer sees a leak otherwise).
    for (auto &d : devices)
        d.second(d.first);
    devices.clear();
    tcpRevarpRcv(buffer(good));
}

TEST_F(Wire, AWaitingRarpReplyMakesSelectReturnAtOnce)
{
    ASSERT_NE(keep(vxwCreateRarpDevice(nullptr), vxwDeleteRarpDevice), nullptr);
    int fd = zvk_open("/dev/rarp", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(zvk_write(fd, "umac0", 5), 0);
    EXPECT_EQ(readable(fd, 0), 0) << "nothing waits yet";
    tcpRevarpRcv(buffer(rarpReply(kMac, 0x0A4D0005, 0x0A4D0002)));
    EXPECT_EQ(readable(fd, 0), 1);
    uint8_t out[8];
    EXPECT_EQ(zvk_read(fd, out, sizeof out), 8);
    zvk_close(fd);
}

TEST_F(Wire, ARarpReplyFromTheNetworkWakesASelectingReader)
{
    ASSERT_NE(keep(vxwCreateRarpDevice(nullptr), vxwDeleteRarpDevice), nullptr);
    int fd = zvk_open("/dev/rarp", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(zvk_write(fd, "umac0", 5), 0);
    ASSERT_FALSE(capture(0x8035).empty());
    // A reply for another card first: it must not wake the reader.
    const uint8_t other[6] = {0x02, 0, 0, 0, 0, 9};
    send(frame(kBroadcast, kPeerMac, 0x8035, rarpReply(other, 0x0A4D0009, 0x0A4D0002)));
    std::thread server([&] { send(frame(kMac, kPeerMac, 0x8035, rarpReply(kMac, 0x0A4D0005, 0x0A4D0002))); });
    EXPECT_EQ(readable(fd, 20), 1);
    server.join();
    uint8_t out[8];
    ASSERT_EQ(zvk_read(fd, out, sizeof out), 8);
    const uint8_t want[8] = {10, 77, 0, 5, 10, 77, 0, 2};
    EXPECT_EQ(memcmp(out, want, 8), 0);
    zvk_close(fd);
}

// ---------------------------------------------------------------- packet-filter devices

TEST_F(Wire, TheLastDeviceRemovesTheDriverAndTheNextInstallsIt)
{
    EXPECT_EQ(bpfDrvInstalled(), 0);
    void *a = vxwCreateBpfDevice("/bpf/ta", 1, 0);
    void *b = vxwCreateDhcpBpfDevice("/bpf/tb");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(bpfDrvInstalled(), 1);
    vxwDeleteBpfDevice(a);
    EXPECT_EQ(bpfDrvInstalled(), 1) << "one device is left";
    vxwDeleteDhcpBpfDevice(b);
    EXPECT_EQ(bpfDrvInstalled(), 0);
    EXPECT_EQ(zvBpfDevCreate("/bpf/none", 1, 0), nullptr) << "no record without the driver";
    a = vxwCreateArpBpfDevice("/bpf/tc");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(bpfDrvInstalled(), 1);
    EXPECT_EQ(zvBpfDevCreate("/bpf/none", 0, 0), nullptr) << "no units";
    vxwDeleteArpBpfDevice(a);
    EXPECT_EQ(bpfDrvInstalled(), 0);
    vxwDeleteBpfDevice(nullptr);
}

TEST_F(Wire, UnitNamesAndBufferSizes)
{
    keep(vxwCreateBpfDevice("/bpf/two", 2, 1000), vxwDeleteBpfDevice);
    keep(vxwCreateBpfDevice("/bpf/one", 0, -5), vxwDeleteBpfDevice);
    keep(vxwCreateArpBpfDevice("/bpf/autoip-arp"), vxwDeleteArpBpfDevice);
    keep(vxwCreateArpBpfDevice("/bpf/arp"), vxwDeleteArpBpfDevice);
    keep(vxwCreateDhcpBpfDevice("/bpf/dhcpc"), vxwDeleteDhcpBpfDevice);
    keep(vxwCreateBootpBpfDevice("/bpf/bootp"), vxwDeleteBootpBpfDevice);
    ASSERT_EQ(devices.size(), 6u);
    struct Case {
        const char *path;
        bool opens;
        uint32_t buffer;
    } cases[] = {
        {"/bpf/two0", true, 1000},
        {"/bpf/two1", true, 1000},
        {"/bpf/two2", false, 0}, // at the unit count
        {"/bpf/two", true, 1000}, // no number: unit 0
        {"/bpf/twox", true, 1000},
        {"/bpf/one0", true, BPF_DEFAULT_BUFFER}, // raised to 1 unit, default buffer
        {"/bpf/one1", false, 0},
        {"/bpf/autoip-arp0", true, 48},
        {"/bpf/arp0", true, BPF_DEFAULT_BUFFER}, // the default, though its class asks for 48
        {"/bpf/dhcpc0", true, 604},
        {"/bpf/bootp0", true, BPF_DEFAULT_BUFFER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int fd = zvk_open(c.path, O_RDWR, 0);
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd < 0)
            continue;
        uint32_t size = 0;
        EXPECT_EQ(zvk_ioctl(fd, BIOCGBLEN, &size), 0);
        EXPECT_EQ(size, c.buffer);
        if (strcmp(c.path, "/bpf/two0") == 0) {
            EXPECT_LT(zvk_open("/bpf/two0", O_RDWR, 0), 0) << "a unit opens once";
        }
        zvk_close(fd);
    }
}

TEST_F(Wire, AUnitWithoutTheCardsDeviceOpensButCannotBind)
{
    keep(vxwCreateBpfDevice("/bpf/host", 1, 0), vxwDeleteBpfDevice);
    netDevDetach();
    int fd = zvk_open("/bpf/host0", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    char name[16] = "umac0";
    EXPECT_EQ(zvk_ioctl(fd, BIOCSETIF, name), -1);
    uint8_t b[BPF_DEFAULT_BUFFER];
    EXPECT_EQ(zvk_read(fd, b, sizeof b), -1) << "an unbound unit";
    zvk_close(fd);
    ASSERT_EQ(netDevAttach(kDev, kMac), 0);
}

// The IPv4 program of "/bpf/all_ip": IPv4 frames whole, every other refused.
BpfInsn g_ipOnly[] = {
    {0x28, 0, 0, 12}, // ldh [12]
    {0x15, 0, 1, 0x0800}, // jeq #0x800
    {0x06, 0, 0, 0xFFFF}, // ret #65535
    {0x06, 0, 0, 0}, // ret #0
};

struct Record {
    BpfRecordHeader header;
    Bytes data;
};

// The records of reads of fd until count have come (each read after select says so).
std::vector<Record> records(int fd, size_t count, uint32_t bufferSize)
{
    std::vector<Record> out;
    Bytes b(bufferSize);
    while (out.size() < count) {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(fd, &r);
        timeval t{10, 0};
        if (zvk_select(fd + 1, &r, nullptr, nullptr, &t) != 1)
            break;
        int n = (int)zvk_read(fd, b.data(), b.size());
        EXPECT_GT(n, 0);
        if (n <= 0)
            break;
        EXPECT_LE((uint32_t)n, bufferSize);
        for (int at = 0; at < n;) {
            Record rec;
            EXPECT_EQ(at % 4, 0) << "records are word-aligned";
            if (at + (int)sizeof rec.header > n) {
                ADD_FAILURE() << "a record header past the read";
                break;
            }
            memcpy(&rec.header, &b[at], sizeof rec.header);
            int end = at + (int)rec.header.headerLength + (int)rec.header.captureLength;
            if (rec.header.headerLength != sizeof rec.header || end > n) {
                ADD_FAILURE() << "a record past the read";
                break;
            }
            rec.data.assign(b.begin() + at + rec.header.headerLength, b.begin() + end);
            out.push_back(rec);
            at = (int)BPF_WORDALIGN((uint32_t)end);
        }
    }
    return out;
}

TEST_F(Wire, RecordsHoldWhatTheNetworkSentNeverWhatTheCardSent)
{
    keep(vxwCreateBpfDevice("/bpf/all_ip", 1, 4096), vxwDeleteBpfDevice);
    keep(vxwCreateDhcpBpfDevice("/bpf/dhcpc"), vxwDeleteDhcpBpfDevice);
    int fd = zvk_open("/bpf/all_ip0", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    BpfProgram program{4, g_ipOnly};
    ASSERT_EQ(zvk_ioctl(fd, BIOCSETF, &program), 0);
    uint32_t on = 1;
    ASSERT_EQ(zvk_ioctl(fd, BIOCIMMEDIATE, &on), 0);
    char name[16] = "umac0";
    ASSERT_EQ(zvk_ioctl(fd, BIOCSETIF, name), 0);
    ASSERT_EQ(zvk_ioctl(fd, BIOCFLUSH, nullptr), 0);

    // The card's own IPv4 frames go out (and reach the network): one through the unit, one
    // through the interface's output as a client's; an ARP frame and two IPv4 frames come in.
    Bytes own = frame(kBroadcast, kMac, 0x0800, ipPacket(80, 1));
    ASSERT_EQ(zvk_write(fd, own.data(), own.size()), (ssize_t)own.size());
    EXPECT_EQ(capture(0x0800), own);
    int dhcp = zvk_open("/bpf/dhcpc0", O_RDWR, 0);
    ASSERT_GE(dhcp, 0);
    Bytes probe = ipPacket(120, 2);
    BpfDhcpSend d{"umac0", {}, 0, probe.data(), 1};
    ASSERT_EQ(zvk_write(dhcp, &d, probe.size()), 0);
    EXPECT_EQ(capture(0x0800), frame(kBroadcast, kMac, 0x0800, probe));
    zvk_close(dhcp);
    Bytes arp = frame(kBroadcast, kPeerMac, 0x0806, pattern(28, 3));
    Bytes first = frame(kMac, kPeerMac, 0x0800, ipPacket(300, 5));
    Bytes second = frame(kBroadcast, kPeerMac, 0x0800, ipPacket(46, 9));
    for (const Bytes *f : {&arp, &first, &second})
        send(*f);
    std::vector<Record> got = records(fd, 2, 4096);
    ASSERT_EQ(got.size(), 2u);
    const Bytes *want[] = {&first, &second};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].header.captureLength, want[i]->size());
        EXPECT_EQ(got[i].header.frameLength, want[i]->size());
        EXPECT_EQ(got[i].header.headerLength, 28u);
        EXPECT_EQ(got[i].header.linkHeaderLength, 14u);
        EXPECT_EQ(got[i].header.frameType, 0x0800u);
        EXPECT_EQ(got[i].data, *want[i]);
    }
    // Nothing else waits: not the ARP frame, not the card's own.
    EXPECT_EQ(readable(fd, 0), 0);

    // Detached, the unit sees nothing more.
    ASSERT_EQ(zvk_ioctl(fd, BIOCDETACH, nullptr), 0);
    send(second);
    EXPECT_EQ(readable(fd, 0), 0);
    EXPECT_EQ(zvk_close(fd), 0);
}

TEST_F(Wire, ARecordNeverRunsPastTheBufferAndAFrameThatDoesNotFitWaits)
{
    keep(vxwCreateBpfDevice("/bpf/small", 1, 0), vxwDeleteBpfDevice);
    int fd = zvk_open("/bpf/small0", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    uint32_t size = 200;
    ASSERT_EQ(zvk_ioctl(fd, BIOCSBLEN, &size), 0);
    EXPECT_EQ(size, 200u);
    BpfProgram program{4, g_ipOnly};
    ASSERT_EQ(zvk_ioctl(fd, BIOCSETF, &program), 0);
    char name[16] = "umac0";
    ASSERT_EQ(zvk_ioctl(fd, BIOCSETIF, name), 0);
    // Two frames of 114 bytes (records of 144): one record per read; one of 600 bytes: only
    // its head fits, its lengths tell.
    Bytes a = frame(kMac, kPeerMac, 0x0800, ipPacket(100, 1));
    Bytes b = frame(kMac, kPeerMac, 0x0800, ipPacket(100, 2));
    Bytes big = frame(kMac, kPeerMac, 0x0800, ipPacket(586, 3));
    for (const Bytes *f : {&a, &b, &big})
        send(*f);
    std::vector<Record> got;
    for (int i = 0; i < 3; i++) {
        std::vector<Record> one = records(fd, 1, 200);
        ASSERT_EQ(one.size(), 1u) << "read " << i;
        got.push_back(one[0]);
    }
    EXPECT_EQ(got[0].data, a);
    EXPECT_EQ(got[1].data, b);
    EXPECT_EQ(got[2].header.frameLength, big.size());
    EXPECT_EQ(got[2].header.captureLength, 200u - 28u);
    EXPECT_EQ(got[2].data, Bytes(big.begin(), big.begin() + 172));
    uint8_t tooSmall[100];
    EXPECT_EQ(zvk_read(fd, tooSmall, sizeof tooSmall), -1) << "a read shorter than the buffer";
    zvk_close(fd);
}

TEST_F(Wire, TheClientsWritesGoOutByteForByte)
{
    keep(vxwCreateArpBpfDevice("/bpf/autoip-arp"), vxwDeleteArpBpfDevice);
    keep(vxwCreateDhcpBpfDevice("/bpf/dhcpc"), vxwDeleteDhcpBpfDevice);
    keep(vxwCreateBootpBpfDevice("/bpf/bootp"), vxwDeleteBootpBpfDevice);
    int arp = zvk_open("/bpf/autoip-arp0", O_RDWR, 0);
    int dhcp = zvk_open("/bpf/dhcpc0", O_RDWR, 0);
    int bootp = zvk_open("/bpf/bootp0", O_RDWR, 0);
    ASSERT_GE(arp, 0);
    ASSERT_GE(dhcp, 0);
    ASSERT_GE(bootp, 0);

    Bytes probe = pattern(28, 0x40);
    BpfArpSend a{"umac0", probe.data()};
    EXPECT_EQ(zvk_write(arp, &a, probe.size()), 0);
    EXPECT_EQ(capture(0x0806), frame(kBroadcast, kMac, 0x0806, probe));

    Bytes ip = ipPacket(328, 0x11);
    BpfDhcpSend d{"umac0", {0x02, 0x5A, 0x56, 0x47, 0x00, 0x02}, 0, ip.data(), 1};
    EXPECT_EQ(zvk_write(dhcp, &d, ip.size()), 0);
    EXPECT_EQ(capture(0x0800), frame(kBroadcast, kMac, 0x0800, ip));
    d.broadcast = 0;
    EXPECT_EQ(zvk_write(dhcp, &d, ip.size()), 0);
    EXPECT_EQ(capture(0x0800), frame(kPeerMac, kMac, 0x0800, ip));

    BpfBootpSend b{"umac0", ip.data()};
    EXPECT_EQ(zvk_write(bootp, &b, ip.size()), 0);
    EXPECT_EQ(capture(0x0800), frame(kBroadcast, kMac, 0x0800, ip));

    // Lengths past the interface's MTU and unknown interfaces are refused.
    Bytes huge(1501, 0);
    BpfDhcpSend hd{"umac0", {}, 0, huge.data(), 1};
    EXPECT_EQ(zvk_write(dhcp, &hd, huge.size()), -1);
    BpfArpSend ha{"umac0", huge.data()};
    EXPECT_EQ(zvk_write(arp, &ha, huge.size()), -1);
    BpfBootpSend hb{"umac0", huge.data()};
    EXPECT_EQ(zvk_write(bootp, &hb, huge.size()), -1);
    BpfArpSend unknown{"umac1", probe.data()};
    EXPECT_EQ(zvk_write(arp, &unknown, probe.size()), -1);

    // The BOOTP controls.
    BpfBroadcastQuery q{htonl(0xFFFFFFFF), "umac0"};
    EXPECT_EQ(zvk_ioctl(bootp, BPF_BOOTP_IS_BROADCAST, &q), 1);
    q.address = htonl(0x0A4D0002);
    EXPECT_EQ(zvk_ioctl(bootp, BPF_BOOTP_IS_BROADCAST, &q), 0);
    BpfBroadcastQuery qu{htonl(0xFFFFFFFF), "umac1"};
    EXPECT_EQ(zvk_ioctl(bootp, BPF_BOOTP_IS_BROADCAST, &qu), -1);
    uint8_t header[20];
    BpfHeaderBuild hbuild{17, htonl(0x0A4D0005), htonl(0x0A4D0002), header, 300};
    EXPECT_EQ(zvk_ioctl(bootp, BPF_BOOTP_HEADER_BUILD, &hbuild), 0);
    Bytes packet(header, header + 20);
    packet.resize(320);
    BpfHeaderCheck check{packet.data(), 320, 17};
    EXPECT_EQ(zvk_ioctl(bootp, BPF_BOOTP_HEADER_CHECK, &check), 0);
    check.length = 319;
    EXPECT_EQ(zvk_ioctl(bootp, BPF_BOOTP_HEADER_CHECK, &check), -1) << "the header claims more than there is";
    for (int fd : {arp, dhcp, bootp})
        zvk_close(fd);
}

// ---------------------------------------------------------------- the header check

TEST(IpHeader, TheCheckTakesOnlyASoundHeaderWithinThePacket)
{
    Bytes good(60, 0);
    ASSERT_EQ(ipHeaderBuild(good.data(), 17, 0x0100000A, 0xFFFFFFFF, 40), 0);
    auto with = [&](size_t at, uint8_t value, bool resum = true) {
        Bytes b = good;
        b[at] = value;
        if (resum) {
            b[10] = b[11] = 0;
            uint8_t h[20];
            memcpy(h, b.data(), 20);
            // Recompute through a fresh build when the field is one the build sets.
            uint32_t sum = 0;
            for (int i = 0; i < 20; i += 2)
                sum += (uint32_t)(b[i] << 8 | b[i + 1]);
            while (sum >> 16)
                sum = (sum & 0xFFFF) + (sum >> 16);
            b[10] = (uint8_t)(~sum >> 8);
            b[11] = (uint8_t)~sum;
        }
        return b;
    };
    struct Case {
        const char *what;
        Bytes packet;
        size_t length;
        uint32_t protocol;
        int result;
    } cases[] = {
        {"a sound header", good, 60, 17, 0},
        {"any protocol", good, 60, 0, 0},
        {"another protocol", good, 60, 6, -1},
        {"version 6", with(0, 0x65), 60, 17, -1},
        {"header length 16", with(0, 0x44), 60, 17, -1},
        {"header length 60, packet shorter", with(0, 0x4F), 40, 17, -1},
        {"total length past the packet", good, 59, 17, -1},
        {"total length below the header", with(3, 10), 60, 17, -1},
        {"a wrong checksum", with(8, 1, false), 60, 17, -1},
        {"shorter than a header", good, 19, 17, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ipHeaderCheck(c.packet.data(), c.length, c.protocol), c.result);
    }
    EXPECT_EQ(ipHeaderCheck(nullptr, 60, 0), -1);
    uint8_t h[20];
    EXPECT_EQ(ipHeaderBuild(h, 17, 0, 0, 0xFFFF), -1) << "too long for a datagram";
}

} // namespace
