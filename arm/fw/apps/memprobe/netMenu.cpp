// The network test menu (main entry 8): TCP throughput as sender or receiver with the rate in
// binary units, and one UDP datagram sent or received.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "memprobe.h"
#include "rateReport.h"

namespace {

constexpr const char* kMenu =
    "\nNetwork Operations Menu:\n 1 - throughput tests (sender) \n 2 - throughput tests (receiver)\n 3 - send udp packet\n"
    " 4 - receive udp packet\n99 - return\n";
constexpr int kMessage = 100;

// What one visit keeps.
struct NetVisit {
  char fill = 'a';
  char host[256] = "";
  int port = 0;
  int seconds = 0;
  int bufsize = 0;
  char message[kMessage] = {};
};

// Result of a throughput test: back to the menu, or the menu is left.
constexpr int NET_MENU = 1;
constexpr int NET_LEAVE = 0;

// A dotted address, else the first address of a name look-up.
bool resolve(const char* host, in_addr* out) {
  in_addr_t a = inet_addr(host);
  if (a != INADDR_NONE) {
    out->s_addr = a;
    return true;
  }
  hostent* h = gethostbyname(host);
  if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list[0] == nullptr) return false;
  memcpy(out, h->h_addr_list[0], sizeof *out);
  return true;
}

void nonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    out_printf("Error: could not make the socket non-blocking: %s\n", strerror(errno));
    dialogue_exit(1);
  }
}

// Waits until fd can be written (or read); EINTR waits again. False after the failure line,
// when the program ends.
bool waitReady(int fd, bool forWrite) {
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    const int r = select(fd + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, nullptr);
    if (r >= 0) return true;
    if (errno == EINTR) continue;
    out_printf("select() errored out.  exiting!\n");
    dialogue_exit(1);
    return false;
  }
}

// The dots: one each time the seconds reach the mark, which then moves on by a fifth of the
// test time.
struct Dots {
  time_t mark;
  int step;
  void start(const timeval& t, int seconds) {
    step = seconds / 5;
    mark = t.tv_sec + step;
  }
  void tick(const timeval& t) {
    if (t.tv_sec >= mark) {
      out_printf(".");
      mark += step;
    }
  }
};

bool peerGone(int err) { return err == EPIPE || err == ECONNRESET; }

sockaddr_in inetAddress(in_addr_t address, int port) {
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

// The test's buffer after the size check; null with *result set when there is none (a failed
// allocation leaves the menu).
char* testBuffer(const NetVisit* v, int* result) {
  *result = NET_MENU;
  if (dialogue_stopped()) return nullptr;
  if (v->bufsize <= 0) {
    out_printf("Error: buffer size %d is not above 0\n", v->bufsize);
    return nullptr;
  }
  auto* buf = static_cast<char*>(malloc(static_cast<size_t>(v->bufsize)));
  if (buf == nullptr) {
    out_printf("could not malloc %d bytes\n", v->bufsize);
    *result = NET_LEAVE;
  }
  return buf;
}

// The loop of both throughput tests on the connected socket: one write (or read) of the whole
// buffer per turn, the dots, a wait for the socket, until the test time has passed, the peer
// has gone (or, receiving, closed); then "done" and the report.
void throughput(int s, char* buf, const NetVisit* v, bool sending) {
  nonBlocking(s);
  out_printf(sending ? "sending" : "receiving");
  uint64_t total = 0;
  timeval start, now;
  gettimeofday(&start, nullptr);
  now = start;
  Dots dots;
  dots.start(start, v->seconds);
  while (!dialogue_stopped()) {
    const size_t size = static_cast<size_t>(v->bufsize);
    const ssize_t n = sending ? write(s, buf, size) : read(s, buf, size);
    if (n > 0) {
      total += static_cast<uint64_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      if (!peerGone(errno)) out_printf(sending ? "write failed, errno=%d!\n" : "read failed, errno=%d!\n", errno);
      break;
    }
    gettimeofday(&now, nullptr);
    dots.tick(now);
    if (n == 0 && !sending) break;
    if (!waitReady(s, sending)) break;
    if (now.tv_sec >= start.tv_sec + v->seconds) break;
  }
  out_printf("done\n");
  rate_report(total, start, now);
  shutdown(s, SHUT_RDWR);
  close(s);
}

int tcpSender(NetVisit* v) {
  prompt_text("Enter hostname or IP address -> ", v->host, sizeof v->host);
  prompt_dec("Enter port # -> ", &v->port);
  prompt_dec("Enter test time (in seconds) -> ", &v->seconds);
  prompt_dec("Enter buffer size -> ", &v->bufsize);
  int result;
  char* buf = testBuffer(v, &result);
  if (buf == nullptr) return result;
  for (int i = 0; i < v->bufsize; i++) {
    buf[i] = v->fill;
    v->fill = v->fill == 'z' ? 'a' : static_cast<char>(v->fill + 1);
  }
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  in_addr host;
  if (s < 0) {
    out_printf("socket() call failed!\n");
  } else if (!resolve(v->host, &host)) {
    con_printf("Error : Invalid tcp/ip hostname or IP address %s", v->host);
    close(s);
  } else {
    out_printf("connecting.....");
    sockaddr_in sa = inetAddress(host.s_addr, v->port);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      out_printf("failed to connect - errno=%d\n", errno);
      close(s);
    } else {
      throughput(s, buf, v, true);
    }
  }
  free(buf);
  return NET_MENU;
}

