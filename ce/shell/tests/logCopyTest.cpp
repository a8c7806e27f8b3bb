// The log copy over store images: a USB disk without ".manifest" gets "QvLogs.zip" of the
// internal "MACHINEDATA" partition's log tree (FAT32 or exFAT), read back with mcopy, unzip and
// zipinfo; the shell's diagnostics start that runs it, and the shell's end while it runs.
#include <unistd.h>

#include <memory>
#include <vector>

#include "ShellLogCopy.h"
#include "ShellWindow.h"
#include "ceTestKit.h"
#include "shellRig.h"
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
    void stores(bool internal = true, bool usb = true)
    {
        std::string list;
        if (usb)
            list += "DSK1:\tusb.img\tUSB Disk\t0x40000400\t0x0\tStick\tU1\n";
        if (internal)
            list += "DSK2:\tinternal.img\tHard Disk\t0x1\t0x0\tDisk\tD1\n";
        ASSERT_TRUE(writeFile(statePath("stores.list"), list));
    }
    // Finds the USB disk and copies the internal disk's logs onto it: the copy's result.
    int copyLogs()
    {
        HANDLE disk = FindDiagnosticsDisk();
        if (disk == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "no diagnostics disk";
            return -1;
        }
        int result = CopyLogsFromInternalDisk();
        CloseHandle(disk);
        return result;
    }
    // The internal disk with a small log tree.
    void internalLogs()
    {
        image("internal.img", "MACHINEDATA");
        ASSERT_EQ(tool("printf 'one\\n' > a.txt && mmd -i internal.img@@1048576 ::/log ::/log/engine ::/log/engine/old"
                       " && mcopy -i internal.img@@1048576 a.txt ::/log/boot.txt"
                       " && mcopy -i internal.img@@1048576 a.txt '::/log/engine/event log.txt'"
                       " && mcopy -i internal.img@@1048576 a.txt ::/log/engine/old/e1.txt"),
                  0);
    }
    // The archive on the USB disk holds the log tree, and both volumes are sound.
    void expectArchive()
    {
        std::string out;
        ASSERT_EQ(tool("rm -f got.zip && mcopy -n -i usb.img@@1048576 ::/QvLogs/QvLogs.zip got.zip", &out), 0) << out;
        ASSERT_EQ(tool("unzip -t got.zip", &out), 0) << out;
        ASSERT_EQ(tool("zipinfo -1 got.zip", &out), 0) << out;
        for (const char *name : {"boot.txt", "engine/event log.txt", "engine/old/e1.txt"})
            EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
        for (const char *img : {"usb.img", "internal.img"})
            EXPECT_EQ(
                tool(std::string("dd if=") + img + " of=part bs=1M skip=1 count=40 status=none && fsck.fat -n part",
                     &out),
                0)
                << img << "\n"
                << out;
    }
};

TEST_F(LogCopy, TheLogTreeLandsZippedOnTheUsbDisk)
{
    image("usb.img", "STICK");
    internalLogs();
    stores();
    EXPECT_EQ(copyLogs(), 1);
    expectArchive();
}

// The internal disk as the formatter lays it out: "MachineData" is an exFAT partition.
TEST_F(LogCopy, TheLogsOfAnExFatMachineDataPartitionAreCopied)
{
    image("usb.img", "STICK");
    std::string img = runFolder() + "/internal.img", src = runFolder() + "/logs";
    unlink((img + ".parts").c_str());
    ASSERT_EQ(shell("rm -rf '" + img + "' '" + src + "' && mkdir -p '" + src + "/log/engine' && truncate -s 48M '" +
                    img + "' && printf 'label: dos\\nstart=2048, size=81920, type=7\\n' | sfdisk -q '" + img + "'"),
              0);
    std::string big;
    for (int i = 0; i < 70000; ++i)
        big.push_back(char(i * 13 + i / 97));
    ASSERT_TRUE(writeFile(src + "/log/boot.txt", "boot line\r\n"));
    ASSERT_TRUE(writeFile(src + "/log/engine/events.frag.log", big));
    ASSERT_EQ(exfatVolume(img, 1 << 20, 40 << 20, "MachineData", src), 0);
    stores();
    EXPECT_EQ(copyLogs(), 1);
    std::string out;
    ASSERT_EQ(
        tool("rm -f got.zip && mcopy -n -i usb.img@@1048576 ::/QvLogs/QvLogs.zip got.zip && unzip -t got.zip", &out), 0)
        << out;
    ASSERT_TRUE(writeFile(runFolder() + "/big.want", big));
    ASSERT_EQ(tool("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(\"got.zip\"); "
                   "sys.exit(sorted(z.namelist()) != [\"MachineData/log/boot.txt\", "
                   "\"MachineData/log/engine/events.frag.log\"] or "
                   "z.read(\"MachineData/log/boot.txt\") != b\"boot line\\r\\n\" or "
                   "z.read(\"MachineData/log/engine/events.frag.log\") != open(\"big.want\", \"rb\").read() or "
                   "z.getinfo(\"MachineData/log/boot.txt\").date_time != (2026, 12, 31, 12, 0, 0))'",
                   &out),
              0)
        << out;
    EXPECT_EQ(tool("dd if=internal.img of=part bs=1M skip=1 count=40 status=none && fsck.exfat -n part", &out), 0)
        << out;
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
    EXPECT_EQ(copyLogs(), 1);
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
    EXPECT_EQ(copyLogs(), 0);
}

