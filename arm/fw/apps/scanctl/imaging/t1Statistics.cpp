// T1 statistics and auto colour sense.
#include "t1Statistics.h"

#include "opticalCompensation.h"

#include "threadMessage.h"
#include "threadSupport.h"

#include <sys/mman.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Turns a block of page histograms and counters into a colour decision, level settings and a
// neat-fax cut-off. The set-up is stored in one shared context, the block is mapped just for the
// analysis, and the results stay in the context to be copied out as records. The analysis checks
// the set-up and derives the page total and bin shift first, because the later steps divide by the
// total and scale by the shift. Colour comes before the levels, as the brightness limit reads the
// colour result. Set-ups that cannot be used end in die().
const char kFile[] = "t1Statistics";

T1StatsContext context{};

// Indexes 0 to 46 are 0; these follow from index 47.
constexpr uint8_t kToneFrom47[209] = {
    1, 1, 1, 2, 2, 3, 3, 4, 5, 5, 7, 7, 8, 10, 11, 13, 14, 16, 17, 19, 21, 24, 27,
    30, 31, 32, 33, 34, 35, 37, 38, 38, 39, 41, 42, 44, 45, 47, 49, 50, 52, 54, 54, 55, 57, 59,
    61, 63, 65, 67, 69, 71, 72, 74, 76, 76, 78, 80, 82, 84, 85, 87, 89, 90, 92, 93, 95, 96, 96,
    98, 99, 100, 102, 103, 104, 105, 106, 107, 109, 110, 111, 112, 113, 114, 115, 115, 116, 117, 118, 119, 120, 121,
    122, 123, 124, 125, 126, 127, 128, 130, 131, 132, 133, 134, 135, 136, 136, 137, 138, 139, 140, 142, 143, 144, 145,
    146, 147, 149, 150, 151, 152, 153, 154, 155, 157, 158, 159, 160, 161, 162, 163, 164, 165, 167, 168, 169, 170, 171,
    172, 173, 174, 175, 176, 177, 179, 180, 181, 182, 183, 184, 185, 187, 188, 189, 190, 191, 193, 194, 195, 196, 197,
    199, 200, 201, 202, 204, 205, 206, 207, 209, 210, 211, 212, 214, 215, 216, 217, 218, 220, 221, 222, 223, 224, 225,
    227, 228, 229, 230, 231, 232, 233, 234, 235, 237, 238, 239, 241, 242, 243, 244, 245, 246, 248, 249, 250, 251, 252,
    253, 255};

// Decides in up to three stages, each run just when the one before left the page undecided: the
// two counters, the mean of the histogram, then the share of its upper band. The last stage always
// decides.
void autoColourSense(T1StatsContext& c) {
  const T1StatsBlock& b = *c.block;
  const T1StatsSetup& p = c.setup;
  // A shift of 0 means 256 bins; the limits below are in those units.
  if (c.shift != 0) {
    printf("T1:   auto colour sense needs 256 bins, not %d\n", int(p.bins));
    die(kFile, __LINE__);
  }
  AcsResult r = AcsResult::undecided;
  const bool skipColour = (b.skipFlags & kT1SkipColourCounter) != 0, skipMono = (b.skipFlags & kT1SkipMonoCounter) != 0;
  // Whole hundredths: a total of 1050 gives 10, not 10.5.
  const double hundredth = double(c.total / 100);
  if (!(skipColour && skipMono)) {
    // Both comparisons are strict. With 1000 pixels and limits of 1 % and 0.5 %, a colour counter
    // of 11 means colour, 10 does not, and a mono counter must be below 5.
    if (!skipColour && b.colourCounter > hundredth * p.colourPercent) {
      r = AcsResult::colour;
    } else if (!skipMono && b.monoCounter < hundredth * p.monoPercent) {
      r = AcsResult::mono;
    }
  }
  if (r == AcsResult::undecided) {
    uint64_t weighted = 0, count = 0;
    // Bin 0 is left out, so untinted pixels cannot pull the mean down: 100 pixels in bin 0 and 900
    // in bin 30 give 30, not 27.
    for (uint32_t i = 1; i < 256; i++) {
      weighted += uint64_t(i) * b.acsHistogram[i];
      count += b.acsHistogram[i];
    }
    const int64_t mean = count == 0 ? 0 : int64_t(weighted / count);
    if (mean > p.meanThreshold) r = AcsResult::colour;
  }
  if (r == AcsResult::undecided) {
    uint64_t c1 = 0, weighted = 0, c2 = 0;
    for (uint32_t i = p.bandStart; i < 256; i++) {
      c1 += b.acsHistogram[i];
      weighted += uint64_t(i) * b.acsHistogram[i];
    }
    // An empty band has no mean: nothing of the page lies in it.
    if (c1 != 0) {
      // Rounds the band's mean to the nearest bin.
      const int64_t m = int64_t(std::floor(double(weighted) / double(c1) + 0.5));
      // The window is the mean bin and five on either side, cut to 0 to 255; high is exclusive. A
      // mean of 30 sums bins 25 to 35.
      const int64_t low = m - 5 > 0 ? m - 5 : 0, high = m + 6 < 256 ? m + 6 : 256;
      for (int64_t i = low; i < high; i++) c2 += b.acsHistogram[i];
    }
    // With 50 pixels in bin 30 and a band from 16, c1 and c2 are both 50. That is 100 % of a 100
    // pixel page, so colour at a 90 % limit, but 10 % of a 1000 pixel page, so mono.
    r = 100.0 * double(c1 + c2) / double(c.total) > p.bandPercent ? AcsResult::colour : AcsResult::mono;
  }
  // Binary refines a mono result; a colour page stays colour even when binary is allowed.
  if (p.binaryAllowed != 0 && r == AcsResult::mono && (p.binaryMode == 0 || p.binaryMode == 2)) r = AcsResult::binary;
  if (r != AcsResult::colour && r != AcsResult::mono && r != AcsResult::binary) r = AcsResult::colour;
  c.acs = uint32_t(r);
}

