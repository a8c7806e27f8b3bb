// The pipe tag table, its ticket walk (tickets cut by the framer in random chunks, as the
// proxy receives them), the delayed actions, the image ticket tables and the scan features.
#include "imageClient.h"
#include "pipeTags.h"
#include "threadMessage.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the pipe tag table with tickets built byte by byte and checks the values it holds, the
// actions it calls and the order of the calls. Tickets pass through the framer in random chunks
// before they are parsed, and recording actions append to one shared list, which is cleared just
// before the parse so that it holds that ticket's calls alone. Before each test the fixture makes
// the table forget its registrations. Other tests cover the image ticket tables, the feature mask
// and the socket dump.
struct Default {
  uint32_t id, value;
};
constexpr uint32_t kMinus1 = 0xFFFFFFFF;
// The table in its order with its defaults.
const Default kDefaults[kPipeTags] = {
    {1, 0},
    {2, 0},
    {3, 0},
    {4, 0},
    {5, 0},
    {6, kMinus1},
    {7, kMinus1},
    {8, kMinus1},
    {9, kMinus1},
    {10, kMinus1},
    {11, kMinus1},
    {12, kMinus1},
    {13, kMinus1},
    {14, kMinus1},
    {15, kMinus1},
    {16, kMinus1},
    {17, kMinus1},
    {18, 4},
    {19, 0},
    {21, kMinus1},
    {22, 600},
    {23, 600},
    {24, 600},
    {25, 600},
    {26, 50},
    {27, 3},
    {28, 2},
    {29, 2},
    {30, kMinus1},
    {31, kMinus1},
    {32, kMinus1},
    {33, kMinus1},
    {34, 0},
    {35, kMinus1},
    {36, 0},
    {37, 0},
    {38, 0},
    {39, 0},
    {40, 4},
    {41, 4},
    {42, 4},
    {44, 0},
    {45, 1},
    {47, 0},
    {48, 0},
    {49, 0},
    {50, 0},
    {51, 0},
    {52, 0},
    {53, 0},
    {54, 0},
    {55, 1},
    {56, 0},
    {60, 1},
    {61, 0},
    {62, 0},
    {63, 0},
    {64, 0},
    {65, 0},
    {66, 0},
    {67, 0},
    {68, 8},
    {1028, 0},
    {1029, 0},
    {1025, 0},
    {1024, 0},
    {1037, 0},
    {1038, 0},
    {1039, 0},
    {1040, 0},
    {1041, 0},
    {1042, 0},
    {57, 128},
};

// Every action call, in order: (tag, value); delayed actions as (slot + 1000, 0).
std::vector<std::pair<uint32_t, uint32_t>> calls;

// One recording action per tag (an action sees only the value, so each tag gets its own).
template <int I>
void record(uint32_t v) {
  calls.emplace_back(kDefaults[I].id, v);
}
// Expands to record<0>, record<1> and so on, so entry i of the array reports the id of entry i of
// kDefaults. The two must keep the same order.
template <int... I>
constexpr std::array<PipeTagAction, sizeof...(I)> actions(std::integer_sequence<int, I...>) {
  return {record<I>...};
}
const auto kActions = actions(std::make_integer_sequence<int, kPipeTags>{});

// Needs a table without actions, because a tag that already has one refuses a second; call it
// after pitForget.
void registerAll() {
  for (int i = 0; i < kPipeTags; i++) ASSERT_EQ(pitSetTagAction(kDefaults[i].id, kActions[size_t(i)]), 1);
}

