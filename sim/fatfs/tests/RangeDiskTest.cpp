// A FAT32 volume inside a disk image (a partition's byte range), read back by the host's tools.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "simFat.h"

namespace {

// Each test gets a fresh image made by the host's tools: 1 MiB, a 40 MiB FAT32 partition, then 1
// MiB more, with a RangeDisk over the partition. One test writes a file through the library,
// unmounts, and lets mtools and fsck.fat judge the result; the other calls the disk directly to
// see what it refuses.
const UINT64 kOffset = 1 << 20, kLength = 40ull << 20;
const UINT64 RWC = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

std::string sh(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // A failed popen or a command killed by a signal both end as -1, so neither passes for exit
    // code 0.
    int st = p ? pclose(p) : -1;
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

void fixedNow(EFI_TIME *t)
{
    t->Year = 2026;
    t->Month = 12;
    t->Day = 29;
    t->Hour = 5;
}

// Widens byte by byte, which suits ASCII names only; the pushed 0 ends the string for Open.
std::vector<CHAR16> w(const char *s)
{
    std::vector<CHAR16> v(s, s + strlen(s));
    v.push_back(0);
    return v;
}

class RangeDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/simfat-XXXXXX";
        dir = mkdtemp(t);
        img = dir + "/disk";
        // The tools below count in different units: dd seeks to byte 42991616, while mkfs.fat
        // takes the offset as 2048 sectors and the size as 40960 KiB. conv=notrunc keeps dd from
        // cutting the image short.
        int st;
        // marks before and after the partition, which the volume must never touch
        std::string out =
            sh("truncate -s " + std::to_string(kOffset + kLength + kOffset) + " " + img +
                   " && printf 'HEAD' | dd of=" + img + " conv=notrunc status=none" +
                   " && printf 'TAIL' | dd of=" + img + " bs=1 seek=" + std::to_string(kOffset + kLength) +
                   " conv=notrunc status=none" + " && mkfs.fat -F 32 -n LOGDISK --offset " +
                   std::to_string(kOffset / 512) + " " + img + " " + std::to_string(kLength / 1024),
               &st);
        ASSERT_EQ(0, st) << out;
        fd = open(img.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        simfat::initRangeDisk(&disk, fd, kOffset, kLength, false);
    }
    void TearDown() override
    {
        // Volumes go before the descriptor closes, since a test that stopped early may have left
        // one mounted on it.
        simfat::resetVolumes();
        if (fd >= 0)
            close(fd);
        std::filesystem::remove_all(dir);
    }
    std::string mtools(const std::string &cmd)
    {
        int st;
        // The output includes stderr, so a warning from mtools would also break an exact
        // comparison with file contents.
        std::string out = sh("MTOOLS_SKIP_CHECK=1 " + cmd, &st);
        EXPECT_EQ(0, st) << cmd << "\n" << out;
        return out;
    }
    // The @@ suffix is mtools' syntax for a byte offset into an image.
    std::string at() const { return img + "@@" + std::to_string(kOffset); }

    std::string dir, img;
    int fd = -1;
    simfat::RangeDisk disk;
};

TEST_F(RangeDiskTest, FilesWrittenInThePartitionReadBackWithHostTools)
{
    ASSERT_TRUE(simfat::probeVolume(&disk.dio, &disk.bio));
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = nullptr;
    ASSERT_EQ(EFI_SUCCESS, simfat::mountVolume(&disk.dio, &disk.bio, fixedNow, &sfs));
    EFI_FILE_PROTOCOL *root = nullptr, *sub = nullptr, *f = nullptr;
    ASSERT_EQ(EFI_SUCCESS, sfs->OpenVolume(sfs, &root));
    auto logs = w("Machine Logs");
    ASSERT_EQ(EFI_SUCCESS, root->Open(root, &sub, logs.data(), RWC, EFI_FILE_DIRECTORY));
    auto name = w("first boot record.txt");
    ASSERT_EQ(EFI_SUCCESS, sub->Open(sub, &f, name.data(), RWC, 0));
    // 26 does not divide 512, so neighbouring sectors start on different letters and a swap of the
    // two shows in the comparison.
    std::string text(70000, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = (char)('a' + i % 26);
    UINTN n = text.size();
    ASSERT_EQ(EFI_SUCCESS, f->Write(f, &n, &text[0]));
    EXPECT_EQ(text.size(), n);
    f->Close(f);
    sub->Close(sub);
    root->Close(root);
    simfat::unmountVolume(sfs);

    EXPECT_EQ(text, mtools("mtype -i " + at() + " '::/Machine Logs/first boot record.txt'"));
    EXPECT_NE(std::string::npos, mtools("mlabel -s -i " + at() + " ::").find("LOGDISK"));
    int st;
    // The partition is copied out so that fsck.fat sees a plain volume. skip=1 and count=40 are
    // kOffset and kLength in MiB and must change with them.
    std::string out = sh(
        "dd if=" + img + " of=" + dir + "/part bs=1M skip=1 count=40 status=none && fsck.fat -n " + dir + "/part", &st);
    EXPECT_EQ(0, st) << out;
    char head[4] = {}, tail[4] = {};
    // HEAD is at byte 0 of the image, where a write that missed the start offset would land; TAIL
    // begins on the first byte past the partition, so an overrun of one byte shows.
    ASSERT_EQ(4, pread(fd, head, 4, 0));
    ASSERT_EQ(4, pread(fd, tail, 4, (off_t)(kOffset + kLength)));
    EXPECT_EQ(0, memcmp(head, "HEAD", 4));
    EXPECT_EQ(0, memcmp(tail, "TAIL", 4));
}

TEST_F(RangeDiskTest, TransfersOutsideTheRangeAndOnReadOnlyMediaAreRefused)
{
    UINT8 b[512];
    // The last sector ends exactly at kLength and passes; one byte later the read would end at
    // kLength + 1.
    EXPECT_EQ(EFI_SUCCESS, disk.dio.ReadDisk(&disk.dio, 1, kLength - 512, 512, b));
    EXPECT_EQ(EFI_INVALID_PARAMETER, disk.dio.ReadDisk(&disk.dio, 1, kLength - 511, 512, b));
    // Here off + n would wrap round to 501 and look in range, so this pins the subtraction in the
    // bounds check.
    EXPECT_EQ(EFI_INVALID_PARAMETER, disk.dio.ReadDisk(&disk.dio, 1, ~0ull - 10, 512, b));
    EXPECT_EQ(EFI_MEDIA_CHANGED, disk.dio.ReadDisk(&disk.dio, 2, 0, 512, b));
    EXPECT_EQ(EFI_BAD_BUFFER_SIZE, disk.bio.ReadBlocks(&disk.bio, 1, 0, 100, b));
    simfat::RangeDisk ro;
    simfat::initRangeDisk(&ro, fd, kOffset, kLength, true);
    // The descriptor itself is open for writing, so the refusal comes from the media flag alone.
    EXPECT_EQ(EFI_WRITE_PROTECTED, ro.dio.WriteDisk(&ro.dio, 1, 0, 512, b));
    // a range holding no FAT32 volume is not mounted
    simfat::RangeDisk before;
    // This range is the image's first MiB, which holds the HEAD mark and otherwise zeros, so there
    // is no boot sector to find.
    simfat::initRangeDisk(&before, fd, 0, kOffset, false);
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = nullptr;
    EXPECT_FALSE(simfat::probeVolume(&before.dio, &before.bio));
    EXPECT_EQ(EFI_UNSUPPORTED, simfat::mountVolume(&before.dio, &before.bio, fixedNow, &sfs));
}

} // namespace
