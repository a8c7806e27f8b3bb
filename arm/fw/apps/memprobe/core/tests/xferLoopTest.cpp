// The transfer loop against far ends in process: limits, priming, dots, rates, failures and
// what a failed run leaves behind.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "xferTestKit.h"

using namespace xfertest;
using shmiosim::Behaviour;
using shmiosim::FarEnd;
using shmiosim::FarEndSettings;

namespace {

::testing::Environment* const runFolder = ::testing::AddGlobalTestEnvironment(new RunFolder);

constexpr uint32_t kMem = 1 << 20;  // each test's contiguous memory: receive half, send half
constexpr uint32_t kHalf = kMem / 2;

class XferLoop : public ::testing::Test {
 protected:
  void SetUp() override { Output::start(); }
  void TearDown() override {
    ch.close();
    far.reset();
    EXPECT_EQ(shmiosim::heldDescriptors(), 0u) << "every descriptor is back";
    EXPECT_EQ(shmiosim::openEnds(), 0);
  }
  // The program's end of channel n of "/dev/shmio" and a far end there.
  void open(int n, FarEndSettings s, bool withFarEnd = true) {
    ASSERT_TRUE(ch.open("/dev/shmio" + std::to_string(n), kMem));
    if (withFarEnd) {
      ASSERT_EQ(FarEnd::open("shmio", n, s, &far), 0);
    }
  }
  static FarEndSettings settings(Behaviour b, uint32_t bufsize, int nbufs, uint64_t count = 0) {
    FarEndSettings s;
    s.behaviour = b;
    s.bufsize = bufsize;
    s.nbufs = nbufs;
    s.count = count;
    return s;
  }
  uint8_t* rxArea() { return ch.base; }
  uint8_t* txArea() { return ch.base + kHalf; }

