// The select-loop devices: "/dev/fdsignal" (a descriptor another task signals), "/dev/fdtimer"
// (readable when its timer expires) and "/dev/fdnslookup" (a host-name lookup in a task of its
// own, whose result is read back).
#include <errno.h>
#include <string.h>

#include <new>

#include "fdDevices.h"
#include "lmLib.h"
#include "selectLib.h"
#include "vslPlatform.h"
#include "vslWdLib.h"

// Lets tasks wait in select for a signal, a timer or a finished host lookup. Each device keeps its
// state in the context that open returns, guarded by intLock. An event either wakes a registered
// reader or is kept in the context; the select code registers first and then looks for a kept
// event, so none falls between the two. FdTimer inherits close, read and write from FdSignal.
// utilInit has to create the devices before sendFdSignal can succeed.
FdSignal *gFdSignal;
FdTimer *gFdTimer;
FdNsLookup *gFdNsLookup;

namespace {

enum { kCause = 9, kErrSelectWrite = 0x031900d2, kDeadSig = 0xdead };

int refuseWriteSelect(uint32_t location)
{
    lmcLog(LM_LEVEL_ERROR, location, __FILE__, (int)(location & 0xffff), LM_MODULE_FD_DEVICES, 0, kCause,
           "ioctl: select on WRITE not supported");
    errnoSet(kErrSelectWrite);
    return -1;
}

// One expiry serves one select: it either wakes the registered reader and leaves expired at 0, or
// sets expired to 1 for the next select to use up. Being a flag and not a count, it stays at 1
// after a second expiry.
void fdTimerExpired(int parameter)
{
    FdTimerHandleInfo *timer = (FdTimerHandleInfo *)(intptr_t)parameter;
    intLock();
    if (timer->readRegistered == 1) {
        timer->expired = 0;
        timer->device->wakeupReader(timer);
    } else {
        timer->expired = 1;
    }
    intUnlock(0);
}

void lookupTask(int parameter)
{
    FdNsLookupHandleInfo *lookup = (FdNsLookupHandleInfo *)(intptr_t)parameter;
    int address = hostGetByName((char *)lookup->name);
    intLock();
    lookup->result = address == -1 ? 0xffffffffu : (uint32_t)address;
    lookup->hasResult = 1;
    // Read under the same lock that sets hasResult, so just one side deletes the context: if close
    // came first, it saw no result and left the deletion to this task; otherwise it finds
    // hasResult set and deletes the context itself. The local copy matters because close may free
    // the context as soon as the lock is released.
    bool closed = lookup->closed != 0;
    if (!closed)
        lookup->device->wakeupReader(lookup);
    intUnlock(0);
    // A descriptor closed while its lookup ran is reclaimed here, when nothing writes into it.
    if (closed)
        delete lookup;
}

} // namespace

FdTimerHandleInfo::~FdTimerHandleInfo()
{
    // The pointer is null when wdCreate failed in open, which then deletes the half-made timer.
    if (watchdog != nullptr)
        wdDelete(watchdog);
}

// ---------------------------------------------------------------- /dev/fdsignal

VxwDeviceContext *FdSignal::open(const char *, int, int) { return new (std::nothrow) FdSignalHandleInfo(this); }

int FdSignal::close(VxwDeviceContext *context)
{
    if (context == nullptr) {
        lmcLog(LM_LEVEL_FATAL, 0x1620003e, __FILE__, 0x3e, LM_MODULE_FD_DEVICES, 0, kCause,
               "nmClose with pDevContext == NULL");
        return -1;
    }
    context->dcsig = kDeadSig;
    // Timer descriptors close here too; the virtual destructor then deletes their watchdog.
    delete context;
    return 0;
}

int FdSignal::read(VxwDeviceContext *, unsigned char *, unsigned int) { return 0; }

int FdSignal::write(VxwDeviceContext *context, const unsigned char *, unsigned int)
{
    send(static_cast<FdSignalHandleInfo *>(context));
    return 0;
}

// With nobody selecting, two sends leave pending at 2; the next two read selects bring it to 1 and
// then 0 and end at once, and a third one waits.
void FdSignal::send(FdSignalHandleInfo *context)
{
    if (context == nullptr)
        return;
    intLock();
    if (context->readRegistered == 1)
        wakeupReader(context);
    else
        context->pending++;
    intUnlock(0);
}

