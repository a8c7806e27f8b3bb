// Buffer queues and the read/write helpers on local stream pairs.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <string.h>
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
  int32_t length;
  int32_t result;
  int error;
};
std::vector<Record> records;
void keep_record(uint32_t kind, int fd, uint32_t value, int32_t length, int32_t result) {
  records.push_back({kind, fd, value, length, result, errno});
}

class Redir : public ::testing::Test {
 protected:
  static constexpr int BUF = 64;
  std::vector<redirbuf*> all;
  redirq own = nullptr;

  void SetUp() override {
    redir_conf = redirconf{BUF, 0, 0, 0, 0, keep_record, nullptr};
    gemptyq = nullptr;
    records.clear();
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    for (redirbuf* b : all) free(b);
    gemptyq = nullptr;
  }
  redirbuf* make(redirq* home, bool queued = true) {
    redirbuf* b = alloc_redirbuf(home);
    all.push_back(b);
    if (queued) addlastredirq(home, b);
    return b;
  }
  void fill(redirq* home, int n) {
    for (int i = 0; i < n; i++) make(home);
  }
};

std::vector<redirbuf*> items(redirq q) {
  std::vector<redirbuf*> v;
  for (; q; q = q->link) v.push_back(q);
  return v;
}

TEST_F(Redir, QueueOrderAndLinks) {
  redirq q = nullptr;
  redirbuf* a = make(&own, false);
  redirbuf* b = make(&own, false);
  redirbuf* c = make(&own, false);
  EXPECT_EQ(getfirstredirq(&q), nullptr);
  addlastredirq(&q, a);
  addlastredirq(&q, b);
  addfirstredirq(&q, c);
  EXPECT_EQ(items(q), (std::vector<redirbuf*>{c, a, b}));
  EXPECT_EQ(getfirstredirq(&q), c);
  EXPECT_EQ(c->link, nullptr);
  EXPECT_EQ(count_redirq(q), 2);
  EXPECT_EQ(getfirstredirq(&q), a);
  EXPECT_EQ(getfirstredirq(&q), b);
  EXPECT_EQ(q, nullptr);
}

TEST_F(Redir, BuffersGoBackToTheirHomes) {
  redirbuf* p = make(&gemptyq, false);
  redirbuf* o = make(&own, false);
  EXPECT_EQ(p->data, (char*)(p + 1));
  EXPECT_EQ(p->length, 0);
  redirq data = nullptr;
  p->length = 10;
  p->offset = 4;
  o->length = 7;
  addlastredirq(&data, p);
  addlastredirq(&data, o);
  discard_q_data(&data);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(items(gemptyq), std::vector<redirbuf*>{p});
  EXPECT_EQ(items(own), std::vector<redirbuf*>{o});
  EXPECT_EQ(p->length, 0);
  EXPECT_EQ(p->offset, 0);
  EXPECT_EQ(o->length, 0);
}

struct Pair {
  int mine = -1, peer = -1;
  Pair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    mine = sv[0];
    peer = sv[1];
    fcntl(mine, F_SETFL, O_NONBLOCK);
  }
  ~Pair() {
    if (mine >= 0) close(mine);
    if (peer >= 0) close(peer);
  }
  void send(size_t n, char from = 'a') {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (char)(from + i % 26);
    ASSERT_EQ(write(peer, s.data(), s.size()), (ssize_t)s.size());
  }
  void close_peer() {
    close(peer);
    peer = -1;
  }
};

struct ReadCase {
  const char* name;
  int sent;       // bytes waiting
  bool closed;    // peer closed after them
  int own, pool;  // free buffers
  int count;      // expected result
  int queued;     // buffers in the data queue after it
};

TEST_F(Redir, ReadCountConvention) {
  const ReadCase cases[] = {
      {"nothing pending", 0, false, 2, 0, 0, 0},
      {"end before any byte", 0, true, 2, 0, REDIR_ENDED_EMPTY, 0},
      {"bytes then end", 100, true, 4, 0, -100, 2},
      {"bytes, peer still there", 100, false, 4, 0, 100, 2},
      {"stops when buffers run out", 5 * BUF, false, 2, 0, 2 * BUF, 2},
      {"pool after own buffers", 5 * BUF, false, 2, 1, 3 * BUF, 3},
      {"no buffer at all", 10, true, 0, 0, 0, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (redirbuf* b : all) free(b);
    all.clear();
    own = gemptyq = nullptr;
    fill(&own, c.own);
    fill(&gemptyq, c.pool);
    Pair p;
    if (c.sent) p.send((size_t)c.sent);
    if (c.closed) p.close_peer();
    redirq data = nullptr;
    int err = -1;
    EXPECT_EQ(try_to_read(p.mine, &own, &data, &err), c.count);
    EXPECT_EQ(count_redirq(data), c.queued);
    if (c.count < 0) {
      EXPECT_EQ(err, 0);
    }
    int total = 0;
    for (redirbuf* b : items(data)) {
      EXPECT_GT(b->length, 0);
      EXPECT_LE(b->length, BUF);
      total += b->length;
    }
    EXPECT_EQ(total, c.count == REDIR_ENDED_EMPTY ? 0 : abs(c.count));
    // every buffer not holding data is back home
    EXPECT_EQ(count_redirq(own) + count_redirq(gemptyq) + c.queued, c.own + c.pool);
    discard_q_data(&data);
  }
}

TEST_F(Redir, ReadTakesAFreshBufferPerReadAndRecordsIt) {
  fill(&own, 3);
  Pair p;
  p.send(10);
  redirq data = nullptr;
  EXPECT_EQ(try_to_read(p.mine, &own, &data), 10);
  ASSERT_EQ(count_redirq(data), 1);
  EXPECT_EQ(memcmp(data->data, "abcdefghij", 10), 0);
  p.send(5, 'k');
  EXPECT_EQ(try_to_read(p.mine, &own, &data), 5);
  ASSERT_EQ(count_redirq(data), 2);
  EXPECT_EQ(data->link->length, 5);
  // two reads with data, each followed by the one that found nothing more
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].kind, (uint32_t)HIST_READ);
  EXPECT_EQ(records[0].fd, p.mine);
  EXPECT_EQ(records[0].value, (uint32_t)(uintptr_t)data->data);
  EXPECT_EQ(records[0].length, BUF);
  EXPECT_EQ(records[0].result, 10);
  EXPECT_EQ(records[1].result, -1);
  EXPECT_EQ(records[1].error, EAGAIN);
  discard_q_data(&data);
}

