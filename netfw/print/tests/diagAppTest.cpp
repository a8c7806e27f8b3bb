// The diagnostics application in a network namespace of its own, over the whole backplane
// with the formatter spooling its report pages: the keys' rules, a ping of the namespace's
// own address and of a silent one with their report pages, and the LAN test's multicast
// frames seen by a member of the group, its statistics page and 802.1X back after the stop;
// the data path test's jobs on the network print channel, read back through Ghostscript.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../diagApp.h"
#include "../hwTestJobs.h"
#include "cardFixture.h"
#include "cardHoldings.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys49.h"
#include "dmKeys4A.h"
#include "dmLib.h"
#include "printLib.h"
#include "pmlPrinter.h"
#include "printTestSupport.h"
#include "vslTaskLib.h"

namespace {

using formatter::Formatter;
using namespace printTests;

Formatter *peer;
std::string g_dir;
const char *kPeer = "10.77.0.2";
const char *kSilent = "10.77.0.77";
const uint32_t kCardAddress = 0x0A4D0001u; // 10.77.0.1 on card0 (the key holds it in network order)
// The far side: a namespace held by a process of its own, joined by a veth pair.
std::string g_farPid;

bool sh(const std::string &command) { return system(command.c_str()) == 0; }

// The printer's PostScript interpreter for the data path test's jobs, while a test asks for it:
// Ghostscript reads each spooled job (with one line damaged while g_damage is set), and what
// it prints on its output is the printer's reply on the back channel.
std::atomic<bool> g_interpret{false}, g_damage{false};
std::string interpret(uint16_t channel, const std::string &path)
{
    if (channel != formatter::kWebServicesChannel || !g_interpret)
        return "";
    std::string job = readFile(path);
    if (g_damage && job.size() > 1000)
        job[job.size() - 7 * 69 + 3] = '!';
    std::string in = path + ".ps", out = path + ".out";
    FILE *f = fopen(in.c_str(), "wb");
    if (f == nullptr)
        return "";
    fwrite(job.data(), 1, job.size(), f);
    fclose(f);
    sh("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=txtwrite -sOutputFile=/dev/null " + in + " >" + out + " 2>&1");
    std::string reply = readFile(out);
    unlink(in.c_str());
    unlink(out.c_str());
    return reply;
}

// Ends the process this test started, by the id it wrote.
void stopStarted(const std::string &pidFile)
{
    int pid = atoi(readFile(pidFile).c_str());
    if (pid > 1)
        kill(pid, SIGTERM);
}

// A process the test started, ended once: at stop() or on any way out of the test (an
// assertion's too), so that none is left behind.
struct Started {
    std::string pidFile;
    bool ended = false;
    void stop()
    {
        if (!ended)
            stopStarted(pidFile);
        ended = true;
    }
    ~Started() { stop(); }
};

std::string far(const std::string &command) { return "nsenter --net=/proc/" + g_farPid + "/ns/net -- " + command; }

void makeFarSide(const std::string &dir)
{
    std::string pidFile = dir + "/far.pid";
    ASSERT_TRUE(sh("bash -c '. " ZVK_NETNS_LIB " && zvk_ns_hold && zvk_veth_make card0 far0 $ZVK_NS_PID && "
                   "zvk_ns_exec $ZVK_NS_PID ip addr add 10.77.0.2/24 dev far0 && echo $ZVK_NS_PID > " +
                   pidFile + "'"));
    g_farPid = readFile(pidFile);
    while (!g_farPid.empty() && (g_farPid.back() == '\n' || g_farPid.back() == ' '))
        g_farPid.pop_back();
    ASSERT_FALSE(g_farPid.empty());
    ASSERT_TRUE(sh("ip addr add 10.77.0.1/24 dev card0 && ip route add 224.0.0.0/4 dev card0"));
}

// The jobs of the data path test's channel among the spooled ones.
std::vector<Formatter::Spooled> networkJobs()
{
    std::vector<Formatter::Spooled> jobs;
    for (const Formatter::Spooled &j : peer->spooled())
        if (j.channel == formatter::kWebServicesChannel)
            jobs.push_back(j);
    return jobs;
}

// The next job on "print.0" after the count before, within the card's time (the data path
// test's jobs come on a channel of their own).
std::string nextJob(size_t before, long limitMs = 200000)
{
    std::string path;
    auto found = [&] {
        std::vector<Formatter::Spooled> jobs = peer->spooled();
        for (size_t i = before; i < jobs.size(); i++)
            if (jobs[i].channel != formatter::kWebServicesChannel) {
                path = jobs[i].path;
                return true;
            }
        return false;
    };
    if (stepUntil(found, limitMs, 500, 5) < 0)
        return "";
    return readFile(path);
}

// A counter of the statistics page: the number after the text, -1 when it is missing.
int counter(const std::string &page, const std::string &text)
{
    size_t at = page.find(text);
    return at == std::string::npos ? -1 : atoi(page.c_str() + at + text.size());
}

bool writeFile(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    fwrite(bytes.data(), 1, bytes.size(), f);
    return fclose(f) == 0;
}

// What the job prints through Ghostscript (the text of its pages; empty: no page), after the
// program given to run before it.
std::string printedByGhostscript(const std::string &job, const std::string &name, const std::string &before = "")
{
    std::string base = g_dir + "/" + name;
    std::string in = base + ".ps", first = base + ".before.ps", out = base + ".txt";
    if (!writeFile(in, job) || !writeFile(first, before))
        return "no file";
    unlink(out.c_str());
    EXPECT_TRUE(sh("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=txtwrite -sOutputFile='" + out + "' '" + first + "' '" +
                   in + "' >/dev/null 2>&1"));
    return readFile(out);
}

bool holds(const std::string &job, const std::string &text) { return job.find(text) != std::string::npos; }

// A start command for the tests of the bits.
void start(uint32_t tests)
{
    EXPECT_GE(dmSetUint32(cKeyDaTaskToExecute, 0, 0), 0);
    EXPECT_GE(dmSetUint32(cKeyDaTaskToExecute, tests, 0), 0);
    EXPECT_GE(dmSetUint32(cKeyDaExecute, 0, 0), 0);
}

// Until the last command has ended: the task idle, the command back at stop, and that stop
// taken by the diagnostics task (which clears the tests). A ping task sets idle before it
// puts the command back; a start given in between would be stopped by its stop.
// Each step is looked at for 20 ms: under load a step the diagnostics task was not yet
// waiting for is lost.
void waitIdle()
{
    ASSERT_GE(
        stepUntil(
            [] { return key(cKeyDaState) == cDiagIdle && key(cKeyDaExecute) == 1 && key(cKeyDaTaskToExecute) == 0; },
            400000, 500, 20),
        0);
}

class DiagApp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        Formatter::Options options;
        ASSERT_NO_FATAL_FAILURE(startManagers(&options, "diagapp", &g_dir));
        // The printer's management objects that the SNMP test walks.
        static formatter::PmlPrinter objects;
        std::string error;
        ASSERT_TRUE(objects.load(formatter::PmlPrinter::defaultObjects(), &error)) << error;
        options.pmlPrinter = &objects;
        options.jobReply = interpret;
        ASSERT_NO_FATAL_FAILURE(makeFarSide(g_dir));
        ASSERT_TRUE(sh("echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range"));
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options, [] { return vude->isRegistered("print.0") && key(cKeyBpState) == 4; }, &peer));
        uint32_t zero = 0, on = 1, ipv4 = 8;
        ASSERT_EQ(dmEnsure(mirlKeyTcpConfigIP, 4, &zero), 0);
        ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, htonl(kCardAddress), 0), 0);
        ASSERT_EQ(dmEnsure(cKeySuProtoStateExt, 4, &ipv4), 0);
        ASSERT_EQ(dmEnsure(cKeyFpLoopback, 4, &zero), 0);
        ASSERT_EQ(dmEnsure(cKeyDot1xMgrEnabled, 4, &on), 0);
        ASSERT_EQ(dmEnsure(mirlKeyVoraWebSSLState, 4, &on), 0);
        // A task id is its control block's address: any value but 0 and -1.
        int id = diagAppStartUp();
        ASSERT_NE(id, 0);
        ASSERT_NE(id, -1);
        ASSERT_TRUE(waitFor([] { return key(cKeyDaState) == cDiagIdle; }, 10000));
    }
    static void TearDownTestSuite()
    {
        if (!g_farPid.empty())
            sh("kill " + g_farPid);
    }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(waitIdle());
        before_ = cardHoldings();
    }
    // A test, also one stopped midway, gives back every packet, buffer, Irp and event, every
    // task and descriptor (an event channel is one). The heap and the DMA pool are not
    // counted: they hold pools that grow to the most work done at once (a select context for
    // each task that ever waited beside the others), which the timing of a test decides.
    void TearDown() override
    {
        card::Holdings h;
        EXPECT_TRUE(card::quiet(&h)) << h.text();
        std::string kept;
        EXPECT_TRUE(waitFor(
            [&] {
                CardHoldings now = cardHoldings();
                now.heapBlocks = before_.heapBlocks;
                now.dmaBlocks = before_.dmaBlocks;
                kept = cardHoldingsGrowth(before_, now);
                return kept.empty();
            },
            10000))
            << kept;
    }
    CardHoldings before_;

    // One ping command: its report page.
    std::string pingReport(const char *destination, uint32_t count)
    {
        in_addr a;
        bool v6 = strchr(destination, ':') != nullptr;
        EXPECT_GE(dmSetUint32(cKeyDaPingDestinationType, v6 ? 1 : 0, 0), 0);
        if (v6) {
            EXPECT_GE(dmSetString(cKeyDaPingDestinationIPv6, destination, 0), 0);
        } else {
            inet_pton(AF_INET, destination, &a);
            EXPECT_GE(dmSetIpAddr(cKeyDaPingDestinationIP, ntohl(a.s_addr), 0), 0);
        }
        EXPECT_GE(dmSetUint32(cKeyDaPingCount, count, 0), 0);
        EXPECT_GE(dmSetUint32(cKeyDaPingNoPrint, 0, 0), 0);
        EXPECT_GE(dmSetUint32(cKeyDaPingTimeout, 1, 0), 0);
        size_t before = peer->spooled().size();
        start(cDiagTestPing);
        std::string job = nextJob(before);
        EXPECT_NO_FATAL_FAILURE(waitIdle());
        return job;
    }
};

