// The card the policy tests run on: brought up to its sessions, with the printer's and the
// card's socket-offload levels as keys the tests set.
#ifndef POLICY_CARD_H
#define POLICY_CARD_H

#include <stdint.h>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys34.h"
#include "dmLib.h"
#include "dmTestSupport.h"
#include "vslSemLib.h"

inline void policyCardUp()
{
    static uint32_t printerLevel, cardLevel;
    registerTaskLock();
    ASSERT_EQ(semVslLibInit(), 0);
    ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
    ASSERT_EQ(dmCreateUint32(mirlKeyXip2PrinterLevel, dmGetDefault, dmSetDefault, nullptr, 0, &printerLevel, 1), 0);
    ASSERT_EQ(dmCreateUint32(mirlKeyXip2CardLevel, dmGetDefault, dmSetDefault, nullptr, 1280, &cardLevel, 1), 0);
}

inline void policyLevels(uint32_t printer, uint32_t card)
{
    ASSERT_EQ(dmSetUint32(mirlKeyXip2PrinterLevel, printer, 0), 0);
    ASSERT_EQ(dmSetUint32(mirlKeyXip2CardLevel, card, 0), 0);
}

#endif
