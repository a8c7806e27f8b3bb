// Files under the CE root.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ceInternal.h"

namespace cesim {
namespace {

struct FileObj : Object {
    explicit FileObj(int f) : Object(kFile), fd(f) {}
    ~FileObj() override { close(fd); }
    const int fd;
};

DWORD fileError(int e)
{
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    default: return ERROR_GEN_FAILURE;
    }
}

std::shared_ptr<FileObj> file(HANDLE h)
{
    auto f = findHandleOf<FileObj>(h, kFile);
    if (!f)
        setError(ERROR_INVALID_HANDLE);
    return f;
}

} // namespace
} // namespace cesim

using namespace cesim;

extern "C" {

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disp, DWORD, HANDLE)
{
    bool creates = disp == CREATE_NEW || disp == CREATE_ALWAYS || disp == OPEN_ALWAYS;
    if (!creates && disp != OPEN_EXISTING && disp != TRUNCATE_EXISTING) {
        setError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string host;
    DWORD e = resolvePath(name, creates, &host);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    bool exists = stat(host.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        setError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    bool rd = access & GENERIC_READ, wr = access & GENERIC_WRITE;
    flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    switch (disp) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    }
    int fd = open(host.c_str(), flags, 0644);
    if (fd < 0) {
        setError(fileError(errno));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = addHandle(std::make_shared<FileObj>(fd));
    if (!h)
        return INVALID_HANDLE_VALUE;
    setError(exists && (disp == CREATE_ALWAYS || disp == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

BOOL ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPVOID overlapped)
{
    auto f = file(h);
    if (!f)
        return FALSE;
    if (overlapped || (n && !buf)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < n) {
        ssize_t r = read(f->fd, static_cast<char *>(buf) + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            setError(fileError(errno));
            if (got)
                *got = done;
            return FALSE;
        }
        if (r == 0)
            break;
        done += DWORD(r);
    }
    if (got)
        *got = done;
    return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD put, LPVOID overlapped)
{
    auto f = file(h);
    if (!f)
        return FALSE;
    if (overlapped || (n && !buf)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < n) {
        ssize_t w = write(f->fd, static_cast<const char *>(buf) + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            setError(w < 0 ? fileError(errno) : ERROR_WRITE_FAULT);
            if (put)
                *put = done;
            return FALSE;
        }
        done += DWORD(w);
    }
    if (put)
        *put = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG lo, LONG *hi, DWORD method)
{
    auto f = file(h);
    if (!f)
        return INVALID_SET_FILE_POINTER;
    long long off =
        hi ? (long long)(((unsigned long long)(unsigned long)*hi << 32) | (unsigned long)lo) : (long long)lo;
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        setError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    off64_t r = lseek64(f->fd, off, whence);
    if (r < 0) {
        setError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (hi)
        *hi = LONG(r >> 32);
    setError(ERROR_SUCCESS);
    return DWORD(r & 0xFFFFFFFF);
}

DWORD GetFileSize(HANDLE h, LPDWORD hi)
{
    auto f = file(h);
    if (!f)
        return INVALID_FILE_SIZE;
    struct stat64 st;
    if (fstat64(f->fd, &st) != 0) {
        setError(fileError(errno));
        return INVALID_FILE_SIZE;
    }
    if (hi)
        *hi = DWORD(st.st_size >> 32);
    setError(ERROR_SUCCESS);
    return DWORD(st.st_size & 0xFFFFFFFF);
}

BOOL FlushFileBuffers(HANDLE h)
{
    auto f = file(h);
    if (!f)
        return FALSE;
    if (fsync(f->fd) != 0) {
        setError(fileError(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name)
{
    std::string host;
    DWORD e = resolvePath(name, false, &host);
    struct stat st;
    if (e == ERROR_SUCCESS && stat(host.c_str(), &st) != 0)
        e = fileError(errno);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return access(host.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL DeleteFileW(LPCWSTR name)
{
    std::string host;
    DWORD e = resolvePath(name, false, &host);
    struct stat st;
    if (e == ERROR_SUCCESS && lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        e = ERROR_ACCESS_DENIED;
    if (e == ERROR_SUCCESS && unlink(host.c_str()) != 0)
        e = fileError(errno);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES)
{
    std::string host;
    DWORD e = resolvePath(name, true, &host);
    if (e == ERROR_SUCCESS && mkdir(host.c_str(), 0755) != 0)
        e = errno == EEXIST ? ERROR_ALREADY_EXISTS : fileError(errno);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
