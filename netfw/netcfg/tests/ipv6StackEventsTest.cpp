// The IPv6 manager's stack events against what the stack holds (a veth end of the test's own
// namespace as "umac0"): events that reach the manager after the link-local address was put in
// the stack again leave the new address alone; current ones still count.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandRunner.h"
#include "dmKeys09.h"
#include "dmKeys4B.h"
#include "dmKeys4C.h"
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

// An event of another address than the link-local one.
void deliverFor(Ipv6MsgKind kind, int code, const char *address)
{
    ipv6Message m = message(kind, code);
    inet_pton(AF_INET6, address, m.addr);
    ipv6MgrStackEvent(&m);
}

void parse(const char *text, uint8_t out[16]) { ASSERT_EQ(inet_pton(AF_INET6, text, out), 1) << text; }

std::string text6(const uint8_t *a)
{
    char t[64];
    return inet_ntop(AF_INET6, a, t, sizeof t) != nullptr ? t : "?";
}

// The link-local address in the stack and in the table, IPv6 up.
void linkLocalUp()
{
    ASSERT_EQ(ip6LinkLocalStart("umac0"), 0);
    ASSERT_TRUE(becomes(Ipv6StackAddress::Valid));
    deliver(Ipv6MsgKind::Dad, IP6_DAD_LINK_LOCAL + 1);
    ASSERT_EQ(tableEntry(), 1);
}

// The readers against what the test put in: the table's addresses the stack holds with their
// lifetimes, the on-link prefixes but the link-local one, the default routers; a too small
// array gets the size needed and nothing written.
TEST_F(Ipv6StackEvents, TheReadersReturnWhatTheTestSet)
{
    linkLocalUp();
    uint8_t slaac[16];
    parse("2001:db8:1::10", slaac);
    ASSERT_EQ(ip6AddrAdd("umac0", slaac, 64, 3000, 1800), 0);
    deliverFor(Ipv6MsgKind::Dad, IP6_DAD_STATELESS + 1, "2001:db8:1::10");
    run(std::string("ip -6 route replace 2001:db8:1::/64 dev ") + kDev);
    run(std::string("ip -6 route replace 2001:db8:2::/64 dev ") + kDev);
    run(std::string("ip -6 route add default via fe80::1 dev ") + kDev + " expires 600");

    qvIPv6Info_t addresses[4];
    memset(addresses, 0x5A, sizeof addresses);
    EXPECT_EQ(ipv6GetIPv6Info(addresses, 32), 64) << "the size needed";
    EXPECT_EQ(((uint8_t *)addresses)[0], 0x5A) << "nothing written";
    ASSERT_EQ(ipv6GetIPv6Info(addresses, sizeof addresses), 64) << shown();
    std::map<std::string, qvIPv6Info_t> listed;
    for (const qvIPv6Info_t &a : {addresses[0], addresses[1]})
        listed[text6(a.info.addr.addr)] = a;
    ASSERT_EQ(listed.count(kLinkLocal), 1u) << shown();
    ASSERT_EQ(listed.count("2001:db8:1::10"), 1u) << shown();
    EXPECT_EQ(listed[kLinkLocal].info.kind, QV_IPV6_KIND_LINK_LOCAL);
    EXPECT_EQ(listed[kLinkLocal].valid, -1);
    const qvIPv6Info_t &s = listed["2001:db8:1::10"];
    EXPECT_EQ(s.info.kind, QV_IPV6_KIND_STATELESS);
    EXPECT_EQ(s.info.state, 1);
    EXPECT_EQ(s.info.addr.prefixLen, 64);
    EXPECT_GT(s.valid, 2900);
    EXPECT_LE(s.valid, 3000);
    EXPECT_GT(s.preferred, 1700);
    EXPECT_LE(s.preferred, 1800);

    qvInaddr6p_t prefixes[3];
    memset(prefixes, 0x5A, sizeof prefixes);
    EXPECT_EQ(ipv6GetIPv6PrefixInfo(prefixes, 20), 40) << "the size needed";
    EXPECT_EQ(((uint8_t *)prefixes)[0], 0x5A) << "nothing written";
    ASSERT_EQ(ipv6GetIPv6PrefixInfo(prefixes, sizeof prefixes), 40) << run("ip -6 route show dev " + std::string(kDev));
    std::vector<std::string> got;
    for (int i = 0; i < 2; i++)
        got.push_back(text6(prefixes[i].addr) + "/" + std::to_string(prefixes[i].prefixLen));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"2001:db8:1::/64", "2001:db8:2::/64"}));
    EXPECT_TRUE(std::all_of((uint8_t *)&prefixes[2], (uint8_t *)&prefixes[3], [](uint8_t b) { return b == 0; }))
        << "the rest of the array zeroed";

    qvIPv6RouterInfo_t routers[2];
    EXPECT_EQ(ipv6GetIPv6RouterInfo(routers, 27), 28) << "the size needed";
    ASSERT_EQ(ipv6GetIPv6RouterInfo(routers, sizeof routers), 28);
    EXPECT_EQ(text6(routers[0].addr), "fe80::1");
    EXPECT_GT(routers[0].lifetime, 590);
    EXPECT_LE(routers[0].lifetime, 600);
    EXPECT_STREQ(routers[0].ifName, "umac0");
}

