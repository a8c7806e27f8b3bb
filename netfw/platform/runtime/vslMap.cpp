// Intrusive hash maps: sMapInt and sMapString without locks, MapInt and MapString with
// semaphores.
#include <new>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vslContainerReport.h"
#include "vslMap.h"
#include "iosLib.h"
#include "vslMemLib.h"
#include "vslSemLib.h"

static inline leExtStruct *nextSlot(leExtStruct *s) { return s->lastSlot ? nullptr : s + 1; }
static inline void *keyWord(uintptr_t key) { return (void *)key; }

// ---------------------------------------------------------------- sMapEntry

sMapEntry::sMapEntry(int maps) : sListEntry(2 * (maps < 1 ? 1 : maps)), key(0), mapCount(0), keyIsCopy(false) {}

sMapEntry::~sMapEntry()
{
    remFromAllsMaps();
    releaseText();
}

void sMapEntry::releaseText()
{
    if (keyIsCopy)
        VANTOR_free(keyWord(key));
    keyIsCopy = false;
    key = 0;
}

void sMapEntry::setMEKey(unsigned int value)
{
    releaseText();
    key = value;
}

void sMapEntry::setMEKey(const char *text)
{
    releaseText();
    if (text == nullptr)
        return;
    size_t length = strlen(text);
    char *copy = (char *)VANTOR_malloc((uint32_t)length + 1);
    if (copy == nullptr)
        return; // left without a key; the add that asked for it is refused
    memcpy(copy, text, length + 1);
    key = (uintptr_t)copy;
    keyIsCopy = true;
}

void *sMapEntry::getMEKey() { return keyWord(key); }
int sMapEntry::getMapCount() { return mapCount; }

void sMapEntry::remFromAllsMaps()
{
    for (leExtStruct *s = slotArray; s != nullptr; s = nextSlot(s))
        if (s->owner != nullptr)
            s->owner->sList::base_remove(this);
}

// ---------------------------------------------------------------- MapEntry

MapEntry::MapEntry(int maps) : sMapEntry(maps), entrySem(nullptr), mapSlots(maps < 1 ? 1 : maps)
{
    if (mapSlots > 1)
        entrySem = semBCreate(1, 1);
}

MapEntry::~MapEntry()
{
    if (entrySem != nullptr) {
        if (semTake(entrySem, kWaitForever) != 0) {
            containerReport(0x19050036, 5, 9, "[~ME]: MapEntry Deleted - Can't take semaphore");
        } else {
            semDelete(entrySem);
            entrySem = nullptr;
        }
    }
    delFromAllMaps();
}

void MapEntry::modTest(int) {}
void MapEntry::dump(int) {}

int MapEntry::meSemTake()
{
    if (entrySem == nullptr)
        return 0;
    if (semTake(entrySem, kWaitForever) == 0)
        return 0;
    containerReport(0x19050044, 5, 9, "[meSemTake]: MapEntry Deleted - Can't take semaphore");
    return -1;
}

int MapEntry::meSemGive() { return entrySem == nullptr ? 0 : semGive(entrySem); }

// Buckets are plain lists; only the maps themselves are asked to remove the entry.
void MapEntry::delFromAllMaps()
{
    for (leExtStruct *s = slotArray; s != nullptr; s = nextSlot(s)) {
        sMapInt *map = dynamic_cast<sMapInt *>(s->owner);
        if (map != nullptr)
            map->removeRTTI(this);
    }
}

sMapInt *MapEntry::getFirstSMapInt(int *cursor)
{
    if (cursor == nullptr)
        return nullptr;
    *cursor = 0;
    return getNextSMapInt(cursor);
}

sMapInt *MapEntry::getNextSMapInt(int *cursor)
{
    for (sList *list = getNextLID(cursor); list != nullptr; list = getNextLID(cursor)) {
        sMapInt *map = dynamic_cast<sMapInt *>(list);
        if (map != nullptr)
            return map;
    }
    return nullptr;
}

// ---------------------------------------------------------------- sMapInt

static sList **newBucketArray(uint32_t count)
{
    sList **array = (sList **)VANTOR_malloc((uint32_t)(count * sizeof(sList *)));
    if (array != nullptr)
        memset(array, 0, count * sizeof(sList *));
    return array;
}

static sList *newBucket(uint32_t index)
{
    char name[12];
    snprintf(name, sizeof name, "%d", (int)index);
    return new (std::nothrow) sList(name);
}

