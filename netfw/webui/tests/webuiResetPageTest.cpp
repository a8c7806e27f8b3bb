// The security reset page: the lines it shows for the protocols the card has and the state the
// reset leaves them in, and its submit over a stand-in reset: a locked configuration, no button,
// a refused reset (the last client's address put back), and a done reset ending on the result
// page or, when HTTPS was not required, on the reset page, after its wait on the card's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "dmKeys02.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "steppedClock.h"
#include "tmLib.h"
#include "valLib.h"
#include "webuiForms.h"
#include "webuiNetPages.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiRequest.h"
#include "webuiNetPagesTest.h"

namespace {

using netpages::Post;

uint32_t ipx, appleTalk, llc, deviceClass, https;
char lastClient[46];
int g_resetResult, g_resets;

int fakeReset(void *session)
{
    EXPECT_EQ(session, nullptr);
    g_resets++;
    return g_resetResult;
}

struct ResetPage : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        ASSERT_TRUE(webuiKeyWord(cKeyNwCfgPkgState, &ipx));
        ASSERT_TRUE(webuiKeyWord(cKeyAppleTalkPkgState, &appleTalk));
        ASSERT_TRUE(webuiKeyWord(cKeySuDLCPkgState, &llc));
        ASSERT_TRUE(webuiKeyWord(cKeyBpDeviceClass, &deviceClass));
        ASSERT_TRUE(webuiKeyWord(mirlKeyVoraWebSSLState, &https, 1));
        ASSERT_TRUE(webuiKeyText(mirlKeySyslogLastClientIP, lastClient, sizeof lastClient));
    }
    void SetUp() override
    {
        saved = webuiSecurityReset;
        sendReply = webuiSendReply;
        webuiSecurityReset = fakeReset;
        webuiSendReply = netpages::recordReply;
        g_resets = 0;
    }
    void TearDown() override
    {
        webuiSecurityReset = saved;
        webuiSendReply = sendReply;
        for (uint32_t key : {cKeyNwCfgPkgState, cKeyAppleTalkPkgState, cKeySuDLCPkgState, cKeyBpDeviceClass})
            dmSetUint32(key, 0, 0);
        dmSetUint32(mirlKeyVoraWebSSLState, 1, 0);
    }
    int (*saved)(void *) = nullptr;
    int (*sendReply)(EwsContext_s *, const char *) = nullptr;
};

TEST_F(ResetPage, ProtocolsTheResetTurnsOn)
{
    // The factory transport word has TCP/IP and IPv6 on, IPX, LLC and AppleTalk off; only
    // the three protocol bits are asked.
    ASSERT_EQ(getDefaultTransportSettings() & (SU_PROTO_TCP | SU_PROTO_IPV6), SU_PROTO_TCP | SU_PROTO_IPV6);
    const struct {
        int bit, on;
    } bits[] = {{2, 0}, {4, 0}, {16, 0}, {8, 0}, {0x20, 0}, {0x16, 0}, {0, 0}, {-1, 0}};
    for (const auto &b : bits)
        EXPECT_EQ(getRestoreDefaultsProtocolStatus(b.bit), b.on) << b.bit;
}

TEST_F(ResetPage, LinesFollowTheCardsProtocols)
{
    struct Case {
        const char *name;
        uint32_t key, value;
        std::vector<uint32_t> shown, hidden;
    } cases[] = {
        {"none offered", 0, 0, {1406, 1398}, {1400, 1401, 1402, 1403, 1404, 1405}},
        {"IPX", cKeyNwCfgPkgState, 1, {1400}, {1401, 1402, 1404}},
        {"AppleTalk", cKeyAppleTalkPkgState, 1, {1402}, {1403, 1400, 1404}},
        {"LLC", cKeySuDLCPkgState, 1, {1404}, {1405, 1400, 1402}},
        {"IPX not exactly 1", cKeyNwCfgPkgState, 2, {}, {1400}},
        {"scan only", cKeyBpDeviceClass, 4, {}, {1406, 1398, 1399, 1411, 1412, 1414, 1416}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        if (c.key != 0) {
            ASSERT_EQ(dmSetUint32(c.key, c.value, 0), 0);
        }
        Request r;
        for (uint32_t id : c.shown) {
            EXPECT_EQ(vorawebValueRole(id), (int)WEBUI_ROLE_CONDITION) << id;
            EXPECT_NE(voraweb_string(&r.context, id), nullptr) << id;
        }
        for (uint32_t id : c.hidden) {
            EXPECT_EQ(voraweb_string(&r.context, id), nullptr) << id;
        }
    }
}

TEST_F(ResetPage, SubmitBranches)
{
    const std::string done = nls(6000), failed = nls(6081), busy = nls(6001);
    struct Case {
        const char *name;
        bool locked, pressed;
        uint32_t https;
        int reset;
        int resets;
        std::string reply, result, lastClient;
    } cases[] = {
        {"locked", true, true, 1, 0, 0, "success_result.htm", busy, "10.0.0.7"},
        {"no button", false, false, 1, 0, 0, "", "", "10.0.0.7"},
        {"refused", false, true, 1, -1, 1, "success_result.htm", failed, "10.0.0.7"},
        {"done, HTTPS required", false, true, 1, 0, 1, "success_result.htm", done, ""},
        {"done, another result", false, true, 1, 3, 1, "success_result.htm", done, ""},
        {"done, HTTPS not required", false, true, 2, 0, 1, "/security_reset.html", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(dmSetUint32(mirlKeyVoraWebSSLState, c.https, 0), 0);
        ASSERT_EQ(dmSetString(mirlKeySyslogLastClientIP, "10.0.0.7", 0), 0);
        g_resetResult = c.reset;
        g_resets = 0;
        int error = 0;
        void *other = c.locked ? tmOpenSession(eCfgTelnet | eCfgReadWrite, &error) : nullptr;
        ASSERT_EQ(other != nullptr, c.locked);
        Post p(&vorawebForm_secresetForm);
        if (c.pressed)
            p.text("resettodef", "Restore Defaults");
        std::string reply;
        {
            HeldClock held;
            std::atomic<bool> ended{false};
            std::thread submit([&] {
                reply = p.submit(ewaFormSubmit_secresetForm);
                ended = true;
            });
            // A done reset waits five seconds of the card's clock before it answers.
            long stepped = stepUntil([&] { return ended.load(); }, 20000, 500);
            submit.join();
            EXPECT_GE(stepped, 0);
            if (c.reset != -1 && c.resets == 1) {
                EXPECT_GE(stepped, 4500);
            }
        }
        if (other != nullptr)
            tmAbort(other);
        EXPECT_EQ(g_resets, c.resets);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.resultPage, 48u);
        EXPECT_EQ(netpages::text(mirlKeySyslogLastClientIP), c.lastClient);
    }
}

} // namespace
