// File-system performance: copy and print pages as strips, a single large file and a mapped
// read, files of each buffer size and flag set, 4 KB request rates, and a timed endurance loop.
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr DWORD kStripCount = 50;
constexpr DWORD kMaxPages = 30;
constexpr uint64_t kPrintPagesBelow = 314572800;
constexpr DWORD kMapBuffer = 12582912;
constexpr DWORD kBufferSizes[5] = {16 * 1024, 32 * 1024, 64 * 1024, 128 * 1024, 256 * 1024};

std::u16string numbered(const WCHAR *folder, const WCHAR *name, DWORD n)
{
    WCHAR digits[16];
    _snwprintf(digits, 16, u"%u", unsigned(n));
    return std::u16string(folder) + name + digits;
}

// The first 64-byte boundary within the buffer's first 128 bytes.
uint8_t *aligned64(Bytes &b)
{
    uintptr_t at = (uintptr_t(b.data()) + 63) & ~uintptr_t(63);
    if (at - uintptr_t(b.data()) < 128)
        return reinterpret_cast<uint8_t *>(at);
    DwPrint(u"Cannot cache align! Performance numbers will include cache align overhead from DMA mapping\r\n");
    return b.data();
}

bool freeBytes(const WCHAR *folder, uint64_t *available)
{
    ULONGLONG a = 0, t = 0, f = 0;
    if (!GetDiskFreeSpaceExW(folder, &a, &t, &f)) {
        DwPrint(u"FillPartition: get disk free spaced FAILED\r\n");
        return false;
    }
    *available = a;
    return true;
}

HANDLE openUnbuffered(const std::u16string &path, DWORD disposition)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, FILE_FLAG_NO_BUFFERING,
                       nullptr);
}

// ---- MonoCopy ----

// One copy case; false when the test ends.
bool monoCopyCase(const WCHAR *folder, DWORD strip)
{
    uint64_t available = 0;
    uint64_t pages = freeBytes(folder, &available) ? available / (uint64_t(strip) * kStripCount) : 10;
    if (pages > kMaxPages)
        pages = kMaxPages;
    if (!pages) {
        DwPrint(u"FAILED: Not enough free disk space\r\n");
        return false;
    }
    Bytes data;
    if (!DwAllocate(&data, strip))
        return false;
    FillRandomRuns(data.data(), strip);
    DwPrint(u"-->  Mono copy case, %d strips, strip size: %d bytes, %d pages\r\n", int(kStripCount), int(strip),
            int(pages));
    uint64_t writeSum = 0, readSum = 0;
    for (Transfer direction : {Transfer::Write, Transfer::Read}) {
        bool write = direction == Transfer::Write;
        for (DWORD j = 0; j < pages; ++j) {
            std::u16string path = numbered(folder, u"\\MonoCopyPageNum_", j);
            DWORD start = DwTicks();
            HANDLE h = openUnbuffered(path, write ? CREATE_ALWAYS : OPEN_EXISTING);
            if (h == INVALID_HANDLE_VALUE) {
                DwPrint(write ? u"Open for write failed for %s, error: %d\r\n"
                              : u"Open for read failed for %s, error: %d\r\n",
                        path.c_str(), int(GetLastError()));
                return false;
            }
            for (DWORD k = 0; k < kStripCount; ++k) {
                DWORD done = 0;
                BOOL ok = write ? WriteFile(h, data.data(), strip, &done, nullptr)
                                : ReadFile(h, data.data(), strip, &done, nullptr);
                if (!ok || done < strip) {
                    const WCHAR *line = write ? (ok ? u"Write Failed, file: %s, Strip: %d, error: %d\r\n"
                                                    : u"Write Failed 1, file: %s, Strip: %d, error: %d\r\n")
                                              : (ok ? u"Read Failed, %s, Strip: %d, error: %d\r\n"
                                                    : u"Read Failed 1, %s, Strip: %d, error: %d\r\n");
                    DwPrint(line, path.c_str(), int(k), int(GetLastError()));
                    CloseHandle(h);
                    return false;
                }
            }
            CloseHandle(h);
            (write ? writeSum : readSum) += DwRate(uint64_t(strip) * kStripCount, DwTicks() - start);
            if (!write)
                DeleteFileW(path.c_str());
        }
    }
    DwPrint(u"    Average Write BPS per page: %I64u\r\n", (unsigned long long)(writeSum / pages));
    DwPrint(u"    Average Read  BPS per page: %I64u\r\n", (unsigned long long)(readSum / pages));
    return true;
}

