// SecureErase: one pass of zeros over a file's own data through the file system, the first
// block shown before and after, then the file deleted.
#include <string.h>

#include <vector>

#include "Diskwarden.h"

namespace {

constexpr DWORD kChunk = 4096;

int secureErase(const WCHAR *path)
{
    std::vector<uint8_t> erase, before, after;
    try {
        erase.assign(kChunk, 0);
        before.assign(kChunk, 0);
        after.assign(kChunk, 0);
    } catch (const std::bad_alloc &) {
        return 14;
    }
    HANDLE h =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", path, int(GetLastError()));
        return 0;
    }
    DWORD high = 0;
    DWORD low = GetFileSize(h, &high);
    uint64_t size = uint64_t(high) << 32 | low;
    DwPrint(u"File Size: %d, %d\r\n", int(high), int(low));
    DWORD got = 0;
    ReadFile(h, before.data(), 512, &got, nullptr);
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);

    uint64_t written = 0;
    DWORD failure = 0;
    while (written < size) {
        DWORD n = size - written < kChunk ? DWORD(size - written) : kChunk;
        DWORD put = 0;
        BOOL ok = WriteFile(h, erase.data(), n, &put, nullptr);
        DWORD e = ok ? 0 : GetLastError();
        if (!ok && e) {
            DwPrint(u"WriteBytes failed (%d) at %lld of %lld with a buffer of %d", int(e), (long long)written,
                    (long long)size, int(n));
            failure = e;
            break;
        }
        if (!put) {
            DwPrint(u"WriteBytes didn't write anything at %lld of %lld with a buffer of %d", (long long)written,
                    (long long)size, int(n));
            failure = ERROR_WRITE_FAULT;
            break;
        }
        if (put < n)
            DwPrint(u"WriteBytes didn't write expected amount. Only wrote %d out of %d at %lld of %lld", int(put),
                    int(n), (long long)written, (long long)size);
        written += put;
    }

    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    int r = ReadFile(h, after.data(), 512, &got, nullptr) ? 1 : int(GetLastError());
    if (!FlushFileBuffers(h) && !failure)
        failure = GetLastError();
    DwPrint(u"  ***   Original file contents in first block   ***\r\n");
    HexDump(before.data(), 512);
    DwPrint(u"\r\n  ***   Erased file contents in first block   ***\r\n");
    HexDump(after.data(), 512);
    CloseHandle(h);
    if (failure) {
        // Not all of the data was overwritten: the file stays for another try.
        DwPrint(u"SecureErase: %s was not overwritten, it stays (%lld of %lld bytes written)\r\n", path,
                (long long)written, (long long)size);
        return int(failure);
    }
    if (!DeleteFileW(path)) {
        r = int(GetLastError());
        DwPrint(u"SecureErase DeleteFile FAILED %d...", r);
    }
    DwPrint(u"Finished overwriting file: %s with %lld bytes\r\n", path, (long long)written);
    return r;
}

} // namespace

int SecureErase(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(u"\r\n%s <File Name>\r\n", word);
        DwPrint(u"\t%s \\Customer\\filename\r\n", word);
        return 0;
    }
    int r = secureErase(argv[2]);
    DwReportResult(r == 1 ? 0 : r, argv[2], u"SecureErase");
    return r;
}