// Works out background and brightness levels from the luminance histogram whatever features are
// on, since the contrast step needs both. The features then select which are reported; the neutral
// values are 2, 4 and 4.
void levelSelection(T1StatsContext& c) {
  const T1StatsSetup& p = c.setup;
  const uint32_t* bins = c.block->luminance;
  if (!(p.backgroundPercent >= 0 && p.backgroundPercent <= 100 && p.brightnessPercent >= 0 &&
        p.brightnessPercent <= 100)) {
    printf("T1:   percentages out of range\n");
    die(kFile, __LINE__);
  }
  uint32_t peak = 0;
  // The last bin is never taken as the peak, and with equal counts the higher bin wins.
  for (int32_t i = 0; i <= p.bins - 2; i++)
    if (bins[i] >= bins[peak]) peak = uint32_t(i);
  const uint32_t v = t1PercentPosition(c, uint64_t(double(p.brightnessPercent) * c.total / 100));
  uint32_t r = v >= 111 ? 1 : v >= 91 ? 2
                          : v >= 71   ? 3
                                      : 4;
  const uint32_t b = peak < 200 ? 2 : peak < 230 ? 5
                                  : peak < 240   ? 4
                                  : peak <= 249  ? 3
                                                 : 2;
  const bool acsOn = (c.features & kT1AutoColour) != 0;
  // Level 1 is raised to 2 for a colour job, or when auto colour found something other than mono,
  // binary included.
  if (((acsOn && c.acs != uint32_t(AcsResult::mono)) || p.colourJob == 1) && r < 2) r = 2;
  const bool bg = (c.features & kT1AutoBackground) != 0, br = (c.features & kT1AutoBrightness) != 0;
  c.background = bg ? b : 2;
  c.brightness = br ? r : 4;
  c.contrast = 4;
  // Contrast takes over both corrections and resets the other two. Brightness 1 and background 5
  // give 4 + min(3, 3) = 7; brightness 3 and background 5 give 4 + min(1, 3) = 5.
  if ((c.features & kT1AutoContrast) != 0 && r != 4 && b != 2) {
    c.contrast = 4 + (4 - r < b - 2 ? 4 - r : b - 2);
    c.background = 2;
    c.brightness = 4;
  }
}

// Builds a new record from the shared context at the time of the call. The caller owns the buffer
// and gives it back with bufFree.
void* resultRecord() {
  auto* r = static_cast<uint32_t*>(bufAlloc(kT1ResultWords * 4));
  if (r == nullptr) die(kFile, __LINE__);
  const uint32_t words[kT1ResultWords] = {0, context.acs, context.background, context.brightness,
                                          context.contrast, context.neatFax, context.setup.mediaSide};
  memcpy(r, words, sizeof words);
  return r;
}

}  // namespace

// The table's 209 entries cover 47 to 255 exactly; higher indexes stay at 255.
uint8_t t1ToneCurve(uint32_t index) { return index < 47 ? 0 : index < 256 ? kToneFrom47[index - 47]
                                                                          : 255; }

