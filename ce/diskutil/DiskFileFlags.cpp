// The flag and buffer tests: a file written and read with every create and open flag set, odd
// file sizes timed, buffers at aligned and unaligned addresses, two files compared byte by byte.
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct FlagSet {
    DWORD flags;
    const WCHAR *createHeader;
    const WCHAR *readHeader;
    const WCHAR *readFailure;
};
// Unbuffered, write-through, both, normal: the order of the create and of the open sets.
const FlagSet kFlagSets[] = {
    {kDwFlagNoBuffering, u"\r\n  CreateNoBuff\r\n", u"    NoBuff Tests: ", u"NoBuff test failed, ERROR: %d\r\n"},
    {kDwFlagWriteThrough, u"\r\n  CreateWriteThrough\r\n", u"    WriteThrough Tests: ",
     u"WriteThrough test failed, ERROR: %d\r\n"},
    {kDwFlagBoth, u"\r\n  CreateNoBuff with WriteThrough\r\n", u"    NoBuff with WriteThrough Tests: ",
     u"NoBuff with WriteThrough test failed, ERROR: %d\r\n"},
    {kDwFlagNormal, u"\r\n  CreateNormalFile\r\n", u"    Normal Tests: ", u"Normal test failed, ERROR: %d\r\n"},
};

constexpr DWORD kCompareBytes = 3u << 20;
constexpr DWORD kCompareWrite = 512;

// ---- FileCompare ----

// Creates the test folder and its new file with `flags` and writes the buffer in 512-byte
// pieces; nonzero when the last write succeeded. A step that fails leaves nothing behind it.
int writeCompareFile(const std::u16string &dir, const std::u16string &file, DWORD flags, Bytes &data)
{
    if (!CreateDirectoryW(dir.c_str(), nullptr)) {
        DwPrint(u"Failed to create directory, ERROR: %d\r\n", int(GetLastError()));
        return 0;
    }
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DwPrint(u"\r\nERROR: %d, Failed to create %s\r\n", int(GetLastError()), file.c_str());
        RemoveDirectoryW(dir.c_str());
        return 0;
    }
    FillRandomRuns(data.data(), DWORD(data.size()));
    BOOL r = TRUE;
    for (DWORD at = 0; r && at < kCompareBytes; at += kCompareWrite) {
        DWORD put = 0;
        r = WriteFile(h, data.data() + at, kCompareWrite, &put, nullptr) && put == kCompareWrite;
        if (!r)
            DwPrint(u"\r\nWrite failed, ERROR: %d\r\n", int(GetLastError()));
    }
    CloseHandle(h);
    if (!r) {
        DeleteFileW(file.c_str());
        RemoveDirectoryW(dir.c_str());
    }
    return r;
}

// Reads the file back with `set`'s flags and compares it: 1 when it read and matched.
int readCompareFile(const std::u16string &file, const FlagSet &set, const Bytes &written, Bytes &read)
{
    DwPrint(set.readHeader);
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, set.flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DwPrint(set.readFailure, int(GetLastError()));
        return 0;
    }
    DWORD got = 0;
    BOOL r = ReadFile(h, read.data(), kCompareBytes, &got, nullptr);
    if (!r)
        DwPrint(set.readFailure, int(GetLastError()));
    CloseHandle(h);
    // A short read or a difference fails the step as a failed call does.
    if (r && (got < kCompareBytes || CompareBuffers(written.data(), read.data(), kCompareBytes) != 0))
        r = FALSE;
    return r ? 1 : 0;
}

int cmdBuffCompare(const WCHAR *folder)
{
    DWORD attributes = GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DwPrint(u"CmdBuffCompare GetFileAttributesEx FAILED: %ld\r\n", long(GetLastError()));
        return 0;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DwPrint(u"CmdBuffCompare:  this is not a directory\r\n");
        return 0;
    }
    Bytes read, written;
    if (!DwAllocate(&read, kCompareBytes)) {
        DwPrint(u"Create/Read memory allocation of pBuffRead FAILED\r\n");
        return 0;
    }
    if (!DwAllocate(&written, kCompareBytes)) {
        DwPrint(u"Create/Read memory allocation of pBuffWrite FAILED\r\n");
        return 0;
    }
    std::u16string dir(folder);
    if (dir.empty() || dir.back() != u'\\')
        dir += u"\\";
    dir += u"TestDir12345";
    std::u16string file = dir + u"\\TempFile.txt";
    int result = 0;
    for (const FlagSet &create : kFlagSets) {
        DwPrint(create.createHeader);
        if (!writeCompareFile(dir, file, create.flags, written))
            return 0;
        int all = 1;
        for (const FlagSet &open : kFlagSets)
            all &= readCompareFile(file, open, written, read);
        result = all;
        DeleteFileW(file.c_str());
        RemoveDirectoryW(dir.c_str());
    }
    return result;
}

