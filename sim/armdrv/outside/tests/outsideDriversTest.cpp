#include "armRunFolder.h"
#include "cpbsysStandIn.h"
#include "gravikStandIn.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

bool readable(int fd) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(fd, &r);
  // A zero timeout makes select report the present state without waiting. A result of 0 (not
  // readable) or -1 (error) both give false.
  timeval tv{0, 0};
  return select(fd + 1, &r, nullptr, nullptr, &tv) == 1;
}

TEST(MqStandIn, ControlCodes) {
  int q = open("/tmp/mq", O_RDWR);
  int other = open("/tmp/mq", O_RDWR);
  ASSERT_GE(q, 0);
  ASSERT_GE(other, 0);
  // Steps on q: code, argument; what 0x1003 takes (0: nothing).
  struct Step {
    unsigned long code;
    unsigned long arg;
    int rc;
    // The word starts at 0 and stays so when nothing is taken, which is why 0 can stand for
    // nothing.
    unsigned long took;
  } steps[] = {
      {0x1003, 0, 0, 0},
      {0x1001, 0x100, 0, 0},
      {0x1001, 0x200, 0, 0},
      {0x1002, 0x300, 0, 0},
      {0x1003, 0, 0, 0x300},
      {0x1003, 0, 0, 0x100},
      {0x1004, 0, 0, 0x200},
      {0x1003, 0, 0, 0},
      {0x1001, 0, -1, 0},
      {0x1009, 0, -1, 0},
  };
  // The three sends leave 0x300, 0x100, 0x200 in the queue, because 0x1002 puts its message in
  // front; the receives then take them in that order. The last two steps are refusals: a zero
  // message and an unknown code.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.code);
    unsigned long word = 0;
    // The receive codes need an address to write to, while for the send codes the argument is
    // itself the message.
    unsigned long arg = (s.code == 0x1003 || s.code == 0x1004) ? reinterpret_cast<unsigned long>(&word) : s.arg;
    EXPECT_EQ(ioctl(q, s.code, arg), s.rc);
    EXPECT_EQ(word, s.took);
  }
  EXPECT_FALSE(readable(other));  // queues are apart
  // The table has drained q, so this one message is what makes it readable.
  EXPECT_EQ(ioctl(q, 0x1001, 0x400), 0);
  EXPECT_TRUE(readable(q));
  EXPECT_FALSE(readable(other));
  close(other);
  close(q);
}

TEST(MqStandIn, ReceiveWaitsAndCloseEndsIt) {
  int q = open("/tmp/mq", O_RDWR);
  ASSERT_GE(q, 0);
  unsigned long word = 0;
  std::thread sender([&] {
    // The pause gives the main thread time to be waiting in 0x1004. If the send came first the
    // message would be queued and the result the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ioctl(q, 0x1001, 0x1234ul);
  });
  EXPECT_EQ(ioctl(q, 0x1004, &word), 0);
  EXPECT_EQ(word, 0x1234ul);
  sender.join();
  int rc = 0, err = 0;
  std::thread receiver([&] {
    unsigned long w = 0;
    rc = ioctl(q, 0x1004, &w);
    // errno belongs to the thread that made the call, so it is saved here and compared after the
    // join.
    err = errno;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Closing the descriptor must wake the receiver that is blocked on it; without that wake-up the
  // join below would hang.
  close(q);
  receiver.join();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, EBADF);
}

TEST(SysStandIn, ContiguousBlocksMapByOffset) {
  int fd = open("/tmp/sys", O_RDWR);
  ASSERT_GE(fd, 0);
  uint32_t req[2] = {10000, 0};
  // The driver expects the address of a pointer to the record, so &p is passed and not req.
  uint32_t* p = req;
  ASSERT_EQ(ioctl(fd, 0x1388, &p), 0);
  EXPECT_NE(req[1], 0u);
  void* a = mmap(nullptr, req[0], PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd, req[1]);
  void* b = mmap(nullptr, req[0], PROT_READ | PROT_WRITE, MAP_SHARED, fd, req[1]);
  ASSERT_NE(a, MAP_FAILED);
  ASSERT_NE(b, MAP_FAILED);
  // 10000 bytes are not a whole number of pages. Byte 9999, the last one asked for, lies in the
  // third 4096-byte page, and the write must show through the second mapping of the same block.
  static_cast<char*>(a)[9999] = 7;
  EXPECT_EQ(static_cast<char*>(b)[9999], 7);
  uint32_t zero[2] = {0, 0};
  p = zero;
  EXPECT_EQ(ioctl(fd, 0x1388, &p), -1);
  EXPECT_EQ(ioctl(fd, 0x1388, nullptr), -1);
  munmap(a, req[0]);
  munmap(b, req[0]);
  close(fd);
}

// 0x1389 gives the last bytes of the run folder's kernel log that fit the buffer.
TEST(SysStandIn, KernelLogTail) {
  const std::string path = armdev::armRunPath("kernel.log");
  int fd = open("/tmp/sys", O_RDWR);
  ASSERT_GE(fd, 0);
  char buf[16];
  struct Case {
    const char* log;  // nullptr: no kernel log
    uint32_t room;
    std::string got;
  } cases[] = {{nullptr, 16, ""}, {"boot\n", 16, "boot\n"}, {"0123456789abcdefXYZ", 16, "3456789abcdefXYZ"}, {"abc", 0, ""}};
  // In the third case the log has 19 characters and the buffer 16, so the first three, 012, are
  // dropped. A room of 0 is a success with nothing copied.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.got);
    unlink(path.c_str());
    // The temporary stream is destroyed at the end of the statement, which writes the log out
    // before the driver reads it.
    if (c.log != nullptr) std::ofstream(path) << c.log;
    memset(buf, '.', sizeof buf);
    uint32_t req[2] = {c.room, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf))};
    uint32_t* p = req;
    ASSERT_EQ(ioctl(fd, 0x1389, &p), 0);
    // The driver has replaced the room in req[0] with the length copied. It adds no terminating
    // zero, so the string is built from that count.
    EXPECT_EQ(std::string(buf, req[0]), c.got);
  }
  uint32_t noBuffer[2] = {16, 0};
  uint32_t* p = noBuffer;
  EXPECT_EQ(ioctl(fd, 0x1389, &p), -1);
  unlink(path.c_str());
  close(fd);
}