int FdSignal::selectRead(FdSignalHandleInfo *context, SEL_WAKEUP_NODE *node)
{
    intLock();
    int type = handleSelect(context, node);
    if (type == SELREAD && context->pending > 0) {
        context->pending--;
        wakeupReader(context);
    }
    intUnlock(0);
    return type < 0 ? -1 : 0;
}

int FdSignal::ioctl(VxwDeviceContext *context, int code, int argument)
{
    SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)(intptr_t)argument;
    switch (code) {
    case SEL_FIOSELECT:
        if (node != nullptr && node->type == SELWRITE)
            return refuseWriteSelect(0x16200067);
        return selectRead(static_cast<FdSignalHandleInfo *>(context), node);
    case SEL_FIOUNSELECT:
        intLock();
        handleUnselect(context, node);
        intUnlock(0);
        return 0;
    default: return -1;
    }
}

// ---------------------------------------------------------------- /dev/fdtimer

VxwDeviceContext *FdTimer::open(const char *, int, int)
{
    FdTimerHandleInfo *timer = new (std::nothrow) FdTimerHandleInfo(this);
    if (timer == nullptr)
        return nullptr;
    timer->watchdog = wdCreate();
    // No timer is handed out without a watchdog, so ioctl uses it unchecked.
    if (timer->watchdog == nullptr) {
        delete timer;
        return nullptr;
    }
    return timer;
}

int FdTimer::ioctl(VxwDeviceContext *context, int code, int argument)
{
    FdTimerHandleInfo *timer = static_cast<FdTimerHandleInfo *>(context);
    SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)(intptr_t)argument;
    switch (code) {
    case FDTIMER_ARM:
        // The watchdog is not driven under the task lock: its routine takes that lock itself.
        wdCancel(timer->watchdog);
        // Cleared after the cancel and before the start: a kept expiry of the previous arming
        // would otherwise end the first select on the new one.
        intLock();
        timer->expired = 0;
        intUnlock(0);
        wdStart(timer->watchdog, argument < 0 ? 0 : argument, fdTimerExpired, (int)(intptr_t)timer);
        return 0;
    case FDTIMER_STOP:
        wdCancel(timer->watchdog);
        intLock();
        timer->expired = 0;
        intUnlock(0);
        return 0;
    case SEL_FIOSELECT: {
        if (node != nullptr && node->type == SELWRITE)
            return refuseWriteSelect(0x16210053);
        intLock();
        int type = handleSelect(timer, node);
        if (type == SELREAD && timer->expired) {
            timer->expired = 0;
            wakeupReader(timer);
        }
        intUnlock(0);
        return type < 0 ? -1 : 0;
    }
    case SEL_FIOUNSELECT:
        intLock();
        handleUnselect(timer, node);
        intUnlock(0);
        return 0;
    default: return -1;
    }
}

// ---------------------------------------------------------------- /dev/fdnslookup

VxwDeviceContext *FdNsLookup::open(const char *, int, int) { return new (std::nothrow) FdNsLookupHandleInfo(this); }

int FdNsLookup::close(VxwDeviceContext *context)
{
    FdNsLookupHandleInfo *lookup = static_cast<FdNsLookupHandleInfo *>(context);
    if (lookup == nullptr)
        return 0;
    intLock();
    // The lookup task needs the context only until it has stored its result. With an unread result
    // busy is 1 but hasResult is 1 too, so close deletes the context here.
    bool running = lookup->busy && !lookup->hasResult;
    lookup->closed = 1;
    intUnlock(0);
    if (!running)
        delete lookup;
    return 0;
}

