// Message queues: a free queue and a message queue of entries made at creation, a room and
// a data semaphore that wake waiting senders and receivers, and a deletion that waits until
// every running send and receive has left.
#include <string.h>

#include "iosLib.h"
#include "msgQLib.h"
#include "vslMemLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

MsgQEntry::MsgQEntry(uint32_t size)
    : buffer((unsigned char *)VANTOR_malloc(size > 0 ? size : 1)), size(size), length(0), priority(-1)
{}

MsgQEntry::~MsgQEntry() { VANTOR_free(buffer); }

MsgQ::MsgQ(int maxMsgs, int maxMsgLength)
    : signature(0),
      users(0),
      maxMsgs(maxMsgs),
      maxMsgLength(maxMsgLength),
      freeQ("msgQ free"),
      msgQ("msgQ messages"),
      roomSem(nullptr),
      dataSem(nullptr),
      deleteSem(nullptr),
      roomWaiters(0),
      dataWaiters(0),
      giving(0),
      built(false)
{
    for (int k = 0; k < maxMsgs; k++) {
        MsgQEntry *entry = new MsgQEntry((uint32_t)maxMsgLength);
        if (entry == nullptr)
            return;
        if (entry->buffer == nullptr) {
            delete entry;
            return;
        }
        freeQ.add(entry, 0);
    }
    roomSem = semCCreate(0, maxMsgs);
    dataSem = semCCreate(0, 0);
    if (roomSem == nullptr || dataSem == nullptr)
        return;
    built = true;
    signature = kSignature;
}

MsgQ::~MsgQ()
{
    SEM_ID done = semBCreate(0, 0);
    intLock();
    deleteSem = done;
    bool started = signature == kSignature;
    signature = kDeleting;
    int inside = users;
    intUnlock(0);
    if (started) {
        // Every send and receive still inside leaves with -1; each waiter takes one give.
        for (int k = 0; k < inside; k++) {
            semGive(roomSem);
            semGive(dataSem);
        }
        if (inside > 0) {
            if (done != nullptr)
                semTake(done, -1);
            for (;;) {
                intLock();
                int left = users;
                intUnlock(0);
                if (left == 0)
                    break;
                taskDelay(1);
            }
        }
        // A send or receive that finished before the deletion may still be giving.
        while (__atomic_load_n(&giving, __ATOMIC_ACQUIRE) != 0)
            taskDelay(1);
    }
    intLock();
    deleteSem = nullptr;
    intUnlock(0);
    SEM_ID room = roomSem, data = dataSem;
    roomSem = dataSem = nullptr;
    if (room != nullptr)
        semDelete(room);
    if (data != nullptr)
        semDelete(data);
    while (MsgQEntry *entry = freeQ.pop())
        delete entry;
    while (MsgQEntry *entry = msgQ.pop())
        delete entry;
    if (done != nullptr)
        semDelete(done);
}

// One send or receive that waited leaves: the last one out of a queue being deleted lets
// the deletion on.
void MsgQ::leave(int32_t *waiters)
{
    intLock();
    if (waiters != nullptr)
        (*waiters)--;
    if (--users == 0 && deleteSem != nullptr)
        semGive(deleteSem);
    intUnlock(0);
}

// Gives after the lock is released; the deletion waits until no give is under way.
void MsgQ::wake(bool data, bool room)
{
    if (data)
        semGive(dataSem);
    if (room)
        semGive(roomSem);
    __atomic_sub_fetch(&giving, 1, __ATOMIC_RELEASE);
}

int MsgQ::Send(const char *buffer, unsigned int length, int timeout, int priority)
{
    int result = -1;
    int remaining = timeout;
    bool waited = false; // counted as a user and as a waiter for room
    for (;;) {
        intLock();
        if (signature != kSignature) {
            intUnlock(0);
            errnoSet(waited ? MSGQ_EDELETED : MSGQ_EINVALID);
            break;
        }
        if (waited) {
            roomWaiters--;
            waited = false;
            users--; // counted again below if it waits once more
        }
        MsgQEntry *entry = freeQ.pop();
        if (entry != nullptr) {
            uint32_t n = length < (uint32_t)maxMsgLength ? length : (uint32_t)maxMsgLength;
            if (n > 0 && buffer != nullptr)
                memcpy(entry->buffer, buffer, n);
            entry->length = n;
            entry->priority = priority;
            msgQ.add(entry, priority != 0 ? 1 : 0);
            bool wakeReceiver = dataWaiters > 0;
            bool wakeSender = roomWaiters > 0 && freeQ.count > 0;
            if (wakeReceiver || wakeSender)
                giving++;
            intUnlock(0);
            if (wakeReceiver || wakeSender)
                wake(wakeReceiver, wakeSender);
            result = (int)n;
            return result;
        }
        if (remaining == 0) {
            intUnlock(0);
            break;
        }
        users++;
        roomWaiters++;
        waited = true;
        SEM_ID room = roomSem;
        intUnlock(0);
        uint32_t before = tickGet();
        int rc = semTake(room, remaining);
        if (rc != 0 && errnoGet() != MSGQ_ETIMEOUT)
            break;
        if (remaining != MSGQ_WAIT_FOREVER) {
            remaining -= (int)(tickGet() - before);
            if (remaining < 0)
                remaining = 0;
        }
    }
    if (waited) {
        int error = errnoGet();
        leave(&roomWaiters);
        errnoSet(error);
    }
    return result;
}

