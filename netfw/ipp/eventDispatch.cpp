// The IPP task's reactor: the dispatcher, the demultiplexer and the descriptor handlers.
#include "eventDispatch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include "iosLib.h"
#include "lmLib.h"
#include "sockLib.h"

namespace {

// Runs the IPP task's event loop: registrations of handler and event become a select call, and
// ready ones become handleEvent calls. Each cycle, InitiationDispatcher copies the interested
// registrations into a wait list, Demultiplexer cuts that list down to the ready ones, and the
// dispatcher walks what is left. FileDescriptor and AcceptHandler take part through small state
// machines: wait() asks for an event only in the waiting state, the event moves the state on, and
// read, write or accept sets it back to waiting. Handlers may deregister while the walk is
// running, so the dispatcher and removeHandler share the current position pos_. A handler is
// deleted by the dispatcher once its signature is eSigDelete.
constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};
const int cZbufRecv = 5377;
const int cErrWouldBlock = 70;
int g_waitQNotification = 0;

// A descriptor set of the dispatcher's width: descriptors 0 to 2047.
struct DispatchSet {
    // 2048 / 32 = 64 words. Descriptor 37 is bit 5 of word 1. add and has do not check the range,
    // so callers test inRange first.
    uint32_t bits[(cMaxDispatchFd + 1) / 32];
    void clear() { memset(bits, 0, sizeof bits); }
    void add(int fd) { bits[fd / 32] |= 1u << (fd % 32); }
    bool has(int fd) const { return (bits[fd / 32] >> (fd % 32)) & 1u; }
    fd_set *fds() { return (fd_set *)(void *)bits; }
};
// The words are handed to select as an fd_set, with a descriptor count of up to 2048, so the
// storage must cover that many bits whatever size the platform's own fd_set has.
static_assert(sizeof(DispatchSet) == 256, "a set covers 2048 descriptors");

bool inRange(int fd) { return fd >= 0 && fd <= cMaxDispatchFd; }

// Whether a zero-time-out select on the descriptor alone fails (it is not open).
bool descriptorStale(int fd, eEventType et)
{
    if (!inRange(fd))
        return true;
    DispatchSet set;
    set.clear();
    set.add(fd);
    struct timeval now = {0, 0};
    // An accept registration is probed as a read, the same way Demultiplexer::select waits for it.
    int r = et == eWrite ? select(fd + 1, nullptr, set.fds(), nullptr, &now)
                         : select(fd + 1, set.fds(), nullptr, nullptr, &now);
    return r < 0;
}

} // namespace

void *ipp::listAlloc(size_t count, size_t size) { return calloc(count, size); }

void ipp::listFree(void *storage) { free(storage); }

void ipp::ippLog(int level, int line, const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in it is not read as a format again.
    // Text over 255 characters is cut, and only the low 16 bits of the line number enter the
    // location.
    lmcLog(level, LM_LOCATION_IPP | (uint32_t)(line & 0xFFFF), "ipp", line, LM_MODULE_IPP, 0, 0, "%s", text);
}

extern "C" void setWaitQNotification(int on) { g_waitQNotification = on; }

int Application::validatePackageKeyValue(unsigned int, void const *value)
{
    if (value == nullptr)
        return -1;
    uint32_t v;
    // Copying the four bytes puts no alignment demand on the caller's pointer.
    memcpy(&v, value, sizeof v);
    return v == 1 || v == 2 ? 0 : -1;
}

// ---------------------------------------------------------------- Demultiplexer

