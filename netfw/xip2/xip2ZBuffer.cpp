// The zero-copy relay buffers: chains of the stack's zero-copy buffers handed to and from the
// backplane channel by its zero-copy control codes.
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>

#include "iosLib.h"
#include "sockLib.h"
#include "vslBytes.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"
#include "vude.h"
#include "xip2Buffer.h"
#include "xip2Log.h"
#include "xip2Msg.h"
#include "zbufLib.h"

namespace {

constexpr uint32_t kSegment = 1460;
constexpr int kStreamReceives = 3;
constexpr uint32_t kHeader = XCDgramBuffer::kHeader;
constexpr uint32_t kHeaderBlock = 64;
constexpr uint32_t kNetRead = XCDgramBuffer::kNetRead;
// A chain that cannot be created is tried again after a tick, this often in all.
constexpr int kCreateAttempts = 100;

ZBUF_ID asZbuf(void *handle) { return (ZBUF_ID)handle; }

ZBUF_ID createChain()
{
    for (int i = 0; i < kCreateAttempts; i++) {
        ZBUF_ID z = zbufCreate();
        if (z != nullptr)
            return z;
        taskDelay(1);
    }
    xip2Log(XIP2_LOG_ERROR, __LINE__, "Out of memory: %u bytes\n", (unsigned)sizeof(void *));
    return nullptr;
}

uint8_t *dmaBlock(uint32_t size)
{
    uint8_t *b = (uint8_t *)cacheDmaMalloc(size);
    if (b == nullptr)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Out of memory: %u bytes\n", (unsigned)size);
    return b;
}

// Lends a DMA-capable block to the chain at the offset: true, or false (the block freed).
bool lend(ZBUF_ID z, int offset, uint8_t *block, uint32_t length)
{
    if (zbufInsertBuf(z, nullptr, offset, (char *)block, (int)length, XZBufferFreeRoutine, block) != nullptr)
        return true;
    cacheDmaFree(block);
    return false;
}

} // namespace

void XZBufferFreeRoutine(void *block) { cacheDmaFree(block); }

void *ZBufSplitAt(void *zbuf, int offset)
{
    ZBUF_ID z = asZbuf(zbuf);
    int at = offset;
    ZBUF_SEG seg = zbufSegFind(z, nullptr, &at);
    if (seg == nullptr)
        return at == 0 ? zbufSplit(z, nullptr, ZBUF_END) : nullptr;
    return zbufSplit(z, seg, at);
}

// ---------------------------------------------------------------- XZBuffer

XZBuffer::~XZBuffer()
{
    int saved = errnoGet();
    if (handle_ != nullptr)
        zbufDelete(asZbuf(handle_));
    errnoSet(saved);
}

uint8_t *XZBuffer::Data()
{
    if (handle_ == nullptr)
        return nullptr;
    ZBUF_ID z = asZbuf(handle_);
    for (ZBUF_SEG s = zbufSegNext(z, nullptr); s != nullptr; s = zbufSegNext(z, s))
        if (zbufSegLength(z, s) > 0)
            return (uint8_t *)zbufSegData(z, s);
    return nullptr;
}

uint32_t XZBuffer::Length()
{
    int n = handle_ != nullptr ? zbufLength(asZbuf(handle_)) : 0;
    return n > 0 ? (uint32_t)n : 0;
}

void XZBuffer::ClearAll()
{
    int saved = errnoGet();
    if (handle_ != nullptr)
        zbufDelete(asZbuf(handle_));
    Clear();
    errnoSet(saved);
}

int XZBuffer::Copy(const uint8_t *bytes, uint32_t length)
{
    ClearAll();
    uint8_t *b = dmaBlock(length > 0 ? length : 1);
    ZBUF_ID z = b != nullptr ? createChain() : nullptr;
    if (z == nullptr) {
        if (b != nullptr)
            cacheDmaFree(b);
        return -1;
    }
    memcpy(b, bytes, length);
    if (length > 0 && !lend(z, 0, b, length)) {
        zbufDelete(z);
        return -1;
    }
    if (length == 0)
        cacheDmaFree(b);
    handle_ = z;
    return 0;
}

int XZBuffer::sendToChannel(int fd, void *zbuf, uint32_t length)
{
    uint32_t args[2] = {(uint32_t)(uintptr_t)zbuf, length};
    return ioctl(fd, cVudeZbufSend, (int)(intptr_t)args);
}

void *XZBuffer::receiveFromChannel(int fd, uint32_t *length)
{
    *length = 0;
    void *z = (void *)(intptr_t)ioctl(fd, cVudeZbufRecv, (int)(intptr_t)length);
    if (z == nullptr || *length == 0xFFFFFFFFu) {
        if (errnoGet() == 0)
            errnoSet((int)S_vude_ZRECV_NO_DATA);
        return nullptr;
    }
    return z;
}

// ---------------------------------------------------------------- XZStreamBuffer

