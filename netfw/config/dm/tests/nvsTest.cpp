// "/nvs" over the host's EEPROM: the header and its CRC, the one file and its errors.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "flashTestEnv.h"
#include "iosLib.h"
#include "nvsLib.h"
#include "sfsLib.h"

namespace {

// The tests work on the store from two sides: through descriptors on "/nvs/dm" and through the raw
// header bytes in the EEPROM. Every test starts from an erased header, and a further nvsInit
// stands for a restart, since it reads the header again and replaces one that does not check.
// Failures are told apart by errno, which keeps its value across successful calls and is therefore
// cleared where an old value could mislead.
enum { O_RD = 0, O_WR = 1, O_RW = 2, O_CR = 0x200, O_TR = 0x400 };

void eraseHeader()
{
    const unsigned char empty[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(ezvEepromWrite(NVS_HEADER_OFFSET, empty, 4), 4);
}

class Nvs : public ::testing::Test {
protected:
    // The header is erased before nvsInit, which would otherwise take over the file an earlier
    // test left.
    void SetUp() override
    {
        flashRuntimeUp();
        eraseHeader();
        ASSERT_EQ(nvsInit(), 0);
    }
};

TEST_F(Nvs, HeaderCrcUsesInitialValueOne)
{
    // Length -1 (no file): what a damaged header is replaced with.
    unsigned char raw[4];
    ASSERT_EQ(ezvEepromRead(NVS_HEADER_OFFSET, raw, 4), 4);
    EXPECT_EQ(raw[2], 0xFF);
    EXPECT_EQ(raw[3], 0xFF);
    // The header holds the CRC in bytes 0 and 1, low byte first, and the length in bytes 2 and 3.
    // The CRC covers just the two length bytes.
    uint16_t crc = (uint16_t)(raw[0] | raw[1] << 8);
    EXPECT_EQ(crc, nvsCrc16(1, raw + 2, 2));
    EXPECT_NE(crc, nvsCrc16(0, raw + 2, 2));
}

TEST_F(Nvs, OpenRulesAndErrors)
{
    errnoSet(0);
    EXPECT_EQ(zvk_open("/nvs/dm", O_RD, 0), -1) << "no file";
    EXPECT_EQ(errnoGet(), 2);
    EXPECT_EQ(zvk_open("/nvs/other", O_CR | O_RW, 0), -1);
    EXPECT_EQ(errnoGet(), 2);
    // No file exists at this point, yet the error is 13 and not 2: truncating without write access
    // is refused before the file is looked for.
    EXPECT_EQ(zvk_open("/nvs/dm", O_TR | O_RD, 0), -1);
    EXPECT_EQ(errnoGet(), 13);
    int fd = zvk_open("/nvs/dm", O_CR | O_RW, 0);
    ASSERT_GE(fd, 0);
    // While one descriptor is open, a second open and a remove are both refused as busy.
    EXPECT_EQ(zvk_open("/nvs/dm", O_RD, 0), -1);
    EXPECT_EQ(errnoGet(), 16);
    EXPECT_EQ(zvk_remove("/nvs/dm"), -1);
    EXPECT_EQ(errnoGet(), 16);
    int size = eeNvsGetSize();
    EXPECT_EQ(size, 8192 - 52);
    // One byte more than the 8192 - 52 = 8140 that fit.
    std::string big(size + 1, 'x');
    EXPECT_EQ(zvk_write(fd, big.data(), big.size()), -1);
    EXPECT_EQ(errnoGet(), 22);
    EXPECT_EQ(zvk_ioctl(fd, 99, 0), -1);
    EXPECT_EQ(errnoGet(), 35);
    zvk_close(fd);
}

TEST_F(Nvs, DataSurvivesAReinitialisation)
{
    int fd = zvk_open("/nvs/dm", O_CR | O_TR | O_RW, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(zvk_write(fd, "persist", 7), 7);
    zvk_close(fd);
    ASSERT_EQ(nvsInit(), 0);
    fd = zvk_open("/nvs/dm", O_RD, 0);
    ASSERT_GE(fd, 0);
    char got[16] = {};
    EXPECT_EQ(zvk_read(fd, got, sizeof got), 7);
    EXPECT_STREQ(got, "persist");
    int left = -1;
    EXPECT_EQ(zvk_ioctl(fd, 1, &left), 0);
    EXPECT_EQ(left, 0);
    zvk_close(fd);
    ASSERT_EQ(zvk_remove("/nvs/dm"), 0) << std::hex << errnoGet();
    EXPECT_EQ(zvk_open("/nvs/dm", O_RD, 0), -1);
}

TEST_F(Nvs, CorruptedHeaderReadsAsNoFileAndIsRewritten)
{
    int fd = zvk_open("/nvs/dm", O_CR | O_RW, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(zvk_write(fd, "abc", 3), 3);
    zvk_close(fd);
    unsigned char raw[4];
    ASSERT_EQ(ezvEepromRead(NVS_HEADER_OFFSET, raw, 4), 4);
    // Flips a bit of the stored CRC; the length still reads 3, so the mismatch alone must make the
    // header invalid.
    raw[0] ^= 0x01;
    ASSERT_EQ(ezvEepromWrite(NVS_HEADER_OFFSET, raw, 4), 4);
    ASSERT_EQ(nvsInit(), 0);
    errnoSet(0);
    EXPECT_EQ(zvk_open("/nvs/dm", O_RD, 0), -1);
    EXPECT_EQ(errnoGet(), 2);
    ASSERT_EQ(ezvEepromRead(NVS_HEADER_OFFSET, raw, 4), 4);
    EXPECT_EQ(raw[2], 0xFF);
    EXPECT_EQ(raw[3], 0xFF);
    EXPECT_EQ((uint16_t)(raw[0] | raw[1] << 8), nvsCrc16(1, raw + 2, 2));
}

} // namespace

namespace {

struct StatCase {
    int flags;
    uint32_t mode;
};

TEST_F(Nvs, ControlCodes)
{
    int fd = zvk_open("/nvs/dm", O_CR | O_TR | O_RW, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(zvk_write(fd, "0123456789", 10), 10);
    int value = -1;
    EXPECT_EQ(zvk_ioctl(fd, 8, &value), 0);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(zvk_ioctl(fd, 7, 4), 0);
    EXPECT_EQ(zvk_ioctl(fd, 1, &value), 0);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(zvk_ioctl(fd, 30, &value), 0);
    // The free space is counted from the length of the file, not from the position, which the seek
    // has moved back to 4.
    EXPECT_EQ(value, eeNvsGetSize() - 10);
    EXPECT_EQ(zvk_ioctl(fd, 7, eeNvsGetSize()), -1);
    EXPECT_EQ(errnoGet(), 22);
    // Seeking beyond the length grows it.
    EXPECT_EQ(zvk_ioctl(fd, 7, 20), 0);
    EXPECT_EQ(zvk_ioctl(fd, 30, &value), 0);
    EXPECT_EQ(value, eeNvsGetSize() - 20);
    // Cuts the file to 3 bytes, which is why the later read gets "012".
    EXPECT_EQ(zvk_ioctl(fd, 42, 3), 0);
    char name[8] = {};
    EXPECT_EQ(zvk_ioctl(fd, 18, name), 0);
    EXPECT_STREQ(name, "dm");
    EXPECT_EQ(zvk_ioctl(fd, 32, "dm"), -1) << "removing while open";
    // This path answers 13, whereas zvk_remove on an open file answers 16.
    EXPECT_EQ(errnoGet(), 13);
    zvk_close(fd);
    fd = zvk_open("/nvs/dm", O_RD, 0);
    char got[8] = {};
    EXPECT_EQ(zvk_read(fd, got, sizeof got), 3);
    EXPECT_STREQ(got, "012");
    EXPECT_EQ(zvk_write(fd, "x", 1), -1);
    EXPECT_EQ(errnoGet(), 13);
    zvk_close(fd);

    // The mode follows the access of the open: 0x100 is present with reading, 0x80 with writing,
    // and 0x8000 marks a regular file.
    const StatCase cases[] = {{O_RW, 0x8180}, {O_WR, 0x8080}, {O_RD, 0x8100}};
    for (const StatCase &c : cases) {
        fd = zvk_open("/nvs/dm", c.flags, 0);
        ASSERT_GE(fd, 0) << c.flags;
        IosStat st;
        ASSERT_EQ(zvk_ioctl(fd, 38, &st), 0);
        EXPECT_EQ(st.st_mode, c.mode) << c.flags;
        zvk_close(fd);
    }
}

} // namespace
