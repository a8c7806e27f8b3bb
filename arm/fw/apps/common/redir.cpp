#include "redir.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

redirconf redir_conf = {16384, 0, 0, 0, 0, nullptr, nullptr};
redirq gemptyq = nullptr;

namespace {

constexpr int XIP_FAMILY = 6;
constexpr int XIP_PROTOCOL = 6;

void record(uint32_t kind, int fd, uint32_t value, int32_t length, int32_t result) {
  if (!redir_conf.record) return;
  int saved = errno;
  redir_conf.record(kind, fd, value, length, result);
  errno = saved;
}

uint32_t address_of(const void* p) { return (uint32_t)(uintptr_t)p; }

[[noreturn]] void fail(const char* what) {
  perror(what);
  redir_fatal();
}

int set_nonblocking(int s) {
  int fl = fcntl(s, F_GETFL, 0);
  if (fl < 0) return -1;
  return fcntl(s, F_SETFL, fl | O_NONBLOCK);
}

void tune_socket(int s, const char* label) {
  int size = REDIR_SOCKBUF;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);  // a refusal is not a failure
  int snd = 0, rcv = 0;
  socklen_t len = sizeof snd;
  getsockopt(s, SOL_SOCKET, SO_SNDBUF, &snd, &len);
  len = sizeof rcv;
  getsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcv, &len);
  printf("%s socket sizes: %d %d\n", label, snd, rcv);
}

// accept() errors that only mean this connection went away before it was taken.
int accept_transient(int err) {
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return 1;
    default:
      return 0;
  }
}

// connect() errors after which the destination is tried again later.
int connect_retry(int err) {
  switch (err) {
    case EAGAIN:
    case EINVAL:
    case ETIMEDOUT:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return 1;
    case EADDRNOTAVAIL:
      return redir_conf.addrnotavail_pending;
    default:
      return 0;
  }
}

int ended(int total, int err, int* enderr) {
  if (enderr) *enderr = err;
  return total ? -total : REDIR_ENDED_EMPTY;
}

}  // namespace

[[noreturn]] void redir_fatal(void) {
  if (redir_conf.fatal) redir_conf.fatal();
  exit(1);
}

redirbuf* alloc_redirbuf(redirq* home) {
  redirbuf* b = (redirbuf*)calloc(1, sizeof(redirbuf) + (size_t)redir_conf.bufsize);
  if (!b) return nullptr;
  b->data = (char*)(b + 1);
  b->home = home;
  return b;
}

void addlastredirq(redirq* q, redirbuf* b) {
  b->link = nullptr;
  redirbuf** at = q;
  while (*at) at = &(*at)->link;
  *at = b;
}

void addfirstredirq(redirq* q, redirbuf* b) {
  b->link = *q;
  *q = b;
}

redirbuf* getfirstredirq(redirq* q) {
  redirbuf* b = *q;
  if (b) {
    *q = b->link;
    b->link = nullptr;
  }
  return b;
}

void return_empty_buf(redirbuf* b) {
  b->link = nullptr;
  b->length = 0;
  b->offset = 0;
  addlastredirq(b->home, b);
}

void discard_q_data(redirq* q) {
  while (redirbuf* b = getfirstredirq(q)) return_empty_buf(b);
}

int count_redirq(redirq q) {
  int n = 0;
  for (; q; q = q->link) n++;
  return n;
}

int redir_peer_gone(int err) {
  switch (err) {
    case EPIPE:
    case ECONNRESET:
    case ETIMEDOUT:  // retransmission or keepalive gave up: the peer has vanished
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ECONNABORTED:
      return 1;
    default:
      return 0;
  }
}

int try_to_read(int s, redirq* freeq, redirq* dataq, int* enderr) {
  int total = 0;
  for (;;) {
    redirbuf* b = getfirstredirq(freeq);
    if (!b) b = getfirstredirq(&gemptyq);
    if (!b) return total;
    ssize_t n = read(s, b->data, (size_t)redir_conf.bufsize);
    int err = errno;
    record(HIST_READ, s, address_of(b->data), redir_conf.bufsize, (int32_t)n);
    if (n > 0) {
      b->length = (int32_t)n;
      addlastredirq(dataq, b);
      total += (int)n;
      continue;
    }
    return_empty_buf(b);
    if (n == 0) return ended(total, 0, enderr);
    if (redir_peer_gone(err)) return ended(total, err, enderr);
    if (err == EAGAIN || err == EWOULDBLOCK) return total;
    errno = err;
    fail("read failed: ");
  }
}

