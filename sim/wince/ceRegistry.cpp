// HKEY_LOCAL_MACHINE in a hive file of the run folder, shared by its processes.
//
// The hive: "CEHV", version 1, the body's length and CRC-32, then the root key. A key is its
// name, its values (name, type, data) and its sub-keys, each name a u32 count of UTF-16
// units followed by them. Every change rewrites the hive into HKLM.tmp, syncs it and renames it
// over HKLM.hv while holding an exclusive flock of HKLM.lock.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ceInternal.h"

namespace cesim {
namespace {

// Keeps a registry tree in memory as a cache of one checksummed file that several processes share.
// Handles hold key paths instead of pointers, so a call turns its handle into a path, brings the
// cache up to the file under g_hive.m and then walks to the key. Reads go through readKey and take
// no file lock, because a rename swaps the whole file at once. Changes go through changeKey, which
// holds the file lock from the refresh until the commit, so that one process cannot overwrite
// another's change.
constexpr uint32_t kHiveMagic = 0x56484543; // "CEHV"
constexpr uint32_t kHiveVersion = 1;
// The limits on names, data and depth are applied to call arguments and again by Reader when a
// hive is loaded. Both sides must use the same figures: a key that a call accepts but Reader
// refuses would make the whole hive unreadable.
constexpr size_t kKeyNameMax = 255;
constexpr size_t kValueNameMax = 16383;
constexpr size_t kDataMax = 1 << 20;
constexpr size_t kDepthMax = 128;
// Bounds what refresh() reads into memory; a larger file is answered with ERROR_BADDB.
constexpr size_t kHiveMax = 64u << 20;
constexpr size_t kSubKeyMax = 32767; // characters of a sub-key argument

struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

// Owns its whole subtree. Sub-keys sit behind pointers, so a Key * stays valid while siblings are
// inserted, which the walk in RegCreateKeyExW relies on. A Value * has no such promise: adding to
// or erasing from the vector can move the values.
struct Key {
    std::u16string name;
    std::vector<Value> values; // in creation order
    std::vector<std::unique_ptr<Key>> subs; // in case-folded order

