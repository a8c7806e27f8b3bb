// The scanner stand-in through the device calls: refusals, scan jobs and their records on the
// stepped clock, the queue with poll, cancel, the history pieces, the settings file.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "scandevStandIn.h"

namespace {

using scandevsim::Settings;

struct Scanner : testing::Test {
  int fd = -1;
  // A second call within a test must be preceded by a close, because it overwrites fd. The member
  // hides the system call, hence the :: in front of it.
  void open(const Settings& s = scandevsim::defaultSettings()) {
    scandevsim::reset(s);
    fd = ::open("/dev/scanner", O_RDWR);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
    EXPECT_EQ(scandevsim::openFiles(), 0);
  }
  // Polls with a zero timeout, so it neither waits nor takes the record.
  bool readable() {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(fd, &r);
    timeval zero = {0, 0};
    return select(fd + 1, &r, nullptr, nullptr, &zero) == 1 && FD_ISSET(fd, &r);
  }
  // The fill pattern makes words that the call failed to write stand out as 0xEEEEEEEE. The call
  // is expected to succeed on an empty queue too.
  scnr_status_t take() {
    scnr_status_t r;
    memset(&r, 0xEE, sizeof r);
    EXPECT_EQ(ioctl(fd, SCNRIOCTL_GETSTATUS, &r), 0);
    return r;
  }
  // The default window gives the numbers the page records are checked for: 5024 - 100 = 4924 and
  // 6400 - 100 = 6300.
  int start(int source, int side, int mode, int x0 = 100, int y0 = 100, int x1 = 6400, int y1 = 5024) {
    scan_req_t req = {};
    req.source = source;
    req.side = side;
    req.scanmode = mode;
    req.modevalid = 1;
    req.start_x = x0;
    req.start_y = y0;
    req.stop_x = x1;
    req.stop_y = y1;
    return ioctl(fd, SCNRIOCTL_STARTSCAN, &req);
  }
};

std::vector<uint32_t> words(const scnr_status_t& r, int n) { return std::vector<uint32_t>(r.word, r.word + n); }

TEST_F(Scanner, Refusals) {
  Settings s = scandevsim::defaultSettings();
  // Maps a request code to the errno its call must fail with.
  s.fail[SCNRIOCTL_INITIALIZE] = EINVAL;
  s.fail[SCNRIOCTL_REINITIALIZE] = EIO;
  s.fail[SCNRIOCTL_GETSTATUS] = EFAULT;
  open(s);
  struct {
    unsigned long code;
    int err;
  } cases[] = {
      {SCNRIOCTL_INITIALIZE, EINVAL},
      {SCNRIOCTL_REINITIALIZE, EIO},
      {SCNRIOCTL_GETSTATUS, EFAULT},
      {SCNRIOCTL_ENTERSLEEPMODE, EINVAL},  // not served yet
      {SCNRIOCTL_MEMACCESS, EINVAL},
      {0x1234, EINVAL},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.code);
    uint32_t rec[32] = {};
    errno = 0;
    EXPECT_EQ(ioctl(fd, c.code, rec), -1);
    EXPECT_EQ(errno, c.err);
    // A refused call is still counted, once for each code since the reset in open().
    EXPECT_EQ(scandevsim::calls(c.code), 1);
  }
  EXPECT_EQ(ioctl(fd, SCNRIOCTL_SETDEBUGLEVELS, std::vector<uint32_t>{1, 2, 3, 4}.data()), 0);
  char byte;
  EXPECT_EQ(read(fd, &byte, 1), -1);
  EXPECT_EQ(errno, EINVAL);

  // A refused version request writes the status word only.
  s.fail = {{SCNRIOCTL_GETVERSIONS, EINVAL}};
  // A reset with the descriptor open: fd stays usable under the new settings.
  scandevsim::reset(s);
  scnr_versions_t v;
  // The pattern shows which bytes a refused call leaves alone.
  memset(&v, 0xAB, sizeof v);
  EXPECT_EQ(ioctl(fd, SCNRIOCTL_GETVERSIONS, &v), -1);
  EXPECT_EQ(v.adf_present, 1u);
  EXPECT_EQ(static_cast<unsigned char>(v.scanner_name[0]), 0xAB);
  EXPECT_EQ(v.scanner_major, 0xABABABABu);

