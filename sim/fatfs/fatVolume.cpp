// A small FAT32 driver: Simple File System and file protocol over Disk I/O, with long names.
// Every call that changes the volume leaves it consistent on disk (directory entries, both FATs
// and the FSInfo free count are written before the call returns), so host tools can read it.
// FAT12 and FAT16 volumes (a fixed root folder, 12- and 16-bit FAT entries) are read only.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <string.h>

#include "simFat.h"
#include "volumeParts.h"

namespace simfat {
namespace {

EFI_GUID kFileInfoGuid = EFI_FILE_INFO_ID;
EFI_GUID kFsInfoGuid = EFI_FILE_SYSTEM_INFO_ID;
EFI_GUID kFsLabelGuid = EFI_FILE_SYSTEM_VOLUME_LABEL_ID;

bool guidEq(const EFI_GUID *a, const EFI_GUID *b) { return memcmp(a, b, sizeof(EFI_GUID)) == 0; }

// This is the end mark written by this code. Chains from other writers may end in another value,
// so reading goes through isEoc, which accepts 0x0FFFFFF8 and up.
const UINT32 kEoc = 0x0FFFFFFF;
// Both halves of the root's key in Volume::files. The root has no directory entry of its own, and
// this number lies far above any cluster or slot the code accepts, so it can't meet a real key.
const UINT32 kRootKey = 0xFFFFFFFF;
// ATTR_LFN is read-only, hidden, system and volume together. A long name slot therefore also has
// the volume bit set, and code that looks for a label must rule out ATTR_LFN first.
const UINT8 ATTR_RO = 0x01, ATTR_HIDDEN = 0x02, ATTR_SYSTEM = 0x04, ATTR_VOLUME = 0x08, ATTR_DIR = 0x10,
            ATTR_ARCHIVE = 0x20, ATTR_LFN = 0x0F;
const UINT32 kMaxDirEntries = 65536;

struct Volume;

// One open file or directory, shared by every handle on it.
struct OFile {
    // Borrowed, not owned: the volume outlives the object because dropVolumeIfDone waits for the
    // last handle.
    Volume *vol;
    bool root = false;
    UINT32 parent = 0; // first cluster of the directory holding the entry
    UINT32 index = 0; // slot of the short entry in that directory
    // Number of long name slots directly before `index`. removeEntry needs it to delete the whole
    // name and not just the short entry.
    UINT32 lfnCount = 0;
    UINT8 entry[32]; // the short entry as it is to be on disk
    std::u16string name;
    // Number of handles on this object. It starts at 0, newHandle raises it, and releaseFile
    // deletes the object when the last handle goes.
    int refs = 0;
    // position cache for walking the chain
    UINT32 cacheIndex = 0, cacheCluster = 0;

