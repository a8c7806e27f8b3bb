// The command engine over the simulator on the held clock: valid answers, the gating table,
// retransmission on faults and time-outs, urgent ordering, the time queue, the SCB mode, the
// gap between commands and the serial link.
#include <gtest/gtest.h>
#include <string.h>

#include "driverKit.h"

namespace {

using scanhw::Fault;
using namespace scandevtest;

scanhw::Settings sviBoard() {
  scanhw::Settings hw;
  hw.asic = 6;
  hw.board = 12;  // kind 4, local, through the SVI block
  return hw;
}

// There is no SetUp, so a test that needs the driver calls start() itself and s stays null until
// then. TearDown unloads after every test, including one that already unloaded in its own body.
struct Engine : testing::Test {
  scnr_t* s = nullptr;
  // An ASSERT that fails in here returns from start() only, and the calling test runs on.
  void start(const scanhw::Settings& hw = sviBoard()) {
    ASSERT_EQ(load(hw), 0);
    s = scnr_global;
    enableInterrupts();
    // Let the status thread's first read of an attention-free board settle.
    stepUntil([] { return false; }, 20);
    // Cleared last, so that frame counts and index 0 in the tests refer to the test's own commands
    // and not to traffic from loading.
    scanhw::clearFrames();
  }
  void TearDown() override { unload(); }
  // The call blocks until the command ends, so whileStepping has to move the held clock meanwhile.
  // `attempts` counts resends after the first transmission: 6 allows seven frames. The last two
  // arguments ask to wait for the answer and not to be urgent.
  int send(const std::vector<uint8_t>& frame, uint8_t* rsp = nullptr, int attempts = 6, int timeout = 500) {
    return whileStepping([&] { return scnr_send_cmd(s, frame.data(), rsp, timeout, attempts, 1, 0); });
  }
  void setPower(uint32_t ps) {
    unsigned long f;
    local_irq_save(f);
    // The mask 0x70 clears bit 6 along with the two state bits, so state 3 leaves 0x30 there. Only
    // the driver's snapshot changes; the simulated board is not told.
    s->snap[SNAP_STATUS] = (s->snap[SNAP_STATUS] & ~0x70u) | (ps << 4);
    local_irq_restore(f);
  }
};

TEST(ResponseCheck, SingleAndMultiByteFrames) {
  // A single-byte answer needs an odd number of set bits: 0xC1 has three, 0xC0 two. In a longer
  // one the checksum is 0xFF XOR the count XOR the data, here 0xFF ^ 0x01 ^ 0x07 = 0xF9. The 0x3F
  // and zero-count rows carry a correct checksum, so they must be refused for their first byte and
  // their count. A count of 0x0A would need 1 + 1 + 10 + 1 = 13 bytes.
  struct Case {
    std::vector<uint8_t> cmd, rsp;
    int check;
  } cases[] = {
      {{0x80}, {0xC1}, RSP_OK},
      {{0x80}, {0xC0}, RSP_BAD},  // parity
      {{0x85}, {0xC4}, RSP_OK},
      {{0x85}, {0xC1}, RSP_BAD},  // bits 1 to 5 differ
      {{0x80}, {0x81}, RSP_BAD},  // bit 6 clear
      {{0x91}, {0xFF}, RSP_NAK},
      {{0x91}, {0x51, 0x01, 0x07, 0xFF ^ 0x01 ^ 0x07}, RSP_OK},
      {{0x91}, {0x51, 0x01, 0x07, 0x00}, RSP_CHECKSUM},
      {{0x91}, {0x3F, 0x01, 0x07, 0xF9}, RSP_BAD},
      {{0x91}, {0x51, 0x00, 0xFF}, RSP_BAD},
      {{0x91}, {0x51, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RSP_BAD},  // longer than 12 bytes
  };
  for (auto& c : cases) {
    uint8_t rsp[12] = {};
    // The copy has no bound of its own: a row's answer may be at most 12 bytes, which the last row
    // uses up exactly.
    memcpy(rsp, c.rsp.data(), c.rsp.size());
    EXPECT_EQ(rsp_check_frame(c.cmd.data(), rsp), c.check) << std::hex << int(c.cmd[0]) << " " << int(rsp[0]);
  }
}

TEST(Gating, PowerStatesAndBitSix) {
  // `st` is indexed by power state and holds the verdict with bit 6 clear. `tmo01` is the wait
  // expected in states 0 and 1; in states 2 and 3 it is 10000 for every code.
  struct Case {
    uint32_t code;
    bool st[4];
    bool waitsOnBit6;
    long tmo01;
  } cases[] = {
      {0x80, {1, 1, 1, 1}, false, 0},
      {0x91, {1, 1, 1, 1}, false, 0},
      {0x97, {1, 1, 1, 1}, false, 0},
      {0x98, {1, 1, 0, 1}, false, 1000},
      {0x73, {1, 1, 1, 0}, false, 1000},
      {0x85, {0, 0, 0, 1}, false, 1000},
      {0x8F, {0, 1, 0, 0}, false, 0},
      {0x8C, {1, 0, 0, 0}, true, 1000},
      {0xB0, {1, 0, 0, 0}, true, 1000},
      {0x49, {1, 0, 0, 0}, false, 1000},
      {0x83, {1, 0, 0, 0}, false, 1000},
  };
  for (auto& c : cases) {
    for (uint32_t ps = 0; ps < 4; ps++) {
      // -1 is none of the expected values, so a call that leaves the wait unwritten shows up, for
      // admitted codes too.
      long tmo = -1;
      EXPECT_EQ(cmd_admitted(c.code, ps << 4, &tmo), c.st[ps]) << std::hex << c.code << " ps " << ps;
      EXPECT_EQ(tmo, ps >= 2 ? 10000 : c.tmo01);
      // 0x8C in state 0 is admitted with status 0x00 and held back with 0x40, while 0x49 passes
      // with both. The wait pointer may be null.
      bool withBit6 = cmd_admitted(c.code, (ps << 4) | 0x40, nullptr);
      EXPECT_EQ(withBit6, c.st[ps] && !c.waitsOnBit6);
    }
  }
}

TEST_F(Engine, ValidAnswersToResetAndWake) {
  start();
  uint8_t rsp[12] = {};
  ASSERT_EQ(send({0x80}, rsp), 1);
  EXPECT_EQ(rsp[0], 0xC1);
  // The board steps through power state 2 to 0, each step read with 0x91.
  ASSERT_TRUE(stepUntil([] { return scanhw::frames().size() >= 3; }, 1000));
  // A frame is recorded before its answer is in, so the last status read gets time to reach the
  // snapshot checked below.
  stepUntil([] { return false; }, 100);
  auto frames = scanhw::frames();
  EXPECT_EQ(frames[0], std::vector<uint8_t>({0x80}));
  EXPECT_EQ(frames[1], std::vector<uint8_t>({0x91}));
  EXPECT_EQ((s->snap[SNAP_STATUS] >> 4) & 3, 0u);
  // By the gating table 0x85 is admitted in state 3 alone.
  setPower(3);
  ASSERT_EQ(send({0x85}, rsp), 1);
  EXPECT_EQ(rsp[0], 0xC4);
  EXPECT_EQ(scanhw::frames().back(), std::vector<uint8_t>({0x85}));
}

TEST_F(Engine, ChecksumIsTheEnginesAndTheFrameGoesOutWhole) {
  start();
  uint8_t rsp[12] = {};
  // The caller leaves a byte for the checksum after the counted data, and the engine fills it:
  // 0xFF ^ 3 ^ 1 ^ 2 ^ 3 = 0xFC.
  ASSERT_EQ(send({0x49, 0x03, 0x01, 0x02, 0x03, 0x00}, rsp), 1);
  EXPECT_EQ(scanhw::frames().back(), std::vector<uint8_t>({0x49, 0x03, 0x01, 0x02, 0x03, 0xFF ^ 0x03 ^ 0x01 ^ 0x02 ^ 0x03}));
  EXPECT_EQ(rsp[0], 0xC8);
}

TEST_F(Engine, SevenTransmissionsThenTheCommandFails) {
  start();
  // Seven faults cover the first transmission and all six resends, so no attempt gets an answer.
  scanhw::fault(Fault::NoAnswer, 7);
  EXPECT_EQ(send({0x97}), 0);
  EXPECT_EQ(scanhw::frames().size(), 7u);
  EXPECT_TRUE(printk_has("SCNR: Command timeout (0x97).  Resending!"));
  std::string h = historyText();
  EXPECT_NE(h.find("max retries for command 0x97.  Giving up!\n"), std::string::npos);
  EXPECT_NE(h.find("resending command 0x97\n"), std::string::npos);
  ASSERT_TRUE(stepUntil([&] { return s->stat_posted != nullptr; }, 100));
  auto recs = takeRecords();
  // One record for the whole command, not one for each lost transmission.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, SCNR_STAT_ERROR_UPDATE);
  EXPECT_TRUE(recs[0].word[0] & (1u << 5));  // comm
  EXPECT_EQ(recs[0].word[1], 1u);            // fatal
  EXPECT_EQ(recs[0].word[3] & 0xFF, 0x97u);  // which command
}

TEST_F(Engine, FaultyAnswersAreResentOnce) {
  // Each pass loads afresh, so the count of two frames is the faulty exchange plus its single
  // resend.
  for (Fault f : {Fault::Nak, Fault::BadChecksum, Fault::LeadingZero}) {
    start();
    scanhw::fault(f);
    uint8_t rsp[12] = {};
    EXPECT_EQ(send({0x91}, rsp), 1);
    EXPECT_EQ(scanhw::frames().size(), 2u) << static_cast<int>(f);
    EXPECT_EQ(rsp[0], 0x51);
    unload();
  }
}

TEST_F(Engine, NakOnTheLastAttemptFailsWithoutFatal) {
  start();
  scanhw::fault(Fault::Nak, 2);
  // One resend allowed, so the two planted NAKs use up both transmissions.
  EXPECT_EQ(send({0x97}, nullptr, 1), 0);
  EXPECT_EQ(scanhw::frames().size(), 2u);
  ASSERT_TRUE(stepUntil([&] { return s->stat_posted != nullptr; }, 100));
  auto recs = takeRecords();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0].word[0] & (1u << 5));
  // Unlike a board that stays silent, one that answers NAK to the end is not reported as fatal;
  // bits 16 to 23 of word 3 give the check result instead.
  EXPECT_EQ(recs[0].word[1], 0u);
  EXPECT_EQ((recs[0].word[3] >> 16) & 0xFF, static_cast<uint32_t>(RSP_NAK));
}

