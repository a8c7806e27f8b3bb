#include "armDevice.h"
#include "fileHelpers.h"
#include "testOutput.h"

#include <arpa/inet.h>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

// A device whose reads and writes follow a script: each call takes the next step, a byte
// count (at most that many bytes move) or -errno. Its readiness is set by the script too.
struct Script {
  std::deque<long> reads, writes;
  std::string input;  // what reads hand out
  uint32_t poll = armdev::kPollIn | armdev::kPollOut;
};
std::mutex scriptLock;
Script nextScript;
std::string written;

class ScriptFile : public armdev::File {
 public:
  explicit ScriptFile(Script s) : s_(std::move(s)) {}
  ssize_t read(void* buf, size_t n) override {
    long step = take(s_.reads);
    if (step < 0) return step;
    size_t k = std::min({size_t(step), n, s_.input.size() - pos_});
    memcpy(buf, s_.input.data() + pos_, k);
    pos_ += k;
    return static_cast<ssize_t>(k);
  }
  ssize_t write(const void* buf, size_t n) override {
    long step = take(s_.writes);
    if (step < 0) return step;
    size_t k = std::min(size_t(step), n);
    std::lock_guard<std::mutex> g(scriptLock);
    written.append(static_cast<const char*>(buf), k);
    return static_cast<ssize_t>(k);
  }
  uint32_t poll() override { return s_.poll; }

 private:
  static long take(std::deque<long>& q) {
    if (q.empty()) return -EIO;
    long v = q.front();
    q.pop_front();
    return v;
  }
  Script s_;
  size_t pos_ = 0;
};

class ScriptDriver : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    std::lock_guard<std::mutex> g(scriptLock);
    *file = new ScriptFile(nextScript);
    written.clear();
    return 0;
  }
};
ScriptDriver scriptDriver;
const int registered = armdev::registerDevice("/tmp/fstest", &scriptDriver);

int openScript(const Script& s) {
  {
    std::lock_guard<std::mutex> g(scriptLock);
    nextScript = s;
  }
  return open("/tmp/fstest", O_RDWR);
}

int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) n++;
  closedir(d);
  return n;
}

