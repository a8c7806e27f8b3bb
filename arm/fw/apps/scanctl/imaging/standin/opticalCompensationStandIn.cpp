// Stand-in of the optical compensation.
#include "opticalCompensationStandIn.h"

#include <atomic>

namespace {
std::atomic<int> handle{-1};
std::atomic<int32_t> lines{0};
}  // namespace

void initializeImageBufferOperations(int imagePipe, int32_t calibrationLines) {
  handle = imagePipe;
  lines = calibrationLines;
}

int imageBufferStandInHandle() { return handle; }
int32_t imageBufferStandInLines() { return lines; }
