// T1 decisions on synthetic statistics: colour, grey and binary, the levels, the neat-fax
// cut-off and the set-ups that stop the analysis.
#include "t1Statistics.h"

#include "threadSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Builds a statistics block in memory and runs the analysis on it directly, without mapping a
// device. The tests set up a context, fill the two histograms through chained calls, change
// counters or limits and then run the analysis to read its decisions. The context points into the
// block that the same object owns, so results are read while that object lives. The media-side
// test goes through the module's shared context instead.
struct Stats {
  std::unique_ptr<T1StatsBlock> block = std::make_unique<T1StatsBlock>();
  T1StatsContext c{};
  Stats(uint32_t features, int32_t bins = 256) {
    *block = T1StatsBlock{};
    c.setup = t1StatsSetupFor(0, 0, 1);
    // Overrides the standard 256, so a test can try other bin widths.
    c.setup.bins = bins;
    c.features = features;
    c.block = block.get();
  }
  // Sets the listed bins and leaves the rest alone; a bin named twice keeps the later count rather
  // than the sum.
  Stats& lum(std::initializer_list<std::pair<int, uint32_t>> bins) {
    for (auto [i, n] : bins) block->luminance[i] = n;
    return *this;
  }
  Stats& acs(std::initializer_list<std::pair<int, uint32_t>> bins) {
    for (auto [i, n] : bins) block->acsHistogram[i] = n;
    return *this;
  }
  // Returns a reference to the member, valid as long as this object.
  T1StatsContext& run() {
    T1StatsAnalysisFW(&c);
    return c;
  }
};

// With 64 bins each covers four levels and the result is the middle of a bin. The running sums are
// 1, 10, 110 and 111: target 60 is reached in bin 10, giving 10 x 4 + 2 = 42, and target 10
// exactly in bin 5. Target 500 is beyond the sum and falls back to bin 0.
TEST(T1Stats, PercentPositionByBinWidth) {
  Stats s(0, 64);
  s.lum({{0, 1}, {5, 9}, {10, 100}, {20, 1}});
  s.run();
  EXPECT_EQ(s.c.shift, 2u);
  EXPECT_EQ(t1PercentPosition(s.c, 60), 42u);  // reached in bin 10
  EXPECT_EQ(t1PercentPosition(s.c, 10), 22u);  // bin 5
  EXPECT_EQ(t1PercentPosition(s.c, 1), 2u);    // bin 0 alone
  EXPECT_EQ(t1PercentPosition(s.c, 500), 2u);  // never reached
}