TEST(WaitReadWrite, ScriptedReads) {
  ASSERT_EQ(registered, 0);
  struct Case {
    const char* name;
    std::deque<long> steps;
    size_t n;
    int result;
    const char* lines;
  } cases[] = {
      {"3 then 5", {3, 5}, 8, 1, ""},
      {"one at a time", {1, 1, 1, 1, 1, 1, 1, 1}, 8, 1, ""},
      {"peer closes mid-request", {3, 0}, 8, 0, ""},
      {"interrupted", {-EINTR, 8}, 8, 1, "FS:  EAGAIN or EINTR\n"},
      {"would block", {-EAGAIN, 2, -EAGAIN, 6}, 8, 1, "FS:  EAGAIN or EINTR\nFS:  EAGAIN or EINTR\n"},
      {"reset", {4, -ECONNRESET}, 8, 0, ""},
      {"broken pipe", {-EPIPE}, 8, 0, ""},
      {"timed out", {-ETIMEDOUT}, 8, 0, ""},
      {"other error", {-EIO}, 8, 0, "FS:  Unknown read error: 5, Input/output error\n"},
      {"nothing asked", {}, 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.reads = c.steps;
    s.input = "ABCDEFGH";
    int fd = openScript(s);
    ASSERT_GE(fd, 0);
    char buf[9] = {};
    startCapture();
    EXPECT_EQ(waitRead(fd, buf, c.n), c.result);
    EXPECT_EQ(endCapture(), c.lines);
    if (c.result == 1) {
      EXPECT_EQ(std::string(buf), std::string("ABCDEFGH", c.n));
    }
    close(fd);
  }
}

TEST(WaitReadWrite, ScriptedWrites) {
  struct Case {
    const char* name;
    std::deque<long> steps;
    int result;
    const char* sent;
    const char* lines;
  } cases[] = {
      {"3 then the rest from the fourth byte", {3, 100}, 1, "ABCDEFGH", ""},
      {"one at a time", {1, 1, 1, 1, 1, 1, 1, 1}, 1, "ABCDEFGH", ""},
      {"zero bytes written", {3, 0}, 0, "ABC", ""},
      {"interrupted and would block", {-EINTR, 2, -EAGAIN, 100}, 1, "ABCDEFGH", ""},
      {"reset", {-ECONNRESET}, 0, "", ""},
      {"broken pipe", {5, -EPIPE}, 0, "ABCDE", ""},
      {"other error", {-EIO}, 0, "", "FS:  Unknown write error: 5, Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.writes = c.steps;
    int fd = openScript(s);
    ASSERT_GE(fd, 0);
    startCapture();
    EXPECT_EQ(waitWrite(fd, "ABCDEFGH", 8), c.result);
    EXPECT_EQ(endCapture(), c.lines);
    {
      std::lock_guard<std::mutex> g(scriptLock);
      EXPECT_EQ(written, c.sent);
    }
    close(fd);
  }
}

TEST(WaitReadWrite, ExceptionalConditionEndsTheWait) {
  Script s;
  s.poll = armdev::kPollIn | armdev::kPollOut | armdev::kPollPri;
  s.reads = {8};
  s.writes = {8};
  s.input = "ABCDEFGH";
  int fd = openScript(s);
  ASSERT_GE(fd, 0);
  char buf[8];
  startCapture();
  EXPECT_EQ(waitRead(fd, buf, 8), 0);
  EXPECT_EQ(waitWrite(fd, buf, 8), 0);
  std::string out = endCapture();
  EXPECT_NE(out.find("FS: waitForReadActivityOn() error: "), std::string::npos) << out;
  EXPECT_NE(out.find("FS: waitForWriteActivityOn() error: "), std::string::npos) << out;
  close(fd);
  startCapture();
  EXPECT_EQ(waitForReadActivityOn(-1), 0);
  EXPECT_EQ(endCapture(), "FS: waitForReadActivityOn() select failure: 9: Bad file descriptor\n");
}

TEST(WaitReadWrite, OverASocketPair) {
  signal(SIGPIPE, SIG_IGN);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread peer([&] {
    write(sv[1], "abc", 3);
    usleep(20000);
    write(sv[1], "defgh", 5);
    write(sv[1], "xy", 2);
    shutdown(sv[1], SHUT_WR);
  });
  char buf[8];
  EXPECT_EQ(waitRead(sv[0], buf, 8), 1);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  EXPECT_EQ(waitRead(sv[0], buf, 8), 0) << "the peer closed after two of eight bytes";
  peer.join();
  EXPECT_EQ(waitWrite(sv[0], "12345678", 8), 1);
  EXPECT_EQ(waitRead(sv[1], buf, 8), 1);
  EXPECT_EQ(std::string(buf, 8), "12345678");
  close(sv[1]);
  startCapture();
  EXPECT_EQ(waitWrite(sv[0], "12345678", 8), 0) << "the peer is gone";
  EXPECT_EQ(endCapture(), "");
  close(sv[0]);
}

struct Files : testing::Test {
  char dir[32] = "/tmp/fshelpXXXXXX";
  void SetUp() override { ASSERT_NE(mkdtemp(dir), nullptr); }
  void TearDown() override {
    std::string cmd = std::string("rm -rf ") + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string path(const char* name) { return std::string(dir) + "/" + name; }
  void put(const char* name, const std::string& data) {
    FILE* f = fopen(path(name).c_str(), "w");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
  std::string get(const char* name) {
    FILE* f = fopen(path(name).c_str(), "r");
    std::string s;
    for (int c; (c = fgetc(f)) != EOF;) s += char(c);
    fclose(f);
    return s;
  }
};

TEST_F(Files, MapAWholeFileWriteThroughAndUnmap) {
  put("data", "0123456789");
  void* addr = MAP_FAILED;
  size_t len = 0;
  const int before = openDescriptors();
  ASSERT_EQ(mapFile(path("data").c_str(), &addr, &len), 1);
  EXPECT_EQ(openDescriptors(), before) << "the descriptor is closed, the mapping stays";
  ASSERT_EQ(len, 10u);
  EXPECT_EQ(std::string(static_cast<char*>(addr), 10), "0123456789");
  memcpy(addr, "ab", 2);
  EXPECT_EQ(unmapFile(&addr, &len), 1);
  EXPECT_EQ(addr, MAP_FAILED);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(get("data"), "ab23456789") << "the mapping is shared";
  EXPECT_EQ(unmapFile(&addr, &len), 0) << "a second unmap finds nothing";
}

TEST_F(Files, UnmapOfNothingChangesNothing) {
  void* marker = reinterpret_cast<void*>(0x1000);
  struct Case {
    void* addr;
    size_t len;
  } cases[] = {{MAP_FAILED, 4096}, {marker, 0}};
  for (Case c : cases) {
    void* a = c.addr;
    size_t l = c.len;
    EXPECT_EQ(unmapFile(&a, &l), 0);
    EXPECT_EQ(a, c.addr);
    EXPECT_EQ(l, c.len);
  }
}

TEST_F(Files, EmptyAndMissingFiles) {
  put("empty", "");
  void* addr = MAP_FAILED;
  size_t len = 99;
  const int before = openDescriptors();
  EXPECT_EQ(mapFile(path("empty").c_str(), &addr, &len), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(addr, MAP_FAILED);
  EXPECT_EQ(openDescriptors(), before);

  startCapture();
  EXPECT_EQ(mapFile(path("missing").c_str(), &addr, &len), 0);
  int fd = 7;
  EXPECT_EQ(openFile(path("missing").c_str(), &fd, O_RDONLY, 0), 0);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(openStream(path("missing").c_str(), "r"), nullptr);
  EXPECT_EQ(findSize(-1), 0u);
  EXPECT_EQ(unlinkFile(path("missing").c_str()), 0);
  EXPECT_EQ(linkFile(path("missing").c_str(), path("other").c_str()), 0);
  std::string m = path("missing");
  EXPECT_EQ(endCapture(), "FS: openFile() error: 2\nFS: openFile(" + m + ", ...) error: No such file or directory\n" +
                              "FS: openFile() error: 2\nFS: openFile(" + m + ", ...) error: No such file or directory\n" +
                              "FS: openSteam() error: 2\nFS: findSize() error: 9\nFS: unlinkFile() error: 2\nFS: linkFile() error: 2\n");
  EXPECT_EQ(closeFile(-1), 1);
}

TEST_F(Files, OpenSizeLinkUnlink) {
  put("a", "12345");
  int fd = -1;
  ASSERT_EQ(openFile(path("a").c_str(), &fd, O_RDONLY, 0), 1);
  EXPECT_EQ(findSize(fd), 5u);
  EXPECT_EQ(closeFile(fd), 1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed";
  EXPECT_EQ(linkFile(path("a").c_str(), path("b").c_str()), 1);
  EXPECT_EQ(get("b"), "12345");
  EXPECT_EQ(unlinkFile(path("a").c_str()), 1);
  EXPECT_EQ(access(path("a").c_str(), F_OK), -1);
  FILE* f = openStream(path("b").c_str(), "r");
  ASSERT_NE(f, nullptr);
  fclose(f);
  startCapture();
  EXPECT_EQ(socketOpenClient(), -1);
  EXPECT_EQ(endCapture(), "FS: socketOpenClient() is not implemented.\n");
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int holdPort(uint16_t* port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(s, 1);
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  *port = ntohs(a.sin_port);
  return s;
}

TEST(ServerSocket, GivesUpAfterItsBindsWhileThePortIsHeld) {
  uint16_t port;
  int holder = holdPort(&port);
  sockaddr_in a = loopback(port);
  startCapture();
  EXPECT_EQ(socketOpenServerINET(reinterpret_cast<sockaddr*>(&a), sizeof a, 2), -1);
  std::string out = endCapture();
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 8u) << out;
  const char* want[] = {"FS: call socket()", "FS: call bind(", "FS: 98: Address already in use", "FS: call close(",
                        "FS: call socket()", "FS: call bind(", "FS: 98: Address already in use", "FS: call close("};
  for (size_t i = 0; i < 8; i++) {
    EXPECT_EQ(lines[i].rfind(want[i], 0), 0u) << lines[i];
  }
  close(holder);
}

TEST(ServerSocket, ListensOnceThePortIsFreeWithReuseOnTheRetriedSocket) {
  uint16_t port;
  int holder = holdPort(&port);
  std::thread release([&] {
    usleep(300000);
    close(holder);
  });
  sockaddr_in a = loopback(port);
  startCapture();
  int s = socketOpenServerINET(reinterpret_cast<sockaddr*>(&a), sizeof a, 5);
  std::string out = endCapture();
  release.join();
  ASSERT_GE(s, 0) << out;
  EXPECT_NE(out.find("FS: 98: Address already in use\n"), std::string::npos) << out;
  EXPECT_NE(out.find("FS: call listen(" + std::to_string(s) + ")\nFS: socketOpenServerINET returns " + std::to_string(s) + "\n"),
            std::string::npos)
      << out;
  int on = 0;
  socklen_t l = sizeof on;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, &l), 0);
  EXPECT_EQ(on, 1);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(c);
  close(s);
}

}  // namespace