TEST_F(DiagApp, KeysKeepTheirRules)
{
    ASSERT_GE(dmSetUint32(cKeyDaPingPacketSize, 100, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyDaPingDestinationType, 1, 0), 0);
    EXPECT_LT(dmSetUint32(cKeyDaPingPacketSize, 1500, 0), 0) << "over the IPv6 limit";
    EXPECT_EQ(key(cKeyDaPingPacketSize), 64u) << "a refused size leaves 64";
    ASSERT_GE(dmSetUint32(cKeyDaPingDestinationType, 0, 0), 0);
    EXPECT_GE(dmSetUint32(cKeyDaPingPacketSize, 1500, 0), 0);
    EXPECT_LT(dmSetUint32(cKeyDaPingPacketSize, 2049, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyDaPingPacketSize, 64, 0), 0);

    ASSERT_GE(dmSetUint32(cKeyDaTaskToExecute, 0, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyDaTaskToExecute, 4, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyDaTaskToExecute, 16, 0), 0);
    EXPECT_EQ(key(cKeyDaTaskToExecute), 20u) << "bits are added";
    errnoSet(0);
    EXPECT_LT(dmSetUint32(cKeyDaTaskToExecute, 0xFFFFFFFFu, 0), 0);
    EXPECT_EQ((uint32_t)errnoGet(), (uint32_t)S_dm_BAD_VALUE);
    EXPECT_EQ(key(cKeyDaTaskToExecute), 20u) << "a refused value changes nothing";
    ASSERT_GE(dmSetUint32(cKeyDaTaskToExecute, 0, 0), 0);
    EXPECT_EQ(key(cKeyDaTaskToExecute), 0u);

    uint32_t before = key(cKeyDaPingPacketsSent);
    EXPECT_GE(dmSetUint32(cKeyDaPingPacketsSent, 77, 0), 0) << "taken";
    EXPECT_EQ(key(cKeyDaPingPacketsSent), before) << "only the ping task writes the results";
    struct Text {
        const char *text;
        bool ok;
    } texts[] = {{"::1", true},     {" fe80::1 ", true}, {"::", false},
                 {"0:0::0", false}, {"10.0.0.1", false}, {"x", false}};
    for (const Text &t : texts) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(dmSetString(cKeyDaPingDestinationIPv6, t.text, 0) >= 0, t.ok);
    }
    EXPECT_EQ(isDiagLoopBackRunning(), 0);
}