TEST_F(Engine, UrgentCommandsOvertakeQueuedOnesNotTheOneInFlight) {
  auto hw = sviBoard();
  // The slow answer keeps 0x97 in flight while the other three are queued behind it.
  hw.latencyMs = 100;
  start(hw);
  uint8_t first[1] = {0x97}, a[1] = {0x94}, b[1] = {0x92}, u[1] = {0x91};
  // Without waiting, the result 1 says only that the command was accepted, not that it was
  // answered.
  ASSERT_EQ(scnr_send_cmd(s, first, nullptr, 500, 6, 0, 0), 1);
  ASSERT_TRUE(stepUntil([&] { return scanhw::frames().size() == 1; }, 50));
  ASSERT_EQ(scnr_send_cmd(s, a, nullptr, 500, 6, 0, 0), 1);
  ASSERT_EQ(scnr_send_cmd(s, b, nullptr, 500, 6, 0, 0), 1);
  ASSERT_EQ(scnr_send_cmd(s, u, nullptr, 500, 6, 0, 1), 1);
  ASSERT_TRUE(stepUntil([&] { return scanhw::frames().size() == 4; }, 2000));
  auto f = scanhw::frames();
  EXPECT_EQ(f[0][0], 0x97);
  EXPECT_EQ(f[1][0], 0x91);
  EXPECT_EQ(f[2][0], 0x94);
  EXPECT_EQ(f[3][0], 0x92);
  // Nobody waits for these four commands, so the engine itself has to return their buffers.
  ASSERT_TRUE(stepUntil([&] { return sem_count(&s->cmd_free_sem) == CMD_BUFFERS; }, 2000));
}

