// The image set-up: the board's image-table file, the lookups in it, the value mappers and
// the set-up of the image pipe's tiers from the image set-up variables of one scan.
//
// The table file is outside input: every offset, length and count in it is checked before use.
// A bad file is refused when it is loaded, a record the file lacks when it is looked up; each
// refusal prints one line "IS:   <file>: ..." and the set-up step that needed it returns
// kImageSetupRefused, so that the caller refuses the job and goes on serving. A set-up
// variable outside its mapper's range, and a value the board does not support, stop the
// daemon in `die` after their line.
#pragma once

#include "imgpipe.h"

#include <cstddef>
#include <cstdint>

// The image set-up variables of one scan (39 signed words, filled by the scan image set-up).
struct imageSetupVars {
  int32_t w[39];
};
enum ImageSetupVar {
  kVarScanType = 0,
  kVarScanMode = 1,
  kVarPhotoMode = 2,
  kVarColor = 3,
  kVarXImageQuality = 4,
  kVarYImageQuality = 5,
  kVarSharpness = 6,
  kVarBrightness = 7,
  kVarBgRemoval = 8,
  kVarTextGraphics = 9,
  kVarFileSize = 10,
  kVarSource = 11,
  kVarSendJobType = 12,
  kVarEmailFileType = 13,
  kVarNegativeImage = 14,
  kVarContrast = 15,
  kVarSaturation = 16,
  kVarColorTemp = 17,
  kVarColorSpace = 18,
  kVarBitDepth = 19,
  kVarSendBitDepth = 20,
  kVarOneTwoColorMode = 21,
  kVarOneTwoColorSelection = 22,
  kVarXOutputQuality = 23,
  kVarYOutputQuality = 24,
  kVarCompressionMode = 25,
  kVarTransferOt = 26,
  kVarFrontMatrix = 27,  // nine signed 16-bit values at byte 108
  kVarBackMatrix = 31,   // nine signed 16-bit values at byte 126
  kVarSide = 36,
  kVarTonerSave = 37,
  kVarBacking = 38,
};

// The image set-up output of the process.
struct pipeSetup {
  uint32_t scanner[5];         // 0: the scanner set-up record (command 100)
  uint8_t jpegCommand[40];     // 20: eJpegCommandStruct
  uint8_t jpegTables[1460];    // 60: eJpegTableStruct (inline form 31)
  uint32_t tier1[15];          // 1520: the colour matrix record (command 110)
  uint32_t tier4[5];           // 1580: the tier-4 output record (command 152)
  uint32_t imageAnalysis[27];  // 1600: the image-analysis record (command 136)
  uint32_t productConfig[8];   // 1708: command 139
};
static_assert(offsetof(pipeSetup, jpegCommand) == 20 && offsetof(pipeSetup, jpegTables) == 60);
static_assert(offsetof(pipeSetup, imageAnalysis) == 1600);

constexpr int kImageSetupOk = 0;
constexpr int kImageSetupRefused = -1;

// The boards.
constexpr int kBoardBrume = 0;
constexpr int kBoardOssel = 2;
const char* imageSetup_tableFilename_brume();
const char* imageSetup_tableFilename_ossel();

// First call only: chooses the board's functions (cpbsBoardId) and loads its table file
// ("/bin/imageTables_brume.dat" or "_ossel.dat"); later calls return at once. 1 when the tables are loaded, 0 when the
// file was refused (the set-up steps then refuse).
int imageSetupInit();
// Loads a table file for a board (0 or 2), replacing what was loaded; 1 or 0 as above.
int imageSetupLoadFile(int boardId, const char* path);
// Takes a table blob as it is (already unpacked), for tests and the fuzz target; 1 or 0.
int imageSetupLoadBlob(int boardId, const uint8_t* blob, uint32_t bytes, const char* name);
// Forgets the board and the tables (tests).
void imageSetupReset();

int imageSetupAll(int fd, scanAttr* attr, imageSetupVars* vars, pipeSetup* out);
int imageSetupScanner(int fd, scanAttr* attr, imageSetupVars* vars, pipeSetup* out);
int imageSetupTier(int tier, int fd, scanAttr* attr, imageSetupVars* vars, pipeSetup* out);
int imageSetupImageAnalysis(int fd, scanAttr* attr, imageSetupVars* vars, pipeSetup* out);
int imageSetupProductConfig(pipeSetup* out);
void imageSetupScannerInit();
const char* imageSetupVarsStr(const imageSetupVars* vars);

// Record lookup: copies record `index` of command `id` into `dest`, whose size must be the
// record size. 1, or 0 after its line when the blob lacks the command or the record.
int ReadDiskCommand(uint32_t id, uint32_t index, void* dest, uint32_t size);
// A copy of the table at `tableWord` in a buffer of its own (bufAlloc; the caller bufFrees
// it), null for 0. A table shorter than `minBytes`, or one that does not lie in the blob, is
// refused (null and *ok = 0, after its line).
void* ReadDiskTable(uint32_t tableWord, uint32_t minBytes, int* ok);