TEST_F(Redir, WriteKeepsOrderAndOffsetOfAPartBuffer) {
  Pair p;
  int small = 4096;
  setsockopt(p.mine, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // more than the pair can hold, in buffers of mixed length
  std::string want;
  redirq data = nullptr;
  const int bufs = 600;
  for (int i = 0; i < bufs; i++) {
    redirbuf* b = make(i % 2 ? &own : &gemptyq, false);
    b->length = 1 + i % BUF;
    for (int k = 0; k < b->length; k++) b->data[k] = (char)('A' + (i + k) % 50);
    want.append(b->data, (size_t)b->length);
    addlastredirq(&data, b);
  }
  int n = try_to_write(p.mine, &data);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, (int)want.size());
  ASSERT_NE(data, nullptr);
  // the head is the buffer the kernel took part of, or the next whole one
  std::string got;
  std::vector<char> rb(1 << 16);
  ssize_t r;
  fcntl(p.peer, F_SETFL, O_NONBLOCK);
  for (;;) {
    while ((r = read(p.peer, rb.data(), rb.size())) > 0) got.append(rb.data(), (size_t)r);
    if (!data) break;
    ASSERT_GE(try_to_write(p.mine, &data), 0);
  }
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(count_redirq(own) + count_redirq(gemptyq), bufs);
}

TEST_F(Redir, WriteToAGonePeerEndsAndKeepsTheData) {
  Pair p;
  redirq data = nullptr;
  redirbuf* b = make(&own, false);
  b->length = 20;
  b->offset = 5;
  addlastredirq(&data, b);
  p.close_peer();
  int err = 0;
  EXPECT_EQ(try_to_write(p.mine, &data, &err), REDIR_ENDED_EMPTY);
  EXPECT_EQ(err, EPIPE);
  ASSERT_EQ(data, b);
  EXPECT_EQ(b->offset, 5);
  discard_q_data(&data);
}

TEST_F(Redir, ResetPeerEndsWithItsError) {
  // a local stream peer that closes with unread data resets the connection
  fill(&own, 2);
  Pair p;
  char junk[8] = {};
  ASSERT_EQ(write(p.mine, junk, sizeof junk), (ssize_t)sizeof junk);
  p.send(30);
  p.close_peer();
  redirq data = nullptr;
  int err = 0;
  // what arrived before the reset is still delivered
  EXPECT_EQ(try_to_read(p.mine, &own, &data, &err), -30);
  EXPECT_EQ(err, ECONNRESET);
  EXPECT_EQ(count_redirq(data), 1);
  discard_q_data(&data);
}

TEST_F(Redir, GoneErrors) {
  for (int e : {EPIPE, ECONNRESET, ETIMEDOUT, EHOSTUNREACH, ENETUNREACH, ECONNABORTED}) EXPECT_TRUE(redir_peer_gone(e)) << e;
  for (int e : {EAGAIN, EBADF, EINVAL, EFAULT, ENOTSOCK}) EXPECT_FALSE(redir_peer_gone(e)) << e;
}

void marker(void) { fprintf(stderr, "HOOK\n"); }

TEST_F(Redir, OtherReadAndWriteErrorsAreFatal) {
  fill(&own, 1);
  redir_conf.fatal = marker;
  redirq data = nullptr;
  EXPECT_EXIT(try_to_read(-1, &own, &data), ::testing::ExitedWithCode(1), "read failed: : Bad file descriptor.*HOOK");
  redirbuf* b = make(&own, false);
  b->length = 3;
  addlastredirq(&data, b);
  EXPECT_EXIT(try_to_write(-1, &data), ::testing::ExitedWithCode(1), "write failed: : Bad file descriptor.*HOOK");
  discard_q_data(&data);
}

}  // namespace
