// Start and end of the data manager, its own keys, the cold reset and the reset state machine,
// the ready-made callbacks, the text conversions and the queries.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmInternal.h"
#include "iosLib.h"
#include "lmLib.h"
#include "sysFlash.h"
#include "vslSemLib.h"
#include "dmKeys33.h"

// Sets up and tears down the one data manager instance and supplies callbacks and lookups that
// work on it. dmInit has to come first: it builds the key tables, publishes the instance in
// Dm::pToMe, loads the persistence image and only then creates the reset keys. Those keys are
// backed by members of the instance, so setting a key changes what the start and reset code reads
// as plain fields. Most lookups here go through the table that tableOf picks for a key, and they
// hold the instance's lock while using the entry.
uint32_t BackupRestoreFlag;
// Starting values for both paths; dmInit chooses them again by board type before anything is read
// from the image.
const char *cDM_PERSISTENCE_FILE = "/sfs/dm";
const char *cDM_SFS_MNT = "/sfs/*";

namespace {
constexpr LmSource kLog = {LM_MODULE_DM, LM_MODULE_DM << 16, __FILE__, 0};
const char kSecureStorage[] = "/sfs/security/storage";

// Lets a caller set errno and return the failure in a single statement.
int failWith(int code)
{
    errnoSet(code);
    return -1;
}

Dm *instance()
{
    Dm *dm = Dm::pToMe;
    if (dm == nullptr)
        errnoSet(S_dm_NOT_INITIALIZED);
    return dm;
}

// Copies the bytes because a validator or set callback gets an untyped pointer that need not be
// aligned for a 32-bit read.
uint32_t word(const void *value)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return v;
}

// Copies one value of the key's type between a variable and a buffer.
int copyByType(void *to, const void *from, uint32_t key, uint32_t length, int unknown)
{
    switch (dmKeyType(key)) {
    case DM_TYPE_UINT32:
    // Both types are fixed at 4 bytes, so the length passed in plays no part here.
    case DM_TYPE_IPADDR: memcpy(to, from, 4); return 0;
    case DM_TYPE_STRUCT:
    case DM_TYPE_UNICODE: memcpy(to, from, length); return 0;
    case DM_TYPE_STRING: {
        // Up to and including the zero, never beyond the length given.
        const char *s = (const char *)from;
        // With length 8, "abcdefghij" gives 7 characters and a zero in the eighth byte, while
        // "abc" gives 3 and a zero. The test for 0 keeps length - 1 from wrapping round to
        // 0xFFFFFFFF.
        size_t n = strnlen(s, length == 0 ? 0 : length - 1);
        memcpy(to, s, n);
        ((char *)to)[n] = 0;
        return 0;
    }
    default: return failWith(unknown);
    }
}
} // namespace

// ---- the instance ----

Dm::Dm(uint32_t start, uint32_t mode)
    : keyTable(nullptr),
      persKeyTable(nullptr),
      lists(nullptr),
      startType(start),
      resetState(0),
      coldResetRequest(0),
      wipeFlag(0),
      runMode(mode),
      semId(nullptr),
      lockOwner(0),
      lockDepth(0)
{}

// The persistent table goes first, while the semaphore and the other table still exist. pToMe is
// cleared only if it points to this object, so destroying an unpublished instance leaves the
// published one reachable.
Dm::~Dm()
{
    delete persKeyTable;
    persKeyTable = nullptr;
    if (semId != nullptr)
        semDelete(semId);
    semId = nullptr;
    delete keyTable;
    keyTable = nullptr;
    delete lists;
    lists = nullptr;
    if (pToMe == this)
        pToMe = nullptr;
}

// Takes the lock itself, yet dmSetResetKey calls it with the lock already held, so the lock has to
// nest.
void Dm::coldReset()
{
    lock();
    remove(cDM_SFS_MNT);
    // Decided once, so that removing the secure storage, resetting the table and creating the key
    // again all follow the same answer, whatever happens to wipeFlag in between.
    bool wipe = wipeFlag == 1;
    if (wipe)
        remove(kSecureStorage);
    persKeyTable->coldReset(wipe);
    if (wipe) {
        // The request is used up: with the variable and the key's default both 0, a later cold
        // reset wipes only if asked again. The arguments must stay the same as in dmInit, which
        // creates this key first.
        wipeFlag = 0;
        dmCreateUint32(cKeyDmColdResetWipe, dmGetDefault, dmSetDefault, dmValidateResetPersWipeKeyFunc, 0, &wipeFlag,
                       1);
    }
    unlock();
}

