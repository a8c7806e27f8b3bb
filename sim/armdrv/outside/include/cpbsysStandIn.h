// What the ASIC system driver stand-in ("/tmp/cpbsys", also "/dev/cpbsys") reports and has
// been told. Tests set the board it describes and read back LEDs, sleep mode and thread names.
// A program whose tests set no board reads it, at the first open, from cpbsys.conf of the ARM
// run folder (armRunFolder.h): lines "boardId=2", "asicId=11", "revLetter=B", "revNumber=1",
// "installedMem=0x10000000", "contigMem=64"; missing names keep the values below. A line
// "failOpen=1" there refuses every open (ENODEV).
//
// Control codes: 0x1630 board information (seven words), 0x1632/0x1633 sleep mode, 0x1634 LED
// {led 0 or 1, level}, 0x1635 thread name, 0x1636 GPIO {pin, value}, 0x1637 indirect memory
// {reserved, domain, operation, address, word, half-word, byte, padding}: domains 0 to 2 are
// byte arrays of kCpbsysDomainBytes (loaded at the first access from cpbsysmem<d>.bin of the
// run folder, zeros otherwise); operations 0 to 2 write a word, half-word or byte, 3 to 5 read
// one into the word field; another domain or operation, or an access past the array's end,
// fails with EINVAL and leaves the record alone. Every LED and GPIO record is appended to
// cpbsys.trace of the run folder as "led N LEVEL" or "gpio PIN VALUE".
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
  uint32_t contigMb = 0;               // word 6
};

constexpr uint32_t kCpbsysDomains = 3;
constexpr uint32_t kCpbsysDomainBytes = 0x10000;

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
// The bytes of memory domain 0 to 2 (null for another), kCpbsysDomainBytes long.
uint8_t* cpbsysDomain(uint32_t domain);
int cpbsysGpioWrites();
// The name last given by the thread with this kernel thread id ("" when none).
std::string cpbsysThreadName(int tid);

}  // namespace armdrv
