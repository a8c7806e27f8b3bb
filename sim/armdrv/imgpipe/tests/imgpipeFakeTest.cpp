/*
 * Drives the image pipe through the calls a program uses, open, ioctl, mmap and select, and
 * compares the outcome with what the fake's test hooks report. The fixture resets the shared
 * driver state and opens a fresh descriptor before each test, so commands, events and registers of
 * one test do not reach the next. Job tests follow the order sizes, begin, end, results, and read
 * the completion events from the queue in between. Some tests also look at files in the ARM run
 * folder, which hold output of the whole process rather than of one test.
 */
#include "armRunFolder.h"
#include "imgpipe.h"
#include "imgpipeFake.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

// The zero timeout makes select() a poll, so a test can also assert that nothing is waiting
// without blocking.
bool readable(int fd) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(fd, &r);
  timeval tv{0, 0};
  return select(fd + 1, &r, nullptr, nullptr, &tv) == 1 && FD_ISSET(fd, &r);
}

// The reset has to come from here because closing the descriptor does not clear state that belongs
// to the driver and not to an open file.
struct Imgpipe : testing::Test {
  int fd = -1;
  void SetUp() override {
    armdrv::imgpipeReset();
    fd = open("/tmp/imgpipe", O_RDWR);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { close(fd); }
};

TEST_F(Imgpipe, DebugFlagsStopAtTheFirstFlagAbove14) {
  // In the second record the pair (1, 5) is stored, flag 15 ends the scan, and the valid pair (2,
  // 8) behind it is not reached, so flag 2 stays at 0xFFFFFFFF.
  struct Case {
    std::vector<uint32_t> record;
    std::vector<uint32_t> flags;  // flags 0 .. 14 afterwards (0xFFFFFFFF never set)
  } cases[] = {
      {{2, 0, 7, 14, 9}, {7, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 9}},
      {{3, 1, 5, 15, 6, 2, 8}, {~0u, 5, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}},
      {{0}, std::vector<uint32_t>(15, ~0u)},
  };
  for (const Case& c : cases) {
    // Resetting for each case brings the flags back to never set and lets the command count below
    // be exactly 1.
    armdrv::imgpipeReset();
    std::vector<uint32_t> rec = c.record;
    EXPECT_EQ(ioctl(fd, CP_SET_DEBUG_FLAGS, rec.data()), 0);
    for (int f = 0; f < kCpDebugFlags; f++) EXPECT_EQ(armdrv::imgpipeDebugFlag(f), c.flags[f]) << f;
    auto cmds = armdrv::imgpipeCommands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].code, CP_SET_DEBUG_FLAGS);
  }
}

