// Device paths of the ARM programs on a PC.
//
// The ARM programs reach their drivers by path: open(), then ioctl(), read(), write(),
// mmap(), select() and close() on the descriptor. A PC cannot add character devices, so the
// programs are linked with this dispatcher (link the CMake target `armdrv_core`, or `armdrv`
// for the outside-driver stand-ins too): the linker's --wrap turns those nine calls
// (open, open64, close, ioctl, read, write, mmap, mmap64, select), opendir for the folders of
// registerFolder, unlink for those folders and the run files of registerRunFile, and sleep,
// usleep and nanosleep (see Time-out scale), of every object of the program into the
// dispatcher's. A path that a driver registered here is served by that
// driver; every other path and every other descriptor goes to the C library unchanged.
//
// Drivers register from a static initialiser (the stand-ins do) or from a test before the
// program opens the path. Kernel modules built for user space register through the same
// calls. Nothing here throws.
//
// Contract
// --------
// registerDevice(path, driver, minors)
//   Makes `driver` serve `path`. minors 0: the path itself. minors N > 0: the path followed
//   by a decimal number 0 .. N-1 ("/dev/shmiob" with 32 serves "/dev/shmiob0" .. "/dev/shmiob31");
//   Driver::open receives that number as the minor (0 for an exact path).
//   Returns 0, -EINVAL (null or empty path, null driver, minors < 0) or -EEXIST (the path is
//   registered already). The driver object must outlive every open file; drivers are
//   normally never destroyed.
// unregisterDevice(path)
//   Later opens of the path go to the C library again; files already open stay served.
//   Returns 0 or -ENOENT.
//
// open(path, flags, ...)
//   Registered path: Driver::open(minor, flags, &file). A result below 0 is the call's
//   errno (open returns -1); 0 with a file gives the caller a descriptor. The descriptor is a
//   real kernel descriptor (an eventfd) reserved for the file, so its number never collides
//   with a file, socket or pipe of the C library. -EMFILE when no descriptor can be had.
// ioctl(fd, code, arg)
//   File::ioctl(code, arg). A result below 0 sets errno to its negation and the call
//   returns -1; any other result is returned as it is. Unknown codes should give -ENOTTY.
// read(fd, buf, n) / write(fd, buf, n)
//   File::read / File::write; same result rule (bytes moved, or -errno). Defaults: -EINVAL.
// mmap(addr, len, prot, flags, fd, offset)
//   File::mmap(addr, len, prot, flags, offset, &mapped): 0 and `mapped` set, or -errno
//   (the call then returns MAP_FAILED). The mapping must be a real mapping of the process
//   (munmap is not wrapped and undoes it). The offset arrives unsigned, 64 bits wide.
//   Default: -ENODEV.
// select(n, r, w, e, timeout)
//   Device descriptors in the sets are ready by File::poll(): kPollIn (and kPollHup,
//   kPollErr) for the read set, kPollOut for the write set, kPollPri for the exception set.
//   Other descriptors go to the C library's select in the same call, so one select waits on
//   sockets and devices together. A driver calls File::notify() whenever a poll bit may have
//   changed; a waiting select then polls again. Result, sets and errno as on Linux
//   (EINTR passes through); *timeout is left holding the time not slept.
// close(fd)
//   The descriptor is taken off at once and File::flush() runs: it must wake every call
//   still blocked in the file, which should then return (-EBADF is the usual result). The
//   file object is deleted, and the reserved kernel descriptor closed, when the last call
//   still running on it has returned. Returns 0.
//
// Time-outs
//   The dispatcher adds none. A driver call blocks as long as its driver makes it (the
//   message-queue receive waits until a message comes or the queue is closed). select waits
//   at most its time-out: null waits for ever, a zero time-out polls once.
//
// registerFolder(path, dir)
//   A folder of the board ("/scbfw") kept in a folder of the PC: open and opendir of `path`,
//   or of a name below it, go to the same name below `dir` (unlink too). Returns 0, or
//   -EINVAL for an empty or relative path or dir.
// registerRunFile(path, name)
//   A fixed path of the board ("/etc/motd") kept in the ARM run folder (armRunFolder.h) as
//   `name`: open, opendir and unlink of `path`, or of a name below it, go to armRunPath(name)
//   (and the rest of the path). The run folder is looked up at that first use, not at the
//   registration, so a static initialiser may register. Returns 0, or -EINVAL for an empty or
//   relative path, or a name that is empty, absolute or holds "..".
//
// Time-out scale (host only)
//   Every select time-out is multiplied by a factor, so that waits of 20 or 600 seconds in
//   the programs run fast in tests: the environment setting ARMDRV_TIMEOUT_SCALE (a positive
//   decimal number, read at the first select; default 1) or setTimeoutScale(). *timeout
//   gives back the time not slept in the caller's units (unscaled). Values that are not
//   positive numbers leave the factor at 1. sleep, usleep and nanosleep (wrapped too) follow
//   the same factor; the time of day (gettimeofday) stays real.
//
// Threads
//   Every call may come from any thread. A file's calls run concurrently unless its driver
//   locks; poll() and notify() may run at the same time as any other call of the file.
//   notify() may be called with the driver's own lock held.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace armdev {

// Readiness bits of File::poll (the values of poll(2)).
constexpr uint32_t kPollIn = 0x001;
constexpr uint32_t kPollPri = 0x002;
constexpr uint32_t kPollOut = 0x004;
constexpr uint32_t kPollErr = 0x008;
constexpr uint32_t kPollHup = 0x010;

class File {
 public:
  virtual ~File() = default;
  virtual long ioctl(unsigned long code, unsigned long arg);
  virtual ssize_t read(void* buf, size_t n);
  virtual ssize_t write(const void* buf, size_t n);
  virtual int mmap(void* addr, size_t len, int prot, int flags, uint64_t offset, void** mapped);
  // Readiness now; default: writable.
  virtual uint32_t poll();
  // The descriptor is being closed: wake blocked calls.
  virtual void flush();

  // The file's readiness may have changed: wake the selects waiting on it.
  void notify();

 private:
  friend struct FileAccess;
  std::atomic<int> refs_{1};
  std::atomic<int> waiting_{0};
  std::mutex waitLock_;
  std::vector<int> waiters_;  // eventfds of the selects waiting on this file
};

class Driver {
 public:
  virtual ~Driver() = default;
  // 0 and *file set to a new file, or -errno.
  virtual int open(int minor, int flags, File** file) = 0;
};

int registerDevice(const char* path, Driver* driver, int minors = 0);
int unregisterDevice(const char* path);
int registerFolder(const char* path, const std::string& dir);
int registerRunFile(const char* path, const char* name);

// True while fd is a descriptor of a device file.
bool isDevice(int fd);

// The select time-out factor (see Time-out scale); set takes effect for later selects.
double timeoutScale();
void setTimeoutScale(double factor);

}  // namespace armdev