TEST_F(DiagApp, PingOfThePeerPrintsItsReport)
{
    std::string job = pingReport(kPeer, 4);
    EXPECT_TRUE(holds(job, "@PJL JOB NAME=\"Ping Test\"")) << job;
    EXPECT_TRUE(holds(job, "Pinging 10.77.0.2 with 64 bytes of data:\n\n")) << job;
    EXPECT_TRUE(holds(job, "Reply from 10.77.0.2: bytes=72 time<10ms TTL=64\n")) << job;
    EXPECT_TRUE(holds(job, "    Packets: Sent = 4, Received = 4, Lost = 0 (0 percent loss)\n")) << job;
    EXPECT_TRUE(holds(job, "Approximate round trip times in milliseconds:\n")) << job;
    EXPECT_EQ(key(cKeyDaPingPacketsSent), 4u);
    EXPECT_EQ(key(cKeyDaPingPacketsReceived), 4u);
    EXPECT_EQ(key(cKeyDaPingPercentLost), 0u);
    EXPECT_EQ(key(cKeyDaExecute), 1u);
}

TEST_F(DiagApp, Ping6PrintsItsReport)
{
    std::string job = pingReport("::1", 2);
    EXPECT_TRUE(holds(job, "Pinging ::1 with 64 bytes of data:\n\n")) << job;
    EXPECT_TRUE(holds(job, "Reply from ::1: bytes=72 time<10ms TTL=64\n")) << job;
    EXPECT_TRUE(holds(job, "    Packets: Sent = 2, Received = 2, Lost = 0 (0 percent loss)\n")) << job;
    ASSERT_GE(dmSetUint32(cKeyDaPingDestinationType, 0, 0), 0);
}

