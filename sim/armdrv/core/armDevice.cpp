// The path dispatcher: the wrapped system calls of the ARM programs (see armDevice.h).
#include "armDevice.h"
#include "armRunFolder.h"

#include <cstdarg>
#include <dirent.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <shared_mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_close(int fd);
int __real_ioctl(int fd, unsigned long code, ...);
ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __real_write(int fd, const void* buf, size_t n);
void* __real_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
void* __real_mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t offset);
int __real_select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout);
}

namespace armdev {

long File::ioctl(unsigned long, unsigned long) { return -ENOTTY; }
ssize_t File::read(void*, size_t) { return -EINVAL; }
ssize_t File::write(const void*, size_t) { return -EINVAL; }
int File::mmap(void*, size_t, int, int, uint64_t, void**) { return -ENODEV; }
uint32_t File::poll() { return kPollOut; }
void File::flush() {}

void File::notify() {
  if (waiting_.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> g(waitLock_);
  const uint64_t one = 1;
  for (int w : waiters_) (void)!__real_write(w, &one, sizeof one);
}

struct FileAccess {
  static void hold(File* f) { f->refs_.fetch_add(1, std::memory_order_relaxed); }
  static bool drop(File* f) { return f->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  static void addWaiter(File* f, int w) {
    std::lock_guard<std::mutex> g(f->waitLock_);
    f->waiters_.push_back(w);
    f->waiting_.fetch_add(1, std::memory_order_release);
  }
  static void removeWaiter(File* f, int w) {
    std::lock_guard<std::mutex> g(f->waitLock_);
    for (size_t i = 0; i < f->waiters_.size(); i++) {
      if (f->waiters_[i] == w) {
        f->waiters_.erase(f->waiters_.begin() + static_cast<long>(i));
        f->waiting_.fetch_sub(1, std::memory_order_release);
        break;
      }
    }
  }
};

namespace {

constexpr int kMaxFd = 4096;

struct Slot {
  std::atomic<File*> file{nullptr};
};

Slot slots[kMaxFd];
std::atomic<int> deviceFiles{0};

// Opens, closes and lookups take this lock briefly; calls run outside it.
std::shared_mutex& tableLock() {
  static auto* l = new std::shared_mutex;  // never destroyed: detached threads may run at exit
  return *l;
}

struct Registration {
  Driver* driver;
  int minors;
};

struct Registry {
  std::mutex lock;
  std::map<std::string, Registration> paths;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// The file behind fd with a reference held, or null for a C-library descriptor.
File* acquire(int fd) {
  if (fd < 0 || fd >= kMaxFd) return nullptr;
  if (slots[fd].file.load(std::memory_order_acquire) == nullptr) return nullptr;
  std::shared_lock<std::shared_mutex> g(tableLock());
  File* f = slots[fd].file.load(std::memory_order_acquire);
  if (f) FileAccess::hold(f);
  return f;
}

// Drops a reference; the last one (after close) deletes the file and frees its descriptor.
void put(File* f, int fd) {
  if (FileAccess::drop(f)) {
    delete f;
    __real_close(fd);
  }
}

bool lookupPath(const char* path, Driver** driver, int* minor) {
  if (!path) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.paths.empty()) return false;
  auto it = r.paths.find(path);
  if (it != r.paths.end() && it->second.minors == 0) {
    *driver = it->second.driver;
    *minor = 0;
    return true;
  }
  // A numbered node: the longest registered prefix followed by digits only.
  size_t len = strlen(path);
  size_t digits = 0;
  while (digits < len && path[len - 1 - digits] >= '0' && path[len - 1 - digits] <= '9') digits++;
  if (digits == 0 || digits > 4 || digits == len) return false;
  std::string prefix(path, len - digits);
  it = r.paths.find(prefix);
  if (it == r.paths.end() || it->second.minors == 0) return false;
  if (digits > 1 && path[len - digits] == '0') return false;  // "/dev/shmio01" is no node
  int n = atoi(path + len - digits);
  if (n >= it->second.minors) return false;
  *driver = it->second.driver;
  *minor = n;
  return true;
}

std::mutex& folderLock() {
  static std::mutex m;
  return m;
}
std::vector<std::pair<std::string, std::string>>& folders() {
  static auto* f = new std::vector<std::pair<std::string, std::string>>;
  return *f;
}

// Board paths kept under a name of the ARM run folder (registerRunFile).
std::vector<std::pair<std::string, std::string>>& runFiles() {
  static auto* f = new std::vector<std::pair<std::string, std::string>>;
  return *f;
}

// The PC's name of a path below a registered folder or run file, or "" for any other path.
std::string folderPath(const char* path) {
  if (path == nullptr || path[0] != '/') return "";
  auto below = [path](const std::string& board) {
    const size_t n = board.size();
    return strncmp(path, board.c_str(), n) == 0 && (path[n] == 0 || path[n] == '/');
  };
  std::string runName;
  {
    std::lock_guard<std::mutex> g(folderLock());
    for (const auto& [board, dir] : folders())
      if (below(board)) return dir + (path + board.size());
    for (const auto& [board, name] : runFiles())
      if (below(board)) {
        runName = name + (path + board.size());
        break;
      }
  }
  return runName.empty() ? "" : armRunPath(runName);
}

int openDevice(Driver* driver, int minor, int flags) {
  File* f = nullptr;
  int rc = driver->open(minor, flags, &f);
  if (rc < 0 || f == nullptr) {
    errno = rc < 0 ? -rc : ENODEV;
    return -1;
  }
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0 || fd >= kMaxFd) {
    if (fd >= 0) __real_close(fd);
    f->flush();
    delete f;
    errno = EMFILE;
    return -1;
  }
  {
    std::unique_lock<std::shared_mutex> g(tableLock());
    slots[fd].file.store(f, std::memory_order_release);
  }
  deviceFiles.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

int result(long rc) {
  if (rc < 0) {
    errno = static_cast<int>(-rc);
    return -1;
  }
  return static_cast<int>(rc);
}

// One eventfd per thread that waits in select on device files.
struct Waiter {
  int fd = -1;
  ~Waiter() {
    if (fd >= 0) __real_close(fd);
  }
};
thread_local Waiter waiter;

int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int selectDevices(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
  if (n < 0 || n > FD_SETSIZE) return __real_select(n, r, w, e, timeout);
  struct Dev {
    int fd;
    File* file;
  };
  Dev devs[64];
  int ndev = 0;
  int limit = n < kMaxFd ? n : kMaxFd;
  for (int fd = 0; fd < limit; fd++) {
    bool wanted = (r && FD_ISSET(fd, r)) || (w && FD_ISSET(fd, w)) || (e && FD_ISSET(fd, e));
    if (!wanted) continue;
    File* f = acquire(fd);
    if (!f) continue;
    if (ndev == 64) {
      put(f, fd);
      for (int i = 0; i < ndev; i++) put(devs[i].file, devs[i].fd);
      errno = EINVAL;
      return -1;
    }
    devs[ndev++] = {fd, f};
  }
  if (ndev == 0) return __real_select(n, r, w, e, timeout);

  if (waiter.fd < 0) waiter.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (waiter.fd < 0 || waiter.fd >= FD_SETSIZE) {
    for (int i = 0; i < ndev; i++) put(devs[i].file, devs[i].fd);
    errno = ENOMEM;
    return -1;
  }
  const int64_t deadline =
      timeout ? nowNs() + static_cast<int64_t>(timeout->tv_sec) * 1000000000 + static_cast<int64_t>(timeout->tv_usec) * 1000
              : 0;

  fd_set inR, inW, inE;
  FD_ZERO(&inR);
  FD_ZERO(&inW);
  FD_ZERO(&inE);
  if (r) inR = *r;
  if (w) inW = *w;
  if (e) inE = *e;
  for (int i = 0; i < ndev; i++) FileAccess::addWaiter(devs[i].file, waiter.fd);

  int total = -1;
  for (;;) {
    uint64_t drain;
    (void)!__real_read(waiter.fd, &drain, sizeof drain);
    fd_set outR = inR, outW = inW, outE = inE;
    int ready = 0;
    for (int i = 0; i < ndev; i++) {
      int fd = devs[i].fd;
      uint32_t m = devs[i].file->poll();
      if (FD_ISSET(fd, &outR)) {
        if (m & (kPollIn | kPollHup | kPollErr))
          ready++;
        else
          FD_CLR(fd, &outR);
      }
      if (FD_ISSET(fd, &outW)) {
        if (m & kPollOut)
          ready++;
        else
          FD_CLR(fd, &outW);
      }
      if (FD_ISSET(fd, &outE)) {
        if (m & kPollPri)
          ready++;
        else
          FD_CLR(fd, &outE);
      }
    }
    // The C library's descriptors of the sets, and the waiter.
    fd_set realR = inR, realW = inW, realE = inE;
    for (int i = 0; i < ndev; i++) {
      FD_CLR(devs[i].fd, &realR);
      FD_CLR(devs[i].fd, &realW);
      FD_CLR(devs[i].fd, &realE);
    }
    FD_SET(waiter.fd, &realR);
    int width = n > waiter.fd + 1 ? n : waiter.fd + 1;
    struct timeval tv;
    struct timeval* tvp = nullptr;
    if (ready > 0) {
      tv = {0, 0};
      tvp = &tv;
    } else if (timeout) {
      int64_t left = deadline - nowNs();
      if (left < 0) left = 0;
      tv.tv_sec = static_cast<time_t>(left / 1000000000);
      tv.tv_usec = static_cast<suseconds_t>((left % 1000000000) / 1000);
      tvp = &tv;
    }
    int rc = __real_select(width, &realR, &realW, &realE, tvp);
    if (rc < 0) {
      total = -1;
      break;
    }
    bool woken = FD_ISSET(waiter.fd, &realR);
    if (woken) {
      FD_CLR(waiter.fd, &realR);
      rc--;
    }
    if (rc > 0 || ready > 0) {
      // Merge: the C library's results plus the devices found ready.
      for (int fd = 0; fd < n; fd++) {
        bool dev = false;
        for (int i = 0; i < ndev; i++) dev = dev || devs[i].fd == fd;
        if (dev) continue;
        if (FD_ISSET(fd, &realR))
          FD_SET(fd, &outR);
        else
          FD_CLR(fd, &outR);
        if (FD_ISSET(fd, &realW))
          FD_SET(fd, &outW);
        else
          FD_CLR(fd, &outW);
        if (FD_ISSET(fd, &realE))
          FD_SET(fd, &outE);
        else
          FD_CLR(fd, &outE);
      }
      if (r) *r = outR;
      if (w) *w = outW;
      if (e) *e = outE;
      total = rc + ready;
      break;
    }
    if (woken) continue;  // a device changed: poll again
    if (timeout && nowNs() >= deadline) {
      if (r) FD_ZERO(r);
      if (w) FD_ZERO(w);
      if (e) FD_ZERO(e);
      total = 0;
      break;
    }
  }
  int saved = errno;
  for (int i = 0; i < ndev; i++) {
    FileAccess::removeWaiter(devs[i].file, waiter.fd);
    put(devs[i].file, devs[i].fd);
  }
  if (timeout) {
    int64_t left = deadline - nowNs();
    if (left < 0) left = 0;
    timeout->tv_sec = static_cast<time_t>(left / 1000000000);
    timeout->tv_usec = static_cast<suseconds_t>((left % 1000000000) / 1000);
  }
  errno = saved;
  return total;
}

}  // namespace

int registerFolder(const char* path, const std::string& dir) {
  if (!path || path[0] != '/' || path[1] == 0 || dir.empty() || dir[0] != '/') return -EINVAL;
  std::string board(path);
  while (board.size() > 1 && board.back() == '/') board.pop_back();
  std::lock_guard<std::mutex> g(folderLock());
  folders().emplace_back(board, dir);
  return 0;
}

int registerRunFile(const char* path, const char* name) {
  if (!path || path[0] != '/' || path[1] == 0 || !name || !*name || name[0] == '/' || strstr(name, "..")) return -EINVAL;
  std::string board(path);
  while (board.size() > 1 && board.back() == '/') board.pop_back();
  std::lock_guard<std::mutex> g(folderLock());
  runFiles().emplace_back(board, name);
  return 0;
}

int registerDevice(const char* path, Driver* driver, int minors) {
  if (!path || !*path || !driver || minors < 0) return -EINVAL;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.paths.count(path)) return -EEXIST;
  r.paths[path] = Registration{driver, minors};
  return 0;
}

int unregisterDevice(const char* path) {
  if (!path) return -ENOENT;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.paths.erase(path) ? 0 : -ENOENT;
}

bool isDevice(int fd) {
  return fd >= 0 && fd < kMaxFd && slots[fd].file.load(std::memory_order_acquire) != nullptr;
}

namespace {

std::atomic<double>& scaleSetting() {
  static std::atomic<double> factor{[] {
    const char* set = getenv("ARMDRV_TIMEOUT_SCALE");
    if (!set || !*set) return 1.0;
    char* end = nullptr;
    double v = strtod(set, &end);
    return (end && *end == '\0' && v > 0 && v < 1e9) ? v : 1.0;
  }()};
  return factor;
}

int64_t usecOf(const struct timeval& tv) { return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec; }

struct timeval timevalOf(int64_t us) {
  if (us < 0) us = 0;
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return tv;
}

}  // namespace

double timeoutScale() { return scaleSetting().load(std::memory_order_relaxed); }

void setTimeoutScale(double factor) {
  if (factor > 0 && factor < 1e9) scaleSetting().store(factor, std::memory_order_relaxed);
}

}  // namespace armdev

using armdev::acquire;
using armdev::put;

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  const std::string kept = armdev::folderPath(path);
  if (!kept.empty()) path = kept.c_str();
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  armdev::Driver* d;
  int minor;
  if (armdev::lookupPath(path, &d, &minor)) return armdev::openDevice(d, minor, flags);
  return __real_open(path, flags, mode);
}

