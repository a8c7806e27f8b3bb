// Module start over a table of ASIC, board and strap ids: banner, kind and link, the
// interrupts claimed, the threads, the kind's parameters and the register writes against
// golden traces; and the start faults, each failing the load with nothing left behind.
#include <errno.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "driverKit.h"

namespace {

using namespace scandevtest;

// The case name is also the file name, so renaming a row of kCases means renaming its trace file
// too.
std::string golden(const std::string& name) { return std::string(SCANDEV_GOLDEN_DIR) + "/" + name + ".trace"; }

// A missing file comes back as an empty string, so a golden that was never written shows up as a
// trace mismatch, not as a read error.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The ids feed the simulated hardware and the other fields are expectations: modes is compared
// with kind_params[25] and cmdGap with kind_params[49]. The name also ends the gtest name, so it
// must be unique and hold only letters, digits and underscores.
struct Case {
  const char* name;
  uint32_t asic, board, strap, sysgpio;
  const char* banner;
  uint32_t kind, link;
  std::vector<std::pair<unsigned, std::string>> irqs;
  int modes;
  int cmdGap;
};

const Case kCases[] = {
    {"asic6_board17_svi", 6, 17, 0, 0, "SCNR: Board: Teskar-Orv (Teskar/Marro), ASIC: KELVAR, FPGA: no, I/F method: SVI", 0, LINK_LOCAL, {{43, "SCNRFPGA"}, {41, "SCNRSVI"}, {44, "SCNRLSBDMA"}}, 3, 0},
    {"asic6_board17_fpga", 6, 17, (1u << 20) | (1u << 21), 0, "SCNR: Board: Teskar-Orv (Teskar/Marro), ASIC: KELVAR, FPGA: yes, I/F method: FPGA", 0, LINK_LOCAL, {{43, "SCNRFPGA"}, {41, "SCNRSVI"}, {44, "SCNRLSBDMA"}}, 12, 0},
    {"asicB_board0", 0xB, 0, 0, 0, "SCNR: Board: Brume (Brume), ASIC: TAMBER, FPGA: no, I/F method: SVI", 10, LINK_SERIAL, {{43, "SCNRSVI"}, {36, "SCNRSERP"}}, 4, 0},
    {"asicB_board10", 0xB, 10, 0, 0x28, "SCNR: Board: Vankel (Ferra), ASIC: TAMBER, FPGA: no, I/F method: SVI", 5, LINK_SERIAL, {{43, "SCNRSVI"}, {36, "SCNRSERP"}}, 5, 0},
    {"asic6_board0", 6, 0, 0, 0, "SCNR: Board: Reserved/Legacy (Brume), ASIC: KELVAR, FPGA: no, I/F method: SVI", 10, LINK_SERIAL, {{43, "SCNRFPGA"}, {41, "SCNRSVI"}, {44, "SCNRLSBDMA"}, {65, "SCNRSERP"}}, 4, 50},
    {"asic6_board1", 6, 1, 0, 0, "SCNR: Board: Unknown (Movane/Quillet/Saro/Gastrel/Quenta), ASIC: KELVAR, FPGA: no, I/F method: SVI", 4, LINK_LOCAL, {{43, "SCNRFPGA"}, {41, "SCNRSVI"}, {44, "SCNRLSBDMA"}}, 4, 50},
    {"asic2_board12", 2, 12, 0, 0, "SCNR: Board: Unknown ASIC! (Movane/Quillet/Saro/Gastrel/Quenta), ASIC: KELVAR, FPGA: yes, I/F method: FPGA", 4, LINK_LOCAL, {{50, "SCNRFPGA"}, {51, "SCNRLSBDMA"}}, 4, 0},
    {"asic6_board10_fpga", 6, 10, (1u << 20) | (1u << 21), 0, "SCNR: Board: Ferra (Ferra), ASIC: KELVAR, FPGA: yes, I/F method: FPGA", 5, LINK_SERIAL, {{43, "SCNRFPGA"}, {41, "SCNRSVI"}, {44, "SCNRLSBDMA"}, {65, "SCNRSERP"}}, 5, 0},
    {"asic6_board5", 6, 5, 0, 0, "SCNR: Board: Pellis (Pellis), ASIC: KELVAR, FPGA: no, I/F method: SVI", 7, LINK_SERIAL, {{43, "SCNRFPGA"}, {41, "SCNRSVI"}, {44, "SCNRLSBDMA"}, {65, "SCNRSERP"}}, 0, 0},
    {"asic6_board8", 6, 8, 0, 0, "SCNR: Board: Kresh (remote), ASIC: KELVAR, FPGA: no, I/F method: SVI", 13, LINK_REMOTE, {{43, "SCNRFPGA"}, {41, "SCNRSVI"}, {44, "SCNRLSBDMA"}}, 0, 0},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// TearDown runs even after a failed ASSERT, so one bad row does not leave the module loaded for
// the next.
struct Start : testing::TestWithParam<Case> {
  void TearDown() override { unload(); }
};

TEST_P(Start, BannerKindInterruptsThreadsAndTrace) {
  const Case& c = GetParam();
  scanhw::Settings hw;
  hw.asic = c.asic, hw.board = c.board, hw.strap = c.strap, hw.sysgpio = c.sysgpio;
  ASSERT_EQ(load(hw), 0);
  scnr_t* s = scnr_global;
  EXPECT_TRUE(printk_has("SCNR: Scanner driver ver 2011.0514"));
  EXPECT_TRUE(printk_has(c.banner)) << testing::PrintToString(printk_lines());
  EXPECT_EQ(s->scanner_kind, c.kind);
  EXPECT_EQ(s->scnr_link, c.link);
  // The whole claim list is compared, so a second handler on the line fails the row just as a
  // missing one does.
  for (auto& irq : c.irqs)
    EXPECT_EQ(irq_claims(irq.first), std::vector<std::string>({irq.second})) << irq.first;
  std::string name;
  ASSERT_TRUE(chrdev_registered(s->chr_major, &name));
  EXPECT_EQ(name, " SCANDEV ");
  // The thread names are waited for while the clock is stepped, since a new thread need not have
  // run yet when load returns.
  EXPECT_TRUE(stepUntil([&] { return kthread_name(s->work_pid) == "scnr_work"; }, 100));
  EXPECT_TRUE(stepUntil([&] { return kthread_name(s->status_pid) == "scnr_status"; }, 100));
  EXPECT_TRUE(kthread_running(s->blkbg_pid));
  EXPECT_EQ(s->kind_params[25], c.modes);
  EXPECT_EQ(s->kind_params[49], c.cmdGap);
  EXPECT_EQ(s->attr_valid, c.link == LINK_REMOTE ? 0u : 1u);

  std::string trace = scanhw::traceText();
  // In a write run the temporary stream closes at the end of its statement, so the comparison
  // below reads back the new file. Such a run records the traces and checks nothing about them.
  if (getenv("SCANDEV_GOLDEN_WRITE"))
    std::ofstream(golden(c.name)) << trace;
  EXPECT_EQ(trace, readFile(golden(c.name))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Boards, Start, testing::ValuesIn(kCases), [](const auto& info) { return std::string(info.param.name); });

TEST(StartDetail, TamberKindTenSetsTheLinePixelsAndThePhy) {
  scanhw::Settings hw;
  hw.asic = 0xB, hw.board = 0;
  ASSERT_EQ(load(hw), 0);
  EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0x58) & 0xFFFF, 5340u);
  EXPECT_EQ(scanhw::peek(scanhw::Block::Svi, 0xC8), 0x21u);
  EXPECT_EQ(scanhw::traceText().find("FPGA"), std::string::npos);
  EXPECT_TRUE(printk_has("FSS SYSGPIO reg = 00000000"));
  unload();
  // Only sysgpio changes for the second load; ASIC and board stay as they were. 0x28 is 0x20 +
  // 0x08, and the 32 in the expected line is the 0x20 part.
  hw.sysgpio = 0x28;
  ASSERT_EQ(load(hw), 0);
  EXPECT_TRUE(printk_has("FSS Vankel found! SYSGPIO reg = 00000028, ext LVDS 32"));
  EXPECT_TRUE(printk_has("FSS NO PHY control for ext LVDS"));
  unload();
  // ext_lvds is a global outside the scanner struct, so it is put back to 0 by hand for the tests
  // that follow in this process.
  ext_lvds = 0;
}

TEST(StartDetail, FpgaKindZeroWritesOnlyTheTwoSviRegisters) {
  scanhw::Settings hw;
  hw.asic = 6, hw.board = 17, hw.strap = (1u << 20) | (1u << 21);
  ASSERT_EQ(load(hw), 0);
  std::istringstream lines(scanhw::traceText());
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 is a prefix test: a line is looked at only if it begins with SVI+, and
    // must then begin with one of the two allowed offsets.
    if (line.rfind("SVI+", 0) == 0) {
      EXPECT_TRUE(line.rfind("SVI+0x34", 0) == 0 || line.rfind("SVI+0x08", 0) == 0) << line;
    }
  }
  EXPECT_EQ(scanhw::peek(scanhw::Block::Fpga, 0x20) & 3, 0u);
  EXPECT_TRUE(printk_has("SCNR: FPGA ver: 2.1"));
  unload();
}

