// The scan image set-up of the pipeline control thread: from the parsed ticket (the pipe
// tags) to the scan resolution, the scaling, the image pipe's scan attributes, the image
// set-up variables of the board's image tables, the TABLE_SELECTION for the client and the
// scanner's share. Pipeline control thread only.
#pragma once

#include "imageSetup.h"
#include "imgpipe.h"

#include <cstdint>

// Once at start: remembers the image-pipe descriptor, sets the small-memory work-arounds,
// loads the board's image tables and reads the product configuration. 0 (a refused table
// file is reported by the image set-up; the jobs are refused later).
int sighProductInit(int imagePipe);

// One scan: `tableSelection` is the payload slot of the TABLE_SELECTION job tag (present and
// empty), `colour` the job's colour request (1 colour), `analysis` receives the image-analysis
// record. kImageSetupOk, or kImageSetupRefused when the board's tables cannot set the scan up
// (the caller refuses the job).
int sighScanInit(scanAttr* attr, void** tableSelection, int colour, const uint32_t** analysis);
// During a job: reconfigures tier 0 to 5 when the analysis result (word 0 the automatic-colour
// result, word 4 the automatic-mode result) or the duplex side asks for it.
int sighSetupTier(int tier, const uint32_t* result, scanAttr* attr);
// After a calibration scan: tiers 0 and 1 set up again, the scaling fields kept; the tier-1
// words of the image set-up output.
const uint32_t* sighTier0And1(scanAttr* attr);
// 0 to 8: product configuration words and the tier-4 test (below); others stop in die.
int32_t sighGet(int number);
// The colour matrices from a 40-byte SC_RPT_COLOR_MATRIX payload (bytes 4 to 21 front, 22 to
// 39 back).
void setColorMatrix(const void* buffer);

constexpr uint32_t kTableSelectionBytes = 4528;
// Appends the ids' structures from `source` (an image set-up output) to the TABLE_SELECTION
// in *slot, making it when the slot is empty; at most 6 ids.
void tableSelectionAdd(void** slot, const pipeSetup* source, int count, const uint16_t* ids);

// The state of the last scan set up, for tests.
struct SighState {
  int productHandle;
  int colorScan;
  int scanColor;
  int32_t xScanDpi, yScanDpi;
  imageSetupVars vars;
  imageSetupVars tierVars[7];
  int duplexScanTier[6];
};
const SighState& sighState();
const pipeSetup& sighPipeSetup();