// A user table: its entries and their count, from bufAlloc, released with userTableFree.
struct UserTable {
  uint16_t* entries;
  uint32_t count;
};
UserTable* userTableGet_t1muxred_brume(const imageSetupVars* vars);
UserTable* userTableGet_t1muxgreen_brume(const imageSetupVars* vars);
UserTable* userTableGet_t1muxblue_brume(const imageSetupVars* vars);
UserTable* userTableGet_brightness_slider_brume(const imageSetupVars* vars);
UserTable* userTableGet_contrast_slider_brume(const imageSetupVars* vars);
UserTable* userTableGet_t1muxred_ossel(const imageSetupVars* vars);
UserTable* userTableGet_t1muxgreen_ossel(const imageSetupVars* vars);
UserTable* userTableGet_t1muxblue_ossel(const imageSetupVars* vars);
UserTable* userTableGet_brightness_slider_ossel(const imageSetupVars* vars);
UserTable* userTableGet_contrast_slider_ossel(const imageSetupVars* vars);
void userTableFree(UserTable* table);

// id 3000: one row of the colour matrix of the side in word 36, in a holder of its own.
void** GetExternalData(int id, const imageSetupVars* vars);

// Value mappers: each reads one set-up variable and returns a small number; a value outside
// its range stops in die.
int Get_job_type(const imageSetupVars* v);
int Get_mode(const imageSetupVars* v);
int Get_resolution(const imageSetupVars* v);
int Get_scan_mode_2(const imageSetupVars* v);
int Get_scan_source(const imageSetupVars* v);
int Get_send_bit_depth(const imageSetupVars* v);
int Get_file_size(const imageSetupVars* v);
int Get_mixed_mode(const imageSetupVars* v);
int Get_bg_removal(const imageSetupVars* v);
int Get_sharpness(const imageSetupVars* v);
int Get_brightness(const imageSetupVars* v);
int Get_contrast(const imageSetupVars* v);
int Get_backing(const imageSetupVars* v);
int Get_toner_save(const imageSetupVars* v);
int Get_side(const imageSetupVars* v);
int Get_transfer_ot(const imageSetupVars* v);
int Get_compression_mode(const imageSetupVars* v);
int Get_output_resolution(const imageSetupVars* v);
int Get_one_two_color(const imageSetupVars* v);
int Get_one_two_color_mode(const imageSetupVars* v);
int Get_saturation(const imageSetupVars* v);
int Get_color_temp(const imageSetupVars* v);
int Get_negative_image(const imageSetupVars* v);
int Get_auto_scan_mode(const imageSetupVars* v);
int Get_auto_bgr(const imageSetupVars* v);
int Get_auto_contrast(const imageSetupVars* v);
int Get_auto_brightness(const imageSetupVars* v);
int Get_acs(const imageSetupVars* v);
int Get_output_bit_depth(const imageSetupVars* v);
int Get_file_type(const imageSetupVars* v);
int Get_photo_mode(const imageSetupVars* v);
int Get_scan_mode(const imageSetupVars* v);

// A variable map: the mapped values by mapper result, -1 for a value the board does not support.
struct VarMap {
  const int32_t* values;
  int count;
};
int MapVariable(int value, const VarMap& map);

#define IMAGE_SETUP_MAPS(board)                                                                 \
  extern const VarMap varMap_acs_##board, varMap_bg_removal_##board, varMap_brightness_##board, \
      varMap_contrast_##board, varMap_file_size_##board, varMap_file_type_##board,              \
      varMap_job_type_##board, varMap_mixed_mode_##board, varMap_mode_##board,                  \
      varMap_output_bit_depth_##board, varMap_output_resolution_##board,                        \
      varMap_resolution_##board, varMap_scan_mode_2_##board, varMap_scan_source_##board,        \
      varMap_send_bit_depth_##board, varMap_sharpness_##board
IMAGE_SETUP_MAPS(brume);
IMAGE_SETUP_MAPS(ossel);

// The mapped dimensions of one scan and the record indexes the set-up steps use.
struct SetupDims {
  int J, M, R, S, C, B, F, X, G, H, L, K;
};
SetupDims imageSetupDims(const imageSetupVars* v);
int imageSetupFullIndex(const SetupDims& d);  // ((((F*3+J)*2+M)*3+R)*4+S)*2+B
// The record index of command `id` on a board (the tone-map record with S' = S).
int imageSetupIndex(uint32_t id, int boardId, const SetupDims& d);

// The sharpness and tone-map steps on a record already read (tests call them alone).
void imageSetupSharpness(uint8_t* record, int sharpness);
// Blend of a tone-map entry with another record's: 0.4 a + 0.6 b, rounded, at most 255.
uint8_t imageSetupBlend(uint8_t a, uint8_t b);

// Board function sets (all, tiers 0 to 4 and S, product configuration, image analysis,
// scanner); each returns kImageSetupOk or kImageSetupRefused.
#define IMAGE_SETUP_BOARD(board)                                                              \
  int imageSetup_All_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o);           \
  int imageSetup_Tier0_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o);         \
  int imageSetup_Tier1_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o);         \
  int imageSetup_Tier2_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o);         \
  int imageSetup_Tier3_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o);         \
  int imageSetup_Tier4_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o);         \
  int imageSetup_TierS_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o);         \
  int imageSetup_ProductConfig_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o); \
  int imageSetup_ImageAnalysis_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o); \
  int imageSetup_Scanner_##board(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o)
IMAGE_SETUP_BOARD(brume);
IMAGE_SETUP_BOARD(ossel);
