// The device files "/dev/shmio", "/dev/shmiob" and "/dev/shmioc" (32 channels each) over the
// channel core (see shmio.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "armDevice.h"
#include "armPhysMem.h"
#include "armRunFolder.h"
#include "shmio.h"
#include "shmioChannel.h"

namespace shmiosim {
namespace {

constexpr const char* kVersion = "1.0";
constexpr uint32_t kSnoopDefault = 0x20000;
constexpr uint32_t kSnoopMax = 0x4000000;  // a larger snoop buffer cannot be had

// The net-snoop buffer of each link's network interface: its size, 0 while snoop mode is off.
std::mutex& snoopLock() {
  static auto* m = new std::mutex;
  return *m;
}
uint32_t& snoopBytes(int link) {
  static uint32_t bytes[kLinks] = {};
  return bytes[link];
}

}  // namespace

// Commands that "shmio.conf" in the run folder makes fail (lines "fail 0xD8F"), read at the
// first command of the process: tests of the callers' failure paths.
bool commandFails(unsigned long code) {
  static const std::set<unsigned long>* codes = [] {
    auto* set = new std::set<unsigned long>;
    std::ifstream f(armdev::armRunPath("shmio.conf"));
    std::string word, value;
    while (f >> word) {
      if (word == "fail" && f >> value) set->insert(strtoul(value.c_str(), nullptr, 0));
      std::getline(f, value);
    }
    return set;
  }();
  return codes->count(code) != 0;
}

namespace {

class ShmioFile : public armdev::File {
 public:
  ShmioFile(int link, std::unique_ptr<End> end) : link_(link), end_(std::move(end)) {
    end_->setListener([this](uint32_t) { notify(); });
  }
  ~ShmioFile() override { end_->close(); }

  long ioctl(unsigned long code, unsigned long arg) override {
    void* p = reinterpret_cast<void*>(arg);
    if (commandFails(code)) return -EIO;
    switch (code) {
      case SHMIOIOCTL_DEBUG_LEVELS: return 0;
      case SHMIOIOCTL_WR_FULL: return p ? end_->wrFull(*static_cast<shmiobuf**>(p)) : -EFAULT;
      case SHMIOIOCTL_RD_EMPTY: return p ? end_->rdEmpty(*static_cast<shmiobuf**>(p)) : -EFAULT;
      case SHMIOIOCTL_WR_EMPTY: return p ? end_->wrEmpty(static_cast<shmiobuf**>(p)) : -EFAULT;
      case SHMIOIOCTL_RD_FULL: return p ? end_->rdFull(static_cast<shmiobuf**>(p)) : -EFAULT;
      case SHMIOIOCTL_WR_RECLAIM: return p ? end_->wrReclaim(static_cast<shmiobuf**>(p)) : -EFAULT;
      case SHMIOIOCTL_RD_RECLAIM: return p ? end_->rdReclaim(static_cast<shmiobuf**>(p)) : -EFAULT;
      case SHMIOIOCTL_ALLOC_CONTIG: return p ? allocContig(static_cast<shmiocontigreq*>(p)) : -EFAULT;
      case SHMIOIOCTL_FREE_CONTIG: {
        if (!p) return -EFAULT;
        const auto* req = static_cast<const shmiocontigreq*>(p);
        return memFree(req->size, req->phys);
      }
      case SHMIOIOCTL_GET_ERRORS: return p ? getErrors(static_cast<shmioerrors*>(p)) : -EFAULT;
      case SHMIOIOCTL_GETDEBUG: return p ? getDebug(static_cast<shmiodebugreq*>(p)) : -EFAULT;
      case SHMIOIOCTL_COPY: return p ? end_->copy(*static_cast<const shmiocopyreq*>(p)) : -EFAULT;
      case SHMIOIOCTL_DEBUG_CTRL: return p ? debugCtrl(static_cast<shmiodebugctrlreq*>(p)) : -EFAULT;
      case SHMIOIOCTL_BYTE_SWAP:
        if (!p) return -EFAULT;
        end_->setByteSwap(static_cast<const uint32_t*>(p)[0] == 1);
        return 0;
      default: return -EINVAL;
    }
  }

  int mmap(void* addr, size_t len, int prot, int flags, uint64_t offset, void** mapped) override {
    return memMap(addr, len, prot, flags, offset, mapped);
  }

  uint32_t poll() override { return end_->poll(); }
  void flush() override { end_->close(); }

