// Dynamic DNS against named (bind9) on the far side of the veth of netns-run --pair: the card
// is 10.77.0.5 on "card0"; named on 10.77.0.2 takes updates from 10.77.0.0/24, a second named
// on 10.77.0.4 refuses them, nothing answers on 10.77.0.3, and 10.77.0.6 forges answers. A
// packet socket on card0 (ddnsCapture.py) sees the card's updates; dig reads the zones. The
// card's clock is held where its timer counts.
#include <arpa/inet.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "commandRunner.h"
#include "ddnsLib.h"
#include "dmKeys01.h"
#include "dmLib.h"
#include "runFolder.h"
#include "steppedClock.h"

namespace {

uint32_t ip(const char *t) { return inet_addr(t); }

std::string run(const std::string &command) { return commandRun(command).text; }
// Runs the command in the far namespace. The environment variable must be set, because building a
// std::string from a null pointer is undefined; the suite's setup checks it before its first call.
std::string far(const std::string &command) { return run(std::string(getenv("ZVK_NETNS_RUN")) + " --far " + command); }
// With +short dig prints the bare record data, one record a line, so the tests compare with a
// trailing newline and take empty text as no record. One try of one second keeps the polling loops
// moving.
std::string dig(const std::string &args) { return far("dig +short +time=1 +tries=1 @10.77.0.2 " + args); }

// Polls about every 100 ms in real time, so it also serves while a test holds the card's clock.
// Only the pauses count towards ms: a condition that runs dig can stretch the wait well past it.
// The condition gets a last check after the final pause.
bool within(long ms, const std::function<bool()> &cond)
{
    for (long waited = 0; waited < ms; waited += 100) {
        if (cond())
            return true;
        realPause(100000);
    }
    return cond();
}

// The card's updates as they leave card0 (ddnsCapture.py): destination and DNS ID.
struct Sent {
    uint32_t to;
    uint16_t id;
};
// Reads the capture file anew on each call, so a result is a snapshot of what has been written so
// far. Marks hold, for each watched address, how many updates to pass over; the file itself is
// left alone, since the script is still writing to it.
class Capture {
public:
    bool start(const std::string &dev, const std::string &file)
    {
        path = file;
        // The shell puts the script in the background and saves its process number from $!, which
        // stop() reads back.
        run("python3 " DDNS_TESTS "/ddnsCapture.py " + dev + " " + file + " >/dev/null 2>&1 & echo $! > " + file +
            ".pid");
        // The first line in the file is the sign that the script is running; start() fails when
        // none comes within 10 seconds.
        return within(10000, [&] { return count() > 0; });
    }
    void stop() { run("kill $(cat " + path + ".pid)"); }
    std::vector<Sent> to(const char *address)
    {
        std::vector<Sent> out;
        std::ifstream f(path);
        std::string where;
        unsigned id;
        while (f >> where >> id)
            if (ip(where.c_str()) == ip(address))
                out.push_back({ip(where.c_str()), (uint16_t)id});
        // The min keeps the start of the range inside the vector if fewer updates are read than
        // the mark says.
        return std::vector<Sent>(out.begin() + std::min(out.size(), skipped(address)), out.end());
    }
    size_t count()
    {
        std::ifstream f(path);
        size_t n = 0;
        std::string line;
        while (std::getline(f, line))
            n++;
        return n;
    }
    // What was seen so far is left out from here on.
    void clear()
    {
        marks.clear();
        for (const char *a : {"10.77.0.2", "10.77.0.3", "10.77.0.4"}) {
            size_t before = 0;
            std::ifstream f(path);
            std::string where;
            unsigned id;
            while (f >> where >> id)
                before += ip(where.c_str()) == ip(a) ? 1 : 0;
            marks.push_back({ip(a), before});
        }
    }

private:
    size_t skipped(const char *address)
    {
        for (const auto &m : marks)
            if (m.first == ip(address))
                return m.second;
        // Without a mark nothing is skipped, so before the first clear() every update to the
        // address is returned.
        return 0;
    }
    std::string path;
    std::vector<std::pair<uint32_t, size_t>> marks;
};

Capture g_capture;
std::vector<pid_t> g_named;
RunFolder *g_folder;

// The zones start with no printer name and no PTR record, so whatever the tests find there was put
// in by an update.
void zoneFiles(const std::string &dir)
{
    std::ofstream(dir + "/fwd.zone") << "$TTL 60\n@ IN SOA ns.example.com. admin.example.com. 1 60 60 600 60\n"
                                        "@ IN NS ns.example.com.\nns IN A 10.77.0.2\n";
    std::ofstream(dir + "/rev.zone") << "$TTL 60\n@ IN SOA ns.example.com. admin.example.com. 1 60 60 600 60\n"
                                        "@ IN NS ns.example.com.\n";
}

// Writes the zones and the configuration before the fork, so that the child finds them complete.
// The allow text goes into allow-update of both zones and limits updates, not queries.
void named(const std::string &dir, const char *address, const char *allow)
{
    run("mkdir -p " + dir);
    zoneFiles(dir);
    std::ofstream(dir + "/named.conf")
        << "options { directory \"" << dir << "\"; listen-on port 53 { " << address
        << "; }; listen-on-v6 { none; }; pid-file none; recursion no; session-keyfile none;\n"
           "  managed-keys-directory \""
        << dir << "\"; dnssec-validation no; };\n"
        << "zone \"example.com\" { type master; file \"fwd.zone\"; allow-update { " << allow << "; }; };\n"
        << "zone \"0.77.10.in-addr.arpa\" { type master; file \"rev.zone\"; allow-update { " << allow << "; }; };\n";
    pid_t p = fork();
    if (p == 0) {
        // The child leads a process group of its own, so the teardown can signal the shell and
        // what it started in one go with kill(-p).
        setpgid(0, 0);
        std::string c = std::string(getenv("ZVK_NETNS_RUN")) + " --far named -g -n 1 -c " + dir + "/named.conf > " +
                        dir + "/log 2>&1";
        execl("/bin/sh", "sh", "-c", c.c_str(), (char *)nullptr);
        // Reached only when execl fails; _exit leaves without running the parent's exit handlers
        // or flushing its copied streams.
        _exit(127);
    }
    g_named.push_back(p);
}

class DdnsNamed : public testing::Test {
protected:
    // The order matters: addresses first, since the servers listen on them, then both servers
    // until they answer, then the capture, and only then the card, so that its first update is
    // already seen.
    static void SetUpTestSuite()
    {
        if (getenv("ZVK_NETNS_RUN") == nullptr || getenv("ZVK_NETNS_CARD_DEV") == nullptr)
            GTEST_SKIP() << "needs the two namespaces of netns-run --pair";
        ASSERT_TRUE(commandRunnerStart());
        std::string dev = getenv("ZVK_NETNS_CARD_DEV");
        run("ip addr add 10.77.0.5/24 dev " + dev);
        far("ip addr add 10.77.0.3/24 dev far0");
        far("ip addr add 10.77.0.4/24 dev far0");
        far("ip addr add 10.77.0.6/24 dev far0");
        static RunFolder folder("ddns-named");
        ASSERT_TRUE(folder.ready());
        g_folder = &folder;
        named(folder / "taking", "10.77.0.2", "10.77.0.0/24");
        named(folder / "refusing", "10.77.0.4", "none");
        // Getting the A record from the zone file shows that the server has loaded the zone, not
        // merely opened its port.
        ASSERT_TRUE(within(10000, [] {
            return far("dig +short +time=1 +tries=1 @10.77.0.2 ns.example.com A") == "10.77.0.2\n";
        })) << "named did not start";
        // This server refuses updates but answers queries, so a NOERROR status is enough. The
        // query leaves out +short because that would hide the status.
        ASSERT_TRUE(within(10000, [] {
            return far("dig +time=1 +tries=1 @10.77.0.4 ns.example.com A").find("NOERROR") != std::string::npos;
        }));
        ASSERT_TRUE(g_capture.start(dev, folder / "sent.txt")) << "the capture did not start";
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications, {.constructors = true}));
        // Static, so that the pointers handed to the dmCreate calls stay valid after this function
        // returns.
        static uint32_t enable, address, mask, primary, secondary, state, method;
        static char host[33], domain[258], file[65];
        ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigDdnsUpdate, dmGetDefault, dmSetDefault, nullptr, 1, &enable, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigTCPIPState, dmGetDefault, dmSetDefault, nullptr, 0, &state, 1), 0);
        ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigMethod, dmGetDefault, dmSetDefault, nullptr, 16, &method, 1), 0);
        ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, nullptr, ip("10.77.0.5"), &address, 1),
                  0);
        ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigSubnetMask, dmGetDefault, dmSetDefault, nullptr, ip("255.255.255.0"),
                                 &mask, 1),
                  0);
        ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigDNSNameServerId, dmGetDefault, dmSetDefault, nullptr, ip("10.77.0.2"),
                                 &primary, 1),
                  0);
        // No secondary server at first: the first test must succeed with the primary alone.
        ASSERT_EQ(
            dmCreateIpAddr(mirlKeyTcpConfigDNSNameServerIdSec, dmGetDefault, dmSetDefault, nullptr, 0, &secondary, 1),
            0);
        ASSERT_EQ(dmCreateString(mirlKeyTcpConfigSysName, dmGetDefault, dmSetDefault, nullptr, "printer1", 33, host, 1),
                  0);
        ASSERT_EQ(dmCreateString(mirlKeyTcpConfigDomainName, dmGetDefault, dmSetDefault, nullptr, "example.com", 258,
                                 domain, 1),
                  0);
        ASSERT_EQ(dmCreateString(mirlKeyTcpConfigTFTPFileName, dmGetDefault, dmSetDefault, nullptr, "", 65, file, 1),
                  0);
        ASSERT_EQ(AppDdnsStart(), 0);
        // The state was created as 0 and changes to 1 only after AppDdnsStart, so the change comes
        // when the service has been started.
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
    }
    static void TearDownTestSuite()
    {
        g_capture.stop();
        for (pid_t p : g_named) {
            // The negative number signals the whole group; waitpid then reaps the shell, the
            // direct child.
            kill(-p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
    }
    void SetUp() override
    {
        if (getenv("ZVK_NETNS_RUN") == nullptr)
            GTEST_SKIP();
    }
};

TEST_F(DdnsNamed, RegistersAndRegistersAgainOnANewName)
{
    EXPECT_TRUE(within(10000, [] { return dig("printer1.example.com A") == "10.77.0.5\n"; }))
        << dig("printer1.example.com A");
    EXPECT_TRUE(within(5000, [] { return dig("-x 10.77.0.5") == "printer1.example.com.\n"; })) << dig("-x 10.77.0.5");
    // Changing the host name alone must bring a new registration, with no restart of the card.
    ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, "printer2", 0), 0);
    EXPECT_TRUE(within(10000, [] { return dig("printer2.example.com A") == "10.77.0.5\n"; }));
    // Nothing is removed: the reverse record of the old name stays beside the new one.
    EXPECT_TRUE(within(5000, [] { return dig("-x 10.77.0.5").find("printer2.example.com.") != std::string::npos; }));
    EXPECT_NE(dig("-x 10.77.0.5").find("printer1.example.com."), std::string::npos);
    // A registration is two updates, A and PTR, so two names give at least four.
    EXPECT_GE(g_capture.to("10.77.0.2").size(), 4u) << g_capture.count();
}

