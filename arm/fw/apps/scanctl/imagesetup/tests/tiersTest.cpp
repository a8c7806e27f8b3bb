// The configuration blocks of tiers 2, 3, 4 and S, the blocks without a caller, and the
// inline forms.
#include "gravikStandIn.h"
#include "imageSetupFixture.h"

#include <functional>

using namespace istest;
using armdrv::imgpipeReset;

namespace {

// One configuration block with an input record and the effects expected of it. The block runs on a
// zeroed scanAttr, so overrideBits is the whole value of a.override afterwards.
struct BlockCase {
  const char* name;
  void (*block)(int, uint8_t*, scanAttr*);
  std::vector<uint8_t> rec;
  // Compared as a whole list, so the order, address, value and mask of each write count, and an
  // empty list means that the block writes no register.
  std::vector<RegWrite> writes;
  uint32_t overrideBits;
};

// Runs each case on its own: the register log is cleared and the scanAttr is new, so neither
// writes nor override bits carry over from the case before.
void runCases(const std::vector<BlockCase>& cases) {
  ensurePool();
  for (const BlockCase& c : cases) {
    imgpipeReset();
    scanAttr a{};
    // The blocks take a non-const record while the case list is const, so each run gets a copy.
    std::vector<uint8_t> rec = c.rec;
    c.block(pipeFd(), rec.data(), &a);
    EXPECT_EQ(registerWrites(), c.writes) << c.name;
    EXPECT_EQ(a.override, c.overrideBits) << c.name;
  }
}

// Records hold table pointers as 4-byte words, and this gives that word. The memory behind p must
// stay alive and unmoved until the block or converter has read through it.
uint32_t addr(const void* p) { return uint32_t(uintptr_t(p)); }

TEST(ConfigBlocksTierTwo, Registers) {
  // Entries are offset, width in bytes and value. Some values are wider than their register field
  // to show the masking: 0x16 at 169 arrives as 6, 0xFF at 173 as 3, and 0x3FF at 190 as 0x1FF.
  // Others lose low bits: 0x70 at 176 arrives as 7.
  auto r21 = record(192, {{164, 1, 1}, {165, 1, 2}, {166, 1, 3}, {167, 1, 4}, {168, 1, 5}, {169, 1, 0x16}, {170, 1, 1}, {171, 1, 2}, {172, 1, 3}, {173, 1, 0xFF}, {176, 2, 0x70}, {178, 2, 0xA0}, {180, 2, 0x78}, {182, 2, 0x3C}, {184, 2, 0x14}, {186, 1, 1}, {187, 1, 3}, {188, 1, 1}, {189, 1, 5}, {190, 2, 0x3FF}});
  // The five-bit fields of 0x6B804 hold a sign bit above a four-bit magnitude, so minus 5 is 0x10
  // + 5 = 0x15, and plus 15 is plain 0xF. The sizes at 4 and 6 lose their low four bits: 0x1F0
  // becomes 0x1F and 0xA0 becomes 0xA.
  auto r22 = record(64, {{4, 2, 0x1F0}, {6, 2, 0xA0}, {8, 1, 1}, {9, 1, 5}, {10, 1, 0}, {11, 1, 15}, {38, 1, 1}, {39, 1, 2}, {40, 1, 0x78}, {41, 1, 0x08}, {42, 1, 0x3F}, {43, 1, 1}, {44, 1, 2}, {45, 1, 0x70}, {46, 1, 0x60}, {47, 1, 0x70}, {48, 1, 0x40}, {49, 1, 0x70}, {52, 4, 1}, {60, 4, 1}});
  // With word 0 set, these three blocks write no register and only raise their own override bit:
  // 18 for 21, 19 for 22 and 20 for 23. The h6 cases pin down a stepped choice in bits 6-7 of
  // 0x6BA04: 300 and 512 both give 1, 2048 gives 3. Block 23 must write 0x6BA00 last, after
  // 0x6BA04 and 0x6BA08.
  runCases({
      {"21", ConfigBlock21, r21, {{0x6B648, 5 | (6 << 4) | (3 << 8) | (4 << 12), kAll}, {0x6B64C, 1 | (2 << 4), kAll}, {0x6B650, 1 | (2 << 2) | (3 << 4) | (3 << 6) | (1 << 8), kAll}, {0x6B654, 0x7F, kAll}, {0x6B658, 7 | (0xA << 4), kAll}, {0x6B65C, 0xF | (0xF << 4) | (5 << 8), kAll}, {0x6B670, 1 | 2 | (0x1FF << 3), kAll}}, 0},
      {"21 override", ConfigBlock21, record(192, {{0, 4, 1}}), {}, 1u << 18},
      {"22", ConfigBlock22, r22, {{0x6B800, 0xA | (1 << 4) | (0x1F << 8), kAll}, {0x6B804, 0x15 | (0xF << 5), kAll},  // minus 5, plus 15, plus 0
                                  {0x6B808, 0, kAll},
                                  {0x6B80C, 0, kAll},
                                  {0x6B810, 0, kAll},
                                  {0x6B814, 0, kAll},
                                  {0x6B818, 0x12, kAll},
                                  {0x6B81C, 0xF | (1 << 8), kAll},
                                  {0x6B820, 0x3F | (1 << 6) | (2 << 12), kAll},
                                  {0x6B824, 2 | (1 << 4) | (7 << 8) | (1 << 12) | (1 << 16), kAll},
                                  {0x6B828, 7, kAll}},
       0},
      {"22 override", ConfigBlock22, record(64, {{0, 4, 1}}), {}, 1u << 19},
      {"23 h6 300", ConfigBlock23, record(16, {{4, 1, 3}, {5, 1, 0}, {6, 2, 300}, {9, 1, 1}, {10, 1, 0x1F}, {8, 1, 0x3F}, {11, 1, 1}, {12, 1, 2}, {13, 1, 0xF}, {14, 1, 1}}), {{0x6BA04, (3 << 1) | (7 << 3) | (1 << 6) | (1 << 8) | (0x1F << 9), 0x3FFE}, {0x6BA08, 0x3F | (1 << 6) | (2 << 12) | (0xF << 18), kAll}, {0x6BA00, 1 << 4, 0x10}}, 0},
      {"23 h6 512", ConfigBlock23, record(16, {{5, 1, 1}, {6, 2, 512}}), {{0x6BA04, 1 << 6, 0x3FFE}, {0x6BA08, 0, kAll}, {0x6BA00, 0, 0x10}}, 0},
      {"23 h6 2048", ConfigBlock23, record(16, {{5, 1, 1}, {6, 2, 2048}}), {{0x6BA04, 3 << 6, 0x3FFE}, {0x6BA08, 0, kAll}, {0x6BA00, 0, 0x10}}, 0},
      {"23 override", ConfigBlock23, record(16, {{0, 4, 1}}), {}, 1u << 20},
  });
  // b48 0x20 and 0 both give 3 in bits 16-18.
  for (uint32_t b48 : {0x20u, 0u, 0x10u, 0x80u}) {
    imgpipeReset();
    auto r = record(64, {{48, 1, b48}});
    scanAttr a{};
    ConfigBlock22(pipeFd(), r.data(), &a);
    // The field does not grow with b48: 0x80 gives 0, 0x20 gives 3 and 0x10 gives 7, while 0 falls
    // back to 3. The r22 record above adds 0x40, which gives 1.
    uint32_t want = b48 == 0x10 ? 7 : b48 == 0x80 ? 0
                                                  : 3;
    // Reads the register's resulting value instead of the write log; the shift and mask cut out
    // bits 16-18, so the other fields of 0x6B824 do not matter here.
    EXPECT_EQ((armdrv::imgpipeRegister(0x6B824) >> 16) & 7, want) << b48;
  }
  // 21 loads its five arrays and sets bit 14 of the flags.
  imgpipeReset();
  // Bytes 4 to 163 are the five 32-byte arrays (4 + 5 * 32 = 164). Each byte holds its own offset,
  // so an array taken from the wrong place shows; the register fields from 164 on keep their
  // values.
  for (int i = 4; i < 164; i++) r21[i] = uint8_t(i);
  scanAttr a{};
  ConfigBlock21(pipeFd(), r21.data(), &a);
  EXPECT_EQ(a.flags, kAttrImageSetup);
  auto c = commandsOf(CP_SET_TIER2_TABLES);
  ASSERT_EQ(c.size(), 1u);
  // Array k starts at byte 4 + 32 * k, so array 2 is bytes 68 to 99.
  for (int k = 0; k < 5; k++) EXPECT_EQ(c[0].tables[k], std::vector<uint8_t>(r21.begin() + 4 + 32 * k, r21.begin() + 36 + 32 * k));
}

// Blocks 24 to 27. They differ in what an override does: 24 writes nothing, 25 and 26 write their
// registers as 0, and 27 still writes its normal register values while the flags hold back tables.
TEST(ConfigBlocksTierThree, RegistersAndTables) {
  std::vector<std::vector<uint8_t>> t(7);
  for (int k = 0; k < 7; k++) {
    // Six tables of 256 bytes and one of 19652, the size block 27 needs for its seventh. The step
    // k + 1 makes the contents differ: byte 5 is 5 in table 0 and 10 in table 1.
    t[k].resize(k == 6 ? 19652 : 256);
    for (size_t i = 0; i < t[k].size(); i++) t[k][i] = uint8_t(i * (k + 1));
  }
  // Block 26 spreads two rows of four bytes over four registers: register n, counted from
  // 0x1BBA04, holds n, byte 8 + n shifted by 2 and byte 12 + n shifted by 10. For n = 3 that is 3
  // | 0x44 << 2 | 0x88 << 10. Under an override the index n goes too, and all four are 0. Block 27
  // has three flag words, w0, w4 and w8, which raise bits 24, 25 and 26.
  runCases({
      {"24", ConfigBlock24, record(24, {{4, 2, 0xBEEF}, {6, 1, 1}, {7, 1, 2}, {8, 1, 3}, {11, 1, 1}, {12, 1, 1}, {17, 1, 3}, {18, 1, 1}, {19, 1, 1}, {20, 1, 2}}), {{0x1BB600, 0xBEEF, kAll}, {0x1BB604, 1 | (2 << 2) | (3 << 4) | (1 << 10) | (1 << 12) | (2 << 13) | (1 << 16) | (1 << 21), kAll}, {0x1BB608, 4, 4}}, 0},
      {"24 override", ConfigBlock24, record(24, {{0, 4, 1}}), {}, 1u << 21},
      {"25 override: registers 0", ConfigBlock25, record(76, {{0, 4, 1}, {40, 4, 1}, {44, 1, 0xFF}}), {{0x1BB800, 0, 0x1FC0}, {0x1BB804, 0, kAll}, {0x1BB808, 0, kAll}, {0x1BB80C, 0, kAll}, {0x1BB810, 0, kAll}}, 1u << 22},
      {"26", ConfigBlock26, record(16, {{4, 1, 1}, {7, 1, 1}, {8, 1, 0x11}, {11, 1, 0x44}, {12, 1, 0x55}, {15, 1, 0x88}}), {{0x1BBA00, (1 << 2) | (1 << 5), 0x3C}, {0x1BBA04, (0x11 << 2) | (0x55 << 10), kAll}, {0x1BBA08, 1, kAll}, {0x1BBA0C, 2, kAll}, {0x1BBA10, 3 | (0x44 << 2) | (0x88 << 10), kAll}}, 0},
      {"26 override", ConfigBlock26, record(16, {{0, 4, 1}, {8, 1, 1}}), {{0x1BBA00, 0, 0x3C}, {0x1BBA04, 0, kAll}, {0x1BBA08, 0, kAll}, {0x1BBA0C, 0, kAll}, {0x1BBA10, 0, kAll}}, 1u << 23},
      {"27 w12 5", ConfigBlock27, record(48, {{0, 4, 1}, {4, 4, 1}, {8, 4, 1}, {12, 4, 5}, {16, 1, 1}, {18, 1, 1}}), {{0x17BC08, 0x10000, kAll}, {0x17BC0C, 0x100020, kAll}, {0x17BC14, 0x10000 | (1 << 8) | (1 << 10), kAll}}, (1u << 24) | (1u << 25) | (1u << 26)},
  });
  // 25: the register groups and the nine tables.
  ensurePool();
  // runCases leaves the writes of its last case in the log, so it must be cleared before the lists
  // below are compared.
  imgpipeReset();
  auto r25 = record(76, {{40, 4, 1}, {44, 1, 0xAB}, {45, 1, 1}, {46, 1, 2}, {47, 1, 1}, {48, 1, 3}, {68, 1, 0xCD}});
  // Nine pointer words at offsets 4 to 36, just before w40. The index wraps at 6 so that only the
  // 256-byte tables are used, never the long t[6].
  for (int k = 0; k < 9; k++) {
    uint32_t at = addr(t[k % 6].data());
    memcpy(r25.data() + 4 + 4 * k, &at, 4);
  }
  scanAttr a{};
  ConfigBlock25(pipeFd(), r25.data(), &a);
  // The same w40 that the override case above sets has an effect here, as word 0 is 0: it gives
  // bit 6 of 0x1BB800. Byte 44 goes to bits 6 and up of 0x1BB804, and byte 68 to the same place in
  // 0x1BB810.
  EXPECT_EQ(registerWrites(), (std::vector<RegWrite>{{0x1BB800, 1 << 6, 0x1FC0},
                                                     {0x1BB804, 1 | 2 | (2 << 2) | (3 << 4) | (0xAB << 6), kAll},
                                                     {0x1BB808, 0, kAll},
                                                     {0x1BB80C, 0, kAll},
                                                     {0x1BB810, 0xCD << 6, kAll}}));
  auto c = commandsOf(CP_SET_TONE_MAPS);
  ASSERT_EQ(c.size(), 1u);
  for (int k = 0; k < 9; k++) EXPECT_EQ(c[0].tables[k], t[k % 6]);
  // 27 with w0 1, w4 0, w8 1: only the seventh table goes, the registers still do.
  imgpipeReset();
  auto r27 = record(48, {{0, 4, 1}, {8, 4, 1}, {12, 4, 4}});
  // All seven pointers are filled in, so the zero words checked below come from the w0 flag and
  // not from null pointers in the record.
  for (int k = 0; k < 7; k++) {
    uint32_t at = addr(t[k].data());
    memcpy(r27.data() + 20 + 4 * k, &at, 4);
  }
  ConfigBlock27(pipeFd(), r27.data(), &a);
  c = commandsOf(CP_SET_TIER3_TABLES);
  ASSERT_EQ(c.size(), 1u);
  for (int k = 0; k < 6; k++) EXPECT_EQ(c[0].words[k], 0u) << k;
  EXPECT_EQ(c[0].tables[6], t[6]);
  EXPECT_EQ(registerWrites().size(), 3u);
  // w12 is 4 here and gives 0x10 in the low bits, where the value 5 in the case list gives 0x20.
  EXPECT_EQ(armdrv::imgpipeRegister(0x17BC0C), 0x100010u);
  // The scanAttr still carries what block 25 did to it, so only bits 24 to 26 are looked at. Bit
  // 25 stays clear because w4 is 0.
  EXPECT_EQ(a.override & (7u << 24), (1u << 24) | (1u << 26));
}

// Block 28 packs the first 20 record bytes into five registers, the lowest offset in the top byte,
// which is the reverse of a plain little-endian word copy.
TEST(ConfigBlocksTierS, BytesMostSignificantFirst) {
  ensurePool();
  imgpipeReset();
  std::vector<uint8_t> t(256, 7);
  auto r = record(44, {{0, 1, 0x11}, {1, 1, 0x22}, {2, 1, 0x33}, {3, 1, 0x44}, {19, 1, 0x99}, {28, 4, 1}, {32, 4, addr(t.data())}, {36, 4, addr(t.data())}, {40, 4, addr(t.data())}});
  scanAttr a{};
  // Starts from a non-zero pattern so that both setting and clearing a bit would show; block 28
  // must leave override alone.
  a.override = 0x5A;
  ConfigBlock28(pipeFd(), r.data(), &a);
  // Bytes 0x11, 0x22, 0x33, 0x44 become 0x11223344. Byte 19 is the last of the fifth group (4 * 4
  // + 3) and so lands in the low byte of 0x1CB448.
  EXPECT_EQ(registerWrites(), (std::vector<RegWrite>{{0x1CB438, 0x11223344, kAll},
                                                     {0x1CB43C, 0, kAll},
                                                     {0x1CB440, 0, kAll},
                                                     {0x1CB444, 0, kAll},
                                                     {0x1CB448, 0x99, kAll}}));
  auto c = commandsOf(CP_SET_TIER8_TABLES);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].words[0], 1u);
  EXPECT_EQ(c[0].tables.size(), 3u);
  EXPECT_EQ(a.override, 0x5Au);
}

