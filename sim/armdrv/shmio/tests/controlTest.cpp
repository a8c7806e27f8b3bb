// The copy command, the debug controls, byte swapping and what a process leaves behind.
#include <chrono>
#include <memory>
#include <thread>

#include "shmioTestKit.h"

using namespace shmiotest;

namespace {

uint32_t addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

std::string history(int fd, int channel) {
  std::string text;
  shmiodebugreq req;
  memset(&req, 0, sizeof req);
  req.firstchan = req.lastchan = channel;
  for (int guard = 0; guard < 1000; guard++) {
    req.more = 0;
    ioctl(fd, SHMIOIOCTL_GETDEBUG, &req);
    if (req.more == 0) break;
    text += req.text;
  }
  return text;
}

TEST_F(ChannelTest, CopyReachesMappingsTheHeapAndFarMemory) {
  // The far end opens first: the program's end meets it as it opens.
  std::unique_ptr<shmiosim::FarEnd> far;
  ASSERT_EQ(shmiosim::FarEnd::open("shmiob", 4, shmiosim::FarEndSettings{}, &far), 0);
  Program p;
  ASSERT_TRUE(p.open("/dev/shmiob4", 1 << 16));
  for (int i = 0; i < 4096; i++) p.base[i] = static_cast<uint8_t>(i * 7);
  // The far end of an in-process channel shares this board's memory: far address = physical.
  std::vector<uint8_t> heap(4096, 0);
  struct Case {
    const char* what;
    shmiocopyreq req;
    const uint8_t* from;
    const uint8_t* to;
  } cases[] = {
      {"mapping to mapping", {addr(p.base), addr(p.base + 8192), 0, 0, 4096}, p.base, p.base + 8192},
      {"far memory to the heap", {p.phys, addr(heap.data()), 1, 0, 4096}, p.base, heap.data()},
      {"heap to far memory", {addr(heap.data()), p.phys + 16384, 0, 1, 100}, heap.data(), p.base + 16384},
      {"unaligned, copied anyway", {addr(p.base + 3), addr(p.base + 20000), 0, 0, 10}, p.base + 3, p.base + 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shmiocopyreq req = c.req;
    ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_COPY, &req), 0);
    EXPECT_EQ(memcmp(c.from, c.to, c.req.len), 0);
  }
  const std::string log = shmiosim::kernelLog();
  char warning[128];
  snprintf(warning, sizeof warning, "SHMIO: Warning: copy from 0x%08X to 0x%08X is not on a 64-byte boundary\n", addr(p.base + 3),
           addr(p.base + 20000));
  EXPECT_NE(log.find(warning), std::string::npos);
  char aligned[64];
  snprintf(aligned, sizeof aligned, "copy from 0x%08X to", addr(p.base));
  EXPECT_EQ(log.find(aligned), std::string::npos) << "no warning for 64-byte boundaries";
  // Refused: an address of no mapping of the process, a far range outside its memory.
  struct Refusal {
    shmiocopyreq req;
    int err;
  } refusals[] = {
      {{addr(p.base), 0x1000, 0, 0, 16}, EFAULT},
      {{0xF0000000, addr(heap.data()), 1, 0, 16}, EINVAL},
      {{p.phys, addr(heap.data()), 1, 0, 0x20000000}, EINVAL},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.req.dst);
    shmiocopyreq req = r.req;
    errno = 0;
    EXPECT_EQ(ioctl(p.fd, SHMIOIOCTL_COPY, &req), -1);
    EXPECT_EQ(errno, r.err);
  }
  far->close();
}

