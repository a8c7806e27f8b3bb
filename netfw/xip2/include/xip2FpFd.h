/*
 * The relay descriptors on the card's network side: one network socket of an offloaded
 * endpoint (stream or datagram), with the socket operations the endpoints need (creation with
 * the remembered options, bind, connect, listen and accept, orderly release, disconnect,
 * abort, socket options) and its part in the priority select.
 *
 * A descriptor reaches its endpoint through Xip2FdOwner: the endpoint's buffer checks, its
 * receive-buffer request, whether it keeps a listen queue, and the manager's read and write
 * lists with the priority select. One task (the manager's) uses a descriptor; nothing is
 * locked.
 *
 * Results: Bind, Connect, Listen, Ordrel answer 0 or the stack's errno; Socket 0 or -1; Accept
 * the new descriptor or -1; the option calls the kXip2Opt* statuses. The error of the last
 * call is kept (Error(): the stack's errno, or 0). Addresses handed to Bind are in the socket
 * form and come back in it; Connect takes the relay form, Accept and SockFuncCall give it.
 */
#ifndef XIP2_FP_FD_H
#define XIP2_FP_FD_H

#include <stddef.h>
#include <stdint.h>

#include "prioritySelect.h"
#include "sockLib.h"
#include "vslMap.h"

class Xip2Fd;
class XBuffer;

// What a descriptor needs of its endpoint and, through it, of the manager.
class Xip2FdOwner {
public:
    virtual ~Xip2FdOwner() = default;
    virtual PrioritySelect &Select() = 0;
    // Enters the descriptor in the manager's next read (write) list: it takes part in the
    // next cycle's select.
    virtual void NextRead(Xip2Fd *fd) = 0;
    virtual void NextWrite(Xip2Fd *fd) = 0;
    // Takes the descriptor off the current list of a direction (PrioritySelect::kRead or
    // kWrite), or off both the current and the next list.
    virtual void OffCurrent(Xip2Fd *fd, int direction) = 0;
    virtual void OffLists(Xip2Fd *fd, int direction) = 0;
    virtual bool HasEnoughInboundBuffers() = 0;
    virtual bool HasEnoughOutboundBuffers() = 0;
    // Whether the endpoint listened (it keeps a listen queue).
    virtual bool HasListenQueue() = 0;
    // The printer asks for a receive buffer of that many bytes: 0 granted, else refused.
    virtual int RequestSORcvBuf(int bytes) = 0;
    // No delay was set: the endpoint asks for its outbound buffers.
    virtual void RequestOutboundBuffers() = 0;
};

// The relay form of a socket address (length byte 0, family byte) to the socket form and
// back, in place, for a 32-byte address field. A missing address (length 0) becomes the
// family's wildcard. The socket-form length is answered.
uint32_t Xip2ResolveAddrToSocket(uint8_t *address, uint32_t length);
uint32_t Xip2ResolveIPv6AddrToSocket(uint8_t *address, uint32_t length);
void Xip2ResolveAddrToXip2(uint8_t *address);
void Xip2ResolveIPv6AddrToXip2(uint8_t *address);

// The status answers of the socket-option calls.
enum : int {
    kXip2OptDone = 0,
    kXip2OptNotSupported = 3,
    kXip2OptRefused = 4,
    kXip2OptFailed = 5,
};

class Xip2Fd : public sMapEntry {
public:
    enum : uint16_t {
        kReadPending = 0x001,
        kWritePending = 0x002,
        kEof = 0x008,
        kDisconnected = 0x020,
        kReleased = 0x040,
        kBroadcast = 0x080,
        kReuse = 0x100,
        kCoalesce = 0x200,
        kV6Only = 0x400,
        kRemembered = 0x580, // the remembered socket options, kept by every reset
    };

    explicit Xip2Fd(Xip2FdOwner *owner);
    ~Xip2Fd() override;
    Xip2Fd(const Xip2Fd &) = delete;
    Xip2Fd &operator=(const Xip2Fd &) = delete;

    int Fd() const { return fd_; }
    int Error() const { return error_; }
    uint16_t Flags() const { return flags_; }
    Xip2FdOwner *Owner() const { return owner_; }

    virtual int Write(XBuffer *buffer);
    virtual int Read(XBuffer *buffer);
    // The descriptor's part of the priority select.
    virtual void XSetReadMask();
    virtual void XSetWriteMask();
    virtual int XReadIsSet();
    virtual int XWriteIsSet();

    virtual int GetSockOpt(int level, int option, void *value, uint32_t *length);
    virtual int SetSockOpt(int level, int option, const void *value, uint32_t length);
    virtual int SockFuncCall(int function, uint32_t *length, uint8_t *address);
    virtual int SetReadBufSize(int segments);
    virtual int SetWriteBufSize(int segments);
    virtual int SetLowWaterMarkForWrite(int segments, int flag);
    int Eof() const { return (flags_ & kEof) != 0; }
    void ClearEof() { flags_ &= ~kEof; }

