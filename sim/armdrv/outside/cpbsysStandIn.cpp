// Stand-in for the ASIC system driver, "/tmp/cpbsys" and "/dev/cpbsys": board information,
// two LEDs, the sleep mode and thread names by control codes 0x1630 to 0x1635, GPIO pins
// (0x1636) and indirect accesses to three memory domains (0x1637). LED and GPIO records are
// traced to cpbsys.trace in the ARM run folder.
#include "cpbsysStandIn.h"

#include "armDevice.h"
#include "armRunFolder.h"
#include "runFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace armdrv {
namespace {

// Answers opens and control calls on two device paths from a single process-wide State, so files
// opened by either path see the same board, LEDs and memory. A CpbsysFile holds nothing itself:
// its ioctl takes the state's lock, checks for an injected failure, then copies the caller's
// record in or out. The board is settled at the first accepted open unless a test has set it
// before, and the memory domains are filled at their first use. The functions after the anonymous
// namespace let tests preset and inspect that state under the same lock.
constexpr unsigned long kGetInfo = 0x1630;
constexpr unsigned long kEnterSleep = 0x1632;
constexpr unsigned long kExitSleep = 0x1633;
constexpr unsigned long kSetLed = 0x1634;
constexpr unsigned long kThreadName = 0x1635;
constexpr unsigned long kGpio = 0x1636;
constexpr unsigned long kMem = 0x1637;

// The record of kMem: reserved, domain, operation, address, word, half-word, byte, padding.
struct MemReq {
  uint32_t reserved;
  uint32_t domain;
  uint32_t op;
  uint32_t address;
  uint32_t word;
  uint16_t half;
  uint8_t byte;
  uint8_t pad;
};
static_assert(sizeof(MemReq) == 24, "24 bytes");

struct State {
  std::mutex lock;
  CpbsysBoard board;
  // 0 means that no code is made to fail.
  unsigned long failCode = 0;
  // -1 marks an LED that has had no record since the start or the last reset.
  int led[2] = {-1, -1};
  int ledWrites = 0;
  bool sleeping = false;
  // Keyed by kernel thread id, so a thread that names itself again replaces its earlier name.
  std::map<int, std::string> names;
  bool boardChosen = false;  // by a test, or read from the run folder
  std::vector<uint8_t> domain[kCpbsysDomains];
  bool domainsLoaded = false;
  int gpioWrites = 0;
};

// Built at the first call and never deleted, so it does not depend on the order of static
// construction and outlives the static destructors at exit.
State& state() {
  static auto* s = new State;
  return *s;
}

void trace(const std::string& line) { runFileAppend("cpbsys.trace", line); }

// Domain d from cpbsysmem<d>.bin of the run folder (zeros past its end, or without one).
void loadDomains(State& s) {
  // The caller holds the state's lock, which makes this check and the filling below one step. The
  // flag is set even when a file is absent, so a file created later is not picked up.
  if (s.domainsLoaded) return;
  s.domainsLoaded = true;
  for (uint32_t d = 0; d < kCpbsysDomains; d++) {
    s.domain[d].assign(kCpbsysDomainBytes, 0);
    FILE* f = fopen(armdev::armRunPath("cpbsysmem" + std::to_string(d) + ".bin").c_str(), "rb");
    if (f == nullptr) continue;
    size_t got = fread(s.domain[d].data(), 1, kCpbsysDomainBytes, f);
    (void)got;
    fclose(f);
  }
}

long memAccess(State& s, MemReq* r) {
  loadDomains(s);
  if (r->domain >= kCpbsysDomains || r->op > 5) return -EINVAL;
  // Operations 0 to 2 and 3 to 5 run through the same widths, so the remainder by 3 selects it:
  // operation 4 gives 1, a half-word of 2 bytes.
  const uint32_t width = r->op % 3 == 0 ? 4 : r->op % 3 == 1 ? 2
                                                             : 1;
  // The width is subtracted from the limit because address + width could wrap in 32 bits:
  // 0xFFFFFFFF + 4 is 3. For a word the last address accepted is 0xFFFC. Addresses need no
  // alignment, hence memcpy below.
  if (r->address > kCpbsysDomainBytes - width) return -EINVAL;
  uint8_t* at = s.domain[r->domain].data() + r->address;
  switch (r->op) {
    case 0: memcpy(at, &r->word, 4); break;
    case 1: memcpy(at, &r->half, 2); break;
    case 2: *at = r->byte; break;
    case 3: memcpy(&r->word, at, 4); break;
    // Goes through a 16-bit variable so that the upper half of the word field becomes 0 and keeps
    // nothing of the caller's old value.
    case 4: {
      uint16_t h;
      memcpy(&h, at, 2);
      r->word = h;
      break;
    }
    // Only operation 5, a byte read, gets here, since larger numbers were refused above.
    default: r->word = *at; break;
  }
  return 0;
}

class CpbsysFile : public armdev::File {
 public:
  long ioctl(unsigned long code, unsigned long arg) override {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Comes before the switch, so a call made to fail changes no state, counts nothing and leaves
    // no trace line.
    if (s.failCode != 0 && code == s.failCode) return -EIO;
    switch (code) {
      case kGetInfo: {
        if (arg == 0) return -EFAULT;
        // Seven words in the caller's order; word 4 has no board field and is reported as 0.
        uint32_t rec[7] = {s.board.boardId, s.board.asicId, s.board.revLetter, s.board.revNumber, 0,
                           s.board.installedMem, s.board.contigMb};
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
        // The LED number indexes a two-element array, so it is checked before the level is stored,
        // counted or traced.
        if (rec[0] > 1) return -EINVAL;
        s.led[rec[0]] = static_cast<int>(rec[1]);
        s.ledWrites++;
        trace("led " + std::to_string(rec[0]) + " " + std::to_string(rec[1]));
        return 0;
      }
      case kGpio: {
        if (arg == 0) return -EFAULT;
        int32_t rec[2];
        memcpy(rec, reinterpret_cast<const void*>(arg), sizeof rec);
        s.gpioWrites++;
        trace("gpio " + std::to_string(rec[0]) + " " + std::to_string(rec[1]));
        return 0;
      }
      case kMem: {
        if (arg == 0) return -EFAULT;
        MemReq r;
        memcpy(&r, reinterpret_cast<const void*>(arg), sizeof r);
        long res = memAccess(s, &r);
        // The whole record is copied back, but only after success; a refused access leaves the
        // caller's copy as it was.
        if (res == 0) memcpy(reinterpret_cast<void*>(arg), &r, sizeof r);
        return res;
      }
      case kThreadName: {
        if (arg == 0) return -EFAULT;
        // One byte longer than the 20 copied, so a name that fills its field still ends in a zero.
        char name[21] = {};
        memcpy(name, reinterpret_cast<const void*>(arg), 20);
        s.names[static_cast<int>(syscall(SYS_gettid))] = name;
        char host[16] = {};
        // Linux limits a thread name to 15 characters and a zero, and pthread_setname_np refuses
        // longer ones. SCANNERCONTROLTHREA is therefore kept whole in the map but shown by the
        // host as SCANNERCONTROLT.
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
    // Lines without an equals sign, such as remarks, are skipped.
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    // Base 0 lets the prefix decide: 0x2800 is read as 10240, 21 as decimal and a leading 0 as
    // octal. The result is computed for revLetter too but not used there.
    uint32_t v = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 0));
    if (name == "boardId") b.boardId = v;
    if (name == "asicId") b.asicId = v;
    if (name == "revLetter" && !value.empty()) b.revLetter = static_cast<unsigned char>(value[0]);
    if (name == "revNumber") b.revNumber = v;
    if (name == "installedMem") b.installedMem = v;
    if (name == "contigMem") b.contigMb = v;
  }
}

// "failOpen=1" in cpbsys.conf refuses every open (read at each open).
bool openRefused() { return runFileHasLine("cpbsys.conf", "failOpen=1"); }

class CpbsysDriver : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    // Tested before the board is touched, so a refused open does not use up the single reading of
    // the board file.
    if (openRefused()) return -ENODEV;
    State& s = state();
    {
      std::lock_guard<std::mutex> g(s.lock);
      // Check and reading share one hold of the lock, so two threads opening at once cannot both
      // read the file or see a half-filled board.
      if (!s.boardChosen) {
        s.boardChosen = true;
        readBoardFile(s.board);
      }
    }
    *file = new CpbsysFile;
    return 0;
  }
};