void monoCopy(const WCHAR *folder)
{
    DwPrint(u"Starting Mono copy page performance test\r\n");
    for (DWORD strip : {DWORD(0x4E000), DWORD(0x9C000)})
        if (!monoCopyCase(folder, strip))
            return;
}

// ---- the mono print stage ----

void monoPrintPages(const WCHAR *folder)
{
    uint64_t available = 0;
    DWORD pages = freeBytes(folder, &available) && available >= kPrintPagesBelow ? kMaxPages : 10;
    Bytes data;
    if (!DwAllocate(&data, 512 * 1024))
        return;
    FillRandomRuns(data.data(), DWORD(data.size()));
    DwPrint(u"Starting Mono maser performance test\r\n");
    uint64_t writeSum = 0, readSum = 0;
    DWORD made = 0;
    bool ok = true;
    for (Transfer direction : {Transfer::Write, Transfer::Read}) {
        bool write = direction == Transfer::Write;
        for (DWORD page = 0; ok && page < pages; ++page) {
            std::u16string path = numbered(folder, u"\\MonoPageNum_", page);
            DWORD start = DwTicks();
            HANDLE h = openUnbuffered(path, write ? CREATE_ALWAYS : OPEN_EXISTING);
            if (h == INVALID_HANDLE_VALUE) {
                DwPrint(write ? u"Open for write failed for %s, error: %d\r\n"
                              : u"Open for read failed for %s, error: %d\r\n",
                        path.c_str(), int(GetLastError()));
                ok = false;
                break;
            }
            made += write;
            DWORD at = 0;
            for (DWORD k = 0; ok && k < kStripCount; ++k) {
                DWORD n = kDwPageStrips[k], done = 0;
                BOOL r = write ? WriteFile(h, data.data() + at, n, &done, nullptr)
                               : ReadFile(h, data.data() + at, n, &done, nullptr);
                if (!r || done < n) {
                    if (write)
                        DwPrint(r ? u"Write Failed, buffSize: %d, error: %d\r\n"
                                  : u"Write Failed 1, buffSize: %d, error: %d\r\n",
                                int(n), int(GetLastError()));
                    else
                        DwPrint(r ? u"Read Failed, %s, Strip: %d, error: %d\r\n"
                                  : u"Read Failed 1, %s, Strip: %d, error: %d\r\n",
                                path.c_str(), int(k), int(GetLastError()));
                    ok = false;
                }
                at += n;
            }
            CloseHandle(h);
            (write ? writeSum : readSum) += DwRate(kDwPageBytes, DwTicks() - start);
        }
    }
    if (ok) {
        DwPrint(u"Mono Print Page Performance\r\n");
        DwPrint(u"    Average Write BPS per page: %I64u\r\n", (unsigned long long)(writeSum / pages));
        DwPrint(u"    Average Read  BPS per page: %I64u\r\n", (unsigned long long)(readSum / pages));
    }
    for (DWORD page = 0; page < made; ++page)
        DeleteFileW(numbered(folder, u"\\MonoPageNum_", page).c_str());
}

// ---- the attribute tests ----

