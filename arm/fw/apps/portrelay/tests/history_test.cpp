// History ring of socket operations.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "portrelay.h"

namespace {

std::vector<std::string> dumped() {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  relay_out = f;
  dump_history();
  fclose(f);
  relay_out = stdout;
  std::vector<std::string> lines;
  std::istringstream in(std::string(buf, len));
  free(buf);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(PortrelayHistory, RecordTexts) {
  struct Case {
    uint32_t kind;
    int fd;
    uint32_t value;
    int32_t length, result;
    int error;
    const char* text;
  } cases[] = {
      {HIST_READ, 5, 0x8001000, 16384, 10, 0, "read(0x5 0x8001000 16384)=0xA err:0x0"},
      {HIST_READ, 5, 0x8001000, 16384, -1, EAGAIN, "read(0x5 0x8001000 16384)=0xFFFFFFFF err:0xB"},
      {HIST_WRITE, 12, 0xABC, 100, 60, 0, "write(0xC 0xABC 100)=0x3C err:0x0"},
      {HIST_CLOSE, 7, 0, 0, 0, EPIPE, "close(0x7) err:0x20"},
      {HIST_LISTEN, 3, 8888, 0, 0, 0, "listen(p=8888)=0x3 err:0x0"},
      {HIST_ACCEPT, 3, 0xFFFFFFFF, 0, 0, EAGAIN, "listen(0x3)=0xFFFFFFFF err:0xB"},
      {HIST_CONNECT, 9, 0xFFFFFFFF, 0, 0, EINPROGRESS, "connect(0x9)=0xFFFFFFFF err:0x73"},
      {99, 1, 0, 0, 0, 0, "unknown!"},
  };
  for (const auto& c : cases) {
    clear_history();
    errno = c.error;
    make_hist(c.kind, c.fd, c.value, c.length, c.result);
    std::vector<std::string> lines = dumped();
    ASSERT_EQ(lines.size(), 1u) << c.text;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex("([0-9]+):([0-9]{6}) : (.*)"))) << lines[0];
    EXPECT_EQ(m[3].str(), c.text);
  }
}

TEST(PortrelayHistory, RingKeeps199OldestFirst) {
  clear_history();
  EXPECT_TRUE(dumped().empty());
  for (uint32_t i = 0; i < 3; i++) make_hist(HIST_LISTEN, 3, i, 0, 0);
  EXPECT_EQ(dumped().size(), 3u);
  for (uint32_t i = 3; i < 450; i++) make_hist(HIST_LISTEN, 3, i, 0, 0);
  std::vector<std::string> lines = dumped();
  ASSERT_EQ(lines.size(), 199u);
  for (size_t k = 0; k < lines.size(); k++) {
    std::string want = "listen(p=" + std::to_string(450 - 199 + k) + ")";
    EXPECT_NE(lines[k].find(want), std::string::npos) << lines[k];
  }
  // time stamps never go back
  long long prev = 0;
  for (const std::string& l : lines) {
    long long sec = 0, usec = 0;
    ASSERT_EQ(sscanf(l.c_str(), "%lld:%lld", &sec, &usec), 2);
    EXPECT_GE(sec * 1000000 + usec, prev);
    prev = sec * 1000000 + usec;
  }
}

}  // namespace