  // Refused opens, on both paths.
  s.failOpen = ENODEV;
  scandevsim::reset(s);
  for (const char* path : {"/dev/scanner", "/tmp/scanner"}) {
    // Without this the ENODEV of the first path would satisfy the check for the second.
    errno = 0;
    EXPECT_EQ(::open(path, O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);
  }
}

TEST_F(Scanner, VersionsAndAttributes) {
  open();
  scnr_versions_t v;
  memset(&v, 0xAB, sizeof v);
  ASSERT_EQ(ioctl(fd, SCNRIOCTL_GETVERSIONS, &v), 0);
  EXPECT_STREQ(v.scanner_name, "SCB-SIM 600");
  EXPECT_EQ(v.scanner_major, 2u);
  EXPECT_EQ(v.scanner_minor, 7u);
  EXPECT_EQ(v.driver_major, 0x2011u);

  scnr_attributes_t a;
  // Filled so that entries beyond the configured modes must be actively zeroed; the checks on
  // modes 4 and 31 depend on it.
  memset(&a, 0xAB, sizeof a);
  ASSERT_EQ(ioctl(fd, SCNRIOCTL_GETATTRIBUTES, &a), 0);
  EXPECT_EQ(a.header[0], 0u);
  EXPECT_EQ(a.modes[0].valid, 1u);
  EXPECT_EQ(a.modes[0].flatbed, 1u);
  EXPECT_EQ(a.modes[0].adf, 0u);
  EXPECT_EQ(a.modes[1].adf, 1u);
  EXPECT_EQ(a.modes[1].flatbed, 0u);
  EXPECT_EQ(a.modes[3].color, 0u);
  EXPECT_EQ(a.modes[4].valid, 0u);
  EXPECT_EQ(a.modes[31].ipm, 0u);
}

TEST_F(Scanner, AttributesWaitUntilKnown) {
  Settings s = scandevsim::defaultSettings();
  s.attributesAfterMs = 50;
  open(s);
  scnr_attributes_t a = {};
  // The call blocks, so it runs on its own thread. Whether it starts before or after the next line
  // does not matter, since the clock stands at 49 in either case.
  auto done = std::async(std::launch::async, [&] { return ioctl(fd, SCNRIOCTL_GETATTRIBUTES, &a); });
  scandevsim::advance(49);
  // The 100 ms here are real time and only give a wrong early return a chance to show; the stepped
  // clock stays one short of 50.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  scandevsim::advance(1);
  // Waits for the other thread to finish, so a may be read from here on.
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(a.modes[0].valid, 1u);
}

TEST_F(Scanner, StartRefusedOrTakenAsSent) {
  open();
  struct {
    const char* name;
    int source, side, mode;
    int result;
  } cases[] = {
      {"mode -1", 0, 0, -1, -1},
      {"mode beyond the modes", 0, 0, 4, -1},
      {"feeder on a flatbed-only mode", 1, 0, 0, -1},
      {"duplex on a flatbed-only mode", 1, 2, 0, -1},
      {"flatbed on a feeder-only mode", 0, 0, 1, -1},
      {"unknown source", 2, 0, 2, -1},
      {"flatbed", 0, 0, 0, 0},
      {"feeder", 1, 0, 1, 0},
      {"duplex", 1, 2, 2, 0},
  };
  size_t accepted = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    scan_req_t req;
    memset(&req, 0x5A, sizeof req);
    req.source = c.source;
    req.side = c.side;
    req.scanmode = c.mode;
    scan_req_t before = req;
    EXPECT_EQ(ioctl(fd, SCNRIOCTL_STARTSCAN, &req), c.result);
    EXPECT_EQ(memcmp(&req, &before, sizeof req), 0) << "the request was written";
    if (c.result == 0) accepted++;
    // The list of requests grows with accepted starts only: it stays at 0 through the six refused
    // cases and ends at 3.
    ASSERT_EQ(scandevsim::requests().size(), accepted);
    if (c.result == 0) {
      EXPECT_EQ(memcmp(&scandevsim::requests().back(), &before, sizeof before), 0);
    }
  }
  EXPECT_FALSE(readable()) << "a start returns before its first record";
}