// The product code error is only reported: the load still returns 0.
TEST(StartDetail, ProductCodeErrorForKindFive) {
  scanhw::Settings hw;
  hw.asic = 6, hw.board = 10, hw.strap = (1u << 20) | (1u << 21);
  ASSERT_EQ(load(hw), 0);
  EXPECT_TRUE(printk_has("SCNR: ERROR: - product code=5 not set in FPGA!"));
  unload();
}

// A board id outside the known ones does not fail the load either; it falls back to kind 4.
TEST(StartDetail, UnknownBoardIds) {
  scanhw::Settings hw;
  hw.asic = 0xB, hw.board = 300;
  ASSERT_EQ(load(hw), 0);
  EXPECT_TRUE(printk_has("SCNR: Unknown board id = 300"));
  EXPECT_EQ(scnr_global->scanner_kind, 4u);
  EXPECT_TRUE(printk_has("SCNR: Board: Unknown ("));
  unload();
}

// Each fault leaves no device, no claimed line and no thread.
struct Fault {
  const char* name;
  scanhw::Settings hw;
  // Runs after the simulated hardware is started and just before init_module; rows that fail by
  // their ids alone plant nothing.
  std::function<void()> plant;
  std::vector<std::string> lines;
  int result;
};

int foreign(int, void*, void*) { return IRQ_HANDLED; }

