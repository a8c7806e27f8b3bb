// The optical compensation stand-in remembers what start-up gave it and answers the statistics
// and calibration calls with fixed results: T1 results {colour 1, background 0, brightness
// 0x80, contrast 0x80, threshold 0x80}, an empty command matrix, a flat non-uniformity table.
#pragma once

#include "opticalCompensation.h"

int imageBufferStandInHandle();  // -1 before the call
int32_t imageBufferStandInLines();
// Times each call was made since start, for tests.
struct ImagingStandInCalls {
  int analyze, copies, toggles, setups, gains, prepares, releases, tables;
};
ImagingStandInCalls imagingStandInCalls();
