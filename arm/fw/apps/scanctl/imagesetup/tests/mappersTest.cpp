// The value mappers, the variable maps, the record indexes and the sharpness and blend rules.
#include "imageSetupFixture.h"

using namespace istest;

namespace {

// Evaluated while the program's globals are initialised, so the call is made before any test body
// runs; the variable is there only to carry the call.
const bool threadsafe = useThreadsafeDeathTests();

struct VarCase {
  const char* name;
  std::vector<std::pair<int, int32_t>> set;  // words of copyVars changed
  SetupDims want;                            // J M R S C B F X G H L K
};

// Starts from copyVars, so a case names just the words that differ from a plain copy. Pairs are
// applied in order, so the last one wins if a word comes twice; the word number must lie inside
// v.w.
imageSetupVars with(const std::vector<std::pair<int, int32_t>>& set) {
  imageSetupVars v = copyVars();
  for (auto [word, value] : set) v.w[word] = value;
  return v;
}

// The first case fixes the baseline G 2, H 2, L 4, K 4 that copyVars brings, and the others show
// what one change moves. Several inputs share a value: 600 x 300 and 300 x 600 both give R 1, and
// scan modes 2 and 0xFF both give S 1. Photo mode splits scan mode 1 into S 2 and S 3. The
// automatic codes 0xFE and 0xFF fall back to the baseline value of their dimension.
TEST(ImageSetupDims, MappedDimensions) {
  const VarCase cases[] = {
      {"copy", {}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"mono", {{kVarColor, 0}}, {0, 1, 0, 0, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"send", {{kVarScanType, 1}}, {1, 0, 0, 0, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"send type 2", {{kVarScanType, 1}, {kVarSendJobType, 2}}, {2, 0, 0, 0, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"raw capture", {{kVarScanType, 2}}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"prnu", {{kVarScanType, 4}}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"bounding box", {{kVarScanType, 5}}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"300 x 300", {{kVarXImageQuality, 300}, {kVarYImageQuality, 300}}, {0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"600 x 300", {{kVarYImageQuality, 300}}, {0, 0, 1, 0, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"300 x 600", {{kVarXImageQuality, 300}}, {0, 0, 1, 0, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"scan mode 1 photo 0", {{kVarScanMode, 1}}, {0, 0, 0, 2, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"scan mode 1 photo 1", {{kVarScanMode, 1}, {kVarPhotoMode, 1}}, {0, 0, 0, 3, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"scan mode 2", {{kVarScanMode, 2}}, {0, 0, 0, 1, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"automatic scan mode", {{kVarScanMode, 0xFF}}, {0, 0, 0, 1, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"ADF, 1 bit, big file", {{kVarSource, 1}, {kVarSendBitDepth, 1}, {kVarFileSize, 2}}, {0, 0, 0, 0, 1, 1, 2, 0, 2, 2, 4, 4}},
      {"mixed 4, sharp 4", {{kVarTextGraphics, 4}, {kVarSharpness, 4}}, {0, 0, 0, 0, 0, 0, 0, 4, 2, 4, 4, 4}},
      {"automatic background, brightness, contrast",
       {{kVarBgRemoval, 0xFE}, {kVarBrightness, 0xFF}, {kVarContrast, 0xFE}},
       {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 4, 4}},
      {"background 8, brightness 0, contrast 7",
       {{kVarBgRemoval, 8}, {kVarBrightness, 0}, {kVarContrast, 7}},
       {0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 7}},
  };
  for (const VarCase& c : cases) {
    imageSetupVars v = with(c.set);
    SetupDims d = imageSetupDims(&v);
    // Both sides are laid out in the same order, J M R S C B F X G H L K, so a failure prints all
    // twelve values and the position tells which dimension is off.
    const int got[] = {d.J, d.M, d.R, d.S, d.C, d.B, d.F, d.X, d.G, d.H, d.L, d.K};
    const int want[] = {c.want.J, c.want.M, c.want.R, c.want.S, c.want.C, c.want.B,
                        c.want.F, c.want.X, c.want.G, c.want.H, c.want.L, c.want.K};
    EXPECT_EQ(std::vector<int>(got, got + 12), std::vector<int>(want, want + 12)) << c.name;
  }
}

TEST(ImageSetupDims, RecordIndexes) {
  // J=2 M=1 R=2 S=3 C=1 B=1 F=2 X=4 G=8 L=0 K=7.
  imageSetupVars v = with({{kVarScanType, 1}, {kVarSendJobType, 2}, {kVarColor, 0}, {kVarXImageQuality, 300}, {kVarYImageQuality, 300}, {kVarScanMode, 1}, {kVarPhotoMode, 1}, {kVarSource, 1}, {kVarSendBitDepth, 1}, {kVarFileSize, 2}, {kVarTextGraphics, 4}, {kVarBgRemoval, 8}, {kVarBrightness, 0}, {kVarContrast, 7}});
  SetupDims d = imageSetupDims(&v);
  // Computed from the dimensions alone, with no board, so the ids that use the full index (115 and
  // 119 below) expect 431 on both boards.
  EXPECT_EQ(imageSetupFullIndex(d), 431);
  struct Want {
    uint32_t id;
    int brume, ossel;
  };
  // An index is a mixed-radix number: multiply by the size of the next dimension, then add its
  // value. For 109 that is G 8, J 2 of 3, S 3 of 4: (8 x 3 + 2) x 4 + 3 = 107. For 123 it is J 2,
  // X 4 of 5, M 1 of 2, S 3 of 4, B 1 of 2, giving 239. In this list the boards part only at 141
  // (2 or 0) and 1000 (1 or 3).
  const Want wants[] = {
      {109, (8 * 3 + 2) * 4 + 3, 107},
      {110, 1, 1},
      {113, ((1 * 3 + 2) * 4 + 3) * 2 + 1, 47},
      {115, 431, 431},
      {117, ((2 * 3 + 2) * 4 + 3) * 2 + 1, 71},
      {136, 71, 71},
      {119, 431, 431},
      {123, (((2 * 5 + 4) * 2 + 1) * 4 + 3) * 2 + 1, 239},
      {125, (2 * 2 + 1) * 4 + 3, 23},
      {126, 2, 2},
      {152, 5, 5},
      {128, (2 * 3 + 2) * 2 + 1, 17},
      {141, 2, 0},
      {1000, 1, 3},
      {1001, 1, 1},
      {1003, 0, 0},
      {1004, 7, 7},
      {101, 0, 0},
  };
  for (const Want& w : wants) {
    EXPECT_EQ(imageSetupIndex(w.id, kBoardBrume, d), w.brume) << w.id;
    EXPECT_EQ(imageSetupIndex(w.id, kBoardOssel, d), w.ossel) << w.id;
  }
}

// The mappers differ in how they treat a value. Some pass it through (17 stays 17), some fold
// non-zero values to 1 (backing 7, negative image 9), and transfer OT gives 1 for 1 but 0 for 2.
// Output bit depth swaps its ends: 0 gives 3 and 3 gives 0. Get_scan_mode turns the automatic 0xFF
// into 0, unlike S, which becomes 1 for it.
TEST(ImageSetupMappers, TheOtherMappers) {
  struct Case {
    int (*get)(const imageSetupVars*);
    int word;
    int32_t value;
    int want;
  };
  const Case cases[] = {
      {Get_backing, kVarBacking, 7, 1},
      {Get_backing, kVarBacking, 0, 0},
      {Get_toner_save, kVarTonerSave, 1, 1},
      {Get_side, kVarSide, 1, 1},
      {Get_transfer_ot, kVarTransferOt, 1, 1},
      {Get_transfer_ot, kVarTransferOt, 2, 0},
      {Get_compression_mode, kVarCompressionMode, 2, 2},
      {Get_one_two_color, kVarOneTwoColorSelection, 17, 17},
      {Get_one_two_color_mode, kVarOneTwoColorMode, 2, 2},
      {Get_saturation, kVarSaturation, 8, 8},
      {Get_color_temp, kVarColorTemp, 3, 3},
      {Get_negative_image, kVarNegativeImage, 9, 1},
      {Get_auto_scan_mode, kVarScanMode, 0xFF, 1},
      {Get_auto_scan_mode, kVarScanMode, 2, 0},
      {Get_auto_bgr, kVarBgRemoval, 0xFE, 1},
      {Get_auto_contrast, kVarContrast, 0xFF, 1},
      {Get_auto_brightness, kVarBrightness, 3, 0},
      {Get_acs, kVarColorSpace, 0xFF, 1},
      {Get_output_bit_depth, kVarBitDepth, 0, 3},
      {Get_output_bit_depth, kVarBitDepth, 3, 0},
      {Get_file_type, kVarEmailFileType, 4, 4},
      {Get_photo_mode, kVarPhotoMode, 1, 1},
      {Get_scan_mode, kVarScanMode, 0xFF, 0},
      {Get_scan_mode, kVarScanMode, 2, 2},
  };
  for (const Case& c : cases) {
    imageSetupVars v = with({{c.word, c.value}});
    EXPECT_EQ(c.get(&v), c.want) << "word " << c.word << " = " << c.value;
  }
  // X and Y are set together because the mapper takes equal pairs; 600 x 300 is among the values
  // that stop in the death test below.
  const std::pair<int32_t, int> outputs[] = {{600, 0}, {400, 1}, {300, 2}, {200, 3}, {150, 4}, {75, 5}};
  for (auto [dpi, want] : outputs) {
    imageSetupVars v = with({{kVarXOutputQuality, dpi}, {kVarYOutputQuality, dpi}});
    EXPECT_EQ(Get_output_resolution(&v), want);
  }
  // Here the maps are read directly, without a mapper in front. A map need not keep the value: 3
  // becomes 1 in the Brume bit depth map and 0 becomes 1 in the ACS map.
  EXPECT_EQ(MapVariable(2, varMap_file_type_ossel), 2);
  EXPECT_EQ(MapVariable(3, varMap_output_bit_depth_brume), 1);
  EXPECT_EQ(MapVariable(0, varMap_acs_brume), 1);
}

// GoogleTest runs suites whose name ends in DeathTest before the others, so the suffix has an
// effect and should stay.
TEST(ImageSetupMappersDeathTest, OutOfRangeValuesStop) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int32_t>> set;
    int (*get)(const imageSetupVars*);
  };
  // Several values sit one past the accepted range, such as sharpness 5 and brightness 9. Photo
  // mode 2 comes with scan mode 1 because that is the scan mode in which photo mode chooses
  // between S 2 and S 3.
  const Case cases[] = {
      {"scan type 3", {{kVarScanType, 3}}, Get_job_type},
      {"image quality 400", {{kVarXImageQuality, 400}}, Get_resolution},
      {"photo mode 2", {{kVarScanMode, 1}, {kVarPhotoMode, 2}}, Get_scan_mode_2},
      {"scan mode 3", {{kVarScanMode, 3}}, Get_scan_mode_2},
      {"sharpness 5", {{kVarSharpness, 5}}, Get_sharpness},
      {"brightness 9", {{kVarBrightness, 9}}, Get_brightness},
      {"colour 2", {{kVarColor, 2}}, Get_mode},
      {"output 600 x 300", {{kVarYOutputQuality, 300}}, Get_output_resolution},
  };
  for (const Case& c : cases) {
    imageSetupVars v = with(c.set);
    EXPECT_DIES((void)c.get(&v), "assertion failure") << c.name;
  }
  // A mixed mode the boards do not support stops in the map with its line.
  imageSetupVars v = with({{kVarTextGraphics, 5}});
  // The second printed value is matched loosely, so the test pins the rejected value 5 and the
  // wording but not how the map itself is printed.
  EXPECT_DIES((void)imageSetupDims(&v), "IS:  \\(mval, varMap\\) = \\(5, .*\\), mval not supported in varMap\n");
  EXPECT_DIES((void)MapVariable(3, varMap_job_type_brume), "mval not supported in varMap");
  EXPECT_DIES((void)MapVariable(0, varMap_file_type_ossel), "mval not supported");
}

// The 16 entries are pairs of a sign byte (1 is minus) and a magnitude byte, from byte 8 on.
// Sharpness 4 takes 6 off the signed value, sharpness 0 adds 6 and 2 changes nothing; the result
// is held within -15 to +15.
TEST(ImageSetupSteps, Sharpness) {
  struct Case {
    uint8_t sign, magnitude;
    int sharpness;
    uint8_t wantSign, wantMagnitude;
  };
  const Case cases[] = {
      {0, 2, 4, 1, 4},    // +2 at 4 is -4
      {1, 14, 0, 1, 8},   // -14 at 0 is -8
      {0, 14, 0, 0, 15},  // +14 at 0 is limited to +15
      {1, 14, 4, 1, 15},  // -20 is limited to -15
      {0, 6, 4, 0, 0},    // 0 is plus
      {1, 3, 2, 1, 3},    // sharpness 2 keeps it
      {2, 9, 0, 2, 9},    // a sign byte of 2 is left alone
  };
  for (const Case& c : cases) {
    uint8_t r[64] = {};
    // All 16 pairs get the same input, so an entry the step skips or a stride that is off shows up
    // in the checks below.
    for (int k = 0; k < 16; k++) {
      r[8 + 2 * k] = c.sign;
      r[9 + 2 * k] = c.magnitude;
    }
    imageSetupSharpness(r, c.sharpness);
    for (int k = 0; k < 16; k++) {
      EXPECT_EQ(r[8 + 2 * k], c.wantSign) << int(c.sign) << " " << int(c.magnitude) << " at " << c.sharpness;
      EXPECT_EQ(r[9 + 2 * k], c.wantMagnitude) << int(c.sign) << " " << int(c.magnitude) << " at " << c.sharpness;
    }
  }
  // Byte 0 makes the record's first word non-zero, which marks it as overridden. Without that mark
  // +2 at sharpness 4 would become -4, so a magnitude still at 2 shows the record was left alone.
  uint8_t overridden[64] = {1};
  overridden[9] = 2;
  imageSetupSharpness(overridden, 4);
  EXPECT_EQ(overridden[9], 2);
}

// The results fit 40 % of the first argument plus 60 % of the second, rounded to nearest: 100 and
// 200 give 40 + 120 = 160, while 200 and 100 give 140. The order of the arguments therefore
// matters. The pairs of 0 and 1 pin the rounding: 0.4 goes to 0 and 0.6 to 1.
TEST(ImageSetupSteps, Blend) {
  const uint8_t cases[][3] = {{0, 0, 0}, {255, 255, 255}, {100, 200, 160}, {10, 11, 11}, {200, 100, 140}, {1, 0, 0}, {0, 1, 1}};
  for (auto& c : cases) EXPECT_EQ(imageSetupBlend(c[0], c[1]), c[2]) << int(c[0]) << " " << int(c[1]);
}

}  // namespace

namespace {

TEST(ImageSetupExternalData, ColourMatrixRowOfTheSide) {
  ensurePool();
  imageSetupVars v = copyVars();
  // A byte view is needed because the rows are 16-bit values and the back row starts at byte 126,
  // which is not a multiple of 4 and so not the start of any word of w.
  auto* bytes = reinterpret_cast<uint8_t*>(v.w);
  // The negative values show that the 16-bit entries are sign-extended to 32 bits, and 32767 that
  // the top of the range survives.
  const int16_t front[3] = {-300, 2, 7}, back[3] = {5, -1, 32767};
  memcpy(bytes + 108, front, 6);
  memcpy(bytes + 126, back, 6);
  for (int side : {0, 1}) {
    v.w[kVarSide] = side;
    // The result is a pool buffer holding a pointer to a second pool buffer with the row. The
    // caller owns both, and the row's address must be fetched before the holder is released.
    void** holder = GetExternalData(3000, &v);
    auto* rows = static_cast<int32_t*>(*holder);
    const int16_t* want = side == 0 ? front : back;
    EXPECT_EQ(std::vector<int32_t>(rows, rows + 4), (std::vector<int32_t>{want[0], want[1], want[2], 0}));
    bufFree(rows);
    bufFree(holder);
  }
  EXPECT_DIES(GetExternalData(3001, &v), "assertion failure");
}

}  // namespace
