// The configuration blocks on tables of records: the register lists, override bits,
// scanAttr fields and table loads the image-pipe fake recorded; the inline forms.
#include "imageSetupFixture.h"

#include <functional>
#include <map>
#include <sys/ioctl.h>

using namespace istest;
using armdrv::imgpipeReset;

namespace {

using Run = std::function<void(int, uint8_t*, scanAttr*)>;
// Gives three-argument blocks the same type as those that also take a command, so one case table
// can hold both kinds.
Run plain(void (*b)(int, uint8_t*, scanAttr*)) { return b; }
// Fixes the command for the whole case. Both values are captured by copy, because the lambda is
// called long after this function has returned.
Run withCommand(void (*b)(int, uint8_t*, scanAttr*, uint32_t), uint32_t command) {
  return [b, command](int fd, uint8_t* r, scanAttr* a) { b(fd, r, a, command); };
}

// One block run on one record. writes is the complete expected list, in order and with masks, so
// an empty list demands that no register is written. check may be null when there is no field to
// look at.
struct BlockCase {
  const char* name;
  Run run;
  std::vector<uint8_t> rec;
  std::vector<RegWrite> writes;
  uint32_t overrideBits;  // override after the block, from 0
  std::function<void(const scanAttr&)> check;
};

// Runs each case from a clean start, so the cases do not depend on their order.
void runCases(const std::vector<BlockCase>& cases, uint32_t startOverride = 0) {
  ensurePool();
  for (const BlockCase& c : cases) {
    // Clears what the fake recorded, so registerWrites() returns this case's writes only.
    imgpipeReset();
    // All fields start at 0, so a case that expects 0 in a field shows that the block left it
    // alone or cleared it.
    scanAttr a{};
    a.override = startOverride;
    // Blocks take a writable record while the case is const, hence the copy.
    std::vector<uint8_t> rec = c.rec;
    c.run(pipeFd(), rec.data(), &a);
    EXPECT_EQ(registerWrites(), c.writes) << c.name;
    // The whole word is compared, so a block that touches a bit other than its own fails too.
    EXPECT_EQ(a.override, c.overrideBits) << c.name;
    if (c.check) c.check(a);
  }
}

// Record fields are given as offset, width in bytes and value. white is shared by two blocks: 02
// fills the low seven bits, so 0x1FF arrives as 0x7F, and 04 uses the bits from 7 up. Block 04
// also repeats its byte three times in a register, so 0x35 becomes 0x353535.
TEST(ConfigBlocks, TierZero) {
  runCases({
      {"02 numWhite", plain(ConfigBlock02), record(8, {{4, 4, 0x1FF}}), {}, 0, [](const scanAttr& a) { EXPECT_EQ(a.white, 0x7F); }},
      {"02 override", plain(ConfigBlock02), record(8, {{0, 4, 1}, {4, 4, 5}}), {}, 1, [](const scanAttr& a) { EXPECT_EQ(a.white, 0); }},
      {"04 w0 0: whiteAccumCnt 1, b4 still written", plain(ConfigBlock04), record(8, {{4, 1, 0x35}}), {{0x40400, 0, kAll}, {0x40404, 0x353535, kAll}, {0x40408, 0x010101, kAll}}, 0, [](const scanAttr& a) { EXPECT_EQ(a.white >> 7, 1); }},
      {"04 w0 1", plain(ConfigBlock04), record(8, {{0, 4, 1}, {4, 1, 0x35}}), {{0x40400, 1, kAll}, {0x40404, 0x353535, kAll}, {0x40408, 0x010101, kAll}}, 0, [](const scanAttr& a) { EXPECT_EQ(a.white >> 7, 0x35); }},
      {"05", plain(ConfigBlock05), record(8, {{4, 4, 2}}), {}, 0, [](const scanAttr& a) { EXPECT_EQ(a.avgDivisor, 2u); }},
      {"05 override", plain(ConfigBlock05), record(8, {{0, 4, 1}, {4, 4, 2}}), {}, 0, [](const scanAttr& a) { EXPECT_EQ(a.avgDivisor, 1u); }},
      {"06", plain(ConfigBlock06), record(12, {{0, 4, 3}, {4, 4, 0x1A}, {8, 4, 1}}), {}, 0, [](const scanAttr& a) {
         EXPECT_EQ(a.mirror, 3u);
         // 0x1A is cut to its low four bits, 0xA, and placed at bit 5, while word 8 goes to bit 9:
         // 0x140 + 0x200 = 0x340.
         EXPECT_EQ(a.align, (0xA << 5) | (1 << 9));
       }},
      {"06 mirror 4 is 0", plain(ConfigBlock06), record(12, {{0, 4, 4}}), {}, 0, [](const scanAttr& a) { EXPECT_EQ(a.mirror, 0u); }},
      {"07 with 105", withCommand(ConfigBlock07, 105), record(12, {{0, 4, 1}, {4, 4, 3}, {8, 1, 5}, {9, 1, 6}, {10, 1, 1}}), {{0x45400, (6 << 16) | (5 << 20) | (1 << 23), 0xF70000}}, 0, [](const scanAttr& a) {
         // Stored for command 105 only; the next case has the same word 0 with command 1 and
         // expects 0. In the register, byte 9 goes to bit 16, byte 8 to bit 20 and byte 10 to bit
         // 23. Mask 0xF70000 leaves out bit 19, so byte 9 has three bits and 0xF arrives as 7.
         EXPECT_EQ(a.vscaleFactor, 1u);
         EXPECT_EQ(a.vscaleAlg, 3u);
       }},
      {"07 other command", withCommand(ConfigBlock07, 1), record(12, {{0, 4, 1}, {9, 1, 0xF}}), {{0x45400, 7 << 16, 0xF70000}}, 0, [](const scanAttr& a) { EXPECT_EQ(a.vscaleFactor, 0u); }},
      {"08", plain(ConfigBlock08), record(24, {{0, 4, 1}}), {}, 1u << 3, nullptr},
  });
}

TEST(ConfigBlocks, TierOne) {
  // Many values are wider than their fields, to show that the block cuts them: 0xFFFF at offset 88
  // arrives as 0xFFF, and 0xFFFF at 146 as 0x1FF. The negative halfwords at 112 and 130 exercise
  // the sign and magnitude forms.
  std::vector<uint8_t> r15 = record(148, {{4, 4, 1}, {8, 4, 1}, {12, 4, 1}, {16, 4, 1}, {20, 4, 0x1FFE}, {24, 4, 0x1E}, {28, 1, 0x11}, {30, 1, 0x22}, {42, 2, 0x1FE}, {56, 2, 0x3FF}, {64, 2, 0x3FC}, {72, 4, 1}, {84, 4, 1}, {88, 2, 0xFFFF}, {92, 4, 1}, {102, 1, 0xFF}, {105, 1, 1}, {110, 2, 0xBEEF}, {112, 2, uint16_t(-3)}, {114, 2, 5}, {130, 2, uint16_t(-1)}, {132, 2, 0x3FF}, {146, 2, 0xFFFF}});
  // The order counts: 0x5F804 comes before 0x5F800, and it is the only entry with a partial mask.
  // 0x5F868 holds -3 and 5 as nine-bit sign and magnitude, 0x103 | 5 << 9 = 0xB03. 0x5F87C does
  // the same with ten bits, where -1 is 0x201.
  std::vector<RegWrite> w15 = {
      {0x5F804, (1 << 1) | (1 << 2) | (0xF << 3) | (1 << 8) | (0xF << 9), 0x1F7E},
      {0x5F800, 3, kAll},
      {0x5F808, 0xFF, kAll},
      {0x5F80C, 0x1FF, kAll},
      {0x5F810, 0, kAll},
      {0x5F814, 0, kAll},
      {0x5F818, 0, kAll},
      {0x5F81C, 0x2211, kAll},
      {0x5F820, 0, kAll},
      {0x5F824, 0xFF, kAll},
      {0x5F828, 0, kAll},
      {0x5F82C, 0, kAll},
      {0x5F830, 0, kAll},
      {0x5F834, 0, kAll},
      {0x5F838, 0xFF << 8, kAll},
      {0x5F83C, 0, kAll},
      {0x5F848, 0, kAll},
      {0x5F84C, 0, kAll},
      {0x5F850, 0x9 | (0xFFF << 4), kAll},
      {0x5F854, 0x3F | (1 << 6), kAll},
      {0x5F858, 0, kAll},
      {0x5F85C, 0, kAll},
      {0x5F860, 0, kAll},
      {0x5F864, 0xBEEF, kAll},
      {0x5F868, 0xB03, kAll},
      {0x5F86C, 0, kAll},
      {0x5F870, 0, kAll},
      {0x5F874, 0, kAll},
      {0x5F878, 0, kAll},
      {0x5F87C, 0x201 | (0x3FF << 10), kAll},
      {0x5F880, 0, kAll},
      {0x5F884, 0, kAll},
      {0x5F888, 0, kAll},
      {0x5F88C, 0x1FF, kAll},
  };
  // The 09 cases show that word 8 is recoded, not copied, into bits 2 and 3: 1 becomes 2, 2
  // becomes 3, 3 becomes 1 and 5 becomes 0. With override set, 15 and 17 write no registers, while
  // 16 still writes its register with the bit at 0.
  runCases({
      {"09 w8 2", withCommand(ConfigBlock09, 107), record(16, {{0, 4, 4}, {4, 4, 1}, {8, 4, 2}, {12, 1, 5}, {13, 1, 3}, {14, 1, 1}}), {{0x47400, 2 | (3 << 2) | (1 << 4) | (5 << 5) | (3 << 8), 0x7FE}}, 0, [](const scanAttr& a) { EXPECT_EQ(a.hscaleFactor, 4u); }},
      {"09 w8 3", withCommand(ConfigBlock09, 107), record(16, {{8, 4, 3}}), {{0x47400, 1 << 2, 0x7FE}}, 0, nullptr},
      {"09 w8 1", withCommand(ConfigBlock09, 1), record(16, {{0, 4, 4}, {8, 4, 1}}), {{0x47400, 2 << 2, 0x7FE}}, 0, [](const scanAttr& a) { EXPECT_EQ(a.hscaleFactor, 0u); }},
      {"09 w8 5", withCommand(ConfigBlock09, 107), record(16, {{8, 4, 5}}), {{0x47400, 0, 0x7FE}}, 0, nullptr},
      {"10", plain(ConfigBlock10), record(4, {{0, 4, 1}}), {}, 1u << 5, nullptr},
      {"13", plain(ConfigBlock13), record(4, {{0, 4, 3}}), {}, 1u << 9, nullptr},
      {"18", plain(ConfigBlock18), record(4, {{0, 4, 1}}), {}, 1u << 13, nullptr},
      {"15", plain(ConfigBlock15), r15, w15, 0, nullptr},
      {"15 override", plain(ConfigBlock15), record(148, {{0, 4, 1}, {110, 2, 7}}), {}, 1u << 10, nullptr},
      {"16", plain(ConfigBlock16), record(8, {{4, 4, 1}}), {{0x5FA00, 2, 2}}, 0, nullptr},
      {"16 override", plain(ConfigBlock16), record(8, {{0, 4, 1}, {4, 4, 1}}), {{0x5FA00, 0, 2}}, 1u << 11, nullptr},
      {"17", plain(ConfigBlock17), record(12, {{4, 1, 0x3E}, {5, 1, 2}, {6, 1, 0x40}, {7, 1, 4}, {8, 1, 6}, {9, 1, 8}}), {{0x5FC00, 0x1F | (1 << 5), kAll}, {0x5FC04, 2 | (3 << 5) | (4 << 10), kAll}}, 0, nullptr},
      {"17 override", plain(ConfigBlock17), record(12, {{0, 4, 1}, {4, 1, 2}}), {}, 1u << 12, nullptr},
      {"19 both lists", plain(ConfigBlock19), record(20, {{1, 1, 1}, {3, 1, 0x10}, {4, 1, 0x20}, {7, 1, 1}, {8, 1, 0x30}, {9, 1, 0x40}, {11, 1, 1}, {12, 1, 1}, {16, 2, 256}, {18, 2, 64}}), {{0x60400, 2 | 8 | (0x10 << 8) | (0x20 << 16), 0xFFFF0E}, {0x6040C, 4 | 8 | (0x30 << 8) | (0x40 << 16), 0xFFFF0E}}, 1u << 17, [](const scanAttr& a) {
         EXPECT_EQ(a.numHistBins, 256u);
         EXPECT_EQ(a.histDuplex, 1u);
         // Follows numHistBins here because byte 10 is 0; the next case sets that byte and expects
         // 0 for the dump and strip sizes.
         EXPECT_EQ(a.histDumpSize, 256u);
         EXPECT_EQ(a.histStripSize, 64u);
         EXPECT_EQ(commandsOf(CP_WRITE_REGISTERS).size(), 2u);  // a list each
       }},
      {"19 b10 set", plain(ConfigBlock19), record(20, {{0, 1, 1}, {5, 1, 1}, {10, 1, 1}, {16, 2, 9}, {18, 2, 9}}), {}, (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17), [](const scanAttr& a) {
         // Both sizes are 9 in the record, so these zeros come from byte 10. numHistBins keeps its
         // 9. Bytes 0, 5 and 10 show up as override bits 14, 15 and 16, while bit 17 is set in
         // both cases.
         EXPECT_EQ(a.histDumpSize, 0u);
         EXPECT_EQ(a.histStripSize, 0u);
         EXPECT_EQ(a.numHistBins, 9u);
       }},
      {"20", plain(ConfigBlock20), record(20, {{4, 4, 1}, {8, 4, 3}, {12, 4, 2}, {16, 4, 1}}), {{0x61400, 2, kAll}}, 0, [](const scanAttr& a) {
         // The next case also has word 4 set, but with word 0 at 1 the field must stay 0.
         EXPECT_EQ(a.captureLowRes, 1u);
         EXPECT_EQ(a.lrScaleFactorX, 3u);
         EXPECT_EQ(a.lrScaleFactorY, 2u);
       }},
      {"20 override", plain(ConfigBlock20), record(20, {{0, 4, 1}, {4, 4, 1}}), {}, 0, [](const scanAttr& a) { EXPECT_EQ(a.captureLowRes, 0u); }},
  });
}

// Starts with all bits set and a zero record: only bit 5 may go, which fails if the block merely
// ORs its flag in or rewrites the whole word.
TEST(ConfigBlocks, OverrideBitsAreClearedToo) {
  runCases({{"10 clears bit 5", plain(ConfigBlock10), record(4, {}), {}, ~(1u << 5), nullptr}}, kAll);
}

// Each table word holds the address of a real buffer, so the contents the fake recorded can be
// compared byte for byte.
TEST(ConfigBlocks, TableLoadsOfTiersZeroAndOne) {
  ensurePool();
  imgpipeReset();
  std::vector<uint8_t> t0(2048), t1(2048), t2(2048), cds(257);
  // The factors 1, 3 and 7 make the three tables different, so a block that passes them in the
  // wrong order fails.
  for (size_t i = 0; i < 2048; i++) t0[i] = uint8_t(i), t1[i] = uint8_t(3 * i), t2[i] = uint8_t(7 * i);
  for (size_t i = 0; i < 257; i++) cds[i] = uint8_t(255 - i);
  scanAttr a{};
  // 39: always, whatever w0 holds.
  auto r39 = record(16, {{0, 4, 1}, {4, 4, uint32_t(uintptr_t(t0.data()))}, {8, 4, uint32_t(uintptr_t(t1.data()))}, {12, 4, uint32_t(uintptr_t(t2.data()))}});
  ConfigBlock39(pipeFd(), r39.data(), &a);
  auto c = commandsOf(CP_SET_LUT_T0);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].words[0], 1u);
  EXPECT_EQ(c[0].tables, (std::vector<std::vector<uint8_t>>{t0, t1, t2}));

  // 11 with 109 and another command; with w0 set only the fields.
  auto r11 = record(28, {{4, 4, 9}, {8, 4, uint32_t(uintptr_t(t0.data()))}, {12, 4, uint32_t(uintptr_t(t1.data()))}, {16, 4, uint32_t(uintptr_t(t2.data()))}, {20, 4, 1}, {24, 2, 100}, {26, 2, 2000}});
  a = {};
  ConfigBlock11(pipeFd(), r11.data(), &a, 109);
  // The low bit comes from word 20 and the halfword at 24 sits above it: 100 << 1 | 1 = 201.
  EXPECT_EQ(a.window, (100 << 1) | 1);
  EXPECT_EQ(a.windowWidth, 2000);
  scanAttr other{};
  // Word 0 of the record is 0, so a block that handled override for command 200 would clear this
  // preset bit.
  other.override = 1u << 7;
  ConfigBlock11(pipeFd(), r11.data(), &other, 200);
  EXPECT_EQ(other.override, 1u << 7);
  EXPECT_EQ(other.window, 0);
  c = commandsOf(CP_SET_LUT_T1_PARSER);
  // Both commands load the tables; only 109 also sets the scanAttr fields. The first word sent
  // tells them apart, 0 for 109 and 1 for the other.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].words[0], 0u);
  EXPECT_EQ(c[1].words[0], 1u);
  EXPECT_EQ(c[0].words[1], 9u);
  EXPECT_EQ(c[0].tables, (std::vector<std::vector<uint8_t>>{t0, t1, t2}));
  // Sets word 0 through its lowest byte.
  r11[0] = 1;
  a = {};
  ConfigBlock11(pipeFd(), r11.data(), &a, 109);
  EXPECT_EQ(a.override, 1u << 7);
  // The fake has not been reset since, so a count still at 2 means that no third load was sent.
  EXPECT_EQ(commandsOf(CP_SET_LUT_T1_PARSER).size(), 2u);

  // 12: the matrix words and the word at 56 straight from the record.
  auto r12 = record(60, {{4, 4, 1}, {8, 4, 0x11}, {52, 4, 0x22}, {56, 4, 0x33}});
  a = {};
  ConfigBlock12(pipeFd(), r12.data(), &a);
  EXPECT_EQ(a.capture, kCapturePackmode);
  c = commandsOf(CP_SET_LUT_MATRIX);
  ASSERT_EQ(c.size(), 1u);
  // Bytes 8 to 55, which makes twelve words of matrix; word 56 follows as a table of its own, low
  // byte first.
  EXPECT_EQ(c[0].tables[0], std::vector<uint8_t>(r12.begin() + 8, r12.begin() + 56));
  EXPECT_EQ(c[0].tables[1], (std::vector<uint8_t>{0x33, 0, 0, 0}));
  // The same record with word 0 set: the override bit appears and the number of matrix loads stays
  // at 1.
  r12[0] = 1;
  ConfigBlock12(pipeFd(), r12.data(), &a);
  EXPECT_EQ(commandsOf(CP_SET_LUT_MATRIX).size(), 1u);
  EXPECT_EQ(a.override, 1u << 8);

  // 41: registers then the CDS table; b5 set gives the decimate step 0x10000 while w12 still
  // reaches 0x4D81C; w0 set skips both.
  imgpipeReset();
  auto r41 = record(28, {{4, 1, 1}, {5, 1, 1}, {6, 4, 0xA0B0C0D}, {10, 2, 0x1234}, {12, 4, 0x3FFFF}, {16, 4, 2}, {20, 4, 3}, {24, 4, uint32_t(uintptr_t(cds.data()))}});
  a = {};
  ConfigBlock41(pipeFd(), r41.data(), &a);
  EXPECT_EQ(a.cdsDecimateStep, 0x10000u);
  EXPECT_EQ(a.cdsScaleFactorX, 2u);
  EXPECT_EQ(a.cdsScaleFactorY, 3u);
  // Word 12 is cut to 17 bits on its way to the register, so 0x3FFFF arrives as 0x1FFFF.
  EXPECT_EQ(registerWrites(), (std::vector<RegWrite>{{0x4D800, 0x30, 0x36},
                                                     {0x4D808, 0xA0B0C0D, kAll},
                                                     {0x4D80C, 0x1234, kAll},
                                                     {0x4D81C, 0x1FFFF, kAll},
                                                     {0x4D900, 2, kAll}}));
  c = commandsOf(CP_SET_LUT_CDS);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].tables[0], cds);
  // With byte 5 cleared the decimate step is word 12 itself, uncut at 0x3FFFF.
  r41[5] = 0;
  ConfigBlock41(pipeFd(), r41.data(), &a);
  EXPECT_EQ(a.cdsDecimateStep, 0x3FFFFu);
  r41[0] = 1;
  imgpipeReset();
  // a still holds the values of the run before, so the block itself must put the scale factor back
  // to 0. Byte 5 is 0 by now, so the 0x10000 can only come from word 0.
  ConfigBlock41(pipeFd(), r41.data(), &a);
  EXPECT_TRUE(armdrv::imgpipeCommands().empty());
  EXPECT_EQ(a.override, 1u << 4);
  EXPECT_EQ(a.cdsScaleFactorX, 0u);
  EXPECT_EQ(a.cdsDecimateStep, 0x10000u);
}

