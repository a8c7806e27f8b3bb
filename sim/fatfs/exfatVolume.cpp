// An exFAT volume served read-only as a Simple File System: folders are listed and files read
// (FAT chains and contiguous streams, names matched through the volume's up-case table); every
// change is refused with EFI_WRITE_PROTECTED. The boot sector, the chains and the entry sets are
// outside input: each is checked, and every walk is bounded by the volume's cluster count.
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "simFat.h"
#include "volumeParts.h"

namespace simfat {
namespace {

EFI_GUID kFileInfo = EFI_FILE_INFO_ID;

const UINT8 kFileEntry = 0x85, kStreamEntry = 0xC0, kNameEntry = 0xC1, kUpcaseEntry = 0x82;
const UINT16 kAttrDir = 0x10;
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

struct Volume {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL sfs; // first
    EFI_DISK_IO_PROTOCOL *dio;
    UINT32 mediaId;
    UINT32 sectorShift, clusterShift; // bytes per sector and per cluster, as powers of two
    UINT64 fatOffset, heapOffset; // in bytes
    UINT32 clusters;
    Node root;
    std::vector<char16_t> upcase;
    int handles = 0;
    bool gone = false;
};

struct Handle {
    EFI_FILE_PROTOCOL proto; // first
    Volume *vol;
    std::vector<Node> path; // from the root; back() is this file
    UINT64 pos = 0; // bytes, or for a folder the next entry's slot
    UINT32 atIndex = 0, atCluster = 0; // the cluster reached last in a chain, and its index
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

bool validCluster(const Volume *v, UINT64 c) { return c >= 2 && c - 2 < v->clusters; }

EFI_STATUS fatNext(Volume *v, UINT32 c, UINT32 *next)
{
    UINT8 b[4];
    EFI_STATUS s = readBytes(v, v->fatOffset + (UINT64)c * 4, 4, b);
    if (EFI_ERROR(s))
        return s;
    *next = rd32(b);
    return EFI_SUCCESS;
}

// The cluster holding byte index idx << clusterShift of a stream; h (may be null) keeps the
// chain's place so that a sequential read walks each link once.
EFI_STATUS clusterAt(Volume *v, const Node &n, UINT32 idx, Handle *h, UINT32 *out)
{
    if (n.contiguous) {
        if (!validCluster(v, n.first) || !validCluster(v, (UINT64)n.first + idx))
            return EFI_VOLUME_CORRUPTED;
        *out = n.first + idx;
        return EFI_SUCCESS;
    }
    UINT32 c = n.first, at = 0;
    if (h && h->atCluster && h->atIndex <= idx) {
        c = h->atCluster;
        at = h->atIndex;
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
    if (h) {
        h->atIndex = idx;
        h->atCluster = c;
    }
    *out = c;
    return EFI_SUCCESS;
}

// Reads [off, off + n) of a stream; bytes past its valid length read as zero.
EFI_STATUS readStream(Volume *v, const Node &node, UINT64 off, UINTN n, UINT8 *buf, Handle *h)
{
    UINT64 csize = 1ull << v->clusterShift;
    while (n) {
        UINT32 idx = (UINT32)(off >> v->clusterShift), c = 0;
        UINT64 in = off & (csize - 1);
        UINTN k = (UINTN)std::min<UINT64>(n, csize - in);
        if (off >= node.valid) {
            memset(buf, 0, k);
        } else {
            EFI_STATUS s = clusterAt(v, node, idx, h, &c);
            if (!EFI_ERROR(s))
                s = readBytes(v, v->heapOffset + ((UINT64)(c - 2) << v->clusterShift) + in, k, buf);
            if (EFI_ERROR(s))
                return s;
            if (off + k > node.valid)
                memset(buf + (node.valid - off), 0, (size_t)(off + k - node.valid));
        }
        off += k;
        buf += k;
        n -= k;
    }
    return EFI_SUCCESS;
}

// A stream's size checked against the volume: its clusters must exist.
bool streamFits(const Volume *v, const Node &n)
{
    UINT64 clusters = (n.length + (1ull << v->clusterShift) - 1) >> v->clusterShift;
    if (n.valid > n.length || clusters > v->clusters)
        return false;
    return n.length == 0 || (validCluster(v, n.first) && (!n.contiguous || n.first - 2 + clusters <= v->clusters));
}

// The root folder's length: its chain's clusters, bounded by the volume and the folder limit.
EFI_STATUS rootLength(Volume *v, UINT64 *out)
{
    UINT32 c = v->root.first;
    UINT64 count = 0;
    while (validCluster(v, c)) {
        if (++count > v->clusters || (count << v->clusterShift) > kMaxDirBytes)
            return EFI_VOLUME_CORRUPTED;
        EFI_STATUS s = fatNext(v, c, &c);
        if (EFI_ERROR(s))
            return s;
    }
    if (count == 0 || c != 0xFFFFFFFF)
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
    n->contiguous = st[1] & 0x02;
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

Handle *asHandle(EFI_FILE_PROTOCOL *p) { return reinterpret_cast<Handle *>(p); }

EFI_STATUS usable(Handle *h) { return !h ? EFI_INVALID_PARAMETER : h->vol->gone ? EFI_DEVICE_ERROR : EFI_SUCCESS; }

Handle *newHandle(Volume *v, std::vector<Node> path);

EFI_STATUS EFIAPI xOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode, UINT64)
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
    Volume *v = h->vol;
    std::u16string name(reinterpret_cast<const char16_t *>(Name));
    std::vector<Node> path = name.size() && name[0] == u'\\' ? std::vector<Node>{v->root} : h->path;
    std::vector<std::u16string> parts = splitPath(name);
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        parts[i] = trimName(parts[i]);
        if (parts[i] == u".")
            continue;
        if (parts[i] == u"..") {
            if (path.size() == 1)
                return EFI_NOT_FOUND;
            path.pop_back();
            continue;
        }
        if (!path.back().isDir())
            return EFI_NOT_FOUND;
        std::vector<UINT8> d;
        s = loadDir(v, path.back(), &d);
        if (EFI_ERROR(s))
            return s;
        bool found = false;
        for (auto &e : listDir(v, d))
            if (sameName(v, e.second.name, parts[i])) {
                path.push_back(e.second);
                found = true;
                break;
            }
        if (!found)
            return last && (Mode & EFI_FILE_MODE_CREATE) ? EFI_WRITE_PROTECTED : EFI_NOT_FOUND;
    }
    if (Mode & EFI_FILE_MODE_WRITE)
        return EFI_WRITE_PROTECTED;
    Handle *n = newHandle(v, path);
    if (!n)
        return EFI_OUT_OF_RESOURCES;
    *New = &n->proto;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI xClose(EFI_FILE_PROTOCOL *This)
{
    Handle *h = asHandle(This);
    if (!h)
        return EFI_INVALID_PARAMETER;
    Volume *v = h->vol;
    delete h;
    --v->handles;
    dropIfDone(v);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI xDelete(EFI_FILE_PROTOCOL *This)
{
    xClose(This);
    return EFI_WARN_DELETE_FAILURE;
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
    info->Size = infoSize(n);
    info->FileSize = n.length;
    info->PhysicalSize = (n.length + csize - 1) / csize * csize;
    fromStamp(n.created, &info->CreateTime);
    fromStamp(n.accessed, &info->LastAccessTime);
    fromStamp(n.modified, &info->ModificationTime);
    info->Attribute =
        (n.attr & (EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_DIRECTORY | EFI_FILE_ARCHIVE));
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
    Volume *v = h->vol;
    const Node &me = h->path.back();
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
    s = readStream(v, me, h->pos, n, static_cast<UINT8 *>(Buffer), h);
    if (EFI_ERROR(s)) {
        *Size = 0;
        return s;
    }
    h->pos += n;
    *Size = n;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI xWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *)
{
    Handle *h = asHandle(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (Size)
        *Size = 0;
    return h->path.back().isDir() ? EFI_UNSUPPORTED : EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI xGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position)
{
    Handle *h = asHandle(This);
    EFI_STATUS s = usable(h);
    if (EFI_ERROR(s))
        return s;
    if (!Position)
        return EFI_INVALID_PARAMETER;
    if (h->path.back().isDir())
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
    const Node &me = h->path.back();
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
    const Node &me = h->path.back();
    UINTN need = infoSize(me);
    if (*Size < need || !Buffer) {
        *Size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    fillInfo(h->vol, me, static_cast<EFI_FILE_INFO *>(Buffer));
    *Size = need;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI xSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN, VOID *)
{
    EFI_STATUS s = usable(asHandle(This));
    return EFI_ERROR(s) ? s : EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI xFlush(EFI_FILE_PROTOCOL *This) { return usable(asHandle(This)); }

Handle *newHandle(Volume *v, std::vector<Node> path)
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
    h->vol = v;
    h->path = std::move(path);
    ++v->handles;
    return h;
}

EFI_STATUS EFIAPI openVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root)
{
    Volume *v = reinterpret_cast<Volume *>(This);
    if (!v || !Root)
        return EFI_INVALID_PARAMETER;
    if (v->gone)
        return EFI_DEVICE_ERROR;
    Handle *h = newHandle(v, {v->root});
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
    v->root = Node{};
    v->root.first = root;
    return validCluster(v, root);
}

} // namespace

EFI_STATUS mountExfatVolume(EFI_DISK_IO_PROTOCOL *dio, EFI_BLOCK_IO_PROTOCOL *bio,
                            EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **out)
{
    if (!dio || !bio || !out)
        return EFI_INVALID_PARAMETER;
    auto *v = new Volume;
    v->dio = dio;
    v->mediaId = bio->Media->MediaId;
    UINT8 b[512];
    EFI_STATUS s = readBytes(v, 0, sizeof b, b);
    if (EFI_ERROR(s) || !parseBootSector(b, (bio->Media->LastBlock + 1) * bio->Media->BlockSize, v)) {
        delete v;
        return EFI_ERROR(s) ? s : EFI_UNSUPPORTED;
    }
    std::vector<UINT8> root;
    s = rootLength(v, &v->root.length);
    if (!EFI_ERROR(s)) {
        v->root.valid = v->root.length;
        s = loadDir(v, v->root, &root);
    }
    if (EFI_ERROR(s)) {
        delete v;
        return s == EFI_VOLUME_CORRUPTED ? EFI_UNSUPPORTED : s;
    }
    loadUpcase(v, root);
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
