// The IPv6 manager's stack events against what the stack holds (a veth end of the test's own
// namespace as "umac0"): events that reach the manager after the link-local address was put in
// the stack again leave the new address alone; current ones still count.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "commandRunner.h"
#include "dmKeys09.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "ipv6Internal.h"
#include "ipv6Lib.h"
#include "netLib.h"
#include "netcfgTestSupport.h"
#include "steppedClock.h"

void PrintTo(Ipv6StackAddress s, std::ostream *out)
{
    static const char *const names[] = {"unknown", "absent", "tentative", "duplicated", "valid"};
    *out << names[(int)s];
}

namespace {

const char kDev[] = "v6m0", kPeer[] = "v6n0";
const uint8_t kMac[6] = {0x02, 0x5A, 0x56, 0x0A, 0x0B, 0x0D};
const char kLinkLocal[] = "fe80::5a:56ff:fe0a:b0d";

std::string run(const std::string &command) { return commandRun(command).text; }

struct LinkLocal {
    uint8_t bytes[16];
    LinkLocal() { inet_pton(AF_INET6, kLinkLocal, bytes); }
};

ipv6Message message(Ipv6MsgKind kind, int code)
{
    ipv6Message m;
    memset(&m, 0, sizeof m);
    m.kind = (uint8_t)kind;
    m.code = (uint8_t)code;
    memcpy(m.addr, LinkLocal().bytes, 16);
    m.prefixLen = 64;
    memcpy(m.ifName, "umac0", 5);
    return m;
}

void deliver(Ipv6MsgKind kind, int code)
{
    ipv6Message m = message(kind, code);
    ipv6MgrStackEvent(&m);
}

Ipv6StackAddress inStack() { return ipv6_stack_address_state(LinkLocal().bytes); }

// The kernel's DAD runs in real time: at most ten seconds.
bool becomes(Ipv6StackAddress want)
{
    for (int i = 0; i < 1000; i++) {
        if (inStack() == want)
            return true;
        realPause(10000);
    }
    return false;
}

// The table's link-local entry: its state, or -1 without one.
int tableEntry()
{
    qvIPv6AddrInfo_t r;
    int index = 0;
    return ipv6_address_match_by_type(QV_IPV6_KIND_LINK_LOCAL, &r, &index);
}

uint32_t ipv6State() { return dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 9, 0); }

class Ipv6StackEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getenv("ZVK_IN_NETNS") == nullptr)
            GTEST_SKIP() << "needs a network namespace of its own";
        netcfgUp(true);
        static bool created = (create_ipv6_keys(), true);
        (void)created;
        qvIPv6AddrInfo_t zero{};
        for (uint32_t i = 0; i < kIpv6TableEntries; i++)
            dmSetStruct(mirlKeyTcpConfigIPv6Addrs, &zero, sizeof zero, i);
        dmSetUint32(mirlKeyTcpConfigTCPIPv6State, 0, 0);
        dmSetUint32(cKeySuIPv6State, 1, 0);
        run(std::string("ip link del ") + kDev);
        ASSERT_EQ(run(std::string("ip link add ") + kDev + " type veth peer name " + kPeer), "");
        run(std::string("ip link set ") + kPeer + " up");
        ASSERT_EQ(netDevAttach(kDev, kMac), 0);
        ASSERT_EQ(ip6IfEnable("umac0", 1), 0);
    }
    void TearDown() override
    {
        rtsolStop();
        netDevDetach();
        run(std::string("ip link del ") + kDev);
    }
    std::string shown() { return run(std::string("ip -6 -o addr show dev ") + kDev); }
};

// The link-local address passed DAD in the stack, then was started again (removed and put in
// afresh) before the manager read that it had passed; the events of the first address come
// after: its DAD result, its removal, then those of the new one.
TEST_F(Ipv6StackEvents, TheEventsOfAnEarlierLinkLocalAddressLeaveTheNewOne)
{
    ASSERT_EQ(ip6LinkLocalStart("umac0"), 0);
    ASSERT_TRUE(becomes(Ipv6StackAddress::Valid)) << shown();
    ASSERT_EQ(ip6LinkLocalStart("umac0"), 0);
    ASSERT_EQ(inStack(), Ipv6StackAddress::Tentative) << shown();

    deliver(Ipv6MsgKind::Dad, IP6_DAD_LINK_LOCAL + 1);
    EXPECT_EQ(ipv6State(), 0u) << "raised on the earlier address's DAD";
    deliver(Ipv6MsgKind::AddressChange, IP6_ADDR_REMOVED);
    deliver(Ipv6MsgKind::AddressChange, IP6_ADDR_ADDED);
    deliver(Ipv6MsgKind::Dad, IP6_DAD_LINK_LOCAL);
    deliver(Ipv6MsgKind::Dad, IP6_DAD_LINK_LOCAL + 2);
    EXPECT_NE(inStack(), Ipv6StackAddress::Absent) << "the new address was removed: " << shown();

    ASSERT_TRUE(becomes(Ipv6StackAddress::Valid)) << shown();
    deliver(Ipv6MsgKind::Dad, IP6_DAD_LINK_LOCAL + 1);
    EXPECT_EQ(tableEntry(), 1);
    EXPECT_EQ(ipv6State(), 1u);
    // A failure of the earlier address that comes once the new one passed is outdated too.
    deliver(Ipv6MsgKind::Dad, IP6_DAD_LINK_LOCAL + 2);
    EXPECT_EQ(tableEntry(), 1);
    EXPECT_EQ(inStack(), Ipv6StackAddress::Valid) << shown();
}

// Events that are current still count: a removal of an address the stack no longer holds
// clears its entry, a failed DAD of one not in the stack removes it from the table.
TEST_F(Ipv6StackEvents, CurrentRemovalsAndFailuresStillCount)
{
    ASSERT_EQ(ip6LinkLocalStart("umac0"), 0);
    ASSERT_TRUE(becomes(Ipv6StackAddress::Valid)) << shown();
    deliver(Ipv6MsgKind::Dad, IP6_DAD_LINK_LOCAL + 1);
    ASSERT_EQ(tableEntry(), 1);
    ASSERT_EQ(ip6AddrDelete("umac0", LinkLocal().bytes), 0);
    ASSERT_EQ(inStack(), Ipv6StackAddress::Absent) << shown();
    deliver(Ipv6MsgKind::AddressChange, IP6_ADDR_REMOVED);
    EXPECT_EQ(tableEntry(), -1);

    deliver(Ipv6MsgKind::Dad, IP6_DAD_LINK_LOCAL + 1);
    ASSERT_EQ(tableEntry(), 1) << "a result the stack cannot contradict counts";
    deliver(Ipv6MsgKind::Dad, IP6_DAD_LINK_LOCAL + 2);
    EXPECT_EQ(tableEntry(), -1);
}

} // namespace
