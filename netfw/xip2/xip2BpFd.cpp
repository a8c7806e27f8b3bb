// The backplane-side relay descriptors: an endpoint's data channel.
#include "xip2BpFd.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "iosLib.h"
#include "vude.h"
#include "xip2Fd.h"

namespace {

constexpr int kSegment = 1460;

} // namespace

Xip2BpFd::Xip2BpFd(Xip2FdOwner *owner, const char *prefix, const uint8_t *id, int idLength, unsigned suffix, int flags)
    : Xip2Fd(owner)
{
    if (FormatDevStr(name_, sizeof name_, prefix, id, idLength, suffix) < 0) {
        error_ = IOS_ENODEV;
        return;
    }
    int fd = open(name_, O_RDWR | flags, 0);
    if (fd < 0) {
        error_ = errnoGet() != 0 ? errnoGet() : IOS_ENODEV;
        return;
    }
    fd_ = fd;
    error_ = 0;
}

Xip2BpFd::~Xip2BpFd() { closeFd(); }

int Xip2BpFd::IsConnected()
{
    if (fd_ <= 0)
        return 0;
    int e = ioctl(fd_, cVudeDgConnection, 0);
    if (e == 0)
        return 1;
    error_ = e > 0 ? e : errnoGet();
    return 0;
}

int Xip2BpFd::GetMaxDGReadSize() { return fd_ > 0 ? ioctl(fd_, cVudeDgMaxRead, 0) : 0; }

int Xip2BpFd::GetMaxDGWriteSize() { return fd_ > 0 ? ioctl(fd_, cVudeDgMaxWrite, 0) : 0; }

int Xip2BpFd::GetJobId() { return fd_ > 0 ? ioctl(fd_, cVudeGetJobId, 0) : 0; }

int Xip2BpFd::GetPeripheralJobId() { return fd_ > 0 ? ioctl(fd_, cVudeDataJobId, 0) : 0; }

int Xip2BpFd::SetReadBufSize(int segments) { return fd_ > 0 ? ioctl(fd_, cVudeSetReadSize, segments * kSegment) : -1; }

Xip2BpDgramFd::Xip2BpDgramFd(Xip2FdOwner *owner, const uint8_t *id, int idLength, unsigned suffix, int flags)
    : Xip2BpFd(owner, XIP2_DGRAM_CHANNEL, id, idLength, suffix, flags)
{
    if (fd_ > 0)
        ioctl(fd_, cVudeSetMaxWrites, 1);
}

Xip2BpStreamFd::Xip2BpStreamFd(Xip2FdOwner *owner, const uint8_t *id, int idLength, unsigned suffix, int flags)
    : Xip2BpFd(owner, XIP2_STREAM_CHANNEL, id, idLength, suffix, flags)
{
    if (fd_ > 0)
        ioctl(fd_, cVudeSetMaxWrites, 2);
}

int Xip2BpStreamFd::Read(XBuffer *buffer)
{
    int n = Xip2Fd::Read(buffer);
    if (n == 0)
        flags_ |= kEof;
    return n;
}

void Xip2BpStreamFd::XSetReadMask()
{
    if (Eof() || owner_->HasEnoughOutboundBuffers())
        owner_->Select().SetRead(fd_);
}
