// Fuzz target of detect_app's request, strip-header and piece checks: the input is a request
// (128 bytes), then strip headers (128 bytes each) or piece records (used length, flag: 8
// bytes each), checked as the server checks them, with the server's invariants asserted.
#include "detectApp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

static uint8_t buffer[kInBufferBytes];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(DetectRequest)) return 0;
  DetectRequest r;
  memcpy(&r, data, sizeof r);
  data += sizeof r;
  size -= sizeof r;
  std::string line;
  if (checkRequest(r, &line) != RequestVerdict::kServe) return 0;
  const int64_t area = static_cast<int64_t>(r.width) * r.height;
  if (area < 1 || area > kInBufferBytes) abort();
  if (r.proto == 1) {
    uint32_t used = 0;
    while (size >= sizeof(StripHeader)) {
      StripHeader h;
      memcpy(&h, data, sizeof h);
      data += sizeof h;
      size -= sizeof h;
      uint32_t bytes = 0;
      const StripVerdict v = checkStrip(h, r, used, &bytes);
      if (v != StripVerdict::kTake) break;
      if (bytes > kInBufferBytes - used || bytes != static_cast<uint32_t>(h.lines) * static_cast<uint32_t>(r.width)) abort();
      used += bytes;
      if (h.last != 0) break;
    }
    return 0;
  }
  const uint32_t piece = static_cast<uint32_t>(r.pieceLineBytes) * static_cast<uint32_t>(r.pieceLines);
  if (piece == 0 || piece > kInBufferBytes || r.pieceLineBytes != r.width) abort();
  for (uint32_t at = 0; size >= 8 && at < kInBufferBytes; at += piece) {
    uint32_t rec[2];
    memcpy(rec, data, sizeof rec);
    data += sizeof rec;
    size -= sizeof rec;
    shmiobuf d{};
    d.buf = buffer + at;
    d.maxlen = std::min(piece, kInBufferBytes - at);
    d.len = rec[0];
    d.inband[0] = rec[1];
    int32_t lines = 0;
    bool last = false;
    const StripVerdict v = checkPiece(d, r, buffer, &lines, &last);
    if (v != StripVerdict::kTake) continue;
    // The lines the server reads lie in the buffer.
    if (lines < 0 || lines > r.pieceLines || d.buf + static_cast<size_t>(lines) * r.width > buffer + kInBufferBytes) abort();
    if (last) break;
  }
  return 0;
}
