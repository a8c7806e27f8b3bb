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
  // A feeder job of 300-ms pages, after the board's status with the sheets is read.
  void startFeederPages() {
    status(scanhw::status());
    scan_req_t r = request(1, 0);
    r.start_y = 0, r.stop_y = 3000;
    ASSERT_EQ(startScan(&r), 1);
  }
  // Cancels what runs and waits for the board to stop.
  void cancelAndSettle() {
    whileStepping([&] { return scan_cancel(s); });
    ASSERT_TRUE(stepUntil([] { return !scanhw::scanning(); }, 5000));
    stepUntil([] { return false; }, 100);
  }
  // The board's scan is let end and the threads come to rest before the unload, which
  // otherwise waits out the exchanges it cuts off.
  void TearDown() override {
    if (scnr_global) {
      stepUntil([] { return !scanhw::scanning(); }, 5000);
      stepUntil([] { return kquiet() && !scnr_global->cmd_cur && !scnr_global->cmd_pending; }, 2000);
    }
    unload();
  }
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

// A scan shorter than one status exchange (a page at zero or 10 us a line, a calibration of
// 1 ms): the board's scanning state lasts until a status read has seen it, so the status thread
// sees the scan begin and end, the start succeeds and both records come.
TEST_F(Scan, AScanShorterThanAStatusExchangeIsSeen) {
  struct Case {
    const char* name;
    uint32_t lineUs, calibrationMs;
    int32_t prnudsnu;
    std::vector<uint32_t> records;
  };
  const Case cases[] = {
      {"a page at zero line time", 0, 100, 0, {SCNR_STAT_PAGE_COMPLETE, SCNR_STAT_SCAN_COMPLETE}},
      {"a page at 10 us a line", 10, 100, 0, {SCNR_STAT_PAGE_COMPLETE, SCNR_STAT_SCAN_COMPLETE}},
      {"a calibration scan of 1 ms", 100, 1, 1, {SCNR_STAT_SCAN_COMPLETE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hw = scanhw::Settings{};
    hw.lineUs = c.lineUs;
    hw.calibrationMs = c.calibrationMs;
    start();
    ready();
    scan_req_t r = request(0, 0);
    r.prnudsnu = c.prnudsnu;
    ASSERT_EQ(startScan(&r), 1);
    ASSERT_TRUE(stepUntil([&] { return !scanhw::scanning() && ((s->snap[0] >> 4) & 3) == 0; }, 3000));
    stepUntil([] { return false; }, 100);
    EXPECT_EQ(kinds(takeRecords()), c.records);
    TearDown();
  }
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
  EXPECT_EQ(scanhw::fpgaSpace(0x301) & 0x20, 0x20);            // the window on
  EXPECT_EQ(scanhw::peek(scanhw::Block::Fpga, 0x21) & 3, 3u);  // yhalf, xhalf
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

// The feeder with pause pacing: a pace stop after each page, a restart pace_restart_ms after
// the board stops, until the feeder is empty; then the scan completes.
TEST_F(Scan, FeederPausesAndRestartsUntilEmpty) {
  hw.feederSheets = 3, hw.pickMs = 400;
  start();
  s->pace_mode = 2, s->pace_pages = 1, s->pace_restart_ms = 20;
  ready();
  ASSERT_NO_FATAL_FAILURE(startFeederPages());
  ASSERT_TRUE(stepUntil([&] { return scanhw::feederSheets() == 0 && !scanhw::scanning(); }, 10000));
  ASSERT_TRUE(stepUntil([&] { return s->stat_posted != nullptr; }, 2000));
  stepUntil([] { return false; }, 300);
  auto recs = takeRecords();
  // The feeder empties as the last sheet is picked: page removed before its page completes.
  std::vector<uint32_t> want = {SCNR_STAT_PAGE_COMPLETE, SCNR_STAT_PAGE_COMPLETE, SCNR_STAT_PAGE_REMOVED,
                                SCNR_STAT_PAGE_COMPLETE, SCNR_STAT_SCAN_COMPLETE};
  EXPECT_EQ(kinds(recs), want);
  EXPECT_EQ(scanhw::pagesPicked(), 3u);
  EXPECT_EQ(framesOf(0x8C).size(), 3u);
  std::string h = historyText();
  size_t restarts = 0;
  for (size_t at = h.find("restarting scan"); at != std::string::npos; at = h.find("restarting scan", at + 1))
    restarts++;
  EXPECT_EQ(restarts, 2u);
  EXPECT_NE(h.find("cancel scan (auto-pacing)"), std::string::npos);
}

// A sheet that jams in the feeder: the board's error is read as a jam (not fatal) after the
// first page's end, the scan ends without the jammed page, and the clearing is read as an
// error update without the jam.
TEST_F(Scan, AJamInTheFeederIsReportedAndCleared) {
  hw.feederSheets = 3, hw.jamSheet = 2, hw.jamClearMs = 1000;
  start();
  ready();
  ASSERT_NO_FATAL_FAILURE(startFeederPages());
  ASSERT_TRUE(stepUntil([&] { return scanhw::jammedSheet() == 2 && !scanhw::scanning(); }, 5000));
  stepUntil([] { return false; }, 300);
  auto recs = takeRecords();
  ASSERT_EQ(kinds(recs), std::vector<uint32_t>({SCNR_STAT_PAGE_COMPLETE, SCNR_STAT_ERROR_UPDATE, SCNR_STAT_SCAN_COMPLETE}));
  EXPECT_EQ(recs[1].word[0], 1u) << "the jam bit alone";
  EXPECT_EQ(recs[1].word[1], 0u) << "not fatal";
  EXPECT_EQ(recs[1].word[2], 1u) << "the jam detail (none given: 1)";
  EXPECT_EQ(scanhw::feederSheets(), 1u);
  stepUntil([] { return false; }, 1000);
  recs = takeRecords();
  ASSERT_EQ(kinds(recs), std::vector<uint32_t>({SCNR_STAT_ERROR_UPDATE}));
  EXPECT_EQ(recs[0].word[0], 0u) << "cleared";
  EXPECT_NE(historyText().find("jam"), std::string::npos);
}

// Continue pacing: the pace stop comes pace_time after a page reaches the CCD, so the cancel
// window decides whether it beats the feeder's next pick; the paused job waits for the
// daemon's continue.
TEST_F(Scan, CancelWindowDecidesTheStopAndContinueRestarts) {
  struct Case {
    uint32_t window;
    uint32_t pages, pace_time;
  } cases[] = {{400, 1, 200}, {20, 2, 580}, {static_cast<uint32_t>(-200), 3, 800}};  // a negative window: later
  for (auto& c : cases) {
    hw = {};
    hw.feederSheets = 4, hw.pickMs = 300;
    start();
    s->pace_mode = 1;
    s->cancel_window_ms = c.window;
    s->modes[0].m[7] = 200, s->modes[0].m[11] = 300;  // 200 us a line, 300 lines not counted
    ready();
    status(scanhw::status());
    scan_req_t r = request(1, 0);
    r.start_y = 0, r.stop_y = 3300;  // 330 ms a page on the board
    ASSERT_EQ(startScan(&r), 1);
    EXPECT_EQ(s->pace_time, c.pace_time);
    ASSERT_TRUE(stepUntil([&] { return s->restart_pending == 1; }, 5000)) << c.window;
    EXPECT_EQ(scanhw::pagesPicked(), c.pages) << c.window;
    EXPECT_EQ(s->pace_paused, 1u);
    auto recs = takeRecords();
    EXPECT_EQ(recs.size(), c.pages) << c.window;  // page completes, no scan complete
    // The daemon continues: the restart follows pace_restart_ms later.
    unsigned long f;
    local_irq_save(f);
    s->continue_given = 1;
    s->continue_count++;
    local_irq_restore(f);
    scnr_msg_t* m = msg_alloc(s);
    m->kind = MSG_PACE_RESTART;
    ASSERT_EQ(timeq_add(s, s->pace_restart_ms, &s->blkbg_sem, &s->blkbg_msgs, m), 1);
    ASSERT_TRUE(stepUntil([&] { return scanhw::pagesPicked() > c.pages; }, 2000)) << c.window;
    EXPECT_EQ(s->pace_paused, 0u);
    EXPECT_EQ(s->restart_pending, 0u);
    TearDown();
  }
}

TEST_F(Scan, CancelWhilePausedInItsThreeOutcomes) {
  hw.feederSheets = 2;
  start();
  ready();
  s->scan_req = request(1, 0);
  s->cur_mode = 0;
  auto paused = [&](uint32_t pending) {
    unsigned long f;
    local_irq_save(f);
    s->pace_paused = 1, s->restart_pending = pending, s->pages_expected = 1;
    local_irq_restore(f);
    scanhw::clearFrames();
    takeRecords();
  };
  // Paused without a pending restart: nothing to the board, nothing posted.
  paused(0);
  EXPECT_EQ(whileStepping([&] { return scan_cancel(s); }), 1);
  stepUntil([] { return false; }, 100);
  EXPECT_TRUE(framesOf(0x8F).empty());
  EXPECT_TRUE(takeRecords().empty());
  EXPECT_EQ(s->pace_paused, 0u);
  EXPECT_EQ(s->vsync_hold, 1u);
  // Pending, no page in the feeder path (bit 19 clear): the job ends, no cancel is sent.
  status({0x01, 0x00, 0x80});
  paused(1);
  EXPECT_EQ(whileStepping([&] { return scan_cancel(s); }), 1);
  EXPECT_TRUE(framesOf(0x8F).empty());
  EXPECT_TRUE(framesOf(0x8C).empty());
  EXPECT_EQ(kinds(takeRecords()), std::vector<uint32_t>({SCNR_STAT_SCAN_COMPLETE}));
  EXPECT_EQ(s->restart_pending, 0u);
  // Pending with a page at bit 19: the saved job restarts with the VSYNCs held off and is
  // cancelled at once, which moves the page out.
  status({0x01, 0x10, 0x80});
  paused(1);
  EXPECT_EQ(whileStepping([&] { return scan_cancel(s); }), 1);
  ASSERT_EQ(framesOf(0x8C).size(), 1u);
  ASSERT_TRUE(stepUntil([] { return !framesOf(0x8F).empty(); }, 12000));
  EXPECT_EQ(framesOf(0x61).at(0)[2], 0x00);
  EXPECT_NE(historyText().find("cancel scan (from app)"), std::string::npos);
  ASSERT_TRUE(stepUntil([] { return !scanhw::scanning(); }, 3000));
}

TEST_F(Scan, StopCompletesPausesOrFlushes) {
  start();
  ready();
  enum Want { Restart,
              Pending,
              Flush,
              Complete,
              Nothing };
  struct Case {
    uint32_t kind, mode, paused, cont, flushPending, S;
    Want want;
  } cases[] = {
      {4, 2, 1, 0, 0, 1u << 19, Restart},
      {4, 1, 1, 0, 0, 1u << 19, Pending},
      {4, 1, 1, 1, 0, 1u << 10, Restart},
      {4, 2, 1, 0, 0, (1u << 19) | (1u << 7), Flush},  // an error never pauses
      {0, 2, 1, 0, 0, (1u << 10) | (1u << 15), Complete},
      {4, 0, 0, 0, 0, 1u << 19, Flush},
      {4, 0, 0, 0, 0, (1u << 19) | (1u << 21), Complete},
      {4, 0, 0, 0, 1, 0, Nothing},
  };
  for (auto& c : cases) {
    s->scanner_kind = c.kind;
    s->pace_mode = c.mode, s->pace_paused = c.paused, s->continue_given = c.cont;
    s->flush_pending = c.flushPending, s->pages_expected = 1, s->restart_pending = 0, s->page_out_seen = 0;
    takeRecords();
    uint32_t S[SNAP_WORDS] = {c.S};
    scan_stop(s, S);
    scnr_msg_t* restart = timeq_cancel(s, &s->blkbg_sem, MSG_PACE_RESTART);
    scnr_msg_t* flush = timeq_cancel(s, &s->blkbg_sem, MSG_PACE_FLUSH);
    auto recs = takeRecords();
    int i = static_cast<int>(&c - cases);
    EXPECT_EQ(restart != nullptr, c.want == Restart) << i;
    EXPECT_EQ(flush != nullptr, c.want == Flush) << i;
    EXPECT_EQ(s->restart_pending, c.want == Pending ? 1u : 0u) << i;
    EXPECT_EQ(kinds(recs), c.want == Complete ? std::vector<uint32_t>({SCNR_STAT_SCAN_COMPLETE}) : std::vector<uint32_t>())
        << i;
    EXPECT_EQ(s->flush_pending, 0u) << i;
    msg_free(s, restart);
    msg_free(s, flush);
  }
  s->scanner_kind = 4;
}

TEST_F(Scan, EmergencyStopWaitsBoundedForTheFeeder) {
  start();
  ready();
  // The feeder never reports itself stopped: the stop fails after 10 s and says so.
  EXPECT_EQ(whileStepping([&] { return scan_emergency_stop(s); }), 0);
  EXPECT_EQ(framesOf(0x97).size(), 1u);
  EXPECT_NE(historyText().find("emergency stop: the scanner did not stop in 10000mS"), std::string::npos);
  // Stopped, while paused: the job ends.
  status({0x00, 0x20, 0x80});
  s->pace_paused = 1;
  takeRecords();
  EXPECT_EQ(whileStepping([&] { return scan_emergency_stop(s); }), 1);
  EXPECT_EQ(kinds(takeRecords()), std::vector<uint32_t>({SCNR_STAT_SCAN_COMPLETE}));
  EXPECT_EQ(s->vsync_hold, 1u);
  EXPECT_EQ(s->pace_paused, 0u);
  // Only the kinds with an emergency stop.
  s->scanner_kind = 5;
  EXPECT_EQ(scan_emergency_stop(s), 0);
  s->scanner_kind = 4;
}

TEST_F(Scan, PowerSaveAfterASecondIdle) {
  start();
  ready();
  svi_set(s, 0x64, 1);
  auto deliver = [&] {
    scnr_msg_t* m = msg_alloc(s);
    m->kind = MSG_PSAVE;
    bufq_put(&s->blkbg_msgs, m);
    up(&s->blkbg_sem);
    stepUntil([] { return false; }, 20);
  };
  // 999 ms after the last command: checked again a second later.
  struct timeval now;
  do_gettimeofday(&now);
  long us = now.tv_sec * 1000000L + now.tv_usec - 999000L + 20000L;
  s->last_cmd_time = {us / 1000000L, us % 1000000L};
  deliver();
  EXPECT_TRUE(framesOf(0x83).empty());
  EXPECT_EQ(s->psave_on, 0u);
  ASSERT_TRUE(stepUntil([] { return !framesOf(0x83).empty(); }, 1100));
  EXPECT_EQ(s->psave_on, 1u);
  EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0x64) & 1, 0u);
  EXPECT_NE(historyText().find("disable VSYNCs"), std::string::npos);
  // In any other power state the check is dropped.
  status({0x10, 0x00, 0x80});
  scanhw::clearFrames();
  deliver();
  EXPECT_EQ(timeq_cancel(s, &s->blkbg_sem, MSG_PSAVE), nullptr);
  EXPECT_TRUE(framesOf(0x83).empty());
}

// The end of a scan with a power-save delay queues the idle check; a second later the scanner
// goes to power save.
TEST_F(Scan, PowerSaveFollowsTheEndOfAScan) {
  start();
  ready();
  s->psave_delay_ms = 1000;
  scan_req_t r = request(0, 0);
  ASSERT_EQ(startScan(&r), 1);
  ASSERT_TRUE(stepUntil([&] { return !scanhw::scanning(); }, 3000));
  EXPECT_TRUE(framesOf(0x83).empty());
  ASSERT_TRUE(stepUntil([] { return !framesOf(0x83).empty(); }, 2100));
  EXPECT_EQ(s->psave_on, 1u);
}

TEST_F(Scan, RestartRefusedOrFlushWithoutAPageEndsTheJob) {
  start();
  ready();
  s->scan_req = request(1, 0);
  struct Case {
    uint32_t kind;
    std::vector<uint8_t> status;
    bool cancelSent;
  } cases[] = {{MSG_PACE_RESTART, {0x81, 0x00, 0x80}, false}, {MSG_PACE_FLUSH, {0x00, 0x00, 0x80}, true}};
  for (auto& c : cases) {
    status(c.status);
    scanhw::clearFrames();
    takeRecords();
    s->pace_paused = 1, s->pages_expected = 1;
    scnr_msg_t* m = msg_alloc(s);
    m->kind = c.kind;
    bufq_put(&s->blkbg_msgs, m);
    up(&s->blkbg_sem);
    ASSERT_TRUE(stepUntil([&] { return s->stat_posted != nullptr; }, 12000)) << c.kind;
    auto recs = takeRecords();
    EXPECT_EQ(recs.back().kind, SCNR_STAT_SCAN_COMPLETE) << c.kind;
    EXPECT_EQ(s->pace_paused, 0u);
    EXPECT_TRUE(framesOf(0x8C).empty()) << c.kind;
    EXPECT_EQ(!framesOf(0x8F).empty() || c.cancelSent, c.cancelSent) << c.kind;
  }
}

// Kinds 10 and 11: a start asking for the scanning minimum-off values writes them; the stop
// puts the board's own back, except after a PRNU/DSNU scan, and tries at most three times.
TEST_F(Scan, EdgeValuesAroundCalibrationScans) {
  start();
  ready();
  s->scanner_kind = 10;
  scan_req_t r = request(0, 1);
  r.minimumoff = 1;
  ASSERT_EQ(startScan(&r), 1);
  EXPECT_EQ(minoff_active, 1u);
  auto writes = framesOf(0x62);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0][2], 14);
  EXPECT_EQ(writes[0][3], static_cast<uint8_t>(s->kind_params[41]));
  EXPECT_EQ(writes[1][2], 0);
  EXPECT_EQ(writes[2][3], static_cast<uint8_t>(s->kind_params[43]));
  ASSERT_TRUE(stepUntil([] { return !scanhw::scanning(); }, 3000));
  ASSERT_TRUE(stepUntil([] { return minoff_active == 0; }, 3000));
  EXPECT_EQ(framesOf(0x62).size(), 6u);
  EXPECT_TRUE(printk_has("FSS restore leading edge values at scan_complete"));
  // A PRNU/DSNU scan leaves them.
  uint32_t S[SNAP_WORDS] = {};
  minoff_active = 1, prnu_scan = 1;
  scanhw::clearFrames();
  scan_stop(s, S);
  EXPECT_TRUE(printk_has("FSS scan_complete for PRNUDSNU job"));
  EXPECT_TRUE(framesOf(0x62).empty());
  // A board that does not answer: three tries with a second between them, then left set.
  prnu_scan = 0;
  printk_clear();
  scanhw::fault(scanhw::Fault::NoAnswer, 1000);
  whileStepping([&] {
    scan_stop(s, S);
    return 0;
  });
  EXPECT_TRUE(printk_has("FSS restore leading edge values delay 3"));
  EXPECT_FALSE(printk_has("FSS restore leading edge values delay 4"));
  EXPECT_TRUE(printk_has("FSS restore leading edge values at scan_complete FAILED!!!"));
  EXPECT_EQ(minoff_active, 1u);
  minoff_active = 0;
  s->scanner_kind = 4;
}

