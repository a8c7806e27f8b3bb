// The cloud manager's task on the stepped clock over the fake cloud: it waits for the printer's
// support, takes commands from its notifications, and its one-second wake-ups withdraw a
// registration whose welcome page has not come within 600 s.
#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pellorLib.h"
#include "pellorMgr.h"
#include "pellorMgrFake.h"
#include "pellorTestCard.h"
#include "steppedClock.h"

namespace {

uint32_t key(uint32_t k) { return dmGetUint32Or(k, 9999, 0); }
uint32_t seconds() { return tickGet() / (uint32_t)sysClkRateGet(); }

HeldClock *g_held;

class PellorMgrTask : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(pellorCardUp(CardLevel::Notifications));
        ASSERT_TRUE(pellorMgrFakeKeys());
        pellorCloud = &g_fakeCloud;
        g_pml.clear();
        g_pml.integer({1, 1, 25, 31}, 2);
        dmSetUint32(cKeyBpPeriphIdentified, 1, 0);
        dmSetUint32(cKeyBpState, 3, 0); // the printer's link is not up yet
        dmSetUint32(cKeyPellorWebServiceStatus, 2, 0);
        dmSetUint32(cKeyPellorOptInCtrl, 1, 0);
        dmSetUint32(cKeyPellorXMPPStatus, 1, 0);
        dmSetUint32(mirlKeyVoraWebStarted, 1, 0);
        dmSetUint32(cKeyTcpAppIPPCtrl, 1, 0);
        g_held = new HeldClock();
        ASSERT_EQ(PellorMgrActv(), 0);
        // The task asks for the printer's support once a second until the link is up.
        ASSERT_GE(stepUntil([] { return PellorNMFd >= 0; }, 10000, 1000), 0);
        stepUntil([] { return false; }, 3000, 1000);
        EXPECT_EQ(key(cKeyPellorPrinterCloudSupport), 0u);
        dmSetUint32(cKeyBpState, 4, 0);
        ASSERT_GE(stepUntil([] { return key(cKeyPellorPrinterCloudSupport) == 1; }, 20000, 1000), 0);
        ASSERT_GE(stepUntil([] { return !g_pml.sets.empty(); }, 20000, 1000), 0) << "the status published once";
        // A registration cancelled, so that what the card allocates once for the timed waits
        // stays out of the test's count.
        dmSetUint32(cKeyPellorMgrCommand, 1, 0);
        ASSERT_GE(stepUntil([] { return key(cKeyPellorMgrState) == 3; }, 20000, 1000), 0);
        stepUntil([] { return false; }, 3000, 1000);
        dmSetUint32(cKeyPellorMgrCommand, 3, 0);
        ASSERT_GE(stepUntil([] { return key(cKeyPellorMgrState) == 12; }, 20000, 1000), 0);
        EXPECT_EQ(key(cKeyPellorMgrLastError), 5u);
        dmSetUint32(cKeyPellorWebServiceStatus, 2, 0);
        stepUntil([] { return false; }, 2000, 1000);
    }
    static void TearDownTestSuite() { delete g_held; }
};

TEST_F(PellorMgrTask, WatchdogWithdrawsARegistrationWithoutWelcomePage)
{
    g_fake.reset();
    dmSetUint32(cKeyPellorMgrCommand, 1, 0);
    ASSERT_GE(stepUntil([] { return key(cKeyPellorMgrState) == 3; }, 20000, 1000), 0);
    uint32_t registered = seconds();
    dmSetUint32(cKeyPellorWebServiceStatus, 1, 0); // the REST client's confirmation
    // the task writes the state, then clears the command
    ASSERT_GE(stepUntil([] { return key(cKeyPellorMgrState) == 12 && key(cKeyPellorMgrCommand) == 0; }, 900000, 1000),
              0);
    uint32_t waited = seconds() - registered;
    EXPECT_GE(waited, 601u);
    EXPECT_LE(waited, 640u);
    EXPECT_EQ(key(cKeyPellorMgrLastError), 6u);
    EXPECT_EQ(g_fake.callText(), "register deregister");
    EXPECT_EQ(PellorMgrPrintURINotifyCallbackPtr, nullptr);
    // The task back in its one-second wait, as the suite's set-up leaves it, before the count.
    stepUntil([] { return false; }, 2000, 1000);
}

} // namespace
