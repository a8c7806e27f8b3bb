// The log server's socket writes and reads.
#include "appEventLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits until the socket takes more bytes; false after the stall bound.
bool writable(int socket) {
  fd_set w;
  FD_ZERO(&w);
  FD_SET(socket, &w);
  timeval left{kLogWriteStallSeconds, 0};
  for (;;) {
    const int n = select(socket + 1, nullptr, &w, nullptr, &left);
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

int tcpWrite(int socket, const void* buffer, uint32_t length) {
  const char* at = static_cast<const char*>(buffer);
  uint32_t left = length;
  while (left > 0) {
    ssize_t n = send(socket, at, left, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(socket, at, left);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (errno == EINTR || writable(socket)) continue;
      errno = EAGAIN;
    }
    if (n < 0) {
      printf("LOGS: write(%d, %.*s, %u) failed: %s\n", socket, static_cast<int>(strnlen(at, left)), at, left,
             strerror(errno));
      return 0;
    }
    at += n;
    left -= static_cast<uint32_t>(n);
  }
  return 1;
}

int tcpRead(int socket, void* buffer, uint32_t length) {
  // Cleared first, so that the failure line shows nothing a client sent before.
  memset(buffer, 0, length);
  const ssize_t n = read(socket, buffer, length);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EINTR) return 0;
  printf("LOGS: read(%d, %s, %u) failed: %s\n", socket, "", length, strerror(errno));
  return -1;
}

int writeOutLogInfo(int socket, const char* text) {
  if (tcpWrite(socket, text, static_cast<uint32_t>(strlen(text)))) return 1;
  printf("writeOutLogInfo: tcpWrite failed!\n");
  return 0;
}