// The receiver's listening socket, or -1 after its line (the menu is then left).
int listenOn(int port) {
  const int ls = socket(AF_INET, SOCK_STREAM, 0);
  if (ls < 0) {
    out_printf("listen socket() failed!\n");
    return -1;
  }
  sockaddr_in sa = inetAddress(htonl(INADDR_ANY), port);
  if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno == EADDRINUSE) {
      out_printf("socket still lingering???");
      out_printf("\n");
    } else {
      out_printf("bind on listening socket: ");
    }
    close(ls);
    return -1;
  }
  // Listening before the line: a peer that starts on it finds the port open.
  if (listen(ls, 0) != 0) {
    out_printf("listen() failed: ");
    close(ls);
    return -1;
  }
  out_printf("listening.....");
  return ls;
}

int tcpReceiver(NetVisit* v) {
  prompt_dec("Enter port # -> ", &v->port);
  prompt_dec("Enter test time (in seconds) -> ", &v->seconds);
  prompt_dec("Enter buffer size -> ", &v->bufsize);
  int result;
  char* buf = testBuffer(v, &result);
  if (buf == nullptr) return result;
  const int ls = listenOn(v->port);
  if (ls < 0) {
    free(buf);
    return NET_LEAVE;
  }
  const int s = accept(ls, nullptr, nullptr);
  if (s < 0) {
    const int err = errno;
    close(ls);
    free(buf);
    if (err != EAGAIN) {
      errno = err;
      perror("accept() failed: ");
      dialogue_exit(1);
    }
    return NET_LEAVE;
  }
  throughput(s, buf, v, false);
  shutdown(ls, SHUT_RDWR);
  close(ls);
  free(buf);
  return NET_MENU;
}

void udpSend(NetVisit* v) {
  prompt_text("Enter hostname or IP address -> ", v->host, sizeof v->host);
  prompt_dec("Enter port # -> ", &v->port);
  memset(v->message, 0, sizeof v->message);
  prompt_text("Enter message to send -> ", v->message, sizeof v->message);
  if (dialogue_stopped()) return;
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    out_printf("socket() call failed!\n");
    return;
  }
  sockaddr_in to = inetAddress(0, v->port);
  if (!resolve(v->host, &to.sin_addr)) {
    con_printf("Error : Invalid hostname or IP address %s", v->host);
    close(s);
    return;
  }
  // The sender's own port is one the system picks: the destination's may be taken here.
  sockaddr_in own = inetAddress(htonl(INADDR_ANY), 0);
  if (bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
    out_printf("failed to bind - errno=%d\n", errno);
    close(s);
    return;
  }
  out_printf("sending...");
  if (sendto(s, v->message, sizeof v->message, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    out_printf("sendto() failed - errno=%d\n", errno);
  close(s);
}

// Bytes from the network are shown as they are only where printable; others as \xNN.
std::string printable(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; p++) {
    if (isprint(*p) && *p != '\\') {
      out += static_cast<char>(*p);
    } else {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02X", *p);
      out += esc;
    }
  }
  return out;
}

void udpReceive(NetVisit* v) {
  prompt_dec("Enter port # -> ", &v->port);
  if (dialogue_stopped()) return;
  char buf[kMessage];
  memset(buf, 0, sizeof buf);
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    out_printf("socket() call failed!\n");
    return;
  }
  sockaddr_in sa = inetAddress(htonl(INADDR_ANY), v->port);
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    out_printf("failed to bind - errno=%d\n", errno);
    close(s);
    return;
  }
  out_printf("receiving...");
  if (recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr) < 0) {
    out_printf("recvfrom() failed - errno=%d\n", errno);
  } else {
    buf[kMessage - 1] = 0;
    out_printf("message: %s\n", printable(buf).c_str());
  }
  close(s);
}

}  // namespace

int netmenu() {
  int choice = 0;
  NetVisit visit;
  return menu_loop(
      &choice, [] { out_printf("%s", kMenu); }, [&](int c) {
        switch (c) {
          case 1: return tcpSender(&visit) == NET_LEAVE ? 1 : MENU_NEXT;
          case 2: return tcpReceiver(&visit) == NET_LEAVE ? 1 : MENU_NEXT;
          case 3: udpSend(&visit); return MENU_NEXT;
          case 4: udpReceive(&visit); return MENU_NEXT;
          default: return MENU_INVALID;
        } });
}