struct AttributeSet {
    const WCHAR *header, *columns, *file;
    DWORD flags;
    const WCHAR *readRow, *writeRow;
};
const AttributeSet kAttributeSets[] = {
    {u"Default File Attributes Performance Test\r\n", u"             %9ld     %9ld     %9ld     %9ld     %9ld\n",
     u"\\DefaultFile", kDwFlagNormal, u"DefaultRead   %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n",
     u"DefaultWrite  %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n"},
    {u"\n\nNo Buffered File Attributes Performance Test\r\n",
     u"             %9ld     %9ld     %9ld     %9ld     %9ld\n", u"\\NoBuffering", kDwFlagNoBuffering,
     u"NoBuffRead   %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n",
     u"NoBuffWrite  %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n"},
    {u"\n\nWriteThrough File Attributes Performance Test\r\n",
     u"              %9ld     %9ld     %9ld     %9ld     %9ld\n", u"\\WriteThough", kDwFlagWriteThrough,
     u"WrThroughRd   %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n",
     u"WrThroughWr   %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n"},
    {u"\n\nWriteThrough with No Buffering File Attributes Performance Test\r\n",
     u"             %9ld     %9ld     %9ld     %9ld     %9ld\n", u"\\NoBufWriteThough", kDwFlagBoth,
     u"WrTNoBuffRd   %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n",
     u"WrTNoBuffWr   %9I64u     %9I64u     %9I64u     %9I64u     %9I64u\n"},
};

// One file written and read back with `chunk`-byte transfers, then deleted; false after the
// stage's failure line.
bool writeRead(const std::u16string &path, uint8_t *buffer, DWORD bytes, DWORD flags, DWORD chunk, uint64_t *writeBps,
               uint64_t *readBps)
{
    if (!TimedFileTransfer(path.c_str(), buffer, bytes, CREATE_ALWAYS, flags, chunk, Transfer::Write, writeBps)) {
        DwPrint(u"Write to %s, failed\n", path.c_str());
        return false;
    }
    if (!TimedFileTransfer(path.c_str(), buffer, bytes, OPEN_EXISTING, flags, chunk, Transfer::Read, readBps)) {
        DwPrint(u"Read to %s, failed\n", path.c_str());
        return false;
    }
    DeleteFileW(path.c_str());
    return true;
}

void row(const WCHAR *format, const uint64_t (&v)[5])
{
    DwPrint(format, (unsigned long long)v[0], (unsigned long long)v[1], (unsigned long long)v[2],
            (unsigned long long)v[3], (unsigned long long)v[4]);
}

// The mapped read of the large file; false (and 0 for the command) when it cannot be mapped.
bool mappedRead(const std::u16string &path, Bytes &buffer)
{
    uint8_t *into = aligned64(buffer);
    DWORD start = DwTicks();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    HANDLE map = h == INVALID_HANDLE_VALUE ? nullptr : CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!map) {
        DwPrint(u"\nError: could not open mapping file, err=%d\n", int(GetLastError()));
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return false;
    }
    DWORD size = GetFileSize(h, nullptr);
    const uint32_t *view = static_cast<const uint32_t *>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0));
    if (!view) {
        DwPrint(u"\nError: could not map file, err=%d\n", int(GetLastError()));
        CloseHandle(map);
        CloseHandle(h);
        return false;
    }
    uint32_t *words = reinterpret_cast<uint32_t *>(into);
    const DWORD perBuffer = kMapBuffer / 4;
    for (DWORD i = 0; i < size / 4; ++i)
        words[i % perBuffer] = view[i];
    UnmapViewOfFile(view);
    CloseHandle(map);
    CloseHandle(h);
    DwPrint(u"Memory Mapped Read, BPS: %I64u\r\n", (unsigned long long)DwRate(size, DwTicks() - start));
    return true;
}

