// The IPv6 manager's data objects and checks, the precedence table, the stack's hooks as the
// manager receives them over the loopback link, and the address reader's sizes.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "ipv6Internal.h"
#include "ipv6Lib.h"
#include "netcfgTestSupport.h"
#include "qvApi.h"
#include "resolvLib.h"
#include "steppedClock.h"
#include "vslTaskLib.h"

namespace {

qvIPv6AddrInfo_t record(const char *text, int prefixLen, int state, int kind)
{
    qvIPv6AddrInfo_t r;
    memset(&r, 0, sizeof r);
    inet_pton(AF_INET6, text, r.addr.addr);
    r.addr.prefixLen = (uint16_t)prefixLen;
    r.state = (uint8_t)state;
    r.kind = (uint8_t)kind;
    return r;
}

class Ipv6Keys : public ::testing::Test {
protected:
    void SetUp() override
    {
        netcfgUp(true);
        // Made beside the other owners' objects (the domain name is theirs already).
        static bool created = (create_ipv6_keys(), true);
        (void)created;
        qvIPv6AddrInfo_t zero{};
        for (uint32_t i = 0; i < 7; i++)
            dmSetStruct(mirlKeyTcpConfigIPv6Addrs, &zero, sizeof zero, i);
    }
};

TEST_F(Ipv6Keys, TheObjectsAndTheirInitialValues)
{
    EXPECT_EQ(u32(cKeyDhcpv6Policy), 1u);
    EXPECT_EQ(u32(mirlKeyTcpConfigIPv6Stateless), 1u);
    EXPECT_EQ(u32(mirlKeyTcpConfigTCPIPv6State), 0u);
    uint8_t command[16];
    ASSERT_GE(dmGetStruct(cKeyIpv6SysMgrCommand, command, sizeof command, 0), 0);
    const uint8_t initial[16] = {0, 0, 0, 0, 4};
    EXPECT_EQ(memcmp(command, initial, 16), 0);
    qvInaddr6pl_t e;
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_GE(dmGetStruct(kIpv6DhcpAddrs, &e, sizeof e, i), 0) << i;
    EXPECT_LT(dmGetStruct(kIpv6DhcpAddrs, &e, sizeof e, 5), 0);
    qvIPv6AddrInfo_t r;
    EXPECT_GE(dmGetStruct(mirlKeyTcpConfigIPv6Addrs, &r, sizeof r, 6), 0);
    EXPECT_LT(dmGetStruct(mirlKeyTcpConfigIPv6Addrs, &r, sizeof r, 7), 0);
    EXPECT_LT(dmGetStruct(mirlKeyTcpConfigIPv6MSAddrs, &r, sizeof r, 1), 0);
}

TEST_F(Ipv6Keys, TheAddressChecks)
{
    struct Case {
        const char *address;
        int prefixLen, state, kind;
        int accepted;
    } cases[] = {
        {"2001:db8::1", 64, 1, 4, 0},
        {"::", 0, 0, 0, 0}, // the unspecified address
        {"fe80::1", 64, 1, 1, 0},
        {"fe80::1", 64, 1, 4, -1}, // link-local only as a link-local entry
        {"febf::1", 64, 1, 2, -1},
        {"fec0::1", 64, 1, 2, 0},
        {"::1", 128, 1, 4, -1},
        {"ff02::1", 64, 1, 4, -1},
        {"2001:db8::1", 129, 1, 4, -1},
        {"2001:db8::1", 128, 1, 4, 0},
        {"2001:db8::1", 64, 2, 4, -1},
        {"2001:db8::1", 64, 1, 5, -1},
        {"::10.0.0.1", 96, 1, 4, -1}, // IPv4-compatible
        {"::0.0.0.1", 96, 1, 4, -1}, // ::1
        {"::ffff:10.0.0.1", 96, 1, 4, -1}, // IPv4-mapped
        {"::1:ffff:10.0.0.1", 96, 1, 4, 0},
    };
    for (const Case &c : cases) {
        qvIPv6AddrInfo_t r = record(c.address, c.prefixLen, c.state, c.kind);
        EXPECT_EQ(ipv6MgrValAddr(mirlKeyTcpConfigIPv6Addrs, &r, sizeof r), c.accepted)
            << c.address << "/" << c.prefixLen << " state " << c.state << " kind " << c.kind;
    }
    // Through the data manager: a refused value is not stored.
    qvIPv6AddrInfo_t good = record("2001:db8::5", 64, 1, 4), bad = record("ff05::2", 64, 1, 4), got;
    ASSERT_GE(dmSetStruct(mirlKeyTcpConfigIPv6MSAddrs, &good, sizeof good, 0), 0);
    EXPECT_LT(dmSetStruct(mirlKeyTcpConfigIPv6MSAddrs, &bad, sizeof bad, 0), 0);
    ASSERT_GE(dmGetStruct(mirlKeyTcpConfigIPv6MSAddrs, &got, sizeof got, 0), 0);
    EXPECT_EQ(memcmp(&got, &good, sizeof got), 0);

    struct Other {
        const char *address;
        int dns, dhcp;
    } others[] = {
        {"2001:db8::53", 0, 0}, {"fe80::53", -1, -1},      {"ff02::1:2", -1, -1},
        {"::1", -1, -1},        {"::ffff:1.2.3.4", -1, 0}, {"::", 0, 0},
    };
    for (const Other &o : others) {
        uint8_t a[28] = {};
        inet_pton(AF_INET6, o.address, a);
        EXPECT_EQ(ipv6MgrValDNS(mirlKeyTcpConfigIPv6DNSAddrs, a, 16), o.dns) << o.address;
        EXPECT_EQ(ipv6MgrValDHCP(kIpv6DhcpAddrs, a, 28), o.dhcp) << o.address;
    }
    // The domain name: only its own key, and only a name the TCP/IP rules take.
    EXPECT_EQ(ipv6MgrVal(mirlKeyTcpConfigIPv6DomainName, "lab.example", 12), 0);
    EXPECT_EQ(ipv6MgrVal(mirlKeyTcpConfigIPv6DomainName, "bad..example", 13), -1);
    EXPECT_EQ(ipv6MgrVal(0x98011008u, "lab.example", 12), -1);
    EXPECT_EQ(ipv6MgrVal(mirlKeyTcpConfigIPv6DomainName, "lab.example", 11), -1) << "unterminated";
}

TEST_F(Ipv6Keys, TheIndexedRoutinesRefuseOtherSizesAndIndexes)
{
    qvIPv6AddrInfo_t table[7] = {}, r{};
    // Not one of the objects' storage.
    EXPECT_EQ(ipv6MgrGetAddr(table, &r, mirlKeyTcpConfigIPv6Addrs, 24, 0), -1);
    EXPECT_EQ(ipv6MgrGetAddr(nullptr, &r, mirlKeyTcpConfigIPv6Addrs, 24, 0), -1);
    uint8_t dns[16] = {};
    EXPECT_LT(dmGetStruct(mirlKeyTcpConfigIPv6DNSAddrs, dns, 16, 2), 0);
    EXPECT_GE(dmGetStruct(mirlKeyTcpConfigIPv6DNSAddrs, dns, 16, 1), 0);
    EXPECT_LT(dmGetStruct(mirlKeyTcpConfigIPv6DNSAddrs, dns, 15, 0), 0);
}

TEST(Ipv6Precedence, WritingZeroRestoresTheTable)
{
    uint32_t table[5];
    init_prec_tbl(table);
    uint32_t v = 0x100, got = 0;
    ASSERT_EQ(ipv6MgrSetPTbl(table, &v, 0, 4, 3), 0);
    ASSERT_EQ(ipv6MgrGetPTbl(table, &got, 0, 4, 3), 0);
    EXPECT_EQ(got, 0x100u);
    v = 0;
    ASSERT_EQ(ipv6MgrSetPTbl(table, &v, 0, 4, 1), 0);
    const uint32_t initial[5] = {0x8000, 0x100, 0x18, 0x20000, 0x20};
    EXPECT_EQ(memcmp(table, initial, sizeof table), 0);
    EXPECT_EQ(ipv6MgrGetPTbl(table, &got, 0, 4, 5), -1);
    EXPECT_EQ(ipv6MgrSetPTbl(table, &v, 0, 2, 0), -1);
    for (uint32_t value : {0u, 0x8000u, 0x10u, 0x20001u})
        EXPECT_EQ(ipv6MgrValPTbl(0, &value, 4), 0) << value;
    for (uint32_t value : {1u, 0x40u, 0x80000000u})
        EXPECT_EQ(ipv6MgrValPTbl(0, &value, 4), -1) << value;
}

// ---- the hooks as the manager's end receives them

ipv6Message received(vantor_resource_t *end)
{
    ipv6Message m;
    memset(&m, 0xEE, sizeof m);
    int got = 0;
    while (got < (int)sizeof m) {
        int n = qvNetRecv(end, (char *)&m + got, (int)sizeof m - got, 0);
        if (n <= 0)
            break;
        got += n;
    }
    EXPECT_EQ(got, (int)sizeof m);
    return m;
}

bool zeroFrom(const ipv6Message &m, size_t from)
{
    const uint8_t *b = (const uint8_t *)&m;
    for (size_t i = from; i < sizeof m; i++)
        if (b[i] != 0)
            return false;
    return true;
}

TEST_F(Ipv6Keys, TheHooksMessagesOnTheLink)
{
    ASSERT_NE(open_ipv6_mgr_connection(), nullptr);
    EXPECT_EQ(open_ipv6_mgr_connection(), get_ipv6_mgr_c_socket()) << "opened once";
    vantor_resource_t *end = (vantor_resource_t *)get_ipv6_mgr_s_socket();
    ASSERT_NE(end, nullptr);

    EXPECT_EQ(zv_ipv6_dad_state("lo0", "2001:db8::1", 64, 5), 0);
    EXPECT_EQ(zv_ipv6_address_update("lo0", "2001:db8::1", 13, 64, 0), 0);
    // The stack's interface index inside a link-local address is cleared.
    EXPECT_EQ(zv_ipv6_dad_state("umac0", "fe80:3::1", 64, 5), (int)sizeof(ipv6Message));
    ipv6Message m = received(end);
    EXPECT_EQ(m.kind, 1);
    EXPECT_EQ(m.code, 5);
    uint8_t want[16];
    inet_pton(AF_INET6, "fe80::1", want);
    EXPECT_EQ(memcmp(m.addr, want, 16), 0);
    EXPECT_EQ(m.prefixLen, 64);
    EXPECT_EQ(m.status, 0);
    EXPECT_STREQ(m.ifName, "umac0");
    EXPECT_TRUE(zeroFrom(m, 34));

    EXPECT_GT(zv_ipv6_address_update("umac0", "2001:db8::7", 13, 64, -1), 0);
    m = received(end);
    EXPECT_EQ(m.kind, 2);
    EXPECT_EQ(m.code, 13);
    EXPECT_EQ(m.status, -1);
    EXPECT_EQ(m.addr[15], 7);
    EXPECT_EQ(zv_ipv6_address_update("umac0", "not an address", 14, 64, 0), (int)sizeof(ipv6Message));
    m = received(end);
    EXPECT_EQ(m.code, 14);
    EXPECT_TRUE(std::all_of(m.addr, m.addr + 16, [](uint8_t b) { return b == 0; }));

    struct Flags {
        int managed, other, code;
    } flags[] = {{1, 1, 2}, {1, 0, 2}, {0, 1, 3}, {0, 0, 1}};
    for (const Flags &f : flags) {
        zv_ipv6_mo_flag_status(f.managed, f.other);
        m = received(end);
        EXPECT_EQ(m.kind, 0);
        EXPECT_EQ(m.code, f.code) << f.managed << f.other;
        EXPECT_TRUE(zeroFrom(m, 2));
    }
    zv_ipv6_rs_finished("umac0");
    m = received(end);
    EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(m.code, 0);
    EXPECT_EQ(memcmp(m.addr, "umac0\0\0\0", 8), 0);
    EXPECT_TRUE(zeroFrom(m, 10));
    EXPECT_EQ(zv_ipv6_rs_finished("lo0"), 0);
    // Nothing else came: the loopback interface's events were not sent.
    qvNetSetNonBlocking(end, 1);
    char scrap[4];
    EXPECT_LE(qvNetRecv(end, scrap, sizeof scrap, 0), 0);
    qvNetSetNonBlocking(end, 0);
    EXPECT_EQ(ipv6_mgr_pending_messages(), 0);
}

// An address update numbered n (in the address's last four bytes).
int numberedUpdate(uint32_t n, int code)
{
    char a[64];
    snprintf(a, sizeof a, "2001:db8::%x:%x", n >> 16, n & 0xFFFF);
    return zv_ipv6_address_update("umac0", a, code, 64, 0);
}

// Everything the manager's end holds now, as (number, code) in order; bytes of a message not
// yet whole stay in rest.
void drain(vantor_resource_t *end, std::vector<uint8_t> &rest, std::vector<std::pair<uint32_t, int>> &got)
{
    qvNetSetNonBlocking(end, 1);
    uint8_t chunk[8192];
    int n;
    while ((n = qvNetRecv(end, chunk, sizeof chunk, 0)) > 0)
        rest.insert(rest.end(), chunk, chunk + n);
    size_t at = 0;
    for (; at + sizeof(ipv6Message) <= rest.size(); at += sizeof(ipv6Message)) {
        ipv6Message m;
        memcpy(&m, &rest[at], sizeof m);
        got.push_back(
            {(uint32_t)m.addr[12] << 24 | (uint32_t)m.addr[13] << 16 | (uint32_t)m.addr[14] << 8 | m.addr[15], m.code});
    }
    rest.erase(rest.begin(), rest.begin() + (long)at);
    qvNetSetNonBlocking(end, 0);
}

// The manager does not read: once the link takes no more, messages wait and follow, in
// order and all of them, after the manager read. With the link shut for sending, what waits is
// bounded: 32 at most, a newer message of the same kind and address in place of a waiting one.
TEST_F(Ipv6Keys, HookMessagesTheLinkCannotTakeWait)
{
    ASSERT_NE(open_ipv6_mgr_connection(), nullptr);
    vantor_resource_t *end = (vantor_resource_t *)get_ipv6_mgr_s_socket();
    ASSERT_EQ(qvNetSetRecvBuf(end, 1, 2048), 0u);
    ASSERT_EQ(qvNetSetSendBuf((vantor_resource_t *)get_ipv6_mgr_c_socket(), 1, 2048), 0u);
    uint32_t sent = 0;
    while (ipv6_mgr_pending_messages() == 0) {
        ASSERT_LT(sent, 2000000u) << "the link never filled";
        numberedUpdate(sent++, IP6_ADDR_ADDED);
    }
    for (int i = 0; i < 10; i++)
        numberedUpdate(sent++, IP6_ADDR_ADDED);
    EXPECT_GT(ipv6_mgr_pending_messages(), 0);
    std::vector<uint8_t> rest;
    std::vector<std::pair<uint32_t, int>> got;
    for (int round = 0; round < 100000 && got.size() < sent; round++) {
        drain(end, rest, got);
        ipv6_mgr_pending_messages(); // what waits goes after the manager's read
    }
    EXPECT_EQ(ipv6_mgr_pending_messages(), 0);
    EXPECT_TRUE(rest.empty());
    ASSERT_EQ(got.size(), (size_t)sent);
    for (uint32_t n = 0; n < sent; n++)
        ASSERT_EQ(got[n], std::make_pair(n, (int)IP6_ADDR_ADDED)) << n;

    ASSERT_EQ(qvNetShutdown((vantor_resource_t *)get_ipv6_mgr_c_socket(), 1), 0u);
    for (uint32_t n = 0; n < 31; n++)
        numberedUpdate(n, IP6_ADDR_ADDED);
    EXPECT_EQ(ipv6_mgr_pending_messages(), 31);
    numberedUpdate(5, IP6_ADDR_REMOVED);
    EXPECT_EQ(ipv6_mgr_pending_messages(), 31) << "in place of the waiting one";
    numberedUpdate(31, IP6_ADDR_ADDED);
    numberedUpdate(32, IP6_ADDR_ADDED);
    EXPECT_EQ(ipv6_mgr_pending_messages(), 32) << "full: the oldest dropped";
    // A link made afresh starts empty and carries messages again.
    close_ipv6_mgr_connection();
    ASSERT_NE(open_ipv6_mgr_connection(), nullptr);
    EXPECT_EQ(ipv6_mgr_pending_messages(), 0);
    EXPECT_EQ(numberedUpdate(7, IP6_ADDR_ADDED), (int)sizeof(ipv6Message));
    got.clear();
    rest.clear();
    end = (vantor_resource_t *)get_ipv6_mgr_s_socket();
    for (int round = 0; round < 100000 && got.empty(); round++)
        drain(end, rest, got);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int>>{{7, IP6_ADDR_ADDED}}));
}

