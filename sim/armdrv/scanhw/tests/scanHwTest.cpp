// The scan hardware through the kernel layer's registers and lines: the board's answers on
// each link, refusals and faults, the power steps after a reset, serial turn-around, the
// DMA, the settings file and the trace.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "armKernel.h"
#include "scanHw.h"
#include "sviLink.h"

namespace {

using scanhw::Block;
using scanhw::Fault;

// Counts handler runs on all the lines requested in use(). It is atomic because a handler may run
// on another thread than the test's.
std::atomic<int> raised{0};
int count(int, void*, void*) {
  raised++;
  return IRQ_HANDLED;
}

// The kernel clock is held in these tests, so time moves only through kclock_step() and a wait has
// an exact length in milliseconds.
struct ScanHw : testing::Test {
  // asic, board and strap replace the values in `s`; the other settings pass through. The kernel
  // is reset and its clock held before the hardware starts, and `raised` is zeroed before the
  // first handler is in place.
  void use(uint32_t asic, uint32_t board, uint32_t strap = 0, scanhw::Settings s = {}) {
    kreset();
    kclock_hold();
    s.asic = asic, s.board = board, s.strap = strap;
    scanhw::start(s);
    raised = 0;
    auto l = scanhw::lines();
    for (unsigned line : {l.fpga, l.svi, l.serial, l.dma}) {
      // A line number of 0 is skipped, so no handler is requested for it.
      if (line) {
        ASSERT_EQ(request_irq(line, count, SA_SHIRQ, "TEST", this), 0);
      }
    }
  }
  void TearDown() override {
    scanhw::stop();
    kreset();
  }
  // SVI link: sends the frame byte by byte as the driver does, waits for the answer.
  std::vector<uint8_t> sviExchange(const std::vector<uint8_t>& frame) {
    sviSend(frame);
    // The 10 ms must cover the board's answer latency, and irq_sync() comes before the read so
    // that `raised` is settled when the caller checks it.
    kclock_step(10);
    irq_sync();
    return sviAnswer();
  }
};

TEST_F(ScanHw, BoardAnswersOnTheSviLink) {
  use(6, 12);
  EXPECT_EQ(readl(0xF0020000) >> 8, 6u);
  EXPECT_EQ((read_cpuid_id() >> 4) & 0xFFF, 0x946u);
  EXPECT_EQ(readl(0xF00500D0) & 0xFF, 12u);
  // A plain answer is 0xC0 plus the command's low six bits with bit 0 flipped: 0x85 gives 0xC4,
  // 0x5B gives 0xDA. A data answer is the low six bits plus 0x40, a count, the bytes and a
  // checksum, which is 0xFF xored with count and bytes: for 0x91, 0xFF ^ 0x03 = 0xFC. The command
  // byte is not in the checksum; a frame with a wrong one is answered 0xFF.
  struct Case {
    std::vector<uint8_t> frame, answer;
  } cases[] = {
      {{0x85}, {0xC4}},
      {{0x97}, {0xD6}},
      {{0x5B, 0x01, 0x02, 0xFF ^ 0x01 ^ 0x02}, {0xDA}},
      {{0x5B, 0x01, 0x02, 0x00}, {0xFF}},
      {{0x91}, {0x51, 0x03, 0x00, 0x00, 0x00, 0xFC}},
  };
  for (auto& c : cases) {
    raised = 0;
    EXPECT_EQ(sviExchange(c.frame), c.answer);
    EXPECT_GE(raised, 1);
  }
  // The refused frame is recorded too, and each is kept whole with its checksum.
  EXPECT_EQ(scanhw::frames().size(), 5u);
  EXPECT_EQ(scanhw::frames()[2], std::vector<uint8_t>({0x5B, 0x01, 0x02, 0xFC}));
}

TEST_F(ScanHw, FaultsAndThePowerStepsAfterReset) {
  use(6, 12);
  scanhw::fault(Fault::Nak);
  EXPECT_EQ(sviExchange({0x85}), std::vector<uint8_t>({0xFF}));
  scanhw::fault(Fault::LeadingZero);
  EXPECT_EQ(sviExchange({0x85}), std::vector<uint8_t>({0x00}));
  scanhw::fault(Fault::BadChecksum);
  auto bad = sviExchange({0x92});
  ASSERT_EQ(bad.size(), 5u);
  // With a count of 2 and two zero status bytes the right checksum would be 0xFD.
  EXPECT_NE(bad[4], 0xFF ^ 0x02);
  scanhw::fault(Fault::NoAnswer);
  EXPECT_TRUE(sviExchange({0x85}).empty());

  writel(0x03, 0xF0132000 + 0x24);
  // The fault lasted for one exchange: this frame gets its normal answer though nothing cleared
  // NoAnswer.
  EXPECT_EQ(sviExchange({0x80}), std::vector<uint8_t>({0xC1}));
  kclock_step(20);
  EXPECT_EQ(scanhw::status()[0] & 0x30, 0x20);
  EXPECT_TRUE(readl(0xF0132030) & 0x02);
  // State 2 holds until a status read has seen it, then ends 50 ms later.
  kclock_step(200);
  // Bits 4 and 5 of status byte 0 hold the state. scanhw::status() does not count as a status
  // read, so the state outlasts the 200 ms; the 0x91 exchange below is what starts its end.
  EXPECT_EQ(scanhw::status()[0] & 0x30, 0x20);
  auto seen = sviExchange({0x91});
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[2] & 0x30, 0x20);
  kclock_step(60);
  EXPECT_EQ(scanhw::status()[0] & 0x30, 0x00);

