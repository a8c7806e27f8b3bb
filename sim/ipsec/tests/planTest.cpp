// The XFRM lines a set of rules becomes, without applying them (a namespace of its own, the
// loopback device as the rules' device): address ranges as the prefixes that cover them, port
// ranges and ICMP types, both families, shadowed selectors, and what the kernel cannot take.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipsecInternal.h"

namespace {

SshIpAddrStruct addr(const char *t)
{
    SshIpAddrStruct a;
    EXPECT_TRUE(ssh_ipaddr_parse(&a, t)) << t;
    return a;
}

// An outbound rule from the range to any address of its family, protocol and source ports.
SshPmRuleRec *rule(uint32_t precedence, const char *from, const char *to, uint8_t proto = 0, uint16_t lo = 0,
                   uint16_t hi = 0xFFFF)
{
    SshPmRuleRec *r = new SshPmRuleRec;
    r->precedence = precedence;
    r->flags = SSH_PM_RULE_PASS;
    r->ifname = "lo";
    if (from != nullptr) {
        SshIkev2TsItem it;
        it.protocol = proto;
        it.start = addr(from);
        it.end = addr(to);
        it.portStart = lo;
        it.portEnd = hi;
        r->ts[0].items.push_back(it);
        r->hasTs[0] = true;
    }
    return r;
}

std::vector<std::string> keys(const ipsectk::KernelPlan &p)
{
    std::vector<std::string> out;
    for (auto &l : p.policies)
        out.push_back(l.substr(0, l.find(" dst ")));
    return out;
}

struct Case {
    const char *what;
    const char *from, *to;
    uint8_t proto;
    uint16_t lo, hi;
    std::vector<std::string> sources; // "src ..." of each policy, in order
    size_t policies;
};

class Plan : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ipsectk::kernelDevice("lo") <= 0)
            GTEST_SKIP() << "runs in a network namespace of its own (tools/netns-run)";
    }
};

TEST_F(Plan, RulesToPolicies)
{
    const Case cases[] = {
        {"single", "10.0.0.5", "10.0.0.5", 0, 0, 0xFFFF, {"src 10.0.0.5/32"}, 1},
        {"range", "10.0.0.5", "10.0.0.9", 0, 0, 0xFFFF, {"src 10.0.0.5/32", "src 10.0.0.6/31", "src 10.0.0.8/31"}, 3},
        {"subnet", "192.168.1.0", "192.168.1.255", 0, 0, 0xFFFF, {"src 192.168.1.0/24"}, 1},
        {"all", "0.0.0.0", "255.255.255.255", 0, 0, 0xFFFF, {"src 0.0.0.0/0"}, 1},
        {"v6 prefix", "fe80::", "fe80::ffff:ffff:ffff:ffff", 0, 0, 0xFFFF, {"src fe80::/64"}, 1},
        {"v6 every", "::", "::", 0, 0, 0xFFFF, {"src ::/0"}, 1},
        {"ports", "10.0.0.1", "10.0.0.1", 6, 41960, 41969, {}, 10},
        {"icmp type", "10.0.0.1", "10.0.0.1", 1, 8 << 8, (8 << 8) | 255, {}, 1},
        {"no selectors", nullptr, nullptr, 0, 0, 0xFFFF, {}, 2},
    };
    for (const Case &c : cases) {
        std::vector<SshPmRuleRec *> rules = {rule(10, c.from, c.to, c.proto, c.lo, c.hi)};
        ipsectk::KernelPlan plan;
        std::string reason;
        ASSERT_EQ(ipsectk::kernelPlan(rules, plan, reason), 0) << c.what << ": " << reason;
        EXPECT_EQ(plan.policies.size(), c.policies) << c.what;
        EXPECT_EQ(rules[0]->kernelPolicies, c.policies) << c.what;
        if (!c.sources.empty()) {
            EXPECT_EQ(keys(plan), c.sources) << c.what;
        }
        for (auto &l : plan.policies)
            EXPECT_NE(l.find("priority 4294967284 action allow"), std::string::npos) << l;
        if (c.proto == 1) {
            EXPECT_NE(plan.policies[0].find("proto icmp type 8"), std::string::npos) << plan.policies[0];
        }
        if (c.proto == 6) {
            EXPECT_NE(plan.policies[9].find("proto tcp sport 41969"), std::string::npos) << plan.policies[9];
        }
        delete rules[0];
    }
}

TEST_F(Plan, ShadowedAndRefused)
{
    // The same selectors twice: the higher precedence is installed, the other is shadowed.
    std::vector<SshPmRuleRec *> rules = {rule(20, "10.0.0.1", "10.0.0.1"), rule(10, "10.0.0.1", "10.0.0.1")};
    rules[1]->flags = 0;
    ipsectk::KernelPlan plan;
    std::string reason;
    ASSERT_EQ(ipsectk::kernelPlan(rules, plan, reason), 0);
    ASSERT_EQ(plan.policies.size(), 1u);
    EXPECT_NE(plan.policies[0].find("action allow"), std::string::npos);
    EXPECT_EQ(rules[1]->kernelPolicies, 0u);
    for (SshPmRuleRec *r : rules)
        delete r;
    // A port range wider than the kernel's selectors take.
    rules = {rule(10, "10.0.0.1", "10.0.0.1", 17, 1000, 2000)};
    EXPECT_EQ(ipsectk::kernelPlan(rules, plan, reason), -1);
    EXPECT_FALSE(reason.empty());
    delete rules[0];
    // Sides of two families match nothing: no policy.
    SshPmRuleRec *mixed = rule(10, "10.0.0.1", "10.0.0.1");
    SshIkev2TsItem v6;
    v6.start = v6.end = addr("fe80::1");
    mixed->ts[1].items.push_back(v6);
    mixed->hasTs[1] = true;
    rules = {mixed};
    ipsectk::KernelPlan none;
    EXPECT_EQ(ipsectk::kernelPlan(rules, none, reason), 0);
    EXPECT_TRUE(none.policies.empty());
    delete mixed;
}

} // namespace
