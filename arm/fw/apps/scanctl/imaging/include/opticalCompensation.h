// Optical compensation: calibration captures, the dark-offset and gain tables, digital gains.
#pragma once

#include <cstdint>

// Once at start: the image-pipe descriptor for the mappings and the calibration lines per
// capture (scan-mode support value 0x13).
void initializeImageBufferOperations(int imagePipe, int32_t calibrationLines);
