// An exFAT volume served as a Simple File System: folders are listed and files read (FAT chains
// and contiguous streams, names matched through the volume's up-case table), and files and
// folders created, written, grown, cut, renamed and deleted (the allocation bitmap, FAT chains
// and the no-FAT-chain flag, entry sets with their checksums and name hashes). A call that
// changes the volume marks it dirty first and, with everything written, clean again with its
// percent in use. The boot sector, the bitmap, the chains and the entry sets are outside input:
// each is checked, and every walk is bounded by the volume's cluster count.
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "simFat.h"
#include "volumeParts.h"

namespace simfat {
namespace {

EFI_GUID kFileInfo = EFI_FILE_INFO_ID;

const UINT8 kFileEntry = 0x85, kStreamEntry = 0xC0, kNameEntry = 0xC1, kUpcaseEntry = 0x82, kBitmapEntry = 0x81;
const UINT8 kInUse = 0x80;
const UINT8 kAllocationPossible = 0x01, kNoFatChain = 0x02;
const UINT16 kAttrDir = 0x10, kAttrArchive = 0x20, kAttrReadOnly = 0x01;
const UINT16 kKeptAttrs = EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE;
const UINT32 kEndOfChain = 0xFFFFFFFF;
const UINT8 kVolumeDirty = 0x02;
// a folder holds at most 256 MB of entries
const UINT64 kMaxDirBytes = 256ull << 20;

// A file or folder: where its stream lies and what its entry set says.
struct Node {
    std::u16string name;
    UINT16 attr = kAttrDir;
    UINT32 first = 0;
    UINT64 length = 0, valid = 0;
    bool contiguous = false;
    UINT32 created = 0, modified = 0, accessed = 0;
    bool isDir() const { return attr & kAttrDir; }
};

struct Volume;

// An open file or folder, shared by every handle on it and held by its open children.
struct OFile {
    Volume *vol;
    OFile *parent = nullptr; // null for the root folder
    size_t slot = 0; // the entry set's first slot in the parent
    std::vector<UINT8> set; // the entry set as on the disk (empty for the root)
    Node node;
    int refs = 0;
    UINT32 atIndex = 0, atCluster = 0; // the cluster reached last in the chain, and its index
};

struct Volume {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL sfs; // first
    EFI_DISK_IO_PROTOCOL *dio;
    UINT32 mediaId;
    NowFn now;
    bool readOnly = false; // the media, or a volume this code does not write (no bitmap, two FATs)
    UINT8 boot[512];
    UINT32 sectorShift, clusterShift; // bytes per sector and per cluster, as powers of two
    UINT64 fatOffset, heapOffset; // in bytes
    UINT32 clusters;
    OFile root;
    std::vector<char16_t> upcase;
    Node bitmapNode;
    std::vector<UINT8> bitmap;
    UINT32 used = 0, hint = 2;
    std::map<std::pair<OFile *, size_t>, OFile *> files;
    int handles = 0, changing = 0;
    bool dirtyAtMount = false; // left dirty by another writer: it stays so
    bool gone = false;
};

struct Handle {
    EFI_FILE_PROTOCOL proto; // first
    OFile *of;
    UINT64 pos = 0; // bytes, or for a folder the next entry's slot
    bool write = false;
};

std::set<Volume *> &volumes()
{
    static auto *s = new std::set<Volume *>;
    return *s;
}

void dropIfDone(Volume *v)
{
    if (v->gone && v->handles == 0) {
        volumes().erase(v);
        delete v;
    }
}

EFI_STATUS readBytes(Volume *v, UINT64 off, UINTN n, void *buf)
{
    return v->dio->ReadDisk(v->dio, v->mediaId, off, n, buf);
}

EFI_STATUS writeBytes(Volume *v, UINT64 off, UINTN n, const void *buf)
{
    return v->dio->WriteDisk(v->dio, v->mediaId, off, n, const_cast<void *>(buf));
}

bool validCluster(const Volume *v, UINT64 c) { return c >= 2 && c - 2 < v->clusters; }

UINT64 clusterOffset(const Volume *v, UINT32 c) { return v->heapOffset + ((UINT64)(c - 2) << v->clusterShift); }

UINT64 clustersFor(const Volume *v, UINT64 bytes) { return (bytes + (1ull << v->clusterShift) - 1) >> v->clusterShift; }

EFI_STATUS fatNext(Volume *v, UINT32 c, UINT32 *next)
{
    UINT8 b[4];
    EFI_STATUS s = readBytes(v, v->fatOffset + (UINT64)c * 4, 4, b);
    if (EFI_ERROR(s))
        return s;
    *next = rd32(b);
    return EFI_SUCCESS;
}

// The mark of a change: the first one of a call sets the volume's dirty flag on the disk, the
// end of the call's last one clears it and writes the percent in use.
struct Change {
    Volume *v;
    EFI_STATUS status = EFI_SUCCESS;
    explicit Change(Volume *vol) : v(vol)
    {
        if (v->changing++ == 0 && !v->dirtyAtMount) {
            v->boot[106] |= kVolumeDirty;
            status = writeBytes(v, 0, sizeof v->boot, v->boot);
        }
    }
    ~Change()
    {
        if (--v->changing == 0 && !v->dirtyAtMount) {
            v->boot[106] &= (UINT8)~kVolumeDirty;
            v->boot[112] = (UINT8)((UINT64)v->used * 100 / v->clusters);
            writeBytes(v, 0, sizeof v->boot, v->boot);
        }
    }
};

// The cluster of index idx in a stream; of (may be null) keeps the chain's place so that a
// sequential pass walks each link once.
EFI_STATUS clusterAt(Volume *v, const Node &n, UINT32 idx, OFile *of, UINT32 *out)
{
    if (n.contiguous) {
        if (!validCluster(v, n.first) || !validCluster(v, (UINT64)n.first + idx))
            return EFI_VOLUME_CORRUPTED;
        *out = n.first + idx;
        return EFI_SUCCESS;
    }
    UINT32 c = n.first, at = 0;
    if (of && of->atCluster && of->atIndex <= idx) {
        c = of->atCluster;
        at = of->atIndex;
    }
    for (; at < idx; ++at) {
        if (!validCluster(v, c))
            return EFI_VOLUME_CORRUPTED;
        EFI_STATUS s = fatNext(v, c, &c);
        if (EFI_ERROR(s))
            return s;
    }
    if (!validCluster(v, c))
        return EFI_VOLUME_CORRUPTED;
    if (of) {
        of->atIndex = idx;
        of->atCluster = c;
    }
    *out = c;
    return EFI_SUCCESS;
}

// Reads or writes [off, off + n) of a stream's clusters, a contiguous stream in one transfer.
EFI_STATUS streamIo(Volume *v, const Node &node, UINT64 off, UINTN n, UINT8 *buf, bool write, OFile *of)
{
    UINT64 csize = 1ull << v->clusterShift;
    while (n) {
        UINT32 idx = (UINT32)(off >> v->clusterShift), c = 0;
        UINT64 in = off & (csize - 1);
        UINTN k = (UINTN)std::min<UINT64>(n, node.contiguous ? n : csize - in);
        EFI_STATUS s = clusterAt(v, node, idx, of, &c);
        if (!EFI_ERROR(s) && node.contiguous && !validCluster(v, (UINT64)c + ((in + k - 1) >> v->clusterShift)))
            s = EFI_VOLUME_CORRUPTED;
        if (!EFI_ERROR(s))
            s = write ? writeBytes(v, clusterOffset(v, c) + in, k, buf)
                      : readBytes(v, clusterOffset(v, c) + in, k, buf);
        if (EFI_ERROR(s))
            return s;
        off += k;
        buf += k;
        n -= k;
    }
    return EFI_SUCCESS;
}

// Reads [off, off + n) of a stream; bytes past its valid length read as zero.
EFI_STATUS readStream(Volume *v, const Node &node, UINT64 off, UINTN n, UINT8 *buf, OFile *of)
{
    UINTN k = off >= node.valid ? 0 : (UINTN)std::min<UINT64>(n, node.valid - off);
    memset(buf + k, 0, n - k);
    return k ? streamIo(v, node, off, k, buf, false, of) : EFI_SUCCESS;
}

// A stream's size checked against the volume: its clusters must exist.
bool streamFits(const Volume *v, const Node &n)
{
    UINT64 clusters = clustersFor(v, n.length);
    if (n.valid > n.length || clusters > v->clusters)
        return false;
    return n.length == 0 || (validCluster(v, n.first) && (!n.contiguous || n.first - 2 + clusters <= v->clusters));
}

// The root folder's length: its chain's clusters, bounded by the volume and the folder limit.
EFI_STATUS rootLength(Volume *v, UINT64 *out)
{
    UINT32 c = v->root.node.first;
    UINT64 count = 0;
    while (validCluster(v, c)) {
        if (++count > v->clusters || (count << v->clusterShift) > kMaxDirBytes)
            return EFI_VOLUME_CORRUPTED;
        EFI_STATUS s = fatNext(v, c, &c);
        if (EFI_ERROR(s))
            return s;
    }
    if (count == 0 || c != kEndOfChain)
        return EFI_VOLUME_CORRUPTED;
    *out = count << v->clusterShift;
    return EFI_SUCCESS;
}

EFI_STATUS loadDir(Volume *v, const Node &dir, std::vector<UINT8> *out)
{
    if (dir.length > kMaxDirBytes || (dir.length & 31))
        return EFI_VOLUME_CORRUPTED;
    out->assign((size_t)dir.length, 0);
    return readStream(v, dir, 0, (UINTN)dir.length, out->data(), nullptr);
}

UINT16 setChecksum(const UINT8 *set, size_t entries)
{
    UINT16 sum = 0;
    for (size_t i = 0; i < entries * 32; ++i)
        if (i != 2 && i != 3)
            sum = (UINT16)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    return sum;
}

// The entry set at slot i (a file entry), or false when it is broken; *slots is its length.
bool parseSet(const Volume *v, const std::vector<UINT8> &d, size_t i, Node *n, size_t *slots)
{
    size_t total = d.size() / 32;
    const UINT8 *e = &d[i * 32];
    size_t secondaries = e[1];
    *slots = 1;
    if (secondaries < 2 || secondaries > 18 || i + secondaries >= total)
        return false;
    *slots = 1 + secondaries;
    if (setChecksum(e, *slots) != rd16(e + 2))
        return false;
    const UINT8 *st = e + 32;
    if (st[0] != kStreamEntry)
        return false;
    size_t nameLength = st[3];
    if (nameLength == 0 || (nameLength + 14) / 15 > secondaries - 1)
        return false;
    n->attr = rd16(e + 4);
    n->created = rd32(e + 8);
    n->modified = rd32(e + 12);
    n->accessed = rd32(e + 16);
    n->contiguous = st[1] & kNoFatChain;
    n->valid = rd64(st + 8);
    n->first = rd32(st + 20);
    n->length = rd64(st + 24);
    n->name.clear();
    for (size_t k = 0; k < nameLength; ++k) {
        const UINT8 *ne = e + 64 + (k / 15) * 32;
        if (ne[0] != kNameEntry)
            return false;
        char16_t c = rd16(ne + 2 + (k % 15) * 2);
        if (c == 0 || c == u'\\' || c == u'/')
            return false;
        n->name.push_back(c);
    }
    if (n->isDir() && (n->length == 0 || n->valid != n->length))
        return false;
    return streamFits(v, *n);
}

// The in-use file entry sets of a folder in their order, each with its first slot.
std::vector<std::pair<size_t, Node>> listDir(const Volume *v, const std::vector<UINT8> &d)
{
    std::vector<std::pair<size_t, Node>> out;
    for (size_t i = 0; i < d.size() / 32;) {
        UINT8 type = d[i * 32];
        if (type == 0)
            break;
        size_t slots = 1;
        Node n;
        if (type == kFileEntry && parseSet(v, d, i, &n, &slots))
            out.emplace_back(i, n);
        i += slots;
    }
    return out;
}

char16_t upper(const Volume *v, char16_t c)
{
    if (c < v->upcase.size())
        return v->upcase[c];
    return c >= u'a' && c <= u'z' ? (char16_t)(c - 32) : c;
}

bool sameName(const Volume *v, const std::u16string &a, const std::u16string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(v, a[i]) != upper(v, b[i]))
            return false;
    return true;
}

// The stream entry's hash of a name: both bytes of each up-cased character.
UINT16 nameHash(const Volume *v, const std::u16string &name)
{
    UINT16 h = 0;
    for (char16_t c : name) {
        char16_t u = upper(v, c);
        for (UINT8 b : {(UINT8)u, (UINT8)(u >> 8)})
            h = (UINT16)(((h & 1) ? 0x8000 : 0) + (h >> 1) + b);
    }
    return h;
}

// The up-case table named in the root folder, expanded (identity runs 0xFFFF, count); empty
// when the volume has none or a broken one (names then fold in ASCII).
void loadUpcase(Volume *v, const std::vector<UINT8> &root)
{
    for (size_t i = 0; i < root.size() / 32 && root[i * 32]; ++i) {
        const UINT8 *e = &root[i * 32];
        if (e[0] != kUpcaseEntry)
            continue;
        Node t;
        t.first = rd32(e + 20);
        t.length = t.valid = rd64(e + 24);
        t.contiguous = false;
        if (t.length == 0 || t.length > 0x20000 || (t.length & 1) || !streamFits(v, t))
            return;
        std::vector<UINT8> raw((size_t)t.length);
        if (EFI_ERROR(readStream(v, t, 0, (UINTN)t.length, raw.data(), nullptr)))
            return;
        std::vector<char16_t> map;
        for (size_t k = 0; k + 1 < raw.size() && map.size() < 0x10000; k += 2) {
            UINT16 w = rd16(&raw[k]);
            if (w == 0xFFFF && k + 3 < raw.size()) {
                UINT32 run = rd16(&raw[k + 2]);
                for (UINT32 r = 0; r < run && map.size() < 0x10000; ++r)
                    map.push_back((char16_t)map.size());
                k += 2;
            } else {
                map.push_back((char16_t)w);
            }
        }
        v->upcase = map;
        return;
    }
}

// The allocation bitmap named in the root folder; without a sound one the volume is not written.
void loadBitmap(Volume *v, const std::vector<UINT8> &root)
{
    v->readOnly = true;
    if (v->boot[110] != 1)
        return; // a second FAT is not kept here
    for (size_t i = 0; i < root.size() / 32 && root[i * 32]; ++i) {
        const UINT8 *e = &root[i * 32];
        if (e[0] != kBitmapEntry)
            continue;
        Node b;
        b.first = rd32(e + 20);
        b.length = b.valid = rd64(e + 24);
        if (b.length < ((UINT64)v->clusters + 7) / 8 || b.length > (1u << 29) || !streamFits(v, b))
            return;
        v->bitmap.assign((size_t)(((UINT64)v->clusters + 7) / 8), 0);
        if (EFI_ERROR(readStream(v, b, 0, (UINTN)v->bitmap.size(), v->bitmap.data(), nullptr)))
            return;
        v->bitmapNode = b;
        v->used = 0;
        for (UINT32 c = 0; c < v->clusters; ++c)
            v->used += (v->bitmap[c / 8] >> (c % 8)) & 1;
        v->readOnly = false;
        return;
    }
}

bool isFree(const Volume *v, UINT32 c) { return !((v->bitmap[(c - 2) / 8] >> ((c - 2) % 8)) & 1); }

// Marks clusters used or free, in memory and on the disk.
EFI_STATUS markClusters(Volume *v, const std::vector<UINT32> &list, bool used)
{
    if (list.empty())
        return EFI_SUCCESS;
    size_t lo = v->bitmap.size(), hi = 0;
    for (UINT32 c : list) {
        size_t at = (c - 2) / 8;
        UINT8 bit = (UINT8)(1 << ((c - 2) % 8));
        if (used == isFree(v, c)) {
            if (used)
                ++v->used;
            else
                --v->used;
        }
        v->bitmap[at] = used ? (UINT8)(v->bitmap[at] | bit) : (UINT8)(v->bitmap[at] & ~bit);
        lo = std::min(lo, at);
        hi = std::max(hi, at);
    }
    return streamIo(v, v->bitmapNode, lo, hi - lo + 1, &v->bitmap[lo], true, nullptr);
}

// Writes the FAT links of a list of clusters: prev (0: none) to the first, each to the next,
// the last to the end of the chain; runs of neighbours in one write each.
EFI_STATUS writeChain(Volume *v, UINT32 prev, const std::vector<UINT32> &list)
{
    // The new clusters' links go before the one that joins them on: a cut between leaves a
    // chain of clusters nothing takes, never a chain that runs into a free cluster.
    for (size_t i = 0; i < list.size();) {
        size_t j = i;
        while (j + 1 < list.size() && list[j + 1] == list[j] + 1)
            ++j;
        std::vector<UINT8> b((j - i + 1) * 4);
        for (size_t k = i; k <= j; ++k)
            wr32(&b[(k - i) * 4], k + 1 < list.size() ? list[k + 1] : kEndOfChain);
        EFI_STATUS s = writeBytes(v, v->fatOffset + (UINT64)list[i] * 4, b.size(), b.data());
        if (EFI_ERROR(s))
            return s;
        i = j + 1;
    }
    if (prev) {
        UINT8 b[4];
        wr32(b, list.empty() ? kEndOfChain : list[0]);
        EFI_STATUS s = writeBytes(v, v->fatOffset + (UINT64)prev * 4, 4, b);
        if (EFI_ERROR(s))
            return s;
    }
    return EFI_SUCCESS;
}

// Free clusters for a stream: `after` and those following it while they are free, then the
// first free ones from the volume's hint on; a new stream takes the first run long enough when
// there is one. False when fewer than count are free.
bool pickClusters(Volume *v, UINT32 after, UINT64 count, std::vector<UINT32> *out)
{
    out->clear();
    if (count > v->clusters - v->used)
        return false;
    UINT32 end = v->clusters + 2;
    if (after == 0) {
        for (UINT32 c = 2, run = 0; c < end; ++c) {
            run = isFree(v, c) ? run + 1 : 0;
            if (run == count) {
                for (UINT32 k = c + 1 - run; k <= c; ++k)
                    out->push_back(k);
                return true;
            }
        }
    }
    for (UINT32 c = after; c && c < end && out->size() < count && isFree(v, c); ++c)
        out->push_back(c);
    UINT64 taken = out->size();
    UINT32 from = v->hint >= 2 && v->hint < end ? v->hint : 2;
    for (UINT32 k = 0; k < v->clusters && out->size() < count; ++k) {
        UINT32 c = 2 + (from - 2 + k) % v->clusters;
        if (isFree(v, c) && !(taken && c >= after && c - after < taken))
            out->push_back(c);
    }
    return out->size() == count;
}

// Grows a stream to `want` clusters (zeroed when asked), keeping it contiguous while the
// clusters after it are free and turning it into a FAT chain when they are not. The bitmap and
// the FAT are written; the caller writes the entry set that takes the clusters in.
EFI_STATUS growStream(Volume *v, Node *n, OFile *of, bool mayContig, UINT64 want, bool zero)
{
    UINT64 have = clustersFor(v, n->length);
    if (want <= have)
        return EFI_SUCCESS;
    UINT32 last = 0;
    if (have) {
        EFI_STATUS s = clusterAt(v, *n, (UINT32)(have - 1), of, &last);
        if (EFI_ERROR(s))
            return s;
    }
    std::vector<UINT32> list;
    if (want > v->clusters || !pickClusters(v, have ? last + 1 : 0, want - have, &list))
        return EFI_VOLUME_FULL;
    bool contig = mayContig && (have ? n->contiguous : true);
    for (size_t i = 0; contig && i < list.size(); ++i)
        contig = list[i] == (i ? list[i - 1] + 1 : have ? last + 1 : list[0]);
    EFI_STATUS s = markClusters(v, list, true);
    if (!EFI_ERROR(s) && zero) {
        std::vector<UINT8> z(1u << v->clusterShift, 0);
        for (size_t i = 0; i < list.size() && !EFI_ERROR(s); ++i)
            s = writeBytes(v, clusterOffset(v, list[i]), z.size(), z.data());
    }
    if (!EFI_ERROR(s) && !contig) {
        if (have && n->contiguous) {
            // the stream so far gets its links before it loses the no-FAT-chain flag
            std::vector<UINT32> old;
            for (UINT64 k = 0; k < have; ++k)
                old.push_back(n->first + (UINT32)k);
            s = writeChain(v, 0, old);
        }
        if (!EFI_ERROR(s))
            s = writeChain(v, have ? last : 0, list);
    }
    if (EFI_ERROR(s)) {
        markClusters(v, list, false);
        return s;
    }
    if (!have)
        n->first = list[0];
    n->contiguous = contig;
    v->hint = list.back() + 1;
    return EFI_SUCCESS;
}

// The clusters of a stream from index `keep` on, and the one before them (0 when keep is 0).
EFI_STATUS tailOf(Volume *v, const Node &n, OFile *of, UINT64 keep, UINT32 *before, std::vector<UINT32> *out)
{
    UINT64 have = clustersFor(v, n.length);
    *before = 0;
    out->clear();
    if (keep >= have)
        return EFI_SUCCESS;
    UINT32 c = 0;
    EFI_STATUS s = clusterAt(v, n, (UINT32)(keep ? keep - 1 : 0), of, &c);
    if (EFI_ERROR(s))
        return s;
    if (keep)
        *before = c;
    if (n.contiguous) {
        for (UINT64 k = keep; k < have; ++k)
            out->push_back(n.first + (UINT32)k);
        return EFI_SUCCESS;
    }
    if (keep) {
        s = fatNext(v, c, &c);
        if (EFI_ERROR(s))
            return s;
    }
    for (UINT64 k = keep; k < have; ++k) {
        if (!validCluster(v, c))
            return EFI_VOLUME_CORRUPTED;
        out->push_back(c);
        if (k + 1 < have && EFI_ERROR(s = fatNext(v, c, &c)))
            return s;
    }
    return EFI_SUCCESS;
}

UINT32 toStamp(const EFI_TIME &t)
{
    if (t.Year < 1980 || t.Year > 2107 || t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > 31)
        return 0;
    return ((UINT32)(t.Year - 1980) << 25) | ((UINT32)t.Month << 21) | ((UINT32)t.Day << 16) | ((UINT32)t.Hour << 11) |
           ((UINT32)t.Minute << 5) | (t.Second / 2);
}

UINT32 nowStamp(Volume *v)
{
    EFI_TIME t;
    memset(&t, 0, sizeof t);
    if (v->now)
        v->now(&t);
    return toStamp(t);
}

// An entry set for a name (the file entry, the stream entry, the name entries).
std::vector<UINT8> newSet(Volume *v, const std::u16string &name, const UINT8 *file, const UINT8 *stream)
{
    size_t names = (name.size() + 14) / 15;
    std::vector<UINT8> set((2 + names) * 32, 0);
    memcpy(&set[0], file, 32);
    memcpy(&set[32], stream, 32);
    set[0] = kFileEntry;
    set[1] = (UINT8)(1 + names);
    set[32] = kStreamEntry;
    set[35] = (UINT8)name.size();
    wr16(&set[36], nameHash(v, name));
    for (size_t k = 0; k < name.size(); ++k) {
        UINT8 *ne = &set[64 + (k / 15) * 32];
        ne[0] = kNameEntry;
        wr16(ne + 2 + (k % 15) * 2, name[k]);
    }
    for (size_t k = 0; k < names; ++k)
        set[64 + k * 32] = kNameEntry;
    return set;
}

// Writes a file's entry set as its node now says, with its checksum.
EFI_STATUS storeSet(OFile *of)
{
    Volume *v = of->vol;
    UINT8 *e = of->set.data(), *st = e + 32;
    const Node &n = of->node;
    wr16(e + 4, n.attr);
    wr32(e + 8, n.created);
    wr32(e + 12, n.modified);
    wr32(e + 16, n.accessed);
    st[1] = (UINT8)(kAllocationPossible | (n.contiguous && n.length ? kNoFatChain : 0));
    wr64(st + 8, n.valid);
    wr32(st + 20, n.length ? n.first : 0);
    wr64(st + 24, n.length);
    wr16(e + 2, setChecksum(e, of->set.size() / 32));
    return streamIo(v, of->parent->node, (UINT64)of->slot * 32, of->set.size(), e, true, nullptr);
}

// Writes the folder's length after it grew (the root's is its chain).
EFI_STATUS storeDir(OFile *dir) { return dir->parent ? storeSet(dir) : EFI_SUCCESS; }

// The first slot of a run of `count` free entries in a folder, grown by a zeroed cluster when
// it has none. A set that fits in a sector is kept within one, so that each write of it (its
// length, its checksum, its removal) is whole or not at all; free slots at the end that it
// passes over are marked unused (not the end) first.
EFI_STATUS freeSlots(OFile *dir, size_t count, size_t *slot)
{
    Volume *v = dir->vol;
    const size_t perSector = 512 / 32;
    const bool within = count <= perSector;
    for (int round = 0; round < 2; ++round) {
        std::vector<UINT8> d;
        EFI_STATUS s = loadDir(v, dir->node, &d);
        if (EFI_ERROR(s))
            return s;
        size_t run = 0, total = d.size() / 32, end = total;
        for (size_t i = 0; i < total; ++i) {
            if (d[i * 32] == 0) { // the end: every slot after it is free
                end = i;
                break;
            }
            if (within && i % perSector == 0)
                run = 0;
            run = d[i * 32] & kInUse ? 0 : run + 1;
            if (run == count) {
                *slot = i + 1 - run;
                return EFI_SUCCESS;
            }
        }
        size_t start = within && end % perSector == 0 ? end : end - run;
        if (within && start / perSector != (start + count - 1) / perSector)
            start = (start / perSector + 1) * perSector;
        if (end < total && start + count <= total) {
            if (start > end) {
                std::vector<UINT8> gap((start - end) * 32, 0);
                for (size_t k = 0; k < gap.size(); k += 32)
                    gap[k] = kFileEntry & (UINT8)~kInUse;
                s = streamIo(v, dir->node, (UINT64)end * 32, gap.size(), gap.data(), true, nullptr);
                if (EFI_ERROR(s))
                    return s;
            }
            *slot = start;
            return EFI_SUCCESS;
        }
        if (round || dir->node.length + (1ull << v->clusterShift) > kMaxDirBytes)
            break;
        Node grown = dir->node;
        s = growStream(v, &grown, dir, dir->parent != nullptr, clustersFor(v, grown.length) + 1, true);
        if (EFI_ERROR(s))
            return s;
        grown.length = grown.valid = grown.length + (1ull << v->clusterShift);
        Node old = dir->node;
        dir->node = grown;
        s = storeDir(dir);
        if (EFI_ERROR(s)) {
            dir->node = old;
            return s;
        }
    }
    return EFI_VOLUME_FULL;
}

// Sets a file's length: new clusters are taken before the entry set grows, cut ones freed
// after it shrank, so that a cut between the writes loses clusters at most.
EFI_STATUS setLength(OFile *of, UINT64 length)
{
    Volume *v = of->vol;
    Node &n = of->node;
    UINT64 want = clustersFor(v, length);
    if (length >= n.length) {
        EFI_STATUS s = growStream(v, &n, of, true, want, false);
        if (EFI_ERROR(s))
            return s;
        n.length = length;
        return storeSet(of);
    }
    UINT32 before = 0;
    std::vector<UINT32> tail;
    EFI_STATUS s = tailOf(v, n, of, want, &before, &tail);
    if (EFI_ERROR(s))
        return s;
    Node old = n;
    n.length = length;
    n.valid = std::min(n.valid, length);
    if (!want) {
        n.first = 0;
        n.contiguous = false;
    }
    of->atIndex = of->atCluster = 0;
    s = storeSet(of);
    if (EFI_ERROR(s)) {
        n = old;
        return s;
    }
    if (before && !n.contiguous)
        s = writeChain(v, before, {});
    EFI_STATUS m = markClusters(v, tail, false);
    return EFI_ERROR(s) ? s : m;
}

// Writes zeros over [from, to) of a file's stream.
EFI_STATUS zeroRange(OFile *of, UINT64 from, UINT64 to)
{
    std::vector<UINT8> z((size_t)std::min<UINT64>(to - from, 1u << 20), 0);
    for (UINT64 at = from; at < to;) {
        UINTN k = (UINTN)std::min<UINT64>(to - at, z.size());
        EFI_STATUS s = streamIo(of->vol, of->node, at, k, z.data(), true, of);
        if (EFI_ERROR(s))
            return s;
        at += k;
    }
    return EFI_SUCCESS;
}

void acquire(OFile *of) { ++of->refs; }

void release(OFile *of)
{
    while (of && of->parent && --of->refs == 0) {
        OFile *up = of->parent;
        of->vol->files.erase({up, of->slot});
        delete of;
        of = up;
    }
}

// The open file of the entry set at slot of dir, opened when it is not (not yet held).
OFile *childAt(OFile *dir, size_t slot, const Node &n, const std::vector<UINT8> &d, size_t slots)
{
    auto it = dir->vol->files.find({dir, slot});
    if (it != dir->vol->files.end())
        return it->second;
    auto *of = new OFile;
    of->vol = dir->vol;
    of->parent = dir;
    of->slot = slot;
    of->set.assign(d.begin() + slot * 32, d.begin() + (slot + slots) * 32);
    of->node = n;
    acquire(dir);
    dir->vol->files[{dir, slot}] = of;
    return of;
}

// The entry named `name` in dir: its open file (not yet held), or null with *found false.
EFI_STATUS findChild(OFile *dir, const std::u16string &name, OFile **out)
{
    Volume *v = dir->vol;
    *out = nullptr;
    if (!dir->node.isDir())
        return EFI_NOT_FOUND;
    std::vector<UINT8> d;
    EFI_STATUS s = loadDir(v, dir->node, &d);
    if (EFI_ERROR(s))
        return s;
    for (auto &e : listDir(v, d))
        if (sameName(v, e.second.name, name)) {
            size_t slots = 1 + d[e.first * 32 + 1];
            *out = childAt(dir, e.first, e.second, d, slots);
            return EFI_SUCCESS;
        }
    return EFI_SUCCESS;
}

// Walks the folders of parts[0, count) from `from`; *out is held.
EFI_STATUS walkDirs(OFile *from, const std::vector<std::u16string> &parts, size_t count, OFile **out)
{
    OFile *cur = from;
    acquire(cur);
    for (size_t i = 0; i < count; ++i) {
        std::u16string p = trimName(parts[i]);
        if (p == u".")
            continue;
        OFile *next = nullptr;
        if (p == u"..") {
            next = cur->parent;
        } else {
            EFI_STATUS s = findChild(cur, p, &next);
            if (EFI_ERROR(s)) {
                release(cur);
                return s;
            }
        }
        if (!next || !next->node.isDir()) {
            if (next && !next->refs)
                release((acquire(next), next));
            release(cur);
            return EFI_NOT_FOUND;
        }
        acquire(next);
        release(cur);
        cur = next;
    }
    *out = cur;
    return EFI_SUCCESS;
}

// Makes a file or folder in dir; *out is held.
EFI_STATUS createIn(OFile *dir, const std::u16string &name, UINT64 attr, OFile **out)
{
    Volume *v = dir->vol;
    if (!validLongName(name))
        return EFI_INVALID_PARAMETER;
    Change change(v);
    if (EFI_ERROR(change.status))
        return change.status;
    UINT8 file[32] = {}, stream[32] = {};
    bool folder = attr & EFI_FILE_DIRECTORY;
    UINT16 a = (UINT16)((attr & kKeptAttrs) | (folder ? kAttrDir : kAttrArchive));
    if (folder)
        a &= (UINT16)~kAttrArchive;
    wr16(file + 4, a);
    UINT32 stamp = nowStamp(v);
    wr32(file + 8, stamp);
    wr32(file + 12, stamp);
    wr32(file + 16, stamp);
    Node n;
    n.name = name;
    n.attr = a;
    n.created = n.modified = n.accessed = stamp;
    if (folder) {
        EFI_STATUS s = growStream(v, &n, nullptr, true, 1, true);
        if (EFI_ERROR(s))
            return s;
        n.length = n.valid = 1ull << v->clusterShift;
    }
    std::vector<UINT8> set = newSet(v, name, file, stream);
    size_t slot = 0;
    EFI_STATUS s = freeSlots(dir, set.size() / 32, &slot);
    if (!EFI_ERROR(s)) {
        auto *of = new OFile;
        of->vol = v;
        of->parent = dir;
        of->slot = slot;
        of->set = set;
        of->node = n;
        s = storeSet(of);
        if (EFI_ERROR(s)) {
            delete of;
        } else {
            acquire(dir);
            v->files[{dir, slot}] = of;
            acquire(of);
            *out = of;
            return EFI_SUCCESS;
        }
    }
    if (folder)
        markClusters(v, {n.first}, false);
    return s;
}

// Marks the entry set at a folder's slot not in use, in one write.
EFI_STATUS dropSet(Volume *v, OFile *parent, size_t slot, std::vector<UINT8> set)
{
    for (size_t k = 0; k < set.size(); k += 32)
        set[k] &= (UINT8)~kInUse;
    return streamIo(v, parent->node, (UINT64)slot * 32, set.size(), set.data(), true, nullptr);
}

EFI_STATUS dropSet(OFile *of) { return dropSet(of->vol, of->parent, of->slot, of->set); }

bool dirEmpty(OFile *dir)
{
    std::vector<UINT8> d;
    return !EFI_ERROR(loadDir(dir->vol, dir->node, &d)) && listDir(dir->vol, d).empty();
}

// Moves or renames an entry; a name without a leading backslash is taken from its folder.
EFI_STATUS renameTo(OFile *of, const std::u16string &target)
{
    Volume *v = of->vol;
    std::vector<std::u16string> parts = splitPath(target);
    if (parts.empty())
        return EFI_ACCESS_DENIED;
    OFile *dir = nullptr;
    EFI_STATUS s =
        walkDirs(!target.empty() && target[0] == u'\\' ? &v->root : of->parent, parts, parts.size() - 1, &dir);
    if (EFI_ERROR(s))
        return s;
    std::u16string leaf = trimName(parts.back());
    OFile *there = nullptr;
    s = validLongName(leaf) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    for (OFile *d = dir; !EFI_ERROR(s) && d; d = d->parent)
        if (d == of)
            s = EFI_ACCESS_DENIED; // not into itself or below it
    if (!EFI_ERROR(s))
        s = findChild(dir, leaf, &there);
    if (!EFI_ERROR(s) && there && there != of) {
        if (!there->refs)
            release((acquire(there), there));
        s = EFI_ACCESS_DENIED;
    }
    if (EFI_ERROR(s)) {
        release(dir);
        return s;
    }
    Change change(v);
    std::vector<UINT8> set = newSet(v, leaf, &of->set[0], &of->set[32]);
    // the new set goes first, so that a cut leaves the file under one name or both
    size_t slot = 0;
    s = EFI_ERROR(change.status) ? change.status : freeSlots(dir, set.size() / 32, &slot);
    if (EFI_ERROR(s)) {
        release(dir);
        return s;
    }
    OFile *oldParent = of->parent;
    size_t oldSlot = of->slot;
    std::vector<UINT8> oldSet = of->set;
    std::u16string oldName = of->node.name;
    of->parent = dir;
    of->slot = slot;
    of->set = set;
    of->node.name = leaf;
    s = storeSet(of);
    if (!EFI_ERROR(s))
        s = dropSet(v, oldParent, oldSlot, oldSet);
    if (EFI_ERROR(s)) {
        dropSet(v, dir, slot, set); // the old name alone, as before the call
        of->parent = oldParent;
        of->slot = oldSlot;
        of->set = oldSet;
        of->node.name = oldName;
        release(dir);
        return s;
    }
    v->files.erase({oldParent, oldSlot});
    v->files[{dir, slot}] = of;
    release(oldParent); // dir's hold from the walk passes to of
    return EFI_SUCCESS;
}

Handle *asHandle(EFI_FILE_PROTOCOL *p) { return reinterpret_cast<Handle *>(p); }

EFI_STATUS usable(Handle *h) { return !h ? EFI_INVALID_PARAMETER : h->of->vol->gone ? EFI_DEVICE_ERROR : EFI_SUCCESS; }

Handle *newHandle(OFile *of, bool write);

EFI_STATUS EFIAPI xOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode, UINT64 Attr)
{
    Handle *h = asHandle(This);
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
    bool write = Mode & EFI_FILE_MODE_WRITE;
    std::u16string name(reinterpret_cast<const char16_t *>(Name));
    OFile *from = name.size() && name[0] == u'\\' ? &v->root : h->of;
    std::vector<std::u16string> parts = splitPath(name);
    // a trailing "." or ".." names a folder itself
    size_t folders = parts.size();
    if (folders && trimName(parts.back()) != u"." && trimName(parts.back()) != u"..")
        --folders;
    OFile *dir = nullptr, *of = nullptr;
    s = walkDirs(from, parts, folders, &dir);
    if (EFI_ERROR(s))
        return s;
    if (folders == parts.size()) {
        of = dir;
    } else {
        std::u16string leaf = trimName(parts.back());
        s = findChild(dir, leaf, &of);
        if (!EFI_ERROR(s) && of) {
            acquire(of);
        } else if (!EFI_ERROR(s) && (Mode & EFI_FILE_MODE_CREATE)) {
            s = v->readOnly ? EFI_WRITE_PROTECTED : createIn(dir, leaf, Attr, &of);
        } else if (!EFI_ERROR(s)) {
            s = EFI_NOT_FOUND;
        }
        release(dir);
        if (EFI_ERROR(s))
            return s;
    }
    if (write && v->readOnly)
        s = EFI_WRITE_PROTECTED;
    else if (write && (of->node.attr & kAttrReadOnly) && of->parent)
        s = EFI_ACCESS_DENIED;
    Handle *n = EFI_ERROR(s) ? nullptr : newHandle(of, write);
    if (!n) {
        release(of);
        return EFI_ERROR(s) ? s : EFI_OUT_OF_RESOURCES;
    }
    *New = &n->proto;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI xClose(EFI_FILE_PROTOCOL *This)
{
    Handle *h = asHandle(This);
    if (!h)
        return EFI_INVALID_PARAMETER;
    Volume *v = h->of->vol;
    release(h->of);
    delete h;
    --v->handles;
    dropIfDone(v);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI xDelete(EFI_FILE_PROTOCOL *This)
{
    Handle *h = asHandle(This);
    if (!h)
        return EFI_INVALID_PARAMETER;
    OFile *of = h->of;
    Volume *v = of->vol;
    bool ok = !EFI_ERROR(usable(h)) && h->write && !v->readOnly && of->parent && of->refs == 1 &&
              (!of->node.isDir() || dirEmpty(of));
    if (ok) {
        Change change(v);
        UINT32 before = 0;
        std::vector<UINT32> clusters;
        ok = !EFI_ERROR(change.status) && !EFI_ERROR(tailOf(v, of->node, of, 0, &before, &clusters)) &&
             !EFI_ERROR(dropSet(of));
        if (ok)
            markClusters(v, clusters, false);
    }
    xClose(This);
    return ok ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

void fromStamp(UINT32 t, EFI_TIME *out)
{
    memset(out, 0, sizeof *out);
    out->Year = (UINT16)(1980 + (t >> 25));
    out->Month = (UINT8)((t >> 21) & 15);
    out->Day = (UINT8)((t >> 16) & 31);
    out->Hour = (UINT8)((t >> 11) & 31);
    out->Minute = (UINT8)((t >> 5) & 63);
    out->Second = (UINT8)((t & 31) * 2);
}

UINTN infoSize(const Node &n) { return (UINTN)(SIZE_OF_EFI_FILE_INFO + (n.name.size() + 1) * 2); }

void fillInfo(const Volume *v, const Node &n, EFI_FILE_INFO *info)
{
    UINT64 csize = 1ull << v->clusterShift;
    memset(info, 0, SIZE_OF_EFI_FILE_INFO);
    info->Size = infoSize(n);
    info->FileSize = n.length;
    info->PhysicalSize = (n.length + csize - 1) / csize * csize;
    fromStamp(n.created, &info->CreateTime);
    fromStamp(n.accessed, &info->LastAccessTime);
    fromStamp(n.modified, &info->ModificationTime);
    info->Attribute = (n.attr & (kKeptAttrs | EFI_FILE_DIRECTORY));
    memcpy(info->FileName, n.name.c_str(), (n.name.size() + 1) * 2);
}

EFI_STATUS EFIAPI xRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer)
{
    Handle *h = asHandle(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!Size || (*Size && !Buffer))
        return EFI_INVALID_PARAMETER;
    Volume *v = h->of->vol;
    const Node &me = h->of->node;
    if (me.isDir()) {
        std::vector<UINT8> d;
        s = loadDir(v, me, &d);
        if (EFI_ERROR(s))
            return s;
        for (auto &e : listDir(v, d)) {
            if (e.first < h->pos)
                continue;
            UINTN need = infoSize(e.second);
            if (*Size < need) {
                *Size = need;
                return EFI_BUFFER_TOO_SMALL;
            }
            fillInfo(v, e.second, static_cast<EFI_FILE_INFO *>(Buffer));
            *Size = need;
            h->pos = e.first + 1;
            return EFI_SUCCESS;
        }
        h->pos = d.size() / 32;
        *Size = 0;
        return EFI_SUCCESS;
    }
    if (h->pos > me.length)
        return EFI_DEVICE_ERROR;
    UINTN n = (UINTN)std::min<UINT64>(*Size, me.length - h->pos);
    s = readStream(v, me, h->pos, n, static_cast<UINT8 *>(Buffer), h->of);
    if (EFI_ERROR(s)) {
        *Size = 0;
        return s;
    }
    h->pos += n;
    *Size = n;
    return EFI_SUCCESS;
}

// Writes at the handle's place, growing the file; on a full volume as much as fits is written
// and EFI_VOLUME_FULL returned.
EFI_STATUS EFIAPI xWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer)
{
    Handle *h = asHandle(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!Size || (*Size && !Buffer))
        return EFI_INVALID_PARAMETER;
    OFile *of = h->of;
    Volume *v = of->vol;
    Node &n = of->node;
    UINTN want = *Size;
    *Size = 0;
    if (n.isDir())
        return EFI_UNSUPPORTED;
    if (v->readOnly)
        return EFI_WRITE_PROTECTED;
    if (!h->write)
        return EFI_ACCESS_DENIED;
    if (want == 0)
        return EFI_SUCCESS;
    Change change(v);
    if (EFI_ERROR(change.status))
        return change.status;
    UINT64 end = h->pos + want;
    EFI_STATUS full = EFI_SUCCESS;
    if (clustersFor(v, end) > clustersFor(v, n.length)) {
        s = growStream(v, &n, of, true, clustersFor(v, end), false);
        if (s == EFI_VOLUME_FULL) {
            // as many clusters as are left
            full = s;
            UINT64 room = clustersFor(v, n.length) + (v->clusters - v->used);
            s = growStream(v, &n, of, true, room, false);
            end = std::min<UINT64>(end, room << v->clusterShift);
        }
        if (EFI_ERROR(s))
            return s;
    }
    if (end <= h->pos)
        return full;
    if (h->pos > n.valid)
        s = zeroRange(of, n.valid, h->pos);
    if (!EFI_ERROR(s))
        s = streamIo(v, n, h->pos, (UINTN)(end - h->pos), static_cast<UINT8 *>(Buffer), true, of);
    if (EFI_ERROR(s))
        return s;
    *Size = (UINTN)(end - h->pos);
    h->pos = end;
    n.length = std::max(n.length, end);
    n.valid = std::max(n.valid, end);
    n.modified = nowStamp(v);
    n.attr |= kAttrArchive;
    s = storeSet(of);
    return EFI_ERROR(s) ? s : full;
}

EFI_STATUS EFIAPI xGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position)
{
    Handle *h = asHandle(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!Position)
        return EFI_INVALID_PARAMETER;
    if (h->of->node.isDir())
        return EFI_UNSUPPORTED;
    *Position = h->pos;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI xSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position)
{
    Handle *h = asHandle(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    const Node &me = h->of->node;
    if (me.isDir()) {
        if (Position != 0)
            return EFI_UNSUPPORTED;
        h->pos = 0;
        return EFI_SUCCESS;
    }
    h->pos = Position == 0xFFFFFFFFFFFFFFFFull ? me.length : Position;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI xGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer)
{
    Handle *h = asHandle(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!Type || !Size)
        return EFI_INVALID_PARAMETER;
    if (memcmp(Type, &kFileInfo, sizeof kFileInfo))
        return EFI_UNSUPPORTED;
    const Node &me = h->of->node;
    UINTN need = infoSize(me);
    if (*Size < need || !Buffer) {
        *Size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    fillInfo(h->of->vol, me, static_cast<EFI_FILE_INFO *>(Buffer));
    *Size = need;
    return EFI_SUCCESS;
}

// A new name (a path from the root when it begins with a backslash), attributes, the written
// time and a file's size.
EFI_STATUS EFIAPI xSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN Size, VOID *Buffer)
{
    Handle *h = asHandle(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!Type || !Buffer)
        return EFI_INVALID_PARAMETER;
    if (memcmp(Type, &kFileInfo, sizeof kFileInfo))
        return EFI_UNSUPPORTED;
    auto *info = static_cast<EFI_FILE_INFO *>(Buffer);
    if (Size < SIZE_OF_EFI_FILE_INFO + 2 || Size < info->Size)
        return EFI_BAD_BUFFER_SIZE;
    if (info->Attribute & ~EFI_FILE_VALID_ATTR)
        return EFI_INVALID_PARAMETER;
    OFile *of = h->of;
    Volume *v = of->vol;
    if (v->readOnly)
        return EFI_WRITE_PROTECTED;
    if (!of->parent || !h->write)
        return EFI_ACCESS_DENIED;
    if (((info->Attribute & EFI_FILE_DIRECTORY) != 0) != of->node.isDir())
        return EFI_ACCESS_DENIED;
    Change change(v);
    if (EFI_ERROR(change.status))
        return change.status;
    size_t maxChars = (Size - SIZE_OF_EFI_FILE_INFO) / 2;
    std::u16string name;
    for (size_t i = 0; i < maxChars && info->FileName[i]; ++i)
        name += info->FileName[i];
    if (!name.empty() && name != of->node.name) {
        s = renameTo(of, name);
        if (EFI_ERROR(s))
            return s;
    }
    Node &n = of->node;
    n.attr = (UINT16)((n.attr & kAttrDir) | (info->Attribute & kKeptAttrs));
    if (UINT32 t = toStamp(info->ModificationTime))
        n.modified = t;
    if (!n.isDir() && info->FileSize != n.length)
        return setLength(of, info->FileSize);
    return storeSet(of);
}

EFI_STATUS EFIAPI xFlush(EFI_FILE_PROTOCOL *This) { return usable(asHandle(This)); }

Handle *newHandle(OFile *of, bool write)
{
    Handle *h = new (std::nothrow) Handle;
    if (!h)
        return nullptr;
    h->proto.Revision = EFI_FILE_PROTOCOL_REVISION;
    h->proto.Open = xOpen;
    h->proto.Close = xClose;
    h->proto.Delete = xDelete;
    h->proto.Read = xRead;
    h->proto.Write = xWrite;
    h->proto.GetPosition = xGetPosition;
    h->proto.SetPosition = xSetPosition;
    h->proto.GetInfo = xGetInfo;
    h->proto.SetInfo = xSetInfo;
    h->proto.Flush = xFlush;
    h->of = of;
    h->write = write;
    ++of->vol->handles;
    return h;
}

EFI_STATUS EFIAPI openVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root)
{
    Volume *v = reinterpret_cast<Volume *>(This);
    if (!v || !Root)
        return EFI_INVALID_PARAMETER;
    if (v->gone)
        return EFI_DEVICE_ERROR;
    Handle *h = newHandle(&v->root, false);
    if (!h)
        return EFI_OUT_OF_RESOURCES;
    *Root = &h->proto;
    return EFI_SUCCESS;
}

