// Stand-in for the contiguous-memory driver "/tmp/sys": control code 0x1388 takes the
// address of a word that points to { size, physical offset } and fills the offset of a new
// physically contiguous block; mmap at that offset maps the block. Control code 0x1389 takes
// the address of a word that points to { length, buffer address }: the buffer (of `length`
// bytes) receives the last bytes of the board's kernel log, the run folder's "kernel.log", and
// the length word how many (0 when there is none).
#include "armDevice.h"
#include "armPhysMem.h"
#include "armRunFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace armdrv {
namespace {

constexpr unsigned long kAllocContig = 0x1388;
constexpr unsigned long kKernelLog = 0x1389;

long kernelLog(uint32_t* req) {
  char* buf = reinterpret_cast<char*>(req[1]);
  if (buf == nullptr) return -EFAULT;
  std::ifstream f(armdev::armRunPath("kernel.log"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t n = std::min<size_t>(text.size(), req[0]);
  memcpy(buf, text.data() + text.size() - n, n);
  req[0] = static_cast<uint32_t>(n);
  return 0;
}

class SysFile : public armdev::File {
 public:
  long ioctl(unsigned long code, unsigned long arg) override {
    if (code != kAllocContig && code != kKernelLog) return -ENOTTY;
    if (arg == 0) return -EFAULT;
    auto* req = *reinterpret_cast<uint32_t**>(arg);
    if (req == nullptr) return -EFAULT;
    if (code == kKernelLog) return kernelLog(req);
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