// With 1000 pixels the colour counter must exceed 10 and the mono counter stay below 5. Cases that
// miss both, or skip both counters, go on to the histogram mean, where more than 20 means colour,
// and then to the band share with its limit of 90 %.
TEST(T1Stats, AutoColourSense) {
  struct Case {
    const char* name;
    uint32_t colourCounter, monoCounter;
    uint8_t skip;
    std::initializer_list<std::pair<int, uint32_t>> acs;
    uint32_t total;  // all in luminance bin 128
    uint32_t binaryAllowed, binaryMode;
    AcsResult want;
  } cases[] = {
      {"colour counter above 1 %", 11, 1000, 0, {{0, 1000}}, 1000, 0, 0, AcsResult::colour},
      {"colour counter at 1 %", 10, 0, 0, {{0, 1000}}, 1000, 0, 0, AcsResult::mono},
      {"grey page", 0, 0, 0, {{0, 1000}}, 1000, 0, 0, AcsResult::mono},
      {"grey, binary allowed, mode 1", 0, 0, 0, {{0, 1000}}, 1000, 1, 1, AcsResult::mono},
      {"grey, binary allowed, mode 2", 0, 0, 0, {{0, 1000}}, 1000, 1, 2, AcsResult::binary},
      {"grey, binary allowed, mode 0", 0, 0, 0, {{0, 1000}}, 1000, 1, 0, AcsResult::binary},
      {"colour is never binary", 500, 0, 0, {{0, 1000}}, 1000, 1, 0, AcsResult::colour},
      {"tinted page: the histogram decides", 5, 100, 0, {{30, 900}, {0, 100}}, 1000, 0, 0, AcsResult::colour},
      {"colour counter skipped", 500, 0, kT1SkipColourCounter, {{0, 1000}}, 1000, 0, 0, AcsResult::mono},
      {"both skipped, mean 40", 500, 0, kT1SkipColourCounter | kT1SkipMonoCounter, {{40, 10}}, 1000, 0, 0, AcsResult::colour},
      {"both skipped, mean 15, band holds all", 0, 0, kT1SkipColourCounter | kT1SkipMonoCounter, {{1, 50}, {30, 50}}, 100, 0, 0, AcsResult::colour},
      {"both skipped, mean 15, band holds 10 %", 0, 0, kT1SkipColourCounter | kT1SkipMonoCounter, {{1, 50}, {30, 50}}, 1000, 0, 0, AcsResult::mono},
      {"both skipped, nothing in the band", 0, 0, kT1SkipColourCounter | kT1SkipMonoCounter, {{0, 1000}}, 1000, 0, 0, AcsResult::mono},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stats s(kT1AutoColour);
    s.block->colourCounter = c.colourCounter;
    s.block->monoCounter = c.monoCounter;
    s.block->skipFlags = c.skip;
    s.c.setup.binaryAllowed = c.binaryAllowed;
    s.c.setup.binaryMode = c.binaryMode;
    // The luminance bin just supplies the page total; the colour decision uses the counters and
    // the other histogram.
    s.lum({{128, c.total}}).acs(c.acs);
    EXPECT_EQ(s.run().acs, uint32_t(c.want));
  }
}

