// The device calls over the simulator on the held clock: the control-code entry and its
// checked copies, initialisation and versions, device values and their conversions, the
// status read, pacing, sleep, the register window, the firmware download and the sensors.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "driverKit.h"

namespace {

using namespace scandevtest;

// On kind 10 the sysgpio argument decides the power and cable check:
// PowerAndCableCheckOnceOnKindTen passes 0x30 and 0x00 in place of the default 0x20 to make it
// report.
scanhw::Settings board(uint32_t asic, uint32_t id, uint32_t strap = 0, uint32_t sysgpio = 0x20) {
  scanhw::Settings hw;
  hw.asic = asic, hw.board = id, hw.strap = strap, hw.sysgpio = sysgpio;
  return hw;
}

// The driver derives its kind number from these settings, so a test picks a kind by its board and
// not by naming it. Kind 0 also needs strap bits 20 and 21 (0x300000).
const scanhw::Settings kKind4 = board(6, 12);                           // local, SVI
const scanhw::Settings kKind0 = board(6, 17, (1u << 20) | (1u << 21));  // local, FPGA
const scanhw::Settings kKind10 = board(0xB, 0);                         // serial
const scanhw::Settings kKind5 = board(0xB, 10, 0, 0x28);                // serial

// Holds the loaded driver's state for one test. The pointer s is good from start() until unload(),
// so a test that unloads in the middle must call start() again before it touches s.
struct Device : testing::Test {
  scnr_t* s = nullptr;
  // May be called repeatedly in one test, because load() first unloads whatever is loaded. It
  // returns void since the ASSERT macros leave the function with a plain return.
  void start(const scanhw::Settings& hw = kKind4) {
    ASSERT_EQ(load(hw), 0);
    s = scnr_global;
  }
  // Runs after a failed ASSERT too, so marked ranges and a loaded driver do not leak into the next
  // test. unload() skips cleanup_module when the test has already unloaded.
  void TearDown() override {
    kuser_clear_bad();
    unload();
  }
  // The clock is held, so a driver wait would not end if this thread just blocked in the call. The
  // entry therefore runs on its own thread while this one steps the clock. limitMs bounds the
  // stepping and does not cancel the call: whileStepping still waits for the result afterwards.
  int call(unsigned long code, void* rec = nullptr, long limitMs = 120000) {
    return whileStepping([&] { return scnr_ioctl(s, static_cast<unsigned>(code), reinterpret_cast<unsigned long>(rec)); },
                         limitMs);
  }
  void initialize() { ASSERT_EQ(call(SCNRIOCTL_INITIALIZE), 0); }
  // Takes the first byte of each captured frame, in sending order. The capture grows until
  // clearFrames(), so counts include what initialisation sent unless the test clears it first.
  std::vector<uint8_t> codes() {
    std::vector<uint8_t> out;
    for (auto& f : scanhw::frames())
      out.push_back(f[0]);
    return out;
  }
  size_t count(uint8_t code) {
    auto c = codes();
    return static_cast<size_t>(std::count(c.begin(), c.end(), code));
  }
};

TEST_F(Device, UnknownCodesAndEveryRecordCopyAreChecked) {
  start();
  for (unsigned long code : {0ul, 0x11D7ul, 0x11F6ul, 0xFFFFFFFFul})
    EXPECT_EQ(call(code), -EINVAL) << std::hex << code;
  // Codes with a record in or out: a record the caller cannot hand over ends in -EFAULT.
  static uint8_t rec[12288 + 64];
  // The whole buffer is marked, so a record of any size up to the buffer's fails from its first
  // byte.
  kuser_mark_bad(rec, sizeof rec);
  for (unsigned long code : {SCNRIOCTL_SETDEBUGLEVELS, SCNRIOCTL_GETATTRIBUTES, SCNRIOCTL_GETVERSIONS,
                             SCNRIOCTL_ENTERSLEEPMODE, SCNRIOCTL_STARTSCAN, SCNRIOCTL_GETSTATUS,
                             SCNRIOCTL_GETDEVICEVALUE, SCNRIOCTL_SETDEVICEVALUE, SCNRIOCTL_DEVICECONTROL,
                             SCNRIOCTL_GETSENSORS, SCNRIOCTL_CALIBRATEADFWIDTH, SCNRIOCTL_SETPACEMODE,
                             SCNRIOCTL_SETCANCELWINDOW, SCNRIOCTL_LSBSETUP, SCNRIOCTL_PROGRAMSCB,
                             SCNRIOCTL_REMOTEPROGRAMSCB, SCNRIOCTL_WRITESCBBLOCK, SCNRIOCTL_GETHISTORY,
                             SCNRIOCTL_REMOTECONTROL, SCNRIOCTL_MEMACCESS})
    EXPECT_EQ(call(code, rec), -EFAULT) << std::hex << code;
  kuser_clear_bad();
  // The bytes a transfer points at are checked too.
  scnr_xfer_t x = {1, 1, 256, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rec))};
  // This time the transfer record itself is readable and just its 256 data bytes are bad, so
  // -EFAULT has to come from the second copy, made after the record was accepted.
  kuser_mark_bad(rec, sizeof rec);
  EXPECT_EQ(call(SCNRIOCTL_PROGRAMSCB, &x), -EFAULT);
  kuser_clear_bad();
  // Both semaphores must be back at 1 after all those early exits; an error path that kept one
  // would block the next call that needs it.
  EXPECT_EQ(sem_count(&s->ioctl_sem), 1);
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
}