// With the clock held, time passes for the card only inside stepUntil, so the spacing of the tries
// can be measured. The pair caused by the server change is waited for and cleared first; the
// counts 2, 4 and 6 then belong to printer3 alone.
TEST_F(DdnsNamed, SilentPrimaryThenTheSecondary)
{
    HeldClock held;
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDNSNameServerIdSec, ip("10.77.0.2"), 0), 0);
    g_capture.clear();
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDNSNameServerId, ip("10.77.0.3"), 0), 0);
    ASSERT_TRUE(within(5000, [] { return g_capture.to("10.77.0.3").size() >= 2; }));
    g_capture.clear();
    ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, "printer3", 0), 0);
    // Each try is the two updates; three tries 10 s apart to the primary, then the secondary.
    EXPECT_GE(stepUntil([] { return g_capture.to("10.77.0.3").size() >= 2; }, 2000), 0);
    long second = stepUntil([] { return g_capture.to("10.77.0.3").size() >= 4; }, 30000, 100, 5);
    // 9900 leaves 100 ms of slack below the 10-second timer.
    EXPECT_GE(second, 9900);
    long third = stepUntil([] { return g_capture.to("10.77.0.3").size() >= 6; }, 30000, 100, 5);
    EXPECT_GE(third, 9900);
    // Checked after the third try and before the next timeout: nothing may reach the secondary
    // until the primary has had all its tries.
    EXPECT_TRUE(g_capture.to("10.77.0.2").empty());
    long moved = stepUntil([] { return g_capture.to("10.77.0.2").size() >= 2; }, 30000, 100, 5);
    EXPECT_GE(moved, 9900);
    // Exactly three tries of two updates: the timeout that moves on to the secondary sends nothing
    // more to the primary.
    EXPECT_EQ(g_capture.to("10.77.0.3").size(), 6u);
    EXPECT_TRUE(within(10000, [] { return dig("printer3.example.com A") == "10.77.0.5\n"; }));
}