int FdNsLookup::write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int)
{
    FdNsLookupHandleInfo *lookup = static_cast<FdNsLookupHandleInfo *>(context);
    if (lookup == nullptr) {
        lmcLog(LM_LEVEL_FATAL, 0x192100a1, __FILE__, 0xa1, LM_MODULE_FD_DEVICES, 0, kCause,
               "write with pDevContext == NULL");
        return -1;
    }
    if (buffer == nullptr) {
        lmcLog(LM_LEVEL_FATAL, 0x192100a2, __FILE__, 0xa2, LM_MODULE_FD_DEVICES, 0, kCause, "write with buf == NULL");
        return -1;
    }
    intLock();
    // busy lasts from the write until the result is read, not just until the lookup ends, so a
    // second write before that read fails with errno 22.
    if (lookup->busy) {
        intUnlock(0);
        errnoSet(22);
        return -1;
    }
    lookup->busy = 1;
    lookup->hasResult = 0;
    lookup->result = 0;
    // Only the pointer is kept, and lookupTask reads the name later, so the caller's buffer must
    // stay unchanged until the lookup is over.
    lookup->name = (const char *)buffer;
    intUnlock(0);
    int priority = 100;
    if (ezvTaskPriorityGet(pthread_self(), &priority) != 0)
        priority = 100;
    if (ezvTaskSpawn("tFdNsLkup", priority, 0, 8192, lookupTask, (int)(intptr_t)lookup) == -1) {
        // No lookup runs: the descriptor takes the next write.
        intLock();
        lookup->busy = 0;
        intUnlock(0);
        return 0;
    }
    // Counts up to the terminator, whatever length was passed: writing the 4 bytes of "abc" with
    // its zero returns 3.
    return (int)strlen((const char *)buffer);
}

int FdNsLookup::read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length)
{
    FdNsLookupHandleInfo *lookup = static_cast<FdNsLookupHandleInfo *>(context);
    if (lookup == nullptr) {
        lmcLog(LM_LEVEL_FATAL, 0x19210078, __FILE__, 0x78, LM_MODULE_FD_DEVICES, 0, kCause,
               "read with pDevContext == NULL");
        return -1;
    }
    // Checked before the result is touched, so a read with a wrong length leaves it for the next
    // one.
    if (length != 4) {
        lmcLog(LM_LEVEL_ERROR, 0x1921007f, __FILE__, 0x7f, LM_MODULE_FD_DEVICES, 0, kCause,
               "read called with len=%d; should be %d", (int)length, 4);
        errnoSet(22);
        return -1;
    }
    intLock();
    if (!lookup->hasResult) {
        intUnlock(0);
        return 0;
    }
    // Copied out while locked, since clearing busy lets another write start and reset the field.
    uint32_t result = lookup->result;
    lookup->result = 0;
    lookup->hasResult = 0;
    lookup->busy = 0;
    intUnlock(0);
    if (buffer != nullptr)
        memcpy(buffer, &result, 4);
    return 4;
}

int FdNsLookup::ioctl(VxwDeviceContext *context, int code, int argument)
{
    FdNsLookupHandleInfo *lookup = static_cast<FdNsLookupHandleInfo *>(context);
    SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)(intptr_t)argument;
    switch (code) {
    case SEL_FIOSELECT: {
        intLock();
        int type = handleSelect(lookup, node);
        // Readiness is only tested here: the result stays until read takes it, so repeated read
        // selects each find it.
        if (type == SELREAD && lookup->hasResult)
            wakeupReader(lookup);
        else if (type == SELWRITE && !lookup->busy)
            wakeupWriter(lookup);
        intUnlock(0);
        return 0;
    }
    case SEL_FIOUNSELECT:
        intLock();
        handleUnselect(lookup, node);
        intUnlock(0);
        return 0;
    default: return -1;
    }
}

extern "C" {

int sendFdSignal(int fd)
{
    // Comparing the device keeps the cast below valid; a descriptor of another device, a timer
    // included, gets -1.
    VxwDeviceContext *context = VxwDriver::mapFd(fd);
    if (context == nullptr || context->device != gFdSignal)
        return -1;
    gFdSignal->send(static_cast<FdSignalHandleInfo *>(context));
    return 0;
}

int utilInit(void)
{
    // Existing devices are kept, so after a partial failure a further call makes just the missing
    // ones.
    if (gFdSignal == nullptr)
        gFdSignal = new (std::nothrow) FdSignal("/dev/fdsignal");
    if (gFdTimer == nullptr)
        gFdTimer = new (std::nothrow) FdTimer("/dev/fdtimer");
    if (gFdNsLookup == nullptr)
        gFdNsLookup = new (std::nothrow) FdNsLookup("/dev/fdnslookup");
    return gFdSignal != nullptr && gFdTimer != nullptr && gFdNsLookup != nullptr ? 0 : -1;
}

} // extern "C"