TEST_F(Device, InitializeThenVersionsTwice) {
  start();
  initialize();
  scnr_versions_t v = {};
  ASSERT_EQ(call(SCNRIOCTL_GETVERSIONS, &v), 0);
  EXPECT_STREQ(v.scanner_name, "SCBSIM");
  EXPECT_EQ(v.scanner_major, 2u);
  EXPECT_EQ(v.scanner_minor, 7u);
  EXPECT_EQ(v.adf_present, 1u);
  EXPECT_EQ(v.driver_major, 0x2011u);
  EXPECT_EQ(v.driver_minor, 0x514u);
  EXPECT_EQ(count(0x80), 1u);
  EXPECT_EQ(count(0x98), 1u);
  // A second initialisation resets the board again and does not wait for ever.
  initialize();
  // No clearFrames() lies between the two runs, so the totals are cumulative: one reset from the
  // first and one from the second.
  EXPECT_EQ(count(0x80), 2u);
  EXPECT_EQ(count(0x98), 2u);
  EXPECT_EQ(s->init_busy, 0u);
}

TEST_F(Device, AFailedResetTurnsTheScanInterruptsOff) {
  start();
  // Seven unanswered frames match the seven resets counted below. The fault is then used up, which
  // lets the later initialize() succeed without clearing it.
  scanhw::fault(scanhw::Fault::NoAnswer, 7);
  EXPECT_EQ(call(SCNRIOCTL_INITIALIZE), -EINVAL);
  EXPECT_EQ(count(0x80), 7u);
  // Register 0x24 reads fully zero here, and after the successful retry at least one of the bits
  // in 0x18 is set again.
  EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0x24), 0u);
  EXPECT_EQ(s->init_busy, 0u);
  // The next one succeeds.
  initialize();
  EXPECT_NE(scanhw::peek(scanhw::Block::Svi, 0x24) & 0x18, 0u);
}

TEST_F(Device, VersionsShowTheFpga) {
  // No initialisation comes first: the FPGA version can be read from a freshly loaded driver.
  start(kKind0);
  scnr_versions_t v = {};
  ASSERT_EQ(call(SCNRIOCTL_GETVERSIONS, &v), 0);
  EXPECT_EQ(v.fpga_major, 2u);
  EXPECT_EQ(v.fpga_minor, 1u);
}

TEST_F(Device, PowerAndCableCheckOnceOnKindTen) {
  struct Case {
    uint32_t sysgpio, err_c;
  } cases[] = {{0x30, 4}, {0x00, 8}};
  for (auto& c : cases) {
    // A fresh load for each case, because the check runs once per loaded driver and the second
    // case would otherwise skip it.
    start(board(0xB, 0, 0, c.sysgpio));
    printk_clear();
    // The call returns 0 even though the check fails. The fault shows through scanner_fault, the
    // posted record and the kernel log, and no 0x80 reset is sent.
    EXPECT_EQ(call(SCNRIOCTL_INITIALIZE), 0);
    EXPECT_EQ(scanner_fault, 1u);
    EXPECT_EQ(count(0x80), 0u);
    auto recs = takeRecords();
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back().kind, SCNR_STAT_ERROR_UPDATE);
    EXPECT_TRUE(printk_has("FSS check scanner power & cable connection"));
    // The second initialisation skips the check and resets the board.
    printk_clear();
    EXPECT_EQ(call(SCNRIOCTL_INITIALIZE), 0);
    EXPECT_FALSE(printk_has("FSS check scanner power & cable connection"));
    EXPECT_EQ(count(0x80), 1u);
    unload();
  }
}

TEST_F(Device, DeviceValueConversionsSentAndWrittenBack) {
  start(kKind10);
  initialize();
  takeRecords();
  // Values are turned into a signed byte around a centre that depends on the id. For id 32 the
  // centre is 72, so 70 gives -2, sent as 254, and 80 gives 8. For id 33 it is 119 and the range
  // is scaled: 0 gives -50, sent as 206, and 200 gives 34. Id 6 goes through unchanged.
  struct Case {
    uint32_t id;
    int32_t value;
    uint8_t index, sent;
  } cases[] = {
      {32, 70, 14, 254},
      {32, 72, 14, 0},
      {32, 80, 14, 8},
      {33, 0, 0, 206},
      {33, 119, 0, 0},
      {33, 200, 0, 34},
      {34, 0, 1, 206},
      {35, 60, 15, 0},
      {36, 59, 2, 255},
      {6, 9, 4, 9},
  };
  for (auto& c : cases) {
    scnr_devval_t d = {c.id, c.value};
    ASSERT_EQ(call(SCNRIOCTL_SETDEVICEVALUE, &d), 0) << c.id << " " << c.value;
    EXPECT_EQ(scanhw::deviceValue(c.index), c.sent) << c.id << " " << c.value;
    // The caller's record gets the converted byte as an unsigned number, so a value of 70 for id
    // 32 comes back as 254 and not as 70 or -2.
    EXPECT_EQ(d.value, c.sent) << c.id << " " << c.value;
  }
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
  // Each write re-reads the six edge values: the first change of index 14 (id 0) is posted.
  scanhw::setDeviceValue(14, 77);
  scnr_devval_t d = {1, 5};
  ASSERT_EQ(call(SCNRIOCTL_SETDEVICEVALUE, &d), 0);
  auto recs = takeRecords();
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.back().kind, SCNR_STAT_VALS_ADJUSTED);
  EXPECT_EQ(recs.back().word[1], 77u);
  EXPECT_EQ(recs.back().word[2], 5u);
  scnr_devval_t g = {0, 0};
  ASSERT_EQ(call(SCNRIOCTL_GETDEVICEVALUE, &g), 0);
  EXPECT_EQ(g.value, 77);
}

