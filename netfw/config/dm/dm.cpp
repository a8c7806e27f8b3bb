// Data-manager objects, key tables and the create, set, get, validate, increment and destroy
// operations with their C interface.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmImage.h"
#include "dmInternal.h"
#include "nmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {
// Keeps configuration values as keyed entries and works on them under one nesting lock. A C
// function fetches the instance, checks the key's type where the function is typed, and turns its
// argument into a pointer and a length. The Dm method then takes the lock, finds the entry in the
// table the key selects and calls it; the entry checks index, length and value before it runs the
// owner's callbacks. A changed value is announced through pNmThrow, and its table is marked dirty
// and asked to save, before the lock is released. Refusals come back as -1 with the reason in
// errno.
constexpr LmSource kLog = {LM_MODULE_DM, LM_MODULE_DM << 16, __FILE__, 0};
constexpr uint32_t kTableBuckets = 29;

Dm *instance()
{
    Dm *dm = Dm::pToMe;
    if (dm == nullptr)
        errnoSet(S_dm_NOT_INITIALIZED);
    return dm;
}

// Instance and type checks of the typed C functions.
Dm *typed(uint32_t key, uint32_t type)
{
    // The instance is looked up before the type is checked, so a call made too early reports
    // S_dm_NOT_INITIALIZED even when the key's type is wrong as well.
    Dm *dm = instance();
    if (dm != nullptr && !isType(key, type)) {
        errnoSet(S_dm_WRONG_TYPE);
        return nullptr;
    }
    return dm;
}

// Lets a refusal be written as one return statement. The Dm methods call it after unlock, so the
// code it sets is the last one written to errno.
int failWith(int code)
{
    errnoSet(code);
    return -1;
}
} // namespace

// Notifications go through this pointer, so replacing it redirects those of create, set and
// increment together.
DmThrowFunc pNmThrow = nmThrow;
// While this is null, the C functions fail through instance() and touch no table.
Dm *Dm::pToMe = nullptr;
// Scratch space shared by all entries for the change check and for increments. Its contents hold
// only while the data-manager lock is held, so entry methods that use it must be called under that
// lock.
uint8_t Dm::tempBuf[4096];

// ---- objects ----

KeyInfoEntry::KeyInfoEntry(DmGetFunc g, DmSetFunc s, DmValidateFunc v, void *c, uint32_t n, uint32_t max)
    : MapEntry(1), get(g), set(s), validate(v), context(c), count((uint8_t)n), lengths(nullptr), maxSize(max)
{
    // calloc makes each length start at 0. With n of 0 no array exists, and lengthOf answers 0 for
    // any index.
    if (n > 0) {
        lengths = (uint16_t *)calloc(n, sizeof(uint16_t));
        if (lengths == nullptr)
            lmcReport(&kLog, 16, __LINE__, "KeyInfoEntry Couldn't malloc pLenArray");
    }
}

KeyInfoEntry::~KeyInfoEntry() { free(lengths); }

// Stores the default in each of the n values through the virtual dmSet, without a change check, so
// the set callback runs even if the module already holds that value. Notifications follow only
// after all values are stored and the entry counts as created.
int KeyInfoEntry::dmCreate(uint32_t key, const void *def, uint32_t defLength, uint16_t, uint32_t n)
{
    if (n == 0) {
        setCreated();
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        if (dmSet(key, def, defLength, i, false) == kDmFailed) {
            // An object without a set callback is still creatable: S_dm_READ_ONLY is forgiven and
            // cleared, while any other failure ends the creation.
            if (errnoGet() != S_dm_READ_ONLY)
                return -1;
            errnoSet(0);
        }
        // Needed for read-only objects, where dmSet returned before recording a length; a later
        // get would otherwise take the value's length to be 0.
        if (lengths != nullptr && i < count)
            lengths[i] = (uint16_t)defLength;
    }
    setCreated();
    // The word is the default itself for 32-bit and IPv4 keys and 0 for other types or a null
    // default.
    uint32_t word = dmValueWord(key, def);
    for (uint32_t i = 0; i < n; i++)
        pNmThrow(key, i, word);
    return 0;
}