  // Bit 0x10 of this register is held at 0, so 0xFF reads back as 0xEF.
  scanhw::stuck(Block::Svi, 0x64, 0x10, 0);
  writel(0xFF, 0xF0132064);
  EXPECT_EQ(readl(0xF0132064), 0xEFu);
}

TEST_F(ScanHw, SerialAnswerWaitsForTheLineTurnedAround) {
  use(0xB, 0);
  const uint32_t sp = 0xF1170800;
  EXPECT_EQ(readl(0xF1030000) >> 8, 0xBu);
  writel(0xFF, sp + 0x10);
  // 0 sets the line to transmit, 1 to receive.
  writel(0, sp + 0x1C);
  scanhw::fault(Fault::Parity);
  std::vector<uint8_t> frame = {0x49, 0x02, 0x10, 0x20, 0xFF ^ 0x02 ^ 0x10 ^ 0x20};
  for (auto b : frame) {
    ASSERT_TRUE(readl(sp + 0x04) & 0x04);
    writel(b, sp + 0x14);
  }
  kclock_step(10);
  irq_sync();
  EXPECT_TRUE(readl(sp + 0x0C) & 0x01);
  kclock_step(20);
  EXPECT_FALSE(readl(sp + 0x0C) & 0x80);  // line still in transmit direction
  writel(1, sp + 0x1C);
  // No clock step lies between the turn and this read: the answer was already due and arrives with
  // the turn itself.
  EXPECT_EQ(readl(sp + 0x0C) & 0xC2, 0xC2u);
  // Bit 0x10 is low while a received byte waits; reading the byte at +0x18 sets it again.
  EXPECT_FALSE(readl(sp + 0x04) & 0x10);
  EXPECT_EQ(readl(sp + 0x18), 0xC8u);
  EXPECT_TRUE(readl(sp + 0x04) & 0x10);
  EXPECT_EQ(scanhw::frames().back(), frame);
}

