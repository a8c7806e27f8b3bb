// The set-up steps of the tiers, the board function sets and the dispatchers.
#include "configBlocks.h"
#include "imageSetup.h"
#include "imageSetupInternal.h"
#include "recordAccess.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

using namespace rec;

namespace {

// word is a byte offset into the record, not a word index: {8, 2048} means the address stored in
// bytes 8 to 11 and at least 2048 bytes behind it.
struct TableNeed {
  int word;
  uint32_t bytes;  // what the consumer reads of it
};

// One record read into a buffer of its own with its table words resolved to copies of the
// tables; everything is released with the record.
class Record {
 public:
  // The list of command 129 has twelve tables and fills this exactly. A longer list needs a larger
  // value, since tables_ and lengths_ are indexed by count_ alone.
  static constexpr int kMaxTables = 12;
  // Reads the record first, then walks the list and replaces each listed word by the address of
  // the copy just read. The first failure ends the walk and leaves the later words as they came
  // from the record, so the data is usable only when ok() is true.
  Record(uint32_t id, uint32_t index, uint32_t bytes, std::initializer_list<TableNeed> tables = {})
      : data_(static_cast<uint8_t*>(bufAlloc(bytes))) {
    // tables_ has no initializer; the destructor tells used slots from unused ones by null, also
    // when the record read fails before a table is reached.
    memset(tables_, 0, sizeof tables_);
    ok_ = ReadDiskCommand(id, index, data_, bytes) != 0;
    for (const TableNeed& need : tables) {
      if (!ok_) break;
      int ok = 1;
      // count_ still names the slot being filled here and advances on the next line, so
      // lengths_[i] and tables_[i] describe the same table.
      void* table = imageSetupReadTable(w(data_, need.word), need.bytes, &ok, &lengths_[count_], id, index);
      // Stored before ok is looked at, so whatever came back is released by the destructor even if
      // the read reported a failure.
      tables_[count_++] = table;
      setT(data_, need.word, table);
      ok_ = ok != 0;
    }
  }
  // Frees through tables_ and not through the record's words, which a step may have changed in the
  // meantime.
  ~Record() {
    for (void* t : tables_)
      if (t != nullptr) bufFree(t);
    bufFree(data_);
  }
  // A copy would free the same buffers a second time.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  bool ok() const { return ok_; }
  uint8_t* data() { return data_; }
  // i counts the tables in the order of the constructor's list; it is not the word offset.
  uint32_t length(int i) const { return lengths_[i]; }

