// "/sfs": records on the medium, file operations and their errors, compaction, remount.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "flashTestEnv.h"
#include "iosLib.h"
#include "sfsLib.h"
#include "sysFlash.h"
#include "zvkhost.h"

namespace {

// The tests change files through descriptors and check the result twice: through the file system,
// and for several of them in the bytes that reached the host's sectors. Writes are queued, so
// ezvFlashOpDrain has to run before the medium is read or altered directly. Sector 0 holds the
// records after a format, sector 1 is the scratch sector and sector 2 the secure storage image.
// Records start on blocks of 256 bytes, and a new version of a file is appended behind the older
// ones.
enum { O_RD = 0, O_WR = 1, O_RW = 2, O_CR = 0x200, O_TR = 0x400 };

// The medium erased and the file system brought up on it.
void freshFileSystem()
{
    // The order matters: a power cut set by an earlier test is lifted first, then what is still
    // queued is finished, so that it does not land on the sectors after their erase.
    flashRuntimeUp();
    zvkhostFlashSetMode(1);
    zvkhostFlashCutAfter(-1, -1);
    ezvFlashOpDrain();
    for (int s = 0; s < 3; s++)
        ezvPersistentStorageEraseExternal(s);
    ezvFlashOpForget();
    ASSERT_EQ(sfsInit(), 0);
    // Tells that the mount found no format on the erased sectors and had to make one.
    ASSERT_EQ(sfsSectorIsUnformatted(), 1);
}

// A restart of the card: what the host holds is mounted again.
void restart()
{
    // What is still queued would be missing from the medium, so it is written out before the
    // pending operations are forgotten and the file system is mounted again.
    ASSERT_EQ(ezvFlashOpDrain(), 0) << "a host write or erase failed";
    ezvFlashOpForget();
    ASSERT_EQ(sfsInit(), 0);
}

// Numbers on the medium have their low byte first: the bytes 0x00 0x40 give 0x4000.
uint16_t le16(const std::vector<unsigned char> &b, int at) { return (uint16_t)(b[at] | b[at + 1] << 8); }

class Sfs : public ::testing::Test {
protected:
    void SetUp() override { freshFileSystem(); }
};

TEST_F(Sfs, FormatLeavesHeadersRootAndScratch)
{
    ezvFlashOpDrain();
    std::vector<unsigned char> s0 = hostSector(0, 0, 0x200);
    EXPECT_EQ(memcmp(s0.data(), "SFS1.0", 6), 0);
    EXPECT_EQ(le16(s0, 6), 0); // logical 0
    EXPECT_EQ(le16(s0, 8), 0); // sequence 0
    EXPECT_EQ(le16(s0, 10), 1); // one file: the root
    // The root's record follows in the next block.
    EXPECT_EQ(memcmp(s0.data() + 256, "SFFSFILE", 8), 0);
    EXPECT_EQ(le16(s0, 256 + 8), 12); // L = 10 + "/" + NUL
    EXPECT_EQ(le16(s0, 256 + 10), 0); // inode 0
    EXPECT_EQ(le16(s0, 256 + 16), 0x4000);
    EXPECT_STREQ((const char *)s0.data() + 256 + 20, "/");
    // The scratch sector stays erased until a compaction needs it.
    std::vector<unsigned char> s1 = hostSector(1, 0, 16);
    for (unsigned char c : s1)
        EXPECT_EQ(c, 0xFF);
}

TEST_F(Sfs, TenBytesAppendOneRecordAndAPartialWriteAppendsAFullVersion)
{
    int fd = zvk_open("/sfs/a", O_CR | O_RW, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(zvk_write(fd, "0123456789", 10), 10);
    // Seeking returns the new position, 8. The next 5 bytes replace the last two and extend the
    // file to 13, and the whole content goes into a new record, not just the changed part.
    ASSERT_EQ(zvk_ioctl(fd, SFS_FIOSEEK, 8), 8);
    ASSERT_EQ(zvk_write(fd, "ABCDE", 5), 5);
    zvk_close(fd);
    std::string got;
    ASSERT_TRUE(getFile("/sfs/a", &got));
    EXPECT_EQ(got, "01234567ABCDE");
    ezvFlashOpDrain();
    // Root (block 256), root with the child (512), header of "a" (768), 10-byte version
    // (1024), 13-byte version (1280).
    std::vector<unsigned char> s0 = hostSector(0, 0, 0x600);
    ASSERT_EQ(memcmp(s0.data() + 1024, "SFFSFILE", 8), 0);
    // L counts 10 bytes plus the name with its NUL: 10 + 2 = 12 for "a". The data starts at 10 + L
    // = 22 and its CRC follows directly, here at 22 + 10 = 32.
    int L = le16(s0, 1024 + 8);
    EXPECT_EQ(L, 12);
    EXPECT_EQ((int)(s0[1024 + 12]), 10);
    EXPECT_EQ(memcmp(s0.data() + 1024 + 10 + L, "0123456789", 10), 0);
    uint16_t crc = sfsCrc16(0, "0123456789", 10);
    EXPECT_EQ(le16(s0, 1024 + 10 + L + 10), crc);
    EXPECT_EQ((int)(s0[1280 + 12]), 13);
    EXPECT_EQ(memcmp(s0.data() + 1280 + 10 + L, "01234567ABCDE", 13), 0);
    restart();
    ASSERT_TRUE(getFile("/sfs/a", &got));
    EXPECT_EQ(got, "01234567ABCDE");
}

TEST_F(Sfs, CrcIsArc)
{
    // 0xBB3D is the published check value of CRC-16/ARC for these nine digits; empty input returns
    // the initial value.
    EXPECT_EQ(sfsCrc16(0, "123456789", 9), 0xBB3D);
    EXPECT_EQ(sfsCrc16(0, "", 0), 0);
}

TEST_F(Sfs, TruncatingOpenHidesDataUntilTheNextWriteButKeepsTheRecord)
{
    ASSERT_EQ(putFile("/sfs/t", "keep me"), 7);
    // Truncation is accepted on a read-only open here, unlike on "/nvs". It writes no record, so
    // the restart finds the old content again.
    int fd = zvk_open("/sfs/t", O_TR | O_RD, 0);
    ASSERT_GE(fd, 0);
    char b[8];
    EXPECT_EQ(zvk_read(fd, b, 8), 0);
    zvk_close(fd);
    restart();
    std::string got;
    ASSERT_TRUE(getFile("/sfs/t", &got));
    EXPECT_EQ(got, "keep me");
}

// The call is a plain function pointer, so the lambdas in the table cannot capture anything and
// have to open their files themselves.
struct ErrorCase {
    const char *name;
    int (*call)();
    int result;
    int error;
};

TEST_F(Sfs, ErrorsOfOperations)
{
    ASSERT_EQ(putFile("/sfs/file", "x"), 1);
    ASSERT_EQ(putFile("/sfs/ro", "y"), 1);
    {
        int fd = zvk_open("/sfs/ro", O_RD, 0);
        // The attribute makes the file read-only, which a later case needs when it opens it for
        // writing.
        ASSERT_EQ(zvk_ioctl(fd, SFS_FIOATTRIBSET, 1), 0);
        zvk_close(fd);
    }
    // The order of the cases counts: the last one formats the file system and takes away the files
    // the others use.
    const ErrorCase cases[] = {
        {"61-character name", [] { return zvk_open(("/sfs/" + std::string(61, 'n')).c_str(), O_CR | O_RW, 0); }, -1,
         26},
        {"missing without create", [] { return zvk_open("/sfs/none", O_RD, 0); }, -1, 2},
        {"missing parent", [] { return zvk_open("/sfs/nodir/x", O_CR | O_RW, 0); }, -1, 22},
        {"file as a directory", [] { return zvk_open("/sfs/file/x", O_RD, 0); }, -1, 20},
        {"read-only file for writing", [] { return zvk_open("/sfs/ro", O_RW, 0); }, -1, SFS_E_READ_ONLY},
        {"remove the root", [] { return zvk_remove("/sfs/"); }, -1, SFS_E_ROOT},
        {"remove a missing file", [] { return zvk_remove("/sfs/none"); }, -1, 2},
        {"code image without address", [] { return zvk_open("/sfs/download/codeimage", O_WR, 0); }, -1,
         SFS_E_IMAGE_ADDRESS},
        {"unknown control code",
         [] {
             int fd = zvk_open("/sfs/file", O_RD, 0);
             int rc = zvk_ioctl(fd, 99, 0);
             // The error is saved before the close and put back after it, so that the close cannot
             // change what the loop checks.
             int e = errnoGet();
             zvk_close(fd);
             errnoSet(e);
             return rc;
         },
         -1, 35},
        {"seek past the end",
         [] {
             int fd = zvk_open("/sfs/file", O_RD, 0);
             // The file holds one byte, so position 1 is its end and 2 is beyond it.
             int rc = zvk_ioctl(fd, SFS_FIOSEEK, 2);
             int e = errnoGet();
             zvk_close(fd);
             errnoSet(e);
             return rc;
         },
         -1, 22},
        {"write on a read-only descriptor",
         [] {
             int fd = zvk_open("/sfs/file", O_RD, 0);
             int rc = (int)zvk_write(fd, "z", 1);
             int e = errnoGet();
             zvk_close(fd);
             errnoSet(e);
             return rc;
         },
         -1, 13},
        {"remove an open file",
         [] {
             int fd = zvk_open("/sfs/file", O_RD, 0);
             int rc = zvk_remove("/sfs/file");
             int e = errnoGet();
             zvk_close(fd);
             errnoSet(e);
             return rc;
         },
         -1, 16},
        {"write on a descriptor whose file the format took",
         [] {
             int fd = zvk_open("/sfs/file", O_RW, 0);
             // Should the format fail, the case yields 0 and thereby misses the expected -1.
             int rc = zvk_remove("/sfs/*") == 0 ? (int)zvk_write(fd, "z", 1) : 0;
             int e = errnoGet();
             zvk_close(fd);
             errnoSet(e);
             return rc;
         },
         -1, 9},
    };
    for (const ErrorCase &c : cases) {
        // Without this a case that sets no error could pass on the one left by its predecessor.
        errnoSet(0);
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(errnoGet(), c.error) << c.name;
    }
    int fd = zvk_open(("/sfs/" + std::string(60, 'n')).c_str(), O_CR | O_RW, 0);
    EXPECT_GE(fd, 0) << "60 characters";
    zvk_close(fd);
}

TEST_F(Sfs, TwentyTwoFilesExhaustTheInodes)
{
    // The files f0 to f21 take the last free inode, so creating the next file fails with 24; the
    // files already there are unaffected and survive the restart.
    for (int k = 0; k < 22; k++) {
        std::string path = "/sfs/f" + std::to_string(k);
        ASSERT_EQ(putFile(path.c_str(), "v"), 1) << k;
    }
    errnoSet(0);
    EXPECT_EQ(zvk_open("/sfs/one-more", O_CR | O_RW, 0), -1);
    EXPECT_EQ(errnoGet(), 24);
    restart();
    std::string got;
    EXPECT_TRUE(getFile("/sfs/f21", &got));
    EXPECT_EQ(got, "v");
}

TEST_F(Sfs, SecureStorageImage)
{
    int fd = zvk_open("/sfs/security/storage", O_RW, 0);
    ASSERT_GE(fd, 0);
    errnoSet(0);
    // The image allows one descriptor at a time, even for reading.
    EXPECT_EQ(zvk_open("/sfs/security/storage", O_RD, 0), -1);
    EXPECT_EQ(errnoGet(), SFS_E_IMAGE_OPEN);
    std::string page(256, 'S');
    EXPECT_EQ(zvk_write(fd, "abc", 3), -1);
    EXPECT_EQ(errnoGet(), SFS_E_IMAGE_ALIGN);
    // Three bytes were refused, a full block of 256 is taken.
    EXPECT_EQ(zvk_write(fd, page.data(), 256), 256);
    zvk_close(fd);
    ezvFlashOpDrain();
    // The image lies in sector 2 without a record header: its first byte is the first byte
    // written.
    EXPECT_EQ(hostSector(2, 0, 1)[0], 'S');
}

TEST_F(Sfs, DirectoriesRenameAndRemove)
{
    // Control codes need a descriptor, so the root itself is opened for listing and for making a
    // directory.
    int fd = zvk_open("/sfs/", O_RD, 0);
    ASSERT_GE(fd, 0);
    SfsDirent entry;
    EXPECT_EQ(zvk_ioctl(fd, SFS_FIOREADDIR, &entry), -1) << "empty root";
    ASSERT_EQ(zvk_ioctl(fd, SFS_FIOMKDIR, "/sfs/d"), 0);
    zvk_close(fd);
    ASSERT_EQ(putFile("/sfs/d/x", "inner"), 5);
    // A directory that still has an entry cannot be removed; further down the file goes first and
    // then the directory.
    EXPECT_EQ(zvk_remove("/sfs/d"), -1);
    EXPECT_EQ(errnoGet(), 15);
    fd = zvk_open("/sfs/d/x", O_RD, 0);
    ASSERT_EQ(zvk_ioctl(fd, SFS_FIORENAME, "/sfs/d/y"), 0);
    zvk_close(fd);
    std::string got;
    EXPECT_FALSE(getFile("/sfs/d/x", &got));
    restart();
    ASSERT_TRUE(getFile("/sfs/d/y", &got));
    EXPECT_EQ(got, "inner");
    fd = zvk_open("/sfs/d", O_RD, 0);
    ASSERT_EQ(zvk_ioctl(fd, SFS_FIOREADDIR, &entry), 0);
    EXPECT_STREQ(entry.d_name, "y");
    // The descriptor remembers its place in the listing, and -1 marks the end after the single
    // entry.
    EXPECT_EQ(zvk_ioctl(fd, SFS_FIOREADDIR, &entry), -1);
    zvk_close(fd);
    ASSERT_EQ(zvk_remove("/sfs/d/y"), 0);
    ASSERT_EQ(zvk_remove("/sfs/d"), 0);
    restart();
    EXPECT_FALSE(getFile("/sfs/d/y", &got));
    EXPECT_FALSE(getFile("/sfs/d", &got));
}

// Remove takes paths inside the device; FIORMDIR takes whole paths.
TEST_F(Sfs, RemoveByPathAndByControlCode)
{
    // The name starts with the letters of the device name, so cutting those off a second time
    // would miss the file.
    ASSERT_EQ(putFile("/sfs/sfsdata", "s"), 1);
    ASSERT_EQ(putFile("/sfs/other", "o"), 1);
    EXPECT_EQ(zvk_remove("/sfs/sfsdata"), 0);
    int fd = zvk_open("/sfs/", O_RD, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zvk_ioctl(fd, SFS_FIORMDIR, "/sfs/other"), 0);
    zvk_close(fd);
    std::string got;
    EXPECT_FALSE(getFile("/sfs/sfsdata", &got));
    EXPECT_FALSE(getFile("/sfs/other", &got));
    // The removals must be on the medium as well, or the mount would bring the files back.
    restart();
    EXPECT_FALSE(getFile("/sfs/sfsdata", &got));
    EXPECT_FALSE(getFile("/sfs/other", &got));
}

TEST_F(Sfs, RemoveStarFormats)
{
    ASSERT_EQ(putFile("/sfs/gone", "data"), 4);
    ASSERT_EQ(zvk_remove("/sfs/*"), 0);
    std::string got;
    EXPECT_FALSE(getFile("/sfs/gone", &got));
    // The secure storage can still be opened after a format.
    int fd = zvk_open("/sfs/security/storage", O_RD, 0);
    EXPECT_GE(fd, 0);
    zvk_close(fd);
}

// Many versions fill the sector; compaction moves the newest of every file to the scratch
// sector, and a removed file does not come back.
TEST_F(Sfs, CompactionKeepsTheNewestVersionOfEveryFile)
{
    // Written once and left alone, so it can only outlive the compactions by being copied along.
    ASSERT_EQ(putFile("/sfs/stable", std::string(3000, 's')), 3000);
    ASSERT_EQ(putFile("/sfs/doomed", "bye"), 3);
    ASSERT_EQ(zvk_remove("/sfs/doomed"), 0);
    int erases = sfsEraseCount();
    std::string last;
    // Each version needs 16 blocks of 256 bytes, so 60 of them take 245760 bytes, almost four
    // times the 65536 of a sector. The number at the end keeps versions apart when the letter
    // repeats after 26.
    for (int k = 0; k < 60; k++) {
        last = std::string(4000, (char)('a' + k % 26)) + std::to_string(k);
        ASSERT_EQ(putFile("/sfs/busy", last), (int)last.size()) << k;
    }
    EXPECT_GT(sfsEraseCount(), erases) << "no compaction happened";
    restart();
    std::string got;
    ASSERT_TRUE(getFile("/sfs/busy", &got));
    EXPECT_EQ(got, last);
    ASSERT_TRUE(getFile("/sfs/stable", &got));
    EXPECT_EQ(got, std::string(3000, 's'));
    EXPECT_FALSE(getFile("/sfs/doomed", &got));
}

TEST_F(Sfs, FileLargerThanASectorIsRefused)
{
    // The data alone is as large as a sector, which leaves no room for the headers.
    std::string big(0x10000, 'b');
    EXPECT_EQ(putFile("/sfs/big", big), -1);
    restart();
    std::string got;
    ASSERT_TRUE(getFile("/sfs/big", &got));
    // The open had already created the file, so it exists after the refused write, but empty.
    EXPECT_EQ(got, "");
}

// A damaged medium: bad CRCs, torn headers, garbage lengths. The mount ends, keeps the last
// good version where one exists and never reads beyond the sector.
TEST_F(Sfs, DamagedRecordsFallBackToThePreviousVersion)
{
    ASSERT_EQ(putFile("/sfs/v", "version one"), 11);
    ASSERT_EQ(putFile("/sfs/v", "version two"), 11);
    ASSERT_EQ(ezvFlashOpDrain(), 0);
    // The last record of the sector is the second version: flip a data bit (0 only).
    std::vector<unsigned char> s0 = hostSector(0, 0, 0x10000);
    int last = -1;
    // Looks at each block start for the record mark and keeps the last hit, which is the newest
    // record as records are appended.
    for (int at = 256; at + 8 <= 0x10000; at += 256)
        if (memcmp(s0.data() + at, "SFFSFILE", 8) == 0)
            last = at;
    ASSERT_GT(last, 0);
    // Flash can turn a 1 into a 0 without an erase but not the reverse, so the lowest set bit is
    // cleared. Offset 22 is the start of the data for a one-letter name, and 2 further lies the
    // "r" of "version": 0x72 becomes 0x70. The CRC then no longer fits, and the mount takes the
    // version before.
    unsigned char damaged = s0[last + 22 + 2] & (s0[last + 22 + 2] - 1);
    ASSERT_NE(damaged, s0[last + 22 + 2]);
    ASSERT_EQ(ezvPersistentStorageWriteExternal(0, last + 22 + 2, &damaged, 1), 1);
    restart();
    std::string got;
    ASSERT_TRUE(getFile("/sfs/v", &got));
    EXPECT_EQ(got, "version one");
    // A torn header behind the records (garbage length): mount ends there, the next write
    // does not land on the torn bytes.
    ASSERT_EQ(ezvFlashOpDrain(), 0);
    const unsigned char torn[12] = {'S', 'F', 'F', 'S', 'F', 'I', 'L', 'E', 0x00, 0x00, 0x00, 0x00};
    // The record of the second version needs 22 + 11 + 2 = 35 bytes, so it ends within its block
    // and the next one is free.
    int tornAt = last + 256;
    ASSERT_EQ(ezvPersistentStorageWriteExternal(0, tornAt, torn, sizeof torn), 12);
    restart();
    ASSERT_TRUE(getFile("/sfs/v", &got));
    EXPECT_EQ(got, "version one");
    ASSERT_EQ(putFile("/sfs/v", "version three"), 13);
    // Mounting again proves that the new record can be found despite the torn header between it
    // and the older ones.
    restart();
    ASSERT_TRUE(getFile("/sfs/v", &got));
    EXPECT_EQ(got, "version three");
}

} // namespace