TEST_F(ScanHw, FpgaLinkPortAndDma) {
  use(2, 3);
  const uint32_t f = 0xF0078000, io = 0xF0071000;
  writeb(0x01, f + 0x18);
  // A byte goes out by clearing bit 7 of +0x0E, writing the data, then setting the bit, the same
  // order as in sviSend().
  writeb(readb(f + 0x0E) & 0x7F, f + 0x0E);
  writeb(0x80, f + 0x0F);
  writeb(readb(f + 0x0E) | 0x80, f + 0x0E);
  kclock_step(10);
  irq_sync();
  EXPECT_EQ(readb(f + 0x1E) & 1, 1);
  EXPECT_EQ(readb(f + 0x02), 0xC1);
  writeb(0x01, f + 0x1C);
  EXPECT_EQ(readb(f + 0x1E) & 1, 0);

  uint8_t block[5] = {1, 2, 3, 4, 5};
  // The port address goes in low byte first: 0x10, 0x00, 0x08, 0x00 make 0x00080010, so the fifth
  // byte of the block lands at 0x80014.
  writeb(0x10, f + 0x3C);
  writeb(0x00, f + 0x3D);
  writeb(0x08, f + 0x3E);
  writeb(0x00, f + 0x3F);
  writel(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)), io + 0x1C);
  writel(5, io + 0x20);
  // Drops the count left by the link exchange, so that the 1 below is the DMA's alone.
  raised = 0;
  writel(0x803B, io + 0x28);
  irq_sync();
  EXPECT_EQ(raised, 1);
  EXPECT_TRUE(readl(io + 0x28) & (1u << 16));
  EXPECT_EQ(scanhw::fpgaSpace(0x80014), 5);
  EXPECT_EQ(readb(f + 0x3B), 1);
  // The port address still stands at 0x80010: neither the DMA nor the read above has moved it.
  writeb(0x77, f + 0x3B);
  EXPECT_EQ(scanhw::fpgaSpace(0x80010), 0x77);
  EXPECT_NE(scanhw::traceText().find("FPGA+0x18 = 0x01\n"), std::string::npos);
  EXPECT_NE(scanhw::traceText().find("PORT 0x80010 = 0x77\n"), std::string::npos);
}

TEST_F(ScanHw, ScanRaisesPageThenVsyncEnd) {
  use(6, 12);
  writel(0x2008, 0xF0132024);
  // 500 lines of 100 us each. Bit 0x2000 is pending at once, bit 0x08 only when all 50 ms have
  // passed.
  scanhw::startScan(500, 100);  // 50 ms
  EXPECT_EQ(readl(0xF0132030), 0x2000u);
  kclock_step(40);
  EXPECT_EQ(readl(0xF0132030), 0x2000u);
  kclock_step(10);
  EXPECT_EQ(readl(0xF0132030), 0x2008u);
  EXPECT_EQ(scanhw::patternPixel(2, 10), 16);
}

// A jam on the feeder's second sheet of three: the first page ends, the second never does;
// the board reports the error, the scan ends, the error clears later, and the sheet left in
// the feeder scans whole.
TEST_F(ScanHw, AJamStopsTheFeederAndClears) {
  scanhw::Settings hw;
  hw.feederSheets = 3, hw.lineUs = 1000, hw.jamSheet = 2, hw.jamClearMs = 500;  // pages of 100 ms
  use(6, 12, 0, hw);
  const uint32_t pending = 0xF0132030, clear = 0xF013202C;
  writel(0x2008, 0xF0132024);
  const std::vector<uint8_t> quiet = {0x52, 0x02, 0x00, 0x00, 0xFD}, jammed = {0x52, 0x02, 0x02, 0x00, 0xFF};
  ASSERT_EQ(sviExchange({0x49, 0x01, 0x01, 0xFF}), std::vector<uint8_t>({0xC8}));  // the feeder
  ASSERT_EQ(sviExchange({0x8C}), std::vector<uint8_t>({0xCD}));
  // Each call is a full exchange and moves the clock 10 ms, which counts in the times below; at()
  // throws if the answer is too short.
  auto status0 = [&] { return sviExchange({0x91}).at(2); };
  EXPECT_EQ((status0() >> 4) & 3, 1);  // scanning, seen by a status read
  kclock_step(100);                    // the first page is through, the second picked
  EXPECT_EQ(readl(pending) & 0x08u, 0x08u);
  // Cleared here so that bit 0x08 found later can only come from another page end.
  writel(0x2008, clear);
  EXPECT_EQ(scanhw::pagesPicked(), 2u);
  EXPECT_EQ(scanhw::jammedSheet(), 0u);
  EXPECT_EQ(sviExchange({0x92}), quiet);
  // Counting every exchange, 160 ms have now passed since 0x8C was sent, past the jam at about 150
  // ms (100 for the first page, 50 for half the second).
  kclock_step(30);  // the jam, half the second page in
  EXPECT_EQ(scanhw::jammedSheet(), 2u);
  EXPECT_EQ(status0() & 0x80, 0x80);
  EXPECT_EQ(sviExchange({0x92}), jammed);
  kclock_step(200);
  EXPECT_FALSE(scanhw::scanning());
  EXPECT_EQ(status0() & 0xB0, 0x80);  // idle, the error still set
  EXPECT_EQ(readl(pending) & 0x08u, 0u) << "the jammed page never ends";
  EXPECT_EQ(scanhw::pagesPicked(), 2u) << "nothing picked behind the jam";
  EXPECT_EQ(scanhw::feederSheets(), 1u);
  // This brings the total to 690 ms, past the clearing at about 650 ms (the jam at 150 plus 500).
  kclock_step(300);
  EXPECT_EQ(status0() & 0x80, 0) << "cleared";
  EXPECT_EQ(sviExchange({0x92}), quiet);
  // The sheet left goes through whole.
  ASSERT_EQ(sviExchange({0x8C}), std::vector<uint8_t>({0xCD}));
  EXPECT_EQ((status0() >> 4) & 3, 1);
  kclock_step(200);
  EXPECT_EQ(readl(pending) & 0x08u, 0x08u);
  EXPECT_FALSE(scanhw::scanning());
  EXPECT_EQ(scanhw::pagesPicked(), 3u);
  // The number of the jammed sheet is kept after the error has cleared.
  EXPECT_EQ(scanhw::jammedSheet(), 2u);
}

