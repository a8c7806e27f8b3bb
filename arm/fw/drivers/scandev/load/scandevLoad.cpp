// The scanner driver in an ARM program on a PC: what loading the module and making its nodes
// does on the board. "/dev/scanner" and "/tmp/scanner" are served from a static initialiser;
// their first open reads "scanhw.conf" of the ARM run folder, starts the scan hardware and
// loads the driver, and every open then opens the driver's device. A load that failed fails
// every later open with its error.
#include <errno.h>
#include <stdio.h>

#include <mutex>
#include <string>

#include "armDevice.h"
#include "armKernel.h"
#include "armRunFolder.h"
#include "scanHw.h"
#include "scnr.h"

namespace {

int loadDriver() {
  scanhw::Settings hw;
  hw.status.clear();  // none given: the board's own, below
  std::string error;
  std::string path = armdev::armRunPath("scanhw.conf");
  if (scanhw::loadSettings(path, &hw, &error) != 0) {
    fprintf(stderr, "scanner: bad setting %s\n", error.c_str());
    return -EINVAL;
  }
  // The board of the default settings (12) reports bit 23 while it has no error to report;
  // another board (its feeder bit among these) starts from a clear status.
  if (hw.status.empty())
    hw.status = hw.board == 12 ? std::vector<uint8_t>{0x00, 0x00, 0x80} : std::vector<uint8_t>{0x00, 0x00, 0x00};
  scanhw::start(hw);
  int r = init_module();
  if (r < 0) {
    scanhw::stop();
    return r;
  }
  // The board's model of a cancel boundary sees the offset the driver holds.
  scanhw::setCancelWindowSource([] {
    scnr_t* s = scnr_global;
    return s ? static_cast<int32_t>(__atomic_load_n(&s->cancel_window_ms, __ATOMIC_RELAXED)) : 0;
  });
  return r;
}

class Loader : public armdev::Driver {
 public:
  int open(int, int flags, armdev::File** file) override {
    int r;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!tried_) {
        tried_ = true;
        loaded_ = loadDriver();
      }
      r = loaded_;
    }
    if (r < 0)
      return r;
    return kdev_open(scnr_global->chr_major, flags, file);
  }

 private:
  std::mutex lock_;
  bool tried_ = false;
  int loaded_ = 0;
};

struct Nodes {
  Nodes() {
    static Loader loader;
    armdev::registerDevice("/dev/scanner", &loader);
    armdev::registerDevice("/tmp/scanner", &loader);
  }
} nodes;

}  // namespace
