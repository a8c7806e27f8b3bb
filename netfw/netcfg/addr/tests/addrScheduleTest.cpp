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
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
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

// Frames of one EtherType that the card sent, counted on the peer with the real time each
// entered the peer (the kernel's stamp, taken before any delay in reaching this socket).
struct Counter {
    int fd = -1;
    uint16_t type;
    std::vector<int64_t> sentNs;
    explicit Counter(uint16_t t) : type(t)
    {
        fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(t));
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        struct sockaddr_ll a = {};
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(t);
        a.sll_ifindex = (int)if_nametoindex(kPeer);
        bind(fd, (struct sockaddr *)&a, sizeof a);
    }
    ~Counter() { close(fd); }
    int count()
    {
        for (;;) {
            uint8_t frame[2048];
            alignas(struct cmsghdr) char control[64];
            struct iovec v = {frame, sizeof frame};
            struct msghdr m = {};
            m.msg_iov = &v;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            if (recvmsg(fd, &m, 0) <= 0)
                break;
            int64_t at = nowNs();
            for (struct cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    struct timespec t;
                    memcpy(&t, CMSG_DATA(c), sizeof t);
                    at = (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
                }
            sentNs.push_back(at);
        }
        return (int)sentNs.size();
    }
    static int64_t nowNs()
    {
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
    }
};

// The held clock stepped as stepUntil does, with a log of its steps, so that a counted frame's
// card time is where it left: the steps taken before its stamp. A frame that reaches the
// counter a few steps late under load still counts where it was sent. Times are the card's
// milliseconds stepped since the log began.
struct FrameClock {
    Counter &counter;
    std::vector<std::pair<int64_t, long>> steps{{0, 0}}; // a step's start, the ms it moved to
    long stepped = 0;
    explicit FrameClock(Counter &c) : counter(c) {}
    long sentAt(int k) const
    {
        int64_t at = counter.sentNs[(size_t)k - 1];
        long ms = 0;
        for (const auto &s : steps)
            if (s.first <= at)
                ms = s.second;
        return ms;
    }
    // Steps until the k-th frame is counted: its time, or -1 once limitMs more were stepped.
    long until(int k, long limitMs, long stepMs = 100)
    {
        zvkhostClockAdvance(0, 0);
        auto give = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (long more = 0;; more += stepMs) {
            for (int look = 0; look < 5; look++) {
                if (counter.count() >= k)
                    return sentAt(k);
                realPause(1000);
            }
            if (more >= limitMs || std::chrono::steady_clock::now() > give)
                return counter.count() >= k ? sentAt(k) : -1;
            int64_t begun = Counter::nowNs(); // a frame stamped after this has the new time
            clockStep(stepMs);
            stepped += stepMs;
            steps.push_back({begun, stepped});
        }
    }
};

// A BOOTP run on a task of the test's, its answer kept.
std::atomic<int> g_runResult{0};
int bootpRun(int, int, int, int, int, int, int, int, int, int)
{
    g_runResult = tcpBootpCfgInit();
    return 0;
}
bool bootpRunStart()
{
    g_runResult = 1;
    return taskSpawn("tBootpRun", 70, 0, 17408, bootpRun, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) != -1;
}
bool bootpRunEnded() { return taskNameToId("tBootpRun") == -1; }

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
    FrameClock clock(requests);
    ASSERT_NE(tcpBootpStart(0), -1);
    // Room for steps lost while the task, under load, has not begun its first wait yet.
    long first = clock.until(1, 20000);
    ASSERT_GE(first, 0);
    // The first wait: 4 s plus the card's offset, its cycle one select longer.
    long second = clock.until(2, 20000);
    ASSERT_GE(second, 0);
    EXPECT_GE(second - first, (5 + kOffset) * 1000 - 100);
    long third = clock.until(3, 20000);
    ASSERT_GE(third, 0);
    EXPECT_GE(third - second, 9 * 1000 - 100) << "the doubled wait, 8 s and one select";
    long ended = stepUntil([] { return taskNameToId("tcpBootpCfg") == -1; }, 40000, 100, 5);
    EXPECT_GE(clock.stepped + ended, 30 * 1000 - 300) << "thirty selects in all";
    EXPECT_EQ(requests.count(), 3);
}