TEST(CpbsysStandIn, InformationLedsSleepAndNames) {
  // Clears what earlier tests left in the shared state and keeps the open below from reading a
  // board file.
  armdrv::cpbsysReset();
  armdrv::cpbsysSetBoard({7, 0x2800, 'C', 3, 0x8000000});
  int fd = open("/tmp/cpbsys", O_RDWR);
  ASSERT_GE(fd, 0);
  uint32_t info[7] = {};
  ASSERT_EQ(ioctl(fd, 0x1630, info), 0);
  EXPECT_EQ(info[0], 7u);
  EXPECT_EQ(info[1], 0x2800u);
  EXPECT_EQ(info[2], uint32_t('C'));
  EXPECT_EQ(info[3], 3u);
  EXPECT_EQ(info[5], 0x8000000u);
  uint32_t led[2] = {1, 0};
  ASSERT_EQ(ioctl(fd, 0x1634, led), 0);
  EXPECT_EQ(armdrv::cpbsysLedLevel(1), 0);
  // Only LED 1 was written, so LED 0 still has the reset value.
  EXPECT_EQ(armdrv::cpbsysLedLevel(0), -1);
  EXPECT_EQ(ioctl(fd, 0x1632, 0), 0);
  EXPECT_TRUE(armdrv::cpbsysSleeping());
  EXPECT_EQ(ioctl(fd, 0x1633, 0), 0);
  EXPECT_FALSE(armdrv::cpbsysSleeping());
  // 19 characters and the zero fill exactly the 20 bytes the driver copies.
  char name[20] = "SCANNERCONTROLTHREA";
  ASSERT_EQ(ioctl(fd, 0x1635, name), 0);
  EXPECT_EQ(armdrv::cpbsysThreadName(gettid()), "SCANNERCONTROLTHREA");
  armdrv::cpbsysFailCode(0x1634);
  EXPECT_EQ(ioctl(fd, 0x1634, led), -1);
  EXPECT_EQ(errno, EIO);
  // Also removes the injected failure, which would otherwise reach later tests in this process.
  armdrv::cpbsysReset();
  close(fd);
}

}  // namespace

namespace {

TEST(GravikStandIn, TakesTwoBlocksAndNothingElse) {
  int fd = open("/tmp/gravikscnr", O_RDWR);
  ASSERT_GE(fd, 0);
  static uint8_t block[6144];
  uint32_t halves[4] = {uint32_t(uintptr_t(block)), 3072, uint32_t(uintptr_t(block + 3072)), 3072};
  // The counter runs for the life of the process, so the test checks the increase and not an
  // absolute number.
  int before = armdrv::gravikCalls();
  EXPECT_EQ(ioctl(fd, 0xA1, halves), 0);
  EXPECT_EQ(armdrv::gravikCalls(), before + 1);
  EXPECT_EQ(armdrv::gravikLastBytes(), 6144u);
  EXPECT_EQ(ioctl(fd, 0xA2, halves), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(ioctl(fd, 0xA1, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // Neither refused call may have been counted.
  EXPECT_EQ(armdrv::gravikCalls(), before + 1);
  close(fd);
}

}  // namespace

namespace {

TEST(BoardFilesStandIn, ImageTablesFromTheRunFolder) {
  const std::string bin = armdev::armRunPath("bin");
  mkdir(bin.c_str(), 0755);
  const std::string file = bin + "/imageTables_ossel.dat";
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    // Byte i holds i modulo 256, so a lost or shifted piece shows: the last byte, 99999, must be
    // 159.
    for (int i = 0; i < 100000; i++) f.put(char(i));
  }
  int fd = open("/bin/imageTables_ossel.dat", O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  // The file is larger than the buffer, so at least 25 reads must continue where the last one
  // stopped. An error ends the loop like the end of the file, and the size check then catches it.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
  close(fd);
  ASSERT_EQ(got.size(), 100000u);
  EXPECT_EQ(got[99999], uint8_t(99999 & 0xFF));
  EXPECT_EQ(open("/bin/imageTables_ossel.dat", O_RDWR), -1);
  EXPECT_EQ(errno, EACCES);
  // With the run folder's copy gone the same path must no longer open.
  unlink(file.c_str());
  EXPECT_EQ(open("/bin/imageTables_ossel.dat", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
