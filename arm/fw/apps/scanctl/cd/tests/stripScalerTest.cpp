// The strip scaler against a reduction computed here, line by line from the filter's rule,
// and the serial buffer's chunks.
#include "scalerReference.h"
#include "serialBuffer.h"
#include "stripScaler.h"
#include "testOutput.h"
#include "threadMessage.h"

#include <cstring>
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace {

using namespace scaler_test;

const bool threadsafe = useThreadsafeDeathTests();

struct Pool : testing::Environment {
  void SetUp() override { ASSERT_EQ(bufInit(0x3b2000), 1); }
};
const auto* pool = testing::AddGlobalTestEnvironment(new Pool);

struct Scaler {
  StripScaler* s = newStripScaler(1280, 1664, 1280);
  ~Scaler() { s->destroy(s); }
  StripScaler* operator->() const { return s; }
};

uint32_t setUp(StripScaler* s, uint32_t reqBytes, uint32_t reqLines, uint32_t inBytes, uint32_t inLines,
               uint32_t stride, uint32_t cells[4]) {
  return s->jobSetup(s, reqBytes, reqLines, inBytes, inLines, stride, &cells[0], &cells[1], &cells[2], &cells[3]);
}

TEST(StripScaler, MakesItsBuffersFromTheInputWidthAndThePage) {
  Scaler s;
  EXPECT_EQ(s->acpBufferBytes, 2129920u);
  EXPECT_EQ(s->lineBytes, 3840u);  // 3 x 1280 rounded up to 256: assembly 368,640, save 122,880
  EXPECT_EQ(s->linesScaled + s->linesHandedOut + s->scaledDataOffset + s->carriedLines, 0u);
  EXPECT_EQ(s->filter, nullptr);
}

TEST(StripScaler, JobSetupGivesTheStepsSizesAndStripBytes) {
  struct Case {
    uint32_t reqBytes, reqLines, inBytes, inLines, stride;
    uint32_t result, width, pitch, lines, step_y;
  } cases[] = {
      // Requested as the input: divisors 6.0, steps 393216, 1284 bytes give width 213, pitch 256.
      {1284, 1664, 1284, 1664, 1284, 256 * 64, 213, 256, 277, 393216},
      // Requested a sixth of the input: step 1.0 in both directions.
      {6 * 640, 6 * 300, 640, 300, 640, 640 * 64, 636, 640, 300, 65536},
      // Odd sizes: 3.5 across, 2.5 down.
      {6 * 300, 6 * 200, 1050, 500, 1200, 384 * 64, 298, 384, 200, 163840},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inBytes);
    Scaler s;
    uint32_t cells[4] = {9, 9, 9, 9};
    EXPECT_EQ(setUp(s.s, c.reqBytes, c.reqLines, c.inBytes, c.inLines, c.stride, cells), c.result);
    EXPECT_EQ(cells[0], c.width);
    EXPECT_EQ(cells[1], c.pitch);
    EXPECT_EQ(cells[2], c.lines);
    EXPECT_EQ(cells[3], 64u);
    EXPECT_EQ(s->step_y, c.step_y);
    ASSERT_NE(s->filter, nullptr);
    EXPECT_EQ(cells[0], ((c.inBytes - 4) * 65536u) / s->filter->step_x);
  }
}

