// The tables and the statistics over the image-pipe fake: its calibration capture mapped at
// the places the record names, the tables loaded, a statistics block in its memory.
#include "armPhysMem.h"
#include "imgpipe.h"
#include "imgpipeFake.h"
#include "opticalCompensation.h"
#include "threadMessage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

// Column c's level of plane p over the used lines, trimmed and summed as the table does.
int64_t trimmed(bool white, uint32_t c, uint32_t p, int32_t lines) {
  int64_t sum = 0;
  // Start values outside the sample range, so the first sample replaces both.
  int lo = 999, hi = -1;
  // A quarter of the lines is read with two samples per line: 16 lines give 4 lines and 8 samples.
  for (int32_t y = 0; y < lines / 4; y++)
    for (uint32_t k = 0; k < 2; k++) {
      const int v = int((c + 85 * p + 3 * (2 * y + k)) & 0xFF);
      // White samples lie between 160 and 223 and dark ones between 0 and 7, so white less dark
      // cannot be zero.
      const int s = white ? 160 + v / 4 : v / 32;
      sum += s;
      lo = std::min(lo, s);
      hi = std::max(hi, s);
    }
  // One smallest and one largest sample are dropped, even if others equal them.
  return sum - lo - hi;
}

// Runs a calibration job, builds the tables from its capture, loads them and compares sampled
// entries with values computed here from the capture pattern.
TEST(ImagingOverPipe, CalibrationTableFromTheCapture) {
  armdrv::imgpipeReset();
  const int fd = open("/tmp/imgpipe", O_RDWR);
  ASSERT_GE(fd, 0);
  constexpr int32_t kLines = 16;
  initializeImageBufferOperations(fd, kLines);
  scanAttr a{};
  a.inputWidth = 300;
  a.imageWidth = 280;
  a.inputHeight = 10;
  a.scaleFactorX = a.scaleFactorY = 100000;
  a.avgDivisor = 1;
  // The shift binds tighter than the or, so the job type moves to its field before the colour flag
  // is added.
  a.flags = uint16_t(kAttrColor | CP_PRNU << kAttrJobTypeShift);
  ASSERT_EQ(ioctl(fd, CP_BEGIN_JOB, &a), 0);
  // Read while the job is open; the build further down comes after the job has ended.
  const CpPrnuData p = cpPrnuData(a);
  ASSERT_NE(p.frontTable, 0u);
  EXPECT_EQ(p.lines, kCalCaptureLines);
  ASSERT_EQ(ioctl(fd, CP_END_JOB, &a), 0);
  uint32_t state = 0;
  // Front and back start at capture columns 10 and 14. With 280 columns the back table ends at
  // column 293, within the 300 of the input width.
  ASSERT_EQ(createNonUniformityTable(&a, 10, 14, &state, 0), 1u);
  EXPECT_EQ(state, kPrnuTableDone);
  uint32_t lut[2] = {cpPrnuData(a).frontTable, state};
  ASSERT_EQ(ioctl(fd, CP_SET_LUT_PRNU, lut), 0);
  const auto commands = armdrv::imgpipeCommands();
  ASSERT_EQ(commands.back().code, CP_SET_LUT_PRNU);
  ASSERT_EQ(commands.back().tables.size(), 2u);
  // The samples left after trimming: 16 / 2 - 2 = 6, the divisor that turns a trimmed sum into a
  // mean.
  const int d = kLines / 2 - 2;
  for (int t = 0; t < 2; t++)
    for (uint32_t j : {0u, 1u, 150u, 279u}) {
      const uint32_t c = (t == 0 ? 10 : 14) + j;
      uint32_t g[3], o[3];
      for (uint32_t ch = 0; ch < 3; ch++) {
        // The dark mean is negated to become an offset; the white mean is scaled by 2048 before
        // the division to keep its fraction.
        const int64_t dsnu = -(trimmed(false, c, ch, kLines) / d), w = trimmed(true, c, ch, kLines) * 2048 / d;
        g[ch] = uint32_t(0x3C13B000 / (w + dsnu * 2048) - 1024);
        // A negative offset is stored in half steps in 8 bits: -6 gives 256 - 12 = 244. Zero is
        // kept apart because 256 would need a ninth bit.
        o[ch] = dsnu == 0 ? 0 : uint32_t(256 + 2 * dsnu);
      }
      uint32_t words[2];
      memcpy(words, commands.back().tables[size_t(t)].data() + 8 * j, 8);
      // The first word holds 13 bits of gain, 8 bits of offset and the low 11 bits of the second
      // gain. Its other 2 bits begin the second word.
      EXPECT_EQ(words[0], g[0] | o[0] << 13 | (g[1] & 0x7FF) << 21) << "table " << t << " column " << c;
      EXPECT_EQ(words[1], g[1] >> 11 | o[1] << 2 | g[2] << 10 | o[2] << 23) << "table " << t << " column " << c;
    }
  close(fd);
}

TEST(ImagingOverPipe, StatisticsBlockMappedAtItsOffset) {
  // The result records come from bufAlloc, so the buffers are set up before the analysis.
  ASSERT_EQ(bufInit(0x100000), 1);
  const int fd = open("/tmp/imgpipe", O_RDWR);
  ASSERT_GE(fd, 0);
  initializeImageBufferOperations(fd, 48);
  uint32_t phys = 0;
  ASSERT_EQ(armdev::physAlloc(sizeof(T1StatsBlock), &phys), 0);
  // The block is filled through the same device and offset that analyzeT1Stats maps later, so both
  // see the same memory.
  void* m = mmap(nullptr, sizeof(T1StatsBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, phys);
  ASSERT_NE(m, MAP_FAILED);
  auto* b = static_cast<T1StatsBlock*>(m);
  *b = T1StatsBlock{};
  b->luminance[200] = 1000;  // a grey page: nothing tinted
  b->acsHistogram[0] = 1000;
  // The set-up carries side 0, so the toggle has to follow it for the last result word to be 1.
  setupT1StatsAnalysis(t1StatsSetupFor(0, 1, 2), kT1AutoColour | kT1AutoBackground | kT1NeatFax);
  toggleT1StatsMediaSide();
  auto* r = static_cast<uint32_t*>(analyzeT1Stats(phys));
  // The peak at 200 gives background 5. Brightness and contrast are off and stay 4, and both
  // neat-fax positions fall on bin 200, so the cut is that bin's tone.
  const uint32_t want[kT1ResultWords] = {0, uint32_t(AcsResult::binary), 5, 4, 4, t1ToneCurve(200), 1};
  EXPECT_EQ(memcmp(r, want, sizeof want), 0) << r[1] << " " << r[2] << " " << r[5] << " " << r[6];
  // A second buffer with the same words, freed on its own.
  auto* again = static_cast<uint32_t*>(getT1StatsResults());
  EXPECT_EQ(memcmp(again, want, sizeof want), 0);
  bufFree(r);
  bufFree(again);
  munmap(m, sizeof(T1StatsBlock));
  armdev::physFree(phys);
  close(fd);
}

}  // namespace