TEST_F(DiagApp, PingOfASilentAddressLosesEverything)
{
    std::string job = pingReport(kSilent, 2);
    EXPECT_TRUE(holds(job, "Request timed out.\nRequest timed out.\n")) << job;
    EXPECT_TRUE(holds(job, "    Packets: Sent = 2, Received = 0, Lost = 2 (100 percent loss)\n")) << job;
    EXPECT_TRUE(holds(job, "    Minimum =  0ms, Maximum = 0ms, Average = 0ms\n")) << job;
    EXPECT_EQ(key(cKeyDaPingPercentLost), 100u);
}

// The statistics of the stack's ping as the keys give them, written as the ping task.
TEST_F(DiagApp, PingStatisticsInWholeNumbers)
{
    struct Case {
        int sent, received, minMs, maxMs, total;
        uint32_t lost, average;
    } cases[] = {{4, 1, 7, 7, 7, 75, 7}, {3, 2, 4, 6, 9, 33, 4}, {0, 0, 0, 0, 0, 0, 0}, {2, 0, 9, 9, 9, 100, 0}};
    uPingTaskId = taskIdSelf();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        diagAppSetPingResults(c.sent, c.received, c.minMs, c.maxMs, c.total);
        EXPECT_EQ(key(cKeyDaPingPacketsSent), (uint32_t)c.sent);
        EXPECT_EQ(key(cKeyDaPingPercentLost), c.lost);
        EXPECT_EQ(key(cKeyDaPingRttAverage), c.average);
        EXPECT_EQ(key(cKeyDaPingRttMin), c.received > 0 ? (uint32_t)c.minMs : 0u);
    }
    uPingTaskId = 0;
}