    // The root is tested first because its `entry` is only zeros and carries no directory bit.
    bool isDir() const { return root || (entry[11] & ATTR_DIR); }
    UINT32 first() const;
    // Splits the cluster number over two 16-bit fields: 0x00012345 puts 0x0001 at offset 20 and
    // 0x2345 at 26. The position cache points into the old chain, so it is dropped here. Only
    // memory changes; writeEntry puts it on disk.
    void setFirst(UINT32 c)
    {
        wr16(entry + 20, (UINT16)(c >> 16));
        wr16(entry + 26, (UINT16)c);
        cacheIndex = cacheCluster = 0;
    }
    UINT32 size() const { return root ? 0 : rd32(entry + 28); }
    void setSize(UINT32 s) { wr32(entry + 28, s); }
};

struct FileHandle {
    // Callers hold a pointer to this member, and asFile casts it straight back to FileHandle,
    // which works only while it stays at offset 0.
    EFI_FILE_PROTOCOL proto; // first
    OFile *of;
    // For a file, the byte offset of the next transfer. For a directory, the first slot that fRead
    // has not yet listed.
    UINT64 pos = 0;
    bool write = false;
};

struct Volume {
    // openVolume and unmountVolume cast the protocol pointer back to Volume, so this must stay at
    // offset 0.
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL sfs; // first
    NowFn now;
    EFI_DISK_IO_PROTOCOL *dio;
    EFI_BLOCK_IO_PROTOCOL *bio;
    // Media id seen at mount. usable and openVolume compare it with the device's current id, so a
    // swapped medium is refused and not read through the old FAT.
    UINT32 mediaId;
    // Except for bps and clusterBytes (bytes), nfats, rootCluster and clusters, these are in
    // sectors. dataStart is the sector of cluster 2, the first data cluster, so valid cluster
    // numbers run from 2 to clusters + 1.
    UINT32 bps, spc, clusterBytes, reserved, nfats, fatSectors, rootCluster, fsinfo, totalSectors, dataStart, clusters;
    UINT32 bits = 32; // FAT entry width; 12 and 16 have a fixed root folder (rootCluster 0)
    UINT32 rootSector = 0, rootEntries = 0;
    bool readOnly = false; // the media, or a FAT12/16 volume (never written)
    // FAT32: the FAT's sectors as on disk; FAT12/16: each entry widened (end marks as FAT32's)
    std::vector<UINT32> fat;
    // Sector numbers count from the start of a FAT, so one number stands for the same sector in
    // each copy. Being a set, it holds a sector once however many of its entries change.
    std::set<UINT32> dirty; // FAT sectors to write
    // freeCount is counted from the FAT at mount, not taken from FSInfo, and is kept in step by
    // allocCluster and freeChain. nextFree is just a hint where to start looking.
    UINT32 freeCount = 0, nextFree = 2;
    // Set by unmountVolume. From then on calls on open handles fail, and the volume lives only
    // until they are closed.
    bool gone = false;
    int handles = 0;
    // Keyed by the directory's first cluster and the slot of the short entry, so that two opens of
    // one entry share a single OFile and see each other's size and chain. renameTo must move the
    // key along with the entry.
    std::map<std::pair<UINT32, UINT32>, OFile *> files;
};

UINT32 OFile::first() const { return root ? vol->rootCluster : ((UINT32)rd16(entry + 20) << 16) | rd16(entry + 26); }

// Handles that are alive. asFile looks a caller's pointer up here before reading through it, so a
// closed handle is reported as an invalid parameter.
std::set<FileHandle *> g_fileHandles;
std::set<Volume *> g_volumes;

// ---- Device access ----

UINT64 clusterOffset(Volume *v, UINT32 c) { return ((UINT64)v->dataStart + (UINT64)(c - 2) * v->spc) * v->bps; }

EFI_STATUS readBytes(Volume *v, UINT64 off, UINTN n, void *buf)
{
    return v->dio->ReadDisk(v->dio, v->mediaId, off, n, buf);
}
EFI_STATUS writeBytes(Volume *v, UINT64 off, UINTN n, const void *buf)
{
    // All writes to the disk pass through here, so this one test keeps read-only volumes untouched
    // even if a caller forgets its own check.
    if (v->readOnly)
        return EFI_WRITE_PROTECTED;
    return v->dio->WriteDisk(v->dio, v->mediaId, off, n, const_cast<void *>(buf));
}

// Free (0), reserved (1), bad and end values all fall outside this range, so a chain walk can stop
// on this test alone.
bool validCluster(Volume *v, UINT32 c) { return c >= 2 && c < v->clusters + 2; }
// FAT32 entries use 28 bits, and the top four are masked off. There is no bounds check: `c` must
// have passed validCluster.
UINT32 fatGet(Volume *v, UINT32 c) { return v->fat[c] & 0x0FFFFFFF; }
// Keeps the entry's top four bits as they were on disk and notes the sector for commitFat. Cluster
// 300 with 512-byte sectors lies at byte 1200, which is FAT sector 2.
void fatSet(Volume *v, UINT32 c, UINT32 val)
{
    v->fat[c] = (v->fat[c] & 0xF0000000) | (val & 0x0FFFFFFF);
    v->dirty.insert(c * 4 / v->bps);
}
bool isEoc(UINT32 val) { return val >= 0x0FFFFFF8; }

// Brings the disk up to date with the FAT in memory. allocCluster and freeChain change memory
// alone, so each operation that uses them must end here. If a FAT write fails, the dirty set is
// kept whole and the next call writes those sectors again.
EFI_STATUS commitFat(Volume *v)
{
    if (v->dirty.empty())
        return EFI_SUCCESS;
    // For FAT12/16 the memory holds widened entries, not the sector image, so it must not be
    // copied to disk.
    if (v->bits != 32) {
        v->dirty.clear();
        return EFI_WRITE_PROTECTED;
    }
    // A FAT32 table in memory is the exact image of the sectors, so sector `sec` begins at sec *
    // bps within it.
    const UINT8 *base = reinterpret_cast<const UINT8 *>(v->fat.data());
    for (UINT32 sec : v->dirty)
        for (UINT32 i = 0; i < v->nfats; ++i) {
            EFI_STATUS s = writeBytes(v, ((UINT64)v->reserved + (UINT64)i * v->fatSectors + sec) * v->bps, v->bps,
                                      base + (size_t)sec * v->bps);
            if (EFI_ERROR(s))
                return s;
        }
    v->dirty.clear();
    // A zero sector number means the volume has no FSInfo, and one outside the reserved area would
    // hit a FAT or file data.
    if (v->fsinfo && v->fsinfo < v->reserved) {
        std::vector<UINT8> fi(v->bps);
        EFI_STATUS s = readBytes(v, (UINT64)v->fsinfo * v->bps, v->bps, fi.data());
        if (EFI_ERROR(s))
            return s;
        // Both marks must be there before the sector is rewritten. Otherwise it holds something
        // else and is left alone, and the call still succeeds.
        if (rd32(&fi[0]) == 0x41615252 && rd32(&fi[484]) == 0x61417272) {
            wr32(&fi[488], v->freeCount);
            wr32(&fi[492], v->nextFree);
            s = writeBytes(v, (UINT64)v->fsinfo * v->bps, v->bps, fi.data());
            if (EFI_ERROR(s))
                return s;
        }
    }
    return EFI_SUCCESS;
}

// Takes a free cluster, marks it as a chain end and, if `prev` is not 0, links it behind `prev`.
// The cluster's old bytes stay as they are, so callers must fill it, and nothing reaches the disk
// before commitFat.
EFI_STATUS allocCluster(Volume *v, UINT32 prev, UINT32 *out)
{
    if (v->freeCount == 0)
        return EFI_VOLUME_FULL;
    // The search starts at the hint and wraps from the last cluster to 2, looking at each cluster
    // at most once.
    UINT32 c = validCluster(v, v->nextFree) ? v->nextFree : 2;
    for (UINT32 tries = 0; tries < v->clusters; ++tries) {
        if (fatGet(v, c) == 0) {
            fatSet(v, c, kEoc);
            if (prev)
                fatSet(v, prev, c);
            v->freeCount--;
            v->nextFree = validCluster(v, c + 1) ? c + 1 : 2;
            *out = c;
            return EFI_SUCCESS;
        }
        c = validCluster(v, c + 1) ? c + 1 : 2;
    }
    // The whole FAT was searched without a hit, so the count is set to match and later calls fail
    // at once.
    v->freeCount = 0;
    return EFI_VOLUME_FULL;
}

// Frees a chain in memory. The link has to be read before the entry is cleared. A chain that loops
// back meets an entry already set to 0 and stops there; starting from 0, as for an empty file,
// does nothing.
void freeChain(Volume *v, UINT32 c)
{
    for (UINT32 n = 0; validCluster(v, c) && n < v->clusters; ++n) {
        UINT32 next = fatGet(v, c);
        fatSet(v, c, 0);
        v->freeCount++;
        c = next;
    }
}

std::vector<UINT32> chainOf(Volume *v, UINT32 c)
{
    std::vector<UINT32> out;
    // The length limit ends the walk when a damaged FAT links a chain into a loop. A first cluster
    // of 0 gives an empty list.
    while (validCluster(v, c) && out.size() < v->clusters) {
        out.push_back(c);
        c = fatGet(v, c);
    }
    return out;
}

// A directory cluster must be cleared before use: a first byte of 0 is what ends the listing, and
// stale bytes would be read as entries.
EFI_STATUS zeroCluster(Volume *v, UINT32 c)
{
    std::vector<UINT8> z(v->clusterBytes, 0);
    return writeBytes(v, clusterOffset(v, c), v->clusterBytes, z.data());
}

// ---- Time ----

void dosNow(Volume *v, UINT16 *date, UINT16 *time)
{
    EFI_TIME t;
    memset(&t, 0, sizeof t);
    // The date packs years since 1980 above 4 bits of month and 5 of day. The time counts seconds
    // in twos: 13:45:30 becomes 13 << 11 | 45 << 5 | 15 = 0x6DAF, and an odd second is rounded
    // down.
    v->now(&t);
    *date = (UINT16)(((t.Year - 1980) << 9) | (t.Month << 5) | t.Day);
    *time = (UINT16)((t.Hour << 11) | (t.Minute << 5) | (t.Second / 2));
}

void fromDos(UINT16 date, UINT16 time, EFI_TIME *t)
{
    memset(t, 0, sizeof *t);
    // A date of 0 means that no time was recorded, so the result stays all zeros instead of
    // showing month 0 of 1980.
    if (!date)
        return;
    t->Year = (UINT16)(1980 + (date >> 9));
    t->Month = (UINT8)((date >> 5) & 0x0F);
    t->Day = (UINT8)(date & 0x1F);
    t->Hour = (UINT8)(time >> 11);
    t->Minute = (UINT8)((time >> 5) & 0x3F);
    t->Second = (UINT8)((time & 0x1F) * 2);
    // FAT stamps carry no time zone, so it is given as unspecified.
    t->TimeZone = 0x07FF;
}

// ---- Directories ----

struct DirImage {
    // Maps slots back to the disk for storeSlots. It stays empty for the fixed root folder of
    // FAT12/16, which does not lie in clusters and is not written.
    std::vector<UINT32> clusters;
    std::vector<UINT8> bytes;
    UINT32 slots() const { return (UINT32)(bytes.size() / 32); }
    // Points into `bytes`, so the pointer goes stale when loadDir fills the image again. The index
    // must be below slots().
    UINT8 *slot(UINT32 i) { return &bytes[(size_t)i * 32]; }
};

EFI_STATUS loadDir(Volume *v, UINT32 first, DirImage *d)
{
    // A FAT12/16 root is a fixed run of sectors outside the data area, and its rootCluster of 0
    // can't be followed through the FAT.
    if (v->bits != 32 && first == v->rootCluster) {
        d->clusters.clear();
        d->bytes.assign((size_t)v->rootEntries * 32, 0);
        return readBytes(v, (UINT64)v->rootSector * v->bps, (UINTN)d->bytes.size(), d->bytes.data());
    }
    d->clusters = chainOf(v, first);
    // a directory is at most 65536 entries; a longer chain (a loop in a damaged FAT) is cut there
    size_t most = (size_t)kMaxDirEntries * 32 / v->clusterBytes + 1;
    if (d->clusters.size() > most)
        d->clusters.resize(most);
    d->bytes.assign((size_t)d->clusters.size() * v->clusterBytes, 0);
    for (size_t i = 0; i < d->clusters.size(); ++i) {
        EFI_STATUS s = readBytes(v, clusterOffset(v, d->clusters[i]), v->clusterBytes, &d->bytes[i * v->clusterBytes]);
        if (EFI_ERROR(s))
            return s;
    }
    return EFI_SUCCESS;
}

// Writes slots [from, from + count) of an entry, one write per sector they share, so that a cut
// between writes never leaves a short entry without its long name: the short entry's sector goes
// last when the entry is made, first when it is removed (the long name parts are then orphans).
EFI_STATUS storeSlots(Volume *v, DirImage &d, UINT32 from, UINT32 count)
{
    if (!count)
        return EFI_SUCCESS;
    // Slots are grouped by sector. With 16 slots per sector, slots 14 to 17 become the runs {14,
    // 2} and {16, 2}, each written with one call.
    UINT32 perCluster = v->clusterBytes / 32, perSector = v->bps / 32;
    struct Run {
        UINT32 first, n;
    };
    std::vector<Run> runs;
    for (UINT32 i = from; i < from + count; ++i)
        if (!runs.empty() && i / perCluster == (i - 1) / perCluster &&
            (i % perCluster) / perSector == ((i - 1) % perCluster) / perSector)
            runs.back().n++;
        else
            runs.push_back({i, 1});
    // A last slot marked 0xE5 means that the entry is being removed. The runs then go out in
    // reverse, so the sector with the short entry comes first.
    if (d.slot(from + count - 1)[0] == 0xE5)
        std::reverse(runs.begin(), runs.end());
    for (const Run &r : runs) {
        UINT32 c = d.clusters[r.first / perCluster];
        EFI_STATUS s =
            writeBytes(v, clusterOffset(v, c) + (UINT64)(r.first % perCluster) * 32, (UINTN)r.n * 32, d.slot(r.first));
        if (EFI_ERROR(s))
            return s;
    }
    return EFI_SUCCESS;
}

// Ties long name slots to their short entry: each holds this sum of the 11 name bytes. Each step
// rotates the sum right by one bit and adds a byte, so 3 turns into 0x81 before the addition.
// Overflow is dropped.
UINT8 sfnChecksum(const UINT8 *n)
{
    UINT8 sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = (UINT8)(((sum & 1) << 7) + (sum >> 1) + n[i]);
    return sum;
}

// Builds the visible name from the padded 8.3 bytes. Bits 0x08 and 0x10 of byte 12 say that base
// and extension are shown in lower case: "README  TXT" with both set gives "readme.txt".
std::u16string shortDisplay(const UINT8 *e)
{
    std::u16string base, ext;
    for (int i = 0; i < 8; ++i) {
        // A name that really starts with 0xE5 is stored with 0x05, because 0xE5 in the first byte
        // marks a deleted slot.
        UINT8 c = (i == 0 && e[0] == 0x05) ? 0xE5 : e[i];
        if ((e[12] & 0x08) && c >= 'A' && c <= 'Z')
            c = (UINT8)(c + 32);
        base += (char16_t)c;
    }
    for (int i = 8; i < 11; ++i) {
        UINT8 c = e[i];
        if ((e[12] & 0x10) && c >= 'A' && c <= 'Z')
            c = (UINT8)(c + 32);
        ext += (char16_t)c;
    }
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    while (!ext.empty() && ext.back() == u' ')
        ext.pop_back();
    return ext.empty() ? base : base + u"." + ext;
}

struct Found {
    UINT32 index; // short entry slot
    UINT32 lfnCount; // long entries before it
    std::u16string name;
};

// Every entry of a directory (without the label and free slots), long names joined.
std::vector<Found> listDir(DirImage &d)
{
    std::vector<Found> out;
    std::u16string lfn;
    // The number of the last accepted long name part. Parts count down to 1, so 1 means the name
    // is complete, and 0 means no valid run is open.
    int expect = 0;
    UINT8 sum = 0;
    UINT32 lfnStart = 0;
    for (UINT32 i = 0; i < d.slots(); ++i) {
        UINT8 *e = d.slot(i);
        if (e[0] == 0)
            break;
        if (e[0] == 0xE5) {
            expect = 0;
            continue;
        }
        if ((e[11] & 0x3F) == ATTR_LFN) {
            int ord = e[0] & 0x1F;
            std::u16string part;
            static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            for (int k = 0; k < 13; ++k) {
                char16_t c = (char16_t)rd16(e + at[k]);
                // A zero ends the name, and the filler after it is not read. A part that is filled
                // completely has no zero.
                if (c == 0)
                    break;
                part += c;
            }
            // Bit 0x40 marks the name's last part, which is stored first and opens a run. At most
            // 20 parts are accepted; another number closes the run, and the short name will be
            // shown.
            if (e[0] & 0x40) {
                expect = (ord >= 1 && ord <= 20) ? ord : 0;
                sum = e[13];
                lfn = part;
                lfnStart = i;
            } else if (expect > 1 && ord == expect - 1 && e[13] == sum) {
                // Parts come in reverse, so each goes in front. For "averylongfilename.txt", part
                // 2 gives "name.txt" and part 1 then puts "averylongfile" before it.
                lfn = part + lfn;
                expect = ord;
            } else {
                expect = 0;
            }
            continue;
        }
        // A label is no file, and long name parts before it can't belong to the entry that
        // follows.
        if (e[11] & ATTR_VOLUME) {
            expect = 0;
            continue;
        }
        Found f;
        f.index = i;
        // The long name counts only if the run got down to part 1 and its checksum fits this short
        // entry. Otherwise the parts are orphans, left by a tool without long names or by a cut,
        // and the short name is used.
        if (expect == 1 && sfnChecksum(e) == sum && !lfn.empty()) {
            f.name = lfn;
            f.lfnCount = i - lfnStart;
        } else {
            f.name = shortDisplay(e);
            f.lfnCount = 0;
        }
        expect = 0;
        out.push_back(f);
    }
    return out;
}

// Folds ASCII letters only; accented letters must match exactly.
char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? (char16_t)(c - 32) : c; }
bool nameEq(const std::u16string &a, const std::u16string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// Matches the long name or the 8.3 name, so "MYLONG~1.GZ" also finds its file. The result carries
// the name as listed, not as asked for.
bool findName(DirImage &d, const std::u16string &name, Found *out)
{
    for (auto &f : listDir(d))
        if (nameEq(f.name, name) || nameEq(shortDisplay(d.slot(f.index)), name)) {
            *out = f;
            return true;
        }
    return false;
}

// Lower case letters are refused, so callers fold or handle them first. Dot and space are refused
// too, and characters above 0x7F need a long name.
bool shortChar(char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c > 0x7F)
        return c <= 0x7F;
    return std::u16string(u"!#$%&'()-@^_`{}~").find(c) != std::u16string::npos;
}

// The name as a plain 8.3 entry (with the case bits for all-lower parts), when it is one.
bool fitsShort(const std::u16string &n, UINT8 *sfn, UINT8 *ntres)
{
    size_t dot = n.find(u'.');
    std::u16string base = n.substr(0, dot), ext = dot == std::u16string::npos ? u"" : n.substr(dot + 1);
    // Names such as ".profile" (no base) or "a.tar.gz" (second dot) can't be written in 8.3 form
    // and need a long name.
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find(u'.') != std::u16string::npos)
        return false;
    if (dot != std::u16string::npos && ext.empty())
        return false;
    *ntres = 0;
    for (int part = 0; part < 2; ++part) {
        const std::u16string &s = part ? ext : base;
        bool lower = false, upper = false;
        for (char16_t c : s) {
            if (c >= u'a' && c <= u'z')
                lower = true;
            else if (c >= u'A' && c <= u'Z')
                upper = true;
            else if (!shortChar(c))
                return false;
        }
        // One bit covers a whole part, so mixed case within a part needs a long name. "readme.TXT"
        // still fits: it is stored as "README  TXT" with bit 0x08.
        if (lower && upper)
            return false;
        if (lower)
            *ntres |= part ? 0x10 : 0x08;
    }
    // The output is touched only now that the name has passed, so after a failure the caller's
    // bytes are still its own.
    memset(sfn, ' ', 11);
    for (size_t i = 0; i < base.size(); ++i)
        sfn[i] = (UINT8)fold(base[i]);
    for (size_t i = 0; i < ext.size(); ++i)
        sfn[8 + i] = (UINT8)fold(ext[i]);
    if (sfn[0] == 0xE5)
        sfn[0] = 0x05;
    return true;
}