int Demultiplexer::select(EventIdVector &list)
{
    stale_.clear();
    // Empties the caller's list into candidates_, so that list can be refilled with ready entries
    // only. After a failure it therefore stays empty.
    if (candidates_.takeFrom(list) != 0)
        return -1;
    DispatchSet readSet, writeSet;
    readSet.clear();
    writeSet.clear();
    int32_t timeout = cWaitForever;
    int highest = 0;
    for (EventId *e = candidates_.begin(); e < candidates_.end(); e++) {
        int fd = e->pEh->getHandle().fd();
        if (!inRange(fd)) {
            // Such a descriptor would index outside the set. It is reported as stale even when the
            // select below succeeds, and the dispatcher then drops the registration.
            stale_.append(*e);
            continue;
        }
        if (e->et == eRead || e->et == eAccept) {
            readSet.add(fd);
            int32_t t = e->pEh->wait(e->et);
            // The shortest wait wins: with read handlers asking for 30 and 5, select waits at most
            // 5 seconds. Write registrations do not shorten it.
            if (t < timeout)
                timeout = t;
        } else if (e->et == eWrite) {
            writeSet.add(fd);
        }
        if (fd > highest)
            highest = fd;
    }
    timeout_ = timeout;
    int r;
    if (timeout == cWaitForever) {
        r = ::select(highest + 1, readSet.fds(), writeSet.fds(), nullptr, nullptr);
    } else {
        // A wait() that is already negative becomes a plain poll, since select rejects a negative
        // time-out.
        struct timeval tv = {timeout < 0 ? 0 : timeout, 0};
        r = ::select(highest + 1, readSet.fds(), writeSet.fds(), nullptr, &tv);
    }
    // A failed select does not tell which descriptor caused it, so each one is probed alone. Those
    // out of range are skipped here because they are in stale_ already.
    if (r == -1) {
        // Find the registrations whose descriptor is no longer open; the caller drops them.
        for (EventId *e = candidates_.begin(); e < candidates_.end(); e++)
            if (inRange(e->pEh->getHandle().fd()) && descriptorStale(e->pEh->getHandle().fd(), e->et))
                stale_.append(*e);
        return -1;
    }
    for (EventId *e = candidates_.begin(); e < candidates_.end(); e++) {
        int fd = e->pEh->getHandle().fd();
        if (!inRange(fd))
            continue;
        bool ready = false;
        if (e->et == eRead || e->et == eAccept)
            ready = readSet.has(fd);
        else if (e->et == eWrite)
            ready = writeSet.has(fd);
        else
            continue;
        // wait() is asked again after the select, so a handler whose time has run out gets its
        // event without any data. The list can thus hold entries although select returned 0.
        if (!ready && e->pEh->wait(e->et) == 0)
            ready = true;
        if (ready)
            list.append(*e);
    }
    return r;
}

// ---------------------------------------------------------------- InitiationDispatcher

InitiationDispatcher::InitiationDispatcher() : InitiationDispatcher(nullptr) {}

InitiationDispatcher::InitiationDispatcher(Application *app)
    : app_(app), demux_(new Demultiplexer()), registered_(new EventIdVector()), waiting_(new EventIdVector())
{}

InitiationDispatcher::~InitiationDispatcher()
{
    delete registered_;
    delete waiting_;
    delete demux_;
}

// Duplicates are not looked for: registering the same handler and event twice gives two entries,
// and removeHandler takes out one per call.
int InitiationDispatcher::registerHandler(EventHandler &eh, eEventType et)
{
    int fd = eh.getHandle().fd();
    if (!inRange(fd)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "registerHandler: descriptor %d is outside 0 to %d, refused", fd,
                  cMaxDispatchFd);
        return -1;
    }
    return registered_->append(EventId{&eh, et});
}

void InitiationDispatcher::removeHandler(EventHandler &eh, eEventType et)
{
    EventId key{&eh, et};
    EventId *e = registered_->begin();
    for (; e < registered_->end() && !(*e == key); e++)
        ;
    if (e == registered_->end())
        return;
    registered_->erase(e);
    // Only entries behind the one being dispatched are searched, so the current slot stays put.
    // With A, B, C waiting and A running, removing B moves C into B's slot, where the loop's next
    // step finds it. Outside the dispatch loop pos_ is null and the search is empty.
    EventId *from = pos_.p_ == nullptr ? waiting_->end() : pos_.p_ + 1;
    for (EventId *w = from; w < waiting_->end(); w++)
        if (*w == key) {
            waiting_->erase(w);
            return;
        }
}

void InitiationDispatcher::sweep()
{
    bool again = true;
    while (again) {
        again = false;
        for (EventId *e = registered_->begin(); e < registered_->end(); e++)
            if (e->pEh->getSignature() == eSigDelete) {
                // The pointer is kept because the destructor may deregister the handler, which
                // shifts the entries under e.
                EventHandler *gone = e->pEh;
                delete gone;
                // A handler whose destructor left registrations behind must not be met again.
                for (EventId *r = registered_->begin(); r < registered_->end();)
                    if (r->pEh == gone)
                        registered_->erase(r);
                    else
                        r++;
                // The deletion may have moved or removed entries anywhere in the list, so the scan
                // starts over. The sweep ends after one full pass that finds nothing to delete.
                again = true;
                break;
            }
    }
}