// A SCAN_TICKET of the attributes {id, length, value bytes}, each padded to 4.
struct Attr {
  // The length is written as given and need not match the size of the value, which lets a case
  // carry a false length.
  uint16_t id;
  uint16_t length;
  Bytes value;
};
// Pads with 0xEE, not 0, so that padding read as value shows up. Attribute 19 with length 1 and
// value 7 becomes 13 00 01 00 07 EE EE EE, and with the 4 header bytes the ticket is 12 bytes
// long.
Bytes ticket(const std::vector<Attr>& attrs) {
  Bytes m = {SCAN_TICKET, 0, 0, 0};
  for (const Attr& a : attrs) {
    m.push_back(uint8_t(a.id));
    m.push_back(uint8_t(a.id >> 8));
    m.push_back(uint8_t(a.length));
    m.push_back(uint8_t(a.length >> 8));
    m.insert(m.end(), a.value.begin(), a.value.end());
    while (m.size() % 4) m.push_back(0xEE);
  }
  // The total is known only now; it goes into bytes 2 and 3, low byte first.
  m[2] = uint8_t(m.size());
  m[3] = uint8_t(m.size() >> 8);
  return m;
}
// Low byte first: 5100 is 0x13EC and gives EC 13 00 00.
Bytes word(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The ticket through the framer in random chunks, as the proxy reads it, then parsed.
void parseInChunks(const Bytes& stream, uint32_t seed) {
  // A fixed seed makes the chunk borders the same in each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  IcFramer f;
  icFramerInit(&f);
  size_t at = 0;
  uint8_t* message = nullptr;
  uint32_t total = 0;
  while (at < stream.size() && message == nullptr) {
    uint8_t* into;
    uint32_t want;
    icFramerWant(&f, &into, &want);
    // A chunk is the smallest of what the framer wants, what the stream still has and a random 1
    // to 7, so the copy overruns neither side.
    const uint32_t n = std::min<uint32_t>({want, uint32_t(stream.size() - at), 1 + uint32_t(rng() % 7)});
    memcpy(into, stream.data() + at, n);
    at += n;
    ASSERT_NE(icFramerGot(&f, n, bufTryAlloc, &message, &total), IcFrame::tooLong);
  }
  // Still null when the stream ran out before the framer had a whole message.
  ASSERT_NE(message, nullptr);
  calls.clear();
  pitParse(message);
  // The message came from the pool through bufTryAlloc, so the test has to give it back.
  bufFree(message);
}

class PipeTags : public ::testing::Test {
 protected:
  // The pool is made once for the suite, before the first framed message is allocated from it.
  static void SetUpTestSuite() { bufInit(0x100000); }
  void SetUp() override {
    pitForget();
    calls.clear();
  }
};

TEST_F(PipeTags, AnEmptyTicketLeavesTheDefaultsEachActionCalledOnceWithIt) {
  registerAll();
  // Moves the tag off its default of 0 first, so the test shows that a parse restores defaults and
  // not just that nothing changed.
  pitSetTagValue(eScanSource, 1);
  parseInChunks(ticket({}), 1);
  ASSERT_EQ(calls.size(), size_t(kPipeTags));
  for (int i = 0; i < kPipeTags; i++) {
    EXPECT_EQ(calls[size_t(i)], std::make_pair(kDefaults[i].id, kDefaults[i].value)) << i;
    EXPECT_EQ(pitGetTagValue(kDefaults[i].id), kDefaults[i].value) << kDefaults[i].id;
  }
}

TEST_F(PipeTags, TicketValuesTableInRandomChunks) {
  // The values map names only tags that end off their default. In the second case eScanSource goes
  // to 1 and back to 0, so values is empty while more lists both calls.
  struct Case {
    const char* name;
    std::vector<Attr> attrs;
    std::map<uint32_t, uint32_t> values;              // tags that differ from their default
    std::vector<std::pair<uint32_t, uint32_t>> more;  // the calls after the 73 default ones
  } cases[] = {
      {"two values", {{2, 4, word(1)}, {8, 4, word(5100)}}, {{2, 1}, {8, 5100}}, {{2, 1}, {8, 5100}}},
      {"a tag twice keeps the second", {{2, 4, word(1)}, {2, 4, word(0)}}, {}, {{2, 1}, {2, 0}}},
      // Length 1: only the first byte counts, the walk goes on 8 bytes further.
      {"length 1", {{19, 1, {7}}, {22, 4, word(300)}}, {{19, 7}, {22, 300}}, {{19, 7}, {22, 300}}},
      // Length 2 keeps its two bytes only; length 6 gives the first 4 and moves on by 12.
      {"length 2 and 6", {{8, 2, {0x34, 0x12}}, {9, 6, {1, 0, 0, 0, 9, 9}}, {23, 4, word(300)}}, {{8, 0x1234}, {9, 1}, {23, 300}}, {{8, 0x1234}, {9, 1}, {23, 300}}},
      {"length 0 gives 0", {{18, 0, {}}, {40, 4, word(6)}}, {{18, 0}, {40, 6}}, {{18, 0}, {40, 6}}},
      {"ids outside the table skipped", {{20, 4, word(9)}, {43, 4, word(9)}, {69, 4, word(9)}, {1030, 4, word(9)}, {3, 4, word(1)}}, {{3, 1}}, {{3, 1}}},
      {"a long length walks no further", {{1, 4, word(2)}, {8, 0xFFFF, word(77)}, {9, 4, word(88)}}, {{1, 2}}, {{1, 2}}},
  };
  uint32_t seed = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Drops the actions of the case before, without which registerAll would be refused.
    pitForget();
    registerAll();
    parseInChunks(ticket(k.attrs), ++seed);
    // Guards the iterator below, which steps over the first kPipeTags calls, those made with the
    // defaults.
    ASSERT_GE(calls.size(), size_t(kPipeTags));
    std::vector<std::pair<uint32_t, uint32_t>> more(calls.begin() + kPipeTags, calls.end());
    EXPECT_EQ(more, k.more);
    for (const Default& d : kDefaults) {
      auto v = k.values.find(d.id);
      EXPECT_EQ(pitGetTagValue(d.id), v == k.values.end() ? d.value : v->second) << d.id;
    }
  }
}

