// The storage manager: stores as disk images, their MBR/EBR tables, partitions, sector requests.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "ceInternal.h"
#include "ceStreamDrivers.h"
#include "storemgr.h"

namespace cesim {
namespace {

// Handle kinds of the storage objects (apart from the layer's own kinds).
enum StorageKind { kStore = 100, kPartition, kStoreFind, kPartFind };

// Sector size of the images and unit of the on-disk positions and counts; byte offsets are formed
// only at the I/O calls.
constexpr uint32_t kSector = 512;
// In sectors, so 1 MiB. New partitions start on this boundary, and a logical partition's data lie
// this far after its record.
constexpr uint64_t kAlign = 2048;
// Bounds the walk along the chain of logical partitions, together with the set of records already
// seen.
constexpr int kMaxRecords = 128;

// One line of stores.list. The text is read anew for each lookup, so an edit takes effect without
// a restart; an open StoreObj keeps its own copy.
struct StoreEntry {
    std::u16string device, storeName;
    std::string image, model, serial;
    DWORD type = 0, attributes = 0;
};

// Positions are absolute sectors, whatever base the on-disk entry uses. Either slot is 0 or more
// (primary) or it is -1 and record names the sector that holds the entry (logical); changeEntry()
// and DeletePartition pick the sector to rewrite by this.
struct Part {
    uint64_t start = 0, count = 0;
    uint8_t type = 0, boot = 0;
    int slot = -1; // MBR entry of a primary partition
    uint64_t record = 0; // the EBR of a logical partition
    std::u16string name;
    bool mounted = true;
};

struct Extended {
    bool present = false;
    int slot = -1;
    uint64_t start = 0, count = 0;
    std::vector<uint64_t> records; // EBR sectors in chain order (of the listed logicals)
};

// A snapshot of what the image said at one moment. With valid false there are no partitions, and
// create() refuses until FormatStore has written a table.
struct Table {
    uint64_t sectors = 0;
    bool valid = false; // the MBR carries its signature
    std::vector<Part> parts;
    Extended ext;
};

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Relies on the state folder being the run folder plus /wince, as startLocked() builds it.
std::string runFolder()
{
    std::string s = stateFolder();
    return s.substr(0, s.size() - strlen("/wince"));
}

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero: 0x10 gives 16, 010 gives
// 8. Text that is no number gives 0.
DWORD number(const std::string &s) { return DWORD(strtoul(s.c_str(), nullptr, 0)); }

std::vector<StoreEntry> listedStores()
{
    ensureStarted();
    std::vector<StoreEntry> out;
    std::ifstream in(statePath("stores.list"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string item;
        while (std::getline(ss, item, '\t'))
            f.push_back(item);
        // Tab-separated fields: device, image, name, type, attributes, model, serial. The first
        // two are required; a missing name falls back to the device.
        if (f.size() < 2 || f[0].empty() || f[1].empty())
            continue;
        StoreEntry e;
        e.device = utf16(f[0].data(), f[0].size());
        // A relative image path is taken from the run folder, not from the current directory.
        e.image = f[1][0] == '/' ? f[1] : runFolder() + "/" + f[1];
        std::string name = f.size() > 2 ? f[2] : f[0];
        e.storeName = utf16(name.data(), name.size());
        e.type = f.size() > 3 ? number(f[3]) : 0;
        e.attributes = f.size() > 4 ? number(f[4]) : 0;
        e.model = f.size() > 5 ? f[5].substr(0, 40) : "";
        e.serial = f.size() > 6 ? f[6].substr(0, 40) : "";
        // Leaves room for the terminator in the 8 and 32 character fields that fillStoreInfo()
        // copies to. A longer name drops the line instead of being cut.
        if (e.device.size() < 8 && e.storeName.size() < 32)
            out.push_back(e);
    }
    return out;
}

// Ignores case and takes the first match in list order.
bool findStore(const char16_t *device, StoreEntry *out)
{
    if (!device)
        return false;
    size_t n = 0;
    while (device[n])
        ++n;
    for (auto &e : listedStores())
        if (equalFold(e.device.data(), e.device.size(), device, n)) {
            *out = e;
            return true;
        }
    return false;
}

// ---- sector I/O on an image ----

std::atomic<long> g_writes{0};

// Fills the whole buffer or fails; reaching the end of the image early is a failure, so callers
// need no partial count.
bool readAt(int fd, uint64_t sector, void *buf, size_t bytes)
{
    size_t done = 0;
    while (done < bytes) {
        ssize_t r = pread64(fd, static_cast<char *>(buf) + done, bytes - done, off64_t(sector * kSector + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// Goes through storeWrite() so that table updates are counted and reported like data writes.
bool writeAt(int fd, uint64_t sector, const void *buf, size_t bytes)
{
    return storeWrite(fd, sector * kSector, buf, bytes);
}

// ---- the sidecar of names ----

struct NameLine {
    // The start sector ties a line to its partition, since the MBR has no place for these names.
    uint64_t start;
    std::u16string name;
    bool mounted;
};

std::vector<NameLine> readNames(const std::string &image)
{
    std::vector<NameLine> out;
    std::ifstream in(image + ".parts");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string item;
        while (std::getline(ss, item, '\t'))
            f.push_back(item);
        // 93 bytes are enough for 31 UTF-16 units, as a unit takes at most 3 bytes in UTF-8. Lines
        // that do not fit the form are skipped.
        if (f.size() < 3 || f[1].empty() || f[1].size() > 31 * 3)
            continue;
        out.push_back({strtoull(f[0].c_str(), nullptr, 10), utf16(f[1].data(), f[1].size()), f[2] == "1"});
    }
    return out;
}

// Replaces the whole sidecar through a synced temporary file and a rename, so a reader sees the
// old names or the new. `extra` is a partition about to be created, written here before the table
// holds it.
bool writeNames(const std::string &image, const Table &t, const Part *extra)
{
    std::string text;
    auto add = [&](const Part &p) {
        text +=
            std::to_string(p.start) + "\t" + utf8(p.name.data(), p.name.size()) + "\t" + (p.mounted ? "1" : "0") + "\n";
    };
    for (auto &p : t.parts)
        add(p);
    if (extra)
        add(*extra);
    std::string tmp = image + ".parts.tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    close(fd);
    return ok && rename(tmp.c_str(), (image + ".parts").c_str()) == 0;
}

// ---- the table ----

bool usable(const uint8_t *e, uint64_t base, uint64_t sectors)
{
    // Sums are made in 64 bits, so a 32-bit start and count cannot wrap past the bound. The start
    // is relative to base: entry start 2048 in a record at 4096 is sector 6144.
    uint64_t start = base + le32(e + 8), count = le32(e + 12);
    return e[4] != 0 && count != 0 && start != 0 && start + count <= sectors;
}

// Builds the table from the image and then lays the sidecar's names over it. Primaries come in
// slot order, with the logical ones at the place of the extended entry. Problems do not raise an
// error: a bad signature gives valid false, and a bad record ends the chain with the partitions
// found so far.
Table readTable(int fd, const std::string &image)
{
    Table t;
    struct stat64 st;
    if (fstat64(fd, &st) != 0)
        return t;
    t.sectors = uint64_t(st.st_size) / kSector;
    uint8_t mbr[kSector];
    if (t.sectors == 0 || !readAt(fd, 0, mbr, kSector) || mbr[510] != 0x55 || mbr[511] != 0xAA)
        return t;
    t.valid = true;
    for (int i = 0; i < 4; ++i) {
        const uint8_t *e = mbr + 446 + 16 * i;
        if (!usable(e, 0, t.sectors))
            continue;
        if (e[4] == 0x05 || e[4] == 0x0F) {
            // One extended partition is followed; a second one is passed over.
            if (t.ext.present)
                continue;
            t.ext.present = true;
            t.ext.slot = i;
            t.ext.start = le32(e + 8);
            t.ext.count = le32(e + 12);
            std::set<uint64_t> seen;
            uint64_t rec = t.ext.start;
            // Three bounds end a damaged chain: the record count, the image size, and the set of
            // seen records, which catches a link back to an earlier one.
            for (int n = 0; n < kMaxRecords && rec < t.sectors && seen.insert(rec).second; ++n) {
                uint8_t ebr[kSector];
                if (!readAt(fd, rec, ebr, kSector) || ebr[510] != 0x55 || ebr[511] != 0xAA)
                    break;
                const uint8_t *first = ebr + 446, *link = ebr + 462;
                // The data entry counts from its own record, while the link counts from the start
                // of the extended partition. With that start at 4096, a link value of 10240 leads
                // to record 14336.
                if (usable(first, rec, t.sectors)) {
                    Part p;
                    p.start = rec + le32(first + 8);
                    p.count = le32(first + 12);
                    p.type = first[4];
                    p.boot = first[0];
                    p.record = rec;
                    t.parts.push_back(p);
                    t.ext.records.push_back(rec);
                } else if (rec == t.ext.start) {
                    t.ext.records.push_back(rec); // an empty first record stays the chain's head
                }
                if (link[4] != 0x05 && link[4] != 0x0F)
                    break;
                // A zero link would lead back to the head.
                if (le32(link + 12) == 0 || le32(link + 8) == 0)
                    break;
                rec = t.ext.start + le32(link + 8);
            }
            continue;
        }
        Part p;
        p.start = le32(e + 8);
        p.count = le32(e + 12);
        p.type = e[4];
        p.boot = e[0];
        p.slot = i;
        t.parts.push_back(p);
    }
    // Names and mount state.
    auto names = readNames(image);
    // Folded names already given out. They keep names unique without regard to case, which
    // byName() needs to mean one partition.
    std::set<std::u16string> used;
    auto key = [](const std::u16string &s) {
        std::u16string k;
        for (char16_t c : s)
            k += fold(c);
        return k;
    };
    // A sidecar line whose start matches no partition has no effect, so create() may write the
    // name ahead of the table entry.
    for (auto &p : t.parts)
        for (auto &n : names)
            if (n.start == p.start && !used.count(key(n.name))) {
                p.name = n.name;
                p.mounted = n.mounted;
                used.insert(key(n.name));
                break;
            }
    for (size_t i = 0; i < t.parts.size(); ++i) {
        Part &p = t.parts[i];
        // The number starts at the partition's index and rises until free: index 2 tries Part02,
        // then Part03 if that is taken. The mount state keeps its default, mounted.
        for (size_t k = i; p.name.empty(); ++k) {
            char b[16];
            snprintf(b, sizeof b, "Part%02u", unsigned(k));
            std::u16string n = utf16(b, strlen(b));
            if (used.insert(key(n)).second)
                p.name = n;
        }
    }
    return t;
}

// Recognises the file system by the marks in the partition's first sector. create() blanks that
// sector, so a new partition shows an empty name until it is formatted.
const char16_t *fsName(int fd, const Part &p)
{
    uint8_t b[kSector];
    if (!readAt(fd, p.start, b, kSector) || b[510] != 0x55 || b[511] != 0xAA)
        return u"";
    if (!memcmp(b + 3, "EXFAT   ", 8))
        return u"EXFAT";
    if (!memcmp(b + 54, "FAT", 3) || !memcmp(b + 82, "FAT32", 5))
        return u"FATFS";
    return u"";
}

// Cuts to cap - 1 units and always adds the terminator; cap must be at least 1.
void copyName(WCHAR *dst, size_t cap, const std::u16string &s)
{
    size_t n = std::min(cap - 1, s.size());
    memcpy(dst, s.data(), n * sizeof(WCHAR));
    dst[n] = 0;
}

void fillPartInfo(int fd, const Part &p, PARTINFO *info)
{
    memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    copyName(info->szPartitionName, 32, p.name);
    std::u16string fs = fsName(fd, p);
    copyName(info->szFileSys, 32, fs);
    // The volume name is the partition name after a backslash, such as \\Part00, and stays empty
    // while dismounted.
    if (p.mounted)
        copyName(info->szVolumeName, 64, u"\\" + p.name);
    info->snNumSectors = SECTORNUM(p.count);
    info->dwAttributes = p.mounted ? PARTITION_ATTRIBUTE_MOUNTED : 0;
    info->bPartType = p.type;
}

// Free areas (first sector, sectors) in [from, to) not covered by the given partitions.
std::vector<std::pair<uint64_t, uint64_t>> gaps(uint64_t from, uint64_t to,
                                                std::vector<std::pair<uint64_t, uint64_t>> used)
{
    // With the areas in order, one sweep finds the gaps. From 2048 to 10000 with 1000 sectors used
    // at 4096, the result is 2048 sectors at 2048 and 4904 at 5096.
    std::sort(used.begin(), used.end());
    std::vector<std::pair<uint64_t, uint64_t>> out;
    uint64_t at = from;
    for (auto &u : used) {
        if (u.first > at && u.first <= to)
            out.push_back({at, u.first - at});
        // The maximum keeps the sweep from stepping back when areas overlap or one lies inside
        // another.
        at = std::max(at, u.first + u.second);
    }
    if (to > at)
        out.push_back({at, to - at});
    return out;
}

// 2048 stays as it is and 2049 becomes 4096.
uint64_t alignUp(uint64_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

// Where a new partition of `sectors` goes: for a logical one, the record sector (data 2048
// after); for a primary one, the data sector. 0 when nothing fits. sectors 0: the largest.
struct Placement {
    uint64_t at = 0, size = 0;
};

// Space for primaries or a new extended partition. The existing extended partition counts as one
// used block. The first 2048 sectors are kept free for the MBR, and the upper bound is what a
// 32-bit sector field can address.
std::vector<std::pair<uint64_t, uint64_t>> outsideGaps(const Table &t)
{
    std::vector<std::pair<uint64_t, uint64_t>> used;
    for (auto &p : t.parts)
        if (p.slot >= 0)
            used.push_back({p.start, p.count});
    if (t.ext.present)
        used.push_back({t.ext.start, t.ext.count});
    return gaps(kAlign, std::min<uint64_t>(t.sectors, 0xFFFFFFFFull), used);
}

std::vector<std::pair<uint64_t, uint64_t>> insideGaps(const Table &t)
{
    std::vector<std::pair<uint64_t, uint64_t>> used;
    // A record and its data are apart when the chain's head took a later partition's entry.
    // An empty head takes the next partition itself.
    if (std::any_of(t.parts.begin(), t.parts.end(),
                    [&](const Part &p) { return p.slot < 0 && p.record == t.ext.start; }))
        used.push_back({t.ext.start, 1});
    for (auto &p : t.parts)
        if (p.slot < 0) {
            // Record and data are listed as two areas, so the unused sectors between them appear
            // as a gap; room() then finds such a gap too small for a record and its aligned data.
            used.push_back({p.record, 1});
            used.push_back({p.start, p.count});
        }
    return gaps(t.ext.start, t.ext.start + t.ext.count, used);
}

// The sectors a partition can have in a gap: aligned start (after its record for a logical).
uint64_t room(std::pair<uint64_t, uint64_t> g, bool logical, uint64_t *at)
{
    // For a gap of 20000 sectors at 5000, the start is 6144 and the end 25000: a primary gets
    // 18856 sectors, a logical one 16808 after its record.
    uint64_t a = alignUp(g.first), end = g.first + g.second;
    uint64_t data = logical ? a + kAlign : a;
    *at = a;
    return end > data ? end - data : 0;
}

// The extended partition takes up one of the four entries too. -1 when none is free.
int freeSlot(const Table &t)
{
    bool taken[4] = {};
    for (auto &p : t.parts)
        if (p.slot >= 0)
            taken[p.slot] = true;
    if (t.ext.present)
        taken[t.ext.slot] = true;
    for (int i = 0; i < 4; ++i)
        if (!taken[i])
            return i;
    return -1;
}

uint64_t biggest(const Table &t)
{
    if (!t.valid)
        return 0;
    uint64_t best = 0, at;
    if (t.ext.present)
        for (auto &g : insideGaps(t))
            best = std::max(best, room(g, true, &at));
    // Without an extended partition the figure also leaves room for the record that a first
    // logical partition would need.
    if (freeSlot(t) >= 0)
        for (auto &g : outsideGaps(t))
            best = std::max(best, room(g, !t.ext.present, &at));
    return best;
}

// Clears and fills one 16-byte entry. start is written as given, so the caller must already have
// made it relative to the base that this entry is read with.
void setEntry(uint8_t *e, uint8_t boot, uint8_t type, uint64_t start, uint64_t count)
{
    memset(e, 0, 16);
    e[0] = boot;
    // CHS fields as "beyond the CHS range", the LBA fields carry the place.
    e[1] = 0xFE;
    e[2] = 0xFF;
    e[3] = 0xFF;
    e[4] = type;
    e[5] = 0xFE;
    e[6] = 0xFF;
    e[7] = 0xFF;
    put32(e + 8, uint32_t(start));
    put32(e + 12, uint32_t(count));
}

// ---- objects ----

struct StoreObj : Object {
    StoreObj() : Object(kStore) {}
    ~StoreObj() override
    {
        if (fd >= 0)
            closeStoreImage(fd);
    }
    StoreEntry entry;
    int fd = -1;
    std::mutex lock;
};

struct PartObj : Object {
    PartObj() : Object(kPartition) {}
    std::shared_ptr<StoreObj> store;
    // The start sector identifies the partition, so the handle outlives a rename. Each use looks
    // it up in a fresh table and fails if nothing starts there any more.
    uint64_t start = 0;
};

struct StoreFindObj : Object {
    StoreFindObj() : Object(kStoreFind) {}
    // The list as it was when the search began; each image is opened only when its turn comes.
    std::vector<StoreEntry> stores;
    size_t next = 0;
};

struct PartFindObj : Object {
    PartFindObj() : Object(kPartFind) {}
    // Filled completely at the start, so changes to the table during the search do not shift the
    // items.
    std::vector<PARTINFO> parts;
    size_t next = 0;
};

// Holds the store's lock in this process and across processes (flock on the image).
struct Locked {
    // The mutex is needed beside flock because threads using one StoreObj share its descriptor,
    // and flock does not separate them. The table is read after both are taken. On the way out the
    // body releases flock first and the guard last.
    explicit Locked(StoreObj &s) : store(s), guard(s.lock)
    {
        while (flock(s.fd, LOCK_EX) != 0 && errno == EINTR) {}
        table = readTable(s.fd, s.entry.image);
    }
    ~Locked() { flock(store.fd, LOCK_UN); }
    StoreObj &store;
    std::lock_guard<std::mutex> guard;
    Table table;
};

// Sets the last error on failure, so callers just return.
std::shared_ptr<StoreObj> storeOf(HANDLE h)
{
    auto s = findHandleOf<StoreObj>(h, kStore);
    if (!s)
        setError(ERROR_INVALID_HANDLE);
    return s;
}

std::shared_ptr<PartObj> partOf(HANDLE h)
{
    auto p = findHandleOf<PartObj>(h, kPartition);
    if (!p)
        setError(ERROR_INVALID_HANDLE);
    return p;
}

// The pointer is into the table passed in, so it lasts no longer than the Locked object that holds
// it.
Part *byStart(Table &t, uint64_t start)
{
    for (auto &p : t.parts)
        if (p.start == start)
            return &p;
    return nullptr;
}

// Ignores case. A null name matches nothing, which callers report as not found.
Part *byName(Table &t, const char16_t *name)
{
    if (!name)
        return nullptr;
    size_t n = 0;
    while (name[n])
        ++n;
    for (auto &p : t.parts)
        if (equalFold(p.name.data(), p.name.size(), name, n))
            return &p;
    return nullptr;
}

void fillStoreInfo(const StoreEntry &e, const Table &t, STOREINFO *info)
{
    memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    copyName(info->szDeviceName, 8, e.device);
    copyName(info->szStoreName, 32, e.storeName);
    info->dwDeviceClass = STORAGE_DEVICE_CLASS_BLOCK;
    info->dwDeviceType = e.type;
    info->sdi.cbSize = sizeof info->sdi;
    copyName(info->sdi.szProfile, 32, u"Default");
    info->sdi.dwDeviceClass = STORAGE_DEVICE_CLASS_BLOCK;
    info->sdi.dwDeviceType = e.type;
    info->snNumSectors = SECTORNUM(t.sectors);
    info->dwBytesPerSector = kSector;
    uint64_t used = 0;
    DWORD mounted = 0;
    for (auto &p : t.parts) {
        used += p.count;
        mounted += p.mounted;
    }
    // Counts every sector outside a partition, including the table, records and alignment gaps, so
    // it can exceed what can be created. A sum above the image size gives 0 instead of wrapping.
    info->snFreeSectors = SECTORNUM(t.sectors > used ? t.sectors - used : 0);
    info->snBiggestPartCreatable = SECTORNUM(biggest(t));
    info->dwAttributes = e.attributes;
    info->dwPartitionCount = DWORD(t.parts.size());
    info->dwMountCount = mounted;
}

// 1 to 31 units, which fits the 32-unit name field with its terminator.
bool validName(const char16_t *name)
{
    if (!name || !*name)
        return false;
    size_t n = 0;
    while (name[n])
        ++n;
    return n <= 31;
}

// Rewrites the table sector that holds a partition's entry, with `change` applied to it.
template <class F> bool changeEntry(int fd, const Part &p, F change)
{
    uint8_t b[kSector];
    // Primaries have their entry in sector 0, at 446 plus 16 per slot; a logical one has it first
    // in its own record. The sector is read and written back so that its other contents survive.
    uint64_t sector = p.slot >= 0 ? 0 : p.record;
    if (!readAt(fd, sector, b, kSector))
        return false;
    change(b + (p.slot >= 0 ? 446 + 16 * p.slot : 446));
    return writeAt(fd, sector, b, kSector);
}

// Serves both create calls. After the checks it finds a place, saves the name, blanks the first
// data sector, and writes the entry that makes the partition visible last, so a stop on the way
// leaves the old table in force.
bool create(HANDLE h, LPCWSTR name, BYTE type, bool withType, SECTORNUM sectors)
{
    auto s = storeOf(h);
    if (!s)
        return FALSE;
    if (!validName(name)) {
        setError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (sectors <= 0 || uint64_t(sectors) > 0xFFFFFFFFull) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Locked l(*s);
    Table &t = l.table;
    // Also catches the default names that readTable() gave to partitions without a sidecar line.
    if (byName(t, name)) {
        setError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    uint64_t want = uint64_t(sectors);
    // The extended types ask for a logical partition. They are not stored as its type; such a
    // partition gets 0x0C, as does one created without a type.
    bool logical = withType && (type == 0x05 || type == 0x0F);
    Part np;
    size_t n = 0;
    while (name[n])
        ++n;
    np.name.assign(name, n);
    np.mounted = false;
    np.type = logical || !withType ? 0x0C : type;
    int fd = s->fd;
    uint8_t zero[kSector] = {};
    if (!t.valid) {
        setError(ERROR_NOT_READY);
        return FALSE;
    }
    if (!logical) {
        int slot = freeSlot(t);
        uint64_t at = 0;
        bool found = false;
        // First fit: gaps come in ascending order, so the lowest one with enough aligned room
        // wins.
        if (slot >= 0)
            for (auto &g : outsideGaps(t))
                if (room(g, false, &at) >= want) {
                    found = true;
                    break;
                }
        if (!found) {
            setError(ERROR_DISK_FULL);
            return FALSE;
        }
        np.start = at;
        np.count = want;
        np.slot = slot;
        uint8_t mbr[kSector], first[kSector];
        // The sidecar comes before the table. If the table write does not happen, the extra line
        // matches no partition and the next rewrite drops it.
        if (!writeNames(s->entry.image, t, &np) || !readAt(fd, 0, mbr, kSector) || !readAt(fd, at, first, kSector)) {
            setError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        // No stale boot sector shows through a new partition.
        if (!writeAt(fd, at, zero, kSector)) {
            setError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        // Only this slot changes in the sector read above, so boot code and the other entries are
        // kept.
        setEntry(mbr + 446 + 16 * slot, 0, np.type, at, want);
        if (!writeAt(fd, 0, mbr, kSector)) {
            setError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        setError(ERROR_SUCCESS);
        return TRUE;
    }
    // A logical partition: in a free area of the extended partition, or in a new extended one.
    uint64_t at = 0;
    bool found = false;
    if (t.ext.present) {
        for (auto &g : insideGaps(t))
            if (room(g, true, &at) >= want) {
                found = true;
                break;
            }
    }
    bool newExt = false;
    uint64_t extStart = t.ext.start, extCount = t.ext.count;
    int extSlot = t.ext.slot;
    // Reached only when there is no extended partition yet. If one exists but is full, no second
    // one is made and the result is ERROR_DISK_FULL.
    if (!found && !t.ext.present && (extSlot = freeSlot(t)) >= 0) {
        std::pair<uint64_t, uint64_t> best{0, 0};
        for (auto &g : outsideGaps(t))
            if (g.second > best.second)
                best = g;
        uint64_t a;
        if (room(best, true, &a) >= want) {
            found = newExt = true;
            at = a;
            extStart = a;
            // The new extended partition takes the whole largest gap, not just what is wanted, so
            // later logical partitions find room in it.
            extCount = best.first + best.second - a;
        }
    }
    if (!found) {
        setError(ERROR_DISK_FULL);
        return FALSE;
    }
    np.record = at;
    np.start = at + kAlign;
    np.count = want;
    if (!writeNames(s->entry.image, t, &np)) {
        setError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    uint8_t rec[kSector] = {};
    rec[510] = 0x55;
    rec[511] = 0xAA;
    // Relative to the record: the data always begin 2048 sectors after it.
    setEntry(rec + 446, 0, np.type, kAlign, want);
    // The record before this one in the chain (by place; an empty head counts), and the one after.
    uint64_t prev = 0, next = 0;
    bool hasPrev = false, hasNext = false;
    for (uint64_t r : t.ext.records) {
        if (r < at && (!hasPrev || r > prev)) {
            prev = r;
            hasPrev = true;
        }
        if (r > at && (!hasNext || r < next)) {
            next = r;
            hasNext = true;
        }
    }
    // The new record already carries the link onward before anything points to it. With the
    // extended start at 2048 and the next record at 20480 holding 4096 sectors from 22528, the
    // link is start 18432, length 6144.
    if (hasNext) {
        uint64_t end = next + kAlign;
        for (auto &q : t.parts)
            if (q.slot < 0 && q.record == next)
                end = q.start + q.count;
        setEntry(rec + 462, 0, 0x05, next - extStart, end - next);
    }
    uint8_t zero2[kSector] = {};
    // Blanks the first data sector, as for a primary.
    if (!writeAt(fd, np.start, zero2, kSector)) {
        setError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    // The first case is a new chain; the second is a head whose own entry was empty, so its sector
    // is reused and its successors stay linked through rec.
    if (newExt || at == extStart) {
        // The record at the extended start is the chain's head: written whole in one sector
        // (for a new extended partition the MBR entry comes after it).
        if (!writeAt(fd, at, rec, kSector)) {
            setError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        if (newExt) {
            uint8_t mbr[kSector];
            if (!readAt(fd, 0, mbr, kSector)) {
                setError(ERROR_READ_FAULT);
                return FALSE;
            }
            setEntry(mbr + 446 + 16 * extSlot, 0, 0x05, extStart, extCount);
            if (!writeAt(fd, 0, mbr, kSector)) {
                setError(ERROR_WRITE_FAULT);
                return FALSE;
            }
        }
        setError(ERROR_SUCCESS);
        return TRUE;
    }
    // Written before the link to it. If the second write does not happen, the old chain is still
    // whole and merely lacks the new record.
    if (!writeAt(fd, at, rec, kSector)) {
        setError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    // Link it in from the record before it.
    uint64_t linkAt = hasPrev ? prev : extStart;
    uint8_t b[kSector];
    if (!readAt(fd, linkAt, b, kSector)) {
        setError(ERROR_READ_FAULT);
        return FALSE;
    }
    // A head without a signature is not among the listed records, so hasPrev is false and extStart
    // is used. It is turned into an empty record that can carry the link.
    if (b[510] != 0x55 || b[511] != 0xAA) {
        memset(b, 0, sizeof b);
        b[510] = 0x55;
        b[511] = 0xAA;
    }
    // Only the link changes, so the previous record's own partition is kept. The length covers the
    // new record, its gap and its data.
    setEntry(b + 462, 0, 0x05, at - extStart, kAlign + want);
    if (!writeAt(fd, linkAt, b, kSector)) {
        setError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    setError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

namespace {

// The images of the descriptors openStoreImage made.
std::mutex g_imagesLock;
// Lets storeWrite() name the image from a bare descriptor. Only descriptors opened with
// openStoreImage() are in it.
std::map<int, std::string> g_images;

} // namespace

int openStoreImage(const std::string &image)
{
    int fd = open(image.c_str(), O_RDWR | O_CLOEXEC | O_LARGEFILE);
    if (fd >= 0) {
        std::lock_guard<std::mutex> l(g_imagesLock);
        g_images[fd] = image;
    }
    return fd;
}

// The entry goes before the close. In the other order a new open in another thread could get the
// same number, and its fresh entry would be erased here.
void closeStoreImage(int fd)
{
    {
        std::lock_guard<std::mutex> l(g_imagesLock);
        g_images.erase(fd);
    }
    close(fd);
}

bool storeWrite(int fd, uint64_t offset, const void *buf, size_t bytes)
{
    // Read once, at the first write. 0 or an unset variable means no cut.
    static const long cut = [] {
        const char *c = getenv("WINCE_STORE_CUT");
        return c && *c ? atol(c) : 0L;
    }();
    std::string image;
    {
        std::lock_guard<std::mutex> l(g_imagesLock);
        auto it = g_images.find(fd);
        if (it != g_images.end())
            image = it->second;
    }
    // Called outside g_imagesLock and before the bytes are written.
    if (!image.empty())
        diskWritten(image);
    const char *p = static_cast<const char *>(buf);
    for (size_t s = 0; s < bytes;) {
        // Sector by sector only where a cut is to be counted: a sector is written whole or not.
        size_t n = cut > 0 ? std::min<size_t>(kSector - size_t((offset + s) % kSector), bytes - s) : bytes - s;
        // Ends the process before the counted sector is written: with a cut of 3, two sectors
        // reach the image. _exit runs no destructors or exit handlers, so the state is left as a
        // sudden stop would leave it.
        if (cut > 0 && ++g_writes == cut)
            _exit(137);
        for (size_t done = 0; done < n;) {
            ssize_t r = pwrite64(fd, p + s + done, n - done, off64_t(offset + s + done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            done += size_t(r);
        }
        s += n;
    }
    return true;
}

// A device name such as "DSK1:" opened with CreateFileW: a handle of its store.
HANDLE openStoreDevice(const char16_t *name) { return OpenStore(name); }

// A lookup in the list alone; the image is not opened.
bool storeImageOf(const char16_t *device, std::string *image)
{
    StoreEntry e;
    if (!findStore(device, &e))
        return false;
    *image = e.image;
    return true;
}

bool isDeviceName(const char16_t *name)
{
    if (!name)
        return false;
    size_t n = 0;
    while (name[n])
        ++n;
    // The length bound matches the 7 units that listedStores() accepts. A leading slash marks a
    // path, so \\a: is not a device.
    return n >= 2 && n <= 7 && name[n - 1] == u':' && name[0] != u'\\' && name[0] != u'/';
}

bool partitionExtent(HANDLE h, std::string *image, uint64_t *first, uint64_t *bytes)
{
    auto p = findHandleOf<PartObj>(h, kPartition);
    if (!p)
        return false;
    // Reads the table again, so the extent is current and a deleted partition gives false. The
    // results are in bytes: start 2048 gives 1048576.
    Locked l(*p->store);
    Part *part = byStart(l.table, p->start);
    if (!part)
        return false;
    *image = p->store->entry.image;
    *first = part->start * kSector;
    *bytes = part->count * kSector;
    return true;
}

bool setPartitionType(HANDLE h, uint8_t type)
{
    auto p = findHandleOf<PartObj>(h, kPartition);
    if (!p)
        return false;
    Locked l(*p->store);
    Part *part = byStart(l.table, p->start);
    // The change is one byte of the entry; place and size stay, so open handles still match.
    return part && changeEntry(p->store->fd, *part, [&](uint8_t *e) { e[4] = type; });
}

} // namespace cesim

using namespace cesim;

std::string CeSimStoreImage(HANDLE partition, uint64_t *firstByte, uint64_t *bytes)
{
    std::string image;
    if (!partitionExtent(partition, &image, firstByte, bytes))
        return "";
    return image;
}

bool CeSimSetPartitionType(HANDLE partition, uint8_t type) { return setPartitionType(partition, type); }

extern "C" {

HANDLE FindFirstStore(STOREINFO *info)
{
    if (!info || info->cbSize != sizeof(STOREINFO)) {
        setError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto f = std::make_shared<StoreFindObj>();
    f->stores = listedStores();
    HANDLE h = addHandle(f);
    if (!h)
        return INVALID_HANDLE_VALUE;
    // FindNextStore moves past stores whose image does not open, so the first result need not be
    // the first line. With no result the handle is closed here, and the error is saved so that the
    // close cannot replace it.
    if (!FindNextStore(h, info)) {
        DWORD e = GetLastError();
        CloseHandle(h);
        setError(e);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

BOOL FindNextStore(HANDLE search, STOREINFO *info)
{
    auto f = findHandleOf<StoreFindObj>(search, kStoreFind);
    if (!f) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!info || info->cbSize != sizeof(STOREINFO)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    while (f->next < f->stores.size()) {
        // next moves on before the open is tried; otherwise an image that fails to open would be
        // tried for ever.
        const StoreEntry &e = f->stores[f->next++];
        int fd = open(e.image.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        if (fd < 0)
            continue;
        Table t = readTable(fd, e.image);
        fillStoreInfo(e, t, info);
        close(fd);
        return TRUE;
    }
    setError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL FindCloseStore(HANDLE search)
{
    if (!findHandleOf<StoreFindObj>(search, kStoreFind)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(search);
}

HANDLE OpenStore(LPCWSTR device)
{
    StoreEntry e;
    if (!findStore(device, &e)) {
        setError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto s = std::make_shared<StoreObj>();
    // The entry is copied, so later edits of stores.list do not affect this handle.
    s->entry = e;
    s->fd = openStoreImage(e.image);
    if (s->fd < 0) {
        setError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = addHandle(s);
    if (!h)
        return INVALID_HANDLE_VALUE;
    setError(ERROR_SUCCESS);
    return h;
}

BOOL GetStoreInfo(HANDLE store, STOREINFO *info)
{
    auto s = storeOf(store);
    if (!s)
        return FALSE;
    if (!info || info->cbSize != sizeof(STOREINFO)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Locked l(*s);
    fillStoreInfo(s->entry, l.table, info);
    return TRUE;
}

BOOL DismountStore(HANDLE store)
{
    auto s = storeOf(store);
    if (!s)
        return FALSE;
    Locked l(*s);
    // Mount state lives in the sidecar, so no sector of the image is written.
    for (auto &p : l.table.parts)
        p.mounted = false;
    if (!writeNames(s->entry.image, l.table, nullptr)) {
        setError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

BOOL FormatStore(HANDLE store)
{
    auto s = storeOf(store);
    if (!s)
        return FALSE;
    Locked l(*s);
    uint8_t mbr[kSector] = {};
    if (l.table.sectors != 0 && !readAt(s->fd, 0, mbr, kSector))
        memset(mbr, 0, sizeof mbr); // the boot code is kept when it can be read
    // Clears the four entries, bytes 446 to 509, between the boot code and the signature. The
    // partitions' own data stay in the image.
    memset(mbr + 446, 0, 64);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    if (l.table.sectors == 0 || !writeAt(s->fd, 0, mbr, kSector)) {
        setError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    Table empty;
    writeNames(s->entry.image, empty, nullptr);
    setError(ERROR_SUCCESS);
    return TRUE;
}

HANDLE FindFirstPartition(HANDLE store, PARTINFO *info)
{
    auto s = storeOf(store);
    if (!s)
        return INVALID_HANDLE_VALUE;
    if (!info || info->cbSize != sizeof(PARTINFO)) {
        setError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto f = std::make_shared<PartFindObj>();
    {
        // The inner block ends the lock before the handle is added; the search then works from its
        // copies.
        Locked l(*s);
        for (auto &p : l.table.parts) {
            PARTINFO pi;
            fillPartInfo(s->fd, p, &pi);
            f->parts.push_back(pi);
        }
    }
    if (f->parts.empty()) {
        setError(ERROR_NO_MORE_ITEMS);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = addHandle(f);
    if (!h)
        return INVALID_HANDLE_VALUE;
    // Cannot fail on its arguments: info was checked above and the list is not empty.
    FindNextPartition(h, info);
    return h;
}

BOOL FindNextPartition(HANDLE search, PARTINFO *info)
{
    auto f = findHandleOf<PartFindObj>(search, kPartFind);
    if (!f) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!info || info->cbSize != sizeof(PARTINFO)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (f->next >= f->parts.size()) {
        setError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    *info = f->parts[f->next++];
    return TRUE;
}

BOOL FindClosePartition(HANDLE search)
{
    if (!findHandleOf<PartFindObj>(search, kPartFind)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(search);
}

HANDLE OpenPartition(HANDLE store, LPCWSTR name)
{
    auto s = storeOf(store);
    if (!s)
        return INVALID_HANDLE_VALUE;
    uint64_t start;
    {
        // Only the start sector leaves this block, because the pointer belongs to the table that
        // ends with the lock.
        Locked l(*s);
        Part *p = byName(l.table, name);
        if (!p) {
            setError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        start = p->start;
    }
    auto o = std::make_shared<PartObj>();
    // Shares the store object, so the caller may close the store handle and go on using the
    // partition.
    o->store = s;
    o->start = start;
    HANDLE h = addHandle(o);
    if (!h)
        return INVALID_HANDLE_VALUE;
    setError(ERROR_SUCCESS);
    return h;
}

} // extern "C"

// Runs `f` on the partition of a handle with the store locked; FALSE when it is gone.
template <class F> static BOOL withPart(HANDLE h, F f)
{
    auto o = partOf(h);
    if (!o)
        return FALSE;
    // f runs with the lock held and gets a table read under it, so what it changes and writes back
    // cannot lose another process's update.
    Locked l(*o->store);
    Part *p = byStart(l.table, o->start);
    if (!p) {
        setError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return f(l, *p);
}

extern "C" {

BOOL GetPartitionInfo(HANDLE partition, PARTINFO *info)
{
    if (!info || info->cbSize != sizeof(PARTINFO)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return withPart(partition, [&](Locked &l, Part &p) {
        fillPartInfo(l.store.fd, p, info);
        return TRUE;
    });
}

// Mounting a mounted partition is an error, while dismounting a dismounted one succeeds. The
// sidecar is rewritten from the whole table, which also fixes the default names in it.
static BOOL setMounted(HANDLE partition, bool on)
{
    return withPart(partition, [&](Locked &l, Part &p) {
        if (on && p.mounted) {
            setError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        p.mounted = on;
        if (!writeNames(l.store.entry.image, l.table, nullptr)) {
            setError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        setError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL MountPartition(HANDLE partition) { return setMounted(partition, true); }
BOOL DismountPartition(HANDLE partition) { return setMounted(partition, false); }

BOOL RenamePartition(HANDLE partition, LPCWSTR newName)
{
    if (!validName(newName)) {
        setError(ERROR_INVALID_NAME);
        return FALSE;
    }
    return withPart(partition, [&](Locked &l, Part &p) {
        Part *other = byName(l.table, newName);
        // The partition itself may match, which allows a change of case only, such as data to
        // DATA.
        if (other && other != &p) {
            setError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        p.name = newName;
        if (!writeNames(l.store.entry.image, l.table, nullptr)) {
            setError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        setError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL CreatePartition(HANDLE store, LPCWSTR name, SECTORNUM sectors) { return create(store, name, 0, false, sectors); }

BOOL CreatePartitionEx(HANDLE store, LPCWSTR name, BYTE partType, SECTORNUM sectors)
{
    return create(store, name, partType, true, sectors);
}

// Removes the entry and leaves the data sectors as they are. The sidecar is rewritten last, from a
// table read back from the image.
BOOL DeletePartition(HANDLE store, LPCWSTR name)
{
    auto s = storeOf(store);
    if (!s)
        return FALSE;
    Locked l(*s);
    Table &t = l.table;
    Part *p = byName(t, name);
    if (!p) {
        setError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    int fd = s->fd;
    uint8_t b[kSector];
    bool ok;
    if (p->slot >= 0) {
        ok = readAt(fd, 0, b, kSector);
        if (ok) {
            // Slots are not moved up, so the other primaries keep theirs.
            memset(b + 446 + 16 * p->slot, 0, 16);
            ok = writeAt(fd, 0, b, kSector);
        }
    } else {
        // Unlink the record: the one before it takes its link; the head takes the next
        // logical partition's entry (as its own, relative to the head) and that one's link.
        uint64_t rec = p->record, ext = t.ext.start;
        uint8_t mine[kSector];
        ok = readAt(fd, rec, mine, kSector);
        auto it = std::find(t.ext.records.begin(), t.ext.records.end(), rec);
        // The link counts from the extended start, not from the record that holds it, so it can be
        // copied to the previous record unchanged.
        if (ok && rec != ext && it != t.ext.records.begin()) {
            uint64_t prev = *(it - 1);
            ok = readAt(fd, prev, b, kSector);
            if (ok) {
                memcpy(b + 462, mine + 462, 16);
                ok = writeAt(fd, prev, b, kSector);
            }
        } else if (ok) {
            // The head cannot be dropped, since the MBR points to it. With no successor it is left
            // as an empty record with a signature.
            memset(b, 0, sizeof b);
            b[510] = 0x55;
            b[511] = 0xAA;
            uint8_t link[16];
            memcpy(link, mine + 462, 16);
            if (link[4] == 0x05 || link[4] == 0x0F) {
                uint64_t next = ext + le32(link + 8);
                uint8_t nb[kSector];
                ok = readAt(fd, next, nb, kSector);
                if (ok) {
                    // The entry was relative to the next record and must become relative to the
                    // head. With the head at 2048, the next record at 10240 and data 2048 after
                    // it, the start is 10240 + 2048 - 2048 = 10240, which again means sector
                    // 12288. The data do not move, so handles still match by start.
                    uint64_t nstart = next + le32(nb + 446 + 8) - ext;
                    setEntry(b + 446, nb[446], nb[446 + 4], nstart, le32(nb + 446 + 12));
                    memcpy(b + 462, nb + 462, 16);
                }
            }
            if (ok)
                ok = writeAt(fd, ext, b, kSector);
        }
    }
    if (!ok) {
        setError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    Table after = readTable(fd, s->entry.image);
    writeNames(s->entry.image, after, nullptr);
    setError(ERROR_SUCCESS);
    return TRUE;
}

// Offers the request to each kind of device in turn: streams, files, installed devices, then
// stores and partitions. Of the last two, only a store answers the identification request or
// reaches the disk driver's codes; both take sector reads and writes.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPVOID overlapped)
{
    if (returned)
        *returned = 0;
    bool stream = false;
    BOOL streamResult = streamDeviceControl(device, code, in, inSize, out, outSize, returned, &stream);
    if (stream)
        return streamResult;
    auto o = findHandle(device);
    if (o && o->kind == kFile && !overlapped)
        return fileDeviceControl(device, code, in, inSize, out, outSize, returned);
    if (o && o->kind == kInstalledDevice && !overlapped)
        return installedDeviceControl(o, code, in, inSize, out, outSize, returned);
    if (!o || (o->kind != kStore && o->kind != kPartition)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<StoreObj> s =
        o->kind == kStore ? std::static_pointer_cast<StoreObj>(o) : std::static_pointer_cast<PartObj>(o)->store;
    if (code == IOCTL_DISK_GET_STORAGEID) {
        if (o->kind != kStore) {
            setError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        // Adds the terminator, pads to an even length and swaps the bytes of each pair. AB1
        // becomes the four bytes B, A, NUL, 1.
        auto swapped = [](std::string t) {
            t.push_back('\0');
            if (t.size() % 2)
                t.push_back('\0');
            for (size_t i = 0; i + 1 < t.size(); i += 2)
                std::swap(t[i], t[i + 1]);
            return t;
        };
        std::string model = swapped(s->entry.model), serial = swapped(s->entry.serial);
        // Header, model and serial lie one after the other, and the offsets in the header count
        // from its start. Nothing is copied when the buffer is too small for all three.
        size_t need = sizeof(STORAGE_IDENTIFICATION) + model.size() + serial.size();
        if (!out || outSize < need) {
            setError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        STORAGE_IDENTIFICATION id{DWORD(need), 0, DWORD(sizeof id), DWORD(sizeof id + model.size())};
        memcpy(out, &id, sizeof id);
        memcpy(static_cast<char *>(out) + sizeof id, model.data(), model.size());
        memcpy(static_cast<char *>(out) + sizeof id + model.size(), serial.data(), serial.size());
        if (returned)
            *returned = DWORD(need);
        setError(ERROR_SUCCESS);
        return TRUE;
    }
    BOOL driverResult = FALSE;
    // The driver gets the first chance at every other code, including sector reads and writes on a
    // whole store.
    if (o->kind == kStore && diskDriverControl(s->entry.image, code, in, inSize, out, outSize, returned, &driverResult))
        return driverResult;
    if (code != IOCTL_DISK_READ && code != IOCTL_DISK_WRITE) {
        setError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!in || inSize < sizeof(SG_REQ)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SG_REQ *r = static_cast<SG_REQ *>(in);
    std::lock_guard<std::mutex> g(s->lock);
    // Read for each request, so the bounds follow the current table and not the one at open time.
    Table t = readTable(s->fd, s->entry.image);
    uint64_t base = 0, limit = t.sectors;
    if (o->kind == kPartition) {
        Part *p = byStart(t, std::static_pointer_cast<PartObj>(o)->start);
        if (!p) {
            r->sr_status = ERROR_FILE_NOT_FOUND;
            setError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        // Request sectors count from the partition's start, so sector 0 is its boot sector, and
        // limit keeps the request from reaching a neighbour.
        base = p->start;
        limit = p->count;
    }
    uint64_t bytes = uint64_t(r->sr_num_sec) * kSector;
    // Takes exactly one buffer that holds all the sectors. The end is summed in 64 bits, so a
    // start near the 32-bit limit cannot wrap to a small number.
    if (r->sr_num_sg != 1 || !r->sr_sglist[0].sb_buf || r->sr_sglist[0].sb_len < bytes ||
        uint64_t(r->sr_start) + r->sr_num_sec > limit) {
        r->sr_status = ERROR_INVALID_PARAMETER;
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool ok = code == IOCTL_DISK_READ ? readAt(s->fd, base + r->sr_start, r->sr_sglist[0].sb_buf, size_t(bytes))
                                      : writeAt(s->fd, base + r->sr_start, r->sr_sglist[0].sb_buf, size_t(bytes));
    DWORD e = ok ? ERROR_SUCCESS : code == IOCTL_DISK_READ ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
    // The result is given twice, in the request and as the last error.
    r->sr_status = e;
    setError(e);
    return ok;
}

} // extern "C"

namespace cesim {
namespace {

// Free clusters of a FAT or exFAT volume at `first` (sector) of `fd`; false when it is neither.
bool volumeSpace(int fd, uint64_t first, uint64_t sectors, uint64_t *total, uint64_t *freeBytes)
{
    uint8_t b[kSector];
    if (!readAt(fd, first, b, kSector) || b[510] != 0x55 || b[511] != 0xAA)
        return false;
    if (!memcmp(b + 3, "EXFAT   ", 8)) {
        uint32_t heap = le32(b + 88), clusters = le32(b + 92), root = le32(b + 96);
        // Both are powers of two: bps must be 9, for 512 bytes, and an spc of 3 means 8 sectors
        // per cluster. The bound on spc limits the shift and the directory buffer.
        unsigned bps = b[108], spc = b[109];
        if (bps != 9 || spc > 16 || clusters == 0)
            return false;
        uint64_t csec = 1ull << spc;
        // The bitmap is read whole: at most 64 MiB of it, within the partition.
        if (uint64_t(clusters) * csec > sectors || clusters > (64ull << 23))
            return false;
        *total = uint64_t(clusters) * csec * kSector;
        // The allocation bitmap's entry (0x81) in the root's first cluster.
        if (root < 2 || root - 2 >= clusters)
            return false;
        std::vector<uint8_t> dir(csec * kSector);
        // Cluster numbers start at 2, hence root - 2. The range is checked against the partition
        // so that a damaged volume cannot lead the read into a neighbour.
        if (heap + (root - 2) * csec + csec > sectors ||
            !readAt(fd, first + heap + (root - 2) * csec, dir.data(), dir.size()))
            return false;
        // Entries are 32 bytes, and a type of 0 ends the directory.
        for (size_t i = 0; i + 32 <= dir.size() && dir[i]; i += 32) {
            if (dir[i] != 0x81)
                continue;
            uint32_t c = le32(&dir[i + 20]);
            if (c < 2 || c - 2 >= clusters)
                return false;
            uint64_t bytes = (clusters + 7) / 8;
            std::vector<uint8_t> bits((bytes + kSector - 1) / kSector * kSector);
            uint64_t at = heap + (c - 2) * csec;
            if (at + bits.size() / kSector > sectors || !readAt(fd, first + at, bits.data(), bits.size()))
                return false;
            uint64_t used = 0;
            // Bit k stands for cluster k + 2, and a set bit means used. The loop stops at the
            // cluster count because the last byte may hold spare bits.
            for (uint64_t k = 0; k < clusters; ++k)
                used += bits[k / 8] >> (k % 8) & 1;
            *freeBytes = (clusters - used) * csec * kSector;
            return true;
        }
        return false;
    }
    uint32_t bps = b[11] | b[12] << 8, spc = b[13], reserved = b[14] | b[15] << 8, fats = b[16];
    uint32_t rootEntries = b[17] | b[18] << 8, total16 = b[19] | b[20] << 8, fat16 = b[22] | b[23] << 8;
    // The 16-bit fields are used when they are not zero, else the 32-bit ones.
    uint32_t tot = total16 ? total16 : le32(b + 32), fatSize = fat16 ? fat16 : le32(b + 36);
    if (bps != kSector || spc == 0 || fats == 0 || tot == 0 || fatSize == 0 || tot > sectors)
        return false;
    // Rounded up to whole sectors: 512 entries of 32 bytes take 32 sectors. FAT32 has 0 entries
    // here and so adds nothing.
    uint64_t rootSectors = (rootEntries * 32 + kSector - 1) / kSector;
    uint64_t dataStart = reserved + uint64_t(fats) * fatSize + rootSectors;
    if (dataStart >= tot)
        return false;
    uint64_t clusters = (tot - dataStart) / spc;
    // The FAT width follows from the cluster count alone, not from the text in the boot sector.
    int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    // The FAT is read whole, as far as the clusters reach: at most 64 MiB.
    uint64_t fatBytes = std::min<uint64_t>(uint64_t(fatSize) * kSector, ((clusters + 2) * bits + 7) / 8 + kSector);
    if (fatBytes > (64u << 20))
        return false;
    std::vector<uint8_t> fat(size_t((fatBytes + kSector - 1) / kSector * kSector));
    if (!readAt(fd, first + reserved, fat.data(), fat.size()))
        return false;
    uint64_t freeCount = 0;
    // Entries 0 and 1 stand for no cluster. The checks in the loop stop at the end of a FAT that
    // is too short, leaving the rest uncounted.
    for (uint64_t c = 2; c < clusters + 2; ++c) {
        uint32_t v;
        if (bits == 12) {
            // Two 12-bit entries share three bytes. Cluster 3 starts at byte 4 and takes the upper
            // 12 bits of the pair; cluster 2 starts at byte 3 and takes the lower 12.
            size_t o = size_t(c + c / 2);
            if (o + 1 >= fat.size())
                break;
            v = (fat[o] | fat[o + 1] << 8);
            v = c & 1 ? v >> 4 : v & 0xFFF;
        } else if (bits == 16) {
            if (c * 2 + 1 >= fat.size())
                break;
            v = fat[c * 2] | fat[c * 2 + 1] << 8;
        } else {
            if (c * 4 + 3 >= fat.size())
                break;
            // The top 4 bits are not part of the entry and must not make a free cluster look used.
            v = le32(&fat[c * 4]) & 0x0FFFFFFF;
        }
        freeCount += v == 0;
    }
    *total = clusters * spc * kSector;
    *freeBytes = freeCount * spc * kSector;
    return true;
}

} // namespace

// The name is given with its length and needs no terminator. The first mounted match in list order
// wins; start and count are in sectors.
bool mountedPartitionRange(const char16_t *name, size_t len, std::string *image, uint64_t *start, uint64_t *count)
{
    for (auto &e : listedStores()) {
        int fd = open(e.image.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        if (fd < 0)
            continue;
        Table t = readTable(fd, e.image);
        close(fd);
        for (auto &p : t.parts)
            if (p.mounted && equalFold(p.name.data(), p.name.size(), name, len)) {
                *image = e.image;
                *start = p.start;
                *count = p.count;
                return true;
            }
    }
    return false;
}

} // namespace cesim

extern "C" BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULONGLONG *freeToCaller, ULONGLONG *total, ULONGLONG *totalFree)
{
    if (!directory) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char16_t *n = directory;
    // Picks out the first folder name: \\Part00\\docs gives Part00. The root alone gives an empty
    // name, which matches no partition and ends in ERROR_PATH_NOT_FOUND.
    while (*n == u'\\' || *n == u'/')
        ++n;
    size_t len = 0;
    while (n[len] && n[len] != u'\\' && n[len] != u'/')
        ++len;
    for (auto &e : listedStores()) {
        int fd = open(e.image.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        if (fd < 0)
            continue;
        Table t = readTable(fd, e.image);
        for (auto &p : t.parts) {
            if (!p.mounted || !equalFold(p.name.data(), p.name.size(), n, len))
                continue;
            uint64_t tot = 0, fr = 0;
            bool ok = volumeSpace(fd, p.start, p.count, &tot, &fr);
            // Closed before the result is examined, since both outcomes return from inside the
            // loops.
            close(fd);
            if (!ok) {
                setError(ERROR_UNRECOGNIZED_VOLUME);
                return FALSE;
            }
            // Each output may be null. There are no quotas, so the caller's free space equals the
            // total free space.
            if (freeToCaller)
                *freeToCaller = fr;
            if (total)
                *total = tot;
            if (totalFree)
                *totalFree = fr;
            setError(ERROR_SUCCESS);
            return TRUE;
        }
        close(fd);
    }
    setError(ERROR_PATH_NOT_FOUND);
    return FALSE;
}
