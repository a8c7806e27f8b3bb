// The scan-mode support over the attribute records the scanner driver gives for two scanner
// kinds (the driver loaded over the scan hardware simulator), and the mode choice over
// records of the test's own.
#include "driverKit.h"
#include "scanModeSupport.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

using namespace scandevtest;

// ssupInit takes its store from the buffer pool, so the pool has to exist before the first test.
struct Pools : testing::Environment {
  void SetUp() override { ASSERT_EQ(bufInit(0x40000), 1); }
};
const auto* pools = testing::AddGlobalTestEnvironment(new Pools);

scanhw::Settings board(uint32_t asic, uint32_t id, uint32_t strap = 0) {
  scanhw::Settings hw;
  hw.asic = asic, hw.board = id, hw.strap = strap, hw.sysgpio = 0x20;
  return hw;
}

// Loads the driver for the given board, asks for its attribute record and unloads it again, so
// that the next kind starts from a fresh load. The record is static, which lets the lambda use it
// without a capture; it is cleared first so that nothing of the last kind remains.
scnr_attributes_t driverAttributes(const scanhw::Settings& hw) {
  static scnr_attributes_t a;
  memset(&a, 0, sizeof a);
  EXPECT_EQ(load(hw), 0);
  EXPECT_EQ(whileStepping([] { return scnr_ioctl(scnr_global, SCNRIOCTL_GETATTRIBUTES, reinterpret_cast<unsigned long>(&a)); }), 0);
  unload();
  return a;
}

// What each number gives, from the record itself: the header word behind it, or the flag.
int32_t expected(const scnr_attributes_t& a, uint32_t n) {
  // Written out a second time instead of taken from the code under test, so a wrong entry in one
  // of the two tables shows as a difference.
  static const std::map<uint32_t, int> words = {
      {16, 24}, {17, 0}, {19, 8}, {20, 11}, {22, 25}, {23, 26}, {24, 27}, {25, 28}, {26, 2}, {35, 15}, {36, 3}, {37, 29}, {38, 30}, {39, 31}, {40, 32}, {41, 33}, {42, 34}, {43, 39}, {44, 40}, {45, 43}, {46, 44}, {47, 45}, {48, 46}, {49, 47}, {50, 48}, {51, 49}, {52, 50}, {54, 10}, {55, 35}, {56, 36}, {57, 37}, {58, 38}, {67, 63}, {68, 66}, {69, 55}, {70, 58}, {71, 59}, {72, 62}, {73, 1}, {74, 70}, {75, 69}, {76, 72}, {77, 68}, {78, 67}, {79, 64}, {80, 65}, {81, 56}, {82, 57}, {83, 60}, {84, 61}, {85, 71}};
  auto w = words.find(n);
  if (w != words.end()) return static_cast<int32_t>(a.header[w->second]);
  // Searches the modes anew for each question, where the code under test collects flags once in
  // ssupInit.
  auto has = [&](uint32_t x, uint32_t y, uint32_t colour, bool adf) {
    for (const scnr_mode_attr_t& m : a.modes)
      if (m.valid && m.xdpi == x && m.ydpi == y && m.color == colour && (adf ? m.adf : m.flatbed)) return 1;
    return 0;
  };
  // Counts only modes with no_rmode set, unlike the search above.
  auto own = [&](uint32_t colour) {
    for (const scnr_mode_attr_t& m : a.modes)
      if (m.valid && m.no_rmode && m.color == colour) return 1;
    return 0;
  };
  struct Flag {
    uint32_t first, x, y;
  } flags[] = {{29, 600, 300}, {59, 300, 600}, {63, 300, 300}};
  for (const Flag& f : flags)
    if (n >= f.first && n < f.first + 4) {
      const uint32_t k = n - f.first;
      // The offset in a group of four gives the kind. For 62 it is 3: odd, so mono, and not below
      // 2, so the flatbed.
      return has(f.x, f.y, k % 2 == 0 ? 1 : 0, k < 2);
    }
  switch (n) {
    case 18:
      return a.header[6] != 1;
    case 27:
      return 0;
    case 28:
      return 2;
    case 33:
      return own(0);
    case 34:
      return own(1);
    case 53:
      // Word 23 is not looked at, because the caller skips records where both words are 0.
      return a.header[22] ? 0 : 1;
  }
  // A number without a rule here fails the test instead of passing unnoticed, so a new attribute
  // has to be added to this function too.
  ADD_FAILURE() << "no expectation for " << n;
  return -1;
}

struct Kind {
  const char* name;
  scanhw::Settings hw;
  int32_t width, ccdPpi;
};

