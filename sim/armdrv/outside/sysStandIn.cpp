// Stand-in for the contiguous-memory driver "/tmp/sys": control code 0x1388 takes the
// address of a word that points to { size, physical offset } and fills the offset of a new
// physically contiguous block; mmap at that offset maps the block.
#include "armDevice.h"
#include "armPhysMem.h"

#include <cstdint>

namespace armdrv {
namespace {

constexpr unsigned long kAllocContig = 0x1388;

class SysFile : public armdev::File {
 public:
  long ioctl(unsigned long code, unsigned long arg) override {
    if (code != kAllocContig) return -ENOTTY;
    if (arg == 0) return -EFAULT;
    auto* req = *reinterpret_cast<uint32_t**>(arg);
    if (req == nullptr) return -EFAULT;
    uint32_t phys = 0;
    if (int rc = armdev::physAlloc(req[0], &phys); rc < 0) return rc;
    req[1] = phys;
    return 0;
  }

  int mmap(void* addr, size_t len, int prot, int flags, uint64_t offset, void** mapped) override {
    return armdev::physMap(addr, len, prot, flags, offset, mapped);
  }
};

class SysDriver : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    *file = new SysFile;
    return 0;
  }
};

struct Registrar {
  Registrar() { armdev::registerDevice("/tmp/sys", new SysDriver); }
} registrar;

}  // namespace
}  // namespace armdrv
