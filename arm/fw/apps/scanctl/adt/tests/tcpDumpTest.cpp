// The dump channel against a real netcat listener (in the test's own network namespace).
#include "diagReports.h"
#include "testOutput.h"
#include "threadMessage.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

void ensurePool() {
  uint32_t st[3];
  startCapture();
  bufStatus(st);
  if (!endCapture().empty()) {
    startCapture();
    bufInit(0x3B2000);
    endCapture();
  }
}

// True once something listens on 127.0.0.1:port.
bool listening(int port) {
  // A probe connection would be nc's one client; ask the kernel's table instead.
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char want[16];
  snprintf(want, sizeof want, ":%04X 00000000", port);
  while (std::getline(tcp, line))
    if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
  return false;
}

struct Netcat {
  pid_t pid = -1;
  std::string out;
  Netcat(int port, const std::string& file) : out(file) {
    pid = fork();
    if (pid == 0) {
      FILE* f = freopen(file.c_str(), "w", stdout);
      FILE* in = freopen("/dev/null", "r", stdin);
      (void)f;
      (void)in;
      execlp("nc", "nc", "-l", "127.0.0.1", std::to_string(port).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && !listening(port); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int wait() {
    int status = 0;
    for (int i = 0; i < 1000; i++) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -2;
  }
  ~Netcat() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(TcpDump, ReachesNetcatByteForByte) {
  ensurePool();
  const int port = 4317;
  char dir[] = "/tmp/tcpddXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/received";
  Netcat nc(port, file);
  ASSERT_TRUE(listening(port));

  std::vector<uint8_t> data(3 * 1024 * 1024 + 17);
  uint32_t x = 12345;
  for (auto& b : data) b = static_cast<uint8_t>((x = x * 1664525 + 1013904223) >> 24);

  startCapture();
  TcpDump* h = tcpDataDump("127.0.0.1", port);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->transfer(h, data.data(), 1000), 0);
  EXPECT_EQ(h->transfer(h, data.data() + 1000, static_cast<int>(data.size() - 1000)), 0);
  h->shutDown(h);
  std::string out = endCapture();
  EXPECT_EQ(out.rfind("TCPDD: tcpDataDump(127.0.0.1, 4317)\nTCPDD: transfer(", 0), 0u) << out;
  EXPECT_NE(out.find(", 1000)\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 16), "TCPDD: shutDown\n");

  EXPECT_EQ(nc.wait(), 0);
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  unlink(file.c_str());
  rmdir(dir);
}

TEST(TcpDump, ByName) {
  ensurePool();
  const int port = 4318;
  char dir[] = "/tmp/tcpddXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/received";
  Netcat nc(port, file);
  startCapture();
  TcpDump* h = tcpDataDump("localhost", port);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->transfer(h, "hello", 5), 0);
  h->shutDown(h);
  endCapture();
  EXPECT_EQ(nc.wait(), 0);
  std::ifstream in(file);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "hello");
  unlink(file.c_str());
  rmdir(dir);
}

TEST(TcpDump, Failures) {
  ensurePool();
  uint32_t before[3], after[3];
  bufStatus(before);
  struct Case {
    const char* host;
    int port;
    const char* printed;
  } cases[] = {
      {"no-such-host.invalid", 4319,
       "TCPDD: tcpDataDump(no-such-host.invalid, 4319)\nTCPDD:  Invalid tcp/ip hostName or IP address "
       "no-such-host.invalid\n"},
      {"127.0.0.1", 4319, "TCPDD: tcpDataDump(127.0.0.1, 4319)\nTCPDD: connect() failed, Connection refused\n"},
  };
  for (const Case& c : cases) {
    startCapture();
    EXPECT_EQ(tcpDataDump(c.host, c.port), nullptr);
    EXPECT_EQ(endCapture(), c.printed);
  }
  bufStatus(after);
  EXPECT_EQ(after[1], before[1]);  // the handles went back

  // A peer that goes away: the bytes not sent come back, the process lives on.
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(4320);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(ls, 1), 0);
  startCapture();
  TcpDump* h = tcpDataDump("127.0.0.1", 4320);
  ASSERT_NE(h, nullptr);
  int peer = accept(ls, nullptr, nullptr);
  linger lg{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(peer);  // reset
  std::vector<uint8_t> data(8 * 1024 * 1024);
  const int left = h->transfer(h, data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(h->transfer(h, nullptr, 10), 10);
  EXPECT_EQ(h->transfer(h, data.data(), 0), 0);
  EXPECT_EQ(h->transfer(h, data.data(), -3), -3);
  const TcpDumpShutDown shutDown = h->shutDown;
  h->shutDown(h);
  std::string out = endCapture();
  EXPECT_GT(left, 0);
  EXPECT_NE(out.find("TCPDD: write() failed, "), std::string::npos) << out;
  EXPECT_NE(out.find("TCPDD: buffer is NULL\n"), std::string::npos);
  EXPECT_NE(out.find(", 0)\nTCPDD: invalid number of bytes to transfer\n"), std::string::npos);
  EXPECT_NE(out.find(", -3)\nTCPDD: invalid number of bytes to transfer\n"), std::string::npos);
  close(ls);
  startCapture();
  shutDown(nullptr);  // a null handle only prints
  EXPECT_EQ(endCapture(), "TCPDD: shutDown\n");
}

}  // namespace
