// The board-support driver "/dev/cpbsys": its control codes and the records they carry,
// 32-bit fields in the processor's byte order.
#pragma once

#include <stdint.h>

constexpr const char* CPBSYS_DEVICE = "/dev/cpbsys";

constexpr unsigned long CPBSYS_IOCTL_GET_INFO = 0x1630;  // cpbsysinforeq, filled by the driver
constexpr unsigned long CPBSYS_IOCTL_LED = 0x1634;       // cpbsysledreq
constexpr unsigned long CPBSYS_IOCTL_GPIO = 0x1636;      // cpbsysgpioreq
constexpr unsigned long CPBSYS_IOCTL_MEM = 0x1637;       // cpbsysmemreq, both ways

struct cpbsysinforeq {
  uint32_t boardid;
  uint32_t asicid;
  uint32_t asicver;  // a character code
  uint32_t asicrev;
  uint32_t unused;
  uint32_t totalmem;  // bytes
  uint32_t contigmb;  // MB
};
static_assert(sizeof(cpbsysinforeq) == 28, "seven words");

struct cpbsysledreq {
  uint32_t led;    // 0 or 1
  uint32_t level;  // 0 lights the LED, 1 puts it out
};

struct cpbsysgpioreq {
  int32_t pin;
  int32_t value;
};

// Memory domains and operation codes of CPBSYS_IOCTL_MEM (the scanner's SCNRIOCTL_MEMACCESS
// uses the same operation codes).
constexpr uint32_t CPBSYS_MEM_LOCAL = 0;
constexpr uint32_t CPBSYS_MEM_REGISTER = 1;
constexpr uint32_t CPBSYS_MEM_HOST = 2;
constexpr uint32_t MEMOP_WRITE_WORD = 0;
constexpr uint32_t MEMOP_WRITE_HALF = 1;
constexpr uint32_t MEMOP_WRITE_BYTE = 2;
constexpr uint32_t MEMOP_READ_WORD = 3;
constexpr uint32_t MEMOP_READ_HALF = 4;
constexpr uint32_t MEMOP_READ_BYTE = 5;

struct cpbsysmemreq {
  uint32_t reserved;
  uint32_t domain;
  uint32_t op;
  uint32_t address;
  uint32_t word;  // written by operation 0; every read returns its value here
  uint16_t half;
  uint8_t byte;
  uint8_t pad;
};
static_assert(sizeof(cpbsysmemreq) == 24, "24 bytes");
