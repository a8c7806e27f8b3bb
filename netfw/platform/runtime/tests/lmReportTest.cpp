// The per-file report helper: what each report hands the logging manager.
#include <string>

#include <gtest/gtest.h>

#include "lmLib.h"
#include "lmcRecorder.h"

namespace {

constexpr LmSource kIio = {LM_MODULE_IIO, LM_MODULE_IIO, "iio", 10};
constexpr LmSource kDm = {LM_MODULE_DM, LM_MODULE_DM << 16, "dm.cpp", 0};
constexpr LmSource kStart = {LM_MODULE_START, LM_LOCATION_START, nullptr, 0};

TEST(LmReport, HandsTheSourcesModuleLocationAndCauseWithTheFormattedText)
{
    struct Case {
        const LmSource *source;
        int level;
        int line;
        uint32_t location, moduleId;
        int cause;
        std::string text;
    } cases[] = {
        {&kIio, 16, 0x0101, 0x030C0101u, 0x030C0000u, 10, "Unable to retrieve 7 of 0x2a"},
        {&kDm, 8, 343, 0x03130157u, 0x0313u, 0, "Unable to retrieve 7 of 0x2a"},
        {&kStart, 8, 250, 0x3B0100FAu, 0x20100000u, 0, "Unable to retrieve 7 of 0x2a"},
        // Only the low half of a line enters the location code.
        {&kIio, 16, 0x10101, 0x030C0101u, 0x030C0000u, 10, "Unable to retrieve 7 of 0x2a"},
    };
    for (const Case &c : cases) {
        lmcReports().clear();
        lmcReport(c.source, c.level, c.line, "Unable to retrieve %d of 0x%x", 7, 42);
        ASSERT_EQ(lmcReports().size(), 1u);
        const LmcReport &r = lmcReports()[0];
        EXPECT_EQ(r.level, c.level);
        EXPECT_EQ(r.location, c.location) << std::hex << c.location;
        EXPECT_EQ(r.moduleId, c.moduleId);
        EXPECT_EQ(r.subModule, 0);
        EXPECT_EQ(r.cause, c.cause);
        EXPECT_EQ(r.text, c.text);
    }
}

// A text that holds conversion characters of its own goes through as it stands.
TEST(LmReport, ArgumentTextIsNotAFormat)
{
    lmcReports().clear();
    lmcReport(&kIio, 8, 1, "peer said %s", "100%d %s %n");
    ASSERT_EQ(lmcReports().size(), 1u);
    EXPECT_EQ(lmcReports()[0].text, "peer said 100%d %s %n");
}

} // namespace