// A status read put off while a page waits at the CCD is made once the hold ends.
TEST_F(Scan, StatusReadPutOffByTheHoldIsMadeWhenItEnds) {
  start();
  ready();
  unsigned long f;
  local_irq_save(f);
  s->pace_hold = 1;
  local_irq_restore(f);
  scanhw::setStatus({0x01, 0x00, 0x80});  // paper in the feeder
  scanhw::attention();
  stepUntil([] { return false; }, 200);
  EXPECT_TRUE(takeRecords().empty());
  EXPECT_EQ(s->status_hold, 1u);
  // The pace stop of continue pacing, after the daemon's continue, only ends the hold.
  s->pace_mode = 1, s->continue_given = 1;
  scnr_msg_t* m = msg_alloc(s);
  m->kind = MSG_PACE_STOP;
  bufq_put(&s->blkbg_msgs, m);
  up(&s->blkbg_sem);
  ASSERT_TRUE(stepUntil([&] { return s->stat_posted != nullptr; }, 500));
  auto recs = takeRecords();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, SCNR_STAT_PAGE_INSERTED);
  EXPECT_EQ(recs[0].word[0], 1u);
  EXPECT_TRUE(framesOf(0x8F).empty());
}

// A restart from the background thread waits for the device call in progress.
TEST_F(Scan, RestartWaitsForTheDeviceCallInProgress) {
  hw.feederSheets = 1;
  start();
  ready();
  status(scanhw::status());
  s->scan_req = request(1, 0);
  s->cur_mode = 0;
  down(&s->ioctl_sem);  // a device call holds the device
  scnr_msg_t* m = msg_alloc(s);
  m->kind = MSG_PACE_RESTART;
  bufq_put(&s->blkbg_msgs, m);
  up(&s->blkbg_sem);
  stepUntil([] { return false; }, 500);
  EXPECT_TRUE(framesOf(0x8C).empty());
  up(&s->ioctl_sem);
  ASSERT_TRUE(stepUntil([] { return !framesOf(0x8C).empty(); }, 1000));
  EXPECT_NE(historyText().find("restarting scan"), std::string::npos);
  ASSERT_TRUE(stepUntil([] { return !scanhw::scanning() && scanhw::feederSheets() == 0; }, 3000));
}

