// DHCPINFORM under a manual address ("statelessv4"), on a veth end of netns-run --pair as
// "umac0": the first INFORM 10 to 59 s after the stack is up (the card's clock held and
// stepped), answers with another transaction id ignored (each restarts the back-off at 2 s),
// the right one's DNS server and domain stored and no further INFORM.
#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dhcpPolicyInternal.h"
#include "dmKeys01.h"
#include "dmLib.h"
#include "netLib.h"
#include "netcfgTestSupport.h"

namespace {

const uint8_t kMac[6] = {0x02, 0x5A, 0x56, 0x11, 0x22, 0x33};

// INFORMs the far side logged: one line each.
std::vector<std::string> informs(const std::string &log)
{
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            lines.push_back(l.substr(0, l.find(' ')));
    return lines;
}

TEST(Stateless, AnInformAfterTheWaitWrongIdsIgnoredTheAnswerStored)
{
    if (getenv("ZVK_NETNS_RUN") == nullptr || getenv("ZVK_NETNS_CARD_DEV") == nullptr)
        GTEST_SKIP() << "needs the two namespaces of netns-run --pair";
    netcfgUp(true);
    const std::string dev = getenv("ZVK_NETNS_CARD_DEV");
    const std::string log = "/tmp/inform-" + std::to_string(getpid()) + ".log";
    unlink(log.c_str());
    ASSERT_EQ(netDevAttach(dev.c_str(), kMac), 0);
    char name[] = "umac0", address[] = "10.77.0.10";
    ASSERT_EQ(ifAddrSet(name, address), 0);
    ASSERT_EQ(ifMaskSet(name, (int)0xFFFFFF00), 0);
    ASSERT_EQ(system(("ip route replace default via 10.77.0.2 dev " + dev).c_str()), 0);

    struct Server {
        pid_t pid = -1;
        ~Server()
        {
            if (pid > 0) {
                kill(-pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    } far;
    pid_t server = fork();
    if (server == 0) {
        setpgid(0, 0);
        freopen("/dev/null", "w", stdout);
        execlp(getenv("ZVK_NETNS_RUN"), getenv("ZVK_NETNS_RUN"), "--far", "python3", DHCP_TESTS "/informServer.py",
               log.c_str(), "2", (char *)nullptr);
        _exit(127);
    }
    far.pid = server;
    ASSERT_TRUE(within(10, [&] {
        return system((std::string(getenv("ZVK_NETNS_RUN")) + " --far sh -c 'ss -lun | grep -q \":67 \"'").c_str()) ==
               0;
    })) << "the INFORM server is listening";

    SteppedClock clock;
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ip("10.77.0.10"), 0), 0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDNSNameServerId, 0, 0), 0);
    ASSERT_GE(dmSetString(mirlKeyTcpConfigDomainName, "", 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigMethod, TCP_METHOD_MANUAL, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigCurMethod, TCP_METHOD_MANUAL, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigFirstApplyPending, 0, 0), 0); // the manual address is applied
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigStatelessDhcpv4, 1, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 0, 0), 0);
    vantor_dhcpv4Init(); // the service registration needs the security services; the task starts
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0); // the stack is up: now

    // Steps of one second; the second at which each INFORM was seen. Once the third is seen,
    // steps of ten seconds look for a fourth: a retry of the back-off would be due within one
    // or two of them.
    std::vector<int> at;
    for (int s = 1; s <= 160 && at.size() < 4; s += at.size() < 3 ? 1 : 10) {
        clock.step(at.size() < 3 ? 1 : 10);
        size_t before = at.size();
        within(0.3, [&] { return informs(log).size() > before; });
        while (informs(log).size() > at.size())
            at.push_back(s);
        // The third answer reaches the card after the INFORM: it is handled (the socket
        // closed) before a larger step could pass the back-off of a retry.
        if (before < 3 && at.size() >= 3)
            within(5, [] { return tcpDhcpStatelessOpen() == 0; });
    }
    ASSERT_EQ(at.size(), 3u) << "two answers ignored, the third stored, no fourth INFORM";
    EXPECT_GE(at[0], 10);
    EXPECT_LE(at[0], 60);
    // A wrong answer restarts the back-off at 2 s: the next INFORM after 4 s, not 8 s (an
    // INFORM the far side logs late under load is counted a step or two after its second).
    EXPECT_LE(at[1] - at[0], 6);
    EXPECT_LE(at[2] - at[1], 6);
    auto ids = informs(log);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_TRUE(within(5, [] { return addr(mirlKeyTcpConfigDNSNameServerId) == ip("10.77.0.53"); }));
    char domain[64] = {};
    dmGetString(mirlKeyTcpConfigDomainName, domain, sizeof domain, 0);
    EXPECT_STREQ(domain, "lab.test");
    EXPECT_EQ(addr(mirlKeyTcpConfigIP), ip("10.77.0.10")) << "the address stays the one set by hand";
    EXPECT_EQ(tcpDhcpStatelessOpen(), 0) << "the socket is closed once an answer is stored";
    unlink(log.c_str());
    netDevDetach();
}

} // namespace
