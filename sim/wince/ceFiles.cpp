// Files under the CE root.
#include <dirent.h>
#include <string.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ceInternal.h"
#include "ceStreamDrivers.h"

namespace cesim {
namespace {

// Implements the Win32 file calls on host files under the CE root. Most calls that take a name or
// a handle first offer it to the FAT layer, and go on to resolvePath and POSIX calls when it is
// not a FAT one. CreateFileW wraps a descriptor in a FileObj, which the read, write, seek and size
// calls look up again by handle. Sharing between opens rests on flock locks that live as long as
// the descriptor. Searches keep their state in a FindObj, consumed one entry at a time by
// fillFind.
struct FileObj : Object {
    explicit FileObj(int f) : Object(kFile), fd(f) {}
    ~FileObj() override { close(fd); }
    const int fd;
};

} // namespace

// Returns -1 for a handle that is not a root file, and leaves the last error alone.
int hostFileTimes(HANDLE h, struct stat *st)
{
    auto f = findHandleOf<FileObj>(h, kFile);
    return f ? fstat(f->fd, st) : -1;
}

namespace {

// Translates errno into a Win32 error. Callers that need another meaning for one value, such as
// EEXIST from mkdir, test it before they come here.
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

// The share lock of an open: alone (share mode 0) or among sharers. False when another open
// conflicts.
bool takeShare(int fd, bool alone)
{
    // LOCK_NB makes a conflict fail at once instead of waiting for the other open to close. A
    // signal is no conflict, so EINTR tries again.
    int r;
    while ((r = flock(fd, (alone ? LOCK_EX : LOCK_SH) | LOCK_NB)) != 0 && errno == EINTR) {}
    return r == 0;
}

// Opens a host file with the platform's sharing; -1 with the error value in *e.
int openShared(const std::string &host, int flags, bool alone, bool truncate, DWORD *e)
{
    // O_TRUNC is not passed in flags; emptying the file is left to the step after the lock.
    int fd = open(host.c_str(), flags, 0644);
    if (fd < 0) {
        *e = fileError(errno);
        return -1;
    }
    // The lock belongs to this open of the file and goes away when its descriptor closes, so no
    // separate unlock exists.
    if (!takeShare(fd, alone)) {
        close(fd);
        *e = ERROR_SHARING_VIOLATION;
        return -1;
    }
    // Truncating comes after the lock, because O_TRUNC in open would empty a file that another
    // handle holds alone before the conflict was noticed.
    if (truncate && ftruncate(fd, 0) != 0) {
        *e = fileError(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// State of one search. For a FAT folder ready holds finished entries; for a root folder names
// holds host names whose details are read when each is handed out. next indexes whichever list is
// in use.
struct FindObj : Object {
    FindObj() : Object(kFind) {}
    std::vector<WIN32_FIND_DATAW> ready; // entries of a FAT folder
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
};

// '*' and '?' against a name, case folded.
bool matches(const char16_t *p, const char16_t *n)
{
    // The pattern has to cover the whole name: when it runs out, the name must have run out too.
    if (!*p)
        return !*n;
    if (*p == u'*') {
        // The star tries each tail of the name, the empty one included. For *.txt against log.txt
        // it tries log.txt, og.txt and g.txt, then succeeds with .txt.
        for (;; ++n) {
            if (matches(p + 1, n))
                return true;
            if (!*n)
                return false;
        }
    }
    if (!*n)
        return false;
    if (*p != u'?' && fold(*p) != fold(*n))
        return false;
    return matches(p + 1, n + 1);
}

// Hands out the next entry and advances next; false means the list is used up. It sets no error,
// as FindFirstFileW and FindNextFileW report the end differently.
bool fillFind(FindObj *f, WIN32_FIND_DATAW *d)
{
    if (!f->ready.empty()) {
        if (f->next >= f->ready.size())
            return false;
        *d = f->ready[f->next++];
        return true;
    }
    while (f->next < f->names.size()) {
        const std::string &name = f->names[f->next++];
        struct stat64 st;
        // A name can vanish between the listing and this call; it is skipped so that the search
        // goes on.
        if (stat64((f->folder + "/" + name).c_str(), &st) != 0)
            continue;
        std::u16string w = utf16(name.data(), name.size());
        // cFileName holds MAX_PATH characters with the terminator, so a longer name is left out
        // rather than cut to one that does not exist.
        if (w.size() >= MAX_PATH)
            continue;
        memset(d, 0, sizeof *d);
        d->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        // The size is split into two 32-bit halves: 5 GiB gives high 1 and low 0x40000000.
        // Directories report zero.
        d->nFileSizeHigh = S_ISDIR(st.st_mode) ? 0 : DWORD(uint64_t(st.st_size) >> 32);
        d->nFileSizeLow = S_ISDIR(st.st_mode) ? 0 : DWORD(uint64_t(st.st_size) & 0xFFFFFFFF);
        memcpy(d->cFileName, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
        return true;
    }
    return false;
}

// Finds a root file and sets the error on failure. The returned share keeps the descriptor open
// during a call even if the handle is closed meanwhile.
std::shared_ptr<FileObj> file(HANDLE h)
{
    auto f = findHandleOf<FileObj>(h, kFile);
    if (!f)
        setError(ERROR_INVALID_HANDLE);
    return f;
}

} // namespace
// Gives out the bare descriptor, which stays valid while the handle is open. Unlike file(), it
// leaves the error to the caller.
int fileDescriptorOf(HANDLE h)
{
    auto f = findHandleOf<FileObj>(h, kFile);
    return f ? f->fd : -1;
}

} // namespace cesim

using namespace cesim;

extern "C" {

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disp, DWORD, HANDLE)
{
    // The order of these tests decides who owns a name: FAT folders, then devices, then the root.
    // Device names never fall through to a host file, since openStoreDevice has the last word on
    // them.
    if (isFatFolderPath(name))
        return fatCreateFile(name, access, share, disp);
    if (isDeviceName(name)) {
        if (HANDLE stream = openStreamDevice(name))
            return stream;
        if (HANDLE d; openInstalledDevice(name, &d))
            return d;
        return openStoreDevice(name);
    }
    // Installed devices are also tried for names that isDeviceName does not accept, before a file
    // is looked for.
    if (HANDLE d; openInstalledDevice(name, &d))
        return d;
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
    // Asked before the open, because O_CREAT would make the file and hide whether it was there.
    // The answer also chooses the last error at the end.
    bool exists = stat(host.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        setError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    bool rd = access & GENERIC_READ, wr = access & GENERIC_WRITE;
    // An open that asks for neither read nor write still needs a descriptor, and gets a read-only
    // one.
    flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    switch (disp) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    }
    // Share mode 0 takes the lock alone; other modes join the sharers, whatever their flags. A
    // second open of a file held with mode 0 thus ends in ERROR_SHARING_VIOLATION.
    int fd = openShared(host, flags, share == 0, disp == CREATE_ALWAYS || disp == TRUNCATE_EXISTING, &e);
    if (fd < 0) {
        setError(e);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = addHandle(std::make_shared<FileObj>(fd));
    if (!h)
        return INVALID_HANDLE_VALUE;
    // ERROR_ALREADY_EXISTS accompanies a valid handle here: it tells the caller that the file was
    // there before, not that the open failed.
    setError(exists && (disp == CREATE_ALWAYS || disp == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

BOOL ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPVOID overlapped)
{
    if (isFatFile(h))
        return overlapped ? (setError(ERROR_INVALID_PARAMETER), FALSE) : fatReadFile(h, buf, n, got);
    auto f = file(h);
    if (!f)
        return FALSE;
    if (overlapped || (n && !buf)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    // Reads until n bytes have arrived or the file ends, since read may return fewer.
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
        // The end of the file is a success with a short count. Copy loops stop on TRUE with a
        // count of 0.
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
    if (isFatFile(h))
        return overlapped ? (setError(ERROR_INVALID_PARAMETER), FALSE) : fatWriteFile(h, buf, n, put);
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
        // A write that takes nothing is treated as a fault; going round again could loop without
        // progress. The count still reports what was written before.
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
    if (isFatFile(h))
        return fatSetFilePointer(h, lo, hi, method);
    auto f = file(h);
    if (!f)
        return INVALID_SET_FILE_POINTER;
    // Without a high part lo counts as signed, so -4 with FILE_END lands four bytes before the
    // end.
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
    // Success is recorded because the low half of a real position can equal
    // INVALID_SET_FILE_POINTER; callers then look at the last error.
    setError(ERROR_SUCCESS);
    return DWORD(r & 0xFFFFFFFF);
}

DWORD GetFileSize(HANDLE h, LPDWORD hi)
{
    if (isFatFile(h))
        return fatGetFileSize(h, hi);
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
    // Needed for the same reason as in SetFilePointer: a size whose low half is 0xFFFFFFFF looks
    // like INVALID_FILE_SIZE.
    setError(ERROR_SUCCESS);
    return DWORD(st.st_size & 0xFFFFFFFF);
}

BOOL FlushFileBuffers(HANDLE h)
{
    if (isFatFile(h))
        return fatFlush(h);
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
    // served tells whether the FAT layer answered for this name; if so its result stands, failures
    // included.
    bool served = false;
    DWORD fatAttr = fatAttributes(name, &served);
    if (served)
        return fatAttr;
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
    // Read-only means that this process may not write the file, as access reports it.
    return access(host.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL DeleteFileW(LPCWSTR name)
{
    // A negative result means the name is not a FAT one; 0 and above is the finished BOOL. The
    // other fat calls tested against 0 for a BOOL work alike.
    if (int r = fatDeleteFile(name); r >= 0)
        return r;
    std::string host;
    DWORD e = resolvePath(name, false, &host);
    struct stat st;
    // lstat looks at a link itself, so a link to a directory is not taken for a directory.
    if (e == ERROR_SUCCESS && lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        e = ERROR_ACCESS_DENIED;
    // An open file stays: the check holds the file alone while it unlinks.
    int fd = e == ERROR_SUCCESS ? open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
    // Each FileObj holds a lock, shared or alone, so a file that is open through CreateFileW fails
    // this test.
    if (fd >= 0 && !takeShare(fd, true))
        e = ERROR_SHARING_VIOLATION;
    if (e == ERROR_SUCCESS && unlink(host.c_str()) != 0)
        e = fileError(errno);
    if (fd >= 0)
        close(fd);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name)
{
    if (int r = fatRemoveDirectory(name); r >= 0)
        return r;
    std::string host;
    DWORD e = resolvePath(name, false, &host);
    // Hosts may report a folder with contents as EEXIST or as ENOTEMPTY; both become
    // ERROR_DIR_NOT_EMPTY.
    if (e == ERROR_SUCCESS && rmdir(host.c_str()) != 0)
        e = errno == EEXIST ? ERROR_DIR_NOT_EMPTY : fileError(errno);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
{
    if (isFatFolderPath(from) || isFatFolderPath(to))
        return copyByHandles(from, to, failIfExists);
    std::string src, dst;
    DWORD e = resolvePath(from, false, &src);
    if (e == ERROR_SUCCESS)
        e = resolvePath(to, true, &dst);
    struct stat st;
    if (e == ERROR_SUCCESS && stat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        e = ERROR_ACCESS_DENIED;
    // Source and destination both join the sharers, so a copy fails if another handle holds either
    // one alone.
    int in = e == ERROR_SUCCESS ? openShared(src, O_RDONLY | O_CLOEXEC, false, false, &e) : -1;
    int out = -1;
    if (in >= 0)
        out = openShared(dst, O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0), false, true, &e);
    if (out >= 0) {
        char buf[65536];
        for (;;) {
            ssize_t r = read(in, buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                e = fileError(errno);
                break;
            }
            if (r == 0)
                break;
            // write may take part of the block, so the rest is offered again from done.
            for (ssize_t done = 0; done < r;) {
                ssize_t w = write(out, buf + done, size_t(r - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    e = w < 0 ? fileError(errno) : ERROR_WRITE_FAULT;
                    break;
                }
                done += w;
            }
            // The break above leaves just the inner loop; this test ends the outer one after a
            // failed write.
            if (e != ERROR_SUCCESS)
                break;
        }
        close(out);
    }
    if (in >= 0)
        close(in);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return FALSE;
    }
    return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR name, LPWIN32_FIND_DATAW data)
{
    if (!name || !data) {
        setError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string path(name);
    size_t sep = path.find_last_of(u"\\/");
    std::u16string pattern = sep == std::u16string::npos ? path : path.substr(sep + 1);
    std::u16string folder = sep == std::u16string::npos ? std::u16string(u"\\") : path.substr(0, sep + 1);
    // matches wants a real dot for *.*, which would leave out names without an extension.
    if (pattern == u"*.*")
        pattern = u"*";
    std::vector<WIN32_FIND_DATAW> fatEntries;
    int fat = fatListFolder(folder.c_str(), pattern.c_str(), matches, &fatEntries);
    // Zero is a failure already reported, a positive value means the folder was listed, and a
    // negative one sends the search on to the root folder.
    if (fat == 0)
        return INVALID_HANDLE_VALUE;
    if (fat > 0) {
        if (fatEntries.empty()) {
            setError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        auto f = std::make_shared<FindObj>();
        f->ready = std::move(fatEntries);
        // Uses up the first entry, so FindNextFileW carries on with the second.
        fillFind(f.get(), data);
        HANDLE h = addHandle(f);
        if (!h)
            return INVALID_HANDLE_VALUE;
        setError(ERROR_SUCCESS);
        return h;
    }
    std::string host;
    DWORD e = resolvePath(folder.c_str(), false, &host);
    struct stat st;
    if (e == ERROR_SUCCESS && (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        e = ERROR_PATH_NOT_FOUND;
    DIR *dir = e == ERROR_SUCCESS ? opendir(host.c_str()) : nullptr;
    if (e == ERROR_SUCCESS && !dir)
        e = fileError(errno);
    if (e != ERROR_SUCCESS) {
        // What is missing here is the folder, so it is reported as a path error and not as an
        // absent file.
        setError(e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
        return INVALID_HANDLE_VALUE;
    }
    auto f = std::make_shared<FindObj>();
    f->folder = host;
    // Names are collected once, so files created later do not join a running search.
    while (struct dirent *d = readdir(dir)) {
        std::string n = d->d_name;
        if (n == "." || n == "..")
            continue;
        if (matches(pattern.c_str(), utf16(n.data(), n.size()).c_str()))
            f->names.push_back(n);
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes results repeatable.
    std::sort(f->names.begin(), f->names.end());
    if (!fillFind(f.get(), data)) {
        setError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = addHandle(f);
    if (!h)
        return INVALID_HANDLE_VALUE;
    setError(ERROR_SUCCESS);
    return h;
}

BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data)
{
    auto f = findHandleOf<FindObj>(h, kFind);
    if (!f || !data) {
        setError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!fillFind(f.get(), data)) {
        setError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE h)
{
    // Checks the kind first, so a file handle passed by mistake is refused instead of closed.
    if (!findHandleOf<FindObj>(h, kFind)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(h);
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to)
{
    if (!from || !to) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fatDone = fatMoveFile(from, to);
    if (fatDone >= 0)
        return fatDone;
    std::string src, dst;
    DWORD e = resolvePath(from, false, &src);
    if (e == ERROR_SUCCESS)
        e = resolvePath(to, true, &dst);
    struct stat st;
    // rename would silently replace an existing file, so the destination is checked first. lstat
    // also counts a link whose target is gone.
    if (e == ERROR_SUCCESS && lstat(dst.c_str(), &st) == 0)
        e = ERROR_ALREADY_EXISTS;
    if (e == ERROR_SUCCESS && rename(src.c_str(), dst.c_str()) != 0)
        e = fileError(errno);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return FALSE;
    }
    setError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES)
{
    int fatDone = fatCreateDirectory(name);
    if (fatDone >= 0)
        return fatDone;
    std::string host;
    DWORD e = resolvePath(name, true, &host);
    // An existing folder gives ERROR_ALREADY_EXISTS, where fileError would say ERROR_FILE_EXISTS.
    if (e == ERROR_SUCCESS && mkdir(host.c_str(), 0755) != 0)
        e = errno == EEXIST ? ERROR_ALREADY_EXISTS : fileError(errno);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