// Needs no loaded driver, since the lookup gets the kind as an argument. The same id lands on
// different indexes, such as id 0 on 6 for kind 0 and on 14 for kind 4, and -1 means the kind has
// no such value.
TEST(DeviceValues, IndexPerKind) {
  struct Case {
    uint32_t kind, id;
    int index;
  } cases[] = {{0, 0, 6}, {4, 0, 14}, {2, 0, -1}, {5, 6, -1}, {10, 6, 4}, {10, 11, 9}, {5, 12, 10}, {0, 12, -1}, {0, 16, 8}, {10, 16, 16}, {5, 16, -1}, {0, 26, 13}, {4, 21, -1}, {7, 28, 20}, {10, 18, 18}, {5, 18, -1}};
  for (auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(devval_index(c.kind, c.id, &v, false), c.index) << c.kind << " " << c.id;
  }
}

TEST_F(Device, RefusedValuesAndControls) {
  start(kKind5);
  initialize();
  scnr_devval_t d = {6, 3};
  // Id 6 has no index on kind 5, so the write is refused and the caller's value stays 3. The read
  // of id 27 below differs: it returns 0 and leaves the value at 4.
  EXPECT_EQ(call(SCNRIOCTL_SETDEVICEVALUE, &d), -EINVAL);
  EXPECT_EQ(d.value, 3);
  d = {27, 4};
  EXPECT_EQ(call(SCNRIOCTL_GETDEVICEVALUE, &d), 0);
  EXPECT_EQ(d.value, 4);
  // The capture was not cleared after initialize(), so this also requires that initialisation
  // itself sent neither code.
  EXPECT_EQ(count(0x62) + count(0x64), 0u);
  // A control switched off with none on leaves the mode lock as it was.
  scnr_devctl_t c = {0, 0};
  EXPECT_EQ(call(SCNRIOCTL_DEVICECONTROL, &c), 0);
  EXPECT_EQ(call(SCNRIOCTL_DEVICECONTROL, &c), 0);
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
  c = {7, 2};
  // Switching a control on takes the mode lock and keeps it after the call returns, which is why
  // the count stays 0 until the same control is sent with value 0.
  EXPECT_EQ(call(SCNRIOCTL_DEVICECONTROL, &c), 0);
  EXPECT_EQ(s->scb_mode, 1u);
  EXPECT_EQ(sem_count(&s->mode_lock), 0);
  // A frame is code, payload length, payload and a check byte, which is 0xFF xored with the length
  // and the payload: 0xFF ^ 0x01 ^ 0x40 = 0xBE.
  EXPECT_EQ(scanhw::frames().back(), (std::vector<uint8_t>{0x5D, 1, 0x40, static_cast<uint8_t>(0xFF ^ 1 ^ 0x40)}));
  c = {7, 0};
  EXPECT_EQ(call(SCNRIOCTL_DEVICECONTROL, &c), 0);
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
}

TEST_F(Device, StatusReadOldestFirstAndKeptOnAFailedCopy) {
  start();
  scnr_status_t r = {};
  // With nothing queued the read still succeeds, and word 1 carries the driver's latest status
  // snapshot.
  ASSERT_EQ(call(SCNRIOCTL_GETSTATUS, &r), 0);
  EXPECT_EQ(r.word[0], SCNR_STAT_NO_NEW_STATUS);
  EXPECT_EQ(r.word[1], s->snap[SNAP_STATUS]);
  uint32_t a = 11, b = 22;
  stat_post_kind(s, SCNR_STAT_SIZE_ADJUSTMENT, &a, 1);
  stat_post_kind(s, SCNR_STAT_SIZE_ADJUSTMENT, &b, 1);
  // The failed copy must not use up the oldest record: the loop below still has to read 11 first
  // and then 22, and the poll result stays 0x41 until both are gone.
  kuser_mark_bad(&r, sizeof r);
  EXPECT_EQ(call(SCNRIOCTL_GETSTATUS, &r), -EFAULT);
  kuser_clear_bad();
  EXPECT_EQ(scnr_poll_ready(s), 0x41u);
  for (uint32_t want : {a, b}) {
    ASSERT_EQ(call(SCNRIOCTL_GETSTATUS, &r), 0);
    EXPECT_EQ(r.word[0], SCNR_STAT_SIZE_ADJUSTMENT);
    EXPECT_EQ(r.word[1], want);
  }
  EXPECT_EQ(scnr_poll_ready(s), 0u);
}

