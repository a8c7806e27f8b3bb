// The value mappers, the boards' variable maps and the record indexes.
#include "imageSetup.h"
#include "threadSupport.h"

#include <cstdio>

namespace {

// word is not checked here, so it must be an ImageSetupVar below 39.
int32_t var(const imageSetupVars* v, int word) {
  if (v == nullptr) die(__FILE__, __LINE__);
  return v->w[word];
}

// The variable itself when it lies in [lo, hi]; any other value stops.
#define IN_RANGE(v, word, lo, hi)                                                  \
  [&] {                                                                            \
    int32_t x = var(v, word);                                                      \
    if (x < (lo) || x > (hi)) {                                                    \
      printf("IS:   set-up variable %d = %d outside %d to %d\n", word, x, lo, hi); \
      die(__FILE__, __LINE__);                                                     \
    }                                                                              \
    return int(x);                                                                 \
  }()

// 0xFE and 0xFF (automatic) give `automatic`, else the value in [0, 8].
int autoOr(const imageSetupVars* v, int word, int automatic) {
  // The automatic codes lie outside 0 to 8, so they must be caught before the range check, which
  // would stop on them.
  int32_t x = var(v, word);
  if (x == 0xFE || x == 0xFF) return automatic;
  return IN_RANGE(v, word, 0, 8);
}

// Being noreturn lets the switches below end in a default without a return value.
[[noreturn]] void badValue(int word, int32_t x) {
  printf("IS:   set-up variable %d = %d not supported\n", word, x);
  die(__FILE__, __LINE__);
}

}  // namespace

// Scan type 5 (bounding box) is the bounding-box job of the image pipe; the job-type map
// knows job types 0 to 2, so it is set up as a copy (job type 0), as the raw captures are.
int Get_job_type(const imageSetupVars* v) {
  switch (int32_t t = var(v, kVarScanType)) {
    case 0:
    case 2:
    case 4:
    case 5:
      return 0;
    case 1:
      // Only 2 is told apart; any other send job type, even an unknown one, counts as 1.
      return var(v, kVarSendJobType) == 2 ? 2 : 1;
    default:
      badValue(kVarScanType, t);
  }
}

// The board map then swaps the two values: variable 0 becomes M = 1 and variable 1 becomes M = 0.
int Get_mode(const imageSetupVars* v) { return IN_RANGE(v, kVarColor, 0, 1); }

// The pair is mapped as a whole, so two values that are each valid, but in a combination not
// listed, cannot slip through. The results are indexes into kResolution, not the final R.
int Get_resolution(const imageSetupVars* v) {
  int32_t x = var(v, kVarXImageQuality), y = var(v, kVarYImageQuality);
  if (x == 600 && y == 600) return 0;
  if (x == 300 && y == 300) return 1;
  if (x == 600 && y == 300) return 2;
  if (x == 300 && y == 600) return 3;
  printf("IS:   image quality %d x %d not supported\n", x, y);
  die(__FILE__, __LINE__);
}

int Get_scan_mode_2(const imageSetupVars* v) {
  switch (int32_t m = var(v, kVarScanMode)) {
    case 0:
      return 0;
    case 1:
      // Photo mode splits scan mode 1 in two: photo mode 0 gives 1, photo mode 1 gives 3. It is
      // not looked at, or range-checked, for the other scan modes.
      return 1 + 2 * IN_RANGE(v, kVarPhotoMode, 0, 1);
    case 2:
    // Automatic scan mode is set up like scan mode 2 here, whereas Get_scan_mode returns 0 for it;
    // Get_auto_scan_mode tells the two apart.
    case 0xFF:
      return 2;
    default:
      badValue(kVarScanMode, m);
  }
}

