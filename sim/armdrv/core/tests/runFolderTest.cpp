// The ARM run folder comes from one setting, is made on first use and names its files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "armDevice.h"
#include "armRunFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TEST(ArmRunFolder, TakesTheSettingMakesTheFolderAndNamesItsFiles) {
  char tmpl[] = "/tmp/armrunXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string want = std::string(tmpl) + "/run/arm";
  setenv("ARMDRV_RUN_DIR", (want + "//").c_str(), 1);
  EXPECT_EQ(armdev::armRunFolder(), want);
  struct stat st;
  ASSERT_EQ(stat(want.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(armdev::armRunPath("cpbsys.conf"), want + "/cpbsys.conf");
  setenv("ARMDRV_RUN_DIR", "/elsewhere", 1);
  EXPECT_EQ(armdev::armRunFolder(), want) << "the setting is read once";
  std::string cmd = std::string("rm -rf ") + tmpl;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

// The dispatcher's run files, once the folder is chosen.
TEST(ArmRunFolder, FixedPathsOfTheBoardKeptThere) {
  EXPECT_EQ(armdev::registerRunFile("relative", "x"), -EINVAL);
  EXPECT_EQ(armdev::registerRunFile("/brdetc/x", "/abs"), -EINVAL);
  EXPECT_EQ(armdev::registerRunFile("/brdetc/x", "../up"), -EINVAL);
  EXPECT_EQ(armdev::registerRunFile("/brdetc/x", ""), -EINVAL);
  ASSERT_EQ(armdev::registerRunFile("/brdetc/motd", "brd-motd"), 0);
  // (After the test above, which chose the folder and removed it.)
  ASSERT_EQ(system(("mkdir -p " + armdev::armRunFolder()).c_str()), 0);
  const std::string kept = armdev::armRunPath("brd-motd");
  int fd = open("/brdetc/motd", O_CREAT | O_WRONLY | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "hi", 2), 2);
  close(fd);
  struct stat st;
  EXPECT_EQ(stat(kept.c_str(), &st), 0) << "the file lies in the run folder";
  EXPECT_LT(open("/brdetc/motdx", O_RDONLY), 0) << "only the path itself and what lies below it";
  EXPECT_EQ(unlink("/brdetc/motd"), 0);
  EXPECT_NE(stat(kept.c_str(), &st), 0);
  ASSERT_EQ(system(("rm -rf " + armdev::armRunFolder()).c_str()), 0);
}