TEST_F(Device, PaceModeCancelWindowAndContinue) {
  start();
  // Mode 2 keeps the page count of 3, and with a zero third field the restart delay becomes 20 ms.
  // Mode 1 further down drops the count to 0 although 3 is passed again, and sets bit 0x2000 of
  // register 0x24.
  scnr_pace_t p = {2, 3, 0};
  ASSERT_EQ(call(SCNRIOCTL_SETPACEMODE, &p), 0);
  EXPECT_EQ(s->pace_pages, 3u);
  EXPECT_EQ(s->pace_restart_ms, 20u);
  EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0x24) & 0x2000, 0u);
  p = {1, 3, 50};
  ASSERT_EQ(call(SCNRIOCTL_SETPACEMODE, &p), 0);
  EXPECT_EQ(s->pace_pages, 0u);
  EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0x24) & 0x2000, 0x2000u);
  uint32_t w = 35;
  ASSERT_EQ(call(SCNRIOCTL_SETCANCELWINDOW, &w), 0);
  EXPECT_EQ(s->cancel_window_ms, 35u);
  // A flatbed job: nothing to continue.
  EXPECT_EQ(call(SCNRIOCTL_CONTINUESCAN), 0);
  EXPECT_EQ(s->continue_count, 0);
  // The state of a paused job is written straight into the driver's fields, so no real scan has to
  // run up to its pause.
  s->scan_req.source = 1;
  s->pace_hold = 1;
  s->status_hold = 1;
  s->restart_pending = 1;
  // The clock steps while a call runs: a restart far off stays queued however long they take.
  s->pace_restart_ms = 60000;
  EXPECT_EQ(call(SCNRIOCTL_CONTINUESCAN), 0);
  EXPECT_EQ(s->pace_hold, 0u);
  EXPECT_EQ(s->status_hold, 0u);
  // A second continue before the next pause is refused but still re-queues the restart.
  EXPECT_EQ(call(SCNRIOCTL_CONTINUESCAN), -EINVAL);
  EXPECT_EQ(s->continue_count, 1);
  int restarts = 0;
  // Counts the queued restart messages; entries without a message are passed over. Two continues
  // must leave one restart, so the second replaces the queued entry and does not add another.
  for (timeq_entry_t* e = s->timeq; e; e = static_cast<timeq_entry_t*>(e->next))
    restarts += e->msg && e->msg->kind == MSG_PACE_RESTART;
  EXPECT_EQ(restarts, 1);
}

TEST_F(Device, ContinueGetsTheStatusReadPutOffByAHeldPage) {
  start();
  initialize();
  takeRecords();
  s->scan_req.source = 1;
  unsigned long f;
  // Interrupts are masked around the change so that no handler runs while the hold is being set.
  local_irq_save(f);
  s->pace_hold = 1;
  local_irq_restore(f);
  // Cleared before the attention, so that the 0x91 counts below start from zero.
  scanhw::clearFrames();
  auto st = scanhw::status();
  st[0] |= 0x01;  // a page in the feeder
  scanhw::setStatus(st);
  scanhw::attention();
  // While the page is held the driver answers the attention by setting status_hold and does not
  // send the 0x91 read. Waiting for the flag shows that the attention was handled, so the zero
  // count is not just a matter of looking too early.
  ASSERT_TRUE(stepUntil([&] { return s->status_hold != 0; }, 500));
  EXPECT_EQ(count(0x91), 0u);
  ASSERT_EQ(call(SCNRIOCTL_CONTINUESCAN), 0);
  ASSERT_TRUE(stepUntil([&] { return count(0x91) == 1; }, 500));
  // The read going out does not mean its answer has been processed, so the record is taken after
  // stat_ready is set.
  ASSERT_TRUE(stepUntil([&] { return s->stat_ready != 0; }, 500));
  auto recs = takeRecords();
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.front().kind, SCNR_STAT_PAGE_INSERTED);
}

TEST_F(Device, SleepAfterIdleAndDeepSleepWake) {
  start();
  initialize();
  // A zero record just arms the timer: the delay is 500 ms and one MSG_PSAVE sits in the time
  // queue. The record with 1 further down reaches deep sleep before the call returns.
  scnr_sleep_t sl = {0};
  ASSERT_EQ(call(SCNRIOCTL_ENTERSLEEPMODE, &sl), 0);
  EXPECT_EQ(s->psave_delay_ms, 500u);
  EXPECT_EQ(s->psave_armed, 1u);
  int psaves = 0;
  for (timeq_entry_t* e = s->timeq; e; e = static_cast<timeq_entry_t*>(e->next))
    psaves += e->msg && e->msg->kind == MSG_PSAVE;
  EXPECT_EQ(psaves, 1);
  sl = {1};
  ASSERT_EQ(call(SCNRIOCTL_ENTERSLEEPMODE, &sl), 0);
  EXPECT_EQ(s->deep_sleep_done, 1u);
  // The register is compared whole, so bit 0x800 must be the sole one left set, and the bits in
  // 0x18 that initialisation turns on must be gone.
  EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0x24), 0x800u);
  EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0x98) & 0x03, 0x03u);
  scanhw::clearFrames();
  ASSERT_EQ(call(SCNRIOCTL_EXITSLEEPMODE), 0);
  EXPECT_EQ(s->deep_sleep_done, 0u);
  ASSERT_FALSE(codes().empty());
  // Waking starts with a reset, so 0x80 has to be the first frame after the capture was cleared.
  EXPECT_EQ(codes().front(), 0x80);
  EXPECT_NE(scanhw::peek(scanhw::Block::Svi, 0x24) & 0x18, 0u);
  EXPECT_NE(historyText().find("exit sleep"), std::string::npos);
}

