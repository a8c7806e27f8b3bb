// The guards against password guessing: the waits per source of the console's rules and the
// web pages' rules, their end, a quiet minute, a good login and the bounded table.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "loginGuard.h"

namespace {

// Failed logins per source: the console's guard is free for two, then waits 1 s doubling up to
// 30 s; the web pages' waits 1 s from the first failure on, never more. A good login or a quiet
// minute starts the source afresh; other sources are never held.
TEST(LoginGuard, WaitsPerSourceGrowToTheLongestAndAreForgottenAfterAQuietMinute)
{
    struct Case {
        const char *what;
        LoginGuardRules rules;
        std::vector<uint32_t> waits; // after each failure in a row
    } cases[] = {
        {"console", kConsoleLoginRules, {0, 0, 1000, 2000, 4000, 8000, 16000, 30000, 30000}},
        {"web pages", kWebLoginRules, {1000, 1000, 1000, 1000, 1000}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        LoginGuard guard(k.rules);
        const uint32_t a = 0x0A090902, b = 0x0A090903;
        uint32_t now = 5000, wait = 99, inRow = 0;
        for (uint32_t w : k.waits) {
            EXPECT_EQ(guard.failed(a, now, &wait), ++inRow);
            EXPECT_EQ(wait, w);
            if (w != 0) {
                EXPECT_EQ(guard.waitMs(a, now + w - 1), 1u) << w;
            }
            EXPECT_EQ(guard.waitMs(a, now + w), 0u) << w;
            EXPECT_EQ(guard.waitMs(b, now), 0u) << "another source is not held";
            now += w;
        }
        // A quiet minute since the last failure: the source starts afresh.
        now += kLoginGuardQuietMs;
        EXPECT_EQ(guard.failed(a, now, &wait), 1u);
        EXPECT_EQ(wait, k.waits[0]);
        // A good login does too.
        guard.succeeded(a);
        EXPECT_EQ(guard.waitMs(a, now), 0u);
        EXPECT_EQ(guard.failed(a, now, &wait), 1u);
        // The table gives up its oldest record when more sources fail than it holds.
        guard.reset();
        for (uint32_t n = 0; n < 100; n++)
            guard.failed(0x0A000000 + n, now + n, nullptr);
        EXPECT_EQ(guard.failed(0x0A000000 + 99, now + 100, nullptr), 2u);
    }
}

} // namespace
