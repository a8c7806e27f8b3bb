// What the transfer-loop tests share: a run folder of their own with fast select time-outs,
// the dialogue's output captured, and a program's end of a channel with its memory.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "armDevice.h"
#include "memprobeDialogue.h"
#include "shmio.h"
#include "shmioSim.h"
#include "shmioXferLoop.h"

namespace xfertest {

// The run folder, and select time-outs a thousand times shorter (20 s waits take 20 ms).
class RunFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/xferloopXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("ARMDRV_RUN_DIR", (dir_ + "/arm").c_str(), 1);
    // The loop's 20 s wait as 1 s: short for the tests that time out, long enough for a far
    // end on a loaded host.
    armdev::setTimeoutScale(0.05);
  }
  void TearDown() override { (void)!system(("rm -rf " + dir_).c_str()); }

 private:
  std::string dir_;
};

// The messages of the dialogue, and the status the program would have ended with.
struct Output {
  std::mutex lock;
  std::string text;
  int exitStatus = -1;

  static Output& get() {
    static Output o;
    return o;
  }
  static void start() {
    Output& o = get();
    {
      std::lock_guard<std::mutex> g(o.lock);
      o.text.clear();
      o.exitStatus = -1;
    }
    DialogueSettings s;
    s.consoleWrite = [](const char* t, size_t n) {
      std::lock_guard<std::mutex> g(get().lock);
      get().text.append(t, n);
    };
    s.keyboardRead = [] { return -1; };
    s.exitProgram = [](int status) { get().exitStatus = status; };
    dialogue_start(s);
  }
  static std::string all() {
    std::lock_guard<std::mutex> g(get().lock);
    return get().text;
  }
  static size_t count(const std::string& what) {
    std::string t = all();
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) n++;
    return n;
  }
};

// A program's end of a channel with `bytes` of contiguous memory mapped at `base`.
struct Channel {
  int fd = -1;
  uint32_t size = 0, phys = 0;
  uint8_t* base = nullptr;

  bool open(const std::string& path, uint32_t bytes) {
    fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    shmiocontigreq req{bytes, 0};
    if (ioctl(fd, SHMIOIOCTL_ALLOC_CONTIG, &req) != 0) return false;
    size = bytes;
    phys = req.phys;
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd, phys);
    if (m == MAP_FAILED) return false;
    base = static_cast<uint8_t*>(m);
    return true;
  }
  void close() {
    if (base) munmap(base, size);
    base = nullptr;
    if (fd >= 0) {
      shmiocontigreq req{size, phys};
      EXPECT_EQ(ioctl(fd, SHMIOIOCTL_FREE_CONTIG, &req), 0) << "the driver still holds buffers in it";
      ::close(fd);
    }
    fd = -1;
  }
  ~Channel() { close(); }
};

inline xferctl record(uint8_t* area, uint32_t arealen, int32_t nbufs, uint32_t bufsize, int32_t maxbufs, int32_t compare = 0) {
  xferctl x;
  memset(&x, 0, sizeof x);
  x.enabled = 1;
  x.area = area;
  x.arealen = arealen;
  x.nbufs = nbufs;
  x.bufsize = bufsize;
  x.maxbufs = maxbufs;
  x.compare = compare;
  return x;
}

inline xferctl off() {
  xferctl x;
  memset(&x, 0, sizeof x);
  return x;
}

}  // namespace xfertest
