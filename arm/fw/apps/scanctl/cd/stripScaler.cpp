// The strip scaler and its five-line reduce filter.
#include "stripScaler.h"

#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Strips are joined behind the input lines carried over from the previous call, reduced by the
// filter into an internal page buffer, and copied from there in chunks of up to 64 lines. jobSetup
// checks the request through scalerReduction and creates the filter, without which scale stops.
// Carrying lines over lets the five-line window span two strips, so the result has no seam at a
// strip border. The line counts and the write offset run through the whole page and go back to
// zero only when a last call has handed out everything.
constexpr uint32_t kWindow = 5;
constexpr uint32_t kUnit = 65536;

uint32_t filterScale(maScaleFilter* f, uint8_t* out, uint32_t outLines, const uint8_t* in, uint8_t* work) {
  const uint8_t* window[kWindow];
  for (uint32_t j = 0; j < kWindow; j++) window[j] = work + j * f->scaledWidth;
  uint32_t y = 0;
  // Starting five lines above the top makes the first shift 5, so the first pass loads all five
  // window lines.
  int32_t previousTop = -int32_t(kWindow);
  for (uint32_t r = 0; r < outLines; r++) {
    const int32_t top = int32_t(y >> 16);
    const int32_t shift = top - previousTop;
    uint32_t fresh = 0;
    if (shift < int32_t(kWindow)) {
      const uint8_t* old[kWindow];
      memcpy(old, window, sizeof old);
      // Lines still inside the window are reused by rotating the pointers. With a shift of 2, old
      // slots 2, 3 and 4 become 0, 1 and 2, and only slots 3 and 4 are loaded anew.
      for (uint32_t j = 0; j < kWindow; j++) window[j] = old[(uint32_t(shift) + j) % kWindow];
      fresh = kWindow - uint32_t(shift);
    }
    for (uint32_t j = fresh; j < kWindow; j++) {
      const uint8_t* line = in + (uint32_t(top) + j) * f->inputPitch;
      // At a step of exactly 1.0 the window points straight into the input and the work lines stay
      // unused.
      if (f->step_x == kUnit) {
        window[j] = line;
        continue;
      }
      auto* w = const_cast<uint8_t*>(window[j]);
      uint32_t sx = 0;
      // Takes the nearest sample, starting at byte 2. scalerReduction takes 4 bytes off the line
      // width, which keeps the highest index inside the line.
      for (uint32_t x = 0; x < f->scaledWidth; x++, sx += f->step_x) w[x] = line[2 + (sx >> 16)];
    }
    uint8_t* o = out + r * f->scaledWidth;
    // The weights 1, 2, 2, 2, 1 add up to 8, so the shift by 3 divides by their sum and the result
    // fits a byte.
    for (uint32_t x = 0; x < f->scaledWidth; x++)
      o[x] = uint8_t((window[0][x] + 2 * window[1][x] + 2 * window[2][x] + 2 * window[3][x] + window[4][x]) >> 3);
    y += f->step_y;
    previousTop = top;
  }
  // The whole input lines passed over; scale() carries the rest into the next strip.
  return y >> 16;
}

void filterDestroy(maScaleFilter* f) { bufFree(f); }

void clearCells(uint32_t* width, uint32_t* bytesPerLine, uint32_t* lines, uint32_t* stripHeight) {
  *width = *bytesPerLine = *lines = *stripHeight = 0;
}

void cleanup(StripScaler* s) {
  if (s->filter != nullptr) s->filter->destroy(s->filter);
  s->filter = nullptr;
}

