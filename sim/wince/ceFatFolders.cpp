// Mounted FAT32 and exFAT partitions of the listed stores as folders "\NAME\...", served by the
// shared volume code over the partition's byte range (FAT12 and FAT16 ones read-only). A volume is mounted while a file of it is
// open (or for the one call), so every change is on the image when the call returns.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ceInternal.h"
// the FAT code's own types spell TRUE and FALSE alike
#undef TRUE
#undef FALSE
#include "simFat.h"

namespace cesim {
namespace {

// Serves file calls on paths inside FAT and exFAT partitions by turning them into UEFI file
// protocol calls. A path is split into partition and rest, volumeOf finds or mounts the volume,
// and openOn opens the rest on it; handles keep the volume alive through FatFileObj. Process-wide
// state is the map of mounted volumes, guarded by fatLock, while sharing between processes goes
// through lock files. Path calls that return int give -1 when the path is not on such a volume, 0
// on failure with the last error set, and 1 on success.
EFI_GUID kInfoGuid = EFI_FILE_INFO_ID;
const UINT64 kRw = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// The FAT code is single-threaded: every call on it holds this lock.
std::mutex &fatLock()
{
    static std::mutex m;
    return m;
}

// Given to the FAT code at mount as its clock. The C library counts years from 1900 and months
// from 0, and may report second 60 for a leap second, which is held to 59.
void localNow(EFI_TIME *t)
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    t->Year = (UINT16)(tm.tm_year + 1900);
    t->Month = (UINT8)(tm.tm_mon + 1);
    t->Day = (UINT8)tm.tm_mday;
    t->Hour = (UINT8)tm.tm_hour;
    t->Minute = (UINT8)tm.tm_min;
    t->Second = (UINT8)(tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

// The volume's writes are the store's: a cut (WINCE_STORE_CUT) reaches them too.
bool hostWrite(int fd, UINT64 offset, const void *buf, UINTN n) { return storeWrite(fd, offset, buf, n); }

// One mounted volume with the image descriptor and disk object it runs on. The mounted file system
// is given pointers into disk, so an instance must stay at one address; it is therefore created
// behind a shared_ptr before mounting.
struct Mounted {
    std::string image;
    uint64_t start = 0;
    int fd = -1;
    simfat::RangeDisk disk;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = nullptr;
    bool exfat = false;
    ~Mounted()
    {
        // Unmounting comes before the descriptor is closed, because the volume reaches the image
        // through it. A null sfs means that the mount failed and only the descriptor needs
        // closing.
        if (sfs && exfat)
            simfat::unmountExfatVolume(sfs);
        else if (sfs)
            simfat::unmountVolume(sfs);
        if (fd >= 0)
            closeStoreImage(fd);
    }
};

// Volumes of this process by image and first sector; held by their open files.
std::map<std::pair<std::string, uint64_t>, std::weak_ptr<Mounted>> &mountedVolumes()
{
    // Allocated and not freed, so the map remains usable while other static objects are destroyed
    // at exit. The weak pointers do not keep a volume mounted; an expired entry is replaced at the
    // next mount.
    static auto *m = new std::map<std::pair<std::string, uint64_t>, std::weak_ptr<Mounted>>;
    return *m;
}

// An open file on a volume. The protocol file is closed first, then the volume reference goes,
// which may unmount it, and the share lock last, so that other processes see the file as free only
// after its changes are done.
struct FatFileObj : Object {
    FatFileObj() : Object(kFatFile) {}
    ~FatFileObj() override
    {
        std::lock_guard<std::mutex> l(fatLock());
        if (file)
            file->Close(file);
        vol.reset();
        if (shareFd >= 0)
            close(shareFd);
    }
    std::shared_ptr<Mounted> vol;
    EFI_FILE_PROTOCOL *file = nullptr;
    int shareFd = -1;
};

// The sharing of a volume's file across the run folder's processes, as for the root folder's
// files: a host file lock on a lock file of its own (DIR/wince/fatshare/, by image, volume and
// name without regard to case), shared or alone. The lock file's descriptor, or -1 with
// ERROR_SHARING_VIOLATION when another open conflicts.
int takeFatShare(const Mounted &v, const std::u16string &rest, bool alone)
{
    // The lock file's name is a hash, taken one byte at a time, of image path, start sector and
    // file name. Each process must compute it identically, so a change to the order or constants
    // would stop old and new processes from seeing each other's locks.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    for (char c : v.image)
        mix(uint8_t(c));
    for (int i = 0; i < 8; ++i)
        mix(uint8_t(v.start >> (8 * i)));
    for (char16_t c : rest) {
        // Only a to z are folded to capitals and slashes become backslashes, so "dir/a.txt" and
        // "DIR\A.TXT" lock the same file.
        char16_t u = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c == u'/' ? u'\\' : c;
        mix(uint8_t(u));
        mix(uint8_t(u >> 8));
    }
    std::string dir = stateFolder() + "/fatshare";
    mkdir(dir.c_str(), 0755);
    char name[32];
    snprintf(name, sizeof name, "/%016llx", (unsigned long long)h);
    int fd = open((dir + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        setError(ERROR_ACCESS_DENIED);
        return -1;
    }
    int r;
    // LOCK_NB makes a conflict return at once. flock belongs to the open file description, so two
    // opens within one process conflict just as two processes do, and closing the descriptor
    // releases the lock.
    while ((r = flock(fd, (alone ? LOCK_EX : LOCK_SH) | LOCK_NB)) != 0 && errno == EINTR) {}
    if (r != 0) {
        close(fd);
        setError(ERROR_SHARING_VIOLATION);
        return -1;
    }
    return fd;
}

// A share lock held until it is released to a file object.
struct ShareLock {
    int fd;
    ~ShareLock()
    {
        if (fd >= 0)
            close(fd);
    }
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Takes only the status, so a missing folder and a missing file look the same here; callers that
// must tell them apart use statusError.
DWORD efiError(EFI_STATUS s)
{
    switch (s) {
    case EFI_SUCCESS: return ERROR_SUCCESS;
    case EFI_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case EFI_WRITE_PROTECTED:
    case EFI_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case EFI_VOLUME_FULL: return ERROR_DISK_FULL;
    case EFI_INVALID_PARAMETER: return ERROR_INVALID_NAME;
    case EFI_OUT_OF_RESOURCES: return ERROR_OUTOFMEMORY;
    case EFI_UNSUPPORTED:
    case EFI_VOLUME_CORRUPTED: return ERROR_UNRECOGNIZED_VOLUME;
    default: return ERROR_GEN_FAILURE;
    }
}

// Splits "\NAME\rest" into the partition name and the rest (backslashes, no leading one).
bool splitVolumePath(const char16_t *p, std::u16string *name, std::u16string *rest)
{
    if (!p)
        return false;
    // A path without a leading separator is from the root as well, as the platform has no
    // current folder; a device name ("DSK1:") is none.
    bool rooted = *p == u'\\' || *p == u'/';
    while (*p == u'\\' || *p == u'/')
        ++p;
    const char16_t *e = p;
    while (*e && *e != u'\\' && *e != u'/')
        ++e;
    // An empty name, as in "\", is no volume path. The colon test applies to unrooted paths only,
    // so "DSK1:" is refused while "Card\a" is accepted.
    if (e == p || (!rooted && std::u16string(p, e).find(u':') != std::u16string::npos))
        return false;
    name->assign(p, e);
    // For "/Card//a/b/" the name is "Card" and the rest "a\b"; doubled separators inside the rest
    // stay. An empty rest means the volume's root folder.
    rest->clear();
    for (const char16_t *q = e; *q; ++q)
        rest->push_back(*q == u'/' ? u'\\' : *q);
    while (!rest->empty() && rest->front() == u'\\')
        rest->erase(0, 1);
    while (!rest->empty() && rest->back() == u'\\')
        rest->pop_back();
    return true;
}

// The mounted volume named by the path's first part, with fatLock() held; null when the name is
// no mounted FAT or exFAT partition (the path is then the root folder's).
std::shared_ptr<Mounted> volumeOf(const std::u16string &name)
{
    std::string image;
    uint64_t start = 0, count = 0;
    if (!mountedPartitionRange(name.data(), name.size(), &image, &start, &count))
        return nullptr;
    // Keyed by image and start sector rather than by name, so each path into the same partition
    // finds the same Mounted object.
    auto key = std::make_pair(image, start);
    auto &all = mountedVolumes();
    auto it = all.find(key);
    if (it != all.end())
        if (auto v = it->second.lock())
            return v;
    auto v = std::make_shared<Mounted>();
    v->image = image;
    v->start = start;
    v->fd = openStoreImage(image);
    if (v->fd < 0)
        return nullptr;
    // Start and count are in 512-byte sectors: a partition at sector 2048 begins at byte 1048576.
    simfat::initRangeDisk(&v->disk, v->fd, start * 512, count * 512, false);
    // Set before mounting, so that writes made during the mount take the same route as later ones.
    v->disk.hostWrite = hostWrite;
    if (EFI_ERROR(simfat::mountVolume(&v->disk.dio, &v->disk.bio, localNow, &v->sfs, simfat::FatKinds::Any))) {
        // FAT is tried first, then exFAT on the same range. Clearing sfs after a failure keeps the
        // destructor from unmounting something that was never mounted; the exfat flag later picks
        // the matching unmount.
        v->sfs = nullptr;
        v->exfat = !EFI_ERROR(simfat::mountExfatVolume(&v->disk.dio, &v->disk.bio, localNow, &v->sfs));
        if (!v->exfat) {
            v->sfs = nullptr;
            return nullptr;
        }
    }
    all[key] = v;
    return v;
}

struct Resolved {
    std::shared_ptr<Mounted> vol;
    std::u16string rest;
};

// On false, r->vol is null; callers use that to tell "not on such a volume" from other failures.
bool resolveFat(const char16_t *cePath, Resolved *r)
{
    std::u16string name;
    if (!splitVolumePath(cePath, &name, &r->rest))
        return false;
    r->vol = volumeOf(name);
    return r->vol != nullptr;
}

// The caller closes *out on success. For an empty rest that is the root itself, and mode and attr
// play no part.
EFI_STATUS openOn(Mounted *v, const std::u16string &rest, UINT64 mode, UINT64 attr, EFI_FILE_PROTOCOL **out)
{
    EFI_FILE_PROTOCOL *root = nullptr;
    EFI_STATUS s = v->sfs->OpenVolume(v->sfs, &root);
    if (EFI_ERROR(s))
        return s;
    if (rest.empty()) {
        *out = root;
        return EFI_SUCCESS;
    }
    // The protocol wants a writable, zero-terminated CHAR16 string, hence the copy.
    std::vector<CHAR16> n(rest.begin(), rest.end());
    n.push_back(0);
    s = root->Open(root, out, n.data(), mode, attr);
    // The opened file does not depend on the root handle, so the root is closed whether or not the
    // open worked.
    root->Close(root);
    return s;
}

// The file's info record (grown to the name's size).
EFI_STATUS infoOf(EFI_FILE_PROTOCOL *f, std::vector<UINT8> *buf)
{
    // The first try has room for 260 UTF-16 units (520 bytes); when that is too small, the call
    // stores the needed size in n and the second try uses it.
    buf->assign(SIZE_OF_EFI_FILE_INFO + 520, 0);
    UINTN n = buf->size();
    EFI_STATUS s = f->GetInfo(f, &kInfoGuid, &n, buf->data());
    if (s == EFI_BUFFER_TOO_SMALL) {
        buf->assign(n, 0);
        s = f->GetInfo(f, &kInfoGuid, &n, buf->data());
    }
    return s;
}

// A name not found, told as the platform tells it: ERROR_PATH_NOT_FOUND when a folder on the
// way is missing (or is a file), ERROR_FILE_NOT_FOUND when only the last name is.
DWORD notFound(Mounted *v, const std::u16string &rest)
{
    size_t sep = rest.rfind(u'\\');
    if (sep == std::u16string::npos)
        return ERROR_FILE_NOT_FOUND;
    // For "a\b\c.txt" this opens "a\b": a failure, or a file in its place, means a bad path;
    // otherwise only "c.txt" is missing.
    EFI_FILE_PROTOCOL *d = nullptr;
    if (EFI_ERROR(openOn(v, rest.substr(0, sep), EFI_FILE_MODE_READ, 0, &d)))
        return ERROR_PATH_NOT_FOUND;
    std::vector<UINT8> info;
    bool folder = !EFI_ERROR(infoOf(d, &info)) &&
                  (reinterpret_cast<EFI_FILE_INFO *>(info.data())->Attribute & EFI_FILE_DIRECTORY);
    d->Close(d);
    return folder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// The error of a call on rest that ended with s.
DWORD statusError(Mounted *v, const std::u16string &rest, EFI_STATUS s)
{
    return s == EFI_NOT_FOUND ? notFound(v, rest) : efiError(s);
}

void fillFindData(const EFI_FILE_INFO *info, WIN32_FIND_DATAW *d)
{
    memset(d, 0, sizeof *d);
    bool dir = info->Attribute & EFI_FILE_DIRECTORY;
    d->dwFileAttributes = dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (info->Attribute & EFI_FILE_READ_ONLY)
        d->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    // A size of 5 GiB (0x140000000) splits into high 1 and low 0x40000000. Folders report 0.
    d->nFileSizeHigh = dir ? 0 : DWORD(info->FileSize >> 32);
    d->nFileSizeLow = dir ? 0 : DWORD(info->FileSize & 0xFFFFFFFF);
    size_t i = 0;
    // Copies at most MAX_PATH - 1 units, which leaves room for the terminator.
    for (; i + 1 < MAX_PATH && info->FileName[i]; ++i)
        d->cFileName[i] = info->FileName[i];
    d->cFileName[i] = 0;
}

std::shared_ptr<FatFileObj> fatFile(HANDLE h)
{
    auto f = findHandleOf<FatFileObj>(h, kFatFile);
    if (!f)
        setError(ERROR_INVALID_HANDLE);
    return f;
}

BOOL fail(DWORD e)
{
    setError(e);
    return FALSE;
}

} // namespace

// Has a cost beyond a name check: unless the volume is already mounted, it is mounted for this
// question and unmounted again on return.
bool isFatFolderPath(const char16_t *cePath)
{
    // The lock is declared before r and so released after it: if r holds the last reference, the
    // unmount still runs under the lock. The other path calls rely on the same order.
    std::lock_guard<std::mutex> l(fatLock());
    Resolved r;
    return resolveFat(cePath, &r);
}

HANDLE fatCreateFile(const char16_t *cePath, DWORD access, DWORD share, DWORD disp)
{
    std::lock_guard<std::mutex> l(fatLock());
    Resolved r;
    if (!resolveFat(cePath, &r) || r.rest.empty()) {
        // With a volume found, the path names its root, which is a folder and cannot be opened as
        // a file.
        setError(r.vol ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Checked before anything changes: a refused open truncates nothing.
    ShareLock lock{takeFatShare(*r.vol, r.rest, share == 0)};
    if (lock.fd < 0)
        return INVALID_HANDLE_VALUE;
    bool wr = access & GENERIC_WRITE;
    bool creates = disp == CREATE_NEW || disp == CREATE_ALWAYS || disp == OPEN_ALWAYS;
    EFI_FILE_PROTOCOL *f = nullptr;
    // Opened without the create flag first, because a protocol open with it also succeeds on an
    // existing file and would hide whether the file was there.
    EFI_STATUS s = openOn(r.vol.get(), r.rest, wr ? kRw : EFI_FILE_MODE_READ, 0, &f);
    bool existed = !EFI_ERROR(s);
    if (existed && disp == CREATE_NEW) {
        f->Close(f);
        setError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    // A new file is created with read and write mode even when the caller asked for read access
    // only, as the protocol accepts the create flag only with both.
    if (s == EFI_NOT_FOUND && creates)
        s = openOn(r.vol.get(), r.rest, kRw | EFI_FILE_MODE_CREATE, 0, &f);
    if (EFI_ERROR(s)) {
        setError(statusError(r.vol.get(), r.rest, s));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<UINT8> info;
    // Comes before the truncation, so CREATE_ALWAYS on a folder is refused with the folder
    // untouched.
    if (!EFI_ERROR(infoOf(f, &info)) &&
        (reinterpret_cast<EFI_FILE_INFO *>(info.data())->Attribute & EFI_FILE_DIRECTORY)) {
        f->Close(f);
        setError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (existed && (disp == CREATE_ALWAYS || disp == TRUNCATE_EXISTING)) {
        // Truncation writes the file's own info record back with only the size changed, so name
        // and attributes stay. Without write access it is refused before SetInfo is called.
        auto *fi = reinterpret_cast<EFI_FILE_INFO *>(info.data());
        fi->FileSize = 0;
        if (!wr || EFI_ERROR(s = f->SetInfo(f, &kInfoGuid, info.size(), fi))) {
            f->Close(f);
            setError(wr ? efiError(s) : ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    auto obj = std::make_shared<FatFileObj>();
    obj->vol = r.vol;
    obj->file = f;
    obj->shareFd = lock.release();
    HANDLE h = addHandle(obj);
    if (!h)
        return INVALID_HANDLE_VALUE;
    // A successful open still sets ERROR_ALREADY_EXISTS for these two dispositions; that is how a
    // Win32 caller learns that the file was there before.
    setError(existed && (disp == CREATE_ALWAYS || disp == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// A plain probe for choosing a handler; unlike fatFile it adds no error of its own for another
// kind of handle.
bool isFatFile(HANDLE h) { return findHandleOf<FatFileObj>(h, kFatFile) != nullptr; }

BOOL fatReadFile(HANDLE h, void *buf, DWORD n, DWORD *got)
{
    // The reference is taken before the lock and so dropped after it. If another thread closes the
    // handle meanwhile, this is the last reference, and ~FatFileObj takes fatLock itself, which
    // would deadlock if it were still held here. The other handle calls keep this order.
    auto f = fatFile(h);
    if (!f)
        return FALSE;
    if (n && !buf)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> l(fatLock());
    UINTN k = n;
    EFI_STATUS s = f->file->Read(f->file, &k, buf);
    // Reading at the end of the file succeeds with 0 bytes, so callers must look at the count and
    // not just the result.
    if (got)
        *got = EFI_ERROR(s) ? 0 : (DWORD)k;
    if (EFI_ERROR(s))
        return fail(efiError(s));
    return TRUE;
}

BOOL fatWriteFile(HANDLE h, const void *buf, DWORD n, DWORD *put)
{
    auto f = fatFile(h);
    if (!f)
        return FALSE;
    if (n && !buf)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> l(fatLock());
    UINTN k = n;
    EFI_STATUS s = f->file->Write(f->file, &k, const_cast<void *>(buf));
    // The count is passed on even after an error, unlike in fatReadFile, so the caller can see how
    // much of a failed write was done.
    if (put)
        *put = (DWORD)k;
    if (EFI_ERROR(s))
        return fail(efiError(s));
    return TRUE;
}

DWORD fatSetFilePointer(HANDLE h, LONG lo, LONG *hi, DWORD method)
{
    auto f = fatFile(h);
    if (!f)
        return INVALID_SET_FILE_POINTER;
    std::lock_guard<std::mutex> l(fatLock());
    // With hi given, the two halves form one signed 64-bit distance: hi -1 and lo -16 give -16,
    // while hi 0 and lo -16 give 4294967280. Without hi, lo alone is sign-extended.
    int64_t delta = hi ? (int64_t)(((uint64_t)(uint32_t)*hi << 32) | (uint32_t)lo) : (int64_t)lo;
    int64_t base = 0;
    if (method == FILE_CURRENT) {
        UINT64 p = 0;
        f->file->GetPosition(f->file, &p);
        base = (int64_t)p;
    } else if (method == FILE_END) {
        std::vector<UINT8> info;
        if (EFI_ERROR(infoOf(f->file, &info)))
            return setError(ERROR_GEN_FAILURE), INVALID_SET_FILE_POINTER;
        // For a size of 100 and a distance of -16 the target is 84.
        base = (int64_t) reinterpret_cast<EFI_FILE_INFO *>(info.data())->FileSize;
    } else if (method != FILE_BEGIN) {
        return setError(ERROR_INVALID_PARAMETER), INVALID_SET_FILE_POINTER;
    }
    int64_t to = base + delta;
    // Targets are kept within 32 bits, so the high half handed back is 0. A refused move leaves
    // the position as it was.
    if (to < 0 || to > 0xFFFFFFFFll)
        return setError(ERROR_INVALID_PARAMETER), INVALID_SET_FILE_POINTER;
    EFI_STATUS s = f->file->SetPosition(f->file, (UINT64)to);
    if (EFI_ERROR(s))
        return setError(efiError(s)), INVALID_SET_FILE_POINTER;
    if (hi)
        *hi = 0;
    // Position 0xFFFFFFFF equals the failure value, so the cleared last error is what marks this
    // as success.
    setError(ERROR_SUCCESS);
    return (DWORD)to;
}

DWORD fatGetFileSize(HANDLE h, DWORD *hi)
{
    auto f = fatFile(h);
    if (!f)
        return 0xFFFFFFFF;
    std::lock_guard<std::mutex> l(fatLock());
    std::vector<UINT8> info;
    if (EFI_ERROR(infoOf(f->file, &info)))
        return setError(ERROR_GEN_FAILURE), 0xFFFFFFFF;
    if (hi)
        *hi = 0;
    // The error is cleared here too, because a size of 0xFFFFFFFF looks like the failure value.
    setError(ERROR_SUCCESS);
    return (DWORD) reinterpret_cast<EFI_FILE_INFO *>(info.data())->FileSize;
}

BOOL fatFlush(HANDLE h)
{
    auto f = fatFile(h);
    if (!f)
        return FALSE;
    std::lock_guard<std::mutex> l(fatLock());
    EFI_STATUS s = f->file->Flush(f->file);
    return EFI_ERROR(s) ? fail(efiError(s)) : TRUE;
}

int fatListFolder(const char16_t *folder, const char16_t *pattern, bool (*match)(const char16_t *, const char16_t *),
                  std::vector<WIN32_FIND_DATAW> *out)
{
    std::lock_guard<std::mutex> l(fatLock());
    Resolved r;
    // No error is set for -1, since the path belongs to some other handler; a listing without
    // matches still returns 1.
    if (!resolveFat(folder, &r))
        return -1;
    EFI_FILE_PROTOCOL *d = nullptr;
    EFI_STATUS s = openOn(r.vol.get(), r.rest, EFI_FILE_MODE_READ, 0, &d);
    if (EFI_ERROR(s)) {
        setError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::vector<UINT8> buf(SIZE_OF_EFI_FILE_INFO + 1024);
    // a directory holds at most 65536 entries: the walk is bounded by it
    for (int i = 0; i < 65536; ++i) {
        // Reset on each pass, because Read replaces n with the size of the record it returned. A
        // buffer grown for a long name stays grown for the later entries.
        UINTN n = buf.size();
        s = d->Read(d, &n, buf.data());
        if (s == EFI_BUFFER_TOO_SMALL && n <= 65536) {
            buf.resize(n);
            s = d->Read(d, &n, buf.data());
        }
        if (EFI_ERROR(s) || n == 0)
            break;
        auto *info = reinterpret_cast<EFI_FILE_INFO *>(buf.data());
        std::u16string name(reinterpret_cast<const char16_t *>(info->FileName));
        // Names that would not fit cFileName are left out rather than cut short. match runs with
        // fatLock held, so it must not call back into these functions.
        if (name == u"." || name == u".." || name.size() >= MAX_PATH || !match(pattern, name.c_str()))
            continue;
        WIN32_FIND_DATAW w;
        fillFindData(info, &w);
        out->push_back(w);
    }
    d->Close(d);
    if (EFI_ERROR(s)) {
        setError(efiError(s));
        return 0;
    }
    return 1;
}

DWORD fatAttributes(const char16_t *cePath, bool *served)
{
    std::lock_guard<std::mutex> l(fatLock());
    Resolved r;
    *served = resolveFat(cePath, &r);
    // The last error is left alone here: *served tells the caller that the result is not an answer
    // about the path.
    if (!*served)
        return INVALID_FILE_ATTRIBUTES;
    EFI_FILE_PROTOCOL *f = nullptr;
    EFI_STATUS s = openOn(r.vol.get(), r.rest, EFI_FILE_MODE_READ, 0, &f);
    if (EFI_ERROR(s))
        return setError(statusError(r.vol.get(), r.rest, s)), INVALID_FILE_ATTRIBUTES;
    std::vector<UINT8> info;
    s = infoOf(f, &info);
    f->Close(f);
    if (EFI_ERROR(s))
        return setError(efiError(s)), INVALID_FILE_ATTRIBUTES;
    WIN32_FIND_DATAW w;
    fillFindData(reinterpret_cast<EFI_FILE_INFO *>(info.data()), &w);
    setError(ERROR_SUCCESS);
    return w.dwFileAttributes;
}

int fatCreateDirectory(const char16_t *cePath)
{
    std::lock_guard<std::mutex> l(fatLock());
    Resolved r;
    if (!resolveFat(cePath, &r))
        return -1;
    EFI_FILE_PROTOCOL *f = nullptr;
    // The protocol's create flag would simply open an existing folder, so existence is tested
    // first. The volume's root counts as existing.
    if (r.rest.empty() || !EFI_ERROR(openOn(r.vol.get(), r.rest, EFI_FILE_MODE_READ, 0, &f))) {
        if (f)
            f->Close(f);
        setError(ERROR_ALREADY_EXISTS);
        return 0;
    }
    EFI_STATUS s = openOn(r.vol.get(), r.rest, kRw | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY, &f);
    if (EFI_ERROR(s)) {
        // When creating, a name not found can only be a missing folder on the way, so the
        // last-name case of statusError does not apply.
        setError(s == EFI_NOT_FOUND ? ERROR_PATH_NOT_FOUND : efiError(s));
        return 0;
    }
    f->Close(f);
    return 1;
}

int fatMoveFile(const char16_t *from, const char16_t *to)
{
    std::lock_guard<std::mutex> l(fatLock());
    Resolved a, b;
    // Both ends are resolved under one lock while a keeps its volume mounted, so two paths on the
    // same partition yield the same pointer and the comparison below works.
    bool fa = resolveFat(from, &a), fb = resolveFat(to, &b);
    if (!fa && !fb)
        return -1;
    if (fa != fb || a.vol != b.vol || a.rest.empty() || b.rest.empty()) {
        setError(ERROR_NOT_SUPPORTED); // across volumes or folders: not a rename
        return 0;
    }
    EFI_FILE_PROTOCOL *t = nullptr;
    if (!EFI_ERROR(openOn(b.vol.get(), b.rest, EFI_FILE_MODE_READ, 0, &t))) {
        t->Close(t);
        setError(ERROR_ALREADY_EXISTS);
        return 0;
    }
    EFI_FILE_PROTOCOL *f = nullptr;
    EFI_STATUS s = openOn(a.vol.get(), a.rest, kRw, 0, &f);
    std::vector<UINT8> info;
    if (!EFI_ERROR(s))
        s = infoOf(f, &info);
    if (!EFI_ERROR(s)) {
        // In the protocol a file is renamed through SetInfo with a new FileName; the leading
        // backslash makes it a path from the volume's root, so the file can also change folder.
        std::u16string target = u"\\" + b.rest;
        // Sized for the target and its zero: "a\b.txt" becomes 8 units with the backslash, so 18
        // bytes follow the fixed part. The pointer is taken after the resize, which may move the
        // buffer; the other fields keep the file's own values.
        info.resize(SIZE_OF_EFI_FILE_INFO + (target.size() + 1) * 2);
        auto *fi = reinterpret_cast<EFI_FILE_INFO *>(info.data());
        fi->Size = info.size();
        memcpy(fi->FileName, target.c_str(), (target.size() + 1) * 2);
        s = f->SetInfo(f, &kInfoGuid, info.size(), fi);
    }
    bool opened = f != nullptr; // then a name not found is the target's
    if (f)
        f->Close(f);
    if (EFI_ERROR(s)) {
        setError(statusError(a.vol.get(), opened ? b.rest : a.rest, s));
        return 0;
    }
    setError(ERROR_SUCCESS);
    return 1;
}

int fatDeleteFile(const char16_t *cePath)
{
    std::lock_guard<std::mutex> l(fatLock());
    Resolved r;
    if (!resolveFat(cePath, &r))
        return -1;
    // An open file stays: the check holds the file alone while it deletes.
    int shareFd = r.rest.empty() ? -1 : takeFatShare(*r.vol, r.rest, true);
    // takeFatShare has already set the error, a sharing violation when the file is open elsewhere.
    if (!r.rest.empty() && shareFd < 0)
        return 0;
    EFI_FILE_PROTOCOL *f = nullptr;
    EFI_STATUS s = r.rest.empty() ? EFI_ACCESS_DENIED : openOn(r.vol.get(), r.rest, kRw, 0, &f);
    std::vector<UINT8> info;
    if (!EFI_ERROR(s) && (EFI_ERROR(infoOf(f, &info)) ||
                          (reinterpret_cast<EFI_FILE_INFO *>(info.data())->Attribute & EFI_FILE_DIRECTORY))) {
        f->Close(f);
        s = EFI_ACCESS_DENIED; // folders go through RemoveDirectoryW
    }
    if (!EFI_ERROR(s))
        s = f->Delete(f); // closes the file in any case
    // This status is a warning, so EFI_ERROR is false for it; without the conversion a file that
    // was not deleted would be reported as deleted.
    if (s == EFI_WARN_DELETE_FAILURE)
        s = EFI_ACCESS_DENIED;
    // Given back only after the deletion, so no other process can open the file through
    // takeFatShare in between.
    if (shareFd >= 0)
        close(shareFd);
    if (EFI_ERROR(s)) {
        setError(statusError(r.vol.get(), r.rest, s));
        return 0;
    }
    setError(ERROR_SUCCESS);
    return 1;
}

int fatRemoveDirectory(const char16_t *cePath)
{
    std::lock_guard<std::mutex> l(fatLock());
    Resolved r;
    if (!resolveFat(cePath, &r))
        return -1;
    EFI_FILE_PROTOCOL *d = nullptr;
    // The root cannot be removed: its error status skips the checks and the walk below and ends as
    // ERROR_ACCESS_DENIED.
    EFI_STATUS s = r.rest.empty() ? EFI_ACCESS_DENIED : openOn(r.vol.get(), r.rest, kRw, 0, &d);
    std::vector<UINT8> buf(SIZE_OF_EFI_FILE_INFO + 1024);
    if (!EFI_ERROR(s) && (EFI_ERROR(infoOf(d, &buf)) ||
                          !(reinterpret_cast<EFI_FILE_INFO *>(buf.data())->Attribute & EFI_FILE_DIRECTORY))) {
        d->Close(d);
        setError(ERROR_DIRECTORY);
        return 0;
    }
    // Empty when it holds nothing but "." and "..": the walk is bounded by a folder's 65536 entries.
    bool empty = true;
    for (int i = 0; !EFI_ERROR(s) && empty && i < 65536; ++i) {
        // infoOf may have left the buffer at another size, and a long name may have changed it, so
        // each pass starts from the same room.
        buf.resize(SIZE_OF_EFI_FILE_INFO + 1024);
        UINTN n = buf.size();
        EFI_STATUS rs = d->Read(d, &n, buf.data());
        if (rs == EFI_BUFFER_TOO_SMALL && n <= 65536) {
            buf.resize(n);
            rs = d->Read(d, &n, buf.data());
        }
        if (EFI_ERROR(rs) || n == 0)
            break;
        std::u16string name(
            reinterpret_cast<const char16_t *>(reinterpret_cast<EFI_FILE_INFO *>(buf.data())->FileName));
        // The first real entry turns this false and ends the walk.
        empty = name == u"." || name == u"..";
    }
    if (!EFI_ERROR(s) && !empty) {
        d->Close(d);
        setError(ERROR_DIR_NOT_EMPTY);
        return 0;
    }
    if (!EFI_ERROR(s))
        s = d->Delete(d); // closes the folder in any case
    if (s == EFI_WARN_DELETE_FAILURE)
        s = EFI_ACCESS_DENIED;
    if (EFI_ERROR(s)) {
        setError(s == EFI_NOT_FOUND ? ERROR_PATH_NOT_FOUND : efiError(s));
        return 0;
    }
    setError(ERROR_SUCCESS);
    return 1;
}

// The file's size becomes its current position: with 1000 bytes and the position at 200 it is cut
// to 200, and a position past the end extends it.
BOOL fatSetEndOfFile(HANDLE h)
{
    auto f = fatFile(h);
    if (!f)
        return FALSE;
    std::lock_guard<std::mutex> l(fatLock());
    UINT64 at = 0;
    std::vector<UINT8> info;
    EFI_STATUS s = f->file->GetPosition(f->file, &at);
    if (!EFI_ERROR(s))
        s = infoOf(f->file, &info);
    if (!EFI_ERROR(s)) {
        auto *fi = reinterpret_cast<EFI_FILE_INFO *>(info.data());
        fi->FileSize = at;
        s = f->file->SetInfo(f->file, &kInfoGuid, info.size(), fi);
    }
    return EFI_ERROR(s) ? fail(efiError(s)) : TRUE;
}

namespace {

// A directory entry's local stamp as a UTC file time (100 ns units since 1601); a stamp that
// holds no date reads as 1980-01-01 00:00 local time.
FILETIME entryTime(const EFI_TIME &t)
{
    struct tm tm = {};
    // Anything outside these ranges, such as an all-zero stamp, takes the fallback date as a whole
    // rather than being mixed with its valid parts.
    bool dated = t.Year >= 1980 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Day <= 31;
    tm.tm_year = (dated ? t.Year : 1980) - 1900;
    tm.tm_mon = (dated ? t.Month : 1) - 1;
    tm.tm_mday = dated ? t.Day : 1;
    tm.tm_hour = dated ? t.Hour : 0;
    tm.tm_min = dated ? t.Minute : 0;
    tm.tm_sec = dated ? t.Second : 0;
    // -1 lets mktime work out whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    time_t secs = mktime(&tm);
    // 11644473600 is the number of seconds from 1601 to 1970. In a UTC zone the fallback date is
    // 315532800 s, which gives 11960006400 s or 119600064000000000 units. A negative result,
    // including mktime's -1 for failure, counts as 1970.
    uint64_t units = (uint64_t(secs < 0 ? 0 : secs) + 11644473600ull) * 10000000ull;
    FILETIME f;
    f.dwLowDateTime = DWORD(units);
    f.dwHighDateTime = DWORD(units >> 32);
    return f;
}

} // namespace

BOOL fatGetFileTime(HANDLE h, FILETIME *created, FILETIME *accessed, FILETIME *written)
{
    auto f = fatFile(h);
    if (!f)
        return FALSE;
    std::lock_guard<std::mutex> l(fatLock());
    std::vector<UINT8> info;
    EFI_STATUS s = infoOf(f->file, &info);
    if (EFI_ERROR(s))
        return fail(efiError(s));
    auto *fi = reinterpret_cast<EFI_FILE_INFO *>(info.data());
    // Each of the three outputs is optional; a null pointer just skips that time.
    if (created)
        *created = entryTime(fi->CreateTime);
    if (accessed)
        *accessed = entryTime(fi->LastAccessTime);
    if (written)
        *written = entryTime(fi->ModificationTime);
    return TRUE;
}

} // namespace cesim