int attributeTests(const WCHAR *folder, DWORD inner, DWORD outer)
{
    const DwLoads &loads = DwFileLoads();
    std::u16string large = std::u16string(folder) + u"\\LargeFile";
    DwPrint(u"Write/Read %d byte file with single buffer test\r\n", int(loads.largeFileBytes));
    {
        Bytes buffer;
        if (!DwAllocate(&buffer, size_t(loads.largeFileBytes) + 128)) {
            DwPrint(u"Create/Read memory allocation FAILED\r\n");
        } else {
            for (size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = uint8_t(i % 256);
            uint8_t *at = aligned64(buffer);
            uint64_t w = 0, r = 0;
            DWORD n = loads.largeFileBytes;
            if (TimedFileTransfer(large.c_str(), at, n, CREATE_ALWAYS, kDwFlagNoBuffering, n, Transfer::Write, &w))
                TimedFileTransfer(large.c_str(), at, n, OPEN_EXISTING, kDwFlagNoBuffering, n, Transfer::Read, &r);
            DwPrint(u"  Write using buffersize of %d, BPS: %I64u\r\n", int(n), (unsigned long long)w);
            DwPrint(u"  Read  using buffersize of %d, BPS: %I64u\r\n\r\n", int(n), (unsigned long long)r);
        }
    }
    {
        Bytes buffer;
        if (!DwAllocate(&buffer, size_t(kMapBuffer) + 128)) {
            DwPrint(u"Getting %d buffer failed\r\n", int(kMapBuffer));
            return 14;
        }
        bool mapped = mappedRead(large, buffer);
        DeleteFileW(large.c_str());
        if (!mapped)
            return 0;
    }
    Bytes buffer;
    if (!DwAllocate(&buffer, size_t(loads.attributeFileBytes) + 128)) {
        DwPrint(u"Getting %d buffer failed\r\n", int(loads.attributeFileBytes));
        return 14;
    }
    uint8_t *at = aligned64(buffer);
    for (const AttributeSet &set : kAttributeSets) {
        DwPrint(set.header);
        DwPrint(set.columns, long(kBufferSizes[0]), long(kBufferSizes[1]), long(kBufferSizes[2]), long(kBufferSizes[3]),
                long(kBufferSizes[4]));
        std::u16string path = std::u16string(folder) + set.file;
        for (DWORD loop = 0; loop < outer; ++loop) {
            uint64_t reads[5] = {}, writes[5] = {};
            for (int s = 0; s < 5; ++s)
                for (DWORD i = 0; i < inner; ++i) {
                    uint64_t w = 0, r = 0;
                    if (!writeRead(path, at, loads.attributeFileBytes, set.flags, kBufferSizes[s], &w, &r))
                        return 0;
                    writes[s] += w;
                    reads[s] += r;
                }
            for (int s = 0; s < 5; ++s) {
                reads[s] /= inner;
                writes[s] /= inner;
            }
            row(set.readRow, reads);
            row(set.writeRow, writes);
        }
    }
    return 0;
}

// ---- FilePerf ----

const WCHAR *flagName(DWORD code)
{
    switch (code) {
    case 1: return u"FILE_ATTRIBUTE_NORMAL";
    case 2: return u"FILE_FLAG_NO_BUFFERING";
    case 3: return u"FILE_FLAG_WRITE_THROUGH";
    case 4: return u"(FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)";
    default: return u"";
    }
}

int filePerf(const WCHAR *folder, DWORD kb, DWORD code)
{
    const DWORD codes[5] = {0, kDwFlagNormal, kDwFlagNoBuffering, kDwFlagWriteThrough, kDwFlagBoth};
    DWORD flags = code >= 1 && code <= 4 ? codes[code] : code;
    const DwLoads &loads = DwFileLoads();
    std::u16string path = std::u16string(folder) + u"\\SelectedFile";
    Bytes buffer;
    if (!DwAllocate(&buffer, loads.attributeFileBytes))
        return 14;
    DWORD chunk = kb * 1024;
    DwPrint(u"        File Attributes Performance Test, with bufferSize of %d\r\n        File Attributes of : %s\r\n",
            int(chunk), flagName(code));
    uint64_t readSum = 0, writeSum = 0, readLow = 999999, readHigh = 0, writeLow = 999999, writeHigh = 0;
    for (DWORD loop = 0; loop < loads.filePerfLoops; ++loop) {
        uint64_t reads = 0, writes = 0;
        for (int i = 0; i < 6; ++i) {
            uint64_t w = 0, r = 0;
            if (!writeRead(path, buffer.data(), loads.attributeFileBytes, flags, chunk, &w, &r))
                return 0;
            if (i) {
                reads += r;
                writes += w;
            }
        }
        uint64_t read = (reads / 5) >> 20, write = (writes / 5) >> 20;
        if (loop % 10 == 0 && loop <= 50) {
            DwPrint(u"loop %d:, Read: %ld MB/s, ", int(loop), long(read));
            DwPrint(u"Write: %ld MB/s\n", long(write));
        }
        readSum += read;
        writeSum += write;
        readLow = read < readLow ? read : readLow;
        readHigh = read > readHigh ? read : readHigh;
        writeLow = write < writeLow ? write : writeLow;
        writeHigh = write > writeHigh ? write : writeHigh;
    }
    DWORD loops = loads.filePerfLoops ? loads.filePerfLoops : 1;
    DwPrint(u"Average Read  Speed: %ld MB/s, ", long(readSum / loops));
    DwPrint(u"Lowest: %ld MB/s, Highest: %ld MB/s\n", long(readLow), long(readHigh));
    DwPrint(u"Average Write Speed: %ld MB/s ", long(writeSum / loops));
    DwPrint(u"Lowest: %ld MB/s, Highest: %ld MB/s\n", long(writeLow), long(writeHigh));
    return 0;
}

// ---- Iops ----

constexpr DWORD kIopsBytes = 4096;

double iops(DWORD requests, DWORD ms) { return double(requests) / (double(ms ? ms : 1) / 1000.0); }

// `requests` transfers of 4 KB on an open file; 0 or the error, after its lines.
int iopsPass(HANDLE h, uint8_t *at, DWORD requests, Transfer direction, const std::u16string &path, bool unbuffered)
{
    bool write = direction == Transfer::Write;
    for (DWORD loop = 0; loop < requests; ++loop) {
        DWORD done = 0;
        BOOL ok = write ? WriteFile(h, at, kIopsBytes, &done, nullptr) : ReadFile(h, at, kIopsBytes, &done, nullptr);
        int e = int(GetLastError());
        if (!ok) {
            DwPrint(write ? (unbuffered ? u"NoBuffer Write Failed, error: %d\r\n" : u"Write Failed, error: %d\r\n")
                          : u"Read Failed, error: %d\r\n",
                    e);
            return e ? e : ERROR_GEN_FAILURE;
        }
        if (!done) {
            DwPrint(write ? u"Write Failed: %s, error: %d, loop: %d, bytesWritten: %d\r\n"
                          : u"Read Failed: %s, error: %d, loop: %d, bytesWritten: %d\r\n",
                    path.c_str(), e, int(loop), int(done));
            return e ? e : ERROR_GEN_FAILURE;
        }
    }
    return 0;
}

int iopsStep(const std::u16string &path, uint8_t *at, DWORD disposition, DWORD flags, Transfer direction,
             const WCHAR *rateLine)
{
    DWORD requests = DwFileLoads().iopsRequests;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        int e = int(GetLastError());
        DwPrint(disposition == OPEN_EXISTING ? u"\r\nERROR: %d, Failed to open %s\r\n"
                                             : u"\r\nERROR: %d, Failed to create %s\r\n",
                e, path.c_str());
        return e ? e : ERROR_GEN_FAILURE;
    }
    DWORD start = DwTicks();
    int r = iopsPass(h, at, requests, direction, path, flags == kDwFlagNoBuffering);
    CloseHandle(h);
    if (!r)
        DwPrint(rateLine, iops(requests, DwTicks() - start));
    return r;
}

