// The checks of what a detection client sends, and the channel's descriptor lists.
#include "detectApp.h"

#include <algorithm>
#include <cstdio>

namespace {

// Judges the requests, strips and pieces a client sends before their sizes are used for reading or
// addressing, and moves descriptors between singly linked lists. The request check comes first,
// since the strip and piece checks rely on its positive width. Verdicts go back to the caller, and
// only the request check also words a line to print.
std::string format(const char* f, long a, long b = 0) {
  char line[160];
  snprintf(line, sizeof line, f, a, b);
  return line;
}

}  // namespace

RequestVerdict checkRequest(const DetectRequest& r, std::string* line) {
  line->clear();
  if (r.type != 1) {
    // Leaves the line empty, so the server turns this type away without printing.
    if (r.type == 2) return RequestVerdict::kNotServedType;
    *line = format("ACPs: Unsupported image_type = %ld", r.image);
    return RequestVerdict::kUnsupportedType;
  }
  if (r.proto != 1 && r.proto != 2) {
    *line = format("ACPs: ERROR: Unsupported protocol = %ld", r.proto);
    return RequestVerdict::kBadProtocol;
  }
  // Multiplied in 64 bits: 65536 by 65536 is 4294967296, which would wrap to 0 in 32 bits and pass
  // the limit.
  const int64_t area = static_cast<int64_t>(r.width) * r.height;
  if (r.width < 1 || r.height < 1 || area > kInBufferBytes) {
    *line = format("ACPs: ERROR: Invalid image dimensions in header! (%ld)x(%ld)", r.width, r.height);
    return RequestVerdict::kBadDimensions;
  }
  if (r.proto == 2) {
    const int64_t piece = static_cast<int64_t>(r.pieceLineBytes) * r.pieceLines;
    // Piece lines must be as long as image lines, because detection steps through the data by the
    // image width.
    if (r.pieceLineBytes < 1 || r.pieceLines < 1 || piece > kInBufferBytes || r.pieceLineBytes != r.width) {
      *line = format("ACPs: ERROR: Invalid piece size in header! (%ld)x(%ld)", r.pieceLineBytes, r.pieceLines);
      return RequestVerdict::kBadPiece;
    }
  }
  return RequestVerdict::kServe;
}

StripVerdict checkStrip(const StripHeader& h, const DetectRequest& r, uint32_t used, uint32_t* bytes) {
  if (h.lines == 0) return StripVerdict::kZeroLines;
  if (h.lineBytes != r.width) return StripVerdict::kBadLineBytes;
  const int64_t n = static_cast<int64_t>(h.lines) * h.lineBytes;
  // The strip must fit in what earlier strips left free. The byte count is stored only for an
  // accepted strip.
  if (h.lines < 0 || n > static_cast<int64_t>(kInBufferBytes) - used) return StripVerdict::kOutsideBuffer;
  *bytes = static_cast<uint32_t>(n);
  return StripVerdict::kTake;
}

StripVerdict checkPiece(const shmiobuf& d, const DetectRequest& r, const uint8_t* base, int32_t* lines, bool* last) {
  *last = d.inband[0] != 0;
  // The start is checked first, so the remaining space computed after it is positive.
  if (d.buf < base || d.buf >= base + kInBufferBytes || d.len > static_cast<uint32_t>(base + kInBufferBytes - d.buf)) {
    return StripVerdict::kOutsideBuffer;
  }
  *lines = static_cast<int32_t>(std::min<uint32_t>(d.len / static_cast<uint32_t>(r.width), r.pieceLines));
  // Whole lines only: 1500 bytes at width 640 give 2. A piece without a full line is accepted only
  // as the last, where it just ends the image.
  if (*lines == 0 && !*last) return StripVerdict::kZeroLines;
  return StripVerdict::kTake;
}

shmiobuf* getfirstshmiobufq(shmiobuf** list) {
  shmiobuf* d = *list;
  if (d == nullptr) return nullptr;
  *list = d->next;
  // Unlinked, so the caller's descriptor no longer leads into the list.
  d->next = nullptr;
  return d;
}

// Walks the links by address, so an empty list needs no case of its own. The old next link is
// dropped; detach a chain's members one by one before adding them.
void addlastshmiobufq(shmiobuf** list, shmiobuf* d) {
  d->next = nullptr;
  while (*list != nullptr) list = &(*list)->next;
  *list = d;
}