 private:
  uint8_t* data_;
  void* tables_[kMaxTables];
  uint32_t lengths_[kMaxTables] = {};
  int count_ = 0;
  bool ok_;
};

// What one run hands from step to step. d stays zero when run() is told that no dimensions are
// needed, so steps reached that way must not select a record by it.
struct Ctx {
  int board;
  int fd;
  scanAttr* attr;
  imageSetupVars* vars;
  pipeSetup* out;
  SetupDims d;
};

int refused() { return kImageSetupRefused; }

using Block = void (*)(int, uint8_t*, scanAttr*);
using BlockCmd = void (*)(int, uint8_t*, scanAttr*, uint32_t);

// A step without table words or with tables the block reads as they are.
int step(Ctx& c, uint32_t id, uint32_t bytes, Block block, std::initializer_list<TableNeed> tables = {}) {
  // The record and its table copies live until this function returns, so the block has to be
  // finished with them by then. Blocks return nothing; the step is refused only when reading
  // fails.
  Record r(id, imageSetupIndex(id, c.board, c.d), bytes, tables);
  if (!r.ok()) return refused();
  block(c.fd, r.data(), c.attr);
  return kImageSetupOk;
}

// Like step(), but the block is also told which command it serves. ConfigBlock07, for one, stores
// vscaleFactor for 105 and leaves it alone when given command 1.
int stepCmd(Ctx& c, uint32_t id, uint32_t bytes, BlockCmd block, std::initializer_list<TableNeed> tables = {}) {
  Record r(id, imageSetupIndex(id, c.board, c.d), bytes, tables);
  if (!r.ok()) return refused();
  block(c.fd, r.data(), c.attr, id);
  return kImageSetupOk;
}

// User tables.
UserTable* userTable(int board, uint32_t id, const imageSetupVars* vars, uint32_t minBytes) {
  // Worked out from vars again because the userTableGet functions come here without a Ctx.
  SetupDims d = imageSetupDims(vars);
  const auto index = uint32_t(imageSetupIndex(id, board, d));
  // Of a user table's record only the first word is needed: it leads to the table.
  uint8_t word[4];
  if (!ReadDiskCommand(id, index, word, 4)) return nullptr;
  int ok = 1;
  uint32_t bytes = 0;
  void* table = imageSetupReadTable(w(word, 0), minBytes, &ok, &bytes, id, index);
  // A missing table counts as a failure even when the read itself reported none; only that case
  // prints the message here.
  if (!ok || table == nullptr) {
    if (ok) printf("IS:   %s: user table %u has no table\n", imageSetupTableName(), id);
    return nullptr;
  }
  // Holder and entries are two separate buffers, and the caller owns both; userTableFree releases
  // them together.
  auto* holder = static_cast<UserTable*>(bufAlloc(sizeof(UserTable)));
  holder->entries = static_cast<uint16_t*>(table);
  // Entries are 16 bits wide, so 2048 bytes give a count of 1024.
  holder->count = bytes / 2;
  return holder;
}

// Both the mux tables and the background tables have this many 16-bit entries, hence the 2 *
// kMuxEntries bytes asked for each.
constexpr uint32_t kMuxEntries = 1024;

// Releases the user tables on every way out of a step, early refusals included. Unfilled slots
// stay null, which userTableFree accepts.
struct UserTables {
  UserTable* t[5] = {};
  ~UserTables() {
    for (UserTable* u : t) userTableFree(u);
  }
};

// Entries are stored low byte first; setEntry writes them back in the same order.
uint16_t entry(const uint8_t* table, uint32_t i) { return uint16_t(table[2 * i] | table[2 * i + 1] << 8); }
void setEntry(uint8_t* table, uint32_t i, uint16_t v) {
  table[2 * i] = uint8_t(v);
  table[2 * i + 1] = uint8_t(v >> 8);
}

// Tier 1, command 109: the background tables of B taken from A through the mux tables.
int backgroundStep(Ctx& c) {
  const uint32_t index = imageSetupIndex(109, c.board, c.d);
  std::initializer_list<TableNeed> rgb = {{8, 2 * kMuxEntries}, {12, 2 * kMuxEntries}, {16, 2 * kMuxEntries}};
  // The same record is read twice because the remap cannot work in place: if mux entry 5 is 3,
  // b[5] needs the original entry 3, which b has already overwritten by then. a stays as read, b
  // receives the result.
  Record a(109, index, 28, rgb), b(109, index, 28, rgb);
  if (!a.ok() || !b.ok()) return refused();
  UserTables mux;
  // Slot 0 holds blue (1002), slot 1 green (1001) and slot 2 red (1000); sel below turns this
  // round to match the red, green, blue order of the record's words.
  mux.t[0] = userTable(c.board, 1002, c.vars, 2 * kMuxEntries);
  mux.t[1] = userTable(c.board, 1001, c.vars, 2 * kMuxEntries);
  mux.t[2] = userTable(c.board, 1000, c.vars, 2 * kMuxEntries);
  if (mux.t[0] == nullptr || mux.t[1] == nullptr || mux.t[2] == nullptr) return refused();
  // With word 0 set the tables stay as read. ConfigBlock11 then raises its override bit and loads
  // no tables, but the mux tables must still be readable for the step to get this far.
  if (w(b.data(), 0) == 0) {
    // red, green, blue: words 8, 12, 16 with the red, green and blue mux.
    const UserTable* sel[3] = {mux.t[2], mux.t[1], mux.t[0]};
    for (int k = 0; k < 3; k++) {
      const uint8_t* from = t(a.data(), 8 + 4 * k);
      uint8_t* to = t(b.data(), 8 + 4 * k);
      // A record can be ok and still have a null table, so both copies are checked before use.
      if (from == nullptr || to == nullptr) {
        printf("IS:   %s: command 109 record %u lacks a background table\n", imageSetupTableName(), index);
        return refused();
      }
      for (uint32_t i = 0; i < kMuxEntries; i++) {
        uint16_t m = sel[k]->entries[i];
        // The mux value becomes an index into a table of 1024 entries, so 1023 is the last one
        // allowed. A refusal here comes before anything of this command is sent.
        if (m >= kMuxEntries) {
          printf("IS:   %s: mux entry %u = %u beyond its table\n", imageSetupTableName(), i, m);
          return refused();
        }
        // If mux entry 4 is 10, b's entry 4 becomes a's entry 10.
        setEntry(to, i, entry(from, m));
      }
    }
  }
  ConfigBlock11(c.fd, b.data(), c.attr, 109);
  return kImageSetupOk;
}

int sharpnessStep(Ctx& c) {
  Record r(120, imageSetupIndex(120, c.board, c.d), 64);
  if (!r.ok()) return refused();
  // Has to come before the block, which gets the same buffer with the adjusted pairs in it.
  imageSetupSharpness(r.data(), c.d.H);
  ConfigBlock22(c.fd, r.data(), c.attr);
  return kImageSetupOk;
}

// One byte for each possible 8-bit value. The brightness slider has as many entries, but of two
// bytes.
constexpr uint32_t kToneBytes = 256;

int toneMapStep(Ctx& c) {
  std::initializer_list<TableNeed> tones = {{4, kToneBytes}, {8, kToneBytes}, {12, kToneBytes}, {16, kToneBytes}, {20, kToneBytes}, {24, kToneBytes}, {28, kToneBytes}, {32, kToneBytes}, {36, kToneBytes}};
  // Copies of the dimensions that differ in S only: they pick the neighbouring records, S = 2 and
  // S = 0, that the current one is mixed with.
  SetupDims d2 = c.d, d0 = c.d;
  d2.S = 2;
  d0.S = 0;
  Record p2(123, imageSetupIndex(123, c.board, d2), 76, tones);
  Record p0(123, imageSetupIndex(123, c.board, d0), 76, tones);
  // The working record, and the one sent. It is a separate copy, so rewriting its tone map cannot
  // disturb p0 or p2, even when S is itself 0 or 2.
  Record q(123, imageSetupIndex(123, c.board, c.d), 76, tones);
  if (!p2.ok() || !p0.ok() || !q.ok()) return refused();
  UserTables sliders;
  sliders.t[0] = userTable(c.board, 1003, c.vars, 2 * kToneBytes);
  // One entry is enough to be accepted, because each lookup below is checked against the real
  // count. Brightness is indexed by a byte without a check and therefore needs all 256 entries.
  sliders.t[1] = userTable(c.board, 1004, c.vars, 2);
  if (sliders.t[0] == nullptr || sliders.t[1] == nullptr) return refused();
  uint8_t* qr = q.data();
  if (w(qr, 0) == 0) {
    int k = 0;
    // Word 40 selects which tone map is adjusted: k = 0 gives word 4, the first table, and k = 2
    // gives word 12, the third. The others are passed on unchanged.
    if (w(qr, 40) != 0) {
      printf("OT_DEPENDENT_TONEMAP = 1 -> ON!\n");
      k = 2;
    }
    const int word = 4 + 4 * k;
    uint8_t* work = t(qr, word);
    const uint8_t* other = nullptr;
    // Only S = 1 mixes in a neighbour. X below 2 leans to the S = 0 record and X above 2 to the S
    // = 2 one; 0 and 4 take the neighbour's value outright, 1 and 3 blend it with the own value,
    // and 2 keeps the own value.
    if (c.d.S == 1 && c.d.X != 2) other = t((c.d.X < 2 ? p0 : p2).data(), word);
    if (work == nullptr || (c.d.S == 1 && c.d.X != 2 && other == nullptr)) {
      printf("IS:   %s: command 123 lacks tone map %d\n", imageSetupTableName(), k + 1);
      return refused();
    }
    const UserTable* bright = sliders.t[0];
    const UserTable* contrast = sliders.t[1];
    for (uint32_t i = 0; i < kToneBytes; i++) {
      uint8_t v = work[i];
      if (c.d.S == 1) {
        if (c.d.X == 0 || c.d.X == 4)
          v = other[i];
        else if (c.d.X == 1 || c.d.X == 3)
          v = imageSetupBlend(v, other[i]);
      }
      // The value goes through both sliders in turn: v selects a brightness entry, and that entry
      // is the index into the contrast slider.
      uint16_t bv = bright->entries[v];
      // Brightness entries are 16 bits wide and the contrast slider may be short, so with 256
      // contrast entries a brightness of 256 is already refused.
      if (bv >= contrast->count) {
        printf("IS:   %s: brightness %u beyond the contrast slider (%u entries)\n", imageSetupTableName(), bv,
               contrast->count);
        return refused();
      }
      // Only the low byte of the contrast entry is kept: 300 would become 44.
      work[i] = uint8_t(contrast->entries[bv]);
    }
  }
  ConfigBlock25(c.fd, qr, c.attr);
  return kImageSetupOk;
}

// Returns from the function it is used in at the first step that fails. Commands already sent by
// earlier steps are not undone.
#define RUN(x)                                           \
  do {                                                   \
    if (int rc_ = (x); rc_ != kImageSetupOk) return rc_; \
  } while (0)

int tier0(Ctx& c) {
  RUN(step(c, 101, 8, ConfigBlock02));
  RUN(step(c, 102, 8, ConfigBlock04));
  RUN(step(c, 103, 8, ConfigBlock05));
  // ConfigBlock39 loads its three tables whatever word 0 holds, so all of them must be readable in
  // any case.
  RUN(step(c, 140, 16, ConfigBlock39, {{4, 2048}, {8, 2048}, {12, 2048}}));
  RUN(step(c, 104, 12, ConfigBlock06));
  RUN(stepCmd(c, 105, 12, ConfigBlock07));
  return step(c, 106, 24, ConfigBlock08);
}

int tier1(Ctx& c) {
  RUN(stepCmd(c, 107, 16, ConfigBlock09));
  RUN(step(c, 108, 4, ConfigBlock10));
  RUN(backgroundStep(c));
  {
    // Written out instead of using step() because the record is needed after the block has run.
    // The braces release it before the next step.
    Record r(110, imageSetupIndex(110, c.board, c.d), 60);
    if (!r.ok()) return refused();
    ConfigBlock12(c.fd, r.data(), c.attr);
    // Tier 1 writes through out, so it needs a real pipeSetup; tiers 0, 2, 3 and S never touch it.
    memcpy(c.out->tier1, r.data(), 60);
  }
  RUN(step(c, 111, 4, ConfigBlock13));
  RUN(step(c, 113, 148, ConfigBlock15));
  RUN(step(c, 114, 8, ConfigBlock16));
  RUN(step(c, 115, 12, ConfigBlock17));
  RUN(step(c, 116, 4, ConfigBlock18));
  RUN(step(c, 117, 20, ConfigBlock19));
  RUN(step(c, 118, 20, ConfigBlock20));
  return step(c, 141, 28, ConfigBlock41, {{24, 257}});
}

int tier2(Ctx& c) {
  RUN(step(c, 119, 192, ConfigBlock21));
  RUN(sharpnessStep(c));
  return step(c, 121, 16, ConfigBlock23);
}

int tier3(Ctx& c) {
  RUN(step(c, 122, 24, ConfigBlock24));
  RUN(toneMapStep(c));
  RUN(step(c, 124, 16, ConfigBlock26));
  return step(c, 125, 48, ConfigBlock27,
              {{20, 256}, {24, 256}, {28, 256}, {32, 256}, {36, 256}, {40, 256}, {44, 19652}});
}

int tierS(Ctx& c) { return step(c, 126, 44, ConfigBlock28, {{32, 256}, {36, 256}, {40, 256}}); }

int tier4(Ctx& c) {
  {
    Record r(152, imageSetupIndex(152, c.board, c.d), 20);
    if (!r.ok()) return refused();
    ConfigBlock29(c.fd, r.data(), c.attr);
    memcpy(c.out->tier4, r.data(), 20);
  }
  {
    Record r(128, imageSetupIndex(128, c.board, c.d), 40);
    if (!r.ok()) return refused();
    ConfigBlock31(c.fd, r.data(), c.attr, 128);
    memcpy(c.out->jpegCommand, r.data(), 40);
  }
  {
    Record r(129, imageSetupIndex(129, c.board, c.d), 52,
             {{4, 64},
              {8, 64},
              {12, 64},
              {16, 64},
              {20, 256},
              {24, 256},
              {28, 256},
              {32, 29},
              {36, 29},
              {40, 178},
              {44, 178},
              {48, 18}});
    if (!r.ok()) return refused();
    ConfigBlock32(c.fd, r.data(), c.attr, 129);
    // Must run while r is alive: its words are addresses of copies that go away at the closing
    // brace. A plain memcpy, as for command 128, would leave those dead addresses in out.
    ConvertToInlineBlock31(r.data(), c.out->jpegTables);
  }
  RUN(step(c, 132, 40, ConfigBlock33));
  return step(c, 133, 24, ConfigBlock34, {{4, 256}, {8, 256}, {12, 1024}, {16, 512}, {20, 16384}});
}

int analysis(Ctx& c) {
  Record r(136, imageSetupIndex(136, c.board, c.d), 108);
  if (!r.ok()) return refused();
  ConfigImageAnalysis(c.fd, r.data(), c.attr);
  memcpy(c.out->imageAnalysis, r.data(), 108);
  return kImageSetupOk;
}

// Sends nothing to the pipe. The record is read at the fixed index 0, so no dimensions are needed,
// and it goes through a local buffer so that a failed read leaves out unchanged.
int product(Ctx& c) {
  uint8_t r[32];
  if (!ReadDiskCommand(139, 0, r, 32)) return refused();
  memcpy(c.out->productConfig, r, 32);
  return kImageSetupOk;
}

// Works like product(): fixed index 0, no pipe command, and out changes only after a complete
// read.
int scanner(Ctx& c) {
  uint8_t r[20];
  if (!ReadDiskCommand(100, 0, r, 20)) return refused();
  memcpy(c.out->scanner, r, 20);
  return kImageSetupOk;
}

// The scanner record comes first and the product record last. A refusal in between leaves out
// filled only as far as the steps got.
int all(Ctx& c) {
  RUN(scanner(c));
  RUN(tier0(c));
  RUN(tier1(c));
  RUN(tier2(c));
  RUN(tier3(c));
  RUN(tierS(c));
  RUN(tier4(c));
  RUN(analysis(c));
  return product(c);
}

// needsDims is false for the product and scanner entry points: d then stays zero and vars is not
// read.
int run(int board, int (*what)(Ctx&), int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o, bool needsDims = true) {
  Ctx c{board, fd, a, v, o, {}};
  if (needsDims) c.d = imageSetupDims(v);
  return what(c);
}

}  // namespace

