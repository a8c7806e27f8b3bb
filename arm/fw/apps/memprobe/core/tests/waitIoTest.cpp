// waitWrite and waitRead: whole buffers through sockets and through a device whose calls
// the test scripts (interrupted, would block, short), and the ways they end.
#include <signal.h>
#include <sys/socket.h>

#include <deque>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "xferTestKit.h"

using namespace xfertest;

namespace {

::testing::Environment* const runFolder = ::testing::AddGlobalTestEnvironment(new RunFolder);

// A device that is always ready and answers each read or write with the next scripted
// result: -errno, or how many bytes it moves (at most what was asked).
struct Script {
  std::mutex lock;
  std::deque<long> results;
  std::vector<uint8_t> written;
  uint8_t next = 0;  // reads give 0, 1, 2, ...
};
Script script;

class ScriptFile : public armdev::File {
 public:
  ssize_t read(void* buf, size_t n) override {
    long r = take(n);
    for (long i = 0; i < r; i++) static_cast<uint8_t*>(buf)[i] = script.next++;
    return r;
  }
  ssize_t write(const void* buf, size_t n) override {
    long r = take(n);
    if (r > 0) script.written.insert(script.written.end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + r);
    return r;
  }
  uint32_t poll() override { return armdev::kPollIn | armdev::kPollOut; }

 private:
  static long take(size_t n) {
    std::lock_guard<std::mutex> g(script.lock);
    long r = script.results.empty() ? long(n) : script.results.front();
    if (!script.results.empty()) script.results.pop_front();
    return r > long(n) ? long(n) : r;
  }
};

struct ScriptDriver : armdev::Driver {
  int open(int, int, armdev::File** f) override {
    *f = new ScriptFile;
    return 0;
  }
};

const int registered = armdev::registerDevice("/tmp/waitiotest", new ScriptDriver);

class WaitIo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(registered, 0);
    Output::start();
    signal(SIGPIPE, SIG_IGN);
  }
};

// Short moves are resumed; interrupted and would-block calls retried without a word.
TEST_F(WaitIo, ResumesAndRetriesSilently) {
  struct Case {
    const char* what;
    std::vector<long> results;
  } cases[] = {
      {"whole", {}},
      {"short moves", {1, 2, 3, 100}},
      {"interrupted", {-EINTR, -EINTR, 5, -EINTR}},
      {"would block", {-EAGAIN, 7, -EAGAIN, -EAGAIN}},
  };
  int fd = open("/tmp/waitiotest", O_RDWR);
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool reading : {false, true}) {
      Output::start();
      {
        std::lock_guard<std::mutex> g(script.lock);
        script.results.assign(c.results.begin(), c.results.end());
        script.written.clear();
        script.next = 0;
      }
      std::vector<uint8_t> buf(300);
      std::iota(buf.begin(), buf.end(), 0);
      if (reading) {
        std::vector<uint8_t> in(300, 0xEE);
        EXPECT_EQ(waitRead(fd, in.data(), 300), 1);
        EXPECT_EQ(in, buf);
      } else {
        EXPECT_EQ(waitWrite(fd, buf.data(), 300), 1);
        EXPECT_EQ(script.written, buf);
      }
      EXPECT_EQ(Output::all(), "");
    }
  }
  close(fd);
}

// How a move ends: the line and 0.
TEST_F(WaitIo, Failures) {
  int fd = open("/tmp/waitiotest", O_RDWR);
  ASSERT_GE(fd, 0);
  struct Case {
    bool reading;
    long result;
    const char* line;
  } cases[] = {
      {false, -EPIPE, "write error: 32, Broken pipe\n"},
      {false, -ECONNRESET, "write error: 104, Connection reset by peer\n"},
      {false, -ENOTCONN, "write error: 107, Transport endpoint is not connected\n"},
      {false, 0, "write error: 0, Success\n"},
      {false, -EIO, "Unknown write error: 5, Input/output error\n"},
      {true, 0, "read error: 0, Success\n"},
      {true, -ECONNRESET, "read error: 104, Connection reset by peer\n"},
      {true, -EIO, "Unknown read error: 5, Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Output::start();
    {
      std::lock_guard<std::mutex> g(script.lock);
      script.results.assign({10, c.result});
    }
    uint8_t buf[64] = {};
    EXPECT_EQ(c.reading ? waitRead(fd, buf, 64) : waitWrite(fd, buf, 64), 0);
    EXPECT_EQ(Output::all(), c.line);
  }
  close(fd);
  Output::start();
  uint8_t buf[4] = {};
  EXPECT_EQ(waitWrite(fd, buf, 4), 0);  // a closed descriptor: select fails
  EXPECT_EQ(Output::all(), "waitForWriteActivityOn() select failure: 9: Bad file descriptor\n");
  Output::start();
  EXPECT_EQ(waitRead(fd, buf, 4), 0);
  EXPECT_EQ(Output::all(), "waitForReadActivityOn() select failure: 9: Bad file descriptor\n");
}

// A socket pair: a megabyte through a small socket buffer in pieces, a signal that
// interrupts the wait, a peer that closes, and one that has gone for a write.
TEST_F(WaitIo, SocketPair) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<uint8_t> out(1 << 20), in(1 << 20);
  for (size_t i = 0; i < out.size(); i++) out[i] = uint8_t(i * 7 + i / 256);
  struct sigaction sa = {};
  sa.sa_handler = [](int) {};
  sigaction(SIGUSR1, &sa, nullptr);  // no SA_RESTART: calls end with EINTR
  int readOk = -1;
  std::thread reader([&] {
    for (size_t at = 0; at < in.size();) {
      const uint32_t piece = uint32_t(std::min<size_t>(in.size() - at, 1000 + at % 7000));
      if (waitRead(sv[1], in.data() + at, piece) != 1) {
        readOk = 0;
        return;
      }
      at += piece;
    }
    readOk = 1;
  });
  EXPECT_EQ(waitWrite(sv[0], out.data(), uint32_t(out.size())), 1);
  reader.join();
  EXPECT_EQ(readOk, 1);
  EXPECT_EQ(in, out);
  EXPECT_EQ(Output::all(), "");

  // A signal ends the select of a waiting read: it waits again, silently.
  int got = -1;
  uint8_t word[4] = {};
  std::thread waiting([&] { got = waitRead(sv[1], word, 4); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pthread_kill(waiting.native_handle(), SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(write(sv[0], "abcd", 4), 4);
  waiting.join();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(memcmp(word, "abcd", 4), 0);
  EXPECT_EQ(Output::all(), "");

  // The peer closes while a read waits.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(sv[0]);
  });
  uint8_t buf[16];
  EXPECT_EQ(waitRead(sv[1], buf, 16), 0);
  closer.join();
  EXPECT_EQ(Output::all(), "read error: 0, Success\n");
  Output::start();
  EXPECT_EQ(waitWrite(sv[1], buf, 16), 0);
  EXPECT_EQ(Output::all(), "write error: 32, Broken pipe\n");
  close(sv[1]);
}

}  // namespace
