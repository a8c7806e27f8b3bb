// The detection component against callbacks of the test's own: the marker found where it
// lies whatever the call sizes, nothing without it, the accelerator's flag obeyed, failures
// and calls out of order.
#include "acpDriver.h"
#include "detectComponent.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

int hwInitResult = 0;
int hwInits = 0;
int gridResult = 0;
bool gridFlagZero = false;
int gridCalls = 0;
uint8_t page[64];

}  // namespace

int HDKHWInit() {
  hwInits++;
  return hwInitResult;
}
int HDKHWPageInit() { return 0; }
int HDKHWCleanup() { return 0; }
int QV_HDKBlockGridDetection(const uint8_t* block, uint8_t** pageBuffer, int32_t width, int32_t lines, uint8_t* flag) {
  gridCalls++;
  *pageBuffer = page;
  if (gridResult != 0) return gridResult;
  bool found = width == ACP_GRID_WIDTH && lines == ACP_GRID_LINES;
  for (int i = 0; i < lines && found; i++) found = acpGridRow(block + i * width);
  *flag = found && !gridFlagZero ? 1 : 0;
  return 0;
}

namespace {

struct Page {
  int width, height, pitch;
  std::vector<uint8_t> px;
  Page(int w, int h, int p = 0) : width(w), height(h), pitch(p ? p : w), px(static_cast<size_t>(pitch) * h, 128) {}
  // The marker with its top left at (x, y), `lines` lines of it.
  void marker(int x, int y, int lines = ACP_GRID_LINES) {
    for (int j = y; j < y + lines; j++) {
      for (int i = 0; i < ACP_GRID_WIDTH && x + i < width; i++) px[j * pitch + x + i] = (i / 16) % 2 == 0 ? 20 : 235;
    }
  }
};

class DetectComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    hwInitResult = 0;
    gridResult = 0;
    gridFlagZero = false;
    gridCalls = 0;
  }
  void TearDown() override { HDKCleanup(nullptr); }

  // Runs the page through the component in calls of n lines; the line after which the status
  // first became non-zero (-1 for none) and that status.
  std::pair<int, int32_t> run(Page& p, int n) {
    HDKInitParams init{p.px.data(), p.height + 128, p.pitch, 0};
    EXPECT_EQ(*HDKInit(&init), 0);
    HDKPageParams pg{p.height, p.width, 100, 100};
    int32_t* st = HDKPageInit(&pg, nullptr);
    EXPECT_EQ(*st, 0);
    for (int line = 0; line < p.height; line += n) {
      const int count = std::min(n, p.height - line);
      HDKDataParams d{&p.px[line * p.pitch], count, p.width, p.pitch, line, 0};
      st = HDKDataReady(&d, st);
      if (*st != 0) return {line + count - 1, *st};
    }
    return {-1, 0};
  }
};

// First in the file: the hardware is set up once per process.
TEST_F(DetectComponent, AFailedHardwareSetUpIsTheStatusAndIsTriedAgain) {
  ASSERT_EQ(hwInits, 0);
  std::vector<uint8_t> buf(64 * 64);
  HDKInitParams init{buf.data(), 64, 64, 0};
  hwInitResult = -3;
  EXPECT_EQ(*HDKInit(&init), HDK_HARDWARE);
  EXPECT_EQ(*HDKPageInit(nullptr, nullptr), HDK_NOT_READY);
  hwInitResult = 0;
  EXPECT_EQ(*HDKInit(&init), 0);
  EXPECT_EQ(hwInits, 2);
  EXPECT_EQ(*HDKInit(&init), 0);
  EXPECT_EQ(hwInits, 2);
}

TEST_F(DetectComponent, FindsTheMarkerWhereverItLiesAndWhateverTheCallSizes) {
  struct Case {
    int width, height, pitch, x, y, lines, n;
    int foundAfter;  // the last line of the call that reports the find, -1 for none
  } cases[] = {
      {1280, 256, 0, 100, 40, 16, 32, 63},  // found at line 55, in the call of lines 32..63
      {1280, 256, 0, 100, 40, 16, 16, 63},  // 48..63
      {1280, 256, 0, 100, 40, 16, 7, 55},   // 49..55
      {1280, 256, 0, 100, 40, 16, 1, 55},   // line by line
      {1280, 256, 0, 100, 24, 16, 16, 47},  // across a call boundary: 24..39 in two calls
      {1280, 256, 0, 1216, 0, 16, 32, 31},  // at the right edge
      {1280, 256, 0, 1232, 0, 16, 32, -1},  // its last column cut off by the right edge
      {1280, 256, 0, 100, 40, 15, 32, -1},  // one line short
      {1280, 256, 0, 0, 240, 16, 64, 255},  // the page's last lines
      {101, 64, 128, 37, 10, 16, 16, 31},   // narrow page, pitch beyond the width
      {1280, 256, 0, -1, 0, 0, 32, -1},     // no marker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "x " << c.x << " y " << c.y << " lines " << c.lines << " n " << c.n);
    Page p(c.width, c.height, c.pitch);
    if (c.x >= 0) p.marker(c.x, c.y, c.lines);
    auto [after, status] = run(p, c.n);
    EXPECT_EQ(after, c.foundAfter);
    EXPECT_EQ(status, c.foundAfter >= 0 ? HDK_FOUND : 0);
    HDKCleanup(nullptr);
  }
}

