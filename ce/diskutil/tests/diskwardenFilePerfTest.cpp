// The file-system performance commands on a FAT32 partition "Customer" with small loads, timed
// on a stepped clock (10 ms a reading, so each rate is the bytes of a step): the copy and print
// pages, the free-space check, the mapped read, the flag matrix, 4 KB request rates and the
// timed loop; the layer's read-only file mappings.
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"
#include "ceTestKit.h"
#include "consoleCapture.h"
#include "fatImage.h"

using namespace cetest;

namespace {

// The clock moves only when it is read, so the time a step takes is the number of readings in it
// times g_step, whatever the speed of the machine.
DWORD g_now = 0, g_step = 10;
DWORD steppedTicks() { return g_now += g_step; }

// Adds the stepped clock and small loads to the FAT32 image. Both are shared by the whole program,
// so SetUp puts the clock back to its start for each test, and a test may change g_step without
// disturbing the next.
class Perf : public FatImage {
protected:
    void SetUp() override
    {
        FatImage::SetUp();
        g_now = 0;
        g_step = 10;
        DwSetTicks(steppedTicks);
        DwLoads &l = DwFileLoads();
        // The expected rates below follow from these sizes: 2097152 bytes in 10 ms are 209715 a
        // millisecond, rounded down, and times 1000 give 209715000.
        l.largeFileBytes = 2u << 20;
        l.attributeFileBytes = 1u << 20;
        // Eleven loops are numbered 0 to 10, so the reports for loop 0 and loop 10 both appear.
        l.filePerfLoops = 11;
        l.iopsRequests = 100;
    }
    void TearDown() override
    {
        // The stepped clock is taken out before the image is torn down, so that it does not stay
        // on for tests of other suites.
        DwSetTicks(nullptr);
        FatImage::TearDown();
    }
    // The partition's folder holds nothing.
    bool empty()
    {
        WIN32_FIND_DATAW d;
        // A FAT root folder has no "." and ".." entries, so an empty one gives no match at all. In
        // a subfolder this check would find "." and never report empty.
        HANDLE f = FindFirstFileW(u"\\Customer\\*", &d);
        if (f != INVALID_HANDLE_VALUE)
            FindClose(f);
        // The error code is still that of FindFirstFileW, because FindClose is called only when
        // the search succeeded. Another error does not count as empty.
        return f == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
    }
};

TEST_F(Perf, UsageLines)
{
    // One word too many brings up the usage text here; the other commands below are each given too
    // few.
    EXPECT_EQ(
        run({u"FilePerformance", u"Customer", u"5", u"1", u"9"}),
        "\r\nFilePerformance <Full disk path> <[Interior Loops] [Max Loops]>\r\n\tFilePerformance Customer 5 1\r\n");
    EXPECT_EQ(run({u"FilePerf", u"\\Customer", u"64"}),
              "\r\nFilePerf <Disk Path> <buffersize in kbytes> <file attributes>\r\n\t File Attributes <1 - "
              "FILE_ATTRIBUTE_NORMAL, 2 - FILE_FLAG_NO_BUFFERING\r\n\t 3 - FILE_FLAG_WRITE_THROUGH, 4 - "
              "(FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)>\r\n\t \\Customer  64 1\r\n");
    EXPECT_EQ(run({u"Iops"}), "\r\nIops <path name>\r\n\r\nIops \\Customer\r\n");
    EXPECT_EQ(run({u"MonoCopy"}),
              "MonoCopy <Partition Name> \r\n\texample: MonoCopy Customer\r\nThis would run the mono copy performance "
              "test\r\n");
    EXPECT_EQ(run({u"TimedTest", u"\\Customer"}),
              "TimedTest <Directory> <Number of minutes to run>\r\nTimedTest "
              "\\Customer 10\r\n");
}

TEST_F(Perf, MonoCopyPagesByFreeSpace)
{
    ULONGLONG available = 0, total = 0, free = 0;
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Customer", &available, &total, &free));
    std::string out = run({u"MonoCopy", u"\\Customer"});
    // A page is 50 strips: 0x4E000 x 50 = 15974400 bytes, and 0x9C000 x 50 = 31948800. The
    // division rounds down to whole pages, so 100000000 free bytes would give 6 small pages and 3
    // big ones.
    uint64_t small = available / (0x4E000ull * 50), big = available / (0x9C000ull * 50);
    // With no room for one big page the command would print its free-space failure in place of
    // rates.
    ASSERT_GT(big, 0u);
    // Each rate is one page over one step of the clock: 15974400 bytes in 10 ms are 1597440 a
    // millisecond, or 1597440000 a second. The big page is twice the size and so shows twice the
    // rate.
    EXPECT_EQ(out,
              "Starting Mono copy page performance test\r\n"
              "-->  Mono copy case, 50 strips, strip size: 319488 bytes, " +
                  std::to_string(small) +
                  " pages\r\n"
                  "    Average Write BPS per page: 1597440000\r\n    Average Read  BPS per page: 1597440000\r\n"
                  "-->  Mono copy case, 50 strips, strip size: 638976 bytes, " +
                  std::to_string(big) +
                  " pages\r\n"
                  "    Average Write BPS per page: 3194880000\r\n    Average Read  BPS per page: 3194880000\r\n");
    EXPECT_TRUE(empty()) << "the pages are deleted";
    EXPECT_EQ(fsck(), 0);
}

TEST_F(Perf, FilePerformanceWithLessThanOneCopyPageFree)
{
    makeImage(20);
    ULONGLONG available = 0, total = 0, free = 0;
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Customer", &available, &total, &free));
    // The filler's length is an unsigned difference. This bound, 15970304, is above 14000000, so
    // the subtraction cannot wrap.
    ASSERT_GT(available, 15974400u - 4096);
    // The filler leaves at most 14000000 bytes free, less than the 15974400 of one copy page,
    // while the smaller loads of the other tests still fit.
    putFile(u"\\Customer\\filler", std::string(size_t(available - 14000000), 'f'));
    std::string out = run({u"FilePerformance", u"\\Customer"});
    // The copy test reports its failure and the rest go on after it. In the attribute table,
    // 1048576 bytes in 10 ms give 104857 a millisecond, hence 104857000 in each column.
    EXPECT_TRUE(has(out,
                    "Starting Mono copy page performance test\r\nFAILED: Not enough free disk space\r\n"
                    "Starting Mono maser performance test\r\nMono Print Page Performance\r\n"
                    "    Average Write BPS per page: 48742000\r\n    Average Read  BPS per page: 48742000\r\n"
                    "Write/Read 2097152 byte file with single buffer test\r\n"
                    "  Write using buffersize of 2097152, BPS: 209715000\r\n"
                    "  Read  using buffersize of 2097152, BPS: 209715000\r\n\r\n"
                    "Memory Mapped Read, BPS: 209715000\r\n"
                    "Default File Attributes Performance Test\r\n"
                    "                 16384         32768         65536        131072        262144\n"
                    "DefaultRead   104857000     104857000     104857000     104857000     104857000\n"))
        << out;
    for (const char *row : {"NoBuffWrite ", "WrThroughRd ", "WrTNoBuffWr "})
        EXPECT_TRUE(has(out, std::string("\n") + row)) << row;
    EXPECT_TRUE(has(out,
                    "\n\nWriteThrough File Attributes Performance Test\r\n"
                    "                  16384         32768"))
        << "14 blanks before the write-through columns";
    EXPECT_FALSE(has(out, "returned")) << out;
    // The search leaves out the first letter to catch both "Failed" and "failed". The copy test's
    // expected "FAILED" is in capitals and does not match.
    EXPECT_FALSE(has(out, "ailed")) << out;
    EXPECT_EQ(fsck(), 0);
    // The filler has to go first, or empty() would find it and say nothing about the test files.
    ASSERT_TRUE(DeleteFileW(u"\\Customer\\filler"));
    EXPECT_TRUE(empty()) << "every test file deleted";
}

TEST_F(Perf, FilePerfTakesAnyFlagWord)
{
    // The usage text offers 1 to 4. A 5 is not refused: the name after "File Attributes of :"
    // stays blank and the test runs. The rate of 104857000 bytes a second is just under 100 MB and
    // is cut to 99.
    std::string out = run({u"FilePerf", u"\\Customer", u"64", u"5"});
    EXPECT_EQ(out,
              "        File Attributes Performance Test, with bufferSize of 65536\r\n        File Attributes of : \r\n"
              "loop 0:, Read: 99 MB/s, Write: 99 MB/s\nloop 10:, Read: 99 MB/s, Write: 99 MB/s\n"
              "Average Read  Speed: 99 MB/s, Lowest: 99 MB/s, Highest: 99 MB/s\n"
              "Average Write Speed: 99 MB/s Lowest: 99 MB/s, Highest: 99 MB/s\n");
    EXPECT_TRUE(empty());
    out = run({u"FilePerf", u"\\Customer\\Nowhere", u"64", u"1"});
    EXPECT_TRUE(has(out,
                    "File Attributes of : FILE_ATTRIBUTE_NORMAL\r\n"
                    "File Create failed for \\Customer\\Nowhere\\SelectedFile, error: 3\r\n"
                    "Write to \\Customer\\Nowhere\\SelectedFile, failed\n"))
        << out;
}

TEST_F(Perf, IopsOnTheSteppedClock)
{
    std::string out = run({u"Iops", u"\\Customer"});
    // Each of the four rates is 100 requests in one 10 ms step: 100 x 1000 / 10 = 10000.
    EXPECT_EQ(out,
              "4K Buffered writes IOPS: 10000.000000\r\n4K Buffered reads IOPS: 10000.000000\r\n"
              "4K No Buffering reads IOPS: 10000.000000\r\n4K No Buffering writes IOPS: 10000.000000\r\n");
    EXPECT_TRUE(empty());
    // Without the folder the first file cannot be created, and the command ends there with error 3
    // as its result and no rates.
    out = run({u"Iops", u"\\Customer\\Nowhere"});
    EXPECT_EQ(out,
              "\r\nERROR: 3, Failed to create \\Customer\\Nowhere\\IopFileBuffered\r\n\r\nIopsTest returned 3\r\n");
}

TEST_F(Perf, TimedTestRunsItsMinutes)
{
    EXPECT_EQ(run({u"TimedTest", u"\\Customer\\Nowhere", u"10"}), "\\Customer\\Nowhere partition does not exist!\r\n");
    // At 20 s a reading, the time since the start is 20 s and 40 s at the two passes and 60 s at
    // the fourth reading, which is the full minute.
    g_step = 20000; // the first reading starts, two more run a pass each, the fourth ends the minute
    std::string out = run({u"TimedTest", u"\\Customer", u"1"});
    EXPECT_TRUE(has(out, "Using \\Customer directory to write/read tests for 1 minutes\r\nTest start time is: "))
        << out;
    EXPECT_EQ(count(out, "Writing 5242880 bytes to File: \\Customer\\File4\r\n"), 2u) << out;
    // Ten reads over two passes make five files a pass. Every one must return the full 5242880
    // bytes.
    EXPECT_EQ(count(out, "read returned: rc: 1, bytes: 5242880\r\n"), 10u);
    EXPECT_TRUE(has(out, "Test Successfully finished at: ")) << out;
    EXPECT_FALSE(has(out, "Failed"));
    EXPECT_EQ(mcopy("File4").size(), 5242880u) << "the files stay";
    // At 100 s a reading, 5 minutes have passed after three readings and the 10 minutes are over
    // after six.
    g_step = 100000;
    out = run({u"TimedTest", u"\\Customer", u"10"});
    EXPECT_EQ(count(out, "Test running, current time:  "), 1u) << "one report in the 5 minutes to 10";
}

// The panel application's start-up files in the root folder.
void uiFiles(bool framework)
{
    std::string ce = runFolder() + "/ce";
    std::string files =
        "Core/Product/Media/Sound/panelmenu.wav MachineData/Data/DataModel/jrn/1.jrn "
        "MachineData/Data/DataModel/jrn/0.jrn Core/Product/ResourceData/uifonts/panelsans_hk_sda.ccc "
        "Core/Product/ResourceData/uifonts/panelgothic_jp_sda.ccc "
        "Core/Product/ResourceData/uifonts/panelgothic_kr_sda.ccc "
        "Core/Product/Configuration/JobBuildDialogShort.Layout.xml "
        "Core/Product/Configuration/JobBuildDialogShort.Layout.bin "
        "Core/Product/Configuration/JobBuild.ViewMetadata.bin";
    // The library is the only file under Core/bin, so leaving it out also leaves out that folder.
    // That is why UiStartUpRefusals expects error 3, path not found, and not 2.
    if (framework)
        files += " Core/bin/QV.Mfp.App.ControlPanel.View.Framework.dll";
    // Old trees are removed first, so that a library from an earlier call cannot remain when it is
    // not wanted. The list is split at blanks, so no path in it may contain one. Every file starts
    // with 65536 bytes, more than the 0xAA21, 43553, that the journal has after a run, so the run
    // must have shortened it.
    ASSERT_EQ(shell("cd '" + ce + "' && rm -rf Core MachineData && for f in " + files +
                    "; do mkdir -p \"$(dirname $f)\" && head -c 65536 /dev/urandom > $f; done"),
              0);
}

TEST_F(Perf, UiStartUpTimedByStage)
{
    uiFiles(true);
    std::string out = run({u"UIPerf"});
    auto l = lines(out);
    // Two heading lines and 100 passes.
    ASSERT_EQ(l.size(), 102u) << out;
    EXPECT_EQ(l[0], "        UI Entry file access timing");
    EXPECT_EQ(l[1], "Stage 1 | Stage 2 | Stage 3 | Stage 4 | Stage 5 | Stage 6 | Stage 7 | Stage 8 | Total ");
    // The columns are clock steps: stage 6 spans five of them, stage 8 four and the others one
    // each, so the total is 50 + 50 + 10 + 40 = 150. The last pass must match the first, as the
    // clock runs evenly.
    EXPECT_EQ(l[2], "     10 |      10 |      10 |      10 |      10 |      50 |      10 |      40 |     150 ");
    EXPECT_EQ(l[101], l[2]);
    // The journal ends at its last length.
    EXPECT_EQ(readFile(runFolder() + "/ce/MachineData/Data/DataModel/jrn/1.jrn").size(), 0xAA21u);

    g_step = 30; // the font reads take 30 ms: a slow pass ends the passes
    out = run({u"UIPerf"});
    l = lines(out);
    // Two headings, one pass, the slow notice and seven intervals make 11 lines; the other 99
    // passes are not run.
    ASSERT_EQ(l.size(), 11u) << out;
    EXPECT_EQ(l[3], "  >>> slow respond");
    // Only the label, 13 characters long, is compared; the value after it is left open.
    EXPECT_EQ(l[4].substr(0, 13), "Interval[0]: ");
    EXPECT_EQ(l[10].substr(0, 13), "Interval[6]: ");
    EXPECT_EQ(run({u"UIPerf", u"extra"}), "\r\nUIPerf \r\n");
}

TEST_F(Perf, UiStartUpRefusals)
{
    uiFiles(false);
    EXPECT_EQ(run({u"UIPerf"}),
              "Open for read failed for \\Core\\bin\\QV.Mfp.App.ControlPanel.View.Framework.dll, error: 3\r\n"
              "Please copy \\Core\\bin\\QV.Mfp.App.ControlPanel.View.Framework.dll\r\n to "
              "\\Core\\bin\\newQV.Mfp.App.ControlPanel.View.Framework.dll\r\n before continuing\r\n");
    uiFiles(true);
    // The running application holds journal 1.
    HANDLE held = CreateFileW(u"\\MachineData\\Data\\DataModel\\jrn\\1.jrn", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run({u"UIPerf"}), "Reboot and set TARSKBOOT to 3 to use jrn files\r\n");
    // The program, another process, finds it held as well.
    std::string out = runFolder() + "/uiperf.out";
    // The first run was inside this process; this one shows that the lock holds between processes
    // too. WINCE_RUN_DIR points the program at the same root folder. It exits with 0 even though
    // it refuses, and its error output is captured too, so the comparison covers both streams.
    EXPECT_EQ(shell("WINCE_RUN_DIR='" + runFolder() + "' '" DISKWARDEN_PROGRAM "' UIPerf >'" + out + "' 2>&1"), 0);
    EXPECT_EQ(readFile(out), "Reboot and set TARSKBOOT to 3 to use jrn files\r\n");
    CloseHandle(held);
}

TEST_F(Perf, ReadOnlyFileMappings)
{
    std::string data(100000, 0);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    putFile(u"\\Customer\\mapped", data);
    HANDLE h = CreateFileW(u"\\Customer\\mapped", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The pointer is moved off 0 before the mapping is made, so that the one-byte read further
    // down can tell whether mapping or viewing the file has moved it.
    ASSERT_TRUE(DwSeek(h, 5, FILE_BEGIN));
    // A maximum size of 0 and 0 takes the size of the file, and a view length of 0 runs to the end
    // of the mapping, so the first view covers all 100000 bytes.
    HANDLE map = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(map, nullptr);
    const char *view = static_cast<const char *>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, data.size()), data);
    char c = 0;
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, &c, 1, &got, nullptr));
    EXPECT_EQ(c, data[5]) << "the file's pointer stays";
    EXPECT_EQ(MapViewOfFile(map, FILE_MAP_READ, 0, 1, 0), nullptr) << "offsets are multiples of 65536";
    // The second view starts at the first permitted offset above 0 and holds the rest, 100000 -
    // 65536 = 34464 bytes. Both views of the one mapping are open at the same time.
    const char *tail = static_cast<const char *>(MapViewOfFile(map, FILE_MAP_READ, 0, 65536, 0));
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(std::string(tail, data.size() - 65536), data.substr(65536));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(UnmapViewOfFile(tail));
    // The address is no longer a view after the first unmapping, so a second one must fail with
    // its own error code and not pass unnoticed.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    EXPECT_EQ(CreateFileMappingW(h, nullptr, 0x04, 0, 0, nullptr), nullptr) << "read-only only";
    CloseHandle(map);
    CloseHandle(h);

    putFile(u"\\Customer\\none", "");
    h = CreateFileW(u"\\Customer\\none", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // An empty file has nothing to map, so the call must fail with its own code although the
    // handle and the protection are the same as above.
    EXPECT_EQ(CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_INVALID));
    CloseHandle(h);
}

} // namespace
