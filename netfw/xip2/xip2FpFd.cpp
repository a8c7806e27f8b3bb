#include "xip2FpFd.h"

#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "iosLib.h"
#include "sockLib.h"
#include "xip2Buffer.h"

namespace {

constexpr int kSegment = 1460;
constexpr int kDgramSendBuffer = 8760;
constexpr int kReleaseLowWater = 768;

// Resets a connection on close: linger on with 0 seconds.
void resetAndClose(int fd)
{
    struct rtos_linger l = {1, 0};
    rtosSetsockopt(fd, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &l, sizeof l);
    close(fd);
}

} // namespace

uint32_t Xip2ResolveAddrToSocket(uint8_t *address, uint32_t length)
{
    if (length == 0)
        memset(address, 0, 16);
    address[0] = 16;
    address[1] = RTOS_AF_INET;
    memset(address + 8, 0, 8);
    return 16;
}

uint32_t Xip2ResolveIPv6AddrToSocket(uint8_t *address, uint32_t length)
{
    if (length == 0)
        memset(address, 0, 28);
    address[0] = 28;
    address[1] = RTOS_AF_INET6;
    return 28;
}

void Xip2ResolveAddrToXip2(uint8_t *address)
{
    address[0] = 0;
    address[1] = RTOS_AF_INET;
}

void Xip2ResolveIPv6AddrToXip2(uint8_t *address)
{
    address[0] = 0;
    address[1] = RTOS_AF_INET6;
}

// ---- Xip2Fd

Xip2Fd::Xip2Fd(Xip2FdOwner *owner) : owner_(owner) {}

Xip2Fd::~Xip2Fd() { closeFd(); }

int Xip2Fd::closeFd()
{
    if (fd_ <= 2)
        return 0;
    owner_->OffLists(this, PrioritySelect::kRead);
    owner_->OffLists(this, PrioritySelect::kWrite);
    int r = close(fd_);
    reduceFlags();
    fd_ = 0;
    return r;
}

int Xip2Fd::Close() { return closeFd(); }

int Xip2Fd::Write(XBuffer *buffer)
{
    owner_->NextWrite(this);
    flags_ &= ~kWritePending;
    return buffer->WriteBp(fd_);
}

int Xip2Fd::Read(XBuffer *buffer)
{
    owner_->NextRead(this);
    flags_ &= ~kReadPending;
    return buffer->ReadBp(fd_);
}

void Xip2Fd::XSetReadMask() { owner_->Select().SetRead(fd_); }

void Xip2Fd::XSetWriteMask() { owner_->Select().SetWrite(fd_); }

int Xip2Fd::checkRead(int fd)
{
    if (flags_ & kReadPending)
        return 1;
    owner_->OffCurrent(this, PrioritySelect::kRead);
    if (owner_->Select().ReadIsSet(fd)) {
        flags_ |= kReadPending;
        return 1;
    }
    owner_->NextRead(this);
    return 0;
}

int Xip2Fd::checkWrite(int fd)
{
    if (flags_ & kWritePending)
        return 1;
    owner_->OffCurrent(this, PrioritySelect::kWrite);
    if (owner_->Select().WriteIsSet(fd)) {
        flags_ |= kWritePending;
        return 1;
    }
    owner_->NextWrite(this);
    return 0;
}

int Xip2Fd::XReadIsSet() { return checkRead(fd_); }

int Xip2Fd::XWriteIsSet() { return checkWrite(fd_); }

int Xip2Fd::GetSockOpt(int, int, void *, uint32_t *) { return -1; }
int Xip2Fd::SetSockOpt(int, int, const void *, uint32_t) { return -1; }
int Xip2Fd::SockFuncCall(int, uint32_t *, uint8_t *) { return -1; }
int Xip2Fd::SetReadBufSize(int) { return -1; }
int Xip2Fd::SetWriteBufSize(int) { return -1; }
int Xip2Fd::SetLowWaterMarkForWrite(int, int) { return 0; }
int Xip2Fd::Socket() { return 0; }
int Xip2Fd::Bind() { return 0; }
int Xip2Fd::Bind(uint8_t *, uint32_t *) { return 0; }
int Xip2Fd::Unbind() { return 0; }
int Xip2Fd::Connect(const uint8_t *, uint32_t) { return 0; }
int Xip2Fd::Accept(uint8_t *, uint32_t *) { return 0; }
int Xip2Fd::Listen(int) { return 0; }

