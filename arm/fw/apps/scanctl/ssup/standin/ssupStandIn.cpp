// Stand-in of the scan-mode support.
#include "ssupStandIn.h"

#include "threadSupport.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

std::mutex lock;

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
  };
}

std::map<uint32_t, int32_t>& table() {
  static auto* t = new std::map<uint32_t, int32_t>(defaults());
  return *t;
}

}  // namespace

void ssupInit(const void*) {}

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
  table() = defaults();
}
