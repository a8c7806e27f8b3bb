// Fuzz target: the framer fed in random chunks, then the walk, the look-up and the trace of
// every message it cuts out. Byte 0 of the input seeds the chunk sizes; the rest is the stream.
#include "framerChunks.h"
#include "imageClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void* allocate(uint32_t n) { return n <= 4096 ? malloc(n) : nullptr; }  // a small pool
void release(void* p) { free(p); }

void check(const uint8_t* m, uint32_t total) {
  if (total < icHeaderBytes(m) || icTotalLength(m) != total) abort();
  for (bool escapes : {false, true}) {
    IcWalk w;
    icWalkBegin(&w, m, total, escapes);
    IcAttribute a;
    while (icWalkNext(&w, &a)) {
      if (a.value < m || a.value + a.length > m + total) abort();
    }
  }
  uint32_t v;
  icFindValue(m, total, eScanSource, &v);
  icTrace(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* quiet = freopen("/dev/null", "w", stdout);
  (void)quiet;
  icFrameInChunks(data, size, allocate, release, [](uint8_t* m, uint32_t total) {
    check(m, total);
    free(m);
  });
  return 0;
}