// ---- Xip2FpFd

Xip2FpFd::Xip2FpFd(Xip2FdOwner *owner, int family, int type, int protocol)
    : Xip2Fd(owner), family_(family), type_(type), protocol_(protocol)
{}

int Xip2FpFd::Read(XBuffer *buffer)
{
    owner_->NextRead(this);
    flags_ &= ~kReadPending;
    return buffer->ReadFp(fd_);
}

int Xip2FpFd::Write(XBuffer *buffer)
{
    owner_->NextWrite(this);
    flags_ &= ~kWritePending;
    return buffer->WriteFp(fd_);
}

void Xip2FpFd::XSetReadMask()
{
    if (owner_->HasEnoughInboundBuffers())
        owner_->Select().SetRead(fd_);
}

int Xip2FpFd::setInt(int level, int option, int value)
{
    int32_t v = value;
    return rtosSetsockopt(fd_, level, option, &v, sizeof v);
}

int Xip2FpFd::Socket()
{
    int s = rtosSocket(family_, type_, protocol_);
    if (s == -1) {
        error_ = errnoGet();
        fd_ = 0;
        return -1;
    }
    fd_ = s;
    error_ = 0;
    setInt(RTOS_SOL_SOCKET, RTOS_SO_BROADCAST, (flags_ & kBroadcast) != 0);
    setInt(RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, (flags_ & kReuse) != 0);
    if (family_ == RTOS_AF_INET6)
        setInt(RTOS_IPPROTO_IPV6, RTOS_IPV6_V6ONLY, (flags_ & kV6Only) != 0);
    SetReadBufSize(0);
    return 0;
}

int Xip2FpFd::SetReadBufSize(int segments)
{
    int bytes = segments * segmentBytes();
    int r = setInt(RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, bytes);
    if (r == 0 && bytes > 0)
        setInt(RTOS_SOL_SOCKET, RTOS_SO_RCVLOWAT, 1);
    return r;
}

int Xip2FpFd::SetWriteBufSize(int segments) { return setInt(RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, segments * kSegment); }

int Xip2FpFd::SetLowWaterMarkForWrite(int segments, int)
{
    return setInt(RTOS_SOL_SOCKET, RTOS_SO_SNDLOWAT, segments * kSegment);
}

int Xip2FpFd::localAddress(uint8_t *address, uint32_t *length)
{
    struct rtos_sockaddr_storage a;
    rtos_socklen_t n = sizeof a;
    if (rtosGetsockname(fd_, (struct rtos_sockaddr *)&a, &n) != 0)
        return -1;
    if (n > 32)
        n = 32;
    memcpy(address, &a, n);
    *length = n;
    return 0;
}

int Xip2FpFd::Bind(uint8_t *address, uint32_t *length)
{
    if (*length > 32)
        return error_ = RTOS_EINVAL;
    if (fd_ == 0 && Socket() != 0)
        return error_;
    error_ = rtosBind(fd_, (const struct rtos_sockaddr *)address, *length) != 0 ? errnoGet() : 0;
    if (error_ == 0)
        localAddress(address, length);
    return error_;
}

int Xip2FpFd::Bind()
{
    uint8_t a[32] = {};
    uint32_t n = family_ == RTOS_AF_INET6 ? Xip2ResolveIPv6AddrToSocket(a, 0) : Xip2ResolveAddrToSocket(a, 0);
    return Bind(a, &n);
}

int Xip2FpFd::Unbind()
{
    if (fd_ > 0)
        setInt(RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, 1);
    return closeFd();
}

