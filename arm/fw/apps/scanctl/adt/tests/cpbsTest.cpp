#include "cpbsysStandIn.h"
#include "testOutput.h"

#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

struct Cpbs : testing::Test {
  void SetUp() override { armdrv::cpbsysReset(); }
  std::string initialize(const armdrv::CpbsysBoard& board, int* rc = nullptr) {
    armdrv::cpbsysSetBoard(board);
    startCapture();
    int r = cpbsInitialize();
    if (rc) *rc = r;
    return endCapture();
  }
};

TEST_F(Cpbs, BoardAndAsicLines) {
  struct Case {
    uint32_t asic, board;
    char letter;
    uint32_t rev;
    const char* lines;
  } cases[] = {
      {11, 2, 'B', 1, "CPBS: asic = TAMBER B.1\nCPBS: boardid = Ossel\n"},
      {11, 10, 'A', 0, "CPBS: asic = TAMBER A.0\nCPBS: boardid = Vankel\n"},
      {11, 3, 'A', 0, "CPBS: asic = TAMBER A.0\nCPBS: boardid = Unknown\n"},
      {6, 17, 'C', 2, "CPBS: asic = KELVAR C.2\nCPBS: boardid = Teskar-Orv\n"},
      {12, 0, 'A', 1, "CPBS: asic = QUORL A.1\nCPBS: boardid = Harl/Brume\n"},
      {0x2600, 7, 'A', 1, "CPBS: asic = DREVO A.1\nCPBS: boardid = Drevoplete\n"},
      {0x2700, 0, 'A', 1, "CPBS: asic = MONODREVO A.1\nCPBS: boardid = Unknown\n"},
      {0x2800, 21, 'D', 4, "CPBS: asic = PLOMA D.4\nCPBS: boardid = Ulmo\n"},
      {0x2800, 16, 'D', 4, "CPBS: asic = PLOMA D.4\nCPBS: boardid = Glauce\n"},
      {7, 0, 'A', 1, "CPBS: asic = Unknown A.1\nCPBS: boardid = Unknown ASIC!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    int rc = -1;
    EXPECT_EQ(initialize({c.board, c.asic, uint32_t(c.letter), c.rev, 0x4000000}, &rc), c.lines);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(cpbsAsicId(), static_cast<int>(c.asic));
    EXPECT_EQ(cpbsBoardId(), static_cast<int>(c.board));
    EXPECT_EQ(cpbsInstalledMem(), 0x4000000u);
  }
  // Both LEDs went to the driver at their initial level.
  EXPECT_EQ(armdrv::cpbsysLedLevel(0), 1);
  EXPECT_EQ(armdrv::cpbsysLedLevel(1), 1);
}

TEST_F(Cpbs, DriverFailuresGiveMinusOne) {
  for (unsigned long code : {kCpbsSetLed, kCpbsGetInfo}) {
    armdrv::cpbsysReset();
    armdrv::cpbsysFailCode(code);
    int rc = 0;
    EXPECT_EQ(initialize({}, &rc), "");
    EXPECT_EQ(rc, -1);
  }
}

TEST_F(Cpbs, Leds) {
  initialize({});
  struct Case {
    uint32_t led, on;
    int level;
  } cases[] = {{0, 1, 0}, {0, 0, 1}, {0, 2, 0}, {1, 1, 0}, {1, 0, 1}, {1, 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.led * 10 + c.on);
    EXPECT_EQ(cpbsSetLED(c.led, c.on), 0);
    EXPECT_EQ(armdrv::cpbsysLedLevel(c.led), c.level);
  }
  cpbsSetLED(0, 0);
  for (int level : {0, 1, 0}) {
    EXPECT_EQ(cpbsToggleLED(0), 0);
    EXPECT_EQ(armdrv::cpbsysLedLevel(0), level);
  }
  cpbsSetLED(1, 5);  // level 0
  cpbsToggleLED(1);
  EXPECT_EQ(armdrv::cpbsysLedLevel(1), 1);
  const int writes = armdrv::cpbsysLedWrites();
  EXPECT_EQ(cpbsSetLED(2, 1), -1);  // there are two LEDs
  EXPECT_EQ(cpbsToggleLED(5), -1);
  EXPECT_EQ(armdrv::cpbsysLedWrites(), writes);
  armdrv::cpbsysFailCode(kCpbsSetLed);
  EXPECT_EQ(cpbsSetLED(0, 1), -1);
}

TEST_F(Cpbs, ThreadNamesAndSleep) {
  initialize({});
  struct Case {
    std::string name;
    int rc;
    std::string arrives;
    std::string printed;
  } cases[] = {
      {"PLC", 0, "PLC", ""},
      {"12345678901234567890", 0, "1234567890123456789", ""},
      {"123456789012345678901", -1, "", "CPBS: ERROR: string length requested too long len=21 supported=20\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread([&] {
      startCapture();
      EXPECT_EQ(cpbsSetThreadName(c.name.c_str()), c.rc);
      EXPECT_EQ(endCapture(), c.printed);
      EXPECT_EQ(armdrv::cpbsysThreadName(static_cast<int>(syscall(SYS_gettid))), c.arrives);
    }).join();
  }
  EXPECT_EQ(cpbsEnterSleepMode(), 0);
  EXPECT_TRUE(armdrv::cpbsysSleeping());
  EXPECT_EQ(cpbsExitSleepMode(), 0);
  EXPECT_FALSE(armdrv::cpbsysSleeping());
}

TEST(CpbsNames, Tables) {
  EXPECT_STREQ(cpbsBoardName(6, 25), "Zuzu");
  EXPECT_STREQ(cpbsBoardName(6, 1), "Unknown");
  EXPECT_STREQ(cpbsBoardName(11, 4), "Ossel-I/O");
  EXPECT_STREQ(cpbsBoardName(12, 8), "Grult");
  EXPECT_STREQ(cpbsBoardName(0x2600, 0), "Unknown");
  EXPECT_STREQ(cpbsBoardName(0x2800, 18), "Orrex_WF");
  EXPECT_STREQ(cpbsBoardName(0x2700, 7), "Unknown");
  EXPECT_STREQ(cpbsBoardName(0, 0), "Unknown ASIC!");
}

}  // namespace