// Follows each script record by record. A record is due 10 ms after the one before it, so it must
// be absent after 9 ms and present after one more.
TEST_F(Scanner, ScriptsOnTheClock) {
  struct {
    const char* name;
    int source, side, mode;
    std::vector<std::vector<uint32_t>> records;  // first six words
  } cases[] = {
      {"flatbed", 0, 0, 0, {{2, 0, 4924, 6300, 0, 0}, {6, 0, 0, 0, 0, 0}}},
      {"feeder", 1, 0, 1, {{0, 1, 1, 0, 1, 1}, {2, 0, 4924, 6300, 0, 0}, {1, 1, 0, 0, 0, 0}, {6, 0, 0, 0, 0, 0}}},
      {"duplex", 1, 2, 3, {{0, 1, 1, 0, 1, 1}, {2, 0, 4924, 6300, 0, 0}, {2, 1, 4924, 6300, 0, 0}, {1, 1, 0, 0, 0, 0}, {6, 0, 0, 0, 0, 0}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    ASSERT_EQ(start(c.source, c.side, c.mode), 0);
    for (size_t i = 0; i < c.records.size(); i++) {
      EXPECT_FALSE(readable());
      scandevsim::advance(9);
      EXPECT_FALSE(readable());
      scandevsim::advance(1);
      ASSERT_TRUE(readable());
      EXPECT_EQ(words(take(), 6), c.records[i]);
    }
    // A long step shows that the script has ended and does not repeat.
    scandevsim::advance(1000);
    EXPECT_FALSE(readable());
    // The next case opens again; -1 keeps TearDown from closing the same number twice after the
    // last one.
    close(fd);
    fd = -1;
  }
}

TEST_F(Scanner, QueueOldestFirstAndEmpty) {
  Settings s = scandevsim::defaultSettings();
  s.status[0] = 0x80000;
  s.status[1] = 0x12;
  s.status[2] = 7;
  open(s);
  ASSERT_EQ(start(1, 2, 2), 0);
  // Enough for the five duplex records, which are due by 50 ms.
  scandevsim::advance(100);
  EXPECT_EQ(scandevsim::queued(), 5u);
  std::vector<uint32_t> kinds;
  while (readable()) kinds.push_back(take().word[0]);
  EXPECT_EQ(kinds, (std::vector<uint32_t>{0, 2, 2, 1, 6}));
  // An empty queue answers with kind 8, followed by the three status words from the settings.
  scnr_status_t empty = take();
  EXPECT_EQ(words(empty, 17), (std::vector<uint32_t>{8, 0x80000, 0x12, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Ten are kept: the oldest go first.
  for (uint32_t i = 0; i < 12; i++) {
    scnr_status_t r = {};
    r.word[0] = 7;
    r.word[1] = i;
    scandevsim::post(r);
  }
  EXPECT_EQ(scandevsim::queued(), 10u);
  // Of the records numbered 0 to 11 the first two were pushed out, so 2 is now the oldest.
  EXPECT_EQ(take().word[1], 2u);
}

TEST_F(Scanner, CancelEndsTheJob) {
  open();
  ASSERT_EQ(start(1, 0, 1), 0);
  // Between the first record at 10 ms and the second at 20 ms.
  scandevsim::advance(15);
  EXPECT_EQ(ioctl(fd, SCNRIOCTL_CANCELSCAN, nullptr), 0);
  scandevsim::advance(1000);
  std::vector<uint32_t> kinds;
  while (readable()) kinds.push_back(take().word[0]);
  // The page records still due are dropped, and the job ends with the same kind 6 record as a
  // completed one.
  EXPECT_EQ(kinds, (std::vector<uint32_t>{0, 6}));
  EXPECT_EQ(ioctl(fd, SCNRIOCTL_CANCELSCAN, nullptr), 0) << "no job: nothing to end";
  EXPECT_FALSE(readable());
}

TEST_F(Scanner, SelectWakesOnARecord) {
  open();
  ASSERT_EQ(start(0, 0, 0), 0);
  // With no timeout select() returns only for a record. The result is the same if the clock moves
  // before the thread gets there, because the record stays queued.
  auto ready = std::async(std::launch::async, [&] {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(fd, &r);
    return select(fd + 1, &r, nullptr, nullptr, nullptr);
  });
  scandevsim::advance(10);
  EXPECT_EQ(ready.get(), 1);
}

TEST_F(Scanner, HistoryInPieces) {
  open();
  // Twelve jobs make the text longer than 2048 characters, so it needs at least three pieces. The
  // 20 ms step covers both records of a flatbed job.
  for (int i = 0; i < 12; i++) {
    ASSERT_EQ(start(0, 0, 0), 0);
    scandevsim::advance(20);
    while (readable()) take();
  }
  std::string whole = scandevsim::historyText();
  ASSERT_GT(whole.size(), 2048u);
  // The second round shows that reading starts from the beginning again once the end has been
  // reported.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    std::string got;
    int pieces = 0;
    for (;;) {
      hist_text_t h;
      memset(&h, 0x55, sizeof h);
      // Cleared by the caller, so a piece counts only if the call itself sets more. The end is
      // reported by a failure with more still 0.
      h.more = 0;
      int r = ioctl(fd, SCNRIOCTL_GETHISTORY, &h);
      if (h.more == 0) {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(errno, EINVAL);
        break;
      }
      EXPECT_EQ(r, 0);
      size_t n = strnlen(h.text, sizeof h.text);
      // A piece without a terminating zero would give the full size here, because the buffer was
      // filled with 0x55.
      ASSERT_LT(n, sizeof h.text);
      got += std::string(h.text, n);
      pieces++;
    }
    EXPECT_EQ(got, whole);
    // A piece carries up to 1023 characters and a zero. Rounded up, 2100 characters make (2100 +
    // 1022) / 1023 = 3 pieces.
    EXPECT_EQ(pieces, static_cast<int>((whole.size() + 1022) / 1023));
    EXPECT_EQ(got.rfind("Scanner stand-in history\n", 0), 0u);
  }
}

TEST(ScannerSettings, File) {
  char dir[] = "/tmp/scandev-settings-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/scanner.conf";
  auto write = [&](const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
  };
  // One line of several kinds: comments, decimal and hex numbers, a name with a space, two script
  // steps split by a semicolon, and a refusal with and without an errno.
  write(
      "# a scanner with one mode\n"
      "mode 1 1 0 200 100 12   # both, mono\n"
      "attributes-after 30\n"
      "version 3 14 Lab Scanner\n"
      "status 0x10 2 3\n"
      "script feeder 5 0 1 1 1 1 1 ; 0x20 6\n"
      "fail 0x11DB\n"
      "fail open 19\n");
  Settings s = scandevsim::defaultSettings();
  std::string error;
  ASSERT_EQ(scandevsim::readSettings(path, &s, &error), 0) << error;
  // A mode line replaces the default modes instead of adding to them.
  ASSERT_EQ(s.modes.size(), 1u);
  EXPECT_EQ(s.modes[0].ydpi, 100u);
  EXPECT_EQ(s.modes[0].ipm, 12u);
  EXPECT_EQ(s.attributesAfterMs, 30u);
  EXPECT_EQ(s.name, "Lab Scanner");
  EXPECT_EQ(s.minor, 14u);
  EXPECT_EQ(s.status[0], 0x10u);
  ASSERT_EQ(s.feeder.size(), 2u);
  // The first number of a script step is its delay; the numbers after it fill the record from word
  // 0.
  EXPECT_EQ(s.feeder[1].afterMs, 0x20u);
  EXPECT_EQ(s.feeder[1].record.word[0], 6u);
  EXPECT_EQ(s.flatbed.size(), 2u) << "other scripts stay";
  // A refusal given without an errno falls back to EINVAL, while a bare "fail open", tested below,
  // falls back to ENODEV.
  EXPECT_EQ(s.fail.at(SCNRIOCTL_INITIALIZE), EINVAL);
  EXPECT_EQ(s.failOpen, 19);

  write("fail open\n");
  // readSettings changes only what the file names, so the defaults are restored before the next
  // file is read.
  s = scandevsim::defaultSettings();
  ASSERT_EQ(scandevsim::readSettings(path, &s, &error), 0) << error;
  EXPECT_EQ(s.failOpen, ENODEV);

  write("nomodes\n");
  s = scandevsim::defaultSettings();
  ASSERT_EQ(scandevsim::readSettings(path, &s, &error), 0) << error;
  EXPECT_TRUE(s.modes.empty());

  for (const char* bad : {"mode 1 1\n", "bogus 1\n", "script sideways 1 2\n", "script flatbed 5\n", "fail open x\n", "attributes-after -\n", "\nstatus 1 2\n"}) {
    SCOPED_TRACE(bad);
    write(bad);
    s = scandevsim::defaultSettings();
    // Emptied so that a message left by the case before cannot pass the check.
    error.clear();
    EXPECT_EQ(scandevsim::readSettings(path, &s, &error), -1);
    EXPECT_NE(error.find(path + ":"), std::string::npos) << error;
  }
  write("\nstatus 1 2\n");
  scandevsim::readSettings(path, &s, &error);
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
