// The client on the card's interface against a real DHCP server: the card's namespace holds
// "card0" as "umac0", dnsmasq serves on the far side of the veth, tshark watches there. The
// card's clock is held and stepped; the policy is the tests' double.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bpfDevLib.h"
#include "cardUp.h"
#include "dhcpcLib.h"
#include "dmLib.h"
#include "dmTestStore.h"
#include "ezvHost.h"
#include "iosLib.h"
#include "netLib.h"
#include "policyDouble.h"
#include "runFolder.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"
#include "vxwDevice.h"
#include "zvkhost.h"

namespace {

// The shutdown test looks for these six bytes, written as 02:5a:56:47:00:01, in dnsmasq's lease
// file, so the two must be changed together.
const uint8_t kMac[6] = {0x02, 0x5A, 0x56, 0x47, 0x00, 0x01};

// Collects the command's output with stderr folded in. The exit status is dropped, so callers
// judge by the text. A popen that fails gives an empty string, the same as a command that prints
// nothing.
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

// Polls in real time, not on the card's clock, so it can wait for host processes while the card's
// clock is held. The condition runs on the caller's thread, may run many times, and is left at its
// first true.
bool within(double seconds, const std::function<bool()> &cond)
{
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (cond())
            return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The condition gets one last look after the deadline, so a thread that was kept off the
        // processor for the whole wait does not report a failure for something that has since come
        // true.
        if ((double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9 > seconds)
            return cond();
        usleep(2000);
    }
}

// Counts the runs of the poke watchdog. It is atomic because the watchdog's routine raises it
// while the thread in SteppedClock::step polls it.
std::atomic<int> g_pokes;
void poked(int) { g_pokes++; }

// The card's clock held, stepped by whole seconds; each step lets the watchdog task pass once.
class SteppedClock {
public:
    SteppedClock()
    {
        timeval now;
        ezvgettimeofday(&now, nullptr);
        // Rounds down to 10 ms and adds 5 ms: a fraction of 123456 us becomes 120000 and then
        // 125000. Steps of whole seconds, or the 10 ms of step(0), keep that distance of 5 ms from
        // the 10 ms marks.
        us = ((uint64_t)now.tv_sec * 1000000 + (uint64_t)now.tv_usec) / 10000 * 10000 + 5000;
        zvkhostClockFreeze((uint32_t)(us / 1000000), (uint32_t)(us % 1000000));
        step(0);
    }
    // The tests hold the clock as a local, so it runs freely again before TearDown. A
    // dhcpcShutdown made there needs no stepping beside it.
    ~SteppedClock() { zvkhostClockRun(); }
    // The counter is read first, then the watchdog is armed, then the clock moves. In another
    // order the firing could be missed or counted too early. One thread at a time may step, since
    // us has no lock. The wait is bounded at 5 s of real time and its result is not passed on.
    void step(uint32_t seconds, uint32_t micro = 0)
    {
        static WDOG_ID poke = wdCreate();
        int before = g_pokes.load();
        wdStart(poke, 1, poked, 0);
        // step(2) adds 2000000 us. step(0) adds 10000 us instead of nothing, because the watchdog
        // just armed needs the held clock to move before it can fire.
        us += (uint64_t)seconds * 1000000 + micro + (seconds == 0 && micro == 0 ? 10000 : 0);
        zvkhostClockFreeze((uint32_t)(us / 1000000), (uint32_t)(us % 1000000));
        zvkhostClockAdvance(0, 0);
        within(5, [&] { return g_pokes.load() > before; });
    }
    // Steps of a second (with a short real pause each) until cond holds: the seconds stepped,
    // or -1 after limit seconds.
    int until(int limit, const std::function<bool()> &cond, double pause = 0.05)
    {
        // The condition is tried before the first step, so 0 means it held already. A wait that
        // fails has made limit + 1 steps: until(3, ...) with a condition that stays false moves
        // the clock by 4 s, which some tests use just to let time pass.
        for (int s = 0; s <= limit; s++) {
            if (within(pause, cond))
                return s;
            step(1);
        }
        return -1;
    }

private:
    // The held time in microseconds since the epoch. It needs 64 bits: 32 bits of microseconds
    // would run over after about 71 minutes.
    uint64_t us;
};

void platformUp()
{
    // The card is brought up once per process and shared by the tests that follow. What differs
    // from test to test is set up and taken down by the fixture.
    static std::once_flag once;
    std::call_once(
        once, [] { ASSERT_TRUE(cardUpTo(CardLevel::DataManager, {.constructors = true, .store = dmTestStoreClear})); });
}

// Runs what waits on the card's clock while the clock is stepped beside it.
int whileStepping(SteppedClock &clock, const std::function<int()> &call)
{
    // The call blocks the test's own thread, which otherwise does the stepping, so a second thread
    // takes over the clock. It is joined before the return, so that the clock again has a single
    // user. By then the clock may stand several seconds later than when the call began.
    std::atomic<bool> done{false};
    std::thread stepper([&] {
        while (!done.load()) {
            clock.step(1);
            usleep(5000);
        }
    });
    int rc = call();
    done = true;
    stepper.join();
    return rc;
}

// A process of the far side: started in the background, ended at teardown.
struct FarProcess {
    // Above 0 while a process is held, -1 otherwise. One object holds one process, so a second
    // start needs a stop before it.
    pid_t pid = -1;
    void start(const std::string &command)
    {
        pid = fork();
        if (pid == 0) {
            // The child leads a process group of its own. The shell, the namespace runner and the
            // command can then be signalled together without reaching the test itself.
            setpgid(0, 0);
            // The fixture skips the test when ZVK_NETNS_RUN is not set, so getenv does not return
            // null here.
            std::string c = std::string(getenv("ZVK_NETNS_RUN")) + " --far " + command;
            execl("/bin/sh", "sh", "-c", c.c_str(), (char *)nullptr);
            // Reached when the shell cannot be executed. _exit leaves without running the exit
            // handlers and stream flushes that the child copied from the test process.
            _exit(127);
        }
    }
    void stop()
    {
        // With pid at -1 the signal would go to process 1 instead of a group, so the check
        // matters. waitpid reaps the shell, and the reset to -1 lets a test, TearDown and the
        // destructor call stop one after another.
        if (pid > 0) {
            kill(-pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~FarProcess() { stop(); }
};

// Takes the address in network byte order, as the lease record holds it, so no conversion is
// needed before the call.
std::string text(uint32_t address)
{
    char out[INET_ADDRSTRLEN];
    in_addr a;
    a.s_addr = address;
    inet_ntop(AF_INET, &a, out, sizeof out);
    return out;
}
// Returns network byte order, which compares directly with the fields of a DhcpParam. For a
// numeric range the value must go through ntohl first. The text must be a well-formed dotted quad.
uint32_t ip(const char *t)
{
    in_addr a;
    inet_pton(AF_INET, t, &a);
    return a.s_addr;
}

// The client's tasks that exist.
int clientTasks()
{
    // Gives 2 while the client serves and 0 once it has ended. A value of 1 means that one of the
    // two tasks is missing, and the tests wait for either end value.
    return (taskNameToId("tDhcpcStateTask") != -1 ? 1 : 0) + (taskNameToId("tDhcpcReadTask") != -1 ? 1 : 0);
}

// A test starts its server, holds the clock, calls bind and then steps the clock until the client
// or the far side shows what is expected. The results are read from g_policy, from the lease's
// state and from the far side's logs.
class Client : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getenv("ZVK_NETNS_RUN") == nullptr || getenv("ZVK_NETNS_CARD_DEV") == nullptr)
            GTEST_SKIP() << "needs the two namespaces of netns-run --pair";
        platformUp();
        // g_policy is global and outlives the fixture, so counters and switches of the previous
        // test would otherwise be read as results of this one.
        g_policy.clear();
        folder = std::make_unique<RunFolder>("dhcpc-test");
        ASSERT_TRUE(folder->ready());
        dir = folder->path();
        ASSERT_EQ(netDevAttach(getenv("ZVK_NETNS_CARD_DEV"), kMac), 0);
        // The attach alone does not mean that the interface can carry packets. The test waits
        // until umac0 exists and is marked running before a client uses it.
        ASSERT_TRUE(within(5, [] {
            NetIfRecord r;
            return ifunit("umac0", &r) == 0 && (r.flags & IFF_RUNNING_FLAG) != 0;
        }));
        // The start-up's packet-filter devices the client finds (or beside which it makes its own).
        arpDevice = vxwCreateArpBpfDevice("/bpf/arp");
        dhcpDevice = vxwCreateDhcpBpfDevice("/bpf/dhcpc");
        ASSERT_NE(arpDevice, nullptr);
        ASSERT_NE(dhcpDevice, nullptr);
        // Taken after the two devices exist, so their descriptors, if they hold some, belong to
        // the baseline and a later difference comes from the client.
        fdsBefore = openDescriptors();
        heapBefore = memPartFreeBytes();
    }
    void TearDown() override
    {
        // googletest runs TearDown after a skip or a failed SetUp too, hence this check and the
        // null checks below. The shutdown comes first, while the server and the interface it may
        // still need are there.
        if (dhcpcLibInitialised())
            dhcpcShutdown();
        // The far processes write their logs into the folder, so they are ended before the folder
        // is let go.
        scapy.stop();
        tshark.stop();
        dnsmasq.stop();
        if (arpDevice != nullptr)
            vxwDeleteArpBpfDevice(arpDevice);
        if (dhcpDevice != nullptr)
            vxwDeleteDhcpBpfDevice(dhcpDevice);
        netDevDetach();
        folder.reset();
    }
    static int openDescriptors()
    {
        // Looks at descriptors 0 to 399 and counts those with a driver value. One with a higher
        // number would not be seen. The result is meant for comparison with fdsBefore, not as a
        // figure of its own.
        int n = 0;
        for (int fd = 0; fd < 400; fd++)
            n += iosFdDriverValue(fd) != 0 ? 1 : 0;
        return n;
    }
    static size_t memPartFreeBytes() { return 0; }

