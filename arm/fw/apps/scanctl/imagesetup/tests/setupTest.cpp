// The set-up steps over the two generated table files: which record each step reads (the
// index reaches a register or field), the background, sharpness and tone-map steps, the
// outputs in pipeSetup and the differences between the boards.
#include "imageSetupFixture.h"

#include <map>
#include <set>

using namespace istest;

namespace {

const bool threadsafe = useThreadsafeDeathTests();

// Reads the state of the shared fake, not of a SetupRun, so registers must be checked before the
// next runAll or reset.
uint32_t reg(uint32_t offset) { return armdrv::imgpipeRegister(offset); }

// What one run leaves in memory. Its commands and registers are not kept here but in the fake. rc
// has no default; runAll assigns it.
struct SetupRun {
  scanAttr attr{};
  pipeSetup out{};
  std::string lines;
  int rc;
};

// The order counts: the pool must exist before anything takes buffers, the board's file is loaded
// anew so that a hand-made blob from another test cannot remain in use, and the fake is reset last
// so that it holds this run's commands only.
SetupRun runAll(int boardId, const imageSetupVars& vars) {
  ensurePool();
  loadGenerated(boardId);
  armdrv::imgpipeReset();
  SetupRun r;
  // Works on a copy, so the caller can still derive the expected indexes from the variables it
  // passed in.
  imageSetupVars v = vars;
  startCapture();
  r.rc = imageSetupAll(pipeFd(), &r.attr, &v, &r.out);
  r.lines = endCapture();
  return r;
}

imageSetupVars varsWith(std::initializer_list<std::pair<int, int32_t>> set) {
  imageSetupVars v = copyVars();
  for (auto [w, value] : set) v.w[w] = value;
  return v;
}

// The generated tables put each record's index where a register or field shows it.
void expectIndexes(const SetupRun& r, const SetupDims& d, int boardId) {
  // The expected values come from the same index functions the set-up has available, so these
  // checks show which record reaches which register. The arithmetic of the indexes is pinned with
  // literal numbers in mappersTest.cpp.
  const int full = imageSetupFullIndex(d);
  EXPECT_EQ(reg(0x5F864), uint32_t(imageSetupIndex(113, boardId, d)));
  // The low ten bits of the index sit in two 5-bit fields, with bit 10 set above them. For index
  // 431 the fields are 15 and 13, and the register reads 15 + 13 x 32 + 1024 = 1455.
  EXPECT_EQ(reg(0x5FC00), uint32_t((full & 31) | ((full >> 5) & 31) << 5 | 1 << 10));
  EXPECT_EQ(r.attr.numHistBins, uint32_t(imageSetupIndex(117, boardId, d)));
  EXPECT_EQ(reg(0x4D808), uint32_t(imageSetupIndex(141, boardId, d) + 40));
  EXPECT_EQ(reg(0x6B670) >> 3, uint32_t(full & 0x1FF));
  // The index is split after its low six bits, and the two parts lie next to each other, so the
  // masked field equals the index again. The mask drops the other bits of the register.
  EXPECT_EQ(reg(0x6B820) & 0xFFF, uint32_t((full & 63) | (full >> 6) << 6));
  EXPECT_EQ(reg(0x6BA08) & 0xFFF, uint32_t((full & 63) | (full >> 6) << 6));
  EXPECT_EQ(reg(0x1BB600), uint32_t(full));
  EXPECT_EQ(reg(0x1BB804) >> 6, uint32_t(imageSetupIndex(123, boardId, d)));
  // This field holds the index plus 1, so record 0 shows as 1 and not as an empty field.
  EXPECT_EQ((reg(0x1BBA04) >> 2) & 0xFF, uint32_t(imageSetupIndex(124, boardId, d) + 1));
  EXPECT_EQ(reg(0x1CB438) >> 24, uint32_t(imageSetupIndex(126, boardId, d)));
  EXPECT_EQ(r.attr.imageFg, uint32_t(imageSetupIndex(152, boardId, d)));
  EXPECT_EQ(reg(0x408404) & 0x7FFF, uint32_t(imageSetupIndex(128, boardId, d)));
  EXPECT_EQ(reg(0x88434), uint32_t(imageSetupIndex(132, boardId, d)));
  EXPECT_EQ(r.out.imageAnalysis[0] & 0xFFFF, uint32_t(imageSetupIndex(136, boardId, d)));
  EXPECT_EQ(r.out.tier1[0] >> 0, 0u);
  EXPECT_EQ(r.out.tier1[2], uint32_t(imageSetupIndex(110, boardId, d)));
  auto bg = commandsOf(CP_SET_LUT_T1_PARSER);
  // Stops this helper, not the calling test, when the count is wrong, since bg[0] is read next.
  // Variables that choose an overridden background record send no such command and cannot be
  // checked with this function.
  ASSERT_EQ(bg.size(), 1u);
  EXPECT_EQ(bg[0].words[1], uint32_t(imageSetupIndex(109, boardId, d)));
}

TEST(ImageSetupAll, EveryStepReadsItsRecord) {
  // The third set stays at background 7: its record of command 109 is (7 x 3 + 2) x 4 + 3 = 95,
  // which is loaded. Background 8 would give record 107, which is overridden and sends no table,
  // against the one load expectIndexes asks for. Likewise no set reaches tone-map record 9, whose
  // registers are written as 0.
  const std::initializer_list<std::pair<int, int32_t>> sets[] = {
      {},
      {{kVarColor, 0}, {kVarSource, 1}},
      {{kVarScanType, 1}, {kVarSendJobType, 2}, {kVarFileSize, 2}, {kVarSendBitDepth, 1}, {kVarScanMode, 1}, {kVarPhotoMode, 1}, {kVarBgRemoval, 7}, {kVarXImageQuality, 300}, {kVarYImageQuality, 300}},
      {{kVarScanType, 1}, {kVarYImageQuality, 300}, {kVarScanMode, 0xFF}, {kVarTextGraphics, 4}},
      {{kVarScanType, 5}, {kVarXImageQuality, 300}},  // bounding box at 300 x 600
  };
  for (int boardId : {kBoardBrume, kBoardOssel}) {
    for (const auto& set : sets) {
      imageSetupVars v = varsWith(set);
      SetupRun r = runAll(boardId, v);
      ASSERT_EQ(r.rc, kImageSetupOk) << r.lines;
      SCOPED_TRACE(boardId);
      expectIndexes(r, imageSetupDims(&v), boardId);
      // The outputs: scanner words, tier-4 words, JPEG structures, product configuration.
      EXPECT_EQ(r.out.scanner[0], 1u);
      EXPECT_EQ(r.out.scanner[4], 5u);
      // Tier 4 passes on the value that the set-up stored in the scan attributes, which
      // expectIndexes has already tied to the index of command 152.
      EXPECT_EQ(r.out.tier4[0], r.attr.imageFg);
      EXPECT_EQ(r.out.jpegCommand[23], 8);
      EXPECT_EQ(r.out.productConfig[6], 1u);
      EXPECT_EQ(r.out.imageAnalysis[11], 1u);
      EXPECT_EQ(r.out.imageAnalysis[21], 1u);
    }
  }
}

TEST(ImageSetupAll, BoardDifferences) {
  // Send type 2 (J = 2), monochrome ADF: Brume reads record J of 141 and the red mux at C,
  // Ossel record 0 and the red mux at M x 2 + C.
  imageSetupVars v = varsWith({{kVarScanType, 1}, {kVarSendJobType, 2}, {kVarColor, 0}, {kVarSource, 1}});
  std::map<int, std::vector<uint8_t>> red;
  for (int boardId : {kBoardBrume, kBoardOssel}) {
    SetupRun r = runAll(boardId, v);
    ASSERT_EQ(r.rc, kImageSetupOk) << r.lines;
    EXPECT_EQ(reg(0x4D808), boardId == kBoardBrume ? 42u : 40u);
    // Each board has its own getter, and it is called while that board's generated file is the one
    // runAll has just loaded. The table belongs to the caller until userTableFree.
    UserTable* mux = boardId == kBoardBrume ? userTableGet_t1muxred_brume(&v) : userTableGet_t1muxred_ossel(&v);
    ASSERT_NE(mux, nullptr);
    EXPECT_EQ(mux->count, 1024u);
    // rev16 seeded by the record index: entry 0 is 1023 - index.
    EXPECT_EQ(mux->entries[0], boardId == kBoardBrume ? 1022 : 1020);
    userTableFree(mux);
    // Copied out now because the next runAll resets the fake and its recorded commands with it.
    red[boardId] = commandsOf(CP_SET_LUT_T1_PARSER)[0].tables[0];
  }
  EXPECT_NE(red[kBoardBrume], red[kBoardOssel]);
}

// Entry i of a table of 16-bit little-endian values; the caller keeps 2 x i + 1 inside the table.
uint16_t entry(const std::vector<uint8_t>& t, size_t i) { return uint16_t(t[2 * i] | t[2 * i + 1] << 8); }

TEST(ImageSetupSteps, BackgroundThroughTheMuxTables) {
  imageSetupVars v = copyVars();
  SetupRun r = runAll(kBoardBrume, v);
  ASSERT_EQ(r.rc, kImageSetupOk);
  SetupDims d = imageSetupDims(&v);
  // For a plain copy G is 2 and J and S are 0, so the record is (2 x 3 + 0) x 4 + 0 = 24.
  const uint32_t index = uint32_t(imageSetupIndex(109, kBoardBrume, d));
  auto c = commandsOf(CP_SET_LUT_T1_PARSER);
  ASSERT_EQ(c.size(), 1u);
  // A's tables: ramp16 seeded by the index; red and green mux rev16 (1023 - i - C), blue ramp16.
  for (size_t i = 0; i < 1024; i += 97) {
    // The table sent is the background table read through the mux: entry i is A[mux[i]], with A[x]
    // = (x + 24) modulo 1024. At i = 97 the red mux gives 926 and the result is 950; blue gives 97
    // and then 121.
    uint32_t redMux = (1023 - i) % 1024, blueMux = i % 1024;
    EXPECT_EQ(entry(c[0].tables[0], i), (redMux + index) % 1024) << i;
    EXPECT_EQ(entry(c[0].tables[1], i), (redMux + index) % 1024) << i;
    EXPECT_EQ(entry(c[0].tables[2], i), (blueMux + index) % 1024) << i;
  }
  // Record 107 (background 8, send type 2, scan mode 1 photo 1) has w0 set: no load, bit 7.
  v = varsWith({{kVarBgRemoval, 8}, {kVarScanType, 1}, {kVarSendJobType, 2}, {kVarScanMode, 1}, {kVarPhotoMode, 1}});
  r = runAll(kBoardBrume, v);
  ASSERT_EQ(r.rc, kImageSetupOk);
  EXPECT_TRUE(commandsOf(CP_SET_LUT_T1_PARSER).empty());
  EXPECT_TRUE(r.attr.override & (1u << 7));
}

TEST(ImageSetupSteps, SharpnessOnTheRecord) {
  // Entries of the generated record: +2, -14, +14, -3, 0...; at sharpness 4 (-6):
  // -4, -15, +8, -9, -6...
  imageSetupVars v = varsWith({{kVarSharpness, 4}});
  SetupRun r = runAll(kBoardOssel, v);
  ASSERT_EQ(r.rc, kImageSetupOk);
  // An entry is packed in five bits, the sign in bit 4 and the magnitude in bits 0 to 3, three
  // entries to a register. Entry 3 therefore opens the next register.
  uint32_t e0 = (reg(0x6B804) & 0x1F), e1 = (reg(0x6B804) >> 5) & 0x1F, e2 = (reg(0x6B804) >> 10) & 0x1F;
  uint32_t e3 = reg(0x6B808) & 0x1F;
  EXPECT_EQ(e0, 0x10u | 4);
  EXPECT_EQ(e1, 0x10u | 15);
  EXPECT_EQ(e2, 8u);
  EXPECT_EQ(e3, 0x10u | 9);
  // Entry 15, the only one in the sixth register, so the whole word is compared: 0 - 6 = -6, that
  // is 0x10 | 6.
  EXPECT_EQ(reg(0x6B818), 0x10u | 6);
  v = varsWith({{kVarSharpness, 0}});
  r = runAll(kBoardOssel, v);
  // Sharpness 0 adds 6 to the same entries: +2 becomes +8, -14 becomes -8, and +14 would be 20 but
  // is limited to 15.
  EXPECT_EQ(reg(0x6B804) & 0x1F, 8u);
  EXPECT_EQ((reg(0x6B804) >> 5) & 0x1F, 0x10u | 8);
  EXPECT_EQ((reg(0x6B804) >> 10) & 0x1F, 15u);
}

// What the tone map of the Q record becomes: the generated tables are ramp8/rev8 seeded by
// the record index, the sliders slider16 seeded by L and K.
uint8_t slid(uint8_t t, int L, int K) {
  int b = std::min(255, t + L);
  return uint8_t(std::min(255, b + K));
}

TEST(ImageSetupSteps, ToneMap) {
  struct Case {
    const char* name;
    // An initializer_list does not own its pairs. They live here as long as the cases array that
    // is initialised with them, so do not keep a copy of this member beyond it.
    std::initializer_list<std::pair<int, int32_t>> set;
    int mix;  // -1 none, 0 replace by P0, 1 blend P0, 3 blend P2, 4 replace by P2
  };
  // In scan modes 2 and automatic (S 1) the mixed mode picks the partner: 0 and 1 use the record
  // for S 0, 3 and 4 the one for S 2, and 2 stays with its own. Two cases also move brightness or
  // contrast so that L and K are not always equal.
  const Case cases[] = {
      {"scan mode 0: sliders only", {{kVarTextGraphics, 0}}, -1},
      {"scan mode 2, mixed 0", {{kVarScanMode, 2}, {kVarTextGraphics, 0}}, 0},
      {"automatic, mixed 1", {{kVarScanMode, 0xFF}, {kVarTextGraphics, 1}}, 1},
      {"scan mode 2, mixed 2", {{kVarScanMode, 2}, {kVarTextGraphics, 2}, {kVarBrightness, 2}}, -1},
      {"scan mode 2, mixed 3", {{kVarScanMode, 2}, {kVarTextGraphics, 3}, {kVarContrast, 8}}, 3},
      {"scan mode 2, mixed 4", {{kVarScanMode, 2}, {kVarTextGraphics, 4}}, 4},
  };
  for (const Case& c : cases) {
    imageSetupVars v = varsWith(c.set);
    SetupRun r = runAll(kBoardBrume, v);
    ASSERT_EQ(r.rc, kImageSetupOk) << r.lines;
    SetupDims d = imageSetupDims(&v);
    int q = imageSetupIndex(123, kBoardBrume, d);
    // P0 and P2 are the records that differ from Q in S alone. For mixed mode 3 in scan mode 2, Q
    // is record 50, P0 is 48 and P2 is 52.
    SetupDims d0 = d, d2 = d;
    d0.S = 0;
    d2.S = 2;
    int p0 = imageSetupIndex(123, kBoardBrume, d0), p2 = imageSetupIndex(123, kBoardBrume, d2);
    auto loads = commandsOf(CP_SET_TONE_MAPS);
    ASSERT_EQ(loads.size(), 1u) << c.name;
    const std::vector<uint8_t>& t1 = loads[0].tables[0];
    // Steps of 17 reach both ends, 0 and 255. The casts wrap as the generated tables do: entry 255
    // of record 50 is 305 - 256 = 49.
    for (int i = 0; i < 256; i += 17) {
      auto a = uint8_t(i + q), want = a;
      auto b0 = uint8_t(i + p0), b2 = uint8_t(i + p2);
      if (c.mix == 0) want = b0;
      if (c.mix == 4) want = b2;
      if (c.mix == 1) want = imageSetupBlend(a, b0);
      // The record's own value goes first, so the partner carries the larger weight. For records
      // 50 and 52, entry 0 blends to 51, and the sliders at 4 and 8 raise it to 63.
      if (c.mix == 3) want = imageSetupBlend(a, b2);
      EXPECT_EQ(t1[i], slid(want, d.L, d.K)) << c.name << " entry " << i;
    }
    // The other tables go as they are.
    EXPECT_EQ(loads[0].tables[1][5], uint8_t(5 + q)) << c.name;
  }
}

TEST(ImageSetupSteps, ToneMapRecordsWithFlags) {
  // Record 11 (copy, mixed 0, mono, S' 1, B 1) has the OT-dependent flag: table 3 is processed.
  imageSetupVars v = varsWith({{kVarColor, 0}, {kVarScanMode, 2}, {kVarSendBitDepth, 1}});
  // Guards the premise of the test: M 1, S 1 and B 1 give (1 x 4 + 1) x 2 + 1 = 11. If the index
  // rule changes, the test stops here and not at a puzzling table value.
  ASSERT_EQ(imageSetupIndex(123, kBoardBrume, imageSetupDims(&v)), 11);
  SetupRun r = runAll(kBoardBrume, v);
  ASSERT_EQ(r.rc, kImageSetupOk);
  EXPECT_EQ(r.lines, "OT_DEPENDENT_TONEMAP = 1 -> ON!\n");
  auto loads = commandsOf(CP_SET_TONE_MAPS);
  ASSERT_EQ(loads.size(), 1u);
  // Mixed mode 0 in scan mode 2 would normally replace this table by P0's. With the flag set that
  // work moves to table 3, so entry 3 is still 3 + 11 = 14.
  EXPECT_EQ(loads[0].tables[0][3], uint8_t(3 + 11));  // table 1 untouched
  // table 3 is rev8 (255 - i - 11), replaced by P0's (record 9's, which has w0 set but its
  // tables are still read) and then through the sliders (+4, +4).
  EXPECT_EQ(loads[0].tables[2][3], slid(uint8_t(255 - 3 - 9), 4, 4));
  EXPECT_EQ(reg(0x1BB800), 1u << 6);
}

TEST(ImageSetupAll, AnOverriddenToneMapRecordStillReachesItsBlock) {
  // Record 9: copy, mixed 0, mono, S' 0, B 1.
  imageSetupVars v = varsWith({{kVarColor, 0}, {kVarSendBitDepth, 1}});
  ASSERT_EQ(imageSetupIndex(123, kBoardBrume, imageSetupDims(&v)), 9);
  SetupRun r = runAll(kBoardBrume, v);
  ASSERT_EQ(r.rc, kImageSetupOk);
  EXPECT_TRUE(commandsOf(CP_SET_TONE_MAPS).empty());
  EXPECT_TRUE(r.attr.override & (1u << 22));
  // The override suppresses the table load but not the registers: all five of the block are
  // written with 0, in ascending order. The first write has a mask, so only its bits 6 to 12 are
  // touched.
  std::vector<RegWrite> tone;
  for (const RegWrite& w : registerWrites())
    if (w.reg >= 0x1BB800 && w.reg <= 0x1BB810) tone.push_back(w);
  EXPECT_EQ(tone, (std::vector<RegWrite>{{0x1BB800, 0, 0x1FC0},
                                         {0x1BB804, 0, 0xFFFFFFFF},
                                         {0x1BB808, 0, 0xFFFFFFFF},
                                         {0x1BB80C, 0, 0xFFFFFFFF},
                                         {0x1BB810, 0, 0xFFFFFFFF}}));
}

TEST(ImageSetupTiers, OneTierAlone) {
  ensurePool();
  loadGenerated(kBoardOssel);
  imageSetupVars v = copyVars();
  for (int tier = 0; tier <= 5; tier++) {
    armdrv::imgpipeReset();
    scanAttr a{};
    pipeSetup out{};
    ASSERT_EQ(imageSetupTier(tier, pipeFd(), &a, &v, &out), kImageSetupOk) << tier;
    // A set, so the test pins which kinds of command a tier sends but not their number or order.
    // The fake is reset per tier, or the codes of earlier tiers would add up.
    std::set<unsigned long> codes;
    for (auto& c : armdrv::imgpipeCommands()) codes.insert(c.code);
    const std::map<int, std::set<unsigned long>> want = {
        {0, {CP_WRITE_REGISTERS, CP_SET_LUT_T0}},
        {1, {CP_WRITE_REGISTERS, CP_SET_LUT_T1_PARSER, CP_SET_LUT_MATRIX, CP_SET_LUT_CDS}},
        {2, {CP_WRITE_REGISTERS, CP_SET_TIER2_TABLES}},
        {3, {CP_WRITE_REGISTERS, CP_SET_TONE_MAPS, CP_SET_TIER3_TABLES}},
        {4, {CP_WRITE_REGISTERS, CP_SET_JPEG_TABLES, CP_SET_TIER4_TABLES}},
        {5, {CP_WRITE_REGISTERS, CP_SET_TIER8_TABLES}},
    };
    EXPECT_EQ(codes, want.at(tier)) << tier;
  }
  scanAttr a{};
  pipeSetup out{};
  armdrv::imgpipeReset();
  ASSERT_EQ(imageSetupImageAnalysis(pipeFd(), &a, &v, &out), kImageSetupOk);
  EXPECT_EQ(commandsOf(CP_SET_ANALYSIS_PARAMS).size(), 1u);
  // Cleared so that the scanner word checked below must come from this call and not from an
  // earlier step.
  memset(&out, 0, sizeof out);
  ASSERT_EQ(imageSetupScanner(pipeFd(), &a, &v, &out), kImageSetupOk);
  EXPECT_EQ(out.scanner[1], 2u);
  EXPECT_DIES(imageSetupTier(6, pipeFd(), &a, &v, &out), "assertion failure");
  EXPECT_DIES(imageSetupAll(-1, &a, &v, &out), "assertion failure");
  EXPECT_DIES(imageSetupAll(pipeFd(), &a, nullptr, &out), "assertion failure");
}

TEST(ImageSetupAll, AMissingCommandRefusesTheStepAndReleasesEverything) {
  ensurePool();
  // The generated Ossel file with command 125 renamed: tier 3 stops there with its line.
  loadGenerated(kBoardOssel);
  // Counted after the generated file is loaded, so the comparison at the end covers the blob load
  // and both refused calls.
  uint32_t before[3], after[3];
  bufStatus(before);
  // The blob holds command 100 alone, with one record of five words (20 bytes), and takes the
  // place of the generated table. The whole set-up gets past the scanner step and stops at 101,
  // while tier 3 called by itself stops at 122, the first command it asks for.
  Blob b;
  b.header(100, 20, 1);
  for (int i = 0; i < 5; i++) b.put(i);
  ASSERT_EQ(imageSetupLoadBlob(kBoardOssel, b.bytes.data(), uint32_t(b.bytes.size()), "scanner only"), 1);
  imageSetupVars v = copyVars();
  scanAttr a{};
  pipeSetup out{};
  startCapture();
  EXPECT_EQ(imageSetupAll(pipeFd(), &a, &v, &out), kImageSetupRefused);
  EXPECT_EQ(endCapture(), "IS:   scanner only: command 101 not in the table file\n");
  startCapture();
  EXPECT_EQ(imageSetupTier(3, pipeFd(), &a, &v, &out), kImageSetupRefused);
  EXPECT_EQ(endCapture(), "IS:   scanner only: command 122 not in the table file\n");
  bufStatus(after);
  EXPECT_EQ(before[1], after[1]);  // every buffer went back
}

}  // namespace

