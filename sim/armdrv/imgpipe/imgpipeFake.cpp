// The image-pipe fake "/tmp/imgpipe" (contract in include/imgpipe.h).
#include "imgpipe.h"
#include "imgpipeFake.h"

#include "armDevice.h"
#include "armRunFolder.h"
#include "scanHw.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace armdrv {
namespace {

constexpr uint32_t kMaxDebugPairs = 64;
constexpr size_t kMaxKeptCommands = 4096;

class ImgpipeFile;

struct State {
  std::mutex lock;
  std::deque<std::pair<uint32_t, uint32_t>> events;
  std::vector<ImgpipeCommand> commands;
  uint32_t debugFlags[kCpDebugFlags];
  std::set<ImgpipeFile*> files;
  std::map<uint32_t, uint32_t> registers;
  bool jobActive = false;
  scanAttr job{};  // the sizes of the last aligned-size call or job start
  // The images of the job running: each page the scanner scans begins one (its first strip)
  // and its end completes it.
  uint32_t jobGeneration = 0;
  uint32_t pagesBegun = 0, pagesDone = 0;
  bool duplex = false;  // each page has a back side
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

// What a job command's log line holds of the record.
std::vector<uint32_t> jobWords(const scanAttr& a) {
  return {uint32_t((a.flags & kAttrJobTypeMask) >> kAttrJobTypeShift),
          a.inputWidth,
          a.inputHeight,
          a.outputWidth,
          a.outputHeight,
          a.scaleFactorX,
          a.scaleFactorY,
          uint32_t(a.stripHeight >> 1),
          (a.flags & kAttrColor) != 0 ? 1u : 0u};
}

uint32_t word(unsigned long arg, uint32_t i) {
  uint32_t w;
  memcpy(&w, reinterpret_cast<const uint8_t*>(arg) + 4 * i, 4);
  return w;
}

// A table load: its word count and the size of the table named by each word (0: a plain word).
struct TableLoad {
  unsigned long code;
  std::vector<uint32_t> sizes;
  bool nullable;
};
const TableLoad kTableLoads[] = {
    {CP_SET_LUT_T0, {0, 2048, 2048, 2048}, false},
    {CP_SET_LUT_CDS, {257}, false},
    {CP_SET_LUT_T1_PARSER, {0, 0, 2048, 2048, 2048}, false},
    {CP_SET_LUT_MATRIX, {48, 4}, false},
    {CP_SET_TIER2_TABLES, {32, 32, 32, 32, 32}, false},
    {CP_SET_TONE_MAPS, {256, 256, 256, 256, 256, 256, 256, 256, 256}, false},
    {CP_SET_TIER3_TABLES, {256, 256, 256, 256, 256, 256, 19652}, true},
    {CP_SET_TIER8_TABLES, {0, 256, 256, 256}, false},
    {CP_SET_JPEG_TABLES, {0, 64, 64, 256, 256, 256, 29, 29, 178, 178, 18}, false},
    {CP_SET_TIER4_TABLES, {256, 256, 1024, 512, 16384}, false},
    {CP_SET_ANALYSIS_PARAMS, {0, 0, 0, 0}, false},
    {CP_SET_ANALYSIS_LIMITS, {0, 0, 0, 0, 0}, false},
};

void keep(State& s, unsigned long code, std::vector<uint32_t> words, std::vector<std::vector<uint8_t>> tables = {}) {
  if (s.log == nullptr) s.log = fopen(armdev::armRunPath("imgpipe.log").c_str(), "w");
  if (s.log != nullptr) {
    fprintf(s.log, "0x%04lx", code);
    for (uint32_t w : words) fprintf(s.log, " %u", w);
    fprintf(s.log, "\n");
    fflush(s.log);
  }
  // A long run keeps the latest commands only.
  if (s.commands.size() >= kMaxKeptCommands)
    s.commands.erase(s.commands.begin(), s.commands.begin() + kMaxKeptCommands / 2);
  s.commands.push_back({code, std::move(words), std::move(tables)});
}

void post(State& s, uint32_t code, uint32_t argument);

void completePages(State& s, uint32_t upTo) {
  while (s.pagesDone < upTo) {
    post(s, CP_FRONT_IMAGE_COMPLETE, 0);
    post(s, CP_IMAGE_DONE, s.pagesDone);
    if (s.duplex) {
      post(s, CP_FIRST_STRIP_OF_SCAN, 0);
      post(s, CP_BACK_IMAGE_COMPLETE, 0);
      post(s, CP_IMAGE_DONE, s.pagesDone);
    }
    s.pagesDone++;
  }
}

void beginPage(State& s) {
  post(s, CP_FIRST_STRIP_OF_SCAN, 0);
  s.pagesBegun++;
}

bool imageJob(const scanAttr& a) {
  const uint32_t type = (a.flags & kAttrJobTypeMask) >> kAttrJobTypeShift;
  return type != CP_CALIBRATION && type != CP_PRNU && type != CP_FAUX_PRNU && type != CP_BOUNDING_BOX;
}

// Follows the scanner's pages for one job until the scan ends or the job does.
void followScan(uint32_t generation, uint32_t pickedBefore) {
  using namespace std::chrono;
  const auto end = steady_clock::now() + minutes(10);
  bool seen = false;
  while (steady_clock::now() < end) {
    const bool scanning = scanhw::scanning();
    const uint32_t picked = scanhw::pagesPicked() - pickedBefore;
    {
      State& s = state();
      std::lock_guard<std::mutex> g(s.lock);
      if (s.jobGeneration != generation) return;
      if (scanning || picked > s.pagesBegun) {
        if (!seen) s.duplex = picked > 0 && (scanhw::scanOption() & 2) != 0;
        seen = true;
        const uint32_t pages = picked > 0 ? picked : 1;
        while (s.pagesBegun < pages) {
          completePages(s, s.pagesBegun);
          beginPage(s);
        }
      } else if (seen) {
        completePages(s, s.pagesBegun);
        return;
      }
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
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
    State& s = state();
    std::unique_lock<std::mutex> g(s.lock);
    if (code == CP_TIER_CANCEL || code == CP_TIER1_STOP) {
      keep(s, code, {});
      return 0;
    }
    if (code == CP_CDS_BUFFER_FREE) {
      keep(s, code, {uint32_t(arg)});
      return 0;
    }
    if (arg == 0) return -EINVAL;
    auto* attr = reinterpret_cast<scanAttr*>(arg);
    switch (code) {
      case CP_GET_ALIGNED_SIZES: {
        if (attr->scaleFactorX == 0 || attr->scaleFactorY == 0 || attr->inputWidth == 0 || attr->inputHeight == 0)
          return -EINVAL;
        attr->outputWidth = uint16_t(uint64_t(attr->inputWidth) * attr->scaleFactorX / 100000);
        attr->outputHeight = uint16_t(uint64_t(attr->inputHeight) * attr->scaleFactorY / 100000);
        attr->inWidthPad = attr->inHeightPad = attr->bottomPad = attr->rightPad = 0;
        attr->windowLines[0] = attr->windowLines[1] = 0;
        if ((attr->capture & 0x40) != 0) {
          // The low-resolution copy: half the image each way.
          const uint32_t planes = (attr->flags & kAttrColor) != 0 ? 3 : 1;
          attr->lrStripHeight = uint16_t(std::max(1, (attr->stripHeight >> 1) / 2));
          attr->lrStripWidthBytes = uint16_t(attr->outputWidth / 2 * planes);
        }
        if ((attr->capture & 0x80) != 0) {
          attr->cdsWidthBytes = uint16_t(attr->outputWidth / 4);
          attr->cdsImageHeight = uint16_t(attr->outputHeight / 4);
          attr->cdsBufferHeight = 16;
          attr->cdsStripsPerBuffer = 1;
        }
        s.job = *attr;
        keep(s, code, jobWords(*attr));
        return 0;
      }
      case CP_BEGIN_JOB: {
        s.job = *attr;
        s.jobActive = true;
        s.pagesBegun = s.pagesDone = 0;
        s.duplex = false;
        const uint32_t generation = ++s.jobGeneration;
        keep(s, code, jobWords(*attr));
        if (imageJob(*attr)) std::thread(followScan, generation, scanhw::pagesPicked()).detach();
        return 0;
      }
      case CP_GET_CAPTURE_SETUP_INFO: {
        CpCaptureSetupInfo info{};
        const uint32_t strip = s.job.stripHeight >> 1;
        const uint32_t planes = (s.job.flags & kAttrColor) != 0 ? 3 : 1;
        info.words[kCaptureImageStripBytes] = uint32_t(s.job.outputWidth) * planes * strip;
        info.words[kCaptureRawStripBytes] = 2 * info.words[kCaptureImageStripBytes];
        info.words[kCaptureOtStripBytes] = uint32_t(s.job.outputWidth) * strip;
        if ((s.job.capture & 0x80) != 0) info.words[kCaptureCdsStripBytes] = uint32_t(s.job.cdsWidthBytes) * 16;
        if ((s.job.capture & 0x40) != 0)
          info.words[kCaptureLowResStripBytes] = uint32_t(s.job.lrStripHeight) * s.job.lrStripWidthBytes;
        memcpy(reinterpret_cast<void*>(arg), &info, sizeof info);
        keep(s, code, {info.words[0], info.words[4], info.words[5], info.words[6], info.words[7]});
        return 0;
      }
      case CP_END_JOB:
        s.jobActive = false;
        s.jobGeneration++;
        completePages(s, s.pagesBegun);
        keep(s, code, {});
        if (((s.job.flags & kAttrJobTypeMask) >> kAttrJobTypeShift) == CP_PRNU) s.events.emplace_back(CP_PRNUDSNU_DONE, 0);
        post(s, CP_END_JOB_DONE, 0);
        return 0;
      case CP_GET_RETURN_INFO:
        // The results: no PRNU data, an empty bounding box; the job's geometry stays.
        memset(attr->prnuData, 0, sizeof attr->prnuData);
        memset(attr->boundingBox, 0, sizeof attr->boundingBox);
        keep(s, code, {});
        return 0;
      case CP_SET_LUT_PRNU:
        keep(s, code, {word(arg, 0), word(arg, 1)});
        return 0;
      case CP_CONFIG_COMPLETED:
        keep(s, code, {word(arg, 0), word(arg, 1), word(arg, 2)});
        return 0;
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
      case CP_WRITE_REGISTERS:
        return writeRegisters(s, arg);
      default:
        for (const TableLoad& load : kTableLoads)
          if (load.code == code) return loadTables(s, load, arg);
        return -EINVAL;
    }
  }

  static long writeRegisters(State& s, unsigned long arg) {
    uint32_t n = word(arg, 0);
    if (n < 1 || n > kCpMaxRegisterWrites) return -EINVAL;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t at = word(arg, 1 + 3 * i), offset = word(arg, 2 + 3 * i);
      if (at == 0 || offset % 4 != 0 || offset >= kCpRegisterWindow) return -EINVAL;
    }
    std::vector<uint32_t> words{n};
    for (uint32_t i = 0; i < n; i++) {
      uint32_t value, offset = word(arg, 2 + 3 * i), mask = word(arg, 3 + 3 * i);
      memcpy(&value, reinterpret_cast<const void*>(uintptr_t(word(arg, 1 + 3 * i))), 4);
      uint32_t& reg = s.registers[offset];
      reg = s.jobActive && mask != 0xFFFFFFFF ? (reg & ~mask) | (value & mask) : value;
      words.insert(words.end(), {offset, value, mask});
    }
    keep(s, CP_WRITE_REGISTERS, std::move(words));
    return 0;
  }

  static long loadTables(State& s, const TableLoad& load, unsigned long arg) {
    std::vector<uint32_t> words;
    std::vector<std::vector<uint8_t>> tables;
    for (uint32_t i = 0; i < load.sizes.size(); i++) {
      uint32_t w = word(arg, i);
      words.push_back(w);
      if (load.sizes[i] == 0) continue;
      if (w == 0 && !load.nullable) return -EINVAL;
      const auto* t = reinterpret_cast<const uint8_t*>(uintptr_t(w));
      tables.emplace_back(t, t == nullptr ? t : t + load.sizes[i]);
    }
    keep(s, load.code, std::move(words), std::move(tables));
    return 0;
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

void post(State& s, uint32_t code, uint32_t argument) {
  s.events.emplace_back(code, argument);
  for (ImgpipeFile* f : s.files) f->notify();
}

}  // namespace

void imgpipeReset() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.events.clear();
  s.commands.clear();
  s.clearFlags();
  s.registers.clear();
  s.jobActive = false;
  s.job = {};
  s.jobGeneration++;
  s.pagesBegun = s.pagesDone = 0;
}

void imgpipePostEvent(uint32_t code, uint32_t argument) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  post(s, code, argument);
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

namespace armdrv {

uint32_t imgpipeRegister(uint32_t offset) {
  std::lock_guard<std::mutex> g(state().lock);
  auto it = state().registers.find(offset);
  return it == state().registers.end() ? 0 : it->second;
}

void imgpipeSetRegister(uint32_t offset, uint32_t value) {
  std::lock_guard<std::mutex> g(state().lock);
  state().registers[offset] = value;
}

void imgpipeSetJobActive(bool active) {
  std::lock_guard<std::mutex> g(state().lock);
  state().jobActive = active;
}

}  // namespace armdrv
