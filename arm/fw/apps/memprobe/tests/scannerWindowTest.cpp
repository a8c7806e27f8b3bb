// The scanner memory menu over the scanner driver itself, loaded over the scan hardware
// simulator: the register aperture reaches the FPGA's register window, the memory aperture
// the driver's second window (which this board does not have: refused, the record as it was).
#include <gtest/gtest.h>

#include <string>

#include "driverKit.h"
#include "memprobe.h"

namespace {

std::string console;

TEST(ScannerWindow, RegisterApertureReachesTheFpgaWindow) {
  scanhw::Settings hw;
  hw.asic = 6, hw.board = 17, hw.strap = (1u << 20) | (1u << 21), hw.sysgpio = 0x20;  // local, FPGA
  ASSERT_EQ(scandevtest::load(hw), 0);
  ASSERT_EQ(kdev_mknod("/dev/scanner", scnr_global->chr_major), 0);
  DialogueSettings s;
  s.consoleWrite = [](const char* t, size_t n) { console.append(t, n); };
  s.keyboardRead = [] { return -1; };
  s.exitProgram = [](int) {};
  dialogue_start(s);
  dialogue_set_runstring("7$0x2F$2$0x41$0x1234$7$0x40$0$7$0x2F$99");
  EXPECT_EQ(scnrmemrwmenu(), 1);
  kdev_unlink("/dev/scanner");
  scandevtest::unload();
  auto has = [](const std::string& what) { return console.find(what) != std::string::npos; };
  EXPECT_TRUE(has("Byte at Register offset  0x2F is 0x21\n")) << console;
  EXPECT_TRUE(has("Writing Register offset 0x41 to 0x1234\n")) << console;
  // A byte register takes the low byte of a wider write, at the offset truncated to its width.
  EXPECT_TRUE(has("Byte at Register offset  0x40 is 0x34\n")) << console;
  EXPECT_TRUE(has("Byte at Memory offset  0x2F is 0x34\n")) << console;
}

}  // namespace