// Blocks 29 and 31 to 34. Block 29 only copies its record into scanAttr and sends no command; 31
// and 33 write registers; 32 and 34 hand over tables. Word 0 set silences the last four.
TEST(ConfigBlocksTierFour, RegistersFieldsAndTables) {
  ensurePool();
  imgpipeReset();
  scanAttr a{};
  auto r29 = record(20, {{0, 4, 1}, {4, 4, 2}, {8, 4, 3}, {12, 4, 2}, {16, 1, 1}, {17, 1, 1}, {18, 1, 3}});
  ConfigBlock29(pipeFd(), r29.data(), &a);
  EXPECT_EQ(a.imageFg + a.imageBg + a.ot, 6u);
  EXPECT_EQ(a.imageOrder, 2u);
  EXPECT_EQ(a.tiling + a.interleave + a.tileSize, 5);
  EXPECT_TRUE(armdrv::imgpipeCommands().empty());

  auto r31 = record(40, {{4, 1, 1}, {5, 1, 2}, {6, 1, 1}, {9, 1, 1}, {10, 1, 3}, {13, 1, 1}, {15, 1, 1}, {16, 1, 1}, {18, 1, 1}, {19, 1, 1}, {22, 1, 0}, {23, 1, 0x3F}, {24, 1, 1}, {27, 1, 7}, {28, 2, 0x7FFF}, {37, 1, 0x1F}, {30, 2, 0x1234}, {32, 1, 0x7F}, {36, 1, 1}, {38, 1, 0x1F}, {34, 2, 0xFFFF}});
  ConfigBlock31(pipeFd(), r31.data(), &a, 128);
  // 0xFFFF at offset 34 is cut to 15 bits and arrives as 0x7FFF. The fields that reach bit 31 are
  // written with unsigned constants, as 0x1F << 27 does not fit a signed int.
  EXPECT_EQ(registerWrites(),
            (std::vector<RegWrite>{
                {0x41B400, (2 << 6) | (1 << 8) | (1 << 15) | (1 << 16) | (3 << 22) | (5 << 25) | (5u << 29), 0xEEFDE3C0},
                {0x41B410, 1 | (1 << 3) | (0x3F << 4), kAll},
                {0x408400, 1 | (7 << 5) | (0x7FFF << 8) | (0x1F << 23), kAll},
                {0x408404, 0x1234 | (0x7F << 15) | (1 << 22) | (0x1Fu << 27), kAll},
                {0x408408, 0x7FFF, kAll}}));
  imgpipeReset();
  auto r33 = record(40, {{4, 4, 2}, {8, 4, 1}, {12, 1, 0}, {13, 1, 1}, {14, 1, 1}, {17, 1, 1}, {18, 1, 3}, {21, 1, 1}, {24, 1, 3}, {25, 1, 0x77}, {26, 1, 0xFF}, {27, 4, 0xDEADBEEF}, {31, 1, 1}, {32, 1, 0x42}, {34, 2, 0x1234}, {36, 2, 0xFFFF}, {38, 1, 1}, {39, 1, 1}});
  ConfigBlock33(pipeFd(), r33.data(), &a);
  // Oversized input is masked here too: 0xFF at 26 becomes 0x3F and 0xFFFF at 36 becomes 0x1FF.
  // The first register is written under a partial mask, so its bits outside 0x1F3FF1FE are left as
  // they were.
  EXPECT_EQ(registerWrites(),
            (std::vector<RegWrite>{
                {0x88400, (3 << 1) | (1 << 4) | (1 << 7) | (7 << 12) | (1 << 15) | (3 << 20) | (1 << 27) | (1 << 28), 0x1F3FF1FE},
                {0x88410, 0x77, kAll},
                {0x88414, 0x3F, kAll},
                {0x88418, 0xDEADBEEF, kAll},  // a word at an odd offset
                {0x88430, 0, kAll},
                {0x88434, 0x1234, kAll},
                {0x88438, 0x1FF, kAll},
                {0x8843C, 0x42 | (1 << 8) | (9 << 12), kAll}}));
  // 31 and 33 with w0 set write nothing.
  imgpipeReset();
  // Only word 0 changes. The other fields are those that caused writes above, so the empty command
  // log is due to the flag alone.
  r31[0] = r33[0] = 1;
  ConfigBlock31(pipeFd(), r31.data(), &a, 128);
  ConfigBlock33(pipeFd(), r33.data(), &a);
  EXPECT_TRUE(armdrv::imgpipeCommands().empty());

  // 32: word 0 is 0, t12 and t16 are not passed; 34: five tables.
  static const int kSizes31[12] = {64, 64, 64, 64, 256, 256, 256, 29, 29, 178, 178, 18};
  std::vector<std::vector<uint8_t>> jt(12);
  auto r32 = record(52, {});
  for (int k = 0; k < 12; k++) {
    // Each table gets its own length and fill byte, so a table that is swapped or passed with the
    // wrong length fails the comparison.
    jt[k].assign(kSizes31[k], uint8_t(k + 1));
    uint32_t at = addr(jt[k].data());
    memcpy(r32.data() + 4 + 4 * k, &at, 4);
  }
  ConfigBlock32(pipeFd(), r32.data(), &a, 129);
  auto c = commandsOf(CP_SET_JPEG_TABLES);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].words[0], 0u);
  // Maps the position in the command to the table in the record. Tables 2 and 3, the words at 12
  // and 16, are skipped, so position 2 carries table 4, the word at 20.
  const int passed[10] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11};
  for (int i = 0; i < 10; i++) EXPECT_EQ(c[0].tables[i], jt[passed[i]]) << i;
  static const uint32_t kSizes33[5] = {256, 256, 1024, 512, 16384};
  std::vector<std::vector<uint8_t>> t4(5);
  auto r34 = record(24, {});
  for (int k = 0; k < 5; k++) {
    t4[k].assign(kSizes33[k], uint8_t(0x30 + k));
    uint32_t at = addr(t4[k].data());
    memcpy(r34.data() + 4 + 4 * k, &at, 4);
  }
  ConfigBlock34(pipeFd(), r34.data(), &a);
  c = commandsOf(CP_SET_TIER4_TABLES);
  ASSERT_EQ(c.size(), 1u);
  // Compares the number of tables, their lengths and their contents in one step; the lengths are
  // not stored in the record, so block 34 has to supply them.
  EXPECT_EQ(c[0].tables, t4);
  r32[0] = r34[0] = 1;
  imgpipeReset();
  ConfigBlock32(pipeFd(), r32.data(), &a, 129);
  ConfigBlock34(pipeFd(), r34.data(), &a);
  EXPECT_TRUE(armdrv::imgpipeCommands().empty());
}