int __wrap_open64(const char* path, int flags, ...) {
  const std::string kept = armdev::folderPath(path);
  if (!kept.empty()) path = kept.c_str();
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  armdev::Driver* d;
  int minor;
  if (armdev::lookupPath(path, &d, &minor)) return armdev::openDevice(d, minor, flags);
  return __real_open64(path, flags, mode);
}

// Weak: a build that wraps only the nine device calls has no __real_opendir (and never calls
// this wrapper).
DIR* __real_opendir(const char* path) __attribute__((weak));
DIR* __wrap_opendir(const char* path) {
  const std::string kept = armdev::folderPath(path);
  return __real_opendir(kept.empty() ? path : kept.c_str());
}

// Weak as __real_opendir.
int __real_unlink(const char* path) __attribute__((weak));
int __wrap_unlink(const char* path) {
  const std::string kept = armdev::folderPath(path);
  return __real_unlink(kept.empty() ? path : kept.c_str());
}

int __wrap_close(int fd) {
  if (!armdev::isDevice(fd)) return __real_close(fd);
  armdev::File* f;
  {
    std::unique_lock<std::shared_mutex> g(armdev::tableLock());
    f = armdev::slots[fd].file.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (!f) return __real_close(fd);
  armdev::deviceFiles.fetch_sub(1, std::memory_order_relaxed);
  f->flush();
  put(f, fd);
  return 0;
}

int __wrap_ioctl(int fd, unsigned long code, ...) {
  va_list ap;
  va_start(ap, code);
  unsigned long arg = va_arg(ap, unsigned long);
  va_end(ap);
  armdev::File* f = acquire(fd);
  if (!f) return __real_ioctl(fd, code, arg);
  long rc = f->ioctl(code, arg);
  put(f, fd);
  return armdev::result(rc);
}

ssize_t __wrap_read(int fd, void* buf, size_t n) {
  armdev::File* f = acquire(fd);
  if (!f) return __real_read(fd, buf, n);
  ssize_t rc = f->read(buf, n);
  put(f, fd);
  if (rc < 0) {
    errno = static_cast<int>(-rc);
    return -1;
  }
  return rc;
}

ssize_t __wrap_write(int fd, const void* buf, size_t n) {
  armdev::File* f = acquire(fd);
  if (!f) return __real_write(fd, buf, n);
  ssize_t rc = f->write(buf, n);
  put(f, fd);
  if (rc < 0) {
    errno = static_cast<int>(-rc);
    return -1;
  }
  return rc;
}

static void* mapDevice(armdev::File* f, int fd, void* addr, size_t len, int prot, int flags, uint64_t off) {
  void* mapped = MAP_FAILED;
  int rc = f->mmap(addr, len, prot, flags, off, &mapped);
  put(f, fd);
  if (rc < 0) {
    errno = -rc;
    return MAP_FAILED;
  }
  return mapped;
}

void* __wrap_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  armdev::File* f = (flags & MAP_ANONYMOUS) ? nullptr : acquire(fd);
  if (!f) return __real_mmap(addr, len, prot, flags, fd, offset);
  return mapDevice(f, fd, addr, len, prot, flags, static_cast<uint32_t>(offset));
}

