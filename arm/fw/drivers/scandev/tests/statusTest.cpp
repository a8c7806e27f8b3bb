// Status: the decode of the board's status and error words per scanner kind, the error
// records, the queue of ten with poll, the status thread's changes over the simulator,
// deep-sleep sensors, the history text and the LSB block transfer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "driverKit.h"

namespace {

using namespace scandevtest;

// Builds a reply as 0x51, length, payload and checksum, padded with zeros to 12 bytes. The
// checksum is 0xFF xored with the length and each payload byte, so {0x01} gives 51 01 01 FF. The
// first byte is not covered, and a payload over 9 bytes would lose its end in the resize.
std::vector<uint8_t> frame91(std::vector<uint8_t> payload) {
  std::vector<uint8_t> f = {0x51, static_cast<uint8_t>(payload.size())};
  uint8_t sum = static_cast<uint8_t>(0xFF ^ payload.size());
  for (auto b : payload)
    f.push_back(b), sum ^= b;
  f.push_back(sum);
  f.resize(12);
  return f;
}

// In these rows the first flatbed word equals status bit 14 and the first ADF word equals bit 10;
// with bit 10 clear, all five ADF words are 0. Kinds 0 and 1 take the four payload bytes as one
// word, low byte first: 00 64 00 15 becomes 0x15006400. The other kinds spread their bits, so that
// 0x01 on kind 2 becomes bit 10.
TEST(Decode, StatusRangesPerKind) {
  struct Case {
    uint32_t kind, asic, sysgpio;
    std::vector<uint8_t> payload;
    uint32_t status;
    std::vector<uint32_t> fb;   // words 3 to 7
    std::vector<uint32_t> adf;  // words 8 to 12
  } cases[] = {
      {2, 6, 0, {0x01}, 1u << 10, {0, 0, 226, 0, 279}, {1, 148, 226, 210, 355}},
      {2, 6, 0, {0x32}, 0x32, {0, 0, 226, 0, 279}, {0, 0, 0, 0, 0}},
      {0, 6, 0, {0x00, 0x64, 0x00, 0x15}, 0x15006400, {1, 267, 431, 92, 265}, {1, 210, 210, 210, 200}},
      {1, 6, 0, {0x00, 0x5F, 0x00, 0x00}, 0x5F00, {1, 1, 266, 337, 431}, {1, 0, 0, 201, 431}},
      {4, 6, 0, {0x01, 0x08}, (1u << 10) | (1u << 14) | (1u << 8) | (1u << 17), {1, 0, 226, 0, 279}, {1, 148, 226, 301, 355}},
      {4, 6, 0, {0x00, 0x04, 0x00}, (1u << 14) | (1u << 11), {1, 0, 226, 0, 279}, {0, 0, 0, 0, 0}},
      {10, 0xB, 0x20, {0x03, 0x04, 0x00}, (1u << 10) | (1u << 14) | (1u << 11), {1, 0, 226, 331, 355}, {1, 148, 226, 0, 300}},
      {10, 0xB, 0x00, {0x02, 0x00, 0x00}, (1u << 1) | (1u << 14) | (1u << 17), {1, 0, 226, 0, 330}, {0, 0, 0, 0, 0}},
      {8, 6, 0, {0x01, 0x00, 0x0B}, (1u << 10) | (1u << 14), {1, 270, 304, 185, 299}, {1, 235, 304, 330, 431}},
  };
  for (auto& c : cases) {
    auto rsp = frame91(c.payload);
    // The array is not cleared, so the zeros expected for an empty feeder have to be written by
    // status_decode itself.
    uint32_t snap[SNAP_WORDS];
    status_decode(c.kind, c.asic, c.sysgpio, rsp.data(), snap);
    EXPECT_EQ(snap[0], c.status) << "kind " << c.kind;
    EXPECT_EQ(std::vector<uint32_t>(snap + 3, snap + 8), c.fb) << "kind " << c.kind;
    EXPECT_EQ(std::vector<uint32_t>(snap + 8, snap + 13), c.adf) << "kind " << c.kind;
  }
}

// Kind 0 takes the payload as it is, low byte first, so 34 12 is 0x1234. The others move bits: on
// kind 8, bits 3 and 4 of 0x18 end up as 22 and 23, and on kind 10, bit 11 ends up as 19.
TEST(Decode, ErrorWordPerKind) {
  struct Case {
    uint32_t kind;
    std::vector<uint8_t> payload;
    uint32_t error;
  } cases[] = {
      {0, {0x34, 0x12}, 0x1234},
      {2, {0xFF}, (1u << 19) | (1u << 20) | (1u << 12) | (1u << 10) | 2 | 4 | 0x40 | 0x80},
      {4, {0xFF, 0xFF}, 0xF7E6 | (1u << 19)},
      {8, {0x18, 0x00}, (1u << 22) | (1u << 23)},
      {10, {0x00, 0x08}, 1u << 19},
  };
  for (auto& c : cases) {
    auto rsp = frame91(c.payload);
    // Changing the first byte leaves the checksum valid, because frame91 does not count that byte.
    rsp[0] = 0x52;
    EXPECT_EQ(error_decode(c.kind, rsp.data()), c.error) << "kind " << c.kind;
  }
}

// Tests call start themselves because the ids they need differ; ASIC 6 with strap 0 gives the SVI,
// ASIC 2 the FPGA.
struct Loaded : testing::Test {
  scnr_t* s = nullptr;
  void start(uint32_t asic = 6, uint32_t board = 12, uint32_t strap = 0) {
    scanhw::Settings hw;
    hw.asic = asic, hw.board = board, hw.strap = strap;
    ASSERT_EQ(load(hw), 0);
    s = scnr_global;
  }
  void TearDown() override { unload(); }
};

TEST_F(Loaded, ErrorRecordsPerKind) {
  start();
  struct Case {
    // E is the decoded error word, and the other numbers are words 0, 1, 2 and 4 of the record. In
    // the kind 4 row the masked term adds nothing, so the expected bits are 0x10. The two kind 5
    // rows have no error word and differ only in the failed command's reply: a NAK is not fatal, a
    // bad reply is.
    uint32_t kind, E;
    bool nak;
    uint32_t bits, fatal, jam, dev;
    std::vector<std::string> lines;
  } cases[] = {
      {10, 1u << 1, false, 1u << 0, 0, 2, 0, {"FSS err_upt j[0002]", "FSS err_upt j[0002] c[0000] d[0000] e[0]"}},
      {10, 1u << 19, false, (1u << 18) | (1u << 30), 1, 0, 1u << 11, {"FSS err_upt d[0800]"}},
      {4, (1u << 12) | (1u << 15), false, (1u << 4) | (1u << 5 & 0) | 0, 1, 0, 0, {"FSS adfoutputfull 1"}},
      {0, (1u << 0) | (1u << 18), false, (1u << 11) | (1u << 7), 1, 0, 0, {}},
      {2, 1u << 20, false, 1u << 17, 1, 0, 0, {}},
      {8, (1u << 23) | (1u << 1), false, (1u << 22) | 1u, 1, 1, 0, {}},
      {5, 0, true, 1u << 5, 0, 0, 0, {}},
      {5, 0, false, 1u << 5, 1, 0, 0, {}},
  };
  for (auto& c : cases) {
    // Overwriting the kind lets one loaded driver serve all rows. Old records and log lines are
    // dropped next, so that what is found below comes from this row.
    s->scanner_kind = c.kind;
    takeRecords();
    printk_clear();
    uint32_t area[SNAP_WORDS] = {};
    area[SNAP_ERROR] = c.E;
    area[SNAP_STATUS] = 1u << 15;
    scnr_cmd_t failed;
    failed.frame[0] = 0x49;
    failed.frame[1] = 1;
    failed.rsp_check = c.nak ? RSP_NAK : RSP_BAD;
    bool withCmd = c.kind == 5;
    err_decode(s, area, withCmd ? &failed : nullptr);
    auto recs = takeRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].kind, SCNR_STAT_ERROR_UPDATE);
    EXPECT_EQ(recs[0].word[0], c.bits) << "kind " << c.kind << " E " << std::hex << c.E;
    EXPECT_EQ(recs[0].word[1], c.fatal) << "kind " << c.kind;
    EXPECT_EQ(recs[0].word[2], c.jam) << "kind " << c.kind;
    EXPECT_EQ(recs[0].word[4], c.dev) << "kind " << c.kind;
    EXPECT_EQ((recs[0].word[0] >> 20) & 1, 0u);  // adfoutfull never set
    if (withCmd) {
      // The command's first two frame bytes sit in the low half, 0x49 lowest and then 1, and the
      // reply check starts at bit 16.
      EXPECT_EQ(recs[0].word[3], 0x0149u | (static_cast<uint32_t>(failed.rsp_check) << 16));
    }
    for (auto& l : c.lines)
      EXPECT_TRUE(printk_has(l)) << l;
  }
}