// The shell started with ShellDiagnostics bit 0: its window runs the log copy and no boot.
class DiagnosticsStart : public LogCopy {
protected:
    static void SetUpTestSuite()
    {
        ShellStatics();
        // The thread's 2000 and 1000 ms waits, and the listener's 5000 ms, in a fiftieth.
        CeSimSetClockRate(50);
    }
    void SetUp() override
    {
        rig::resetShell();
        rig::setNvU32(u"ShellDiagnostics", PvPlatformVendor, 1);
        // a boot would run this entry
        marker = runFolder() + "/booted";
        unlink(marker.c_str());
        cetest::placeScript("\\bin\\boot.sh", "echo ran >> '" + marker + "'\n");
        rig::addEntry(u"Boot", u"a", rig::Entry(0, u"\\bin\\boot.sh"));
        LogCopy::SetUp();
    }
    void TearDown() override
    {
        app.reset();
        LogCopy::TearDown();
    }
    void start()
    {
        app.reset(new ShellApp);
        ASSERT_TRUE(app->InitInstance(u"-noservices"));
        ASSERT_NE(app->Window()->LogCopy(), nullptr);
    }
    // Serves the texts the log copy thread sends, one at a time (it waits for each), keeping
    // each one as the status line shows it, until `last` is shown.
    bool serveUntil(const std::u16string &last, int seconds = 60)
    {
        HANDLE t = app->Window()->LogCopy();
        for (int turn = 0; turn < seconds * 10; ++turn) {
            if (MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_SENDMESSAGE, 0) != WAIT_OBJECT_0)
                continue;
            MSG m;
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            shown.push_back(statusLine());
            if (shown.back() == last)
                return true;
            if (WaitForSingleObject(t, 0) == WAIT_OBJECT_0)
                return false;
        }
        return false;
    }
    std::u16string statusLine()
    {
        WCHAR buf[300] = {0};
        GetWindowTextW(GetDlgItem(app->Window()->Handle(), 1001), buf, 300);
        return buf;
    }
    std::unique_ptr<ShellApp> app;
    std::vector<std::u16string> shown;
    std::string marker;
};

TEST_F(DiagnosticsStart, AsksForAUsbDiskThenCopiesTheLogsAndBootsNothing)
{
    image("usb.img", "STICK");
    internalLogs();
    stores(true, false);
    start();
    EXPECT_EQ(app->Window()->Executive(), nullptr);
    ASSERT_TRUE(serveUntil(u"Insert USB disk."));
    ASSERT_TRUE(serveUntil(u"Insert USB disk.")) << "it goes on asking";
    stores();
    ASSERT_TRUE(serveUntil(u"Done, reboot device."));
    // each text as it was shown, the asking ones once
    std::vector<std::u16string> seen;
    for (auto &t : shown)
        if (seen.empty() || seen.back() != t)
            seen.push_back(t);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Checking for USB disk.", u"Insert USB disk.",
                                                 u"Copying to USB disk.", u"Done, reboot device."}));
    EXPECT_EQ(app->Window()->StatusText(), u"Done, reboot device.");
    EXPECT_TRUE(cetest::eventually([&] { return WaitForSingleObject(app->Window()->LogCopy(), 0) == WAIT_OBJECT_0; }));
    expectArchive();
    // the USB partition stays mounted under its new name, the archive in its folder
    DWORD zip = GetFileAttributesW(u"\\Diagnostics\\QvLogs\\QvLogs.zip");
    EXPECT_NE(zip, INVALID_FILE_ATTRIBUTES) << GetLastError();
    EXPECT_EQ(zip & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(readFile(runFolder() + "/usb.img.parts").find("Diagnostics"), std::string::npos)
        << readFile(runFolder() + "/usb.img.parts");
    EXPECT_EQ(readFile(marker), "");
    app.reset();
    // the next start boots
    ShellApp again;
    ASSERT_TRUE(again.InitInstance(u"-noexe -noservices"));
    EXPECT_EQ(again.Window()->LogCopy(), nullptr);
    EXPECT_NE(again.Window()->Executive(), nullptr);
}

TEST_F(DiagnosticsStart, ACopyThatFindsNoLogsSaysSo)
{
    image("usb.img", "STICK");
    image("internal.img", "OTHER");
    stores();
    start();
    ASSERT_TRUE(serveUntil(u"Failed, logs not copied."));
}

// The shell ends while the copy runs: the copy is finished, the text it sends at its end is
// served by the shutdown's wait, and nothing is left running or open.
TEST_F(DiagnosticsStart, ShuttingDownWhileTheCopyRunsEndsCleanly)
{
    image("usb.img", "STICK");
    internalLogs();
    ASSERT_EQ(tool("head -c 4194304 /dev/urandom > big && mcopy -i internal.img@@1048576 big ::/log/engine/big.bin"),
              0);
    stores();
    start();
    ASSERT_TRUE(serveUntil(u"Copying to USB disk."));
    {
        rig::Watchdog dog("the shutdown during the log copy", 60);
        app->Window()->Shutdown();
    }
    EXPECT_EQ(app->Window()->LogCopy(), nullptr);
    EXPECT_EQ(app->Window()->StatusText(), u"Done, reboot device.");
    app.reset();
    expectArchive();
}

TEST_F(DiagnosticsStart, ShuttingDownWhileItWaitsForADiskEnds)
{
    internalLogs();
    stores(true, false);
    start();
    ASSERT_TRUE(serveUntil(u"Insert USB disk."));
    rig::Watchdog dog("the shutdown while the log copy waits for a disk", 60);
    app.reset();
}

} // namespace
