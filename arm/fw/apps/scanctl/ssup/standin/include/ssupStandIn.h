// The scan-mode support stand-in: a fixed table of the numbers the daemon reads so far (the
// values of a 600 dpi scanner with a 5340-pixel line); tests may change them.
#pragma once

#include "scanModeSupport.h"

void ssupStandInSet(uint32_t attribute, int32_t value);
void ssupStandInReset();
// ssupScanInit keeps its arguments and answers `result` (1 unless a test says otherwise).
SsupScanJob ssupStandInLastScan(int32_t* xdpi, int32_t* ydpi);
void ssupStandInSetScanInitResult(int result);