int Get_scan_source(const imageSetupVars* v) { return IN_RANGE(v, kVarSource, 0, 1); }
int Get_send_bit_depth(const imageSetupVars* v) { return IN_RANGE(v, kVarSendBitDepth, 0, 1); }
int Get_file_size(const imageSetupVars* v) { return IN_RANGE(v, kVarFileSize, 0, 2); }
int Get_mixed_mode(const imageSetupVars* v) { return IN_RANGE(v, kVarTextGraphics, 0, 8); }
// Automatic background removal stands for level 2, while brightness and contrast take 4, the
// middle of their 0 to 8 range.
int Get_bg_removal(const imageSetupVars* v) { return autoOr(v, kVarBgRemoval, 2); }
int Get_sharpness(const imageSetupVars* v) { return IN_RANGE(v, kVarSharpness, 0, 4); }
int Get_brightness(const imageSetupVars* v) { return autoOr(v, kVarBrightness, 4); }
int Get_contrast(const imageSetupVars* v) { return autoOr(v, kVarContrast, 4); }
int Get_backing(const imageSetupVars* v) { return var(v, kVarBacking) != 0 ? 1 : 0; }
int Get_toner_save(const imageSetupVars* v) { return IN_RANGE(v, kVarTonerSave, 0, 1); }
int Get_side(const imageSetupVars* v) { return IN_RANGE(v, kVarSide, 0, 1); }
// Any value other than 1 counts as 0; nothing is refused here.
int Get_transfer_ot(const imageSetupVars* v) { return var(v, kVarTransferOt) == 1 ? 1 : 0; }
int Get_compression_mode(const imageSetupVars* v) { return IN_RANGE(v, kVarCompressionMode, 0, 2); }

int Get_output_resolution(const imageSetupVars* v) {
  int32_t x = var(v, kVarXOutputQuality), y = var(v, kVarYOutputQuality);
  static const int32_t dpi[] = {600, 400, 300, 200, 150, 75};
  // Unequal directions never enter the loop and end in the refusal below. The position in the list
  // is the result, so 300 x 300 gives 2 and the order of dpi must match kOutputResolution.
  for (int i = 0; x == y && i < 6; i++)
    if (x == dpi[i]) return i;
  printf("IS:   output quality %d x %d not supported\n", x, y);
  die(__FILE__, __LINE__);
}

int Get_one_two_color(const imageSetupVars* v) { return IN_RANGE(v, kVarOneTwoColorSelection, 0, 17); }
int Get_one_two_color_mode(const imageSetupVars* v) { return IN_RANGE(v, kVarOneTwoColorMode, 0, 2); }
int Get_saturation(const imageSetupVars* v) { return IN_RANGE(v, kVarSaturation, 0, 8); }
int Get_color_temp(const imageSetupVars* v) { return IN_RANGE(v, kVarColorTemp, 0, 8); }
int Get_negative_image(const imageSetupVars* v) { return var(v, kVarNegativeImage) != 0 ? 1 : 0; }
int Get_auto_scan_mode(const imageSetupVars* v) { return var(v, kVarScanMode) == 0xFF ? 1 : 0; }
// Tells automatic from a fixed level, which Get_bg_removal cannot: it returns 2 for both. The next
// two functions do the same for contrast and brightness. None of them checks the range, so 9 gives
// 0.
int Get_auto_bgr(const imageSetupVars* v) {
  int32_t x = var(v, kVarBgRemoval);
  return x == 0xFE || x == 0xFF ? 1 : 0;
}
int Get_auto_contrast(const imageSetupVars* v) {
  int32_t x = var(v, kVarContrast);
  return x == 0xFE || x == 0xFF ? 1 : 0;
}
int Get_auto_brightness(const imageSetupVars* v) {
  int32_t x = var(v, kVarBrightness);
  return x == 0xFE || x == 0xFF ? 1 : 0;
}
int Get_acs(const imageSetupVars* v) { return var(v, kVarColorSpace) == 0xFF ? 1 : 0; }
// Reverses the order: variable 3 gives 0 and variable 0 gives 3. Those are the only two results
// kOutputBitDepth supports; variables 1 and 2 pass here but stop in MapVariable.
int Get_output_bit_depth(const imageSetupVars* v) { return 3 - IN_RANGE(v, kVarBitDepth, 0, 3); }
int Get_file_type(const imageSetupVars* v) { return IN_RANGE(v, kVarEmailFileType, 0, 4); }
int Get_photo_mode(const imageSetupVars* v) { return IN_RANGE(v, kVarPhotoMode, 0, 1); }
int Get_scan_mode(const imageSetupVars* v) {
  if (var(v, kVarScanMode) == 0xFF) return 0;
  return IN_RANGE(v, kVarScanMode, 0, 2);
}

