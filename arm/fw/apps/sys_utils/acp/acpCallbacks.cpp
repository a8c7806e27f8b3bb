// The detection component's hardware callbacks over "/tmp/acp" (acpCallbacks.h).
#include "acpCallbacks.h"

#include "acpDriver.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Connects the detection component to the accelerator: one call opens and configures the device,
// another keeps a page buffer, and each grid search then hands both the block and that buffer to
// the device. The open descriptor, the loaded flag and the page buffer are shared by all callers
// under one lock. A search needs a successful set-up first.
std::mutex acpLock;
int acpFd = -1;
bool hw_loaded = false;
uint8_t* gPageBuffer = nullptr;
int32_t gPageCount = 0;
// Every accelerator command passes the address of this word, which points at its record.
void* gAcpRecord = nullptr;

// Call it with acpLock held, because the record word is shared. Clearing the word afterwards
// leaves no pointer to a record on a finished caller's stack.
int acpCommand(unsigned long code, void* record) {
  gAcpRecord = record;
  const int rc = ioctl(acpFd, code, &gAcpRecord);
  gAcpRecord = nullptr;
  return rc;
}

// hw_loaded is still false here, so with the descriptor closed the next HDKHWInit starts again
// from open.
int setUpFailed(const char* line) {
  printf("%s\n", line);
  close(acpFd);
  acpFd = -1;
  return -3;
}

}  // namespace

int HDKHWInit() {
  std::lock_guard<std::mutex> hold(acpLock);
  if (hw_loaded) return 0;
  acpFd = open("/tmp/acp", O_RDWR);
  if (acpFd < 0) {
    printf("DIG: ACP driver open problem\n");
    return -3;
  }
  uint32_t version = 0;
  if (acpCommand(ACP_CONFIG, &version) < 0) return setUpFailed("DIG: Driver configuration problem");
  AcpVscale vscale{16, 32, 32};
  // This command takes one more step of indirection: its record is a word holding the address of
  // the scale values.
  uint32_t vscaleAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&vscale));
  if (acpCommand(ACP_VSCALE, &vscaleAddress) < 0) return setUpFailed("DIG: Vscale configuration problem");
  // Static, so the words stay at the address given in the grid record after this function returns.
  static uint32_t orientations[ACP_ORIENTATIONS];
  for (int k = 0; k < ACP_ORIENTATIONS; k++) orientations[k] = acpOrientationWord(k);
  AcpGridConfig grid{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(orientations)), 1, 1};
  if (acpCommand(ACP_GRID_CONFIG, &grid) < 0) return setUpFailed("DIG: Grid detect configuration problem");
  hw_loaded = true;
  return 0;
}

int HDKHWPageInit() { return 0; }

int HDKHWCleanup() { return 0; }

int QVPageInit(uint8_t* pageBuffer, int32_t count) {
  if (pageBuffer == nullptr) return -1;
  std::lock_guard<std::mutex> hold(acpLock);
  gPageBuffer = pageBuffer;
  gPageCount = count;
  return 0;
}

int QV_HDKBlockGridDetection(const uint8_t* block, uint8_t** pageBuffer, int32_t width, int32_t lines, uint8_t* flag) {
  std::lock_guard<std::mutex> hold(acpLock);
  // Stored before the set-up check, so the caller gets the page buffer even when the answer is -2.
  if (pageBuffer != nullptr) *pageBuffer = gPageBuffer;
  if (!hw_loaded) return -2;
  AcpGridRequest request{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)),
                         0,
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gPageBuffer)),
                         0,
                         0,
                         static_cast<uint32_t>(width),
                         static_cast<uint32_t>(lines),
                         static_cast<uint32_t>(gPageCount),
                         0};
  if (acpCommand(ACP_GRID_DETECT, &request) != 0) return -2;
  // Reached only after a successful search; a refused one leaves the caller's flag as it was.
  if (flag != nullptr) *flag = request.found != 0 ? 1 : 0;
  return 0;
}
