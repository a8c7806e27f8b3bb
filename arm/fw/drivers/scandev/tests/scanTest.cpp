// Scans over the simulator on the stepped clock: start, the begin commands and the window
// registers, the flatbed and feeder jobs, pacing with its pause and restart, cancel, the
// stop's three ends, the emergency stop, power save, and module exit.
#include <gtest/gtest.h>
#include <string.h>

#include "driverKit.h"

namespace {

using namespace scandevtest;
using Frames = std::vector<std::vector<uint8_t>>;

// Frames of the given code, in order.
Frames framesOf(uint8_t code) {
  Frames out;
  for (auto& f : scanhw::frames())
    if (f[0] == code)
      out.push_back(f);
  return out;
}

std::vector<uint32_t> kinds(const std::vector<scnr_stat_t>& recs) {
  std::vector<uint32_t> k;
  for (auto& r : recs)
    k.push_back(r.kind);
  return k;
}

struct Scan : testing::Test {
  scnr_t* s = nullptr;
  scanhw::Settings hw;

  // Loads the driver, turns the scan interrupts on and reads the board's first status.
  void start(uint32_t asic = 6, uint32_t board = 12, uint32_t strap = 0) {
    hw.asic = asic, hw.board = board, hw.strap = strap;
    hw.latencyMs = 2;
    if (board == 12 && hw.status == std::vector<uint8_t>({0, 0, 0}))
      hw.status = {0x00, 0x00, 0x80};  // kind 4: the board's bit 23 (no error to report)
    ASSERT_EQ(load(hw), 0);
    s = scnr_global;
  }
  void ready() {
    enableInterrupts();
    if (s->if_fpga)
      scanhw::setPending(scanhw::Block::Fpga, 0x1E, 0x02);  // the board's first attention
    else
      scanhw::attention();
    ASSERT_TRUE(stepUntil([&] { return !(s->snap[SNAP_STATUS] & 0x40); }, 2000));
    scanhw::clearFrames();
    takeRecords();
  }
  // The status as the board reports it, read by the status thread.
  void status(std::vector<uint8_t> payload) {
    scanhw::setStatus(payload);
    int before = sem_count(&s->first_status_sem);
    s->init_busy = 1;
    if (s->if_fpga)
      scanhw::setPending(scanhw::Block::Fpga, 0x1E, 0x02);
    else
      scanhw::attention();
    ASSERT_TRUE(stepUntil([&] { return sem_count(&s->first_status_sem) > before; }, 2000));
    s->init_busy = 0;
    while (sem_count(&s->first_status_sem) > 0)
      down(&s->first_status_sem);
  }
  scan_req_t request(int32_t source, int32_t mode) {
    scan_req_t r = {};
    r.source = source;
    r.scanmode = mode;
    r.modevalid = 1;
    r.start_x = 0, r.start_y = 100, r.stop_x = 2549, r.stop_y = 1100;
    return r;
  }
  int startScan(scan_req_t* r) {
    return whileStepping([&] { return scan_start(s, r, 1); });
  }
  // Cancels what runs and waits for the board to stop.
  void cancelAndSettle() {
    whileStepping([&] { return scan_cancel(s); });
    ASSERT_TRUE(stepUntil([] { return !scanhw::scanning(); }, 5000));
    stepUntil([] { return false; }, 100);
  }
  void TearDown() override { unload(); }
};

TEST_F(Scan, FlatbedPageCompleteThenScanComplete) {
  start();
  ready();
  scan_req_t r = request(0, 0);
  r.gapvalms = 125;
  ASSERT_EQ(startScan(&r), 1);
  ASSERT_TRUE(stepUntil([&] { return !scanhw::scanning() && ((s->snap[0] >> 4) & 3) == 0; }, 3000));
  stepUntil([] { return false; }, 100);
  auto recs = takeRecords();
  ASSERT_EQ(kinds(recs), std::vector<uint32_t>({SCNR_STAT_PAGE_COMPLETE, SCNR_STAT_SCAN_COMPLETE}));
  EXPECT_EQ(recs[0].word[0], 0u);  // front side
  // The begin commands in order: page gap (VSYNCs on, 125 / 50), options, position, arm, begin.
  std::vector<uint8_t> order;
  for (auto& f : scanhw::frames())
    if (f[0] == 0x61 || f[0] == 0x49 || f[0] == 0x4A || f[0] == 0x8C)
      order.push_back(f[0]);
  EXPECT_EQ(order, std::vector<uint8_t>({0x61, 0x49, 0x4A, 0x8C}));
  EXPECT_EQ(framesOf(0x61)[0], std::vector<uint8_t>({0x61, 2, 0x80, 0x02, 0xFF ^ 2 ^ 0x80 ^ 0x02}));
  EXPECT_EQ(framesOf(0x49)[0][2], 32);  // the mode's flatbed option byte
  auto pos = framesOf(0x4A).at(0);
  EXPECT_EQ(std::vector<uint8_t>(pos.begin() + 2, pos.end() - 1), std::vector<uint8_t>({100, 0, 0xE8, 0x03}));
  // The request saved for restarts, its back-side window copied from the front.
  EXPECT_EQ(r.bsstart_y, 100);
  EXPECT_EQ(r.bsstop_x, 2549);
  EXPECT_EQ(s->scan_req.bsstop_y, 1100);
  std::string h = historyText();
  EXPECT_NE(h.find("startscanning: fb simplex"), std::string::npos);
  EXPECT_NE(h.find("disable VSYNCs"), std::string::npos);
}

TEST_F(Scan, RequestChecks) {
  start();
  ready();
  struct Case {
    int32_t source, mode;
    int ok;
    const char* log;
  } cases[] = {
      {0, 4, 0, "SCNR: Invalid scan mode 4 requested"},  // the mode count
      {0, -1, 0, "SCNR: Invalid scan mode -1 requested"},
      {1, 1, 0, nullptr},  // the feeder without paper
      {0, 3, 1, nullptr},  // the last mode
  };
  for (auto& c : cases) {
    printk_clear();
    scan_req_t r = request(c.source, c.mode);
    EXPECT_EQ(startScan(&r), c.ok) << c.mode;
    if (c.log) {
      EXPECT_TRUE(printk_has(c.log)) << c.log;
    }
    stepUntil([] { return !scanhw::scanning(); }, 3000);
    stepUntil([] { return false; }, 100);
  }
}

TEST_F(Scan, SviWindowRegisters) {
  start();
  ready();
  struct Case {
    int32_t validpixcnt;
    uint32_t hi54, lo58;
  } cases[] = {{0, 2549, 2550}, {2000, 1999, 2549}};
  for (auto& c : cases) {
    scan_req_t r = request(0, 0);
    r.bsstart_x = 1, r.bsstop_x = 2400;
    r.validpixcnt = c.validpixcnt;
    ASSERT_EQ(startScan(&r), 1);
    EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0x54) >> 16, c.hi54);
    EXPECT_TRUE(scanhw::peek(scanhw::Block::Svi, 0x54) & 0x8000);
    EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0x58) & 0xFFFF, c.lo58);
    EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0x34) >> 28, 1u);  // mono
    stepUntil([] { return !scanhw::scanning(); }, 3000);
    stepUntil([] { return false; }, 100);
  }
}

