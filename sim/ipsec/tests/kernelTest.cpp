// The toolkit's rules in the kernel of the card's namespace, with a real peer on the far side
// of a veth pair (tools/netns-run --pair): firewall rules that pass one port and drop the
// rest, manual-key ESP carrying TCP both ways, a refused batch that leaves the rules in force.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ipsecToolkit.h"

namespace {

// Gives back what the shell command writes to stdout, read until the pipe closes. The exit status
// is dropped, so callers judge success by the text, and a popen failure looks like a command that
// printed nothing. Messages on stderr appear only if the command redirects them.
std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    pclose(p);
    return out;
}

// The command is wrapped in single quotes, so it may hold double quotes but no single quote. The
// trailing 2>&1 brings error messages back with the output. Without ZVK_NETNS_RUN the line starts
// with false, so nothing runs and the result is empty.
std::string far(const std::string &command)
{
    const char *netns = getenv("ZVK_NETNS_RUN");
    return run(std::string(netns != nullptr ? netns : "false") + " --far sh -c '" + command + "' 2>&1");
}

// Listens on every IPv4 address, loopback included, and returns -1 if the port cannot be taken.
// The kernel completes handshakes from the backlog, so a probe connects without an accept here.
int listenOn(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Two tests take port 80 one after the other; connections left in TIME_WAIT by the first would
    // otherwise make the second bind fail.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (bind(s, (sockaddr *)&a, sizeof a) != 0 || listen(s, 8) != 0) {
        close(s);
        return -1;
    }
    return s;
}

SshIpAddrStruct addr(const char *t)
{
    SshIpAddrStruct a;
    EXPECT_TRUE(ssh_ipaddr_parse(&a, t)) << t;
    return a;
}

// A rule on card0 between the two sides, with protocol and the local port range.
uint32_t rule(SshPm pm, uint32_t precedence, uint32_t flags, bool inbound, SshPmTunnel tunnel, uint8_t proto,
              uint16_t localLow, uint16_t localHigh, bool selectors = true)
{
    // The tunnel takes the first slot for inbound traffic and the second for outbound. A null
    // tunnel leaves both empty, for a plain firewall rule.
    SshPmRule r =
        ssh_pm_rule_create(pm, precedence, flags, inbound ? tunnel : nullptr, inbound ? nullptr : tunnel, nullptr);
    // Without selectors the protocol and port arguments go unused and the rule is bound by its
    // device alone, as the drop rules need.
    if (selectors) {
        SshIpAddrStruct local = addr("10.77.0.1"), rs = addr("10.77.0.0"), re = addr("10.77.0.255");
        SshIkev2Ts l = ssh_ikev2_ts_allocate(pm), m = ssh_ikev2_ts_allocate(pm);
        EXPECT_TRUE(ssh_ikev2_ts_item_add(l, proto, &local, &local, localLow, localHigh));
        EXPECT_TRUE(ssh_ikev2_ts_item_add(m, proto, &rs, &re, 0, 0xFFFF));
        // Slot 0 is the source and slot 1 the destination, so the card's address and ports move
        // with the direction: local port 443 is the destination port inbound and the source port
        // outbound.
        EXPECT_TRUE(ssh_pm_rule_set_ts(r, inbound ? 1 : 0, l));
        EXPECT_TRUE(ssh_pm_rule_set_ts(r, inbound ? 0 : 1, m));
        ssh_ikev2_ts_free(pm, l);
        ssh_ikev2_ts_free(pm, m);
    }
    EXPECT_TRUE(ssh_pm_rule_set_ifname(r, "card0"));
    ssh_pm_rule_set_local_stack(r, inbound ? 1 : 0);
    return ssh_pm_rule_add(pm, r);
}

// Tries a bare TCP connect from the far side, waiting at most a second. A port nobody listens on
// gives false just as a dropped packet does, so a test keeps a listener open for false to mean
// dropped.
bool reachable(uint16_t port)
{
    return far("nc -z -w 1 10.77.0.1 " + std::to_string(port) + " && echo open").find("open") != std::string::npos;
}

class Kernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getenv("ZVK_NETNS_FAR_PID") == nullptr)
            GTEST_SKIP() << "runs on a veth pair (tools/netns-run --pair)";
        // The address stays on the device between tests, so adding it again fails; that message is
        // discarded.
        run("ip addr add 10.77.0.1/24 dev card0 2>/dev/null; ip link set card0 up");
        ssh_pm_create("/ipsec", nullptr, nullptr, nullptr);
        pm = ssh_pm_current();
        ASSERT_NE(pm, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when pm is still null.
        if (pm != nullptr)
            ssh_pm_destroy(pm, nullptr, nullptr);
        run("ip xfrm policy flush; ip xfrm state flush");
        // The ESP test adds SAs and policies on the far side that the card's manager does not
        // hold. Left there, the far policies would demand ESP for the next test's plain probes.
        far("ip xfrm policy flush; ip xfrm state flush");
    }
    // Tells a refused commit by the manager's running count of failed ones. The count is
    // remembered, so each commit is judged alone: a refusal takes it from 0 to 1 and gives false,
    // and a good commit after that still reads 1 and gives true.
    bool commit()
    {
        ssh_pm_commit(pm, nullptr, nullptr);
        SshPmInspection i;
        ssh_pm_inspect(pm, &i);
        bool ok = i.failedCommits == failures;
        failures = i.failedCommits;
        return ok;
    }
    SshPm pm = nullptr;
    uint32_t failures = 0;
};

