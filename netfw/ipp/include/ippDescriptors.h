/*
 * Descriptors that carry print data as zero-copy buffer chains: VudeFileDescriptor over a
 * backplane channel ("/dev/vude/..."), TCPFileDescriptor over a TCP socket with an idle
 * time-out and a receive window. A ZBuffer describes one chain and the control call to apply
 * after it.
 *
 * Chain ownership: the holder of the ZBuffer owns the chain until a send succeeds (then the
 * channel or the stack does; the holder clears the record). A failed backplane send frees the
 * chain; a receive that yields no data frees it.
 *
 * Only the IPP task uses these descriptors.
 */
#ifndef IPP_DESCRIPTORS_H
#define IPP_DESCRIPTORS_H

#include <stdint.h>

#include "eventDispatch.h"
#include "zbufLib.h"

// Control codes applied to a backplane channel after the data.
const uint32_t cZBufEndOfJob = 163;
const uint32_t cZBufReset = 164;

#define cVUDE_APP_FD_NAME "/dev/vude/tcpip.%d"

class ZBuffer {
public:
    ZBuffer() : id_(nullptr), size_(0), iocReq_(0), iocArg_(0) {}
    // A chain holding a copy of the data (id 0 when it cannot be made); the size stays 0.
    ZBuffer(char const *data, int length);
    virtual ~ZBuffer() {}
    ZBuffer(const ZBuffer &o) = default;
    virtual ZBuffer &operator=(const ZBuffer &o);
    void clear();
    bool empty() const { return size_ == 0 && iocReq_ == 0; }
    bool endOfJob() const { return iocReq_ == cZBufEndOfJob; }
    ZBUF_ID getId() const { return id_; }
    void setId(ZBUF_ID id) { id_ = id; }
    int32_t getSize() const { return size_; }
    int32_t *sizeWord() { return &size_; }
    void setSize(int32_t s) { size_ = s; }
    uint32_t getIocReq() const { return iocReq_; }
    void setIocReq(uint32_t r) { iocReq_ = r; }
    uint32_t getIocArg() const { return iocArg_; }
    void setIocArg(uint32_t a) { iocArg_ = a; }

private:
    ZBUF_ID id_;
    int32_t size_;
    uint32_t iocReq_;
    uint32_t iocArg_;
};

class TCPFileDescriptor;

class VudeFileDescriptor : public FileDescriptor {
public:
    VudeFileDescriptor(Application *app, InitiationDispatcher &d, CallBack *cb = nullptr) : FileDescriptor(app, d, cb)
    {}
    ~VudeFileDescriptor() override;

    int handleEvent(eEventType et) override;
    void dump(int) override {}

    // Size received (0 when not read-ready); the chain goes into the record.
    virtual int zBufRecv(ZBuffer &z);
    virtual int zBufRecvTCPTimerReset(ZBuffer &z, TCPFileDescriptor &tcp);
    // A plain write without the readiness check; length 0 makes no call.
    virtual int VudeBufSend(char *data, int length);
    // Sends the record's chain, then its end-of-job or reset control call.
    virtual int zBufSend(ZBuffer &z);
    virtual int zBufSend(void *chain, int length);
    // Opens the channel when closed; the stored descriptor number (-1 after a failed open).
    virtual int openVude(char const *path, int mode);
    virtual int openVude(unsigned int channel, int mode);

    // End the channel (control 163 / 164) and close it; nothing when no descriptor is held.
    // The end-of-job control goes out once per open, whether by endOfJob or sendEndOfJob.
    void endOfJob();
    void reset();
    // Only the end-of-job control: the channel stays open, so the printer's replies to the job
    // can still be read until endOfJob or reset closes it.
    void sendEndOfJob();
    // Whether the channel holds data to read: the reactor saw it ready, or the driver holds
    // bytes the reactor has not reported yet (the descriptor is then marked ready to read).
    bool takeReadable();

private:
    bool eojSent_ = false;
};

// Statistics of the TCP receive (never reset).
extern uint32_t g_zbufrecv_entries;
extern uint32_t g_zbufrecv_readies;
extern uint32_t g_zbufrecv_perfloops;
extern uint32_t g_zbufrecv_perf_totalbytes;
extern uint32_t g_lastwindowsize;
extern uint32_t g_windowsizesets;

class TCPFileDescriptor : public FileDescriptor {
public:
    TCPFileDescriptor(Application *app, InitiationDispatcher &d, CallBack *cb = nullptr);
    ~TCPFileDescriptor() override;

    int handleEvent(eEventType et) override;
    int32_t wait(eEventType et) override;
    void dump(int) override {}
    void setCallBack(CallBack *cb) override { FileDescriptor::setCallBack(cb); }

    virtual int sockSend(char *data, int length);
    // At most one window gathered from at most 10 receives; size, -1 on failure or idle expiry.
    virtual int zBufRecv(ZBuffer &z);
    virtual int zBufSend(ZBuffer &z);
    virtual int openTcp(Handle &h, int mode);

    void setIdleTimeout(unsigned int seconds);
    void updatelastRead();
    int32_t timeUntilTimeOut();
    int availBytesOnDescriptor();
    int setSockOption(int level, int option, char *value, int length);
    void reset();
    int setWindowSize(int bytes);
    void operator<=(TCPFileDescriptor &other);

    int32_t idleTimeout() const { return idleTimeout_; }
    int32_t window() const { return window_; }

private:
    uint32_t lastRead_;
    int32_t idleTimeout_;
    int32_t window_;
};

#endif
