// The image-pipe fake "/tmp/imgpipe" (contract in include/imgpipe.h).
#include "imgpipe.h"
#include "imgpipeFake.h"

#include "armDevice.h"
#include "armRunFolder.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace armdrv {
namespace {

constexpr uint32_t kMaxDebugPairs = 64;

class ImgpipeFile;

struct State {
  std::mutex lock;
  std::deque<std::pair<uint32_t, uint32_t>> events;
  std::vector<ImgpipeCommand> commands;
  uint32_t debugFlags[kCpDebugFlags];
  std::set<ImgpipeFile*> files;
  FILE* log = nullptr;
  State() { clearFlags(); }
  void clearFlags() {
    for (uint32_t& f : debugFlags) f = 0xFFFFFFFF;
  }
};

State& state() {
  static auto* s = new State;
  return *s;
}

uint32_t word(unsigned long arg, uint32_t i) {
  uint32_t w;
  memcpy(&w, reinterpret_cast<const uint8_t*>(arg) + 4 * i, 4);
  return w;
}

void keep(State& s, unsigned long code, std::vector<uint32_t> words) {
  if (s.log == nullptr) s.log = fopen(armdev::armRunPath("imgpipe.log").c_str(), "w");
  if (s.log != nullptr) {
    fprintf(s.log, "0x%04lx", code);
    for (uint32_t w : words) fprintf(s.log, " %u", w);
    fprintf(s.log, "\n");
    fflush(s.log);
  }
  s.commands.push_back({code, std::move(words)});
}

class ImgpipeFile : public armdev::File {
 public:
  ImgpipeFile() {
    std::lock_guard<std::mutex> g(state().lock);
    state().files.insert(this);
  }
  ~ImgpipeFile() override {
    std::lock_guard<std::mutex> g(state().lock);
    state().files.erase(this);
  }

  long ioctl(unsigned long code, unsigned long arg) override {
    if (arg == 0) return -EINVAL;
    State& s = state();
    std::unique_lock<std::mutex> g(s.lock);
    switch (code) {
      case CP_SET_DEBUG_FLAGS: {
        uint32_t count = word(arg, 0);
        std::vector<uint32_t> words{count};
        for (uint32_t i = 0; i < count && i < kMaxDebugPairs; i++) {
          uint32_t flag = word(arg, 1 + 2 * i), value = word(arg, 2 + 2 * i);
          words.push_back(flag);
          words.push_back(value);
          if (flag >= kCpDebugFlags) break;
          s.debugFlags[flag] = value;
        }
        keep(s, code, std::move(words));
        return 0;
      }
      case CP_SET_CONFIGURATION:
        keep(s, code, {word(arg, 0), word(arg, 1), word(arg, 2)});
        return 0;
      case CP_READ_EVENTS: {
        uint32_t n = word(arg, 0);
        if (n < 1) return -EINVAL;
        auto* pairs = reinterpret_cast<uint8_t*>(arg) + 4;
        for (uint32_t i = 0; i < n; i++) {
          uint32_t pair[2] = {CP_NO_NEW_STATUS, 0};
          bool last = s.events.empty();
          if (!last) {
            pair[0] = s.events.front().first;
            pair[1] = s.events.front().second;
            s.events.pop_front();
          }
          memcpy(pairs + 8 * i, pair, 8);
          if (last) break;
        }
        return 0;
      }
      default:
        return -EINVAL;
    }
  }

  uint32_t poll() override {
    std::lock_guard<std::mutex> g(state().lock);
    return armdev::kPollOut | (state().events.empty() ? 0 : armdev::kPollIn);
  }
};

class ImgpipeDriver : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    *file = new ImgpipeFile;
    return 0;
  }
};

struct Registrar {
  Registrar() { armdev::registerDevice("/tmp/imgpipe", new ImgpipeDriver); }
} registrar;

}  // namespace

void imgpipeReset() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.events.clear();
  s.commands.clear();
  s.clearFlags();
}

void imgpipePostEvent(uint32_t code, uint32_t argument) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.events.emplace_back(code, argument);
  for (ImgpipeFile* f : s.files) f->notify();
}

size_t imgpipeEventsWaiting() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().events.size();
}

std::vector<ImgpipeCommand> imgpipeCommands() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().commands;
}

uint32_t imgpipeDebugFlag(int flag) {
  std::lock_guard<std::mutex> g(state().lock);
  return flag >= 0 && flag < kCpDebugFlags ? state().debugFlags[flag] : 0xFFFFFFFF;
}

}  // namespace armdrv