int Xip2FpFd::SetSockOpt(int level, int option, const void *value, uint32_t length)
{
    int32_t v = 0;
    if (value != nullptr && length >= 4)
        memcpy(&v, value, 4);
    // The options every later socket gets.
    uint16_t bit = 0;
    if (level == RTOS_IPPROTO_IPV6 && option == RTOS_IPV6_V6ONLY)
        bit = kV6Only;
    else if (level == RTOS_SOL_SOCKET && option == RTOS_SO_BROADCAST)
        bit = kBroadcast;
    else if (level == RTOS_SOL_SOCKET && option == RTOS_SO_REUSEADDR)
        bit = kReuse;
    if (bit != 0) {
        if (v != 0)
            flags_ |= bit;
        else
            flags_ &= ~bit;
    }
    if (fd_ <= 0)
        return kXip2OptDone;
    switch (level) {
    case RTOS_IPPROTO_TCP:
        if (rtosSetsockopt(fd_, level, option, value, length) != 0)
            return kXip2OptFailed;
        if (option == RTOS_TCP_NODELAY)
            owner_->RequestOutboundBuffers();
        return kXip2OptDone;
    case RTOS_IPPROTO_IP:
    case RTOS_IPPROTO_IPV6:
        return rtosSetsockopt(fd_, level, option, value, length) != 0 ? kXip2OptFailed : kXip2OptDone;
    case RTOS_SOL_SOCKET:
        if (option == RTOS_SO_RCVBUF)
            return owner_->RequestSORcvBuf(v) != 0 ? kXip2OptRefused : kXip2OptDone;
        return rtosSetsockopt(fd_, level, option, value, length) != 0 ? kXip2OptFailed : kXip2OptDone;
    default: return kXip2OptNotSupported;
    }
}

int Xip2FpFd::GetSockOpt(int level, int option, void *value, uint32_t *length)
{
    if (fd_ > 0) {
        rtos_socklen_t n = *length;
        if (rtosGetsockopt(fd_, level, option, value, &n) != 0)
            return kXip2OptFailed;
        *length = n;
        return kXip2OptDone;
    }
    uint16_t bit = 0;
    if (level == RTOS_IPPROTO_IPV6 && option == RTOS_IPV6_V6ONLY)
        bit = kV6Only;
    else if (level == RTOS_SOL_SOCKET && option == RTOS_SO_BROADCAST)
        bit = kBroadcast;
    else if (level == RTOS_SOL_SOCKET && option == RTOS_SO_REUSEADDR)
        bit = kReuse;
    if (bit == 0 || *length < 4)
        return kXip2OptFailed;
    int32_t v = (flags_ & bit) != 0;
    memcpy(value, &v, 4);
    *length = 4;
    return kXip2OptDone;
}

int Xip2FpFd::SockFuncCall(int function, uint32_t *length, uint8_t *address)
{
    if (function != 0)
        return kXip2OptNotSupported;
    if (localAddress(address, length) != 0)
        return kXip2OptFailed;
    if (address[1] == RTOS_AF_INET6)
        Xip2ResolveIPv6AddrToXip2(address);
    else
        Xip2ResolveAddrToXip2(address);
    return kXip2OptDone;
}

// ---- Xip2FpStreamFd

Xip2FpStreamFd::Xip2FpStreamFd(Xip2FdOwner *owner, int family) : Xip2FpFd(owner, family, RTOS_SOCK_STREAM, 0) {}

Xip2FpStreamFd::~Xip2FpStreamFd()
{
    int listener = listenFd_;
    int main = fd_;
    Abort();
    if (listener > 2 && listener != main)
        close(listener);
}

int Xip2FpStreamFd::Socket()
{
    if (Xip2FpFd::Socket() != 0)
        return -1;
    listenFd_ = fd_;
    ioctl(fd_, RTOS_FIONBIO, 1);
    return 0;
}

int Xip2FpStreamFd::Read(XBuffer *buffer)
{
    flags_ &= ~kReadPending;
    int n = buffer->ReadFp(fd_);
    // A read that would block, or that found no buffer for the bytes, is no end of data.
    if (n == 0 || (n < 0 && !Xip2ReadLater(errnoGet())))
        flags_ |= kEof;
    owner_->NextRead(this);
    return n;
}

