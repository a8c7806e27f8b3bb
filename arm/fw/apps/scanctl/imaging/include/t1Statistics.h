// T1 statistics and auto colour sense: the page statistics of the image pipe's first tier
// decide colour, grey or black-and-white and the automatic background, brightness, contrast
// and neat-fax levels.
#pragma once

#include <cstddef>
#include <cstdint>

// The statistics block the image pipe fills (0x1840 bytes).
struct T1StatsBlock {
  uint32_t colourCounter;  // word 0
  uint32_t reserved1;
  uint32_t monoCounter;  // word 2
  uint32_t reserved3;
  uint32_t luminance[512];     // words 4 to 515: N bins used
  uint32_t acsHistogram[256];  // words 516 to 771
  uint8_t reserved3088[3075];
  uint8_t skipFlags;  // byte 6163
  uint8_t reserved6164[44];
};
static_assert(sizeof(T1StatsBlock) == 0x1840);
static_assert(offsetof(T1StatsBlock, acsHistogram) == 516 * 4 && offsetof(T1StatsBlock, skipFlags) == 6163);
constexpr uint8_t kT1SkipColourCounter = 0x02;
constexpr uint8_t kT1SkipMonoCounter = 0x04;

// Scan features the analysis follows (the scan-feature bits).
constexpr uint32_t kT1AutoColour = 0x01;
constexpr uint32_t kT1AutoBrightness = 0x02;
constexpr uint32_t kT1AutoContrast = 0x04;
constexpr uint32_t kT1AutoBackground = 0x08;
constexpr uint32_t kT1NeatFax = 0x10;

enum class AcsResult : uint32_t { undecided = 0,
                                  colour = 1,
                                  mono = 2,
                                  binary = 3 };

// The 20 set-up values in their order; those the analysis does not use are kept as given.
struct T1StatsSetup {
  uint32_t unused1;
  float colourPercent;  // 2
  uint32_t unused3;
  float monoPercent;      // 4
  int32_t meanThreshold;  // 5
  uint32_t unused6;
  float bandPercent;        // 7
  uint32_t bandStart;       // 8, below 256
  float backgroundPercent;  // 9, 0 to 100
  float brightnessPercent;  // 10, 0 to 100
  uint32_t unused11to15[5];
  int32_t bins;            // 16: N, a divisor of 256
  uint32_t colourJob;      // 17
  uint32_t mediaSide;      // 18
  uint32_t binaryAllowed;  // 19
  uint32_t binaryMode;     // 20
};

// The analysis context: the set-up, the scan features at set-up and the results.
struct T1StatsContext {
  T1StatsSetup setup;
  uint32_t features;
  const T1StatsBlock* block;
  uint32_t total, shift;
  uint32_t acs, background, brightness, contrast, neatFax;
};

// Result record (buffer pool, seven words; the caller frees it): 0 unused, 1 the auto colour
// sense result (AcsResult), 2 background removal, 3 brightness, 4 contrast, 5 neat-fax
// cut-off, 6 media side.
constexpr uint32_t kT1ResultWords = 7;

void setupT1StatsAnalysis(const T1StatsSetup& setup, uint32_t features);
// The daemon's set-up: the scanner's defaults for the percentages and thresholds, 256 bins,
// the job's colour request and binary settings, the scan features now on.
T1StatsSetup t1StatsSetupFor(int colourJob, uint32_t binaryAllowed, uint32_t binaryMode);
void toggleT1StatsMediaSide();
void* analyzeT1Stats(uint32_t statistics);  // the block's offset in the image pipe's memory
void* getT1StatsResults();
// The analysis over a block already mapped; results in the context. Stops in die on a bin
// count that is not a divisor of 256, an empty histogram or percentages outside 0 to 100.
void T1StatsAnalysisFW(T1StatsContext* context);
const T1StatsContext& t1StatsContext();
// The tone curve of the neat-fax cut-off and the percent position, for tests.
uint8_t t1ToneCurve(uint32_t index);
uint32_t t1PercentPosition(const T1StatsContext& context, uint64_t target);
