// The kernel clients' calls: a kernel end meets a far end or a program's end as any other,
// its semaphores are raised on the channel's events, and its own errors.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "armKernel.h"
#include "shmioKernel.h"
#include "shmioTestKit.h"

using namespace shmiotest;
using shmiosim::Behaviour;
using shmiosim::FarEnd;
using shmiosim::FarEndSettings;

namespace {

// Kernel descriptors with heap buffers, as a kernel module makes them.
struct KernelBufs {
  std::vector<shmiobuf> d;
  std::vector<std::vector<uint8_t>> mem;
  KernelBufs(int n, uint32_t size) : d(size_t(n)), mem(size_t(n), std::vector<uint8_t>(size)) {
    for (int i = 0; i < n; i++) {
      d[size_t(i)] = shmiobuf{};
      d[size_t(i)].buf = mem[size_t(i)].data();
      d[size_t(i)].maxlen = size;
    }
  }
  shmiobuf* list(int from, int n) {
    std::vector<shmiobuf*> v;
    for (int i = from; i < from + n; i++) v.push_back(&d[size_t(i)]);
    return linkList(v);
  }
};

std::vector<shmiobuf*> take(shmiobd_dev* h, int channel, unsigned long code) {
  shmiobuf* head = nullptr;
  EXPECT_NE(shmiobd_ioctl(h, channel, code, &head), 0);
  return unlinkList(head);
}

// Waits (real time, bounded) until `pred` holds, taking the semaphore between looks.
template <typename Pred>
bool waitOn(semaphore* sem, Pred pred) {
  for (int i = 0; i < 100 && !pred(); i++) down_timeout(sem, 100);
  return pred();
}

TEST_F(ChannelTest, KernelEndExchangesWithAMirrorAndRaisesItsSemaphore) {
  FarEndSettings fs;
  fs.behaviour = Behaviour::kMirror;
  fs.bufsize = 576;
  fs.nbufs = 4;
  fs.check = false;
  std::unique_ptr<FarEnd> mirror;
  ASSERT_EQ(FarEnd::open("shmio", 15, fs, &mirror), 0);
  shmiobd_dev* h = shmiobd_open("shmio", 15, 0);
  ASSERT_NE(h, nullptr);
  semaphore sem;
  sema_init(&sem, 0);
  ASSERT_EQ(shmiobd_select(h, 15, &sem, &sem, &sem), h);

  KernelBufs rd(3, 576), wr(2, 576);
  shmiobuf* head = rd.list(0, 3);
  ASSERT_NE(shmiobd_ioctl(h, 15, SHMIOIOCTL_RD_EMPTY, &head), 0);
  for (int i = 0; i < 2; i++) {
    shmiobuf& d = wr.d[size_t(i)];
    d.len = i == 0 ? 576 : 100;
    for (uint32_t k = 0; k < d.len; k++) d.buf[k] = uint8_t(k * 7 + i);
    for (int w = 0; w < 8; w++) d.inband[w] = uint32_t(0x100 * i + w);
  }
  head = wr.list(0, 2);
  ASSERT_NE(shmiobd_ioctl(h, 15, SHMIOIOCTL_WR_FULL, &head), 0);

  std::vector<shmiobuf*> sent, got;
  ASSERT_TRUE(waitOn(&sem, [&] {
    for (shmiobuf* d : take(h, 15, SHMIOIOCTL_WR_EMPTY)) sent.push_back(d);
    for (shmiobuf* d : take(h, 15, SHMIOIOCTL_RD_FULL)) got.push_back(d);
    return sent.size() == 2 && got.size() == 2;
  }));
  // The client's own descriptors come back, in order, with the mirror's copies.
  EXPECT_EQ(sent[0], &wr.d[0]);
  EXPECT_EQ(sent[1], &wr.d[1]);
  EXPECT_EQ(got[0], &rd.d[0]);
  EXPECT_EQ(got[1], &rd.d[1]);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(got[size_t(i)]->len, wr.d[size_t(i)].len);
    EXPECT_EQ(memcmp(got[size_t(i)]->buf, wr.d[size_t(i)].buf, wr.d[size_t(i)].len), 0);
    EXPECT_EQ(memcmp(got[size_t(i)]->inband, wr.d[size_t(i)].inband, sizeof wr.d[0].inband), 0);
  }
  // The unfilled read buffer comes back by reclaim, untouched.
  rd.d[2].len = 77;
  auto back = take(h, 15, SHMIOIOCTL_RD_RECLAIM);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], &rd.d[2]);
  EXPECT_EQ(back[0]->len, 77u);
  EXPECT_EQ(shmiobd_close(h, 15), 0);
  mirror.reset();
  EXPECT_EQ(shmiosim::contiguousBytes(), 0u);
}