TEST_F(Imgpipe, EventsComeOutInOrderThenNoNewStatus) {
  EXPECT_FALSE(readable(fd));
  armdrv::imgpipePostEvent(CP_FIRST_STRIP_OF_SCAN, 0);
  armdrv::imgpipePostEvent(CP_T1_DATA_LINES, 2550);
  EXPECT_TRUE(readable(fd));
  // The 99s are filler: a field that still holds 99 after the call was not written.
  CpEventRead one{1, 99, 99};
  ASSERT_EQ(ioctl(fd, CP_READ_EVENTS, &one), 0);
  EXPECT_EQ(one.code, CP_FIRST_STRIP_OF_SCAN);
  EXPECT_TRUE(readable(fd));
  // Three asked, one waits: the event, then (15, 0), the third pair untouched.
  uint32_t three[7] = {3, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(ioctl(fd, CP_READ_EVENTS, three), 0);
  EXPECT_EQ(three[1], uint32_t(CP_T1_DATA_LINES));
  EXPECT_EQ(three[2], 2550u);
  EXPECT_EQ(three[3], uint32_t(CP_NO_NEW_STATUS));
  EXPECT_EQ(three[4], 0u);
  EXPECT_EQ(three[5], 9u);
  EXPECT_FALSE(readable(fd));
  one = {1, 99, 99};
  ASSERT_EQ(ioctl(fd, CP_READ_EVENTS, &one), 0);
  EXPECT_EQ(one.code, uint32_t(CP_NO_NEW_STATUS));
  // A count of 0 is refused, unlike an empty queue, which is a success with CP_NO_NEW_STATUS.
  uint32_t none[3] = {0, 0, 0};
  EXPECT_EQ(ioctl(fd, CP_READ_EVENTS, none), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(Imgpipe, ConfigurationIsKeptAndLoggedOtherCodesFail) {
  uint32_t dbg[5] = {2, 0, 0, 1, 0};
  ASSERT_EQ(ioctl(fd, CP_SET_DEBUG_FLAGS, dbg), 0);
  CpConfiguration cfg{1, 0, 0x10};
  ASSERT_EQ(ioctl(fd, CP_SET_CONFIGURATION, &cfg), 0);
  scanAttr attr{};
  // A record without sizes has no aligned sizes; unknown codes fail.
  for (unsigned long code : {CP_GET_ALIGNED_SIZES, 0x2026ul, 0x1234ul}) {
    // Clearing errno first makes sure that EINVAL comes from this call and not from the one
    // before.
    errno = 0;
    EXPECT_EQ(ioctl(fd, code, &attr), -1) << code;
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(ioctl(fd, CP_SET_CONFIGURATION, nullptr), -1);
  auto cmds = armdrv::imgpipeCommands();
  // Only the two accepted commands are kept; the four refused calls leave no trace.
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[1].words, (std::vector<uint32_t>{1, 0, 0x10}));
  std::ifstream log(armdev::armRunPath("imgpipe.log"));
  std::stringstream text;
  text << log.rdbuf();
  // The code is logged in hexadecimal but the words in decimal, so 0x10 appears as 16. The text is
  // searched, not compared whole, because earlier tests in the process may have written lines too.
  EXPECT_NE(text.str().find("0x2000 2 0 0 1 0\n0x2019 1 0 16\n"), std::string::npos) << text.str();
}

TEST_F(Imgpipe, AJobsSizesCaptureRecordAndEnd) {
  // Averaging divides before scaling, and both truncate: 5101 / 2 = 2550, then 2550 x 25000 /
  // 100000 = 637.5 gives 637, and a colour strip takes 637 x 3 x 64 = 122304 bytes. In the
  // truncated case 3 x 66666 / 100000 = 1.99 gives 1 line.
  struct Case {
    const char* name;
    uint16_t width, height;
    uint32_t fx, fy;
    bool colour;
    long result;
    uint16_t outWidth, outHeight;
    uint32_t stripBytes;
    uint32_t average = 0;
  } cases[] = {
      {"unscaled mono", 5100, 6600, 100000, 100000, false, 0, 5100, 6600, 5100 * 64},
      {"half in colour", 5100, 6600, 50000, 50000, true, 0, 2550, 3300, 2550 * 3 * 64},
      {"truncated", 1001, 3, 33333, 66666, false, 0, 333, 1, 333 * 64},
      {"averaged pairs", 5100, 3300, 100000, 100000, false, 0, 2550, 3300, 2550 * 64, 2},
      {"averaged, then a quarter", 5101, 6600, 25000, 25000, true, 0, 637, 1650, 637 * 3 * 64, 2},
      {"a divisor of 1 averages nothing", 5100, 6600, 100000, 100000, false, 0, 5100, 6600, 5100 * 64, 1},
      {"no scale factor", 100, 100, 0, 100000, false, -1, 0, 0, 0},
      {"no width", 0, 100, 100000, 100000, false, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    armdrv::imgpipeReset();
    scanAttr a{};
    a.inputWidth = c.width;
    a.inputHeight = c.height;
    a.scaleFactorX = c.fx;
    a.scaleFactorY = c.fy;
    // The record holds the strip height shifted left by one, so this means 64 lines, the factor in
    // the expected strip bytes.
    a.stripHeight = 64 << 1;
    // A nonzero padding shows that the sizes call really clears the field.
    a.inWidthPad = 7;
    a.avgDivisor = c.average;
    if (c.colour) a.flags |= kAttrColor;
    ASSERT_EQ(ioctl(fd, CP_GET_ALIGNED_SIZES, &a), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(a.outputWidth, c.outWidth);
    EXPECT_EQ(a.outputHeight, c.outHeight);
    EXPECT_EQ(a.inWidthPad, 0);
    ASSERT_EQ(ioctl(fd, CP_BEGIN_JOB, &a), 0);
    CpCaptureSetupInfo info;
    // The fill pattern makes the zero expected in the detection word below proof that the driver
    // wrote it.
    memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(ioctl(fd, CP_GET_CAPTURE_SETUP_INFO, &info), 0);
    EXPECT_EQ(info.words[kCaptureImageStripBytes], c.stripBytes);
    EXPECT_EQ(info.words[kCaptureRawStripBytes], 2 * c.stripBytes);
    EXPECT_EQ(info.words[kCaptureCdsStripBytes], 0u);
    // Beginning a job posts nothing by itself; the first event here comes from its end.
    EXPECT_FALSE(readable(fd));
    ASSERT_EQ(ioctl(fd, CP_END_JOB, &a), 0);
    ASSERT_TRUE(readable(fd)) << "the end of the job is reported";
    CpEventRead one{1, 99, 99};
    ASSERT_EQ(ioctl(fd, CP_READ_EVENTS, &one), 0);
    EXPECT_EQ(one.code, uint32_t(CP_END_JOB_DONE));
    // Both result fields are made nonzero so that the zeros afterwards must come from
    // CP_GET_RETURN_INFO.
    a.boundingBox[2] = 9;
    a.prnuData[0] = 1;
    ASSERT_EQ(ioctl(fd, CP_GET_RETURN_INFO, &a), 0);
    EXPECT_EQ(a.boundingBox[2], 0u);
    EXPECT_EQ(a.prnuData[0], 0);
    EXPECT_EQ(a.outputWidth, c.outWidth) << "the sizes stay";
  }
  // Commands without an argument.
  EXPECT_EQ(ioctl(fd, CP_TIER_CANCEL, 0), 0);
  EXPECT_EQ(ioctl(fd, CP_TIER1_STOP, 0), 0);
  // This argument is the value itself, not an address: 5 is kept as the command's single word.
  EXPECT_EQ(ioctl(fd, CP_CDS_BUFFER_FREE, 5), 0);
  auto cmds = armdrv::imgpipeCommands();
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_EQ(cmds.back().code, CP_CDS_BUFFER_FREE);
  EXPECT_EQ(cmds.back().words, std::vector<uint32_t>{5});
}

// A calibration job: where its captures and tables are, the captures from the scan video at
// its end, and the tables a load names kept and written to the run folder.
TEST_F(Imgpipe, CalibrationCapturesAndTablesInThePipesMemory) {
  scanAttr a{};
  a.inputWidth = 100;
  a.inputHeight = 10;
  a.scaleFactorX = a.scaleFactorY = 100000;
  a.avgDivisor = 2;
  // The shift binds tighter than the OR: CP_PRNU (4) << 5 is 0x80, and with the colour bit 0x10
  // the flags are 0x90. The colour bit is needed for the green and blue captures checked below.
  a.flags = uint16_t(kAttrColor | CP_PRNU << kAttrJobTypeShift);
  ASSERT_EQ(ioctl(fd, CP_BEGIN_JOB, &a), 0);
  const CpPrnuData p = cpPrnuData(a);
  EXPECT_EQ(p.lines, kCalCaptureLines);
  EXPECT_EQ(p.calRowPad, kCalRowPad);
  EXPECT_EQ(p.tableBytes, kCalTableBytes);
  const uint32_t captures[6] = {p.redDark, p.redWhite, p.greenDark, p.greenWhite, p.blueDark, p.blueWhite};
  for (uint32_t c : captures) ASSERT_NE(c, 0u);
  ASSERT_EQ(ioctl(fd, CP_END_JOB, &a), 0);
  // Only the count is set and the other words start at 0; two pairs are asked for, so codes land
  // in words 1 and 3.
  uint32_t two[5] = {2};
  ASSERT_EQ(ioctl(fd, CP_READ_EVENTS, two), 0);
  EXPECT_EQ(two[1], uint32_t(CP_PRNUDSNU_DONE));
  EXPECT_EQ(two[3], uint32_t(CP_END_JOB_DONE)) << "then the end of the job";
  // Averaging halves the 100 input pixels to 50, and the row padding makes 54 columns. A capture
  // is therefore 64 x 54 x 4 = 13824 bytes.
  const uint32_t columns = 100 / 2 + kCalRowPad;
  for (int i = 0; i < 6; i++) {
    const size_t bytes = size_t(kCalCaptureLines) * columns * 4;
    void* m = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, captures[i]);
    ASSERT_NE(m, MAP_FAILED);
    const auto* at = static_cast<const uint8_t*>(m);
    // First, inner and last lines and columns are sampled; the last column, 53, lies in the row
    // padding, which must hold video as well.
    for (uint32_t y : {0u, 5u, kCalCaptureLines - 1})
      for (uint32_t c : {0u, 17u, columns - 1})
        for (uint32_t k = 0; k < 2; k++) {
          const uint32_t v = (c + 85 * uint32_t(i / 2) + 3 * (2 * y + k)) & 0xFF;
          EXPECT_EQ(at[(y * columns + c) * 4 + 2 * k], i % 2 == 1 ? 160 + v / 4 : v / 32)
              << "capture " << i << " line " << y << " column " << c;
        }
    munmap(m, bytes);
  }
  ASSERT_EQ(ioctl(fd, CP_GET_RETURN_INFO, &a), 0);
  EXPECT_EQ(cpPrnuData(a).frontTable, p.frontTable) << "the places stay in the results";
  // The tables are written through a shared mapping that is removed again before the load, so the
  // driver must find the bytes in the pipe's own memory. The two fill values tell front from back.
  for (uint32_t t : {p.frontTable, p.backTable}) {
    void* m = mmap(nullptr, kCalTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, t);
    ASSERT_NE(m, MAP_FAILED);
    memset(m, t == p.frontTable ? 0x11 : 0x22, kCalTableBytes);
    munmap(m, kCalTableBytes);
  }
  // The load is accepted with another first word, but no tables are copied; only the front table's
  // offset triggers that.
  uint32_t other[2] = {p.backTable, 7};
  ASSERT_EQ(ioctl(fd, CP_SET_LUT_PRNU, other), 0);
  EXPECT_TRUE(armdrv::imgpipeCommands().back().tables.empty()) << "not the calibration's front table";
  uint32_t lut[2] = {p.frontTable, 7};
  ASSERT_EQ(ioctl(fd, CP_SET_LUT_PRNU, lut), 0);
  const auto kept = armdrv::imgpipeCommands().back();
  EXPECT_EQ(kept.words, (std::vector<uint32_t>{p.frontTable, 7}));
  // Naming the front table alone brings both tables, front first.
  ASSERT_EQ(kept.tables.size(), 2u);
  EXPECT_EQ(kept.tables[0], std::vector<uint8_t>(kCalTableBytes, 0x11));
  EXPECT_EQ(kept.tables[1], std::vector<uint8_t>(kCalTableBytes, 0x22));
  std::ifstream f(armdev::armRunPath("prnu-tables.bin"), std::ios::binary);
  std::stringstream file;
  file << f.rdbuf();
  EXPECT_EQ(file.str(), std::string(kCalTableBytes, '\x11') + std::string(kCalTableBytes, '\x22'));
}

TEST_F(Imgpipe, DetectionCaptureHasItsGeometry) {
  scanAttr a{};
  a.inputWidth = 800;
  a.inputHeight = 400;
  a.scaleFactorX = a.scaleFactorY = 100000;
  // Bit 0x80 asks for the detection geometry. avgDivisor stays 0, so nothing is averaged: 800 / 4
  // = 200 bytes by 400 / 4 = 100 lines.
  a.capture = 0x80;
  ASSERT_EQ(ioctl(fd, CP_GET_ALIGNED_SIZES, &a), 0);
  EXPECT_EQ(a.cdsWidthBytes, 200);
  EXPECT_EQ(a.cdsImageHeight, 100);
  EXPECT_EQ(a.cdsBufferHeight, 16);
  CpCaptureSetupInfo info{};
  ASSERT_EQ(ioctl(fd, CP_GET_CAPTURE_SETUP_INFO, &info), 0);
  EXPECT_EQ(info.words[kCaptureCdsStripBytes], 200u * 16);
}

// With postCdsBuffers the pipe gives its ring of detection strip buffers in the record, where
// the detection threads map them; without it, or past its widths, none.
TEST_F(Imgpipe, DetectionStripBuffersAreGivenWithTheirFeature) {
  // The width limit is tested on both sides of the division: 16387 / 4 = 4096 still fits, 16388 /
  // 4 = 4097 does not. Three lines give a detection height of 0 and so no ring, though the call
  // itself succeeds.
  struct Case {
    const char* name;
    uint16_t width, height;
    uint8_t feature;
    uint32_t capture;
    uint16_t cdsWidth, cdsHeight;
    bool ring;
  } cases[] = {
      {"postCdsBuffers", 2550, 3300, kFeaturePostCdsBuffers, 0, 637, 825, true},
      {"the capture alone: no ring", 2550, 3300, 0, 0x80, 637, 825, false},
      {"the widest ring", 4 * kCdsMaxWidthBytes + 3, 100, kFeaturePostCdsBuffers, 0, kCdsMaxWidthBytes, 25, true},
      {"wider than the ring", 4 * kCdsMaxWidthBytes + 4, 100, kFeaturePostCdsBuffers, 0, kCdsMaxWidthBytes + 1, 25,
       false},
      {"fewer than 4 lines", 2550, 3, kFeaturePostCdsBuffers, 0, 637, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scanAttr a{};
    a.inputWidth = c.width;
    a.inputHeight = c.height;
    a.scaleFactorX = a.scaleFactorY = 100000;
    a.jobFeature = c.feature;
    a.capture = c.capture;
    // The 7s show that a job without a ring gets its size word cleared, not left alone.
    a.detectWord[0] = a.detectWord[1] = 7;
    ASSERT_EQ(ioctl(fd, CP_GET_ALIGNED_SIZES, &a), 0);
    EXPECT_EQ(a.cdsWidthBytes, c.cdsWidth);
    EXPECT_EQ(a.cdsImageHeight, c.cdsHeight);
    EXPECT_EQ(a.cdsBufferHeight, kCdsStripLines);
    if (!c.ring) {
      EXPECT_EQ(a.detectWord[1], 0u);
      continue;
    }
    // For the first case this is 8 x 637 x 16 = 81536 bytes.
    EXPECT_EQ(a.detectWord[1], kCdsBuffers * c.cdsWidth * kCdsStripLines);
    // The ring is the pipe's memory: mapped at its offset, the whole ring.
    void* m = mmap(nullptr, a.detectWord[1], PROT_READ | PROT_WRITE, MAP_SHARED, fd, a.detectWord[0]);
    ASSERT_NE(m, MAP_FAILED);
    munmap(m, a.detectWord[1]);
  }
}

// An event read through one descriptor is gone for the others as well, so two readers would split
// the events between them.
TEST_F(Imgpipe, EveryOpenSharesTheQueue) {
  int other = open("/tmp/imgpipe", O_RDWR);
  ASSERT_GE(other, 0);
  armdrv::imgpipePostEvent(CP_IMAGE_DONE, 3);
  EXPECT_TRUE(readable(other));
  CpEventRead one{1, 0, 0};
  ASSERT_EQ(ioctl(other, CP_READ_EVENTS, &one), 0);
  EXPECT_EQ(one.argument, 3u);
  EXPECT_FALSE(readable(fd));
  close(other);
}

}  // namespace

namespace {

TEST_F(Imgpipe, RegisterWritesAndTableLoadsAreKept) {
  uint32_t values[2] = {0x12345678, 0xF0};
  // The command carries addresses as 32-bit words, so a pointer must fit in 32 bits for the driver
  // to find the value.
  auto at = [&](int i) { return uint32_t(uintptr_t(&values[i])); };
  uint32_t list[7] = {2, at(0), 0x100, 0xFFFFFFFF, at(1), 0x104, 0xFF};
  armdrv::imgpipeSetRegister(0x104, 0xABCD);
  ASSERT_EQ(ioctl(fd, CP_WRITE_REGISTERS, list), 0);
  EXPECT_EQ(armdrv::imgpipeRegister(0x100), 0x12345678u);
  EXPECT_EQ(armdrv::imgpipeRegister(0x104), 0xF0u);  // no job: the mask does not matter
  // The first write replaced the whole register, so the old value is put back before the masked
  // write is tried.
  armdrv::imgpipeSetRegister(0x104, 0xABCD);
  armdrv::imgpipeSetJobActive(true);
  ASSERT_EQ(ioctl(fd, CP_WRITE_REGISTERS, list), 0);
  // With a job active only the low byte changes: 0xABCD keeps 0xAB00 outside the mask 0xFF and
  // takes 0xF0 inside it.
  EXPECT_EQ(armdrv::imgpipeRegister(0x104), 0xABF0u);
  // The table is 257 bytes long, one more than a byte can index; the last entry wraps to 0.
  uint8_t cds[257];
  for (int i = 0; i < 257; i++) cds[i] = uint8_t(i);
  uint32_t load[1] = {uint32_t(uintptr_t(cds))};
  ASSERT_EQ(ioctl(fd, CP_SET_LUT_CDS, load), 0);
  auto cmds = armdrv::imgpipeCommands();
  // The two register writes and the load count; registers set through the test hook are not
  // commands.
  ASSERT_EQ(cmds.size(), 3u);
  // The kept words hold the value read in place of its address, and the offset comes first, unlike
  // the order in the list passed in.
  EXPECT_EQ(cmds[0].words, (std::vector<uint32_t>{2, 0x100, 0x12345678, 0xFFFFFFFF, 0x104, 0xF0, 0xFF}));
  ASSERT_EQ(cmds[2].tables.size(), 1u);
  EXPECT_EQ(cmds[2].tables[0], std::vector<uint8_t>(cds, cds + 257));
  std::ifstream log(armdev::armRunPath("imgpipe.log"));
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("0x2005 2 256 305419896 4294967295 260 240 255\n"), std::string::npos) << text.str();
  // A reset forgets the registers and ends the job.
  armdrv::imgpipeReset();
  EXPECT_EQ(armdrv::imgpipeRegister(0x100), 0u);
  // The same masked list now writes the whole register again, which shows that the reset ended the
  // job.
  ASSERT_EQ(ioctl(fd, CP_WRITE_REGISTERS, list), 0);
  EXPECT_EQ(armdrv::imgpipeRegister(0x104), 0xF0u);
}

}  // namespace

namespace {

// Each write stores its own number, so the kept commands can be told apart. The bounds leave the
// exact count open, but what is kept must be the unbroken tail of the run: with 2048 kept, the
// first would hold 5000 - 2048 = 2952.
TEST_F(Imgpipe, ALongRunKeepsTheLatestCommands) {
  uint32_t value = 0;
  uint32_t list[4] = {1, uint32_t(uintptr_t(&value)), 0x200, 0xFFFFFFFF};
  for (uint32_t i = 0; i < 5000; i++) {
    // The address in the list stays the same; the driver has to read the value during the call, or
    // all kept commands would look alike.
    value = i;
    ASSERT_EQ(ioctl(fd, CP_WRITE_REGISTERS, list), 0);
  }
  auto cmds = armdrv::imgpipeCommands();
  EXPECT_GE(cmds.size(), 2048u);
  EXPECT_LE(cmds.size(), 4096u);
  EXPECT_EQ(cmds.back().words[2], 4999u);
  EXPECT_EQ(cmds.front().words[2], 5000u - cmds.size());
}

}  // namespace

namespace {

// The driver log in CP_LOG_ENTRY pieces until the length comes back -1.
std::string driverLog(int fd, int* pieces) {
  std::string out;
  *pieces = 0;
  for (;;) {
    CpLogEntry e;
    // A length no piece can have, so a call that leaves the record unwritten fails the size check
    // below.
    e.length = 12345;
    EXPECT_EQ(ioctl(fd, CP_LOG_ENTRY, &e), 0);
    if (e.length == -1) return out;
    EXPECT_GT(e.length, 0);
    EXPECT_LE(size_t(e.length), sizeof e.data);
    out.append(reinterpret_cast<char*>(e.data), size_t(e.length));
    // The cap ends the loop if the driver never reports the end of its log.
    if (++*pieces > 10000) return out;
  }
}

TEST_F(Imgpipe, CrashDumpAndTheDriverLog) {
  int pieces;
  // If other tests ran jobs earlier in the process, this holds only because the fixture's reset
  // clears their lines.
  EXPECT_EQ(driverLog(fd, &pieces), "") << "nothing logged yet";
  scanAttr attr{};
  // The output sizes are set by hand because no sizes call comes first and the job's log line
  // prints them from the record.
  attr.outputWidth = 2550;
  attr.outputHeight = 3300;
  attr.scaleFactorX = attr.scaleFactorY = 100000;
  attr.flags = uint16_t(CP_CALIBRATION << kAttrJobTypeShift);  // no image: nothing streams
  ASSERT_EQ(ioctl(fd, CP_BEGIN_JOB, &attr), 0);
  ASSERT_EQ(ioctl(fd, CP_END_JOB, &attr), 0);
  const uint32_t dumpRecord[2] = {1, 0};
  ASSERT_EQ(ioctl(fd, CP_CRASH_DUMP, dumpRecord), 0);
  std::string log = driverLog(fd, &pieces);
  // The one waiting event is the CP_END_JOB_DONE that this test has not read. The three lines make
  // 48 + 23 + 70 = 141 bytes, which fit in a single piece.
  EXPECT_EQ(log,
            "CP: job begun: 2550 x 3300, scale 100000/100000\nCP: job ended: 0 pages\n"
            "CP: crash dump: job active 0, pages begun 0, done 0, events waiting 1\n");
  EXPECT_EQ(pieces, 1);
  // Reading up to length -1 rewinds the log without emptying it, so the same text comes out again.
  EXPECT_EQ(driverLog(fd, &pieces), log) << "a second reader gets it all again";
  // Long logs come in pieces of at most 164 bytes.
  for (int i = 0; i < 20; i++) ASSERT_EQ(ioctl(fd, CP_CRASH_DUMP, dumpRecord), 0);
  log = driverLog(fd, &pieces);
  // Twenty more dumps of 70 bytes bring the log to 1541 bytes, which needs at least 10 pieces of
  // 164.
  EXPECT_GT(pieces, 8);
  // Three lines from before and twenty new ones; a count of 23 shows that no line is lost or
  // doubled where pieces meet.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 23);
  EXPECT_EQ(armdrv::imgpipeCommands().back().code, CP_CRASH_DUMP) << "the log reads are not kept";
}

}  // namespace