TEST_F(ChannelTest, DebugControlsReportDoneOrTheirError) {
  std::unique_ptr<shmiosim::FarEnd> far;
  ASSERT_EQ(shmiosim::FarEnd::open("shmio", 6, shmiosim::FarEndSettings{}, &far), 0);
  Program p;
  ASSERT_TRUE(p.open("/dev/shmio6", 1 << 16));
  struct Op {
    uint32_t op, arg, done, error;
    const char* history;  // in the channel's history afterwards, or null
  } ops[] = {
      {2, 0, 1, 0, "doorbell rung"},
      {3, 0, 1, 0, "paced on the network stack"},
      {4, 0, 1, 0, "network state forced to connected"},
      {5, 0, 1, 0, "network state forced to disconnected"},
      {1, 0, 1, 0, "Net snoop data:\n131072-byte snoop buffer"},
      {1, 0x7FFFFFFF, 1, 0, "131072-byte snoop buffer"},  // the buffer there is kept
      {0, 0, 0, 1, nullptr},
      {6, 0, 0, 1, nullptr},
  };
  for (const Op& o : ops) {
    SCOPED_TRACE(o.op);
    shmiodebugctrlreq req;
    memset(&req, 0x5A, sizeof req);  // the words beyond op and arg come back as they went
    req.op = o.op;
    req.arg = o.arg;
    ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_DEBUG_CTRL, &req), 0);
    EXPECT_EQ(req.done, o.done);
    EXPECT_EQ(req.error, o.error);
    EXPECT_EQ(req.unused1[0], 0x5A5A5A5Au);
    if (o.history) {
      EXPECT_NE(history(p.fd, 6).find(o.history), std::string::npos);
    }
  }
  // The far end hears the doorbell on its own thread; the channel's byte swapping is kept.
  bool heard = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!heard && std::chrono::steady_clock::now() < until) {
    heard = history(p.fd, 6).find("doorbells 0 rung, 1 heard") != std::string::npos;
    if (!heard) std::this_thread::yield();
  }
  EXPECT_TRUE(heard);
  uint32_t swap[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_BYTE_SWAP, swap), 0);
  EXPECT_NE(history(p.fd, 6).find("byte swap on"), std::string::npos);
  swap[0] = 0;
  ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_BYTE_SWAP, swap), 0);
  EXPECT_NE(history(p.fd, 6).find("byte swap off"), std::string::npos);
  far->close();
}

TEST_F(ChannelTest, ASnoopBufferThatCannotBeHadIsError2) {
  Program p;
  ASSERT_TRUE(p.open("/dev/shmioc7", 1 << 16));  // a link whose snoop mode is still off
  shmiodebugctrlreq req;
  memset(&req, 0, sizeof req);
  req.op = 1;
  req.arg = 0x7FFFFFFF;
  ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_DEBUG_CTRL, &req), 0);
  EXPECT_EQ(req.done, 0u);
  EXPECT_EQ(req.error, 2u);
  EXPECT_EQ(history(p.fd, 7).find("Net snoop data:"), std::string::npos);
}

// A process that ends with an end open and memory allocated leaves lines on the kernel log.
void leaveThingsBehind() {
  int fd = open("/dev/shmio21", O_RDWR);
  shmiocontigreq req{8192, 0};
  if (fd < 0 || ioctl(fd, SHMIOIOCTL_ALLOC_CONTIG, &req) != 0) _exit(2);
  exit(3);
}

TEST(ShmioExitTest, WhatAProcessLeavesIsLogged) {
  // The child is a fork of this process (no end is open here), so it logs to this run folder.
  EXPECT_EXIT(leaveThingsBehind(), ::testing::ExitedWithCode(3), "");
  const std::string log = shmiosim::kernelLog();
  EXPECT_NE(log.find("SHMIO: 1 channel end(s) still open at exit\n"), std::string::npos);
  EXPECT_NE(log.find("SHMIO: 8192 bytes of contiguous memory still allocated at exit\n"), std::string::npos);
}

TEST_F(ChannelTest, ClosingWithHeldDescriptorsIsLogged) {
  Program p;
  ASSERT_TRUE(p.open("/dev/shmio22", 1 << 16));
  p.make(3, 1024);
  ASSERT_EQ(p.hand(SHMIOIOCTL_RD_EMPTY, p.all()), 0);
  ::close(p.fd);  // without taking them back
  EXPECT_NE(shmiosim::kernelLog().find("SHMIO: Channel 22 closed while the driver held 3 of its descriptors\n"), std::string::npos);
  p.fd = open("/dev/shmio22", O_RDWR);  // the memory is the driver's still: freed through the channel
  ASSERT_GE(p.fd, 0);
  munmap(p.base, p.size);
  p.base = nullptr;
  shmiocontigreq req{p.size, p.phys};
  EXPECT_EQ(ioctl(p.fd, SHMIOIOCTL_FREE_CONTIG, &req), 0);
}

}  // namespace