sMapInt::sMapInt(const char *mapName, uint32_t count, uint32_t threshold)
    : sList(mapName),
      bucketCount(count == 0 ? 1 : count),
      buckets(nullptr),
      fillThreshold(threshold > 100 || threshold == 0 ? 60 : threshold),
      textKeys(false)
{
    buckets = newBucketArray(bucketCount);
}

sMapInt::~sMapInt()
{
    remAllME();
    if (buckets != nullptr)
        for (uint32_t k = 0; k < bucketCount; k++)
            delete buckets[k];
    VANTOR_free(buckets);
    buckets = nullptr;
}

int sMapInt::isHashFull()
{
    uint64_t filled = (uint64_t)(uint32_t)getCount() * 100u / bucketCount;
    return filled >= fillThreshold;
}

uint32_t sMapInt::nextArrSize(uint32_t size)
{
    if (size > 0x7FFFFFF0u)
        return size;
    for (uint32_t candidate = 2 * size + 1;; candidate++) {
        bool prime = candidate >= 2;
        for (uint32_t d = 2; prime && d <= candidate / d; d++)
            if (candidate % d == 0)
                prime = false;
        if (prime)
            return candidate;
    }
}

// Grows to the next size; every bucket the entries need is made first, so that a shortage of
// memory leaves the map as it was.
void sMapInt::expandHashArray()
{
    uint32_t newCount = nextArrSize(bucketCount);
    if (newCount <= bucketCount || buckets == nullptr)
        return;
    sList **fresh = newBucketArray(newCount);
    if (fresh == nullptr)
        return;
    sList **old = buckets;
    uint32_t oldCount = bucketCount;
    bucketCount = newCount;
    bool complete = true;
    for (uint32_t k = 0; k < oldCount && complete; k++) {
        if (old[k] == nullptr)
            continue;
        for (sListEntry *x = old[k]->sList::base_getFirst(); x != nullptr; x = old[k]->sList::base_getNext()) {
            uint32_t index = hashMapEntry(static_cast<sMapEntry *>(x)->getMEKey());
            if (fresh[index] == nullptr && (fresh[index] = newBucket(index)) == nullptr) {
                complete = false;
                break;
            }
        }
    }
    if (!complete) {
        for (uint32_t k = 0; k < newCount; k++)
            delete fresh[k];
        VANTOR_free(fresh);
        bucketCount = oldCount;
        return;
    }
    buckets = fresh;
    for (uint32_t k = 0; k < oldCount; k++) {
        sList *bucket = old[k];
        if (bucket == nullptr)
            continue;
        for (sListEntry *x = bucket->sList::base_peek(); x != nullptr; x = bucket->sList::base_peek()) {
            bucket->sList::base_remove(x);
            sMapEntry *entry = static_cast<sMapEntry *>(x);
            hash_add(hashMapEntry(entry->getMEKey()), entry);
        }
        delete bucket;
    }
    VANTOR_free(old);
}

sList *sMapInt::initHashBucket(uint32_t index)
{
    if (buckets == nullptr || index >= bucketCount)
        return nullptr;
    if (buckets[index] == nullptr)
        buckets[index] = newBucket(index);
    return buckets[index];
}

sListEntry *sMapInt::hash_add(uint32_t index, sMapEntry *entry)
{
    sList *bucket = initHashBucket(index);
    return bucket == nullptr ? nullptr : bucket->sList::base_addTail(entry);
}

sList *sMapInt::bucketOf(void *sought)
{
    if (buckets == nullptr)
        return nullptr;
    uint32_t index = hashMapEntry(sought);
    return index < bucketCount ? buckets[index] : nullptr;
}

sMapEntry *sMapInt::lookupKey(void *sought)
{
    sList *bucket = bucketOf(sought);
    if (bucket == nullptr)
        return nullptr;
    for (sListEntry *x = bucket->sList::base_getFirst(); x != nullptr; x = bucket->sList::base_getNext()) {
        sMapEntry *entry = static_cast<sMapEntry *>(x);
        if (fKeyCmp(entry->getMEKey(), sought, 0))
            return entry;
    }
    return nullptr;
}

// An entry keyed in a map of the other kind (a text map, an integer map) holds a key this map
// can neither hash nor compare.
bool sMapInt::hasKeyOfThisKind(sMapEntry *entry)
{
    return entry->getMEKey() != nullptr && entry->keyIsCopy == textKeys;
}