TEST(ScanModeSupport, EveryNumberForTwoScannerKinds) {
  const Kind kinds[] = {{"kind 0 over the FPGA", board(6, 17, (1u << 20) | (1u << 21)), 0, 0},
                        {"kind 4 over SVI", board(6, 12), 0, 0}};
  std::vector<std::vector<int32_t>> seen;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const scnr_attributes_t a = driverAttributes(k.hw);
    // The mode choice further down takes its job from entry 0, which therefore has to be valid.
    ASSERT_NE(a.modes[0].valid, 0u) << "the driver gave modes";
    testing::internal::CaptureStdout();
    ssupInit(&a);
    const std::string printed = testing::internal::GetCapturedStdout();
    int valid = 0;
    for (const scnr_mode_attr_t& m : a.modes) valid += m.valid != 0;
    // ssupInit prints one heading line and one line for each valid mode, hence the extra 1.
    EXPECT_EQ(static_cast<int>(std::count(printed.begin(), printed.end(), '\n')), valid + 1) << printed;
    std::vector<int32_t> values;
    for (uint32_t n = 16; n <= SSUP_LAST; n++) {
      // 21 has no value and would stop the whole test program.
      if (n == 21) continue;
      // These stop the daemon for a record that has no value for them (the death test).
      if (n == DUPLEX_DATA_SEQUENCE && a.header[14] != 2) continue;
      if (n == SSUP_INPUT_TIER && a.header[22] == 0 && a.header[23] == 0) continue;
      EXPECT_EQ(ssupGet(n), expected(a, n)) << "number " << n;
      values.push_back(ssupGet(n));
    }
    // The mode values once the first valid mode is asked for.
    const scnr_mode_attr_t& m = a.modes[0];
    // The job is made from the mode's own colour and speed, so a fitting mode must exist. The ADF
    // is asked for only when the mode does not serve the flatbed.
    SsupScanJob job{static_cast<int32_t>(m.color), m.adf && !m.flatbed ? 1 : 0, static_cast<int32_t>(m.ipm), 0};
    ASSERT_EQ(ssupScanInit(job, static_cast<int32_t>(m.xdpi), static_cast<int32_t>(m.ydpi)), 1);
    const int32_t i = ssupGet(SSUP_MODE_INDEX);
    ASSERT_GE(i, 0);
    // Compared with the entry that was chosen, not with entry 0, so the check holds whichever
    // index the search gives.
    EXPECT_EQ(ssupGet(SSUP_MODE_XDPI), static_cast<int32_t>(a.modes[i].xdpi));
    EXPECT_EQ(ssupGet(SSUP_MODE_YDPI), static_cast<int32_t>(a.modes[i].ydpi));
    EXPECT_EQ(ssupGet(SSUP_MODE_FPGA_PARAM), static_cast<int32_t>(a.modes[i].fpga_param));
    EXPECT_EQ(ssupGet(SSUP_MODE_LINE_PARAM), static_cast<int32_t>(a.modes[i].line_us));
    seen.push_back(values);
  }
  // The second ssupInit has to replace the values of the first. Equal lists would also mean that
  // the test had covered only one kind.
  EXPECT_NE(seen[0], seen[1]) << "the two kinds differ";
}

// The two header words are the least a record needs for DUPLEX_DATA_SEQUENCE and SSUP_INPUT_TIER
// to answer; without them ssupGet stops. Entries that are not filled stay 0 and so are invalid
// modes.
scnr_attributes_t record(std::vector<scnr_mode_attr_t> modes) {
  scnr_attributes_t a;
  memset(&a, 0, sizeof a);
  a.header[14] = 2;
  a.header[23] = 1;
  for (size_t i = 0; i < modes.size(); i++) a.modes[i] = modes[i];
  return a;
}

// The values follow the field order of scnr_mode_attr_t, with the first 1 marking the mode valid.
// own goes into no_rmode, so own = 0 makes a mode that can be selected but does not count for the
// mono and colour flags.
scnr_mode_attr_t mode(uint32_t fb, uint32_t adf, uint32_t colour, uint32_t x, uint32_t y, uint32_t ipm, uint32_t own = 1) {
  return {1, fb, adf, colour, x, y, 0, 0, ipm, 0, own};
}

// Speeds chosen to sit on both sides of the midpoint between 19 and 33 ipm. At 25 the distances
// are 6 and 8, so index 1 wins; at 26 both are 7, so index 0 does; at 40 they are 21 and 7. Index
// 5 equals index 1 and must never be chosen.
TEST(ScanModeSupport, NearestSpeedAmongTheFittingModes) {
  const scnr_attributes_t a = record({
      mode(1, 1, 1, 600, 600, 33),  // 0
      mode(0, 1, 1, 600, 600, 19),  // 1
      mode(1, 0, 1, 600, 600, 50),  // 2: flatbed only
      mode(1, 1, 0, 600, 600, 25),  // 3: mono
      mode(1, 1, 1, 300, 300, 25),  // 4: another resolution
      mode(0, 1, 1, 600, 600, 19),  // 5: as 1, a higher index
  });
  struct Case {
    const char* name;
    SsupScanJob job;
    int32_t x, y;
    int32_t mode;  // -1: none fits
  } cases[] = {
      {"colour ADF 600 at 25 ipm: 19 ipm is nearer", {1, 1, 25, 0}, 600, 600, 1},
      {"at 26 the distances are equal: the lower index", {1, 1, 26, 0}, 600, 600, 0},
      {"at 40 the 33 ipm mode", {1, 1, 40, 0}, 600, 600, 0},
      {"flatbed at 45: the flatbed-only mode", {1, 0, 45, 0}, 600, 600, 2},
      {"mono ADF", {0, 1, 0, 0}, 600, 600, 3},
      {"mono forced to colour", {0, 1, 19, 1}, 600, 600, 1},
      {"300 x 300", {1, 0, 0, 0}, 300, 300, 4},
      {"no mode at 1200", {1, 1, 25, 0}, 1200, 600, -1},
  };
  // Filled once for all cases, since each ssupScanInit drops the mode of the one before.
  ssupInit(&a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ssupScanInit(c.job, c.x, c.y), c.mode >= 0 ? 1 : 0);
    // After a search without a result, asking for the index would stop the program, so only the
    // return value is checked then.
    if (c.mode >= 0) {
      EXPECT_EQ(ssupGet(SSUP_MODE_INDEX), c.mode);
    }
  }
}

