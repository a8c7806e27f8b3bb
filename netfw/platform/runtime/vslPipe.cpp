// "/pipe/" devices: each is a message queue whose descriptors read and write whole
// messages, with the select support that lets a task wait for pipe data or room among its
// other descriptors.
#include <string.h>

#include "iosLib.h"
#include "msgQLib.h"
#include "vslQueue.h"
#include "vxwDevice.h"
#include "vslMemLib.h"

namespace {

class PipeDrvDeviceContext : public VxwDeviceContext, public QueueEntry {
public:
    PipeDrvDeviceContext(VxwDevice *device, int flags)
        : VxwDeviceContext(device), flags(flags), nextOpen(nullptr), previousOpen(nullptr)
    {}
    bool writeOnly() const { return (flags & (PIPE_O_WRONLY | PIPE_O_RDWR)) == PIPE_O_WRONLY; }
    bool readOnly() const { return (flags & (PIPE_O_WRONLY | PIPE_O_RDWR)) == 0; }
    bool nonBlocking() const { return (flags & PIPE_O_NONBLOCK) != 0; }
    int flags;
    // The device's open contexts, so that a deleted pipe can let go of them.
    PipeDrvDeviceContext *nextOpen;
    PipeDrvDeviceContext *previousOpen;
};

// Contexts whose tasks wait in select; an entry is sound while queued or free.
class PipeQ : public QueueTemplate<PipeDrvDeviceContext> {
public:
    explicit PipeQ(const char *name) : QueueTemplate<PipeDrvDeviceContext>(name) {}
    int validate(QueueEntry *entry, int) override
    {
        return entry != nullptr && (entry->state == QueueEntry::eQSigQueued || entry->state == QueueEntry::eQSigFree);
    }
};

// The device keeps its own copy of the name: callers build pipe names in local buffers.
char *copyOf(const char *name)
{
    size_t n = name != nullptr ? strlen(name) : 0;
    char *copy = (char *)VANTOR_malloc((uint32_t)n + 1);
    if (copy != nullptr) {
        if (n > 0)
            memcpy(copy, name, n);
        copy[n] = 0;
    }
    return copy;
}

class PipeDrvDevice : public VxwDevice {
public:
    PipeDrvDevice(char *name, int maxMsgs, int maxMsgLength)
        : VxwDevice(name, Unlisted()),
          ownName(name),
          maxMsgLength(maxMsgLength),
          maxMsgs(maxMsgs),
          queue(msgQCreate(maxMsgs, maxMsgLength, 0)),
          readWaiters("pipe readers"),
          writeWaiters("pipe writers"),
          opened(nullptr)
    {}

    // Tasks blocked on the pipe return -1; descriptors still open on it fail from now on and
    // can only be closed.
    ~PipeDrvDevice() override
    {
        msgQDelete(queue);
        intLock();
        for (PipeDrvDeviceContext *c = opened; c != nullptr; c = c->nextOpen) {
            readWaiters.pop(c);
            writeWaiters.pop(c);
            c->device = nullptr;
        }
        opened = nullptr;
        intUnlock(0);
        VANTOR_free(ownName);
    }

    VxwDeviceContext *open(const char *, int flags, int) override
    {
        PipeDrvDeviceContext *pipe = new PipeDrvDeviceContext(this, flags);
        if (pipe == nullptr)
            return nullptr;
        intLock();
        pipe->nextOpen = opened;
        if (opened != nullptr)
            opened->previousOpen = pipe;
        opened = pipe;
        intUnlock(0);
        return pipe;
    }

    int close(VxwDeviceContext *context) override
    {
        PipeDrvDeviceContext *pipe = static_cast<PipeDrvDeviceContext *>(context);
        intLock();
        readWaiters.pop(pipe);
        writeWaiters.pop(pipe);
        pipe->state = QueueEntry::eQSigDead;
        if (pipe->previousOpen != nullptr)
            pipe->previousOpen->nextOpen = pipe->nextOpen;
        else if (opened == pipe)
            opened = pipe->nextOpen;
        if (pipe->nextOpen != nullptr)
            pipe->nextOpen->previousOpen = pipe->previousOpen;
        intUnlock(0);
        delete pipe;
        return 0;
    }

    int read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length) override
    {
        PipeDrvDeviceContext *pipe = static_cast<PipeDrvDeviceContext *>(context);
        if (pipe->writeOnly()) {
            errnoSet((int)0xffffffff);
            return -1;
        }
        int n = msgQReceive(queue, (char *)buffer, length, pipe->nonBlocking() ? MSGQ_NO_WAIT : MSGQ_WAIT_FOREVER);
        if (n < 0)
            return n;
        wakeOneWriter();
        return n;
    }

