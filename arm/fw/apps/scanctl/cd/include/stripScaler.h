// The strip scaler: reduces a page that arrives in strips with a five-line smoothing filter in
// 16.16 fixed point, keeps the reduced page and hands it out again in strips of 64 lines.
// Both objects are records of operation pointers and state from the buffer pool.
#pragma once

#include <cstdint>

struct maScaleFilter;
using ScaleFilterScale = uint32_t (*)(maScaleFilter* f, uint8_t* out, uint32_t outLines, const uint8_t* in, uint8_t* work);
using ScaleFilterDestroy = void (*)(maScaleFilter* f);

struct maScaleFilter {
  ScaleFilterScale scale;  // returns the input lines consumed
  ScaleFilterDestroy destroy;
  uint32_t step_x;  // 16.16: input bytes per output byte
  uint32_t step_y;  // 16.16: input lines per output line
  uint32_t scaledWidth;
  uint32_t inputPitch;
};

// A new filter, or null when the pool has no room.
maScaleFilter* newScaleFilter(uint32_t step_x, uint32_t step_y, uint32_t scaledWidth, uint32_t inputPitch);

constexpr uint32_t kScalerStripLines = 64;
constexpr uint32_t kScalerAssemblyLines = 96;
constexpr uint32_t kScalerSaveLines = 32;

struct StripScaler;
using ScalerJobSetup = uint32_t (*)(StripScaler* s, uint32_t requestedBytesPerLine, uint32_t requestedLines,
                                    uint32_t inputBytesPerLine, uint32_t inputLines, uint32_t inputStride,
                                    uint32_t* width, uint32_t* bytesPerLine, uint32_t* lines, uint32_t* stripHeight);
using ScalerScale = int (*)(StripScaler* s, const uint8_t* input, uint32_t lines, uint8_t* destination, int last);
using ScalerCleanup = void (*)(StripScaler* s);
using ScalerDestroy = void (*)(StripScaler* s);

struct StripScaler {
  // Returns the bytes of one output strip (pitch times 64), 0 for an invalid request.
  ScalerJobSetup jobSetup;
  // Returns 1 when a strip was written to the destination. A last call hands out at most one
  // strip of 64 lines too: while linesScaled stays non-zero after it, more reduced lines wait
  // and the next call (no input, last) hands out the next strip.
  ScalerScale scale;
  ScalerCleanup cleanup;  // drops the filter
  ScalerDestroy destroy;
  uint32_t linesScaled;
  uint32_t linesHandedOut;
  uint32_t scaledDataOffset;
  uint32_t scaledWidth;
  uint32_t scaledImageBytesPerLine;
  uint32_t reducedLines;
  uint32_t carriedLines;
  uint32_t inputStride;
  uint32_t inputBytesPerLine;
  uint32_t step_y;
  uint32_t acpBufferBytes;
  uint8_t* internal;
  uint8_t* work;
  uint8_t* assembly;
  uint8_t* save;
  maScaleFilter* filter;
  uint32_t lineBytes;      // bytes of an assembly or save line
  uint32_t workLineBytes;  // bytes of a work line: the widest scaled line
};

// A scaler for input lines of up to inputWidth three-byte pixels and a reduced page of
// scaledLines lines of scaledBytesPerLine bytes.
StripScaler* newStripScaler(uint32_t inputWidth, uint32_t scaledLines, uint32_t scaledBytesPerLine);

// The reduction jobSetup sets up for a request (16.16 steps, scaled width, line pitch, reduced
// lines), or the request's first value it refuses.
enum class ScalerRefusal { none,
                           requestedBytesPerLine,
                           divisorX,
                           stepX,
                           requestedLines,
                           divisorY,
                           stepY };
struct ScalerReduction {
  ScalerRefusal refusal;
  uint32_t step_x, step_y, scaledWidth, pitch, lines;
};
ScalerReduction scalerReduction(uint32_t requestedBytesPerLine, uint32_t requestedLines, uint32_t inputBytesPerLine,
                                uint32_t inputLines);
