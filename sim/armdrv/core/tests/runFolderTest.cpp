// The ARM run folder comes from one setting, is made on first use and names its files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "armRunFolder.h"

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