TEST_F(Device, DeepSleepWaitsForTheCommandInFlight) {
  start();
  initialize();
  scanhw::fault(scanhw::Fault::NoAnswer, 7);
  uint8_t q[1] = {0x97};
  ASSERT_EQ(scnr_send_cmd(s, q, nullptr, 500, 6, 0, 0), 1);
  // The sleep call must start after the command has become current; otherwise it could finish
  // first and have nothing to wait for.
  ASSERT_TRUE(stepUntil([&] { return s->cmd_cur != nullptr; }, 500));
  // Looks at the future without blocking, because this thread has to go on stepping the clock for
  // the other one to finish.
  auto ready = [](auto& fut) { return fut.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
  scnr_sleep_t deep = {1};
  // Calls scnr_ioctl directly, since call() would step the clock until the sleep had finished and
  // leave no moment to look at it halfway.
  auto sl = std::async(std::launch::async,
                       [&] { return scnr_ioctl(s, SCNRIOCTL_ENTERSLEEPMODE, reinterpret_cast<unsigned long>(&deep)); });
  // A condition that does not come true turns stepUntil into a plain delay. Its loop runs from 0
  // through 1000 inclusive, so this is 101 steps of 10 ms.
  stepUntil([] { return false; }, 1000);
  EXPECT_FALSE(ready(sl));
  EXPECT_EQ(s->deep_sleep_done, 0u);
  ASSERT_TRUE(stepUntil([&] { return ready(sl); }, 8000));
  EXPECT_EQ(sl.get(), 0);
  EXPECT_EQ(s->cmd_cur, nullptr);
  EXPECT_EQ(s->deep_sleep_done, 1u);
}

// The simulated board does not report the head as parked here, so the wait runs to its bound. One
// 0x86 goes out, the call ends in -EINVAL, and the entry semaphore is given back.
TEST_F(Device, ParkWaitIsBounded) {
  start();
  initialize();
  EXPECT_EQ(call(SCNRIOCTL_PARKHEAD), -EINVAL);
  EXPECT_EQ(count(0x86), 1u);
  EXPECT_NE(historyText().find("Giving up!"), std::string::npos);
  EXPECT_EQ(sem_count(&s->ioctl_sem), 1);
}

TEST_F(Device, ACodeWaitsBehindALongOne) {
  start();
  initialize();
  auto park = std::async(std::launch::async, [&] { return scnr_ioctl(s, SCNRIOCTL_PARKHEAD, 0); });
  // Seeing the 0x86 proves that the park call is inside the entry and holds it before the status
  // call starts; without this wait the status read could get in first.
  ASSERT_TRUE(stepUntil([&] { return count(0x86) == 1; }, 1000));
  // Atomic because the status thread writes it while this thread reads it.
  std::atomic<bool> answered{false};
  scnr_status_t r = {};
  auto status = std::async(std::launch::async, [&] {
    int res = scnr_ioctl(s, SCNRIOCTL_GETSTATUS, reinterpret_cast<unsigned long>(&r));
    answered = true;
    return res;
  });
  stepUntil([] { return false; }, 2000, 50);
  EXPECT_FALSE(answered.load());
  auto ready = [](auto& fut) { return fut.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
  // The status read can finish after the park gives up, so both are awaited within the park bound
  // plus 5000 ms to spare.
  ASSERT_TRUE(stepUntil([&] { return ready(park) && ready(status); }, PARK_WAIT_MS + 5000, 50));
  EXPECT_EQ(park.get(), -EINVAL);
  EXPECT_EQ(status.get(), 0);
}

TEST_F(Device, ReinitializeFlushesTheDocumentPathUntilClear) {
  start();
  initialize();
  scanhw::setStatus({0x00, 0x10, 0x00});  // a page in the document path (status bit 19)
  scanhw::attention();
  // The driver's own snapshot must show the page before the call starts, or the call could find
  // the path clear and skip the flush.
  ASSERT_TRUE(stepUntil([&] { return (s->snap[SNAP_STATUS] >> 19) & 1; }, 500));
  auto ready = [](auto& fut) { return fut.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
  auto re = std::async(std::launch::async, [&] { return scnr_ioctl(s, SCNRIOCTL_REINITIALIZE, 0); });
  // The background thread takes each flush message and clears flush_pending again:
  // vsync_hold, set with it, stays until the next start.
  s->vsync_hold = 0;
  // vsync_hold was zeroed just above, so a nonzero value can come from this run's flush alone.
  bool flushing = stepUntil([&] { return s->vsync_hold != 0; }, 5000);
  EXPECT_TRUE(flushing);
  EXPECT_FALSE(ready(re));
  scanhw::setStatus({0x00, 0x00, 0x00});  // the path is clear
  scanhw::attention();
  // The flush waits for its power states (at most 4 s a page) before it looks again.
  bool done = stepUntil([&] { return ready(re); }, 10000, 50);
  EXPECT_TRUE(done);
  EXPECT_EQ(re.get(), 0);
  // A path that never clears ends the flush after its bound.
  scanhw::setStatus({0x00, 0x10, 0x00});
  scanhw::attention();
  ASSERT_TRUE(stepUntil([&] { return (s->snap[SNAP_STATUS] >> 19) & 1; }, 500));
  printk_clear();
  // The first run left the flag set, so it is cleared again to make the next wait notice the
  // second run's flush.
  s->vsync_hold = 0;
  auto stuck = std::async(std::launch::async, [&] { return scnr_ioctl(s, SCNRIOCTL_REINITIALIZE, 0); });
  // Fine steps through the reset's power states, then long ones through the flushes.
  EXPECT_TRUE(stepUntil([&] { return s->vsync_hold != 0; }, 5000));
  // The limit counts held-clock time, but stepUntil also gives up after a minute of real time.
  // Steps of 100 ms cut the loop to about 2500 rounds, against 25000 at the default step.
  EXPECT_TRUE(stepUntil([&] { return ready(stuck); }, 250000, 100));
  EXPECT_EQ(stuck.get(), -EINVAL);
  EXPECT_TRUE(printk_has("the document path is not clear"));
}

TEST_F(Device, RegisterWindowBounds) {
  start(kKind0);
  // Window 0 covers offsets 0 to 0xFF, and the bound applies to the offset as given, before it is
  // rounded down to the access width. A 32-bit read at 0xFF is thus accepted and lands on 0xFC,
  // while 0x100 is refused even for a byte. Negative offsets are refused too, as are windows 1 and
  // 7.
  struct Case {
    uint32_t aperture, op;
    int32_t offset;
    int result;
    uint32_t value;  // read back (ops 3 to 5), or any
  } cases[] = {
      {0, 5, 0x2F, 0, 0x21},
      {0, 3, 0xFC, 0, ~0u},
      {0, 3, 0xFF, 0, ~0u},
      {0, 4, 0xFE, 0, ~0u},
      {0, 5, 0xFF, 0, ~0u},
      {0, 5, 0x100, -EINVAL, 0},
      {0, 0, 0x100, -EINVAL, 0},
      {0, 3, -1, -EINVAL, 0},
      {0, 3, -4, -EINVAL, 0},
      {0, 5, 0x7FFFFFFF, -EINVAL, 0},
      {1, 5, 0, -EINVAL, 0},
      {1, 0, 0x10, -EINVAL, 0},
      {7, 3, 0, -EINVAL, 0},
  };
  for (auto& c : cases) {
    scnr_regaccess_t r = {c.aperture, c.op, c.offset, 0, 0, 0, 0};
    EXPECT_EQ(call(SCNRIOCTL_MEMACCESS, &r), c.result) << c.aperture << " " << c.op << " " << c.offset;
    // A value of all ones marks a case where just the result code matters, so the read-back is not
    // compared.
    if (c.result == 0 && c.value != ~0u) {
      EXPECT_EQ(c.op == 3 ? r.value32 : c.op == 4 ? r.value16
                                                  : r.value8,
                c.value)
          << c.offset;
    }
  }
  // A write lands in the window's register (byte registers: the low byte of a wider write,
  // at the offset truncated to its width).
  scnr_regaccess_t w16 = {0, 1, 0x41, 0, 0x1234, 0, 0};
  // Offset 0x41 is rounded down to 0x40 for a 16-bit write, and the byte register there keeps the
  // low byte of 0x1234, which is 0x34.
  ASSERT_EQ(call(SCNRIOCTL_MEMACCESS, &w16), 0);
  scnr_regaccess_t r8 = {0, 5, 0x40, 0, 0, 0, 0};
  ASSERT_EQ(call(SCNRIOCTL_MEMACCESS, &r8), 0);
  EXPECT_EQ(r8.value8, 0x34u);
  // Other ops clear the three values.
  scnr_regaccess_t o = {0, 6, 0, 7, 8, 9, 0};
  ASSERT_EQ(call(SCNRIOCTL_MEMACCESS, &o), 0);
  EXPECT_EQ(o.value32 + o.value16 + o.value8, 0u);
  unload();
  // Without the FPGA the first window is not there either.
  start(kKind4);
  scnr_regaccess_t r = {0, 5, 0, 0, 0, 0, 0};
  EXPECT_EQ(call(SCNRIOCTL_MEMACCESS, &r), -EINVAL);
}

// Builds a pattern in which neighbouring 256-byte blocks differ. The i * 7 term alone repeats
// after 256 bytes; adding i >> 8 shifts the next block by one. With seed 1, byte 0 is 1 and byte
// 256 is 1 + 1792 + 1, cut to 2, so blocks swapped within a piece show up.
std::vector<uint8_t> image(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

TEST_F(Device, ChunkedDownloadCapturedByteForByte) {
  struct Case {
    scanhw::Settings hw;
    uint8_t begin;
    uint32_t modeReleases;  // 0x5B 0 at the end
  } cases[] = {{kKind4, 0xA7, 1}, {kKind10, 0xA7, 0}, {kKind5, 0x67, 1}};
  for (auto& c : cases) {
    start(c.hw);
    initialize();
    scanhw::clearFrames();
    std::vector<std::vector<uint8_t>> pieces = {image(2048, 1), image(2048, 2), image(100, 3)};
    std::vector<uint8_t> want;
    for (size_t i = 0; i < pieces.size(); i++) {
      // The record holds the data address in 32 bits, so the buffer must lie in the low 4 GiB of
      // the address space.
      scnr_xfer_t x = {i == 0, i + 1 == pieces.size(), static_cast<int32_t>(pieces[i].size()),
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pieces[i].data()))};
      ASSERT_EQ(call(SCNRIOCTL_PROGRAMSCB, &x), 0) << i;
      want.insert(want.end(), pieces[i].begin(), pieces[i].end());
      // The expected image is padded with zeros to whole 256-byte blocks after each piece. The
      // 2048-byte pieces need none, while the last takes the total from 4196 to 4352 bytes, which
      // makes 34 frames of 128 bytes.
      want.resize((want.size() + 255) / 256 * 256, 0);
      // Mode 6 stays selected between pieces, so a download spans several calls and gives the mode
      // up with the piece marked last.
      EXPECT_EQ(s->scb_mode, i + 1 == pieces.size() ? 0u : 6u);
    }
    EXPECT_EQ(scanhw::downloadImage(), want);
    EXPECT_EQ(scanhw::downloadEnds(), 1);
    EXPECT_EQ(count(c.begin), 1u);
    EXPECT_EQ(count(0x76), want.size() / 128);
    uint32_t releases = 0;
    for (auto& f : scanhw::frames())
      releases += f[0] == 0x5B && f[2] == 0;
    EXPECT_EQ(releases, c.modeReleases);
    EXPECT_EQ(sem_count(&s->mode_lock), 1);
    // The next mode is selected afresh.
    uint32_t w = 0;
    // Reading the sensors needs the board's mode again, so it shows that the download left the
    // lock usable.
    ASSERT_EQ(call(SCNRIOCTL_GETSENSORS, &w), 0);
    EXPECT_EQ(sem_count(&s->mode_lock), 1);
    unload();
  }
}

TEST_F(Device, DownloadFailuresGiveTheModeBack) {
  start();
  initialize();
  auto data = image(300, 9);
  scnr_xfer_t x = {1, 1, 300, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data.data()))};
  // Makes the board's verify answer a failure, so the error comes after the data has been sent and
  // the mode is already held.
  scanhw::setVerify(1);
  EXPECT_EQ(call(SCNRIOCTL_PROGRAMSCB, &x), -EINVAL);
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
  EXPECT_EQ(s->scb_mode, 0u);
  // The two lengths just outside the accepted range. The buffer holds 300 bytes, so the refusal
  // has to come before any copy of the stated length.
  for (int32_t len : {-1, XFER_MAX_BYTES + 1}) {
    x.length = len;
    EXPECT_EQ(call(SCNRIOCTL_PROGRAMSCB, &x), -EINVAL) << len;
  }
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
  unload();
  // A kind that takes no download sends nothing.
  start(kKind0);
  scanhw::clearFrames();
  x.length = 300;
  // Success with no frames: a caller on this kind cannot tell from the result that nothing was
  // programmed.
  EXPECT_EQ(call(SCNRIOCTL_PROGRAMSCB, &x), 0);
  EXPECT_TRUE(scanhw::frames().empty());
}