TEST_F(ChannelTest, KernelEndMeetsAProgramsEnd) {
  shmiobd_dev* h = shmiobd_open("shmiob", 4, 0);
  ASSERT_NE(h, nullptr);
  semaphore sem;
  sema_init(&sem, 0);
  ASSERT_NE(shmiobd_select(h, 4, nullptr, nullptr, &sem), nullptr);
  Program p;
  ASSERT_TRUE(p.open("/dev/shmiob4", 1 << 16));
  p.make(1, 4096);
  p.descs[0].len = 5;
  memcpy(p.descs[0].buf, "hello", 5);
  p.descs[0].inband[0] = 42;
  ASSERT_EQ(p.hand(SHMIOIOCTL_WR_FULL, p.all()), 0);
  // The program's offer is the far end announcing data.
  ASSERT_EQ(down_timeout(&sem, 5000), 0);
  KernelBufs rd(1, 64);
  shmiobuf* head = rd.list(0, 1);
  ASSERT_NE(shmiobd_ioctl(h, 4, SHMIOIOCTL_RD_EMPTY, &head), 0);
  std::vector<shmiobuf*> got;
  ASSERT_TRUE(waitOn(&sem, [&] {
    for (shmiobuf* d : take(h, 4, SHMIOIOCTL_RD_FULL)) got.push_back(d);
    return !got.empty();
  }));
  EXPECT_EQ(got[0]->len, 5u);
  EXPECT_EQ(memcmp(got[0]->buf, "hello", 5), 0);
  EXPECT_EQ(got[0]->inband[0], 42u);
  ASSERT_TRUE(waitFor(p.fd, kWrite));
  EXPECT_EQ(p.take(SHMIOIOCTL_WR_EMPTY).size(), 1u);
  EXPECT_EQ(shmiobd_close(h, 4), 0);
  p.close();
}

// A kernel thread that hands over and takes back while the program ends leaves nothing of the
// program's: the process's holdings and the kernel clients' are read at one moment.
TEST_F(ChannelTest, AKernelThreadAtWorkIsNoLeftoverOfTheProgram) {
  shmiobd_dev* h = shmiobd_open("shmio", 14, 0);
  ASSERT_NE(h, nullptr);
  KernelBufs rd(1, 64);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      shmiobuf* head = rd.list(0, 1);
      shmiobd_ioctl(h, 14, SHMIOIOCTL_RD_EMPTY, &head);
      head = nullptr;
      shmiobd_ioctl(h, 14, SHMIOIOCTL_RD_RECLAIM, &head);
    }
  });
  int seen = 0;
  for (int i = 0; i < 20000; i++) {
    const shmiosim::Leftovers left = shmiosim::programLeftovers();
    seen += left.ends != 0 || left.held != 0 || left.bytes != 0;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(seen, 0) << "readings that named the kernel thread's descriptor the program's";
  EXPECT_EQ(shmiobd_close(h, 14), 0);
}

