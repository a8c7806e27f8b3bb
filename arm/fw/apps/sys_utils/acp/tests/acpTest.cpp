// The accelerator "/tmp/acp" and the callbacks over it: the driver's rules for each command,
// the orientation table, its faults, and the component finding the marker through both.
#include "acpCallbacks.h"
#include "acpDriver.h"
#include "acpStandIn.h"
#include "armRunFolder.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// Drives the accelerator twice, first with raw commands on its descriptor and then through the
// callbacks and the detection component. The raw tests go through the set-up commands in order and
// check the return code, errno and output fields of refused ones. Faults come from a configuration
// file in the run folder, which a test rewrites before the calls it should affect. The synthetic
// marker block is the common input, spoilt in one cell where no find is wanted.
int command(int fd, unsigned long code, void* record) {
  void* word = record;
  return ioctl(fd, code, &word);
}

// Replaces the whole file, so earlier faults do not add up. The temporary stream closes at the end
// of the statement, so the text is written before the next device call.
void setFaults(const char* text) {
  std::ofstream(armdev::armRunPath("acp.conf")) << text;
}

// Cells 16 bytes wide alternate dark and light: byte 20 gives 20 / 16 = 1, odd, so 255. Bytes
// right of the marker stay 128. The width must be at least ACP_GRID_WIDTH, or the inner loop
// writes beyond its line.
std::vector<uint8_t> markerBlock(int width, int lines) {
  std::vector<uint8_t> b(static_cast<size_t>(width) * lines, 128);
  for (int j = 0; j < lines; j++) {
    for (int i = 0; i < ACP_GRID_WIDTH; i++) b[j * width + i] = (i / 16) % 2 == 0 ? 0 : 255;
  }
  return b;
}

// Literal words check acpOrientationWord on its own; the tables sent to the driver are filled from
// that same function and could not show a change in it.
TEST(AcpDriver, TheOrientationTableHasItsKnownWords) {
  EXPECT_EQ(acpOrientationWord(0), 0x40000000u);
  EXPECT_EQ(acpOrientationWord(1), 0x3F00FD00u);
  EXPECT_EQ(acpOrientationWord(2), 0x3F00FA00u);
  EXPECT_EQ(acpOrientationWord(32), 0x0000C000u);
}

TEST(AcpDriver, CommandsFollowTheirRules) {
  setFaults("");
  EXPECT_LT(open("/tmp/acp", O_RDONLY), 0);
  EXPECT_EQ(errno, EACCES);
  int fd = open("/tmp/acp", O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> block = markerBlock(64, 16);
  uint8_t page[ACP_PAGE_BYTES] = {};
  // Captures by reference, so each call takes the present address of the block, which the cases
  // below replace and resize. The find field starts at 7, a value that shows whether a command
  // wrote to it.
  auto request = [&](uint32_t width, uint32_t lines) {
    return AcpGridRequest{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block.data())), 0,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page)), 0, 0, width, lines, sizeof page, 7};
  };
  AcpGridRequest r = request(64, 16);
  EXPECT_EQ(command(fd, ACP_GRID_DETECT, &r), -1) << "before the configurations";
  EXPECT_EQ(errno, EINVAL);
  // Null is tried at both levels: first the address of the word, then the record address inside
  // the word.
  EXPECT_EQ(ioctl(fd, ACP_CONFIG, 0), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(command(fd, ACP_CONFIG, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(command(fd, 0x3EB, page), -1);
  EXPECT_EQ(errno, ENOTTY);
  uint32_t version = 0;
  ASSERT_EQ(command(fd, ACP_CONFIG, &version), 0);
  EXPECT_EQ(version, ACP_VERSION);

  AcpVscale badScale{16, 0, 32}, scale{16, 32, 32};
  uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&badScale));
  EXPECT_EQ(command(fd, ACP_VSCALE, &at), -1);
  at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&scale));
  ASSERT_EQ(command(fd, ACP_VSCALE, &at), 0);

  uint32_t table[ACP_ORIENTATIONS];
  for (int k = 0; k < ACP_ORIENTATIONS; k++) table[k] = acpOrientationWord(k);
  // Flips one bit of one word; the same XOR after the refusal restores it, so the later accepted
  // command uses the right table.
  table[5] ^= 0x100;
  AcpGridConfig grid{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table)), 1, 1};
  EXPECT_EQ(command(fd, ACP_GRID_CONFIG, &grid), -1) << "a wrong table word";
  table[5] ^= 0x100;
  grid.blocks = 2;
  EXPECT_EQ(command(fd, ACP_GRID_CONFIG, &grid), -1);
  grid.blocks = 1;
  ASSERT_EQ(command(fd, ACP_GRID_CONFIG, &grid), 0);

  struct Case {
    uint32_t width, lines;
    bool spoil;
    int rc;
    uint32_t found;
  } cases[] = {
      {64, 16, false, 0, 1},
      {64, 16, true, 0, 0},
      {63, 16, false, -1, 7},
      {64, 0, false, -1, 7},
      {64, 65, false, -1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.lines << (c.spoil ? " spoilt" : ""));
    block = markerBlock(64, 16);
    // Starts at byte 15 * 64 + 16 = 976 and covers 16 bytes, so a single wrong cell in the last
    // line must already prevent the find.
    if (c.spoil) memset(&block[15 * 64 + 16], 0, 16);  // the last line's first light cell goes dark
    // Gives the 65-line case real memory behind it, so its refusal comes from the line limit. The
    // refused cases expect the find field to keep its 7.
    block.resize(64 * 65, 0);
    r = request(c.width, c.lines);
    EXPECT_EQ(command(fd, ACP_GRID_DETECT, &r), c.rc);
    EXPECT_EQ(r.found, c.found);
  }
  EXPECT_EQ(page[0], 0);
  // The page began as zeros, so a 255 here shows that the accelerator wrote into the buffer it was
  // given.
  EXPECT_EQ(page[1], 255);
  close(fd);
}