// Shifts sixteen sign and magnitude pairs, bytes 8 to 39 of the record, by three for each step of
// sharpness away from 2: 0 adds 6, 2 changes nothing, 4 subtracts 6. A record with word 0 set is
// left alone.
void imageSetupSharpness(uint8_t* r, int sharpness) {
  if (w(r, 0) != 0) return;
  const int amount = (2 - sharpness) * 3;
  for (int k = 0; k < 16; k++) {
    uint8_t& sign = r[8 + 2 * k];
    uint8_t& magnitude = r[9 + 2 * k];
    // A sign byte other than 0 or 1 marks a pair that is not adjusted.
    if (sign > 1) continue;
    // Computed in full before either byte is stored, since sign and magnitude refer into the
    // record. With sharpness 4, the pair 0, 4 gives 4 - 6 = -2 and is stored as 1, 2.
    int v = (sign ? -magnitude : magnitude) + amount;
    sign = v < 0 ? 1 : 0;
    // Magnitudes stop at 15 in both directions: 14 + 6 is stored as 15, not 20.
    magnitude = uint8_t(v < 0 ? (-v > 15 ? 15 : -v) : (v > 15 ? 15 : v));
  }
}

// Two parts a to three parts b, rounded to the nearest integer by the added half: a = 100 and b =
// 200 give 160.
uint8_t imageSetupBlend(uint8_t a, uint8_t b) {
  float v = 0.39999998f * float(a) + 0.6f * float(b);
  v += 0.5f;
  auto r = int(v);
  return uint8_t(r > 255 ? 255 : r);
}

