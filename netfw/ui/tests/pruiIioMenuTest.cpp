// The backplane menu requests byte for byte: the standard generations (display parameters,
// operations mapped onto the menu, the "LABEL=VALUE" line, the commit without a session, a
// 256-byte text command), the flex generations (a session needed, opened and closed), and an
// unknown generation sent back unchanged.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "flexTestSupport.h"
#include "pruiApp.h"
#include "uiLib.h"
#include "vslPlatform.h"

namespace {

// The firmware's static constructors (the flex tree's texts), once for the binary.
struct FirmwareConstructors : testing::Environment {
    void SetUp() override { ezv_call_ctors(); }
};
testing::Environment *const g_ctors = testing::AddGlobalTestEnvironment(new FirmwareConstructors);

struct Reply {
    uint8_t status;
    int length;
    uint16_t flags;
    std::string text;
};

uint32_t refusedServer = 0;
int refuseServer(uint32_t, const void *value, uint32_t)
{
    const uint8_t bad[4] = {10, 66, 66, 66};
    return memcmp(value, bad, 4) == 0 ? -1 : 0;
}

class PruiIioMenuTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(flexCardUp());
        ASSERT_EQ(menuInit(), 0);
        ASSERT_EQ(dmEnsure(cKeyBpMenuGeneration, 4, nullptr), 0);
    }
    void TearDown() override { pruiEndIioMenuSessions(); }

    // One menu request (code 7) with the display parameters and optional data.
    Reply ask(uint8_t op, uint8_t a = 2, uint8_t b = 16, const std::string &data = "", int length = -1)
    {
        p.clear();
        uint8_t *h = (uint8_t *)p.getHeaderPointer();
        h[6] = op;
        h[7] = 7;
        h[24] = a;
        h[25] = b;
        memcpy(p.getDataPointer(), data.data(), data.size() < 256 ? data.size() : 256);
        p.setDataLength(length >= 0 ? length : (int)data.size());
        EXPECT_TRUE(pruiServeIioRequest(&p));
        Reply r;
        r.status = h[5];
        r.length = p.getDataLength();
        memcpy(&r.flags, p.getDataPointer(), 2);
        if (r.length >= 5)
            r.text = std::string(p.getDataPointer() + 4, strnlen(p.getDataPointer() + 4, 252));
        EXPECT_LE(r.length, 256);
        if (r.length >= 5) {
            EXPECT_EQ(r.length, (int)r.text.size() + 5) << "the length counts the words and the terminator";
        }
        return r;
    }
    void generation(uint32_t g) { ASSERT_EQ(dmSetUint32(cKeyBpMenuGeneration, g, 0), 0); }
    // The gate and TCP/IP opened with the keys, then on to the syslog server's first octet.
    bool walkToSyslogServer()
    {
        for (uint8_t op : {1, 4, 8})
            ask(op);
        if (ask(2).text != "CFG TCP/IP=NO")
            return false;
        ask(4);
        ask(8);
        for (int k = 0; k < 40; k++)
            if (ask(2).text.rfind("LG BYTE 1=", 0) == 0)
                return true;
        return false;
    }

    PRUI_IIOPacket p;
};

TEST_F(PruiIioMenuTest, StandardRequests)
{
    generation(1);
    struct Case {
        uint8_t op, a, b;
        uint8_t status;
        int length;
        const char *text;
        int flags;
    } cases[] = {
        {0, 0, 0, 0, 17, "NETVORA MENU", 0}, // the title needs no display parameters
        {9, 2, 16, 0, 0, nullptr, -1}, // commit without a session
        {2, 2, 14, 1, 0, nullptr, -1}, // display too narrow
        {2, 0, 16, 1, 0, nullptr, -1}, // no display
        {12, 2, 16, 1, 0, nullptr, -1}, // unknown operation
        {1, 2, 16, 0, 19, "CFG NETWORK=NO", 7}, // back to the first entry: first, last, current
        {2, 2, 16, 0, 19, "CFG NETWORK=NO", 7}, // the gate keeps the menu
        {4, 2, 15, 0, 20, "CFG NETWORK=YES", 6}, // 15 characters: not cut
        {8, 2, 16, 0, 20, "CFG NETWORK=YES", 5}, // selected: current, and the way is open
        {2, 2, 16, 0, 18, "CFG TCP/IP=NO", 1},   {3, 2, 16, 0, 19, "CFG NETWORK=NO", 7}, // back to the gate: asked anew
        {9, 2, 16, 0, 0, nullptr, -1}, // commit: the session ends
        {10, 2, 16, 0, -1, nullptr, -1}, // a new session: the description of the gate
    };
    for (const Case &c : cases) {
        Reply r = ask(c.op, c.a, c.b);
        EXPECT_EQ(r.status, c.status) << "operation " << (int)c.op;
        if (c.length >= 0) {
            EXPECT_EQ(r.length, c.length) << "operation " << (int)c.op;
        }
        if (c.text != nullptr) {
            EXPECT_EQ(r.text, c.text) << "operation " << (int)c.op;
        }
        if (c.flags >= 0) {
            EXPECT_EQ(r.flags, c.flags) << "operation " << (int)c.op;
        }
    }
    Reply d = ask(10);
    EXPECT_NE(d.text.find("\"CFG NETWORK\""), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("selection"), std::string::npos) << d.text;
}

