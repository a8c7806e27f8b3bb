/*
 * Builds messages byte by byte in memory and checks the framer, the attribute walk, the value
 * look-up, the name tables and the trace against them. The byte helpers feed message(), whose
 * output goes straight to the walk and the trace, or through frame(), which asks the framer what
 * it wants, copies that much and reports the count back. The allocation counter and the failure
 * switch are globals read by the allocate hook, so a test resets the counter before it measures
 * and clears the switch after use. The trace and the invalid map report are checked through
 * captured standard output.
 */
#include "imageClient.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, whatever the host's own order: 0x2010 becomes 0x10, 0x20.
void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}

// A message: type, then attributes (id, value bytes), lengths filled in and values padded.
Bytes message(uint8_t type, std::vector<std::pair<uint16_t, Bytes>> attrs = {}, bool longForm = false) {
  Bytes body;
  for (auto& [id, v] : attrs) {
    put16(body, id);
    // The size is stored before padding: a one-byte value records 1 although it fills a four-byte
    // slot.
    put16(body, uint16_t(v.size()));
    body.insert(body.end(), v.begin(), v.end());
    while (body.size() % 4) body.push_back(0);
  }
  Bytes m{type, 0};
  if (longForm) {
    put16(m, kLongLength);
    // The length counts the header too. The long header is 8 bytes (type, zero, 16-bit marker,
    // 32-bit length), the short one 4, so an empty long message says 8.
    put32(m, uint32_t(body.size() + 8));
  } else {
    put16(m, uint16_t(body.size() + 4));
  }
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

Bytes word(uint32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}

// The flush comes first because text still buffered when the output is redirected would turn up in
// the captured string.
void startCapture() {
  fflush(stdout);
  testing::internal::CaptureStdout();
}
std::string endCapture() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Counts successful requests only; a refused one returns before the increment.
int allocations = 0;
bool failAllocation = false;
void* allocate(uint32_t n) {
  if (failAllocation) return nullptr;
  allocations++;
  // malloc(0) may return null, which would look like a failed allocation.
  return malloc(n ? n : 1);
}

// Feeds a stream to a framer the way a socket would: each read gives at most the next chunk
// size and never more than the framer wants. What came out: whole messages, then the result
// that stopped it ("" when the stream simply ended).
struct Framed {
  std::vector<Bytes> messages;
  std::string stop;
  // The length the framer reported with the result that stopped it; stays 0 when the stream simply
  // ended.
  uint32_t badTotal = 0;
};
// Alternates icFramerWant and icFramerGot until the stream is used up or a header is refused. The
// chunk list is reused in a circle, so it must not be empty, and its sizes must be above 0 or the
// loop would make no progress.
Framed frame(const Bytes& stream, const std::vector<size_t>& chunks) {
  IcFramer f;
  icFramerInit(&f);
  Framed out;
  size_t at = 0, c = 0;
  while (at < stream.size()) {
    uint8_t* into;
    uint32_t want;
    icFramerWant(&f, &into, &want);
    size_t n = std::min({size_t(want), stream.size() - at, chunks[c++ % chunks.size()]});
    memcpy(into, stream.data() + at, n);
    at += n;
    uint8_t* m = nullptr;
    uint32_t total = 0;
    IcFrame r = icFramerGot(&f, uint32_t(n), allocate, &m, &total);
    if (r == IcFrame::complete) {
      // A complete message belongs to this function, so it is copied out before the buffer is
      // freed.
      out.messages.emplace_back(m, m + total);
      free(m);
    } else if (r != IcFrame::more) {
      out.stop = r == IcFrame::tooShort ? "short" : r == IcFrame::tooLong ? "long"
                                                                          : "memory";
      out.badTotal = total;
      break;
    }
  }
  // The stream can end in the middle of a message, so the framer is reset with the release
  // function that matches malloc in allocate.
  icFramerReset(&f, free);
  return out;
}

TEST(Framer, WholeMessagesWhateverTheChunks) {
  const Bytes probe = message(STATUS_PROBE);
  const Bytes ticket = message(SCAN_TICKET, {{eScanSource, word(1)}, {eXScanSizeFront, word(5100)}, {eJobScanLimit, word(3)}});
  const Bytes longTicket = message(SCAN_TICKET, {{eScanType, word(4)}}, true);
  const Bytes longEmpty = message(CANCEL_SCAN, {}, true);
  // 70000 bytes of value make a message of 70012 bytes, more than a 16-bit length can hold, hence
  // the long form.
  Bytes big = message(SET_CALIBRATION_DATA, {{eCalibrationData, Bytes(70000, 0x5A)}}, true);
  // The fixed seed gives the same chunk sizes on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  std::vector<size_t> randomChunks;
  for (int i = 0; i < 64; i++) randomChunks.push_back(1 + rng() % 9);
  // One byte at a time cuts each header apart; 100000 is larger than the largest message, so there
  // only the framer's own wish limits a read.
  const std::vector<std::vector<size_t>> chunkings = {{1}, {100000}, {3, 1, 7}, randomChunks};
  const std::vector<Bytes> messages = {probe, ticket, longTicket, longEmpty, probe, big};
  Bytes stream;
  for (const Bytes& m : messages) stream.insert(stream.end(), m.begin(), m.end());
  for (const auto& chunks : chunkings) {
    allocations = 0;
    Framed out = frame(stream, chunks);
    EXPECT_EQ(out.stop, "");
    ASSERT_EQ(out.messages.size(), messages.size());
    for (size_t i = 0; i < messages.size(); i++) {
      EXPECT_EQ(out.messages[i], messages[i]) << i;
    }
    // One buffer per message however it was cut up, the messages without attributes included.
    EXPECT_EQ(allocations, int(messages.size()));
  }
}

TEST(Framer, LengthsBelowTheHeaderOrAboveTheBoundStop) {
  struct Case {
    const char* name;
    Bytes stream;
    std::string stop;
    uint32_t total;
    // Also the expected number of allocations: in the last case 36, 0, 4, 0 is a whole message of
    // 4 bytes, and the length 2 after it is refused.
    size_t before;  // whole messages first
  } cases[] = {
      {"length 0", {1, 0, 0, 0, 9, 9, 9, 9}, "short", 0, 0},
      {"length 3", {1, 0, 3, 0}, "short", 3, 0},
      {"long length 7", {1, 0, 0xFF, 0xFF, 7, 0, 0, 0}, "short", 7, 0},
      {"long length 0xFFFFFFFF", {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "long", 0xFFFFFFFF, 0},
      {"one above 1 MiB", {1, 0, 0xFF, 0xFF, 1, 0, 0x10, 0}, "long", 0x100001, 0},
      {"after a good message", {36, 0, 4, 0, 1, 0, 2, 0}, "short", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    allocations = 0;
    // Reads of 1 and 2 bytes split the header, so the length has to be judged only once it is
    // complete.
    Framed out = frame(c.stream, {1, 2});
    EXPECT_EQ(out.stop, c.stop);
    EXPECT_EQ(out.badTotal, c.total);
    EXPECT_EQ(out.messages.size(), c.before);
    EXPECT_EQ(allocations, int(c.before)) << "no buffer for a bad length";
  }
  Bytes exactly{SET_CALIBRATION_DATA, 0, 0xFF, 0xFF, 0, 0, 0x10, 0};
  // The length bytes 0, 0, 0x10, 0 say 0x100000, and the resize makes the stream exactly that
  // long.
  exactly.resize(1u << 20, 7);
  Framed out = frame(exactly, {65536});
  EXPECT_EQ(out.stop, "");
  ASSERT_EQ(out.messages.size(), 1u) << "1 MiB itself is taken";
  failAllocation = true;
  out = frame(message(SCAN_TICKET, {{1, word(0)}}), {4});
  // Cleared before the check, since the switch is global and would fail later allocations as well.
  failAllocation = false;
  EXPECT_EQ(out.stop, "memory");
}

TEST(Walk, PositionsLengthsAndTheEnd) {
  struct Case {
    const char* name;
    Bytes m;
    bool escapes;
    std::vector<std::pair<uint16_t, uint32_t>> attrs;  // id, length
    bool corrupt;
  } cases[] = {
      {"a message of 4 bytes has none", message(STATUS_PROBE), true, {}, false},
      {"length 1 takes 8 bytes, 5 takes 12", message(JOB_STATUS, {{1, {7}}, {2, {1, 2, 3, 4, 5}}, {3, word(9)}}), false, {{1, 1}, {2, 5}, {3, 4}}, false},
      {"a long attribute with the escapes", {}, true, {{69, 12}, {4, 4}}, false},
      {"the same without them stops", {}, false, {}, true},
      {"a value past the end stops", {}, false, {{1, 4}}, true},
      {"short padding at the end is no attribute", {}, false, {{1, 4}}, false},
  };
  // A long-form message: attribute 69 with the long length 12, then attribute 4.
  Bytes longAttr{GET_CALIBRATION_DATA_ACK, 0};
  put16(longAttr, kLongLength);
  // 8 for the message header, 8 for the long attribute header, 12 for its value and 8 for the
  // second attribute: 36.
  put32(longAttr, 8 + 8 + 12 + 8);
  put16(longAttr, 69);
  put16(longAttr, kLongLength);
  put32(longAttr, 12);
  longAttr.insert(longAttr.end(), 12, 0xAB);
  put16(longAttr, 4);
  put16(longAttr, 4);
  put32(longAttr, 77);
  // The same bytes are walked twice. Without the escapes the marker is an ordinary length, far
  // beyond the 36 bytes, so the walk stops before the first attribute.
  cases[2].m = cases[3].m = longAttr;
  Bytes past = message(JOB_STATUS, {{1, word(5)}, {2, word(6)}});
  // Byte 14 is the low length byte of the second attribute, which starts at 12. Its value starts
  // at 16, and 16 + 9 is past the total of 20.
  past[14] = 9;  // the second attribute's length runs past the end
  cases[4].m = past;
  Bytes padded = message(JOB_STATUS, {{1, word(5)}});
  padded.push_back(0);
  padded.push_back(0);
  // The message now says 14, leaving two bytes after the attribute, too few for an id and a
  // length.
  padded[2] = uint8_t(padded.size());
  cases[5].m = padded;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IcWalk w;
    // The walk is bounded by the length inside the message, not by the vector's size, so a changed
    // message must keep the two in step.
    icWalkBegin(&w, c.m.data(), icTotalLength(c.m.data()), c.escapes);
    std::vector<std::pair<uint16_t, uint32_t>> got;
    IcAttribute a;
    while (icWalkNext(&w, &a)) {
      got.emplace_back(a.id, a.length);
      EXPECT_EQ((a.start - c.m.data()) % 4, 0);
    }
    EXPECT_EQ(got, c.attrs);
    EXPECT_EQ(w.corrupt, c.corrupt);
  }
  EXPECT_EQ(icHeaderBytes(longAttr.data()), 8u);
  EXPECT_EQ(icTotalLength(longAttr.data()), 36u);
}

TEST(Walk, FindValueTakesTheFirstAndAtMostFourBytes) {
  const Bytes m = message(SCAN_TICKET, {{eScanSource, {1}}, {eXScanSizeFront, {0x10, 0x20}}, {eScanSource, word(0)}, {eJobScanLimit, {1, 2, 3, 4, 5, 6}}});
  struct Case {
    uint16_t id;
    bool found;
    uint32_t value;
  } cases[] = {{eScanSource, true, 1}, {eXScanSizeFront, true, 0x2010}, {eJobScanLimit, true, 0x04030201}, {eScanType, false, 99}};
  for (const Case& c : cases) {
    // The preset 99 shows that a failed look-up leaves the output alone.
    uint32_t v = 99;
    EXPECT_EQ(icFindValue(m.data(), uint32_t(m.size()), c.id, &v), c.found) << c.id;
    EXPECT_EQ(v, c.value) << c.id;
  }
}

TEST(Maps, TypesNamesFallbacksAndKeys) {
  struct TypeCase {
    uint32_t type;
    int map;
  } types[] = {{32, 0}, {33, 1}, {34, 2}, {127, 3}, {255, 4}, {1, 5}, {9, 5}, {35, 13}, {139, 14}, {36, 15}, {138, 15}, {10, 15}, {0, 15}};
  for (TypeCase t : types) {
    EXPECT_EQ(getAttributeTypeMapId(t.type), t.map) << t.type;
  }
  struct NameCase {
    uint32_t id, map;
    const char* name;
  } names[] = {
      {7, 0, "eBoundingboxInfo"},
      {1042, 0, "eNeatFaxThreshold"},
      {11, 0, "Unknown Status Attr ID"},
      {2, 1, "eScanningDone"},
      {3, 1, "Unknown Status Attr ID"},
      {7, 2, "eCPBDead"},
      {14, 2, "Unknown scanner exception attribute ID"},
      {11, 3, "eScannerFBDoor"},
      {8, 3, "Unknown scanner configuration request attribute ID"},
      {255, 4, "eInvalidAttributeId"},
      {1, 4, "eCPBfwver          "},
      {2, 4, "Unknown scanner configuration reply attribute ID"},
      {1066, 5, "eCurrencyDetectionResult"},
      {20, 5, "Unknown Scan Attr ID"},
      {36, 6, "STATUS_PROBE"},
      {13, 6, "Unknown Attr Type"},
      {1, 7, "eADF"},
      {2, 7, "Unknown job source attribute value ID"},
      {4, 8, "eDuplexIn"},
      {1, 8, "Unknown inplex  attribute value ID"},
      {0, 9, "EMPTY"},
      {5, 9, "LOADED"},
      {0, 10, "open"},
      {3, 10, "closed"},
      {1, 11, "lineNumber"},
      {7, 12, "CP_RAW_SCAN_CAPTURE"},
      {8, 12, "Unknown CP job type"},
      {1, 13, "eCcdPpi                "},
      {63, 13, "eMaxPixelsTrailAdfFront"},
      {2, 13, "Unknown scanner database key"},
      {69, 14, "eCalibrationData"},
      {1, 14, "Unknown GET_CALIBRATION_DATA_ACK_ATTRIBUTE key"},
      {1, 15, "Unknown Attr ID"},
  };
  for (NameCase n : names) {
    // The comparison is exact, so the trailing spaces in some names are part of the expected text.
    EXPECT_STREQ(mapToString(n.id, n.map), n.name) << n.id << " in " << n.map;
  }
  startCapture();
  EXPECT_STREQ(mapToString(7, 20), "Unknown Attr ID");
  EXPECT_EQ(endCapture(), "SM: Invalid map ID = 0x00000014\n");
  struct KeyCase {
    uint32_t key, map, attribute;
  } keys[] = {{0x80210002, 1, 2}, {0x00050001, 5, 1}, {0x80FF00FF, 4, 255}, {0x80240003, 15, 3}, {0x000D0037, 13, 55}};
  // With the top bit set, bits 16 to 23 hold a type that goes through the type table: 0x21 is 33,
  // giving map 1. With it clear they are the map itself: 0x000D0037 gives map 13, attribute 55.
  for (KeyCase k : keys) {
    uint32_t map = 99, attribute = 99;
    getMapAndAttributeFromKey(k.key, &map, &attribute);
    EXPECT_EQ(map, k.map) << std::hex << k.key;
    EXPECT_EQ(attribute, k.attribute) << std::hex << k.key;
  }
}

TEST(Trace, OneLinePerAttributeAndTheCorruptReport) {
  Bytes status = message(JOB_STATUS, {{eRejectedJobTag, {7, 0, 0, 0}}, {eScanCount, word(12)}});
  // Byte 6 is the low length byte of the first attribute; the next one must still be found four
  // bytes after the value starts.
  status[6] = 1;  // length 1 in a 4-byte slot
  startCapture();
  icTrace(status.data());
  icTrace(message(STATUS_PROBE).data());
  EXPECT_EQ(endCapture(),
            "ICLIP:   (eRejectedJobTag               ,       4,   1,       7)\n"
            "ICLIP:   (eScanCount                    ,       6,   4,      12)\n");
  Bytes bad = message(SCAN_TICKET, {{eScanType, word(1)}, {eScanSource, word(1)}});
  bad[14] = 0xFF;
  bad[15] = 0xFF;  // a long length whose word runs past the end
  startCapture();
  icTrace(bad.data());
  std::string out = endCapture();
  // The sound attribute before the bad one is still traced. Only the start of the report is
  // compared.
  EXPECT_NE(out.find("ICLIP:   (eScanType                     ,       1,   4,       1)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ICLIP: Corrupt attribute array: ("), std::string::npos) << out;
}

}  // namespace