// A unique "BASIS~N.EXT" short name for a long name.
bool makeShort(const std::u16string &n, DirImage &d, UINT8 *sfn)
{
    std::string base, ext;
    // The last dot starts the extension. "My long file.tar.gz" drops its spaces and the first dot
    // and yields base "MYLONGFI" and extension "GZ", then "MYLONG~1" once the tail is on.
    size_t dot = n.rfind(u'.');
    for (size_t i = 0; i < n.size(); ++i) {
        char16_t c = fold(n[i]);
        if (c == u' ' || (c == u'.' && i != dot))
            continue;
        if (i == dot)
            continue;
        char ch = shortChar(c) ? (char)c : '_';
        if (dot != std::u16string::npos && i > dot) {
            if (ext.size() < 3)
                ext += ch;
        } else if (base.size() < 8) {
            base += ch;
        }
    }
    // A name such as ".profile" has nothing before its last dot, and becomes "_~1" with extension
    // "PRO".
    if (base.empty())
        base = "_";
    // Compared as raw 11-byte fields, the form in which two entries would clash. Deleted slots and
    // long name slots don't count.
    std::set<std::string> taken;
    for (UINT32 i = 0; i < d.slots(); ++i) {
        UINT8 *e = d.slot(i);
        if (e[0] == 0)
            break;
        if (e[0] != 0xE5 && (e[11] & 0x3F) != ATTR_LFN)
            taken.insert(std::string(reinterpret_cast<char *>(e), 11));
    }
    for (UINT32 k = 1; k < 1000000; ++k) {
        std::string tail = "~" + std::to_string(k);
        // The base is cut to make room for the tail. The longest tail, "~999999", takes 7
        // characters and leaves one of the base.
        std::string b = base.substr(0, 8 - tail.size()) + tail;
        char buf[11];
        memset(buf, ' ', 11);
        memcpy(buf, b.data(), b.size());
        memcpy(buf + 8, ext.data(), ext.size());
        if (!taken.count(std::string(buf, 11))) {
            memcpy(sfn, buf, 11);
            return true;
        }
    }
    return false;
}

// The first run of `need` free slots (deleted ones, and every slot from the end mark on) that
// lies within one sector when an entry that long fits in one: written whole or not at all, so a
// cut never leaves a long name without its short entry.
bool freeRun(Volume *v, DirImage &d, UINT32 need, UINT32 *at)
{
    // Slots from the end mark on are free whatever their bytes are, so the end has to be known
    // before runs are counted.
    UINT32 end = 0, perSector = v->bps / 32;
    while (end < d.slots() && d.slot(end)[0] != 0)
        ++end;
    bool within = need <= perSector;
    for (UINT32 run = 0, i = 0; i < d.slots(); ++i) {
        // A run starts anew at each sector border. With 16 slots per sector, the end mark at slot
        // 14 and 3 slots needed, slots 14 and 15 are passed by and the entry goes to 16.
        if (within && i % perSector == 0)
            run = 0;
        run = (i >= end || d.slot(i)[0] == 0xE5) ? run + 1 : 0;
        if (run == need) {
            *at = i + 1 - need;
            return true;
        }
    }
    return false;
}

// Marks the slots from the end mark up to an entry placed beyond it as deleted before the entry
// goes in, so that the folder's listing reaches it.
EFI_STATUS passOver(Volume *v, DirImage &d, UINT32 at)
{
    // Only a gap between the end mark and `at` needs work. Without this, the listing would stop at
    // the old end mark and the new entry would not be seen.
    UINT32 end = 0;
    while (end < at && d.slot(end)[0] != 0)
        ++end;
    if (end == at)
        return EFI_SUCCESS;
    for (UINT32 i = end; i < at; ++i) {
        memset(d.slot(i), 0, 32);
        d.slot(i)[0] = 0xE5;
    }
    // These slots are all marked deleted, so storeSlots writes the last sector first. The old end
    // mark is thus replaced last, when the slots behind it are already marked.
    return storeSlots(v, d, end, at - end);
}

// Writes a new entry (long name entries and the short entry) into a directory.
EFI_STATUS addEntry(Volume *v, UINT32 dirFirst, const std::u16string &name, const UINT8 *shortTemplate, UINT32 *slotOut,
                    UINT32 *lfnOut)
{
    DirImage d;
    EFI_STATUS s = loadDir(v, dirFirst, &d);
    if (EFI_ERROR(s))
        return s;
    // The template brings attributes, times, first cluster and size. The 11 name bytes and the
    // case bits are set here, so whatever name it holds doesn't matter.
    UINT8 e[32];
    memcpy(e, shortTemplate, 32);
    UINT8 ntres = 0;
    bool plain = fitsShort(name, e, &ntres);
    if (plain) {
        // the same 8.3 name must not be there already (another long name may hide it)
        for (UINT32 i = 0; i < d.slots(); ++i) {
            UINT8 *x = d.slot(i);
            if (x[0] == 0)
                break;
            if (x[0] != 0xE5 && (x[11] & 0x3F) != ATTR_LFN && memcmp(x, e, 11) == 0)
                plain = false;
        }
    }
    if (plain) {
        e[12] = ntres;
    } else {
        e[12] = 0;
        if (!makeShort(name, d, e))
            return EFI_VOLUME_FULL;
    }
    // Rounds up to 13 characters per slot: 21 characters need (21 + 12) / 13 = 2 long slots, and
    // the short entry makes 3.
    UINT32 lfn = plain ? 0 : (UINT32)((name.size() + 12) / 13);
    UINT32 need = lfn + 1;
    // The second round is for the folder after it has grown by one cluster; it grows at most once
    // per call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UINT32 at;
        if (freeRun(v, d, need, &at)) {
            s = passOver(v, d, at);
            if (EFI_ERROR(s))
                return s;
            UINT8 sum = sfnChecksum(e);
            for (UINT32 k = 0; k < lfn; ++k) {
                UINT32 ord = lfn - k; // entries are stored last part first
                UINT8 *l = d.slot(at + k);
                memset(l, 0, 32);
                l[0] = (UINT8)(ord | (k == 0 ? 0x40 : 0));
                l[11] = ATTR_LFN;
                l[13] = sum;
                static const int pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                for (int c = 0; c < 13; ++c) {
                    size_t ci = (ord - 1) * 13 + (size_t)c;
                    // The name is closed by one 0 and then filled with 0xFFFF. In a 21-character
                    // name, part 2 holds characters 13 to 20, the 0 and four fillers. A name that
                    // fills its last part exactly gets neither.
                    UINT16 ch = ci < name.size() ? (UINT16)name[ci] : (ci == name.size() ? 0 : 0xFFFF);
                    wr16(l + pos[c], ch);
                }
            }
            memcpy(d.slot(at + lfn), e, 32);
            s = storeSlots(v, d, at, need);
            if (EFI_ERROR(s))
                return s;
            *slotOut = at + lfn;
            *lfnOut = lfn;
            return EFI_SUCCESS;
        }
        // grow the directory by one cleared cluster
        if (d.slots() + v->clusterBytes / 32 > kMaxDirEntries)
            return EFI_VOLUME_FULL;
        UINT32 c;
        s = allocCluster(v, d.clusters.empty() ? 0 : d.clusters.back(), &c);
        if (EFI_ERROR(s))
            return s;
        // The cluster is cleared on disk before the FAT links it in, so the folder's chain never
        // leads to stale bytes there.
        s = zeroCluster(v, c);
        if (!EFI_ERROR(s))
            s = commitFat(v);
        if (EFI_ERROR(s))
            return s;
        // The image has to be read again, as it lacks the new cluster and storeSlots could not
        // place slots in it.
        s = loadDir(v, dirFirst, &d);
        if (EFI_ERROR(s))
            return s;
    }
    return EFI_VOLUME_FULL;
}

