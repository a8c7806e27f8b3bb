// Test devices, built as firmware (their objects come from the firmware's own new).
#include "fwTestDevices.h"

#include <errno.h>
#include <string.h>

#include "iosLib.h"
#include "msgQLib.h"
#include "vxwDevice.h"

namespace {

// Answers driver calls from the test's TestDevState and counts them there, so a test scripts
// results and checks calls through one struct. The state is borrowed, not copied: it must outlive
// the device, and the device itself does not reset its counters.
class RecordingDevice : public VxwDevice {
public:
    RecordingDevice(const char *name, TestDevState *state) : VxwDevice(name), state(state) {}

    VxwDeviceContext *open(const char *rest, int flags, int mode) override
    {
        state->opens++;
        remember(rest, flags, mode);
        // The call is counted and its arguments kept before this choice, so a refused open still
        // shows in the state.
        return state->failOpen ? nullptr : new VxwDeviceContext(this);
    }

    VxwDeviceContext *create(const char *rest, int mode) override
    {
        state->creates++;
        remember(rest, 0, mode);
        return state->failOpen ? nullptr : new VxwDeviceContext(this);
    }

    int close(VxwDeviceContext *context) override
    {
        state->closes++;
        // The hook runs while the context still exists; deleting first would leave it with a
        // descriptor whose context is gone.
        if (state->onClose != nullptr)
            state->onClose(state->onCloseArgument);
        delete context;
        return 0;
    }

    int read(VxwDeviceContext *, unsigned char *buffer, unsigned int length) override
    {
        state->reads++;
        // A zero length leaves the buffer untouched and returns 0; a length of 512 still yields
        // the single byte 'r'.
        if (length > 0)
            buffer[0] = 'r';
        return length > 0 ? 1 : 0;
    }

    int write(VxwDeviceContext *, const unsigned char *data, unsigned int length) override
    {
        // The call index advances even for calls that take nothing. With writeSteps 2 and
        // writeScript {3, 0}, three writes of 10 bytes return 3, 0 and 10, and written ends at 13.
        // A negative script entry is returned as it stands, without touching written or calling
        // the hook.
        int call = state->writeCalls++;
        int n = (int)length;
        if (call < state->writeSteps && state->writeScript[call] < n)
            n = state->writeScript[call];
        if (n > 0) {
            state->written += n;
            if (state->onWrite != nullptr)
                state->onWrite(state->onWriteArgument, data, n);
        }
        return n;
    }

    int ioctl(VxwDeviceContext *context, int code, int argument) override
    {
        switch (code) {
        case 7:
            if (state->failPosition)
                return -1;
            state->position = argument;
            return 0;
        case 8: return state->failPosition ? -1 : state->position;
        // The int argument carries an address, so the caller's variable must lie where an int can
        // hold its address.
        case 1: *(int *)(intptr_t)argument = state->unread; return 0;
        case SEL_FIOSELECT: {
            SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)(intptr_t)argument;
            int mode = state->selectMode[node->type == SELWRITE ? 1 : 0];
            if (mode < 0) {
                errnoSet(state->selectErrno);
                return -1;
            }
            // Answering "ready now" leaves the node unregistered, so no wake-up follows for it.
            if (mode == 1)
                return 1;
            // Registration and the immediate wake of mode 2 share one lock, so no other task that
            // takes the lock can come between them.
            intLock();
            int type = handleSelect(context, node);
            if (mode == 2)
                type == SELREAD ? wakeupReader(context) : wakeupWriter(context);
            intUnlock(0);
            return 0;
        }
        case SEL_FIOUNSELECT:
            intLock();
            handleUnselect(context, (SEL_WAKEUP_NODE *)(intptr_t)argument);
            intUnlock(0);
            return 0;
        default: return -1;
        }
    }

private:
    void remember(const char *rest, int flags, int mode)
    {
        // Copies at most 63 characters, and the next line ends the string: a name of 70 characters
        // keeps its first 63. A null rest is recorded as "".
        strncpy(state->lastName, rest ? rest : "", sizeof state->lastName - 1);
        state->lastName[sizeof state->lastName - 1] = 0;
        state->lastFlags = flags;
        state->lastMode = mode;
    }

    TestDevState *state;
};

class BareDevice : public VxwDevice {
public:
    explicit BareDevice(const char *name) : VxwDevice(name) {}
    VxwDeviceContext *open(const char *, int, int) override { return new VxwDeviceContext(this); }
    int close(VxwDeviceContext *context) override
    {
        delete context;
        return 0;
    }
};

// Descriptors over one message queue; at most one selecting reader is remembered.
class QueueDevice : public VxwDevice {
public:
    QueueDevice(const char *name, int maxMsgs, int maxLength)
        : VxwDevice(name), queue(msgQCreate(maxMsgs, maxLength, 0)), waiting(nullptr)
    {}
    ~QueueDevice() override { msgQDelete(queue); }

    VxwDeviceContext *open(const char *, int, int) override { return new VxwDeviceContext(this); }

