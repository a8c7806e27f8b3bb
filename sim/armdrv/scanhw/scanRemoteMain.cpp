// scanremote [--log FILE] SCRIPT: the remote scanner at the far end of channel 15 (see
// include/scanRemote.h for its records, script and log).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scanRemote.h"
#include "shmio.h"

namespace {

using namespace scanremote;

constexpr int kBufs = 16;
constexpr uint32_t kStride = 1024;

struct Record {
  uint32_t code = 0, dir = 0, result = 0, len = kRemoteDataBytes;
  uint8_t data[kRemoteDataBytes] = {};
};

class Peer {
 public:
  bool open() {
    fd_ = ::open("/dev/shmio15", O_RDWR);
    if (fd_ < 0) return false;
    shmiocontigreq req{2 * kBufs * kStride, 0};
    if (ioctl(fd_, SHMIOIOCTL_ALLOC_CONTIG, &req) != 0) return false;
    void* m = mmap(nullptr, req.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, req.phys);
    if (m == MAP_FAILED) return false;
    mem_ = req;
    map_ = m;
    auto* base = static_cast<uint8_t*>(m);
    for (int i = 0; i < 2 * kBufs; i++) {
      descs_[i] = shmiobuf{};
      descs_[i].buf = base + uint32_t(i) * kStride;
      descs_[i].maxlen = kRemoteDataBytes;
    }
    for (int i = 0; i < kBufs; i++) post(&descs_[i]);
    for (int i = kBufs; i < 2 * kBufs; i++) free_.push_back(&descs_[i]);
    return true;
  }

  // Takes every buffer back from the driver, frees the memory and closes the end.
  void close() {
    shmiobuf* head = nullptr;
    ioctl(fd_, SHMIOIOCTL_RD_RECLAIM, &head);
    head = nullptr;
    ioctl(fd_, SHMIOIOCTL_WR_RECLAIM, &head);
    if (map_) munmap(map_, mem_.size);
    if (mem_.phys) ioctl(fd_, SHMIOIOCTL_FREE_CONTIG, &mem_);
    ::close(fd_);
    fd_ = -1;
  }

  void run(const std::vector<std::string>& script) {
    script_ = script;
    for (;;) {
      step();
      fd_set r, w, e;
      FD_ZERO(&r);
      FD_ZERO(&w);
      FD_ZERO(&e);
      FD_SET(0, &r);
      FD_SET(fd_, &r);
      FD_SET(fd_, &w);
      FD_SET(fd_, &e);
      if (select(fd_ + 1, &r, &w, &e, nullptr) < 0) continue;
      if (FD_ISSET(0, &r) && !readInput()) {
        log("stdin end");
        return;
      }
      if (FD_ISSET(fd_, &e)) {
        shmioerrors errs;
        ioctl(fd_, SHMIOIOCTL_GET_ERRORS, &errs);
      }
      if (FD_ISSET(fd_, &w)) reclaimSent();
      if (FD_ISSET(fd_, &r)) receive();
    }
  }

 private:
  void log(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(log_, fmt, ap);
    va_end(ap);
    fputc('\n', log_);
    fflush(log_);
  }

 public:
  FILE* log_ = stdout;

 private:
  void post(shmiobuf* d) {
    d->next = nullptr;
    d->len = 0;
    memset(d->inband, 0, sizeof d->inband);
    shmiobuf* head = d;
    ioctl(fd_, SHMIOIOCTL_RD_EMPTY, &head);
  }

  void send(const Record& rec) {
    queue_.push_back(rec);
    flush();
  }

  void flush() {
    while (!queue_.empty() && !free_.empty()) {
      const Record& rec = queue_.front();
      shmiobuf* d = free_.back();
      free_.pop_back();
      d->next = nullptr;
      memset(d->inband, 0, sizeof d->inband);
      d->inband[0] = rec.code;
      d->inband[1] = rec.dir;
      d->inband[2] = rec.result;
      d->len = rec.len;
      memcpy(d->buf, rec.data, std::min<uint32_t>(rec.len, kRemoteDataBytes));
      shmiobuf* head = d;
      if (ioctl(fd_, SHMIOIOCTL_WR_FULL, &head) != 0) free_.push_back(d);
      queue_.pop_front();
    }
  }