TEST_F(Ipv6Keys, TheAddressReaderSizesAndTheManualAddressNotInTheStack)
{
    qvIPv6AddrInfo_t ll = record("fe80::2", 64, 1, 1), manual = record("2001:db8::9", 64, 0, 4);
    qvIPv6AddrInfo_t free = record("2001:db8::77", 64, 1, 0), stale = record("2001:db8::78", 64, 0, 2);
    const qvIPv6AddrInfo_t entries[] = {ll, free, stale, manual};
    for (uint32_t i = 0; i < 4; i++)
        ASSERT_GE(dmSetStruct(mirlKeyTcpConfigIPv6Addrs, &entries[i], sizeof entries[i], i), 0);
    qvIPv6Info_t out[4];
    memset(out, 0x5A, sizeof out);
    // In use: the valid link-local entry and the manual one (manual counts without its state).
    EXPECT_EQ(ipv6GetIPv6Info(out, 32), 64);
    EXPECT_EQ(((uint8_t *)out)[0], 0x5A) << "nothing written";
    EXPECT_EQ(ipv6GetIPv6Info(nullptr, 128), -1);
    // Without the card's device nothing is in the stack: the manual entry alone, last, its
    // lifetimes infinite.
    ASSERT_EQ(ipv6GetIPv6Info(out, sizeof out), 32);
    EXPECT_EQ(memcmp(&out[0].info, &manual, sizeof manual), 0);
    EXPECT_EQ(out[0].preferred, -1);
    EXPECT_EQ(out[0].valid, -1);
    qvInaddr6p_t prefixes[2];
    qvIPv6RouterInfo_t routers[2];
    EXPECT_EQ(ipv6GetIPv6PrefixInfo(prefixes, sizeof prefixes), 0);
    EXPECT_EQ(ipv6GetIPv6RouterInfo(routers, sizeof routers), 0);

    // The table's matches.
    int index = -1;
    qvIPv6AddrInfo_t r;
    EXPECT_EQ(ipv6_address_match_by_addr(&manual.addr, &r, &index), 4);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(ipv6_address_match_by_addr(&free.addr, &r, &index), 0) << "a free entry names no address";
    EXPECT_EQ(index, -1);
    index = 1;
    EXPECT_EQ(ipv6_address_match_by_type(1, &r, &index), -1) << "searched from index 1";
    index = -5;
    EXPECT_EQ(ipv6_address_match_by_type(1, &r, &index), 1);
    EXPECT_EQ(index, 0);
}