int Xip2FpStreamFd::Write(XBuffer *buffer)
{
    flags_ &= ~kWritePending;
    int n = buffer->WriteFp(fd_);
    if (n >= 0)
        owner_->NextWrite(this);
    return n;
}

void Xip2FpStreamFd::XSetReadMask()
{
    if (listenFd_ > 0 && listenFd_ != fd_)
        owner_->Select().SetRead(listenFd_);
    if (owner_->HasEnoughInboundBuffers())
        owner_->Select().SetRead(fd_);
}

int Xip2FpStreamFd::XReadIsSet()
{
    // The listener serves one connection at a time: a second one is reset at once.
    if (listenFd_ > 0 && listenFd_ != fd_ && owner_->Select().ReadIsSet(listenFd_)) {
        int s = rtosAccept(listenFd_, nullptr, nullptr);
        if (s >= 0)
            resetAndClose(s);
        else
            owner_->Select().Demote(PrioritySelect::kRead, listenFd_);
    }
    return checkRead(fd_);
}

int Xip2FpStreamFd::SetReadBufSize(int segments)
{
    if (fd_ <= 0)
        return -1;
    return Xip2FpFd::SetReadBufSize(segments);
}

int Xip2FpStreamFd::SetWriteBufSize(int segments)
{
    if (fd_ <= 0)
        return -1;
    return Xip2FpFd::SetWriteBufSize(segments);
}

int Xip2FpStreamFd::SetLowWaterMarkForWrite(int segments, int flag)
{
    return setInt(RTOS_SOL_SOCKET, RTOS_SO_SNDLOWAT, flag ? kReleaseLowWater : segments * kSegment);
}

int Xip2FpStreamFd::Bind(uint8_t *address, uint32_t *length)
{
    if (*length == 0) {
        setInt(RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, 1);
        return error_ = rtosBind(fd_, (const struct rtos_sockaddr *)local_, localLength_) != 0 ? errnoGet() : 0;
    }
    if (*length > sizeof local_)
        return error_ = RTOS_EINVAL;
    if (fd_ == 0 && Socket() != 0)
        return error_;
    if (rtosBind(fd_, (const struct rtos_sockaddr *)address, *length) != 0)
        return error_ = errnoGet();
    error_ = 0;
    localAddress(address, length);
    // The address the stack chose (a port asked as 0 included): a socket made in place of
    // this one binds to the same.
    memcpy(local_, address, *length);
    localLength_ = *length;
    return 0;
}

int Xip2FpStreamFd::bindWildcard(int family)
{
    uint8_t a[32] = {};
    uint32_t n = family == RTOS_AF_INET6 ? Xip2ResolveIPv6AddrToSocket(a, 0) : Xip2ResolveAddrToSocket(a, 0);
    return error_ = rtosBind(fd_, (const struct rtos_sockaddr *)a, n) != 0 ? errnoGet() : 0;
}

int Xip2FpStreamFd::Bind() { return bindWildcard(RTOS_AF_INET); }

int Xip2FpStreamFd::Bind6() { return bindWildcard(RTOS_AF_INET6); }

int Xip2FpStreamFd::Unbind()
{
    if (listenFd_ > 2 && listenFd_ != fd_) {
        owner_->OffLists(this, PrioritySelect::kRead);
        close(listenFd_);
    }
    listenFd_ = 0;
    localLength_ = 0;
    return Xip2FpFd::Unbind();
}

int Xip2FpStreamFd::Close() { return Unbind(); }

int Xip2FpStreamFd::ReplaceFd(int fd)
{
    if (listenFd_ > 2 && listenFd_ != fd_)
        close(listenFd_);
    if (fd_ > 0)
        closeFd();
    fd_ = fd;
    listenFd_ = fd;
    return 0;
}

int Xip2FpStreamFd::Abort(int fd)
{
    errnoSet(RTOS_ENXIO);
    if (fd > 0)
        resetAndClose(fd);
    return 0;
}

