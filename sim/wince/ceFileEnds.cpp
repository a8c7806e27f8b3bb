// The end of a file (SetEndOfFile) and copies that reach a FAT folder.
#include <errno.h>
#include <unistd.h>

#include <vector>

#include "ceInternal.h"

namespace cesim {

// Copies a file through two open handles, and cuts or extends a file at its current position. The
// copy uses CreateFileW, ReadFile and WriteFile, so each side may be a FAT file or a root file;
// CopyFileW hands it the pairs that touch a FAT folder. Failures come back as FALSE, with the
// reason in the last error.
BOOL copyByHandles(const char16_t *from, const char16_t *to, BOOL failIfExists)
{
    // INVALID_FILE_ATTRIBUTES has every bit set, so a failed lookup also passes this test and ends
    // the copy here.
    if (GetFileAttributesW(from) & FILE_ATTRIBUTE_DIRECTORY) {
        if (GetLastError() == ERROR_SUCCESS)
            setError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    HANDLE in = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return FALSE;
    HANDLE out =
        CreateFileW(to, GENERIC_WRITE, FILE_SHARE_READ, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        // Saved first, because closing the source may replace the error of the failed create.
        DWORD e = GetLastError();
        CloseHandle(in);
        setError(e);
        return FALSE;
    }
    std::vector<char> buf(1 << 20);
    DWORD e = ERROR_SUCCESS;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(in, buf.data(), DWORD(buf.size()), &got, nullptr)) {
            e = GetLastError();
            break;
        }
        if (!got)
            break;
        if (!WriteFile(out, buf.data(), got, &put, nullptr) || put != got) {
            e = put != got && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError();
            break;
        }
    }
    // Both handles close before the delete below: DeleteFileW refuses a root file while an open
    // handle still holds its share lock.
    CloseHandle(in);
    CloseHandle(out);
    if (e != ERROR_SUCCESS) {
        // A copy cut short is not left behind as if it were whole.
        DeleteFileW(to);
        setError(e);
        return FALSE;
    }
    setError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace cesim

using namespace cesim;

extern "C" BOOL SetEndOfFile(HANDLE h)
{
    if (isFatFile(h))
        return fatSetEndOfFile(h);
    int fd = fileDescriptorOf(h);
    if (fd < 0) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A seek by zero reads the position without moving it. In a 10-byte file, position 4 drops six
    // bytes and position 20 adds ten zero bytes.
    off64_t at = lseek64(fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate64(fd, at) != 0) {
        setError(errno == ENOSPC || errno == EFBIG ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    setError(ERROR_SUCCESS);
    return TRUE;
}