// The resolver's first pass, in the resolver's own task (whose commits drop the DHCPv6 entries
// of an earlier run), once IPv4 is up.
std::atomic<bool> g_passed;
int resolverPass(int, int, int, int, int, int, int, int, int, int)
{
    reconfigResolver();
    g_passed = true;
    return 0;
}

void resolverFirstPass()
{
    if (resolverStoredListRestored() == 1)
        return;
    static RESOLV_PARAMS_INIT start;
    resolvInitRecordDefaults(&start);
    ASSERT_EQ(dnsInstInit(&start), 0);
    netcfgOtherObjectsUp();
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
    g_passed = false;
    ASSERT_NE(taskSpawn("mirlResCfg", 70, 0, 98304, resolverPass, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    ASSERT_TRUE(within(30, [] { return g_passed.load(); }));
    ASSERT_EQ(resolverStoredListRestored(), 1);
}

std::vector<std::string> suffixEntries()
{
    std::vector<std::string> r;
    for (uint32_t i = 0; i < RESOLV_SUFFIX_MAX; i++) {
        unsigned char e[RESOLV_SUFFIX_LEN] = {};
        if (dmGetUniCode(mirlKeyTcpConfigDnsSuffixList, e, sizeof e - 1, i) >= 0 && e[0] != 0)
            r.push_back((const char *)e);
    }
    return r;
}

std::vector<std::string> storedSuffixes()
{
    uint8_t store[RESOLV_STORE_LEN] = {};
    dmGetUniCode(cKeyTcpAppDNSSearchListStore, store, sizeof store, 0);
    static char names[RESOLV_SUFFIX_MAX][RESOLV_SUFFIX_LEN];
    int n = resolverStoreDecode(store, sizeof store, names, RESOLV_SUFFIX_MAX);
    return std::vector<std::string>(names, names + (n > 0 ? n : 0));
}

// A fresh process: the card starts with the list stored by the earlier run (a configured
// suffix and a DHCPv6 one), and a DHCPv6 reply's search list comes before IPv4 is up, so before
// the resolver's first pass restored the stored list. The configured suffix comes back, the
// earlier run's DHCPv6 one does not, and the reply's follows once the restore is done.
TEST(Ipv6SuffixOrder, ADhcpv6ListBeforeTheResolversFirstPass)
{
    netcfgUp(true);
    static bool created = (create_ipv6_keys(), true);
    (void)created;
    if (resolverStoredListRestored() == 1)
        GTEST_SKIP() << "the resolver's first pass ran already: run alone (netfw_netcfg_ipv6_first_pass)";
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 0, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigKept2035, 1, 0), 0);
    static char earlier[2][RESOLV_SUFFIX_LEN] = {"$corp.example", "#stale.example"};
    uint8_t store[RESOLV_STORE_LEN] = {};
    int failed = -1;
    ASSERT_GT(resolverStoreEncode(earlier, 2, store, &failed), 0);
    ASSERT_GE(dmSetUniCode(cKeyTcpAppDNSSearchListStore, store, sizeof store, 0), 0);

    static char names[8][258] = {"lab.example", "printers.example."};
    {
        Session s(0x20002u);
        ASSERT_TRUE(s.open());
        ASSERT_EQ(tcpDhcp6StoreSearchList(s.get(), names, 2), 0);
        ASSERT_EQ(s.commit(), 0);
    }
    EXPECT_EQ(storedSuffixes(), (std::vector<std::string>{"$corp.example", "#stale.example"}))
        << "the stored list changed before its restore";
    EXPECT_EQ(tcpDhcp6StorePendingSearchList(), 0) << "nothing stored before the restore";
    EXPECT_EQ(suffixEntries(), std::vector<std::string>());

    resolverFirstPass();
    EXPECT_EQ(u32(mirlKeyTcpConfigKept2035), 0u) << "what the IPv6 manager hears";
    EXPECT_EQ(suffixEntries(), std::vector<std::string>{"$corp.example"});
    ASSERT_EQ(tcpDhcp6StorePendingSearchList(), 0);
    const std::vector<std::string> want = {"$corp.example", "#lab.example", "#printers.example"};
    EXPECT_EQ(suffixEntries(), want);
    EXPECT_EQ(storedSuffixes(), want);
    ASSERT_EQ(tcpDhcp6StorePendingSearchList(), 0) << "stored once";
    EXPECT_EQ(suffixEntries(), want);
}

} // namespace

