// Physically contiguous memory and the kernel log from the driver "/tmp/sys".
#include "diagReports.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const char kSysDevice[] = "/tmp/sys";
int sysFd = -1;
int openCount = 0;

bool openSys() {
  if (openCount == 0) {
    sysFd = open(kSysDevice, O_RDWR);
    if (sysFd < 0) {
      printf("Failed to open driver: %s\n", kSysDevice);
      return false;
    }
    openCount++;
  }
  return true;
}

struct ContigRequest {
  uint32_t bytes;
  uint32_t physOffset;
};
static_assert(sizeof(ContigRequest) == 8);

}  // namespace

int sysUtilsAllocContig2(uint32_t bytes, void** virtAddr, uint32_t* physOffset) {
  if (sysFd < 0 && !openSys()) return 0;
  ContigRequest request{bytes, 0};
  ContigRequest* p = &request;
  if (ioctl(sysFd, kSysAllocContig, &p) != 0) return 0;
  void* m = mmap(nullptr, request.bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, sysFd,
                 static_cast<off_t>(request.physOffset));
  if (m == MAP_FAILED) return 0;
  *virtAddr = m;
  *physOffset = request.physOffset;
  return 1;
}

void* sysUtilsAllocContig(uint32_t bytes) {
  void* v = nullptr;
  uint32_t phys = 0;
  return sysUtilsAllocContig2(bytes, &v, &phys) ? v : nullptr;
}

int sysUtilsGetKernelLog(char* buffer, uint32_t room) {
  if (sysFd < 0 && !openSys()) return -1;
  struct {
    uint32_t length;
    uint32_t buffer;
  } sysUtilsLog{room, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer))};
  auto* p = &sysUtilsLog;
  if (ioctl(sysFd, kSysGetKernelLog, &p) != 0) return -1;
  return static_cast<int>(std::min(sysUtilsLog.length, room));
}