TEST_F(Engine, TimeQueueOrderExpiryAndClamp) {
  start();
  void* list = nullptr;
  scnr_msg_t* m[3];
  for (int i = 0; i < 3; i++) {
    m[i] = msg_alloc(s);
    m[i]->kind = 40 + static_cast<uint32_t>(i);
  }
  semaphore sem;
  sema_init(&sem, 0);
  unsigned long t0 = jiffies;
  ASSERT_EQ(timeq_add(s, 100, &sem, &list, m[0]), 1);
  ASSERT_EQ(timeq_add(s, 50, &sem, &list, m[1]), 1);
  ASSERT_EQ(timeq_add(s, 100, &sem, &list, m[2]), 1);
  std::vector<std::pair<uint32_t, unsigned long>> seen;
  // Twenty steps of one 10 ms tick, emptying the list after each, so the recorded time is that of
  // the delivery.
  for (int step = 0; step < 20; step++) {
    kclock_step(10);
    while (scnr_msg_t* x = static_cast<scnr_msg_t*>(bufq_get(&list)))
      seen.push_back({x->kind, (jiffies - t0) * 10});
  }
  ASSERT_EQ(seen.size(), 3u);
  // Delivery goes by due time, not by the order of adding: the second message added comes first.
  EXPECT_EQ(seen[0], std::make_pair(41u, 50ul));
  EXPECT_EQ(seen[1], std::make_pair(40u, 100ul));
  EXPECT_EQ(seen[2], std::make_pair(42u, 110ul));  // 1 ms after, within one tick
  // The semaphore is raised once per message; taking a message off the list does not lower it.
  EXPECT_EQ(sem_count(&sem), 3);

  // Cancelling the head hands its time to the follower.
  ASSERT_EQ(timeq_add(s, 30, &sem, &list, m[0]), 1);
  ASSERT_EQ(timeq_add(s, 60, &sem, &list, m[1]), 1);
  kclock_step(10);
  EXPECT_EQ(timeq_cancel(s, &sem, 40), m[0]);
  t0 = jiffies;
  stepUntil([&] { return list != nullptr; }, 100);
  // 60 ms less the 10 already passed: the follower keeps its own due time. Dropping the head's
  // remaining 20 ms would have delivered it after 30.
  EXPECT_EQ((jiffies - t0) * 10, 50ul);
  bufq_get(&list);

  printk_clear();
  ASSERT_EQ(timeq_add(s, 25000, &sem, &list, m[2]), 1);
  EXPECT_TRUE(printk_has("SCNR: Error:  Overriding delay from 2500 to 2000"));
  t0 = jiffies;
  kclock_step(19990);
  // The message prints ticks of 10 ms: 25000 ms is 2500, cut to 2000, so nothing may arrive before
  // 20000 ms.
  EXPECT_EQ(list, nullptr);
  kclock_step(10);
  EXPECT_EQ(list, m[2]);
  EXPECT_EQ((jiffies - t0) * 10, 20000ul);
  bufq_get(&list);
  for (auto* x : m)
    msg_free(s, x);
}