// Marks the short entry and its `lfn` long slots as deleted. Clusters are not freed here, because
// renameTo uses this for a file that lives on under its new entry.
EFI_STATUS removeEntry(Volume *v, UINT32 dirFirst, UINT32 slot, UINT32 lfn)
{
    DirImage d;
    EFI_STATUS s = loadDir(v, dirFirst, &d);
    if (EFI_ERROR(s))
        return s;
    // Guards the subtraction and the slot access below if the folder on disk is shorter than it
    // was when the file was opened.
    if (slot >= d.slots() || lfn > slot)
        return EFI_VOLUME_CORRUPTED;
    for (UINT32 i = slot - lfn; i <= slot; ++i)
        d.slot(i)[0] = 0xE5;
    return storeSlots(v, d, slot - lfn, lfn + 1);
}

// Puts the entry held in memory into its slot. It follows the directory's chain to find the place
// and writes just these 32 bytes, so neighbouring entries stay as they are on disk.
EFI_STATUS writeEntry(OFile *of)
{
    if (of->root)
        return EFI_SUCCESS;
    Volume *v = of->vol;
    UINT32 perCluster = v->clusterBytes / 32;
    std::vector<UINT32> ch = chainOf(v, of->parent);
    if (of->index / perCluster >= ch.size())
        return EFI_VOLUME_CORRUPTED;
    return writeBytes(v, clusterOffset(v, ch[of->index / perCluster]) + (UINT64)(of->index % perCluster) * 32, 32,
                      of->entry);
}

// The directory that holds a directory (its ".." entry); the root's parent is the root.
UINT32 parentOf(Volume *v, UINT32 dir)
{
    if (dir == v->rootCluster)
        return v->rootCluster;
    UINT8 e[32];
    // ".." is the second slot of a folder, at byte 32. If it can't be read or isn't there, the
    // root is taken as the parent, so callers that climb upwards still come to an end.
    if (EFI_ERROR(readBytes(v, clusterOffset(v, dir) + 32, 32, e)) || e[0] != '.' || e[1] != '.')
        return v->rootCluster;
    UINT32 c = ((UINT32)rd16(e + 20) << 16) | rd16(e + 26);
    // A parent of 0 stands for the root, also on FAT32, where the root has a cluster number of its
    // own.
    return c == 0 ? v->rootCluster : c;
}

// ---- Open files ----

OFile *rootFile(Volume *v)
{
    auto key = std::make_pair(kRootKey, kRootKey);
    auto it = v->files.find(key);
    if (it != v->files.end())
        return it->second;
    // The new object has no references yet. The caller passes it to newHandle, which takes the
    // first one.
    auto *of = new OFile;
    of->vol = v;
    of->root = true;
    memset(of->entry, 0, 32);
    v->files[key] = of;
    return of;
}

// Returns the object already open for this slot, if there is one, and leaves its entry alone, as
// that may be newer than the one in `d`. Otherwise it copies the entry into a new object with no
// references yet.
OFile *fileAt(Volume *v, UINT32 parent, DirImage &d, const Found &f)
{
    auto key = std::make_pair(parent, f.index);
    auto it = v->files.find(key);
    if (it != v->files.end())
        return it->second;
    auto *of = new OFile;
    of->vol = v;
    of->parent = parent;
    of->index = f.index;
    of->lfnCount = f.lfnCount;
    of->name = f.name;
    memcpy(of->entry, d.slot(f.index), 32);
    v->files[key] = of;
    return of;
}

void releaseFile(OFile *of)
{
    if (--of->refs > 0)
        return;
    Volume *v = of->vol;
    // Searched by pointer and not by key, so that the root, which has a special key, needs no case
    // of its own.
    for (auto it = v->files.begin(); it != v->files.end(); ++it)
        if (it->second == of) {
            v->files.erase(it);
            break;
        }
    delete of;
}

// Frees the volume once it is unmounted and no handle is left. Callers must not use `v`
// afterwards.
void dropVolumeIfDone(Volume *v)
{
    if (!v->gone || v->handles > 0)
        return;
    for (auto &f : v->files)
        delete f.second;
    g_volumes.erase(v);
    delete v;
}

// Declared early because fOpen creates handles, while newHandle fills its table with fOpen.
FileHandle *newHandle(OFile *of, bool write);

FileHandle *asFile(EFI_FILE_PROTOCOL *p)
{
    auto *h = reinterpret_cast<FileHandle *>(p);
    return (h && g_fileHandles.count(h)) ? h : nullptr;
}

// Common check at the start of the calls. A null handle, which is what asFile returns for an
// unknown pointer, ends here as an invalid parameter. `gone` is tested before the block device is
// looked at.
EFI_STATUS usable(FileHandle *h)
{
    if (!h)
        return EFI_INVALID_PARAMETER;
    Volume *v = h->of->vol;
    if (v->gone || !v->bio->Media->MediaPresent)
        return EFI_NO_MEDIA;
    if (v->bio->Media->MediaId != v->mediaId)
        return EFI_MEDIA_CHANGED;
    return EFI_SUCCESS;
}

// Cluster number of the given cluster index of a file, allocating the chain up to it if asked.
EFI_STATUS clusterAt(OFile *of, UINT32 idx, bool grow, UINT32 *out)
{
    Volume *v = of->vol;
    UINT32 c = of->first(), i = 0;
    // Links lead forwards only, so the cache helps for an index at or behind the cached one.
    // Reading backwards walks from the first cluster again.
    if (of->cacheCluster && of->cacheIndex <= idx) {
        c = of->cacheCluster;
        i = of->cacheIndex;
    }
    // An empty file has first cluster 0. When growing, it gets its first cluster here; that
    // changes the entry in memory, and the caller has to write it.
    if (!validCluster(v, c)) {
        if (!grow)
            return EFI_VOLUME_CORRUPTED;
        EFI_STATUS s = allocCluster(v, 0, &c);
        if (EFI_ERROR(s))
            return s;
        of->setFirst(c);
        i = 0;
    }
    while (i < idx) {
        UINT32 n = fatGet(v, c);
        if (!validCluster(v, n)) {
            // Only a proper end mark may be extended. A chain that runs into a free or bad cluster
            // is damaged, and growing it would hide that.
            if (!grow || !isEoc(n))
                return isEoc(n) ? EFI_END_OF_FILE : EFI_VOLUME_CORRUPTED;
            EFI_STATUS s = allocCluster(v, c, &n);
            if (EFI_ERROR(s))
                return s;
        }
        c = n;
        ++i;
    }
    of->cacheIndex = idx;
    of->cacheCluster = c;
    *out = c;
    return EFI_SUCCESS;
}

// Moves bytes between buffer and file, extending the chain when writing. The file size is neither
// checked nor changed; callers do that. `*done` also counts what got through before an error, so
// they can keep the position and size right.
EFI_STATUS fileIo(OFile *of, UINT64 pos, UINTN n, UINT8 *buf, bool write, UINTN *done)
{
    Volume *v = of->vol;
    *done = 0;
    while (*done < n) {
        UINT64 at = pos + *done;
        UINT32 idx = (UINT32)(at / v->clusterBytes), in = (UINT32)(at % v->clusterBytes);
        UINT32 c;
        EFI_STATUS s = clusterAt(of, idx, write, &c);
        if (EFI_ERROR(s))
            return s;
        // take as many following clusters as lie next to each other on the disk
        UINTN chunk = std::min<UINTN>(n - *done, v->clusterBytes - in);
        UINT32 last = c;
        // With 4096-byte clusters, 10000 bytes from offset 5000 start with 3192 in cluster index
        // 1. If the next two clusters are adjacent, 4096 and 2712 bytes join them in a single
        // transfer. At the chain's end the loop stops, and clusterAt allocates more in the next
        // round.
        while (*done + chunk < n) {
            UINT32 nx = fatGet(v, last);
            if (nx != last + 1)
                break;
            UINTN more = std::min<UINTN>(n - *done - chunk, v->clusterBytes);
            chunk += more;
            last = nx;
            // The cache follows the run, so the next call goes on from its last cluster.
            of->cacheIndex++;
            of->cacheCluster = nx;
        }
        UINT64 off = clusterOffset(v, c) + in;
        s = write ? writeBytes(v, off, chunk, buf + *done) : readBytes(v, off, chunk, buf + *done);
        if (EFI_ERROR(s))
            return s;
        *done += chunk;
    }
    return EFI_SUCCESS;
}

