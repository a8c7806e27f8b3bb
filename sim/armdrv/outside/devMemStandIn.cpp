// Stand-in for "/dev/mem": physical memory by mmap at page offsets. The board's memory
// (armPhysMem.h) is mapped where a window lies inside it; a window across its start or end
// is refused (EINVAL); every other window maps the same offsets of devmem.bin in the ARM run
// folder, a sparse file grown to what is mapped.
// "fail open" in devmem.conf of the run folder refuses the open (EACCES).
#include "armDevice.h"
#include "armPhysMem.h"
#include "armRunFolder.h"
#include "runFiles.h"

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace armdrv {
namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kTop = 0x100000000ull;  // 32-bit physical addresses

class DevMemFile : public armdev::File {
 public:
  explicit DevMemFile(int fd) : fd_(fd) {}
  ~DevMemFile() override { ::close(fd_); }

  int mmap(void* addr, size_t len, int prot, int flags, uint64_t offset, void** mapped) override {
    if (len == 0 || offset % kPage != 0 || offset + len > kTop) return -EINVAL;
    const uint64_t physEnd = static_cast<uint64_t>(armdev::kPhysBase) + armdev::kPhysBytes;
    if (offset >= armdev::kPhysBase && offset + len <= physEnd) return armdev::physMap(addr, len, prot, flags, offset, mapped);
    // One window is one of the two files: a window across a border of the board's memory
    // cannot be had.
    if (offset < physEnd && offset + len > armdev::kPhysBase) return -EINVAL;
    struct stat64 st;
    if (fstat64(fd_, &st) != 0) return -errno;
    if (static_cast<uint64_t>(st.st_size) < offset + len && ftruncate64(fd_, static_cast<off64_t>(offset + len)) != 0)
      return -errno;
    void* m = ::mmap64(addr, len, prot, (flags & ~(MAP_LOCKED | MAP_PRIVATE)) | MAP_SHARED, fd_, static_cast<off64_t>(offset));
    if (m == MAP_FAILED) return -errno;
    *mapped = m;
    return 0;
  }

 private:
  int fd_;
};

class DevMemDriver : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    if (runFileHasLine("devmem.conf", "fail open")) return -EACCES;
    int fd = ::open(armdev::armRunPath("devmem.bin").c_str(), O_RDWR | O_CREAT | O_LARGEFILE | O_CLOEXEC, 0644);
    if (fd < 0) return -errno;
    *file = new DevMemFile(fd);
    return 0;
  }
};

struct Registrar {
  Registrar() { armdev::registerDevice("/dev/mem", new DevMemDriver); }
} registrar;

}  // namespace
}  // namespace armdrv