TEST_F(Engine, CancellingAnOverdueHeadLeavesItsFollowerDueAtOnce) {
  start();
  void* list = nullptr;
  scnr_msg_t* a = msg_alloc(s);
  scnr_msg_t* b = msg_alloc(s);
  a->kind = 40, b->kind = 41;
  semaphore sem;
  sema_init(&sem, 0);
  ASSERT_EQ(timeq_add(s, 100, &sem, &list, a), 1);
  ASSERT_EQ(timeq_add(s, 200, &sem, &list, b), 1);
  unsigned long f;
  local_irq_save(f);
  s->timeq->ref_time.tv_sec -= 1;  // the head's timer ran a second late
  local_irq_restore(f);
  // By the shifted reference about 1000 ms have passed, far beyond b's 200, so what is left for b
  // is negative. It must count as due now and not turn into a long wait.
  EXPECT_EQ(timeq_cancel(s, &sem, 40), a);
  kclock_step(10);
  EXPECT_EQ(list, b);
  bufq_get(&list);
  msg_free(s, a);
  msg_free(s, b);
}

TEST_F(Engine, AWaitForACommandThatNeverStartsIsBounded) {
  start();
  unsigned long f;
  local_irq_save(f);
  s->deep_sleep_req = 1;  // the work thread starts no command
  local_irq_restore(f);
  printk_clear();
  EXPECT_EQ(send({0x97}, nullptr, 0, 100), 0);
  EXPECT_TRUE(printk_has("SCNR: Command 0x97 not finished in 2720 ms"));
  // The abandoned command must leave the queue and return its buffer; left there, it would go out
  // once deep sleep ends.
  EXPECT_EQ(s->cmd_pending, nullptr);
  EXPECT_EQ(sem_count(&s->cmd_free_sem), CMD_BUFFERS);
  EXPECT_TRUE(scanhw::frames().empty());
  local_irq_save(f);
  s->deep_sleep_req = 0;
  local_irq_restore(f);
  EXPECT_EQ(send({0x97}), 1);
}

