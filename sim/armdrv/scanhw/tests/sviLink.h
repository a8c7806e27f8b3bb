// The SVI link of the scan hardware as the driver uses it, for the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "armKernel.h"

constexpr uint32_t kSvi = 0xF0132000;

// The frame byte by byte as the driver sends it (the answer interrupt enabled).
inline void sviSend(const std::vector<uint8_t>& frame) {
  writel(0x01, kSvi + 0x24);
  for (auto b : frame) {
    writel(readl(kSvi + 0x08) & ~0x80u, kSvi + 0x08);
    writel((readl(kSvi + 0x1C) & ~0xFFu) | b, kSvi + 0x1C);
    writel(readl(kSvi + 0x08) | 0x80u, kSvi + 0x08);
  }
}

inline bool sviAnswered() { return (readl(kSvi + 0x30) & 1) != 0; }

// The answer once its pending bit is set (then cleared); empty without one.
inline std::vector<uint8_t> sviAnswer() {
  std::vector<uint8_t> out;
  if (!sviAnswered())
    return out;
  uint32_t n = readl(kSvi + 0x04) & 0xFF;
  for (uint32_t i = 0; i < n; i++)
    out.push_back(static_cast<uint8_t>(readl(kSvi + 0x20)));
  writel(0x01, kSvi + 0x2C);
  return out;
}
