// Stand-in of the scan-mode support.
#include "ssupStandIn.h"

#include "threadSupport.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

// Guards the table, the last job and the result, as a test may change them while another thread
// asks.
std::mutex lock;

// Builds a new map on each call, so a reset also drops numbers a test has added. A number missing
// here stops in ssupGet until a test sets it.
std::map<uint32_t, int32_t> defaults() {
  return {
      {SSUP_SET_CONFIGURATION, 1},
      {SSUP_SUPPORTED_WIDTH, 5340},
      {SSUP_PRNU_SUPPORTED, 1},
      {SSUP_CALIBRATION_LINES, 48},
      {SSUP_REINIT_ON_ADF_CLOSE, 0},
      {SSUP_JAM_FLUSH_RULE, 0},
      // The scanner database of CPB_READY (67 to 72, 79 to 84) and the sensor resolution.
      {67, 0},
      {68, -1},
      {69, 236},
      {70, 120},
      {71, 236},
      {72, 143},
      {79, 0},
      {80, 120},
      {81, 0},
      {82, 0},
      {83, 0},
      {84, 0},
      {SSUP_CCD_PPI, 600},
      // The scan image set-up's numbers: a 600 x 600 scanner with monochrome modes, no 600 x 300
      // or 300 x 600 modes, input tier 0, plain data order.
      {SSUP_MODE_FPGA_PARAM, 0},
      {0x16, 0},
      {0x17, 0},
      {0x18, 0},
      {DUPLEX_DATA_SEQUENCE, 2},
      {0x1D, 0},
      {0x1E, 0},
      {0x1F, 0},
      {0x20, 0},
      {SSUP_MONO_MODES, 1},
      {SSUP_INPUT_TIER, 0},
      {0x3B, 0},
      {0x3C, 0},
      {0x3D, 0},
      {0x3E, 0},
      {0x4A, 0},
      {SSUP_LAST, 0},
  };
}

// Created at first use and never deleted, so it stays valid for threads still running at exit.
// Callers hold the lock.
std::map<uint32_t, int32_t>& table() {
  static auto* t = new std::map<uint32_t, int32_t>(defaults());
  return *t;
}

}  // namespace

namespace {
SsupScanJob lastJob{};
int32_t lastX = 0, lastY = 0;
int scanInitResult = 1;
}  // namespace

void ssupInit(const void*) {}

// No mode is searched, and the mode numbers in the table stay as they are.
int ssupScanInit(SsupScanJob job, int32_t xdpi, int32_t ydpi) {
  std::lock_guard<std::mutex> g(lock);
  lastJob = job;
  lastX = xdpi;
  lastY = ydpi;
  return scanInitResult;
}

// Job and resolutions are read under one lock, so they belong to the same call. All are 0 before
// the first one.
SsupScanJob ssupStandInLastScan(int32_t* xdpi, int32_t* ydpi) {
  std::lock_guard<std::mutex> g(lock);
  *xdpi = lastX;
  *ydpi = lastY;
  return lastJob;
}

void ssupStandInSetScanInitResult(int result) {
  std::lock_guard<std::mutex> g(lock);
  scanInitResult = result;
}

int32_t ssupGet(uint32_t attribute) {
  std::lock_guard<std::mutex> g(lock);
  auto it = table().find(attribute);
  if (it == table().end()) {
    printf("SSUP: Invalid attribute = %d\n\n", static_cast<int>(attribute));
    die(__FILE_NAME__, __LINE__);
  }
  return it->second;
}

void ssupStandInSet(uint32_t attribute, int32_t value) {
  std::lock_guard<std::mutex> g(lock);
  table()[attribute] = value;
}

void ssupStandInReset() {
  std::lock_guard<std::mutex> g(lock);
  // The last job and its resolutions are not reset.
  table() = defaults();
  scanInitResult = 1;
}