TEST_F(Loaded, QueueOfTenWithPollNeverDropsAScanComplete) {
  start();
  int major = s->chr_major;
  ASSERT_EQ(kdev_mknod("/tmp/scanner-core-test", major), 0);
  int fd = open("/tmp/scanner-core-test", O_RDWR);
  ASSERT_GE(fd, 0);
  // A zero timeout makes select ask the driver's poll once and return, so the answer is the
  // queue's state at that moment.
  auto readable = [&] {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(fd, &r);
    struct timeval tv = {0, 0};
    return select(fd + 1, &r, nullptr, nullptr, &tv) == 1;
  };
  EXPECT_FALSE(readable());
  unsigned long wakes = s->poll_wq.wakes;
  stat_post_kind(s, SCNR_STAT_SCAN_COMPLETE, nullptr, 0);
  EXPECT_TRUE(readable());
  EXPECT_EQ(s->poll_wq.wakes, wakes + 1);
  stat_post_cover(s, 1, 1);
  EXPECT_EQ(s->poll_wq.wakes, wakes + 1);  // behind a waiting record: no second wake
  // With the scan complete and the cover record already waiting, nine pages make eleven for ten
  // places. The cover record goes, being the oldest that is not a scan complete, which leaves the
  // scan complete and pages 100 to 108.
  for (uint32_t i = 0; i < 9; i++)
    stat_post_page_done(s, 0, 100 + i, 0);
  EXPECT_EQ(s->stat_dropped, 1u);
  EXPECT_TRUE(printk_has("SCNR: status queue full: record of kind 3 dropped"));
  auto recs = takeRecords();
  ASSERT_EQ(recs.size(), 10u);
  EXPECT_EQ(recs[0].kind, SCNR_STAT_SCAN_COMPLETE);
  EXPECT_EQ(recs[1].word[1], 100u);
  EXPECT_EQ(recs[9].word[1], 108u);
  EXPECT_EQ(s->stat_ready, 0u);
  EXPECT_FALSE(readable());
  // The descriptor is closed before TearDown unloads the module behind it.
  close(fd);
  kdev_unlink("/tmp/scanner-core-test");
}

