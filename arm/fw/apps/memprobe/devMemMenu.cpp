// Physical memory through "/dev/mem" (chooser entry 7): each operation maps a window of whole
// pages around what it touches, uses it and gives it back.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "memOps.h"
#include "memprobe.h"

namespace {

constexpr const char* kMenu =
    "\nMemory Operations Menu:\n 1 - Write word\n 2 - Write half-word\n 3 - Write byte\n 4 - Write multiple words\n"
    " 5 - Read word\n 6 - Read half-word\n 7 - Read byte\n 8 - Block read\n99 - return\n";
constexpr uint32_t kPage = 0x1000;

class PhysWindow : public MemBackend {
 public:
  explicit PhysWindow(int fd) : fd_(fd) {}

  bool begin(uint32_t address, uint64_t length) override {
    base_ = address & ~(kPage - 1);
    const uint64_t span = (static_cast<uint64_t>(address) + length - base_ + kPage - 1) & ~static_cast<uint64_t>(kPage - 1);
    void* p = MAP_FAILED;
    int err = EINVAL;
    if (span <= 0xFFFFFFFFu - base_ + 1) {
      p = mmap64(nullptr, static_cast<size_t>(span), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd_, static_cast<off64_t>(base_));
      err = errno;
    }
    if (p == MAP_FAILED) {
      out_printf("Error: could not map 0x%llX bytes of /dev/mem at 0x%X: %s\n", static_cast<unsigned long long>(span), base_,
                 strerror(err));
      return false;
    }
    window_ = static_cast<uint8_t*>(p);
    length_ = static_cast<uint32_t>(span);
    return true;
  }

  void end() override {
    out_printf("unmap(0x%X, 0x%X)\n", base_, length_);
    munmap(window_, length_);
    window_ = nullptr;
  }

  uint32_t load(uint32_t address, int width) override { return mem_load(window_ + (address - base_), width); }
  void store(uint32_t address, uint32_t value, int width) override { mem_store(window_ + (address - base_), value, width); }

 private:
  int fd_;
  uint32_t base_ = 0;
  uint32_t length_ = 0;
  uint8_t* window_ = nullptr;
};

}  // namespace

int devmemrwmenu() {
  const int fd = open("/dev/mem", O_RDWR | O_SYNC);
  if (fd < 0) {
    out_printf("Error: could not open /dev/mem!\n");
    return 0;
  }
  int choice = 0;
  MemOpsState st;
  PhysWindow window(fd);
  const int r = menu_loop(
      &choice, [] { out_printf("%s", kMenu); }, [&](int c) { return mem_operation(c, &st, &window); });
  close(fd);
  return r;
}
