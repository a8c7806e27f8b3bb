// Stand-in for the detection accelerator "/tmp/acp" (acpDriver.h): the three configurations,
// checked, and the grid search over a block. Calls are counted for tests (acpStandIn.h).
#include "acpDriver.h"
#include "acpStandIn.h"
#include "armDevice.h"
#include "runFiles.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace armdrv {
namespace {

// Answers the accelerator's ioctls: three configuration calls each set a flag on the open file,
// and a detect request is refused until all three are set. Detection tests the block row by row,
// then writes the verdict and a row of cell means into the caller's memory. The two counters are
// shared by all open files and read through acpDetects and acpFinds.
std::atomic<int> detects{0};
std::atomic<int> finds{0};

// The line must give the code in uppercase hex without padding: code 171 is matched by "fail
// 0xAB".
bool failing(unsigned long code) {
  char line[32];
  snprintf(line, sizeof line, "fail 0x%lX", code);
  return runFileHasLine("acp.conf", line);
}

class AcpFile : public armdev::File {
 public:
  long ioctl(unsigned long code, unsigned long arg) override {
    if (code != ACP_CONFIG && code != ACP_VSCALE && code != ACP_GRID_CONFIG && code != ACP_GRID_DETECT) return -ENOTTY;
    if (arg == 0) return -EFAULT;
    // arg points to a pointer to the record, so both levels are checked for null before use.
    void* record = *reinterpret_cast<void**>(arg);
    if (record == nullptr) return -EFAULT;
    if (failing(code)) return -EIO;
    switch (code) {
      case ACP_CONFIG:
        *static_cast<uint32_t*>(record) = ACP_VERSION;
        configured_ = true;
        return 0;
      case ACP_VSCALE: {
        // One more step here: the record holds the 32-bit address of the scale values.
        const auto* v = reinterpret_cast<const AcpVscale*>(*static_cast<uint32_t*>(record));
        if (v == nullptr) return -EFAULT;
        for (uint32_t f : {v->factor, v->inLines, v->outLines}) {
          if (f < 1 || f > 64) return -EINVAL;
        }
        vscaled_ = true;
        return 0;
      }
      case ACP_GRID_CONFIG: {
        const auto* g = static_cast<const AcpGridConfig*>(record);
        const auto* table = reinterpret_cast<const uint32_t*>(g->table);
        if (table == nullptr) return -EFAULT;
        if (g->enable != 1 || g->blocks != 1) return -EINVAL;
        for (int k = 0; k < ACP_ORIENTATIONS; k++) {
          if (table[k] != acpOrientationWord(k)) return -EINVAL;
        }
        gridded_ = true;
        return 0;
      }
      default:
        return detect(*static_cast<AcpGridRequest*>(record));
    }
  }

 private:
  long detect(AcpGridRequest& r) {
    if (!configured_ || !vscaled_ || !gridded_) return -EINVAL;
    if (r.block == 0 || r.page == 0 || r.width < ACP_GRID_WIDTH || r.width > 4096 || r.lines < 1 || r.lines > 64) {
      return -EINVAL;
    }
    const auto* block = reinterpret_cast<const uint8_t*>(r.block);
    bool found = true;
    // Stops at the first row that fails, so found means that every row passed.
    for (uint32_t i = 0; i < r.lines && found; i++) found = acpGridRow(block + i * r.width);
    // The page buffer gets the means of the first line's 16-pixel cells.
    auto* page = reinterpret_cast<uint8_t*>(r.page);
    // Only whole cells count: a width of 100 gives 6, and the last 4 pixels are left out.
    const uint32_t cells = std::min(r.width / 16, std::min(r.pageCount, ACP_PAGE_BYTES));
    for (uint32_t k = 0; k < cells; k++) {
      unsigned sum = 0;
      for (int i = 0; i < 16; i++) sum += block[k * 16 + i];
      page[k] = static_cast<uint8_t>(sum / 16);
    }
    r.found = found ? 1 : 0;
    // Counts accepted requests, whether or not the grid was found; the return value is 0 in both
    // cases.
    detects++;
    if (found) finds++;
    return 0;
  }

  // Set on success and never cleared, so a configuration rejected later leaves the earlier one
  // standing.
  bool configured_ = false;
  bool vscaled_ = false;
  bool gridded_ = false;
};

class AcpDriver : public armdev::Driver {
 public:
  int open(int, int flags, armdev::File** file) override {
    if ((flags & O_ACCMODE) != O_RDWR) return -EACCES;
    *file = new AcpFile;
    return 0;
  }
};

struct Registrar {
  Registrar() { armdev::registerDevice("/tmp/acp", new AcpDriver); }
} registrar;

}  // namespace

int acpDetects() { return detects; }
int acpFinds() { return finds; }

}  // namespace armdrv
