// The BOOTP and RARP request schedules on the card's held clock: a veth end of the test's own
// namespace is "umac0", a packet socket on its peer counts the requests that leave it (no
// server answers). Lower bounds on the held clock are exact.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootpLib.h"
#include "bpfDevLib.h"
#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmLib.h"
#include "netLib.h"
#include "rarpLib.h"
#include "steppedClock.h"
#include "vslTaskLib.h"

namespace {

const char kDev[] = "sc0", kPeer[] = "sc1";
const uint8_t kMac[6] = {0x02, 0x5A, 0x56, 0x47, 0x00, 0x07}; // last three: 0 + 7 + 0x47 = 78, 78 mod 5 = 3
constexpr int kOffset = (0x47 + 0x00 + 0x07) % 5;

std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    char buffer[256];
    while (p != nullptr && fgets(buffer, sizeof buffer, p) != nullptr)
        out += buffer;
    if (p != nullptr)
        pclose(p);
    return out;
}

// Frames of one EtherType that the card sent, counted on the peer.
struct Counter {
    int fd = -1;
    uint16_t type;
    int seen = 0;
    explicit Counter(uint16_t t) : type(t)
    {
        fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(t));
        struct sockaddr_ll a = {};
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(t);
        a.sll_ifindex = (int)if_nametoindex(kPeer);
        bind(fd, (struct sockaddr *)&a, sizeof a);
    }
    ~Counter() { close(fd); }
    int count()
    {
        uint8_t frame[2048];
        while (recv(fd, frame, sizeof frame, 0) > 0)
            seen++;
        return seen;
    }
};

uint32_t g_ports = 1, g_unit, g_bootp = 1, g_dhcp = 1, g_rarp = 1, g_method;
char g_name[9];

class AddrSchedule : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications, {.constructors = true}));
        ASSERT_EQ(run(std::string("ip link add ") + kDev + " type veth peer name " + kPeer), "")
            << "the test runs in a network namespace of its own";
        run(std::string("ip link set ") + kPeer + " up");
        ASSERT_EQ(netDevAttach(kDev, kMac), 0) << strerror(errno);
        ASSERT_EQ(dmCreateUint32(cKeyFpNumberOfPorts, dmGetDefault, dmSetDefault, nullptr, 1, &g_ports, 1), 0);
        ASSERT_EQ(dmCreateString(cKeyFpDeviceName, dmGetDefault, dmSetDefault, nullptr, "umac", 9, g_name, 1), 0);
        ASSERT_EQ(dmCreateUint32(cKeyFpUnitNumber, dmGetDefault, dmSetDefault, nullptr, 0, &g_unit, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigBootpEnable, dmGetDefault, dmSetDefault, nullptr, 1, &g_bootp, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigDhcpEnable, dmGetDefault, dmSetDefault, nullptr, 1, &g_dhcp, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigRarpEnable, dmGetDefault, dmSetDefault, nullptr, 1, &g_rarp, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigMethod, dmGetDefault, dmSetDefault, nullptr, 32, &g_method, 1), 0);
        ASSERT_NE(vxwCreateBootpBpfDevice("/bpf/bootp"), nullptr);
        ASSERT_NE(vxwCreateRarpDevice(nullptr), nullptr);
        ASSERT_TRUE(stepUntil(
                        [] {
                            NetIfRecord r;
                            return ifunit("umac0", &r) == 0 && (r.flags & IFF_RUNNING_FLAG) != 0;
                        },
                        5000) >= 0);
    }
};

