// The log copy over store images: a USB disk without ".manifest" gets "QvLogs.zip" of the
// internal "MACHINEDATA" partition's log tree, read back with mcopy, unzip and zipinfo.
#include <unistd.h>

#include "ShellLogCopy.h"
#include "ceTestKit.h"
#include "storemgr.h"

using namespace cetest;

namespace {

class LogCopy : public Fixture {
protected:
    void SetUp() override { Fixture::SetUp(); }
    // A 48 MiB image with one FAT32 partition at 1 MiB.
    void image(const std::string &name, const std::string &label)
    {
        std::string img = runFolder() + "/" + name;
        unlink((img + ".parts").c_str());
        ASSERT_EQ(shell("rm -f '" + img + "' && truncate -s 48M '" + img +
                        "' && printf 'label: dos\\nstart=2048, size=81920, type=c\\n' | sfdisk -q '" + img +
                        "' && mkfs.fat -F 32 --offset 2048 -n " + label + " '" + img + "' 40960 >/dev/null 2>&1"),
                  0);
    }
    int tool(const std::string &cmd, std::string *out = nullptr)
    {
        std::string f = runFolder() + "/tool.txt";
        int st = shell("cd '" + runFolder() + "' && MTOOLS_SKIP_CHECK=1 " + cmd + " >'" + f + "' 2>&1");
        if (out)
            *out = readFile(f);
        return st;
    }
    void stores(bool internal = true)
    {
        std::string list = "DSK1:\tusb.img\tUSB Disk\t0x40000400\t0x0\tStick\tU1\n";
        if (internal)
            list += "DSK2:\tinternal.img\tHard Disk\t0x1\t0x0\tDisk\tD1\n";
        ASSERT_TRUE(writeFile(statePath("stores.list"), list));
    }
};

TEST_F(LogCopy, TheLogTreeLandsZippedOnTheUsbDisk)
{
    image("usb.img", "STICK");
    image("internal.img", "MACHINEDATA");
    ASSERT_EQ(tool("printf 'one\\n' > a.txt && mmd -i internal.img@@1048576 ::/log ::/log/engine ::/log/engine/old"
                   " && mcopy -i internal.img@@1048576 a.txt ::/log/boot.txt"
                   " && mcopy -i internal.img@@1048576 a.txt '::/log/engine/event log.txt'"
                   " && mcopy -i internal.img@@1048576 a.txt ::/log/engine/old/e1.txt"),
              0);
    stores();
    HANDLE disk = FindDiagnosticsDisk();
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CopyLogsFromInternalDisk(), 1);
    CloseHandle(disk);
    std::string out;
    ASSERT_EQ(tool("mcopy -n -i usb.img@@1048576 ::/QvLogs/QvLogs.zip got.zip", &out), 0) << out;
    ASSERT_EQ(tool("unzip -t got.zip", &out), 0) << out;
    ASSERT_EQ(tool("zipinfo -1 got.zip", &out), 0) << out;
    for (const char *name : {"boot.txt", "engine/event log.txt", "engine/old/e1.txt"})
        EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
    ASSERT_EQ(tool("dd if=usb.img of=part bs=1M skip=1 count=40 status=none && fsck.fat -n part", &out), 0) << out;
}

TEST_F(LogCopy, AUsbDiskWithAManifestIsPassedOver)
{
    image("usb.img", "STICK");
    ASSERT_EQ(tool("printf 'm' > m && mcopy -i usb.img@@1048576 m ::/.manifest"), 0);
    stores(false);
    EXPECT_EQ(FindDiagnosticsDisk(), INVALID_HANDLE_VALUE);
    // a folder of that name is no marker
    ASSERT_EQ(tool("mdel -i usb.img@@1048576 ::/.manifest && mmd -i usb.img@@1048576 ::/.manifest"), 0);
    HANDLE disk = FindDiagnosticsDisk();
    EXPECT_NE(disk, INVALID_HANDLE_VALUE);
    CloseHandle(disk);
}

TEST_F(LogCopy, AnEmptyLogFolderStillGivesAnArchive)
{
    image("usb.img", "STICK");
    image("internal.img", "machinedata");
    stores();
    HANDLE disk = FindDiagnosticsDisk();
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CopyLogsFromInternalDisk(), 1);
    CloseHandle(disk);
    std::string out;
    // unzip calls an archive without entries a warning: python's reader checks it instead
    ASSERT_EQ(tool("mcopy -n -i usb.img@@1048576 ::/QvLogs/QvLogs.zip got.zip && python3 -c 'import sys, zipfile; "
                   "z = zipfile.ZipFile(sys.argv[1]); sys.exit(z.testzip() is not None or z.namelist() != [])' got.zip",
                   &out),
              0)
        << out;
}

TEST_F(LogCopy, NoMachineDataPartitionIsAFailure)
{
    image("usb.img", "STICK");
    image("internal.img", "OTHER");
    stores();
    HANDLE disk = FindDiagnosticsDisk();
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CopyLogsFromInternalDisk(), 0);
    CloseHandle(disk);
}

} // namespace