// A full table (the link-local entry and six stateless ones) keeps its first seven: an eighth
// address is left out of it, and the reader lists the seven, not a failure.
TEST_F(Ipv6StackEvents, AFullTableKeepsItsFirstSeven)
{
    linkLocalUp();
    for (int i = 1; i <= 7; i++) {
        std::string a = "2001:db8:3::" + std::to_string(i);
        uint8_t b[16];
        parse(a.c_str(), b);
        ASSERT_EQ(ip6AddrAdd("umac0", b, 64, 3000, 1800), 0);
        deliverFor(Ipv6MsgKind::Dad, IP6_DAD_STATELESS + 1, a.c_str());
    }
    std::vector<std::string> table;
    for (int i = 0; i < kIpv6TableEntries; i++) {
        qvIPv6AddrInfo_t r;
        ASSERT_GE(dmGetStruct(mirlKeyTcpConfigIPv6Addrs, &r, sizeof r, (uint32_t)i), 0);
        table.push_back(text6(r.addr.addr));
    }
    EXPECT_EQ(table, (std::vector<std::string>{kLinkLocal, "2001:db8:3::1", "2001:db8:3::2", "2001:db8:3::3",
                                               "2001:db8:3::4", "2001:db8:3::5", "2001:db8:3::6"}));
    qvIPv6Info_t listed[8];
    ASSERT_EQ(ipv6GetIPv6Info(listed, sizeof listed), 7 * 32) << shown();
    for (const qvIPv6Info_t &a : listed)
        EXPECT_NE(text6(a.info.addr.addr), "2001:db8:3::7") << "the address the table does not hold";
}

// The manual address kept in the table's first entry is put in the stack again when the
// start-up sequence runs (the link-local address passed DAD).
TEST_F(Ipv6StackEvents, AManualAddressInTheFirstEntryIsAppliedAgain)
{
    qvIPv6AddrInfo_t manual{};
    parse("2001:db8:9::9", manual.addr.addr);
    manual.addr.prefixLen = 64;
    manual.kind = QV_IPV6_KIND_MANUAL;
    ASSERT_GE(dmSetStruct(mirlKeyTcpConfigIPv6Addrs, &manual, sizeof manual, 0), 0);
    ASSERT_EQ(ip6LinkLocalStart("umac0"), 0);
    ASSERT_TRUE(becomes(Ipv6StackAddress::Valid));
    deliver(Ipv6MsgKind::Dad, IP6_DAD_LINK_LOCAL + 1);
    EXPECT_NE(shown().find("2001:db8:9::9/64"), std::string::npos) << shown();
    qvIPv6AddrInfo_t r;
    ASSERT_GE(dmGetStruct(mirlKeyTcpConfigIPv6Addrs, &r, sizeof r, 0), 0);
    EXPECT_EQ(r.kind, QV_IPV6_KIND_MANUAL) << "kept in its entry";
    EXPECT_EQ(text6(r.addr.addr), "2001:db8:9::9");
}

