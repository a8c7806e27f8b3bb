// Command line of portrelay.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "portrelay.h"

namespace {

struct Chan {
  std::string host;
  int listen, dest;
  bool operator==(const Chan&) const = default;
};

struct Case {
  std::vector<std::string> args;
  int result;
  std::vector<Chan> chans;  // when OPTS_OK
};

void reset() {
  memset(contable, 0, sizeof contable);
  nchannels = 0;
  npool = DEFAULT_POOL;
  quiet_mode = use_xip = 0;
}

int parse(std::vector<std::string> args) {
  reset();
  args.insert(args.begin(), "portrelay");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_command_line((int)args.size(), argv.data());
}

std::vector<Chan> channels() {
  std::vector<Chan> v;
  for (int i = 0; i < nchannels; i++) v.push_back({contable[i].host, contable[i].listenport, contable[i].destport});
  return v;
}

TEST(PortrelayOptions, Table) {
  const std::string h254(254, 'h'), h255(255, 'h');
  const Case cases[] = {
      {{"h", "-p8888"}, OPTS_OK, {{"h", 8888, 8888}}},
      {{"-p8888", "hostA"}, OPTS_OK, {{"hostA", 8888, 8888}}},
      {{"hostA", "-p1", "hostB", "-p2", "-p3"}, OPTS_OK, {{"hostA", 1, 1}, {"hostB", 2, 2}, {"hostB", 3, 3}}},
      {{"-p5", "a", "-p6", "b"}, OPTS_OK, {{"a", 5, 5}, {"a", 6, 6}}},
      {{"h", "-p8888:7777"}, OPTS_OK, {{"h", 8888, 7777}}},
      {{"h", "-p8888:0"}, OPTS_OK, {{"h", 8888, 8888}}},
      {{"h", "/P9000:80"}, OPTS_OK, {{"h", 9000, 80}}},
      {{"h", "-j", "-zz", "-p", "-pabc", "-n", "-", "/", "-p1"}, OPTS_OK, {{"h", 1, 1}}},
      {{h254, "-p1"}, OPTS_OK, {{h254, 1, 1}}},
      {{"h", "-p1", "-p2", "-p3", "-p4", "-p5", "-p6", "-p7", "-p8"}, OPTS_OK, {{"h", 1, 1}, {"h", 2, 2}, {"h", 3, 3}, {"h", 4, 4}, {"h", 5, 5}, {"h", 6, 6}, {"h", 7, 7}, {"h", 8, 8}}},
      {{}, OPTS_USAGE, {}},
      {{"h"}, OPTS_USAGE, {}},
      {{"-p8888"}, OPTS_USAGE, {}},
      {{"h", "-p0"}, OPTS_USAGE, {}},
      {{"h", "-p1", "-p2", "-p3", "-p4", "-p5", "-p6", "-p7", "-p8", "-p9"}, OPTS_USAGE, {}},
      {{"h", "-p70000"}, OPTS_USAGE, {}},
      {{"h", "-p1:65536"}, OPTS_USAGE, {}},
      {{"h", "-p1:-5"}, OPTS_USAGE, {}},
      {{"h", "-p99999999999999"}, OPTS_USAGE, {}},
      {{"h", "-p1", "-h"}, OPTS_HELP, {}},
      {{"-H"}, OPTS_HELP, {}},
      {{"/?"}, OPTS_HELP, {}},
      {{h255, "-p1"}, OPTS_HOSTLONG, {}},
      {{"-?", h255}, OPTS_HELP, {}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += (a.size() > 20 ? a.substr(0, 8) + "..." : a) + " ";
    SCOPED_TRACE(label);
    EXPECT_EQ(parse(c.args), c.result);
    if (c.result == OPTS_OK) {
      EXPECT_EQ(channels(), c.chans);
    }
  }
}

TEST(PortrelayOptions, Settings) {
  EXPECT_EQ(parse({"h", "-p1"}), OPTS_OK);
  EXPECT_EQ(npool, 16);
  EXPECT_FALSE(quiet_mode);
  EXPECT_FALSE(use_xip);
  EXPECT_EQ(parse({"-n0", "-q", "h", "-X", "-p1"}), OPTS_OK);
  EXPECT_EQ(npool, 0);
  EXPECT_TRUE(quiet_mode);
  EXPECT_TRUE(use_xip);
  EXPECT_EQ(parse({"-N40", "/Q", "h", "-p1"}), OPTS_OK);
  EXPECT_EQ(npool, 40);
  EXPECT_TRUE(quiet_mode);
  EXPECT_EQ(af_to_use, 2);
}

}  // namespace