void userTableFree(UserTable* table) {
  if (table == nullptr) return;
  // The entries go first, because their address is read from the holder.
  bufFree(table->entries);
  bufFree(table);
}

// Returns a holder pointing at a table of twelve 32-bit rows, in the same two-buffer form as a
// UserTable. Both buffers pass to the caller.
void** GetExternalData(int id, const imageSetupVars* vars) {
  if (id != 3000 || vars == nullptr) {
    printf("IS:   external data %d not known\n", id);
    die(__FILE__, __LINE__);
  }
  auto* rows = static_cast<int32_t*>(bufAlloc(12 * 4));
  // Only the first three rows are filled below; the other nine stay 0.
  memset(rows, 0, 48);
  const auto* bytes = reinterpret_cast<const uint8_t*>(vars->w);
  // Byte offsets into vars->w, chosen by side: three signed halfwords at 108, 110 and 112, or at
  // 126, 128 and 130. s() keeps their sign when they widen to 32 bits.
  const int at = vars->w[kVarSide] == 0 ? 108 : 126;
  for (int i = 0; i < 3; i++) rows[i] = s(bytes, at + 2 * i);
  auto** holder = static_cast<void**>(bufAlloc(sizeof(void*)));
  *holder = rows;
  return holder;
}

// Generates the public functions of one board: the board argument goes into the names, as in
// imageSetup_Tier0_brume, and id selects the records. The 2048 and 512 bytes are the sizes that
// the background and tone map steps ask for.
#define BOARD_SET(board, id)                                                                                             \
  int imageSetup_All_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) { return run(id, all, fd, a, v, o); } \
  int imageSetup_Tier0_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {                                   \
    return run(id, tier0, fd, a, v, o);                                                                                  \
  }                                                                                                                      \
  int imageSetup_Tier1_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {                                   \
    return run(id, tier1, fd, a, v, o);                                                                                  \
  }                                                                                                                      \
  int imageSetup_Tier2_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {                                   \
    return run(id, tier2, fd, a, v, o);                                                                                  \
  }                                                                                                                      \
  int imageSetup_Tier3_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {                                   \
    return run(id, tier3, fd, a, v, o);                                                                                  \
  }                                                                                                                      \
  int imageSetup_Tier4_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {                                   \
    return run(id, tier4, fd, a, v, o);                                                                                  \
  }                                                                                                                      \
  int imageSetup_TierS_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {                                   \
    return run(id, tierS, fd, a, v, o);                                                                                  \
  }                                                                                                                      \
  int imageSetup_ProductConfig_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {                           \
    return run(id, product, fd, a, v, o, false);                                                                         \
  }                                                                                                                      \
  int imageSetup_ImageAnalysis_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {                           \
    return run(id, analysis, fd, a, v, o);                                                                               \
  }                                                                                                                      \
  int imageSetup_Scanner_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {                                 \
    return run(id, scanner, fd, a, v, o, false);                                                                         \
  }                                                                                                                      \
  UserTable* userTableGet_t1muxred_##board(const imageSetupVars* v) { return userTable(id, 1000, v, 2048); }             \
  UserTable* userTableGet_t1muxgreen_##board(const imageSetupVars* v) {                                                  \
    return userTable(id, 1001, v, 2048);                                                                                 \
  }                                                                                                                      \
  UserTable* userTableGet_t1muxblue_##board(const imageSetupVars* v) { return userTable(id, 1002, v, 2048); }            \
  UserTable* userTableGet_brightness_slider_##board(const imageSetupVars* v) {                                           \
    return userTable(id, 1003, v, 512);                                                                                  \
  }                                                                                                                      \
  UserTable* userTableGet_contrast_slider_##board(const imageSetupVars* v) { return userTable(id, 1004, v, 2); }
BOARD_SET(brume, kBoardBrume)
BOARD_SET(ossel, kBoardOssel)
#undef BOARD_SET