int MapVariable(int value, const VarMap& map) {
  // A value beyond the map and an entry of -1 are treated alike, so -1 can never serve as a real
  // mapped value.
  int32_t mapped = value >= 0 && value < map.count ? map.values[value] : -1;
  if (mapped == -1) {
    printf("IS:  (mval, varMap) = (%d, %8p), mval not supported in varMap", value,
           static_cast<const void*>(map.values));
    printf("\n");
    die(__FILE__, __LINE__);
  }
  return mapped;
}

namespace {

const int32_t kAcs[] = {1, 0};
const int32_t kNine[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
const int32_t kFileSize[] = {0, 1, 2};
// File type 0 passes Get_file_type but has no mapping, so it stops in MapVariable.
const int32_t kFileType[] = {-1, 0, 2, 1, 3};
const int32_t kJobType[] = {0, 1, 2, -1};
// Get_mixed_mode lets 0 to 8 through, but 5 to 8 stop in MapVariable. That keeps X at 4 or less,
// which the factor 5 for command 123 relies on.
const int32_t kMixedMode[] = {0, 1, 2, 3, 4, -1, -1, -1, -1};
const int32_t kMode[] = {1, 0};
const int32_t kOutputBitDepth[] = {0, -1, -1, 1};
const int32_t kOutputResolution[] = {0, 1, 2, 3, 4, 5};
// 300 x 600 (a scan mode that halves x) is set up with the records of 600 x 300, the other
// resolution with one direction halved.
const int32_t kResolution[] = {0, 2, 1, 1};
// Swaps 1 and 2: scan mode 1 without photo gives S = 2, scan mode 2 or automatic gives S = 1, and
// scan mode 1 with photo gives S = 3.
const int32_t kScanMode2[] = {0, 2, 1, 3};
const int32_t kTwo[] = {0, 1};
const int32_t kSharpness[] = {0, 1, 2, 3, 4};

}  // namespace

// The count comes from sizeof, so values must be the array itself, not a pointer. A const at
// namespace scope is private to its file by default; the extern declarations in imageSetup.h are
// what make these maps visible elsewhere.
#define MAP(name, values) const VarMap name = {values, int(sizeof(values) / sizeof(values[0]))}
#define BOARD_MAPS(board)                                   \
  MAP(varMap_acs_##board, kAcs);                            \
  MAP(varMap_bg_removal_##board, kNine);                    \
  MAP(varMap_brightness_##board, kNine);                    \
  MAP(varMap_contrast_##board, kNine);                      \
  MAP(varMap_file_size_##board, kFileSize);                 \
  MAP(varMap_file_type_##board, kFileType);                 \
  MAP(varMap_job_type_##board, kJobType);                   \
  MAP(varMap_mixed_mode_##board, kMixedMode);               \
  MAP(varMap_mode_##board, kMode);                          \
  MAP(varMap_output_bit_depth_##board, kOutputBitDepth);    \
  MAP(varMap_output_resolution_##board, kOutputResolution); \
  MAP(varMap_resolution_##board, kResolution);              \
  MAP(varMap_scan_mode_2_##board, kScanMode2);              \
  MAP(varMap_scan_source_##board, kTwo);                    \
  MAP(varMap_send_bit_depth_##board, kTwo);                 \
  MAP(varMap_sharpness_##board, kSharpness)
// Both boards' maps point to the same arrays, so editing an array changes both. Giving one board
// its own values also means making imageSetupDims choose by board, as it reads only the brume
// maps.
BOARD_MAPS(brume);
BOARD_MAPS(ossel);

// The maps bound the results: J, R and F stay below 3, M, C and B below 2, S below 4, X and H
// below 5, and G, L and K below 9. The index formulas use these limits as factors, so a map with a
// larger value needs new factors as well. An unsupported variable stops the daemon here, before
// any index exists.
SetupDims imageSetupDims(const imageSetupVars* v) {
  // Both boards hold the same maps.
  SetupDims d;
  d.J = MapVariable(Get_job_type(v), varMap_job_type_brume);
  d.M = MapVariable(Get_mode(v), varMap_mode_brume);
  d.R = MapVariable(Get_resolution(v), varMap_resolution_brume);
  d.S = MapVariable(Get_scan_mode_2(v), varMap_scan_mode_2_brume);
  d.C = MapVariable(Get_scan_source(v), varMap_scan_source_brume);
  d.B = MapVariable(Get_send_bit_depth(v), varMap_send_bit_depth_brume);
  d.F = MapVariable(Get_file_size(v), varMap_file_size_brume);
  d.X = MapVariable(Get_mixed_mode(v), varMap_mixed_mode_brume);
  d.G = MapVariable(Get_bg_removal(v), varMap_bg_removal_brume);
  d.H = MapVariable(Get_sharpness(v), varMap_sharpness_brume);
  d.L = MapVariable(Get_brightness(v), varMap_brightness_brume);
  d.K = MapVariable(Get_contrast(v), varMap_contrast_brume);
  return d;
}

// A mixed-radix number in which each factor is the number of values of the dimension added next,
// so no two combinations share an index. F=1, J=0, M=1, R=2, S=3, B=1 runs 3, 7, 23, 95, 191. The
// largest index is 431, for 432 records.
int imageSetupFullIndex(const SetupDims& d) { return ((((d.F * 3 + d.J) * 2 + d.M) * 3 + d.R) * 4 + d.S) * 2 + d.B; }

int imageSetupIndex(uint32_t id, int boardId, const SetupDims& d) {
  // Runs from 0 to 71: J=2, R=2, S=3, C=1 gives 8, then 35, then 71.
  int jrsc = ((d.J * 3 + d.R) * 4 + d.S) * 2 + d.C;
  switch (id) {
    case 109:
      // G is the outermost dimension: G=2, J=1, S=3 gives (6 + 1) * 4 + 3 = 31, and the largest
      // index is 107.
      return (d.G * 3 + d.J) * 4 + d.S;
    case 110:
    case 124:
      return d.M;
    case 113:
      return ((d.M * 3 + d.R) * 4 + d.S) * 2 + d.C;
    case 115:
    case 119:
    case 120:
    case 121:
    case 122:
      return imageSetupFullIndex(d);
    case 117:
    case 136:
      return jrsc;
    case 141:
      // The ossel board takes record 0 whatever the job type; brume has one record per J.
      return boardId == kBoardOssel ? 0 : d.J;
    case 123:
      return (((d.J * 5 + d.X) * 2 + d.M) * 4 + d.S) * 2 + d.B;
    case 125:
      return (d.J * 2 + d.M) * 4 + d.S;
    case 126:
      return d.R;
    case 152:
    case 132:
    case 133:
      return d.J * 2 + d.M;
    case 128:
    case 129:
      return (d.F * 3 + d.J) * 2 + d.M;
    case 1000:
      // The boards differ in layout: ossel also splits by M, giving indexes 0 to 3, while brume
      // uses 0 and 1.
      return boardId == kBoardOssel ? d.M * 2 + d.C : d.C;
    case 1001:
    case 1002:
      return d.C;
    case 1003:
      return d.L;
    case 1004:
      return d.K;
    default:
      // An id without a case gets record 0 silently, so a new command whose records depend on the
      // scan needs its own case. An index too large for the file is caught later, when
      // ReadDiskCommand compares it with the record count.
      return 0;
  }
}
