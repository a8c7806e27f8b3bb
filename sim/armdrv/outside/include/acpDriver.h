// The detection accelerator "/tmp/acp" as programs include it: control codes, records and the
// grid it looks for.
//
// Contract
// --------
// open("/tmp/acp", O_RDWR): any number of opens; each file has its own configuration. Other
//   access modes are refused (EACCES).
// ioctl(fd, code, &word): `word` is a pointer that points at the command's record (a null
//   argument or a null word: EFAULT). Results: 0, or -1 with errno.
//   ACP_CONFIG (0x3E9)      record: one word; the driver writes its version (ACP_VERSION).
//   ACP_VSCALE (0x3EA)      record: a word holding the address of AcpVscale; every field
//                           1 .. 64, else EINVAL.
//   ACP_GRID_CONFIG (0x3ED) record: AcpGridConfig; the table must be the orientation table
//                           (acpOrientationWord for k = 0 .. 63) and both words 1, else EINVAL.
//   ACP_GRID_DETECT (0x3EE) record: AcpGridRequest; EINVAL before the three configurations,
//                           for a null block or page buffer, a block narrower than
//                           ACP_GRID_WIDTH, wider than 4096 bytes, or with lines outside
//                           1 .. 64. Sets `found` to 1 when every line of the block holds the
//                           grid row at its start (acpGridRow), else 0; `pageCount` bytes of the
//                           page buffer (at most 8320) receive the block's first line means.
//   Any other code: ENOTTY.
// Faults: lines "fail 0x3E9" (or another code) in "acp.conf" of the ARM run folder make that
// command fail with EIO in processes started there.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

constexpr unsigned long ACP_CONFIG = 0x3E9;
constexpr unsigned long ACP_VSCALE = 0x3EA;
constexpr unsigned long ACP_GRID_CONFIG = 0x3ED;
constexpr unsigned long ACP_GRID_DETECT = 0x3EE;

constexpr uint32_t ACP_VERSION = 0x00010002;
constexpr int ACP_ORIENTATIONS = 64;
constexpr uint32_t ACP_PAGE_BYTES = 8320;

struct AcpVscale {
  uint32_t factor;
  uint32_t inLines;
  uint32_t outLines;
};

struct AcpGridConfig {
  uint32_t table;  // address of ACP_ORIENTATIONS words
  uint32_t enable;
  uint32_t blocks;
};

// Nine words; the words marked unused are written 0.
struct AcpGridRequest {
  uint32_t block;  // address of the block's first line
  uint32_t unused1;
  uint32_t page;  // the page buffer
  uint32_t unused3;
  uint32_t unused4;
  uint32_t width;      // bytes per block line (also its pitch)
  uint32_t lines;      // block lines
  uint32_t pageCount;  // bytes of the page buffer
  uint32_t found;      // set by the driver: 1 the grid is there
};
static_assert(sizeof(AcpGridRequest) == 36, "nine words");

// Word k of the orientation table: for the angle k * 180 / 64 degrees, floor(64 cos) as a
// signed byte in bits 24..31 and -floor(64 sin) as a signed byte in bits 8..15.
inline uint32_t acpOrientationWord(int k) {
  const double angle = k * M_PI / ACP_ORIENTATIONS;
  const auto c = static_cast<int8_t>(std::floor(64 * std::cos(angle)));
  const auto s = static_cast<int8_t>(-std::floor(64 * std::sin(angle)));
  return static_cast<uint32_t>(static_cast<uint8_t>(c)) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s)) << 8;
}

// The grid row: 64 grey pixels in four cells of 16, dark, light, dark, light. A row of grey
// pixels holds it at `row` when the mean of the middle eight pixels of each cell is at most
// ACP_DARK_MAX (cells 0 and 2) or at least ACP_LIGHT_MIN (cells 1 and 3).
constexpr int ACP_GRID_WIDTH = 64;
constexpr int ACP_GRID_LINES = 16;
constexpr int ACP_DARK_MAX = 64;
constexpr int ACP_LIGHT_MIN = 192;
inline bool acpGridRow(const uint8_t* row) {
  for (int cell = 0; cell < 4; cell++) {
    int sum = 0;
    for (int i = 4; i < 12; i++) sum += row[cell * 16 + i];
    if (cell % 2 == 0 ? sum > ACP_DARK_MAX * 8 : sum < ACP_LIGHT_MIN * 8) return false;
  }
  return true;
}
