// The standard menu's session over the real data manager and transaction manager: the tree's
// shape, the gate, walking into TCP/IP, hidden branches skipped, commits that write, abort,
// start the resets or are refused, the fallback tree and the null-session answers.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "flexTestSupport.h"
#include "stdMenuSession.h"
#include "uiLib.h"

namespace {

using C = MenuCmd;

std::vector<std::string> spawned;
int recordSpawn(const char *name)
{
    spawned.push_back(name);
    return 0;
}

uint32_t addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    uint8_t o[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, o, 4);
    return v;
}

uint32_t syslogServer = 0;
int refuseBadServer(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return v == addr(10, 66, 66, 66) ? -1 : 0;
}

class StdMenuSessionTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(flexCardUp());
        ASSERT_EQ(menuInit(), 0);
        StdMenuSession::spawnReset = recordSpawn;
        // The keys the tree reads, as the card's start creates them.
        for (uint32_t key :
             {cKeySuProtoStateExt, mirlKeyTcpConfigMethod, mirlKeyTcpConfigBootpEnable, mirlKeyTcpConfigDhcpEnable,
              mirlKeyVoraWebSSLState, cKeyFpNetworkType, mirlKeyTcpConfigIdleTimeout, cKeyDhcpv6Policy,
              mirlKeyTcpConfigIP, mirlKeyTcpConfigSubnetMask, mirlKeyTcpConfigDefaultGw,
              mirlKeyTcpConfigDNSNameServerId, mirlKeyTcpConfigDNSNameServerIdSec})
            ASSERT_EQ(dmEnsure(key, 4, nullptr), 0) << std::hex << key;
        // The syslog server refuses one address: a validator the commit meets.
        dmCreateIpAddr(mirlKeySyslogServerId, dmGetDefault, dmSetDefault, refuseBadServer, 0, &syslogServer, 1);
    }
    void SetUp() override
    {
        spawned.clear();
        dmSetUint32(cKeyFpNetworkType, 12, 0);
        dmSetUint32(mirlKeyVoraWebSSLState, 1, 0);
        dmSetUint32(mirlKeyTcpConfigMethod, 32768, 0);
        dmSetUint32(cKeySuProtoStateExt, 8 | 32, 0);
        s = menuCreate(0);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->valid, 1);
    }
    void TearDown() override { menuDestroy(s); }

    // The panel's line after the command: "LABEL=VALUE".
    std::string press(C c)
    {
        menuCommand(s, c, &r);
        return std::string(r.labelText.c_str()) + "=" + r.valueText.c_str();
    }
    std::string type(const char *text)
    {
        menuCommand(s, text, &r);
        return std::string(r.labelText.c_str()) + "=" + r.valueText.c_str();
    }
    // Opens the gate and the TCP/IP menu: the panel then shows BOOTP.
    void openTcp()
    {
        press(C::home);
        press(C::increment);
        press(C::select);
        ASSERT_EQ(press(C::next), "CFG TCP/IP=NO");
        press(C::increment);
        press(C::select);
        ASSERT_EQ(press(C::next), "BOOTP=NO");
    }
    // Walks on with next until the label shows (at most limit steps).
    bool walkTo(const char *label, int limit = 40)
    {
        for (int k = 0; k < limit; k++)
            if (press(C::next).rfind(std::string(label) + "=", 0) == 0)
                return true;
        return false;
    }

    StdMenuSession *s = nullptr;
    MenuResponse r{20};
};

TEST_F(StdMenuSessionTest, TreeWithoutTheOtherStacks)
{
    std::vector<std::string> names;
    for (int k = 0; k < s->root->count; k++)
        names.push_back(s->root->slots[k]->getHiddenName());
    EXPECT_EQ(s->root->count, 6) << "CFG NETWORK, TCP/IP, WEB, SECURITY, IPSEC, PRINT";
    EXPECT_STREQ(s->root->getHiddenName(), "root menu");
    EXPECT_STREQ(names[1].c_str(), "tcp linked menu");
    EXPECT_STREQ(names[0].c_str(), "(no hidden name)");
}

