/*
 * The IPP task's reactor: handlers register for descriptor events with an InitiationDispatcher,
 * and the task calls handleEvents, one cycle after the other. Everything runs on one task;
 * handlers must not block. Nothing here takes a lock.
 *
 * One cycle: handlers whose signature is 1 are deleted; every registration whose handler wants
 * to wait (wait() not 0x80000000) goes into the wait list; one select over the wait list's
 * descriptors (0 to 2047), with the smallest read/accept wait() as the time-out; every ready
 * registration, and every one whose wait() has dropped to 0, gets handleEvent.
 *
 * Host rules kept here: a registration whose descriptor is outside 0 to 2047 is refused with an
 * error entry; when select fails because a registered descriptor was closed behind its
 * handler's back, that registration is logged once and dropped, so the others are served.
 */
#ifndef EVENT_DISPATCH_H
#define EVENT_DISPATCH_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct sockaddr;

namespace ipp {

// The reports of the request parser's core and of the list templates below, under the IPP
// server's module id (0x40000020), location module 0x4D, file "ipp". They are also built as
// host code without the runtime (its fuzz target stubs this); the other files of the server
// report through lmcReport.
void ippLog(int level, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The firmware heap for list storage. Out of line, so that every copy of a list's inline code,
// wherever it was compiled, takes and gives back storage on the same heap.
void *listAlloc(size_t count, size_t size);
void listFree(void *storage);

} // namespace ipp

enum eEventType : int32_t { eRead = 0, eWrite = 1, eAccept = 2 };
enum eSig : int32_t { eSigDestroyed = 0, eSigDelete = 1, eSigAlive = 2 };

// wait() results.
const int32_t cWaitForever = 0x7FFFFFFF;
const int32_t cWaitNotInterested = (int32_t)0x80000000u;
// Descriptors the dispatcher's sets cover.
const int cMaxDispatchFd = 2047;

class Application;
class EventHandler;
class InitiationDispatcher;

class Handle {
public:
    Handle(int32_t fd = -1) : fd_(fd) {}
    virtual ~Handle() {}
    int32_t fd() const { return fd_; }
    void set(int32_t fd) { fd_ = fd; }
    operator int32_t() const { return fd_; }

private:
    int32_t fd_;
};

struct EventId {
    EventHandler *pEh;
    eEventType et;
    bool operator==(const EventId &o) const { return pEh == o.pEh && et == o.et; }
};

// A growable array of plain entries: capacity 20, at most 500, grows by 5, never shrinks.
template <class T> class Vector {
public:
    class Iterator {
    public:
        Iterator(T *p = nullptr) : p_(p) {}
        T *p_;
    };
    explicit Vector(int capacity = 20) : capacity_(capacity), maximum_(500), step_(5)
    {
        begin_ = (T *)ipp::listAlloc((size_t)capacity_, sizeof(T));
        end_ = begin_;
        if (begin_ == nullptr)
            capacity_ = 0;
    }
    virtual ~Vector() { ipp::listFree(begin_); }
    int size() const { return (int)(end_ - begin_); }
    int capacity() const { return capacity_; }
    int step() const { return step_; }
    T *begin() const { return begin_; }
    T *end() const { return end_; }
    T &operator[](int k) const { return begin_[k]; }
    // 0, or -1 when the entry is dropped (the list is full, or no room can be had).
    int append(const T &entry)
    {
        int n = size();
        if (n >= maximum_) {
            ipp::ippLog(8, __LINE__, "Reached max vector limit size = %d", n);
            return -1;
        }
        if (n >= capacity_ && grow(capacity_ + step_) != 0)
            return -1;
        begin_[n] = entry;
        end_ = begin_ + n + 1;
        return 0;
    }
    // Erases the entry at p; later entries move down in order.
    void erase(T *p)
    {
        if (p < begin_ || p >= end_)
            return;
        memmove(p, p + 1, (size_t)(end_ - p - 1) * sizeof(T));
        end_--;
    }
    void clear() { end_ = begin_; }
    // Takes over the other list's entries and step; the other is left empty. 0, or -1 when no
    // room could be had (this list is then empty).
    int takeFrom(Vector &other)
    {
        clear();
        if (capacity_ != other.capacity_) {
            ipp::listFree(begin_);
            begin_ = (T *)ipp::listAlloc((size_t)other.capacity_, sizeof(T));
            capacity_ = begin_ == nullptr ? 0 : other.capacity_;
            end_ = begin_;
            if (begin_ == nullptr) {
                other.clear();
                return -1;
            }
        }
        memcpy(begin_, other.begin_, (size_t)other.size() * sizeof(T));
        end_ = begin_ + other.size();
        step_ = other.step_;
        other.clear();
        return 0;
    }

private:
    int grow(int capacity)
    {
        T *storage = (T *)ipp::listAlloc((size_t)capacity, sizeof(T));
        if (storage == nullptr) {
            ipp::ippLog(8, __LINE__, "Vector grow to %d failed", capacity);
            return -1;
        }
        int n = size();
        if (n > 0)
            memcpy(storage, begin_, (size_t)n * sizeof(T));
        ipp::listFree(begin_);
        begin_ = storage;
        end_ = begin_ + n;
        capacity_ = capacity;
        return 0;
    }
    Vector(const Vector &) = delete;
    Vector &operator=(const Vector &) = delete;

    int capacity_;
    int maximum_;
    int step_;
    T *end_;
    T *begin_;
};

class EventIdVector : public Vector<EventId> {
public:
    EventIdVector() : Vector<EventId>(20) {}
};

class Application {
public:
    virtual ~Application() {}
    virtual int run() = 0;
    virtual uint32_t getModuleId() { return 0x40000020u; }
    virtual void dump(int) {}
    // Data-manager validator of an application's package key: 0 for 1 or 2, else -1.
    static int validatePackageKeyValue(unsigned int key, void const *value);
};

class EventHandler {
public:
    EventHandler() : app_(nullptr), sig_(eSigAlive) {}
    explicit EventHandler(Application *app) : app_(app), sig_(eSigAlive) {}
    virtual int handleEvent(eEventType) = 0;
    virtual Handle &getHandle() = 0;
    virtual int32_t wait(eEventType) { return cWaitForever; }
    virtual void dump(int) {}
    virtual eSig getSignature() { return sig_; }
    virtual void setSignature(eSig s) { sig_ = s; }
    virtual int close() = 0;
    virtual ~EventHandler() { sig_ = eSigDestroyed; }

protected:
    Application *app_;
    eSig sig_;
};

class CallBack {
public:
    virtual ~CallBack() {}
    virtual void call() {}
    virtual void callback(EventHandler *) { call(); }
    virtual void fd_ready(class FileDescriptor *) {}
};

class Demultiplexer {
public:
    explicit Demultiplexer(Application *app = nullptr) : app_(app), timeout_(0) {}
    virtual ~Demultiplexer() {}
    virtual void dump(int) {}
    // Waits on the list's registrations and leaves the ready ones in it: the platform
    // select's result (-1, 0 on time-out, else the number of ready descriptors).
    int select(EventIdVector &list);
    int32_t lastTimeout() const { return timeout_; }
    // Registrations found stale by the last failed select (their descriptor is not open).
    EventIdVector &stale() { return stale_; }

private:
    Application *app_;
    EventIdVector candidates_;
    int32_t timeout_;
    EventIdVector stale_;
};

class InitiationDispatcher {
public:
    InitiationDispatcher();
    explicit InitiationDispatcher(Application *app);
    virtual ~InitiationDispatcher();
    virtual void dump(int) {}
    // 0, or -1 when refused (descriptor outside 0 to 2047, or the list is full).
    int registerHandler(EventHandler &eh, eEventType et);
    void removeHandler(EventHandler &eh, eEventType et);
    // One cycle; the select result (-1 when it failed).
    int handleEvents();
    const EventIdVector &registered() const { return *registered_; }
    Demultiplexer &demultiplexer() { return *demux_; }

private:
    void sweep();
    InitiationDispatcher(const InitiationDispatcher &) = delete;
    InitiationDispatcher &operator=(const InitiationDispatcher &) = delete;