// The LAN test's frames at a member of the group with TTL 10; the statistics page after the
// stop, 802.1X off while it ran and back on after.
TEST_F(DiagApp, LanTestFramesReachTheGroupAndItsPageFollows)
{
    int member = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(member, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(member, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    setsockopt(member, IPPROTO_IP, IP_RECVTTL, &one, sizeof one);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(9100);
    ASSERT_EQ(bind(member, (sockaddr *)&any, sizeof any), 0);
    ip_mreq m = {};
    m.imr_multiaddr.s_addr = diagAppLanGroup();
    m.imr_interface.s_addr = htonl(kCardAddress);
    ASSERT_EQ(setsockopt(member, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);

    // The far side's member of the group: socat writing every datagram into a file.
    std::string farFile = g_dir + "/far-frames";
    char group[INET_ADDRSTRLEN];
    in_addr g = {diagAppLanGroup()};
    inet_ntop(AF_INET, &g, group, sizeof group);
    ASSERT_TRUE(sh(far("socat -u UDP4-RECV:9100,ip-add-membership=" + std::string(group) +
                       ":10.77.0.2,reuseaddr CREATE:" + farFile) +
                   " & echo $! > " + farFile + ".pid"));
    Started farMember{farFile + ".pid"};
    ASSERT_TRUE(waitFor([] { return sh(far("ss -uln | grep -q ':9100 '")); }, 10000));

    ASSERT_GE(dmSetUint32(cKeyDot1xMgrEnabled, 1, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyDaLoopbackTimeout, 0, 0), 0);
    start(cDiagTestLan);
    ASSERT_GE(stepUntil([] { return key(cKeyDaState) == cDiagEmbeddedTests; }, 120000, 500, 5), 0);
    EXPECT_EQ(isDiagLoopBackRunning(), 1);
    EXPECT_GE(stepUntil([] { return key(cKeyDot1xMgrEnabled) == 0; }, 20000, 100, 5), 0)
        << "802.1X off during the test";
    EXPECT_EQ(key(cKeyDaDot1xMgrStatus), 1u) << "and the saved state says so";

    // Six frames: two rounds of the three sizes, each led by its header.
    const int sizes[3] = {512, 1024, 1460};
    const uint8_t fills[3] = {0xAA, 0x55, 0x99};
    int last = -1;
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        uint8_t frame[2048];
        char control[128];
        iovec io = {frame, sizeof frame};
        msghdr msg = {};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = -1;
        ASSERT_GE(stepUntil(
                      [&] {
                          pollfd p = {member, POLLIN, 0};
                          if (poll(&p, 1, 0) <= 0)
                              return false;
                          n = recvmsg(member, &msg, 0);
                          return true;
                      },
                      60000, 100, 5),
                  0);
        ASSERT_EQ(n, sizes[k % 3]);
        int ttl = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        EXPECT_EQ(ttl, 10);
        EXPECT_EQ(frame[0], 8);
        EXPECT_EQ(frame[4] | frame[5] << 8, sizes[k % 3]);
        int number = frame[6] | frame[7] << 8;
        if (last >= 0) {
            EXPECT_EQ(number, last + 1);
        }
        last = number;
        EXPECT_EQ(std::string((char *)frame + 8, (size_t)n - 8), std::string((size_t)n - 8, (char)fills[k % 3]));
    }
    // The far side got the same frames over the link.
    std::string farBytes;
    EXPECT_GE(stepUntil(
                  [&] {
                      farBytes = readFile(farFile);
                      return farBytes.size() >= 2 * (512 + 1024 + 1460);
                  },
                  60000, 100, 5),
              0);
    EXPECT_TRUE(holds(farBytes, std::string(504, (char)0xAA)));
    EXPECT_TRUE(holds(farBytes, std::string(1452, (char)0x99)));
    farMember.stop();
    size_t before = peer->spooled().size();
    ASSERT_GE(dmSetUint32(cKeyDaExecute, 1, 0), 0);
    std::string page = nextJob(before, 600000);
    close(member);
    EXPECT_TRUE(holds(page, "EMBEDDED NETWORK STATISTICS:\n\n")) << page;
    EXPECT_TRUE(holds(page, "LAN HW TEST:\n\t Number of Packets sent: ")) << page;
    EXPECT_TRUE(holds(page, "\t Number of Packets received with RTT > 1 second: 0\n")) << page;
    EXPECT_TRUE(holds(page, "@PJL JOB NAME=\"Embedded Network Statistics\"")) << page;
    ASSERT_NO_FATAL_FAILURE(waitIdle());
    EXPECT_EQ(key(cKeyDot1xMgrEnabled), 1u) << "802.1X back on";
    EXPECT_EQ(key(cKeyDaDot1xMgrStatus), 10u) << "nothing left to restore";
    EXPECT_EQ(key(cKeyDaTaskToExecute), 0u);
    EXPECT_EQ(key(cKeyFpLoopback), 0u);
}

TEST_F(DiagApp, EmbeddedTestsWithoutAnAddressPrintTheMessage)
{
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, 0, 0), 0);
    size_t before = peer->spooled().size();
    start(cDiagTestLan);
    std::string page = nextJob(before);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, htonl(kCardAddress), 0), 0);
    EXPECT_TRUE(holds(page,
                      "Unable to execute Diagnostics Embedded Tests.\nPlease check the TCP/IP protocol state "
                      "and the IP address\n"))
        << page;
    EXPECT_EQ(key(cKeyDaState), (uint32_t)cDiagIdle);
    // The command goes back to stop, so that the next start is taken.
    EXPECT_GE(stepUntil([] { return key(cKeyDaExecute) == 1; }, 20000, 100, 5), 0);
}