uint32_t jobSetup(StripScaler* s, uint32_t requestedBytesPerLine, uint32_t requestedLines, uint32_t inputBytesPerLine,
                  uint32_t inputLines, uint32_t inputStride, uint32_t* width, uint32_t* bytesPerLine, uint32_t* lines,
                  uint32_t* stripHeight) {
  // Cleared first, so that a refused request leaves zeros in the caller's cells.
  clearCells(width, bytesPerLine, lines, stripHeight);
  s->scaledImageBytesPerLine = 0;
  s->inputBytesPerLine = inputBytesPerLine;
  s->inputStride = inputStride;
  const ScalerReduction r = scalerReduction(requestedBytesPerLine, requestedLines, inputBytesPerLine, inputLines);
  switch (r.refusal) {
    case ScalerRefusal::none: break;
    case ScalerRefusal::requestedBytesPerLine:
      printf("SS, jobSetup():  invalid requestedImageBytesPerLine\n");
      return 0;
    case ScalerRefusal::divisorX: {
      const float rx = float(requestedBytesPerLine) / 6.0f;
      printf("SS: jobSetup: invalid scaleDivisorX, (%d, %f) = (inputImageBytesPerLine, requestedImageBytesPerLine)\n",
             int(inputBytesPerLine), double(rx));
      return 0;
    }
    case ScalerRefusal::stepX:
      printf("SS: jobSetup: invalid step_x, = %d\n", int(r.step_x));
      return 0;
    case ScalerRefusal::requestedLines:
      printf("SS, jobSetup():  invalid requestedImageLines\n");
      return 0;
    case ScalerRefusal::divisorY: {
      const float ry = float(requestedLines) / 6.0f;
      printf("SS: jobSetup: invalid scaleDivisorY, (%d, %f) = (inputImageLines, requestedImageLines)\n",
             int(inputLines), double(ry));
      return 0;
    }
    case ScalerRefusal::stepY:
      printf("SS: jobSetup: invalid step_y, = %d\n", int(r.step_y));
      return 0;
  }
  // What the assembly and save lines cannot hold: a line wider than theirs, or a step that
  // carries more lines than the save buffer has (fewer than 5 plus the divisor are carried).
  if (inputBytesPerLine <= 4 || inputBytesPerLine > s->lineBytes || inputStride < inputBytesPerLine) {
    printf("SS: jobSetup: invalid input line, (%d, %d) = (inputImageBytesPerLine, inputStride)\n",
           int(inputBytesPerLine), int(inputStride));
    return 0;
  }
  if (r.step_y >= (kScalerSaveLines - kWindow) * kUnit) {
    printf("SS: jobSetup: invalid step_y, = %d\n", int(r.step_y));
    return 0;
  }
  s->step_y = r.step_y;
  // The work lines and the internal buffer's lines are sized for the scaled width it was made for.
  if (r.scaledWidth == 0 || r.scaledWidth > s->workLineBytes) {
    printf("SS: jobSetup: invalid scaled width, = %d\n", int(r.scaledWidth));
    return 0;
  }
  // The old filter is released only after the request has passed the checks, and before its
  // pointer is overwritten.
  cleanup(s);
  s->filter = newScaleFilter(r.step_x, r.step_y, r.scaledWidth, inputBytesPerLine);
  if (s->filter == nullptr) {
    printf("SS: jobSetup: no filter\n");
    return 0;
  }
  s->scaledWidth = r.scaledWidth;
  s->scaledImageBytesPerLine = r.pitch;
  s->reducedLines = r.lines;
  *width = r.scaledWidth;
  *bytesPerLine = r.pitch;
  *lines = r.lines;
  *stripHeight = kScalerStripLines;
  // For a pitch of 1280 this is 81920 bytes, the chunk size the serial buffer is set up with.
  return r.pitch * kScalerStripLines;
}

// Lines lie packed at scaledWidth in the internal buffer but go out at the wider pitch; the
// padding at the end of each line is not written.
void handOut(StripScaler* s, uint8_t* destination, uint32_t lines) {
  const uint8_t* from = s->internal + s->linesHandedOut * s->scaledWidth;
  for (uint32_t i = 0; i < lines; i++)
    memcpy(destination + i * s->scaledImageBytesPerLine, from + i * s->scaledWidth, s->scaledWidth);
  s->linesHandedOut += lines;
}

int scale(StripScaler* s, const uint8_t* input, uint32_t n, uint8_t* destination, int last) {
  if (s->filter == nullptr) {
    printf("SS: scale: no job set up\n");
    die(__FILE_NAME__, __LINE__);
  }
  const uint32_t m = n + s->carriedLines;
  // The carried lines stay below 32 through the step_y limit in jobSetup, so a 64-line strip fits
  // in the 96 assembly lines.
  if (m > kScalerAssemblyLines) {
    printf("SS: scale: (%d, %d, %d) = (lines, carriedLines, assemblyLines)\n", int(n), int(s->carriedLines),
           int(kScalerAssemblyLines));
    die(__FILE_NAME__, __LINE__);
  }
  // Each output line needs five input lines from its top. At a step of 4.0, 64 lines give (64 - 4)
  // / 4 = 15 and use up 60; the 4 carried lines make the next strip 68, which gives 16.
  const uint32_t outLines = m < kWindow ? 0 : uint32_t((uint64_t(m - 4) * kUnit) / s->step_y);
  // The assembly: the carried lines, then the strip's lines packed one behind the other.
  memcpy(s->assembly, s->save, s->carriedLines * s->inputBytesPerLine);
  for (uint32_t i = 0; i < n; i++)
    memcpy(s->assembly + (s->carriedLines + i) * s->inputBytesPerLine, input + i * s->inputStride,
           s->inputBytesPerLine);
  // The internal buffer holds the whole reduced page, since the offset does not go back when a
  // chunk is handed out.
  if (uint64_t(s->scaledDataOffset) + uint64_t(s->scaledWidth) * outLines > s->acpBufferBytes) {
    printf(
        "(%d, %d, %d, %d) = (this->scaledDataOffset, LowResOutHeight, this->scaledImageBytesPerLine, "
        "this->acpBufferBytes)\n",
        int(s->scaledDataOffset), int(outLines), int(s->scaledWidth), int(s->acpBufferBytes));
    die(__FILE_NAME__, __LINE__);
  }
  const uint32_t consumed =
      outLines == 0 ? 0 : s->filter->scale(s->filter, s->internal + s->scaledDataOffset, outLines, s->assembly, s->work);
  s->carriedLines = m - consumed;
  // No strip follows on this page, so the rest is dropped and cannot leak into the next page.
  if (last) {
    s->carriedLines = 0;
  } else {
    memcpy(s->save, s->assembly + consumed * s->inputBytesPerLine, s->carriedLines * s->inputBytesPerLine);
  }
  s->linesScaled += outLines;
  s->scaledDataOffset += s->scaledWidth * outLines;
  const uint32_t waiting = s->linesScaled - s->linesHandedOut;
  if (!last) {
    // One chunk at most leaves per call; surplus lines wait in the internal buffer for later calls
    // or the page's end.
    if (waiting < kScalerStripLines) return 0;
    handOut(s, destination, kScalerStripLines);
    return 1;
  }
  // The last strip: what waits, one chunk of 64 lines per call at most.
  if (waiting > kScalerStripLines) {
    handOut(s, destination, kScalerStripLines);
    return 1;
  }
  handOut(s, destination, waiting);
  // jobSetup does not touch these counts, so a page has to be ended by last calls before another
  // begins. The return value is 1 even if no line waited, which lets the caller commit and rewind
  // its buffer.
  s->linesScaled = s->linesHandedOut = s->carriedLines = s->scaledDataOffset = 0;
  return 1;
}