int InitiationDispatcher::handleEvents()
{
    // Runs before the wait list is built, so handlers marked for deletion are not asked for their
    // wait().
    sweep();
    waiting_->clear();
    for (EventId *e = registered_->begin(); e < registered_->end(); e++)
        if (e->pEh->wait(e->et) != cWaitNotInterested && e->pEh->getSignature() == eSigAlive)
            waiting_->append(*e);
    int r = demux_->select(*waiting_);
    EventIdVector &stale = demux_->stale();
    // removeHandler changes the registered and waiting lists, not the demultiplexer's stale list,
    // so this walk is undisturbed by the erasing.
    for (EventId *s = stale.begin(); s < stale.end(); s++) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "handleEvents: descriptor %d of handler 0x%x (event %d) is not open, registration dropped",
                  s->pEh->getHandle().fd(), (unsigned)(uintptr_t)s->pEh, (int)s->et);
        removeHandler(*s->pEh, s->et);
    }
    stale.clear();
    if (r == -1) {
        // Nothing is dispatched in a cycle whose select failed. The remaining registrations are
        // tried again on the next call.
        waiting_->clear();
        return -1;
    }
    for (pos_.p_ = waiting_->begin(); pos_.p_ < waiting_->end(); pos_.p_++) {
        EventHandler *eh = pos_.p_->pEh;
        eSig sig = eh->getSignature();
        if (sig == eSigDelete || sig == eSigDestroyed) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "handleEvent() with a bad state=%d", (int)sig);
            continue;
        }
        // The event is copied before the call because the handler may change the lists meanwhile.
        eEventType et = pos_.p_->et;
        eh->handleEvent(et);
        // The signature is read after the handler returns, so a handler must not delete itself
        // inside handleEvent. It sets eSigDelete instead and is deleted here. A FileDescriptor's
        // destructor then also removes its entries still waiting in this cycle, such as a write
        // event behind the read just handled.
        sig = eh->getSignature();
        if (sig == eSigDelete) {
            delete eh;
        } else if (sig != eSigAlive && g_waitQNotification) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                      "deleted event has not been deregistered may be improperly used size=%d, iBegin=0x%x, "
                      "currEventIt=0x%x, iEnd=0x%x, currEventIt->pEh=0x%x, currEventIt->et=%d\r\n",
                      waiting_->size(), (unsigned)(uintptr_t)waiting_->begin(), (unsigned)(uintptr_t)pos_.p_,
                      (unsigned)(uintptr_t)waiting_->end(), (unsigned)(uintptr_t)eh, (int)et);
        }
    }
    // Tells removeHandler that no walk is running.
    pos_.p_ = nullptr;
    waiting_->clear();
    return r;
}

// ---------------------------------------------------------------- FileDescriptor

FileDescriptor::FileDescriptor(InitiationDispatcher &d, CallBack *cb) : FileDescriptor(nullptr, d, cb) {}

FileDescriptor::FileDescriptor(Application *app, InitiationDispatcher &d, CallBack *cb)
    : EventHandler(app),
      handle_(-1),
      cb_(cb),
      disp_(d),
      fdState_(eFdClosed),
      readState_(eReadIdle),
      writeState_(eWriteIdle),
      mode_(0)
{}

// The qualified name fixes the call to this class's close, as overrides of derived classes are
// already gone during destruction.
FileDescriptor::~FileDescriptor() { FileDescriptor::close(); }

int FileDescriptor::open(char const *path, int mode)
{
    int fd = ::open(path, mode, 0);
    if (fd < 0)
        return -1;
    // handle_ does not hold this descriptor yet, so close() could not release it later; it has to
    // be closed here.
    if (!inRange(fd)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "open: descriptor %d of %s is outside 0 to %d, closed", fd, path,
                  cMaxDispatchFd);
        ::close(fd);
        return -1;
    }
    handle_.set(fd);
    return open(handle_, mode);
}

int FileDescriptor::openbp(char const *pattern, int number, int mode)
{
    // The pattern is a printf format taking one int: "/x/%d" with 3 opens "/x/3". Names are cut at
    // 99 characters.
    char name[100];
    snprintf(name, sizeof name, pattern, number);
    return open(name, mode);
}

