// Channel steps of the relay loop, run in-process on local stream pairs and loopback.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portrelay.h"

namespace {

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = (char)(x >> 16);
  }
  return s;
}

std::string read_all(int fd) {
  std::string got;
  char b[8192];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0) got.append(b, (size_t)n);
  return got;
}

void write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return;
    off += (size_t)n;
  }
}

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

class Channel : public ::testing::Test {
 protected:
  conentry* c = &contable[0];
  int cli_peer = -1, dst_peer = -1;  // the test's ends of the client and destination connections
  char* outbuf = nullptr;
  size_t outlen = 0;

  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    alarm(30);
    memset(contable, 0, sizeof contable);
    clear_history();
    gemptyq = nullptr;
    quiet_mode = use_xip = 0;
    nchannels = 1;
    npool = 4;
    strcpy(c->host, "127.0.0.1");
    c->listenport = 1;
    c->destport = 2;
    relay_out = open_memstream(&outbuf, &outlen);
    relay_configure();
    redir_conf.tune_sockets = 0;
  }
  void TearDown() override {
    if (c->state == ST_L) {
      // nothing of the session is left behind
      EXPECT_EQ(count_redirq(gemptyq), npool);
      EXPECT_EQ(count_redirq(c->freec2d), CHANBUFS);
      EXPECT_EQ(count_redirq(c->freed2c), CHANBUFS);
    }
    release_buffers();
    fclose(relay_out);
    relay_out = stdout;
    free(outbuf);
    if (cli_peer >= 0) close(cli_peer);
    if (dst_peer >= 0) close(dst_peer);
    alarm(0);
  }

  // Channel in T over two stream pairs.
  void transferring() {
    allocate_buffers();
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    c->clientsock = a[0];
    cli_peer = a[1];
    c->destsock = b[0];
    dst_peer = b[1];
    fcntl(c->clientsock, F_SETFL, O_NONBLOCK);
    fcntl(c->destsock, F_SETFL, O_NONBLOCK);
    c->state = ST_T;
  }

  void run_until_listening() {
    for (int i = 0; i < 1000000 && c->state != ST_L; i++) relay_cycle();
    ASSERT_EQ(c->state, (uint32_t)ST_L);
  }

  std::vector<std::string> lines() {
    fflush(relay_out);
    std::vector<std::string> v;
    std::istringstream in(std::string(outbuf, outlen));
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  // The first letter of every line: the states the channel went through.
  std::string letters() {
    std::string s;
    for (const std::string& l : lines()) s += l[0];
    return s;
  }
  std::string first_line(char letter) {
    for (const std::string& l : lines())
      if (l[0] == letter) return l;
    return "";
  }
  int closes() {
    int n = 0;
    for (const histentry& h : hist) n += h.valid && h.kind == HIST_CLOSE;
    return n;
  }
};

TEST_F(Channel, TransferLinesCountEachDirection) {
  transferring();
  write_all(cli_peer, "hello");
  relay_cycle();
  relay_cycle();
  char b[16];
  EXPECT_EQ(read(dst_peer, b, sizeof b), 5);
  write_all(dst_peer, "goodbye");
  relay_cycle();
  relay_cycle();
  EXPECT_EQ(lines(), (std::vector<std::string>{"T 1:2 5 0 0 0", "T 1:2 5 0 0 5", "T 1:2 5 0 7 5", "T 1:2 5 7 7 5"}));
}

TEST_F(Channel, ClientHalfCloseStillGetsTheWholeReply) {
  transferring();
  const std::string reply = pattern(3 << 20, 1);
  std::string request, got;
  std::thread client([&] {
    write_all(cli_peer, "GET /big");
    shutdown(cli_peer, SHUT_WR);
    got = read_all(cli_peer);
  });
  std::thread dest([&] {
    request = read_all(dst_peer);
    write_all(dst_peer, reply);
    close(dst_peer);
    dst_peer = -1;
  });
  run_until_listening();
  client.join();
  dest.join();
  EXPECT_EQ(request, "GET /big");
  EXPECT_EQ(got.size(), reply.size());
  EXPECT_TRUE(got == reply);
  EXPECT_TRUE(std::regex_match(letters(), std::regex("T+f+L"))) << letters();
  EXPECT_EQ(first_line('f').substr(0, 8), "f 1:2 8 ");
  EXPECT_EQ(lines().back(), "L 1:2 0 0 0 0");
  EXPECT_EQ(closes(), 2);
}

