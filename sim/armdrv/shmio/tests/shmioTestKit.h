// What the channel tests share: a run folder of the test binary's own, a program's end of a
// channel with its contiguous memory and descriptors, readiness waits, and the teardown
// check that every descriptor and end is back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shmio.h"
#include "shmioSim.h"

namespace shmiotest {

// The run folder: set before the first use of the ARM run folder, removed at the end.
class RunFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/shmiotestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("ARMDRV_RUN_DIR", (dir_ + "/arm").c_str(), 1);
  }
  void TearDown() override { (void)!system(("rm -rf " + dir_).c_str()); }
  static const std::string& dir() { return dir_; }

 private:
  static inline std::string dir_;
};

inline bool ready(int fd, bool* rd, bool* wr, bool* ex, int ms) {
  fd_set r, w, e;
  FD_ZERO(&r);
  FD_ZERO(&w);
  FD_ZERO(&e);
  FD_SET(fd, &r);
  FD_SET(fd, &w);
  FD_SET(fd, &e);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  int n = select(fd + 1, &r, &w, &e, &tv);
  *rd = n > 0 && FD_ISSET(fd, &r);
  *wr = n > 0 && FD_ISSET(fd, &w);
  *ex = n > 0 && FD_ISSET(fd, &e);
  return n > 0;
}

// Waits (at most ms) until the wanted readiness shows; only the wanted sets are armed.
enum Want { kRead = 1,
            kWrite = 2,
            kExcept = 4 };
inline bool waitFor(int fd, int want, int ms = 5000) {
  fd_set r, w, e;
  FD_ZERO(&r);
  FD_ZERO(&w);
  FD_ZERO(&e);
  if (want & kRead) FD_SET(fd, &r);
  if (want & kWrite) FD_SET(fd, &w);
  if (want & kExcept) FD_SET(fd, &e);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return select(fd + 1, &r, &w, &e, &tv) > 0;
}

inline std::vector<shmiobuf*> unlinkList(shmiobuf* head) {
  std::vector<shmiobuf*> out;
  for (int guard = 0; head && guard < 100000; guard++) {
    shmiobuf* next = head->next;
    head->next = nullptr;
    out.push_back(head);
    head = next;
  }
  return out;
}

inline shmiobuf* linkList(const std::vector<shmiobuf*>& ds) {
  shmiobuf* head = nullptr;
  for (auto it = ds.rbegin(); it != ds.rend(); ++it) {
    (*it)->next = head;
    head = *it;
  }
  return head;
}

// A program's end: the open channel, its contiguous memory (mapped) and descriptors.
struct Program {
  int fd = -1;
  uint32_t size = 0, phys = 0;
  uint8_t* base = nullptr;
  std::vector<shmiobuf> descs;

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
  // n descriptors of bufsize bytes each, from the start of the memory.
  void make(int n, uint32_t bufsize) {
    descs.assign(static_cast<size_t>(n), shmiobuf{});
    for (int i = 0; i < n; i++) {
      descs[size_t(i)].buf = base + uint32_t(i) * bufsize;
      descs[size_t(i)].maxlen = bufsize;
    }
  }
  std::vector<shmiobuf*> all() {
    std::vector<shmiobuf*> v;
    for (shmiobuf& d : descs) v.push_back(&d);
    return v;
  }
  int hand(unsigned long code, const std::vector<shmiobuf*>& ds) {
    shmiobuf* head = linkList(ds);
    return ioctl(fd, code, &head);
  }
  std::vector<shmiobuf*> take(unsigned long code) {
    shmiobuf* head = nullptr;
    if (ioctl(fd, code, &head) != 0) return {};
    return unlinkList(head);
  }
  void close() {
    if (fd < 0) return;
    if (base) {
      take(SHMIOIOCTL_WR_RECLAIM);
      take(SHMIOIOCTL_RD_RECLAIM);
      munmap(base, size);
      shmiocontigreq req{size, phys};
      EXPECT_EQ(ioctl(fd, SHMIOIOCTL_FREE_CONTIG, &req), 0);
    }
    ::close(fd);
    fd = -1;
    base = nullptr;
  }
  ~Program() { close(); }
};

// Every test leaves no end open and no descriptor with the driver.
class ChannelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(shmiosim::openEnds(), 0);
    EXPECT_EQ(shmiosim::heldDescriptors(), 0u);
  }
};

}  // namespace shmiotest