int MsgQ::Receive(char *buffer, unsigned int bufferLength, int timeout)
{
    int result = -1;
    int remaining = timeout;
    bool waited = false;
    for (;;) {
        intLock();
        if (signature != kSignature) {
            intUnlock(0);
            errnoSet(waited ? MSGQ_EDELETED : MSGQ_EINVALID);
            break;
        }
        if (waited) {
            dataWaiters--;
            waited = false;
            users--;
        }
        MsgQEntry *entry = msgQ.pop();
        if (entry != nullptr) {
            uint32_t n = bufferLength < entry->length ? bufferLength : entry->length;
            if (n > 0 && buffer != nullptr)
                memcpy(buffer, entry->buffer, n);
            entry->priority = -1;
            freeQ.add(entry, 0);
            bool wakeSender = roomWaiters > 0;
            bool wakeReceiver = dataWaiters > 0 && msgQ.count > 0;
            if (wakeReceiver || wakeSender)
                giving++;
            intUnlock(0);
            if (wakeReceiver || wakeSender)
                wake(wakeReceiver, wakeSender);
            result = (int)n;
            return result;
        }
        if (remaining == 0) {
            intUnlock(0);
            break;
        }
        users++;
        dataWaiters++;
        waited = true;
        SEM_ID data = dataSem;
        intUnlock(0);
        uint32_t before = tickGet();
        int rc = semTake(data, remaining);
        if (rc != 0 && errnoGet() != MSGQ_ETIMEOUT)
            break;
        if (remaining != MSGQ_WAIT_FOREVER) {
            remaining -= (int)(tickGet() - before);
            if (remaining < 0)
                remaining = 0;
        }
    }
    if (waited) {
        int error = errnoGet();
        leave(&dataWaiters);
        errnoSet(error);
    }
    return result;
}

int MsgQ::NumMsgs()
{
    intLock();
    int n = signature == kSignature ? msgQ.count : -1;
    intUnlock(0);
    if (n < 0)
        errnoSet(MSGQ_EINVALID);
    return n;
}

int MsgQ::InfoGet(MSG_Q_INFO *info)
{
    intLock();
    if (signature != kSignature) {
        intUnlock(0);
        errnoSet(MSGQ_EINVALID);
        return -1;
    }
    MsgQEntry *head = msgQ.peek();
    if (head != nullptr && info != nullptr && info->msgLenList != nullptr)
        *info->msgLenList = (int)head->length;
    intUnlock(0);
    return 0;
}

extern "C" {

MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int)
{
    if (maxMsgs < 1 || maxMsgLength < 0) {
        errnoSet(IOS_EINVAL);
        return nullptr;
    }
    MsgQ *queue = new MsgQ(maxMsgs, maxMsgLength);
    if (queue != nullptr && !queue->complete()) {
        delete queue;
        queue = nullptr;
    }
    return queue;
}

int msgQDelete(MSG_Q_ID queue)
{
    if (queue == nullptr)
        return 0;
    if (queue->signature != MsgQ::kSignature) {
        errnoSet(MSGQ_EINVALID);
        return -1;
    }
    delete queue;
    return 0;
}

int msgQSend(MSG_Q_ID queue, const char *buffer, unsigned int length, int timeout, int priority)
{
    if (queue == nullptr) {
        errnoSet(MSGQ_EINVALID);
        return -1;
    }
    return queue->Send(buffer, length, timeout, priority);
}

int msgQReceive(MSG_Q_ID queue, char *buffer, unsigned int bufferLength, int timeout)
{
    if (queue == nullptr) {
        errnoSet(MSGQ_EINVALID);
        return -1;
    }
    return queue->Receive(buffer, bufferLength, timeout);
}

int msgQNumMsgs(MSG_Q_ID queue)
{
    if (queue == nullptr) {
        errnoSet(MSGQ_EINVALID);
        return -1;
    }
    return queue->NumMsgs();
}

int msgQInfoGet(MSG_Q_ID queue, MSG_Q_INFO *info)
{
    if (queue == nullptr) {
        errnoSet(MSGQ_EINVALID);
        return -1;
    }
    return queue->InfoGet(info);
}

} // extern "C"