// A scanner on the other processor: the start goes as remote request 6 with its ten words, the
// cancel as request 8 only; nothing goes to a local board.
std::vector<std::pair<uint32_t, std::vector<int32_t>>> remoteCalls;
int remoteRecord(uint32_t request, void* arg) {
  std::vector<int32_t> words;
  if (request == 6)
    words.assign(static_cast<int32_t*>(arg), static_cast<int32_t*>(arg) + 10);
  remoteCalls.push_back({request, words});
  return 1;
}

TEST_F(Scan, RemoteScannerStartAndCancel) {
  start();
  ready();
  remoteCalls.clear();
  s->scnr_link = LINK_REMOTE;
  s->remote_call = remoteRecord;
  s->modes[1].m[18] = 1, s->modes[1].m[19] = 9;  // the remote's own mode number
  scan_req_t r = request(0, 1);
  r.side = 2, r.gapvalms = 40, r.setupvalue = 5, r.minimumoff = 0;
  EXPECT_EQ(whileStepping([&] { return scan_start(s, &r, 1); }), 1);
  EXPECT_EQ(whileStepping([&] { return scan_cancel(s); }), 1);
  s->scnr_link = LINK_LOCAL;
  s->remote_call = nullptr;
  ASSERT_EQ(remoteCalls.size(), 2u);
  EXPECT_EQ(remoteCalls[0].first, 6u);
  EXPECT_EQ(remoteCalls[0].second, std::vector<int32_t>({0, 1, 9, 0, 100, 2549, 1100, 40, 5, 0}));
  EXPECT_EQ(remoteCalls[1].first, 8u);
  EXPECT_EQ(s->vsync_hold, 1u);
  for (uint8_t code : {0x49, 0x4A, 0x8C, 0x8F, 0x61})
    EXPECT_TRUE(framesOf(code).empty()) << int(code);
}