  void reclaimSent() {
    shmiobuf* head = nullptr;
    if (ioctl(fd_, SHMIOIOCTL_WR_EMPTY, &head) != 0) return;
    while (head) {
      shmiobuf* next = head->next;
      free_.push_back(head);
      head = next;
    }
    flush();
  }

  void receive() {
    shmiobuf* head = nullptr;
    if (ioctl(fd_, SHMIOIOCTL_RD_FULL, &head) != 0) return;
    while (head) {
      shmiobuf* d = head;
      head = d->next;
      Record in;
      in.code = d->inband[0];
      in.dir = d->inband[1];
      in.result = d->inband[2];
      in.len = std::min<uint32_t>(d->len, kRemoteDataBytes);
      memcpy(in.data, d->buf, in.len);
      post(d);
      if (in.dir == 1)
        log("answer %u %u", in.code, in.result);
      else
        request(in);
    }
  }

  uint32_t word(const Record& r, int i) const {
    uint32_t w;
    memcpy(&w, r.data + 4 * i, 4);
    return w;
  }
  static void setWord(Record& r, int i, uint32_t v) { memcpy(r.data + 4 * i, &v, 4); }

  void request(const Record& in) {
    arrived_[in.code]++;
    log("request %u %u %u %u", in.code, word(in, 0), word(in, 1), word(in, 2));
    if (heldValid_) {
      // logged before it is sent: a driver that has its reply finds the line
      log("reply %u %u", held_.code, held_.result);
      send(held_);
      heldValid_ = false;
      held_ = Record{};
    }
    if (never_.count(in.code)) {
      log("held %u", in.code);
      return;
    }
    Record out = in;
    out.dir = 1;
    out.len = kRemoteDataBytes;
    out.result = fail_.count(in.code) ? 0 : 1;
    fill(out);
    if (late_.count(in.code)) {
      late_.erase(in.code);
      held_ = out;
      heldValid_ = true;
      log("held %u", in.code);
      return;
    }
    log("reply %u %u", out.code, out.result);
    send(out);
  }

  void fill(Record& out) {
    switch (out.code) {
      case 3:  // versions: name, major, minor, feeder present, feeder name
        memset(out.data, 0, 92);
        memcpy(out.data, "RSCAN", 5);
        setWord(out, 8, 1);
        setWord(out, 9, 4);
        setWord(out, 10, 1);
        memcpy(out.data + 44, "RADF", 4);
        break;
      case 10: setWord(out, 0, scanLength_); break;
      case 16: {
        memset(out.data, 0, kRemoteDataBytes);
        historyMore_ = !historyMore_;
        if (historyMore_) {
          setWord(out, 0, 1);
          snprintf(reinterpret_cast<char*>(out.data + 4), kRemoteDataBytes - 4,
                   "scanremote: kind %u, %u requests served\n", kind_, served());
        }
        break;
      }
      case 20: out.data[0] = 0x01, out.data[1] = 0x02, out.data[2] = 0x04, out.data[3] = 0x08; break;
      default: break;
    }
  }

  unsigned served() const {
    unsigned n = 0;
    for (const auto& a : arrived_) n += a.second;
    return n;
  }

  bool readInput() {
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; i++)
      if (buf[i] == '\n') lines_++;
    return true;
  }

  Record attachRecord() const {
    Record r;
    r.code = 0;
    r.len = kRemoteAttachBytes;
    const RemoteKind* k = &kRemoteKinds[0];
    for (const RemoteKind& c : kRemoteKinds)
      if (c.kind == kind_) k = &c;
    setWord(r, 0, entry_);
    setWord(r, 1, k->linePixels);
    setWord(r, 2, k->dpi);
    setWord(r, 24, 3);  // the page credit
    for (int i = 0; i < k->modes; i++) {
      const uint32_t* a = &k->mode[i].valid;
      for (int j = 0; j < 10; j++) setWord(r, 57 + 10 * i + j, a[j]);
    }
    return r;
  }

