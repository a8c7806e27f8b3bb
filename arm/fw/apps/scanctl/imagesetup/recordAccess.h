// Reading records and building register write lists, for the configuration blocks.
#pragma once

#include "imgpipe.h"

#include <cstdint>
#include <cstring>

static_assert(sizeof(void*) == 4, "table words hold table addresses");

namespace rec {

// Fields at any byte offset, assembled from bytes.
inline uint32_t b(const uint8_t* r, int n) { return r[n]; }
inline uint32_t h(const uint8_t* r, int n) { return uint32_t(r[n]) | uint32_t(r[n + 1]) << 8; }
inline int32_t s(const uint8_t* r, int n) { return int16_t(h(r, n)); }
inline uint32_t w(const uint8_t* r, int n) { return h(r, n) | h(r, n + 2) << 16; }
inline uint8_t* t(const uint8_t* r, int n) { return reinterpret_cast<uint8_t*>(uintptr_t(w(r, n))); }
inline void setW(uint8_t* r, int n, uint32_t v) {
  for (int i = 0; i < 4; i++) r[n + i] = uint8_t(v >> 8 * i);
}
inline void setT(uint8_t* r, int n, const void* table) { setW(r, n, uint32_t(uintptr_t(table))); }
inline uint32_t addr(const void* p) { return uint32_t(uintptr_t(p)); }

// Bits lo..hi of v.
inline uint32_t bits(uint32_t v, int lo, int hi) { return (v >> lo) & ((2u << (hi - lo)) - 1); }

inline uint32_t sm9(int32_t v) { return (v < 0 ? 0x100u : 0) | (uint32_t(v < 0 ? -v : v) & 0x1FF); }
inline uint32_t sm10(int32_t v) { return (v < 0 ? 0x200u : 0) | (uint32_t(v < 0 ? -v : v) & 0x3FF); }

// Bit `bit` of scanAttr's override = bit 0 of flag.
inline void setOverride(scanAttr* a, int bit, uint32_t flag) {
  a->override = (a->override & ~(1u << bit)) | ((flag & 1) << bit);
}

// A register write list in a bufAlloc buffer, the values in the list's own words; released
// when the list goes.
class RegList {
 public:
  static constexpr int kMax = 40;
  RegList();
  ~RegList();
  RegList(const RegList&) = delete;
  RegList& operator=(const RegList&) = delete;
  void add(uint32_t reg, uint32_t value, uint32_t mask = 0xFFFFFFFF);
  // CP_WRITE_REGISTERS with the entries so far (none: nothing is sent).
  int send(int fd);

 private:
  uint32_t values_[kMax];
  uint8_t* buffer_;
  uint32_t count_ = 0;
};

// An image-pipe command whose argument is `words` words.
int command(int fd, unsigned long code, uint32_t* words);

}  // namespace rec