namespace {

// A reply's search list into the resolver's suffix entries (compacted by the commit): the ones
// DHCPv6 stored before go, the others stay; the names follow from the first free entry while
// entries are left; a name the list cannot hold, or its stored form no longer, is left out.
TEST_F(Ipv6Keys, TheSearchListIntoTheSuffixEntries)
{
    const std::string label62 = std::string(62, 'a') + ".example", label63 = "b" + label62;
    auto wide = [](char c) {
        return std::string(60, c) + "." + std::string(60, c) + "." + std::string(60, c) + "." + std::string(60, c);
    };
    struct Case {
        const char *what;
        std::vector<std::string> before;
        uint32_t firstFree;
        std::vector<std::string> names;
        std::map<uint32_t, std::string> after; // the entries not empty then
    } cases[] = {
        {"after the configured ones, DHCPv6's old one replaced",
         {"$corp.example", "#old.example"},
         2,
         {"lab.example", "printers.example."},
         {{0, "$corp.example"}, {1, "#lab.example"}, {2, "#printers.example"}}},
        {"no names: only the old DHCPv6 entries go", {"#old.example", "@v4.example"}, 2, {}, {{1, "@v4.example"}}},
        {"names the list cannot hold",
         {},
         0,
         {"bad..example", "", "good.example", label63, label62},
         {{0, "#good.example"}, {1, "#" + label62}}},
        {"the stored form full", {}, 0, {wide('c'), wide('d')}, {{0, "#" + wide('c')}}},
        {"the last entry, then no room", {}, 31, {"one.example", "two.example"}, {{0, "#one.example"}}},
    };
    resolverFirstPass(); // the names wait for it otherwise
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned char empty[1] = {};
        for (uint32_t i = 0; i < 32; i++)
            dmSetUniCode(mirlKeyTcpConfigDnsSuffixList, empty, 1, i);
        for (size_t i = 0; i < c.before.size(); i++)
            ASSERT_GE(dmSetUniCode(mirlKeyTcpConfigDnsSuffixList, (const unsigned char *)c.before[i].c_str(),
                                   (uint32_t)c.before[i].size() + 1, (uint32_t)i),
                      0);
        ASSERT_GE(dmSetUint32(mirlKeyTcpConfigKept2030, c.firstFree, 0), 0);
        static char names[8][258];
        memset(names, 0, sizeof names);
        for (size_t i = 0; i < c.names.size(); i++)
            memcpy(names[i], c.names[i].c_str(), c.names[i].size() + 1);
        Session s(0x20002u);
        ASSERT_TRUE(s.open());
        ASSERT_EQ(tcpDhcp6StoreSearchList(s.get(), names, (int)c.names.size()), 0);
        ASSERT_EQ(s.commit(), 0);
        for (uint32_t i = 0; i < 32; i++) {
            unsigned char entry[258] = {};
            ASSERT_GE(dmGetUniCode(mirlKeyTcpConfigDnsSuffixList, entry, sizeof entry - 1, i), 0);
            auto want = c.after.find(i);
            EXPECT_EQ(std::string((const char *)entry), want == c.after.end() ? "" : want->second) << "entry " << i;
        }
    }
}