// ---- OddFile ----

constexpr DWORD kOddSizes[5] = {1048565, 1083577, 524359, 4227065, 3145731};
constexpr DWORD kOddBuffer = 4227072;
constexpr DWORD kOddChunk = 32 * 1024;

struct OddSet {
    const WCHAR *base;
    DWORD flags;
    const WCHAR *header;
    const WCHAR *sizes;
    const WCHAR *readRow;
    const WCHAR *writeRow;
};

void row(const WCHAR *format, const uint64_t (&v)[5]) { DwPrint(format, v[0], v[1], v[2], v[3], v[4]); }

// One set of the odd sizes: 1 after the last flush write succeeded, 0 when it failed, or the
// flush file's creation error (the command ends with it).
int oddSet(const std::u16string &folder, const OddSet &set, Bytes &data, Bytes &read, bool *end)
{
    DwPrint(set.header);
    DwPrint(set.sizes, long(kOddSizes[0]), long(kOddSizes[1]), long(kOddSizes[2]), long(kOddSizes[3]),
            long(kOddSizes[4]));
    std::u16string flush = folder + u"\\FlushCache";
    uint64_t readBps[5] = {}, writeBps[5] = {};
    int result = 0;
    for (int i = 0; i < 5; ++i) {
        WCHAR file[MAX_PATH];
        _snwprintf(file, MAX_PATH, u"%s%d", (folder + set.base).c_str(), int(kOddSizes[i]));
        memset(read.data(), 0, read.size());
        if (!TimedFileTransfer(file, data.data(), kOddSizes[i], CREATE_ALWAYS, set.flags, kOddChunk, Transfer::Write,
                               &writeBps[i])) {
            DwPrint(u"Write to %s, failed\n", file);
            writeBps[i] = 0;
            break;
        }
        HANDLE h = CreateFileW(flush.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            int e = int(GetLastError());
            DwPrint(u"File Create failed for %s, error: %d\r\n", flush.c_str(), e);
            *end = true;
            return e;
        }
        DWORD put = 0;
        result = WriteFile(h, data.data(), kOddBuffer, &put, nullptr) && put == kOddBuffer;
        if (!result)
            DwPrint(u"%s Failed, buffSize: %d, error: %d\r\n", u"Write", int(kOddBuffer), int(GetLastError()));
        CloseHandle(h);
        if (!TimedFileTransfer(file, read.data(), kOddSizes[i], OPEN_EXISTING, set.flags, kOddChunk, Transfer::Read,
                               &readBps[i])) {
            DwPrint(u"Read to %s, failed\n", file);
            readBps[i] = 0;
            break;
        }
        CompareBuffers(data.data(), read.data(), kOddSizes[i]);
    }
    row(set.readRow, readBps);
    row(set.writeRow, writeBps);
    return result;
}

const OddSet kOddSets[] = {
    {u"\\DefaultFile", kDwFlagNormal, u"Default File Attributes Performance Test, with 32KB buffer\r\n",
     u"File Size     %9ld     %9ld     %9ld     %9ld     %9ld\n",
     u"ReadBPS       %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n",
     u"WriteBPS      %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n"},
    {u"\\NoBuffering", kDwFlagNoBuffering, u"\nNoBuffering File Attributes Performance Test, with 32KB buffer\r\n",
     u"File Size    %9ld     %9ld     %9ld     %9ld     %9ld\n",
     u"Read BPS     %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n",
     u"WriteBPS     %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n"},
};

int cmdOddFileAccess(const WCHAR *folder)
{
    Bytes data, read;
    if (!DwAllocate(&data, kOddBuffer) || !DwAllocate(&read, kOddBuffer))
        return 0;
    for (DWORD i = 0; i < kOddBuffer; ++i)
        data[i] = uint8_t(i & 0xFF);
    DwPrint(u"Odd File access Test\r\n");
    int result = 0;
    for (const OddSet &set : kOddSets) {
        bool end = false;
        result = oddSet(folder, set, data, read, &end);
        if (end)
            break;
    }
    return result;
}

// ---- OddFileBuffers ----

