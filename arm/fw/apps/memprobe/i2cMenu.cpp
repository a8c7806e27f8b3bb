// The I2C menu (main entry 10): the I2C driver's self-tests by command code, a two-byte read
// of the EEPROM behind it and two fixed two-byte writes, on "/tmp/i2c0".
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "memprobe.h"

namespace {

constexpr const char* kDevice = "/tmp/i2c0";
constexpr const char* kMenu =
    "\nI2C Menu:\n0  - Ioctl Test\n1  - Test Error Conditions\n2  - Test ReadByte and WriteByte\n"
    "3  - Test ReadBuffer and WriteBuffer: Pattern 1(0-31)\n4  - Test ReadBuffer and WriteBuffer: Pattern 2(99-68)\n"
    "5  - read() 2 bytes\n6  - write() 2 bytes (0xF00D)\n7  - write() 2 bytes (0xCAFE)\n99 - return\n";

void readTwo(int fd) {
  auto* buf = static_cast<uint8_t*>(calloc(3, 1));
  if (buf == nullptr) return;
  const ssize_t n = read(fd, buf, 2);
  buf[2] = 0;
  if (n == 2) {
    out_printf("First 2 bytes of EEPROM=%02X:%02X\n", buf[0], buf[1]);
  } else if (n < 0) {
    out_printf("Error: EEPROM read failed: %s\n", strerror(errno));
  } else {
    out_printf("Error: EEPROM read gave %d of 2 bytes\n", static_cast<int>(n));
  }
  free(buf);
}

void writeTwo(int fd, uint8_t first, uint8_t second) {
  auto* buf = static_cast<uint8_t*>(malloc(2));
  if (buf == nullptr) return;
  buf[0] = first;
  buf[1] = second;
  ssize_t n = write(fd, buf, 2);
  (void)n;
  free(buf);
}

}  // namespace

int i2cmenu() {
  const int fd = open(kDevice, O_RDWR);
  if (fd < 0) {
    perror("opening i2cdrvr ");
    out_printf("Couldnt open %s\n", kDevice);
    return 0;
  }
  int choice = 0;
  const int r = menu_loop(
      &choice, [] { out_printf("%s", kMenu); }, [&](int c) {
        switch (c) {
          case 0:
          case 1:
          case 2:
          case 3:
          case 4: ioctl(fd, static_cast<unsigned long>(c), nullptr); break;
          case 5: readTwo(fd); break;
          case 6: writeTwo(fd, 0xF0, 0x0D); break;
          case 7: writeTwo(fd, 0xCA, 0xFE); break;
          default: return MENU_INVALID;
        }
        return MENU_NEXT; });
  close(fd);
  return r;
}
