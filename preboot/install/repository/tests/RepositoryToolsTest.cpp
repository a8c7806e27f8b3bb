// On a blank disk image the repository makes the "PREBOOT" partition and its FAT32 volume; the
// host's own tools then read the table and the files the repository wrote.
#include <gtest/gtest.h>

#include "RepoFixture.h"

using namespace pbtest;

namespace {

// Leaves each test an image as it is after a finished boot with two bundles installed. The core is
// stopped before the host tools run, so they see only what reached the image.
class RepositoryOnDisk : public RepoTest {
protected:
    void SetUp() override
    {
        RepoTest::SetUp();
        newDisk(4ull << 30);
        // The dispatcher comes only in the first bundle, so generation 1 has to inherit it.
        TestPak dispatcher{"Sys", "Dispatch", "d1", {{"InstallerDispatcher.efi", "MZ dispatcher"}}, true};
        TestPak main{"Grp", "Main", "2024.01.15", {{"image.bin", bigData(3 << 20, 'm')}, {"notes.txt", "v1"}}, false};
        ASSERT_EQ(EFI_SUCCESS, receive({dispatcher, main}, 0, "6D6670-0005"));
        TestPak next{"Grp", "Main", "2024.02.01", {{"image.bin", bigData(1 << 20, 'n')}}, false};
        ASSERT_EQ(EFI_SUCCESS, receive({next}, 0, "6D6670-0005"));
        // This also empties the context list, so TearDown has nothing left to close on a core that
        // is already stopped.
        dropContexts();
        UefiSimStop(); // the boot ends; the image is what is left
    }
    std::string mtools(const std::string &cmd)
    {
        int st = 0;
        std::string out = run("MTOOLS_SKIP_CHECK=1 " + cmd, &st);
        EXPECT_EQ(0, st) << cmd << "\n" << out;
        return out;
    }
    // mtools takes the partition's byte offset after "@@": 2048 sectors * 512 = 1048576.
    std::string part() { return quote(img) + "@@1048576"; }
};

// On a 4 GiB disk the partition has the fixed size of 500,000,000 bytes, rounded up to 976896
// sectors; type c is FAT32 with LBA addressing.
TEST_F(RepositoryOnDisk, SfdiskReadsThePartitionTable)
{
    int st = 0;
    std::string out = run("sfdisk -d " + quote(img), &st);
    ASSERT_EQ(0, st) << out;
    EXPECT_NE(std::string::npos, out.find("label: dos")) << out;
    EXPECT_NE(std::string::npos, out.find("label-id: 0x6c657671")) << out;
    EXPECT_NE(std::string::npos, out.find("start=        2048, size=      976896, type=c")) << out;
    out = run("sfdisk --verify " + quote(img), &st);
    EXPECT_EQ(0, st) << out;
}

TEST_F(RepositoryOnDisk, FsckAcceptsTheVolume)
{
    std::string vol = tmp.file("volume");
    int st = 0;
    // The partition is copied out to a file of its own, so that fsck.fat finds the boot sector at
    // offset 0; with -n it changes nothing.
    std::string out = run("dd if=" + quote(img) + " of=" + quote(vol) +
                              " bs=512 skip=2048 count=976896 conv=sparse status=none && fsck.fat -n -v " + quote(vol),
                          &st);
    EXPECT_EQ(0, st) << out;
    // The word would appear if the FAT copies or the boot sector and its backup did not match.
    EXPECT_EQ(std::string::npos, out.find("differ")) << out;
    EXPECT_NE(std::string::npos, out.find("/volume: ")) << out;
}

TEST_F(RepositoryOnDisk, MdirListsWhatTheRepositoryWrote)
{
    std::string out = mtools("mdir -i " + part() + " ::");
    EXPECT_NE(std::string::npos, out.find("Volume in drive : is PREBOOT")) << out;
    EXPECT_NE(std::string::npos, out.find("Repository")) << out;
    out = mtools("mdir -b -i " + part() + " ::/Repository");
    for (const char *name : {"::/Repository/current", "::/Repository/0/", "::/Repository/1/", "::/Repository/Grp/",
                             "::/Repository/Sys/", "::/Repository/InstallerDispatcher.efi"})
        EXPECT_NE(std::string::npos, out.find(name)) << name << "\n" << out;
    // A finished install leaves neither the receiving directory nor the state file behind.
    EXPECT_EQ(std::string::npos, out.find("Temp")) << out;
    EXPECT_EQ(std::string::npos, out.find("Download.st")) << out;
    out = mtools("mdir -b -i " + part() + " ::/Repository/Grp/Main");
    EXPECT_NE(std::string::npos, out.find("2024.01.15")) << out;
    EXPECT_NE(std::string::npos, out.find("2024.02.01")) << out;
    out = mtools("mtype -i " + part() + " ::/Repository/1/packages");
    // Generation 1 drops the older Main, keeps the dispatcher line and appends the new Main. The
    // older files stay on the volume, as the next read shows.
    EXPECT_EQ("Sys\\Dispatch\\d1\r\nGrp\\Main\\2024.02.01\r\n", out);
    out = mtools("mtype -i " + part() + " ::/Repository/Grp/Main/2024.01.15/notes.txt");
    EXPECT_EQ("v1", out);
    // the large file arrives whole
    std::string copy = tmp.file("image.bin");
    mtools("mcopy -n -i " + part() + " ::/Repository/Grp/Main/2024.01.15/image.bin " + quote(copy));
    std::vector<unsigned char> got = readFile(copy, 0, 3 << 20);
    std::string want = bigData(3 << 20, 'm');
    // Equal sizes are required first, because the loop below indexes both buffers with one
    // counter.
    ASSERT_EQ(want.size(), got.size());
    size_t bad = 0;
    // Finding the first differing offset makes a failure print one position and not 3 MiB of data.
    while (bad < want.size() && (unsigned char)want[bad] == got[bad])
        ++bad;
    EXPECT_EQ(want.size(), bad) << "first difference";
}

} // namespace
