// File creation, partition fill and copy: series of small and large files or of folders
// holding them, a partition filled to a share of its free space, one file copied.
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"

namespace {

constexpr DWORD kGiB = 1073741824u;
constexpr DWORD kDiskFull = ERROR_DISK_FULL;

// The data buffer: 16 MB, halved after each failed allocation down to 1 MB.
bool dataBuffer(std::vector<uint8_t> *buf)
{
    for (size_t size = 16u << 20; size >= 1u << 20; size /= 2) {
        try {
            buf->assign(size, 0);
            return true;
        } catch (const std::bad_alloc &) {}
    }
    return false;
}

std::u16string number(const std::u16string &prefix, DWORD n)
{
    WCHAR digits[16];
    _snwprintf(digits, 16, u"%u", unsigned(n));
    return prefix + digits;
}

enum class Kind { Small, Large, Large2MB };

// One file of a series, written as its kind says; 1 after a last write that succeeded, else
// the error (and a line).
int writeSeriesFile(HANDLE h, const std::u16string &path, Kind kind, const std::vector<uint8_t> &buf)
{
    uint64_t passBytes = kind == Kind::Small ? 100 : kind == Kind::Large ? kGiB : 2u << 20;
    int passes = kind == Kind::Large ? 8 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        uint64_t done = 0;
        for (int loop = 0; done < passBytes; ++loop) {
            DWORD n = passBytes - done < buf.size() ? DWORD(passBytes - done) : DWORD(buf.size());
            DWORD put = 0;
            BOOL ok = WriteFile(h, buf.data(), n, &put, nullptr);
            int e = ok ? 0 : int(GetLastError());
            if (!put) {
                DwPrint(u"Write Failed: %s, error: %d, loop: %d, bytesWritten: %d\r\n", path.c_str(), e, loop,
                        int(put));
                return e ? e : ERROR_WRITE_FAULT;
            }
            if (!ok) {
                DwPrint(u"Write Failed, error: %d\r\n", e);
                return e ? e : ERROR_WRITE_FAULT;
            }
            done += put;
        }
    }
    return 1;
}

// count files prefix + n; 1 when the last one was written whole, 0 for none, else the error
// (15: the folder is missing).
int fileSeries(const std::u16string &prefix, Kind kind, DWORD count, const std::vector<uint8_t> &buf)
{
    int r = 0;
    for (DWORD n = 0; n < count; ++n) {
        std::u16string path = number(prefix, n);
        if (n % 100 == 0)
            DwPrint(u"Createfiles:  at file %d\r\n", int(n));
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD e = GetLastError();
            if (e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND)
                return 15;
            DwPrint(u"Createfile Failed: %s, error: %d\r\n", path.c_str(), int(e));
            return int(e);
        }
        r = writeSeriesFile(h, path, kind, buf);
        CloseHandle(h);
        if (r != 1)
            return r;
    }
    return r;
}

int createFiles(const std::u16string &folder, WCHAR kind, DWORD count)
{
    std::vector<uint8_t> buf;
    if (!dataBuffer(&buf))
        return 14;
    memset(buf.data(), 8, buf.size());
    kind = kind >= u'a' && kind <= u'z' ? WCHAR(kind - u'a' + u'A') : kind;
    if (kind != u'D' && kind != u'B')
        return fileSeries(folder + u"\\FillFile\\", kind == u'L' ? Kind::Large : Kind::Small, count, buf);
    int r = 0;
    for (DWORD i = 0; i < count; ++i) {
        std::u16string dir = number(folder + u"\\Dir", i);
        CreateDirectoryW(dir.c_str(), nullptr);
        if (i % 100 == 0)
            DwPrint(u"Createfiles:  at file/Directory %d\r\n", int(i));
        r = fileSeries(dir + u"\\SmallFile", Kind::Small, kind == u'D' ? 1 : 100, buf);
        if (r == 1 && kind == u'B')
            r = fileSeries(dir + u"\\LargeFile", Kind::Large2MB, 100, buf);
        if (r != 1)
            return r;
    }
    return r;
}

struct Space {
    ULONGLONG available = 0, total = 0, free = 0;
};

bool freeSpace(const WCHAR *partition, Space *s)
{
    return GetDiskFreeSpaceExW(partition, &s->available, &s->total, &s->free);
}

HANDLE createFillFile(const std::u16string &path)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING,
                       nullptr);
}