namespace {

// Tier 1 up to the background step over a hand-made blob whose mux tables hold `muxEntry`
// at entry 5.
std::string tierOneWithMux(uint16_t muxEntry) {
  Blob b;
  std::vector<uint32_t> nexts;
  // Appends a header and links it: the previous header's next-offset word is set to the current
  // end of the blob. The last header keeps 0 there.
  auto command = [&](uint32_t id, uint32_t size, uint32_t count) {
    if (!nexts.empty()) b.set(nexts.back(), uint32_t(b.bytes.size()));
    nexts.push_back(b.header(id, size, count));
  };
  command(107, 16, 1);
  for (int i = 0; i < 4; i++) b.put(0);
  command(108, 4, 1);
  b.put(0);
  std::vector<uint32_t> words;
  // Seven words a record and 108 records, one for each G, J and S: 9 x 3 x 4. Word 0 stays 0, so
  // no record is overridden and the step does load its tables.
  command(109, 28, 108);
  for (int i = 0; i < 108; i++)
    for (int k = 0; k < 7; k++) words.push_back(b.put(0));
  std::vector<uint32_t> muxWords;
  for (uint32_t id : {1000u, 1001u, 1002u}) {
    command(id, 4, 4);
    for (int i = 0; i < 4; i++) muxWords.push_back(b.put(0));
  }
  // 2048 bytes are 1024 entries of 16 bits. The ramp maps each value to itself, so what the step
  // sends is simply the mux table's own content, and entry 5 shows muxEntry unchanged.
  std::vector<uint8_t> ramp(2048), mux(2048);
  for (int i = 0; i < 1024; i++) ramp[2 * i] = uint8_t(i), ramp[2 * i + 1] = uint8_t(i >> 8);
  mux[10] = uint8_t(muxEntry);
  mux[11] = uint8_t(muxEntry >> 8);
  // The tables go in after the last record, and the offsets of their length words are patched into
  // the records afterwards: the ramp into words 2 to 4 of every background record, the mux into
  // all records of 1000 to 1002.
  uint32_t rampAt = b.table(ramp), muxAt = b.table(mux);
  for (size_t i = 0; i < words.size(); i++)
    if (i % 7 >= 2 && i % 7 <= 4) b.set(words[i], rampAt);
  for (uint32_t w : muxWords) b.set(w, muxAt);
  EXPECT_EQ(imageSetupLoadBlob(kBoardBrume, b.bytes.data(), uint32_t(b.bytes.size()), "mux"), 1);
  armdrv::imgpipeReset();
  imageSetupVars v = copyVars();
  scanAttr a{};
  pipeSetup out{};
  startCapture();
  int rc = imageSetupTier(1, pipeFd(), &a, &v, &out);
  std::string lines = endCapture();
  // Return code and printed line are joined, so one comparison checks both.
  return std::to_string(rc) + " " + lines;
}

TEST(ImageSetupSteps, MuxEntriesBeyondTheTableAreRefused) {
  ensurePool();
  // 1023 is the last entry: the step runs on (and stops at the next command the blob lacks).
  std::string ok = tierOneWithMux(1023);
  EXPECT_EQ(ok, "-1 IS:   mux: command 110 not in the table file\n");
  // Must be read before the second call of tierOneWithMux, which resets the fake. That reset is
  // also why the last check can expect no load at all.
  auto c = commandsOf(CP_SET_LUT_T1_PARSER);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(entry(c[0].tables[0], 5), 1023);
  EXPECT_EQ(tierOneWithMux(1024), "-1 IS:   mux: mux entry 5 = 1024 beyond its table\n");
  EXPECT_TRUE(commandsOf(CP_SET_LUT_T1_PARSER).empty());
}

}  // namespace