TEST(AcpDriver, FaultsFromTheRunFolder) {
  setFaults("fail 0x3EE\n");
  int fd = open("/tmp/acp", O_RDWR);
  ASSERT_GE(fd, 0);
  uint32_t version = 0;
  EXPECT_EQ(command(fd, ACP_CONFIG, &version), 0);
  AcpGridRequest r{};
  // Only ACP_CONFIG has been sent on this descriptor, yet errno is EIO and not the EINVAL of an
  // unconfigured search, so the injected fault is what answers.
  EXPECT_EQ(command(fd, ACP_GRID_DETECT, &r), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
  setFaults("");
}

// The callbacks and the component over the driver: a set-up that fails is tried again, the
// page buffer goes to the accelerator, and its find reaches the component.
TEST(AcpCallbacks, TheComponentFindsTheMarkerThroughTheAccelerator) {
  setFaults("fail 0x3ED\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(HDKHWInit(), -3);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("DIG: Grid detect configuration problem"), std::string::npos);
  uint8_t flag = 9;
  uint8_t* pageBuffer = nullptr;
  std::vector<uint8_t> block = markerBlock(64, 16);
  EXPECT_EQ(QV_HDKBlockGridDetection(block.data(), &pageBuffer, 64, 16, &flag), -2) << "nothing set up";
  setFaults("");
  ASSERT_EQ(HDKHWInit(), 0);

  std::vector<uint8_t> page(ACP_PAGE_BYTES);
  EXPECT_EQ(QVPageInit(nullptr, 8), -1);
  ASSERT_EQ(QVPageInit(page.data(), static_cast<int32_t>(page.size())), 0);
  // Compared as a difference, because searches made by other tests in the same process may already
  // be counted.
  const int finds = armdrv::acpFinds();
  ASSERT_EQ(QV_HDKBlockGridDetection(block.data(), &pageBuffer, 64, 16, &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(pageBuffer, page.data());
  EXPECT_EQ(armdrv::acpFinds(), finds + 1);
  memset(&block[3 * 64 + 32], 255, 16);
  ASSERT_EQ(QV_HDKBlockGridDetection(block.data(), &pageBuffer, 64, 16, &flag), 0);
  EXPECT_EQ(flag, 0);

  // 300 lines of 640 with the marker at (500, 200).
  std::vector<uint8_t> image(640 * 300, 180);
  for (int j = 200; j < 216; j++) {
    for (int i = 0; i < 64; i++) image[j * 640 + 500 + i] = (i / 16) % 2 == 0 ? 30 : 220;
  }
  HDKInitParams init{image.data(), 300 + 128, 640, 0};
  ASSERT_EQ(*HDKInit(&init), 0);
  HDKPageParams pg{300, 640, 100, 100};
  int32_t* st = HDKPageInit(&pg, nullptr);
  ASSERT_EQ(*st, 0);
  int foundAt = -1;
  for (int line = 0; line < 300 && foundAt < 0; line += 32) {
    HDKDataParams d{&image[line * 640], std::min(32, 300 - line), 640, 640, line, 0};
    if (*HDKDataReady(&d, st) == HDK_FOUND) foundAt = line;
  }
  EXPECT_EQ(foundAt, 192);
  EXPECT_EQ(*HDKCleanup(st), 0);
}

}  // namespace