// The valid lifetime the kernel gives the device's address (seconds; -1 without it).
int validFor(const char *address)
{
    std::string shown = run(std::string("ip -6 -o addr show dev ") + kDev);
    size_t at = shown.find(std::string(address) + "/");
    size_t lft = at == std::string::npos ? at : shown.find("valid_lft ", at);
    return lft == std::string::npos ? -1 : atoi(shown.c_str() + lft + 10);
}

bool onDevice(const std::string &shown, const char *address)
{
    return shown.find(std::string(address) + "/64") != std::string::npos;
}

// The DHCPv6 glue's leased addresses as the client hands them over (the client runs, no server
// answers): one in the stack at a time, an address given again counted once, a duplicate
// declined and the next one programmed, the table's five at most; the active address put in
// the stack again when the device was down.
TEST_F(Ipv6StackEvents, TheLeasedAddressesOneInTheStackAtATime)
{
    linkLocalUp();
    // Five probes a second apart: the peer takes the first address once it was seen in the
    // stack, and one of the probes after meets it.
    run(std::string("sysctl -qw net.ipv6.conf.") + kDev + ".dad_transmits=5");
    HeldClock clock;
    ASSERT_EQ(tcpDHCPv6SetStatus(2), 0) << "the client started";
    const Dhcp6cHooks *hooks = tcpDhcp6ClientHooks();
    uint8_t held[16], next[16], zero[16] = {};
    parse("2001:db8:6::a", held);
    parse("2001:db8:6::b", next);
    ASSERT_GE(hooks->addAddress(1800, 3600, held), 0);
    ASSERT_GE(hooks->addAddress(1800, 3600, held), 0) << "given again";
    ASSERT_GE(hooks->addAddress(1800, 3600, next), 0);
    EXPECT_EQ(tcpDHCPv6GetAddressIndex(held), 0);
    EXPECT_EQ(tcpDHCPv6GetAddressIndex(next), 1);
    EXPECT_TRUE(onDevice(shown(), "2001:db8:6::a")) << shown();
    EXPECT_FALSE(onDevice(shown(), "2001:db8:6::b")) << "waits: " << shown();
    run(std::string("ip -6 addr add 2001:db8:6::a/64 dev ") + kPeer + " nodad");

    // The manager hears of the duplicate (the kernel's DAD, which drops an address with
    // lifetimes) and tells the glue.
    uint8_t heldCopy[16];
    memcpy(heldCopy, held, 16);
    ASSERT_TRUE(within(10, [&] {
        Ipv6StackAddress now = ipv6_stack_address_state(heldCopy);
        return now == Ipv6StackAddress::Duplicated || now == Ipv6StackAddress::Absent;
    })) << shown();
    EXPECT_EQ(tcpDHCPv6SetStatus(5), 0);
    EXPECT_FALSE(onDevice(shown(), "2001:db8:6::a")) << "declined: " << shown();
    EXPECT_TRUE(onDevice(shown(), "2001:db8:6::b")) << "the next programmed: " << shown();
    EXPECT_EQ(tcpDHCPv6GetAddressIndex(held), -1);
    EXPECT_EQ(tcpDHCPv6GetState(), 1);

    // Its DAD passed: bound. The device down and up again: the kernel drops it, the glue puts it
    // back with what is left of its lifetimes.
    uint8_t nextCopy[16];
    memcpy(nextCopy, next, 16);
    ASSERT_TRUE(within(20, [&] { return ipv6_stack_address_state(nextCopy) == Ipv6StackAddress::Valid; })) << shown();
    EXPECT_EQ(tcpDHCPv6SetStatus(4), 0);
    EXPECT_EQ(tcpDHCPv6GetState(), 3);
    EXPECT_EQ(tcpDHCPv6ProgramActiveAgain(), 0) << "held: nothing to do";
    run(std::string("ip link set ") + kDev + " down");
    ASSERT_TRUE(within(10, [&] { return !onDevice(shown(), "2001:db8:6::b"); })) << shown();
    run(std::string("ip link set ") + kDev + " up");
    clockStep(600000);
    EXPECT_EQ(tcpDHCPv6ProgramActiveAgain(), 0);
    EXPECT_TRUE(onDevice(shown(), "2001:db8:6::b")) << shown();
    int valid = validFor("2001:db8:6::b");
    EXPECT_GT(valid, 2900) << shown();
    EXPECT_LE(valid, 3000) << "ten minutes of the card's clock since the lease: " << shown();
    EXPECT_EQ(tcpDHCPv6GetState(), 1) << "its DAD runs again";

    // Removed by the client: no address is left (counted once each).
    ASSERT_GE(hooks->removeAddress(0, 0, next), 0);
    EXPECT_EQ(tcpDHCPv6GetAddressIndex(zero), -1) << "an address still counted";
    // Five at most.
    for (int i = 1; i <= 5; i++) {
        uint8_t a[16];
        parse(("2001:db8:6::1" + std::to_string(i)).c_str(), a);
        ASSERT_GE(hooks->addAddress(1800, 3600, a), 0) << i;
    }
    uint8_t sixth[16];
    parse("2001:db8:6::16", sixth);
    EXPECT_EQ(hooks->addAddress(1800, 3600, sixth), -1);
    EXPECT_EQ(tcpDHCPv6SetStatus(1), 0);
}