    int close(VxwDeviceContext *context) override
    {
        intLock();
        // Forget the context before it is deleted; otherwise a later send would wake freed memory.
        if (waiting == context)
            waiting = nullptr;
        intUnlock(0);
        delete context;
        return 0;
    }

    int read(VxwDeviceContext *, unsigned char *buffer, unsigned int length) override
    {
        // Does not block: an empty queue gives the error return at once.
        return msgQReceive(queue, (char *)buffer, length, MSGQ_NO_WAIT);
    }

    int ioctl(VxwDeviceContext *context, int code, int argument) override
    {
        SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)(intptr_t)argument;
        if (code == SEL_FIOSELECT) {
            intLock();
            int type = handleSelect(context, node);
            if (type == SELREAD) {
                // The queue is checked under the same lock that sets waiting. A message queued
                // before the check wakes the reader here; one queued after it finds waiting set
                // once send gets the lock. Checking outside the lock could lose that wake-up.
                if (msgQNumMsgs(queue) > 0)
                    wakeupReader(context);
                else
                    waiting = context;
            }
            intUnlock(0);
            return type == SELREAD ? 0 : -1;
        }
        if (code == SEL_FIOUNSELECT) {
            intLock();
            handleUnselect(context, node);
            if (waiting == context)
                waiting = nullptr;
            intUnlock(0);
            return 0;
        }
        return -1;
    }

    int send(const char *buffer, int length)
    {
        int n = msgQSend(queue, buffer, (unsigned int)length, MSGQ_NO_WAIT, 0);
        intLock();
        // A full queue makes the send fail and wakes nobody. Clearing waiting makes each
        // registration good for one wake; the reader must select again for the next.
        if (n >= 0 && waiting != nullptr) {
            wakeupReader(waiting);
            waiting = nullptr;
        }
        intUnlock(0);
        return n;
    }

private:
    MSG_Q_ID queue;
    VxwDeviceContext *waiting;
};

// Match callback for iosDevFindMatch. The signature is compared before the device field, so an
// entry whose context is not a device-class one does not match.
int ownedBy(DEV_HDR *header, const void *device)
{
    VxwDeviceContext *context = ((tDevEntry *)header)->context;
    return context != nullptr && context->dcsig == kVxwDcSig && context->device == device;
}

VxwDeviceContext *contextOf(int fd)
{
    tDevEntry *entry = (tDevEntry *)(intptr_t)iosFdDriverValue(fd);
    return entry != nullptr ? entry->context : nullptr;
}

} // namespace

extern "C" {

void *fwRecordingDeviceCreate(const char *name, TestDevState *state) { return new RecordingDevice(name, state); }
void *fwBareDeviceCreate(const char *name) { return new BareDevice(name); }
void *fwQueueDeviceCreate(const char *name, int maxMsgs, int maxLength)
{
    return new QueueDevice(name, maxMsgs, maxLength);
}
int fwQueueDeviceSend(void *device, const char *buffer, int length)
{
    // The pointer must come from fwQueueDeviceCreate, since the cast is unchecked.
    return static_cast<QueueDevice *>(device)->send(buffer, length);
}
// The create calls return the derived pointer as void, so this cast relies on the VxwDevice base
// lying at the start of the object.
int fwDeviceRemove(void *device) { return VxwDriver::remove(static_cast<VxwDevice *>(device)); }
void fwDeviceDestroy(void *device) { delete static_cast<VxwDevice *>(device); }
int fwDeviceRegistered(void *device) { return iosDevFindMatch(device, ownedBy) != nullptr; }

int fwContextRegistered(int fd, int type)
{
    VxwDeviceContext *context = contextOf(fd);
    if (context == nullptr)
        return -1;
    // The result is 0 for unregistered, distinct from -1 for no context; a type other than SELREAD
    // reads the write side.
    return (int)(type == SELREAD ? context->readRegistered : context->writeRegistered);
}

SEL_WAKEUP_NODE *fwContextNode(int fd, int type)
{
    VxwDeviceContext *context = contextOf(fd);
    if (context == nullptr)
        return nullptr;
    // Points into the context itself, so it is valid only until the descriptor's close deletes
    // that context.
    return type == SELREAD ? &context->readNode : &context->writeNode;
}

int fwContextSetSignature(int fd, int signature)
{
    VxwDeviceContext *context = contextOf(fd);
    if (context == nullptr)
        return -1;
    // Handing back the old value lets a test spoil the signature and then restore it with a second
    // call.
    int old = context->dcsig;
    context->dcsig = signature;
    return old;
}

int fwContextIsMapped(int fd) { return VxwDriver::mapFd(fd) != nullptr; }

void fwContextWake(int fd, int type)
{
    VxwDeviceContext *context = contextOf(fd);
    if (context == nullptr)
        return;
    // The wake-up runs under the lock, as the devices' own wake-ups do.
    intLock();
    type == SELREAD ? context->device->wakeupReader(context) : context->device->wakeupWriter(context);
    intUnlock(0);
}

int fwContextClassicValue(int fd)
{
    VxwDeviceContext *context = contextOf(fd);
    return context != nullptr ? (int)(intptr_t)context->devCtxGet() : -1;
}

} // extern "C"
