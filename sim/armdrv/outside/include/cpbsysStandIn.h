// What the ASIC system driver stand-in ("/tmp/cpbsys") reports and has been told. Tests set
// the board it describes and read back LEDs, sleep mode and thread names. A program whose tests
// set no board reads it, at the first open, from cpbsys.conf of the ARM run folder
// (armRunFolder.h): lines "boardId=2", "asicId=11", "revLetter=B", "revNumber=1",
// "installedMem=0x10000000"; missing names keep the values below.
#pragma once

#include <cstdint>
#include <string>

namespace armdrv {

struct CpbsysBoard {
  uint32_t boardId = 2;                // word 0
  uint32_t asicId = 11;                // word 1
  uint32_t revLetter = 'B';            // word 2
  uint32_t revNumber = 1;              // word 3
  uint32_t installedMem = 0x10000000;  // word 5
};

// Back to the board above (no file is read afterwards), LEDs at level 1, awake, no names, no failures.
void cpbsysReset();
void cpbsysSetBoard(const CpbsysBoard& board);
// Every later call with this control code fails with EIO (0: none fails).
void cpbsysFailCode(unsigned long code);
// Level last set for an LED (0 lights it), -1 when never set since the reset.
int cpbsysLedLevel(uint32_t led);
// How many LED records the driver has received since the reset.
int cpbsysLedWrites();
bool cpbsysSleeping();
// The name last given by the thread with this kernel thread id ("" when none).
std::string cpbsysThreadName(int tid);

}  // namespace armdrv