int iopsTest(const WCHAR *folder)
{
    Bytes buffer;
    if (!DwAllocate(&buffer, (1u << 20) + 128))
        return 14;
    for (DWORD i = 0; i < (1u << 20); ++i)
        buffer[i] = uint8_t(i % 256);
    uint8_t *at = aligned64(buffer);
    std::u16string buffered = std::u16string(folder) + u"\\IopFile" + u"Buffered";
    std::u16string unbuffered = std::u16string(folder) + u"\\IopFile" + u"NoBuffer";
    DeleteFileW(buffered.c_str());
    DeleteFileW(unbuffered.c_str());
    int r = iopsStep(buffered, at, CREATE_ALWAYS, kDwFlagNormal, Transfer::Write, u"4K Buffered writes IOPS: %f\r\n");
    if (!r)
        r = iopsStep(buffered, at, OPEN_EXISTING, kDwFlagNormal, Transfer::Read, u"4K Buffered reads IOPS: %f\r\n");
    if (!r)
        r = iopsStep(buffered, at, OPEN_EXISTING, kDwFlagNoBuffering, Transfer::Read,
                     u"4K No Buffering reads IOPS: %f\r\n");
    DeleteFileW(buffered.c_str());
    if (!r)
        r = iopsStep(unbuffered, at, CREATE_ALWAYS, kDwFlagNoBuffering, Transfer::Write,
                     u"4K No Buffering writes IOPS: %f\r\n");
    DeleteFileW(unbuffered.c_str());
    return r;
}