extern "C" {

// Fails while an instance is published, so a second start needs a dmShutdown before it.
int dmInit(uint32_t startType, uint32_t runMode)
{
    if (Dm::pToMe != nullptr)
        return failWith(S_dm_ALREADY_INITIALIZED);
    Dm *dm = new Dm(startType, runMode);
    if (dm == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Couldn't create a DM object");
        return -1;
    }
    // Flash boards keep the image in "/sfs", boards with an EEPROM in "/nvs".
    bool flash = sysNOVRAMType() != 0;
    cDM_PERSISTENCE_FILE = flash ? "/sfs/dm" : "/nvs/dm";
    cDM_SFS_MNT = flash ? "/sfs/*" : "/nvs/*";
    dm->semId = semMCreate(9);
    if (dm->semId == nullptr)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Couldn't allocate DM lock semaphore");
    dm->resetState = 0;
    dm->keyTable = new KeyInfoMap("Key Table");
    dm->persKeyTable = new PersKeyInfoMap("Persistent Key Table", flash ? 47984 : 8192);
    if (dm->persKeyTable == nullptr)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Couldn't allocate the Persistent Key Table");
    dm->lists = new DmLists();
    // Published before any key is created, because the validators of the reset keys look the
    // instance up and refuse each value without it.
    Dm::pToMe = dm;
    // Has to precede the creation of the keys: coldResetRequest starts at 0 and its key's default
    // is 0, so a request left by an earlier run can show up below only if the image is already
    // loaded.
    dm->persKeyTable->readPersistenceFile();

    dmCreateUint32(cKeyDmColdReset, dmGetDefault, dmSetDefault, dmValidateResetPersKeyFunc, 0, &dm->coldResetRequest,
                   1);
    dmCreateUint32(cKeyDmColdResetWipe, dmGetDefault, dmSetDefault, dmValidateResetPersWipeKeyFunc, 0, &dm->wipeFlag,
                   1);
    bool reset;
    // A stored request leads to a reset except in run mode DM_RUN_MODE_NO_RESET with another start
    // type, where it is left pending. Without a request, the start type alone decides.
    if (dm->coldResetRequest == DM_COLD_RESET_REQUEST) {
        if (dm->startType == DM_START_COLD_RESET) {
            reset = true;
        } else if (dm->runMode == DM_RUN_MODE_NO_RESET) {
            reset = false;
        } else {
            // Withdrawn before the reset, or the next start would find it and reset again. For
            // example, start type 1 with a stored 512 becomes key value 0 and start type 4, and
            // dmStartType answers 4 from then on.
            dmSetUint32(cKeyDmColdReset, 0, 0);
            dm->startType = DM_START_COLD_RESET;
            reset = true;
        }
    } else {
        reset = dm->startType == DM_START_COLD_RESET;
    }
    if (reset)
        dm->coldReset();

    // The context is null because the get and set callbacks reach resetState through the instance.
    dmCreateUint32(cKeyDmReset, dmGetResetKey, dmSetResetKey, dmValidateResetKeyFunc, 0, nullptr, 1);
    // The cold reset has already run, so the state moves from 0 to 1 at once. With this start
    // type, a later step to 2 does not reset a second time.
    if (dm->startType == DM_START_COLD_RESET)
        dmSetUint32(cKeyDmReset, 1, 0);
    if (dmCreateUint32(cKeyDmBackupRestoreFlag, dmGetDefault, dmSetDefault, nullptr, 0, &BackupRestoreFlag, 1) != 0)
        printf("\nError in dmCreateUint32(cKeyDmBackupRestoreFlag):0x%x\n", (unsigned)errnoGet());
    // Started last, when the tables and the manager's own keys exist; in the no-reset run mode no
    // writer is spawned from here.
    if (dm->runMode != DM_RUN_MODE_NO_RESET)
        dmFileOpsSpawn();
    return 0;
}

int dmShutdown(void)
{
    Dm *dm = instance();
    if (dm == nullptr)
        return -1;
    delete dm;
    Dm::pToMe = nullptr;
    return 0;
}

// Answers 0 even when there is no instance, so it can be called at any stage of a stop.
int dmFileOpsShutdown(void)
{
    if (Dm::pToMe != nullptr && Dm::pToMe->persKeyTable != nullptr)
        Dm::pToMe->persKeyTable->shutdownDmFileOps(true);
    return 0;
}

int dmSemMGiveForce(void)
{
    Dm *dm = instance();
    if (dm == nullptr)
        return -1;
    return dm->forceUnlock();
}

// The empty loops simply follow each table from first entry to last. getNext takes no position, so
// the table keeps it, and the lock is held throughout to stop another walk from moving it.
int dmModTest(void)
{
    Dm *dm = Dm::pToMe;
    if (dm == nullptr)
        return 0;
    dm->lock();
    for (KeyInfoEntry *e = dm->keyTable->getFirst(); e != nullptr; e = dm->keyTable->getNext()) {}
    for (KeyInfoEntry *e = dm->persKeyTable->getFirst(); e != nullptr; e = dm->persKeyTable->getNext()) {}
    dm->unlock();
    return 0;
}

int dmFileOpsModTest(void)
{
    Dm *dm = Dm::pToMe;
    if (dm == nullptr)
        return 0;
    dm->lock();
    for (KeyInfoEntry *e = dm->persKeyTable->getFirst(); e != nullptr; e = dm->persKeyTable->getNext()) {}
    dm->unlock();
    return 0;
}

uint32_t dmStartType(void) { return Dm::pToMe != nullptr ? Dm::pToMe->startType : 0; }

// ---- ready-made callbacks ----

int dmGetDefault(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    // A single variable stands behind the key, so only index 0 exists; objects with several values
    // use the array callbacks.
    if (index != 0)
        return failWith(S_dm_BAD_INDEX);
    if (context == nullptr)
        return failWith(S_dm_BAD_PARAM);
    return copyByType(buffer, context, key, length, S_dm_SET_ERROR);
}

int dmSetDefault(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    if (index != 0)
        return failWith(S_dm_BAD_INDEX);
    if (context == nullptr)
        return failWith(S_dm_BAD_PARAM);
    return copyByType(context, value, key, length, S_dm_SET_ERROR);
}

// Finds the address of one value in the caller's array. A 32-bit key at index 3 lies at byte 12; a
// string key with maximum size 32 at index 2 lies at byte 64, however short the texts are. The
// index is not compared with the count here. On null, both callers report S_dm_NO_KEY.
static void *arraySlot(void *context, uint32_t key, uint32_t index)
{
    if (isType(key, DM_TYPE_UINT32) || isType(key, DM_TYPE_IPADDR))
        return (uint8_t *)context + 4 * index;
    // The defaults are written while the object is being created, before queries such as
    // dmKeyMaxSize know it: take the size from the entry itself.
    Dm *dm = instance();
    KeyInfoEntry *e = dm == nullptr ? nullptr : dm->tableOf(key)->lookup(key);
    if (e == nullptr)
        return nullptr;
    return (uint8_t *)context + index * e->maxSize;
}

int dmGetDefaultArray(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    if (context == nullptr)
        return failWith(S_dm_BAD_PARAM);
    void *slot = arraySlot(context, key, index);
    if (slot == nullptr)
        return failWith(S_dm_NO_KEY);
    return copyByType(buffer, slot, key, length, S_dm_GET_ERROR);
}

int dmSetDefaultArray(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    if (context == nullptr)
        return failWith(S_dm_BAD_PARAM);
    void *slot = arraySlot(context, key, index);
    if (slot == nullptr)
        return failWith(S_dm_NO_KEY);
    return copyByType(slot, value, key, length, S_dm_SET_ERROR);
}

int dmValDefault(uint32_t, const void *, uint32_t) { return 0; }

// ---- text conversion ----

int dmSetFromString(uint32_t key, const char *text, uint32_t index)
{
    if (index != 0 || text == nullptr)
        return failWith(S_dm_BAD_PARAM);
    switch (dmKeyType(key)) {
    case DM_TYPE_UINT32:
        // strtoul would skip blanks, accept a sign and answer 0 for text without digits, so " 5",
        // "-5" and "" are refused beforehand.
        if (text[0] < '0' || text[0] > '9')
            return failWith(S_dm_BAD_PARAM);
        return dmSetUint32(key, (uint32_t)strtoul(text, nullptr, 10), 0);
    case DM_TYPE_STRING: return dmSetString(key, text, 0);
    // inet_addr yields network byte order, so the first number of the address is the first byte in
    // memory; dmGetToString relies on that order.
    case DM_TYPE_IPADDR: return dmSetIpAddr(key, (uint32_t)inet_addr(text), 0);
    default: return failWith(S_dm_UNSUPPORTED);
    }
}

int dmGetToString(uint32_t key, char *buffer, uint32_t size, uint32_t index)
{
    if (index != 0 || buffer == nullptr)
        return failWith(S_dm_BAD_PARAM);
    uint32_t v = 0;
    switch (dmKeyType(key)) {
    case DM_TYPE_UINT32:
        // The largest value, 4294967295, has 10 digits, plus the terminating zero.
        if (size < 11)
            return failWith(S_dm_BAD_LEN);
        if (dmGetUint32(key, &v, 0) == -1)
            return -1;
        snprintf(buffer, size, "%u", (unsigned)v);
        return 0;
    case DM_TYPE_STRING: return dmGetString(key, buffer, size, 0);
    case DM_TYPE_IPADDR: {
        if (size < 16)
            return failWith(S_dm_BAD_LEN);
        if (dmGetIpAddr(key, &v, 0) == -1)
            return -1;
        const uint8_t *b = (const uint8_t *)&v;
        snprintf(buffer, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        return 0;
    }
    default: return failWith(S_dm_UNSUPPORTED);
    }
}

// ---- queries ----

static KeyInfoEntry *createdUnlocked(uint32_t key)
{
    Dm *dm = instance();
    return dm == nullptr ? nullptr : dm->created(key, false);
}

// The length pointer may be null, which turns the call into a plain check that the key and index
// exist.
int dmGetLength(uint32_t key, uint32_t *length, uint32_t index)
{
    KeyInfoEntry *e = createdUnlocked(key);
    if (e == nullptr)
        return -1;
    if (index >= e->count)
        return failWith(S_dm_BAD_INDEX);
    if (length != nullptr)
        *length = e->lengthOf(index);
    return 0;
}

int dmKeyMaxSize(uint32_t key)
{
    KeyInfoEntry *e = createdUnlocked(key);
    return e == nullptr ? -1 : (int)e->maxSize;
}

int dmNumObjects(uint32_t key)
{
    KeyInfoEntry *e = createdUnlocked(key);
    return e == nullptr ? -1 : (int)e->count;
}

// Null is also the answer for a key created without a context, such as cKeyDmReset; only a missing
// key sets S_dm_NO_KEY.
void *dmGetContext(uint32_t key)
{
    Dm *dm = instance();
    if (dm == nullptr)
        return nullptr;
    dm->lock();
    KeyInfoEntry *e = dm->tableOf(key)->lookup(key);
    void *context = e != nullptr ? e->context : nullptr;
    dm->unlock();
    // Set after the unlock, so that nothing done while releasing the lock can replace the code.
    if (e == nullptr)
        errnoSet(S_dm_NO_KEY);
    return context;
}

// Success means that the key is free, and a taken key is the failure. The lock is released before
// returning, so the answer may be outdated by the time the caller acts on it.
int dmCheckPersKey(uint32_t key)
{
    Dm *dm = instance();
    if (dm == nullptr)
        return -1;
    dm->lock();
    KeyInfoEntry *e = dm->tableOf(key)->lookup(key);
    dm->unlock();
    return e != nullptr ? failWith(S_dm_KEY_EXISTS) : 0;
}

int dmMarkSecret(uint32_t key)
{
    Dm *dm = instance();
    if (dm == nullptr)
        return -1;
    dm->lock();
    KeyInfoEntry *e = dm->tableOf(key)->lookup(key);
    if (e == nullptr) {
        dm->unlock();
        return failWith(S_dm_NO_KEY);
    }
    // The flag, the wiping of the copies and the save request share one hold of the lock, so no
    // other task that takes it sees the object half marked.
    e->secret = true;
    if (isPersistent(key)) {
        // The cast relies on entries of persistent keys being PersKeyInfo objects, which is why it
        // stays behind the isPersistent test.
        PersKeyInfo *p = static_cast<PersKeyInfo *>(e);
        for (uint32_t i = 0; i < p->count; i++)
            p->storeCopy(i, nullptr, 0);
        // Wiping the copies in memory leaves the old values in the stored image, so the map is
        // marked as changed and then a save is requested.
        dm->persKeyTable->setMapDirty();
        dm->persKeyTable->initiateSave();
    }
    dm->unlock();
    return 0;
}

// Only raises the flag; unlike dmMarkSecret it leaves existing persistent copies alone and
// requests no save.
int dmMarkMasked(uint32_t key)
{
    Dm *dm = instance();
    if (dm == nullptr)
        return -1;
    dm->lock();
    KeyInfoEntry *e = dm->tableOf(key)->lookup(key);
    if (e != nullptr)
        e->masked = true;
    dm->unlock();
    // After the unlock the pointer only tells whether the key was found; it must not be followed
    // any more.
    return e != nullptr ? 0 : failWith(S_dm_NO_KEY);
}

int dmGetParsKeyInfo(uint32_t key, uint32_t *length, uint32_t *count)
{
    Dm *dm = instance();
    if (dm == nullptr)
        return -1;
    if (!isPersistent(key))
        return -1;
    dm->lock();
    KeyInfoEntry *e = dm->persKeyTable->lookup(key);
    int r = -1;
    // lengthOf(0) needs at least one value. The length reported is that of index 0 alone, and both
    // outputs stay untouched on failure.
    if (e != nullptr && e->count > 0) {
        if (length != nullptr)
            *length = e->lengthOf(0);
        if (count != nullptr)
            *count = e->count;
        r = 0;
    }
    dm->unlock();
    return r;
}

// ---- reset keys ----

int dmValidateResetPersKeyFunc(uint32_t, const void *value, uint32_t)
{
    if (instance() == nullptr)
        return -1;
    uint32_t v = word(value);
    // Only 0 (no request) and 512 pass, so dmInit never has to deal with another number stored
    // through this key.
    return v == 0 || v == DM_COLD_RESET_REQUEST ? 0 : failWith(S_dm_BAD_VALUE);
}

int dmValidateResetPersWipeKeyFunc(uint32_t, const void *value, uint32_t)
{
    if (instance() == nullptr) {
        printf("\ndmValidateResetPersWipeKeyFunc S_dm_NOT_INITIALIZED \n");
        return -1;
    }
    uint32_t v = word(value);
    if (v == 0 || v == 1) {
        printf("dmValidateColdResetWipeKeyFunc: Value 0x%x is Okay\n", (unsigned)v);
        return 0;
    }
    printf("dmValidateColdResetWipeKeyFunc: Value 0x%x is Not Okay\n", (unsigned)v);
    return failWith(S_dm_BAD_VALUE);
}

// Checks the range 0 to 2 only; whether the step from the current state is allowed is decided in
// dmSetResetKey.
int dmValidateResetKeyFunc(uint32_t, const void *value, uint32_t)
{
    if (instance() == nullptr)
        return -1;
    return word(value) < 3 ? 0 : failWith(S_dm_BAD_VALUE);
}

int dmGetResetKey(void *, void *buffer, uint32_t, uint32_t, uint32_t)
{
    Dm *dm = instance();
    if (dm == nullptr)
        return -1;
    memcpy(buffer, &dm->resetState, 4);
    return 0;
}

// The state only moves forward or stays: 0 to 1, 0 to 2 and 1 to 2 are accepted, while 1 to 0 and
// anything lower after 2 return -1 and change nothing.
int dmSetResetKey(void *, const void *value, uint32_t, uint32_t, uint32_t)
{
    Dm *dm = instance();
    if (dm == nullptr)
        return -1;
    uint32_t next = word(value);
    uint32_t now = dm->resetState;
    if (next < now && !(now == 0))
        return -1;
    if (now == 2 && next != 2)
        return -1;
    // The reset hangs on the step from 1 to 2; going straight from 0 to 2 stores the state without
    // one. A start that was already a cold reset is left out, as dmInit did the work then.
    if (now == 1 && next == 2 && dm->runMode != DM_RUN_MODE_NO_RESET && dm->startType != DM_START_COLD_RESET) {
        // This outer hold keeps the reset and the new start type together for other users of the
        // lock.
        dm->lock();
        dm->coldReset();
        dm->startType = DM_START_COLD_RESET;
        dm->unlock();
    }
    // Stored last, so a reader of the key still sees 1 while the cold reset is running.
    dm->resetState = next;
    return 0;
}

} // extern "C"