// Kind 0 through the FPGA: the half-resolution mode doubles the lines of the position.
TEST_F(Scan, BeginCommandTraceOnTheFpga) {
  start(6, 17, (1u << 20) | (1u << 21));
  ASSERT_TRUE(s->if_fpga);
  ready();
  scan_req_t r = request(0, 6);
  r.validpixcnt = 2000;
  ASSERT_EQ(startScan(&r), 1);
  auto pos = framesOf(0x4A);
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0], std::vector<uint8_t>({0x4A, 4, 0xC8, 0x00, 0xD0, 0x07, 0xFF ^ 4 ^ 0xC8 ^ 0xD0 ^ 0x07}));
  EXPECT_EQ(scanhw::fpgaSpace(0x320), 0xD0);
  EXPECT_EQ(scanhw::fpgaSpace(0x321), 0x87);
  EXPECT_EQ(scanhw::fpgaSpace(0x304), 2549 & 0xFF);
  EXPECT_EQ(scanhw::fpgaSpace(0x305) & 0x1F, 2549 >> 8);
  EXPECT_EQ(scanhw::fpgaSpace(0x301) & 0x20, 0x20);  // the window on
  EXPECT_EQ(scanhw::peek(scanhw::Block::Fpga, 0x21) & 3, 3u);       // yhalf, xhalf
}

TEST_F(Scan, FeederGapClassesOnKindZero) {
  hw.feederByte = 1, hw.feederMask = 0x04, hw.feederSheets = 20;
  start(6, 17, (1u << 20) | (1u << 21));
  ready();
  status(scanhw::status());
  struct Case {
    int32_t gap;
    uint8_t cls;
  } cases[] = {{0, 0}, {500, 1}, {501, 2}, {1000, 2}, {1001, 3}};
  for (auto& c : cases) {
    scanhw::clearFrames();
    scan_req_t r = request(1, 0);
    r.gapvalms = c.gap;
    r.media = 1;
    ASSERT_EQ(startScan(&r), 1) << c.gap;
    auto adf = framesOf(0x61);
    ASSERT_EQ(adf.size(), 1u);
    EXPECT_EQ(adf[0][2], static_cast<uint8_t>(2 | (c.cls << 2))) << c.gap;
    cancelAndSettle();
  }
}

TEST_F(Scan, OldFormRequestConvertedOnACopy) {
  start(6, 17, (1u << 20) | (1u << 21));
  ready();
  scan_req_t r = {};
  r.source = 0, r.oldkey = 0, r.oldcolor = 1, r.lowres = 1;
  r.start_x = 7, r.start_y = 200, r.stop_x = -7, r.stop_y = 1000, r.bsstart_x = 9, r.bsstop_x = 11;
  scan_req_t before = r;
  ASSERT_EQ(startScan(&r), 1);
  EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
  EXPECT_EQ(s->scan_req.scanmode, 6);
  EXPECT_EQ(s->scan_req.modevalid, 1);
  EXPECT_EQ(s->scan_req.start_x, 3);
  EXPECT_EQ(s->scan_req.stop_x, -3);
  EXPECT_EQ(s->scan_req.stop_y, 500);
  EXPECT_EQ(s->scan_req.bsstop_x, 5);
}

// A start that fails gives back the calibration mode it selected; a white calibration with
// no mode held gives back nothing.
TEST_F(Scan, FailedStartReleasesItsMode) {
  start();
  ready();
  status({0x40, 0x00, 0x80});  // not ready: the start gives up after 3 s
  scan_req_t r = request(0, 0);
  r.prnudsnu = 4;  // dark calibration: mode 0xB
  EXPECT_EQ(startScan(&r), 0);
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
  EXPECT_EQ(s->scb_mode, 0u);
  auto modes = framesOf(0x5B);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0][2], 0x0B);
  EXPECT_EQ(modes[1][2], 0x00);
  // White calibration: no mode held, none released, the lock not raised.
  status({0x00, 0x00, 0x80});
  scanhw::clearFrames();
  r.prnudsnu = 3;
  EXPECT_EQ(startScan(&r), 0);  // no begin command: the scanning state never comes
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
  EXPECT_TRUE(framesOf(0x5B).empty());
  EXPECT_TRUE(framesOf(0x8C).empty());
}

}  // namespace