TEST(ConfigBlocksWithoutCaller, NullBlocksAndTheScannerDevices) {
  ensurePool();
  imgpipeReset();
  // Filled with ones, so word 0 and the other fields are non-zero, and a block that acted on its
  // record would have something to act on.
  std::vector<uint8_t> r(16384, 1);
  scanAttr a{};
  for (auto block : {ConfigBlock30, ConfigBlock35, ConfigBlock37, ConfigBlock38, ConfigBlock43, ConfigBlock44,
                     ConfigBlock45, ConfigBlock46})
    block(pipeFd(), r.data(), &a);
  EXPECT_TRUE(armdrv::imgpipeCommands().empty());
  EXPECT_EQ(a.override, 0u);
  // The count runs on across calls, so the check is on the difference of one.
  int before = armdrv::gravikCalls();
  ConfigBlock42(pipeFd(), r.data());
  EXPECT_EQ(armdrv::gravikCalls(), before + 1);
  EXPECT_EQ(armdrv::gravikLastBytes(), 6144u);
  ConfigBlock40(pipeFd(), r.data());  // "/tmp/scanner" is not served here: nothing happens
}

// Inline forms: a record with tables of distinct bytes, to the form and back.
struct FormCase {
  const char* name;
  // Turns a record with table pointers into one flat form that holds the table bytes themselves.
  void (*to)(const uint8_t*, uint8_t*);
  // Rebuilds the record from the form without copying tables: the pointers it stores lead into the
  // form, which must therefore outlive the record.
  void (*from)(uint8_t*, uint8_t*);
  uint32_t recordBytes, formBytes;
  std::vector<std::pair<int, uint32_t>> tables;  // table word, table bytes
  std::vector<int> plainBytes;                   // plain record bytes that must come back
};