int try_to_write(int s, redirq* dataq, int* enderr) {
  int total = 0;
  for (;;) {
    redirbuf* b = getfirstredirq(dataq);
    if (!b) return total;
    if (b->offset >= b->length) {  // nothing left in it
      return_empty_buf(b);
      continue;
    }
    const char* from = b->data + b->offset;
    int32_t want = b->length - b->offset;
    ssize_t n = write(s, from, (size_t)want);
    int err = errno;
    record(HIST_WRITE, s, address_of(from), want, (int32_t)n);
    if (n > 0) {
      b->offset += (int32_t)n;
      total += (int)n;
      if (b->offset >= b->length)
        return_empty_buf(b);
      else
        addfirstredirq(dataq, b);  // continued first, from its offset
      continue;
    }
    addfirstredirq(dataq, b);
    if (n == 0) return ended(total, 0, enderr);
    if (redir_peer_gone(err)) return ended(total, err, enderr);
    if (err == EAGAIN || err == EWOULDBLOCK) return total;
    errno = err;
    fail("write failed: ");
  }
}

int start_listening(int port) {
  int family = redir_conf.use_xip ? XIP_FAMILY : AF_INET;
  int s = socket(family, SOCK_STREAM, redir_conf.use_xip ? XIP_PROTOCOL : 0);
  if (s < 0) fail("creating listening socket: ");
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = (sa_family_t)family;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, (sockaddr*)&a, sizeof a) < 0) {
    if (errno == EADDRINUSE) {
      close(s);
      return 0;
    }
    fail("bind on listening socket: ");
  }
  if (listen(s, 0) < 0) fail("listen() failed: ");
  if (set_nonblocking(s) < 0) fail("Set F_SETFL to O_NONBLOCK on listening socket: ");
  record(HIST_LISTEN, s, (uint32_t)port, 0, 0);
  return s;
}

int try_to_accept(int ls) {
  int s = accept(ls, nullptr, nullptr);
  int err = errno;
  record(HIST_ACCEPT, ls, (uint32_t)s, 0, 0);
  if (s < 0) {
    if (accept_transient(err)) return 0;
    errno = err;
    fail("accept() failed: ");
  }
  if (set_nonblocking(s) < 0) fail("Set F_SETFL to O_NONBLOCK on accepted socket: ");
  if (redir_conf.tune_sockets) tune_socket(s, "receive");
  return s;
}

int setup_connecting_socket(void) {
  int xip = redir_conf.use_xip && redir_conf.xip_connect;
  int s = socket(xip ? XIP_FAMILY : AF_INET, SOCK_STREAM, xip ? XIP_PROTOCOL : 0);
  if (s < 0) fail("create dest socket: ");
  if (set_nonblocking(s) < 0) fail("Set F_SETFL to O_NONBLOCK on connecting socket: ");
  int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0) fail("Setting keepalive on connecting socket\n");
  if (redir_conf.tune_sockets) tune_socket(s, "connect");
  return s;
}

int try_to_connect(int s, const char* host, int port, int* failed) {
  int xip = redir_conf.use_xip && redir_conf.xip_connect;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = (sa_family_t)(xip ? XIP_FAMILY : AF_INET);
  a.sin_port = htons((uint16_t)port);
  in_addr_t ip = inet_addr(host);
  if (ip == INADDR_NONE) {
    hostent* h = gethostbyname(host);
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list[0]) {
      printf("Error : Invalid tcp/ip hostname or IP address %s", host);
      redir_fatal();
    }
    memcpy(&ip, h->h_addr_list[0], sizeof ip);
  }
  a.sin_addr.s_addr = ip;
  int r = connect(s, (sockaddr*)&a, sizeof a);
  int err = errno;
  record(HIST_CONNECT, s, r == 0 ? 0u : (uint32_t)-1, 0, 0);
  if (failed) *failed = 0;
  if (r == 0 || err == EISCONN) return s;
  if (err == EINPROGRESS || err == EALREADY) return 0;
  if (connect_retry(err)) {
    if (failed) *failed = 1;
    return 0;
  }
  errno = err;
  fail("connect() failed: ");
}

int close_and_cleanup(int s, redirq* dataq) {
  record(HIST_CLOSE, s, 0, 0, 0);
  shutdown(s, SHUT_RDWR);
  close(s);
  discard_q_data(dataq);
  return 1;
}
