// The formatter build's block dump, device layer and fault guard.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "ceMemprobe.h"
#include "ceTestKit.h"

namespace {

std::string out; // console and log
std::string shown; // console only

class MemprobeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        out.clear();
        shown.clear();
        DialogueSettings s = ce_dialogue_settings();
        s.consoleWrite = [](const char *t, size_t n) { shown.append(t, n); };
        s.exitProgram = [](int) {};
        dialogue_start(s);
    }
};

struct DumpCase {
    const char *name;
    uint32_t start;
    uint32_t count;
    int size;
    const char *want;
};

// Each unit shows its own address's low byte, so a misplaced unit shows.
uint32_t byAddress(uint32_t a, int w)
{
    uint32_t v = 0;
    for (int i = w - 1; i >= 0; i--)
        v = (v << 8) | ((a + i) & 0xFF);
    return v;
}

// Whole 32-byte frames: 16 bytes, 8 half-words or 4 words a line.
const DumpCase kDumps[] = {
    {"bytes 0x1003 count 5", 0x1003, 5, 1,
     "00001000:          03 04 05 06 07                         \n"
     "......10:                                                 \n"},
    {"halves 0x1002 count 6", 0x1002, 6, 2,
     "00001000:      0302 0504 0706                     \n"
     "......10:                                         \n"},
    {"words, answer 3", 0x1004, 8, 3,
     "00001000:          07060504 0B0A0908          \n"
     "......10:                                     \n"},
    {"words, answer 0", 0x1004, 8, 0,
     "00001000:          07060504 0B0A0908          \n"
     "......10:                                     \n"},
    {"words, answer 7: the start aligned down", 0x1006, 2, 7,
     "00001000:          07060504                   \n"
     "......10:                                     \n"},
    {"words, answer -1", 0x1030, 4, -1,
     "00001020:                                     \n"
     "......30: 33323130                            \n"},
    {"count 0 shows nothing", 0x1000, 0, 1, ""},
    {"the top of the address space", 0xFFFFFFFC, 4, 3,
     "FFFFFFE0:                                     \n"
     "......F0:                            FFFEFDFC \n"},
};

TEST_F(MemprobeTest, DumpBlockLayouts)
{
    for (const DumpCase &c : kDumps) {
        shown.clear();
        dump_block(c.start, c.count, c.size, byAddress);
        EXPECT_EQ(c.want, shown) << c.name;
    }
}

TEST_F(MemprobeTest, IoctlBoundAndFailures)
{
    ASSERT_TRUE(cetest::writeFile(cetest::runFolder() + "/ce/plain.bin", "abc"));
    int fd = dev_open("\\PLAIN.BIN", DEV_RDWR);
    ASSERT_GT(fd, 0);
    static uint8_t block[DEV_IOCTL_MAX + 1];
    memset(block, 0x5A, sizeof block);
    // 8192 is sent (a plain file answers no device request); 8193 is refused unsent.
    EXPECT_EQ(-1, dev_ioctl(fd, 0xD8E, block, DEV_IOCTL_MAX));
    EXPECT_NE(std::string::npos, shown.find("Error: ioctl call 3470 failed:, error=")) << shown;
    shown.clear();
    EXPECT_EQ(-1, dev_ioctl(fd, 0xD8E, block, DEV_IOCTL_MAX + 1));
    EXPECT_EQ("Error: ioctl request larger than the (hacked) copy buf!\n", shown);
    uint32_t size = 0;
    EXPECT_EQ(0, dev_filesize(fd, &size));
    EXPECT_EQ(3u, size);
    char buf[8] = {};
    EXPECT_EQ(3, dev_read(fd, buf, sizeof buf));
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ(0, dev_close(fd));
    shown.clear();
    EXPECT_EQ(-1, dev_read(fd, buf, sizeof buf));
    EXPECT_EQ("Error: ReadFile failed:, error=6\n", shown);
}

TEST_F(MemprobeTest, OpenFlags)
{
    shown.clear();
    EXPECT_EQ(-1, dev_open("\\nothere", DEV_RDONLY));
    EXPECT_EQ("Error: CreateFile failed for \\nothere:, error=2\n", shown);
    int fd = dev_open("new.txt", DEV_WRONLY | DEV_CREAT);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(2, dev_write(fd, "hi", 2));
    dev_close(fd);
    shown.clear();
    EXPECT_EQ(-1, dev_open("new.txt", DEV_WRONLY | DEV_CREAT)); // create: not over a file
    EXPECT_NE(std::string::npos, shown.find("error=80")) << shown;
    fd = dev_open("new.txt", DEV_WRONLY | DEV_CREAT | DEV_TRUNC); // truncate wins
    ASSERT_GT(fd, 0);
    uint32_t size = 9;
    EXPECT_EQ(0, dev_filesize(fd, &size));
    EXPECT_EQ(0u, size);
    dev_close(fd);
    std::string longName(1100, 'a');
    EXPECT_EQ(-1, dev_open(longName.c_str(), DEV_RDONLY));
}

TEST_F(MemprobeTest, FaultGuardGoesOn)
{
    uint32_t v = 0;
    volatile uint32_t *bad = reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(0x10));
    EXPECT_FALSE(guarded_access([&] { v = *bad; }));
    EXPECT_EQ("Access to 0x10 faulted\n", shown);
    uint32_t word = 0x12345678;
    EXPECT_TRUE(guarded_access([&] { v = word; }));
    EXPECT_EQ(0x12345678u, v);
    EXPECT_FALSE(guarded_access([&] { v = *bad; }, "\n")); // a second time: the guard is set again
}

} // namespace
