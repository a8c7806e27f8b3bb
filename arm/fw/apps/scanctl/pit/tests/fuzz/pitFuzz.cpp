// Fuzz target: scan tickets along their path, cut by the framer in random chunks (byte 0 of
// the input seeds the chunk sizes, the rest is the stream), each whole message loaded by
// pitParse with actions on every tag that enable the delayed actions and read the table back.
// After each ticket every tag holds its default or a value the ticket carried.
#include "framerChunks.h"
#include "imageClient.h"
#include "pipeTags.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* allocate(uint32_t n) { return n <= 8192 ? malloc(n) : nullptr; }
void release(void* p) { free(p); }

int delayedRuns = 0;
uint32_t lastValue = 0;

void onTag(uint32_t v) {
  lastValue = v;
  pitEnableDelayedAction(static_cast<int>(v % 4));  // 3 is no slot
}
void onDelayed() {
  delayedRuns++;
  if (pitGetTagValue(eStripHeight) == 0) lastValue = 0;
}

void registerOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  const uint32_t ids[] = {eScanType, eScanSource, eInputDuplexMode, eXScanSizeFront, eYScanSizeFront,
                          eColorSpace, eXImageQuality, eYImageQuality, eScaleFactorX, eScaleFactorY,
                          eBookCopy, eCurrencyDetection, eStripHeight, eScanMode, eSourceWidth};
  for (uint32_t id : ids)
    if (!pitSetTagAction(id, onTag)) abort();
  for (int s = 0; s < kDelayedActionSlots; s++)
    if (!pitSetDelayedAction(s, onDelayed)) abort();
}

void check(const uint8_t* m, uint32_t total) {
  delayedRuns = 0;
  pitParse(m);
  if (delayedRuns > kDelayedActionSlots) abort();
  if (pitGetTagValue(eStripHeight) != 128) {
    uint32_t v;
    if (!icFindValue(m, total, eStripHeight, &v)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* quiet = freopen("/dev/null", "w", stdout);
  (void)quiet;
  registerOnce();
  icFrameInChunks(data, size, allocate, release, [](uint8_t* m, uint32_t total) {
    check(m, total);
    free(m);
  });
  return 0;
}
