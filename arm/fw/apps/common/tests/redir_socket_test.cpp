// Listening, accepting and connecting helpers on loopback (own network namespace).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "redir.h"

namespace {

struct Record {
  uint32_t kind;
  int fd;
  uint32_t value;
  int error;
};
std::vector<Record> records;
void keep_record(uint32_t kind, int fd, uint32_t value, int32_t, int32_t) { records.push_back({kind, fd, value, errno}); }

class RedirSocket : public ::testing::Test {
 protected:
  std::vector<int> fds;
  void SetUp() override {
    redir_conf = redirconf{16384, 0, 0, 1, 1, keep_record, nullptr};
    records.clear();
  }
  void TearDown() override {
    for (int fd : fds)
      if (fd > 0) close(fd);
  }
  int keep(int fd) {
    fds.push_back(fd);
    return fd;
  }
  // Calls try_to_connect until it connects or an attempt fails; returns the last result.
  int connect_until_settled(int s, const char* host, int port, int* failed) {
    for (int i = 0; i < 100; i++) {
      int r = try_to_connect(s, host, port, failed);
      if (r || *failed) return r;
      pollfd p{s, POLLOUT, 0};
      poll(&p, 1, 100);
    }
    return 0;
  }
};

int sockopt(int s, int name) {
  int v = 0;
  socklen_t len = sizeof v;
  getsockopt(s, SOL_SOCKET, name, &v, &len);
  return v;
}

TEST_F(RedirSocket, ListenRecordsAndAPortInUseGivesZero) {
  int ls = keep(start_listening(7001));
  ASSERT_GT(ls, 0);
  EXPECT_TRUE(fcntl(ls, F_GETFL) & O_NONBLOCK);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, (uint32_t)HIST_LISTEN);
  EXPECT_EQ(records[0].fd, ls);
  EXPECT_EQ(records[0].value, 7001u);
  EXPECT_EQ(start_listening(7001), 0);
  EXPECT_EQ(records.size(), 1u);  // no record for a port in use
}

TEST_F(RedirSocket, AcceptAndConnectTuneTheirSockets) {
  int ls = keep(start_listening(7002));
  EXPECT_EQ(try_to_accept(ls), 0);
  ASSERT_EQ(records.back().kind, (uint32_t)HIST_ACCEPT);
  EXPECT_EQ(records.back().value, 0xFFFFFFFFu);
  EXPECT_EQ(records.back().error, EAGAIN);

  testing::internal::CaptureStdout();
  int out = keep(setup_connecting_socket());
  int failed = 0;
  EXPECT_EQ(connect_until_settled(out, "127.0.0.1", 7002, &failed), out);
  pollfd p{ls, POLLIN, 0};
  poll(&p, 1, 1000);
  int in = keep(try_to_accept(ls));
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_GT(in, 0);
  EXPECT_TRUE(fcntl(out, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(in, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(sockopt(out, SO_KEEPALIVE), 1);
  EXPECT_EQ(sockopt(in, SO_KEEPALIVE), 0);
  EXPECT_EQ(sockopt(in, SO_RCVBUF), 2 * REDIR_SOCKBUF);  // Linux reports twice what was set
  EXPECT_EQ(sockopt(out, SO_RCVBUF), 2 * REDIR_SOCKBUF);
  // the send size is read before the connection grows it
  EXPECT_THAT(printed, testing::MatchesRegex("connect socket sizes: [0-9]+ 174760\nreceive socket sizes: [0-9]+ 174760\n"));
  EXPECT_EQ(records.back().kind, (uint32_t)HIST_ACCEPT);
  EXPECT_EQ(records.back().value, (uint32_t)in);
}

TEST_F(RedirSocket, ConnectByNameAndTheOutcomesOfAnAttempt) {
  int ls = keep(start_listening(7003));
  redir_conf.tune_sockets = 0;
  struct Case {
    const char* host;
    int port;
    bool connects;
  } cases[] = {
      {"localhost", 7003, true},
      {"127.0.0.1", 7003, true},
      {"127.0.0.1", 7999, false},   // refused
      {"10.255.255.1", 80, false},  // no route in this namespace
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + std::string(":") + std::to_string(c.port));
    int s = keep(setup_connecting_socket());
    int failed = 0;
    int r = connect_until_settled(s, c.host, c.port, &failed);
    EXPECT_EQ(r, c.connects ? s : 0);
    EXPECT_EQ(failed, c.connects ? 0 : 1);
    EXPECT_EQ(records.back().kind, (uint32_t)HIST_CONNECT);
    if (c.connects) {
      pollfd p{ls, POLLIN, 0};
      poll(&p, 1, 1000);
      close(try_to_accept(ls));  // the backlog holds one connection
    } else {
      EXPECT_EQ(records.back().value, 0xFFFFFFFFu);
      // the same socket starts a new attempt afterwards
      failed = 0;
      try_to_connect(s, c.host, c.port, &failed);
      EXPECT_TRUE(failed || records.back().error == EINPROGRESS);
    }
  }
}

TEST_F(RedirSocket, ResetConnectionEndsTheRead) {
  int ls = keep(start_listening(7004));
  redir_conf.tune_sockets = 0;
  int out = keep(setup_connecting_socket());
  int failed = 0;
  ASSERT_EQ(connect_until_settled(out, "127.0.0.1", 7004, &failed), out);
  pollfd p{ls, POLLIN, 0};
  poll(&p, 1, 1000);
  int in = try_to_accept(ls);
  ASSERT_GT(in, 0);
  linger lg{1, 0};
  setsockopt(in, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(in);
  p = pollfd{out, POLLIN, 0};
  poll(&p, 1, 1000);
  redirq own = nullptr, data = nullptr;
  addlastredirq(&own, alloc_redirbuf(&own));
  int err = 0;
  EXPECT_EQ(try_to_read(out, &own, &data, &err), REDIR_ENDED_EMPTY);
  EXPECT_EQ(err, ECONNRESET);
  free(own);
}

void to_stderr(void) { dup2(2, 1); }

TEST_F(RedirSocket, FatalFailures) {
  EXPECT_EXIT(
      {
        to_stderr();
        int s = setup_connecting_socket();
        try_to_connect(s, "nosuch.invalid", 80);
      },
      ::testing::ExitedWithCode(1), "^connect socket sizes: [0-9]+ [0-9]+\nError : Invalid tcp/ip hostname or IP address nosuch\\.invalid$");
  redir_conf.use_xip = 1;
  EXPECT_EXIT(start_listening(7005), ::testing::ExitedWithCode(1), "^creating listening socket: : Address family not supported by protocol\n$");
}

}  // namespace