// Asks the validate callback about a value without storing it. The value must first fit the key's
// type and maxSize, so the callback never sees one that does not.
int KeyInfoEntry::dmValidate(uint32_t key, const void *value, uint32_t length)
{
    if (validate == nullptr)
        return failWith(S_dm_NO_VALIDATE);
    // Must come before the fit check, since kWholeObject as a plain length would exceed a
    // structure's maxSize.
    if (length == kWholeObject)
        length = maxSize;
    if (!dmValueFits(key, value, length, maxSize))
        return failWith(S_dm_BAD_LEN);
    // Cleared so that a code left from an earlier call is not taken for the validator's own; if
    // the validator sets none, S_dm_VALIDATE_ERROR is supplied.
    errnoSet(0);
    if (validate(key, value, length) != 0) {
        if (errnoGet() == 0)
            errnoSet(S_dm_VALIDATE_ERROR);
        return -1;
    }
    return 0;
}

// Returns kDmChanged, kDmUnchanged or kDmFailed rather than 0 or -1, because the caller notifies
// and saves only on a real change. The set callback runs last, after all checks have passed.
int KeyInfoEntry::dmSet(uint32_t key, const void *value, uint32_t length, uint32_t index, bool changeCheck)
{
    if (index + 1 > count) {
        errnoSet(S_dm_BAD_INDEX);
        return kDmFailed;
    }
    // Tested before the value is, so a read-only object answers S_dm_READ_ONLY even for a null
    // value; dmCreate relies on that code to let such objects through.
    if (set == nullptr) {
        errnoSet(S_dm_READ_ONLY);
        return kDmFailed;
    }
    if (value == nullptr) {
        errnoSet(S_dm_NO_VALUE);
        return kDmFailed;
    }
    // No validator, no set callback sees a value that does not fit the key's type.
    if (!dmValueFits(key, value, length, maxSize)) {
        errnoSet(S_dm_BAD_LEN);
        return kDmFailed;
    }
    // Only -1 refuses the value here, and errno stays as the validator left it.
    if (validate != nullptr && validate(key, value, length) == -1)
        return kDmFailed;
    // Without a get callback there is nothing to compare with, so the value is set and reported as
    // changed.
    if (get != nullptr && changeCheck) {
        uint32_t current = lengthOf(index);
        // Values longer than the scratch buffer (only non-persistent ones can be) are read
        // into a buffer of their own rather than past its end.
        uint8_t *buffer = Dm::tempBuf;
        if (current > sizeof Dm::tempBuf) {
            buffer = (uint8_t *)malloc(current);
            if (buffer == nullptr) {
                errnoSet(S_dm_BAD_PARAM);
                return kDmFailed;
            }
        }
        errnoSet(0);
        int got = get(context, buffer, key, current, index);
        // The lengths must match as well as the bytes: with "abc" stored as 4 bytes, setting "ab"
        // with 3 bytes is a change. Testing the length first also keeps memcmp within the bytes
        // that were read.
        bool same = got == 0 && length == current && memcmp(buffer, value, length) == 0;
        // Wiped after the comparison that needs the bytes and before the buffer is freed or left
        // for the next user. explicit_bzero is used because a plain memset before free may be
        // optimised away.
        if (secret)
            explicit_bzero(buffer, current);
        if (buffer != Dm::tempBuf)
            free(buffer);
        // Looked at only now, so that a failed read also passes through the wipe and the free
        // above.
        if (got != 0) {
            if (errnoGet() == 0)
                errnoSet(S_dm_GET_ERROR);
            return kDmFailed;
        }
        if (same)
            return kDmUnchanged;
    }
    errnoSet(0);
    if (set(context, value, key, length, index) != 0) {
        if (errnoGet() == 0)
            errnoSet(S_dm_SET_ERROR);
        printf("KeyInfoEntry::dmSet: exit failed\n");
        return kDmFailed;
    }
    // Recorded only once the callback has accepted the value, so a failed set leaves the old
    // length in place.
    if (lengths != nullptr)
        lengths[index] = (uint16_t)length;
    return kDmChanged;
}

