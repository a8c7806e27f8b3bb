// Socket helpers of the detection server.
#include "detectApp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// The exit ends the whole process with status 255, whichever thread called, so a log server that
// cannot reopen its port takes the detection server down too.
void acp_crash(const char* text, const char* file, int line) {
  printf("%s\n", text);
  printf("***  File: %s\n", file);
  printf("***  Line: %d\n", line);
  fflush(stdout);
  exit(-1);
}

int openTcpServer(int port, int* socketOut) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) acp_crash("openTcpServer: socket() call failed!", __FILE__, __LINE__);
  // Must be set before bind: without it, reopening a port whose earlier connections are still in
  // TIME_WAIT can fail, and acp_log_server reopens its port whenever accept fails.
  const int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    acp_crash("openTcpServer: setsockopt() call failed!", __FILE__, __LINE__);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    acp_crash("openTcpServer: bind() call failed!", __FILE__, __LINE__);
  }
  if (listen(s, 10) != 0) acp_crash("openTcpServer: listen() call failed!", __FILE__, __LINE__);
  if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    acp_crash("openTcpServer: setsockopt() call failed!", __FILE__, __LINE__);
  }
  *socketOut = s;
  return 0;
}

// Waits with no time limit. A peer that has closed also makes the socket readable, so after a 1 it
// is tcpRead that reports the close, as 0.
int waitForActivity(int socket, fd_set* read) {
  for (;;) {
    FD_ZERO(read);
    FD_SET(socket, read);
    fd_set except;
    FD_ZERO(&except);
    FD_SET(socket, &except);
    const int n = select(socket + 1, read, nullptr, &except, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      printf("errno = %d\n", errno);
      return 0;
    }
    if (FD_ISSET(socket, &except)) {
      printf("error on socket connection, set rc = 0\n");
      return 0;
    }
    if (FD_ISSET(socket, read)) return 1;
  }
}

uint32_t tcpRead(int socket, void* buffer, uint32_t n) {
  auto* to = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < n) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(socket, &r);
    // Set anew on each pass, so it limits each wait for more bytes, the first included, and not
    // the whole transfer.
    timeval limit{kRecordSeconds, 0};
    const int ready = select(socket + 1, &r, nullptr, nullptr, &limit);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;  // the rest did not come in time, or the wait failed
    const ssize_t k = read(socket, to + got, n - got);
    if (k == 0) return 0;
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return 0;
    }
    got += static_cast<uint32_t>(k);
  }
  return n;
}

uint32_t tcpWrite(int socket, const void* buffer, uint32_t n) {
  // An empty write gives 0, the same as a failure, so a caller with nothing to send has to skip
  // the call.
  if (n == 0) return 0;
  const auto* from = static_cast<const uint8_t*>(buffer);
  uint32_t sent = 0;
  while (sent < n) {
    // send may take fewer bytes than asked, so the loop goes on from `sent`. With MSG_NOSIGNAL a
    // closed connection gives an EPIPE error here instead of a SIGPIPE, which by default ends the
    // process.
    const ssize_t k = send(socket, from + sent, n - sent, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      printf("detect_app: write(%d, %p, %u) failed: %s\n", socket, buffer, n, strerror(errno));
      return 0;
    }
    sent += static_cast<uint32_t>(k);
  }
  return n;
}

void closeSocketConnect(int socket) {
  if (socket != 0) close(socket);
}

void closeTcpServer(int socket) {
  if (socket != 0) close(socket);
}
