// The checks of what a detection client sends, the descriptor lists and the application log.
#include "detectApp.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The image word is fixed at 4 so that it differs from the type: the case with type 3 expects
// "image_type = 4", which shows that the message prints `image` although `type` is what gets
// refused.
DetectRequest req(int32_t proto, int32_t height, int32_t width, int32_t type = 1, int32_t pieceBytes = 0,
                  int32_t pieceLines = 0) {
  DetectRequest r{};
  r.id = 9;
  r.proto = proto;
  r.type = type;
  r.image = 4;
  r.height = height;
  r.width = width;
  r.pieceLineBytes = pieceBytes;
  r.pieceLines = pieceLines;
  return r;
}

TEST(DetectRecords, RequestsAreCheckedFieldByField) {
  // 1792 x 1280 is exactly 0x230000, the largest area served, and one more line is refused.
  // 0x10000 x 0x10001 would wrap to 65536 in 32 bits and pass, so the product needs 64. -1 x
  // -0x230000 has a valid product, so the signs count as well. A piece of 1281 x 64 bytes would
  // fit the buffer and fails only because its line differs from the width of 1280.
  struct Case {
    DetectRequest r;
    RequestVerdict verdict;
    const char* line;
  } cases[] = {
      {req(1, 1792, 1280), RequestVerdict::kServe, ""},
      {req(1, 1793, 1280), RequestVerdict::kBadDimensions, "ACPs: ERROR: Invalid image dimensions in header! (1280)x(1793)"},
      {req(1, 1, 0x230000), RequestVerdict::kServe, ""},
      {req(1, 0x10000, 0x10001), RequestVerdict::kBadDimensions, "ACPs: ERROR: Invalid image dimensions in header! (65537)x(65536)"},
      {req(1, -1, -0x230000), RequestVerdict::kBadDimensions, "ACPs: ERROR: Invalid image dimensions in header! (-2293760)x(-1)"},
      {req(1, 0, 100), RequestVerdict::kBadDimensions, "ACPs: ERROR: Invalid image dimensions in header! (100)x(0)"},
      {req(1, 10, 10, 2), RequestVerdict::kNotServedType, ""},
      {req(1, 10, 10, 3), RequestVerdict::kUnsupportedType, "ACPs: Unsupported image_type = 4"},
      {req(0, 10, 10), RequestVerdict::kBadProtocol, "ACPs: ERROR: Unsupported protocol = 0"},
      {req(2, 1792, 1280, 1, 1280, 64), RequestVerdict::kServe, ""},
      {req(2, 1792, 1280, 1, 1280, 1792), RequestVerdict::kServe, ""},
      {req(2, 1792, 1280, 1, 1280, 1793), RequestVerdict::kBadPiece, "ACPs: ERROR: Invalid piece size in header! (1280)x(1793)"},
      {req(2, 1792, 1280, 1, 1280, 0), RequestVerdict::kBadPiece, "ACPs: ERROR: Invalid piece size in header! (1280)x(0)"},
      {req(2, 1792, 1280, 1, 0, 64), RequestVerdict::kBadPiece, "ACPs: ERROR: Invalid piece size in header! (0)x(64)"},
      {req(2, 10, 1280, 1, 1280, -64), RequestVerdict::kBadPiece, "ACPs: ERROR: Invalid piece size in header! (1280)x(-64)"},
      {req(2, 10, 1280, 1, 1281, 64), RequestVerdict::kBadPiece, "ACPs: ERROR: Invalid piece size in header! (1281)x(64)"},
      {req(2, 10, 0x10000, 1, 0x10000, 0x10000), RequestVerdict::kBadPiece, "ACPs: ERROR: Invalid piece size in header! (65536)x(65536)"},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that the cases expecting "" prove that checkRequest clears the text when
    // it has nothing to print.
    std::string line = "stale";
    SCOPED_TRACE(c.line);
    EXPECT_EQ(checkRequest(c.r, &line), c.verdict);
    EXPECT_EQ(line, c.line);
  }
}

