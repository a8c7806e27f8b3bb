// The I2C menu: the driver's self-tests by device request, a two-byte read and two fixed
// two-byte writes on "/tmp/i2c0".
#include <stdlib.h>

#include "ceMemprobe.h"

namespace {

constexpr const char *kDevice = "/tmp/i2c0";
constexpr const char *kMenu =
    "\nI2C Menu:\n0  - Ioctl Test\n1  - Test Error Conditions\n2  - Test ReadByte and WriteByte\n"
    "3  - Test ReadBuffer and WriteBuffer: Pattern 1(0-31)\n4  - Test ReadBuffer and WriteBuffer: Pattern 2(99-68)\n"
    "5  - read() 2 bytes\n6  - write() 2 bytes (0xF00D)\n7  - write() 2 bytes (0xCAFE)\n99 - return\n";

void writeTwo(int fd, uint8_t first, uint8_t second)
{
    uint8_t *buf = static_cast<uint8_t *>(malloc(2));
    if (buf == nullptr)
        return;
    buf[0] = first;
    buf[1] = second;
    dev_write(fd, buf, 2);
    free(buf);
}

} // namespace

int i2cmenu()
{
    int fd = dev_open(kDevice, DEV_RDWR);
    if (fd < 0) {
        out_printf("Couldnt open %s\n", kDevice);
        return 0;
    }
    int choice = 0;
    auto show = [] { out_printf("%s", kMenu); };
    auto act = [&](int c) {
        switch (c) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
            uint8_t none = 0;
            dev_ioctl(fd, static_cast<uint32_t>(c), &none, 0);
            return MENU_NEXT;
        }
        case 5: {
            uint8_t *buf = static_cast<uint8_t *>(calloc(3, 1));
            if (buf == nullptr)
                return MENU_NEXT;
            // A failed read shows zeros; the device has no address of its own to show.
            dev_read(fd, buf, 2);
            buf[2] = 0;
            out_printf("First 4 bytes of EEPROM 0x%X=%02X:%02X\n", 0u, buf[0], buf[1]);
            free(buf);
            return MENU_NEXT;
        }
        case 6: writeTwo(fd, 0xF0, 0x0D); return MENU_NEXT;
        case 7: writeTwo(fd, 0xCA, 0xFE); return MENU_NEXT;
        default: return MENU_INVALID;
        }
    };
    int r = menu_loop(&choice, show, act);
    dev_close(fd);
    return r;
}