// Sets the size on disk and in the entry. Growing fills with zeros, shrinking frees clusters, and
// an unchanged size just writes the FAT and entry out.
EFI_STATUS setFileSize(OFile *of, UINT64 size)
{
    Volume *v = of->vol;
    // The size field in the entry has 32 bits.
    if (size > 0xFFFFFFFFull)
        return EFI_INVALID_PARAMETER;
    UINT32 old = of->size();
    if (size < old) {
        // The entry lets the clusters go, then the chain ends at its new last cluster, then the
        // rest is freed: a cut between loses clusters at most, never leaves a chain on free ones.
        UINT32 rest = of->first();
        if (size == 0) {
            of->setFirst(0);
        } else {
            UINT32 c;
            // Index of the last cluster to keep. With 4096-byte clusters, 5000 bytes keep index
            // 4999 / 4096 = 1, and exactly 4096 bytes keep index 0 alone. Size 0 is handled above,
            // as size - 1 would wrap.
            EFI_STATUS s = clusterAt(of, (UINT32)((size - 1) / v->clusterBytes), false, &c);
            if (EFI_ERROR(s))
                return s;
            // The link to the rest has to be taken before the end mark replaces it, or the
            // clusters behind could no longer be found and freed.
            rest = fatGet(v, c);
            fatSet(v, c, kEoc);
            of->cacheIndex = of->cacheCluster = 0;
        }
        of->setSize((UINT32)size);
        EFI_STATUS s = writeEntry(of);
        if (!EFI_ERROR(s))
            s = commitFat(v);
        if (EFI_ERROR(s))
            return s;
        freeChain(v, rest);
        return commitFat(v);
    } else if (size > old) {
        // new bytes read as zeros
        std::vector<UINT8> z(std::min<UINT64>(size - old, 1u << 20), 0);
        // Zeros go out in pieces of at most 1 MiB. Writing starts at the old end, so the unused
        // tail of the last cluster is cleared too.
        for (UINT64 at = old; at < size;) {
            UINTN n = (UINTN)std::min<UINT64>(size - at, z.size()), done = 0;
            EFI_STATUS s = fileIo(of, at, n, z.data(), true, &done);
            at += done;
            // The size follows what was really written, so after an error the entry covers those
            // bytes and no more.
            if (at > of->size())
                of->setSize((UINT32)at);
            if (EFI_ERROR(s)) {
                commitFat(v);
                writeEntry(of);
                return s;
            }
        }
    }
    // The FAT goes before the entry, so that the entry on disk doesn't point to clusters that the
    // FAT still shows as free.
    EFI_STATUS s = commitFat(v);
    if (!EFI_ERROR(s))
        s = writeEntry(of);
    return s;
}

// Walks all but the last component from a directory; *dir is the directory reached.
EFI_STATUS walkDirs(Volume *v, UINT32 *dir, const std::vector<std::u16string> &parts, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const std::u16string &p = parts[i];
        if (p == u".")
            continue;
        if (p == u"..") {
            // Nothing lies above the root, so ".." there fails and does not stay in place.
            if (*dir == v->rootCluster)
                return EFI_NOT_FOUND;
            *dir = parentOf(v, *dir);
            continue;
        }
        DirImage d;
        EFI_STATUS s = loadDir(v, *dir, &d);
        if (EFI_ERROR(s))
            return s;
        Found f;
        if (!findName(d, trimName(p), &f) || !(d.slot(f.index)[11] & ATTR_DIR))
            return EFI_NOT_FOUND;
        UINT8 *e = d.slot(f.index);
        UINT32 c = ((UINT32)rd16(e + 20) << 16) | rd16(e + 26);
        *dir = c == 0 ? v->rootCluster : c;
    }
    return EFI_SUCCESS;
}

