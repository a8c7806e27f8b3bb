// Fuzz target of the shared-memory channel menu and the formatter memory menu, over the
// channel simulator with far ends in process (a mirror on the default link, a sink on the
// formatter link) and waits a two-thousandth as long.
// Input: one byte choosing the menu (even: the channel menu, odd: formatter memory), the run
// string, a NUL, the keyboard bytes.
// After each input the menu must have closed its end and returned its memory.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "armDevice.h"
#include "fuzzDialogue.h"
#include "memprobe.h"
#include "shmioSim.h"

namespace {

// Then the dialogue stops, so the endless options end too.
constexpr int kMessageBudget = 500;
constexpr auto kTimeBudget = std::chrono::milliseconds(150);
constexpr int kChannel = 3;
constexpr int kMemory = 1 << 16;

struct FarEnds {
  std::unique_ptr<shmiosim::FarEnd> mirror, sink;
  uint64_t bytes = 0;  // contiguous memory of the far ends
  FarEnds() {
    char tmpl[] = "/tmp/shmiofuzzXXXXXX";
    if (mkdtemp(tmpl) == nullptr) __builtin_trap();
    setenv("ARMDRV_RUN_DIR", (std::string(tmpl) + "/arm").c_str(), 1);
    armdev::setTimeoutScale(0.0005);
    shmiosim::FarEndSettings m;
    m.behaviour = shmiosim::Behaviour::kMirror;
    m.bufsize = 0x1000;
    m.check = false;
    shmiosim::FarEndSettings s;
    s.bufsize = 0x1000;
    s.check = false;
    if (shmiosim::FarEnd::open("shmio", kChannel, m, &mirror) != 0) __builtin_trap();
    if (shmiosim::FarEnd::open("shmiob", kChannel, s, &sink) != 0) __builtin_trap();
    bytes = shmiosim::contiguousBytes();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FarEnds* far = new FarEnds;
  if (size == 0) return 0;
  const bool formatter = data[0] & 1;
  const uint8_t* run = data + 1;
  const uint8_t* end = data + size;
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(run, 0, static_cast<size_t>(end - run)));
  const std::string runstring(reinterpret_cast<const char*>(run), static_cast<size_t>((nul ? nul : end) - run));
  const uint8_t* keys = nul ? nul + 1 : end;
  fuzzdialogue::start(keys, static_cast<size_t>(end - keys), kMessageBudget, kTimeBudget);
  dialogue_set_runstring(runstring.c_str());
  const int r = formatter ? hostmemrwmenu("/dev/shmiob", kChannel) : shmiomenu(kChannel, "/dev/shmio", kMemory);
  if (r != 0 && r != 1) __builtin_trap();
  // The menu's end is closed and its memory returned, whatever way it ended.
  if (shmiosim::openEnds() != 2 || shmiosim::contiguousBytes() != far->bytes) __builtin_trap();
  return 0;
}