    void startServer(int leaseSeconds)
    {
        // Port 0 turns dnsmasq's DNS service off, and no-ping spares the probe before an offer.
        // The range .50 to .60, the router .1 and the DNS server .2 are the values the first test
        // expects in the lease record.
        std::string c =
            "dnsmasq --no-daemon --port=0 --interface=far0 --bind-interfaces --dhcp-authoritative --no-ping "
            "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0," +
            std::to_string(leaseSeconds) +
            " --dhcp-option=3,10.77.0.1 --dhcp-option=6,10.77.0.2 --dhcp-leasefile=" + dir +
            "/leases --pid-file=" + dir + "/dnsmasq.pid --log-dhcp --log-facility=" + dir + "/dnsmasq.log";
        dnsmasq.start(c);
        // The lease file serves as the sign that the server is up. A DISCOVER sent earlier would
        // go unanswered and cost the client a time-out.
        ASSERT_TRUE(within(10, [&] { return access((dir + "/leases").c_str(), F_OK) == 0; })) << "dnsmasq started";
    }
    void startCapture()
    {
        // The option -l writes out each packet's line at once, so a test can poll the file during
        // the capture. The option -n keeps the addresses numeric, which the exact comparison of
        // lines relies on.
        tshark.start(
            "tshark -i far0 -l -n -f 'udp port 67 or udp port 68' -T fields -e ip.src -e ip.dst -e "
            "dhcp.option.dhcp > " +
            dir + "/capture.txt 2>" + dir + "/tshark.log");
        // tshark writes this message to stderr, which goes to the log file. On failure the same
        // log is printed as the reason.
        ASSERT_TRUE(within(30, [&] {
            return run("cat " + dir + "/tshark.log").find("Capturing on") != std::string::npos;
        })) << run("cat " + dir + "/tshark.log");
    }
    // The captured DHCP messages: source, destination, type.
    std::vector<std::string> captured() { return lines(dir + "/capture.txt"); }
    // Reads the whole file anew at each call, so a poll sees lines added since the last one. A
    // file that does not exist yet gives an empty list rather than an error.
    static std::vector<std::string> lines(const std::string &path)
    {
        std::vector<std::string> out;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }
    // Compares whole lines. "dhcp request" does not match a longer line that starts with the same
    // words.
    static int count(const std::vector<std::string> &lines, const std::string &line)
    {
        int n = 0;
        for (const std::string &l : lines)
            n += l == line ? 1 : 0;
        return n;
    }