int XZStreamBuffer::ReadFp(int fd)
{
    ClearAll();
    last_ = 0;
    int want = credits_ > 0 ? credits_ * (int)kSegment : 0;
    if (want == 0) {
        errnoSet(RTOS_EWOULDBLOCK);
        return -1;
    }
    ZBUF_ID z = nullptr;
    int got = 0;
    for (int call = 0; call < kStreamReceives && got < want; call++) {
        int length = want - got;
        ZBUF_ID r = zbufSockRecv(fd, 0, &length);
        if (r == nullptr) {
            // The peer's close before any byte is the end of its data; later it waits for
            // the next read.
            if (z == nullptr)
                return length == 0 && errnoGet() == 0 ? 0 : -1;
            break;
        }
        if (z == nullptr) {
            z = r;
        } else if (zbufInsert(z, nullptr, ZBUF_END, r) == nullptr) {
            zbufDelete(r);
            break;
        }
        got += length;
        if (want == (int)kSegment)
            break;
    }
    handle_ = z;
    last_ = (uint32_t)got;
    return got;
}

int XZStreamBuffer::WriteBp(int fd)
{
    if (handle_ == nullptr)
        return 0;
    ZBUF_ID z = asZbuf(handle_);
    uint32_t length = Length();
    if (length == 0) {
        ClearAll();
        return 0;
    }
    // What the channel takes at once goes; the rest stays for the next write.
    ZBUF_ID rest = nullptr;
    if (maxWrite_ > 0 && length > maxWrite_) {
        rest = (ZBUF_ID)ZBufSplitAt(z, (int)maxWrite_);
        if (rest == nullptr)
            return -1;
        length = maxWrite_;
    }
    int n = sendToChannel(fd, z, length);
    if (n < 0) {
        int saved = errnoGet();
        if (rest != nullptr && zbufLength(rest) > 0 && zbufInsert(z, nullptr, ZBUF_END, rest) == nullptr)
            zbufDelete(rest);
        else if (rest != nullptr && zbufLength(rest) == 0)
            zbufDelete(rest);
        errnoSet(saved);
        return n;
    }
    // The channel owns the chain now.
    handle_ = nullptr;
    if (rest != nullptr && zbufLength(rest) > 0)
        handle_ = rest;
    else if (rest != nullptr)
        zbufDelete(rest);
    uint32_t creditBytes = (uint32_t)credits_ * kSegment;
    if (credits_ == 1 || length < creditBytes / 100 * 25)
        ioctl(fd, cVudeFlush, 4);
    return n;
}

int XZStreamBuffer::ReadBp(int fd)
{
    ClearAll();
    uint32_t length;
    void *z = receiveFromChannel(fd, &length);
    if (z == nullptr)
        return -1;
    if (length == 0) {
        // The printer's end of data of a job.
        zbufDelete(asZbuf(z));
        return 0;
    }
    handle_ = z;
    return (int)length;
}

int XZStreamBuffer::WriteFp(int fd)
{
    if (handle_ == nullptr)
        return 0;
    int length = (int)Length();
    if (length == 0) {
        ClearAll();
        return 0;
    }
    int n = zbufSockSend(fd, asZbuf(handle_), length, 0);
    if (n >= 0) {
        handle_ = nullptr; // the stack took the chain
        return n;
    }
    // A send that would block keeps what did not go for the next attempt.
    if (errnoGet() != RTOS_EWOULDBLOCK)
        ClearAll();
    return n;
}

// ---------------------------------------------------------------- XZDgramBuffer

void XZDgramBuffer::Clear()
{
    more_ = 0;
    XBuffer::Clear();
}

void XZDgramBuffer::SetInHeader(uint32_t owner, uint32_t endpoint, uint32_t handle)
{
    uint8_t *h = Data();
    if (h == nullptr)
        return;
    h[0] = kXip2UnitdataIn;
    h[1] = 0;
    h[2] = 0;
    h[3] = 0;
    putBe32(h + 4, owner);
    putBe32(h + 8, endpoint);
    putBe32(h + 12, handle);
}

int XZDgramBuffer::ReadFp(int fd)
{
    ClearAll();
    uint8_t *data = dmaBlock(kNetRead);
    uint8_t *header = data != nullptr ? dmaBlock(kHeaderBlock) : nullptr;
    if (header == nullptr) {
        if (data != nullptr)
            cacheDmaFree(data);
        return -1;
    }
    memset(header, 0, kHeaderBlock);
    rtos_socklen_t fromLength = 32;
    int n = rtosRecvfrom(fd, data, kNetRead, 0, (struct rtos_sockaddr *)(header + kHeader), &fromLength);
    ZBUF_ID z = n >= 1 ? createChain() : nullptr;
    if (z == nullptr) {
        int saved = errnoGet();
        cacheDmaFree(data);
        cacheDmaFree(header);
        errnoSet(saved);
        return -1;
    }
    uint32_t addrLength = senderToMessage(header + kHeader, fromLength);
    putBe32(header + 20, addrLength);
    if (!lend(z, 0, data, (uint32_t)n)) {
        cacheDmaFree(header);
        zbufDelete(z);
        return -1;
    }
    if (!lend(z, 0, header, addrLength + kHeader)) {
        zbufDelete(z);
        return -1;
    }
    handle_ = z;
    return n;
}

