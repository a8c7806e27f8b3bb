// What the scanner menu's firmware choice must send for a file: the file itself, or a
// compressed image's uncompressed stream (a 4-byte big-endian length of at most 65536, one
// zlib stream); false: nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <vector>

namespace fuzzimage {

inline bool expected(bool compressed, const uint8_t* data, size_t size, std::vector<uint8_t>* image) {
  if (!compressed) {
    image->assign(data, data + size);
    return true;
  }
  if (size < 4)
    return false;
  uint32_t length = (static_cast<uint32_t>(data[0]) << 24) | (static_cast<uint32_t>(data[1]) << 16) |
                    (static_cast<uint32_t>(data[2]) << 8) | data[3];
  if (length > 65536)
    return false;
  image->resize(length ? length : 1);
  uLongf got = length;
  if (uncompress(image->data(), &got, data + 4, static_cast<uLong>(size - 4)) != Z_OK)
    return false;
  image->resize(got);
  return true;
}

}  // namespace fuzzimage
