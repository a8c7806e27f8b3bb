// Fuzz target: the framer fed in random chunks, then the walk, the look-up and the trace of
// every message it cuts out. Byte 0 of the input seeds the chunk sizes; the rest is the stream.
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
  if (size < 1) return 0;
  uint32_t seed = data[0];
  IcFramer f;
  icFramerInit(&f);
  size_t at = 1;
  while (at < size) {
    uint8_t* into;
    uint32_t want;
    icFramerWant(&f, &into, &want);
    seed = seed * 1103515245 + 12345;
    size_t n = 1 + (seed >> 16) % 13;
    if (n > want) n = want;
    if (n > size - at) n = size - at;
    memcpy(into, data + at, n);
    at += n;
    uint8_t* m = nullptr;
    uint32_t total = 0;
    IcFrame r = icFramerGot(&f, uint32_t(n), allocate, &m, &total);
    if (r == IcFrame::complete) {
      check(m, total);
      free(m);
    } else if (r != IcFrame::more) {
      icFramerReset(&f, release);  // the connection would break here; start over
    }
  }
  icFramerReset(&f, release);
  return 0;
}
