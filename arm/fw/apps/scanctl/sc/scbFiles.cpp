// The firmware files of "/scbfw": their names and their contents.
#include "scControl.h"

#include "threadMessage.h"

#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace {

int boardChar(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 0;
}

// A decimal number at the start of a field (digits up to the first other character).
bool number(const char* s, uint32_t* v) {
  if (*s < '0' || *s > '9') return false;
  uint64_t n = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    n = n * 10 + static_cast<uint64_t>(*s - '0');
    if (n > 0xFFFFFFFFull) return false;
  }
  *v = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

bool scbNameCandidate(const char* name, int boardId, const char* currentName, uint32_t* major, uint32_t* minor) {
  // Fields 1 to 5: anything, the board characters, the firmware's name, major, minor.
  char copy[256];
  snprintf(copy, sizeof copy, "%s", name);
  const char* field[5] = {};
  int fields = 0;
  char* p = copy;
  field[fields++] = p;
  while (fields < 5 && (p = strchr(p, '_')) != nullptr) {
    *p++ = 0;
    field[fields++] = p;
  }
  if (fields < 2) return false;
  bool ours = false;
  for (const char* c = field[1]; *c; c++)
    if (boardChar(*c) == boardId) {
      ours = true;
      break;
    }
  if (!ours || fields < 5) return false;
  if (strlen(currentName) < 3 || strncmp(field[2], currentName, 3) != 0) return false;
  return number(field[3], major) && number(field[4], minor);
}

bool scbUnpack(const uint8_t* file, size_t bytes, uint8_t** image, uint32_t* length) {
  if (bytes < 4) return false;
  const uint32_t announced = uint32_t(file[0]) << 24 | uint32_t(file[1]) << 16 | uint32_t(file[2]) << 8 | file[3];
  if (announced == 0 || announced > kScbImageLimit) return false;
  auto* out = static_cast<uint8_t*>(bufTryAlloc(announced));
  if (out == nullptr) return false;
  uLongf got = announced;
  const int r = uncompress(out, &got, file + 4, static_cast<uLong>(bytes - 4));
  if (r != Z_OK || got != announced) {
    bufFree(out);
    return false;
  }
  *image = out;
  *length = announced;
  return true;
}
