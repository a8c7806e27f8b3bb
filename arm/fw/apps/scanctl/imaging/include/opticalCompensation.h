// Optical compensation: calibration captures, the dark-offset and gain tables, digital gains.
// The T1 statistics are in t1Statistics.h.
#pragma once

#include "t1Statistics.h"

#include <cstdint>

// Once at start: the image-pipe descriptor for the mappings and the calibration lines per
// capture (scan-mode support value 0x13).
void initializeImageBufferOperations(int imagePipe, int32_t calibrationLines);
int imageBufferDevice();  // -1 before the call
int32_t imageBufferCalibrationLines();

// What a calibration capture is, as createPRNUTable reads it. A capture holds the lines one
// after another; a line has inputWidth / avgDivisor + calRowPad columns of 4 bytes, whose
// bytes 0 and 2 are the column's two samples.
struct CalAttributes {
  uint16_t inputWidth;
  uint16_t imageWidth;
  uint32_t avgDivisor;   // 1 or 2
  uint32_t colour;       // 0: red only
  uint32_t mirror;       // 1, 2 mirror the offsets; 2 and above fill the back table backwards
  const uint8_t* pRed1;  // dark captures
  const uint8_t* pGreen1;
  const uint8_t* pBlue1;
  const uint8_t* pRed2;  // white captures
  const uint8_t* pGreen2;
  const uint8_t* pBlue2;
  uint32_t calRowPad;
  uint32_t prnuTableBytes;
  uint32_t* frontTable;
  uint32_t* backTable;
};

// One column of a non-uniformity table: gain g = PRNU - 1024 (13 bits), offset o the 8-bit
// code of the dark offset (0, or 256 + 2 x offset for -127 to -1).
//   word 0: red g from bit 0, red o from 13, green g's low 11 bits from 21;
//   word 1: green g >> 11 from 0, green o from 2, blue g from 10, blue o from 23.
struct NonUniformityEntry {
  uint32_t word[2];
};
static_assert(sizeof(NonUniformityEntry) == 8);

// The largest gain field that fits below the offset field.
constexpr uint32_t kMaxNonUniformityGain = 0x1FFF;
// Result word of a table run.
constexpr uint32_t kPrnuTableDone = 7;
// Where a write-file run puts the per-column levels.
constexpr char kDsnuPrnuFile[] = "/tmp/mnt/dsnuprnu.txt";

// Maps the captures and tables at the image pipe's offsets, builds the tables, unmaps.
// 1 when every entry was in range, else 0 (also for a line count the averaging cannot use).
uint32_t createNonUniformityTable(uint16_t inputWidth, uint16_t imageWidth, uint32_t avgDivisor, uint32_t colour,
                                  uint32_t mirror, uint32_t calRowPad, uint32_t red1, uint32_t red2, uint32_t green1,
                                  uint32_t green2, uint32_t blue1, uint32_t blue2, uint32_t tableBytes,
                                  uint32_t frontTable, uint32_t backTable, int32_t frontPx, int32_t backPx,
                                  uint32_t* result, int writeFile);
// The daemon's form: the geometry from the scan attributes, the places from their PRNU data
// (CpPrnuData of imgpipe.h).
struct scanAttr;
uint32_t createNonUniformityTable(const scanAttr* attr, int32_t offsetFront, int32_t offsetBack, uint32_t* tableState,
                                  int writeFile);
uint32_t createPRNUTable(const CalAttributes* attr, int32_t lines, int32_t frontPx, int32_t backPx, int writeFile,
                         uint32_t* result);

// The image pipe's matrix record: two leading words (word 0 the override flag, word 1 bit 0
// packmode), three rows of three coefficients and an offset, one byte per row.
struct ColourMatrix {
  uint32_t lead[2];
  int32_t row[3][4];
  uint8_t rowByte[3];
  uint8_t pad;
};
static_assert(sizeof(ColourMatrix) == 60);
constexpr int32_t kMatrixLimit = 32767;

// Digital gain of feeder scans. The level arrays hold count + 1 words; word 1 is the black
// level; `target` holds the red, green and blue targets.
void prepareDigitalGainBuffer(const ColourMatrix* matrix, uint32_t offset, uint32_t colour, uint32_t count,
                              uint32_t greenOffset, uint32_t blueOffset, uint32_t targetOffset);
void saveDigitalGainData(const ColourMatrix* matrix, const uint32_t* red, const uint32_t* green, const uint32_t* blue,
                         const uint32_t* target, uint32_t colour, uint32_t count);
// A new matrix (buffer pool; the caller frees it): the kept one scaled by the gains at the
// position. Without data kept, the kept matrix as it is (zero before any).
void* calculateDigitalGain(uint32_t position);
void calcDigitalGain(ColourMatrix* result, const uint32_t* red, const uint32_t* green, const uint32_t* blue,
                     const uint32_t* target, uint32_t colour, uint32_t count, uint32_t position);
void multiplyMatrix(const ColourMatrix* source, ColourMatrix* result, double red, double green, double blue);
void releaseDigitalGainBuffer();
// The daemon's call for a feeder job: the image pipe reports no gain data, so nothing is
// mapped and calculateDigitalGain gives the kept matrix.
void prepareDigitalGainBuffer();