// The manager's own task, which stays for the rest of the process: run alone
// (netfw_netcfg_ipv6_manager).
class Ipv6ManagerTask : public Ipv6StackEvents {};

SysMgrAnswer reply()
{
    SysMgrAnswer a{};
    dmGetStruct(cKeySysMgrReply, &a, sizeof a, 0);
    return a;
}

// Another host holds the card's link-local address, so its DAD never passes: command 30 (a
// bring-up after a new MAC address) is answered with the failure once 30 s of the card's clock
// passed, not before.
TEST_F(Ipv6ManagerTask, Command30IsAnsweredWithAFailureWhenTheLinkLocalAddressNeverPasses)
{
    run(std::string("ip -6 addr add ") + kLinkLocal + "/64 dev " + kPeer + " nodad");
    netcfgOtherObjectsUp();
    ASSERT_EQ(vantorSysMgrInit(), 0);
    ASSERT_GE(dmSetUint32(mirlKeyInterfaceState, 3, 0), 0);
    SysMgrAnswer none{};
    ASSERT_GE(dmSetStruct(cKeySysMgrReply, &none, sizeof none, 0), 0);
    SteppedClock clock;
    ASSERT_EQ(ipv6MgrInit(), 0);
    ASSERT_EQ(ipv6MgrActv(), 0);
    // The task's start (its registrations done) tries the link-local address.
    ASSERT_TRUE(within(30, [] { return inStack() != Ipv6StackAddress::Absent; })) << shown();
    SysMgrCommand c = {30, 1, 0, 0};
    ASSERT_GE(dmSetStruct(cKeyIpv6SysMgrCommand, &c, sizeof c, 0), 0);
    uint32_t stepped = 0;
    while (reply().code == 0 && stepped < 300) {
        clock.step(1);
        stepped++;
        realPause(10000);
    }
    SysMgrAnswer a = reply();
    EXPECT_EQ(a.code, 31u | SYSMGR_ERROR);
    EXPECT_EQ(a.key, cKeyIpv6SysMgrCommand);
    EXPECT_GE(stepped, 30u) << "answered before the time-out";
    EXPECT_EQ(ipv6State(), 0u) << "IPv6 stays down";
}

} // namespace
