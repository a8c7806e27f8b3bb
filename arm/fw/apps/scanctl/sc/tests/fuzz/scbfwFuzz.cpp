// The "/scbfw" name and file parser under libFuzzer: byte 0 the board, then a name up to a
// NUL, then the file's bytes. A name is taken only with its version; an image only whole.
#include "scControl.h"

#include "threadMessage.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h>

#ifdef SCBFW_FUZZ_STANDALONE
// runFuzz.sh builds the parser alone: the pool is the C library's.
void* bufTryAlloc(uint32_t bytes) { return malloc(bytes); }
int bufFree(void* b) { return free(b), 1; }
#else
#include <mutex>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifndef SCBFW_FUZZ_STANDALONE
  static std::once_flag pool;
  std::call_once(pool, [] { bufInit(64u << 20); });
#endif
  if (size < 1) return 0;
  const int board = data[0] % 36;
  const uint8_t* end = static_cast<const uint8_t*>(memchr(data + 1, 0, size - 1));
  const size_t nameBytes = end ? static_cast<size_t>(end - data - 1) : size - 1;
  char name[300];
  const size_t n = nameBytes < sizeof name - 1 ? nameBytes : sizeof name - 1;
  memcpy(name, data + 1, n);
  name[n] = 0;
  uint32_t major = 0xDEAD, minor = 0xBEEF;
  if (scbNameCandidate(name, board, "SCBSIM", &major, &minor) && strncmp(strchr(strchr(name, '_') + 1, '_') + 1, "SCB", 3) != 0)
    abort();  // a candidate whose name field differs
  const size_t at = end ? static_cast<size_t>(end - data) + 1 : size;
  uint8_t* image = nullptr;
  uint32_t length = 0;
  if (scbUnpack(data + at, size - at, &image, &length)) {
    if (length == 0 || length > kScbImageLimit) abort();
    // What was unpacked is what the stream holds.
    uLongf again = length;
    auto* check = static_cast<uint8_t*>(malloc(length));
    if (uncompress(check, &again, data + at + 4, static_cast<uLong>(size - at - 4)) != Z_OK || again != length ||
        memcmp(check, image, length) != 0)
      abort();
    free(check);
    bufFree(image);
  }
  return 0;
}