// Adds up bins until the sum reaches target and returns the middle of that bin on the 0 to 255
// scale. With 64 bins the shift is 2, so bin 10 gives 40 + 2 = 42. A target above the whole sum
// gives the middle of bin 0. c.shift and c.block must be set before.
uint32_t t1PercentPosition(const T1StatsContext& c, uint64_t target) {
  const uint32_t* bins = c.block->luminance;
  uint64_t sum = 0;
  uint32_t index = 0;
  for (int32_t k = 0; k < c.setup.bins; k++) {
    sum += bins[k];
    if (sum >= target) {
      index = uint32_t(k);
      break;
    }
  }
  return (index << c.shift) + ((1u << c.shift) >> 1);
}

// Replaces the whole set-up, media side included, and leaves earlier results in place until the
// next analysis.
void setupT1StatsAnalysis(const T1StatsSetup& setup, uint32_t features) {
  context.setup = setup;
  context.features = features;
}

T1StatsSetup t1StatsSetupFor(int colourJob, uint32_t binaryAllowed, uint32_t binaryMode) {
  T1StatsSetup s{};
  s.colourPercent = 1.0F;  // colour when more than 1 % of the page is clearly coloured
  s.monoPercent = 0.5F;    // grey when under 0.5 % has any tint
  s.meanThreshold = 20;
  s.bandPercent = 90.0F;
  s.bandStart = 16;
  s.backgroundPercent = 99.0F;
  s.brightnessPercent = 50.0F;
  s.bins = 256;
  s.colourJob = colourJob == 1 ? 1 : 0;
  s.mediaSide = 0;
  s.binaryAllowed = binaryAllowed;
  s.binaryMode = binaryMode;
  return s;
}

// A side of 1 becomes 0 and other values become 1. Records made afterwards carry the new side,
// even for an earlier analysis.
void toggleT1StatsMediaSide() { context.setup.mediaSide = context.setup.mediaSide == 1 ? 0 : 1; }

void T1StatsAnalysisFW(T1StatsContext* c) {
  const T1StatsSetup& p = c->setup;
  // A bin count that divides 256 is a power of two, which is what lets the shift loop below end.
  if (p.bins < 1 || p.bins > 256 || 256 % p.bins != 0 || p.bandStart >= 256) {
    printf("T1:   bad statistics set-up (%d bins, band from %u)\n", int(p.bins), unsigned(p.bandStart));
    die(kFile, __LINE__);
  }
  uint64_t total = 0;
  for (int32_t i = 0; i < p.bins; i++) total += c->block->luminance[i];
  // A zero total would be a divisor later, and a larger one would not fit the 32-bit field.
  if (total == 0 || total > 0xFFFFFFFFu) {
    printf("T1:   empty statistics\n");
    die(kFile, __LINE__);
  }
  c->total = uint32_t(total);
  c->shift = 0;
  while ((256u >> c->shift) != uint32_t(p.bins)) c->shift++;
  // Cleared first, so a feature that is off reports 0 instead of the last page's value.
  c->acs = c->background = c->brightness = c->contrast = c->neatFax = 0;
  if ((c->features & kT1AutoColour) != 0) autoColourSense(*c);
  if ((c->features & (kT1AutoBackground | kT1AutoBrightness | kT1AutoContrast)) != 0) levelSelection(*c);
  if ((c->features & kT1NeatFax) != 0) {
    // With 1000 pixels, 10 in bin 60 and 990 in bin 255, the 1 % and 90 % positions have tones 10
    // and 255. The cut is 10 + 245 / 3 = 91, inside the 70 to 220 limits.
    const uint64_t q = c->total / 100;
    const int32_t low = t1ToneCurve(t1PercentPosition(*c, q)), high = t1ToneCurve(t1PercentPosition(*c, q * 90));
    int32_t cut = low + (high - low) / 3;
    c->neatFax = uint32_t(cut < 70 ? 70 : cut > 220 ? 220
                                                    : cut);
  }
}

// The argument is used as the mapping offset on the image buffer device, so it must be page
// aligned as mmap requires.
void* analyzeT1Stats(uint32_t statistics) {
  void* m = mmap(nullptr, sizeof(T1StatsBlock), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, imageBufferDevice(),
                 off_t(statistics));
  if (m == MAP_FAILED) {
    printf("IBO:  Unable to mmap (%p, %d) = (pT1StatsData, bytes)\n", m, int(sizeof(T1StatsBlock)));
    die(kFile, __LINE__);
  }
  context.block = static_cast<const T1StatsBlock*>(m);
  T1StatsAnalysisFW(&context);
  // The block is about to be unmapped, so the shared context must not keep pointing at it. The
  // record below needs just the stored results.
  context.block = nullptr;
  if (munmap(m, sizeof(T1StatsBlock)) != 0) die(kFile, __LINE__);
  return resultRecord();
}

// Does no new analysis; the caller gets a separate buffer to free.
void* getT1StatsResults() { return resultRecord(); }

const T1StatsContext& t1StatsContext() { return context; }
