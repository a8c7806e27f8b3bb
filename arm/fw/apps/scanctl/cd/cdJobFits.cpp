// What sizes of a job the detection threads can take.
#include "cdInternal.h"
#include "currencyDetect.h"
#include "stripScaler.h"

bool cdJobFits(uint32_t bufferBytes, uint32_t stride, uint32_t bytesPerLine, uint32_t requestedBytesPerLine,
               uint32_t stripHeight, uint32_t imageLines, uint32_t requestedLines) {
  if (bufferBytes == 0 || stripHeight == 0 || imageLines == 0 || uint64_t(stripHeight) * stride > bufferBytes) return false;
  // Each strip and the lines the scaler carries fit its assembly.
  if (stripHeight > kScalerAssemblyLines - kScalerSaveLines) return false;
  const ScalerReduction r = scalerReduction(requestedBytesPerLine, requestedLines, bytesPerLine, imageLines);
  if (r.refusal != ScalerRefusal::none) return false;
  const uint32_t lineBytes = (kPixelMaxWidth * 3 + 255) & ~255u;
  if (bytesPerLine <= 4 || bytesPerLine > lineBytes || stride < bytesPerLine) return false;
  if (r.step_y >= (kScalerSaveLines - 5) * 65536u || r.scaledWidth == 0 || r.scaledWidth > kPixelMaxWidth) return false;
  // The reduced page, a strip's rounding to spare, in the scaler's page and below the end of
  // the detection buffer.
  if (r.lines == 0 || uint64_t(r.scaledWidth) * (r.lines + kScalerStripLines) > uint64_t(kUsableHeight) * kPixelMaxWidth)
    return false;
  return uint64_t(r.pitch) * (r.lines + kScalerStripLines) < kUsableBytes;
}