// A setup request with no block must leave a waiting record alone: it stays queued and poll still
// reports it.
TEST_F(Loaded, LsbSetupKeepsPollOnTheQueue) {
  start(2, 12);
  stat_post_cover(s, 1, 1);
  scnr_lsbsetup_t req = {};
  req.lsb_a = req.lsb_b = req.lsb_c = 1;
  req.lsb_d = req.lsb_e = 0xFFFFFFFF;
  EXPECT_EQ(whileStepping([&] { return lsb_setup(s, &req); }), 1);
  EXPECT_EQ(scnr_poll_ready(s), POLLIN | POLLRDNORM);
  EXPECT_EQ(s->stat_ready, 1u);
}

TEST_F(Loaded, LsbBlockOfSeventyThousandBytesInTwoParts) {
  start(2, 12);
  // The pattern i * 7 repeats only after 256 bytes, so a shifted or skipped byte shows. The 65535
  // bytes of the first part end at index 65534, which makes block[65535] the first byte of the
  // second part.
  std::vector<uint8_t> block(70000);
  for (size_t i = 0; i < block.size(); i++)
    block[i] = static_cast<uint8_t>(i * 7);
  scnr_lsbsetup_t req = {};
  // The address field is 32 bits wide, so the buffer has to lie within the low 4 GB, as it does in
  // a 32-bit build.
  req.blk_addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block.data()));
  req.blk_len = 70000;
  req.lsb_a = 0x10203, req.lsb_b = 0x405, req.lsb_c = 0x01000000;
  req.lsb_flag5 = 0, req.lsb_flag7 = 1, req.lsb_mode = 2;
  req.lsb_d = 1, req.lsb_e = 0xFFFFFFFF;
  scanhw::clearTrace();
  EXPECT_EQ(whileStepping([&] { return lsb_setup(s, &req); }), 1);
  EXPECT_EQ(scanhw::fpgaSpace(0x80010), block[0]);
  EXPECT_EQ(scanhw::fpgaSpace(0x80010 + 65535), block[65535]);
  EXPECT_EQ(scanhw::fpgaSpace(0x80010 + 69999), block[69999]);
  std::string t = scanhw::traceText();
  EXPECT_NE(t.find("IO+0x20 = 0x0000FFFF"), std::string::npos);
  EXPECT_NE(t.find("IO+0x20 = 0x00001171"), std::string::npos);  // the remaining 4465 bytes
  // The expected bytes are the values less one, low byte first: 0x10203 becomes 0x10202, stored as
  // 02 02 01. Likewise 0x01000000 becomes 0x00FFFFFF, hence 00 at 0x8000B and FF at 0x8000A.
  EXPECT_EQ(scanhw::fpgaSpace(0x80000), 0x02);
  EXPECT_EQ(scanhw::fpgaSpace(0x80001), 0x02);
  EXPECT_EQ(scanhw::fpgaSpace(0x80002), 0x01);
  EXPECT_EQ(scanhw::fpgaSpace(0x80004), 0x04);
  EXPECT_EQ(scanhw::fpgaSpace(0x8000B), 0x00);
  EXPECT_EQ(scanhw::fpgaSpace(0x8000A), 0xFF);
  EXPECT_EQ(scanhw::fpgaSpace(0x8000D) & 3, 3);
  EXPECT_EQ(scanhw::fpgaSpace(0x8000E), 2);   // d below 2 becomes 2
  EXPECT_EQ(scanhw::fpgaSpace(0x80011), 16);  // e default
  EXPECT_EQ(scanhw::fpgaSpace(0x8000C) & 3, 3);

  // A DMA whose done interrupt never comes fails the transfer within its bound.
  scanhw::stuck(scanhw::Block::Io, 0x28, 1u << 16, 0);
  printk_clear();
  EXPECT_EQ(whileStepping([&] { return lsb_setup(s, &req); }), 0);
  EXPECT_TRUE(printk_has("SCNR: LSB block transfer of 70000 bytes to 0x80010 timed out"));
}

