// File, mapping and socket helpers.
#include "fileHelpers.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int newStreamSocket() {
  printf("FS: call socket()\n");
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return s;
}

// The descriptor sets hold one descriptor below FD_SETSIZE.
int waitForActivity(int fd, bool write, const char* name) {
  if (fd < 0 || fd >= FD_SETSIZE) {
    printf("FS: %s() select failure: %d: %s\n", name, EBADF, strerror(EBADF));
    return 0;
  }
  fd_set set, exceptional;
  FD_ZERO(&set);
  FD_ZERO(&exceptional);
  FD_SET(fd, &set);
  FD_SET(fd, &exceptional);
  int rc = select(fd + 1, write ? nullptr : &set, write ? &set : nullptr, &exceptional, nullptr);
  if (rc < 0) {
    // The sets are left as they were: only a completed wait reports an exceptional condition.
    const int e = errno;
    if (e == EINTR) return 1;
    printf("FS: %s() select failure: %d: %s\n", name, e, strerror(e));
    return 0;
  }
  if (FD_ISSET(fd, &exceptional)) {
    printf("FS: %s() error: %d\n", name, errno);
    return 0;
  }
  return 1;
}

bool connectionEnded(int e) { return e == EPIPE || e == ECONNRESET || e == ETIMEDOUT; }

}  // namespace

int socketOpenServerINET(const sockaddr* addr, socklen_t len, int bindAttempts) {
  int s = newStreamSocket();
  if (s < 0) return -1;
  printf("FS: call bind(%d)\n", s);
  for (int attempt = 1; bind(s, addr, len) != 0; attempt++) {
    const int e = errno;
    printf("FS: %d: %s\n", e, strerror(e));
    if (attempt >= bindAttempts) {
      printf("FS: call close(%d)\n", s);
      close(s);
      return -1;
    }
    sleep(1);
    printf("FS: call close(%d)\n", s);
    close(s);
    s = newStreamSocket();
    if (s < 0) return -1;
    printf("FS: call bind(%d)\n", s);
  }
  printf("FS: call listen(%d)\n", s);
  listen(s, 10);
  printf("FS: socketOpenServerINET returns %d\n", s);
  return s;
}

int socketOpenClient() {
  printf("FS: socketOpenClient() is not implemented.\n");
  return -1;
}

int waitForReadActivityOn(int fd) { return waitForActivity(fd, false, "waitForReadActivityOn"); }
int waitForWriteActivityOn(int fd) { return waitForActivity(fd, true, "waitForWriteActivityOn"); }

int waitRead(int fd, void* buffer, size_t n) {
  auto* b = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    if (!waitForReadActivityOn(fd)) return 0;
    ssize_t r = read(fd, b + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) return 0;
    const int e = errno;
    if (connectionEnded(e)) return 0;
    if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) {
      printf("FS:  EAGAIN or EINTR\n");
      continue;
    }
    printf("FS:  Unknown read error: %d, %s\n", e, strerror(e));
    return 0;
  }
  return 1;
}

int waitWrite(int fd, const void* buffer, size_t n) {
  auto* b = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    if (!waitForWriteActivityOn(fd)) return 0;
    ssize_t w = write(fd, b + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w == 0) return 0;
    const int e = errno;
    if (connectionEnded(e)) return 0;
    if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) continue;
    printf("FS:  Unknown write error: %d, %s\n", e, strerror(e));
    return 0;
  }
  return 1;
}

int openFile(const char* path, int* fd, int flags, mode_t mode) {
  *fd = open(path, flags, mode);
  if (*fd == -1) {
    const int e = errno;
    printf("FS: openFile() error: %d\n", e);
    printf("FS: openFile(%s, ...) error: %s\n", path, strerror(e));
    return 0;
  }
  return 1;
}

int closeFile(int fd) {
  if (fd != -1) close(fd);
  return 1;
}

FILE* openStream(const char* path, const char* mode) {
  FILE* f = fopen(path, mode);
  if (f == nullptr) printf("FS: openSteam() error: %d\n", errno);
  return f;
}

size_t findSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    printf("FS: findSize() error: %d\n", errno);
    return 0;
  }
  return static_cast<size_t>(st.st_size);
}

int memMap(void** address, size_t length, int fd) {
  *address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (*address == MAP_FAILED) {
    const int e = errno;
    printf("FS: memMap() error: %d\n", e);
    printf("FS: memMap() error: %d, %s\n", e, strerror(e));
    return 0;
  }
  return 1;
}

int mapFile(const char* path, void** address, size_t* length) {
  int fd = -1;
  if (!openFile(path, &fd, O_RDWR | O_SYNC, 0)) return 0;
  *length = findSize(fd);
  int result = *length != 0 ? memMap(address, *length, fd) : 0;
  closeFile(fd);
  return result;
}

int unmapFile(void** address, size_t* length) {
  if (*address == MAP_FAILED || *length == 0) return 0;
  if (munmap(*address, *length) != 0) {
    printf("FS: unmapFile() error: %py, %d: %d\n", *address, static_cast<int>(*length), errno);
    return 0;
  }
  *address = MAP_FAILED;
  *length = 0;
  return 1;
}

int unlinkFile(const char* path) {
  if (unlink(path) != 0) {
    printf("FS: unlinkFile() error: %d\n", errno);
    return 0;
  }
  return 1;
}

int linkFile(const char* existing, const char* newPath) {
  if (link(existing, newPath) != 0) {
    printf("FS: linkFile() error: %d\n", errno);
    return 0;
  }
  return 1;
}