// The word goes in and out, and bits 16 to 23 of the caller's value survive in both cases. On kind
// 4, sensors 0x0102 become bits 6 and 24, giving 0x01AB0040. On kind 0 the low 16 bits are the
// sensor value and the top byte is cleared, giving 0x00FFBEEF.
TEST_F(Device, SensorWordPerKind) {
  struct Case {
    scanhw::Settings hw;
    uint32_t sensors, given, word;
  } cases[] = {
      {kKind4, 0x0102, 0x00AB0000, 0x00AB0000 | (1u << 6) | (1u << 24)},
      {kKind0, 0xBEEF, 0xFFFFFFFF, 0x00FFBEEF},
  };
  for (auto& c : cases) {
    start(c.hw);
    initialize();
    scanhw::setSensors(c.sensors);
    uint32_t w = c.given;
    ASSERT_EQ(call(SCNRIOCTL_GETSENSORS, &w), 0);
    EXPECT_EQ(w, c.word);
    EXPECT_EQ(sem_count(&s->mode_lock), 1);
    unload();
  }
}

TEST_F(Device, AttributesHeaderAndModes) {
  start(kKind0);
  static scnr_attributes_t a;
  ASSERT_EQ(call(SCNRIOCTL_GETATTRIBUTES, &a), 0);
  // The header is no straight copy of kind_params: the first two entries are swapped, and header
  // 72 comes from parameter 75.
  EXPECT_EQ(a.header[0], static_cast<uint32_t>(s->kind_params[1]));
  EXPECT_EQ(a.header[1], static_cast<uint32_t>(s->kind_params[0]));
  EXPECT_EQ(a.header[20], 1u);
  EXPECT_EQ(a.header[22], 0u);
  EXPECT_EQ(a.header[23], 1u);
  EXPECT_EQ(a.header[72], static_cast<uint32_t>(s->kind_params[75]));
  EXPECT_EQ(a.modes[0].valid, static_cast<uint32_t>(s->modes[0].m[0]));
  EXPECT_EQ(a.modes[0].xdpi, static_cast<uint32_t>(s->modes[0].m[5]));
  EXPECT_EQ(a.modes[31].valid, 0u);
}

