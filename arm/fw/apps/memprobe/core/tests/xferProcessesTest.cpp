// Two processes running the transfer loop against each other on one channel (xferdriver).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "programRuns.h"

namespace {

// A run folder of the test's own, and select time-outs a hundred times shorter.
class ProcessFolder : public ::testing::Environment {
 public:
  // The settings go into the environment because the drivers run as separate processes, which a
  // call made in this one would not reach.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/xferprocXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("ARMDRV_RUN_DIR", (dir_ + "/arm").c_str(), 1);
    // At this scale a 20 s select wait lasts 0.2 s.
    setenv("ARMDRV_TIMEOUT_SCALE", "0.01", 1);
  }
  void TearDown() override { (void)!system(("rm -rf " + dir_).c_str()); }

 private:
  std::string dir_;
};
::testing::Environment* const folder = ::testing::AddGlobalTestEnvironment(new ProcessFolder);

struct DriverRun {
  std::string out;
  int status = -1;
};

// Starts every driver, then collects the output and exit status of each.
std::vector<DriverRun> runAll(const std::vector<std::vector<std::string>>& commands) {
  std::vector<int> statuses;
  const std::vector<std::string> outs = benchkit::runAll(XFERDRIVER_PATH, commands, &statuses);
  std::vector<DriverRun> runs(outs.size());
  // Both bounds are needed because the two vectors are filled separately; a run without a status
  // keeps its empty output and status -1, which no test here accepts as success.
  for (size_t i = 0; i < outs.size() && i < statuses.size(); i++) runs[i] = DriverRun{outs[i], statuses[i]};
  return runs;
}

bool has(const std::string& out, const std::string& what) { return out.find(what) != std::string::npos; }

TEST(XferProcesses, SendAgainstReceiveWithCompare) {
  // 100 buffers of 65536 bytes make the 6553600 bytes expected below; each end counts only its own
  // direction and reports 0 for the other.
  auto runs = runAll({{"/dev/shmiob1", "4194304", "tx", "8", "65536", "100", "1"},
                      {"/dev/shmiob1", "4194304", "rx", "8", "65536", "100", "1"}});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].status, 0) << runs[0].out;
  EXPECT_EQ(runs[1].status, 0) << runs[1].out;
  // rfind with position 0 can match only at the very start, so this asks that the output begins
  // with the five dots.
  EXPECT_EQ(runs[0].out.rfind(".....", 0), 0u) << runs[0].out;
  EXPECT_TRUE(has(runs[0].out, " TX rate: "));
  EXPECT_TRUE(has(runs[0].out, "result 1 tx ndone 100 bytes 6553600 rx ndone 0 bytes 0\n")) << runs[0].out;
  EXPECT_TRUE(has(runs[1].out, " RX rate: "));
  EXPECT_TRUE(has(runs[1].out, "result 1 tx ndone 0 bytes 0 rx ndone 100 bytes 6553600\n")) << runs[1].out;
}

TEST(XferProcesses, BothWaysAtOnceCountsAgree) {
  // Only the first command asks for counter lines, so only runs[0] is searched for one. 300
  // buffers of 16384 bytes give 4915200 each way.
  auto runs = runAll({{"/dev/shmioc2", "4194304", "tx", "16", "16384", "300", "1", "rx", "16", "16384", "300", "1", "counter"},
                      {"/dev/shmioc2", "4194304", "tx", "16", "16384", "300", "1", "rx", "16", "16384", "300", "1"}});
  ASSERT_EQ(runs.size(), 2u);
  for (const DriverRun& r : runs) {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "result 1 tx ndone 300 bytes 4915200 rx ndone 300 bytes 4915200\n")) << r.out;
    EXPECT_TRUE(has(r.out, " RX rate: ") && has(r.out, " TX rate: "));
  }
  EXPECT_TRUE(has(runs[0].out, "Tx:(300/300) 4915200 Rx: (300/300) 4915200\n")) << runs[0].out;
}

TEST(XferProcesses, WrongPatternEndsTheReceiver) {
  // The sender spoils the group at offset 256 and runs with compare 0, so the mismatch is left for
  // the receiver to find.
  auto runs = runAll({{"/dev/shmio3", "1048576", "tx", "4", "8192", "20", "0", "fill", "256"},
                      {"/dev/shmio3", "1048576", "rx", "4", "8192", "20", "1"}});
  ASSERT_EQ(runs.size(), 2u);
  const std::string& out = runs[1].out;
  EXPECT_EQ(runs[1].status, 1) << out;
  EXPECT_TRUE(has(out, "Failed compare at buffer offset 256\nExpected 0xFFFFFFFF 0xFFFFFFFF 0x0 0x0, got 0xFFFFFFFF 0xFFFFFFFF 0x5A00 0x0\n"))
      << out;
  EXPECT_TRUE(has(out, " ->len=8192\n ->maxlen=8192\n"));
  // The wrong word 0x5A00 lies in little-endian memory as 00 5A 00 00, hence this run of bytes in
  // the dump.
  EXPECT_TRUE(has(out, "5A 00 00 "));
  EXPECT_TRUE(has(out, "SHMIO driver history log\n"));
  EXPECT_FALSE(has(out, "\nresult ")) << "the program ended in the loop";
  // The sender may finish or lose its peer first, so its status is left open, except for 1, the
  // status of a failed compare.
  EXPECT_NE(runs[0].status, 1);
}

TEST(XferProcesses, SilentPeerTimesOut) {
  // The tx side has 0 buffers and so never sends; neither end can make progress and both must time
  // out.
  auto runs = runAll({{"/dev/shmio4", "1048576", "rx", "4", "8192", "20", "0"},
                      {"/dev/shmio4", "1048576", "tx", "0", "8192", "20", "0"}});
  ASSERT_EQ(runs.size(), 2u);
  const std::string lines = "timeout occurred!\n\nselect() timeout\nSHMIO driver history log\n";
  int first = 0;
  for (const DriverRun& r : runs) {
    EXPECT_EQ(r.status, 2) << r.out;
    // The one that times out second may first see the other's end close.
    if (r.out.rfind(lines, 0) == 0)
      first++;
    else
      EXPECT_EQ(r.out.rfind("Error FDSET is set!  Ignoring\n" + lines, 0), 0u) << r.out;
  }
  // Whichever end times out first cannot have seen the other close, so at least one output must
  // start with the plain lines.
  EXPECT_GE(first, 1);
}

}  // namespace