// ---- TimedTest ----

constexpr DWORD kTimedBytes = 5u << 20;
constexpr DWORD kTimedReportMs = 300000;

void clockLine(const WCHAR *format)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    DwPrint(format, int(t.wHour), int(t.wMinute));
}

// One pass over the five files; 0 or the error.
int timedPass(const WCHAR *folder)
{
    Bytes write, read;
    if (!DwAllocate(&write, kTimedBytes) || !DwAllocate(&read, kTimedBytes))
        return 14;
    FillRandomRuns(write.data(), kTimedBytes);
    for (DWORD n = 0; n < 5; ++n) {
        std::u16string path = numbered(folder, u"\\File", n);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            int e = int(GetLastError());
            DwPrint(u"File create failed for %s, Error: %ld", path.c_str(), long(e));
            return e ? e : ERROR_GEN_FAILURE;
        }
        DwPrint(u"Writing %d bytes to File: %s\r\n", int(kTimedBytes), path.c_str());
        DWORD done = 0;
        BOOL ok = WriteFile(h, write.data(), kTimedBytes, &done, nullptr);
        int e = int(GetLastError());
        DwPrint(u"write returned: rc: %d, bytes: %d\r\n", int(ok), int(done));
        if (!done || !ok) {
            if (!done)
                DwPrint(u"Write Failed: %s, error: %ld, loop: %d\r\n", path.c_str(), long(e), int(n + 1));
            else
                DwPrint(u"Write Failed, error: %d\r\n", e);
            CloseHandle(h);
            return e ? e : ERROR_WRITE_FAULT;
        }
        DwPrint(u"Reading %d bytes from File: %s\r\n", int(kTimedBytes), path.c_str());
        done = 0;
        ok = DwSeek(h, 0, FILE_BEGIN) && ReadFile(h, read.data(), kTimedBytes, &done, nullptr);
        e = int(GetLastError());
        DwPrint(u"read returned: rc: %d, bytes: %d\r\n", int(ok), int(done));
        CloseHandle(h);
        if (!done || !ok) {
            if (!done)
                DwPrint(u"Read Failed: %s, error: %ld, loop: %d\r\n", path.c_str(), long(e), int(n + 1));
            else
                DwPrint(u"Read Failed, error: %d\r\n", e);
            return e ? e : ERROR_READ_FAULT;
        }
        if (CompareBuffers(write.data(), read.data(), kTimedBytes) != 0) {
            DwPrint(u"CompareBuffers failed -- Got data corruption\r\n");
            return ERROR_INVALID_DATA;
        }
    }
    return 0;
}