// On the SVI the request returns 0 before any register is written, as the empty trace shows.
TEST_F(Loaded, LsbSetupRefusedOnTheSvi) {
  start(6, 12);
  scanhw::clearTrace();
  scnr_lsbsetup_t req = {};
  EXPECT_EQ(lsb_setup(s, &req), 0);
  EXPECT_EQ(scanhw::traceText(), "");
}

TEST_F(Loaded, StatusThreadPostsChangesAndRaisesTheFirstStatus) {
  start(6, 12);
  enableInterrupts();
  // Nothing here takes first_status_sem down, so its count adds up: 1 to 4 over the four
  // attentions.
  s->init_busy = 1;
  // ADF loaded, long page, power state 1.
  scanhw::setStatus({0x11, 0x08, 0x80});
  scanhw::attention();
  ASSERT_TRUE(stepUntil([&] { return sem_count(&s->first_status_sem) == 1; }, 2000));
  auto recs = takeRecords();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].kind, SCNR_STAT_PAGE_INSERTED);
  EXPECT_EQ(recs[0].word[0], 0u);  // the flatbed, always loaded on this kind
  EXPECT_EQ(recs[1].kind, SCNR_STAT_PAGE_INSERTED);
  EXPECT_EQ(recs[1].word[0], 1u);
  EXPECT_EQ(std::vector<uint32_t>(recs[1].word + 6, recs[1].word + 10), std::vector<uint32_t>({148, 226, 301, 355}));
  // The same status again: nothing posted, the first status still raised.
  scanhw::attention();
  ASSERT_TRUE(stepUntil([&] { return sem_count(&s->first_status_sem) == 2; }, 2000));
  EXPECT_TRUE(takeRecords().empty());
  // Power state 1 to 0: scan complete.
  scanhw::setStatus({0x01, 0x08, 0x80});
  // From 0x11 to 0x01 only bit 4 clears. The feeder bit stays set, so no page record joins the
  // scan complete.
  scanhw::attention();
  ASSERT_TRUE(stepUntil([&] { return sem_count(&s->first_status_sem) == 3; }, 2000));
  recs = takeRecords();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, SCNR_STAT_SCAN_COMPLETE);
  // A failed status read raises it too.
  scanhw::fault(scanhw::Fault::NoAnswer, 11);
  scanhw::attention();
  ASSERT_TRUE(stepUntil([&] { return sem_count(&s->first_status_sem) == 4; }, 10000, 50));
}