// The open file of a directory reached by its first cluster.
EFI_STATUS dirFile(Volume *v, UINT32 dir, OFile **out)
{
    if (dir == v->rootCluster) {
        *out = rootFile(v);
        return EFI_SUCCESS;
    }
    // The directory is looked up in its parent because open files are keyed by parent and slot.
    // Reaching it through ".." then gives the same object as opening it by name.
    UINT32 parent = parentOf(v, dir);
    DirImage d;
    EFI_STATUS s = loadDir(v, parent, &d);
    if (EFI_ERROR(s))
        return s;
    for (auto &f : listDir(d)) {
        UINT8 *e = d.slot(f.index);
        UINT32 c = ((UINT32)rd16(e + 20) << 16) | rd16(e + 26);
        if ((e[11] & ATTR_DIR) && c == dir && f.name != u"." && f.name != u"..") {
            *out = fileAt(v, parent, d, f);
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

// ---- File protocol ----

EFI_STATUS EFIAPI fOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode, UINT64 Attr)
{
    FileHandle *h = asFile(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!New || !Name)
        return EFI_INVALID_PARAMETER;
    if (Mode != EFI_FILE_MODE_READ && Mode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
        Mode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE))
        return EFI_INVALID_PARAMETER;
    if (Attr & ~EFI_FILE_VALID_ATTR)
        return EFI_INVALID_PARAMETER;
    Volume *v = h->of->vol;
    bool write = (Mode & EFI_FILE_MODE_WRITE) != 0;
    if (write && v->readOnly)
        return EFI_WRITE_PROTECTED;
    std::u16string path(Name);
    UINT32 dir;
    // A leading backslash starts at the root. Other paths are relative to the handle and need it
    // to be a directory.
    if (!path.empty() && path[0] == u'\\')
        dir = v->rootCluster;
    else if (h->of->isDir())
        dir = h->of->first();
    else
        return EFI_NOT_FOUND;
    std::vector<std::u16string> parts = splitPath(path);
    // a trailing "." or ".." names a directory itself
    while (!parts.empty() && (parts.back() == u"." || parts.back() == u"..")) {
        // Walks the whole path, dots included, so `dir` is the directory itself. The parts are
        // then dropped, and the next block opens it.
        s = walkDirs(v, &dir, parts, parts.size());
        if (EFI_ERROR(s))
            return s;
        parts.clear();
    }
    if (parts.empty()) {
        OFile *of = nullptr;
        s = dirFile(v, dir, &of);
        if (EFI_ERROR(s))
            return s;
        *New = &newHandle(of, write)->proto;
        return EFI_SUCCESS;
    }
    s = walkDirs(v, &dir, parts, parts.size() - 1);
    if (EFI_ERROR(s))
        return s;
    std::u16string leaf = trimName(parts.back());
    DirImage d;
    s = loadDir(v, dir, &d);
    if (EFI_ERROR(s))
        return s;
    Found f;
    if (findName(d, leaf, &f)) {
        // A read-only entry can still be opened for reading. The attribute is checked at open
        // time, not on each write.
        if (write && (d.slot(f.index)[11] & ATTR_RO))
            return EFI_ACCESS_DENIED;
        OFile *of = fileAt(v, dir, d, f);
        *New = &newHandle(of, write)->proto;
        return EFI_SUCCESS;
    }
    if (!(Mode & EFI_FILE_MODE_CREATE))
        return EFI_NOT_FOUND;
    if (!validLongName(leaf))
        return EFI_INVALID_PARAMETER;
    // Template for the new entry, with the name left to addEntry. Size and first cluster stay 0,
    // so a new file owns no cluster until something is written.
    UINT8 e[32];
    memset(e, 0, 32);
    UINT16 date, time;
    dosNow(v, &date, &time);
    wr16(e + 14, time);
    wr16(e + 16, date);
    wr16(e + 18, date);
    wr16(e + 22, time);
    wr16(e + 24, date);
    // Stays 0 for a file, so the error path below knows whether a cluster has to be given back.
    UINT32 newDir = 0;
    if (Attr & EFI_FILE_DIRECTORY) {
        e[11] = ATTR_DIR | (UINT8)(Attr & (ATTR_RO | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE));
        s = allocCluster(v, 0, &newDir);
        if (EFI_ERROR(s))
            return s;
        std::vector<UINT8> c(v->clusterBytes, 0);
        if (c.size() < 64)
            return EFI_VOLUME_CORRUPTED;
        memset(&c[0], ' ', 11);
        c[0] = '.';
        c[11] = ATTR_DIR;
        wr16(&c[14], time);
        wr16(&c[16], date);
        wr16(&c[18], date);
        wr16(&c[22], time);
        wr16(&c[24], date);
        wr16(&c[20], (UINT16)(newDir >> 16));
        wr16(&c[26], (UINT16)newDir);
        // ".." starts as a copy of "." with its attributes and times, then gets its second dot and
        // the parent's cluster.
        memcpy(&c[32], &c[0], 32);
        c[33] = '.';
        // A parent that is the root is stored as 0, which parentOf and walkDirs turn back into the
        // root's cluster.
        UINT32 up = dir == v->rootCluster ? 0 : dir;
        wr16(&c[32 + 20], (UINT16)(up >> 16));
        wr16(&c[32 + 26], (UINT16)up);
        // The folder's contents and its FAT mark are on disk before the entry that names it, so a
        // cut in between loses a cluster but leaves no entry for an unwritten folder.
        s = writeBytes(v, clusterOffset(v, newDir), v->clusterBytes, c.data());
        if (!EFI_ERROR(s))
            s = commitFat(v);
        if (EFI_ERROR(s)) {
            freeChain(v, newDir);
            commitFat(v);
            return s;
        }
        wr16(e + 20, (UINT16)(newDir >> 16));
        wr16(e + 26, (UINT16)newDir);
    } else {
        e[11] = ATTR_ARCHIVE | (UINT8)(Attr & (ATTR_RO | ATTR_HIDDEN | ATTR_SYSTEM));
    }
    UINT32 slot, lfn;
    s = addEntry(v, dir, leaf, e, &slot, &lfn);
    if (!EFI_ERROR(s))
        s = commitFat(v);
    if (EFI_ERROR(s)) {
        if (newDir) {
            freeChain(v, newDir);
            commitFat(v);
        }
        return s;
    }
    // The image was read before the entry was added, and fileAt copies the entry from it.
    s = loadDir(v, dir, &d);
    if (EFI_ERROR(s))
        return s;
    Found nf{slot, lfn, leaf};
    OFile *of = fileAt(v, dir, d, nf);
    of->name = leaf;
    *New = &newHandle(of, true)->proto;
    return EFI_SUCCESS;
}

// Works without the media check, since handles of an unmounted volume must still be closed to free
// it. The volume pointer is taken first, because releaseFile may delete the object that holds it.
EFI_STATUS EFIAPI fClose(EFI_FILE_PROTOCOL *This)
{
    FileHandle *h = asFile(This);
    if (!h)
        return EFI_INVALID_PARAMETER;
    Volume *v = h->of->vol;
    g_fileHandles.erase(h);
    releaseFile(h->of);
    delete h;
    v->handles--;
    dropVolumeIfDone(v);
    return EFI_SUCCESS;
}

bool dirEmpty(Volume *v, UINT32 first)
{
    DirImage d;
    // A folder that can't be read counts as not empty, so it is not deleted.
    if (EFI_ERROR(loadDir(v, first, &d)))
        return false;
    for (auto &f : listDir(d))
        if (f.name != u"." && f.name != u"..")
            return false;
    return true;
}

// The handle is closed whether or not the deletion works, and a refusal is reported as a warning.
// Another open handle on the same file, a handle without write access, the root or a folder with
// contents prevents the deletion.
EFI_STATUS EFIAPI fDelete(EFI_FILE_PROTOCOL *This)
{
    FileHandle *h = asFile(This);
    if (!h)
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s = usable(h);
    OFile *of = h->of;
    Volume *v = of->vol;
    bool ok = !EFI_ERROR(s) && h->write && !of->root && of->refs == 1 && !v->readOnly &&
              (!of->isDir() || dirEmpty(v, of->first()));
    if (ok) {
        // The entry goes before the clusters are freed, so a cut in between loses clusters but
        // leaves no entry on free ones.
        s = removeEntry(v, of->parent, of->index, of->lfnCount);
        if (!EFI_ERROR(s)) {
            freeChain(v, of->first());
            s = commitFat(v);
        }
        ok = !EFI_ERROR(s);
    }
    fClose(This);
    return ok ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

// Size of the fixed part plus the name with its closing zero, in two-byte characters: "a.txt" adds
// 12 bytes.
UINTN infoSize(const std::u16string &name) { return (UINTN)(SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * 2); }

// The buffer must have room for infoSize(name) bytes; callers check that. For the root, sizes and
// times stay zero and `e` is not read.
void fillInfo(Volume *v, const UINT8 *e, const std::u16string &name, bool root, EFI_FILE_INFO *info)
{
    UINTN sz = infoSize(name);
    memset(info, 0, SIZE_OF_EFI_FILE_INFO);
    info->Size = sz;
    if (root) {
        info->Attribute = EFI_FILE_DIRECTORY;
    } else {
        info->FileSize = (e[11] & ATTR_DIR) ? 0 : rd32(e + 28);
        // Rounds up to whole clusters: 5000 bytes with 4096-byte clusters occupy 2, or 8192 bytes.
        UINT64 clusters = (info->FileSize + v->clusterBytes - 1) / v->clusterBytes;
        info->PhysicalSize = clusters * v->clusterBytes;
        fromDos(rd16(e + 16), rd16(e + 14), &info->CreateTime);
        fromDos(rd16(e + 18), 0, &info->LastAccessTime);
        fromDos(rd16(e + 24), rd16(e + 22), &info->ModificationTime);
        info->Attribute = e[11] & EFI_FILE_VALID_ATTR;
    }
    memcpy(info->FileName, name.c_str(), (name.size() + 1) * 2);
}

// On a directory, each call returns one entry's information, and a size of 0 marks the end. The
// folder is read from disk anew on each call, and the handle's slot position says where to go on.
EFI_STATUS EFIAPI fRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer)
{
    FileHandle *h = asFile(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!Size || (*Size && !Buffer))
        return EFI_INVALID_PARAMETER;
    OFile *of = h->of;
    Volume *v = of->vol;
    if (of->isDir()) {
        DirImage d;
        s = loadDir(v, of->first(), &d);
        if (EFI_ERROR(s))
            return s;
        for (auto &f : listDir(d)) {
            // Compares the entry's first slot, long name included. An entry in slots 4 to 6 leaves
            // the position at 7, so the next call begins behind it.
            if (f.index - f.lfnCount < h->pos)
                continue;
            UINTN need = infoSize(f.name);
            // The position stays put, so a retry with a larger buffer gets the same entry.
            if (*Size < need) {
                *Size = need;
                return EFI_BUFFER_TOO_SMALL;
            }
            fillInfo(v, d.slot(f.index), f.name, false, static_cast<EFI_FILE_INFO *>(Buffer));
            *Size = need;
            h->pos = f.index + 1;
            return EFI_SUCCESS;
        }
        h->pos = d.slots();
        *Size = 0;
        return EFI_SUCCESS;
    }
    // A position exactly at the end reads 0 bytes with success; beyond the end it is an error.
    if (h->pos > of->size())
        return EFI_DEVICE_ERROR;
    UINTN n = (UINTN)std::min<UINT64>(*Size, of->size() - h->pos), done = 0;
    s = fileIo(of, h->pos, n, static_cast<UINT8 *>(Buffer), false, &done);
    h->pos += done;
    *Size = done;
    return s;
}

// Writes at the handle's position and then updates the size, the modification time and the archive
// bit. FAT and entry go to disk in the same call.
EFI_STATUS EFIAPI fWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer)
{
    FileHandle *h = asFile(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!Size || (*Size && !Buffer))
        return EFI_INVALID_PARAMETER;
    OFile *of = h->of;
    Volume *v = of->vol;
    if (of->isDir())
        return EFI_UNSUPPORTED;
    if (v->readOnly)
        return EFI_WRITE_PROTECTED;
    if (!h->write)
        return EFI_ACCESS_DENIED;
    if (h->pos + *Size > 0xFFFFFFFFull)
        return EFI_VOLUME_FULL;
    // A write beyond the end first extends the file, so the gap reads as zeros and not as old disk
    // contents.
    if (h->pos > of->size()) {
        s = setFileSize(of, h->pos);
        if (EFI_ERROR(s)) {
            *Size = 0;
            return s;
        }
    }
    UINTN done = 0;
    s = fileIo(of, h->pos, *Size, static_cast<UINT8 *>(Buffer), true, &done);
    h->pos += done;
    if (h->pos > of->size())
        of->setSize((UINT32)h->pos);
    UINT16 date, time;
    dosNow(of->vol, &date, &time);
    wr16(of->entry + 22, time);
    wr16(of->entry + 24, date);
    of->entry[11] |= ATTR_ARCHIVE;
    // Both are written even when the transfer stopped early, so that the bytes which got through
    // stay reachable. The transfer's error is reported ahead of these two.
    EFI_STATUS c = commitFat(v);
    EFI_STATUS w = writeEntry(of);
    *Size = done;
    if (EFI_ERROR(s))
        return s;
    return EFI_ERROR(c) ? c : w;
}

EFI_STATUS EFIAPI fGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position)
{
    FileHandle *h = asFile(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!Position)
        return EFI_INVALID_PARAMETER;
    if (h->of->isDir())
        return EFI_UNSUPPORTED;
    *Position = h->pos;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position)
{
    FileHandle *h = asFile(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (h->of->isDir()) {
        // A directory can only be rewound; other positions have no meaning to the caller.
        if (Position != 0)
            return EFI_UNSUPPORTED;
        h->pos = 0;
        return EFI_SUCCESS;
    }
    // All ones means the end of the file. Other values are not compared with the size: reading
    // beyond the end fails, and writing there fills the gap.
    h->pos = Position == 0xFFFFFFFFFFFFFFFFull ? h->of->size() : Position;
    return EFI_SUCCESS;
}

EFI_STATUS labelOf(Volume *v, std::u16string *label)
{
    DirImage d;
    EFI_STATUS s = loadDir(v, v->rootCluster, &d);
    if (EFI_ERROR(s))
        return s;
    label->clear();
    for (UINT32 i = 0; i < d.slots(); ++i) {
        UINT8 *e = d.slot(i);
        if (e[0] == 0)
            break;
        // Long name slots carry the volume bit as well, so they are ruled out before it is tested.
        // A root without such an entry gives an empty label and success.
        if (e[0] != 0xE5 && (e[11] & 0x3F) != ATTR_LFN && (e[11] & ATTR_VOLUME)) {
            for (int k = 0; k < 11; ++k)
                *label += (char16_t)e[k];
            while (!label->empty() && (label->back() == u' ' || label->back() == 0))
                label->pop_back();
            break;
        }
    }
    return EFI_SUCCESS;
}

// Answers three kinds of query. Each sets the needed size and returns EFI_BUFFER_TOO_SMALL if the
// buffer is short, so a caller can ask with size 0 first.
EFI_STATUS EFIAPI fGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer)
{
    FileHandle *h = asFile(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!Type || !Size || (*Size && !Buffer))
        return EFI_INVALID_PARAMETER;
    Volume *v = h->of->vol;
    if (guidEq(Type, &kFileInfoGuid)) {
        std::u16string name = h->of->root ? u"" : h->of->name;
        UINTN need = infoSize(name);
        if (*Size < need) {
            *Size = need;
            return EFI_BUFFER_TOO_SMALL;
        }
        // Taken from the shared entry in memory, so it shows the state that all handles on this
        // file see.
        fillInfo(v, h->of->entry, name, h->of->root, static_cast<EFI_FILE_INFO *>(Buffer));
        *Size = need;
        return EFI_SUCCESS;
    }
    std::u16string label;
    if (guidEq(Type, &kFsInfoGuid)) {
        s = labelOf(v, &label);
        if (EFI_ERROR(s))
            return s;
        UINTN need = (UINTN)(SIZE_OF_EFI_FILE_SYSTEM_INFO + (label.size() + 1) * 2);
        if (*Size < need) {
            *Size = need;
            return EFI_BUFFER_TOO_SMALL;
        }
        auto *fi = static_cast<EFI_FILE_SYSTEM_INFO *>(Buffer);
        memset(fi, 0, SIZE_OF_EFI_FILE_SYSTEM_INFO);
        fi->Size = need;
        fi->ReadOnly = v->readOnly;
        fi->VolumeSize = (UINT64)v->clusters * v->clusterBytes;
        fi->FreeSpace = (UINT64)v->freeCount * v->clusterBytes;
        fi->BlockSize = v->clusterBytes;
        memcpy(fi->VolumeLabel, label.c_str(), (label.size() + 1) * 2);
        *Size = need;
        return EFI_SUCCESS;
    }
    if (guidEq(Type, &kFsLabelGuid)) {
        s = labelOf(v, &label);
        if (EFI_ERROR(s))
            return s;
        UINTN need = (UINTN)((label.size() + 1) * 2);
        if (*Size < need) {
            *Size = need;
            return EFI_BUFFER_TOO_SMALL;
        }
        memcpy(Buffer, label.c_str(), need);
        *Size = need;
        return EFI_SUCCESS;
    }
    return EFI_UNSUPPORTED;
}

