// Stand-in of the scan image set-up.
#include "sighStandIn.h"

#include <atomic>

namespace {
std::atomic<int> handle{-1};
std::atomic<int> result{0};
}  // namespace

int sighProductInit(int imagePipe) {
  handle = imagePipe;
  return result;
}

int sighStandInProductHandle() { return handle; }
void sighStandInSetResult(int r) { result = r; }
