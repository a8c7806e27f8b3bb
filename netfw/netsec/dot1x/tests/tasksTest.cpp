// The two tasks on a card brought up to its sessions, on the stepped clock: with 802.1X off a
// link-up is released at once; with it on and fail-safe on, no authenticator answering, the
// supplicant gives up at its ninth tick after the EAPOL-Start and the manager opens the port;
// the supplicant's keys read the record and refuse values outside their rules.
#include <string.h>

#include <atomic>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys36.h"
#include "dmKeys4A.h"
#include "dmLib.h"
#include "dot1xMgr.h"
#include "dot1xSupp.h"
#include "dot1xTls.h"
#include "steppedClock.h"

namespace {

uint32_t word(uint32_t key)
{
    uint32_t v = 0xFFFFFFFFu;
    dmGetUint32(key, &v, 0);
    return v;
}

class Tasks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_STREQ(getenv("ZVK_IN_NETNS"), "1") << "run through tools/netns-run";
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions));
        static uint32_t macState, warning;
        ASSERT_EQ(dmCreateUint32(cKeyFpMacState, dmGetDefault, dmSetDefault, nullptr, 8, &macState, 1), 0);
        ASSERT_EQ(dmCreateUint32(cKeyFpWarningCode, dmGetDefault, dmSetDefault, nullptr, 0, &warning, 1), 0);
        dot1x_md5_init();
        dot1x_tls_init();
        dot1x_peap_init();
        dot1x_leap_init();
        dot1x_rc4_init();
        ASSERT_EQ(dot1xmgr_init(), 0);
        ASSERT_EQ(dot1x_init(), 0);
        ASSERT_GE(stepUntil([] { return word(cKeyDot1xMgrPackage) == 1; }, 10000, 100, 20), 0);
    }
};

// Each step of the card's clock is looked at this long: under load the tasks answer late.
constexpr int kLookMs = 100;

TEST_F(Tasks, OffReleasesAtOnceOnFailSafeOpensWithoutAnAuthenticator)
{
    HeldClock held;
    // off: released at once, open once the driver answers
    ASSERT_GE(dmSetUint32(cKeyFpMacState, 9, 0), 0);
    EXPECT_GE(stepUntil([] { return domPort()->state == Dot1xMgrReleasing; }, 5000, 100, kLookMs), 0);
    ASSERT_GE(dmSetUint32(cKeyFpMacState, 6, 0), 0);
    EXPECT_GE(stepUntil([] { return domPort()->state == Dot1xMgrOpen; }, 5000, 100, kLookMs), 0);

    // on with fail-safe, no authenticator: held, then opened at the ninth tick
    ASSERT_GE(dmSetUint32(mirlKeyTmDot1xServerAuthentication, 8, 0), 0);
    ASSERT_GE(dmSetString(mirlKeyTmDot1xMD5Identity, "printer", 0), 0);
    ASSERT_GE(dmSetUint32(cKeyDot1xMgrFailSafe, 1, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyDot1xMgrEnabled, 1, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyFpMacState, 9, 0), 0);
    ASSERT_GE(stepUntil([] { return domPort()->state == Dot1xMgrAuthenticating; }, 5000, 100, kLookMs), 0);
    ASSERT_GE(stepUntil([] { return word(cKeyDot1xSuppPaeState) == DOX_CONNECTING; }, 5000, 100, kLookMs), 0);
    EXPECT_EQ(word(cKeyDot1xFailSafeState), 1u);
    EXPECT_EQ(word(cKeyFpWarningCode), (uint32_t)DOM_WARNING);
    long stepped = stepUntil([] { return domPort()->state == Dot1xMgrFailSafeOpen; }, 30000, 250, kLookMs);
    EXPECT_GE(stepped, 7000) << "opened before the fail-safe time";
    EXPECT_LE(stepped, 15000);
    EXPECT_EQ(word(cKeyDot1xFailSafeState), 3u);
    EXPECT_EQ(word(cKeyDot1xSuppStatus), 0u) << "opened, not authorised";
    ASSERT_GE(dmSetUint32(cKeyDot1xMgrEnabled, 0, 0), 0);
}

TEST_F(Tasks, SupplicantKeysFollowTheirRules)
{
    EXPECT_EQ(word(cKeyDot1xSuppHeldPeriod), 60u);
    EXPECT_EQ(word(cKeyDot1xSuppStartPeriod), 30u);
    EXPECT_EQ(word(cKeyDot1xPaePortProtocolVersion), 1u);
    EXPECT_LT(dmSetUint32(cKeyDot1xSuppHeldPeriod, 29, 0), 0);
    EXPECT_GE(dmSetUint32(cKeyDot1xSuppHeldPeriod, 45, 0), 0);
    EXPECT_EQ(doxPort(0)->heldPeriod, 45u);
    EXPECT_LT(dmSetUint32(cKeyDot1xSuppEapType, 5, 0), 0);
    EXPECT_LT(dmSetUint32(cKeyDot1xSuppStatus, 1, 0), 0) << "read-only";
    const uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, unicast[6] = {0x02, 1, 2, 3, 4, 5};
    EXPECT_LT(dmSetStruct(cKeyDot1xSuppDestAddr, multicast, 6, 0), 0);
    EXPECT_GE(dmSetStruct(cKeyDot1xSuppDestAddr, unicast, 6, 0), 0);
    uint8_t back[6] = {};
    EXPECT_GE(dmGetStruct(cKeyDot1xSuppDestAddr, back, 6, 0), 0);
    EXPECT_EQ(memcmp(back, unicast, 6), 0);
    uint8_t capabilities = 0;
    EXPECT_GE(dmGetUniCode(cKeyDot1xPaePortCapabilities, &capabilities, 1, 0), 0);
    EXPECT_EQ(capabilities, 0x40);
}

} // namespace