    Application *app_;
    Demultiplexer *demux_;
    EventIdVector *registered_;
    EventIdVector *waiting_;
    Vector<EventId>::Iterator pos_;
};

class FileDescriptor : public EventHandler {
public:
    enum eFdState : int32_t { eFdClosed = 1, eFdOpen = 2 };
    enum eReadState : int32_t { eReadIdle = 1, eReadWaiting = 2, eReadReady = 3 };
    enum eWriteState : int32_t { eWriteIdle = 1, eWriteWaiting = 2, eWriteReady = 3 };

    FileDescriptor(InitiationDispatcher &d, CallBack *cb = nullptr);
    FileDescriptor(Application *app, InitiationDispatcher &d, CallBack *cb = nullptr);
    ~FileDescriptor() override;

    int handleEvent(eEventType et) override;
    Handle &getHandle() override { return handle_; }
    int32_t wait(eEventType et) override;
    int close() override;

    virtual int open(char const *path, int mode);
    virtual int openbp(char const *pattern, int number, int mode);
    virtual int open(Handle &h, int mode);
    virtual int read(char *buffer, int length);
    virtual int read(void *&bufferId);
    virtual int write(char *buffer, int length);
    virtual int ioctl_(int request, int argument);
    virtual bool operator==(eFdState s) { return fdState_ == s; }
    virtual bool operator==(eWriteState s) { return writeState_ == s; }
    virtual bool operator==(eReadState s) { return readState_ == s; }
    virtual bool operator!=(eFdState s) { return fdState_ != s; }
    virtual bool operator!=(eWriteState s) { return writeState_ != s; }
    virtual bool operator!=(eReadState s) { return readState_ != s; }
    virtual void setCallBack(CallBack *cb) { cb_ = cb; }
    virtual int checkReady();
    virtual void changeState(eWriteState s) { writeState_ = s; }
    virtual void changeState(eReadState s) { readState_ = s; }
    // Takes over the other's descriptor, mode and states and registers itself.
    void operator<=(FileDescriptor &other);