int sMapInt::validateKeyAdd(sMapEntry *entry, void *sought)
{
    void *current = entry->getMEKey();
    if (current == nullptr)
        return 0;
    if (!hasKeyOfThisKind(entry) || !fKeyCmp(current, sought, 0))
        return kMapErrOtherKey;
    sMapEntry *holder = lookupKey(sought);
    if (holder == nullptr)
        return 0;
    return holder == entry ? kMapErrAlreadyIn : kMapErrKeyInUse;
}

sMapEntry *sMapInt::baseAdd(void *entryKey, sMapEntry *entry)
{
    if (isHashFull())
        expandHashArray();
    uint32_t index = hashMapEntry(entryKey);
    if (base_addTail(entry) != entry)
        return nullptr;
    if (hash_add(index, entry) == nullptr) {
        sList::base_remove(entry); // in both lists or in neither
        return nullptr;
    }
    entry->mapCount++;
    return entry;
}

sMapEntry *sMapInt::addUnderKey(void *sought, sMapEntry *entry, bool text)
{
    int refusal = validateKeyAdd(entry, sought);
    if (refusal != 0) {
        errnoSet(refusal);
        return nullptr;
    }
    bool keyedHere = entry->getMEKey() == nullptr;
    if (keyedHere) {
        if (text)
            entry->setMEKey((const char *)sought);
        else
            entry->setMEKey((unsigned int)(uintptr_t)sought);
        if (entry->getMEKey() == nullptr)
            return nullptr;
    }
    if (baseAdd(entry->getMEKey(), entry) == nullptr) {
        if (keyedHere && entry->mapCount == 0) {
            entry->mapCount = 1;
            releaseKey(entry);
        }
        return nullptr;
    }
    return entry;
}

void sMapInt::releaseKey(sMapEntry *entry)
{
    if (--entry->mapCount > 0)
        return;
    entry->mapCount = 0;
    deleteKey(entry->getMEKey());
    entry->keyIsCopy = false; // deleteKey has freed a text copy
    entry->setMEKey(0u);
}

sMapEntry *sMapInt::base_add(unsigned int intKey, sMapEntry *entry)
{
    if (entry == nullptr)
        return nullptr;
    if (intKey == 0) {
        errnoSet(kMapErrBadKey);
        return nullptr;
    }
    return addUnderKey(keyWord(intKey), entry, false);
}

sMapEntry *sMapInt::base_lookup(unsigned int intKey) { return intKey == 0 ? nullptr : lookupKey(keyWord(intKey)); }

int sMapInt::removeKey(unsigned int intKey) { return _removeKey(keyWord(intKey)); }

int sMapInt::_removeKey(void *sought)
{
    sMapEntry *entry = lookupKey(sought);
    if (entry == nullptr)
        return 0;
    sList *bucket = bucketOf(sought);
    if (bucket == nullptr || bucket->sList::base_remove(entry) == nullptr)
        return 0;
    if (sList::base_remove(entry) == nullptr)
        return 0;
    releaseKey(entry);
    return 1;
}

int sMapInt::removeKey(sMapEntry *entry)
{
    if (entry == nullptr || sList::base_remove(entry) == nullptr)
        return 0;
    sList *bucket = hasKeyOfThisKind(entry) ? bucketOf(entry->getMEKey()) : nullptr;
    if (bucket == nullptr || bucket->sList::base_remove(entry) == nullptr)
        return 1; // it was in the map without a key
    releaseKey(entry);
    return 1;
}

int sMapInt::base_remove(sMapEntry *entry)
{
    if (entry == nullptr)
        return 0;
    if (entry->getMapCount() != 0)
        return removeKey(entry);
    return sList::base_remove(entry) != nullptr ? 1 : 0;
}

int sMapInt::getHashCount()
{
    int n = 0;
    if (buckets != nullptr)
        for (uint32_t k = 0; k < bucketCount; k++)
            if (buckets[k] != nullptr)
                n += buckets[k]->getCount();
    return n;
}

int sMapInt::removeRTTI(sMapEntry *) { return 0; }

uint32_t sMapInt::hashMapEntry(const void *sought) { return (uint32_t)(uintptr_t)sought % bucketCount; }

void sMapInt::deleteKey(void *) {}

int sMapInt::fKeyCmp(void *stored, void *sought, int) { return stored == sought ? 1 : 0; }

void sMapInt::remAllME()
{
    for (leNode *link = chain.first, *next; link != nullptr; link = next) {
        next = link->next;
        sListEntry *x = sListEntry::getMyLE(link);
        sMapEntry *entry = dynamic_cast<sMapEntry *>(x);
        if (entry != nullptr)
            removeKey(entry);
        else
            sList::base_remove(x);
    }
}