TEST_F(PruiIioMenuTest, StandardTextCommandOfAFullPacket)
{
    generation(2);
    std::string text = "index=0" + std::string(249, 'x'); // 256 bytes, no terminator
    Reply r = ask(11, 2, 16, text, 300);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.flags & 8, 0) << "taken: " << r.text;
    EXPECT_NE(r.text.find("\"YES\""), std::string::npos) << r.text;
    Reply bad = ask(11, 2, 16, "index=9", 7);
    EXPECT_EQ(bad.flags & 8, 8) << "refused";
}

// The keys the standard menu's TCP/IP entries read, a manually configured card, and a syslog
// server that refuses one address (the menu session test's key refuses the same).
void tcpKeys()
{
    for (uint32_t key :
         {cKeySuProtoStateExt, mirlKeyTcpConfigMethod, mirlKeyTcpConfigBootpEnable, mirlKeyTcpConfigDhcpEnable,
          mirlKeyVoraWebSSLState, cKeyFpNetworkType, mirlKeyTcpConfigIdleTimeout, cKeyDhcpv6Policy, mirlKeyTcpConfigIP,
          mirlKeyTcpConfigSubnetMask, mirlKeyTcpConfigDefaultGw, mirlKeyTcpConfigDNSNameServerId,
          mirlKeyTcpConfigDNSNameServerIdSec})
        ASSERT_EQ(dmEnsure(key, 4, nullptr), 0) << std::hex << key;
    dmCreateIpAddr(mirlKeySyslogServerId, dmGetDefault, dmSetDefault, refuseServer, 0, &refusedServer, 1);
    dmSetUint32(cKeyFpNetworkType, 12, 0);
    dmSetUint32(mirlKeyVoraWebSSLState, 1, 0);
    dmSetUint32(mirlKeyTcpConfigMethod, 32768, 0);
    dmSetUint32(cKeySuProtoStateExt, 8 | 32, 0);
}

uint32_t syslogServer()
{
    uint32_t a = 0;
    dmGetIpAddr(mirlKeySyslogServerId, &a, 0);
    return a;
}

// A commit the configuration refuses writes nothing, and the printer is told: status 1.
TEST_F(PruiIioMenuTest, StandardCommitRefusedIsReported)
{
    generation(1);
    tcpKeys();
    uint32_t before = syslogServer();
    ASSERT_TRUE(walkToSyslogServer());
    EXPECT_EQ(ask(11, 2, 16, "value=10.66.66.66").flags & 8, 0) << "taken by the entry";
    Reply commit = ask(9);
    EXPECT_EQ(commit.status, 1) << "the commit was refused";
    EXPECT_EQ(commit.length, 0);
    EXPECT_EQ(syslogServer(), before);
    EXPECT_EQ(ask(9).status, 0) << "the session ended with the refused commit";
}

// The session ends with the last backplane channel, uncommitted: nothing of it is written, and
// the next request meets a new session at the closed gate.
TEST_F(PruiIioMenuTest, LastChannelEndsTheSessionUncommitted)
{
    generation(1);
    tcpKeys();
    uint32_t before = syslogServer();
    vantor_resource_t *none = nullptr;
    auto *menu = new PRUI_IIOChannel("vude menu.0 channel", none);
    auto *config = new PRUI_IIOChannel("vude config.0 channel", none);
    ASSERT_TRUE(walkToSyslogServer());
    EXPECT_EQ(ask(11, 2, 16, before == 0x0b0b0b0b ? "value=12.12.12.12" : "value=11.11.11.11").flags & 8, 0);
    delete menu;
    EXPECT_EQ(ask(2).text.rfind("LG BYTE 2=", 0), 0u) << "one channel left: the session goes on";
    delete config;
    EXPECT_EQ(ask(2).text, "CFG NETWORK=NO") << "a new session, at the gate";
    EXPECT_EQ(ask(9).status, 0);
    EXPECT_EQ(syslogServer(), before) << "nothing of the old session was written";
}

TEST_F(PruiIioMenuTest, FlexRequests)
{
    generation(3);
    EXPECT_EQ(ask(16).status, 1) << "no session yet";
    Reply title = ask(0);
    EXPECT_EQ(title.text, "NETVORA MENU");
    Reply open = ask(12);
    EXPECT_EQ(open.status, 0);
    EXPECT_EQ(open.length, 5);
    EXPECT_EQ(ask(15).status, 0) << "to the first page";
    Reply first = ask(18); // its first element
    EXPECT_EQ(first.status, 0);
    EXPECT_NE(first.text.find("id="), std::string::npos) << first.text;
    EXPECT_EQ(ask(11).status, 1) << "a standard operation on a flex generation";
    EXPECT_EQ(ask(25).status, 1);
    EXPECT_EQ(ask(14).length, 5);
    EXPECT_EQ(ask(16).status, 1) << "closed";
    generation(5);
    EXPECT_EQ(ask(12).length, 5);
    EXPECT_EQ(ask(13).length, 5) << "commit ends the session";
    EXPECT_EQ(ask(15).status, 1);
}

TEST_F(PruiIioMenuTest, UnknownGenerationSentBackUnchanged)
{
    for (uint32_t g : {0u, 4u, 6u}) {
        generation(g);
        p.clear();
        uint8_t *h = (uint8_t *)p.getHeaderPointer();
        h[6] = 2;
        h[7] = 7;
        h[24] = 2;
        h[25] = 16;
        memcpy(p.getDataPointer(), "abc", 3);
        p.setDataLength(3);
        char before[PRUI_IIOPacket::blockSize];
        memcpy(before, p.getBlockPointer(), sizeof before);
        EXPECT_TRUE(pruiServeIioRequest(&p));
        EXPECT_EQ(memcmp(before, p.getBlockPointer(), sizeof before), 0) << g;
    }
}

} // namespace