    virtual int Socket();
    virtual int Bind();
    virtual int Bind(uint8_t *address, uint32_t *length);
    virtual int Unbind();
    virtual int Connect(const uint8_t *address, uint32_t length);
    virtual int Accept(uint8_t *address, uint32_t *length);
    virtual int Listen(int queue);
    virtual void ListenReset() {}
    virtual void ListenMakeConnected(int) {}
    virtual int ReplaceFd(int) { return 0; }
    virtual int Ordrel() { return 0; }
    virtual int Disconnect() { return 0; }
    virtual int ConnectionIsEstablished() { return -1; }
    virtual int Close();
    virtual int Abort() { return -1; }

protected:
    // Off every list and closed, the flags reduced to the remembered options (0 to 2 are
    // never closed).
    int closeFd();
    void reduceFlags() { flags_ &= kRemembered; }
    int checkRead(int fd);
    int checkWrite(int fd);

    Xip2FdOwner *owner_;
    int fd_ = 0;
    int error_ = 0;
    uint16_t flags_ = 0;
};

// A network socket of a family (2 IPv4, 28 IPv6, 23 IPX), type and protocol.
class Xip2FpFd : public Xip2Fd {
public:
    Xip2FpFd(Xip2FdOwner *owner, int family, int type, int protocol);
    int Family() const { return family_; }

    int Read(XBuffer *buffer) override;
    int Write(XBuffer *buffer) override;
    void XSetReadMask() override;
    int GetSockOpt(int level, int option, void *value, uint32_t *length) override;
    int SetSockOpt(int level, int option, const void *value, uint32_t length) override;
    int SockFuncCall(int function, uint32_t *length, uint8_t *address) override;
    int SetReadBufSize(int segments) override;
    int SetWriteBufSize(int segments) override;
    int SetLowWaterMarkForWrite(int segments, int flag) override;
    int Socket() override;
    int Bind() override;
    int Bind(uint8_t *address, uint32_t *length) override;
    int Unbind() override;

protected:
    virtual int segmentBytes() const { return 1460; }
    int setInt(int level, int option, int value);
    // The address the stack reports, in the relay form, to a 32-byte field.
    int localAddress(uint8_t *address, uint32_t *length);

    int family_;
    int type_;
    int protocol_;
};

// A failed read of a stream socket that is no end of its data (the bytes wait for the next).
inline bool Xip2ReadLater(int error) { return error == RTOS_EWOULDBLOCK || error == RTOS_ENOBUFS; }

// A TCP socket: the main descriptor and the listening one (the same until a connection is
// served on the main one), and the local address it is bound to.
class Xip2FpStreamFd : public Xip2FpFd {
public:
    Xip2FpStreamFd(Xip2FdOwner *owner, int family);
    ~Xip2FpStreamFd() override;

    int ListenFd() const { return listenFd_; }

    // The bytes there: 0 and the end of data once the peer has ended its side; -1 with
    // errno otherwise, RTOS_EWOULDBLOCK or RTOS_ENOBUFS (no buffer for them yet: the bytes
    // wait for the next read) being no end.
    int Read(XBuffer *buffer) override;
    int Write(XBuffer *buffer) override;
    void XSetReadMask() override;
    int XReadIsSet() override;
    int SetReadBufSize(int segments) override;
    int SetWriteBufSize(int segments) override;
    int SetLowWaterMarkForWrite(int segments, int flag) override;
    int Socket() override;
    // A zero length binds again to the stored local address (address reuse set).
    int Bind(uint8_t *address, uint32_t *length) override;
    int Bind() override;
    int Bind6();
    int Unbind() override;
    int ReplaceFd(int fd) override;
    int Connect(const uint8_t *address, uint32_t length) override;
    int Accept(uint8_t *address, uint32_t *length) override;
    int Listen(int queue) override;
    void ListenReset() override;
    void ListenMakeConnected(int fd) override;
    int Ordrel() override;
    int Disconnect() override;
    int ConnectionIsEstablished() override;
    int VerifySocketState();
    int Close() override;
    int Abort() override;
    // Resets a connection: linger on with 0 seconds, closed (nothing for 0 or less).
    int Abort(int fd);

private:
    int bindWildcard(int family);
    // A fresh socket bound again to the stored address in place of the main one; the old one
    // aborted or closed. The old one stays when no socket can be made.
    void renew(bool abortOld);

    int listenFd_ = 0;
    uint8_t local_[32] = {};
    uint32_t localLength_ = 0;
};

// A UDP (or IPX) socket, created at once with an 8760-byte send buffer.
class Xip2FpDgramFd : public Xip2FpFd {
public:
    Xip2FpDgramFd(Xip2FdOwner *owner, int family);
    // One datagram and its sender's socket address (fromLength in and out), as Read takes it
    // (the descriptor re-armed); the bytes, or -1 (nothing waiting on a non-blocking socket).
    int RecvFrom(uint8_t *data, uint32_t size, uint8_t *from, uint32_t *fromLength);

protected:
    int segmentBytes() const override { return 1476; }
};

// A pending connection of a listening stream endpoint: the accepted socket and its peer.
class ListenQueueEntry : public sMapEntry {
public:
    ListenQueueEntry(int fd, const uint8_t *peer, uint32_t peerLength);
    ~ListenQueueEntry() override; // a connection never taken is reset

    int Fd() const { return fd_; }
    // Takes the socket out (the entry no longer resets it).
    int Release();
    const uint8_t *Peer() const { return peer_; }
    uint32_t PeerLength() const { return peerLength_; }
    // 1 when the peer is the address (network order) or the loopback address, else 0.
    int IsLocal(uint32_t address) const;
    int IsLocal6(const uint8_t *address) const;

private:
    int fd_;
    uint32_t peerLength_ = 32;
    uint8_t peer_[32] = {};
};

#endif