sListEntry *sMapInt::base_remove(sListEntry *x)
{
    sMapEntry *entry = dynamic_cast<sMapEntry *>(x);
    if (entry == nullptr)
        return sList::base_remove(x);
    return sMapInt::base_remove(entry) == 1 ? x : nullptr;
}

void sMapInt::modTest(int level) { sList::modTest(level); }

void sMapInt::dump(int level)
{
    sList::dump(level);
    if (buckets != nullptr)
        for (uint32_t k = 0; k < bucketCount; k++)
            if (buckets[k] != nullptr)
                buckets[k]->dump(level);
}

void sMapInt::dumpBucket(int index, int level)
{
    if (buckets != nullptr && index >= 0 && (uint32_t)index < bucketCount && buckets[index] != nullptr)
        buckets[index]->dump(level);
}

// ---------------------------------------------------------------- sMapString

sMapString::sMapString(const char *mapName, uint32_t count, uint32_t threshold) : sMapInt(mapName, count, threshold)
{
    textKeys = true;
}

// The entries are removed while this is still a text map, so that their key copies are freed.
sMapString::~sMapString() { remAllME(); }

sMapEntry *sMapString::base_add(const char *text, sMapEntry *entry)
{
    if (entry == nullptr)
        return nullptr;
    if (text == nullptr) {
        errnoSet(kMapErrBadKey);
        return nullptr;
    }
    return addUnderKey((void *)text, entry, true);
}

sMapEntry *sMapString::base_lookup(const char *text, int partial)
{
    if (text == nullptr)
        return nullptr;
    return partial ? partial_lookup(text) : lookupKey((void *)text);
}

// Follows the map's list in the order of addition without moving its walk cursor.
sMapEntry *sMapString::partial_lookup(const char *text)
{
    if (text == nullptr)
        return nullptr;
    for (leNode *link = chain.first; link != nullptr; link = link->next) {
        sMapEntry *entry = dynamic_cast<sMapEntry *>(sListEntry::getMyLE(link));
        if (entry == nullptr || !hasKeyOfThisKind(entry) || !fKeyCmp(entry->getMEKey(), (void *)text, 1))
            continue;
        sList *bucket = bucketOf(entry->getMEKey());
        if (bucket != nullptr && bucket->sList::base_lookup(entry) != nullptr)
            return entry; // keyed in this map, not only in another one
    }
    return nullptr;
}

int sMapString::removeKey(const char *text) { return text == nullptr ? 0 : _removeKey((void *)text); }

int sMapString::removeKey(sMapEntry *entry) { return sMapInt::removeKey(entry); }

uint32_t sMapString::hashMapEntry(const void *sought)
{
    if (sought == nullptr)
        return 0;
    const unsigned char *c = (const unsigned char *)sought;
    if (bucketCount <= (1u << 24)) { // h * 64 + 255 stays within 32 bits
        uint32_t h = 0;
        for (; *c != 0; c++)
            h = (h * 64 + *c) % bucketCount;
        return h;
    }
    uint64_t h = 0;
    for (; *c != 0; c++)
        h = (h * 64 + *c) % bucketCount;
    return (uint32_t)h;
}

void sMapString::deleteKey(void *stored) { VANTOR_free(stored); }

int sMapString::fKeyCmp(void *stored, void *sought, int partial)
{
    if (stored == nullptr || sought == nullptr)
        return 0;
    const char *s = (const char *)stored;
    const char *t = (const char *)sought;
    if (partial == 0)
        return strcmp(s, t) == 0 ? 1 : 0;
    return strncmp(t, s, strlen(s)) == 0 ? 1 : 0;
}

void sMapString::dump(int level) { sMapInt::dump(level); }

// ---------------------------------------------------------------- locked maps

// Runs op on an entry under the map semaphore (taken by take, given by give) and then the
// entry's own; the caller's errno from op survives the gives.
template <class Map, class Op>
static auto underMapAndEntry(Map *map, int (Map::*take)(), int (Map::*give)(), MapEntry *entry, Op op) -> decltype(op())
{
    if (entry == nullptr || (map->*take)() != 0)
        return {};
    if (entry->meSemTake() != 0) {
        (map->*give)();
        return {};
    }
    auto result = op();
    int savedErrno = errnoGet();
    entry->meSemGive();
    (map->*give)();
    errnoSet(savedErrno);
    return result;
}