struct Alignment {
    DWORD flags;
    DWORD writeOffset, readOffset;
    const WCHAR *line;
};
const Alignment kAlignments[16] = {
    {kDwFlagNormal, 0, 0, u"==>Testing aligned read/write file access with file attrs = FILE_ATTRIBUTE_NORMAL\r\n"},
    {kDwFlagNormal, 4, 4, u"==>Testing unaligned read/write file access with file attrs = FILE_ATTRIBUTE_NORMAL\r\n"},
    {kDwFlagNormal, 0, 4,
     u"==>Testing aligned write and unaligned read file access with file attrs = FILE_ATTRIBUTE_NORMAL\r\n"},
    {kDwFlagNormal, 4, 0,
     u"==>Testing unaligned write and aligned read file access with file attrs = FILE_ATTRIBUTE_NORMAL\r\n"},
    {kDwFlagNoBuffering, 0, 0, u"==>Testing aligned file access with file attrs = FILE_FLAG_NO_BUFFERING\r\n"},
    {kDwFlagNoBuffering, 4, 4, u"==>Testing unaligned file access with file attrs = FILE_FLAG_NO_BUFFERING\r\n"},
    {kDwFlagNoBuffering, 0, 4,
     u"==>Testing aligned write and unaligned read file access with file attrs = FILE_FLAG_NO_BUFFERING\r\n"},
    {kDwFlagNoBuffering, 4, 0,
     u"==>Testing unaligned write and aligned read file access with file attrs = FILE_FLAG_NO_BUFFERING\r\n"},
    {kDwFlagWriteThrough, 0, 0, u"==>Testing aligned file access with file attrs = FILE_FLAG_WRITE_THROUGH\r\n"},
    {kDwFlagWriteThrough, 4, 4, u"==>Testing unaligned file access with file attrs = FILE_FLAG_WRITE_THROUGH\r\n"},
    {kDwFlagWriteThrough, 0, 4,
     u"==>Testing aligned write and unaligned read file access with file attrs = FILE_FLAG_WRITE_THROUGH\r\n"},
    {kDwFlagWriteThrough, 4, 0,
     u"==>Testing unaligned write and aligned read file access with file attrs = FILE_FLAG_WRITE_THROUGH\r\n"},
    {kDwFlagBoth, 0, 0,
     u"==>Testing aligned file access with file attrs = (FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)\r\n"},
    {kDwFlagBoth, 4, 4,
     u"==>Testing unaligned file access with file attrs = (FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)\r\n"},
    {kDwFlagBoth, 0, 4,
     u"==>Testing aligned write and unaligned read file access with file attrs = "
     u"(FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)\r\n"},
    {kDwFlagBoth, 4, 0,
     u"==>Testing unaligned write and aligned read file access with file attrs = "
     u"(FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)\r\n"},
};
const WCHAR kAlignmentFile[] = u"\\Customer\\Temp\\TestFile";

// 1 when the file was written and read back with the test's flags and buffer offsets and the
// data is equal, else 0.
int alignmentTest(const Alignment &t, DWORD size)
{
    Bytes write, read;
    if (!DwAllocate(&write, size + t.writeOffset) || !DwAllocate(&read, size + t.readOffset)) {
        DwPrint(u"LocalAlloc failed for %s, error: %d\r\n", kAlignmentFile, int(ERROR_NOT_ENOUGH_MEMORY));
        return 0;
    }
    HANDLE h = CreateFileW(kAlignmentFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, t.flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", kAlignmentFile, int(GetLastError()));
        return 0;
    }
    memset(write.data(), 0x48, write.size());
    DWORD done = 0;
    BOOL ok = WriteFile(h, write.data() + t.writeOffset, size, &done, nullptr);
    CloseHandle(h);
    if (!ok || done < size) {
        DwPrint(u"Write Failed: %s, bytesWritten: %d, Error=0x%08x\r\n", kAlignmentFile, int(done), GetLastError());
        return 0;
    }
    h = CreateFileW(kAlignmentFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, t.flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", kAlignmentFile, int(GetLastError()));
        return 0;
    }
    done = 0;
    ok = ReadFile(h, read.data() + t.readOffset, size, &done, nullptr);
    CloseHandle(h);
    if (!ok || done < size) {
        DwPrint(u"Read Failed: %s, bytesRead: %d, Error=0x%08x\r\n", kAlignmentFile, int(done), GetLastError());
        return 0;
    }
    int at = CompareBuffers(write.data() + t.writeOffset, read.data() + t.readOffset, size);
    if (at != 0) {
        DwPrint(u"Compare buffers failed at offset:%d\r\n", at < 0 ? 0 : at);
        return 0;
    }
    return 1;
}

// ---- CompareTwoFiles ----

constexpr DWORD kCompareBlock = 1024;