// Points a folder's ".." entry at its parent (0 for the root).
EFI_STATUS setDotDot(Volume *v, UINT32 folder, UINT32 parent)
{
    UINT8 dd[32];
    UINT64 at = clusterOffset(v, folder) + 32;
    EFI_STATUS s = readBytes(v, at, 32, dd);
    // A folder without a ".." entry is left as it is and counts as success; only a failed read is
    // an error.
    if (EFI_ERROR(s) || dd[0] != '.' || dd[1] != '.')
        return s;
    UINT32 up = parent == v->rootCluster ? 0 : parent;
    wr16(dd + 20, (UINT16)(up >> 16));
    wr16(dd + 26, (UINT16)up);
    return writeBytes(v, at, 32, dd);
}

// Moves or renames an entry; a name without a leading backslash is taken from the entry's directory.
EFI_STATUS renameTo(OFile *of, const std::u16string &target)
{
    Volume *v = of->vol;
    std::vector<std::u16string> parts = splitPath(target);
    if (parts.empty())
        return EFI_ACCESS_DENIED;
    UINT32 dir = (!target.empty() && target[0] == u'\\') ? v->rootCluster : of->parent;
    EFI_STATUS s = walkDirs(v, &dir, parts, parts.size() - 1);
    if (EFI_ERROR(s))
        return s;
    std::u16string leaf = trimName(parts.back());
    if (!validLongName(leaf))
        return EFI_INVALID_PARAMETER;
    if (of->isDir()) // not into itself or below it
        for (UINT32 d = dir, n = 0; n < 4096; ++n) {
            // Climbs from the target folder to the root. Moving \a to \a\b\c meets a's own cluster
            // on the way and is refused, as the folder would otherwise hang below itself. The
            // count ends the climb if damaged parent links form a loop.
            if (d == of->first())
                return EFI_ACCESS_DENIED;
            if (d == v->rootCluster)
                break;
            d = parentOf(v, d);
        }
    DirImage d;
    s = loadDir(v, dir, &d);
    if (EFI_ERROR(s))
        return s;
    Found f;
    // A hit on the entry itself is allowed, so that a rename may change nothing but the case, as
    // from "readme" to "README".
    if (findName(d, leaf, &f) && !(dir == of->parent && f.index == of->index))
        return EFI_ACCESS_DENIED;
    // Kept because the old slots are removed after the new entry exists.
    UINT32 oldParent = of->parent, oldIndex = of->index, oldLfn = of->lfnCount;
    // the new entry (and a folder's "..") goes first, so that a cut leaves the file under one
    // name or both
    UINT32 slot, lfn;
    // The current entry serves as template, so first cluster, size, times and attributes move
    // along, and no file data is copied.
    s = addEntry(v, dir, leaf, of->entry, &slot, &lfn);
    if (EFI_ERROR(s))
        return s;
    s = commitFat(v);
    DirImage nd;
    if (!EFI_ERROR(s))
        s = loadDir(v, dir, &nd);
    if (!EFI_ERROR(s) && of->isDir() && dir != oldParent)
        s = setDotDot(v, of->first(), dir);
    if (!EFI_ERROR(s))
        s = removeEntry(v, oldParent, oldIndex, oldLfn);
    if (EFI_ERROR(s)) {
        removeEntry(v, dir, slot, lfn); // the old name alone, as before the call
        if (of->isDir() && dir != oldParent)
            setDotDot(v, of->first(), oldParent);
        return s;
    }
    // Takes over the short name and case bits that addEntry chose; a later writeEntry would
    // otherwise put the old short name into the new slot.
    memcpy(of->entry, nd.slot(slot), 32);
    // The object keeps its address, so open handles stay valid, but its key has to change. Under
    // the old key, a new file in the freed slot would be taken for this one.
    for (auto it = v->files.begin(); it != v->files.end(); ++it)
        if (it->second == of) {
            v->files.erase(it);
            break;
        }
    of->parent = dir;
    of->index = slot;
    of->lfnCount = lfn;
    of->name = leaf;
    v->files[std::make_pair(dir, slot)] = of;
    return EFI_SUCCESS;
}

// Applies name, attributes, modification time and size from one information block. The rename
// comes first, so that the later entry write goes to the new slot.
EFI_STATUS EFIAPI fSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN Size, VOID *Buffer)
{
    FileHandle *h = asFile(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!Type || !Buffer)
        return EFI_INVALID_PARAMETER;
    OFile *of = h->of;
    Volume *v = of->vol;
    if (!guidEq(Type, &kFileInfoGuid))
        return guidEq(Type, &kFsInfoGuid) || guidEq(Type, &kFsLabelGuid) ? EFI_WRITE_PROTECTED : EFI_UNSUPPORTED;
    auto *info = static_cast<EFI_FILE_INFO *>(Buffer);
    if (Size < SIZE_OF_EFI_FILE_INFO + 2 || Size < info->Size)
        return EFI_BAD_BUFFER_SIZE;
    if (info->Attribute & ~EFI_FILE_VALID_ATTR)
        return EFI_INVALID_PARAMETER;
    if (v->readOnly)
        return EFI_WRITE_PROTECTED;
    if (of->root || !h->write)
        return EFI_ACCESS_DENIED;
    // A file can't be turned into a directory or back, so the bit must match what is open.
    if (((info->Attribute & EFI_FILE_DIRECTORY) != 0) != of->isDir())
        return EFI_ACCESS_DENIED;
    size_t maxChars = (Size - SIZE_OF_EFI_FILE_INFO) / 2;
    std::u16string name;
    // Stops at the buffer's end as well as at a zero, as the caller's name may lack one.
    for (size_t i = 0; i < maxChars && info->FileName[i]; ++i)
        name += info->FileName[i];
    if (!name.empty() && name != of->name) {
        s = renameTo(of, name);
        if (EFI_ERROR(s))
            return s;
    }
    // The directory bit is kept from the entry, not taken from the caller; only the four settable
    // attributes change.
    of->entry[11] = (UINT8)((of->entry[11] & (ATTR_DIR | ATTR_VOLUME)) |
                            (info->Attribute & (ATTR_RO | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE)));
    // The year has 7 bits from 1980, which reaches 2107. Other years, such as 0 in a cleared time,
    // leave the stamp as it is.
    if (info->ModificationTime.Year >= 1980 && info->ModificationTime.Year < 2108) {
        const EFI_TIME &t = info->ModificationTime;
        wr16(of->entry + 24, (UINT16)(((t.Year - 1980) << 9) | (t.Month << 5) | t.Day));
        wr16(of->entry + 22, (UINT16)((t.Hour << 11) | (t.Minute << 5) | (t.Second / 2)));
    }
    // setFileSize writes the entry itself, with the new attributes and time, so no separate write
    // is needed on this path.
    if (!of->isDir() && info->FileSize != of->size())
        return setFileSize(of, info->FileSize);
    return writeEntry(of);
}

EFI_STATUS EFIAPI fFlush(EFI_FILE_PROTOCOL *This)
{
    FileHandle *h = asFile(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    s = commitFat(h->of->vol);
    if (!EFI_ERROR(s) && h->write)
        s = writeEntry(h->of);
    return s;
}

// Each handle takes a reference on the file and counts on the volume, and fClose undoes both.
// Registering it in g_fileHandles is what makes later calls accept it.
FileHandle *newHandle(OFile *of, bool write)
{
    auto *h = new FileHandle;
    h->proto = {EFI_FILE_PROTOCOL_REVISION,
                fOpen,
                fClose,
                fDelete,
                fRead,
                fWrite,
                fGetPosition,
                fSetPosition,
                fGetInfo,
                fSetInfo,
                fFlush};
    h->of = of;
    h->write = write;
    of->refs++;
    of->vol->handles++;
    g_fileHandles.insert(h);
    return h;
}

EFI_STATUS EFIAPI openVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root)
{
    auto *v = reinterpret_cast<Volume *>(This);
    // The pointer is looked up before it is followed, so a volume that was already freed is
    // refused.
    if (!g_volumes.count(v) || !Root)
        return EFI_INVALID_PARAMETER;
    if (v->gone || !v->bio->Media->MediaPresent)
        return EFI_NO_MEDIA;
    if (v->bio->Media->MediaId != v->mediaId)
        return EFI_MEDIA_CHANGED;
    *Root = &newHandle(rootFile(v), !v->readOnly)->proto;
    return EFI_SUCCESS;
}

// ---- Mounting ----

