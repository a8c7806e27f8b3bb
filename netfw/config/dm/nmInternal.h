// The notification manager's filter map, record queues and descriptor contexts.
#ifndef NM_INTERNAL_H
#define NM_INTERNAL_H

#include <stdint.h>

#include "nmLib.h"
#include "vslList.h"
#include "vslMap.h"
#include "vslQueue.h"
#include "vxwDevice.h"
#include "vslSemLib.h"

class NotificationInfo : public QueueEntry {
public:
    NmRecord record;
};

// A first-in first-out queue of records. Every change is under the device lock, so it takes no
// lock of its own (the interrupt lock of the general queue would cost a host call per record);
// the count may be read without it.
class QueueNotificationInfo {
public:
    explicit QueueNotificationInfo(const char *n) : name(n), head(nullptr), tail(nullptr), count(0) {}
    // At the tail, or with atHead at the head (the spent records: the one freed last is the
    // one reused first, while it is still in the processor's cache).
    void add(NotificationInfo *info, int atHead)
    {
        if (atHead && head != nullptr) {
            info->next = head;
            head = info;
        } else {
            info->next = nullptr;
            if (tail != nullptr)
                tail->next = info;
            else
                head = info;
            tail = info;
        }
        __atomic_store_n(&count, count + 1, __ATOMIC_RELEASE);
    }
    NotificationInfo *pop()
    {
        NotificationInfo *info = head;
        if (info == nullptr)
            return nullptr;
        head = static_cast<NotificationInfo *>(info->next);
        if (head == nullptr)
            tail = nullptr;
        info->next = nullptr;
        __atomic_store_n(&count, count - 1, __ATOMIC_RELEASE);
        return info;
    }
    // Checks that the links and the count agree.
    int modTest(int) const
    {
        int n = 0;
        for (QueueEntry *e = head; e != nullptr; e = e->next)
            n++;
        return n == count ? 0 : -1;
    }
    const char *name;
    NotificationInfo *head;
    NotificationInfo *tail;
    int32_t count;
};

// One open descriptor: its task, and the records waiting to be read.
class NmHandleInfo : public VxwDeviceContext {
public:
    explicit NmHandleInfo(VxwDevice *device = nullptr);
    ~NmHandleInfo() override {}
    void modTest(int level) override { queue.modTest(level); }
    // Called under the device lock when a record was queued: wakes a select for reading.
    virtual void readable()
    {
        if (device != nullptr)
            device->wakeupReader(this);
    }

    int task;
    char taskName[25];
    QueueNotificationInfo queue;
    uint32_t dropped; // records dropped since the last report
    uint32_t limit;
};

class HandleInfoRef : public sListEntry {
public:
    explicit HandleInfoRef(NmHandleInfo *h) : sListEntry(1), handle(h) {}
    NmHandleInfo *handle;
};

class KeyInfo : public MapEntry {
public:
    KeyInfo() : MapEntry(1), refs("keyInfo") {}
    ~KeyInfo() override;
    sList refs;
};

// The device "/dev/nm". The filter map, the spent records and the lock are class-wide.
class NotificationManager : public VxwDevice {
public:
    NotificationManager() : VxwDevice(NM_DEVICE_NAME) {}
    VxwDeviceContext *open(const char *name, int flags, int mode) override;
    int close(VxwDeviceContext *context) override;
    int read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length) override;
    int ioctl(VxwDeviceContext *context, int code, int argument) override;

    static MapInt &keyInfoMap();
    static QueueNotificationInfo &freeQ();
    static SEM_ID lmMutex();

    // The descriptor operations, on a context made by open.
    static NmHandleInfo *openContext(NmHandleInfo *context);
    static int closeContext(NmHandleInfo *context);
    static int readContext(NmHandleInfo *context, void *buffer, uint32_t length);
    static int addFilter(NmHandleInfo *context, uint32_t filter);
    static int delFilter(NmHandleInfo *context, uint32_t filter);
    static int queuedBytes(NmHandleInfo *context, uint32_t *out);
    static int NotificationThrow(uint32_t key, uint32_t index, uint32_t value);
    static int modTest();
    static int filterEntries; // entries of the filter map

private:
    static int throwTo(uint32_t filter, const NmRecord &record);
    static void removeRefs(KeyInfo *entry, NmHandleInfo *context);
    static void reportDrops(NmHandleInfo *context);
    static void lock();
    static void unlock();
    int select(NmHandleInfo *context, SEL_WAKEUP_NODE *node);
};

extern NotificationManager *nm;

#endif
