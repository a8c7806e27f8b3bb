// Stand-in for the ASIC system driver "/tmp/cpbsys": board information, two LEDs, the sleep
// mode and thread names, by control codes 0x1630 to 0x1635.
#include "cpbsysStandIn.h"

#include "armDevice.h"
#include "armRunFolder.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace armdrv {
namespace {

constexpr unsigned long kGetInfo = 0x1630;
constexpr unsigned long kEnterSleep = 0x1632;
constexpr unsigned long kExitSleep = 0x1633;
constexpr unsigned long kSetLed = 0x1634;
constexpr unsigned long kThreadName = 0x1635;

struct State {
  std::mutex lock;
  CpbsysBoard board;
  unsigned long failCode = 0;
  int led[2] = {-1, -1};
  int ledWrites = 0;
  bool sleeping = false;
  std::map<int, std::string> names;
  bool boardChosen = false;  // by a test, or read from the run folder
};

State& state() {
  static auto* s = new State;
  return *s;
}

class CpbsysFile : public armdev::File {
 public:
  long ioctl(unsigned long code, unsigned long arg) override {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.failCode != 0 && code == s.failCode) return -EIO;
    switch (code) {
      case kGetInfo: {
        if (arg == 0) return -EFAULT;
        uint32_t rec[7] = {s.board.boardId, s.board.asicId, s.board.revLetter, s.board.revNumber, 0,
                           s.board.installedMem, 0};
        memcpy(reinterpret_cast<void*>(arg), rec, sizeof rec);
        return 0;
      }
      case kEnterSleep:
        s.sleeping = true;
        return 0;
      case kExitSleep:
        s.sleeping = false;
        return 0;
      case kSetLed: {
        if (arg == 0) return -EFAULT;
        uint32_t rec[2];
        memcpy(rec, reinterpret_cast<const void*>(arg), sizeof rec);
        if (rec[0] > 1) return -EINVAL;
        s.led[rec[0]] = static_cast<int>(rec[1]);
        s.ledWrites++;
        return 0;
      }
      case kThreadName: {
        if (arg == 0) return -EFAULT;
        char name[21] = {};
        memcpy(name, reinterpret_cast<const void*>(arg), 20);
        s.names[static_cast<int>(syscall(SYS_gettid))] = name;
        char host[16] = {};
        strncpy(host, name, 15);
        pthread_setname_np(pthread_self(), host);
        return 0;
      }
      default:
        return -ENOTTY;
    }
  }
};

// The board of cpbsys.conf in the ARM run folder, lines "name=value" (boardId, asicId,
// revLetter, revNumber, installedMem; numbers in C notation, revLetter a letter).
void readBoardFile(CpbsysBoard& b) {
  std::ifstream in(armdev::armRunPath("cpbsys.conf"));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    uint32_t v = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 0));
    if (name == "boardId") b.boardId = v;
    if (name == "asicId") b.asicId = v;
    if (name == "revLetter" && !value.empty()) b.revLetter = static_cast<unsigned char>(value[0]);
    if (name == "revNumber") b.revNumber = v;
    if (name == "installedMem") b.installedMem = v;
  }
}

class CpbsysDriver : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    State& s = state();
    {
      std::lock_guard<std::mutex> g(s.lock);
      if (!s.boardChosen) {
        s.boardChosen = true;
        readBoardFile(s.board);
      }
    }
    *file = new CpbsysFile;
    return 0;
  }
};

struct Registrar {
  Registrar() { armdev::registerDevice("/tmp/cpbsys", new CpbsysDriver); }
} registrar;

}  // namespace

void cpbsysReset() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.board = CpbsysBoard{};
  s.boardChosen = true;
  s.failCode = 0;
  s.led[0] = s.led[1] = -1;
  s.ledWrites = 0;
  s.sleeping = false;
  s.names.clear();
}

void cpbsysSetBoard(const CpbsysBoard& board) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.board = board;
  s.boardChosen = true;
}

void cpbsysFailCode(unsigned long code) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.failCode = code;
}

int cpbsysLedLevel(uint32_t led) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return led < 2 ? s.led[led] : -1;
}

int cpbsysLedWrites() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.ledWrites;
}

bool cpbsysSleeping() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.sleeping;
}

std::string cpbsysThreadName(int tid) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.names.find(tid);
  return it == s.names.end() ? std::string() : it->second;
}

}  // namespace armdrv
