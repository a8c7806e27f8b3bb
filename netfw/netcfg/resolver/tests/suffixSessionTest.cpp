// The suffix entries and the stored list through the card's configuration sessions: entries
// set by a user are compacted and stored, a list stored by DHCPv4 becomes "@" entries after
// the others, and a list that does not fit refuses the session.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmLib.h"
#include "netcfgTestSupport.h"
#include "resolvLib.h"

namespace {

constexpr uint32_t kWebRw = eCfgWeb | eCfgReadWrite;
constexpr uint32_t kDhcpBeside = eCfgDhcp | eCfgReadWrite | eCfgUpdateOnly;

using Entries = std::vector<std::string>;

// Collects the used slots in slot order. An empty slot and a failed read are skipped alike, so the
// result shows the order of the entries but not the gaps between them.
Entries entries()
{
    Entries r;
    for (uint32_t i = 0; i < RESOLV_SUFFIX_MAX; i++) {
        unsigned char e[RESOLV_SUFFIX_LEN] = {};
        if (dmGetUniCode(mirlKeyTcpConfigDnsSuffixList, e, sizeof e - 1, i) >= 0 && e[0] != 0)
            r.push_back((const char *)e);
    }
    return r;
}

// Decodes the stored list with its tags. The result of the read is not looked at; the store is
// zeroed beforehand, and one that begins with a zero byte decodes to no names.
Entries stored()
{
    uint8_t store[RESOLV_STORE_LEN] = {};
    dmGetUniCode(cKeyTcpAppDNSSearchListStore, store, sizeof store, 0);
    static char names[RESOLV_SUFFIX_MAX][RESOLV_SUFFIX_LEN];
    int n = resolverStoreDecode(store, sizeof store, names, RESOLV_SUFFIX_MAX);
    return Entries(names, names + n);
}

// Sends the terminator too, so an empty text is one zero byte, which clears the slot.
int setEntry(Session &s, uint32_t index, const std::string &text)
{
    return s.setBytes(mirlKeyTcpConfigDnsSuffixList, 3, text.c_str(), (uint32_t)text.size() + 1, index);
}

// Clears the suffix list through a session of its own before each test. Sessions local to a test
// body are destroyed before TearDown runs, which is why it can demand a status of 0.
class SuffixSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        netcfgUp(true);
        Session s(kWebRw);
        for (uint32_t i = 0; i < RESOLV_SUFFIX_MAX; i++)
            ASSERT_EQ(setEntry(s, i, ""), 0);
        ASSERT_EQ(s.commit(), 0);
        ASSERT_EQ(entries(), Entries());
    }
    void TearDown() override { EXPECT_EQ(u32(mirlKeyTmSessionStatus), 0u) << "a session was left open"; }
};

// Slot 7 repeats slot 0 in another letter case and is dropped at the commit; the two entries left
// keep their order.
TEST_F(SuffixSessions, UserEntriesAreCompactedAndStored)
{
    Session s(kWebRw);
    ASSERT_EQ(setEntry(s, 0, "$sales.corp.example"), 0);
    ASSERT_EQ(setEntry(s, 3, "$eng.corp.example"), 0);
    ASSERT_EQ(setEntry(s, 7, "$SALES.corp.example"), 0);
    ASSERT_EQ(s.commit(), 0);
    Entries expect = {"$sales.corp.example", "$eng.corp.example"};
    EXPECT_EQ(entries(), expect);
    EXPECT_EQ(u32(mirlKeyTcpConfigKept2030), 2u);
    EXPECT_EQ(stored(), expect);
    uint8_t store[RESOLV_STORE_LEN] = {};
    dmGetUniCode(cKeyTcpAppDNSSearchListStore, store, sizeof store, 0);
    // "$sales" takes 7 bytes with its length byte, so "corp" begins at offset 7. With 5 bytes for
    // "corp", 8 for "example" and the root byte, the first name ends at 21, where the second
    // begins.
    const uint8_t second[] = {4, '$', 'e', 'n', 'g', 0xC0, 7};
    EXPECT_EQ(memcmp(store + 21, second, sizeof second), 0) << "the shared tail as a pointer";
}