// Converts each record to its form and back, then checks that the plain bytes return, that the
// tables keep their contents and that nothing is written behind the form.
TEST(InlineForms, RoundTrips) {
  const FormCase cases[] = {
      {"11", ConvertToInlineBlock11, ConvertFromInlineBlock11, 28, kInline11Bytes, {{8, 2048}, {12, 2048}, {16, 2048}}, {4, 20, 24, 26}},
      {"27", ConvertToInlineBlock27, ConvertFromInlineBlock27, 48, kInline27Bytes, {{20, 256}, {24, 256}, {28, 256}, {32, 256}, {36, 256}, {40, 256}, {44, 19652}}, {12, 16, 19}},
      {"28", ConvertToInlineBlock28, ConvertFromInlineBlock28, 44, kInline28Bytes, {{32, 256}, {36, 256}, {40, 256}}, {0, 19, 24}},
      {"31", ConvertToInlineBlock31, ConvertFromInlineBlock31, 52, kInline31Bytes, {{4, 64}, {8, 64}, {12, 64}, {16, 64}, {20, 256}, {24, 256}, {28, 256}, {32, 29}, {36, 29}, {40, 178}, {44, 178}, {48, 18}}, {}},
      {"33", ConvertToInlineBlock33, ConvertFromInlineBlock33, 24, kInline33Bytes, {{4, 256}, {8, 256}, {12, 1024}, {16, 512}, {20, 16384}}, {}},
      {"39", ConvertToInlineBlock39, ConvertFromInlineBlock39, 16, kInline39Bytes, {{4, 2048}, {8, 2048}, {12, 2048}}, {}},
      {"41", ConvertToInlineBlock41, ConvertFromInlineBlock41, 28, kInline41Bytes, {{24, 257}}, {4, 5, 6, 10, 12, 16, 20, 23}},
      {"42", ConvertToInlineBlock42, ConvertFromInlineBlock42, kRecord42Bytes, kInline42Bytes, {{4, 514}, {8, 514}, {12, 514}}, {}},
      {"44", ConvertToInlineBlock44, ConvertFromInlineBlock44, kRecord44Bytes, kInline44Bytes, {{28, 512}, {32, 2048}}, {4, 24, 27}},
  };
  for (const FormCase& c : cases) {
    std::vector<uint8_t> r(c.recordBytes);
    // A non-zero value that depends on the offset, such as 0x4C for byte 12, so a lost or
    // misplaced byte shows.
    for (int at : c.plainBytes) r[at] = uint8_t(0x40 + at);
    std::vector<std::vector<uint8_t>> tables;
    for (auto [word, bytes] : c.tables) {
      std::vector<uint8_t> t(bytes);
      // The start value is the offset of the table's pointer word, so tables of equal length still
      // differ: the one at 8 begins 8, 15, 22 and the one at 12 begins 12, 19, 26.
      for (uint32_t i = 0; i < bytes; i++) t[i] = uint8_t(i * 7 + word);
      tables.push_back(t);
    }
    for (size_t k = 0; k < tables.size(); k++) {
      // The address must be that of the copy kept in tables, as the local t of the loop above no
      // longer exists when the converter reads.
      uint32_t at = addr(tables[k].data());
      memcpy(r.data() + c.tables[k].first, &at, 4);
    }
    // Sixteen guard bytes follow the form, so a short overrun stays inside the vector and changes
    // the first guard byte.
    std::vector<uint8_t> form(c.formBytes + 16, 0xEE);
    c.to(r.data(), form.data());
    EXPECT_EQ(form[c.formBytes], 0xEE) << c.name << ": written beyond the form";
    std::vector<uint8_t> back(c.recordBytes);
    c.from(form.data(), back.data());
    for (int at : c.plainBytes) EXPECT_EQ(back[at], r[at]) << c.name << " byte " << at;
    for (size_t k = 0; k < tables.size(); k++) {
      // Puts the pointer together from little-endian bytes: 78 56 34 12 gives 0x12345678. The top
      // byte is widened to unsigned first, since a value of 0x80 or more shifted by 24 would not
      // fit a signed int.
      const uint8_t* t = reinterpret_cast<const uint8_t*>(uintptr_t(back[c.tables[k].first] | back[c.tables[k].first + 1] << 8 |
                                                                    back[c.tables[k].first + 2] << 16 |
                                                                    uint32_t(back[c.tables[k].first + 3]) << 24));
      // These two checks are ASSERTs because the next step reads through t: a null pointer, or one
      // outside the form, must end the test before that.
      ASSERT_GE(t, form.data()) << c.name;
      ASSERT_LE(t + tables[k].size(), form.data() + c.formBytes) << c.name;
      EXPECT_EQ(std::vector<uint8_t>(t, t + tables[k].size()), tables[k]) << c.name << " table " << k;
    }
  }
}

