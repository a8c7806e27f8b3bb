// Without a board set by a test, the stand-in reads cpbsys.conf of the ARM run folder once.
#include "armRunFolder.h"
#include "cpbsysStandIn.h"

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

TEST(CpbsysBoardFile, NamesOverrideTheDefaultsOthersStay) {
  {
    std::ofstream conf(armdev::armRunPath("cpbsys.conf"));
    conf << "asicId=0x2800\nboardId=21\n# comment\nrevLetter=D\ninstalledMem=0x4000000\n";
  }
  int fd = open("/tmp/cpbsys", O_RDWR);
  ASSERT_GE(fd, 0);
  uint32_t info[7] = {};
  ASSERT_EQ(ioctl(fd, 0x1630, info), 0);
  EXPECT_EQ(info[0], 21u);
  EXPECT_EQ(info[1], 0x2800u);
  EXPECT_EQ(info[2], uint32_t('D'));
  EXPECT_EQ(info[3], 1u) << "not named: the default";
  EXPECT_EQ(info[5], 0x4000000u);
  close(fd);
  // Read once: a changed file is not seen, and a test's board wins.
  {
    std::ofstream conf(armdev::armRunPath("cpbsys.conf"));
    conf << "boardId=4\n";
  }
  fd = open("/tmp/cpbsys", O_RDWR);
  ASSERT_EQ(ioctl(fd, 0x1630, info), 0);
  EXPECT_EQ(info[0], 21u);
  armdrv::cpbsysReset();
  ASSERT_EQ(ioctl(fd, 0x1630, info), 0);
  EXPECT_EQ(info[0], 2u);
  EXPECT_EQ(info[1], 11u);
  close(fd);
}

}  // namespace
