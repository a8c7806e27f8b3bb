// What the tests of the scaler and of CDS compare with: a page no smoothing leaves alone and
// the reduction computed plainly from the filter's rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scaler_test {

using Bytes = std::vector<uint8_t>;

// A page of lines x bytes that no smoothing leaves alone: every byte differs from its
// neighbours in both directions.
inline Bytes page(uint32_t lines, uint32_t bytes, uint32_t stride) {
  Bytes p(size_t(lines) * stride, 0xEE);
  for (uint32_t y = 0; y < lines; y++)
    for (uint32_t x = 0; x < bytes; x++) p[size_t(y) * stride + x] = uint8_t((x * 7 + y * 13 + (x * y) % 5) * 3);
  return p;
}

// The reduction the scaler must give, computed plainly: per call, the carried and new lines in
// one list; output line r from lines top..top+4 (top = r step_y >> 16), byte x of each from
// 2 + (x step_x >> 16) (or x at step 1.0); the lines from the consumed count on carried.
struct Reference {
  uint32_t step_x, step_y, width, inBytes;
  std::vector<Bytes> carried;
  std::vector<Bytes> out;

  void feed(const std::vector<Bytes>& lines, bool last) {
    std::vector<Bytes> all = carried;
    all.insert(all.end(), lines.begin(), lines.end());
    const uint32_t m = uint32_t(all.size());
    const uint32_t k = m < 5 ? 0 : uint32_t((uint64_t(m - 4) << 16) / step_y);
    for (uint32_t r = 0; r < k; r++) {
      const uint32_t top = uint32_t((uint64_t(r) * step_y) >> 16);
      Bytes o(width);
      for (uint32_t x = 0; x < width; x++) {
        const uint32_t sx = step_x == 65536 ? x : 2 + uint32_t((uint64_t(x) * step_x) >> 16);
        const int w[5] = {1, 2, 2, 2, 1};
        int sum = 0;
        for (int j = 0; j < 5; j++) sum += w[j] * all[top + j][sx];
        o[x] = uint8_t(sum >> 3);
      }
      out.push_back(o);
    }
    const uint32_t consumed = uint32_t((uint64_t(k) * step_y) >> 16);
    carried.assign(all.begin() + consumed, all.end());
    if (last) carried.clear();
  }
};

}  // namespace scaler_test