TEST_F(AddrSchedule, RarpIntervalsDoubleFromTwoSeconds)
{
    dmSetUint32(mirlKeyTcpConfigMethod, 64, 0);
    Counter requests(0x8035);
    HeldClock held;
    FrameClock clock(requests);
    ASSERT_EQ(tcpRevarpStart(), 0);
    long last = clock.until(1, 10000);
    EXPECT_GE(last, 2000 - 100);
    EXPECT_LE(last, 2000 + 300);
    // Each interval is the one before doubled plus 0 or 1 s (and under 8 ticks): the card's
    // choice is read once it has made it after each request. Steps lost under load only make
    // a look longer (a few of the hundreds of steps of a long one): the upper bound leaves 2 s.
    auto chosenAfter = [](uint16_t before) {
        for (int i = 0; i < 5000 && __atomic_load_n(&rarp_tmo_val, __ATOMIC_RELAXED) == before; i++)
            realPause(1000);
        return __atomic_load_n(&rarp_tmo_val, __ATOMIC_RELAXED);
    };
    uint16_t previous = 1, chosen = chosenAfter(1);
    for (int k = 2; k <= 6; k++) {
        EXPECT_TRUE(chosen == 2 * previous || chosen == 2 * previous + 1) << k << ": " << chosen;
        long at = clock.until(k, 80000);
        ASSERT_GE(at, 0) << k;
        long next = at - last;
        last = at;
        EXPECT_GE(next, chosen * 1000L - 100) << k;
        EXPECT_LE(next, chosen * 1000L + 2000) << k;
        previous = chosen;
        chosen = chosenAfter(previous);
    }
    EXPECT_EQ(tcpRevarpStart(), -1) << "a run is in progress";
    ASSERT_EQ(tcpRevarpStop(), 0);
    // A stop ends both tasks within about a second, and the next start proceeds.
    EXPECT_GE(stepUntil([] { return taskNameToId("tRarpCfg") == -1 && taskNameToId("tRarpRd") == -1; }, 3000, 100, 5),
              0);
    dmSetUint32(mirlKeyTcpConfigMethod, 32, 0);
    int before = requests.count();
    long started = clock.stepped;
    ASSERT_EQ(tcpRevarpStart(), 0);
    long defaultFirst = clock.until(before + 1, 40000);
    ASSERT_GE(defaultFirst, 0);
    EXPECT_GE(defaultFirst - started, 30000 - 100) << "\"Default IP\": the first request after 30 s";
    long defaultNext = clock.until(before + 2, 70000);
    ASSERT_GE(defaultNext, 0);
    EXPECT_GE(defaultNext - defaultFirst, 60000 - 100) << "then 30 s more";
    EXPECT_LE(defaultNext - defaultFirst, 61000 + 1000);
    // The stop ends both tasks, so the next run's timer is its own.
    tcpRevarpStop();
    EXPECT_GE(stepUntil([] { return taskNameToId("tRarpCfg") == -1 && taskNameToId("tRarpRd") == -1; }, 3000, 100, 5),
              0);
    dmSetUint32(mirlKeyTcpConfigMethod, 8, 0);
    before = requests.count();
    started = clock.stepped;
    ASSERT_EQ(tcpRevarpStart(), 0);
    long bootp = clock.until(before + 1, 620000, 1000);
    ASSERT_GE(bootp, 0);
    EXPECT_GE(bootp - started, 600000 - 1000) << "BOOTP: the first request after 600 s";
    tcpRevarpStop();
    EXPECT_GE(stepUntil([] { return taskNameToId("tRarpRd") == -1; }, 3000, 100, 5), 0);
}

TEST_F(AddrSchedule, BootpStopEndsTheRunWithoutAReply)
{
    Counter requests(ETH_P_IP);
    HeldClock held;
    FrameClock clock(requests);
    // BOOTP: the request is out and the run waits without a limit; the stop ends it within
    // about a second (one select), and the run has no reply.
    dmSetUint32(mirlKeyTcpConfigMethod, 8, 0);
    ASSERT_TRUE(bootpRunStart());
    ASSERT_GE(clock.until(1, 20000), 0);
    ASSERT_EQ(tcpBootpStop(0), 0);
    // The select under way, then the device's close (steps run ahead of a busy card: room).
    EXPECT_GE(stepUntil(bootpRunEnded, 3000, 100, 5), 0) << "the run did not end after a stop";
    EXPECT_EQ(g_runResult, -1);

    // RARP: the run waits 300 s for RARP's answer, sending nothing, in steps of 5 s; a stop
    // then ends it at the next step, and the run answers -1 (the mutex of the stopped run free).
    dmSetUint32(mirlKeyTcpConfigMethod, 64, 0);
    int before = requests.count();
    ASSERT_TRUE(bootpRunStart());
    EXPECT_EQ(clock.until(before + 1, 12000, 200), -1) << "a BOOTP request during RARP's turn";
    ASSERT_FALSE(bootpRunEnded());
    ASSERT_EQ(tcpBootpStop(0), 0);
    EXPECT_GE(stepUntil(bootpRunEnded, 5000 + 2000, 100, 5), 0) << "the run did not end after a stop";
    EXPECT_EQ(g_runResult, -1) << "a stop during RARP's turn is no reply";
    EXPECT_EQ(requests.count(), before);
}

} // namespace