TEST_F(StdMenuSessionTest, GateHoldsTheMenuUntilYes)
{
    EXPECT_EQ(press(C::home), "CFG NETWORK=NO");
    EXPECT_EQ(r.firstFlag, 1);
    EXPECT_EQ(r.lastFlag, 1) << "a closed gate is the end of the way";
    EXPECT_EQ(press(C::next), "CFG NETWORK=NO") << "next wraps to the gate";
    EXPECT_EQ(press(C::increment), "CFG NETWORK=YES");
    press(C::select);
    EXPECT_EQ(press(C::next), "CFG TCP/IP=NO");
    EXPECT_EQ(press(C::next), "WEB=HTTPS") << "TCP/IP answered NO is skipped";
    EXPECT_EQ(press(C::next), "SECURITY=KEEP");
    EXPECT_EQ(press(C::next), "IPSEC=DISABLE");
    EXPECT_EQ(press(C::next), "PRINT=SECURITY");
    EXPECT_EQ(r.lastFlag, 1);
    EXPECT_EQ(press(C::next), "CFG NETWORK=NO") << "past the end the menu starts again, asking anew";
    EXPECT_EQ(press(C::previous), "CFG NETWORK=NO");
}

// A new session's first key meets the gate as well: without YES nothing past it is reached.
TEST_F(StdMenuSessionTest, FreshSessionStartsAtTheClosedGate)
{
    EXPECT_EQ(press(C::next), "CFG NETWORK=NO");
    EXPECT_EQ(press(C::next), "CFG NETWORK=NO");
    EXPECT_EQ(press(C::previous), "CFG NETWORK=NO");
    EXPECT_EQ(press(C::increment), "CFG NETWORK=YES");
    EXPECT_EQ(press(C::next), "CFG NETWORK=NO") << "shown, not selected: still closed";
}

TEST_F(StdMenuSessionTest, WalkingTcpIpSkipsTheLeaseMenuWithoutDhcp)
{
    openTcp();
    std::vector<std::string> seen;
    for (int k = 0; k < 24; k++)
        seen.push_back(press(C::next));
    std::vector<std::string> want = {"DHCP=NO",      "AUTO IP=NO", "IP BYTE 1=", "IP BYTE 2=",    "IP BYTE 3=",
                                     "IP BYTE 4=",   "SM BYTE 1=", "SM BYTE 2=", "SM BYTE 3=",    "SM BYTE 4=",
                                     "GW BYTE 1=",   "GW BYTE 2=", "GW BYTE 3=", "GW BYTE 4=",    "LG BYTE 1=",
                                     "LG BYTE 2=",   "LG BYTE 3=", "LG BYTE 4=", "TIMEOUT=",      "CFG DNS 1=NO",
                                     "CFG DNS 2=NO", "IPV6=ON",    "POLICY=",    "MANUAL=DISABLE"};
    ASSERT_EQ(seen.size(), want.size());
    for (size_t k = 0; k < want.size(); k++) {
        if (want[k].back() == '=') // the value is the configuration's
            EXPECT_EQ(seen[k].rfind(want[k], 0), 0u) << k << ": " << seen[k];
        else
            EXPECT_EQ(seen[k], want[k]) << k;
    }
}

TEST_F(StdMenuSessionTest, DhcpShowsTheLeaseMenuAndClosesTheManualEntries)
{
    dmSetUint32(mirlKeyTcpConfigMethod, 16, 0);
    menuRefresh(s);
    openTcp();
    EXPECT_EQ(press(C::next), "DHCP=YES");
    EXPECT_EQ(press(C::next), "CFG DHCP=NO") << "DHCP in force: on to the lease control";
    EXPECT_EQ(press(C::increment), "CFG DHCP=YES");
    press(C::select);
    EXPECT_EQ(press(C::next), "RELEASE=NO");
    EXPECT_EQ(press(C::next), "RENEW=NO");
}