// Moves a file's pointer to `to` (from the start, or from where it is) and ends the file there.
bool sizeFile(HANDLE h, uint64_t to, DWORD method)
{
    LONG high = LONG(to >> 32);
    if (SetFilePointer(h, LONG(DWORD(to)), &high, method) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return false;
    return true;
}

// One fill file of `size` bytes; false when the fill ends with it.
bool fillFile(HANDLE h, const std::u16string &path, bool writeData, uint64_t size, const std::vector<uint8_t> &buf)
{
    if (writeData) {
        uint64_t writes = size / buf.size();
        for (uint64_t loop = 0; loop < writes; ++loop) {
            DWORD put = 0;
            BOOL ok = WriteFile(h, buf.data(), DWORD(buf.size()), &put, nullptr);
            DWORD e = ok ? 0 : GetLastError();
            if (put < buf.size()) {
                if (e != kDiskFull)
                    DwPrint(u"Write Failed: %s, error: %d, loop: %d, bytesWritten: %d\r\n", path.c_str(), int(e),
                            int(loop), int(put));
                return false;
            }
            if (!ok) {
                DwPrint(u"Write Failed, error: %d\r\n", int(e));
                return false;
            }
        }
        return true;
    }
    if (!sizeFile(h, size, FILE_BEGIN)) {
        DWORD e = GetLastError();
        if (e != kDiskFull)
            DwPrint(u"FillPartition: SetFilePointer to %d, Failed!  rc: %d\r\n", int(size), int(e));
        return false;
    }
    if (!SetEndOfFile(h)) {
        DWORD e = GetLastError();
        if (e != kDiskFull)
            DwPrint(u"FillPartition: SetEndOfFile Failed! rc: %d\r\n", int(e));
        return false;
    }
    return true;
}

void finalFile(HANDLE h, bool writeData, uint64_t size, uint64_t available, std::vector<uint8_t> &buf)
{
    if (writeData) {
        uint64_t writes = size / buf.size();
        DWORD rest = DWORD(size % buf.size());
        for (uint64_t loop = 0; loop < writes; ++loop) {
            DWORD put = 0;
            BOOL ok = WriteFile(h, buf.data(), DWORD(buf.size()), &put, nullptr);
            DWORD e = ok ? 0 : GetLastError();
            if (!put) {
                // Once more a little shorter: the last clusters may not take a whole buffer.
                if (e != kDiskFull && buf.size() > 4096 &&
                    (!WriteFile(h, buf.data(), DWORD(buf.size() - 4096), &put, nullptr) || !put))
                    DwPrint(u"Write Failed, error: %d\r\n", int(GetLastError()));
                return;
            }
            if (!ok) {
                DwPrint(u"Write return Failed, error: %d\r\n", int(e));
                return;
            }
        }
        if (rest) {
            DWORD put = 0;
            if (!WriteFile(h, buf.data(), rest, &put, nullptr) || !put) {
                DWORD e = GetLastError();
                if (e != kDiskFull)
                    DwPrint(u"Write Failed, FinalFile error: %d\r\n", int(e));
            }
        }
        return;
    }
    if (!sizeFile(h, size, FILE_CURRENT)) {
        DWORD e = GetLastError();
        if (e == kDiskFull || available <= 8192 || !sizeFile(h, available - 8192, FILE_CURRENT)) {
            DwPrint(u"FillPartition: SetFilePointer FinalFile Failed! rc: %d\r\n",
                    int(e == kDiskFull ? e : GetLastError()));
            return;
        }
    }
    if (!SetEndOfFile(h))
        DwPrint(u"FillPartition: SetEndOfFile FinalFile Failed: rc: %d\r\n", int(GetLastError()));
}

int fillPartition(const WCHAR *partition, bool writeData, DWORD percentage, const std::vector<uint8_t> &pattern)
{
    std::vector<uint8_t> buf;
    if (!dataBuffer(&buf))
        return 14;
    FillPattern(buf.data(), DWORD(buf.size()), pattern.data(), DWORD(pattern.size()));
    Space s;
    if (!freeSpace(partition, &s)) {
        DwPrint(u"FillPartition: get disk free spaced FAILED\r\n");
        return 15;
    }
    uint64_t reserve = percentage < 100 ? s.available / 100 * (100 - percentage) : 0;
    uint64_t available = s.available - reserve;
    DwPrint(u"\nGetDiskFreeSpaceEx reports:\n");
    DwPrint(u"  Available space to caller = %I64u MB\n", (unsigned long long)(available >> 20));
    DwPrint(u"  Total space               = %I64u MB\n", (unsigned long long)(s.total >> 20));
    DwPrint(u"  Free space on drive       = %I64u MB\n", (unsigned long long)(s.free >> 20));
    // Each fill file takes at most what is left above the reserve, so the fill stops at its
    // share; once that is less than a buffer the final file takes the rest.
    auto sizeFor = [](uint64_t left) { return left < kGiB ? (left > 4096 ? left - 4096 : 0) : uint64_t(kGiB); };

    std::u16string base = std::u16string(partition) + u"\\FillFile";
    DWORD n = 0, last = 0;
    for (uint64_t fileSize = sizeFor(available); fileSize >= buf.size(); fileSize = sizeFor(available), ++n) {
        std::u16string path = number(base, n);
        last = n;
        HANDLE h = createFillFile(path);
        if (h == INVALID_HANDLE_VALUE) {
            int e = int(GetLastError());
            DwPrint(u"Createfile Failed: %s, error: %d\r\n", path.c_str(), e);
            return e;
        }
        bool more = fillFile(h, path, writeData, fileSize, buf);
        CloseHandle(h);
        if (!more)
            break;
        if (!freeSpace(partition, &s))
            break;
        available = s.available;
        if (percentage < 100) {
            if (available <= reserve)
                break;
            available -= reserve;
        }
        DwPrint(u"Space Remaining: %I64u MB\n", (unsigned long long)(available >> 20));
    }

    if (!freeSpace(partition, &s)) {
        int e = int(GetLastError());
        DwPrint(u"FillPartition: get free disk space FAILED at loop: %d\r\n", int(last));
        return e;
    }
    available = s.available > reserve ? s.available - reserve : 0;
    DwPrint(u"FillPartition: remaining disk space is: %I64u bytes\r\n", (unsigned long long)available);
    if (available > 4096) {
        std::u16string path = base + u"FinalFile";
        HANDLE h = createFillFile(path);
        if (h == INVALID_HANDLE_VALUE) {
            DwPrint(u"Createfile Failed: %s, error: %d\r\n", path.c_str(), int(GetLastError()));
        } else {
            finalFile(h, writeData, available - 4096, available, buf);
            CloseHandle(h);
        }
    }
    buf.clear();
    if (!freeSpace(partition, &s)) {
        int e = int(GetLastError());
        DwPrint(u"FillPartition: get free disk space FAILED at end: %u\r\n", unsigned(e));
        return e;
    }
    DwPrint(u"FillPartition: remaining disk space is: %I64u bytes\r\n", (unsigned long long)s.available);
    return 1;
}

} // namespace