// The HTTP test against a web server on the loopback that answers, fails and stays silent:
// the failures and the silent answer count as failed, the HTTPS state is 2 while it runs and
// back after the stop.
TEST_F(DiagApp, HttpTestCountsFailuresAndPutsHttpsBack)
{
    std::string log = g_dir + "/http-requests";
    ASSERT_TRUE(sh("python3 " ZVK_HTTP_PEER " " + log + " >/dev/null 2>&1 & echo $! > " + log + ".pid"));
    Started httpPeer{log + ".pid"};
    ASSERT_TRUE(waitFor([&] { return access((log + ".ready").c_str(), F_OK) == 0; }, 20000));
    ASSERT_GE(dmSetUint32(mirlKeyVoraWebSSLState, 1, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyDaLoopbackTimeout, 0, 0), 0);
    start(cDiagTestHttp);
    ASSERT_GE(stepUntil([] { return key(cKeyDaState) == cDiagEmbeddedTests; }, 120000, 500, 5), 0);
    // One round of the fifteen pages, past the silent one's 30 seconds.
    auto requests = [&] {
        std::string text = readFile(log);
        return (size_t)std::count(text.begin(), text.end(), '\n');
    };
    ASSERT_GE(stepUntil([&] { return requests() >= 16; }, 300000, 200, 5), 0);
    EXPECT_EQ(key(mirlKeyVoraWebSSLState), 2u) << "HTTPS at 2 while the test runs";
    size_t before = peer->spooled().size();
    ASSERT_GE(dmSetUint32(cKeyDaExecute, 1, 0), 0);
    std::string page = nextJob(before, 600000);
    httpPeer.stop();
    ASSERT_NO_FATAL_FAILURE(waitIdle());
    EXPECT_EQ(key(mirlKeyVoraWebSSLState), 1u) << "the saved HTTPS state back";
    EXPECT_EQ(key(cKeyDaHttpsSaved), 0xFFFFFFFFu);
    size_t at = page.find("Number of GET requests issued: ");
    size_t failedAt = page.find("Number of GET requests failed: ");
    ASSERT_NE(at, std::string::npos) << page;
    ASSERT_NE(failedAt, std::string::npos) << page;
    int issued = atoi(page.c_str() + at + 31), failed = atoi(page.c_str() + failedAt + 31);
    EXPECT_GE(issued, 16) << page;
    EXPECT_GE(failed, 2) << "the failing page and the silent one\n" << page;
    EXPECT_LE(failed, 2 * ((issued + 14) / 15)) << page;
}

