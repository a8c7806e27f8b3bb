// Helpers of the image set-up tests: the buffer pool, the image-pipe fake, blobs built by
// hand and the generated table files.
#pragma once

#include "../../adt/tests/testOutput.h"
#include "configBlocks.h"
#include "imageSetup.h"
#include "imgpipeFake.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace istest {

using ::endCapture;
using ::startCapture;

inline void ensurePool() {
  static bool made = false;
  if (made) return;
  fflush(stdout);
  testing::internal::CaptureStdout();
  bufInit(0x3B2000);
  testing::internal::GetCapturedStdout();
  made = true;
}

// A blob written word by word.
struct Blob {
  std::vector<uint8_t> bytes;
  uint32_t put(uint32_t w) {
    auto at = uint32_t(bytes.size());
    for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(w >> 8 * i));
    return at;
  }
  void set(uint32_t at, uint32_t w) {
    for (int i = 0; i < 4; i++) bytes[at + i] = uint8_t(w >> 8 * i);
  }
  // A command header; returns the offset of its next-offset word.
  uint32_t header(uint32_t id, uint32_t size, uint32_t count) {
    put(id);
    uint32_t next = put(0);
    put(size);
    put(count);
    return next;
  }
  uint32_t table(const std::vector<uint8_t>& data) {
    uint32_t at = put(uint32_t(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    while (bytes.size() % 4) bytes.push_back(0);
    return at;
  }
};

// A record of `bytes` bytes with fields set: {offset, width (1, 2, 4), value}.
struct Field {
  int at, width;
  uint32_t value;
};
inline std::vector<uint8_t> record(int bytes, std::initializer_list<Field> fields) {
  std::vector<uint8_t> r(bytes);
  for (const Field& f : fields)
    for (int i = 0; i < f.width; i++) r[f.at + i] = uint8_t(f.value >> 8 * i);
  return r;
}
constexpr uint32_t kAll = 0xFFFFFFFF;

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string tableFile(const char* board) {
  return std::string(SCANCTL_IMAGE_TABLES_DIR) + "/imageTables_" + board + ".dat";
}

// Loads a board's generated file quietly.
inline void loadGenerated(int boardId) {
  startCapture();
  int ok = imageSetupLoadFile(boardId, tableFile(boardId == kBoardBrume ? "brume" : "ossel").c_str());
  std::string out = endCapture();
  ASSERT_EQ(ok, 1) << out;
}

// The variables of a plain copy: 600 x 600 colour, flatbed, everything at its default.
inline imageSetupVars copyVars() {
  imageSetupVars v{};
  v.w[kVarColor] = 1;
  v.w[kVarXImageQuality] = 600;
  v.w[kVarYImageQuality] = 600;
  v.w[kVarSharpness] = 2;
  v.w[kVarBrightness] = 4;
  v.w[kVarContrast] = 4;
  v.w[kVarBgRemoval] = 2;
  v.w[kVarXOutputQuality] = v.w[kVarYOutputQuality] = 600;
  v.w[kVarBacking] = 1;
  return v;
}

inline int pipeFd() {
  static int fd = open("/tmp/imgpipe", O_RDWR);
  return fd;
}

// The recorded commands with one code.
inline std::vector<armdrv::ImgpipeCommand> commandsOf(unsigned long code) {
  std::vector<armdrv::ImgpipeCommand> out;
  for (auto& c : armdrv::imgpipeCommands())
    if (c.code == code) out.push_back(c);
  return out;
}

// Register writes in order as (offset, value, mask).
struct RegWrite {
  uint32_t reg, value, mask;
  bool operator==(const RegWrite&) const = default;
};
inline std::vector<RegWrite> registerWrites() {
  std::vector<RegWrite> out;
  for (auto& c : commandsOf(CP_WRITE_REGISTERS))
    for (uint32_t i = 0; i < c.words[0]; i++) out.push_back({c.words[1 + 3 * i], c.words[2 + 3 * i], c.words[3 + 3 * i]});
  return out;
}
inline void PrintTo(const RegWrite& w, std::ostream* os) {
  char text[64];
  snprintf(text, sizeof text, "{0x%x, 0x%x, 0x%x}", w.reg, w.value, w.mask);
  *os << text;
}

}  // namespace istest