int FileDescriptor::open(Handle &h, int mode)
{
    if (!inRange(h.fd())) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "open: descriptor %d is outside 0 to %d, refused", h.fd(),
                  cMaxDispatchFd);
        return -1;
    }
    handle_.set(h.fd());
    mode_ = mode;
    // Bit 2 means read and write, bit 1 write only, neither read only. Directions not opened stay
    // idle, which is how close() knows that they have no registration.
    if (mode & 2) {
        readState_ = eReadWaiting;
        writeState_ = eWriteWaiting;
        disp_.registerHandler(*this, eRead);
        disp_.registerHandler(*this, eWrite);
    } else if (mode & 1) {
        writeState_ = eWriteWaiting;
        disp_.registerHandler(*this, eWrite);
    } else {
        readState_ = eReadWaiting;
        disp_.registerHandler(*this, eRead);
    }
    fdState_ = eFdOpen;
    return handle_.fd();
}

int FileDescriptor::read(char *buffer, int length)
{
    if (readState_ != eReadReady) {
        errnoSet(cErrWouldBlock);
        return -1;
    }
    // One ready event allows one read. Going back to waiting makes wait() ask for the next event;
    // data left over makes the descriptor ready again in the next cycle.
    readState_ = eReadWaiting;
    return (int)::read(handle_.fd(), buffer, (size_t)length);
}

int FileDescriptor::read(void *&bufferId)
{
    if (readState_ != eReadReady) {
        errnoSet(cErrWouldBlock);
        return -1;
    }
    readState_ = eReadWaiting;
    // Starts at -1, so a request that fills in no length is returned as a failure.
    int length = -1;
    bufferId = (void *)(intptr_t)::ioctl(handle_.fd(), cZbufRecv, &length);
    return length;
}

int FileDescriptor::write(char *buffer, int length)
{
    if (writeState_ != eWriteReady) {
        errnoSet(cErrWouldBlock);
        return -1;
    }
    // Re-arms the write event before writing. The result may be less than length, and the caller
    // has to keep the rest for the next ready event.
    writeState_ = eWriteWaiting;
    return (int)::write(handle_.fd(), buffer, (size_t)length);
}

int FileDescriptor::ioctl_(int request, int argument) { return ::ioctl(handle_.fd(), request, argument); }

int FileDescriptor::close()
{
    // Deregistering comes before closing, so the dispatcher does not select on a closed
    // descriptor. A second close() finds both states idle and the handle 0, and does nothing.
    if (readState_ != eReadIdle)
        disp_.removeHandler(*this, eRead);
    if (writeState_ != eWriteIdle)
        disp_.removeHandler(*this, eWrite);
    if (handle_.fd() > 0)
        ::close(handle_.fd());
    fdState_ = eFdClosed;
    readState_ = eReadIdle;
    writeState_ = eWriteIdle;
    handle_.set(0);
    return 0;
}

int FileDescriptor::handleEvent(eEventType et)
{
    // The state changes before the callback, so fd_ready can read or write at once. If it does
    // not, the state stays ready, wait() reports no interest, and the event is not repeated.
    if (et == eRead)
        readState_ = eReadReady;
    else if (et == eWrite)
        writeState_ = eWriteReady;
    if (cb_ != nullptr)
        cb_->fd_ready(this);
    return 0;
}

int32_t FileDescriptor::wait(eEventType et)
{
    if (et == eRead)
        return readState_ == eReadWaiting ? cWaitForever : cWaitNotInterested;
    if (et == eWrite)
        return writeState_ == eWriteWaiting ? cWaitForever : cWaitNotInterested;
    return 0;
}

// Polls outside the dispatcher's cycle and updates the states without calling the callback. The
// result is the descriptor, not the readiness, which callers see in the states. A direction
// already ready is not polled and stays ready.
int FileDescriptor::checkReady()
{
    int fd = handle_.fd();
    if (!inRange(fd))
        return -1;
    DispatchSet readSet, writeSet;
    readSet.clear();
    writeSet.clear();
    bool wantRead = wait(eRead) != cWaitNotInterested;
    bool wantWrite = wait(eWrite) != cWaitNotInterested;
    if (wantRead)
        readSet.add(fd);
    if (wantWrite)
        writeSet.add(fd);
    struct timeval now = {0, 0};
    if (::select(fd + 1, readSet.fds(), writeSet.fds(), nullptr, &now) < 0)
        return -1;
    if (wantRead && readSet.has(fd))
        readState_ = eReadReady;
    if (wantWrite && writeSet.has(fd))
        writeState_ = eWriteReady;
    return fd;
}

