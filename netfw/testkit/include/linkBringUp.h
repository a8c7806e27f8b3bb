// The card's backplane link brought up on the stepped clock, for tests with the printer's
// formatter stand-in on the far side (they link netfw_backplane and formatter).
#ifndef LINK_BRING_UP_H
#define LINK_BRING_UP_H

#include <functional>

#include <gtest/gtest.h>

#include "formatter.h"
#include "iioMgr.h"
#include "steppedClock.h"
#include "vude.h"

// The printer attached with these options and the backplane brought up: the bring-up waits on
// the card's clock, held and stepped until the printer has seen it and ready() holds (at most
// 60 s of the card's clock). *peer is the printer's side.
inline void bringUpLink(const formatter::Formatter::Options &options, const std::function<bool()> &ready,
                        formatter::Formatter **peer)
{
    formatter::attachToHost(options);
    ASSERT_EQ(vudeInit(), 0);
    HeldClock held;
    ASSERT_EQ(BpInit(), 0);
    formatter::Formatter *p = formatter::hostFormatter();
    *peer = p;
    ASSERT_NE(p, nullptr);
    ASSERT_GE(stepUntil([&] { return p->waitBroughtUp(0) && ready(); }, 60000), 0);
}

#endif
