// Stand-in for the I2C driver "/tmp/i2c0" and the EEPROM behind it. Control codes 0 to 4 run
// the driver's self-tests: each is logged as "ioctl N" to i2c0.log of the ARM run folder and
// succeeds; other codes fail with ENOTTY. A read gives the EEPROM's first bytes, a write
// stores its bytes from the EEPROM's start (logged as "write" and the bytes in hexadecimal).
// The EEPROM is i2c0.eeprom of the run folder, 256 bytes, 0xFF where the file has none.
// "fail open" in i2c0.conf of the run folder refuses the open (ENODEV).
#include "armDevice.h"
#include "armRunFolder.h"
#include "runFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace armdrv {
namespace {

constexpr size_t kEepromBytes = 256;

std::mutex& lock() {
  static auto* m = new std::mutex;
  return *m;
}

void logLine(const std::string& line) { runFileAppend("i2c0.log", line); }

void loadEeprom(uint8_t* rom) {
  memset(rom, 0xFF, kEepromBytes);
  FILE* f = fopen(armdev::armRunPath("i2c0.eeprom").c_str(), "rb");
  if (f == nullptr) return;
  size_t got = fread(rom, 1, kEepromBytes, f);
  (void)got;
  fclose(f);
}

class I2cFile : public armdev::File {
 public:
  long ioctl(unsigned long code, unsigned long) override {
    if (code > 4) return -ENOTTY;
    std::lock_guard<std::mutex> g(lock());
    logLine("ioctl " + std::to_string(code));
    return 0;
  }

  ssize_t read(void* buf, size_t n) override {
    std::lock_guard<std::mutex> g(lock());
    uint8_t rom[kEepromBytes];
    loadEeprom(rom);
    n = n < kEepromBytes ? n : kEepromBytes;
    memcpy(buf, rom, n);
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const void* buf, size_t n) override {
    std::lock_guard<std::mutex> g(lock());
    uint8_t rom[kEepromBytes];
    loadEeprom(rom);
    n = n < kEepromBytes ? n : kEepromBytes;
    memcpy(rom, buf, n);
    FILE* f = fopen(armdev::armRunPath("i2c0.eeprom").c_str(), "wb");
    if (f == nullptr) return -EIO;
    const bool whole = fwrite(rom, 1, kEepromBytes, f) == kEepromBytes;
    fclose(f);
    if (!whole) return -EIO;
    std::string line = "write";
    char hex[4];
    for (size_t i = 0; i < n; i++) {
      snprintf(hex, sizeof hex, " %02X", static_cast<const uint8_t*>(buf)[i]);
      line += hex;
    }
    logLine(line);
    return static_cast<ssize_t>(n);
  }
};

class I2cDriver : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    if (runFileHasLine("i2c0.conf", "fail open")) return -ENODEV;
    *file = new I2cFile;
    return 0;
  }
};

struct Registrar {
  Registrar() { armdev::registerDevice("/tmp/i2c0", new I2cDriver); }
} registrar;

}  // namespace
}  // namespace armdrv