void FileDescriptor::operator<=(FileDescriptor &other)
{
    handle_.set(other.handle_.fd());
    mode_ = other.mode_;
    fdState_ = other.fdState_;
    readState_ = other.readState_;
    writeState_ = other.writeState_;
    // Ownership of the descriptor moves here. The other object's later close() still drops its own
    // registrations, but with handle 0 it leaves the descriptor open.
    other.handle_.set(0);
    if (mode_ & 2) {
        disp_.registerHandler(*this, eRead);
        disp_.registerHandler(*this, eWrite);
    } else {
        disp_.registerHandler(*this, (mode_ & 1) ? eWrite : eRead);
    }
}

// ---------------------------------------------------------------- AcceptHandler

AcceptHandler::AcceptHandler(InitiationDispatcher &d, AcceptHandlerCallBack *cb, int bpPort)
    : disp_(d), cb_(cb), handle_(0), fdState_(eFdClosed), acceptState_(eAcceptIdle), bpPort_(bpPort)
{}

AcceptHandler::~AcceptHandler() { AcceptHandler::close(); }

int32_t AcceptHandler::wait(eEventType et)
{
    if (fdState_ != eFdOpen)
        lmcLog(LM_LEVEL_FATAL, LM_LOCATION_IPP | 69u, "ipp", 69, LM_MODULE_IPP, 0, 0, "%s", "");
    if (et != eAccept)
        return cWaitNotInterested;
    // While a connection waits to be taken, the listener stays readable; without this the same
    // event would come again in every cycle until accept() is called.
    return acceptState_ == eAcceptPending ? cWaitNotInterested : cWaitForever;
}

int AcceptHandler::handleEvent(eEventType et)
{
    if (et != eAccept)
        lmcLog(LM_LEVEL_FATAL, LM_LOCATION_IPP | 57u, "ipp", 57, LM_MODULE_IPP, 0, 0, "%s", "");
    acceptState_ = eAcceptPending;
    if (cb_ != nullptr)
        cb_->accepted(*this);
    return 0;
}

Handle AcceptHandler::accept()
{
    if (fdState_ != eFdOpen || acceptState_ != eAcceptPending)
        lmcLog(LM_LEVEL_FATAL, LM_LOCATION_IPP | 86u, "ipp", 86, LM_MODULE_IPP, 0, 0, "%s", "");
    // Set before the call, so the listener is armed again even when accepting fails. The caller
    // gets the new descriptor, or the failure value, in the Handle.
    acceptState_ = eAcceptWaiting;
    return Handle(rtosAccept(handle_.fd(), nullptr, nullptr));
}

int AcceptHandler::close()
{
    // A handle of 0 marks the listener as closed, so a repeated close() does nothing.
    if (handle_.fd() > 0) {
        disp_.removeHandler(*this, eAccept);
        ::close(handle_.fd());
        handle_.set(0);
        fdState_ = eFdClosed;
        acceptState_ = eAcceptIdle;
    }
    return 0;
}

int AcceptHandler::getsockname(sockaddr *address, int *length)
{
    rtos_socklen_t n = length == nullptr ? 0 : (rtos_socklen_t)*length;
    int r = rtosGetsockname(handle_.fd(), (struct rtos_sockaddr *)address, &n);
    if (length != nullptr)
        *length = (int)n;
    unsigned char *bytes = (unsigned char *)address;
    // Puts the family in byte 1, where a layout that starts with a length byte has it. A 16-bit
    // family stored low byte first, such as 2 as 02 00, becomes 02 02; an address with byte 1
    // already set is left alone.
    if (r == 0 && bytes != nullptr && bytes[1] == 0)
        bytes[1] = bytes[0];
    return r;
}

int AcceptHandler::get_address_family()
{
    unsigned char address[16] = {0};
    int length = sizeof address;
    if (getsockname((sockaddr *)address, &length) != 0)
        return 0;
    // Relies on getsockname having put the family in byte 1. The result 0 means that the address
    // could not be had.
    return address[1];
}
