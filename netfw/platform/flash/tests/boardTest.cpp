// Board support: the board's flash calls over the cached host sectors, the "Flash" queue,
// image writes, and the host's fake flash (its write rule, faults and power cut).
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "flashTestEnv.h"
#include "sysFlash.h"
#include "zvkhost.h"

namespace {

class Board : public ::testing::Test {
protected:
    void SetUp() override
    {
        flashRuntimeUp();
        zvkhostFlashSetMode(0);
        zvkhostFlashCutAfter(-1, -1);
        ezvFlashOpDrain();
        // Sectors 0 to 2 erased on the medium, cache dropped.
        for (int s = 0; s < 3; s++)
            ezvPersistentStorageEraseExternal(s);
        ezvFlashOpForget();
    }
};

TEST_F(Board, ShortWriteIsPaddedToAPageWithZeros)
{
    ASSERT_EQ(sysFLASHPageSize(), 256);
    const char data[] = "0123456789";
    ASSERT_EQ(sysFLASHWrite(0x10000, data, 10), 0);
    EXPECT_EQ(ezvFlashOpDrain(), 0);
    std::vector<unsigned char> got = hostSector(1, 0, 257);
    ASSERT_EQ(got.size(), 257u);
    EXPECT_EQ(memcmp(got.data(), data, 10), 0);
    for (int k = 10; k < 256; k++)
        ASSERT_EQ(got[k], 0) << k;
    EXPECT_EQ(got[256], 0xFF);
}

TEST_F(Board, UnalignedWriteIsRefused)
{
    long before = zvkhostFlashBytesWritten();
    EXPECT_EQ(sysFLASHWrite(0x10010, "x", 1), -1);
    ezvFlashOpDrain();
    EXPECT_EQ(zvkhostFlashBytesWritten(), before);
    // Still marks sector 1 dirty: an erase of it is not skipped.
    ASSERT_EQ(sysFLASHSectorErase(0x10000), 0);
    ezvFlashOpDrain();
    EXPECT_EQ(zvkhostFlashBytesWritten(), before + 1);
}

TEST_F(Board, ReadsOfAnyAlignmentSeeTheCacheAtOnce)
{
    unsigned char page[256];
    for (int k = 0; k < 256; k++)
        page[k] = (unsigned char)k;
    ASSERT_EQ(sysFLASHWrite(0x10000, page, 256), 0);
    unsigned char got[10];
    ASSERT_EQ(sysFLASHRead(0x10010, got, 10), 0);
    for (int k = 0; k < 10; k++)
        EXPECT_EQ(got[k], 16 + k);
    // Across a page boundary.
    unsigned char across[20];
    ASSERT_EQ(sysFLASHRead(0x100F6, across, 20), 0);
    EXPECT_EQ(across[0], 0xF6);
    EXPECT_EQ(across[10], 0xFF);
}

struct EraseCase {
    const char *name;
    std::vector<uint32_t> addresses;
    std::vector<int> results;
    long hostErases;
};

TEST_F(Board, EraseSkipsCleanSectorsAndRefusesOthers)
{
    const EraseCase cases[] = {
        {"two erases of sector 0, no write between", {0, 0}, {0, 0}, 1},
        {"inside sector 0 erases sector 0", {0x8000}, {0}, 1},
        {"middle of sector 1", {0x18000}, {-1}, 0},
        {"sector 2 always", {0x20000, 0x20000}, {0, 0}, 2},
        {"sector 3, the secure storage's spare, always", {0x30000, 0x30000}, {0, 0}, 2},
        {"past sector 3", {0x40000}, {-1}, 0},
    };
    for (const EraseCase &c : cases) {
        SetUp();
        // Dirty again after the set-up, as at start.
        long before = zvkhostFlashBytesWritten();
        for (size_t k = 0; k < c.addresses.size(); k++)
            EXPECT_EQ(sysFLASHSectorErase(c.addresses[k]), c.results[k]) << c.name;
        ezvFlashOpDrain();
        EXPECT_EQ(zvkhostFlashBytesWritten() - before, c.hostErases) << c.name;
    }
}

TEST_F(Board, GeometryAnswers)
{
    EXPECT_EQ(sysFLASHSectorSize(), 0x10000);
    EXPECT_EQ(sysNOVRAMSectorSize(), 0x10000);
    EXPECT_EQ(sysNOVRAMNumSectors(), 2);
    EXPECT_EQ(sysNOVRAMType(), 1);
    EXPECT_EQ(sysNOVRAMSectorBase(), 0u);
    EXPECT_EQ(sysFLASHSectorIndex(0xFFFF), 0);
    EXPECT_EQ(sysFLASHSectorIndex(0x10000), 1);
    EXPECT_EQ(sysFLASHSectorIndex(0x25000), 2);
    EXPECT_EQ(sysGetStartType(), 1);
    EXPECT_EQ(sysBootBlockRev(), -1);
    EXPECT_EQ(randomDelay(5, 5), 5);
    for (int k = 0; k < 100; k++) {
        int d = randomDelay(3, 7);
        ASSERT_TRUE(d >= 3 && d <= 7);
    }
}

TEST_F(Board, BootLineDefaults)
{
    char line[] = "anything here";
    unsigned char record[BOOT_PARAMS_SIZE];
    memset(record, 0xAA, sizeof record);
    EXPECT_EQ(bootStringToStruct(line, record), line + strlen(line));
    EXPECT_STREQ((const char *)record, "rtlcp");
    EXPECT_STREQ((const char *)record + 16, "host");
    EXPECT_STREQ((const char *)record + 32, "vxTarget");
    EXPECT_EQ(record[511], 0);
}

TEST_F(Board, ImageWriteAtZeroErasesFirstAndStopsWhenTheEraseFails)
{
    const char first[] = "first image";
    ASSERT_EQ(sysFLASHCIWrite(0, first, 11), 11);
    ASSERT_EQ(sysFLASHCIWrite(11, "+more", 5), 5);
    char got[16] = {};
    ASSERT_EQ(ezvImageRead(1, 0, got, 16), 16);
    EXPECT_EQ(memcmp(got, "first image+more", 16), 0);
    // A negative length fails the host's erase: nothing is written.
    EXPECT_EQ(sysFLASHSSWrite(0, first, -1), -1);
}

// The host keeps the rules of NOR flash: writes only clear bits.
TEST_F(Board, HostFlashAndsOrRefusesWritesOverProgrammedBytes)
{
    const unsigned char a = 0xF0, b = 0x3C;
    ASSERT_EQ(ezvPersistentStorageWriteExternal(3, 0, &a, 1), 1);
    ASSERT_EQ(ezvPersistentStorageWriteExternal(3, 0, &b, 1), 1);
    EXPECT_EQ(hostSector(3, 0, 1)[0], 0x30);
    zvkhostFlashSetMode(1);
    const unsigned char c = 0x0F;
    EXPECT_EQ(ezvPersistentStorageWriteExternal(3, 0, &c, 1), -1);
    EXPECT_EQ(hostSector(3, 0, 1)[0], 0x30);
    const unsigned char d = 0x10;
    EXPECT_EQ(ezvPersistentStorageWriteExternal(3, 0, &d, 1), 1);
    EXPECT_EQ(ezvPersistentStorageEraseExternal(3), 0);
    EXPECT_EQ(hostSector(3, 0, 1)[0], 0xFF);
}

TEST_F(Board, PowerCutStopsAWriteAtTheChosenByteAndEverythingAfter)
{
    unsigned char data[100];
    memset(data, 0x11, sizeof data);
    zvkhostFlashCutAfter(40, -1);
    EXPECT_EQ(ezvPersistentStorageWriteExternal(4, 0, data, 100), -1);
    EXPECT_TRUE(zvkhostFlashIsCut());
    std::vector<unsigned char> got = hostSector(4, 0, 100);
    EXPECT_EQ(got[39], 0x11);
    EXPECT_EQ(got[40], 0xFF);
    EXPECT_EQ(ezvPersistentStorageEraseExternal(4), -1);
    EXPECT_EQ(hostSector(4, 0, 1)[0], 0x11);
    zvkhostFlashCutAfter(-1, -1);
    EXPECT_EQ(ezvPersistentStorageEraseExternal(4), 0);
}

// A host write that fails is counted and the sector is read from the host again, so the cache
// never claims bytes the medium does not hold.
TEST_F(Board, FailedHostWriteIsReportedAndTheCacheReloaded)
{
    unsigned char page[256];
    memset(page, 0x00, sizeof page);
    ASSERT_EQ(sysFLASHWrite(0, page, 256), 0);
    int failures = ezvFlashOpDrain();
    zvkhostFlashSetMode(1);
    memset(page, 0x55, sizeof page);
    ASSERT_EQ(sysFLASHWrite(0, page, 256), 0);
    EXPECT_EQ(ezvFlashOpDrain(), failures + 1);
    unsigned char got = 0xAA;
    ASSERT_EQ(sysFLASHRead(0, &got, 1), 0);
    EXPECT_EQ(got, 0x00);
}

// A sector that cannot be loaded from the host: reads fail and writes are discarded.
TEST_F(Board, SectorThatCannotBeLoaded)
{
    unsigned char byte = 0;
    EXPECT_EQ(ezvPersistentStorageRead(32, 0, &byte, 1), -1);
    EXPECT_EQ(ezvPersistentStorageWrite(32, 0, &byte, 1), -1);
    EXPECT_EQ(ezvPersistentStorageRead(0, 0x10000, &byte, 1), -1);
}

} // namespace