    // The scripted server of scapyServer.py in a mode; its log of what the card sent.
    void startScapy(const std::string &mode)
    {
        std::string log = dir + "/scapy.log";
        scapy.start(std::string("/usr/bin/python3 ") + DHCPC_TESTS + "/scapyServer.py far0 " + log + " " + mode +
                    " 2>" + dir + "/scapy.err");
        // The script writes "ready" into the log that also holds the card's messages. A test that
        // starts a second server removes the log first, or the old "ready" would end this wait at
        // once and the old counts would stay.
        ASSERT_TRUE(within(60, [&] { return count(scapyLog(), "ready") >= 1; })) << run("cat " + dir + "/scapy.err");
    }
    std::vector<std::string> scapyLog() { return lines(dir + "/scapy.log"); }
    int seen(const std::string &line) { return count(scapyLog(), line); }

    // The library and one lease on "umac0", bound asynchronously.
    void *bind()
    {
        // Uses EXPECT because googletest's ASSERT returns no value and this function must return
        // the lease. The caller asserts that the lease is not null.
        EXPECT_EQ(dhcpcLibInit(67, 68, 1, 576, 5, -1, 60), 0) << std::hex << errnoGet();
        dhcpcCacheHookAdd(policyCacheRoutine);
        DhcpcIfData ifData = {"umac", 0};
        void *lease = dhcpcInit(&ifData, 0);
        EXPECT_NE(lease, nullptr) << std::hex << errnoGet();
        if (lease == nullptr)
            return nullptr;
        {
            // The lease is stored under the lock and before dhcpcBind, so that the double knows it
            // when the client's tasks first call the policy. The inner scope releases the lock
            // before policySetOptions runs.
            std::lock_guard<std::mutex> hold(g_policy.lock);
            g_policy.lease = lease;
        }
        policySetOptions(lease);
        // A result of 0 means that the binding has begun, not that a lease is held. The clock must
        // then be stepped until the state is DHCPC_BOUND.
        EXPECT_EQ(dhcpcBind(lease, 0), 0);
        return lease;
    }