TEST_F(Device, BoardCommandsOfTheSimpleCodes) {
  start(kKind5);
  initialize();
  scanhw::clearFrames();
  struct Case {
    uint32_t position;
    uint8_t payload;
  } cal[] = {{0, 1}, {1, 0}, {5, 0}};
  for (auto& c : cal) {
    scnr_adfcal_t a = {c.position};
    ASSERT_EQ(call(SCNRIOCTL_CALIBRATEADFWIDTH, &a), 0);
    auto f = scanhw::frames();
    ASSERT_GE(f.size(), 3u);
    // The capture grows from case to case, so the frames are counted from the end: select mode 7,
    // the 0x6B command, then the 0x5B that gives the mode back.
    EXPECT_EQ(f[f.size() - 3], (std::vector<uint8_t>{0x5B, 1, 7, static_cast<uint8_t>(0xFF ^ 1 ^ 7)}));
    EXPECT_EQ(f[f.size() - 2][0], 0x6B);
    EXPECT_EQ(f[f.size() - 2][2], c.payload) << c.position;
    EXPECT_EQ(f.back()[0], 0x5B);
  }
  // A block write of 300 bytes: two rounds of two zero-padded frames, then the verify.
  scanhw::clearFrames();
  auto data = std::vector<uint8_t>(300, 0x11);
  scnr_xfer_t x = {1, 1, 300, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data.data()))};
  ASSERT_EQ(call(SCNRIOCTL_WRITESCBBLOCK, &x), 0);
  // 300 bytes round up to 512, which is four frames of 128. Frame three holds the last 44 data
  // bytes, and frame four is padding alone.
  EXPECT_EQ(count(0x76), 4u);
  auto f = scanhw::frames();
  EXPECT_EQ(f[1], (std::vector<uint8_t>{0x67, 1, 2, static_cast<uint8_t>(0xFF ^ 1 ^ 2)}));
  std::vector<uint8_t> last;
  for (auto& fr : f)
    if (fr[0] == 0x76)
      last = fr;
  // Drops the code and length in front and the check byte behind. The data is 0x11 throughout, so
  // zeros in the payload can be nothing but padding.
  EXPECT_EQ(std::vector<uint8_t>(last.begin() + 2, last.end() - 1), std::vector<uint8_t>(128, 0));
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
  // A last piece without its first gives back no lock it does not hold.
  x.first = 0;
  EXPECT_EQ(call(SCNRIOCTL_WRITESCBBLOCK, &x), 0);
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
  // The history ends with more 0 and a success.
  hist_text_t h = {};
  int pieces = 0;
  // The counter rises just for pieces that have more after them, so a final value above 1 means at
  // least three reads. The bound of 100 stops a history that does not end, and the check of h.more
  // then fails.
  do {
    ASSERT_EQ(call(SCNRIOCTL_GETHISTORY, &h), 0);
  } while (h.more && ++pieces < 100);
  EXPECT_EQ(h.more, 0u);
  EXPECT_GT(pieces, 1);
}