TEST_F(PipeTags, AnAttributePastTheMessageEndStopsTheWalk) {
  // The header's length cuts the last attribute's value: the walk ends before it and reads
  // nothing beyond the message.
  Bytes m = ticket({{2, 4, word(1)}, {8, 4, word(5100)}});
  // The ticket shrinks from 20 bytes to 18. The second attribute starts at byte 12 and its value
  // needs bytes 16 to 19, of which only 16 and 17 are left.
  m[2] = uint8_t(m.size() - 2);
  m.resize(m.size() - 2);
  parseInChunks(m, 3);
  EXPECT_EQ(pitGetTagValue(eScanSource), 1u);
  EXPECT_EQ(pitGetTagValue(eXScanSizeFront), kMinus1);
}

// Leaves a (0, 0) mark in the list, so its place among the delayed actions can be checked.
void enableSlot2(uint32_t) {
  calls.emplace_back(0, 0);
  pitEnableDelayedAction(2);
}
// Ignores 0, so the default pass alone does not switch slot 0 on.
void enableSlot0(uint32_t v) {
  if (v != 0) pitEnableDelayedAction(0);
}
template <int S>
void delayed() {
  // Reads the tag at the moment the action runs; a 1 here shows that the ticket's eScanSource was
  // already stored.
  calls.emplace_back(1000 + S, pitGetTagValue(eScanSource));
}

TEST_F(PipeTags, DelayedActionsRunOnceAfterAllTagsInSlotOrder) {
  // Registered in the order 2, 0, 1 so that running by slot differs from running by registration.
  ASSERT_EQ(pitSetDelayedActions(3, 2, delayed<2>, 0, delayed<0>, 1, delayed<1>), 1);
  ASSERT_EQ(pitSetTagActions(2, uint32_t(eScanType), enableSlot2, uint32_t(eScanMode), enableSlot0), 1);
  parseInChunks(ticket({{19, 4, word(1)}, {1, 4, word(0)}, {2, 4, word(1)}}), 4);
  // eScanType enabled slot 2 twice (default and ticket), eScanMode slot 0 once; slot 1 stays
  // off; both run after the ticket's eScanSource.
  std::vector<std::pair<uint32_t, uint32_t>> want = {{0, 0}, {0, 0}, {1000, 1}, {1002, 1}};
  EXPECT_EQ(calls, want);
  // The next ticket starts with every slot off.
  parseInChunks(ticket({}), 5);
  // The default pass calls enableSlot2 once, and eScanMode's default of 0 leaves slot 0 off. The
  // delayed action now reads eScanSource as 0.
  want = {{0, 0}, {1002, 0}};
  EXPECT_EQ(calls, want);
}

TEST_F(PipeTags, RegistrationsRefusedKeepWhatCameBefore) {
  auto a = [](uint32_t) {};
  auto d = [] {};
  EXPECT_EQ(pitSetTagAction(20, a), 0);
  // The unary plus turns the lambda into a plain function pointer, which a variable argument list
  // needs. The first pair is stored, the repeated eScanType ends the call, and eContrast stays
  // free.
  EXPECT_EQ(pitSetTagActions(3, uint32_t(eScanType), +a, uint32_t(eScanType), +a, uint32_t(eContrast), +a), 0);
  EXPECT_EQ(pitSetTagAction(eScanType, a), 0);  // kept
  EXPECT_EQ(pitSetTagAction(eContrast, a), 1);  // never reached
  EXPECT_EQ(pitSetDelayedActions(2, 0, +d, 0, +d), 0);
  EXPECT_EQ(pitSetDelayedAction(0, d), 0);
  EXPECT_EQ(pitSetDelayedAction(1, d), 1);
  EXPECT_EQ(pitSetDelayedAction(3, d), 0);
  EXPECT_EQ(pitSetDelayedAction(-1, d), 0);
  pitEnableDelayedAction(7);  // no slot: nothing happens
  // A marker value: the failed lookup below must leave it untouched.
  uint32_t v = 5;
  EXPECT_EQ(pitGetPipeTag(20, &v), 0);
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(pitSetTagValue(20, 1), 0);
  EXPECT_EQ(pitSetTagValue(eStripHeight, 64), 1);
  EXPECT_EQ(pitGetPipeTag(eStripHeight, &v), 1);
  EXPECT_EQ(v, 64u);
}