void* __wrap_mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t offset) {
  armdev::File* f = (flags & MAP_ANONYMOUS) ? nullptr : acquire(fd);
  if (!f) return __real_mmap64(addr, len, prot, flags, fd, offset);
  return mapDevice(f, fd, addr, len, prot, flags, static_cast<uint64_t>(offset));
}

static int selectScaled(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
  if (armdev::deviceFiles.load(std::memory_order_relaxed) == 0) return __real_select(n, r, w, e, timeout);
  return armdev::selectDevices(n, r, w, e, timeout);
}

int __wrap_select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
  const double scale = armdev::timeoutScale();
  if (timeout == nullptr || scale == 1.0 || timeout->tv_sec < 0 || timeout->tv_usec < 0) return selectScaled(n, r, w, e, timeout);
  const int64_t asked = armdev::usecOf(*timeout);
  struct timeval tv = armdev::timevalOf(static_cast<int64_t>(static_cast<double>(asked) * scale));
  int rc = selectScaled(n, r, w, e, &tv);
  int saved = errno;
  int64_t left = static_cast<int64_t>(static_cast<double>(armdev::usecOf(tv)) / scale);
  *timeout = armdev::timevalOf(left < asked ? left : asked);
  errno = saved;
  return rc;
}

}  // extern "C"