    int write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length) override
    {
        PipeDrvDeviceContext *pipe = static_cast<PipeDrvDeviceContext *>(context);
        if (pipe->readOnly()) {
            errnoSet((int)0xffffffff);
            return -1;
        }
        int n =
            msgQSend(queue, (const char *)buffer, length, pipe->nonBlocking() ? MSGQ_NO_WAIT : MSGQ_WAIT_FOREVER, 0);
        if (n < 0)
            return n;
        // A reader that registers after the send finds the message itself, so an empty wait
        // queue needs no lock.
        if (__atomic_load_n(&readWaiters.count, __ATOMIC_ACQUIRE) > 0) {
            intLock();
            if (msgQNumMsgs(queue) >= 1)
                wakeupReader(readWaiters.pop());
            intUnlock(0);
        }
        return n;
    }

    int ioctl(VxwDeviceContext *context, int code, int argument) override
    {
        PipeDrvDeviceContext *pipe = static_cast<PipeDrvDeviceContext *>(context);
        switch (code) {
        case PIPE_FIONREAD: {
            int *out = (int *)(intptr_t)argument;
            if (out == nullptr)
                return invalid();
            int length = 0;
            MSG_Q_INFO info;
            memset(&info, 0, sizeof info);
            info.msgLenList = &length;
            intLock();
            if (msgQNumMsgs(queue) > 0)
                msgQInfoGet(queue, &info);
            intUnlock(0);
            *out = length;
            return 0;
        }
        case PIPE_FIOFLUSH: {
            char *scratch = (char *)VANTOR_malloc((uint32_t)(maxMsgLength > 0 ? maxMsgLength : 1));
            if (scratch == nullptr)
                return invalid();
            while (msgQReceive(queue, scratch, (unsigned int)maxMsgLength, MSGQ_NO_WAIT) >= 0) {}
            VANTOR_free(scratch);
            wakeOneWriter();
            return 0;
        }
        case PIPE_FIONBIO:
            if (argument != 0)
                pipe->flags |= PIPE_O_NONBLOCK;
            else
                pipe->flags &= ~PIPE_O_NONBLOCK;
            return 0;
        case PIPE_FIONMSGS: {
            int *out = (int *)(intptr_t)argument;
            if (out == nullptr)
                return invalid();
            *out = msgQNumMsgs(queue);
            return 0;
        }
        case PIPE_FIOGETNAME: {
            char *out = (char *)(intptr_t)argument;
            if (out == nullptr)
                return invalid();
            strcpy(out, name);
            return 0;
        }
        case SEL_FIOSELECT: return select(pipe, (SEL_WAKEUP_NODE *)(intptr_t)argument);
        case SEL_FIOUNSELECT: {
            SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)(intptr_t)argument;
            intLock();
            int type = handleUnselect(pipe, node);
            if (type >= 0)
                (type == SELREAD ? readWaiters : writeWaiters).pop(pipe);
            intUnlock(0);
            return type < 0 ? -1 : 0;
        }
        default: return 0;
        }
    }

    bool complete() const { return ownName != nullptr && queue != nullptr; }

private:
    static int invalid()
    {
        errnoSet(IOS_EINVAL);
        return -1;
    }

    // After a read: room again, so the first task waiting in select for room is woken.
    void wakeOneWriter()
    {
        if (__atomic_load_n(&writeWaiters.count, __ATOMIC_ACQUIRE) == 0)
            return; // a writer that registers later finds the room itself
        intLock();
        if (msgQNumMsgs(queue) < maxMsgs)
            wakeupWriter(writeWaiters.pop());
        intUnlock(0);
    }

    int select(PipeDrvDeviceContext *pipe, SEL_WAKEUP_NODE *node)
    {
        intLock();
        int type = handleSelect(pipe, node);
        if (type == SELREAD) {
            if (!pipe->writeOnly() && msgQNumMsgs(queue) == 0) {
                if (pipe->state == QueueEntry::eQSigFree)
                    readWaiters.add(pipe, 0);
            } else {
                wakeupReader(pipe);
            }
        } else if (type == SELWRITE) {
            if (!pipe->readOnly() && msgQNumMsgs(queue) >= maxMsgs) {
                if (pipe->state == QueueEntry::eQSigFree)
                    writeWaiters.add(pipe, 0);
            } else {
                wakeupWriter(pipe);
            }
        }
        intUnlock(0);
        return type < 0 ? -1 : 0;
    }

    char *ownName;
    int maxMsgLength;
    int maxMsgs;
    MSG_Q_ID queue;
    PipeQ readWaiters;
    PipeQ writeWaiters;
    PipeDrvDeviceContext *opened;
};

int isRegistered(DEV_HDR *header, const void *device)
{
    VxwDeviceContext *context = header != nullptr ? ((tDevEntry *)header)->context : nullptr;
    return context != nullptr && context->dcsig == kVxwDcSig && context->device == device;
}

int isPipeNamed(DEV_HDR *header, const void *name)
{
    VxwDeviceContext *context = header != nullptr ? ((tDevEntry *)header)->context : nullptr;
    if (context == nullptr || context->dcsig != kVxwDcSig || dynamic_cast<PipeDrvDevice *>(context->device) == nullptr)
        return 0;
    return strcmp(context->device->name, (const char *)name) == 0;
}

} // namespace

extern "C" {

int pipeDevCreate(const char *name, int maxMsgs, int maxMsgLength)
{
    if (name == nullptr || maxMsgs < 1 || maxMsgLength < 0) {
        errnoSet(IOS_EINVAL);
        return -1;
    }
    // Tasks create pipes while others run and may open the name: the device is listed once whole.
    PipeDrvDevice *device = new PipeDrvDevice(copyOf(name), maxMsgs, maxMsgLength);
    if (device == nullptr)
        return -1;
    if (device->complete())
        VxwDriver::add(device);
    bool registered = iosDevFindMatch(device, isRegistered) != nullptr;
    if (!device->complete() || !registered) {
        if (registered)
            VxwDriver::remove(device); // destroys the device too
        else
            delete device;
        return -1;
    }
    return 0;
}

int pipeDevDelete(const char *name, int)
{
    DEV_HDR *header = name != nullptr ? iosDevFindMatch(name, isPipeNamed) : nullptr;
    if (header == nullptr)
        return -1;
    iosDevDelete(header);
    return 0;
}

} // extern "C"