int timedTest(const WCHAR *folder, const WCHAR *typed, DWORD minutes)
{
    if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) {
        DwPrint(u"%s partition does not exist!\r\n", folder);
        return -1;
    }
    DwPrint(u"Using %s directory to write/read tests for %s minutes\r\n", folder, typed);
    clockLine(u"Test start time is: %02d:%02d\r\n");
    uint64_t limit = uint64_t(minutes) * 60000;
    DWORD start = DwTicks();
    uint64_t nextReport = kTimedReportMs;
    for (;;) {
        uint64_t elapsed = DWORD(DwTicks() - start);
        if (elapsed >= limit)
            break;
        if (elapsed >= nextReport) {
            clockLine(u"Test running, current time:  %02d:%02d\r\n");
            while (nextReport <= elapsed)
                nextReport += kTimedReportMs;
        }
        if (int r = timedPass(folder)) {
            clockLine(u">>>>>>>>>   Test Failed at: %02d:%02d\r\n");
            return r;
        }
    }
    clockLine(u"Test Successfully finished at: %02d:%02d\r\n");
    return 0;
}

bool decimal(const WCHAR *text, DWORD *value)
{
    uint32_t v = 0;
    if (!DwDecimal(text, &v))
        return false;
    *value = v;
    return true;
}

} // namespace

int MonoCopy(const WCHAR *, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(u"MonoCopy <Partition Name> \r\n\texample: MonoCopy Customer\r\n");
        DwPrint(u"This would run the mono copy performance test\r\n");
        return 0;
    }
    monoCopy(argv[2]);
    return 0;
}

int FilePerformance(const WCHAR *word, int argc, WCHAR **argv)
{
    DWORD inner = 1, outer = 1;
    if (argc < 3 || argc > 5 || (argc > 3 && !decimal(argv[3], &inner)) || (argc > 4 && !decimal(argv[4], &outer))) {
        DwPrint(u"\r\n%s <Full disk path> <[Interior Loops] [Max Loops]>\r\n", word);
        DwPrint(u"\t%s Customer 5 1\r\n", word);
        return 0;
    }
    // A loop count of 0 runs the stage once rather than dividing by it.
    inner = inner ? inner : 1;
    monoCopy(argv[2]);
    monoPrintPages(argv[2]);
    int r = attributeTests(argv[2], inner, outer);
    DwReportResult(r, argv[2], u"RawPerformance");
    return r;
}

int FilePerf(const WCHAR *word, int argc, WCHAR **argv)
{
    DWORD kb = 0, code = 0;
    if (argc < 5 || !decimal(argv[3], &kb) || !decimal(argv[4], &code)) {
        DwPrint(u"\r\n%s <Disk Path> <buffersize in kbytes> <file attributes>\r\n", word);
        DwPrint(
            u"\t File Attributes <1 - FILE_ATTRIBUTE_NORMAL, 2 - FILE_FLAG_NO_BUFFERING\r\n\t 3 - "
            u"FILE_FLAG_WRITE_THROUGH, 4 - (FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)>\r\n");
        DwPrint(u"\t \\Customer  64 1\r\n");
        return 0;
    }
    int r = filePerf(argv[2], kb, code);
    DwReportResult(r, argv[2], u"FilePerf");
    return r;
}

int Iops(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(u"\r\n%s <path name>\r\n", word);
        DwPrint(u"\r\n%s \\Customer\r\n", word);
        return 0;
    }
    int r = iopsTest(argv[2]);
    if (r == 15)
        DwPrint(u"\r\nCould not open drive %s\r\n\r\n", argv[2]);
    else if (r)
        DwPrint(u"\r\nIopsTest returned %d\r\n", r);
    return r;
}

int TimedTest(const WCHAR *word, int argc, WCHAR **argv)
{
    DWORD minutes = 0;
    if (argc < 4 || !decimal(argv[3], &minutes)) {
        DwPrint(u"%s <Directory> <Number of minutes to run>\r\n", word);
        DwPrint(u"%s \\Customer 10\r\n", word);
        return 0;
    }
    return timedTest(argv[2], argv[3], minutes);
}
