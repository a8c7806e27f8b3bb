// Stand-in for the scanner device "/tmp/gravikscnr": a null device. Control code 0xA1 takes
// four words { address, bytes, address, bytes } and discards the two blocks; other codes give
// -ENOTTY, a null argument -EFAULT. Calls are counted for tests (gravikStandIn.h).
#include "gravikStandIn.h"

#include "armDevice.h"

#include <atomic>
#include <cstring>

namespace armdrv {
namespace {

constexpr unsigned long kWriteHalves = 0xA1;
std::atomic<int> calls{0};
std::atomic<uint32_t> lastBytes{0};

class GravikFile : public armdev::File {
 public:
  long ioctl(unsigned long code, unsigned long arg) override {
    if (code != kWriteHalves) return -ENOTTY;
    if (arg == 0) return -EFAULT;
    uint32_t words[4];
    memcpy(words, reinterpret_cast<const void*>(arg), sizeof words);
    lastBytes = words[1] + words[3];
    calls++;
    return 0;
  }
};

class GravikDriver : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    *file = new GravikFile;
    return 0;
  }
};

struct Registrar {
  Registrar() { armdev::registerDevice("/tmp/gravikscnr", new GravikDriver); }
} registrar;

}  // namespace

int gravikCalls() { return calls; }
uint32_t gravikLastBytes() { return lastBytes; }

}  // namespace armdrv