TEST_F(AddrSchedule, BootpDefaultIpThirtySelectsThreeRequests)
{
    dmSetUint32(mirlKeyTcpConfigMethod, 32, 0);
    Counter requests(ETH_P_IP);
    HeldClock held;
    ASSERT_NE(tcpBootpStart(0), -1);
    // Room for steps lost while the task, under load, has not begun its first wait yet.
    long first = stepUntil([&] { return requests.count() == 1; }, 20000, 100, 5);
    EXPECT_GE(first, 0);
    // The first wait: 4 s plus the card's offset, its cycle one select longer.
    long second = stepUntil([&] { return requests.count() == 2; }, 20000, 100, 5);
    EXPECT_GE(second, (5 + kOffset) * 1000 - 100);
    long third = stepUntil([&] { return requests.count() == 3; }, 20000, 100, 5);
    EXPECT_GE(third, 9 * 1000 - 100) << "the doubled wait, 8 s and one select";
    long ended = stepUntil([] { return taskNameToId("tcpBootpCfg") == -1; }, 40000, 100, 5);
    // counted from the start: a first request seen late under load moves steps of the first
    // wait into the first count
    EXPECT_GE(first + second + third + ended, 30 * 1000 - 300) << "thirty selects in all";
    EXPECT_EQ(requests.count(), 3);
}

TEST_F(AddrSchedule, RarpIntervalsDoubleFromTwoSeconds)
{
    dmSetUint32(mirlKeyTcpConfigMethod, 64, 0);
    Counter requests(0x8035);
    HeldClock held;
    ASSERT_EQ(tcpRevarpStart(), 0);
    long first = stepUntil([&] { return requests.count() == 1; }, 10000, 100, 5);
    EXPECT_GE(first, 2000 - 100);
    EXPECT_LE(first, 2000 + 300);
    // Each interval is the one before doubled plus 0 or 1 s (and under 8 ticks); steps lost
    // under load only make one look longer (a few of the hundreds of steps of a long one), so
    // the upper bound leaves two seconds: still short of the next doubling.
    long interval = 1;
    for (int k = 2; k <= 6; k++) {
        long next = stepUntil([&] { return requests.count() == k; }, 80000, 100, 5);
        EXPECT_GE(next, 2 * interval * 1000 - 100) << k;
        EXPECT_LE(next, (2 * interval + 1) * 1000 + 2000) << k;
        interval = next >= (2 * interval + 1) * 1000 - 100 ? 2 * interval + 1 : 2 * interval;
    }
    EXPECT_EQ(tcpRevarpStart(), -1) << "a run is in progress";
    ASSERT_EQ(tcpRevarpStop(), 0);
    // A stop ends both tasks within about a second, and the next start proceeds.
    EXPECT_GE(stepUntil([] { return taskNameToId("tRarpCfg") == -1 && taskNameToId("tRarpRd") == -1; }, 3000, 100, 5),
              0);
    dmSetUint32(mirlKeyTcpConfigMethod, 32, 0);
    int before = requests.count();
    ASSERT_EQ(tcpRevarpStart(), 0);
    long defaultFirst = stepUntil([&] { return requests.count() == before + 1; }, 40000, 100, 5);
    EXPECT_GE(defaultFirst, 30000 - 100) << "\"Default IP\": the first request after 30 s";
    long defaultNext = stepUntil([&] { return requests.count() == before + 2; }, 70000, 100, 5);
    EXPECT_GE(defaultNext, 60000 - 100) << "then 30 s more";
    EXPECT_LE(defaultNext, 61000 + 1000);
    tcpRevarpStop();
    EXPECT_GE(stepUntil([] { return taskNameToId("tRarpRd") == -1; }, 3000, 100, 5), 0);
    dmSetUint32(mirlKeyTcpConfigMethod, 8, 0);
    before = requests.count();
    ASSERT_EQ(tcpRevarpStart(), 0);
    EXPECT_GE(stepUntil([&] { return requests.count() == before + 1; }, 620000, 1000, 5), 600000 - 1000)
        << "BOOTP: the first request after 600 s";
    tcpRevarpStop();
    EXPECT_GE(stepUntil([] { return taskNameToId("tRarpRd") == -1; }, 3000, 100, 5), 0);
}

} // namespace
