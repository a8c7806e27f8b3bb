// Inline forms: a record's plain words and its tables in one buffer, and back.
#include "configBlocks.h"
#include "recordAccess.h"

#include <initializer_list>

using namespace rec;

namespace {

// A run of bytes copied unchanged between record and form; only form 11 needs two, because its
// plain words lie on both sides of the table words.
struct Plain {
  int from, to, bytes;  // record bytes [from, from + bytes) at `to` of the form
};
// The table is present when its flag word is zero. The flag offset counts in the record and must
// lie in a plain run, since fromInline reads it after copying those.
struct Table {
  int word, at, bytes, flag;  // table word, place and size in the form; the word of its flag
};
struct Form {
  Plain plain[3];
  int plains;
  Table tables[12];
  int count;
};

// The last part fixes the size of the form: the third table ends at 4104 + 2048 = 6152, and the 8
// plain bytes there bring it to kInline11Bytes, 6160.
const Form kForm11 = {{{0, 0, 8}, {20, 6152, 8}}, 2, {{8, 8, 2048, 0}, {12, 2056, 2048, 0}, {16, 4104, 2048, 0}}, 3};
const Form kForm27 = {{{0, 0, 20}},
                      1,
                      {{20, 20, 256, 0},
                       {24, 276, 256, 0},
                       {28, 532, 256, 0},
                       {32, 788, 256, 8},
                       {36, 1044, 256, 8},
                       {40, 1300, 256, 8},
                       {44, 1556, 19652, 4}},
                      7};
const Form kForm28 = {{{0, 0, 32}}, 1, {{32, 32, 256, 28}, {36, 288, 256, 28}, {40, 544, 256, 28}}, 3};
const Form kForm31 = {{{0, 0, 4}},
                      1,
                      {{4, 4, 64, 0},
                       {8, 68, 64, 0},
                       {12, 132, 64, 0},
                       {16, 196, 64, 0},
                       {20, 260, 256, 0},
                       {24, 516, 256, 0},
                       {28, 772, 256, 0},
                       {32, 1028, 29, 0},
                       {36, 1057, 29, 0},
                       {40, 1086, 178, 0},
                       {44, 1264, 178, 0},
                       {48, 1442, 18, 0}},
                      12};
const Form kForm33 = {
    {{0, 0, 4}}, 1, {{4, 4, 256, 0}, {8, 260, 256, 0}, {12, 516, 1024, 0}, {16, 1540, 512, 0}, {20, 2052, 16384, 0}}, 5};
const Form kForm39 = {{{0, 0, 4}}, 1, {{4, 4, 2048, 0}, {8, 2052, 2048, 0}, {12, 4100, 2048, 0}}, 3};
const Form kForm41 = {{{0, 0, 24}}, 1, {{24, 24, 257, 0}}, 1};
// Each 514-byte table is followed by 2 bytes of padding: the first ends at 4 + 514 = 518 and the
// next starts at 520.
const Form kForm42 = {{{0, 0, 4}}, 1, {{4, 4, 514, 0}, {8, 520, 514, 0}, {12, 1036, 514, 0}}, 3};
const Form kForm44 = {{{0, 0, 28}}, 1, {{28, 28, 512, 0}, {32, 540, 2048, 0}}, 2};

void toInline(const Form& f, const uint8_t* r, uint8_t* dst) {
  for (int i = 0; i < f.plains; i++) memcpy(dst + f.plain[i].to, r + f.plain[i].from, f.plain[i].bytes);
  for (int i = 0; i < f.count; i++) {
    const Table& t = f.tables[i];
    // A flagged-off table leaves its area of dst as it was; the flag, copied with the plain words,
    // tells the reader to ignore it.
    if (w(r, t.flag) != 0) continue;
    // A present table that the record lacks is written as zeros.
    const uint8_t* table = rec::t(r, t.word);
    if (table != nullptr)
      memcpy(dst + t.at, table, t.bytes);
    else
      memset(dst + t.at, 0, t.bytes);
  }
}

// The record receives addresses inside inl, not copies, so inl must outlive every use of r, and
// these tables must not be freed one by one.
void fromInline(const Form& f, uint8_t* inl, uint8_t* r) {
  // Must come before the tables, whose flags are read from r.
  for (int i = 0; i < f.plains; i++) memcpy(r + f.plain[i].from, inl + f.plain[i].to, f.plain[i].bytes);
  for (int i = 0; i < f.count; i++) {
    const Table& t = f.tables[i];
    setT(r, t.word, w(r, t.flag) == 0 ? inl + t.at : nullptr);
  }
}

// Form 25: three groups of three tone maps behind group flags.
constexpr int kTone25At[9] = {16, 272, 528, 784, 1040, 1296, 1552, 1808, 2064};

}  // namespace

#define FORM(n)                                                                                \
  void ConvertToInlineBlock##n(const uint8_t* r, uint8_t* dst) { toInline(kForm##n, r, dst); } \
  void ConvertFromInlineBlock##n(uint8_t* inl, uint8_t* r) { fromInline(kForm##n, inl, r); }
// Forms 25 and 42 are missing from this list because they have their own functions below: 25 has
// group flags, 42 has padding to clear.
FORM(11)
FORM(27)
FORM(28)
FORM(31)
FORM(33)
FORM(39)
FORM(41)
FORM(44)
#undef FORM

void ConvertToInlineBlock42(const uint8_t* r, uint8_t* dst) {
  // Clears the padding behind each table, which no entry of kForm42 covers, so that the form has
  // no stray bytes.
  for (int at : {518, 1034, 1550}) dst[at] = dst[at + 1] = 0;
  toInline(kForm42, r, dst);
}
void ConvertFromInlineBlock42(uint8_t* inl, uint8_t* r) { fromInline(kForm42, inl, r); }

void ConvertToInlineBlock25(const uint8_t* r, uint8_t* dst) {
  memcpy(dst, r, 4);
  for (int g = 0; g < 3; g++) {
    // Here 1 means present, the reverse of the flag words in the other forms. The group's first
    // table decides for all three; word 0 non-zero switches every group off.
    uint32_t flag = w(r, 0) == 0 && t(r, 4 + 12 * g) != nullptr ? 1 : 0;
    setW(dst, 4 + 4 * g, flag);
    if (flag == 0) continue;
    for (int k = 0; k < 3; k++) {
      const uint8_t* table = t(r, 4 + 12 * g + 4 * k);
      if (table != nullptr) memcpy(dst + kTone25At[3 * g + k], table, 256);
    }
  }
  // The tables end at 2064 + 256 = 2320. Record word 40 and the 32 bytes behind it follow, up to
  // kInline25Bytes, 2356.
  memcpy(dst + 2320, r + 40, 4);
  memcpy(dst + 2324, r + 44, 32);
}

void ConvertFromInlineBlock25(uint8_t* inl, uint8_t* r) {
  memcpy(r, inl, 4);
  memcpy(r + 40, inl + 2320, 4);
  memcpy(r + 44, inl + 2324, 32);
  // Record word 40 decides whether the second and third table of a group are handed back; when it
  // is zero only the first is, even if the form holds more.
  bool otDependent = w(inl, 2320) != 0;
  for (int g = 0; g < 3; g++) {
    bool present = w(inl, 4 + 4 * g) == 1;
    for (int k = 0; k < 3; k++)
      setT(r, 4 + 12 * g + 4 * k, present && (k == 0 || otDependent) ? inl + kTone25At[3 * g + k] : nullptr);
  }
}