// The boot sector's fields, checked against each other and the disk's size.
bool parseBootSector(const UINT8 *b, UINT64 diskBytes, Volume *v)
{
    if (memcmp(b + 3, "EXFAT   ", 8) || b[510] != 0x55 || b[511] != 0xAA)
        return false;
    for (int i = 11; i < 64; ++i)
        if (b[i])
            return false; // the FAT fields must be zero
    UINT32 bps = b[108], spc = b[109];
    if (bps < 9 || bps > 12 || spc > 25 - bps)
        return false;
    UINT64 fatOffset = rd32(b + 80), fatLength = rd32(b + 84), heap = rd32(b + 88);
    UINT32 clusters = rd32(b + 92), root = rd32(b + 96);
    UINT64 volumeLength = rd64(b + 72);
    v->sectorShift = bps;
    v->clusterShift = bps + spc;
    if (fatOffset < 24 || fatLength * ((UINT64)1 << bps) < ((UINT64)clusters + 2) * 4 || heap < fatOffset + fatLength ||
        clusters == 0 || clusters > 0xFFFFFFF5u)
        return false;
    if (((heap << bps) + ((UINT64)clusters << v->clusterShift)) > std::min<UINT64>(volumeLength << bps, diskBytes))
        return false;
    v->fatOffset = fatOffset << bps;
    v->heapOffset = heap << bps;
    v->clusters = clusters;
    v->root.node = Node{};
    v->root.node.first = root;
    return validCluster(v, root);
}

} // namespace