TEST_F(SuffixSessions, DhcpListsBecomeLearnedEntriesAfterTheOthers)
{
    {
        // This session goes out of scope with its block, before the DHCP session below is opened.
        Session s(kWebRw);
        ASSERT_EQ(setEntry(s, 0, "$office.lan"), 0);
        ASSERT_EQ(setEntry(s, 1, "@old.learned"), 0);
        ASSERT_EQ(s.commit(), 0);
    }
    // Option 119 as the server sent it: no tags, "lan" shared.
    const uint8_t list[] = {2, 'h', 'q', 3, 'l', 'a', 'n', 0, 3, 'l', 'a', 'b', 0xC0, 3};
    // The bytes after the list stay zero, which ends it. "hq.lan" takes offsets 0 to 7, and the
    // pointer of the second name leads back to "lan" at offset 3.
    uint8_t store[RESOLV_STORE_LEN] = {};
    memcpy(store, list, sizeof list);
    Session d(kDhcpBeside);
    ASSERT_TRUE(d.open());
    ASSERT_EQ(d.setBytes(cKeyTcpAppDNSSearchListStore, 3, store, sizeof store), 0);
    ASSERT_EQ(d.commit(), 0);
    Entries expect = {"$office.lan", "@hq.lan", "@lab.lan"};
    EXPECT_EQ(entries(), expect) << "the earlier learned entry is replaced";
    EXPECT_EQ(stored(), expect) << "and the store written back with the tags";
}

TEST_F(SuffixSessions, AListThatDoesNotFitRefusesTheSession)
{
    Session s(kWebRw);
    // Each text has 38 characters and encodes to 36 + 3 + 1 = 40 bytes. Six take 240 of the 258
    // bytes and a seventh would reach 280. Setting the entries still succeeds; the refusal comes
    // at the commit.
    for (uint32_t i = 0; i < 8; i++)
        ASSERT_EQ(setEntry(s, i, "$" + std::string(34, (char)('a' + i)) + ".x" + std::to_string(i)), 0);
    EXPECT_NE(s.commit(), 0);
    EXPECT_EQ(entries(), Entries()) << "nothing of the refused session is kept";
}

} // namespace

namespace {

std::vector<std::string> servers(const qvRESOLV_PARAMS_S &p)
{
    std::vector<std::string> r;
    for (const auto &s : p.nameServers)
        if (s[0] != '\0')
            r.push_back(s);
    return r;
}

// Goes from the configuration objects to the resolver's parameter record: objects are set,
// reconfigResolver is called, and resolvParamsGet shows the outcome. After each change of the
// objects the call is repeated before the record is read.
TEST_F(SuffixSessions, TheParameterRecordFollowsTheConfiguration)
{
    static RESOLV_PARAMS_INIT start;
    resolvInitRecordDefaults(&start);
    ASSERT_EQ(dnsInstInit(&start), 0);
    netcfgOtherObjectsUp();
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDNSNameServerId, ip("10.0.0.53"), 0), 0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDNSNameServerIdSec, ip("10.0.0.54"), 0), 0);
    ASSERT_GE(dmSetString(mirlKeyTcpConfigDomainName, "corp.example", 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
    {
        Session s(kWebRw);
        ASSERT_EQ(setEntry(s, 0, "$lab.example"), 0);
        ASSERT_EQ(s.commit(), 0);
    }
    ASSERT_EQ(reconfigResolver(), 0);
    static qvRESOLV_PARAMS_S p;
    ASSERT_EQ(resolvParamsGet(&p), 0);
    EXPECT_EQ(p.queryOrder, 3);
    EXPECT_EQ(servers(p), (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
    EXPECT_STREQ(p.domainName[0], "corp.example");
    EXPECT_STREQ(p.searchList[0], "lab.example") << "without its tag";

    // The addresses and the domain name set above are not touched, yet with this state at 0 they
    // no longer reach the record.
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 0, 0), 0);
    ASSERT_EQ(reconfigResolver(), 0);
    ASSERT_EQ(resolvParamsGet(&p), 0);
    EXPECT_EQ(servers(p), std::vector<std::string>()) << "IPv4 not configured: no IPv4 servers";
    EXPECT_STREQ(p.domainName[0], "");
    // Puts the state back to 1, so that a test run later does not inherit the 0.
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);

    static qvRESOLV_PARAMS_S bad;
    // Each attempt starts from a fresh copy of p, so the one changed field decides the result.
    bad = p;
    snprintf(bad.nameServers[0], RESOLV_SERVER_LEN, "%s", "not-an-address");
    EXPECT_EQ(resolvParamsSet(&bad), -1);
    bad = p;
    bad.queryOrder = 4;
    EXPECT_EQ(resolvParamsSet(&bad), -1);
    bad = p;
    snprintf(bad.nameServers[0], RESOLV_SERVER_LEN, "%s", "fd00::35");
    ASSERT_EQ(resolvParamsSet(&bad), 0);
    ASSERT_EQ(resolvParamsGet(&p), 0);
    EXPECT_EQ(servers(p), std::vector<std::string>{"fd00::35"});
}

} // namespace
