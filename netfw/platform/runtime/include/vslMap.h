/*
 * Intrusive hash maps on the lists of vslList.h. A map is itself an sList holding all its
 * entries in the order of addition; each bucket is an sList made on first use. An entry has
 * two slots per map it may be in (the map's list and a bucket) and carries its key; one entry
 * can be in several maps under the same key. Maps never own their entries.
 *
 * sMapInt (integer keys) and sMapString (text keys, kept as a private copy) take no locks.
 * MapInt and MapString serialise every operation with the map semaphore and guard each entry
 * with its semaphore, map first, then entry. A MapEntry belongs in maps only.
 *
 * An integer map refuses the key 0 and a text map a null text (errno 22): "no key" is 0.
 * Refused additions set errno 228 (key held by another entry of the map), 229 (the entry
 * carries another key, or a key of the other kind) or 230 (the entry is in the map already).
 */
#ifndef VSL_MAP_H
#define VSL_MAP_H

#include <stdint.h>

#include "vslList.h"
#include "vslSemLib.h"

enum {
    kMapErrKeyInUse = 228,
    kMapErrOtherKey = 229,
    kMapErrAlreadyIn = 230,
    kMapErrBadKey = 22,
};

class sMapInt;

class sMapEntry : public sListEntry {
public:
    // maps: how many maps the entry may be in at once (at least 1).
    explicit sMapEntry(int maps = 1);
    ~sMapEntry() override;
    virtual void setMEKey(unsigned int key);
    // Stores a private copy of the text (null: no key).
    virtual void setMEKey(const char *key);
    // The key word: the integer, or the address of the text copy; 0 when none.
    virtual void *getMEKey();
    // The number of maps in which the entry is held under its key.
    virtual int getMapCount();

    // Unlinks the entry from every list it is in; keys and map counts stay.
    void remFromAllsMaps();

protected:
    friend class sMapInt;
    void releaseText();

    uintptr_t key;
    int mapCount;
    bool keyIsCopy; // key is a text copy this entry made
};

class MapEntry : public sMapEntry {
public:
    explicit MapEntry(int maps = 1);
    ~MapEntry() override;
    void modTest(int level) override;
    void dump(int level) override;

    int meSemTake();
    int meSemGive();
    // Removes the entry from every map it is in, each under that map's semaphore.
    void delFromAllMaps();
    // The maps the entry is in (buckets are skipped).
    sMapInt *getFirstSMapInt(int *cursor);
    sMapInt *getNextSMapInt(int *cursor);

protected:
    SEM_ID entrySem;
    int mapSlots;
};

class sMapInt : public sList {
public:
    // threshold: fill percentage at which the bucket array grows; above 100 (or 0) means 60.
    sMapInt(const char *name, uint32_t buckets, uint32_t threshold);
    ~sMapInt() override;
    // A removal through the list face takes the entry out of the map, its bucket and key
    // included (so do the list pops, which use it).
    sListEntry *base_remove(sListEntry *entry) override;
    void modTest(int level) override;
    void dump(int level) override;

    virtual int removeKey(unsigned int key);
    virtual int removeKey(sMapEntry *entry);
    virtual int base_remove(sMapEntry *entry);
    virtual int getHashCount();
    virtual int removeRTTI(sMapEntry *entry);
    virtual int _removeKey(void *key);
    virtual uint32_t hashMapEntry(const void *key);
    virtual void deleteKey(void *key);
    virtual int fKeyCmp(void *stored, void *sought, int partial);

    using sList::base_add;
    using sList::base_lookup;
    using sList::base_remove;
    sMapEntry *base_add(unsigned int key, sMapEntry *entry);
    sMapEntry *base_lookup(unsigned int key);

    void remAllME();
    void dumpBucket(int index, int level);

protected:
    int isHashFull();
    static uint32_t nextArrSize(uint32_t size);
    void expandHashArray();
    sList *initHashBucket(uint32_t index);
    sListEntry *hash_add(uint32_t index, sMapEntry *entry);
    sMapEntry *baseAdd(void *key, sMapEntry *entry);
    int validateKeyAdd(sMapEntry *entry, void *key);
    bool hasKeyOfThisKind(sMapEntry *entry);
    sMapEntry *addUnderKey(void *key, sMapEntry *entry, bool text);
    sMapEntry *lookupKey(void *key);
    sList *bucketOf(void *key);
    void releaseKey(sMapEntry *entry);

    uint32_t bucketCount;
    sList **buckets;
    uint32_t fillThreshold;
    bool textKeys;
};

class sMapString : public sMapInt {
public:
    sMapString(const char *name, uint32_t buckets, uint32_t threshold);
    ~sMapString() override;
    void dump(int level) override;
    int removeKey(sMapEntry *entry) override;
    uint32_t hashMapEntry(const void *key) override;
    void deleteKey(void *key) override;
    int fKeyCmp(void *stored, void *sought, int partial) override;

    // The integer forms of sMapInt do not apply to text keys.
    using sList::base_add;
    using sList::base_lookup;
    sMapEntry *base_add(const char *key, sMapEntry *entry);
    // partial 0: the exact key; otherwise the first entry whose key is a prefix of the text.
    sMapEntry *base_lookup(const char *key, int partial = 0);
    sMapEntry *partial_lookup(const char *text);
    int removeKey(const char *key);
};

class MapInt : public sMapInt {
public:
    MapInt(const char *name, uint32_t buckets, uint32_t threshold);
    ~MapInt() override;
    sListEntry *base_pop() override;
    void modTest(int level) override;
    void dump(int level) override;
    int removeKey(unsigned int key) override;
    int removeRTTI(sMapEntry *entry) override;

    using sMapInt::base_add;
    using sMapInt::base_lookup;
    using sMapInt::base_pop;
    using sMapInt::removeKey;
    MapEntry *base_add(unsigned int key, MapEntry *entry);
    MapEntry *base_add(MapEntry *entry);
    sMapEntry *base_lookup(unsigned int key);
    int removeKey(MapEntry *entry);
    MapEntry *base_pop(MapEntry *entry);

    void remAllME();
    int mapIntSemTake();
    int mapIntSemGive();

protected:
    SEM_ID mapSem;
    volatile int testWalk;
};

class MapString : public sMapString {
public:
    MapString(const char *name, uint32_t buckets, uint32_t threshold);
    ~MapString() override;
    sListEntry *base_pop() override;
    void modTest(int level) override;
    void dump(int level) override;
    int removeRTTI(sMapEntry *entry) override;

    using sMapString::base_add;
    using sMapString::base_lookup;
    using sMapString::base_pop;
    using sMapString::removeKey;
    MapEntry *base_add(const char *key, MapEntry *entry);
    MapEntry *base_pop(MapEntry *entry);
    MapEntry *base_add(MapEntry *entry);
    sMapEntry *base_lookup(const char *key, int partial = 0);
    int removeKey(const char *key);
    int removeKey(MapEntry *entry);

    void remAllME();
    int mapStringSemTake();
    int mapStringSemGive();

protected:
    SEM_ID mapSem;
};

#endif