// Returns the value's current length, not the number of bytes the callback wrote. With "abc"
// stored as 4 bytes, a length of 0 returns 4 without touching the buffer, a length of 3 fails with
// S_dm_BAD_LEN, and a length of 64 fills the buffer and returns 4.
int KeyInfoEntry::dmGet(uint32_t key, void *buffer, uint32_t length, uint32_t index)
{
    if (index + 1 > count)
        return failWith(S_dm_BAD_INDEX);
    if (get == nullptr)
        return failWith(S_dm_EVENT_OBJECT);
    uint32_t current = lengthOf(index);
    if (length == 0)
        return (int)current;
    if (current > length)
        return failWith(S_dm_BAD_LEN);
    if (buffer == nullptr)
        return failWith(S_dm_BAD_PTR);
    errnoSet(0);
    // A buffer larger than the object: the ready-made callbacks copy what they are given from
    // the object's own storage, so they are given no more than it holds (an object's own
    // callback is given the buffer's size).
    bool readyMade = get == dmGetDefault || get == dmGetDefaultArray;
    // With a maxSize of 16, a 64-byte buffer gives 16 and a 10-byte one gives 10. A maxSize of 0
    // sets no limit.
    uint32_t give = readyMade && maxSize != 0 && length > maxSize ? maxSize : length;
    if (get(context, buffer, key, give, index) != 0) {
        if (errnoGet() == 0)
            errnoSet(S_dm_GET_ERROR);
        return -1;
    }
    return (int)current;
}

// Reads the value into tempBuf, adds the amount at the width of the stored length and hands the
// result to the set callback. The key's type is not consulted; only lengths of 1, 2 and 4 bytes
// can be counted.
int KeyInfoEntry::dmIncrement(uint32_t key, int32_t amount, uint32_t index)
{
    if (index + 1 > count) {
        errnoSet(S_dm_BAD_INDEX);
        return kDmFailed;
    }
    if (get == nullptr || set == nullptr) {
        errnoSet(S_dm_EVENT_OBJECT);
        return kDmFailed;
    }
    uint32_t length = lengthOf(index);
    if (length > sizeof Dm::tempBuf) {
        errnoSet(S_dm_BAD_SIZE);
        return kDmFailed;
    }
    if (get(context, Dm::tempBuf, key, length, index) != 0) {
        errnoSet(S_dm_GET_ERROR);
        return kDmFailed;
    }
    // Comes after the read, so an amount of 0 still reports a get callback that fails.
    if (amount == 0)
        return kDmUnchanged;
    switch (length) {
    case 1: {
        uint8_t v;
        memcpy(&v, Dm::tempBuf, 1);
        // The addition is unsigned and keeps only the low byte, so it wraps: 250 plus 10 gives 4,
        // and 0 plus -1 gives 255. The wider cases wrap in the same way at their own size.
        v = (uint8_t)(v + (uint32_t)amount);
        memcpy(Dm::tempBuf, &v, 1);
        break;
    }
    case 2: {
        uint16_t v;
        memcpy(&v, Dm::tempBuf, 2);
        v = (uint16_t)(v + (uint32_t)amount);
        memcpy(Dm::tempBuf, &v, 2);
        break;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, Dm::tempBuf, 4);
        v += (uint32_t)amount;
        memcpy(Dm::tempBuf, &v, 4);
        break;
    }
    default: errnoSet(S_dm_BAD_SIZE); return kDmFailed;
    }
    // The new value has the same length as the old one, so the recorded length needs no update.
    if (set(context, Dm::tempBuf, key, length, index) != 0) {
        errnoSet(S_dm_SET_ERROR);
        return kDmFailed;
    }
    return kDmChanged;
}

// ---- key tables ----

KeyInfoMap::KeyInfoMap(const char *name) : MapInt(name, kTableBuckets, 0) {}

// In a destructor virtual calls resolve to this class, so destroyAll uses KeyInfoMap's own
// getFirst and removeKey here even for a derived table.
KeyInfoMap::~KeyInfoMap() { destroyAll(); }

void KeyInfoMap::destroyAll()
{
    // Starts again from the first entry after each removal, so no iteration is left standing on a
    // deleted entry. Each getFirst is paired with a doneIterating, including the last one, which
    // found nothing.
    while (KeyInfoEntry *e = getFirst()) {
        doneIterating();
        removeKey((unsigned)(uintptr_t)e->getMEKey());
        delete e;
    }
    doneIterating();
}

