// Archives: a ZIP writer that stores files without compression.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QvPlatformOS.h"
#include "ceSim.h"

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFULL;
constexpr size_t kMaxEntries = 65535;

struct Entry {
    std::string name;
    uint32_t crc, size, offset;
    uint16_t time, date, flags;
};

struct Archive {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t pos = 0;
    std::vector<Entry> entries;
};

void le16(std::vector<uint8_t> &o, uint32_t v)
{
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}

void le32(std::vector<uint8_t> &o, uint32_t v)
{
    le16(o, v & 0xFFFF);
    le16(o, v >> 16);
}

DWORD ioError(int e) { return e == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT; }

DWORD writeAt(int fd, const void *p, size_t n, uint64_t at)
{
    const char *c = static_cast<const char *>(p);
    while (n) {
        ssize_t w = pwrite64(fd, c, n, off64_t(at));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return ioError(w < 0 ? errno : EIO);
        c += w;
        n -= size_t(w);
        at += uint64_t(w);
    }
    return 0;
}

void dosTime(time_t t, uint16_t *time, uint16_t *date)
{
    struct tm tm;
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        *time = 0;
        *date = (1 << 5) | 1;
        return;
    }
    *time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    *date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Adds one file; on failure the archive is cut back to where the entry began.
DWORD addFile(Archive *a, const std::string &host, const std::string &name)
{
    if (a->entries.size() >= kMaxEntries || name.size() > 0xFFFF)
        return ERROR_FILE_TOO_LARGE;
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    struct stat st;
    if (fstat(fd, &st) != 0 || uint64_t(st.st_size) > kMax32) {
        close(fd);
        return ERROR_FILE_TOO_LARGE;
    }
    Entry e{};
    e.name = name;
    e.offset = uint32_t(a->pos);
    dosTime(st.st_mtime, &e.time, &e.date);
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x80; });
    e.flags = ascii ? 0 : 0x0800;
    if (a->pos + 30 + name.size() > kMax32) {
        close(fd);
        return ERROR_FILE_TOO_LARGE;
    }
    std::vector<uint8_t> h;
    le32(h, 0x04034b50);
    le16(h, 10);
    le16(h, e.flags);
    le16(h, 0);
    le16(h, e.time);
    le16(h, e.date);
    le32(h, 0);
    le32(h, 0);
    le32(h, 0);
    le16(h, uint32_t(name.size()));
    le16(h, 0);
    h.insert(h.end(), name.begin(), name.end());
    DWORD err = writeAt(a->fd, h.data(), h.size(), a->pos);
    uint64_t at = a->pos + h.size();
    uLong crc = crc32(0, nullptr, 0);
    uint64_t size = 0;
    std::vector<char> buf(1 << 16);
    while (!err) {
        ssize_t r = read(fd, buf.data(), buf.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            err = ERROR_READ_FAULT;
        if (r <= 0)
            break;
        if (size + uint64_t(r) > kMax32 || at + uint64_t(r) > kMax32) {
            err = ERROR_FILE_TOO_LARGE;
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef *>(buf.data()), uInt(r));
        err = writeAt(a->fd, buf.data(), size_t(r), at);
        at += uint64_t(r);
        size += uint64_t(r);
    }
    close(fd);
    if (!err) {
        e.crc = uint32_t(crc);
        e.size = uint32_t(size);
        std::vector<uint8_t> patch;
        le32(patch, e.crc);
        le32(patch, e.size);
        le32(patch, e.size);
        err = writeAt(a->fd, patch.data(), patch.size(), a->pos + 14);
    }
    if (err) {
        (void)!ftruncate64(a->fd, off64_t(a->pos));
        return err;
    }
    a->pos = at;
    a->entries.push_back(e);
    return 0;
}

} // namespace

extern "C" {

HANDLE CreateArchive(LPCWSTR folder, LPCWSTR fileName)
{
    if (!folder || !fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string path(folder);
    if (path.empty() || (path.back() != u'\\' && path.back() != u'/'))
        path += u'\\';
    path += fileName;
    DWORD e = 0;
    std::string host = CeSimHostPath(path.c_str(), &e);
    if (host.empty()) {
        SetLastError(e);
        return nullptr;
    }
    int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    Archive *a = new Archive;
    a->fd = fd;
    a->dev = st.st_dev;
    a->ino = st.st_ino;
    return a;
}

int AddPathToArchive(HANDLE archive, LPCWSTR folder, DWORD flags)
{
    Archive *a = static_cast<Archive *>(archive);
    if (!a || !folder || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    DWORD e = 0;
    std::string dir = CeSimHostPath(folder, &e);
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(e ? e : ERROR_PATH_NOT_FOUND);
        return -1;
    }
    std::string prefix = CeSimUtf8(folder);
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
    while (!prefix.empty() && prefix.front() == '/')
        prefix.erase(0, 1);
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    DIR *d = opendir(dir.c_str());
    if (!d) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    std::vector<std::string> names;
    while (struct dirent *de = readdir(d)) {
        std::string n = de->d_name;
        struct stat fs;
        if (stat((dir + "/" + n).c_str(), &fs) != 0 || !S_ISREG(fs.st_mode))
            continue;
        if (fs.st_dev == a->dev && fs.st_ino == a->ino)
            continue;
        names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    int added = 0;
    for (auto &n : names) {
        DWORD err = addFile(a, dir + "/" + n, prefix.empty() ? n : prefix + "/" + n);
        if (err) {
            SetLastError(err);
            return -1 - added;
        }
        ++added;
    }
    return added;
}

DWORD CloseArchive(HANDLE archive)
{
    Archive *a = static_cast<Archive *>(archive);
    if (!a)
        return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> cd;
    for (auto &e : a->entries) {
        le32(cd, 0x02014b50);
        le16(cd, 20);
        le16(cd, 10);
        le16(cd, e.flags);
        le16(cd, 0);
        le16(cd, e.time);
        le16(cd, e.date);
        le32(cd, e.crc);
        le32(cd, e.size);
        le32(cd, e.size);
        le16(cd, uint32_t(e.name.size()));
        le16(cd, 0);
        le16(cd, 0);
        le16(cd, 0);
        le16(cd, 0);
        le32(cd, 0);
        le32(cd, e.offset);
        cd.insert(cd.end(), e.name.begin(), e.name.end());
    }
    DWORD err = 0;
    if (a->pos + cd.size() + 22 > kMax32)
        err = ERROR_FILE_TOO_LARGE;
    std::vector<uint8_t> end;
    le32(end, 0x06054b50);
    le16(end, 0);
    le16(end, 0);
    le16(end, uint32_t(a->entries.size()));
    le16(end, uint32_t(a->entries.size()));
    le32(end, uint32_t(cd.size()));
    le32(end, uint32_t(a->pos));
    le16(end, 0);
    cd.insert(cd.end(), end.begin(), end.end());
    if (!err)
        err = writeAt(a->fd, cd.data(), cd.size(), a->pos);
    if (!err && ftruncate64(a->fd, off64_t(a->pos + cd.size())) != 0)
        err = ERROR_WRITE_FAULT;
    if (!err && fsync(a->fd) != 0)
        err = ERROR_WRITE_FAULT;
    close(a->fd);
    delete a;
    return err;
}

} // extern "C"