// What the DHCPv6 client is told, by policy and flags (1 stop, 2 start, 3 start for other
// configuration only).
TEST(Ipv6DhcpPolicy, RouterEventsAndPolicyChanges)
{
    struct Case {
        int code, policy, state;
        int first, second;
    } router[] = {
        {0, 0, 0, 0, 0}, {0, 1, 0, 2, 0}, {0, 2, 0, 0, 0}, // no router answered
        {2, 0, 0, 0, 2}, {2, 0, 1, 1, 2}, {2, 1, 2, 1, 0}, {2, 1, 0, 0, 0}, {2, 2, 3, 0, 2},
        {2, 2, 2, 1, 2}, {3, 0, 1, 1, 3}, {3, 0, 2, 0, 3}, {3, 1, 1, 1, 0}, {3, 2, 0, 0, 3},
        {3, 2, 3, 0, 3}, {1, 0, 2, 1, 2}, {1, 1, 0, 0, 0}, {1, 2, 1, 1, 2}, // no flags after a wireless bring-up
        {4, 0, 1, 0, 0},
    };
    for (const Case &c : router) {
        Ipv6DhcpSteps s = ipv6DhcpStepsOnRouter(c.code, c.policy, c.state);
        EXPECT_EQ(s.codes[0], c.first) << "code " << c.code << " policy " << c.policy << " state " << c.state;
        EXPECT_EQ(s.codes[1], c.second) << "code " << c.code << " policy " << c.policy << " state " << c.state;
    }
    struct Change {
        int policy, state;
        int first, second;
    } changes[] = {
        {0, 0, 1, 2}, {0, 3, 1, 2}, {1, 1, 1, 0}, {2, 3, 2, 0}, {2, 1, 1, 0}, {2, 0, 1, 0}, {5, 1, 0, 0}, {-1, 1, 0, 0},
    };
    for (const Change &c : changes) {
        Ipv6DhcpSteps s = ipv6DhcpStepsOnPolicy(c.policy, c.state);
        EXPECT_EQ(s.codes[0], c.first) << "policy " << c.policy << " state " << c.state;
        EXPECT_EQ(s.codes[1], c.second) << "policy " << c.policy << " state " << c.state;
    }
}

} // namespace