int Xip2FpStreamFd::Abort()
{
    if (fd_ <= 0)
        return 0;
    owner_->OffLists(this, PrioritySelect::kRead);
    owner_->OffLists(this, PrioritySelect::kWrite);
    if (listenFd_ == fd_)
        listenFd_ = 0;
    Abort(fd_);
    fd_ = 0;
    error_ = errnoGet();
    return 0;
}

void Xip2FpStreamFd::renew(bool abortOld)
{
    int old = fd_;
    int listener = listenFd_;
    if (Socket() != 0) {
        fd_ = old;
        listenFd_ = listener;
        return;
    }
    int fresh = fd_;
    owner_->OffLists(this, PrioritySelect::kRead);
    owner_->OffLists(this, PrioritySelect::kWrite);
    if (old > 2) {
        if (abortOld) {
            resetAndClose(old);
        } else {
            int32_t on = 1;
            rtosSetsockopt(old, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &on, sizeof on);
            close(old);
        }
    }
    fd_ = fresh;
    listenFd_ = fresh;
    setInt(RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, 1);
    if (family_ == RTOS_AF_INET6)
        setInt(RTOS_IPPROTO_IPV6, RTOS_IPV6_V6ONLY, (flags_ & kV6Only) != 0);
    if (localLength_ > 0)
        error_ = rtosBind(fd_, (const struct rtos_sockaddr *)local_, localLength_) != 0 ? errnoGet() : 0;
}

int Xip2FpStreamFd::VerifySocketState()
{
    uint16_t was = flags_;
    reduceFlags();
    if (!(was & (kDisconnected | kReleased)))
        return 0;
    bool disconnected = (was & kDisconnected) != 0;
    if (owner_->HasListenQueue()) {
        if (fd_ > 0 && fd_ != listenFd_) {
            owner_->OffLists(this, PrioritySelect::kRead);
            owner_->OffLists(this, PrioritySelect::kWrite);
            if (disconnected)
                resetAndClose(fd_);
            else
                close(fd_);
        }
        fd_ = listenFd_;
        return 0;
    }
    renew(disconnected);
    return 0;
}

int Xip2FpStreamFd::Disconnect()
{
    flags_ |= kDisconnected;
    return VerifySocketState();
}

int Xip2FpStreamFd::Connect(const uint8_t *address, uint32_t length)
{
    int e = VerifySocketState();
    if (e != 0)
        return e;
    if (fd_ <= 0 && Socket() != 0)
        return error_;
    if (owner_->HasListenQueue()) {
        int listener = listenFd_;
        if (Socket() != 0) {
            fd_ = listener;
            listenFd_ = listener;
            return error_;
        }
        listenFd_ = listener;
        if ((length == 28 ? Bind6() : Bind()) != 0) {
            int err = error_;
            resetAndClose(fd_);
            fd_ = listener;
            return error_ = err;
        }
    }
    SetReadBufSize(1);
    uint8_t a[32] = {};
    if (length > sizeof a)
        return error_ = RTOS_EINVAL;
    memcpy(a, address, length);
    uint32_t n = length == 28 ? Xip2ResolveIPv6AddrToSocket(a, length) : Xip2ResolveAddrToSocket(a, length);
    if (rtosConnect(fd_, (const struct rtos_sockaddr *)a, n) == 0 || errnoGet() == RTOS_EINPROGRESS) {
        error_ = 0;
        return 0;
    }
    int err = errnoGet();
    // The remembered options stay with the endpoint.
    flags_ &= kDisconnected | kRemembered;
    VerifySocketState();
    return error_ = err;
}

int Xip2FpStreamFd::Listen(int queue) { return error_ = rtosListen(fd_, queue) != 0 ? errnoGet() : 0; }

int Xip2FpStreamFd::Accept(uint8_t *address, uint32_t *length)
{
    uint32_t room = *length < 32 ? *length : 32;
    memset(address, 0, room);
    struct rtos_sockaddr_storage peer = {};
    rtos_socklen_t n = sizeof peer;
    int s = rtosAccept(fd_, (struct rtos_sockaddr *)&peer, &n);
    error_ = s < 0 ? errnoGet() : 0;
    if (s >= 0) {
        if (n > room)
            n = room;
        memcpy(address, &peer, n);
        *length = n;
        if (n >= 2) {
            if (address[1] == RTOS_AF_INET6)
                Xip2ResolveIPv6AddrToXip2(address);
            else
                Xip2ResolveAddrToXip2(address);
        }
    }
    owner_->NextRead(this);
    flags_ &= ~kReadPending;
    return s;
}