// FAT12/16 geometry after the common fields: a fixed root folder between the FATs and the data.
bool parseSmallFat(const UINT8 *b, UINT64 diskBytes, Volume *v)
{
    UINT32 bps = rd16(b + 11), spc = b[13], res = rd16(b + 14), nfats = b[16];
    UINT32 rootEntries = rd16(b + 17), fatSz = rd16(b + 22);
    // The 16-bit sector count is used unless it is 0; larger volumes have the 32-bit one.
    UINT32 total = rd16(b + 19) ? rd16(b + 19) : rd32(b + 32);
    if (!rootEntries || !total || (UINT64)total * bps > diskBytes)
        return false;
    UINT64 rootSector = (UINT64)res + (UINT64)nfats * fatSz;
    // The root folder is rounded up to whole sectors: 512 entries of 32 bytes take 32 sectors of
    // 512. The data area starts behind it.
    UINT64 meta = rootSector + ((UINT64)rootEntries * 32 + bps - 1) / bps;
    if (meta >= total)
        return false;
    UINT32 clusters = (UINT32)((total - meta) / spc);
    if (clusters < 1 || clusters >= 65525)
        return false; // a 16-bit FAT size with FAT32's cluster count
    // The cluster count alone decides between the two widths: 4084 clusters still mean FAT12, and
    // 4085 mean FAT16.
    UINT32 bits = clusters < 4085 ? 12 : 16;
    UINT64 fatEntries = (UINT64)fatSz * bps * 8 / bits;
    if (fatEntries < 3)
        return false;
    // Clusters without a FAT entry can't be used, so the count is cut to what the FAT describes;
    // its first two entries stand for no cluster. A 9-sector FAT12 holds 9 * 512 * 8 / 12 = 3072
    // entries, enough for 3070 clusters.
    if (clusters + 2 > fatEntries)
        clusters = (UINT32)(fatEntries - 2);
    v->bits = bits;
    v->readOnly = true;
    v->rootCluster = 0;
    v->rootSector = (UINT32)rootSector;
    v->rootEntries = rootEntries;
    v->fsinfo = 0;
    v->fatSectors = fatSz;
    v->totalSectors = total;
    v->dataStart = (UINT32)meta;
    v->clusters = clusters;
    return true;
}

// Checks the boot sector and fills in the geometry. Some fields are set before the last check, so
// after `false` the volume must be thrown away, as both callers do.
bool parseBootSector(const UINT8 *b, UINT64 diskBytes, FatKinds kinds, Volume *v)
{
    if (b[510] != 0x55 || b[511] != 0xAA || !(b[0] == 0xEB || b[0] == 0xE9))
        return false;
    UINT32 bps = rd16(b + 11), spc = b[13], res = rd16(b + 14), nfats = b[16];
    // Sector size must be one of four values and sectors per cluster a power of two. Later
    // divisions rely on neither being 0.
    if (!(bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) || spc == 0 || (spc & (spc - 1)) || res == 0 ||
        nfats == 0)
        return false;
    v->bps = bps;
    v->spc = spc;
    v->clusterBytes = bps * spc;
    v->reserved = res;
    v->nfats = nfats;
    if (rd16(b + 22) != 0) // a 16-bit FAT size: FAT12 or FAT16
        return kinds == FatKinds::Any && parseSmallFat(b, diskBytes, v);
    if (rd16(b + 17) != 0 || rd16(b + 42) != 0)
        return false;
    UINT32 total = rd16(b + 19) ? rd16(b + 19) : rd32(b + 32);
    UINT32 fatSz = rd32(b + 36);
    // A volume that claims more sectors than the disk has is refused.
    if (!total || !fatSz || (UINT64)total * bps > diskBytes)
        return false;
    UINT64 meta = (UINT64)res + (UINT64)nfats * fatSz;
    if (meta >= total)
        return false;
    // the BPB says FAT32 (no 16-bit FAT size): taken as FAT32 whatever the cluster count
    UINT32 clusters = (UINT32)((total - meta) / spc);
    if (clusters < 1)
        return false;
    UINT64 fatEntries = (UINT64)fatSz * bps / 4;
    if (fatEntries < 3)
        return false;
    if (clusters + 2 > fatEntries)
        clusters = (UINT32)(fatEntries - 2);
    if (clusters > (32u << 20))
        return false; // the stand-in keeps the FAT in memory: up to 32 Mi clusters
    UINT32 root = rd32(b + 44);
    // The root must be a cluster that the FAT describes, since its chain is followed without a
    // further check of the start.
    if (root < 2 || root >= clusters + 2)
        return false;
    v->fatSectors = fatSz;
    v->rootCluster = root;
    v->fsinfo = rd16(b + 48);
    v->totalSectors = total;
    v->dataStart = (UINT32)meta;
    v->clusters = clusters;
    return true;
}

// Reads the first FAT into memory: FAT32's sectors as they are, FAT12/16 entries widened, their
// end, bad and reserved marks made FAT32's.
EFI_STATUS loadFat(Volume *v)
{
    UINT64 at = (UINT64)v->reserved * v->bps;
    if (v->bits == 32) {
        // Rounds up to whole sectors, because commitFat writes whole ones. 1000 clusters need 1002
        // * 4 = 4008 bytes, so 8 sectors with 1024 entries are kept, and the unused entries go
        // back unchanged.
        UINT32 fatUsed = (UINT32)(((UINT64)(v->clusters + 2) * 4 + v->bps - 1) / v->bps);
        v->fat.assign((size_t)fatUsed * v->bps / 4, 0);
        return readBytes(v, at, (UINTN)v->fat.size() * 4, v->fat.data());
    }
    size_t n = (size_t)v->clusters + 2;
    std::vector<UINT8> raw((n * v->bits + 7) / 8 + 1, 0);
    EFI_STATUS s = readBytes(v, at, (UINTN)std::min<UINT64>(raw.size(), (UINT64)v->fatSectors * v->bps), raw.data());
    if (EFI_ERROR(s))
        return s;
    UINT32 marks = v->bits == 12 ? 0xFF0 : 0xFFF0;
    v->fat.assign(n, 0);
    for (size_t c = 0; c < n; ++c) {
        UINT32 e;
        if (v->bits == 12) {
            // Two 12-bit entries share three bytes. Entry 2 is the low 12 bits of the pair at byte
            // 3, and entry 3 the high 12 bits of the pair at byte 4.
            UINT32 pair = rd16(&raw[c + c / 2]);
            e = (c & 1) ? pair >> 4 : pair & 0xFFF;
        } else {
            e = rd16(&raw[c * 2]);
        }
        // Moves the top 16 values to the FAT32 range, so 0xFF8 becomes 0x0FFFFFF8 and isEoc and
        // validCluster work for all three widths.
        v->fat[c] = e >= marks ? 0x0FFFFFF0 | (e & 0xF) : e;
    }
    return EFI_SUCCESS;
}

} // namespace

// Tells whether the disk starts with a FAT32 boot sector. The Volume is a throwaway for the
// parser's results; nothing is registered or written.
bool probeVolume(EFI_DISK_IO_PROTOCOL *dio, EFI_BLOCK_IO_PROTOCOL *bio)
{
    UINT8 b[512];
    Volume probe;
    EFI_STATUS s = dio->ReadDisk(dio, bio->Media->MediaId, 0, sizeof b, b);
    return !EFI_ERROR(s) &&
           parseBootSector(b, (bio->Media->LastBlock + 1) * bio->Media->BlockSize, FatKinds::Fat32, &probe);
}

// Reads the boot sector and FAT and hands out the file system protocol. `dio` and `bio` are kept,
// not copied, so they must live as long as the volume. On failure the volume is deleted and `*out`
// stays untouched.
EFI_STATUS mountVolume(EFI_DISK_IO_PROTOCOL *dio, EFI_BLOCK_IO_PROTOCOL *bio, NowFn now,
                       EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **out, FatKinds kinds)
{
    if (!dio || !bio || !now || !out)
        return EFI_INVALID_PARAMETER;
    auto *v = new Volume;
    v->now = now;
    v->dio = dio;
    v->bio = bio;
    v->mediaId = bio->Media->MediaId;
    UINT8 b[512];
    EFI_STATUS s = dio->ReadDisk(dio, v->mediaId, 0, sizeof b, b);
    if (EFI_ERROR(s) || !parseBootSector(b, (bio->Media->LastBlock + 1) * bio->Media->BlockSize, kinds, v)) {
        delete v;
        return EFI_ERROR(s) ? s : EFI_UNSUPPORTED;
    }
    // Joined with the old value, as parseSmallFat has already set it for FAT12/16 on writable
    // media.
    v->readOnly = v->readOnly || bio->Media->ReadOnly;
    // the FAT sectors that hold the volume's clusters, kept in memory
    s = loadFat(v);
    if (EFI_ERROR(s)) {
        delete v;
        return s;
    }
    // Counted from the FAT itself, because the number in FSInfo may be out of date.
    v->freeCount = 0;
    for (UINT32 c = 2; c < v->clusters + 2; ++c)
        if (fatGet(v, c) == 0)
            v->freeCount++;
    v->nextFree = 2;
    v->sfs.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
    v->sfs.OpenVolume = openVolume;
    // Done last, when nothing can fail any more; openVolume refuses volumes that are not in this
    // set.
    g_volumes.insert(v);
    *out = &v->sfs;
    return EFI_SUCCESS;
}

// Writes out what is pending and closes the volume to further use. Unknown or already unmounted
// volumes are ignored.
void unmountVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs)
{
    auto *v = reinterpret_cast<Volume *>(sfs);
    if (!g_volumes.count(v) || v->gone)
        return;
    commitFat(v);
    // files still open fail from now on; the volume goes with the last of them
    v->gone = true;
    dropVolumeIfDone(v);
}

// Drops all handles, files and volumes at once, without writing pending changes. Reference counts
// are bypassed, so pointers to any of them are dead afterwards, and the emptied sets make later
// calls with them fail.
void resetVolumes()
{
    for (FileHandle *h : g_fileHandles)
        delete h;
    g_fileHandles.clear();
    for (Volume *v : g_volumes) {
        for (auto &f : v->files)
            delete f.second;
        delete v;
    }
    g_volumes.clear();
}

} // namespace simfat
