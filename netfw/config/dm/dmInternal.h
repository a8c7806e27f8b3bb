// The data manager's classes: objects, key tables, value lists and the one instance.
#ifndef DM_INTERNAL_H
#define DM_INTERNAL_H

#include <stdint.h>

#include "dmLib.h"
#include "vslList.h"
#include "vslMap.h"
#include "vslSemLib.h"

// Results of the object operations.
enum { kDmChanged = 0, kDmUnchanged = 1, kDmFailed = 2 };
// The length of a validation that asks about a whole structure (its maximum size).
constexpr uint32_t kWholeObject = 0xFFFFFFFFu;

class KeyInfoEntry : public MapEntry {
public:
    KeyInfoEntry(DmGetFunc get, DmSetFunc set, DmValidateFunc validate, void *context, uint32_t count,
                 uint32_t maxSize);
    ~KeyInfoEntry() override;

    virtual int dmCreate(uint32_t key, const void *def, uint32_t defLength, uint16_t startType, uint32_t count);
    virtual int dmValidate(uint32_t key, const void *value, uint32_t length);
    virtual int dmSet(uint32_t key, const void *value, uint32_t length, uint32_t index, bool changeCheck);
    virtual int dmGet(uint32_t key, void *buffer, uint32_t length, uint32_t index);
    virtual int dmIncrement(uint32_t key, int32_t amount, uint32_t index);
    virtual bool wasCreated() { return true; }
    virtual bool persistenceWasRead() { return true; }
    virtual void setCreated() {}
    virtual void setPersistenceRead() {}

    // The object's own set, without the persistent copy (what value lists use).
    int basicSet(uint32_t key, const void *value, uint32_t length, uint32_t index, bool changeCheck)
    {
        return KeyInfoEntry::dmSet(key, value, length, index, changeCheck);
    }
    uint32_t lengthOf(uint32_t index) const { return lengths != nullptr && index < count ? lengths[index] : 0; }

    DmGetFunc get;
    // The values are secrets that the module keeps in a form of its own (dmMarkSecret).
    bool secret = false;
    // The get callback answers some readers a masked form (dmMarkMasked).
    bool masked = false;
    DmSetFunc set;
    DmValidateFunc validate;
    void *context;
    uint8_t count;
    uint16_t *lengths;
    uint32_t maxSize;
};

class KeyInfoMap : public MapInt {
public:
    explicit KeyInfoMap(const char *name);
    ~KeyInfoMap() override;

    virtual int add(uint32_t key, KeyInfoEntry *entry);
    virtual KeyInfoEntry *lookup(uint32_t key);
    KeyInfoEntry *lookupHeld(uint32_t key);
    virtual KeyInfoEntry *getFirst();
    virtual KeyInfoEntry *getNext();
    virtual KeyInfoEntry *allocEntry(DmGetFunc get, DmSetFunc set, DmValidateFunc validate, void *context,
                                     uint32_t count, uint32_t maxSize);
    virtual void initiateSave() {}
    virtual int save() { return 0; }
    virtual void setMapDirty() {}
    virtual int saveIsNeeded() { return 0; }
    virtual int iShouldLive() { return 1; }
    virtual int getInitiateSaveFlag() { return 0; }
    // Removes every object except those kept (always persistent without wipe).
    void destroyAll();
    using MapInt::removeKey;
    int removeKey(unsigned int key) override;
};

// A persistent object: may exist, read from the image, before its module creates it.
class PersKeyInfo : public KeyInfoEntry {
public:
    enum { kNew = 0, kRead = 1, kCreated = 2 };
    PersKeyInfo(DmGetFunc get, DmSetFunc set, DmValidateFunc validate, void *context, uint32_t count, uint32_t maxSize);
    ~PersKeyInfo() override;
    int dmCreate(uint32_t key, const void *def, uint32_t defLength, uint16_t startType, uint32_t count) override;
    int dmSet(uint32_t key, const void *value, uint32_t length, uint32_t index, bool changeCheck) override;
    int dmIncrement(uint32_t key, int32_t amount, uint32_t index) override;
    bool wasCreated() override { return state == kCreated; }
    bool persistenceWasRead() override { return state == kRead; }
    void setCreated() override { state = kCreated; }
    void setPersistenceRead() override { state = kRead; }
    // Replaces the stored copy of value index; false when it cannot be allocated. A secret
    // object keeps no copy (what was stored is wiped).
    bool storeCopy(uint32_t index, const void *value, uint32_t length);
    // The copy of a value just set: the value, or for a masked object its stored form read
    // back through the get callback.
    bool storeSet(uint32_t key, uint32_t index, const void *value, uint32_t length);
    const uint8_t *copyOf(uint32_t index, uint32_t *length) const;
    int createAlteredSize(uint32_t key, const void *def, uint32_t defLength, uint32_t newCount);
    // Makes the stored copy of value index fit the created object, or drops it; false only
    // when memory ran out.
    bool fitStored(uint32_t key, uint32_t index);

    uint8_t state;
    uint8_t **copies;
    uint16_t *copyLengths;
};

