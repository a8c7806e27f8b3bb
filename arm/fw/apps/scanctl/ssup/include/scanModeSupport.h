// The scan-mode support: the scanner's capabilities as the scanner driver reports them,
// answered by attribute number.
#pragma once

#include <cstdint>

constexpr uint32_t SSUP_MODE_INDEX = 0x00;  // the selected mode
constexpr uint32_t SSUP_MODE_LINE_PARAM = 0x01;
constexpr uint32_t SSUP_MODE_FPGA_PARAM = 0x02;
constexpr uint32_t SSUP_MODE_XDPI = 0x03;
constexpr uint32_t SSUP_MODE_YDPI = 0x04;
constexpr uint32_t SSUP_SET_CONFIGURATION = 0x10;  // third word of CP_SET_CONFIGURATION
constexpr uint32_t SSUP_SUPPORTED_WIDTH = 0x11;    // pixels of the sensor line at 600 dpi
constexpr uint32_t SSUP_PRNU_SUPPORTED = 0x12;     // a calibration scan precedes each job
constexpr uint32_t SSUP_CALIBRATION_LINES = 0x13;  // for the image buffer operations
constexpr uint32_t SSUP_MONO_MODES = 0x21;
constexpr uint32_t SSUP_COLOR_MODES = 0x22;
constexpr uint32_t SSUP_REINIT_ON_ADF_CLOSE = 0x23;
constexpr uint32_t SSUP_INPUT_TIER = 0x35;
constexpr uint32_t SSUP_CCD_PPI = 0x49;          // the sensor resolution
constexpr uint32_t SSUP_COLOR_MATRIX_ID = 0x4B;  // device value id of the colour matrix, < 0: none
constexpr uint32_t SSUP_JAM_FLUSH_RULE = 0x4C;
constexpr uint32_t SSUP_CALIBRATE_ID = 0x4E;  // device value id that starts a calibration
constexpr uint32_t SSUP_LAST = 0x55;
constexpr uint32_t DUPLEX_DATA_SEQUENCE = 0x1C;
constexpr uint32_t CALDATA_BUFFER = 0x4D;

// What the image set-up hands the mode choice for one scan.
struct SsupScanJob {
  int32_t color;       // 1 colour
  int32_t source;      // 1 the document feeder, else the flatbed
  int32_t speed;       // the requested images per minute (pipe tag eScannerSpeed)
  int32_t forceColor;  // 1 when the image set-up scans in colour whatever the job asks
};

// Fills the store from the driver's 1700-byte attribute record (scanner control, at start);
// may be called again.
void ssupInit(const void* attributes);
// Selects the fitting mode whose speed is nearest the job's (of equal distances the lowest
// index): 1 when one was selected, 0 when none fits (then no mode is selected).
int ssupScanInit(SsupScanJob job, int32_t xdpi, int32_t ydpi);
// The value of an attribute number; a number that has no value stops in die.
int32_t ssupGet(uint32_t attribute);