TEST(InlineForms, FlagsLeaveTablesOut) {
  // 31 with w0 set writes only its first four bytes; reading it back gives null tables.
  std::vector<uint8_t> r(52);
  r[0] = 1;
  std::vector<uint8_t> form(kInline31Bytes, 0xEE);
  ConvertToInlineBlock31(r.data(), form.data());
  EXPECT_EQ(std::vector<uint8_t>(form.begin(), form.begin() + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
  // The marker bytes that survive prove that nothing after word 0 was touched.
  EXPECT_EQ(std::count(form.begin() + 4, form.end(), 0xEE), long(kInline31Bytes - 4));
  std::vector<uint8_t> back(52, 0xFF);
  ConvertFromInlineBlock31(form.data(), back.data());
  // The record was preset to 0xFF, so the 48 zeros, twelve pointers of four bytes, must have been
  // written by the conversion.
  EXPECT_EQ(std::count(back.begin() + 4, back.end(), 0), 48);
  // 31 with w0 0 and a missing table fills the whole form, the missing table with zeros.
  r[0] = 0;
  ConvertToInlineBlock31(r.data(), form.data());
  EXPECT_EQ(std::count(form.begin(), form.end(), 0xEE), 0);
  // 42 writes its zero pairs.
  std::vector<uint8_t> f42(kInline42Bytes, 0xEE);
  std::vector<uint8_t> r42(kRecord42Bytes);
  r42[0] = 1;
  ConvertToInlineBlock42(r42.data(), f42.data());
  // Each 514-byte table is followed by two zero bytes, which makes a stride of 516 from offset 4:
  // the pairs lie at 518, 1034 and 1550. They are written even with w0 set.
  for (int at : {518, 519, 1034, 1035, 1550, 1551}) EXPECT_EQ(f42[at], 0) << at;
  // 27: each group of tables follows its own flag.
  std::vector<uint8_t> r27(48);
  // One buffer serves all seven pointers, so it has the length of the longest table.
  std::vector<uint8_t> t(19652, 9);
  uint32_t at = addr(t.data());
  for (int k = 0; k < 7; k++) memcpy(r27.data() + 20 + 4 * k, &at, 4);
  r27[4] = 1;  // w4: no t44
  std::vector<uint8_t> f27(kInline27Bytes, 0xEE);
  ConvertToInlineBlock27(r27.data(), f27.data());
  EXPECT_EQ(f27[20], 9);
  // The tables sit at 20 + 256 * k: 788 is the fourth, and 1556 the start of the seventh, which w4
  // leaves out and which keeps its marker.
  EXPECT_EQ(f27[788], 9);
  EXPECT_EQ(f27[1556], 0xEE);
  std::vector<uint8_t> b27(48);
  ConvertFromInlineBlock27(f27.data(), b27.data());
  EXPECT_EQ(b27[44] | b27[45] | b27[46] | b27[47], 0);
}

// Form 25 holds nine tables in three groups of three. The first table of a group decides whether
// the group is present, and w40 decides whether the second and third come back.
TEST(InlineForms, ToneMapGroups) {
  std::vector<std::vector<uint8_t>> t(9, std::vector<uint8_t>(256));
  std::vector<uint8_t> r(76);
  for (int k = 0; k < 9; k++) {
    std::fill(t[k].begin(), t[k].end(), uint8_t(k + 1));
    if (k == 3) continue;  // group 2 has no first table
    uint32_t at = addr(t[k].data());
    memcpy(r.data() + 4 + 4 * k, &at, 4);
  }
  r[44] = 0x55;
  r[75] = 0x66;
  std::vector<uint8_t> form(kInline25Bytes, 0xEE);
  ConvertToInlineBlock25(r.data(), form.data());
  // The group flags are at 4, 8 and 12, and table k has the fixed place 16 + 256 * k whether or
  // not other groups are present. So 272 is table 1, 1040 is table 4, 2064 is table 8, and w40
  // follows at 2320.
  EXPECT_EQ(form[4], 1);
  EXPECT_EQ(form[8], 0);
  EXPECT_EQ(form[12], 1);
  EXPECT_EQ(form[16], 1);
  EXPECT_EQ(form[272], 2);
  EXPECT_EQ(form[1040], 0xEE);  // group 2 left out
  EXPECT_EQ(form[2064], 9);
  EXPECT_EQ(form[2324], 0x55);
  EXPECT_EQ(form[2355], 0x66);
  // w40 0: only the first table of each present group comes back.
  std::vector<uint8_t> back(76);
  ConvertFromInlineBlock25(form.data(), back.data());
  // Reads pointer word k of the rebuilt record, so it sees the new values after each later
  // conversion into back.
  auto table = [&](int k) {
    uint32_t w;
    memcpy(&w, back.data() + 4 + 4 * k, 4);
    return reinterpret_cast<const uint8_t*>(uintptr_t(w));
  };
  EXPECT_EQ(table(0), form.data() + 16);
  EXPECT_EQ(table(1), nullptr);
  EXPECT_EQ(table(3), nullptr);
  EXPECT_EQ(table(6), form.data() + 1552);
  EXPECT_EQ(back[75], 0x66);
  form[2320] = 1;  // w40 set: the second and third tables too
  ConvertFromInlineBlock25(form.data(), back.data());
  EXPECT_EQ(table(1), form.data() + 272);
  EXPECT_EQ(table(8), form.data() + 2064);
  // Group 2 stays null even with w40 set, because its flag in the form is 0.
  EXPECT_EQ(table(4), nullptr);
  // An overridden record writes every group flag 0.
  r[0] = 1;
  // Reuses the form whose first and third flags are 1, so the zeros have to be written and not
  // just left there.
  ConvertToInlineBlock25(r.data(), form.data());
  EXPECT_EQ(form[4] + form[8] + form[12], 0);
}

TEST(InlineForms, TheJpegTableStructureOfTheSetUp) {
  ensurePool();
  loadGenerated(kBoardBrume);
  imageSetupVars v = copyVars();
  scanAttr a{};
  pipeSetup out{}, ones{};
  // One structure starts as zeros and the other as 0xFF. A byte the set-up left unwritten would
  // differ between them, so equality shows full coverage: 4 + 4 * 64 + 3 * 256 + 2 * 29 + 2 * 178
  // + 18 = 1460.
  memset(ones.jpegTables, 0xFF, sizeof ones.jpegTables);
  ASSERT_EQ(imageSetupTier(4, pipeFd(), &a, &v, &out), kImageSetupOk);
  ASSERT_EQ(imageSetupTier(4, pipeFd(), &a, &v, &ones), kImageSetupOk);
  EXPECT_EQ(memcmp(out.jpegTables, ones.jpegTables, 1460), 0);  // all 1460 bytes written
  // Record 0's tables: ramp8 and rev8 seeded by 0.
  EXPECT_EQ(out.jpegTables[4 + 5], 5);
  // 132 is the start of the third 64-byte table (4 + 2 * 64), which counts down from 255, so entry
  // 5 is 250.
  EXPECT_EQ(out.jpegTables[132 + 5], 250);
  // The last table has 18 bytes and starts at 1442, so this is the final byte of the structure,
  // 1459.
  EXPECT_EQ(out.jpegTables[1442 + 17], 17);
}

}  // namespace
