#include "xip2Buffer.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "iosLib.h"
#include "sockLib.h"
#include "vslBytes.h"
#include "xip2Log.h"
#include "xip2Msg.h"

uint32_t XBuffer::senderToMessage(uint8_t *address, uint32_t socketLength) const
{
    if (ipx_) {
        // The network, node and socket bytes alone.
        memmove(address, address + 2, 14);
        memset(address + 14, 0, 2);
        return 16;
    }
    // A big-endian family, the rest as the stack gave it.
    uint16_t family = address[1];
    address[0] = (uint8_t)(family >> 8);
    address[1] = (uint8_t)family;
    return socketLength == 28 ? 28 : 16;
}

uint32_t XBuffer::messageToSocket(uint8_t *address, uint32_t messageLength) const
{
    if (messageLength == 0)
        memset(address, 0, 32);
    if (ipx_) {
        memmove(address + 2, address, 14);
        address[0] = 16;
        address[1] = RTOS_AF_IPX;
        return 16;
    }
    uint16_t family = (uint16_t)(address[0] << 8 | address[1]);
    uint32_t length = family == RTOS_AF_INET6 ? 28 : 16;
    address[0] = (uint8_t)length;
    address[1] = (uint8_t)family;
    if (length == 16)
        memset(address + 8, 0, 8);
    return length;
}

XCBuffer::~XCBuffer()
{
    int saved = errnoGet();
    free(handle_);
    errnoSet(saved);
}

void XCBuffer::Clear()
{
    cursor_ = nullptr;
    remaining_ = 0;
    total_ = 0;
    XBuffer::Clear();
}

void XCBuffer::ClearAll()
{
    free(handle_);
    Clear();
}

int XCBuffer::Copy(const uint8_t *bytes, uint32_t length)
{
    ClearAll();
    uint8_t *b = (uint8_t *)malloc(length > 0 ? length : 1);
    if (b == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Out of memory: %u bytes\n", (unsigned)length);
        return -1;
    }
    memcpy(b, bytes, length);
    handle_ = b;
    cursor_ = b;
    capacity_ = length;
    remaining_ = length;
    total_ = length;
    return 0;
}

int XCStreamBuffer::Read(int fd)
{
    if (handle_ == nullptr) {
        handle_ = malloc(capacity_);
        if (handle_ == nullptr) {
            xip2Log(XIP2_LOG_ERROR, __LINE__, "Out of memory: %u bytes\n", (unsigned)capacity_);
            return -1;
        }
    }
    int n = read(fd, (char *)handle_, capacity_);
    if (n >= 1) {
        cursor_ = block();
        remaining_ = (uint32_t)n;
        total_ = (uint32_t)n;
    } else {
        int saved = errnoGet();
        ClearAll();
        errnoSet(saved);
    }
    return n;
}

int XCStreamBuffer::Write(int fd)
{
    int n = write(fd, (const char *)cursor_, remaining_);
    if (n >= 0 && (uint32_t)n < remaining_) {
        cursor_ += n;
        remaining_ -= (uint32_t)n;
    } else {
        int saved = errnoGet();
        ClearAll();
        errnoSet(saved);
    }
    return n;
}

// ---- the copying datagram buffer

namespace {

constexpr uint32_t kHeaderRoom = 64;

} // namespace

XCDgramBuffer::~XCDgramBuffer() { ClearAll(); }

void XCDgramBuffer::Clear()
{
    XCDgramBuffer *n = next_;
    next_ = nullptr;
    while (n != nullptr) {
        XCDgramBuffer *after = n->next_;
        n->next_ = nullptr;
        delete n;
        n = after;
    }
    payload_ = 0;
    more_ = 0;
    XCBuffer::Clear();
}

void XCDgramBuffer::ClearAll()
{
    int saved = errnoGet();
    free(handle_);
    handle_ = nullptr;
    Clear();
    errnoSet(saved);
}

int XCDgramBuffer::Pieces() const
{
    if (handle_ == nullptr)
        return 0;
    int n = 1;
    for (const XCDgramBuffer *p = next_; p != nullptr; p = p->next_)
        n++;
    return n;
}

uint32_t XCDgramBuffer::headerLength() const { return getBe32(cursor_ + 20) + kHeader; }

void XCDgramBuffer::SetInHeader(uint32_t owner, uint32_t endpoint, uint32_t handle)
{
    if (cursor_ == nullptr)
        return;
    cursor_[0] = kXip2UnitdataIn;
    cursor_[1] = 0;
    cursor_[2] = 0;
    cursor_[3] = 0;
    putBe32(cursor_ + 4, owner);
    putBe32(cursor_ + 8, endpoint);
    putBe32(cursor_ + 12, handle);
}