TEST_F(ScanHw, SettingsFile) {
  std::string path = testing::TempDir() + "scanhw.conf";
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // loadSettings() reads it. Each later stream truncates the file.
  std::ofstream(path) << "# board\nasic 0xB\nboard 10\nsysgpio 0x28\nstatus 1 2 3\nlatency-ms 5\n";
  scanhw::Settings s;
  std::string err;
  ASSERT_EQ(scanhw::loadSettings(path, &s, &err), 0) << err;
  EXPECT_EQ(s.asic, 0xBu);
  EXPECT_EQ(s.board, 10u);
  EXPECT_EQ(s.sysgpio, 0x28u);
  EXPECT_EQ(s.status, std::vector<uint8_t>({1, 2, 3}));
  EXPECT_EQ(s.latencyMs, 5u);
  std::ofstream(path) << "name BRUNO7\nversion 3 4\nsensors 0x0102\nverify 1\n";
  ASSERT_EQ(scanhw::loadSettings(path, &s, &err), 0) << err;
  EXPECT_EQ(s.name, "BRUNO7");
  EXPECT_EQ(s.major, 3u);
  EXPECT_EQ(s.minor, 4u);
  EXPECT_EQ(s.sensors, 0x0102u);
  EXPECT_EQ(s.verify, 1u);
  // Unset differs from any number here, so the file must name the key before it has a value.
  EXPECT_FALSE(s.cancelBoundaryMs.has_value());
  std::ofstream(path) << "cancel-boundary-ms -2\n";
  ASSERT_EQ(scanhw::loadSettings(path, &s, &err), 0) << err;
  EXPECT_EQ(s.cancelBoundaryMs, -2);
  std::ofstream(path) << "jam 2\njam-clear-ms 700\njam-error 0x04 0x01\n";
  ASSERT_EQ(scanhw::loadSettings(path, &s, &err), 0) << err;
  EXPECT_EQ(s.jamSheet, 2u);
  EXPECT_EQ(s.jamClearMs, 700u);
  EXPECT_EQ(s.jamError, std::vector<uint8_t>({0x04, 0x01}));
  for (const char* bad : {"asic six\n", "name\n", "version 3\n", "cancel-boundary-ms\n", "jam\n", "jam-error\n"}) {
    std::ofstream(path) << bad;
    EXPECT_EQ(scanhw::loadSettings(path, &s, &err), -1) << bad;
    EXPECT_NE(err.find(":1: "), std::string::npos) << bad;
  }
}

}  // namespace