int XZDgramBuffer::WriteBp(int fd)
{
    if (handle_ == nullptr)
        return 0;
    ZBUF_ID z = asZbuf(handle_);
    uint8_t *h = Data();
    uint32_t total = Length();
    if (h == nullptr || total < kHeader) {
        ClearAll();
        return 0;
    }
    uint32_t header = getBe32(h + 20) + kHeader;
    if (maxWrite_ > header && total > maxWrite_) {
        // A first piece of the largest write; a copy of the header goes in front of the rest.
        uint8_t *copy = dmaBlock(kHeaderBlock);
        if (copy == nullptr)
            return -1;
        putBe32(h + 16, 1);
        putBe32(h + 24, maxWrite_ - header);
        memcpy(copy, h, header);
        ZBUF_ID rest = (ZBUF_ID)ZBufSplitAt(z, (int)maxWrite_);
        if (rest == nullptr) {
            cacheDmaFree(copy);
            return -1;
        }
        int n = sendToChannel(fd, z, maxWrite_);
        if (n < 0) {
            int saved = errnoGet();
            cacheDmaFree(copy);
            if (zbufInsert(z, nullptr, ZBUF_END, rest) == nullptr)
                zbufDelete(rest);
            errnoSet(saved);
            return n;
        }
        handle_ = rest;
        if (!lend(rest, 0, copy, header)) {
            ClearAll();
            return -1;
        }
        return n;
    }
    putBe32(h + 16, 0);
    putBe32(h + 24, total - header);
    int n = sendToChannel(fd, z, total);
    if (n >= 0)
        handle_ = nullptr;
    else
        ClearAll();
    return n;
}

int XZDgramBuffer::ReadBp(int fd)
{
    uint32_t length;
    ZBUF_ID z = (ZBUF_ID)receiveFromChannel(fd, &length);
    if (z == nullptr)
        return -1;
    // A piece is a header, the address of its length and no more data than it holds.
    uint8_t h[kHeader + 32] = {};
    int have = zbufExtractCopy(z, nullptr, 0, (char *)h, (int)sizeof h);
    uint32_t addrLength = have >= (int)kHeader ? getBe32(h + 20) : 0;
    uint32_t header = addrLength + kHeader;
    uint32_t data = have >= (int)kHeader ? getBe32(h + 24) : 0;
    bool sound = have >= (int)kHeader && h[0] == kXip2UnitdataOut && addrLength <= 32 && header <= length &&
                 data <= length - header;
    if (!sound) {
        zbufDelete(z);
        errnoSet(RTOS_EINVAL);
        return -1;
    }
    more_ = getBe32(h + 16) != 0;
    if (peerLength_ == 0) {
        memcpy(peer_, h + kHeader, addrLength);
        peerLength_ = messageToSocket(peer_, addrLength);
    }
    // The data alone: the header cut from the front, what lies past its length from the end.
    if (length > header + data)
        zbufCut(z, nullptr, (int)(header + data), (int)(length - header - data));
    zbufCut(z, nullptr, 0, (int)header);
    if (zbufLength(z) <= 0) {
        zbufDelete(z);
    } else if (handle_ == nullptr) {
        handle_ = z;
    } else if (zbufInsert(asZbuf(handle_), nullptr, ZBUF_END, z) == nullptr) {
        zbufDelete(z);
        return -1;
    }
    return (int)length;
}

int XZDgramBuffer::WriteFp(int fd)
{
    uint32_t length = Length();
    ZBUF_ID z = asZbuf(handle_);
    ZBUF_SEG first = z != nullptr ? zbufSegNext(z, nullptr) : nullptr;
    if (first != nullptr && zbufSegNext(z, first) == nullptr) {
        // One segment goes as it lies.
        int n = rtosSendto(fd, zbufSegData(z, first), length, 0, (const struct rtos_sockaddr *)peer_, peerLength_);
        int saved = errnoGet();
        ClearAll();
        peerLength_ = 0;
        errnoSet(saved);
        return n;
    }
    uint8_t *datagram = length > 0 ? dmaBlock(length) : nullptr;
    if (length > 0 && datagram == nullptr) {
        ClearAll();
        peerLength_ = 0;
        return -1;
    }
    if (length > 0)
        zbufExtractCopy(asZbuf(handle_), nullptr, 0, (char *)datagram, (int)length);
    int n = rtosSendto(fd, datagram != nullptr ? datagram : (uint8_t *)peer_, length, 0,
                       (const struct rtos_sockaddr *)peer_, peerLength_);
    int saved = errnoGet();
    if (datagram != nullptr)
        cacheDmaFree(datagram);
    ClearAll();
    peerLength_ = 0;
    errnoSet(saved);
    return n;
}