TEST(ScanModeSupport, FlagsCountOnlyTheKindsOwnModes) {
  // Mono modes only among the added ones: a mono request selects colour.
  const scnr_attributes_t a = record({mode(1, 1, 1, 600, 300, 20), mode(1, 1, 0, 600, 300, 20, 0), mode(0, 1, 0, 300, 600, 20, 0)});
  ssupInit(&a);
  EXPECT_EQ(ssupGet(SSUP_MONO_MODES), 0);
  EXPECT_EQ(ssupGet(SSUP_COLOR_MODES), 1);
  // The record holds a mono mode for 600 x 300, but it is not one of the kind's own, so monoModes
  // is 0 and the mono job is matched as colour. That leads to index 0 and not to index 1.
  EXPECT_EQ(ssupScanInit({0, 1, 20, 0}, 600, 300), 1);
  EXPECT_EQ(ssupGet(SSUP_MODE_INDEX), 0);
  // The resolution flags do count the added mono mode, so all four are 1 although SSUP_MONO_MODES
  // is 0.
  const int32_t want[] = {1, 1, 1, 1};  // 600 x 300: colour ADF, mono ADF, colour FB, mono FB
  for (int k = 0; k < 4; k++) EXPECT_EQ(ssupGet(29 + k), want[k]) << 29 + k;
  EXPECT_EQ(ssupGet(59), 0);
  EXPECT_EQ(ssupGet(60), 1) << "300 x 600 mono on the ADF";
  // The only 300 x 600 mode is mono and ADF only, so the mono flatbed flag stays 0.
  EXPECT_EQ(ssupGet(62), 0);
}

using ScanModeSupportDeathTest = testing::Test;

// Runs fn in a child process after filling the store with one colour mode of 600 x 600. If fn
// returns, the child leaves with 0 instead of kDeathExitStatus, and the expectation fails.
void dies(std::function<void()> fn, const char* printed) {
  EXPECT_EXIT(
      {
        deathSetExitDelay(0);
        const scnr_attributes_t a = record({mode(1, 1, 1, 600, 600, 20)});
        ssupInit(&a);
        fn();
        _exit(0);
      },
      testing::ExitedWithCode(kDeathExitStatus), printed);
}

TEST_F(ScanModeSupportDeathTest, MisuseStops) {
  // Unbuffered, so that text printed just before the child ends is not lost in a buffer.
  setvbuf(stdout, nullptr, _IONBF, 0);
  // The child starts the test program anew instead of only forking, which avoids trouble with
  // locks held by other threads at the fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dies([] { ssupGet(SSUP_MODE_XDPI); }, "");
  // The choice succeeds here, as the record has a 600 x 600 flatbed mode. That shows 15 stops even
  // with a mode selected.
  dies([] { ssupScanInit({1, 0, 20, 0}, 600, 600), ssupGet(15); }, "");
  dies([] { ssupGet(21); }, "");
  // One past SSUP_LAST, which is 85.
  dies([] { ssupGet(86); }, "");
  dies([] { ssupInit(nullptr); }, "");
  dies(
      [] {
        // Replaces the record that dies has already loaded; ssupInit may be called again.
        scnr_attributes_t b = record({});
        b.header[14] = 1;
        ssupInit(&b);
        ssupGet(DUPLEX_DATA_SEQUENCE);
      },
      "");
  dies(
      [] {
        scnr_attributes_t b = record({});
        // Word 22 is already 0 in this record, so clearing word 23 leaves no input tier at all.
        b.header[23] = 0;
        ssupInit(&b);
        ssupGet(SSUP_INPUT_TIER);
      },
      "");
  // Numbers outside the mode values work before a mode is chosen.
  EXPECT_EXIT(
      {
        const scnr_attributes_t a = record({});
        ssupInit(&a);
        _exit(ssupGet(SSUP_SET_CONFIGURATION) == 0 && ssupGet(DUPLEX_DATA_SEQUENCE) == 2 ? 3 : 4);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