// Removes the first entry of a locked map, whose semaphore the caller holds, under the
// entry's own semaphore too, and gives the map semaphore.
template <class Map> static sListEntry *popFirst(Map *map, int (Map::*give)(), sListEntry *first)
{
    if (first == nullptr) {
        (map->*give)();
        return nullptr;
    }
    MapEntry *locked = dynamic_cast<MapEntry *>(first);
    if (locked != nullptr && locked->meSemTake() != 0) {
        (map->*give)();
        return nullptr;
    }
    sMapEntry *entry = dynamic_cast<sMapEntry *>(first);
    int removed = entry != nullptr ? map->sMapInt::base_remove(entry) : (map->sList::base_remove(first) ? 1 : 0);
    if (locked != nullptr)
        locked->meSemGive();
    (map->*give)();
    return removed == 1 ? first : nullptr;
}

// Unlinks every entry whose semaphore can be taken, without the map semaphore.
template <class Map> static void removeAllLocked(Map *map, leChain *chain)
{
    for (leNode *link = chain->first, *next; link != nullptr; link = next) {
        next = link->next;
        sListEntry *x = sListEntry::getMyLE(link);
        MapEntry *locked = dynamic_cast<MapEntry *>(x);
        sMapEntry *entry = dynamic_cast<sMapEntry *>(x);
        if (locked != nullptr) {
            if (locked->meSemTake() != 0)
                continue;
            map->base_remove(static_cast<sMapEntry *>(locked));
            locked->meSemGive();
        } else if (entry != nullptr) {
            map->base_remove(entry);
        } else {
            map->sList::base_remove(x);
        }
    }
}

// ---------------------------------------------------------------- MapInt

MapInt::MapInt(const char *mapName, uint32_t count, uint32_t threshold)
    : sMapInt(mapName, count, threshold), mapSem(nullptr), testWalk(0)
{
    mapSem = semBCreate(1, 1);
}

MapInt::~MapInt()
{
    if (mapSem != nullptr && semTake(mapSem, kWaitForever) == 0) {
        semDelete(mapSem);
        mapSem = nullptr;
        remAllME();
    } else {
        containerReport(0x1909004e, 9, 9, "[~MI]: MapInt Deleted - Can't take semaphore");
    }
}

int MapInt::mapIntSemTake()
{
    if (semTake(mapSem, kWaitForever) == 0)
        return 0;
    containerReport(0x19090087, 9, 9, "[mapIntSemTake]: MapInt Deleted - Can't take semaphore");
    return -1;
}

int MapInt::mapIntSemGive() { return semGive(mapSem); }

MapEntry *MapInt::base_add(unsigned int intKey, MapEntry *entry)
{
    return underMapAndEntry(this, &MapInt::mapIntSemTake, &MapInt::mapIntSemGive, entry,
                            [&]() -> MapEntry * { return sMapInt::base_add(intKey, entry) ? entry : nullptr; });
}

MapEntry *MapInt::base_add(MapEntry *entry)
{
    return underMapAndEntry(this, &MapInt::mapIntSemTake, &MapInt::mapIntSemGive, entry,
                            [&]() -> MapEntry * { return sList::base_addTail(entry) ? entry : nullptr; });
}

sMapEntry *MapInt::base_lookup(unsigned int intKey)
{
    if (testWalk || mapIntSemTake() != 0)
        return nullptr;
    sMapEntry *found = sMapInt::base_lookup(intKey);
    mapIntSemGive();
    return found;
}

int MapInt::removeKey(unsigned int intKey)
{
    if (mapIntSemTake() != 0)
        return 0;
    sMapEntry *found = sMapInt::base_lookup(intKey);
    MapEntry *locked = dynamic_cast<MapEntry *>(found);
    if (found == nullptr || (locked != nullptr && locked->meSemTake() != 0)) {
        mapIntSemGive();
        return 0;
    }
    int removed = _removeKey(keyWord(intKey));
    if (locked != nullptr)
        locked->meSemGive();
    mapIntSemGive();
    return removed;
}

int MapInt::removeKey(MapEntry *entry)
{
    return underMapAndEntry(this, &MapInt::mapIntSemTake, &MapInt::mapIntSemGive, entry,
                            [&] { return sMapInt::removeKey(static_cast<sMapEntry *>(entry)); });
}