// On -1 the entry still belongs to the caller, which has to delete it.
int KeyInfoMap::add(uint32_t key, KeyInfoEntry *entry) { return MapInt::base_add(key, entry) != nullptr ? 0 : -1; }

KeyInfoEntry *KeyInfoMap::lookup(uint32_t key) { return static_cast<KeyInfoEntry *>(MapInt::base_lookup(key)); }

// Under the data-manager lock, which every change of the table also holds, the table's own
// semaphore adds nothing to a look-up.
KeyInfoEntry *KeyInfoMap::lookupHeld(uint32_t key) { return static_cast<KeyInfoEntry *>(sMapInt::base_lookup(key)); }

KeyInfoEntry *KeyInfoMap::getFirst() { return static_cast<KeyInfoEntry *>(base_getFirst()); }

KeyInfoEntry *KeyInfoMap::getNext() { return static_cast<KeyInfoEntry *>(base_getNext()); }

// Virtual, so the table decides which class of entry it holds; Dm::dmCreate creates entries only
// through here.
KeyInfoEntry *KeyInfoMap::allocEntry(DmGetFunc g, DmSetFunc s, DmValidateFunc v, void *c, uint32_t n, uint32_t max)
{
    KeyInfoEntry *e = new KeyInfoEntry(g, s, v, c, n, max);
    if (e == nullptr)
        lmcReport(&kLog, 16, __LINE__, "Couldn't create a KeyInfoEntry object");
    return e;
}

// Only takes the entry out of the table. The callers in this file delete the entry themselves
// afterwards.
int KeyInfoMap::removeKey(unsigned int key) { return MapInt::removeKey(key); }

// ---- the instance ----

void Dm::lock()
{
    // Only this task ever stores its own id as owner, so a match proves that it already holds the
    // semaphore and may just count one level deeper. Without this, a callback calling back into
    // the data manager would wait for its own task.
    int self = taskIdSelf();
    if (__atomic_load_n(&lockOwner, __ATOMIC_ACQUIRE) == self) {
        lockDepth++;
        return;
    }
    if (semTake(semId, -1) != 0) {
        lmcReport(&kLog, 16, __LINE__, "lock Error taking semaphore");
        return;
    }
    __atomic_store_n(&lockOwner, self, __ATOMIC_RELEASE);
    lockDepth = 1;
}

void Dm::unlock()
{
    if (__atomic_load_n(&lockOwner, __ATOMIC_ACQUIRE) != taskIdSelf() || lockDepth <= 0) {
        lmcReport(&kLog, 16, __LINE__, "unlock Error giving semaphore");
        return;
    }
    // Only the outermost unlock gives the semaphore: after two locks the first unlock lowers the
    // depth from 2 to 1 and returns.
    if (--lockDepth > 0)
        return;
    // The owner is cleared before the semaphore is given; afterwards, the store could erase the id
    // of the task that took it next.
    __atomic_store_n(&lockOwner, 0, __ATOMIC_RELEASE);
    if (semGive(semId) != 0)
        lmcReport(&kLog, 16, __LINE__, "unlock Error giving semaphore");
}

int Dm::forceUnlock()
{
    // An owner of 0 means the lock is free, and giving the semaphore then would let two tasks in
    // at once.
    if (__atomic_load_n(&lockOwner, __ATOMIC_ACQUIRE) == 0)
        return 0;
    lockDepth = 0;
    __atomic_store_n(&lockOwner, 0, __ATOMIC_RELEASE);
    return semGive(semId) == 0 ? 0 : -1;
}

// An entry that exists but was not yet created, such as one read from the image ahead of its
// module, counts as missing here.
KeyInfoEntry *Dm::created(uint32_t key, bool held)
{
    KeyInfoMap *table = tableOf(key);
    KeyInfoEntry *e = held ? table->lookupHeld(key) : table->lookup(key);
    if (e == nullptr || !e->wasCreated()) {
        errnoSet(S_dm_NO_KEY);
        return nullptr;
    }
    return e;
}

