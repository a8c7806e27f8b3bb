// Devices that are files of the run folder: "/tmp/i2c0", the I2C bus's EEPROM as an image file
// (DIR/ce/tmp/i2c0) read and written at the handle's position, with the driver's self-tests
// as device requests 0 to 4 (no data):
//   0  the request path itself: succeeds;
//   1  error conditions: a read past the image's end must be refused;
//   2  byte read and write: byte 0x10 inverted, read back, restored;
//   3  buffer read and write: bytes 0x20..0x3F set to 0..31 and read back;
//   4  the same with 99 down to 68.
// A test that finds the image too small (64 bytes at least) or reads back other bytes fails
// with ERROR_GEN_FAILURE; other codes: ERROR_INVALID_PARAMETER.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ceInternal.h"

namespace cesim {
namespace {

constexpr off_t kTestArea = 0x20;
constexpr off_t kNeeded = 0x40;

bool isI2cImage(int fd)
{
    std::string host;
    if (resolvePath(u"/tmp/i2c0", false, &host) != ERROR_SUCCESS)
        return false;
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(host.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool writeBack(int fd, off_t at, const uint8_t *bytes, size_t n)
{
    uint8_t back[32];
    return pwrite(fd, bytes, n, at) == ssize_t(n) && pread(fd, back, n, at) == ssize_t(n) && !memcmp(back, bytes, n);
}

bool selfTest(int fd, DWORD code)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < kNeeded)
        return false;
    uint8_t pattern[32];
    switch (code) {
    case 0: return true;
    case 1: {
        uint8_t b;
        return pread(fd, &b, 1, st.st_size) == 0;
    }
    case 2: {
        uint8_t b;
        if (pread(fd, &b, 1, 0x10) != 1)
            return false;
        uint8_t inverted = uint8_t(~b);
        bool ok = writeBack(fd, 0x10, &inverted, 1);
        return writeBack(fd, 0x10, &b, 1) && ok;
    }
    case 3:
        for (int i = 0; i < 32; ++i)
            pattern[i] = uint8_t(i);
        return writeBack(fd, kTestArea, pattern, sizeof pattern);
    default:
        for (int i = 0; i < 32; ++i)
            pattern[i] = uint8_t(99 - i);
        return writeBack(fd, kTestArea, pattern, sizeof pattern);
    }
}

} // namespace

BOOL fileDeviceControl(HANDLE h, DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD)
{
    int fd = fileDescriptorOf(h);
    if (fd < 0 || !isI2cImage(fd)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (code > 4) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!selfTest(fd, code)) {
        setError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    setError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace cesim