TEST_F(Kernel, FirewallPassesOnlyTheAllowedPort)
{
    int s443 = listenOn(443), s80 = listenOn(80);
    ASSERT_GE(s443, 0);
    ASSERT_GE(s80, 0);
    EXPECT_TRUE(reachable(80)) << "open before any rule";
    // Flags without SSH_PM_RULE_PASS make a drop rule. The low precedences 1 and 2 put these
    // beneath 515 and 516, and port 443 needs a pass rule each way because the replies leave
    // through the outbound one.
    rule(pm, 1, 0, true, nullptr, 0, 0, 0xFFFF, false);
    rule(pm, 2, 0, false, nullptr, 0, 0, 0xFFFF, false);
    rule(pm, 515, SSH_PM_RULE_PASS, false, nullptr, 6, 443, 443);
    rule(pm, 516, SSH_PM_RULE_PASS, true, nullptr, 6, 443, 443);
    ASSERT_TRUE(commit());
    SshPmInspection i;
    ASSERT_EQ(ssh_pm_inspect(pm, &i), 0);
    EXPECT_EQ(i.kernel, 1);
    EXPECT_EQ(i.rules, 4u);
    std::string policies = run("ip xfrm policy");
    EXPECT_NE(policies.find("dport 443"), std::string::npos) << policies;
    EXPECT_NE(policies.find("action block"), std::string::npos) << policies;
    EXPECT_EQ(policies.find("0.0.0.0/1"), std::string::npos) << "the gate is gone after the commit";
    EXPECT_TRUE(reachable(443));
    EXPECT_FALSE(reachable(80));
    // Loopback stays open: the rules are bound to the card's device.
    EXPECT_NE(run("nc -z -w 1 127.0.0.1 80 && echo open").find("open"), std::string::npos);
    SshPmInspectRule rules[8];
    // Rules are listed from the highest precedence down: 516, 515, 2, 1. So rules[3] is the
    // inbound drop, which names no addresses and takes one policy for IPv4 and one for IPv6.
    ASSERT_EQ(ssh_pm_inspect_rules(pm, rules, 8), 4);
    EXPECT_EQ(rules[0].precedence, 516u);
    EXPECT_EQ(rules[0].action, SSH_PM_INSPECT_PASS);
    EXPECT_EQ(rules[3].action, SSH_PM_INSPECT_DROP);
    EXPECT_EQ(rules[3].kernelPolicies, 2u) << "both families";
    close(s443);
    close(s80);
}

TEST_F(Kernel, RefusedBatchLeavesTheRulesInForce)
{
    int s80 = listenOn(80);
    uint32_t drop = rule(pm, 1, 0, true, nullptr, 0, 0, 0xFFFF, false);
    ASSERT_TRUE(commit());
    std::string before = run("ip xfrm policy");
    EXPECT_FALSE(reachable(80));
    // The delete shares a batch with the bad rule below, so the refusal must undo it too: one rule
    // still counts and port 80 stays shut.
    ssh_pm_rule_delete(pm, drop);
    // A kernel selector holds a port and a mask, so one covers an aligned power-of-two block such
    // as 1024-2047; 1000-3000 would take ten of them.
    rule(pm, 600, SSH_PM_RULE_PASS, true, nullptr, 6, 1000, 3000); // wider than the kernel's selectors take
    EXPECT_FALSE(commit());
    EXPECT_EQ(run("ip xfrm policy"), before);
    SshPmInspection i;
    ssh_pm_inspect(pm, &i);
    EXPECT_EQ(i.rules, 1u);
    EXPECT_FALSE(reachable(80));
    EXPECT_EQ(ssh_pm_batch_open(pm), 0);
    close(s80);
}