// The SNMP test walks the printer's objects over the backplane until stopped; its counts on the
// statistics page.
TEST_F(DiagApp, SnmpTestWalksThePrintersObjects)
{
    start(cDiagTestSnmp);
    ASSERT_GE(stepUntil([] { return key(cKeyDaState) == cDiagEmbeddedTests; }, 120000, 500, 5), 0);
    // Some seconds of the card's time: a few dozen requests.
    stepUntil([] { return false; }, 20000, 100, 5);
    size_t before = peer->spooled().size();
    ASSERT_GE(dmSetUint32(cKeyDaExecute, 1, 0), 0);
    std::string page = nextJob(before, 600000);
    ASSERT_NO_FATAL_FAILURE(waitIdle());
    size_t at = page.find("Number of GET-NEXT requests issued: ");
    size_t failedAt = page.find("Number of GET-NEXT requests failed: ");
    ASSERT_NE(at, std::string::npos) << page;
    ASSERT_NE(failedAt, std::string::npos) << page;
    int issued = atoi(page.c_str() + at + 36), failed = atoi(page.c_str() + failedAt + 36);
    EXPECT_GE(issued, 10) << page;
    EXPECT_LT(failed, issued / 2) << "most requests find a next object\n" << page;
}

// The data path test sends its jobs on the network print channel until stopped: each the checker
// and 100000 lines, which the checker takes without a page; a damaged line, a job cut short, a
// line too long or the printer's time-out prints its error page. The stop goes through
// cKeyDaTaskState, which the test clears.
TEST_F(DiagApp, DataPathTestSendsCheckedJobsUntilStopped)
{
    g_interpret = true;
    size_t jobsBefore = networkJobs().size();
    start(cDiagTestDataPath);
    ASSERT_GE(stepUntil([] { return key(cKeyDaState) == cDiagEmbeddedTests; }, 120000, 500, 5), 0);
    ASSERT_GE(stepUntil([&] { return networkJobs().size() >= jobsBefore + 2; }, 120000, 100, 5), 0);
    EXPECT_EQ(pDaEmbTestStatus[cDiagWordDataPath].load(), (int)cDiagTaskRunning);
    size_t before = peer->spooled().size();
    ASSERT_GE(dmSetUint32(cKeyDaExecute, 1, 0), 0);
    std::string page = nextJob(before, 600000);
    g_interpret = false;
    ASSERT_NO_FATAL_FAILURE(waitIdle());
    EXPECT_EQ(key(cKeyDaTaskState), 0u) << "the test cleared its bit";
    EXPECT_EQ(pDaEmbTestStatus[cDiagWordDataPath].load(), (int)cDiagTaskIdle);
    EXPECT_EQ(taskNameToId("tBombJobTask"), -1);

    std::vector<Formatter::Spooled> jobs = networkJobs();
    ASSERT_GE(jobs.size(), jobsBefore + 2);
    EXPECT_TRUE(holds(page, "DATA PATH TEST:\n\t Number of Integrity Checks performed: ")) << page;
    EXPECT_EQ(counter(page, "Number of Integrity Checks performed: "), (int)(jobs.size() - jobsBefore)) << page;
    EXPECT_EQ(counter(page, "Number of Integrity Checks failed: "), 0) << "the printer read every line\n" << page;

    const std::string checker = std::string(postScriptBombPGM) + "\n";
    std::string lines;
    for (int i = 0; i < 100000; i++)
        lines += BombJobLine;
    std::string job = readFile(jobs[jobsBefore].path);
    EXPECT_FALSE(jobs[jobsBefore].abandoned);
    ASSERT_EQ(job.size(), checker.size() + 100000 * 69);
    ASSERT_TRUE(job.compare(0, checker.size(), checker) == 0) << "the checker first";
    EXPECT_TRUE(job.compare(checker.size(), std::string::npos, lines) == 0) << "then the lines";
    EXPECT_EQ(printedByGhostscript(job, "whole"), "") << "the whole job prints nothing";

    // The checker's error page, each with what failed and the line: a damaged line, a job cut
    // short, a line longer than the checker reads (its range check), and the printer's time-out
    // while it reads (Ghostscript has none: a program run before the job raises it at the
    // twelfth read, as an interpreter whose wait ran out does).
    std::string damaged = job;
    damaged[checker.size() + 4711 * 69 + 10] = 'x';
    std::string tooLong =
        job.substr(0, checker.size() + 10 * 69) + std::string(40000, 'y') + "\n" + job.substr(checker.size() + 11 * 69);
    const char *timeOut =
        "/bombReads 0 def\n/readline { /bombReads bombReads 1 add def\n"
        "  bombReads 12 eq { errordict /timeout get exec } { //readline } ifelse } bind def\n";
    struct Case {
        const char *name;
        std::string job;
        const char *before;
        std::vector<std::string> texts;
    } cases[] = {
        {"damaged", damaged, "", {"data corruption", "4712 of 100000", "J 4A   x 78"}},
        {"cut", job.substr(0, job.size() - 69 * 3), "", {"End of file", "99998 of 100000"}},
        {"too-long", tooLong, "", {"range check", "11 of 100000", "Language level:"}},
        {"time-out", job, timeOut, {"time-out", "11 of 100000", "Wait time-out:"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = printedByGhostscript(c.job, c.name, c.before);
        EXPECT_TRUE(holds(text, "DATA PATH TEST:")) << text;
        for (const std::string &t : c.texts)
            EXPECT_TRUE(holds(text, t)) << t << " in\n" << text;
    }
}

// A printer whose checker finds a damaged line in every job says so on the back channel before
// it acknowledges the end of the job: each counts as a failed check.
TEST_F(DiagApp, DataPathTestCountsTheChecksThePrinterFailed)
{
    g_interpret = true;
    g_damage = true;
    size_t jobsBefore = networkJobs().size();
    start(cDiagTestDataPath);
    ASSERT_GE(stepUntil([] { return key(cKeyDaState) == cDiagEmbeddedTests; }, 120000, 500, 5), 0);
    ASSERT_GE(stepUntil([&] { return networkJobs().size() >= jobsBefore + 2; }, 120000, 100, 5), 0);
    size_t before = peer->spooled().size();
    ASSERT_GE(dmSetUint32(cKeyDaExecute, 1, 0), 0);
    std::string page = nextJob(before, 600000);
    g_interpret = false;
    g_damage = false;
    ASSERT_NO_FATAL_FAILURE(waitIdle());
    int jobs = (int)(networkJobs().size() - jobsBefore);
    EXPECT_EQ(counter(page, "Number of Integrity Checks performed: "), jobs) << page;
    EXPECT_EQ(counter(page, "Number of Integrity Checks failed: "), jobs) << page;
}

// Without PostScript the data path test ends at once: nothing sent, nothing counted, and the
// stop does not wait for it.
TEST_F(DiagApp, DataPathTestWithoutPostScriptSendsNothing)
{
    ASSERT_GE(dmSetUint32(cKeyBpPsSupport, 0, 0), 0);
    size_t jobsBefore = networkJobs().size();
    start(cDiagTestDataPath);
    ASSERT_GE(stepUntil([] { return key(cKeyDaState) == cDiagEmbeddedTests; }, 120000, 500, 5), 0);
    EXPECT_GE(stepUntil([] { return pDaEmbTestStatus[cDiagWordDataPath].load() == cDiagTaskIdle; }, 20000, 100, 5), 0);
    size_t before = peer->spooled().size();
    ASSERT_GE(dmSetUint32(cKeyDaExecute, 1, 0), 0);
    std::string page = nextJob(before, 600000);
    ASSERT_NO_FATAL_FAILURE(waitIdle());
    ASSERT_GE(dmSetUint32(cKeyBpPsSupport, 1, 0), 0);
    EXPECT_EQ(networkJobs().size(), jobsBefore);
    EXPECT_EQ(counter(page, "Number of Integrity Checks performed: "), 0) << page;
    EXPECT_EQ(key(cKeyDaTaskState), 0u);
}

} // namespace