TEST_F(Channel, DestinationHalfCloseStillGetsTheWholeUpload) {
  transferring();
  const std::string upload = pattern(3 << 20, 2);
  std::string greeting, got;
  std::thread dest([&] {
    write_all(dst_peer, "220 ready");
    shutdown(dst_peer, SHUT_WR);
    got = read_all(dst_peer);
  });
  std::thread client([&] {
    greeting = read_all(cli_peer);
    write_all(cli_peer, upload);
    close(cli_peer);
    cli_peer = -1;
  });
  run_until_listening();
  client.join();
  dest.join();
  EXPECT_EQ(greeting, "220 ready");
  EXPECT_EQ(got.size(), upload.size());
  EXPECT_TRUE(got == upload);
  EXPECT_TRUE(std::regex_match(letters(), std::regex("T+t+L"))) << letters();
  // The greeting reaches the client before or after the half-close is seen, as the passes fall.
  EXPECT_TRUE(std::regex_match(first_line('t'), std::regex("t 1:2 0 (0|9) 9 0"))) << first_line('t');
  EXPECT_EQ(lines().back(), "L 1:2 0 0 0 0");
}

TEST_F(Channel, BothSidesEndInOneCycle) {
  struct Case {
    const char* name;
    bool half;  // the peers only shut down their sending side and still read
  } cases[] = {{"both half-closed", true}, {"both closed", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    transferring();
    write_all(cli_peer, "abc");
    write_all(dst_peer, "xyz");
    if (k.half) {
      shutdown(cli_peer, SHUT_WR);
      shutdown(dst_peer, SHUT_WR);
    } else {
      close(cli_peer);
      close(dst_peer);
      cli_peer = dst_peer = -1;
    }
    run_until_listening();
    EXPECT_EQ(lines(), (std::vector<std::string>{"T 1:2 3 0 0 0", "f 1:2 3 0 0 0", "f 1:2 3 0 3 0", "L 1:2 0 0 0 0"}));
    EXPECT_EQ(closes(), 2);
    if (k.half) {
      EXPECT_EQ(read_all(cli_peer), "xyz");
      EXPECT_EQ(read_all(dst_peer), "abc");
    }
  }
}

TEST_F(Channel, ClientThatVanishesMidTransfer) {
  transferring();
  std::thread dest([&] {
    const std::string chunk = pattern(1 << 16, 3);
    while (write(dst_peer, chunk.data(), chunk.size()) > 0) {
    }
  });
  // the client reads a while, then goes away with data unread
  fcntl(cli_peer, F_SETFL, O_NONBLOCK);
  char b[1 << 16];
  size_t got = 0;
  ssize_t n;
  while (got < 1000000) {
    relay_cycle();
    while ((n = read(cli_peer, b, sizeof b)) > 0) got += (size_t)n;
  }
  close(cli_peer);
  cli_peer = -1;
  run_until_listening();
  dest.join();  // its writes fail once the relay has closed the destination
  EXPECT_TRUE(std::regex_match(letters(), std::regex("T+f+L"))) << letters();
  EXPECT_EQ(lines().back(), "L 1:2 0 0 0 0");
}

TEST_F(Channel, QuietModeShowsStatesOnly) {
  quiet_mode = 1;
  transferring();
  write_all(cli_peer, "abc");
  shutdown(cli_peer, SHUT_WR);
  write_all(dst_peer, "defg");
  shutdown(dst_peer, SHUT_WR);
  run_until_listening();
  EXPECT_EQ(lines(), (std::vector<std::string>{"f 1:2 0 0 0 0", "L 1:2 0 0 0 0"}));
  EXPECT_EQ(read_all(cli_peer), "defg");
  EXPECT_EQ(read_all(dst_peer), "abc");
}

// A destination that stops reading: the relay fills what it may hold, then waits in select
// for the destination instead of waking up again at once.
TEST_F(Channel, StalledDestinationLetsTheLoopSleep) {
  for (int pool : {4, 0}) {
    SCOPED_TRACE(pool);
    TearDown();
    SetUp();
    npool = pool;
    transferring();
    fcntl(cli_peer, F_SETFL, O_NONBLOCK);
    const std::string chunk = pattern(1 << 16, 4);
    std::string sent;
    bool stalled = false;
    for (int i = 0; i < 2000 && !stalled; i++) {
      ssize_t n = write(cli_peer, chunk.data(), chunk.size());
      if (n > 0) sent.append(chunk.data(), (size_t)n);
      relaysel sel;
      relay_build(&sel);
      relaysel ready = sel;
      timeval zero{0, 0};
      if (select(ready.maxfd + 1, &ready.rd, &ready.wr, &ready.ex, &zero) == 0) {
        stalled = true;
        EXPECT_FALSE(FD_ISSET(c->clientsock, &sel.rd));
        EXPECT_FALSE(FD_ISSET(c->clientsock, &sel.ex));
        EXPECT_TRUE(FD_ISSET(c->destsock, &sel.wr));
        EXPECT_EQ(sel.timeout_us, -1);
        EXPECT_EQ(count_redirq(c->todest), CHANBUFS + pool);
        break;
      }
      select(ready.maxfd + 1, &sel.rd, &sel.wr, &sel.ex, &zero);
      relay_service(&sel);
    }
    ASSERT_TRUE(stalled);
    // once the destination reads again, everything arrives in order
    shutdown(cli_peer, SHUT_WR);
    std::string got;
    std::thread dest([&] {
      got = read_all(dst_peer);
      shutdown(dst_peer, SHUT_WR);
    });
    run_until_listening();
    dest.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
  }
}

// Loopback: a destination that refuses is tried again every half second, without spinning.
TEST_F(Channel, RefusedDestinationIsRetriedEveryHalfSecond) {
  allocate_buffers();
  int a[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  c->clientsock = a[0];
  cli_peer = a[1];
  fcntl(c->clientsock, F_SETFL, O_NONBLOCK);
  c->destport = 7777;
  c->state = ST_A;
  int cycles = 0;
  double start = now_s();
  while (now_s() - start < 1.6) {
    relay_cycle();
    cycles++;
  }
  EXPECT_EQ(c->state, (uint32_t)ST_C);
  int attempts = 0, calls = 0;
  for (const histentry& h : hist) {
    if (!h.valid || h.kind != HIST_CONNECT) continue;
    calls++;
    attempts += h.error == EINPROGRESS;
  }
  EXPECT_GE(attempts, 3);
  EXPECT_LE(attempts, 5);
  EXPECT_LE(calls, 2 * attempts + 2);
  EXPECT_LE(cycles, 3 * attempts + 3);
  EXPECT_EQ(lines(), (std::vector<std::string>{"C 1:7777 0 0 0 0"}));

  // the destination comes up: connected within the next retry, and the data the client sent
  // meanwhile arrives
  write_all(cli_peer, "waiting");
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(7777);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, (sockaddr*)&sa, sizeof sa), 0);
  ASSERT_EQ(listen(ls, 1), 0);
  start = now_s();
  while (c->state == ST_C && now_s() - start < 2) relay_cycle();
  EXPECT_EQ(c->state, (uint32_t)ST_T);
  EXPECT_LT(now_s() - start, 1.0);
  dst_peer = accept(ls, nullptr, nullptr);
  close(ls);
  close(cli_peer);
  cli_peer = -1;
  std::string got;
  std::thread dest([&] {
    got = read_all(dst_peer);
    shutdown(dst_peer, SHUT_WR);
  });
  run_until_listening();
  dest.join();
  EXPECT_EQ(got, "waiting");
}

}  // namespace
