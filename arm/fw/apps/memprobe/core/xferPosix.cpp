// What the transfer loop and the whole-buffer moves use of a POSIX system: ioctl and select
// on the channel descriptor, the time of day, select, read and write on any descriptor.
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include "memprobeDialogue.h"
#include "shmioXferLoop.h"

XferChannel xfer_select_channel(int fd) {
  XferChannel ch;
  ch.command = [fd](unsigned long code, void* arg) { return ioctl(fd, code, arg); };
  ch.wait = [fd](int seconds, bool exceptions, bool* rd, bool* wr, bool* ex) {
    // The sets are made anew for every wait; after a failed select none of them counts.
    fd_set r, w, e;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(fd, &r);
    FD_SET(fd, &w);
    if (exceptions) FD_SET(fd, &e);
    timeval tv{seconds, 0};
    const int n = select(fd + 1, &r, &w, &e, &tv);
    *rd = n > 0 && FD_ISSET(fd, &r);
    *wr = n > 0 && FD_ISSET(fd, &w);
    *ex = n > 0 && FD_ISSET(fd, &e);
    return n;
  };
  ch.now = [] {
    timeval t;
    gettimeofday(&t, nullptr);
    return xfertime{static_cast<int32_t>(t.tv_sec), static_cast<int32_t>(t.tv_usec)};
  };
  return ch;
}

int shmioxferloop(int fd, xferctl* tx, xferctl* rx, int counterlines) {
  return shmioxferloop(xfer_select_channel(fd), tx, rx, counterlines);
}

namespace {

// One select for the descriptor (no time limit): 1 ready, 0 retry (interrupted), -1 failed
// (printed). The sets count only after a select that succeeded.
int waitFor(int fd, bool reading, bool* exception) {
  fd_set io, e;
  FD_ZERO(&io);
  FD_ZERO(&e);
  FD_SET(fd, &io);
  FD_SET(fd, &e);
  const int n = select(fd + 1, reading ? &io : nullptr, reading ? nullptr : &io, &e, nullptr);
  *exception = false;
  if (n < 0) {
    if (errno == EINTR) return 0;
    const int err = errno;
    out_printf("%s select failure: %d: %s\n", reading ? "waitForReadActivityOn()" : "waitForWriteActivityOn()", err,
               strerror(err));
    return -1;
  }
  *exception = FD_ISSET(fd, &e);
  return 1;
}

}  // namespace

int waitWrite(int fd, const void* buf, uint32_t length) {
  const auto* p = static_cast<const uint8_t*>(buf);
  uint32_t done = 0;
  while (done < length) {
    bool exception;
    const int w = waitFor(fd, false, &exception);
    if (w < 0) return 0;
    if (w == 0) continue;
    if (exception) {
      out_printf("waitForWriteActivityOn() error: %d\n", errno);
      return 0;
    }
    errno = 0;
    const ssize_t n = write(fd, p + done, length - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    const int err = errno;
    if (n == 0 || err == EPIPE || err == ECONNRESET || err == ENOTCONN) {
      out_printf("write error: %d, %s\n", err, strerror(err));
      return 0;
    }
    if (err == EINTR || err == EAGAIN) continue;
    out_printf("Unknown write error: %d, %s\n", err, strerror(err));
    return 0;
  }
  return 1;
}

int waitRead(int fd, void* buf, uint32_t length) {
  auto* p = static_cast<uint8_t*>(buf);
  uint32_t done = 0;
  while (done < length) {
    bool exception;
    const int w = waitFor(fd, true, &exception);
    if (w < 0) return 0;
    if (w == 0) continue;
    if (exception) {
      out_printf("waitForReadActivityOn() error: %d\n", errno);
      return 0;
    }
    errno = 0;
    const ssize_t n = read(fd, p + done, length - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    const int err = errno;
    if (n == 0 || err == EPIPE || err == ECONNRESET || err == ENOTCONN) {
      out_printf("read error: %d, %s\n", err, strerror(err));
      return 0;
    }
    if (err == EINTR || err == EAGAIN) continue;
    out_printf("Unknown read error: %d, %s\n", err, strerror(err));
    return 0;
  }
  return 1;
}