void destroy(StripScaler* s) {
  if (s == nullptr) return;
  cleanup(s);
  for (uint8_t* b : {s->internal, s->work, s->assembly, s->save})
    if (b != nullptr) bufFree(b);
  bufFree(s);
}

}  // namespace

maScaleFilter* newScaleFilter(uint32_t step_x, uint32_t step_y, uint32_t scaledWidth, uint32_t inputPitch) {
  auto* f = static_cast<maScaleFilter*>(bufTryAlloc(sizeof(maScaleFilter)));
  if (f == nullptr) return nullptr;
  *f = {filterScale, filterDestroy, step_x, step_y, scaledWidth, inputPitch};
  return f;
}

StripScaler* newStripScaler(uint32_t inputWidth, uint32_t scaledLines, uint32_t scaledBytesPerLine) {
  auto* s = static_cast<StripScaler*>(bufAlloc(sizeof(StripScaler)));
  // Zeroing leaves the filter null, so cleanup does nothing and scale stops until jobSetup has
  // succeeded.
  memset(s, 0, sizeof *s);
  s->jobSetup = jobSetup;
  s->scale = scale;
  s->cleanup = cleanup;
  s->destroy = destroy;
  // Rounded up to a multiple of 256: 1000 pixels need 3000 bytes and get 3072. jobSetup refuses
  // input lines longer than this.
  s->lineBytes = (inputWidth * 3 + 255) & ~255u;
  s->workLineBytes = scaledBytesPerLine;
  s->acpBufferBytes = scaledLines * scaledBytesPerLine;
  s->internal = static_cast<uint8_t*>(bufAlloc(s->acpBufferBytes));
  s->work = static_cast<uint8_t*>(bufAlloc(kWindow * scaledBytesPerLine));
  s->assembly = static_cast<uint8_t*>(bufAlloc(kScalerAssemblyLines * s->lineBytes));
  s->save = static_cast<uint8_t*>(bufAlloc(kScalerSaveLines * s->lineBytes));
  return s;
}

ScalerReduction scalerReduction(uint32_t requestedBytesPerLine, uint32_t requestedLines, uint32_t inputBytesPerLine,
                                uint32_t inputLines) {
  // Starts as refusal none with all values zero. An early return carries the values found so far,
  // which jobSetup prints for a refused step.
  ScalerReduction r{};
  const float rx = float(requestedBytesPerLine) / 6.0f;
  if (rx == 0) return r.refusal = ScalerRefusal::requestedBytesPerLine, r;
  const float scaleDivisorX = float(inputBytesPerLine) / rx;
  if (scaleDivisorX == 0) return r.refusal = ScalerRefusal::divisorX, r;
  // The divisor is taken against a sixth of the request: 7650 bytes in and 7650 requested give
  // 7650 / 1275 = 6.0, a step of 393216.
  r.step_x = uint32_t(scaleDivisorX * 65536.0f);
  if (r.step_x == 0) return r.refusal = ScalerRefusal::stepX, r;
  const float ry = float(requestedLines) / 6.0f;
  if (ry == 0) return r.refusal = ScalerRefusal::requestedLines, r;
  const float scaleDivisorY = float(inputLines) / ry;
  if (scaleDivisorY == 0) return r.refusal = ScalerRefusal::divisorY, r;
  r.step_y = uint32_t(scaleDivisorY * 65536.0f);
  if (r.step_y == 0) return r.refusal = ScalerRefusal::stepY, r;
  r.lines = uint32_t(double(inputLines) * (1.0 / double(scaleDivisorY)));
  // Continuing with 7650 bytes, 7646 / 6 gives a width of 1274, and the pitch rounds up to 1280.
  // The test for 4 keeps the unsigned subtraction from wrapping.
  r.scaledWidth = inputBytesPerLine <= 4 ? 0 : uint32_t((uint64_t(inputBytesPerLine - 4) * kUnit) / r.step_x);
  r.pitch = (r.scaledWidth + 127) & ~127u;
  return r;
}
