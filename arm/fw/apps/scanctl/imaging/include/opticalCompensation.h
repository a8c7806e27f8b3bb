// Optical compensation: calibration captures, the dark-offset and gain tables, digital gains.
#pragma once

#include <cstdint>

// Once at start: the image-pipe descriptor for the mappings and the calibration lines per
// capture (scan-mode support value 0x13).
void initializeImageBufferOperations(int imagePipe, int32_t calibrationLines);

struct scanAttr;

// T1 statistics. A result is a buffer-pool record: word 0 the list link, 1 the automatic
// colour decision (1 colour), 2 background removal, 3 brightness and contrast, 4 contrast,
// 5 the neat-fax threshold. The caller owns and frees it.
void setupT1StatsAnalysis(const uint32_t* analysis, int colorScan, uint32_t acsSupportsBinary, uint32_t scanMode);
void* analyzeT1Stats(uint32_t statistics);
void* getT1StatsResults();  // a copy of the latest result
void toggleT1StatsMediaSide();

// Digital gain of feeder scans after a calibration: the command matrix of a gain event (a
// buffer-pool record, word 0 the list link; the caller frees it) and its buffer.
void prepareDigitalGainBuffer();
void* calculateDigitalGain(uint32_t argument);
void releaseDigitalGainBuffer();

// The non-uniformity table of a calibration scan (0: none); *tableState its companion word.
uint32_t createNonUniformityTable(const scanAttr* attr, int32_t offsetFront, int32_t offsetBack, uint32_t* tableState,
                                  int prnuJob);
