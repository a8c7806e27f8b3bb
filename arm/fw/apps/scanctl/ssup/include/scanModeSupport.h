// The scan-mode support: the scanner's capabilities as the scanner driver reports them,
// answered by attribute number.
#pragma once

#include <cstdint>

constexpr uint32_t SSUP_SET_CONFIGURATION = 0x10;  // third word of CP_SET_CONFIGURATION
constexpr uint32_t SSUP_SUPPORTED_WIDTH = 0x11;    // pixels of the sensor line at 600 dpi
constexpr uint32_t SSUP_PRNU_SUPPORTED = 0x12;     // a calibration scan precedes each job
constexpr uint32_t SSUP_CALIBRATION_LINES = 0x13;  // for the image buffer operations
constexpr uint32_t SSUP_REINIT_ON_ADF_CLOSE = 0x23;
constexpr uint32_t SSUP_CCD_PPI = 0x49;  // the sensor resolution
constexpr uint32_t SSUP_JAM_FLUSH_RULE = 0x4C;
constexpr uint32_t DUPLEX_DATA_SEQUENCE = 0x1C;
constexpr uint32_t CALDATA_BUFFER = 0x4D;

// Fills the store from the driver's 1700-byte attribute record (scanner control, at start).
void ssupInit(const void* attributes);
// The value of an attribute number; a number that has no value stops in die.
int32_t ssupGet(uint32_t attribute);