TEST_F(Engine, AttentionDuringDeepSleepWaitsForItsEnd) {
  start();
  unsigned long f;
  local_irq_save(f);
  s->deep_sleep_req = 1;
  local_irq_restore(f);
  scanhw::attention();
  stepUntil([] { return false; }, 200);
  EXPECT_TRUE(scanhw::frames().empty());
  EXPECT_EQ(s->attn, 1u);
  EXPECT_GE(sem_count(&s->deep_sleep_sem), 1);
  local_irq_save(f);
  s->deep_sleep_req = 0;
  local_irq_restore(f);
  // Clearing the flag wakes nobody. Raising the work semaphore makes the work thread look again
  // and find the attention still noted in `attn`.
  up(&s->work_sem);
  ASSERT_TRUE(stepUntil([] { return !scanhw::frames().empty(); }, 200));
  EXPECT_EQ(scanhw::frames()[0], std::vector<uint8_t>({0x91}));
}

TEST_F(Engine, PowerStateGatesAndTimesOut) {
  start();
  setPower(3);
  printk_clear();
  uint8_t rsp[12];
  // 0x49 is admitted in state 0 only, so this call sits out its wait on the held clock and fails
  // without sending a frame.
  EXPECT_EQ(send({0x49, 0x01, 0x00, 0x00}, rsp), 0);
  EXPECT_TRUE(scanhw::frames().empty());
  EXPECT_TRUE(printk_has("not admitted in power state 3"));
  // With this set, the same command goes out although the state is still 3. It is a global and not
  // part of the driver's record, so the test puts it back itself.
  minoff_active = 1;
  EXPECT_EQ(send({0x49, 0x01, 0x00, 0x00}, rsp), 1);
  minoff_active = 0;
  EXPECT_TRUE(printk_has("FSS ignore VALID_COND for cmd 49"));
}