TEST_F(Loaded, DeepSleepEmulatesTheFeederAndTheLid) {
  start(6, 12);
  enableInterrupts();
  // 0x03 covers the two wake bits, 0x01 and 0x02, that are raised in 0x9C below.
  svi_write(s, 0x98, 0x03);
  unsigned long f;
  // Interrupts are already enabled, so the flag is changed with them held off, here and again when
  // the board wakes.
  local_irq_save(f);
  s->deep_sleep_done = 1;
  local_irq_restore(f);
  // The same wake bit is raised twice: asleep, the driver reports the first as a page inserted and
  // the second as a page removed. Each wait needs the queue emptied by the takeRecords before it,
  // or an old record would end it at once.
  scanhw::setPending(scanhw::Block::Svi, 0x9C, 0x01);
  ASSERT_TRUE(stepUntil([&] { return s->stat_posted != nullptr; }, 200));
  auto recs = takeRecords();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, SCNR_STAT_PAGE_INSERTED);
  EXPECT_EQ(std::vector<uint32_t>(recs[0].word + 6, recs[0].word + 10), std::vector<uint32_t>({148, 226, 210, 355}));
  scanhw::setPending(scanhw::Block::Svi, 0x9C, 0x01);
  ASSERT_TRUE(stepUntil([&] { return s->stat_posted != nullptr; }, 200));
  recs = takeRecords();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, SCNR_STAT_PAGE_REMOVED);
  scanhw::setPending(scanhw::Block::Svi, 0x9C, 0x02);
  ASSERT_TRUE(stepUntil([&] { return s->stat_posted != nullptr; }, 200));
  recs = takeRecords();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, SCNR_STAT_COVER_OPEN);
  EXPECT_EQ(recs[0].word[0], 0u);
  // Awake again: wake sources are acknowledged and otherwise ignored.
  local_irq_save(f);
  s->deep_sleep_done = 0;
  local_irq_restore(f);
  scanhw::setPending(scanhw::Block::Svi, 0x9C, 0x01);
  // The condition never holds, so this steps through its full bound and gives a wrongly posted
  // record time to appear.
  stepUntil([] { return false; }, 50);
  EXPECT_TRUE(takeRecords().empty());
  EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0x9C), 0u);
}