TEST(StartFaults, FailTheLoadCleanly) {
  // The asic6 settings load normally unless a fault is planted, while the other four fail through
  // their ids. A refused major passes its own error out (EBUSY is the 16 in the message), but a
  // refused interrupt line gives -EINVAL although the planted error is EIO.
  scanhw::Settings asic6;
  asic6.asic = 6, asic6.board = 12;
  scanhw::Settings asic2serial;
  asic2serial.asic = 2, asic2serial.board = 0;
  scanhw::Settings ploma;
  ploma.asic = 0x2800, ploma.board = 5;
  scanhw::Settings asicC;
  asicC.asic = 0xC, asicC.board = 2;
  scanhw::Settings asicClocal;
  asicClocal.asic = 0xC, asicClocal.board = 12;
  std::vector<Fault> faults = {
      {"record", asic6, [] { kmalloc_fail_at(1); }, {"SCNR: Couldn't allocate scanner struct.  Dying!"}, -EINVAL},
      {"major", asic6, [] { chrdev_refuse(EBUSY); }, {"SCNR: can't get major -16"}, -EBUSY},
      {"serial on ASIC 2", asic2serial, [] {}, {"SCNR: Cannot support serial scanner on non-KELVAR ASIC!", "SCNR: No scanner hardware found!  Exiting!"}, -EINVAL},
      {"busy SVI line", asic6, [] { request_irq(41, foreign, 0, "OTHER", nullptr); }, {"SCNR: IRQ is already claimed.  Exiting!"}, -EINVAL},
      {"SVI line refused", asic6, [] { irq_refuse(41, EIO); }, {"SCNR: Couldn't get SVI IRQ 41.  Exiting!"}, -EINVAL},
      {"DMA line refused", asic6, [] { irq_refuse(44, EIO); }, {"SCNR: Couldn't get LSB DMA IRQ 44.  Exiting!"}, -EINVAL},
      {"no interrupts (PLOMA)", ploma, [] {}, {"------          PLOMA        -------", "SCNR: Board: Nerrin (Pellis), ASIC: PLOMA", "SCNR: No IRQ!  Exiting!"}, -ENODEV},
      {"serial on 0xC", asicC, [] {}, {"FSS force Ossel to be Brume", "SCNR: Cannot support serial scanner on non-KELVAR ASIC!"}, -EINVAL},
      {"no interrupts (0xC)", asicClocal, [] {}, {"SCNR: No IRQ!  Exiting!"}, -ENODEV},
  };
  for (auto& f : faults) {
    // The reset comes before the plant, so a fault left by the previous row cannot mix with the
    // one under test.
    unload();
    kreset();
    kclock_hold();
    scanhw::start(f.hw);
    f.plant();
    int r = whileStepping([] { return init_module(); });
    // Disarms the allocation fault, which only the first row sets, before the checks run.
    kmalloc_fail_at(0);
    EXPECT_EQ(r, f.result) << f.name;
    for (auto& l : f.lines)
      EXPECT_TRUE(printk_has(l)) << f.name << ": " << l;
    EXPECT_EQ(scnr_global, nullptr) << f.name;
    // The major is not known after a failed load, so the range 240 to 254 is searched for a
    // leftover device.
    for (int major = 240; major <= 254; major++)
      EXPECT_FALSE(chrdev_registered(major, nullptr)) << f.name;
    for (unsigned line : {41u, 43u, 44u, 50u, 51u, 65u, 36u}) {
      auto claims = irq_claims(line);
      EXPECT_TRUE(claims.empty() || claims == std::vector<std::string>({"OTHER"})) << f.name << " line " << line;
    }
  }
  unload();
}

}  // namespace