// The bytes outside the two filled ranges stay 0, so a wrong offset shows up in the words sent.
TEST(ConfigBlocks, ImageAnalysis) {
  ensurePool();
  imgpipeReset();
  std::vector<uint8_t> r(108);
  for (int i = 0; i < 16; i++) r[i] = uint8_t(0x10 + i);
  for (int i = 76; i < 81; i++) r[i] = uint8_t(i);
  scanAttr a{};
  ConfigImageAnalysis(pipeFd(), r.data(), &a);
  auto p = commandsOf(CP_SET_ANALYSIS_PARAMS), l = commandsOf(CP_SET_ANALYSIS_LIMITS);
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(l.size(), 1u);
  // Four bytes are packed into each word, lowest first: 0x10 to 0x13 give 0x13121110. Byte 15 of
  // the record is 0x1F but is not passed on.
  EXPECT_EQ(p[0].words, (std::vector<uint32_t>{0x13121110, 0x17161514, 0x1B1A1918, 0x001E1D1C}));  // byte 15 is 0
  // Bytes 76 to 80 are not packed; each one widens to a word of its own.
  EXPECT_EQ(l[0].words, (std::vector<uint32_t>{76, 77, 78, 79, 80}));
}

// The same masked write has two outcomes: without a job the register takes the value alone, with a
// job active the bits outside the mask survive.
TEST(ImgpipeRegisters, ReadModifyWriteWhileAJobIsActive) {
  ensurePool();
  imgpipeReset();
  // All ones beforehand, so every bit that the write keeps or clears can be seen.
  armdrv::imgpipeSetRegister(0x45400, 0xFFFFFFFF);
  auto r = record(12, {{8, 1, 0}, {9, 1, 7}});
  scanAttr a{};
  ConfigBlock07(pipeFd(), r.data(), &a, 105);
  EXPECT_EQ(armdrv::imgpipeRegister(0x45400), 7u << 16);  // no job: written whole
  armdrv::imgpipeSetRegister(0x45400, 0xFFFFFFFF);
  armdrv::imgpipeSetJobActive(true);
  ConfigBlock07(pipeFd(), r.data(), &a, 105);
  // Bits outside 0xF70000 keep their ones and those inside take the new value 7 << 16, which makes
  // 0xFF0FFFFF.
  EXPECT_EQ(armdrv::imgpipeRegister(0x45400), ~0xF70000u | (7u << 16));
  armdrv::imgpipeSetRegister(0x40404, 0xFFFFFFFF);
  auto r4 = record(8, {{4, 1, 1}});
  ConfigBlock04(pipeFd(), r4.data(), &a);  // all-ones masks write whole
  // The job is still active here, but a full mask leaves no old bits to keep.
  EXPECT_EQ(armdrv::imgpipeRegister(0x40404), 0x010101u);
}