TEST_F(Loaded, HistoryTextByteForByte) {
  start(6, 12);
  // Forget the start-up entries.
  for (auto& e : s->hist)
    e.used = e.unread = 0;
  kclock_step(3600 * 1000 + 61 * 1000 + 250);  // 1000 s + 3661.25 s
  hist_add(s, 21, 0, 0, 3);
  kclock_step(750);
  hist_add(s, 21, 0, 1, 2);
  // The bits add up to 0x80000103, the number printed in the expected line.
  uint32_t w[12] = {SCNR_STAT_ERROR_UPDATE, (1u << 0) | (1u << 1) | (1u << 8) | (1u << 31), 1};
  hist_add_words(s, 2, w, 12);
  hist_add(s, 19, 0, 0x91);
  hist_add(s, 19, 1, 0x91);
  hist_add(s, 20, 1, 0);
  // An entry of a kind with no text prints only its time and a space, which is the bare piece in
  // the expected string.
  hist_add(s, 77);
  hist_add(s, 16, 250, 4);
  // Words 1 to 8 come out as the two coordinate pairs of the expected text, (1,2)-(3,4) and
  // (5,6)-(7,8).
  uint32_t start3[9] = {1u | (2u << 1) | (3u << 7) | (1u << 14), 1, 2, 3, 4, 5, 6, 7, 8};
  hist_add_words(s, 3, start3, 9);
  // Finds an entry by counting back from hist_idx, where 1 is the newest; adding HIST_ENTRIES
  // first keeps the index from going below zero when the ring has wrapped. The seconds are cut to
  // the time of day.
  auto timeLine = [&](int back) {
    const hist_entry_t& e = s->hist[(s->hist_idx + HIST_ENTRIES - back) % HIST_ENTRIES];
    uint32_t sec = e.sec % 86400;
    char t[32];
    snprintf(t, sizeof t, "%02u:%02u:%02u.%03u", sec / 3600, sec / 60 % 60, sec % 60, e.usec / 1000);
    return std::string(t);
  };
  std::string t1 = timeLine(9), t2 = timeLine(1);
  // Nine entries were added, the last eight without stepping the clock, so the second and the
  // newest must show the same time.
  ASSERT_EQ(timeLine(8), t2);
  std::string sep(62, '-');
  char addr[64];
  snprintf(addr, sizeof addr, "scnr at 0x%08X, len=8320\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)));
  std::string want = sep + "\nScanner Driver History log:\nScanner: (Movane/Quillet/Saro/Gastrel/Quenta)  v0.0 FPGA 0.0\n" +
                     addr + "History Queue:\n|" +
                     t1 + " VSYNC A hi->lo interrupt\n|" + t2 + " VSYNC A lo->hi interrupt (gap=750mS) (cr:2)\n|" + t2 +
                     " 7=Error update 0x80000103 jam pick scnrhome fatal \n|" + t2 + " resending command 0x91\n|" + t2 +
                     " max retries for command 0x91.  Giving up!\n|" + t2 + " |" + t2 + " SDM: pace stop in 250mS\n|" + t2 +
                     " startscanning (White cal): adf duplex\n"
                     "             mode 1 (600x600 dpi, mono in mono out, 39 ipm)\n"
                     "             (1,2)-(3,4) (5,6)-(7,8)\n"
                     "             media:plain fpgaoutmode:8 lines lineskip:0\n|" +
                     sep + "\n|";
  std::string got = historyText();
  EXPECT_EQ(got, want);
  // A second read shows the same entries again; the VSYNC delay carries over.
  std::string again = historyText();
  EXPECT_NE(again.find(t2 + " resending command 0x91\n"), std::string::npos);
}

TEST_F(Loaded, RingOfFiftyKeepsTheLastFortyNine) {
  start(6, 12);
  // Adds 51 entries numbered 0 to 50. With 49 kept, 0 and 1 are gone and 2 to 50 (0x32) remain.
  // The newline in the searches matters, since 0x1 alone would also match 0x10.
  for (uint32_t i = 0; i < 51; i++)
    hist_add(s, 19, 0, i);
  std::string h = historyText();
  EXPECT_EQ(h.find("resending command 0x1\n"), std::string::npos);
  EXPECT_NE(h.find("resending command 0x2\n"), std::string::npos);
  EXPECT_NE(h.find("resending command 0x32\n"), std::string::npos);
  size_t pieces = 0;
  for (char c : h)
    pieces += c == '|';
  // One bar follows the heading, one each of the 49 entries, and one the closing rule.
  EXPECT_EQ(pieces, 1u + 49u + 1u);
}

}  // namespace