TEST(DetectRecords, StripsMustFitTheBuffer) {
  const DetectRequest r = req(1, 1792, 1280);
  // A strip of 64 x 1280 is 81920 bytes: with 2211840 used it ends exactly at the buffer's end,
  // and with one byte more used it is refused. 0 lines of 0 bytes gives kZeroLines, so the line
  // count is judged before the line length, while -1 lines counts as outside the buffer and not as
  // zero lines.
  struct Case {
    int32_t lines, lineBytes;
    uint32_t used;
    StripVerdict verdict;
    uint32_t bytes;
  } cases[] = {
      {64, 1280, 0, StripVerdict::kTake, 64 * 1280},
      {1792, 1280, 0, StripVerdict::kTake, 0x230000},
      {64, 1280, 0x230000 - 64 * 1280, StripVerdict::kTake, 64 * 1280},
      {64, 1280, 0x230000 - 64 * 1280 + 1, StripVerdict::kOutsideBuffer, 0},
      {1, 1280, 0x230000, StripVerdict::kOutsideBuffer, 0},
      {0x7FFFFFFF, 1280, 0, StripVerdict::kOutsideBuffer, 0},
      {-1, 1280, 0, StripVerdict::kOutsideBuffer, 0},
      {0, 1280, 0, StripVerdict::kZeroLines, 0},
      {0, 0, 0, StripVerdict::kZeroLines, 0},
      {64, 0, 0, StripVerdict::kBadLineBytes, 0},
      {64, 1279, 0, StripVerdict::kBadLineBytes, 0},
      {64, -1280, 0, StripVerdict::kBadLineBytes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lines << " x " << c.lineBytes << " at " << c.used);
    StripHeader h{};
    h.lines = c.lines;
    h.lineBytes = c.lineBytes;
    // The refused cases expect this 0 to be still there, so a caller adding `bytes` to its total
    // gains nothing from a refused strip.
    uint32_t bytes = 0;
    EXPECT_EQ(checkStrip(h, r, c.used, &bytes), c.verdict);
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(DetectRecords, PiecesGiveTheirWholeLinesAndTheLastFlag) {
  static uint8_t base[kInBufferBytes];
  const DetectRequest r = req(2, 1792, 1280, 1, 1280, 64);
  // 13 * 1280 + 5 bytes give 13 lines and the 5 spare bytes are dropped; the flag 7 shows that any
  // non-zero word marks the last piece. An empty piece is taken when it is the last, so a sender
  // can end an image without more data. A start at the very end of the buffer is refused even with
  // length 0, and `last` is filled in for refused pieces too.
  struct Case {
    uint32_t at, len, flag;
    StripVerdict verdict;
    int32_t lines;
    bool last;
  } cases[] = {
      {0, 64 * 1280, 0, StripVerdict::kTake, 64, false},
      {64 * 1280, 13 * 1280 + 5, 7, StripVerdict::kTake, 13, true},
      {0, 65 * 1280, 0, StripVerdict::kTake, 64, false},  // never more than a piece's lines
      {0, 1279, 0, StripVerdict::kZeroLines, 0, false},
      {0, 0, 1, StripVerdict::kTake, 0, true},
      {kInBufferBytes - 1280, 1280, 1, StripVerdict::kTake, 1, true},
      {kInBufferBytes - 1280, 1281, 1, StripVerdict::kOutsideBuffer, 0, true},
      {kInBufferBytes, 0, 1, StripVerdict::kOutsideBuffer, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at << " + " << c.len);
    shmiobuf d{};
    d.buf = base + c.at;
    d.len = c.len;
    d.inband[0] = c.flag;
    int32_t lines = 0;
    bool last = false;
    EXPECT_EQ(checkPiece(d, r, base, &lines, &last), c.verdict);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(last, c.last);
  }
  // Length and flag are both 0 here, which inside the buffer would give kZeroLines; the expected
  // kOutsideBuffer shows that the start is tested first, and against the lower bound as well.
  shmiobuf before{};
  before.buf = base - 64;
  int32_t lines = 0;
  bool last = false;
  EXPECT_EQ(checkPiece(before, r, base, &lines, &last), StripVerdict::kOutsideBuffer);
}

TEST(DetectRecords, ListsKeepTheirOrder) {
  shmiobuf d[3] = {};
  shmiobuf* list = nullptr;
  EXPECT_EQ(getfirstshmiobufq(&list), nullptr);
  for (shmiobuf& x : d) {
    // For d[0] this is a link to itself: were it kept, walking the chain to its end would never
    // finish.
    x.next = &d[0];  // a stale link is cleared
    addlastshmiobufq(&list, &x);
  }
  for (shmiobuf& x : d) {
    shmiobuf* got = getfirstshmiobufq(&list);
    EXPECT_EQ(got, &x);
    // A descriptor taken off the list must not drag the rest of the chain along, since it may be
    // handed on as a chain of its own.
    EXPECT_EQ(got->next, nullptr);
  }
  EXPECT_EQ(list, nullptr);
}

std::string filled(size_t n, char c) { return std::string(n, c); }

TEST(DetectAppLog, KeepsTheNewerHalfAndGivesAtMostAMillionBytes) {
  // The log is shared by the whole process, so it is emptied first to make the lengths below
  // exact.
  log_init();
  log_take();
  // 1,500,000 bytes: the last 1,000,000 come back and the log is empty.
  const std::string a = filled(500000, 'a'), b = filled(500000, 'b'), c = filled(500000, 'c');
  // Each text stays below kLogKeep, as log_write requires. The three together stay under
  // kLogBytes, so nothing is dropped while writing; it is log_take that leaves out the a's.
  log_write(a.c_str());
  log_write(b.c_str());
  log_write(c.c_str());
  EXPECT_EQ(log_length(), 1500000u);
  EXPECT_EQ(log_take(), b + c);
  EXPECT_EQ(log_length(), 0u);
  // A text that brings the log to exactly 2,000,000 drops the older half first.
  log_write(a.c_str());
  log_write(b.c_str());
  log_write(c.c_str());
  const std::string d = filled(500000, 'd');
  // 1,500,000 + 500,000 reaches the limit, so the a's and b's go and c + d remain, 1,000,000
  // bytes.
  log_write(d.c_str());
  EXPECT_EQ(log_length(), 1000000u);
  EXPECT_EQ(log_take(), c + d);
  // One byte short of it does not.
  log_write(a.c_str());
  log_write(b.c_str());
  log_write(c.c_str());
  const std::string e = filled(499999, 'e');
  log_write(e.c_str());
  EXPECT_EQ(log_length(), 1999999u);
  // e and c make 999,999 bytes, so the last million begins with a single b.
  EXPECT_EQ(log_take(), "b" + c + e);
}

}  // namespace