// Creates the key's object, or completes one that was read from the image earlier. The limit on
// persistent defaults and the pointer check need no table, so they come before the lock.
int Dm::dmCreate(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, const void *def,
                 uint32_t defLength, void *context, uint32_t count, uint32_t maxSize)
{
    if (isPersistent(key) && defLength > DM_MAX_PERS_LEN)
        return failWith(S_dm_BAD_LEN);
    if (def == (const void *)(uintptr_t)0xFFFFFFFFu)
        return failWith(S_dm_BAD_PTR);
    KeyInfoMap *table = tableOf(key);
    lock();
    KeyInfoEntry *e = table->lookup(key);
    if (e != nullptr && e->wasCreated()) {
        unlock();
        return failWith(S_dm_KEY_EXISTS);
    }
    // The entry from the image keeps its place in the table and receives the module's callbacks,
    // context and size, which its own dmCreate needs when it stores values.
    if (e != nullptr) {
        e->get = get;
        e->set = set;
        e->validate = validate;
        e->context = context;
        e->maxSize = maxSize;
    } else {
        e = table->allocEntry(get, set, validate, context, count, maxSize);
        if (e == nullptr || table->add(key, e) != 0) {
            delete e;
            unlock();
            lmcReport(&kLog, 8, __LINE__, "Couldn't allocate a Key Info Entry key = %X", key);
            return failWith(S_dm_BAD_PARAM);
        }
    }
    // The count asked for: an object read from the image may hold another number of values.
    if (e->dmCreate(key, def, defLength, (uint16_t)startType, count) != 0) {
        // Saved first, because removing, deleting and unlocking may change errno. The entry is
        // dropped even if it was there before this call.
        int code = errnoGet();
        table->removeKey(key);
        delete e;
        unlock();
        return failWith(code);
    }
    // A save is requested only if none is pending, so a run of creations does not ask again for
    // each key. For the plain table these calls do nothing.
    if (!table->saveIsNeeded()) {
        table->setMapDirty();
        table->initiateSave();
    }
    unlock();
    return 0;
}

int Dm::dmSet(uint32_t key, const void *value, uint32_t length, uint32_t index)
{
    if (isPersistent(key) && length > DM_MAX_PERS_LEN)
        return failWith(S_dm_BAD_LEN);
    KeyInfoMap *table = tableOf(key);
    lock();
    KeyInfoEntry *e = created(key);
    if (e == nullptr) {
        unlock();
        return -1;
    }
    // Keys marked set-always skip the comparison, so setting an equal value still runs the
    // callback, notifies and requests a save.
    int r = e->dmSet(key, value, length, index, !isSetAlways(key));
    if (r == kDmChanged) {
        // The notification's result becomes the return value, so a failure reported here does not
        // mean the old value is still in place.
        int queued = pNmThrow(key, index, dmValueWord(key, value));
        table->setMapDirty();
        table->initiateSave();
        unlock();
        return queued;
    }
    unlock();
    return r == kDmUnchanged ? 0 : -1;
}

int Dm::dmGet(uint32_t key, void *buffer, uint32_t length, uint32_t index)
{
    // The limit applies to the buffer size offered, so a persistent key refuses an oversized
    // buffer even when its value is short.
    if (isPersistent(key) && length > DM_MAX_PERS_LEN)
        return failWith(S_dm_BAD_LEN);
    lock();
    KeyInfoEntry *e = created(key);
    int r = e == nullptr ? -1 : e->dmGet(key, buffer, length, index);
    unlock();
    return r;
}

int Dm::dmValidate(uint32_t key, const void *value, uint32_t length)
{
    lock();
    KeyInfoEntry *e = created(key);
    int r = e == nullptr ? -1 : e->dmValidate(key, value, length);
    unlock();
    return r;
}

int Dm::dmIncrement(uint32_t key, int32_t amount, uint32_t index)
{
    KeyInfoMap *table = tableOf(key);
    lock();
    KeyInfoEntry *e = created(key);
    if (e == nullptr) {
        unlock();
        return -1;
    }
    int r = e->dmIncrement(key, amount, index);
    if (r == kDmChanged) {
        // The word is 0 and not the new value, so a receiver that needs the value has to read it.
        int queued = pNmThrow(key, index, 0);
        table->setMapDirty();
        table->initiateSave();
        unlock();
        return queued;
    }
    unlock();
    return r == kDmUnchanged ? 0 : -1;
}

