// The card brought up for a test to a level, in the order the card's start keeps: the
// platform, the timer list, the store, the notification manager, the data manager, then the
// transaction manager's sessions. The backplane comes up after that with bringUpLink
// (linkBringUp.h).
#ifndef CARD_UP_H
#define CARD_UP_H

#include <stdint.h>

#include <gtest/gtest.h>

#include "dmLib.h"

enum class CardLevel {
    Platform, // the platform as CardStart::platform says
    DataManager, // and the timer list (tmInit), the store, the data manager (dmInit)
    Notifications, // and the notification manager (nmInit), up before the data manager
    Sessions, // and the transaction manager (TransactionManagerInit)
};

enum class CardPlatform {
    Launch, // vslTestPlatformUp (platformUp.h), once per binary
    Given, // the test's own (fwStandardDescriptorsUp, a task-lock word, ...) or none
};

struct CardStart {
    CardPlatform platform = CardPlatform::Launch;
    // The firmware's static constructors, after the platform as the launch task runs them
    // (once per binary).
    bool constructors = false;
    // Makes the store the data manager starts on; none: the data manager finds none.
    // dmTestStoreClear (netfw_config_teststore, dmTestSupport.h): an empty "/sfs" on the
    // host's fake flash.
    void (*store)() = nullptr;
    uint32_t startType = DM_START_COLD;
    uint32_t runMode = 4;
};

// Runs the steps of every level up to `level` (at each call: a test that shut the data
// manager down starts it again); fails with the first step that failed.
testing::AssertionResult cardUpTo(CardLevel level, const CardStart &start = {});

#endif
