// Stand-in for the persistence image and its writer task, until they are built: the persistent
// objects keep a copy of every value, and a save writes the copies of the created objects into
// an image held in memory for the life of the process, which the next start reads back. No
// file is written and no writer task runs; a save request is counted and served at once.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dmInternal.h"
#include "dmPersStandIn.h"

namespace {
// Records of the image: key, value count, then per value its length and bytes.
std::vector<uint8_t> &image()
{
    static std::vector<uint8_t> bytes;
    return bytes;
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

bool get32(const std::vector<uint8_t> &in, size_t &at, uint32_t *v)
{
    if (in.size() - at < 4)
        return false;
    *v = (uint32_t)in[at] | (uint32_t)in[at + 1] << 8 | (uint32_t)in[at + 2] << 16 | (uint32_t)in[at + 3] << 24;
    at += 4;
    return true;
}
}  // namespace

void dmPersImageClear(void) { image().clear(); }

size_t dmPersImageSize(void) { return image().size(); }

PersKeyInfo::PersKeyInfo(DmGetFunc g, DmSetFunc s, DmValidateFunc v, void *c, uint32_t n, uint32_t max)
    : KeyInfoEntry(g, s, v, c, n, max), created(false), read(false), copies(nullptr), copyLengths(nullptr)
{
    if (n > 0) {
        copies = (uint8_t **)calloc(n, sizeof(uint8_t *));
        copyLengths = (uint16_t *)calloc(n, sizeof(uint16_t));
    }
}

PersKeyInfo::~PersKeyInfo()
{
    for (uint32_t i = 0; copies != nullptr && i < count; i++)
        free(copies[i]);
    free(copies);
    free(copyLengths);
}

bool PersKeyInfo::storeCopy(uint32_t index, const void *value, uint32_t length)
{
    if (copies == nullptr || copyLengths == nullptr || index >= count)
        return false;
    uint8_t *fresh = (uint8_t *)malloc(length == 0 ? 1 : length);
    if (fresh == nullptr)
        return false;
    if (length > 0)
        memcpy(fresh, value, length);
    free(copies[index]);
    copies[index] = fresh;
    copyLengths[index] = (uint16_t)length;
    return true;
}

const uint8_t *PersKeyInfo::copyOf(uint32_t index, uint32_t *length) const
{
    if (copies == nullptr || index >= count || copies[index] == nullptr)
        return nullptr;
    *length = copyLengths[index];
    return copies[index];
}

int PersKeyInfo::dmCreate(uint32_t key, const void *def, uint32_t defLength, uint16_t startType, uint32_t n)
{
    if (!read)
        return KeyInfoEntry::dmCreate(key, def, defLength, startType, n);
    // Read from the image: the stored values take the place of the default.
    for (uint32_t i = 0; i < n; i++) {
        uint32_t length = 0;
        const uint8_t *stored = copyOf(i, &length);
        const void *value = stored != nullptr ? stored : def;
        if (stored == nullptr)
            length = defLength;
        if (KeyInfoEntry::dmSet(key, value, length, i, false) == kDmFailed) {
            if (errnoGet() != S_dm_READ_ONLY)
                return -1;
            errnoSet(0);
        }
        if (lengths != nullptr)
            lengths[i] = (uint16_t)length;
        if (stored == nullptr)
            storeCopy(i, def, defLength);
    }
    setCreated();
    for (uint32_t i = 0; i < n; i++) {
        uint32_t length = 0;
        const uint8_t *stored = copyOf(i, &length);
        pNmThrow(key, i, dmValueWord(key, stored != nullptr && length >= 4 ? stored : nullptr));
    }
    return 0;
}

int PersKeyInfo::dmSet(uint32_t key, const void *value, uint32_t length, uint32_t index, bool changeCheck)
{
    int r = KeyInfoEntry::dmSet(key, value, length, index, changeCheck);
    if (r == kDmChanged || (r == kDmUnchanged && !created))
        storeCopy(index, value, length);
    return r;
}

int PersKeyInfo::dmIncrement(uint32_t key, int32_t amount, uint32_t index)
{
    int r = KeyInfoEntry::dmIncrement(key, amount, index);
    if (r == kDmChanged)
        storeCopy(index, Dm::tempBuf, lengthOf(index));
    return r;
}

PersKeyInfoMap::PersKeyInfoMap(const char *name, uint32_t size)
    : KeyInfoMap(name), imageSize(size), dirty(false), saveRequested(false), saveRequests(0)
{
}

PersKeyInfoMap::~PersKeyInfoMap()
{
    stopWriter();
    destroyAll();
}

KeyInfoEntry *PersKeyInfoMap::allocEntry(DmGetFunc g, DmSetFunc s, DmValidateFunc v, void *c, uint32_t n,
                                         uint32_t max)
{
    return new PersKeyInfo(g, s, v, c, n, max);
}

void PersKeyInfoMap::initiateSave()
{
    saveRequested = true;
    saveRequests++;
}

// The last save before the writer stops.
void PersKeyInfoMap::stopWriter()
{
    if (dirty || saveRequested)
        save();
}

int PersKeyInfoMap::save()
{
    std::vector<uint8_t> out;
    // Objects only read and not created again keep their place in the image.
    for (KeyInfoEntry *e = getFirst(); e != nullptr; e = getNext()) {
        PersKeyInfo *p = static_cast<PersKeyInfo *>(e);
        put32(out, (uint32_t)(uintptr_t)p->getMEKey());
        put32(out, p->count);
        for (uint32_t i = 0; i < p->count; i++) {
            uint32_t length = 0;
            const uint8_t *v = p->copyOf(i, &length);
            if (v == nullptr)
                length = 0;
            put32(out, length);
            out.insert(out.end(), v, v + length);
        }
    }
    image().swap(out);
    dirty = false;
    saveRequested = false;
    return 0;
}

int PersKeyInfoMap::readImage()
{
    const std::vector<uint8_t> &in = image();
    size_t at = 0;
    uint32_t key = 0, n = 0;
    while (get32(in, at, &key) && get32(in, at, &n)) {
        PersKeyInfo *p = new PersKeyInfo(nullptr, nullptr, nullptr, nullptr, n, 0);
        bool ok = true;
        for (uint32_t i = 0; i < n && ok; i++) {
            uint32_t length = 0;
            ok = get32(in, at, &length) && in.size() - at >= length;
            if (ok) {
                p->storeCopy(i, in.data() + at, length);
                if (p->lengths != nullptr)
                    p->lengths[i] = (uint16_t)length;
                at += length;
            }
        }
        p->setPersistenceRead();
        if (!ok || add(key, p) != 0) {
            delete p;
            return -1;
        }
    }
    return 0;
}

void PersKeyInfoMap::coldReset(bool wipe)
{
    std::vector<uint32_t> doomed;
    for (KeyInfoEntry *e = getFirst(); e != nullptr; e = getNext()) {
        uint32_t key = (uint32_t)(uintptr_t)e->getMEKey();
        if (wipe || !isAlwaysPersistent(key))
            doomed.push_back(key);
    }
    for (uint32_t key : doomed) {
        KeyInfoEntry *e = lookup(key);
        removeKey(key);
        delete e;
    }
    setMapDirty();
    initiateSave();
}