int Dm::dmDestroy(uint32_t key)
{
    KeyInfoMap *table = tableOf(key);
    lock();
    // Uses the plain look-up and not created(), so an object read from the image but not yet
    // created can be destroyed too.
    KeyInfoEntry *e = table->lookup(key);
    if (e == nullptr) {
        unlock();
        return failWith(S_dm_NO_KEY);
    }
    table->removeKey(key);
    delete e;
    unlock();
    return 0;
}

// ---- C interface ----

extern "C" {

static int createTyped(uint32_t key, uint32_t type, DmGetFunc get, DmSetFunc set, DmValidateFunc validate,
                       const void *def, uint32_t defLength, void *context, uint32_t count, uint32_t maxSize)
{
    Dm *dm = typed(key, type);
    if (dm == nullptr)
        return -1;
    if (count == 0)
        return failWith(S_dm_BAD_COUNT);
    // The entry keeps its count in 8 bits, where 256 would become 0 and leave no valid index.
    if (count > 255)
        return failWith(S_dm_BAD_COUNT);
    return dm->dmCreate(key, get, set, validate, def, defLength, context, count, maxSize);
}

int dmCreateUint32(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, uint32_t def, void *context,
                   uint32_t count)
{
    // The default is passed by the address of this function's parameter, which ends with the call,
    // so a set callback must copy the value and not keep the pointer.
    return createTyped(key, DM_TYPE_UINT32, get, set, validate, &def, 4, context, count, 4);
}

int dmSetUint32(uint32_t key, uint32_t value, uint32_t index)
{
    Dm *dm = typed(key, DM_TYPE_UINT32);
    return dm == nullptr ? -1 : dm->dmSet(key, &value, 4, index);
}

int dmGetUint32(uint32_t key, uint32_t *out, uint32_t index)
{
    Dm *dm = typed(key, DM_TYPE_UINT32);
    return dm == nullptr ? -1 : dm->dmGet(key, out, 4, index);
}

int dmValidateUint32(uint32_t key, uint32_t value)
{
    Dm *dm = typed(key, DM_TYPE_UINT32);
    return dm == nullptr ? -1 : dm->dmValidate(key, &value, 4);
}

int dmCreateIpAddr(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, uint32_t def, void *context,
                   uint32_t count)
{
    // Stored like a 32-bit number, but under its own type: a UINT32 key is refused here with
    // S_dm_WRONG_TYPE.
    return createTyped(key, DM_TYPE_IPADDR, get, set, validate, &def, 4, context, count, 4);
}

int dmSetIpAddr(uint32_t key, uint32_t address, uint32_t index)
{
    Dm *dm = typed(key, DM_TYPE_IPADDR);
    return dm == nullptr ? -1 : dm->dmSet(key, &address, 4, index);
}

int dmGetIpAddr(uint32_t key, uint32_t *out, uint32_t index)
{
    Dm *dm = typed(key, DM_TYPE_IPADDR);
    return dm == nullptr ? -1 : dm->dmGet(key, out, 4, index);
}

int dmValidateIpAddr(uint32_t key, uint32_t address)
{
    Dm *dm = typed(key, DM_TYPE_IPADDR);
    return dm == nullptr ? -1 : dm->dmValidate(key, &address, 4);
}

int dmCreateString(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, const char *def,
                   uint32_t maxLength, void *context, uint32_t count)
{
    if (def == nullptr)
        def = "";
    // Lengths of strings include the terminator, so "abc" counts as 4 and needs a maxLength of at
    // least 4. The all-ones pointer must not reach strlen; it gets length 0 and Dm::dmCreate then
    // refuses it with S_dm_BAD_PTR.
    uint32_t length = def == (const char *)(uintptr_t)0xFFFFFFFFu ? 0 : (uint32_t)strlen(def) + 1;
    return createTyped(key, DM_TYPE_STRING, get, set, validate, def, length, context, count, maxLength);
}

int dmSetString(uint32_t key, const char *value, uint32_t index)
{
    Dm *dm = typed(key, DM_TYPE_STRING);
    if (dm == nullptr)
        return -1;
    // A null value travels on with length 0, and the entry's own check answers S_dm_NO_VALUE.
    return dm->dmSet(key, value, value == nullptr ? 0 : (uint32_t)strlen(value) + 1, index);
}

int dmGetString(uint32_t key, char *buffer, uint32_t size, uint32_t index)
{
    Dm *dm = typed(key, DM_TYPE_STRING);
    return dm == nullptr ? -1 : dm->dmGet(key, buffer, size, index);
}

int dmValidateString(uint32_t key, const char *value)
{
    Dm *dm = typed(key, DM_TYPE_STRING);
    return dm == nullptr ? -1 : dm->dmValidate(key, value, value == nullptr ? 0 : (uint32_t)strlen(value) + 1);
}

int dmCreateStruct(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, const void *def, uint32_t size,
                   void *context, uint32_t count)
{
    // The size serves as both the default's length and the maximum, so the default must be a full
    // structure.
    return createTyped(key, DM_TYPE_STRUCT, get, set, validate, def, size, context, count, size);
}

int dmSetStruct(uint32_t key, const void *value, uint32_t length, uint32_t index)
{
    Dm *dm = typed(key, DM_TYPE_STRUCT);
    // Any length up to the object's maximum fits a structure key, so a shorter value is accepted
    // and its length recorded.
    return dm == nullptr ? -1 : dm->dmSet(key, value, length, index);
}

int dmGetStruct(uint32_t key, void *buffer, uint32_t size, uint32_t index)
{
    Dm *dm = typed(key, DM_TYPE_STRUCT);
    return dm == nullptr ? -1 : dm->dmGet(key, buffer, size, index);
}

int dmValidateStruct(uint32_t key, const void *value)
{
    Dm *dm = typed(key, DM_TYPE_STRUCT);
    // The caller gives no length, so the entry puts in its maximum size; value must point to that
    // many readable bytes.
    return dm == nullptr ? -1 : dm->dmValidate(key, value, kWholeObject);
}

int dmCreateUniCode(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, const unsigned char *def,
                    uint32_t defLength, uint32_t maxSize, void *context, uint32_t count)
{
    // The length comes from the caller and no terminator is looked for, unlike with strings.
    return createTyped(key, DM_TYPE_UNICODE, get, set, validate, def, defLength, context, count, maxSize);
}

int dmSetUniCode(uint32_t key, const unsigned char *value, uint32_t length, uint32_t index)
{
    Dm *dm = typed(key, DM_TYPE_UNICODE);
    return dm == nullptr ? -1 : dm->dmSet(key, value, length, index);
}

int dmGetUniCode(uint32_t key, unsigned char *buffer, uint32_t size, uint32_t index)
{
    Dm *dm = typed(key, DM_TYPE_UNICODE);
    return dm == nullptr ? -1 : dm->dmGet(key, buffer, size, index);
}

int dmValidateUniCode(uint32_t key, const unsigned char *value, uint32_t length, uint32_t)
{
    Dm *dm = typed(key, DM_TYPE_UNICODE);
    return dm == nullptr ? -1 : dm->dmValidate(key, value, length);
}

int dmIncrement(uint32_t key, int32_t amount, uint32_t index)
{
    // Takes a key of any type, since the stored length decides whether the value can be
    // incremented.
    Dm *dm = instance();
    return dm == nullptr ? -1 : dm->dmIncrement(key, amount, index);
}

int dmDestroy(uint32_t key)
{
    Dm *dm = instance();
    return dm == nullptr ? -1 : dm->dmDestroy(key);
}

int dmSaveSoon(void)
{
    Dm *dm = instance();
    if (dm == nullptr)
        return -1;
    // The lock keeps this request from mixing with a change in progress. The table is marked dirty
    // before the save is requested, so the request finds something to write; 0 tells nothing about
    // the outcome of the save.
    dm->lock();
    dm->persKeyTable->setMapDirty();
    dm->persKeyTable->initiateSave();
    dm->unlock();
    return 0;
}

} // extern "C"