int XCDgramBuffer::ReadFp(int fd)
{
    ClearAll();
    uint8_t *b = (uint8_t *)malloc(kHeaderRoom + kNetRead);
    if (b == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Out of memory: %u bytes\n", (unsigned)(kHeaderRoom + kNetRead));
        return -1;
    }
    uint8_t from[32] = {};
    rtos_socklen_t fromLength = sizeof from;
    int n = rtosRecvfrom(fd, b + kHeaderRoom, kNetRead, 0, (struct rtos_sockaddr *)from, &fromLength);
    if (n < 1) {
        int saved = errnoGet();
        free(b);
        errnoSet(saved);
        return n;
    }
    uint32_t addrLength = senderToMessage(from, fromLength);
    uint32_t header = addrLength + kHeader;
    handle_ = b;
    capacity_ = kHeaderRoom + kNetRead;
    cursor_ = b + kHeaderRoom - header;
    memset(cursor_, 0, kHeader);
    putBe32(cursor_ + 20, addrLength);
    memcpy(cursor_ + kHeader, from, addrLength);
    total_ = remaining_ = header + (uint32_t)n;
    payload_ = (uint32_t)n;
    return n;
}

int XCDgramBuffer::WriteBp(int fd)
{
    if (cursor_ == nullptr)
        return 0;
    uint32_t header = headerLength();
    if (maxWrite_ > header && remaining_ > maxWrite_) {
        // A first piece of the largest write; the header is copied in front of the rest.
        putBe32(cursor_ + 16, 1);
        putBe32(cursor_ + 24, maxWrite_ - header);
        int n = write(fd, (const char *)cursor_, maxWrite_);
        if (n != (int)maxWrite_)
            return n < 0 ? n : -1;
        uint8_t *rest = cursor_ + maxWrite_ - header;
        memmove(rest, cursor_, header);
        remaining_ -= maxWrite_ - header;
        cursor_ = rest;
        return n;
    }
    putBe32(cursor_ + 16, 0);
    putBe32(cursor_ + 24, remaining_ - header);
    int n = write(fd, (const char *)cursor_, remaining_);
    ClearAll();
    return n;
}

int XCDgramBuffer::ReadBp(int fd)
{
    XCDgramBuffer *piece = this;
    if (handle_ != nullptr) {
        piece = new XCDgramBuffer(kPiece);
        if (piece == nullptr) {
            xip2Log(XIP2_LOG_ERROR, __LINE__, "Out of memory: %u bytes\n", (unsigned)sizeof(XCDgramBuffer));
            return -1;
        }
    }
    uint8_t *b = (uint8_t *)malloc(kPiece);
    if (b == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Out of memory: %u bytes\n", (unsigned)kPiece);
        if (piece != this)
            delete piece;
        return -1;
    }
    int n = read(fd, (char *)b, kPiece);
    // A piece is a header, the address of its length and no more data than it holds.
    uint32_t addrLength = n >= (int)kHeader ? getBe32(b + 20) : 0;
    bool sound = n >= (int)kHeader && b[0] == kXip2UnitdataOut && addrLength <= 32 &&
                 addrLength + kHeader <= (uint32_t)n && getBe32(b + 24) <= (uint32_t)n - addrLength - kHeader;
    if (!sound) {
        int saved = n < 1 ? errnoGet() : RTOS_EINVAL;
        free(b);
        if (piece != this)
            delete piece;
        else
            ClearAll();
        errnoSet(saved);
        return n < 1 ? n : -1;
    }
    piece->handle_ = b;
    piece->capacity_ = kPiece;
    piece->cursor_ = b;
    piece->remaining_ = piece->total_ = (uint32_t)n;
    uint32_t data = getBe32(b + 24);
    if (piece != this) {
        XCDgramBuffer *last = this;
        while (last->next_ != nullptr)
            last = last->next_;
        last->next_ = piece;
    }
    payload_ += data;
    total_ += piece != this ? (uint32_t)n : 0;
    more_ = getBe32(b + 16) != 0;
    return n;
}

int XCDgramBuffer::WriteFp(int fd)
{
    if (cursor_ == nullptr)
        return 0;
    uint8_t *datagram = (uint8_t *)malloc(payload_ > 0 ? payload_ : 1);
    if (datagram == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Out of memory: %u bytes\n", (unsigned)payload_);
        ClearAll();
        return -1;
    }
    uint32_t at = 0;
    for (XCDgramBuffer *p = this; p != nullptr; p = p->next_) {
        uint32_t header = p->headerLength();
        uint32_t data = getBe32(p->cursor_ + 24);
        memcpy(datagram + at, p->cursor_ + header, data);
        at += data;
    }
    // The first piece's address in the socket form.
    uint8_t to[32] = {};
    uint32_t addrLength = getBe32(cursor_ + 20);
    memcpy(to, cursor_ + kHeader, addrLength);
    uint32_t toLength = messageToSocket(to, addrLength);
    int n = rtosSendto(fd, datagram, at, 0, (const struct rtos_sockaddr *)to, toLength);
    int saved = errnoGet();
    free(datagram);
    ClearAll();
    errnoSet(saved);
    return n;
}
