// The notification manager: filter map, record queues per descriptor and the throw.
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>

#include "iosLib.h"
#include "nmInternal.h"
#include "lmLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {
constexpr LmSource kLog = {LM_MODULE_NM, LM_MODULE_NM << 16, __FILE__, 0};
constexpr uint32_t kFilterBuckets = 29;
} // namespace

NotificationManager *nm;
int NotificationManager::filterEntries;

NmHandleInfo::NmHandleInfo(VxwDevice *owner)
    : VxwDeviceContext(owner), task(taskIdSelf()), queue("NmHandleInfo/devContext"), dropped(0), limit(NM_QUEUE_LIMIT)
{
    strncpy(taskName, ::taskName(task), sizeof taskName - 1);
    taskName[sizeof taskName - 1] = 0;
}

KeyInfo::~KeyInfo()
{
    while (sListEntry *e = refs.base_pop())
        delete static_cast<HandleInfoRef *>(e);
}

// Never destroyed: firmware tasks throw changes until the process ends, after static
// destructors have run.
MapInt &NotificationManager::keyInfoMap()
{
    static MapInt &map = *new MapInt("nm keyInfoMap", kFilterBuckets, 0);
    return map;
}

QueueNotificationInfo &NotificationManager::freeQ()
{
    static QueueNotificationInfo queue("nm freeQ");
    return queue;
}

SEM_ID NotificationManager::lmMutex()
{
    static SEM_ID sem = semBCreate(0, 0);
    return sem;
}

// The device lock is taken for every record read and for every change thrown, by readers and
// setters of many tasks at once. Its word says free (0), held (1) or held with tasks asleep
// on the semaphore (2): a take that finds it free and a give that finds no one asleep are one
// atomic operation each, and a running task takes a lock that was just given without waiting
// for the one that was woken (which then waits again). It nests for its holder.
namespace {
int g_lockWord;
int g_lockOwner; // the holding task, 0 when free
int g_lockDepth;
} // namespace