    std::unique_ptr<RunFolder> folder;
    std::string dir;
    FarProcess dnsmasq, tshark, scapy;
    void *arpDevice = nullptr, *dhcpDevice = nullptr;
    int fdsBefore = 0;
    size_t heapBefore = 0;
};

// Follows one lease of 120 s through its life: T1 at 60 s is answered by the server, and after
// that the server is gone for T2 at 105 s and the end at 120 s.
TEST_F(Client, ALeaseIsBoundRenewedRebindingAndWithdrawnAtItsEnd)
{
    startServer(120);
    startCapture();
    SteppedClock clock;
    void *lease = bind();
    ASSERT_NE(lease, nullptr);
    ASSERT_GE(clock.until(60, [&] { return dhcpcLeaseState(lease) == DHCPC_BOUND; }), 0)
        << "state " << dhcpcLeaseState(lease) << " warnings " << ::testing::PrintToString(g_policy.journalCopy());
    ASSERT_TRUE(g_policy.haveKept);
    const DhcpParam &p = g_policy.kept;
    // Copied, because p refers to the double's record and a later save may replace what it holds.
    uint32_t address = p.yiaddr;
    EXPECT_EQ(address & htonl(0xFFFFFF00u), ip("10.77.0.0"));
    EXPECT_GE(ntohl(address) & 0xFF, 50u);
    EXPECT_LE(ntohl(address) & 0xFF, 60u);
    EXPECT_EQ(p.value[1], ip("255.255.255.0"));
    ASSERT_EQ(dhcpParamList(&p, 3)->count, 1u);
    EXPECT_EQ(dhcpParamList(&p, 3)->address[0], ip("10.77.0.1"));
    ASSERT_EQ(dhcpParamList(&p, 6)->count, 1u);
    EXPECT_EQ(dhcpParamList(&p, 6)->address[0], ip("10.77.0.2"));
    EXPECT_EQ(p.value[51], 120u);
    EXPECT_EQ(p.value[54], ip("10.77.0.2"));
    EXPECT_TRUE(dhcpcLeaseValid(lease));
    EXPECT_EQ(g_policy.saves, 1);
    EXPECT_GE(g_policy.posts(92), 0);
    // The manager puts the address on the interface.
    run("ip addr add " + text(address) + "/24 dev " + getenv("ZVK_NETNS_CARD_DEV"));

    // T1 (60 s): a unicast REQUEST to the server, answered; BOUND again.
    uint32_t start = g_policy.kept.leaseStart;
    // A renewal leaves the state at BOUND again, so the state alone cannot show that it took
    // place. A save beyond this count can.
    int saves = g_policy.saves;
    // (the server answers in real time: a loaded machine gets until just before T2, 105 s)
    ASSERT_GE(clock.until(
                  95, [&] { return g_policy.saves > saves; }, 0.1),
              0)
        << "renewed";
    EXPECT_EQ(dhcpcLeaseState(lease), DHCPC_BOUND);
    // The new lease starts about when T1 ran out, 60 s after the old one. One second is allowed
    // for rounding.
    EXPECT_GE(g_policy.kept.leaseStart, start + 59);
    ASSERT_TRUE(within(5, [&] { return count(captured(), text(address) + "\t10.77.0.2\t3") == 1; }))
        << ::testing::PrintToString(captured());

    // The server gone: at T2 a broadcast REQUEST from the leased address; at the end the
    // address is withdrawn and the client starts over with a DISCOVER. (The capture may have
    // missed the first DISCOVER: tshark reports it captures a little before it does.)
    const std::string discover = "0.0.0.0\t255.255.255.255\t1";
    // Only growth beyond this count is tested later, since the total depends on whether the first
    // DISCOVER was caught.
    int discovers = count(captured(), discover);
    dnsmasq.stop();
    ASSERT_GE(clock.until(120, [&] { return dhcpcLeaseState(lease) == DHCPC_REBINDING; }), 0);
    ASSERT_TRUE(within(5, [&] { return count(captured(), text(address) + "\t255.255.255.255\t3") >= 1; }))
        << ::testing::PrintToString(captured());
    // Rebinding does not end the lease: between T2 at 105 s and the end at 120 s the address stays
    // in use.
    EXPECT_EQ(g_policy.resets, 0);
    ASSERT_GE(clock.until(60, [&] { return g_policy.resets == 1; }), 0) << "withdrawn at the lease's end";
    // Shows that the withdrawal did not come early: the card's time has reached the start of the
    // lease plus its 120 s.
    EXPECT_LE(g_policy.kept.leaseStart + 120, dhcpTime(nullptr));
    ASSERT_GE(clock.until(15, [&] { return dhcpcLeaseState(lease) == DHCPC_WAIT_OFFER; }), 0);
    ASSERT_TRUE(within(5, [&] { return count(captured(), discover) > discovers; }))
        << ::testing::PrintToString(captured());
}

// The lease of an hour keeps T1, at 1800 s, out of the test's reach, so no renewal mixes with the
// shutdown.
TEST_F(Client, AShutdownReleasesTheLeaseAndLeavesNothingBehind)
{
    startServer(3600);
    SteppedClock clock;
    void *lease = bind();
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(clientTasks(), 2);
    ASSERT_GE(clock.until(60, [&] { return dhcpcLeaseState(lease) == DHCPC_BOUND; }), 0)
        << "state " << dhcpcLeaseState(lease) << " warnings " << ::testing::PrintToString(g_policy.journalCopy());
    std::string mac = "02:5a:56:47:00:01";
    ASSERT_TRUE(within(5, [&] { return run("cat " + dir + "/leases").find(mac) != std::string::npos; }));
    run(std::string("ip addr add ") + text(g_policy.kept.yiaddr) + "/24 dev " + getenv("ZVK_NETNS_CARD_DEV"));
    // The shutdown waits on the card's clock, which is held, so it needs the clock stepped beside
    // it to finish.
    EXPECT_EQ(whileStepping(clock, [] { return dhcpcShutdown(); }), 0);
    EXPECT_FALSE(dhcpcLibInitialised());
    EXPECT_EQ(g_policy.releases, 1);
    // An hour's lease does not run out within these 10 s, so the entry's disappearance shows that
    // the server received the RELEASE.
    ASSERT_TRUE(within(10, [&] { return run("cat " + dir + "/leases").find(mac) == std::string::npos; }))
        << "dnsmasq dropped the lease\n"
        << run("cat " + dir + "/dnsmasq.log");
    EXPECT_TRUE(within(5, [&] { return clientTasks() == 0; })) << "the client's tasks ended";
    EXPECT_EQ(openDescriptors(), fdsBefore);
    EXPECT_EQ(vxwBpfDeviceCount(), 2) << "the start-up's devices stay";
    // Again: the devices and the pipe left from the first run are no obstacle.
    void *again = bind();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(whileStepping(clock, [] { return dhcpcShutdown(); }), 0);
    EXPECT_EQ(openDescriptors(), fdsBefore);
}

// A record the manager refuses ends the lease in the client's own task, which serves on.
TEST_F(Client, ALeaseTheManagerRefusesIsDroppedAndTheClientServesOn)
{
    startServer(3600);
    SteppedClock clock;
    {
        std::lock_guard<std::mutex> hold(g_policy.lock);
        // Set before bind, so that the first record handed over is already refused.
        g_policy.refuseSave = true;
    }
    void *lease = bind();
    ASSERT_NE(lease, nullptr);
    ASSERT_GE(clock.until(60, [&] { return g_policy.refusals == 1; }), 0)
        << ::testing::PrintToString(g_policy.journalCopy());
    EXPECT_EQ(g_policy.saves, 0);
    EXPECT_TRUE(within(5, [&] { return clientTasks() == 2; }));
    {
        std::lock_guard<std::mutex> hold(g_policy.lock);
        g_policy.refuseSave = false;
    }
    DhcpcIfData ifData = {"umac", 0};
    // The client's task frees the slot after its task count drops; under load a little later.
    void *again = nullptr;
    // The condition does the work itself: it tries dhcpcInit until a lease comes back, and the
    // wait ends at that first success, so one lease is made.
    clock.until(10, [&] { return (again = dhcpcInit(&ifData, 0)) != nullptr; });
    ASSERT_NE(again, nullptr) << "the slot is free again";
    {
        std::lock_guard<std::mutex> hold(g_policy.lock);
        // The double still holds the lease that was dropped. It must know the new one before the
        // bind starts.
        g_policy.lease = again;
    }
    policySetOptions(again);
    EXPECT_EQ(dhcpcBind(again, 0), 0);
    ASSERT_GE(clock.until(60, [&] { return dhcpcLeaseState(again) == DHCPC_BOUND; }), 0);
    EXPECT_EQ(whileStepping(clock, [] { return dhcpcShutdown(); }), 0);
    EXPECT_TRUE(within(5, [&] { return clientTasks() == 0; }));
    EXPECT_EQ(openDescriptors(), fdsBefore);
}

// A server that answers requests with a NAK makes the client start over each time. The warning is
// tied to the number of refusals in a row, not to the first.
TEST_F(Client, FourNaksPostNothingTheFifthPostsWarning85)
{
    startScapy("nak");
    SteppedClock clock;
    void *lease = bind();
    ASSERT_NE(lease, nullptr);
    int requestsAt85 = -1;
    ASSERT_GE(clock.until(300,
                          [&] {
                              if (g_policy.posts(85) == 0)
                                  return false;
                              // Recorded inside the condition, at the moment the warning is first
                              // seen. Read after the wait, the count might include a later
                              // REQUEST.
                              requestsAt85 = seen("dhcp request");
                              return true;
                          }),
              0)
        << ::testing::PrintToString(scapyLog());
    EXPECT_EQ(requestsAt85, 5) << "the fifth NAK in a row";
    EXPECT_EQ(g_policy.posts(85), 1);
    EXPECT_EQ(g_policy.saves, 0);
}

TEST_F(Client, AnAddressAnsweredByAnotherMacIsDeclinedAndDiscoveredAgain)
{
    startScapy("conflict");
    SteppedClock clock;
    void *lease = bind();
    ASSERT_NE(lease, nullptr);
    // The text after "decline" is part of the compared line, so this also checks the message that
    // the client puts into its DECLINE.
    ASSERT_GE(clock.until(60, [&] { return seen("dhcp decline IP address (10.77.0.57) is already in use.") == 1; }), 0)
        << ::testing::PrintToString(scapyLog());
    EXPECT_EQ(seen("arp 10.77.0.57"), 1) << "the probe";
    EXPECT_EQ(g_policy.posts(95), 1);
    // The ARP probe comes before the hand-over, so the manager does not learn of an address that
    // another station holds.
    EXPECT_EQ(g_policy.saves, 0) << "nothing handed over";
    int discovers = seen("dhcp discover");
    ASSERT_GE(clock.until(30, [&] { return seen("dhcp discover") > discovers; }), 0) << "a new DISCOVER";
    EXPECT_EQ(g_policy.resets, 0) << "the address in use is not withdrawn";
}

TEST_F(Client, ALeaseOf59SecondsIsRefusedOneOf60Taken)
{
    startScapy("lease 59");
    SteppedClock clock;
    void *lease = bind();
    ASSERT_NE(lease, nullptr);
    // The third DISCOVER shows that two offers have been dealt with. The third offer may still be
    // on its way, hence at least 2 warnings and not 3.
    ASSERT_GE(clock.until(60, [&] { return seen("dhcp discover") >= 3; }), 0);
    EXPECT_GE(g_policy.posts(88), 2);
    EXPECT_EQ(seen("dhcp request"), 0);
    EXPECT_EQ(dhcpcLeaseState(lease), DHCPC_WAIT_OFFER);
    scapy.stop();
    run("rm -f " + dir + "/scapy.log");
    startScapy("lease 60");
    // The same lease goes on without a new bind: its next DISCOVER meets the second server. The
    // limit leaves room for the wait between resends, which has grown by now.
    ASSERT_GE(clock.until(120, [&] { return dhcpcLeaseState(lease) == DHCPC_BOUND; }), 0);
    EXPECT_EQ(g_policy.kept.value[51], 60u);
}

TEST_F(Client, AForceRenewFromTheServerRenewsOnceIn28800Seconds)
{
    startScapy("forcerenew");
    SteppedClock clock;
    void *lease = bind();
    ASSERT_NE(lease, nullptr);
    ASSERT_GE(clock.until(60, [&] { return dhcpcLeaseState(lease) == DHCPC_BOUND; }), 0);
    run(std::string("ip addr add 10.77.0.57/24 dev ") + getenv("ZVK_NETNS_CARD_DEV"));
    auto force = [&](const std::string &name) {
        run("touch " + dir + "/scapy.log.force-" + name);
        ASSERT_TRUE(within(10, [&] { return seen("sent forcerenew " + name.substr(0, name.find('-'))) >= 1; }));
    };
    int requests = seen("dhcp request");
    force("10.77.0.9-1"); // another source, the right server identifier
    // An absence cannot be waited for, so the clock is moved by 4 s to give a wrongly sent REQUEST
    // time to appear.
    clock.until(3, [] { return false; });
    EXPECT_EQ(seen("dhcp request"), requests) << "not from another source";
    EXPECT_EQ(dhcpcLeaseState(lease), DHCPC_BOUND);
    int saves = g_policy.saves;
    force("10.77.0.2-1");
    ASSERT_GE(clock.until(10, [&] { return g_policy.saves > saves; }), 0) << "renewed";
    EXPECT_EQ(seen("dhcp request"), requests + 1);
    EXPECT_EQ(dhcpcLeaseState(lease), DHCPC_BOUND);
    force("10.77.0.2-2");
    clock.until(3, [] { return false; });
    EXPECT_EQ(seen("dhcp request"), requests + 1) << "a second one within 28800 s";
}

// A verify (the manager's reason 2 or 3) that gets no answer: the lease stays in force, unless
// the reason was 3, which withdraws the address.
TEST_F(Client, AnUnansweredVerifyKeepsTheLeaseUnlessItsReasonIs3)
{
    startScapy("lease 3600");
    SteppedClock clock;
    void *lease = bind();
    ASSERT_NE(lease, nullptr);
    ASSERT_GE(clock.until(60, [&] { return dhcpcLeaseState(lease) == DHCPC_BOUND; }), 0);
    scapy.stop();
    run("rm -f " + dir + "/scapy.log");
    startScapy("silent");
    // The order matters: after reason 2 the lease is still bound, which the second pass needs,
    // while reason 3 ends it.
    for (int reason : {2, 3}) {
        dhcpcLeaseVerifyReasonSet(lease, reason);
        ASSERT_EQ(dhcpcVerify(lease), 0);
        ASSERT_GE(clock.until(10, [&] { return dhcpcLeaseState(lease) == DHCPC_VERIFYING; }), 0) << reason;
        // Nothing answers, so the pause per step can be short: up to 200 s of card time pass in a
        // few seconds of real time.
        ASSERT_GE(clock.until(
                      200, [&] { return dhcpcLeaseState(lease) != DHCPC_VERIFYING; }, 0.01),
                  0)
            << reason;
        if (reason == 2) {
            EXPECT_EQ(dhcpcLeaseState(lease), DHCPC_BOUND);
            EXPECT_EQ(g_policy.resets, 0);
            // Checked in the first pass, because the log goes on counting through the second
            // verify.
            EXPECT_TRUE(within(5, [&] { return seen("dhcp request") == 5; })) << "five REQUESTs";
        } else {
            EXPECT_EQ(g_policy.resets, 1) << "withdrawn";
            EXPECT_NE(dhcpcLeaseState(lease), DHCPC_BOUND);
        }
    }
    EXPECT_EQ(seen("dhcp decline"), 0);
}

// A verify asked while the lease is being handed to the manager (a change of the hand-over
// itself, such as the host name its commit sets) is not lost: it follows once the lease is in.
TEST_F(Client, AVerifyAskedDuringTheHandOverFollowsIt)
{
    startServer(3600);
    SteppedClock clock;
    {
        std::lock_guard<std::mutex> hold(g_policy.lock);
        g_policy.verifyAtSave = true;
    }
    void *lease = bind();
    ASSERT_NE(lease, nullptr);
    ASSERT_GE(clock.until(60, [&] { return g_policy.saves >= 1; }), 0)
        << ::testing::PrintToString(g_policy.journalCopy());
    EXPECT_EQ(g_policy.verifyAnswer, 0) << "refused during the hand-over";
    // Kept aside because the next save writes the record anew.
    uint32_t address = g_policy.kept.yiaddr;
    // T1 of this lease lies at 1800 s, far beyond the 30 s waited, so the second save comes from
    // the verify and not from a renewal.
    ASSERT_GE(clock.until(30, [&] { return g_policy.saves >= 2; }), 0) << "no verify followed the lease";
    EXPECT_EQ(g_policy.kept.yiaddr, address) << "the verify brought back the same lease";
    EXPECT_EQ(dhcpcLeaseState(lease), DHCPC_BOUND);
    EXPECT_TRUE(dhcpcLeaseValid(lease));
}

// Another message type while verifying is a bad reply, not a reason to decline.
TEST_F(Client, AnOfferWhileVerifyingIsABadReplyNotADecline)
{
    startScapy("wrongtype");
    SteppedClock clock;
    void *lease = bind();
    ASSERT_NE(lease, nullptr);
    ASSERT_GE(clock.until(60, [&] { return dhcpcLeaseState(lease) == DHCPC_BOUND; }), 0);
    // The count before the verify, so that a bad reply during the binding is not taken for the one
    // expected here.
    int bad = g_policy.posts(87);
    ASSERT_EQ(dhcpcVerify(lease), 0);
    ASSERT_GE(clock.until(10, [&] { return g_policy.posts(87) > bad; }), 0) << ::testing::PrintToString(scapyLog());
    // The client drops the OFFER and keeps waiting for a proper answer to its verify.
    EXPECT_EQ(dhcpcLeaseState(lease), DHCPC_VERIFYING);
    EXPECT_EQ(seen("dhcp decline"), 0);
    EXPECT_EQ(g_policy.posts(95), 0);
}

TEST_F(Client, WithoutAServerDiscoversAreResentForEverWithWarning92)
{
    startScapy("silent");
    SteppedClock clock;
    void *lease = bind();
    ASSERT_NE(lease, nullptr);
    // The card's time of every warning 92 (one per time-out).
    std::vector<uint32_t> at;
    // The eight waits add up to 1108 s, and the first time-out comes on top, so 1200 s suffice.
    // The pause of 5 ms keeps so many steps short in real time.
    clock.until(
        1200,
        [&] {
            int n = g_policy.posts(92);
            // Adds one time stamp for each new warning. If two arrive between polls, both get the
            // same time, so the counts still agree.
            while ((int)at.size() < n)
                at.push_back(dhcpTime(nullptr));
            return at.size() >= 9;
        },
        0.005);
    ASSERT_EQ(at.size(), 9u);
    // The wait doubles up to 256 s and then stays near 300 s instead of going to 512. For a wait
    // of 300 the bounds below are 298 and 375, which a doubled wait would break.
    const uint32_t waits[] = {8, 16, 32, 64, 128, 256, 300, 304};
    for (size_t i = 0; i + 1 < at.size(); i++) {
        EXPECT_GE(at[i + 1] - at[i], waits[i] - 2) << i; // t - 1 + (0 or 1), seen within a step
        // The state task may lag some steps under load: a quarter of the wait (8 s at least)
        // still tells a capped wait from a doubled one.
        EXPECT_LE(at[i + 1] - at[i], waits[i] + std::max<uint32_t>(8, waits[i] / 4)) << i;
    }
    EXPECT_EQ(dhcpcLeaseState(lease), DHCPC_WAIT_OFFER);
    // The first DISCOVER and one resend after each of the nine time-outs make ten.
    ASSERT_TRUE(within(5, [&] { return seen("dhcp discover") == 10; })) << ::testing::PrintToString(scapyLog());
}

} // namespace