TEST_F(ChannelTest, KernelCallsRefuseWhatTheyCannotServe) {
  size_t logAt = shmiosim::kernelLog().size();
  auto newLines = [&] {
    std::string all = shmiosim::kernelLog();
    std::string fresh = all.substr(logAt);
    logAt = all.size();
    return fresh;
  };
  EXPECT_EQ(shmiobd_open("shmio", 32, 0), nullptr);
  EXPECT_NE(newLines().find("SHMIO: Error.  Minor number=32, but max supported=32\n"), std::string::npos);
  // An unknown name is the first device: its channel 9 is then taken twice over.
  shmiobd_dev* a = shmiobd_open("nosuch", 9, 0);
  shmiobd_dev* b = shmiobd_open("shmio", 9, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(shmiobd_open("shmio", 9, 0), nullptr);
  EXPECT_NE(newLines().find("SHMIO: Error.  Channel 9 already opened\n"), std::string::npos);

  semaphore sem;
  sema_init(&sem, 0);
  EXPECT_EQ(shmiobd_select(a, 8, &sem, &sem, &sem), nullptr);
  EXPECT_EQ(shmiobd_select(nullptr, 9, &sem, &sem, &sem), nullptr);
  EXPECT_NE(newLines().find("SHMIO: Error.  Backdoor select on unopened or non-bd channel\n"), std::string::npos);

  KernelBufs one(1, 64);
  shmiobuf* head = one.list(0, 1);
  EXPECT_EQ(shmiobd_ioctl(a, 40, SHMIOIOCTL_RD_EMPTY, &head), 0);
  EXPECT_NE(newLines().find("SHMIO: Error.  Minor number=40, but max supported=32\n"), std::string::npos);
  EXPECT_EQ(shmiobd_ioctl(a, 8, SHMIOIOCTL_RD_EMPTY, &head), 0);
  EXPECT_NE(newLines().find("SHMIO: Error.  Channel 8 not opened\n"), std::string::npos);

  // Lists refused whole: a cycle, one already held, a buffer too large, no buffer; other codes.
  ASSERT_NE(shmiobd_ioctl(a, 9, SHMIOIOCTL_RD_EMPTY, &head), 0);
  const size_t held = shmiosim::heldDescriptors();
  struct Case {
    const char* what;
    unsigned long code;
    std::function<shmiobuf*(KernelBufs&)> make;
  } cases[] = {
      {"cycle", SHMIOIOCTL_RD_EMPTY, [](KernelBufs& k) { shmiobuf* h = k.list(0, 2); k.d[1].next = h; return h; }},
      {"held", SHMIOIOCTL_RD_EMPTY, [&](KernelBufs& k) { k.d[0].next = &one.d[0]; return &k.d[0]; }},
      {"too large", SHMIOIOCTL_WR_FULL, [](KernelBufs& k) { shmiobuf* h = k.list(0, 2); k.d[1].len = SHMIO_KERNEL_MAX_BUF + 1; return h; }},
      {"no buffer", SHMIOIOCTL_RD_EMPTY, [](KernelBufs& k) { shmiobuf* h = k.list(0, 2); k.d[1].buf = nullptr; return h; }},
      {"not a buffer code", SHMIOIOCTL_GETDEBUG, [](KernelBufs& k) { return k.list(0, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KernelBufs k(2, 64);
    shmiobuf* l = c.make(k);
    EXPECT_EQ(shmiobd_ioctl(a, 9, c.code, &l), 0);
    EXPECT_EQ(shmiosim::heldDescriptors(), held);
  }
  EXPECT_EQ(shmiobd_ioctl(a, 9, SHMIOIOCTL_RD_FULL, nullptr), 0);
  // Closing with a descriptor held gives it back to the caller; the far end sees the close.
  EXPECT_EQ(shmiobd_close(a, 9), 0);
  EXPECT_EQ(shmiobd_close(a, 9), -EINVAL);
  EXPECT_EQ(shmiobd_close(b, 9), 0);
  EXPECT_EQ(shmiosim::contiguousBytes(), 0u);
}

}  // namespace
