// TCP dump channel: pushes buffers to a debugging host.
#include "diagReports.h"
#include "threadMessage.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int transfer(TcpDump* h, const void* buffer, int bytes) {
  printf("TCPDD: transfer(%p, %d)\n", static_cast<void*>(h), bytes);
  if (buffer == nullptr) {
    printf("TCPDD: buffer is NULL\n");
    return bytes;
  }
  if (bytes <= 0) {
    printf("TCPDD: invalid number of bytes to transfer\n");
    return bytes;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  int left = bytes;
  for (;;) {
    fd_set w;
    FD_ZERO(&w);
    FD_SET(h->socket, &w);
    if (select(h->socket + 1, nullptr, &w, nullptr, nullptr) < 0) {
      printf("TCPDD: select() failed, %s.\n", strerror(errno));
      return left;
    }
    // send, not write: a host that hangs up must not raise SIGPIPE in the daemon.
    const ssize_t n = send(h->socket, p, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      printf("TCPDD: write() failed, %s\n", strerror(errno));
      return left;
    }
    if (n == left) return 0;
    p += n;
    left -= static_cast<int>(n);
  }
}

void shutDown(TcpDump* h) {
  printf("TCPDD: shutDown\n");
  if (h == nullptr) return;
  shutdown(h->socket, SHUT_RDWR);
  close(h->socket);
  bufFree(h);
}

}  // namespace

TcpDump* tcpDataDump(const char* host, int port) {
  auto* h = static_cast<TcpDump*>(bufAlloc(sizeof(TcpDump)));
  if (h == nullptr) return nullptr;
  printf("TCPDD: tcpDataDump(%s, %d)\n", host, port);
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    printf("TCPDD: socket() failed, %s\n", strerror(errno));
    bufFree(h);
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_aton(host, &addr.sin_addr) == 0) {
    hostent* he = gethostbyname(host);
    if (he == nullptr || he->h_addrtype != AF_INET || he->h_addr_list[0] == nullptr) {
      printf("TCPDD:  Invalid tcp/ip hostName or IP address %s\n", host);
      close(s);
      bufFree(h);
      return nullptr;
    }
    memcpy(&addr.sin_addr, he->h_addr_list[0], sizeof addr.sin_addr);
  }
  bool ok = true;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    printf("TCPDD: connect() failed, %s\n", strerror(errno));
    ok = false;
  } else {
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags == -1 || fcntl(s, F_SETFL, flags | O_NONBLOCK) == -1) {
      printf("TCPDD: Set F_SETFL to O_NONBLOCK on listening socket failed");
      ok = false;
    }
  }
  if (!ok) {
    close(s);
    bufFree(h);
    return nullptr;
  }
  h->transfer = transfer;
  h->shutDown = shutDown;
  h->socket = s;
  return h;
}