// Each case puts its counts in one or two bins, so peak and brightness position can be read off.
// In "both", 30 % of 100 pixels is reached in bin 95, giving brightness 2, and the peak at 220
// gives background 5. In the contrast cases the same kind of levels are folded into contrast, so
// the other two go back to 2 and 4.
TEST(T1Stats, LevelSelection) {
  struct Case {
    const char* name;
    uint32_t features;
    std::initializer_list<std::pair<int, uint32_t>> lum;
    float brightnessPercent;
    uint32_t colourJob;
    uint32_t background, brightness, contrast;
  } cases[] = {
      {"peak 245: background 3", kT1AutoBackground, {{245, 10}}, 50, 0, 3, 4, 4},
      {"peak 250: background 2", kT1AutoBackground, {{250, 10}}, 50, 0, 2, 4, 4},
      {"peak 220: background 5", kT1AutoBackground, {{220, 10}}, 50, 0, 5, 4, 4},
      {"peak 235: background 4", kT1AutoBackground, {{235, 10}}, 50, 0, 4, 4, 4},
      {"a later equal bin wins", kT1AutoBackground, {{245, 10}, {250, 10}}, 50, 0, 2, 4, 4},
      {"the last bin is not a peak", kT1AutoBackground, {{235, 10}, {255, 90}}, 50, 0, 4, 4, 4},
      {"bright page: brightness 1", kT1AutoBrightness, {{120, 10}}, 50, 0, 2, 1, 4},
      {"a colour job keeps 2", kT1AutoBrightness, {{120, 10}}, 50, 1, 2, 2, 4},
      {"brightness 3 at 80", kT1AutoBrightness, {{80, 10}}, 50, 0, 2, 3, 4},
      {"dark page: brightness 4", kT1AutoBrightness, {{30, 10}}, 50, 0, 2, 4, 4},
      {"both", kT1AutoBackground | kT1AutoBrightness, {{220, 60}, {95, 40}}, 30, 0, 5, 2, 4},
      {"contrast from both", kT1AutoContrast, {{220, 60}, {50, 40}}, 50, 0, 2, 4, 7},
      {"contrast limited by brightness", kT1AutoContrast | kT1AutoBackground, {{220, 60}, {80, 40}}, 30, 0, 2, 4, 5},
      {"no contrast at background 2", kT1AutoContrast | kT1AutoBrightness, {{150, 60}, {80, 40}}, 30, 0, 2, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stats s(c.features);
    // A lower percentage moves the position down to the darker bin, which holds 40 of the 100
    // pixels.
    s.c.setup.brightnessPercent = c.brightnessPercent;
    s.c.setup.colourJob = c.colourJob;
    s.lum(c.lum);
    const T1StatsContext& r = s.run();
    EXPECT_EQ(r.background, c.background);
    EXPECT_EQ(r.brightness, c.brightness);
    EXPECT_EQ(r.contrast, c.contrast);
  }
}

// The cut is a third of the way from the low tone to the high tone, kept within 70 to 220. Bins 20
// and 110 have tones 0 and 90, so 30 is raised to 70; a page all at 255 gives 255 and is lowered
// to 220.
TEST(T1Stats, NeatFaxCutOff) {
  struct Case {
    const char* name;
    int low, high;  // bins holding 1 % and the rest of 1000
    uint32_t want;
  } cases[] = {
      {"10 and 255 give 91", 60, 255, 91},
      {"30 is raised to 70", 20, 110, 70},
      {"above 220 is cut", 255, 255, 220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stats s(kT1NeatFax);
    s.lum({{c.low, 10}, {c.high, 990}});
    // With equal bins the second pair has overwritten the first and left 990, so the full 1000 is
    // set here.
    if (c.low == c.high) s.lum({{c.low, 1000}});
    EXPECT_EQ(s.run().neatFax, c.want);
  }
  // Both sides of the point where the table begins, and its last entry.
  EXPECT_EQ(t1ToneCurve(46), 0);
  EXPECT_EQ(t1ToneCurve(47), 1);
  EXPECT_EQ(t1ToneCurve(255), 255);
}

// Each case breaks one condition and must end the process with the matching message. 48 is refused
// because it does not divide 256. 128 passes that check, but auto colour then stops on it.
TEST(T1StatsDeath, SetUpsTheAnalysisCannotUse) {
  struct Case {
    const char* name;
    uint32_t features;
    int32_t bins;
    std::function<void(Stats&)> set;
    const char* line;
  } cases[] = {
      {"48 bins", kT1AutoBackground, 48, [](Stats&) {}, "bad statistics set-up"},
      {"auto colour with 128 bins", kT1AutoColour, 128, [](Stats&) {}, "needs 256 bins"},
      {"empty histogram", kT1AutoBackground, 256, [](Stats& s) { s.block->luminance[3] = 0; }, "empty statistics"},
      {"brightness above 100 %", kT1AutoBrightness, 256, [](Stats& s) { s.c.setup.brightnessPercent = 101; },
       "percentages out of range"},
      {"band from 256", kT1AutoColour, 256, [](Stats& s) { s.c.setup.bandStart = 256; }, "bad statistics set-up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stats s(c.features, c.bins);
    // A histogram with counts comes first, so that a case does not stop on the empty check by
    // accident; the empty case clears this bin again.
    s.lum({{3, 100}});
    c.set(s);
    // Standard output is joined to standard error in the child, where the death test looks for the
    // message.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          deathSetExitDelay(0);
          s.run();
        },
        testing::ExitedWithCode(kDeathExitStatus), c.line);
  }
}

TEST(T1Stats, MediaSideToggles) {
  // Storing a new set-up returns the shared context to side 0, whatever ran before. Two toggles
  // then lead back to the start.
  setupT1StatsAnalysis(t1StatsSetupFor(1, 0, 0), 0);
  EXPECT_EQ(t1StatsContext().setup.mediaSide, 0u);
  toggleT1StatsMediaSide();
  EXPECT_EQ(t1StatsContext().setup.mediaSide, 1u);
  toggleT1StatsMediaSide();
  EXPECT_EQ(t1StatsContext().setup.mediaSide, 0u);
}

}  // namespace