    eReadState readState() const { return readState_; }
    eWriteState writeState() const { return writeState_; }
    int openMode() const { return mode_; }
    InitiationDispatcher &dispatcher() { return disp_; }
    CallBack *callBack() const { return cb_; }

protected:
    Handle handle_;
    CallBack *cb_;
    InitiationDispatcher &disp_;
    eFdState fdState_;
    eReadState readState_;
    eWriteState writeState_;
    int mode_;
};

class AcceptHandler;
class AcceptHandlerCallBack {
public:
    virtual ~AcceptHandlerCallBack() {}
    virtual void accepted(AcceptHandler &) = 0;
};

// For a server that accepts TCP connections itself; the opening operation is a subclass's.
class AcceptHandler : public EventHandler {
public:
    enum eFdState : int32_t { eFdClosed = 1, eFdOpen = 2 };
    enum eAcceptState : int32_t { eAcceptIdle = 1, eAcceptWaiting = 2, eAcceptPending = 3 };

    AcceptHandler(InitiationDispatcher &d, AcceptHandlerCallBack *cb, int bpPort);
    ~AcceptHandler() override;
    int handleEvent(eEventType et) override;
    Handle &getHandle() override { return handle_; }
    int32_t wait(eEventType et) override;
    int close() override;

    virtual int openListener() = 0;
    virtual bool operator==(eFdState s) { return fdState_ == s; }
    virtual bool operator!=(eFdState s) { return fdState_ != s; }
    virtual bool operator==(eAcceptState s) { return acceptState_ == s; }
    virtual bool operator!=(eAcceptState s) { return acceptState_ != s; }
    virtual Handle accept();
    virtual int getsockname(sockaddr *address, int *length);
    virtual int get_address_family();
    virtual int get_bp_port() { return bpPort_; }

protected:
    InitiationDispatcher &disp_;
    AcceptHandlerCallBack *cb_;
    Handle handle_;
    eFdState fdState_;
    eAcceptState acceptState_;
    int bpPort_;
};

// Debug switch: logs dispatches of handlers deleted without deregistering. Off at start.
extern "C" void setWaitQNotification(int on);

#endif