int compareFiles(const WCHAR *first, const WCHAR *second)
{
    Bytes a, b;
    if (!DwAllocate(&a, kCompareBlock)) {
        DwPrint(u"LocalAlloc failed for %s, error: %d\r\n", first, int(ERROR_NOT_ENOUGH_MEMORY));
        return 0;
    }
    if (!DwAllocate(&b, kCompareBlock)) {
        DwPrint(u"LocalAlloc failed for %s, error: %d\r\n", second, int(ERROR_NOT_ENOUGH_MEMORY));
        return 0;
    }
    const WCHAR *names[2] = {first, second};
    HANDLE h[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    DWORD size[2] = {};
    auto closeAll = [&] {
        for (HANDLE &x : h)
            if (x != INVALID_HANDLE_VALUE)
                CloseHandle(x);
    };
    for (int i = 0; i < 2; ++i) {
        h[i] = CreateFileW(names[i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (h[i] == INVALID_HANDLE_VALUE) {
            DwPrint(u"File Open failed for %s, error: %d\r\n", names[i], int(GetLastError()));
            closeAll();
            return 0;
        }
    }
    for (int i = 0; i < 2; ++i) {
        SetLastError(ERROR_SUCCESS);
        size[i] = GetFileSize(h[i], nullptr);
        if (size[i] == 0) {
            DwPrint(u"Invalid FileSize for %s, error: %d\r\n", names[i], int(GetLastError()));
            closeAll();
            return 0;
        }
    }
    DwPrint(u"File Sizes: File1 Size=0x%08x File2 Size=0x%08x\r\n", size[0], size[1]);
    if (size[0] != size[1])
        DwPrint(u"FileSizes differs, will continue file data comparison anyway!\r\n");
    int result = 1;
    for (DWORD compared = 0; result && compared < size[0];) {
        DWORD got[2] = {};
        uint8_t *buf[2] = {a.data(), b.data()};
        // Blocks end at the first file's end, so a longer second file compares equal over it.
        DWORD want = size[0] - compared < kCompareBlock ? size[0] - compared : kCompareBlock;
        for (int i = 0; result && i < 2; ++i)
            if (!ReadFile(h[i], buf[i], want, &got[i], nullptr)) {
                DwPrint(u"Read Failed: %s, bytesRead: %d, Error=0x%08x\r\n", names[i], int(got[i]), GetLastError());
                result = 0;
            }
        if (!result)
            break;
        // A first file that ends before its size (it shrank meanwhile) ends the walk as well.
        if (got[0] != got[1] || got[0] == 0) {
            DwPrint(
                u"Stopping file comparison due to unequal bytes read from files(File1 BytesRead:%d File2 "
                u"BytesRead:%d). "
                u"Please retry comparison",
                int(got[0]), int(got[1]));
            result = 0;
            break;
        }
        for (DWORD j = 0; j < got[0]; ++j)
            if (a[j] != b[j]) {
                DwPrint(u"Compare buffers failed at file offset:%d\r\n", int(compared + j));
                result = 0;
                break;
            }
        compared += got[0];
    }
    closeAll();
    if (result)
        DwPrint(u"%s and %s are equal\r\n", first, second);
    return result;
}

} // namespace

int FileCompare(const WCHAR *, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(
            u"FileCompare <Path to Directory/Partition>\r\nRun the test on \\Customer enter:  FileCompare "
            u"\\Customer\r\n");
        return 0;
    }
    int r = cmdBuffCompare(argv[2]);
    if (r)
        DwPrint(u"\r\nCmdFileCompare returned %d\r\n\r\n", r);
    return r;
}

int OddFile(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(u"\r\n%s <Path to directory>\r\n", word);
        return 0;
    }
    int r = cmdOddFileAccess(argv[2]);
    DwReportResult(r, argv[2], u"CmdOddFileAccess");
    return r;
}

int OddFileBuffers(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(u"\r\n%s <Size of buffer in MB>\r\n", word);
        return 0;
    }
    uint32_t mb = 0;
    if (!DwDecimal(argv[2], &mb) || mb < 1 || mb > 16) {
        DwPrint(u"\r\nBuffer Size invalid. Try to use buffer size of 1-16\r\n");
        return 0;
    }
    DwPrint(u"==>Testing file access with buffer size = %d MB\r\n", int(mb));
    int result = 0;
    for (int i = 0; i < 16; ++i) {
        DwPrint(kAlignments[i].line);
        // From the sixth on a test runs only after the one before it passed.
        result = i < 5 || result ? alignmentTest(kAlignments[i], mb << 20) : 0;
        DwPrint(u"==>Test Result=%d\r\n\r\n", result);
    }
    return result;
}

int CompareTwoFiles(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 4) {
        DwPrint(u"\r\n%s <filename 1> <filename 2>\r\n", word);
        return 0;
    }
    return compareFiles(argv[2], argv[3]);
}