TEST_F(DdnsNamed, ErrorAnswerMovesToTheSecondaryAtOnce)
{
    HeldClock held; // no retransmission: only the answer moves the card on
    g_capture.clear();
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDNSNameServerIdSec, ip("10.77.0.2"), 0), 0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDNSNameServerId, ip("10.77.0.4"), 0), 0);
    ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, "printer4", 0), 0);
    EXPECT_TRUE(within(10000, [] { return dig("printer4.example.com A") == "10.77.0.5\n"; }));
    EXPECT_GE(g_capture.to("10.77.0.4").size(), 2u);
}

TEST_F(DdnsNamed, ForgedAnswerFromAnotherAddressChangesNothing)
{
    HeldClock held;
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDNSNameServerIdSec, ip("10.77.0.2"), 0), 0);
    g_capture.clear();
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDNSNameServerId, ip("10.77.0.3"), 0), 0);
    ASSERT_TRUE(within(5000, [] { return g_capture.to("10.77.0.3").size() >= 2; }));
    g_capture.clear();
    ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, "printer5", 0), 0);
    ASSERT_TRUE(within(5000, [] { return g_capture.to("10.77.0.3").size() >= 2; }));
    // The IDs of the updates now waiting for an answer. Using the real ones leaves the sender's
    // address as the one thing wrong with the answers.
    std::vector<Sent> ids = g_capture.to("10.77.0.3");
    // REFUSED answers with both IDs, from port 53 of 10.77.0.6: were they taken, the card would
    // move to the secondary at once.
    std::string forge = *g_folder / "forge.py";
    {
        std::ofstream f(forge);
        f << "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\ns.bind((\"10.77.0.6\", 53))\n";
        // The ID goes high byte first, so 0x1234 is written as 18, 52. 0xA8, 0x05 marks a response
        // to an UPDATE with code 5, REFUSED.
        for (const Sent &s : ids)
            f << "s.sendto(bytes([" << (s.id >> 8) << ", " << (s.id & 0xFF)
              << ", 0xA8, 0x05, 0, 1, 0, 0, 0, 0, 0, 0]), (\"10.77.0.5\", 53))\n";
    }
    far("python3 " + forge);
    // The sequence goes on at the primary: taken, the answers would have moved it on.
    EXPECT_GE(stepUntil([] { return g_capture.to("10.77.0.3").size() >= 4; }, 30000, 100, 5), 9900);
    EXPECT_TRUE(g_capture.to("10.77.0.2").empty()) << "a forged answer moved the card";
    // The primary in this test is silent and the secondary was never asked, so the name must be
    // missing from the zone.
    EXPECT_EQ(dig("printer5.example.com A"), "");
}

} // namespace