MapEntry *MapInt::base_pop(MapEntry *entry)
{
    return underMapAndEntry(this, &MapInt::mapIntSemTake, &MapInt::mapIntSemGive, entry,
                            [&]() -> MapEntry * { return sMapInt::base_remove(entry) == 1 ? entry : nullptr; });
}

// The first entry is read without moving the map's walk cursor.
sListEntry *MapInt::base_pop()
{
    if (mapIntSemTake() != 0)
        return nullptr;
    return popFirst(this, &MapInt::mapIntSemGive, sList::base_peek());
}

int MapInt::removeRTTI(sMapEntry *entry)
{
    if (entry == nullptr || mapIntSemTake() != 0)
        return 0;
    int removed = sMapInt::removeKey(entry);
    mapIntSemGive();
    return removed;
}

void MapInt::remAllME() { removeAllLocked(this, &chain); }

void MapInt::modTest(int level)
{
    if (isEmpty())
        return;
    testWalk = 1;
    sMapInt::modTest(level);
    testWalk = 0;
}

void MapInt::dump(int level) { sMapInt::dump(level); }

// ---------------------------------------------------------------- MapString

MapString::MapString(const char *mapName, uint32_t count, uint32_t threshold)
    : sMapString(mapName, count, threshold), mapSem(nullptr)
{
    mapSem = semBCreate(1, 1);
}

MapString::~MapString()
{
    if (mapSem != nullptr && semTake(mapSem, kWaitForever) == 0) {
        semDelete(mapSem);
        mapSem = nullptr;
        remAllME();
    } else {
        containerReport(0x190b0038, 11, 9, "[~MS]: MapString Deleted - Can't take semaphore");
    }
}

int MapString::mapStringSemTake()
{
    if (semTake(mapSem, kWaitForever) == 0)
        return 0;
    containerReport(0x190b006f, 11, 9, "[mapStringSemTake]: MapString Deleted - Can't take semaphore");
    return -1;
}

int MapString::mapStringSemGive() { return semGive(mapSem); }

MapEntry *MapString::base_add(const char *text, MapEntry *entry)
{
    return underMapAndEntry(this, &MapString::mapStringSemTake, &MapString::mapStringSemGive, entry,
                            [&]() -> MapEntry * { return sMapString::base_add(text, entry) ? entry : nullptr; });
}

MapEntry *MapString::base_add(MapEntry *entry)
{
    return underMapAndEntry(this, &MapString::mapStringSemTake, &MapString::mapStringSemGive, entry,
                            [&]() -> MapEntry * { return sList::base_addTail(entry) ? entry : nullptr; });
}

sMapEntry *MapString::base_lookup(const char *text, int partial)
{
    if (mapStringSemTake() != 0)
        return nullptr;
    sMapEntry *found = sMapString::base_lookup(text, partial);
    mapStringSemGive();
    return found;
}

int MapString::removeKey(const char *text)
{
    if (text == nullptr || mapStringSemTake() != 0)
        return 0;
    sMapEntry *found = sMapString::base_lookup(text, 0);
    MapEntry *locked = dynamic_cast<MapEntry *>(found);
    if (found == nullptr || (locked != nullptr && locked->meSemTake() != 0)) {
        mapStringSemGive();
        return 0;
    }
    int removed = _removeKey((void *)text);
    if (locked != nullptr)
        locked->meSemGive();
    mapStringSemGive();
    return removed;
}

int MapString::removeKey(MapEntry *entry)
{
    return underMapAndEntry(this, &MapString::mapStringSemTake, &MapString::mapStringSemGive, entry,
                            [&] { return sMapInt::removeKey(static_cast<sMapEntry *>(entry)); });
}

sListEntry *MapString::base_pop()
{
    if (mapStringSemTake() != 0)
        return nullptr;
    return popFirst(this, &MapString::mapStringSemGive, sList::base_peek());
}

MapEntry *MapString::base_pop(MapEntry *entry)
{
    return underMapAndEntry(this, &MapString::mapStringSemTake, &MapString::mapStringSemGive, entry,
                            [&]() -> MapEntry * { return sMapInt::base_remove(entry) == 1 ? entry : nullptr; });
}

int MapString::removeRTTI(sMapEntry *entry)
{
    if (entry == nullptr || mapStringSemTake() != 0)
        return 0;
    int removed = sMapInt::removeKey(entry);
    mapStringSemGive();
    return removed;
}

void MapString::remAllME() { removeAllLocked(this, &chain); }

void MapString::modTest(int level) { sMapString::modTest(level); }

void MapString::dump(int level) { sMapString::dump(level); }
