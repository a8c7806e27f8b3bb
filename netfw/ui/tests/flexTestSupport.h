// What the flex menu test files share: the card up to the transaction manager and the
// language texts, once per binary.
#ifndef FLEX_TEST_SUPPORT_H
#define FLEX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include "cardUp.h"
#include "nls.h"

inline bool flexCardUp()
{
    static const bool up = [] {
        testing::AssertionResult r = cardUpTo(CardLevel::Sessions);
        if (!r)
            ADD_FAILURE() << r.message();
        nlsInit();
        vantorNLSInit();
        return (bool)r;
    }();
    return up;
}

#endif