struct TicketEntry {
  uint16_t id, length;
  uint32_t value;
};
// Takes over the message: it checks the type and total length, splits the rest into 8-byte entries
// and frees it. A ticket of 204 bytes gives (204 - 4) / 8 = 25 entries.
std::vector<TicketEntry> entries(void* m, uint8_t type, uint32_t bytes) {
  auto* b = static_cast<const uint8_t*>(m);
  EXPECT_EQ(b[0], type);
  EXPECT_EQ(icTotalLength(b), bytes);
  std::vector<TicketEntry> out;
  for (uint32_t at = 4; at + 8 <= bytes; at += 8) {
    TicketEntry e;
    memcpy(&e.id, b + at, 2);
    memcpy(&e.length, b + at + 2, 2);
    memcpy(&e.value, b + at + 4, 4);
    out.push_back(e);
  }
  bufFree(m);
  return out;
}

TEST_F(PipeTags, ImageTicketsCarryTheirEntriesInKeyOrder) {
  auto fresh = entries(getBeginImageTicket(), IMAGE_TICKET, kImageTicketBytes);
  ASSERT_EQ(fresh.size(), 25u);
  for (const TicketEntry& e : fresh) EXPECT_EQ(e.id + e.length + e.value, 0u);

  // The arguments are triples of key, length and id. Key 24 is the last one, and the key is also
  // the entry's position in the ticket.
  ASSERT_EQ(setBeginImageIds(2, 0, 2, int(eSourceWidth), 24, 1, int(eAcsResult)), 1);
  ASSERT_EQ(setEndImageIds(2, 0, 1, int(eUsableImage), 4, 1, int(eCurrencyDetectionResult)), 1);
  ASSERT_EQ(setBeginImageValues(2, 0, 5100u, 24, 1u), 1);
  EXPECT_EQ(setEndImageValue(0, 1), 1);
  auto begin = entries(getBeginImageTicket(), IMAGE_TICKET, 204);
  EXPECT_EQ(begin[0].id, eSourceWidth);
  EXPECT_EQ(begin[0].length, 2);
  EXPECT_EQ(begin[0].value, 5100u);
  EXPECT_EQ(begin[24].id, eAcsResult);
  EXPECT_EQ(begin[24].value, 1u);
  auto end = entries(getEndImageTicket(), END_IMAGE, kEndImageBytes);
  ASSERT_EQ(end.size(), 5u);
  EXPECT_EQ(end[0].id, eUsableImage);
  EXPECT_EQ(end[0].value, 1u);
  EXPECT_EQ(end[4].id, eCurrencyDetectionResult);
  EXPECT_EQ(getBeginImageId(24), int(eAcsResult));
  EXPECT_EQ(getEndImageValue(0), 1u);

  // Bad keys are refused, those before them kept.
  EXPECT_EQ(setBeginImageId(25, 2, 8), 0);
  // End tickets have keys 0 to 4, so 5 is the first one past the end.
  EXPECT_EQ(setEndImageId(5, 1, 8), 0);
  EXPECT_EQ(setEndImageId(-1, 1, 8), 0);
  EXPECT_EQ(setBeginImageIds(2, 3, 1, int(eNumberOfStrips), 30, 1, 1), 0);
  EXPECT_EQ(getBeginImageId(3), int(eNumberOfStrips));
  EXPECT_EQ(setEndImageValues(2, 1, 7u, 9, 1u), 0);
  EXPECT_EQ(getEndImageValue(1), 7u);
  EXPECT_EQ(setBeginImageValue(-3, 1), 0);
}