TEST(StripScaler, JobSetupRefusesWhatItCannotScale) {
  struct Case {
    uint32_t reqBytes, reqLines, inBytes, inLines, stride;
    const char* line;
  } cases[] = {
      {0, 1664, 1284, 1664, 1284, "SS, jobSetup():  invalid requestedImageBytesPerLine\n"},
      {1284, 1664, 0, 1664, 1284,
       "SS: jobSetup: invalid scaleDivisorX, (0, 214.000000) = (inputImageBytesPerLine, requestedImageBytesPerLine)\n"},
      {1284, 0, 1284, 1664, 1284, "SS, jobSetup():  invalid requestedImageLines\n"},
      {1284, 1664, 1284, 0, 1284,
       "SS: jobSetup: invalid scaleDivisorY, (0, 277.333344) = (inputImageLines, requestedImageLines)\n"},
      // Wider than the assembly's lines, or a step that would carry more than the save buffer.
      {6 * 3841, 1664, 3841, 1664, 3841, "SS: jobSetup: invalid input line, (3841, 3841) = (inputImageBytesPerLine, inputStride)\n"},
      {1284, 6 * 10, 1284, 270, 1284, "SS: jobSetup: invalid step_y, = 1769472\n"},
      // Scaled lines wider than the work lines.
      {6 * 1400, 1664, 1400, 1664, 1400, "SS: jobSetup: invalid scaled width, = 1396\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Scaler s;
    uint32_t cells[4] = {9, 9, 9, 9};
    startCapture();
    EXPECT_EQ(setUp(s.s, c.reqBytes, c.reqLines, c.inBytes, c.inLines, c.stride, cells), 0u);
    EXPECT_EQ(endCapture(), c.line);
    EXPECT_EQ(cells[0] + cells[1] + cells[2] + cells[3], 0u);
  }
}

// Feeds a page in strips and compares every strip handed out with the reference; the last
// call is repeated while lines still wait. Returns the strips handed out.
struct PageRun {
  uint32_t reqBytes, reqLines, inBytes, inLines, stride, stripLines;
};

size_t scaleAndCompare(const PageRun& r) {
  Scaler s;
  uint32_t cells[4];
  const uint32_t stripBytes = setUp(s.s, r.reqBytes, r.reqLines, r.inBytes, r.inLines, r.stride, cells);
  EXPECT_NE(stripBytes, 0u);
  if (stripBytes == 0) return 0;
  const uint32_t width = cells[0], pitch = cells[1];
  Reference ref{s->filter->step_x, s->step_y, width, r.inBytes, {}, {}};
  const Bytes in = page(r.inLines, r.inBytes, r.stride);
  // A destination of one chunk with a guard behind it: nothing may land past 64 lines.
  Bytes dest(stripBytes + 4096, 0x5A);
  std::vector<Bytes> got;
  auto take = [&](uint32_t lines) {
    for (uint32_t i = 0; i < lines; i++) got.emplace_back(dest.begin() + i * pitch, dest.begin() + i * pitch + width);
  };
  size_t strips = 0;
  for (uint32_t y = 0; y < r.inLines; y += r.stripLines) {
    const uint32_t n = std::min(r.stripLines, r.inLines - y);
    std::vector<Bytes> lines;
    for (uint32_t i = 0; i < n; i++)
      lines.emplace_back(in.begin() + (y + i) * r.stride, in.begin() + (y + i) * r.stride + r.inBytes);
    const bool last = y + n == r.inLines;
    ref.feed(lines, last);
    int produced = s->scale(s.s, in.data() + size_t(y) * r.stride, n, dest.data(), last);
    for (;;) {
      if (produced) {
        strips++;
        // A full strip, unless it is the page's end (all the reference has left).
        const bool more = !last || s->linesScaled != 0;
        const uint32_t handed = more ? 64 : uint32_t(ref.out.size() - got.size());
        EXPECT_LE(handed, 64u);
        take(handed);
      }
      if (!last || !produced || s->linesScaled == 0) break;
      produced = s->scale(s.s, nullptr, 0, dest.data(), 1);
    }
  }
  EXPECT_TRUE(std::all_of(dest.begin() + stripBytes, dest.end(), [](uint8_t b) { return b == 0x5A; }));
  EXPECT_EQ(s->linesScaled + s->linesHandedOut + s->carriedLines + s->scaledDataOffset, 0u) << "counters after the page";
  EXPECT_EQ(got.size(), ref.out.size());
  for (size_t i = 0; i < std::min(got.size(), ref.out.size()); i++) {
    EXPECT_EQ(got[i], ref.out[i]) << "reduced line " << i;
    if (got[i] != ref.out[i]) break;
  }
  return strips;
}

TEST(StripScaler, ReducesAPageAsTheFilterRuleSays) {
  const PageRun runs[] = {
      // The detection page: 1284-byte lines to 213, in strips of 64 and 16.
      {1284, 1664, 1284, 1664, 1284, 64},
      {1284, 1664, 1284, 1664, 1300, 16},
      // Step 1.0 across (the line's own first byte) and down, odd width, strips of 7.
      {6 * 641, 6 * 301, 641, 301, 700, 7},
      // Every decimation down from 1 to 26 lines a line, odd widths and strip heights.
      {6 * 333, 6 * 100, 1001, 100, 1001, 33},
      {6 * 100, 6 * 41, 999, 3 * 41 + 2, 1003, 20},
      {6 * 100, 6 * 10, 1003, 260 - 3, 1003, 50},
      {6 * 255, 6 * 37, 1285, 37 * 5 + 1, 1285, 64},
  };
  for (const PageRun& r : runs) {
    SCOPED_TRACE(testing::Message() << r.inBytes << " x " << r.inLines << " in strips of " << r.stripLines);
    EXPECT_GT(scaleAndCompare(r), 0u);
  }
  for (uint32_t d = 1; d <= 26; d++) {
    SCOPED_TRACE(testing::Message() << "decimation " << d);
    scaleAndCompare({6 * 101, 6 * 20, 3 * 101 + 4, 20 * d + 3, 3 * 101 + 4, std::min(64u, 90u - d - 4)});
  }
}

TEST(StripScaler, AFirstStripOfFourLinesIsCarried) {
  Scaler s;
  uint32_t cells[4];
  ASSERT_NE(setUp(s.s, 1284, 1664, 1284, 1664, 1284, cells), 0u);
  const Bytes in = page(4, 1284, 1284);
  Bytes dest(256 * 64);
  EXPECT_EQ(s->scale(s.s, in.data(), 4, dest.data(), 0), 0);
  EXPECT_EQ(s->carriedLines, 4u);
  EXPECT_EQ(s->linesScaled, 0u);
}

// More than 64 reduced lines wait at the last strip (strips of 92 lines at step 1.0 give 92
// lines a strip, one strip of 64 leaves a call): each last call hands out one chunk of 64
// lines, none past it, until all have left.
TEST(StripScaler, TheLastStripHandsOutAtMostOneChunkACall) {
  EXPECT_EQ(scaleAndCompare({6 * 600, 6 * 480, 600, 480, 600, 92}), 8u);
  // The last strip of a page with 10 reduced lines waiting: those 10, 1, counters at 0.
  Scaler s;
  uint32_t cells[4];
  ASSERT_NE(setUp(s.s, 6 * 300, 6 * 14, 300, 14, 300, cells), 0u);
  const Bytes in = page(14, 300, 300);
  Bytes dest(cells[1] * 64);
  EXPECT_EQ(s->scale(s.s, in.data(), 14, dest.data(), 1), 1);
  EXPECT_EQ(s->linesHandedOut + s->linesScaled, 0u);
}

TEST(StripScaler, APageLargerThanItsBufferStops) {
  EXPECT_DIES(
      {
        Scaler s;
        uint32_t cells[4];
        setUp(s.s, 6 * 1284, 6 * 2000, 1284, 2000, 1284, cells);
        const Bytes in = page(64, 1284, 1284);
        Bytes dest(cells[1] * 64);
        for (int i = 0;; i++) s->scale(s.s, in.data(), 64, dest.data(), 0);
      },
      "= \\(this->scaledDataOffset, LowResOutHeight, this->scaledImageBytesPerLine, this->acpBufferBytes\\)");
}

TEST(SerialBuffer, HandsOutConsecutiveChunksAndGoesBackWithMaskZero) {
  Bytes area(0x208000);
  SerialBuffer* b = newSerialBuffer(area.data(), uint32_t(area.size()));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->setup(b, 256 * 64), 16384u);
  EXPECT_EQ(b->current(b), area.data());
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(b->commit(b, 0xFFFFFFFF), area.data() + i * 16384);
    EXPECT_EQ(b->current(b), area.data() + (i + 1) * 16384);
  }
  EXPECT_EQ(b->commit(b, 0), area.data() + 3 * 16384);
  EXPECT_EQ(b->current(b), area.data());
  // Once the area is full, the last chunk stays current.
  const uint32_t chunks = uint32_t(area.size()) / 16384;
  for (uint32_t i = 0; i < chunks + 2; i++) b->commit(b, 0xFFFFFFFF);
  EXPECT_EQ(b->current(b), area.data() + (chunks - 1) * 16384);
  // A chunk larger than the area leaves the current chunk where it was.
  EXPECT_EQ(b->setup(b, uint32_t(area.size()) + 1), uint32_t(area.size()) + 1);
  EXPECT_EQ(b->current(b), area.data() + (chunks - 1) * 16384);
  b->destroy(b);
}

TEST(SerialBuffer, ANullBaseStops) { EXPECT_DIES(newSerialBuffer(nullptr, 16), "SB: NULL buffer base\n"); }

}  // namespace