  // Runs the script from its current line while its lines can run now.
  void step() {
    while (pc_ < script_.size()) {
      std::istringstream in(script_[pc_]);
      std::string what;
      in >> what;
      auto num = [&](uint32_t dflt = 0) {
        std::string v;
        return in >> v ? static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 0)) : dflt;
      };
      if (what.empty() || what[0] == '#') {
      } else if (what == "kind") {
        kind_ = num();
      } else if (what == "entry") {
        entry_ = num();
      } else if (what == "fail") {
        fail_.insert(num());
      } else if (what == "late") {
        late_.insert(num());
      } else if (what == "never") {
        never_.insert(num());
      } else if (what == "scan-length") {
        scanLength_ = num();
      } else if (what == "attach") {
        send(attachRecord());
      } else if (what == "status") {
        Record r;
        r.code = 4;
        r.len = kRemoteStatusBytes;
        setWord(r, 1, num());
        std::string kv;
        while (in >> kv) {
          size_t eq = kv.find('=');
          if (kv.size() > 1 && kv[0] == 'w' && eq != std::string::npos) {
            int at = atoi(kv.substr(1, eq - 1).c_str());
            if (at >= 0 && at < 39) setWord(r, at, static_cast<uint32_t>(strtoul(kv.c_str() + eq + 1, nullptr, 0)));
          }
        }
        send(r);
      } else if (what == "after") {
        const uint32_t code = num(), count = num(1);
        if (arrived_[code] < count) return;
      } else if (what == "wait") {
        if (lines_ == 0) return;
        lines_--;
      } else if (what == "raw") {
        Record r;
        r.code = num();
        r.dir = num();
        r.len = num();
        for (int i = 0; i < 137; i++) {
          std::string v;
          if (!(in >> v)) break;
          setWord(r, i, static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 0)));
        }
        send(r);
      } else {
        fprintf(stderr, "scanremote: line %zu: unknown \"%s\"\n", pc_ + 1, what.c_str());
      }
      pc_++;
      log("script %zu", pc_);
    }
  }

  int fd_ = -1;
  shmiocontigreq mem_ = {};
  void* map_ = nullptr;
  shmiobuf descs_[2 * kBufs];
  std::vector<shmiobuf*> free_;
  std::deque<Record> queue_;
  std::vector<std::string> script_;
  size_t pc_ = 0;
  std::map<uint32_t, uint32_t> arrived_;
  std::set<uint32_t> fail_, late_, never_;
  uint32_t kind_ = 4, entry_ = 0, scanLength_ = 0;
  Record held_;
  bool heldValid_ = false;
  bool historyMore_ = false;
  unsigned lines_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const char* logPath = nullptr;
  int at = 1;
  if (at + 1 < argc && strcmp(argv[at], "--log") == 0) {
    logPath = argv[at + 1];
    at += 2;
  }
  if (at + 1 != argc) {
    fprintf(stderr, "usage: scanremote [--log FILE] SCRIPT\n");
    return 2;
  }
  std::ifstream f(argv[at]);
  if (!f) {
    fprintf(stderr, "scanremote: cannot read %s\n", argv[at]);
    return 1;
  }
  std::vector<std::string> script;
  for (std::string line; std::getline(f, line);) script.push_back(line);
  static Peer peer;
  if (logPath) {
    peer.log_ = fopen(logPath, "a");
    if (!peer.log_) {
      fprintf(stderr, "scanremote: cannot write %s\n", logPath);
      return 1;
    }
  }
  if (!peer.open()) {
    fprintf(stderr, "scanremote: cannot open /dev/shmio15: %s\n", strerror(errno));
    return 1;
  }
  printf("open\n");
  fflush(stdout);
  peer.run(script);
  peer.close();
  return 0;
}