TEST_F(PipeTags, SyncSetsThePipeTagAndCallsItsAction) {
  registerAll();
  ASSERT_EQ(setBeginImageIds(2, 1, 2, int(eSourceHeight), 6, 4, int(eScanCompleteTimeEstimate)), 1);
  ASSERT_EQ(setEndImageIds(1, 0, 1, int(eUsableImage)), 1);
  EXPECT_EQ(syncBeginImageValue(1, 3300), 1);
  EXPECT_EQ(pitGetTagValue(eSourceHeight), 3300u);
  EXPECT_EQ(getBeginImageValue(1), 3300u);
  std::vector<std::pair<uint32_t, uint32_t>> want = {{eSourceHeight, 3300}};
  EXPECT_EQ(calls, want);
  // Not a pipe tag: the entry is stored, the result still 1.
  EXPECT_EQ(syncBeginImageValue(6, 9), 1);
  EXPECT_EQ(getBeginImageValue(6), 9u);
  // Key 0 is stored before key 5 is refused, so the call returns 0 and the value is still there.
  EXPECT_EQ(syncEndImageValues(2, 0, 1u, 5, 1u), 0);
  EXPECT_EQ(getEndImageValue(0), 1u);
  EXPECT_EQ(syncBeginImageValues(1, 1, 10u), 1);
  EXPECT_EQ(pitGetTagValue(eSourceHeight), 10u);
}

TEST_F(PipeTags, ScanFeaturesAndTheirGroups) {
  // These bits belong to no feature and must not reach the mask.
  sfEnable(0xC00);
  EXPECT_EQ(sfMask(), 0u);
  // Asking for no bits at all counts as met, even with an empty mask.
  EXPECT_TRUE(sfEnabled(0));
  for (int g = 0; g <= 5; g++) EXPECT_FALSE(sfRequires(g)) << g;
  struct Case {
    uint32_t bits;
    bool groups[5];
  } cases[] = {
      {SF_AUTO_COLOR, {true, true, true, false, true}},
      {SF_AUTO_BRIGHTNESS, {true, false, false, true, true}},
      {SF_AOIT, {false, true, true, false, true}},
      {SF_MIXED_MEDIA, {false, false, true, false, true}},
      {SF_AUTO_SCALE, {false, true, false, false, true}},
      {SF_REMOVE_EDGE, {false, true, false, false, true}},
      {SF_CURRENCY, {false, false, false, false, true}},
  };
  for (const Case& k : cases) {
    sfReset();
    sfEnable(k.bits);
    // Group 4 is expected for each feature in the table; 5 and -1 lie outside the groups and give
    // false.
    for (int g = 0; g < 5; g++) EXPECT_EQ(sfRequires(g), k.groups[g]) << k.bits << " group " << g;
    EXPECT_FALSE(sfRequires(5));
    EXPECT_FALSE(sfRequires(-1));
  }
  // No reset here: the last case left SF_CURRENCY set, so the mask now has both bits. The second
  // check then shows that all the bits asked for must be on, not just one.
  sfEnable(SF_AOIT);
  EXPECT_TRUE(sfEnabled(SF_CURRENCY | SF_AOIT));
  EXPECT_FALSE(sfEnabled(SF_CURRENCY | SF_NEAT_FAX));
  // A ticket clears the mask first.
  Bytes t = ticket({});
  pitParse(t.data());
  EXPECT_EQ(sfMask(), 0u);
}

TEST_F(PipeTags, TheDumpWritesEveryTagToASocket) {
  pitSetTagValue(eScanSource, 1);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string text;
  // Drains the socket while the dump writes, so the dump cannot block on a full buffer.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  });
  dumpCpbPipeTagInfo(sv[0]);
  // Must come before the join, since the reader loop ends only when read reports the end of the
  // stream.
  close(sv[0]);
  reader.join();
  close(sv[1]);
  EXPECT_EQ(text.rfind("\nCurrent PipeTag Info\nPLC:    (", 0), 0u) << text;
  // One line per tag, plus the newline before the title and the one after it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kPipeTags + 2);
  char line[80];
  snprintf(line, sizeof line, "PLC:    (%-30s, %7d, %7d)\n", "eScanSource", 2, 1);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_NE(text.find(",      57,     128)\n"), std::string::npos);
  // A closed peer ends the dump after the failed write.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  // Without this the write to the closed peer would end the test process with a signal instead of
  // returning an error.
  signal(SIGPIPE, SIG_IGN);
  testing::internal::CaptureStdout();
  dumpCpbPipeTagInfo(sv[0]);
  std::string out = testing::internal::GetCapturedStdout();
  close(sv[0]);
  EXPECT_NE(out.find("dumpCpbPipeTagInfo: tcpWrite failed!\n"), std::string::npos) << out;
  // Shows that the dump gave up after the failure and did not complain once per tag.
  EXPECT_LE(std::count(out.begin(), out.end(), '\n'), 2);
}

}  // namespace