TEST_F(DetectComponent, AFindHoldsForThePageAndAsksNothingMore) {
  Page p(256, 128);
  p.marker(10, 0);
  p.marker(100, 64);
  auto [after, status] = run(p, 16);
  ASSERT_EQ(after, 15);
  const int calls = gridCalls;
  HDKDataParams d{&p.px[64 * 256], 16, 256, 256, 64, 0};
  EXPECT_EQ(*HDKDataReady(&d, nullptr), HDK_FOUND);
  EXPECT_EQ(gridCalls, calls);
  // The next page starts without it.
  HDKPageParams pg{64, 256, 100, 100};
  ASSERT_EQ(*HDKPageInit(&pg, nullptr), 0);
  HDKDataParams blank{&p.px[16 * 256], 16, 256, 256, 0, 0};
  EXPECT_EQ(*HDKDataReady(&blank, nullptr), 0);
}

TEST_F(DetectComponent, TheAcceleratorDecides) {
  Page p(256, 64);
  p.marker(10, 0);
  gridFlagZero = true;
  EXPECT_EQ(run(p, 16).first, -1);
  EXPECT_GE(gridCalls, 1);
  HDKCleanup(nullptr);
  gridFlagZero = false;
  gridResult = -2;
  EXPECT_EQ(run(p, 16), std::make_pair(15, HDK_ACCELERATOR));
}

TEST_F(DetectComponent, LinesThatDoNotFollowStartTheSearchAfresh) {
  Page p(256, 64);
  p.marker(10, 0, 32);
  HDKInitParams init{p.px.data(), 64, 256, 0};
  ASSERT_EQ(*HDKInit(&init), 0);
  HDKPageParams pg{64, 256, 100, 100};
  ASSERT_EQ(*HDKPageInit(&pg, nullptr), 0);
  // Lines 0..9, then 20..29: never 16 in a row.
  HDKDataParams a{&p.px[0], 10, 256, 256, 0, 0};
  HDKDataParams b{&p.px[20 * 256], 10, 256, 256, 20, 0};
  EXPECT_EQ(*HDKDataReady(&a, nullptr), 0);
  EXPECT_EQ(*HDKDataReady(&b, nullptr), 0);
  EXPECT_EQ(gridCalls, 0);
}

TEST_F(DetectComponent, RefusesCallsOutOfOrderAndBadRecords) {
  std::vector<uint8_t> buf(64 * 64);
  EXPECT_EQ(*HDKPageInit(nullptr, nullptr), HDK_NOT_READY);
  HDKDataParams d{buf.data(), 16, 64, 64, 0, 0};
  EXPECT_EQ(*HDKDataReady(&d, nullptr), HDK_NOT_READY);
  EXPECT_EQ(*HDKCleanup(nullptr), HDK_NOT_READY);

  HDKInitParams badInit[] = {{nullptr, 64, 64, 0}, {buf.data(), 0, 64, 0}, {buf.data(), 64, 0, 0}};
  for (const HDKInitParams& i : badInit) EXPECT_EQ(*HDKInit(&i), HDK_BAD_ARGUMENT);
  EXPECT_EQ(*HDKInit(nullptr), HDK_BAD_ARGUMENT);

  HDKInitParams init{buf.data(), 64, 64, 0};
  ASSERT_EQ(*HDKInit(&init), 0);
  HDKPageParams badPage[] = {{0, 64, 100, 100}, {64, 0, 100, 100}, {64, 65, 100, 100}, {64, 64, 0, 100}};
  for (const HDKPageParams& p : badPage) EXPECT_EQ(*HDKPageInit(&p, nullptr), HDK_BAD_ARGUMENT);
  HDKPageParams pg{64, 64, 100, 100};
  ASSERT_EQ(*HDKPageInit(&pg, nullptr), 0);
  HDKDataParams badData[] = {
      {nullptr, 16, 64, 64, 0, 0},
      {buf.data(), 0, 64, 64, 0, 0},
      {buf.data(), 65, 64, 64, 0, 0},
      {buf.data(), 16, 63, 64, 0, 0},
      {buf.data(), 16, 64, 63, 0, 0},
      {buf.data(), 16, 64, 64, 49, 0},
      {buf.data(), 16, 64, 64, -1, 0},
  };
  for (const HDKDataParams& b : badData) EXPECT_EQ(*HDKDataReady(&b, nullptr), HDK_BAD_ARGUMENT);
  HDKDataParams last{buf.data(), 16, 64, 64, 48, 0};
  EXPECT_EQ(*HDKDataReady(&last, nullptr), 0);
}

}  // namespace