  Channel ch;
  std::unique_ptr<FarEnd> far;
};

TEST_F(XferLoop, AreaBounds) {
  open(1, settings(Behaviour::kSink, 4096, 4));
  struct Case {
    int32_t nbufs;
    uint32_t bufsize;
    uint32_t arealen;
    int result;
  } cases[] = {
      {4, 1024, 4096, 1},          // exactly the area
      {4, 1024, 4095, 0},          // one byte over
      {2, 0x80000008u, kHalf, 0},  // the 32-bit product (16) would pass
      {-1, 16, kHalf, 0},          // a negative count is no small one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arealen);
    Output::start();
    xferctl tx = record(txArea(), c.arealen, c.nbufs, c.bufsize, 1), rx = off();
    EXPECT_EQ(shmioxferloop(ch.fd, &tx, &rx, 0), c.result) << Output::all();
    if (c.result == 0) {
      char line[128];
      snprintf(line, sizeof line, "No can do!  %d bufs of size %d = %lld  and is > max of %d\n", c.nbufs, int(c.bufsize),
               (long long)(uint64_t(uint32_t(c.nbufs)) * c.bufsize), int(c.arealen));
      EXPECT_EQ(Output::all(), line);
      shmiosim::EndCounts mine{};
      ASSERT_EQ(shmiosim::endCounts("shmio", 1, 0, &mine), 0);
      EXPECT_EQ(mine.wrPending + mine.wrSent, 0u) << "nothing handed over";
    }
  }
}

// 11 buffers in all (priming + maxbufs); ndone, bytes and ratebytes count the 10.
TEST_F(XferLoop, SendOnlyCountsAfterPriming) {
  open(2, settings(Behaviour::kSink, 8192, 8));
  xferctl tx = record(txArea(), kHalf, 4, 8192, 10), rx = off();
  ASSERT_EQ(shmioxferloop(ch.fd, &tx, &rx, 0), 1) << Output::all();
  EXPECT_EQ(tx.ndone, 10);
  EXPECT_EQ(tx.nqueued, 10);
  EXPECT_EQ(tx.bytes, 10 * 8192);
  EXPECT_EQ(tx.ratebytes, 10 * 8192);
  EXPECT_EQ(tx.priming, 0);
  ASSERT_TRUE(far->waitReceived(11, 5000));
  far->drain(1000);
  EXPECT_EQ(far->received(), 11u);
  auto got = far->arrivals();
  // The priming buffer carries its in-band words.
  EXPECT_EQ(got[0].inband[0], 0u);
  EXPECT_EQ(got[0].inband[1], 0x22222222u);
  EXPECT_EQ(got[0].inband[7], 0x88888888u);
  EXPECT_EQ(got[1].inband[1], 0u);
}

TEST_F(XferLoop, ProgressDots) {
  open(3, settings(Behaviour::kSink, 1024, 16));
  struct Case {
    int32_t maxbufs;
    size_t dots;
  } cases[] = {{3, 3}, {4, 4}, {5, 5}, {2000, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxbufs);
    Output::start();
    xferctl tx = record(txArea(), kHalf, 8, 1024, c.maxbufs), rx = off();
    tx.showdots = 1;
    ASSERT_EQ(shmioxferloop(ch.fd, &tx, &rx, 0), 1) << Output::all();
    EXPECT_EQ(Output::all(), std::string(c.dots, '.'));
    EXPECT_EQ(tx.ndots, int(c.dots));
  }
}

// A direction with maxbufs 0 keeps moving buffers while the other one runs; alone it ends
// the run after its first counted buffers.
TEST_F(XferLoop, NoLimitDirection) {
  open(4, settings(Behaviour::kMirror, 4096, 8));
  xferctl tx = record(txArea(), kHalf, 4, 4096, 0), rx = record(rxArea(), kHalf, 4, 4096, 40);
  tx.showdots = 1;
  ASSERT_EQ(shmioxferloop(ch.fd, &tx, &rx, 0), 1) << Output::all();
  EXPECT_EQ(Output::all(), ".....") << "one dot for each of its first five buffers";
  EXPECT_EQ(rx.ndone, 40);
  EXPECT_GE(tx.ndone, 40) << "it sent what came back, and more";
  EXPECT_EQ(tx.ratebytes, int64_t(tx.ndone) * 4096);
  EXPECT_GE(tx.nqueued, tx.ndone);

  // Alone, against a sink (the mirror holds what it could not send back).
  far.reset();
  ASSERT_EQ(FarEnd::open("shmio", 4, settings(Behaviour::kSink, 4096, 8), &far), 0);
  shmioerrors errs;
  ioctl(ch.fd, SHMIOIOCTL_GET_ERRORS, &errs);  // the mirror's close
  Output::start();
  xferctl alone = record(txArea(), kHalf, 4, 4096, 0), none = off();
  ASSERT_EQ(shmioxferloop(ch.fd, &alone, &none, 0), 1) << Output::all();
  EXPECT_GE(alone.ndone, 1);
  EXPECT_LE(alone.ndone, 4);
}

// Nothing to wait for: the time-out lines (the select's 20 s run a thousand times faster)
// and the driver's history log; a direction without buffers the same.
TEST_F(XferLoop, TimeOuts) {
  open(5, settings(Behaviour::kSink, 4096, 4), false);
  struct Case {
    const char* what;
    bool send;
    int32_t nbufs;
  } cases[] = {{"both disabled", false, 0}, {"no buffers", true, 0}, {"no far end", true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Output::start();
    xferctl tx = c.send ? record(txArea(), kHalf, c.nbufs, 4096, 10) : off(), rx = off();
    EXPECT_EQ(shmioxferloop(ch.fd, &tx, &rx, 0), 0) << Output::all();
    const std::string out = Output::all();
    EXPECT_EQ(out.rfind("timeout occurred!\n\nselect() timeout\nSHMIO driver history log\n", 0), 0u) << out;
    EXPECT_NE(out.find("Channel 5: end 0"), std::string::npos);
    EXPECT_EQ(shmiosim::heldDescriptors(), 0u) << "taken back after the failure";
  }
}

// A buffer shorter than its capacity fails the run at the first counted buffer; the priming
// buffer is not checked.
TEST_F(XferLoop, ShortReceiveFails) {
  open(6, settings(Behaviour::kSource, 512, 2));
  xferctl tx = off(), rx = record(rxArea(), kHalf, 4, 1024, 10);
  EXPECT_EQ(shmioxferloop(ch.fd, &tx, &rx, 0), 0) << Output::all();
  const std::string out = Output::all();
  EXPECT_EQ(out.rfind("Error: rcv len=512, expected 1024\nSHMIO driver history log\n", 0), 0u) << out;
  EXPECT_EQ(rx.ndone, 1);
  EXPECT_EQ(rx.priming, 0);
}

// The receive check: the report, the descriptor, 8192 bytes from 128 before the group (from
// the group itself in a buffer's first 128 bytes), the history log, exit status 1.
TEST_F(XferLoop, PatternMismatch) {
  struct Case {
    uint32_t offset;    // of the group with the wrong word
    uint32_t dumpFrom;  // where the dump starts, in the buffer
  } cases[] = {{256, 128}, {16, 16}, {112, 112}, {128, 0}};
  int channel = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Output::start();
    FarEndSettings s = settings(Behaviour::kSource, 16384, 2, 4);
    const uint32_t at = c.offset;
    s.fill = [at](uint64_t k, shmiobuf& d) {
      shmiosim::layPattern(d.buf, d.maxlen);
      if (k == 1) d.buf[at + 9] = 0x5A;  // the group's third word
    };
    Channel chan;
    ASSERT_TRUE(chan.open("/dev/shmio" + std::to_string(channel), kMem));
    ASSERT_EQ(FarEnd::open("shmio", channel, s, &far), 0);
    channel++;
    xferctl tx = off(), rx = record(chan.base, kHalf, 2, 16384, 3, 1);
    EXPECT_EQ(shmioxferloop(chan.fd, &tx, &rx, 0), 0) << Output::all();
    EXPECT_EQ(Output::get().exitStatus, 1);
    const std::string out = Output::all();
    char want[256];
    snprintf(want, sizeof want,
             "Failed compare at buffer offset %u\nExpected 0xFFFFFFFF 0xFFFFFFFF 0x0 0x0, got 0xFFFFFFFF 0xFFFFFFFF 0x5A00 0x0\n", at);
    EXPECT_EQ(out.rfind(want, 0), 0u) << out.substr(0, 200);
    unsigned buf = 0;
    const size_t bufLine = out.find(" ->buf=0x");
    ASSERT_NE(bufLine, std::string::npos);
    sscanf(out.c_str() + bufLine, " ->buf=0x%X", &buf);
    EXPECT_EQ(buf, unsigned(uintptr_t(chan.base + 16384))) << "the second buffer: the first one primed";
    EXPECT_NE(out.find(" ->len=16384\n ->maxlen=16384\n"), std::string::npos);
    EXPECT_NE(out.find(" inband[7]=0x0\n"), std::string::npos);
    const unsigned from = buf + c.dumpFrom;
    char first[32];
    snprintf(first, sizeof first, "\n%08X: ", from & ~31u);
    const size_t dump = out.find(first);
    ASSERT_NE(dump, std::string::npos) << out.substr(0, 2000);
    // The bytes before the start are blanks on their lines (16 bytes a line), then the bytes.
    std::string lead(first + 1);
    if (from & 16) {
      char half[16];
      snprintf(half, sizeof half, "\n......%X: ", (from & 0xFF));
      lead += std::string(48, ' ') + half;
    }
    EXPECT_EQ(out.compare(dump + 1, lead.size() + 3, lead + "FF "), 0) << out.substr(dump + 1, 200);
    EXPECT_NE(out.find("SHMIO driver history log\n"), std::string::npos);
    far.reset();
  }
}

// The dump stays inside the receive area: a page without access follows it here.
TEST_F(XferLoop, DumpStaysInsideTheArea) {
  FarEndSettings s = settings(Behaviour::kSource, 4096, 2, 4);
  s.fill = [](uint64_t k, shmiobuf& d) {
    shmiosim::layPattern(d.buf, d.maxlen);
    if (k == 1) d.buf[300] = 1;
  };
  open(12, s);
  ASSERT_EQ(mprotect(ch.base + 8192, 4096, PROT_NONE), 0);
  xferctl tx = off(), rx = record(rxArea(), 8192, 2, 4096, 3, 1);
  EXPECT_EQ(shmioxferloop(ch.fd, &tx, &rx, 0), 0) << Output::all();
  EXPECT_EQ(Output::get().exitStatus, 1);
  const std::string out = Output::all();
  char last[32];
  snprintf(last, sizeof last, "%08X: ", unsigned(uintptr_t(ch.base + 8192 - 32)));
  EXPECT_NE(out.find(last), std::string::npos) << "the last line of the area";
  snprintf(last, sizeof last, "%08X: ", unsigned(uintptr_t(ch.base + 8192)));
  EXPECT_EQ(out.find(last), std::string::npos) << "nothing past it";
  ASSERT_EQ(mprotect(ch.base + 8192, 4096, PROT_READ | PROT_WRITE), 0);
}

// Both ways at once against a mirror, with compare, dots, rates and counter lines.
TEST_F(XferLoop, BothWaysWithCompareAndCounterLines) {
  open(13, settings(Behaviour::kMirror, 8192, 16));
  xferctl tx = record(txArea(), kHalf, 8, 8192, 50, 1), rx = record(rxArea(), kHalf, 8, 8192, 50, 1);
  tx.showrate = rx.showrate = 1;
  rx.showdots = 1;
  ASSERT_EQ(shmioxferloop(ch.fd, &tx, &rx, 1), 1) << Output::all();
  EXPECT_EQ(tx.ndone, 50);
  EXPECT_EQ(rx.ndone, 50);
  EXPECT_EQ(rx.ratebytes, 50 * 8192);
  EXPECT_EQ(Output::get().exitStatus, -1);
  const std::string out = Output::all();
  const size_t rxRate = out.find(" RX rate: "), txRate = out.find(" TX rate: ");
  ASSERT_NE(rxRate, std::string::npos);
  const std::string before = out.substr(0, rxRate);
  EXPECT_EQ(std::count(before.begin(), before.end(), '.'), 5) << "the receive side's five dots";
  ASSERT_NE(txRate, std::string::npos);
  EXPECT_LT(rxRate, txRate) << "receive first";
  char last[64];
  snprintf(last, sizeof last, "Tx:(%d/%d) %lld Rx: (%d/%d) %lld\n", tx.nqueued, 50, 50LL * 8192, rx.nqueued, 50, 50LL * 8192);
  EXPECT_NE(out.find(last), std::string::npos) << out;
  EXPECT_GT(tx.elapsed, 0.0f);
  EXPECT_NEAR(tx.rate, float(tx.ratebytes) / tx.elapsed, tx.rate * 1e-5f);
}

TEST(XferRate, Units) {
  struct Case {
    float rate;
    char unit;
    float shown;
  } cases[] = {
      {0, ' ', 0},
      {1024, ' ', 1024},
      {1025, 'K', 1025.0f / 1024},
      {1048576, 'K', 1024},
      {1048577, 'M', 1048577.0f / 1048576},
      {1073741824.0f, 'M', 1024},
      {2147483648.0f, 'G', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    float shown;
    char unit;
    xfer_rate_unit(c.rate, &shown, &unit);
    EXPECT_EQ(unit, c.unit);
    EXPECT_FLOAT_EQ(shown, c.shown);
  }
  char line[64];
  float shown;
  char unit;
  xfer_rate_unit(1025, &shown, &unit);
  snprintf(line, sizeof line, " TX rate: %10.2f (%4.2f %cB/sec)", 1025.0f, shown, unit);
  EXPECT_STREQ(line, " TX rate:    1025.00 (1.00 KB/sec)");
}

// The loop over a channel whose clock or wait the test controls.
struct Scripted {
  XferChannel ch;
  int64_t usec = 0;
  int failures = 0;  // waits that fail before the real ones
  explicit Scripted(int fd, bool stepClock) : ch(xfer_select_channel(fd)) {
    ch.now = [this, stepClock] {
      if (stepClock) usec += 1000000;
      return xfertime{int32_t(usec / 1000000), int32_t(usec % 1000000)};
    };
    XferChannel real = ch;
    ch.wait = [this, real](int s, bool e, bool* rd, bool* wr, bool* ex) {
      if (failures > 0) {
        failures--;
        *rd = *wr = *ex = true;  // what a stale set would say
        return -1;
      }
      return real.wait(s, e, rd, wr, ex);
    };
  }
};

// Elapsed 0 gives rate 0; failed waits are reported and the run goes on.
TEST_F(XferLoop, StoppedClockAndFailedWaits) {
  open(14, settings(Behaviour::kSink, 1024, 8));
  Scripted s(ch.fd, false);
  s.failures = 3;
  xferctl tx = record(txArea(), kHalf, 4, 1024, 5), rx = off();
  tx.showrate = 1;
  ASSERT_EQ(shmioxferloop(s.ch, &tx, &rx, 0), 1) << Output::all();
  EXPECT_EQ(tx.elapsed, 0.0f);
  EXPECT_EQ(tx.rate, 0.0f);
  EXPECT_EQ(Output::all(), "Select failed!\nSelect failed!\nSelect failed!\n TX rate:       0.00 (0.00  B/sec)");
}

// Waits that keep failing, or keep waking for the error flag alone, do not hold a run
// open: after the time limit without a moved buffer the run times out.
TEST_F(XferLoop, EarlyWakesDoNotHoldTheRunOpen) {
  open(15, settings(Behaviour::kSink, 1024, 8), false);
  {
    Scripted s(ch.fd, true);  // a second passes at every look at the clock
    s.failures = 1000;
    xferctl tx = record(txArea(), kHalf, 4, 1024, 5), rx = off();
    EXPECT_EQ(shmioxferloop(s.ch, &tx, &rx, 0), 0) << Output::all();
    EXPECT_LE(Output::count("Select failed!\n"), 21u);
    EXPECT_NE(Output::all().find("timeout occurred!\n\nselect() timeout\n"), std::string::npos);
  }
  // The error flag: reported once, then left out of the waits until a buffer moves.
  Output::start();
  ASSERT_EQ(shmiosim::raiseErrorFlag("shmio", 15), 0);
  xferctl tx = record(txArea(), kHalf, 4, 1024, 5), rx = off();
  EXPECT_EQ(shmioxferloop(ch.fd, &tx, &rx, 0), 0) << Output::all();
  EXPECT_EQ(Output::all().rfind("Error FDSET is set!  Ignoring\ntimeout occurred!\n", 0), 0u) << Output::all().substr(0, 300);
  shmioerrors errs;
  ioctl(ch.fd, SHMIOIOCTL_GET_ERRORS, &errs);
}

// An error flag raised while buffers move: the line, and the run goes on to its end.
TEST_F(XferLoop, ErrorFlagDuringARun) {
  FarEndSettings s = settings(Behaviour::kSink, 1024, 4);
  open(16, s);
  far->pause();
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(shmiosim::raiseErrorFlag("shmio", 16, 0), 0);  // the program's end
    far->resume();
  });
  xferctl tx = record(txArea(), kHalf, 4, 1024, 200), rx = off();
  EXPECT_EQ(shmioxferloop(ch.fd, &tx, &rx, 0), 1) << Output::all();
  raiser.join();
  EXPECT_GE(Output::count("Error FDSET is set!  Ignoring\n"), 1u);
  EXPECT_EQ(tx.ndone, 200);
  shmioerrors errs;
  ioctl(ch.fd, SHMIOIOCTL_GET_ERRORS, &errs);
}

}  // namespace
