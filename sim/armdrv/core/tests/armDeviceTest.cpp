/*
 * Exercises the device dispatcher through ordinary C library calls, against a fake device with
 * predictable answers. TestDriver creates a TestFile per accepted open, and a static object
 * registers it under two paths before the tests start. Control codes of TestFile let a test report
 * the minor, provoke an errno, block, or change readiness. The tests share the registrations, the
 * count of living files and the process-wide time-out scale, so a test has to close its
 * descriptors and put the scale back to 1.
 */
#include "armDevice.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <thread>
#include <unistd.h>

namespace {

// Goes up in TestFile's constructor and down in its destructor, so 0 after a close shows that the
// dispatcher deleted the file.
std::atomic<int> filesAlive{0};

// A device whose readiness the test sets, with one blocking control code.
class TestFile : public armdev::File {
 public:
  explicit TestFile(int minor) : minor_(minor) { filesAlive++; }
  ~TestFile() override { filesAlive--; }

  long ioctl(unsigned long code, unsigned long arg) override {
    switch (code) {
      case 1: return minor_;
      case 2: return -static_cast<long>(arg);  // fails with errno arg
      case 3: {                                // blocks until closed or made readable
        std::unique_lock<std::mutex> g(lock_);
        // The condition is tested under the lock before waiting, so a close or readiness change
        // that came earlier is not missed.
        cv_.wait(g, [&] { return closed_ || (bits_ & armdev::kPollIn); });
        // Closing wins when the file is readable as well.
        return closed_ ? -EBADF : 0;
      }
      case 4: setBits(static_cast<uint32_t>(arg)); return 0;
      default: return -ENOTTY;
    }
  }
  ssize_t read(void* buf, size_t n) override {
    memset(buf, 'r', n);
    return static_cast<ssize_t>(n);
  }
  // Moves no data; the limit of 4 bytes gives the tests one size that passes and one that fails
  // with ENOSPC.
  ssize_t write(const void*, size_t n) override { return n > 4 ? -ENOSPC : static_cast<ssize_t>(n); }
  int mmap(void* addr, size_t len, int prot, int flags, uint64_t off, void** mapped) override {
    // Accepting a single offset shows that the caller's offset arrives here unchanged.
    if (off != 0x12345000ull) return -EINVAL;
    // Anonymous memory stands behind the mapping, so MAP_SHARED is swapped for MAP_PRIVATE. It is
    // a real mapping, which munmap can undo.
    void* m = ::mmap(addr, len, prot, (flags & ~MAP_SHARED) | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return -errno;
    *mapped = m;
    return 0;
  }
  uint32_t poll() override {
    std::lock_guard<std::mutex> g(lock_);
    return bits_;
  }
  // Sets the flag under the lock that the blocked ioctl waits with, then wakes it, so the wake-up
  // cannot fall between its test and its wait.
  void flush() override {
    {
      std::lock_guard<std::mutex> g(lock_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // Stores the bits before waking both kinds of waiter: the condition variable reaches a blocked
  // ioctl, notify() the selects. The lock is released first because poll() takes it too.
  void setBits(uint32_t b) {
    {
      std::lock_guard<std::mutex> g(lock_);
      bits_ = b;
    }
    cv_.notify_all();
    notify();
  }

 private:
  int minor_;
  std::mutex lock_;
  std::condition_variable cv_;
  uint32_t bits_ = 0;
  bool closed_ = false;
};

class TestDriver : public armdev::Driver {
 public:
  int open(int minor, int flags, armdev::File** file) override {
    if ((flags & O_ACCMODE) == O_WRONLY) return -EACCES;
    *file = new TestFile(minor);
    return 0;
  }
};

TestDriver driver;

// The constructor runs during static initialisation. `driver` is defined above it in the same file
// and is therefore built before its address is registered.
struct Registered {
  Registered() {
    armdev::registerDevice("/tmp/armdevtest", &driver);
    armdev::registerDevice("/tmp/armdevnode", &driver, 8);
  }
} registered;

// Eight minors on "/tmp/armdevnode" serve the suffixes 0 to 7. So 8 is out of range, and a missing
// suffix, a letter or the leading zero in "03" does not match either. The unmatched names must not
// exist in /tmp, or the C library would open them.
TEST(ArmDevice, PathsAndMinors) {
  struct Case {
    const char* path;
    int minor;  // -1: not a device path
  } cases[] = {
      {"/tmp/armdevtest", 0},
      {"/tmp/armdevnode0", 0},
      {"/tmp/armdevnode7", 7},
      {"/tmp/armdevnode8", -1},
      {"/tmp/armdevnode", -1},
      {"/tmp/armdevnode03", -1},
      {"/tmp/armdevnodex", -1},
      {"/tmp/armdevtest1", -1},
      {"/tmp/armdevtes", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int fd = open(c.path, O_RDWR);
    if (c.minor < 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, ENOENT);  // went to the C library
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(armdev::isDevice(fd));
    EXPECT_EQ(ioctl(fd, 1, 0), c.minor);
    EXPECT_EQ(close(fd), 0);
    EXPECT_FALSE(armdev::isDevice(fd));
  }
  // No other call was running on the files, so each close deleted its file at once.
  EXPECT_EQ(filesAlive.load(), 0);
}

TEST(ArmDevice, Registration) {
  EXPECT_EQ(armdev::registerDevice("/tmp/armdevtest", &driver), -EEXIST);
  EXPECT_EQ(armdev::registerDevice("", &driver), -EINVAL);
  EXPECT_EQ(armdev::registerDevice("/tmp/x", nullptr), -EINVAL);
  EXPECT_EQ(armdev::registerDevice("/tmp/armdevgone", &driver), 0);
  int fd = open("/tmp/armdevgone", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(armdev::unregisterDevice("/tmp/armdevgone"), 0);
  EXPECT_EQ(armdev::unregisterDevice("/tmp/armdevgone"), -ENOENT);
  EXPECT_EQ(ioctl(fd, 1, 0), 0);  // an open file stays served
  // With the registration gone the path reaches the C library, which finds no such file.
  EXPECT_EQ(open("/tmp/armdevgone", O_RDWR), -1);
  close(fd);
}

TEST(ArmDevice, CallsAndResults) {
  EXPECT_EQ(open("/tmp/armdevtest", O_WRONLY), -1);
  EXPECT_EQ(errno, EACCES);
  int fd = open("/tmp/armdevtest", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ioctl(fd, 2, EPERM), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(ioctl(fd, 99, 0), -1);
  EXPECT_EQ(errno, ENOTTY);
  char buf[8] = {};
  // Fills 3 of the 8 zeroed bytes, so the text stays terminated for the comparison below.
  EXPECT_EQ(read(fd, buf, 3), 3);
  EXPECT_EQ(std::string(buf), "rrr");
  EXPECT_EQ(write(fd, buf, 4), 4);
  EXPECT_EQ(write(fd, buf, 5), -1);
  EXPECT_EQ(errno, ENOSPC);
  void* m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x12345000);
  ASSERT_NE(m, MAP_FAILED);
  // Touching the page shows that the address is real, writable memory.
  static_cast<char*>(m)[0] = 1;
  munmap(m, 4096);
  EXPECT_EQ(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0x1000), MAP_FAILED);
  EXPECT_EQ(errno, EINVAL);
  close(fd);

  // Other descriptors reach the C library untouched.
  char name[] = "/tmp/armdevXXXXXX";
  int real = mkstemp(name);
  ASSERT_GE(real, 0);
  // The open descriptor keeps the file usable; its storage goes away at the close.
  unlink(name);
  EXPECT_FALSE(armdev::isDevice(real));
  EXPECT_EQ(write(real, "abc", 3), 3);
  EXPECT_EQ(lseek(real, 0, SEEK_SET), 0);
  // Clears the "rrr" left by the device read, so that the three bytes read next are terminated.
  memset(buf, 0, sizeof buf);
  EXPECT_EQ(read(real, buf, 8), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(close(real), 0);
}

TEST(ArmDevice, SelectMixesDevicesAndPipes) {
  int dev = open("/tmp/armdevtest", O_RDWR);
  ASSERT_GE(dev, 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // One above the higher descriptor, as select needs; which of the two is higher is not known
  // beforehand.
  int width = std::max(dev, p[0]) + 1;

  // The result counts set bits, not descriptors: in the last row the device is ready for reading
  // and for writing and the pipe for reading, which makes 3. kPollHup alone counts as readable.
  struct Case {
    uint32_t bits;
    bool pipeData;
    int result;
    bool devRead, devWrite, devExcept, pipeRead;
  } cases[] = {
      {0, false, 0, false, false, false, false},
      {armdev::kPollIn, false, 1, true, false, false, false},
      {armdev::kPollOut, false, 1, false, true, false, false},
      {armdev::kPollPri, false, 1, false, false, true, false},
      {armdev::kPollHup, false, 1, true, false, false, false},
      {0, true, 1, false, false, false, true},
      {armdev::kPollIn | armdev::kPollOut, true, 3, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    ioctl(dev, 4, c.bits);
    if (c.pipeData) {
      ASSERT_EQ(write(p[1], "x", 1), 1);
    }
    // Rebuilt for each row because select overwrites the sets with its result.
    fd_set r, w, e;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(dev, &r);
    FD_SET(dev, &w);
    FD_SET(dev, &e);
    FD_SET(p[0], &r);
    timeval tv{0, 0};
    EXPECT_EQ(select(width, &r, &w, &e, &tv), c.result);
    EXPECT_EQ(FD_ISSET(dev, &r) != 0, c.devRead);
    EXPECT_EQ(FD_ISSET(dev, &w) != 0, c.devWrite);
    EXPECT_EQ(FD_ISSET(dev, &e) != 0, c.devExcept);
    EXPECT_EQ(FD_ISSET(p[0], &r) != 0, c.pipeRead);
    if (c.pipeData) {
      char x;
      // Empties the pipe again, so that data from one row cannot make the next one ready.
      ASSERT_EQ(read(p[0], &x, 1), 1);
    }
  }
  close(p[0]);
  close(p[1]);
  close(dev);
}

TEST(ArmDevice, SelectWaitsForNotifyAndTimesOut) {
  int dev = open("/tmp/armdevtest", O_RDWR);
  ASSERT_GE(dev, 0);
  fd_set r;
  FD_ZERO(&r);
  FD_SET(dev, &r);
  timeval tv{0, 20000};
  EXPECT_EQ(select(dev + 1, &r, nullptr, nullptr, &tv), 0);
  EXPECT_FALSE(FD_ISSET(dev, &r));
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 0);

  // Two threads wait on the same file; one notify wakes both.
  std::atomic<int> woken{0};
  // Each thread needs its own set, since select writes to it. With no time-out, a lost wake-up
  // would leave the thread hanging and the join below with it.
  auto waitOne = [&] {
    fd_set rs;
    FD_ZERO(&rs);
    FD_SET(dev, &rs);
    if (select(dev + 1, &rs, nullptr, nullptr, nullptr) == 1 && FD_ISSET(dev, &rs)) woken++;
  };
  std::thread a(waitOne), b(waitOne);
  // Gives both threads time to block in select. The check that follows shows that neither returned
  // before the device was ready.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woken.load(), 0);
  ioctl(dev, 4, armdev::kPollIn);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  close(dev);
}

int64_t msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// sleep, usleep and nanosleep follow the scale too.
TEST(ArmDevice, SleepsFollowTheScale) {
  // At this factor 20 seconds become 20 milliseconds.
  armdev::setTimeoutScale(0.001);
  struct Case {
    const char* name;
    std::function<int()> sleepTwentySeconds;
  } cases[] = {
      {"sleep", [] { return static_cast<int>(sleep(20)); }},
      {"usleep", [] { return usleep(20000000); }},
      {"nanosleep", [] {
         timespec req{20, 0}, rem{1, 1};
         return nanosleep(&req, &rem);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.sleepTwentySeconds(), 0);
    int64_t took = msSince(t0);
    // The lower bound shows that the call did sleep, with 1 ms of slack; the upper one that it did
    // not take the unscaled 20 seconds.
    EXPECT_GE(took, 19);
    EXPECT_LT(took, 2000);
  }
  // The factor holds for the whole process, so later tests would run scaled without this.
  armdev::setTimeoutScale(1);
}

// The scale shortens every select time-out, device or not, and gives the rest back unscaled.
TEST(ArmDevice, SelectTimeOutsFollowTheScale) {
  int dev = open("/tmp/armdevtest", O_RDWR);
  ASSERT_GE(dev, 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The test relies on earlier ones having put the factor back.
  ASSERT_EQ(armdev::timeoutScale(), 1.0);
  armdev::setTimeoutScale(0.001);
  struct Case {
    int fd;
    bool device;
  } cases[] = {{dev, true}, {p[0], false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    fd_set r;
    FD_ZERO(&r);
    FD_SET(c.fd, &r);
    timeval tv{20, 0};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(select(c.fd + 1, &r, nullptr, nullptr, &tv), 0);
    int64_t took = msSince(t0);
    EXPECT_GE(took, 19);
    EXPECT_LT(took, 2000);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
  }
  // Readiness before the time-out: the time not slept, in the caller's units.
  ASSERT_EQ(write(p[1], "x", 1), 1);
  fd_set r;
  FD_ZERO(&r);
  FD_SET(p[0], &r);
  timeval tv{20, 0};
  EXPECT_EQ(select(p[0] + 1, &r, nullptr, nullptr, &tv), 1);
  // The pipe has data, so select returns almost at once. Scaling back magnifies the real delay by
  // 1000: half a millisecond spent leaves 19.5 seconds.
  EXPECT_GE(tv.tv_sec, 19);
  EXPECT_LE(tv.tv_sec, 20);
  armdev::setTimeoutScale(-1);  // refused
  EXPECT_EQ(armdev::timeoutScale(), 0.001);
  armdev::setTimeoutScale(1);
  close(p[0]);
  close(p[1]);
  close(dev);
}

TEST(ArmDevice, CloseWakesBlockedCallAndFreesLast) {
  int dev = open("/tmp/armdevtest", O_RDWR);
  ASSERT_GE(dev, 0);
  // The blocking ioctl can return 0 or -1 here, so 1 means that it has not returned yet.
  std::atomic<int> rc{1}, err{0};
  std::thread t([&] {
    int r = ioctl(dev, 3, 0);
    // errno belongs to the thread, so it is copied here for the main thread to check.
    err = errno;
    rc = r;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rc.load(), 1);
  EXPECT_EQ(close(dev), 0);
  t.join();
  EXPECT_EQ(rc.load(), -1);
  EXPECT_EQ(err.load(), EBADF);
  // The joined thread's ioctl was the last call on the file, so the file must be gone by now.
  EXPECT_EQ(filesAlive.load(), 0);
  EXPECT_EQ(ioctl(dev, 1, 0), -1);  // the number is no device any more
}

}  // namespace

TEST(ArmDevice, FoldersOfTheBoardKeptOnThePc) {
  char t[] = "/tmp/armdev-folder-XXXXXX";
  const std::string dir = mkdtemp(t);
  EXPECT_EQ(armdev::registerFolder("relative", dir), -EINVAL);
  EXPECT_EQ(armdev::registerFolder("/", dir), -EINVAL);
  EXPECT_EQ(armdev::registerFolder("/brdfw/", "no/slash"), -EINVAL);
  // The trailing '/' is accepted, and opendir below finds the folder without it.
  ASSERT_EQ(armdev::registerFolder("/brdfw/", dir), 0);
  int fd = open("/brdfw/a.bin", O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "xy", 2), 2);
  close(fd);
  struct stat st;
  // stat is not among the wrapped calls, so this looks at the PC's folder directly.
  EXPECT_EQ(stat((dir + "/a.bin").c_str(), &st), 0) << "the file lies in the PC's folder";
  DIR* d = opendir("/brdfw");
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  EXPECT_EQ(names, std::vector<std::string>{"a.bin"});
  // A longer name that only begins like the folder is not in it.
  EXPECT_LT(open("/brdfwx/a.bin", O_RDONLY), 0);
  EXPECT_EQ(unlink("/brdfw/a.bin"), 0) << "unlink reaches the PC's folder";
  EXPECT_NE(stat((dir + "/a.bin").c_str(), &st), 0);
  // rmdir removes only an empty folder, which the unlink above has left.
  rmdir(dir.c_str());
}