TEST_F(Device, CodesRefusedOnOtherKinds) {
  start(kKind0);
  initialize();
  scanhw::clearFrames();
  // The two refusals differ: REINITIALIZE ends in -EINVAL on kind 0, while the block write below
  // returns 0 and sends nothing.
  EXPECT_EQ(call(SCNRIOCTL_REINITIALIZE), -EINVAL);
  auto data = std::vector<uint8_t>(300, 0x11);
  scnr_xfer_t x = {1, 1, 300, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data.data()))};
  EXPECT_EQ(call(SCNRIOCTL_WRITESCBBLOCK, &x), 0);
  EXPECT_TRUE(scanhw::frames().empty());
  // The FPGA tables go through the port: six tables on kind 0.
  static scnr_fpgatables_t t;
  // Each entry encodes its table and its index, so a byte in the trace can be tied to its place.
  // Table 5, entry 1023 is 0x5000 + 0x3FF = 0x53FF, hence the 0x53 looked for below.
  for (int n = 0; n < 6; n++)
    for (int i = 0; i < 1024; i++)
      t.table[n][i] = static_cast<uint16_t>(n * 0x1000 + i);
  scanhw::clearTrace();
  ASSERT_EQ(call(SCNRIOCTL_LOADFPGATABLES, &t), 0);
  std::string trace = scanhw::traceText();
  EXPECT_NE(trace.find("PORT 0x12800 = 0x00"), std::string::npos) << trace.substr(0, 400);
  EXPECT_NE(trace.find("PORT 0x12800 = 0x53"), std::string::npos);  // table 5, entry 1023 high byte
  unload();
  start(kKind4);
  initialize();
  EXPECT_EQ(call(SCNRIOCTL_FLASHANALOGBOARD), -EINVAL);
  ASSERT_EQ(call(SCNRIOCTL_REINITIALIZE), 0);
}

TEST_F(Device, NodeServesTwoFilesAndReleaseLeavesPowerSave) {
  struct Case {
    scanhw::Settings hw;
    uint32_t delayAfter;                          // psave_delay_ms after the release
  } cases[] = {{kKind4, 0}, {board(6, 5), 500}};  // kind 7 keeps its delay
  for (auto& c : cases) {
    start(c.hw);
    ASSERT_EQ(kdev_mknod("/tmp/scanner-device-test", s->chr_major), 0);
    int a = open("/tmp/scanner-device-test", O_RDWR);
    // The second open must succeed while the first file is still open.
    int b = open("/tmp/scanner-device-test", O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    char byte = 0;
    EXPECT_EQ(read(a, &byte, 1), -1);
    EXPECT_EQ(write(a, &byte, 1), -1);
    scnr_status_t r = {};
    // Goes through the device node with no clock stepping, so the test keeps to codes that return
    // without a timed wait. A refused code shows here as -1 with errno set, where scnr_ioctl
    // returns -EINVAL itself.
    EXPECT_EQ(ioctl(b, SCNRIOCTL_GETSTATUS, &r), 0);
    EXPECT_EQ(r.word[0], SCNR_STAT_NO_NEW_STATUS);
    EXPECT_EQ(ioctl(b, 0x11F6, &r), -1);
    EXPECT_EQ(errno, EINVAL);
    // Power save is armed by hand, so the release has something to undo.
    s->psave_delay_ms = 500;
    s->psave_armed = 1;
    // Closing one file is enough to disarm power save, even though the other is still open. Kind 4
    // also resets the delay to 0.
    close(a);
    EXPECT_EQ(s->psave_delay_ms, c.delayAfter);
    EXPECT_EQ(s->psave_armed, 0u);
    close(b);
    kdev_unlink("/tmp/scanner-device-test");
    unload();
  }
}

}  // namespace