    // Binary search, correct only while subs is sorted by compareFold. addSub() and the order
    // check in Reader::key keep it so.
    Key *sub(const std::u16string &n)
    {
        auto it = std::lower_bound(
            subs.begin(), subs.end(), n,
            [](const std::unique_ptr<Key> &k, const std::u16string &x) { return compareFold(k->name, x) < 0; });
        return it != subs.end() && compareFold((*it)->name, n) == 0 ? it->get() : nullptr;
    }
    // Inserts at the lower bound, which keeps the order that sub() needs. It does not look for an
    // equal name, so call it only after sub() has returned null; a duplicate would make Reader
    // refuse the hive.
    Key *addSub(const std::u16string &n)
    {
        auto it = std::lower_bound(
            subs.begin(), subs.end(), n,
            [](const std::unique_ptr<Key> &k, const std::u16string &x) { return compareFold(k->name, x) < 0; });
        auto k = std::make_unique<Key>();
        k->name = n;
        return subs.insert(it, std::move(k))->get();
    }
    // Linear, because values stay in creation order, the order that RegEnumValueW numbers them by.
    // An empty name is a normal name here and stands for the key's default value.
    Value *value(const std::u16string &n)
    {
        for (auto &v : values)
            if (compareFold(v.name, n) == 0)
                return &v;
        return nullptr;
    }
};

// ---- hive bytes ----

void putU32(std::vector<uint8_t> &o, uint32_t v)
{
    // Lowest byte first whatever the machine: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        o.push_back(uint8_t(v >> (8 * i)));
}

void putStr(std::vector<uint8_t> &o, const std::u16string &s)
{
    putU32(o, uint32_t(s.size()));
    for (char16_t c : s) {
        o.push_back(uint8_t(c));
        o.push_back(uint8_t(c >> 8));
    }
}

// Writes depth first, each count ahead of its items. Reader::key reads the same fields in the same
// order, so a change here needs the same change there and a new kHiveVersion.
void putKey(std::vector<uint8_t> &o, const Key &k)
{
    putStr(o, k.name);
    putU32(o, uint32_t(k.values.size()));
    for (auto &v : k.values) {
        putStr(o, v.name);
        putU32(o, v.type);
        putU32(o, uint32_t(v.data.size()));
        o.insert(o.end(), v.data.begin(), v.data.end());
    }
    putU32(o, uint32_t(k.subs.size()));
    for (auto &s : k.subs)
        putKey(o, *s);
}

// Walks the bytes with `at` never above n, so n - at cannot wrap. A false result may leave the
// target partly filled; parse() then drops the whole tree.
struct Reader {
    const uint8_t *p;
    size_t n, at = 0;
    bool u32(uint32_t *v)
    {
        if (n - at < 4)
            return false;
        *v = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
        at += 4;
        return true;
    }
    bool str(std::u16string *s, size_t max)
    {
        uint32_t len;
        // The bytes left are halved instead of doubling len, so a huge count cannot overflow the
        // test. With 7 bytes left, at most 3 units are accepted.
        if (!u32(&len) || len > max || (n - at) / 2 < len)
            return false;
        s->resize(len);
        for (uint32_t i = 0; i < len; ++i)
            (*s)[i] = char16_t(p[at + 2 * i] | p[at + 2 * i + 1] << 8);
        at += size_t(len) * 2;
        return true;
    }
    // Recursive, with the depth test first so that a crafted or damaged file cannot exhaust the
    // stack. Only the root may have an empty name.
    bool key(Key *k, size_t depth, bool root)
    {
        if (depth > kDepthMax || !str(&k->name, kKeyNameMax) || (!root && k->name.empty()))
            return false;
        uint32_t nv;
        // A value takes at least 12 bytes: three u32 for name length, type and data length. The
        // test stops an absurd count before the loop; with 30 bytes left, 3 values are refused.
        if (!u32(&nv) || nv > (n - at) / 12)
            return false;
        for (uint32_t i = 0; i < nv; ++i) {
            Value v;
            uint32_t type, len;
            if (!str(&v.name, kValueNameMax) || !u32(&type) || !u32(&len) || len > kDataMax || n - at < len)
                return false;
            v.type = type;
            // value() finds the first match only, so a second value of the same folded name could
            // not be reached.
            if (k->value(v.name))
                return false;
            v.data.assign(p + at, p + at + len);
            at += len;
            k->values.push_back(std::move(v));
        }
        uint32_t ns;
        // A sub-key also takes at least 12 bytes: its name length and two counts.
        if (!u32(&ns) || ns > (n - at) / 12)
            return false;
        for (uint32_t i = 0; i < ns; ++i) {
            auto s = std::make_unique<Key>();
            if (!key(s.get(), depth + 1, false))
                return false;
            // Strictly ascending order rules out duplicates and is what the binary search in sub()
            // depends on.
            if (!k->subs.empty() && compareFold(k->subs.back()->name, s->name) >= 0)
                return false;
            k->subs.push_back(std::move(s));
        }
        return true;
    }
};

constexpr size_t kHeader = 24;

// The stamp sits in the header, so two commits of equal content still differ in their first 24
// bytes. The CRC covers the body alone.
std::vector<uint8_t> serialize(const Key &root, uint64_t stamp)
{
    std::vector<uint8_t> body;
    putKey(body, root);
    std::vector<uint8_t> out;
    putU32(out, kHiveMagic);
    putU32(out, kHiveVersion);
    putU32(out, uint32_t(stamp));
    putU32(out, uint32_t(stamp >> 32));
    putU32(out, uint32_t(body.size()));
    putU32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

struct Header {
    uint32_t magic, version, stampLo, stampHi, len, crc;
};

bool header(const uint8_t *p, size_t n, Header *h)
{
    Reader r{p, n};
    return r.u32(&h->magic) && r.u32(&h->version) && r.u32(&h->stampLo) && r.u32(&h->stampHi) && r.u32(&h->len) &&
           r.u32(&h->crc) && h->magic == kHiveMagic && h->version == kHiveVersion;
}

std::unique_ptr<Key> parse(const uint8_t *p, size_t n)
{
    Header h;
    // header() has to succeed first: it proves that n is at least kHeader, so n - kHeader cannot
    // wrap. The exact length test refuses both a cut file and one with extra bytes.
    if (!header(p, n, &h) || h.len != n - kHeader || crc32(0, p + kHeader, uInt(h.len)) != h.crc)
        return nullptr;
    Reader r{p + kHeader, h.len};
    auto root = std::make_unique<Key>();
    // The tree must use up the body; bytes left over count as damage.
    if (!r.key(root.get(), 0, true) || r.at != h.len)
        return nullptr;
    return root;
}

// ---- the cached hive ----

struct Hive {
    // Guards every other member, and is held through the callbacks of readKey and changeKey
    // because they work on pointers into root.
    std::mutex m;
    std::unique_ptr<Key> root = std::make_unique<Key>();
    bool known = false; // the cache holds the hive of this header (or none: absent)
    bool absent = false; // no hive file
    bool bad = false;
    // The file header that the cache was built from, compared by refresh() to skip reading the
    // body.
    uint8_t head[kHeader] = {};
    uint64_t counter = 0;
};

Hive g_hive;

std::string hivePath(const char *name) { return statePath((std::string("registry/") + name).c_str()); }

// Reads from offset 0 with pread, so the header and then the full file can be read through one
// descriptor without a seek. An end of file before n bytes is a failure.
bool readAll(int fd, uint8_t *p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, p + got, n - got, off_t(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

// Brings the cache up to the file (g_hive.m held). Each commit writes a new stamp, so an
// unchanged header means an unchanged hive.
LONG refresh()
{
    int fd = open(hivePath("HKLM.hv").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file means an empty registry. Another error must not, or the next commit
        // would replace a real hive with a nearly empty one.
        if (errno != ENOENT)
            return ERROR_ACCESS_DENIED;
        if (!(g_hive.known && g_hive.absent)) {
            g_hive.root = std::make_unique<Key>();
            g_hive.known = g_hive.absent = true;
            g_hive.bad = false;
        }
        return ERROR_SUCCESS;
    }
    uint8_t head[kHeader];
    struct stat st;
    // Size and bytes come from the same open descriptor. A rename by another process meanwhile
    // leaves this descriptor on the old file, so the data stay consistent.
    bool ok = fstat(fd, &st) == 0 && st.st_size >= off_t(kHeader) && size_t(st.st_size) <= kHiveMax &&
              readAll(fd, head, kHeader);
    // The bad flag is remembered with the header, so a damaged hive is parsed once and then
    // refused at the cost of reading 24 bytes.
    if (ok && g_hive.known && !g_hive.absent && !memcmp(head, g_hive.head, kHeader)) {
        close(fd);
        return g_hive.bad ? ERROR_BADDB : ERROR_SUCCESS;
    }
    std::vector<uint8_t> bytes;
    if (ok) {
        bytes.resize(size_t(st.st_size));
        ok = readAll(fd, bytes.data(), bytes.size());
    }
    close(fd);
    std::unique_ptr<Key> root = ok ? parse(bytes.data(), bytes.size()) : nullptr;
    g_hive.known = true;
    g_hive.absent = false;
    // A file that was read but did not parse is remembered by its header. One that could not be
    // read is not, so the next call tries it again.
    if (!root) {
        // A damaged hive is kept as it is: every call fails until it is replaced.
        if (ok)
            memcpy(g_hive.head, head, kHeader);
        else
            g_hive.known = false;
        g_hive.bad = true;
        return ERROR_BADDB;
    }
    memcpy(g_hive.head, head, kHeader);
    g_hive.bad = false;
    g_hive.root = std::move(root);
    return ERROR_SUCCESS;
}

// Writes the cache as the new hive (the exclusive lock held).
LONG commit()
{
    // Mixes the clock, the process id and a counter, so that commits close together or from
    // different processes get different stamps. An equal stamp could let another process keep an
    // old cache.
    uint64_t stamp = (monoNs() ^ (uint64_t(getpid()) << 40)) + ++g_hive.counter;
    std::vector<uint8_t> bytes = serialize(*g_hive.root, stamp);
    std::string tmp = hivePath("HKLM.tmp");
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return ERROR_WRITE_FAULT;
    size_t put = 0;
    int err = 0;
    while (put < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + put, bytes.size() - put);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            break;
        }
        put += size_t(w);
    }
    // The sync comes before the rename; otherwise a crash could leave the new name on a file whose
    // bytes were not yet on disk.
    if (!err && fsync(fd) != 0)
        err = errno;
    close(fd);
    if (!err && rename(tmp.c_str(), hivePath("HKLM.hv").c_str()) != 0)
        err = errno;
    if (err) {
        unlink(tmp.c_str());
        return err == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
    }
    // Recording the new header spares this process from reading back its own commit.
    memcpy(g_hive.head, bytes.data(), kHeader);
    g_hive.known = true;
    g_hive.absent = false;
    g_hive.bad = false;
    return ERROR_SUCCESS;
}

// ---- key handles ----

struct KeyHandle {
    // Names from the root down. Since a handle is a path, it survives the rebuilding of the tree,
    // fails with ERROR_KEY_DELETED once the key is gone, and works again if a key of that path is
    // created.
    std::vector<std::u16string> path;
};

std::mutex g_keysLock;
std::vector<std::unique_ptr<KeyHandle>> g_keys;
size_t g_keyCount;
constexpr uintptr_t kKeyBase = 0x10000;

// Takes the lowest free slot, so the value of a closed handle can be given out again. Slot 3 gives
// 0x10000 + 4 * 3 = 0x1000C.
HKEY addKey(std::vector<std::u16string> path)
{
    std::lock_guard<std::mutex> l(g_keysLock);
    size_t i = 0;
    while (i < g_keys.size() && g_keys[i])
        ++i;
    if (i == g_keys.size())
        g_keys.emplace_back();
    g_keys[i] = std::make_unique<KeyHandle>(KeyHandle{std::move(path)});
    ++g_keyCount;
    return reinterpret_cast<HKEY>(kKeyBase + 4 * i);
}

// The path of a key handle (HKEY_LOCAL_MACHINE: the root). False for any other handle.
bool keyPath(HKEY h, std::vector<std::u16string> *path)
{
    if (h == HKEY_LOCAL_MACHINE) {
        path->clear();
        return true;
    }
    // Undoes the sum in addKey: 0x1000C gives slot 3, while 0x1000D is refused as it is no
    // multiple of 4 past the base. The path is copied out, so g_keysLock is not held during hive
    // work.
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v < kKeyBase || (v - kKeyBase) % 4)
        return false;
    size_t i = (v - kKeyBase) / 4;
    std::lock_guard<std::mutex> l(g_keysLock);
    if (i >= g_keys.size() || !g_keys[i])
        return false;
    *path = g_keys[i]->path;
    return true;
}

// Splits a sub-key argument into its names.
LONG splitSubKey(LPCWSTR sub, std::vector<std::u16string> *out)
{
    if (!sub)
        return ERROR_SUCCESS;
    size_t n = wcsnlen(sub, kSubKeyMax + 1);
    if (n > kSubKeyMax)
        return ERROR_INVALID_PARAMETER;
    std::u16string cur;
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || sub[i] == u'\\') {
            if (!cur.empty()) {
                if (cur.size() > kKeyNameMax)
                    return ERROR_INVALID_PARAMETER;
                out->push_back(cur);
            }
            cur.clear();
        } else {
            cur += sub[i];
        }
    }
    return out->size() > kDepthMax ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

Key *find(const std::vector<std::u16string> &path)
{
    // Starts at the cached root, so g_hive.m must be held, and the pointer is good only until the
    // lock is released or the tree changes.
    Key *k = g_hive.root.get();
    for (auto &n : path) {
        k = k->sub(n);
        if (!k)
            return nullptr;
    }
    return k;
}

LONG valueName(LPCWSTR name, std::u16string *out)
{
    // A null name and an empty one both mean the default value.
    if (!name) {
        out->clear();
        return ERROR_SUCCESS;
    }
    size_t n = wcsnlen(name, kValueNameMax + 1);
    if (n > kValueNameMax)
        return ERROR_INVALID_PARAMETER;
    out->assign(name, n);
    return ERROR_SUCCESS;
}

// Runs a read of the key of a handle.
template <class F> LONG readKey(HKEY h, F f)
{
    std::vector<std::u16string> path;
    if (!keyPath(h, &path))
        return ERROR_INVALID_HANDLE;
    ensureStarted();
    std::lock_guard<std::mutex> l(g_hive.m);
    LONG r = refresh();
    if (r != ERROR_SUCCESS)
        return r;
    // Looked up after refresh(), which may have replaced the tree and with it any earlier pointer.
    Key *k = find(path);
    if (!k)
        return ERROR_KEY_DELETED;
    return f(k);
}

// Runs a change of the key of a handle; f returns the result and sets *changed when the hive
// must be written.
template <class F> LONG changeKey(HKEY h, F f)
{
    std::vector<std::u16string> path;
    if (!keyPath(h, &path))
        return ERROR_INVALID_HANDLE;
    ensureStarted();
    std::lock_guard<std::mutex> l(g_hive.m);
    // A separate lock file is needed because commit() renames a new file over the hive; a lock on
    // the hive itself would stay with the replaced one.
    int lock = open(hivePath("HKLM.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0)
        return ERROR_ACCESS_DENIED;
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {}
    // The refresh must follow the lock. Done earlier, it could miss another process's commit,
    // which this commit would then undo.
    LONG r = refresh();
    if (r == ERROR_SUCCESS) {
        Key *k = find(path);
        bool changed = false;
        r = k ? f(k, &changed) : ERROR_KEY_DELETED;
        if (changed) {
            LONG w = commit();
            if (w != ERROR_SUCCESS) {
                // Clearing known makes the next refresh() rebuild the tree from the file, which
                // discards the change that was not saved.
                g_hive.known = false; // the cache holds a change the file does not
                r = w;
            }
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return r;
}

} // namespace
} // namespace cesim

using namespace cesim;

// Handles opened and not yet closed; HKEY_LOCAL_MACHINE takes no slot and is not counted.
size_t CeSimKeyCount()
{
    std::lock_guard<std::mutex> l(g_keysLock);
    return g_keyCount;
}

extern "C" {

LONG RegCreateKeyExW(HKEY h, LPCWSTR sub, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY out, LPDWORD disp)
{
    if (!out)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::u16string> names;
    LONG r = splitSubKey(sub, &names);
    if (r != ERROR_SUCCESS)
        return r;
    std::vector<std::u16string> base;
    if (!keyPath(h, &base))
        return ERROR_INVALID_HANDLE;
    // The depth counts from the root, so a handle 100 levels down accepts at most 28 more names.
    if (base.size() + names.size() > kDepthMax)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::u16string> full = base;
    bool created = false;
    // Open without the lock when every key exists already.
    r = readKey(h, [&](Key *k) {
        for (auto &n : names) {
            k = k->sub(n);
            if (!k)
                return ERROR_FILE_NOT_FOUND;
            // The stored spelling goes into the path, not the caller's.
            full.push_back(k->name);
        }
        return ERROR_SUCCESS;
    });
    // This code comes only from the walk above, so other failures are returned as they are. The
    // second walk looks up each name again, as another process may have created some in between.
    if (r == ERROR_FILE_NOT_FOUND) {
        // The first walk may have added names before it stopped.
        full = base;
        r = changeKey(h, [&](Key *k, bool *changed) {
            for (auto &n : names) {
                Key *s = k->sub(n);
                if (!s) {
                    s = k->addSub(n);
                    // Set if at least one key on the path was made, so the result is
                    // REG_CREATED_NEW_KEY even when the upper keys existed.
                    created = *changed = true;
                }
                full.push_back(s->name);
                k = s;
            }
            return ERROR_SUCCESS;
        });
    }
    if (r != ERROR_SUCCESS)
        return r;
    *out = addKey(full);
    if (disp)
        *disp = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegOpenKeyExW(HKEY h, LPCWSTR sub, DWORD, REGSAM, PHKEY out)
{
    if (!out)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::u16string> names;
    LONG r = splitSubKey(sub, &names);
    if (r != ERROR_SUCCESS)
        return r;
    std::vector<std::u16string> full;
    if (!keyPath(h, &full))
        return ERROR_INVALID_HANDLE;
    r = readKey(h, [&](Key *k) {
        for (auto &n : names) {
            k = k->sub(n);
            if (!k)
                return ERROR_FILE_NOT_FOUND;
            full.push_back(k->name);
        }
        return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS)
        return r;
    *out = addKey(full);
    return ERROR_SUCCESS;
}

// Frees only the slot; the hive is not touched. Closing the root handle succeeds and does nothing.
LONG RegCloseKey(HKEY h)
{
    if (h == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v < kKeyBase || (v - kKeyBase) % 4)
        return ERROR_INVALID_HANDLE;
    size_t i = (v - kKeyBase) / 4;
    std::lock_guard<std::mutex> l(g_keysLock);
    if (i >= g_keys.size() || !g_keys[i])
        return ERROR_INVALID_HANDLE;
    g_keys[i].reset();
    --g_keyCount;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY h, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD cb)
{
    std::u16string n;
    LONG r = valueName(name, &n);
    if (r != ERROR_SUCCESS)
        return r;
    if (data && !cb)
        return ERROR_INVALID_PARAMETER;
    return readKey(h, [&](Key *k) {
        Value *v = k->value(n);
        if (!v)
            return ERROR_FILE_NOT_FOUND;
        // The type is stored before the size test, so a caller also gets it along with
        // ERROR_MORE_DATA.
        if (type)
            *type = v->type;
        if (!cb)
            return ERROR_SUCCESS;
        DWORD need = DWORD(v->data.size());
        // A null data with cb asks for the size alone and succeeds. With a 4-byte buffer for 10
        // bytes of data, *cb becomes 10 and nothing is copied.
        if (data && *cb < need) {
            *cb = need;
            return ERROR_MORE_DATA;
        }
        if (data && need)
            memcpy(data, v->data.data(), need);
        *cb = need;
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueExW(HKEY h, LPCWSTR name, DWORD, DWORD type, const BYTE *data, DWORD cb)
{
    std::u16string n;
    LONG r = valueName(name, &n);
    if (r != ERROR_SUCCESS)
        return r;
    // Data may be null only when cb is 0, which stores an empty value.
    if ((cb && !data) || cb > kDataMax)
        return ERROR_INVALID_PARAMETER;
    return changeKey(h, [&](Key *k, bool *changed) {
        Value *v = k->value(n);
        if (!v) {
            k->values.emplace_back();
            v = &k->values.back();
            v->name = n;
        }
        // Type and data are replaced together, and the hive is written even when both are the same
        // as before.
        v->type = type;
        v->data.assign(data, data + cb);
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueW(HKEY h, LPCWSTR name)
{
    std::u16string n;
    LONG r = valueName(name, &n);
    if (r != ERROR_SUCCESS)
        return r;
    return changeKey(h, [&](Key *k, bool *changed) {
        for (auto it = k->values.begin(); it != k->values.end(); ++it)
            if (compareFold(it->name, n) == 0) {
                k->values.erase(it);
                *changed = true;
                return ERROR_SUCCESS;
            }
        return ERROR_FILE_NOT_FOUND;
    });
}

LONG RegDeleteKeyW(HKEY h, LPCWSTR sub)
{
    std::vector<std::u16string> names;
    LONG r = splitSubKey(sub, &names);
    if (r != ERROR_SUCCESS)
        return r;
    if (names.empty())
        return ERROR_INVALID_PARAMETER;
    return changeKey(h, [&](Key *k, bool *changed) {
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            k = k->sub(names[i]);
            if (!k)
                return ERROR_FILE_NOT_FOUND;
        }
        for (auto it = k->subs.begin(); it != k->subs.end(); ++it)
            if (compareFold((*it)->name, names.back()) == 0) {
                // Frees the key with all its sub-keys. Handles below it stay open but answer
                // ERROR_KEY_DELETED.
                k->subs.erase(it);
                *changed = true;
                return ERROR_SUCCESS;
            }
        return ERROR_FILE_NOT_FOUND;
    });
}

LONG RegEnumKeyExW(HKEY h, DWORD index, LPWSTR name, LPDWORD cch, LPDWORD, LPWSTR cls, LPDWORD cchClass, void *)
{
    if (!name || !cch)
        return ERROR_INVALID_PARAMETER;
    return readKey(h, [&](Key *k) {
        if (index >= k->subs.size())
            return ERROR_NO_MORE_ITEMS;
        const std::u16string &n = k->subs[index]->name;
        // The room must include the terminator: a name of 3 characters needs *cch of 4, and *cch
        // is set to 3 on success.
        if (*cch <= n.size())
            return ERROR_MORE_DATA;
        memcpy(name, n.data(), n.size() * 2);
        name[n.size()] = 0;
        *cch = DWORD(n.size());
        // The hive holds no class names, so an empty one is reported.
        if (cls && cchClass && *cchClass)
            cls[0] = 0;
        if (cchClass)
            *cchClass = 0;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueW(HKEY h, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD cb)
{
    if (!name || !cchName || (data && !cb))
        return ERROR_INVALID_PARAMETER;
    return readKey(h, [&](Key *k) {
        if (index >= k->values.size())
            return ERROR_NO_MORE_ITEMS;
        const Value &v = k->values[index];
        if (*cchName <= v.name.size())
            return ERROR_MORE_DATA;
        DWORD need = DWORD(v.data.size());
        // Both size tests come before the name is written, so a short buffer leaves the name
        // untouched and only *cb updated.
        if (data && *cb < need) {
            *cb = need;
            return ERROR_MORE_DATA;
        }
        memcpy(name, v.name.data(), v.name.size() * 2);
        name[v.name.size()] = 0;
        *cchName = DWORD(v.name.size());
        if (type)
            *type = v.type;
        if (data && need)
            memcpy(data, v.data.data(), need);
        if (cb)
            *cb = need;
        return ERROR_SUCCESS;
    });
}

LONG RegFlushKey(HKEY h)
{
    return readKey(h, [](Key *) {
        // commit() has already synced the file's bytes; syncing the folder makes the rename itself
        // last.
        int fd = open(hivePath("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return ERROR_WRITE_FAULT;
        int r = fsync(fd);
        close(fd);
        return r == 0 ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
    });
}

} // extern "C"