int CreateFiles(const WCHAR *, int argc, WCHAR **argv)
{
    uint32_t count = 0;
    if (argc < 5 || !DwDecimal(argv[4], &count)) {
        DwPrint(
            u"CreateFiles <Directory name> <L/S/D/B> <number of files/directories to create>\n\texample: "
            u"CreateFiles \\Customer\\NewDirectory S 1024\n");
        DwPrint(
            u"\t<L/S/D/B> L = Large Files, S = Small Files, \r\n\tD = Directories with 1 small file\r\n\tB = "
            u"Directories with 100 small and 100 2MB files\r\n");
        return 0;
    }
    int r = createFiles(argv[2], argv[3][0], count);
    if (r == 15)
        DwPrint(u"\r\nCould not open directory %s, please create it\r\n\r\n", argv[2]);
    else if (r && r != 1)
        DwPrint(u"\r\nCreateFiles returned %d\r\n\r\n", r);
    return r;
}

int FillPartition(const WCHAR *, int argc, WCHAR **argv)
{
    uint32_t percentage = 0;
    if (argc < 5) {
        DwPrint(u"FillPartition <partition name> <write data y/n> <fill percentage> [fill pattern]\r\n");
        DwPrint(
            u"If you would like to specify a fill pattern, it is the last argument.\r\nDo not put spaces in the "
            u"pattern\r\n");
        DwPrint(u"\texamples:\r\n\tFillPartition \\Customer y 100\r\n");
        DwPrint(u"\tFillPartition \\Customer y 75 This_is_my_fill_pattern\r\n");
        return 0;
    }
    if (!DwDecimal(argv[4], &percentage) || percentage < 1 || percentage > 100) {
        DwPrint(u"Fill percentage needs to be between 1 and 100.\r\n");
        return 0;
    }
    static const char kDefault[] = "GaV_208_396_3860";
    std::vector<uint8_t> pattern(kDefault, kDefault + 16);
    if (argc == 6) {
        // The given pattern in UTF-8 with its terminating zero.
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[5], -1, nullptr, 0, nullptr, nullptr);
        if (n > 0) {
            pattern.assign(size_t(n), 0);
            WideCharToMultiByte(CP_UTF8, 0, argv[5], -1, reinterpret_cast<char *>(pattern.data()), n, nullptr, nullptr);
        }
    }
    bool writeData = argv[3][0] == u'y' || argv[3][0] == u'Y';
    int r = fillPartition(argv[2], writeData, percentage, pattern);
    if (r == 15)
        DwPrint(u"\r\nCould not open Partition %s\r\n\r\n", argv[2]);
    else if (r && r != 1)
        DwPrint(u"\r\nFillPartition returned %d\r\n\r\n", r);
    return r;
}

int CopyFile(const WCHAR *, int argc, WCHAR **argv)
{
    if (argc < 4) {
        DwPrint(u"CopyFile <Source file name> <Destination File Name>\r\n");
        DwPrint(u"CopyFile \\Customer\\NewDir\\SourceFile \\Core\\FileName\r\n");
        return 0;
    }
    if (!CopyFileW(argv[2], argv[3], FALSE)) {
        int e = int(GetLastError());
        DwPrint(u"\r\nCould not Copy File: Error: %d\r\n\r\n", e);
        return e;
    }
    return 1;
}
