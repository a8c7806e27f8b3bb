// Fuzz target of the image set-up: a random table blob, random lookups in it and the whole
// set-up over it. Input: 12 bytes of choices (the scan's set-up variables, the lookups), then
// the blob. Nothing may read outside the blob, and every refusal must leave the pool whole.
#include "imageSetup.h"
#include "imgpipeFake.h"
#include "threadMessage.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

int setUp() {
  // The lines of refusals are the target's normal output.
  if (freopen("/dev/null", "w", stdout) == nullptr) return -1;
  bufInit(0x3B2000);
  return open("/tmp/imgpipe", O_RDWR);
}

imageSetupVars varsOf(const uint8_t* c) {
  static const int32_t kScanTypes[] = {0, 1, 2, 4, 5};
  static const int32_t kQualities[][2] = {{600, 600}, {300, 300}, {600, 300}, {300, 600}};
  static const int32_t kScanModes[] = {0, 1, 2, 0xFF};
  imageSetupVars v{};
  v.w[kVarScanType] = kScanTypes[c[0] % 5];
  v.w[kVarSendJobType] = c[0] >> 4 & 3;
  v.w[kVarColor] = c[1] & 1;
  v.w[kVarSource] = c[1] >> 1 & 1;
  v.w[kVarSendBitDepth] = c[1] >> 2 & 1;
  v.w[kVarPhotoMode] = c[1] >> 3 & 1;
  v.w[kVarXImageQuality] = kQualities[c[1] >> 4 & 3][0];
  v.w[kVarYImageQuality] = kQualities[c[1] >> 4 & 3][1];
  v.w[kVarScanMode] = kScanModes[c[1] >> 6];
  v.w[kVarFileSize] = c[2] % 3;
  v.w[kVarTextGraphics] = c[2] / 3 % 5;
  v.w[kVarBgRemoval] = c[3] % 10 == 9 ? 0xFF : c[3] % 10;
  v.w[kVarSharpness] = c[4] % 5;
  v.w[kVarBrightness] = c[5] % 10 == 9 ? 0xFE : c[5] % 10;
  v.w[kVarContrast] = c[6] % 10 == 9 ? 0xFF : c[6] % 10;
  return v;
}

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = setUp();
  if (size < 12) return 0;
  const uint8_t* c = data;
  uint32_t before[3], after[3];
  bufStatus(before);
  imageSetupLoadBlob(c[7] & 1 ? kBoardOssel : kBoardBrume, data + 12, uint32_t(size - 12), "fuzz");
  // A lookup of a random id and index, and of a random table word.
  uint8_t rec[256];
  uint32_t id = word(c + 8) & 0xFFF;
  ReadDiskCommand(id, c[2], rec, c[3] % 2 ? 4 : 16);
  int ok = 1;
  if (void* t = ReadDiskTable(word(c + 8) >> 12, c[4], &ok)) bufFree(t);
  imageSetupVars v = varsOf(c);
  scanAttr attr{};
  pipeSetup out{};
  armdrv::imgpipeReset();  // the fake keeps what it is told
  imageSetupAll(fd, &attr, &v, &out);
  imageSetupTier(c[7] >> 1 & 7 ? (c[7] >> 1) % 6 : 3, fd, &attr, &v, &out);
  if (UserTable* u = userTableGet_contrast_slider_ossel(&v)) userTableFree(u);
  bufStatus(after);
  if (before[1] != after[1]) __builtin_trap();  // a buffer was not released
  return 0;
}
