/*
 * The relay descriptors on the card's backplane side: an endpoint's data channel to the
 * printer. Xip2BpDgramFd opens the datagram channel "/dev/vude/xipdg" plus the printer's
 * channel id and the port ("xipdg20.0"); Xip2BpStreamFd the stream channel "/dev/vude/xipst"
 * the same way. A constructor that fails leaves the descriptor number 0 and the error set to
 * errno; the endpoint checks Error().
 *
 * The channel opens when it is first selected; IsConnected answers 1 once it is usable.
 */
#ifndef XIP2_BP_FD_H
#define XIP2_BP_FD_H

#include <stddef.h>
#include <stdint.h>

#include "xip2FpFd.h"

class Xip2BpFd : public Xip2Fd {
public:
    Xip2BpFd(Xip2FdOwner *owner, const char *prefix, const uint8_t *id, int idLength, unsigned suffix, int flags);
    ~Xip2BpFd() override;
    const char *Name() const { return name_; }
    // 1 when the channel is open and usable, else 0 (the error kept).
    int IsConnected();
    int GetMaxDGReadSize();
    int GetMaxDGWriteSize();
    int GetJobId();
    // The job id of the printer's data read last.
    int GetPeripheralJobId();
    // The credits offered to the printer: n segments of 1460 bytes.
    int SetReadBufSize(int segments) override;

protected:
    char name_[48] = {};
};

class Xip2BpDgramFd : public Xip2BpFd {
public:
    // flags: the open flags beyond read-write (the zero-copy reads of the buffer factory).
    Xip2BpDgramFd(Xip2FdOwner *owner, const uint8_t *id, int idLength, unsigned suffix, int flags = 0);
};

/*
 * A stream channel. The printer ends its data of a job with an empty piece that carries its
 * job id: that read answers 0 and sets the end of data (Eof), and GetPeripheralJobId then
 * answers the printer's job id. A read that fails with 0x031FAAA1 (or 0x031FAAA5) is the
 * printer's acknowledgement of the card's end of data (or a reset of the channel).
 */
class Xip2BpStreamFd : public Xip2BpFd {
public:
    Xip2BpStreamFd(Xip2FdOwner *owner, const uint8_t *id, int idLength, unsigned suffix, int flags = 0);
    int Read(XBuffer *buffer) override;
    // Entered only at the end of data or while the endpoint has its outbound buffers.
    void XSetReadMask() override;
};

#endif