TEST_F(Engine, PowerWaiterWakesWhenTheStatusChangesIt) {
  start();
  setPower(2);
  // The send blocks in its own thread because this one has to step the clock and change the
  // board's status.
  auto fut = std::async(std::launch::async, [&] {
    uint8_t f[4] = {0x49, 0x01, 0x05, 0};
    return scnr_send_cmd(s, f, nullptr, 500, 6, 1, 0);
  });
  // The state may change only once the sender is queued as a waiter; earlier, the command could be
  // admitted without having waited at all.
  ASSERT_TRUE(stepUntil([&] { return s->power_waiters != nullptr; }, 1000));
  kclock_step(100);
  EXPECT_TRUE(scanhw::frames().empty());
  // The status report of power state 0 lets it go.
  scanhw::setStatus({0x00, 0x00, 0x00});
  // The new status reaches the driver only when it reads the board, and the attention makes it do
  // so.
  scanhw::attention();
  ASSERT_TRUE(stepUntil([&] { return fut.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 3000));
  EXPECT_EQ(fut.get(), 1);
  EXPECT_EQ(scanhw::frames().back()[0], 0x49);
}

TEST_F(Engine, ModeSelectReportsTheRealResultAndReleaseAlwaysUnlocks) {
  start();
  EXPECT_EQ(whileStepping([&] { return scnr_mode_select(s, 2); }), 1);
  EXPECT_EQ(s->scb_mode, 2u);
  EXPECT_EQ(sem_count(&s->mode_lock), 0);
  // Selecting the mode already held succeeds without blocking on the lock, and the one release
  // below is enough for both selects.
  EXPECT_EQ(whileStepping([&] { return scnr_mode_select(s, 2); }), 1);
  scanhw::fault(Fault::NoAnswer, 7);
  EXPECT_EQ(whileStepping([&] { return scnr_mode_release(s); }), 0);
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
  EXPECT_EQ(s->scb_mode, 0u);
  scanhw::fault(Fault::Nak, 7);
  EXPECT_EQ(whileStepping([&] { return scnr_mode_select(s, 3); }), 0);
  // A select that fails has to give the lock back itself, since its caller has no mode to release.
  EXPECT_EQ(sem_count(&s->mode_lock), 1);
  EXPECT_EQ(s->scb_mode, 0u);
}

TEST_F(Engine, GapBetweenCommandsOnAsicSix) {
  start();
  s->kind_params[49] = 50;
  uint8_t a[1] = {0x97}, b[1] = {0x94};
  ASSERT_EQ(scnr_send_cmd(s, a, nullptr, 500, 6, 0, 0), 1);
  ASSERT_EQ(scnr_send_cmd(s, b, nullptr, 500, 6, 0, 0), 1);
  // The first frame alone would be too early to start measuring, as its answer is still due; the
  // gap must have begun.
  ASSERT_TRUE(stepUntil([&] { return scanhw::frames().size() == 1 && s->cmd_gap_active; }, 100));
  unsigned long t0 = jiffies;
  ASSERT_TRUE(stepUntil([&] { return scanhw::frames().size() == 2; }, 500));
  // t0 is read when the gap is already running, so the bound is one 10 ms tick below the 50 set
  // above.
  EXPECT_GE((jiffies - t0) * 10, 40ul);
}

TEST_F(Engine, SerialLinkFeedsLongFramesAndResendsOnLineErrors) {
  scanhw::Settings hw;
  hw.asic = 0xB;
  hw.board = 0;  // kind 10 over the serial port
  start(hw);
  ASSERT_EQ(s->scnr_link, LINK_SERIAL);
  uint8_t rsp[12] = {};
  ASSERT_EQ(send({0x80}, rsp), 1);
  EXPECT_EQ(rsp[0], 0xC1);
  // The reset's two power steps are read with 0x91 before the faults are planted.
  ASSERT_TRUE(stepUntil([] { return scanhw::frames().size() >= 3; }, 1000));
  stepUntil([] { return false; }, 100);
  std::vector<uint8_t> big = {0x76, 40};
  for (int i = 0; i < 40; i++)
    big.push_back(static_cast<uint8_t>(i));
  big.push_back(0);
  ASSERT_EQ(send(big, rsp), 1);
  // 0x76, the count, 40 data bytes and the checksum make 43.
  EXPECT_EQ(scanhw::frames().back().size(), 43u);
  for (Fault f : {Fault::Parity, Fault::Framing, Fault::Overrun}) {
    scanhw::clearFrames();
    printk_clear();
    scanhw::fault(f);
    ASSERT_EQ(send({0x91}, rsp), 1) << static_cast<int>(f);
    EXPECT_EQ(scanhw::frames().size(), 2u);
    EXPECT_EQ(rsp[0], 0x51);
  }
  // The log is cleared on each pass, so this message comes from the overrun, the last fault in the
  // list.
  EXPECT_TRUE(printk_has("SCNR: rx-overrun int"));
}

TEST_F(Engine, RecordCreationFailsCleanlyAtEveryStep) {
  kreset();
  kclock_hold();
  // One allocation for the record and one for each pool entry. Failing each in turn must give
  // null, whatever had been allocated before it.
  for (long n = 1; n <= 1 + CMD_BUFFERS + STAT_RECORDS + TIMEQ_ENTRIES + MSG_BUFFERS; n++) {
    kmalloc_fail_at(n);
    EXPECT_EQ(scnr_alloc(), nullptr) << n;
  }
  kmalloc_fail_at(0);
  scnr_t* r = scnr_alloc();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sem_count(&r->cmd_free_sem), CMD_BUFFERS);
  // A new record starts with bit 6 set, which holds back commands such as 0x8C until the status
  // word changes.
  EXPECT_TRUE(r->snap[SNAP_STATUS] & 0x40);
  scnr_free(r);
}

}  // namespace