class PersKeyInfoMap : public KeyInfoMap {
public:
    PersKeyInfoMap(const char *name, uint32_t imageSize);
    ~PersKeyInfoMap() override;
    KeyInfoEntry *allocEntry(DmGetFunc get, DmSetFunc set, DmValidateFunc validate, void *context, uint32_t count,
                             uint32_t maxSize) override;
    void initiateSave() override;
    int save() override;
    // The writer's save: nothing is written when another caller's save has taken the change
    // meanwhile. 1: nothing was needed, 0: written, -1: failed.
    int saveIfNeeded();
    void setMapDirty() override { dirty = 1; }
    int saveIsNeeded() override { return dirty ? 1 : 0; }
    int iShouldLive() override { return stop ? 0 : 1; }
    int getInitiateSaveFlag() override { return (int)(intptr_t)saveRequest; }
    void informSFStoEraseSector();

    int appendFileBuf(const void *data, uint32_t length);
    int readPersistenceFile();
    int writeFile();
    // Drops every persistent object; always-persistent ones stay unless wipe is set.
    void coldReset(bool wipe);
    int importDm(const void *image, uint32_t length);
    int exportDm(void *destination);
    int getDmBufPtr(uint8_t **out);
    // lateSave: what changed after an earlier stop ended the writer is written by this caller.
    void shutdownDmFileOps(bool lateSave = false);
    void stopWriter();

    uint32_t nvramAccess;
    SEM_ID saveRequest;
    uint32_t imageSize;
    uint8_t *image;
    uint8_t *appendAt;
    uint16_t buildLength;
    uint8_t overflow;
    volatile uint8_t dirty;
    volatile uint8_t stop;
    uint32_t readPosition;
    uint32_t totalLength;
    volatile uint8_t importFlag;
    SEM_ID saveDone;
    int lastSaveResult;
    uint8_t formatByte;
    // The writer task, its end, and whether the last save failed (it is then retried).
    int writerTask;
    uint8_t writerStopped; // a released writer was stopped
    SEM_ID writerEnded;
    SEM_ID saveLock; // one save at a time: the image buffer and the file are shared
    SEM_ID stopLock; // one stop at a time: a second stopper waits until the writer has ended
    SEM_ID releaseWake;
    volatile uint8_t retryPending;
    // The writer waits for a save credit; a change waited for one (and is not written yet).
    volatile uint8_t waitingForCredit;
    uint8_t deferred;
    int writes; // files written since the table was made
    uint32_t saveRequests; // save requests given since the table was made

private:
    int readObject(const uint8_t *image, const struct DmImageObject &object);
    int buildAndWrite();
};

class DmListEntry : public ListEntry {
public:
    DmListEntry(uint32_t k, void *v, uint32_t len, uint32_t i)
        : ListEntry(1), key(k), value(v), length(len), index(i), result(kDmUnchanged)
    {}
    uint32_t key;
    void *value;
    uint32_t length;
    uint32_t index;
    int result;
};

class DmList : public List {
public:
    DmList() : List("DM list") {}
    ~DmList() override;
};

class DmListsEntry : public ListEntry {
public:
    explicit DmListsEntry(DmList *l) : ListEntry(1), list(l) {}
    DmList *list;
};

class DmLists : public List {
public:
    DmLists() : List("DM List of Lists") {}
    ~DmLists() override;
    DmListsEntry *find(DmList *list);
};

class Dm {
public:
    Dm(uint32_t startType, uint32_t runMode);
    virtual ~Dm();

    int dmCreate(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, const void *def,
                 uint32_t defLength, void *context, uint32_t count, uint32_t maxSize);
    int dmSet(uint32_t key, const void *value, uint32_t length, uint32_t index);
    int dmGet(uint32_t key, void *buffer, uint32_t length, uint32_t index);
    int dmValidate(uint32_t key, const void *value, uint32_t length);
    int dmIncrement(uint32_t key, int32_t amount, uint32_t index);
    int dmDestroy(uint32_t key);

    int dmListCreate(DmList **out);
    int dmListAdd(DmList *list, uint32_t key, void *value, uint32_t length, uint32_t index);
    int dmListSet(DmList *list, int *count);
    int dmListGet(DmList *list, int *count);
    int dmListDestroy(DmList *list);

    void lock();
    void unlock();
    // Frees the lock whoever holds it (the holder was stopped); 0, or -1 when giving fails.
    int forceUnlock();
    KeyInfoMap *tableOf(uint32_t key) { return isPersistent(key) ? (KeyInfoMap *)persKeyTable : keyTable; }
    // The created object of the key, or null with S_dm_NO_KEY.
    // held: the caller holds the lock.
    KeyInfoEntry *created(uint32_t key, bool held = true);
    void coldReset();

    KeyInfoMap *keyTable;
    PersKeyInfoMap *persKeyTable;
    DmLists *lists;
    uint32_t startType;
    uint32_t resetState;
    uint32_t coldResetRequest;
    uint32_t wipeFlag;
    uint32_t runMode;
    SEM_ID semId;
    // The lock nests per task: callbacks run under it and may call the data manager again.
    volatile int lockOwner;
    int lockDepth;

    static Dm *pToMe;
    static uint8_t tempBuf[4096];
};

// The value word a notification carries: the new 32-bit word of 32-bit and IPv4 keys.
inline uint32_t dmValueWord(uint32_t key, const void *value)
{
    if ((isType(key, DM_TYPE_UINT32) || isType(key, DM_TYPE_IPADDR)) && value != nullptr) {
        uint32_t word;
        __builtin_memcpy(&word, value, 4);
        return word;
    }
    return 0;
}

#endif
