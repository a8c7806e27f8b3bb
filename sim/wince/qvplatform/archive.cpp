// Archives: a ZIP writer that stores files without compression, reading and writing through
// the CE file calls (host folders and FAT stores alike).
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QvPlatformOS.h"
#include "cedebug.h"
#include "ceSim.h"

namespace {

// Builds a ZIP through a heap-allocated Archive whose address serves as the handle. CreateArchive
// makes it, AddPathToArchive lists a folder and passes its files to addFile one by one, and
// CloseArchive writes the directory from the remembered entries and frees it. Archive::pos is the
// shared state: it marks the end of the last complete entry, so every write takes an explicit
// offset and a failed entry leaves it unmoved. The archive has no lock of its own, so callers must
// not use one handle from two threads at once.
constexpr uint64_t kMax32 = 0xFFFFFFFFULL;
// The end record holds the entry count in 16 bits, so 65535 is the most it can state.
constexpr size_t kMaxEntries = 65535;

struct Entry {
    std::string name;
    // The data is stored as is, so one size serves as both the compressed and the uncompressed
    // size. The offset is where the entry's local header starts.
    uint32_t crc, size, offset;
    uint16_t time, date, flags;
};

struct Archive {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::u16string path; // its own name, left out of the folders it archives
    uint64_t pos = 0;
    std::vector<Entry> entries;
};

// Bytes are pushed one at a time, low byte first, so the output does not depend on the host's byte
// order or on struct padding.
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

// Keeps a full disk apart from other write failures, which all become one code.
DWORD writeError()
{
    DWORD e = GetLastError();
    return e == ERROR_DISK_FULL ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}

bool seek(HANDLE f, uint64_t at)
{
    LONG high = LONG(at >> 32);
    // 0xFFFFFFFF can be a valid low half of a position, so only the last error tells it from a
    // failure. Clearing it first keeps an older error from being taken for one.
    SetLastError(0);
    DWORD low = SetFilePointer(f, LONG(uint32_t(at)), &high, FILE_BEGIN);
    return !(low == 0xFFFFFFFFu && GetLastError() != 0);
}

// Writes through the CE file calls, so an archive lands in any folder they serve.
DWORD writeAt(HANDLE f, const void *p, size_t n, uint64_t at)
{
    if (!seek(f, at))
        return ERROR_WRITE_FAULT;
    const char *c = static_cast<const char *>(p);
    while (n) {
        DWORD chunk = DWORD(std::min<size_t>(n, 1u << 20)), w = 0;
        // A write may take fewer bytes than asked, and the loop goes on from there. A successful
        // write of 0 bytes counts as an error, or the loop would never end.
        if (!WriteFile(f, c, chunk, &w, nullptr) || w == 0)
            return writeError();
        c += w;
        n -= w;
    }
    return 0;
}

DWORD truncateAt(HANDLE f, uint64_t at) { return seek(f, at) && SetEndOfFile(f) ? 0 : ERROR_WRITE_FAULT; }

// Packs a FILETIME (100 ns units since 1601) as local time into the two 16-bit DOS fields. Seconds
// are halved, so odd ones round down: 2024-03-05 14:30:10 gives time 0x73C5 and date 0x5865. Years
// before 1980 do not fit and become 1980-01-01 00:00.
void dosTime(const FILETIME &ft, uint16_t *time, uint16_t *date)
{
    uint64_t t100 = uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    const uint64_t unixEpoch = 116444736000000000ULL;
    time_t t = t100 > unixEpoch ? time_t((t100 - unixEpoch) / 10000000ULL) : 0;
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

// Compares without regard to ASCII case and treats both slashes as equal. Other letters must match
// exactly.
bool samePath(const std::u16string &a, const std::u16string &b)
{
    auto fold = [](char16_t c) -> char16_t {
        if (c == u'/')
            return u'\\';
        return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// Adds one file; on failure the archive is cut back to where the entry began.
DWORD addFile(Archive *a, const std::u16string &path, const std::string &name)
{
    if (a->entries.size() >= kMaxEntries || name.size() > 0xFFFF)
        return ERROR_FILE_TOO_LARGE;
    HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    DWORD high = 0;
    DWORD low = GetFileSize(in, &high);
    FILETIME written{};
    // A nonzero high half means 4 GiB or more, which the 32-bit size fields cannot hold.
    if ((low == 0xFFFFFFFFu && GetLastError() != 0) || high != 0) {
        CloseHandle(in);
        return ERROR_FILE_TOO_LARGE;
    }
    GetFileTime(in, nullptr, nullptr, &written);
    Entry e{};
    e.name = name;
    e.offset = uint32_t(a->pos);
    dosTime(written, &e.time, &e.date);
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x80; });
    // Bit 11 tells readers that the name is UTF-8. Plain ASCII names do without it.
    e.flags = ascii ? 0 : 0x0800;
    // The fixed part of the local header is 30 bytes. The check comes before the first write, so a
    // refusal here leaves the archive file untouched.
    if (a->pos + 30 + name.size() > kMax32) {
        CloseHandle(in);
        return ERROR_FILE_TOO_LARGE;
    }
    std::vector<uint8_t> h;
    le32(h, 0x04034b50);
    le16(h, 10);
    le16(h, e.flags);
    le16(h, 0);
    le16(h, e.time);
    le16(h, e.date);
    // The checksum and both sizes are zero for now, since they are known only after the data has
    // been read. The patch below fills them in.
    le32(h, 0);
    le32(h, 0);
    le32(h, 0);
    le16(h, uint32_t(name.size()));
    le16(h, 0);
    h.insert(h.end(), name.begin(), name.end());
    DWORD err = writeAt(a->file, h.data(), h.size(), a->pos);
    uint64_t at = a->pos + h.size();
    uLong crc = crc32(0, nullptr, 0);
    uint64_t size = 0;
    std::vector<char> buf(1 << 16);
    while (!err) {
        DWORD r = 0;
        if (!ReadFile(in, buf.data(), DWORD(buf.size()), &r, nullptr)) {
            err = ERROR_READ_FAULT;
            break;
        }
        if (r == 0)
            break;
        // The file is measured again while it is copied, because it may have grown since
        // GetFileSize. The second test keeps the archive's own offsets within 32 bits.
        if (size + r > kMax32 || at + r > kMax32) {
            err = ERROR_FILE_TOO_LARGE;
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef *>(buf.data()), uInt(r));
        err = writeAt(a->file, buf.data(), r, at);
        at += r;
        size += r;
    }
    CloseHandle(in);
    if (!err) {
        e.crc = uint32_t(crc);
        e.size = uint32_t(size);
        std::vector<uint8_t> patch;
        le32(patch, e.crc);
        le32(patch, e.size);
        le32(patch, e.size);
        // Offset 14 is the checksum field: signature 4, version 2, flags 2, method 2, time 2 and
        // date 2 bytes come before it. The two sizes follow it directly.
        err = writeAt(a->file, patch.data(), patch.size(), a->pos + 14);
    }
    if (err) {
        truncateAt(a->file, a->pos);
        return err;
    }
    // Position and entry list change only here, after everything succeeded, so the directory never
    // names a partial entry.
    a->pos = at;
    a->entries.push_back(e);
    return 0;
}

std::u16string joined(LPCWSTR folder, const std::u16string &name)
{
    std::u16string path(folder);
    if (path.empty() || (path.back() != u'\\' && path.back() != u'/'))
        path += u'\\';
    return path + name;
}

} // namespace

extern "C" {

HANDLE CreateArchive(LPCWSTR folder, LPCWSTR fileName)
{
    if (!folder || !fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string path = joined(folder, fileName);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // Makes sure the caller finds a nonzero error beside the null handle.
        SetLastError(e ? e : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    Archive *a = new Archive;
    a->file = f;
    a->path = path;
    return a;
}

int AddPathToArchive(HANDLE archive, LPCWSTR folder, DWORD flags)
{
    Archive *a = static_cast<Archive *>(archive);
    if (!a || !folder || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    DWORD attributes = GetFileAttributesW(folder);
    if (attributes == 0xFFFFFFFFu || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    std::string prefix = CeSimUtf8(folder);
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
    while (!prefix.empty() && prefix.front() == '/')
        prefix.erase(0, 1);
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(joined(folder, u"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::u16string n(found.cFileName);
            // Inside do-while, continue jumps to the FindNextFileW condition, so skipped items
            // still advance the search.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            if (samePath(joined(folder, n), a->path))
                continue;
            names.push_back(n);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // Sorting makes the entry order independent of the order in which the file system lists the
    // folder.
    std::sort(names.begin(), names.end());
    int added = 0;
    for (auto &n : names) {
        std::string utf8 = CeSimUtf8(n);
        DWORD err = addFile(a, joined(folder, n), prefix.empty() ? utf8 : prefix + "/" + utf8);
        if (err) {
            SetLastError(err);
            // The result also carries the number of files already added: a failure after 3 files
            // returns -4, and a failure on the first returns -1.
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
    // Each directory record is 46 fixed bytes plus the name, and repeats the values of the local
    // header. Field order and widths must stay exactly as they are.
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
    // 22 is the length of the end record. Directory and end record must also finish within 32-bit
    // offsets.
    if (a->pos + cd.size() + 22 > kMax32)
        err = ERROR_FILE_TOO_LARGE;
    std::vector<uint8_t> end;
    le32(end, 0x06054b50);
    le16(end, 0);
    le16(end, 0);
    le16(end, uint32_t(a->entries.size()));
    le16(end, uint32_t(a->entries.size()));
    le32(end, uint32_t(cd.size()));
    // The directory starts right after the last complete entry, which is where pos stands.
    le32(end, uint32_t(a->pos));
    le16(end, 0);
    cd.insert(cd.end(), end.begin(), end.end());
    if (!err)
        err = writeAt(a->file, cd.data(), cd.size(), a->pos);
    // Cuts off any bytes past the end record, which readers look for at the end of the file.
    if (!err)
        err = truncateAt(a->file, a->pos + cd.size());
    if (!err && !FlushFileBuffers(a->file))
        err = ERROR_WRITE_FAULT;
    // The handle is closed and the archive freed whatever happened before, and the first error is
    // the one reported.
    if (!CloseHandle(a->file) && !err)
        err = ERROR_WRITE_FAULT;
    delete a;
    return err;
}

} // extern "C"