void NotificationManager::lock()
{
    int self = taskIdSelf();
    if (__atomic_load_n(&g_lockOwner, __ATOMIC_RELAXED) == self) {
        g_lockDepth++;
        return;
    }
    int free = 0;
    if (!__atomic_compare_exchange_n(&g_lockWord, &free, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        while (__atomic_exchange_n(&g_lockWord, 2, __ATOMIC_ACQUIRE) != 0)
            semTake(lmMutex(), -1);
    __atomic_store_n(&g_lockOwner, self, __ATOMIC_RELAXED);
    g_lockDepth = 1;
}

void NotificationManager::unlock()
{
    if (--g_lockDepth > 0)
        return;
    __atomic_store_n(&g_lockOwner, 0, __ATOMIC_RELAXED);
    if (__atomic_exchange_n(&g_lockWord, 0, __ATOMIC_RELEASE) == 2)
        semGive(lmMutex());
}

NmHandleInfo *NotificationManager::openContext(NmHandleInfo *context) { return context; }

int NotificationManager::throwTo(uint32_t filter, const NmRecord &record)
{
    // Filters change only under the device lock, which the caller holds.
    KeyInfo *entry = static_cast<KeyInfo *>(keyInfoMap().sMapInt::base_lookup(filter));
    if (entry == nullptr)
        return 0;
    int queued = 0;
    for (sListEntry *e = entry->refs.base_getFirst(); e != nullptr; e = entry->refs.base_getNext()) {
        NmHandleInfo *h = static_cast<HandleInfoRef *>(e)->handle;
        NotificationInfo *info = nullptr;
        // A watcher that does not read loses its oldest record, not the system its memory.
        if ((uint32_t)h->queue.count >= h->limit) {
            info = h->queue.pop();
            if (h->dropped++ == 0)
                lmcReport(&kLog, 8, __LINE__, "nmThrow: queue of task 0x%x full, dropping its oldest records",
                          (uint32_t)h->task);
        }
        if (info == nullptr)
            info = freeQ().pop();
        if (info == nullptr)
            info = new NotificationInfo();
        info->record = record;
        h->queue.add(info, 0);
        queued++;
        h->readable();
    }
    return queued;
}

int NotificationManager::NotificationThrow(uint32_t key, uint32_t index, uint32_t value)
{
    // Without a filter there is nobody to tell (a filter added meanwhile counts from then on).
    if (__atomic_load_n(&filterEntries, __ATOMIC_ACQUIRE) == 0)
        return 0;
    NmRecord record = {key, index, (uint32_t)taskIdSelf(), value};
    lock();
    int queued = throwTo(key, record);
    uint32_t group = nmGroupFilter(key);
    if (group != key)
        queued += throwTo(group, record);
    unlock();
    return queued;
}

int NotificationManager::addFilter(NmHandleInfo *context, uint32_t filter)
{
    lock();
    if (filter == 0) {
        lmcReport(&kLog, 16, __LINE__, "FIONMxxxFILTER with arg==NULL");
        unlock();
        errnoSet(22);
        return -1;
    }
    KeyInfo *entry = static_cast<KeyInfo *>(keyInfoMap().base_lookup(filter));
    if (entry == nullptr) {
        entry = new KeyInfo();
        keyInfoMap().base_add(filter, entry);
        __atomic_add_fetch(&filterEntries, 1, __ATOMIC_RELEASE);
    }
    entry->refs.base_addTail(new HandleInfoRef(context));
    unlock();
    return 0;
}

void NotificationManager::removeRefs(KeyInfo *entry, NmHandleInfo *context)
{
    intLock();
    for (sListEntry *e = entry->refs.base_getFirst(); e != nullptr; e = entry->refs.base_getNext()) {
        HandleInfoRef *ref = static_cast<HandleInfoRef *>(e);
        if (ref->handle == context) {
            entry->refs.base_remove(ref);
            delete ref;
        }
    }
    intUnlock(0);
}

int NotificationManager::delFilter(NmHandleInfo *context, uint32_t filter)
{
    lock();
    if (filter == 0) {
        lmcReport(&kLog, 16, __LINE__, "FIONMxxxFILTER with arg==NULL");
        unlock();
        errnoSet(22);
        return -1;
    }
    KeyInfo *entry = static_cast<KeyInfo *>(keyInfoMap().base_lookup(filter));
    if (entry == nullptr) {
        lmcReport(&kLog, 8, __LINE__, "nmIotcl DELFILTER with unregistered key: %u", filter);
        unlock();
        return 0;
    }
    removeRefs(entry, context);
    if (entry->refs.getCount() == 0) {
        keyInfoMap().removeKey(entry);
        delete entry;
        __atomic_sub_fetch(&filterEntries, 1, __ATOMIC_RELEASE);
    }
    unlock();
    return 0;
}

void NotificationManager::reportDrops(NmHandleInfo *context)
{
    if (context->dropped != 0) {
        lmcReport(&kLog, 8, __LINE__, "nm: %u change records dropped for task 0x%x", context->dropped,
                  (uint32_t)context->task);
        context->dropped = 0;
    }
}

int NotificationManager::readContext(NmHandleInfo *context, void *buffer, uint32_t length)
{
    if (context == nullptr) {
        lmcReport(&kLog, 16, __LINE__, "nmRead with pDevContext == NULL");
        errnoSet(22);
        return -1;
    }
    if (length != sizeof(NmRecord) || buffer == nullptr) {
        errnoSet(22);
        return -1;
    }
    // Nothing queued and nothing to report: no need of the device lock to say so (a record
    // queued meanwhile is read by the next call, as if it had come just after this one).
    if (__atomic_load_n(&context->queue.count, __ATOMIC_ACQUIRE) == 0 &&
        __atomic_load_n(&context->dropped, __ATOMIC_RELAXED) == 0)
        return 0;
    lock();
    reportDrops(context);
    NotificationInfo *info = context->queue.pop();
    if (info == nullptr) {
        unlock();
        return 0;
    }
    memcpy(buffer, &info->record, sizeof(NmRecord));
    freeQ().add(info, 1);
    unlock();
    return (int)sizeof(NmRecord);
}

int NotificationManager::queuedBytes(NmHandleInfo *context, uint32_t *out)
{
    if (out == nullptr) {
        lmcReport(&kLog, 8, __LINE__, "nmIoctl FIONREAD with arg==0");
        errnoSet(22);
        return -1;
    }
    lock();
    *out = (uint32_t)context->queue.count * (uint32_t)sizeof(NmRecord);
    unlock();
    return 0;
}

int NotificationManager::closeContext(NmHandleInfo *context)
{
    if (context == nullptr) {
        lmcReport(&kLog, 16, __LINE__, "nmClose with pDevContext == NULL");
        errnoSet(22);
        return -1;
    }
    lock();
    reportDrops(context);
    while (NotificationInfo *info = context->queue.pop())
        freeQ().add(info, 1);
    MapInt &map = keyInfoMap();
    if (map.getCount() != 0) {
        intLock();
        sListEntry *e = map.base_getFirst();
        while (e != nullptr) {
            KeyInfo *entry = static_cast<KeyInfo *>(e);
            e = map.base_getNext();
            removeRefs(entry, context);
            if (entry->refs.getCount() == 0) {
                map.removeKey(entry);
                delete entry;
                __atomic_sub_fetch(&filterEntries, 1, __ATOMIC_RELEASE);
            }
        }
        intUnlock(0);
    }
    delete context;
    unlock();
    return 0;
}

int NotificationManager::modTest()
{
    lock();
    keyInfoMap().modTest(2);
    freeQ().modTest(2);
    unlock();
    return 0;
}

// ---- the device ----

VxwDeviceContext *NotificationManager::open(const char *, int, int) { return new NmHandleInfo(this); }

int NotificationManager::close(VxwDeviceContext *context) { return closeContext(static_cast<NmHandleInfo *>(context)); }

int NotificationManager::read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length)
{
    return readContext(static_cast<NmHandleInfo *>(context), buffer, length);
}

int NotificationManager::select(NmHandleInfo *context, SEL_WAKEUP_NODE *node)
{
    if (node != nullptr && node->type == SELWRITE) {
        lmcReport(&kLog, 8, __LINE__, "ioctl: select on WRITE not supported");
        errnoSet(S_nm_SELECT_WRITE);
        return -1;
    }
    lock();
    int type = handleSelect(context, node);
    if (type == SELREAD && context->queue.count > 0)
        wakeupReader(context);
    unlock();
    return type < 0 ? -1 : 0;
}

int NotificationManager::ioctl(VxwDeviceContext *context, int code, int argument)
{
    NmHandleInfo *h = static_cast<NmHandleInfo *>(context);
    switch (code) {
    case 1: // FIONREAD
        return queuedBytes(h, (uint32_t *)(intptr_t)argument);
    case SEL_FIOSELECT: return select(h, (SEL_WAKEUP_NODE *)(intptr_t)argument);
    case SEL_FIOUNSELECT: {
        lock();
        int type = handleUnselect(h, (SEL_WAKEUP_NODE *)(intptr_t)argument);
        unlock();
        return type < 0 ? -1 : 0;
    }
    case FIONMADDFILTER: return addFilter(h, (uint32_t)argument);
    case FIONMDELFILTER: return delFilter(h, (uint32_t)argument);
    default:
        lmcReport(&kLog, 8, __LINE__, "nmIoctl with unknown request=%u (arg=%u)", (uint32_t)code, (uint32_t)argument);
        return -1;
    }
}

extern "C" int nmInit(void)
{
    if (nm != nullptr)
        return 0;
    // The lock's semaphore is made now, not by the first task that finds the lock held: a
    // failure there would leave that task spinning on a null semaphore.
    if (NotificationManager::lmMutex() == nullptr)
        return -1;
    nm = new NotificationManager();
    return nm != nullptr ? 0 : -1;
}

extern "C" int nmShutdown(void)
{
    if (nm != nullptr && VxwDriver::remove(nm) != 0)
        delete nm;
    nm = nullptr;
    return 0;
}

extern "C" int nmAddFilter(int fd, uint32_t filter) { return ioctl(fd, FIONMADDFILTER, (int)filter); }
extern "C" int nmDelFilter(int fd, uint32_t filter) { return ioctl(fd, FIONMDELFILTER, (int)filter); }

extern "C" int nmThrow(uint32_t key, uint32_t index, uint32_t value)
{
    return NotificationManager::NotificationThrow(key, index, value);
}
