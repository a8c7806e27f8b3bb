// The file data tests on a FAT32 partition "Customer" of a small image made by sfdisk and
// mkfs.fat: seeded runs repeated, the sweep and the free-space file, the 32 MB file from its
// end, every flag set, odd sizes, aligned and unaligned buffers, and two files compared, also
// after a byte of the image under one of them was flipped. fsck.fat and mcopy read the image.
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"
#include "ceTestKit.h"
#include "consoleCapture.h"
#include "fatImage.h"

using namespace cetest;

namespace {

using FileData = FatImage;

// The suite is FatImage under another name, and a wrong count of words or a value out of range
// must print the usage text and nothing else. The bounds of OddFileBuffers have a case on each
// side, 0 and 17, around the accepted 1 to 16.
TEST_F(FileData, UsageLines)
{
    // `words` is the command line as the program would get it, command name first; `out` is the
    // whole expected console text, compared byte for byte, so the uneven line ends such as \r\r
    // are part of the expectation.
    struct Case {
        std::vector<std::u16string> words;
        std::string out;
    } cases[] = {
        {{u"RandWriteReadTest", u"\\Customer", u"RandFile"},
         "RandWriteReadTest <Path Name> <filename> <seed or 0>\r\n\texample: RandWriteReadTest \\Customer RandFile "
         "88\r\n  If seed is 0, test will generate a random seed\r\r"},
        {{u"RandWriteReadTest", u"\\Customer", u"RandFile", u"eighty"},
         "RandWriteReadTest <Path Name> <filename> <seed or 0>\r\n\texample: RandWriteReadTest \\Customer RandFile "
         "88\r\n  If seed is 0, test will generate a random seed\r\r"},
        {{u"SeqWriteReadTest", u"\\Customer"},
         "SeqWriteReadTest <Path Name> <filename>\r\n\texample: RandWriteReadTest \\Customer SeqFile\r\n"},
        {{u"FileAccessTest", u"\\Customer", u"a", u"b"},
         "FileAccessTest <Path Name> <filename>\r\n\texample: FileAccessTest \\Customer AccessFile\r\n"},
        {{u"FileCompare"},
         "FileCompare <Path to Directory/Partition>\r\nRun the test on \\Customer enter:  FileCompare \\Customer\r\n"},
        {{u"OddFile"}, "\r\nOddFile <Path to directory>\r\n"},
        {{u"OddFileBuffers"}, "\r\nOddFileBuffers <Size of buffer in MB>\r\n"},
        {{u"OddFileBuffers", u"0"}, "\r\nBuffer Size invalid. Try to use buffer size of 1-16\r\n"},
        {{u"OddFileBuffers", u"17"}, "\r\nBuffer Size invalid. Try to use buffer size of 1-16\r\n"},
        {{u"CompareTwoFiles", u"\\Customer\\a"}, "\r\nCompareTwoFiles <filename 1> <filename 2>\r\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(run(c.words), c.out) << c.out;
}

// Runs one seed twice and expects the same text, then checks the sizes drawn from the seed against
// each other rather than against fixed numbers, and last that another seed draws other sizes.
TEST_F(FileData, RandomRunRepeatsForItsSeed)
{
    std::string first = run({u"RandWriteReadTest", u"\\Customer", u"RandFile", u"88"});
    std::string second = run({u"RandWriteReadTest", u"\\Customer", u"RandFile", u"88"});
    EXPECT_EQ(first, second) << "one seed, one run";
    auto l = lines(first);
    ASSERT_GE(l.size(), 6u) << first;
    // The seed is typed in decimal and printed in hexadecimal: 88 is 0x58, with no prefix on this
    // line and with 0x on the "inputted seed" line.
    EXPECT_EQ(l[1], "Seed interger value = 58 ");
    EXPECT_EQ(l[3], "Running RandWriteReadTest ");
    EXPECT_EQ(l[4], "Using inputted seed 0x58");
    ASSERT_TRUE(has(l[5], "RandWriteReadTest: fileSize = ")) << l[5];
    unsigned n = 0, o = 0, c = 0, w = 0, left = 0;
    // The result 5 means that all five numbers were read; with fewer, the zeros set above would
    // make the sums below meaningless.
    ASSERT_EQ(sscanf(l[5].c_str(),
                     "RandWriteReadTest: fileSize = %u, offset = %u, numWrites = %u, writeSize = %u, leftover = %u", &n,
                     &o, &c, &w, &left),
              5);
    // The offset, the equal chunks and the leftover must cover the file exactly. With an offset of
    // 10, 100 chunks of 7 and a leftover of 30, the file would have to be 740.
    EXPECT_EQ(n, o + c * w + left);
    EXPECT_LE(o, 512u);
    EXPECT_GE(c, 100u);
    EXPECT_LE(c, 612u);
    EXPECT_LT(left, w + c) << "the tail is less than one more word per chunk";
    size_t reads = count(first, "Read bytes SUCCESSFULL\r\n");
    // The number of successful reads is held to a range, 901 to 1000, and not to one value, so up
    // to 99 reads may go by without this line. Misread data is ruled out separately, by the
    // "Misread" check below.
    EXPECT_GT(reads, 900u);
    EXPECT_LE(reads, 1000u);
    EXPECT_TRUE(has(first, "RandWriteReadTest Passed.  \r\n")) << first;
    EXPECT_FALSE(has(first, "Misread"));
    EXPECT_EQ(GetFileAttributesW(u"\\Customer\\RandFile"), INVALID_FILE_ATTRIBUTES) << "deleted after a pass";

    std::string other = run({u"RandWriteReadTest", u"\\Customer", u"RandFile", u"89"});
    EXPECT_NE(lines(other)[5], l[5]) << "another seed, other sizes";
    EXPECT_EQ(fsck(), 0);
}

TEST_F(FileData, RandomRunOfNoWordsRefused)
{
    // 7841411 makes the first value 0: a file of no words has no chunks to divide it among.
    std::string out = run({u"RandWriteReadTest", u"\\Customer", u"RandFile", u"7841411"});
    // The message gives the seed in hexadecimal: 7841411 is 0x77a683. The refusal has to come
    // before the file is created, which the last check confirms.
    EXPECT_TRUE(has(out, "RandWriteReadTest: fileSize = 0 for seed 0x77a683, nothing to write\r\n")) << out;
    EXPECT_FALSE(has(out, "Passed"));
    EXPECT_EQ(GetFileAttributesW(u"\\Customer\\RandFile"), INVALID_FILE_ATTRIBUTES) << "nothing created";
}

TEST_F(FileData, RandomRunOnAMissingFolder)
{
    // Error 3, path not found, is what a missing folder on the way to the file gives; a missing
    // file in an existing folder gives 2, as in TwoFilesCompared.
    std::string out = run({u"RandWriteReadTest", u"\\Customer\\Nowhere", u"RandFile", u"88"});
    EXPECT_TRUE(has(out, "File Open failed for \\Customer\\Nowhere\\RandFile, error: 3\r\n")) << out;
}

// Runs the three phases in order: the sweep over small sizes, the 135 KB file, and a file as large
// as the free space. Exactly five lines may appear, so any error line fails the test.
TEST_F(FileData, SequentialSweepAndFreeSpaceFile)
{
    DwFileLoads().sweepWords = 40;
    ULONGLONG available = 0, total = 0, free = 0;
    // The free space is taken before the run, yet the third phase must still find the same amount.
    // That holds only if the files of the first two phases have been deleted by then.
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Customer", &available, &total, &free));
    std::string out = run({u"SeqWriteReadTest", u"\\Customer", u"SeqFile"});
    auto l = lines(out);
    ASSERT_EQ(l.size(), 5u) << out;
    EXPECT_EQ(l[0], "Running SeqWriteReadTest. ");
    EXPECT_EQ(l[1],
              "Create, write then read a file of every size from 1 UINT32 to 40 UINT32 (this will take minutes) ");
    EXPECT_EQ(l[2], "Creating, writing and reading a 135KB file ");
    // Dividing by 4 and multiplying again rounds down to whole UINT32 words, so 1003 free bytes
    // would give a file of 1000.
    EXPECT_EQ(l[3], "Creating, writing and reading a " + std::to_string(available / 4 * 4) +
                        " byte file (this will take minutes)");
    EXPECT_EQ(l[4], "SeqWriteReadTest passed. ");
    EXPECT_EQ(GetFileAttributesW(u"\\Customer\\SeqFile"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(fsck(), 0);
}

TEST_F(FileData, SequentialSweepStopsAtAFullVolume)
{
    // A file holding all but 8 KB of the volume: the 135 KB file does not fit.
    DwFileLoads().sweepWords = 8;
    ULONGLONG available = 0, total = 0, free = 0;
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Customer", &available, &total, &free));
    HANDLE h = CreateFileW(u"\\Customer\\Big", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The seek only moves the pointer; SetEndOfFile then gives the file its length and takes the
    // clusters, so the volume fills up without the data being written.
    ASSERT_TRUE(DwSeek(h, int64_t(available - 8192), FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
    std::string out = run({u"SeqWriteReadTest", u"\\Customer", u"SeqFile"});
    // The sweep of at most 8 words, 32 bytes, fits in the 8192 bytes left, so the first phase gets
    // through and the second is the one to stop, with 112, disk full. The text shows that the
    // length is set before any data is written.
    EXPECT_TRUE(has(out,
                    "Creating, writing and reading a 135KB file \r\nSeqWriteReadTest: SetEndOfFile FinalFile "
                    "Failed: rc: 112\r\n"))
        << out;
    EXPECT_FALSE(has(out, "passed"));
    EXPECT_EQ(GetFileAttributesW(u"\\Customer\\SeqFile"), INVALID_FILE_ATTRIBUTES) << "deleted after phase 2";
}

TEST_F(FileData, SequentialFreeSpaceBelowFourBytesWritesNothing)
{
    // A volume with 4 GiB free: the free space's low 32 bits are 0, so the third phase's file
    // has no words and the test passes.
    makeImage(4160);
    // Two sizes are enough for the sweep, because only the third phase matters here.
    DwFileLoads().sweepWords = 2;
    ULONGLONG available = 0, total = 0, free = 0;
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Customer", &available, &total, &free));
    // This also keeps the subtraction for the pad file's length from wrapping, as the values are
    // unsigned: the image must have more than 4 GiB free before the pad takes the excess.
    ASSERT_GT(available, 4ull << 30);
    HANDLE h = CreateFileW(u"\\Customer\\Pad", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DwSeek(h, int64_t(available - (4ull << 30)), FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Customer", &available, &total, &free));
    // The free space must be exactly 4 GiB, 0x100000000, for its low 32 bits to be 0. One cluster
    // more would give the third phase a file with words in it. Both the free space and 4 GiB are
    // whole numbers of clusters, so the pad leaves no remainder.
    ASSERT_EQ(available, 4ull << 30);
    std::string out = run({u"SeqWriteReadTest", u"\\Customer", u"SeqFile"});
    EXPECT_TRUE(has(out,
                    "Creating, writing and reading a 135KB file \r\n"
                    "Creating, writing and reading a 0 byte file (this will take minutes)\r\n"
                    "SeqWriteReadTest passed. \r\n"))
        << out;
    EXPECT_EQ(GetFileAttributesW(u"\\Customer\\SeqFile"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Customer", &available, &total, &free));
    EXPECT_EQ(available, 4ull << 30) << "nothing left behind";
}

TEST_F(FileData, AccessFilePositionedFromItsEnd)
{
    // The comparison is with the whole output, so a single error line between start and pass would
    // fail it.
    std::string out = run({u"FileAccessTest", u"\\Customer", u"AccessFile"});
    EXPECT_EQ(out, "Running FileAccessTest. \r\nFileAccessTest passed. \r\n");
    EXPECT_EQ(GetFileAttributesW(u"\\Customer\\AccessFile"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(fsck(), 0);
}

TEST_F(FileData, AccessFileOnAVolumeTooSmall)
{
    // An image of 24 MB cannot hold the 32 MB file. The command must stop when it sets the length,
    // with 112, disk full, and print no "passed".
    makeImage(24);
    std::string out = run({u"FileAccessTest", u"\\Customer", u"AccessFile"});
    EXPECT_EQ(out, "Running FileAccessTest. \r\nFileAccessTest: SetEndOfFile FinalFile Failed: rc: 112\r\n");
}

// Each of the four ways to create a file is read back in four ways, 16 pairs in all. The later
// parts cover what stops the command: its work folder already there, a missing target, and a
// target that is a file.
TEST_F(FileData, EveryFlagSetWrittenAndRead)
{
    std::string out = run({u"FileCompare", u"\\Customer"});
    // The line end belongs to the search text: without it "CreateNoBuff" would also be found in
    // "CreateNoBuff with WriteThrough". The four blanks before the read names do the same for
    // "WriteThrough Tests".
    for (const char *header : {"\r\n  CreateNoBuff\r\n", "\r\n  CreateWriteThrough\r\n",
                               "\r\n  CreateNoBuff with WriteThrough\r\n", "\r\n  CreateNormalFile\r\n"})
        EXPECT_EQ(count(out, header), 1u) << header;
    for (const char *read : {"    NoBuff Tests: ", "    WriteThrough Tests: ", "    NoBuff with WriteThrough Tests: ",
                             "    Normal Tests: "})
        EXPECT_EQ(count(out, read), 4u) << read;
    EXPECT_FALSE(has(out, "failed")) << out;
    // For this command 1 means success, unlike IopsTest, whose returned number is an error code.
    EXPECT_TRUE(has(out, "\r\nCmdFileCompare returned 1\r\n\r\n")) << out;
    EXPECT_EQ(GetFileAttributesW(u"\\Customer\\TestDir12345"), INVALID_FILE_ATTRIBUTES) << "folder removed";
    EXPECT_EQ(fsck(), 0);

    // With the work folder already present the command gets error 183, already exists, and must
    // stop at once. It must not remove a folder that it did not make.
    ASSERT_TRUE(CreateDirectoryW(u"\\Customer\\TestDir12345", nullptr));
    out = run({u"FileCompare", u"\\Customer"});
    EXPECT_EQ(out, "\r\n  CreateNoBuff\r\nFailed to create directory, ERROR: 183\r\n");
    EXPECT_NE(GetFileAttributesW(u"\\Customer\\TestDir12345"), INVALID_FILE_ATTRIBUTES) << "left as found";

    EXPECT_EQ(run({u"FileCompare", u"\\Customer\\Nowhere"}), "CmdBuffCompare GetFileAttributesEx FAILED: 2\r\n");
    putFile(u"\\Customer\\plain", "x");
    EXPECT_EQ(run({u"FileCompare", u"\\Customer\\plain"}), "CmdBuffCompare:  this is not a directory\r\n");
}

// Checks the three refusals of RemoveDirectoryW and their error codes: a folder with something in
// it, a file, and a missing name. GetLastError has to be read straight after each failed call,
// before another call can replace it.
TEST_F(FileData, FolderRemovalInAFatFolder)
{
    ASSERT_TRUE(CreateDirectoryW(u"\\Customer\\Full", nullptr));
    putFile(u"\\Customer\\Full\\inside", "x");
    EXPECT_FALSE(RemoveDirectoryW(u"\\Customer\\Full"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectoryW(u"\\Customer\\Full\\inside"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
    EXPECT_FALSE(RemoveDirectoryW(u"\\Customer\\Nowhere"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // Once the file is gone the same removal succeeds, so the content was the only thing in the
    // way.
    ASSERT_TRUE(DeleteFileW(u"\\Customer\\Full\\inside"));
    EXPECT_TRUE(RemoveDirectoryW(u"\\Customer\\Full"));
    EXPECT_EQ(GetFileAttributesW(u"\\Customer\\Full"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(fsck(), 0);
}

TEST_F(FileData, OddSizesTimedAndKept)
{
    std::string out = run({u"OddFile", u"\\Customer"});
    auto l = lines(out, "\n");
    EXPECT_EQ(l[0], "Odd File access Test\r");
    // The two headings differ by one blank, seven here and six in the next check. Neither text
    // contains the other, so both tables must be present.
    EXPECT_TRUE(has(out, "File Size       1048565       1083577        524359       4227065       3145731\n")) << out;
    EXPECT_TRUE(has(out, "File Size      1048565       1083577        524359       4227065       3145731\n")) << out;
    EXPECT_FALSE(has(out, "FAILED")) << out;
    EXPECT_FALSE(has(out, "failed")) << out;
    EXPECT_TRUE(has(out, "\r\nCmdOddFileAccess returned 1\r\n\r\n")) << out;
    // The line break put before each name ties it to the start of a row.
    for (const char *prefix : {"ReadBPS ", "WriteBPS      ", "Read BPS ", "WriteBPS     "})
        EXPECT_TRUE(has(out, "\n" + std::string(prefix))) << prefix;
    // The files stay, with byte i holding i & 0xFF, as mcopy reads them.
    std::string file = mcopy("NoBuffering524359");
    // The size is checked first, so that the loop covers the whole file. The pattern starts again
    // every 256 bytes: byte 255 holds 255 and byte 256 holds 0. The cast is needed because char
    // may be signed, and 200 would then read as -56.
    ASSERT_EQ(file.size(), 524359u);
    for (size_t i = 0; i < file.size(); ++i)
        ASSERT_EQ(uint8_t(file[i]), uint8_t(i & 0xFF)) << i;
    EXPECT_EQ(mcopy("DefaultFile3145731").size(), 3145731u);
    // This file is 7 bytes longer than the odd size 4227065: 4227072 is the next multiple of 512,
    // 8256 x 512.
    EXPECT_EQ(mcopy("FlushCache").size(), 4227072u);
    EXPECT_EQ(fsck(), 0);
}

TEST_F(FileData, AlignedAndUnalignedBuffers)
{
    // OddFileBuffers takes no path and works on \Customer\Temp\TestFile, so the folder has to
    // exist before the run.
    ASSERT_TRUE(CreateDirectoryW(u"\\Customer\\Temp", nullptr));
    std::string out = run({u"OddFileBuffers", u"1"});
    EXPECT_EQ(count(out, "==>Test Result=1\r\n\r\n"), 16u) << out;
    EXPECT_TRUE(has(out, "==>Testing file access with buffer size = 1 MB\r\n"));
    EXPECT_EQ(mcopy("Temp/TestFile"), std::string(1 << 20, 'H'));
}

TEST_F(FileData, AlignmentTestsAfterAFailureDoNotRun)
{
    // Without the folder tests 1 to 5 run and fail; 6 to 16 are not run.
    std::string out = run({u"OddFileBuffers", u"2"});
    // The output has five open failures but 16 results of 0: a test that is skipped still prints
    // its heading and its result, which keeps the number of results constant.
    EXPECT_EQ(count(out, "File Open failed for \\Customer\\Temp\\TestFile, error: 3\r\n"), 5u) << out;
    EXPECT_EQ(count(out, "==>Test Result=0\r\n\r\n"), 16u) << out;
    EXPECT_TRUE(
        has(out, "==>Testing unaligned file access with file attrs = FILE_FLAG_NO_BUFFERING\r\n==>Test Result=0\r\n"))
        << "test 6 reports without running";
}

TEST_F(FileData, TwoFilesCompared)
{
    // Letters repeat every 23 bytes, and 23 does not divide the 1024 bytes that the command reads
    // at a time, so one block never equals the next and a block read from the wrong place would
    // show.
    std::string data(5000, 'a');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 23);
    putFile(u"\\Customer\\one", data);
    putFile(u"\\Customer\\two", data);
    putFile(u"\\Customer\\empty", "");
    std::string changed = data;
    // The pattern holds only the letters a to w, so '#' is sure to differ. Offset 3000 lies in the
    // third block, 2048 to 3071, which makes the reported offset one counted from the start of the
    // file and not of the block.
    changed[3000] = '#';
    putFile(u"\\Customer\\three", changed);
    // This file is a true beginning of the first, so only the lengths differ. Its 2000 bytes are
    // read as 1024 and then 976, the numbers in the expected text. Swapping the two names changes
    // the output, so each order has its own case.
    putFile(u"\\Customer\\short", data.substr(0, 2000));
    struct Case {
        const char16_t *a, *b;
        std::string out;
    } cases[] = {
        {u"\\Customer\\one", u"\\Customer\\two",
         "File Sizes: File1 Size=0x00001388 File2 Size=0x00001388\r\n\\Customer\\one and \\Customer\\two are "
         "equal\r\n"},
        {u"\\Customer\\empty", u"\\Customer\\one", "Invalid FileSize for \\Customer\\empty, error: 0\r\n"},
        {u"\\Customer\\one", u"\\Customer\\empty", "Invalid FileSize for \\Customer\\empty, error: 0\r\n"},
        {u"\\Customer\\one", u"\\Customer\\three",
         "File Sizes: File1 Size=0x00001388 File2 Size=0x00001388\r\nCompare buffers failed at file offset:3000\r\n"},
        {u"\\Customer\\one", u"\\Customer\\short",
         "File Sizes: File1 Size=0x00001388 File2 Size=0x000007d0\r\nFileSizes differs, will continue file data "
         "comparison anyway!\r\nStopping file comparison due to unequal bytes read from files(File1 BytesRead:1024 "
         "File2 BytesRead:976). Please retry comparison"},
        {u"\\Customer\\short", u"\\Customer\\one",
         "File Sizes: File1 Size=0x000007d0 File2 Size=0x00001388\r\nFileSizes differs, will continue file data "
         "comparison anyway!\r\n\\Customer\\short and \\Customer\\one are equal\r\n"},
        {u"\\Customer\\none", u"\\Customer\\one", "File Open failed for \\Customer\\none, error: 2\r\n"},
    };
    // Every case only reads the files, so the cases may run in any order.
    for (auto &c : cases)
        EXPECT_EQ(run({u"CompareTwoFiles", c.a, c.b}), c.out) << c.out;
}

TEST_F(FileData, ByteFlippedInTheImageFailsTheCompare)
{
    // The phrase is 22 characters long, so i % 22 never reaches its closing zero.
    std::string data(8192, 0);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char("Diskwarden flip check "[i % 22]);
    // The marker replaces 12 bytes by 12, so the size stays 8192. It lies at 4100 to 4111, inside
    // the 512-byte sector that starts at 4096, so it is unbroken on the image and the byte after
    // it, 4112, follows directly.
    data.replace(4100, 12, "MARKER-4100!");
    putFile(u"\\Customer\\first", data);
    putFile(u"\\Customer\\second", data);
    EXPECT_TRUE(has(run({u"CompareTwoFiles", u"\\Customer\\first", u"\\Customer\\second"}), "are equal"));
    // The second copy's marker on the image: flip the byte after it.
    std::string image = readFile(img);
    size_t at = image.find("MARKER-4100!");
    ASSERT_NE(at, std::string::npos);
    // Searching from at + 1 skips the first copy. Which of the two files is hit does not matter: a
    // changed byte in either gives the same report.
    at = image.find("MARKER-4100!", at + 1);
    ASSERT_NE(at, std::string::npos);
    // The shell's printf turns \377 into the byte 255, in place of the 'k' of "check" at 4112.
    // conv=notrunc is essential, since dd would otherwise cut the image off after the byte
    // written.
    ASSERT_EQ(shell("printf '\\377' | dd of='" + img + "' bs=1 seek=" + std::to_string(at + 12) +
                    " conv=notrunc status=none"),
              0);
    // The second run must see the changed byte, so the compare has to read the image afresh and
    // not reuse what the first run read. The offset is the marker's start plus its length: 4100 +
    // 12 = 4112.
    EXPECT_EQ(
        run({u"CompareTwoFiles", u"\\Customer\\first", u"\\Customer\\second"}),
        "File Sizes: File1 Size=0x00002000 File2 Size=0x00002000\r\nCompare buffers failed at file offset:4112\r\n");
}

} // namespace