void Xip2FpStreamFd::ListenMakeConnected(int fd)
{
    listenFd_ = fd_;
    fd_ = fd;
    // A read or write of the connection never holds the task.
    if (fd_ > 0)
        ioctl(fd_, RTOS_FIONBIO, 1);
}

void Xip2FpStreamFd::ListenReset()
{
    if ((flags_ & kReleased) && fd_ > 2 && fd_ != listenFd_) {
        reduceFlags();
        owner_->OffLists(this, PrioritySelect::kRead);
        owner_->OffLists(this, PrioritySelect::kWrite);
        close(fd_);
    }
    fd_ = listenFd_;
    owner_->NextRead(this);
}

int Xip2FpStreamFd::Ordrel()
{
    flags_ &= ~kWritePending;
    flags_ |= kReleased;
    for (int i = 0; i < 3; i++)
        error_ = rtosShutdown(fd_, 1) != 0 ? errnoGet() : 0;
    owner_->OffLists(this, PrioritySelect::kWrite);
    return error_;
}

int Xip2FpStreamFd::ConnectionIsEstablished()
{
    // A connection that failed keeps its error pending: a read of 0 bytes does not see it.
    int32_t pending = 0;
    rtos_socklen_t n = sizeof pending;
    if (rtosGetsockopt(fd_, RTOS_SOL_SOCKET, RTOS_SO_ERROR, &pending, &n) == 0 && pending != 0) {
        error_ = pending;
        return 0;
    }
    char b;
    if (read(fd_, &b, 0) >= 0 || errnoGet() == RTOS_EWOULDBLOCK)
        return 1;
    error_ = errnoGet();
    return 0;
}

// ---- Xip2FpDgramFd

Xip2FpDgramFd::Xip2FpDgramFd(Xip2FdOwner *owner, int family) : Xip2FpFd(owner, family, RTOS_SOCK_DGRAM, 0)
{
    if (Socket() == 0)
        setInt(RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, kDgramSendBuffer);
}

int Xip2FpDgramFd::RecvFrom(uint8_t *data, uint32_t size, uint8_t *from, uint32_t *fromLength)
{
    owner_->NextRead(this);
    flags_ &= ~kReadPending;
    rtos_socklen_t n = *fromLength;
    int got = rtosRecvfrom(fd_, data, size, 0, (struct rtos_sockaddr *)from, &n);
    *fromLength = n;
    return got;
}

// ---- ListenQueueEntry

ListenQueueEntry::ListenQueueEntry(int fd, const uint8_t *peer, uint32_t peerLength) : fd_(fd)
{
    if (peerLength > sizeof peer_)
        peerLength = sizeof peer_;
    peerLength_ = peerLength;
    if (peer != nullptr)
        memcpy(peer_, peer, peerLength);
}

ListenQueueEntry::~ListenQueueEntry()
{
    if (fd_ > 2) {
        int saved = errnoGet();
        resetAndClose(fd_);
        errnoSet(saved);
    }
}

int ListenQueueEntry::Release()
{
    int fd = fd_;
    fd_ = 0;
    return fd;
}

int ListenQueueEntry::IsLocal(uint32_t address) const
{
    uint32_t peer;
    memcpy(&peer, peer_ + 4, 4);
    static const uint8_t loop[4] = {127, 0, 0, 1};
    uint32_t loopback;
    memcpy(&loopback, loop, 4);
    return peer_[1] == RTOS_AF_INET && (peer == address || peer == loopback);
}

int ListenQueueEntry::IsLocal6(const uint8_t *address) const
{
    static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t *peer = peer_ + 8;
    return peer_[1] == RTOS_AF_INET6 && (memcmp(peer, address, 16) == 0 || memcmp(peer, loop, 16) == 0);
}
