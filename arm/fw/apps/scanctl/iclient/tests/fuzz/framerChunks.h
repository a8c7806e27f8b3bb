// The fuzz targets' stream through the framer: byte 0 of the input seeds the chunk sizes (1 to
// 13 bytes), the rest is the stream; each whole message goes to `take` (which owns it), a
// refused header starts the framer over as a broken connection would.
#pragma once

#include "imageClient.h"

#include <cstddef>
#include <cstring>

template <typename Take>
void icFrameInChunks(const uint8_t* data, size_t size, void* (*allocate)(uint32_t), void (*release)(void*),
                     Take take) {
  if (size < 1) return;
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
      take(m, total);
    } else if (r != IcFrame::more) {
      icFramerReset(&f, release);
    }
  }
  icFramerReset(&f, release);
}