namespace {

TEST(ImageSetupSteps, AShortTableRefusesItsStepWithOneLine) {
  ensurePool();
  // Command 101 to 103, then 140 whose first table has 100 bytes where 2048 are read.
  Blob b;
  std::vector<uint32_t> nexts;
  // Appends a linked command with a single record of zero words; size must be a multiple of 4 to
  // match the words written.
  auto command = [&](uint32_t id, uint32_t size) {
    if (!nexts.empty()) b.set(nexts.back(), uint32_t(b.bytes.size()));
    nexts.push_back(b.header(id, size, 1));
    for (uint32_t i = 0; i < size / 4; i++) b.put(0);
  };
  for (uint32_t id : {101u, 102u, 103u}) command(id, 8);
  command(140, 16);
  // The record of 140 is the last 16 bytes so far, so 12 bytes before the end is its second word.
  uint32_t t4 = uint32_t(b.bytes.size()) - 12;
  b.set(t4, b.table(std::vector<uint8_t>(100, 1)));
  ASSERT_EQ(imageSetupLoadBlob(kBoardBrume, b.bytes.data(), uint32_t(b.bytes.size()), "short"), 1);
  armdrv::imgpipeReset();
  imageSetupVars v = copyVars();
  scanAttr a{};
  pipeSetup out{};
  uint32_t before[3], after[3];
  bufStatus(before);
  startCapture();
  EXPECT_EQ(imageSetupTier(0, pipeFd(), &a, &v, &out), kImageSetupRefused);
  std::string lines = endCapture();
  // The table is a length word plus 100 bytes at the very end, hence 104 back from the size. In
  // numbers, the commands take 3 x 24 + 32 = 104 bytes and the blob ends at 208, so the line names
  // offset 104.
  EXPECT_EQ(lines, "IS:   short: command 140 record 0: table at " + std::to_string(b.bytes.size() - 104) +
                       " refused (100 bytes, 2048 needed)\n");
  EXPECT_TRUE(commandsOf(CP_SET_LUT_T0).empty());
  bufStatus(after);
  EXPECT_EQ(before[1], after[1]);
}

}  // namespace