TEST_F(Kernel, ManualEspCarriesTcpBothWays)
{
    const std::string encIn = "0123456789abcdef", intIn = "ABCDEFGHIJKLMNOPQRST";
    const std::string encOut = "fedcba9876543210", intOut = "TSRQPONMLKJIHGFEDCBA";
    SshPmTunnel t = ssh_pm_tunnel_create(pm, 0x20 | 0x800 | 0x40000, 0x2025, "manual");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(ssh_pm_tunnel_set_algorithm_properties(t, 0x20 | SSH_PM_ALG_IPSEC_SA, 128, 128, 128));
    // Order matters: inbound cipher and integrity keys, then the outbound pair, 16 + 20 + 16 + 20
    // = 72 bytes. All four differ, so a swap of direction breaks the exchange with the far side.
    std::string keys = encIn + intIn + encOut + intOut;
    ASSERT_TRUE(
        ssh_pm_tunnel_set_manual(t, 0x1001, 0x1002, 0, 0, 0, 0, 1, (const unsigned char *)keys.data(), keys.size()));
    ASSERT_TRUE(ssh_pm_tunnel_add_peer(t, "10.77.0.2"));
    ASSERT_TRUE(ssh_pm_tunnel_add_local_ip(t, "10.77.0.1", 0));
    uint32_t out = rule(pm, 700, SSH_PM_RULE_PASS, false, t, 0, 0, 0xFFFF);
    uint32_t in = rule(pm, 701, SSH_PM_RULE_PASS, true, t, 0, 0, 0xFFFF);
    // The handle is given up only once both rules name the tunnel; the commit below still installs
    // its SAs.
    ssh_pm_tunnel_destroy(pm, t);
    int server = listenOn(5000);
    ASSERT_GE(server, 0);
    ASSERT_TRUE(commit());
    SshPmInspection i;
    ASSERT_EQ(ssh_pm_inspect(pm, &i), 0);
    std::string policies = run("ip xfrm policy");
    EXPECT_NE(policies.find("proto esp reqid"), std::string::npos) << policies;
    if (!i.kernelEsp) {
        // A kernel without ESP: the protected traffic is dropped, never sent in the clear.
        EXPECT_FALSE(reachable(5000));
        close(server);
        GTEST_SKIP() << "this kernel keeps no ESP SAs";
    }
    std::string states = run("ip xfrm state");
    EXPECT_NE(states.find("spi 0x00001002"), std::string::npos) << states;
    EXPECT_NE(states.find("spi 0x00001001"), std::string::npos) << states;
    // Writes a key in the 0x form ip takes, so "01" becomes 0x3031. The unsigned char keeps a byte
    // above 0x7f from being sign-extended into more than two digits.
    auto hex = [](const std::string &s) {
        std::string h = "0x";
        char b[3];
        for (unsigned char c : s) {
            snprintf(b, sizeof b, "%02x", c);
            h += b;
        }
        return h;
    };
    // The LAN's side: the mirror SAs and policies.
    far("ip xfrm state add src 10.77.0.1 dst 10.77.0.2 proto esp spi 0x1002 reqid 9 mode transport enc \"cbc(aes)\" " +
        hex(encOut) + " auth-trunc \"hmac(sha1)\" " + hex(intOut) + " 96 && " +
        "ip xfrm state add src 10.77.0.2 dst 10.77.0.1 proto esp spi 0x1001 reqid 9 mode transport enc \"cbc(aes)\" " +
        hex(encIn) + " auth-trunc \"hmac(sha1)\" " + hex(intIn) + " 96 && " +
        "ip xfrm policy add src 10.77.0.2/32 dst 10.77.0.1/32 dir out tmpl proto esp reqid 9 mode transport && " +
        "ip xfrm policy add src 10.77.0.1/32 dst 10.77.0.2/32 dir in tmpl proto esp reqid 9 mode transport");
    std::string got;
    // The server needs its own thread because far() blocks until nc ends. It writes got, which may
    // be read only after the join.
    std::thread serve([&] {
        int c = accept(server, nullptr, nullptr);
        if (c < 0)
            return;
        char b[64] = {};
        ssize_t n = recv(c, b, sizeof b - 1, 0);
        if (n > 0)
            got.assign(b, (size_t)n);
        send(c, "pong-from-card\n", 15, 0);
        close(c);
    });
    std::string reply = far("printf ping-from-far | nc -w 3 10.77.0.1 5000");
    serve.join();
    close(server);
    EXPECT_EQ(got, "ping-from-far");
    EXPECT_NE(reply.find("pong-from-card"), std::string::npos) << reply;
    // Both directions went through the SAs: each side's inbound SA counted packets.
    std::string cardStats = run("ip -s xfrm state get src 10.77.0.2 dst 10.77.0.1 proto esp spi 0x1001");
    std::string farStats = far("ip -s xfrm state get src 10.77.0.1 dst 10.77.0.2 proto esp spi 0x1002");
    // The leading space makes this match a count of exactly zero and not, say, 10(packets).
    EXPECT_EQ(cardStats.find(" 0(packets)"), std::string::npos) << cardStats;
    EXPECT_EQ(farStats.find(" 0(packets)"), std::string::npos) << farStats;
    SshPmInspectTunnel tunnels[2];
    ASSERT_EQ(ssh_pm_inspect_tunnels(pm, tunnels, 2), 1);
    // One tunnel is listed though two rules use it, with one SA for each direction.
    EXPECT_EQ(tunnels[0].kernelStates, 2);
    // Removing the rules removes the SAs.
    ssh_pm_rule_delete(pm, out);
    ssh_pm_rule_delete(pm, in);
    ASSERT_TRUE(commit());
    EXPECT_EQ(run("ip xfrm state"), "");
    EXPECT_EQ(run("ip xfrm policy"), "");
}

} // namespace