TEST_F(StdMenuSessionTest, StaticAddressCommitted)
{
    openTcp();
    ASSERT_TRUE(walkTo("IP BYTE 1"));
    EXPECT_EQ(type("value=192.168.77.5"), "IP BYTE 1=192");
    EXPECT_EQ(r.errorFlag, 0);
    ASSERT_TRUE(walkTo("SM BYTE 1"));
    type("value=255.255.255.0");
    EXPECT_EQ(menuCommit(s, 1), 0);
    EXPECT_EQ(s->lastCommitResult, 0);
    uint32_t a = 0;
    dmGetIpAddr(mirlKeyTcpConfigIP, &a, 0);
    EXPECT_EQ(a, addr(192, 168, 77, 5));
    EXPECT_TRUE(spawned.empty());
}

TEST_F(StdMenuSessionTest, CommitWithNothingInTheTransactionAborts)
{
    EXPECT_EQ(menuCommit(s, 1), 0) << "nothing selected: nothing done";
    press(C::home);
    press(C::increment);
    press(C::select); // the gate: nothing for the transaction
    EXPECT_EQ(s->modified, 1);
    uint32_t before = dmGetUint32Or(cKeySuProtoStateExt, 0, 0);
    EXPECT_EQ(menuCommit(s, 1), 0);
    EXPECT_EQ(dmGetUint32Or(cKeySuProtoStateExt, 0, 0), before);
    EXPECT_TRUE(spawned.empty());
}

TEST_F(StdMenuSessionTest, SecurityResetCommitsAndStartsBothResets)
{
    press(C::home);
    press(C::increment);
    press(C::select);
    ASSERT_TRUE(walkTo("SECURITY"));
    EXPECT_EQ(press(C::increment), "SECURITY=RESET");
    press(C::select);
    EXPECT_EQ(s->words.resetSecurity, 1u);
    EXPECT_EQ(menuCommit(s, 1), 0);
    EXPECT_EQ(spawned, (std::vector<std::string>{"tsecurityReset", "t8021XReset"}));
}

TEST_F(StdMenuSessionTest, RefusedCommitChangesNothing)
{
    uint32_t before = 0;
    dmGetIpAddr(mirlKeySyslogServerId, &before, 0);
    openTcp();
    ASSERT_TRUE(walkTo("LG BYTE 1"));
    type("value=10.66.66.66"); // refused by the key's validator
    uint32_t timeout = dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 0, 0);
    ASSERT_TRUE(walkTo("TIMEOUT"));
    type(timeout == 77 ? "value=78" : "value=77");
    EXPECT_EQ(menuCommit(s, 1), -1);
    uint32_t after = 0;
    dmGetIpAddr(mirlKeySyslogServerId, &after, 0);
    EXPECT_EQ(after, before);
    EXPECT_EQ(dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 0, 0), timeout) << "a refused commit writes nothing";
}

TEST(StdMenuSessionEdges, FallbackTreeAndNullSessions)
{
    ASSERT_TRUE(flexCardUp());
    StdMenuSession *s = StdMenuSession::create(new StdMenuBranch("empty"), 0);
    EXPECT_STREQ(s->root->getHiddenName(), "Netvora Menu");
    MenuResponse r(20);
    s->refresh(0xFFFF);
    s->sessionCommand(C::home, &r);
    EXPECT_STREQ(r.labelText.c_str(), "Not Available");
    menuDestroy(s);

    r.valueText = "stale";
    EXPECT_EQ(menuCommand(nullptr, C::next, &r), -1);
    EXPECT_STREQ(r.valueText.c_str(), "") << "the response is reset";
    EXPECT_EQ(menuCommand(nullptr, "value=1", &r), -1);
    EXPECT_EQ(menuCommit(nullptr, 1), -1);
    EXPECT_EQ(menuRefresh(nullptr), -1);
    EXPECT_EQ(menuToggleQuickSet(nullptr, &r), -1);
    EXPECT_EQ(menuDestroy(nullptr), -1);
}

} // namespace
