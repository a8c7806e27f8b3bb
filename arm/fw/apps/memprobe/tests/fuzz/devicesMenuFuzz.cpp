// Fuzz target of the menus over the ARM side's device stand-ins: the board-support and
// scanner memory menus, "/dev/mem" windows, the board menu with its LED menu, the
// miscellaneous menu and the I2C menu. Their pauses are not waited (usleep and sleep are
// wrapped at link time, or scaled down to nothing) and the status probe names no address it
// could reach.
// Input: one byte choosing the menu, the run string, a NUL, the keyboard bytes.
// After each input no descriptor may be left open.
#include <stdio.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "armDevice.h"
#include "fuzzDialogue.h"
#include "fuzzFolder.h"
#include "memprobe.h"

namespace {

constexpr int kMessageBudget = 500;
constexpr auto kTimeBudget = std::chrono::milliseconds(150);

struct Folder {
  Folder() {
    fuzzfolder::enter("/tmp/devicesfuzzXXXXXX");  // its devmem.bin may pass 2 GiB: it goes at the end
    setenv("MEMPROBE_PROBE_SERVER", "no address", 1);
    armdev::setTimeoutScale(0.0001);
  }
};

int (*const kMenus[])() = {cpbsysmemrwmenu, scnrmemrwmenu, devmemrwmenu, cpbsysmenu, miscmenu, i2cmenu};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder* folder = new Folder;
  (void)folder;
  if (size == 0) return 0;
  int (*menu)() = kMenus[data[0] % (sizeof kMenus / sizeof kMenus[0])];
  const uint8_t* run = data + 1;
  const uint8_t* end = data + size;
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(run, 0, static_cast<size_t>(end - run)));
  const std::string runstring(reinterpret_cast<const char*>(run), static_cast<size_t>((nul ? nul : end) - run));
  const uint8_t* keys = nul ? nul + 1 : end;
  const int before = fuzzfolder::openDescriptors();
  fuzzdialogue::start(keys, static_cast<size_t>(end - keys), kMessageBudget, kTimeBudget);
  dialogue_set_runstring(runstring.c_str());
  const int r = menu();
  if (r != 0 && r != 1) __builtin_trap();
  if (fuzzfolder::openDescriptors() != before) __builtin_trap();
  return 0;
}