// A list is a count followed by three words for each entry: the address of the value, the register
// offset and the mask.
TEST(ImgpipeRegisters, BadListsAreRefusedWhole) {
  ensurePool();
  imgpipeReset();
  uint32_t value = 5;
  auto at = uint32_t(uintptr_t(&value));
  struct Case {
    const char* name;
    std::vector<uint32_t> list;
  };
  // The last three lists start with a good entry for register 0x100. Only the second entry is bad,
  // which makes a partly applied list visible.
  const Case cases[] = {
      {"no entries", {0}},
      {"too many", {kCpMaxRegisterWrites + 1}},
      {"null value", {2, at, 0x100, kAll, 0, 0x104, kAll}},
      {"odd offset", {2, at, 0x100, kAll, at, 0x102, kAll}},
      {"beyond the window", {2, at, 0x100, kAll, at, kCpRegisterWindow, kAll}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> list = c.list;
    // Pads the short lists with zeros to the count and four entries, so there are words behind the
    // count for the call to read.
    list.resize(std::max<size_t>(list.size(), 1 + 3 * 4));
    EXPECT_EQ(ioctl(pipeFd(), CP_WRITE_REGISTERS, list.data()), -1) << c.name;
    EXPECT_EQ(errno, EINVAL);
  }
  // The good first entries would have put 5 here, so 0 proves that a list is checked in full
  // before anything is written.
  EXPECT_EQ(armdrv::imgpipeRegister(0x100), 0u);
  EXPECT_TRUE(armdrv::imgpipeCommands().empty());
  uint32_t nullTables[4] = {0, 0, 0, 0};
  // The T0 load refuses null tables, whereas the tier 3 command below accepts seven zero words.
  EXPECT_EQ(ioctl(pipeFd(), CP_SET_LUT_T0, nullTables), -1);
  uint32_t none[7] = {};
  EXPECT_EQ(ioctl(pipeFd(), CP_SET_TIER3_TABLES, none), 0);
}

}  // namespace