EFI_STATUS mountExfatVolume(EFI_DISK_IO_PROTOCOL *dio, EFI_BLOCK_IO_PROTOCOL *bio, NowFn now,
                            EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **out)
{
    if (!dio || !bio || !out)
        return EFI_INVALID_PARAMETER;
    auto *v = new Volume;
    v->dio = dio;
    v->mediaId = bio->Media->MediaId;
    v->now = now;
    v->root.vol = v;
    v->root.refs = 1; // the volume's own
    EFI_STATUS s = readBytes(v, 0, sizeof v->boot, v->boot);
    if (EFI_ERROR(s) || !parseBootSector(v->boot, (bio->Media->LastBlock + 1) * bio->Media->BlockSize, v)) {
        delete v;
        return EFI_ERROR(s) ? s : EFI_UNSUPPORTED;
    }
    std::vector<UINT8> root;
    s = rootLength(v, &v->root.node.length);
    if (!EFI_ERROR(s)) {
        v->root.node.valid = v->root.node.length;
        s = loadDir(v, v->root.node, &root);
    }
    if (EFI_ERROR(s)) {
        delete v;
        return s == EFI_VOLUME_CORRUPTED ? EFI_UNSUPPORTED : s;
    }
    loadUpcase(v, root);
    loadBitmap(v, root);
    v->dirtyAtMount = v->boot[106] & kVolumeDirty;
    v->readOnly = v->readOnly || bio->Media->ReadOnly || (v->boot[106] & 0x04); // media failure
    v->sfs.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
    v->sfs.OpenVolume = openVolume;
    volumes().insert(v);
    *out = &v->sfs;
    return EFI_SUCCESS;
}

void unmountExfatVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs)
{
    auto *v = reinterpret_cast<Volume *>(sfs);
    if (!volumes().count(v) || v->gone)
        return;
    v->gone = true;
    dropIfDone(v);
}

} // namespace simfat