 private:
  long allocContig(shmiocontigreq* req) {
    uint32_t phys = 0;
    if (memAlloc(req->size, &phys) < 0) {
      klog("SHMIO: Failed big phys allocation!\n");
      return -EINVAL;
    }
    req->phys = phys;
    return 0;
  }

  long debugCtrl(shmiodebugctrlreq* out) {
    shmiodebugctrlreq req;
    memcpy(&req, out, sizeof req);
    switch (req.op) {
      case 1: {
        std::lock_guard<std::mutex> g(snoopLock());
        uint32_t& size = snoopBytes(link_);
        const uint32_t want = req.arg == 0 ? kSnoopDefault : req.arg;
        if (size == 0 && want > kSnoopMax) {
          req.done = 0;
          req.error = 2;
          break;
        }
        if (size == 0) size = want;  // an existing buffer is kept
        req.done = 1;
        req.error = 0;
        break;
      }
      case 2:
        if (end_->doorbell() < 0) return -EBADF;
        req.done = 1;
        req.error = 0;
        break;
      case 3:
      case 4:
      case 5:
        end_->netControl(req.op);
        req.done = 1;
        req.error = 0;
        break;
      default:
        req.done = 0;
        req.error = 1;
        break;
    }
    memcpy(out, &req, sizeof req);
    return 0;
  }

  long getErrors(shmioerrors* out) {
    uint32_t words[8];
    linkErrors(link_, words, true);
    forEachEnd([&](End& e) {
      if (e.link() == link_) e.clearFlag();
    });
    memcpy(out->word, words, sizeof words);
    return 0;
  }

  std::string buildLog(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, SHMIO_MAX_CHANNELS - 1);
    char head[512];
    snprintf(head, sizeof head,
             "SHMIO driver history log\n"
             "Driver version %s\n"
             "Shared memory: board memory 0x%08X to 0x%08X, channels meet in %s/shmio\n"
             "Link %s, channels %d to %d\n",
             kVersion, armdev::kPhysBase, armdev::kPhysBase + armdev::kPhysBytes - 1, armdev::armRunFolder().c_str(),
             linkName(link_), first, last);
    std::map<int, std::string> channels;
    forEachEnd([&](End& e) {
      if (e.link() == link_ && e.channel() >= first && e.channel() <= last) channels[e.channel()] += e.report();
    });
    std::string text = head;
    for (const auto& c : channels) text += c.second;
    if (channels.empty()) text += "No channel of that range is open\n";
    std::lock_guard<std::mutex> g(snoopLock());
    if (snoopBytes(link_) != 0) {
      char snoop[160];
      snprintf(snoop, sizeof snoop, "Net snoop data:\n%u-byte snoop buffer, 0 bytes recorded\n", snoopBytes(link_));
      text += snoop;
    }
    return text;
  }

  long getDebug(shmiodebugreq* req) {
    std::lock_guard<std::mutex> g(debugLock_);
    memset(req->text, 0, sizeof req->text);
    if (!debugActive_) {
      debugText_ = buildLog(req->firstchan, req->lastchan);
      debugPos_ = 0;
      debugActive_ = true;
    }
    if (debugPos_ >= debugText_.size()) {
      debugActive_ = false;  // this call ends the log; the next one starts it again
      return 0;
    }
    size_t n = std::min(sizeof req->text - 1, debugText_.size() - debugPos_);
    if (debugPos_ + n < debugText_.size()) {
      size_t cut = debugText_.rfind('\n', debugPos_ + n - 1);
      if (cut != std::string::npos && cut >= debugPos_) n = cut + 1 - debugPos_;  // whole lines
    }
    memcpy(req->text, debugText_.data() + debugPos_, n);
    debugPos_ += n;
    req->more = 1;
    return 0;
  }

  const int link_;
  std::unique_ptr<End> end_;
  std::mutex debugLock_;
  bool debugActive_ = false;
  std::string debugText_;
  size_t debugPos_ = 0;
};

class ShmioDriver : public armdev::Driver {
 public:
  explicit ShmioDriver(int link) : link_(link) {}
  int open(int minor, int, armdev::File** file) override {
    std::unique_ptr<End> end;
    int rc = End::open(link_, minor, &end);
    if (rc < 0) return rc;
    *file = new ShmioFile(link_, std::move(end));
    return 0;
  }

 private:
  const int link_;
};

struct Registrar {
  Registrar() {
    for (int link = 0; link < kLinks; link++) {
      armdev::registerDevice((std::string("/dev/") + linkName(link)).c_str(), new ShmioDriver(link), SHMIO_MAX_CHANNELS);
    }
  }
} registrar;

}  // namespace
}  // namespace shmiosim
