// Stand-in of the optical compensation.
#include "opticalCompensationStandIn.h"

#include "threadMessage.h"

#include <atomic>
#include <cstring>

namespace {
// Counts the calls made to each imaging operation and answers them with fixed results, so a caller
// can run without any statistics or calibration being computed. The operations share these
// atomics, and the functions at the end read them back. Results handed out as pointers are fresh
// buffers from bufAlloc.
std::atomic<int> handle{-1};
std::atomic<int32_t> lines{0};
std::atomic<int> analyzed{0}, copied{0}, toggled{0}, setUp{0}, gains{0}, prepared{0}, released{0}, tables{0};

constexpr uint32_t kT1Result[6] = {0, 1, 0, 0x80, 0x80, 0x80};
constexpr uint32_t kCommandMatrixBytes = 64;
// The flat table every calibration gets: unity gain, no offset.
uint8_t flatTable[2 * 5340 * 3];

// Copies the constant into a new buffer, so a caller may change or free its record without
// touching the next one.
void* t1Result() {
  void* r = bufAlloc(sizeof kT1Result);
  memcpy(r, kT1Result, sizeof kT1Result);
  return r;
}
}  // namespace

void initializeImageBufferOperations(int imagePipe, int32_t calibrationLines) {
  handle = imagePipe;
  lines = calibrationLines;
}

void setupT1StatsAnalysis(const uint32_t*, int, uint32_t, uint32_t) { setUp++; }

void* analyzeT1Stats(uint32_t) {
  analyzed++;
  return t1Result();
}

void* getT1StatsResults() {
  copied++;
  return t1Result();
}

void toggleT1StatsMediaSide() { toggled++; }

void prepareDigitalGainBuffer() { prepared++; }

void* calculateDigitalGain(uint32_t) {
  gains++;
  void* r = bufAlloc(kCommandMatrixBytes);
  memset(r, 0, kCommandMatrixBytes);
  return r;
}

void releaseDigitalGainBuffer() { released++; }

// A null tableState is accepted; otherwise it is set to 0, whatever the scan attributes and
// offsets are.
uint32_t createNonUniformityTable(const scanAttr*, int32_t, int32_t, uint32_t* tableState, int) {
  tables++;
  if (tableState != nullptr) *tableState = 0;
  return uint32_t(reinterpret_cast<uintptr_t>(flatTable));
}

int imageBufferStandInHandle() { return handle; }
int32_t imageBufferStandInLines() { return lines; }

// The values go in by position, so this order must follow the fields of ImagingStandInCalls.
ImagingStandInCalls imagingStandInCalls() {
  return {analyzed, copied, toggled, setUp, gains, prepared, released, tables};
}