// Module exit: no thread of the driver left, no timer, every block of the heap given back,
// also with pace messages still queued and the background thread never started.
TEST(ScanExit, LeavesNoThreadTimerOrAllocation) {
  for (int initialised = 0; initialised < 2; initialised++) {
    long before = kmalloc_live();
    scanhw::Settings hw;
    hw.asic = 6, hw.board = 12, hw.status = {0x00, 0x00, 0x80};
    ASSERT_EQ(load(hw), 0);
    scnr_t* s = scnr_global;
    int pids[3] = {s->work_pid, s->status_pid, s->blkbg_pid};
    if (initialised) {
      enableInterrupts();
      scanhw::attention();
      ASSERT_TRUE(stepUntil([&] { return !(s->snap[SNAP_STATUS] & 0x40); }, 2000));
      for (uint32_t kind : {MSG_PACE_RESTART, MSG_PACE_STOP, MSG_PSAVE}) {
        scnr_msg_t* m = msg_alloc(s);
        m->kind = kind;
        timeq_add(s, 5000, &s->blkbg_sem, &s->blkbg_msgs, m);
      }
      // More messages than the pool holds.
      for (int i = 0; i < MSG_BUFFERS + 5; i++) {
        scnr_msg_t* m = msg_alloc(s);
        m->kind = MSG_PACE_STOP;
        timeq_add(s, 6000 + i, &s->blkbg_sem, &s->blkbg_msgs, m);
      }
    }
    unload();
    for (int pid : pids)
      EXPECT_FALSE(kthread_running(pid)) << pid;
    EXPECT_EQ(ktimer_count(), 0u);
    EXPECT_EQ(kmalloc_live(), before) << initialised;
  }
}

}  // namespace