// The constructor of the static object below registers the paths during static initialization,
// before main runs. Both names get the same driver object.
struct Registrar {
  Registrar() {
    auto* driver = new CpbsysDriver;
    armdev::registerDevice("/tmp/cpbsys", driver);
    armdev::registerDevice("/dev/cpbsys", driver);
  }
} registrar;

}  // namespace

void cpbsysReset() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.board = CpbsysBoard{};
  // Counts as a choice by the test, so the next open keeps these defaults.
  s.boardChosen = true;
  s.failCode = 0;
  s.led[0] = s.led[1] = -1;
  s.ledWrites = 0;
  s.sleeping = false;
  s.names.clear();
  // Marked as loaded because the zeros assigned next are the wanted content; otherwise the first
  // access would replace them with the run folder's files.
  s.domainsLoaded = true;
  for (auto& d : s.domain) d.assign(kCpbsysDomainBytes, 0);
  s.gpioWrites = 0;
}

void cpbsysSetBoard(const CpbsysBoard& board) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.board = board;
  s.boardChosen = true;
}

// Holds one code at a time: a second call replaces the first.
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

// Loads the domains first, so a test can place bytes before the program's first access. The lock
// covers the lookup, not what the caller later does through the pointer.
uint8_t* cpbsysDomain(uint32_t domain) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  loadDomains(s);
  return domain < kCpbsysDomains ? s.domain[domain].data() : nullptr;
}

int cpbsysGpioWrites() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.gpioWrites;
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
