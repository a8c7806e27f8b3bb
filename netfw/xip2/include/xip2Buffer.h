/*
 * The relay buffers an endpoint moves its data through. XBuffer is the common interface; the
 * side is named by suffix: Fp the network socket, Bp the backplane channel. XCStreamBuffer
 * (the copying stream buffer) holds its data in a heap block and moves it with read and
 * write.
 *
 * A buffer is empty while it holds no block (Data() null). Clear forgets the block, ClearAll
 * frees it. One task uses a buffer; nothing is locked.
 */
#ifndef XIP2_BUFFER_H
#define XIP2_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include "vslMap.h"

class XBuffer : public sMapEntry {
public:
    XBuffer() = default;
    ~XBuffer() override = default;
    XBuffer(const XBuffer &) = delete;
    XBuffer &operator=(const XBuffer &) = delete;

    // Fill from / send to a descriptor: the read or write call's result (0 in the base).
    virtual int ReadBp(int) { return 0; }
    virtual int ReadFp(int) { return 0; }
    virtual int WriteFp(int) { return 0; }
    virtual int WriteBp(int) { return 0; }
    // The next byte to send and the bytes from it; the capacity.
    virtual uint8_t *Data() { return nullptr; }
    virtual uint32_t Length() { return 0; }
    virtual uint32_t Size() { return 0; }
    virtual void Clear() { handle_ = nullptr; }
    virtual void ClearAll() { Clear(); }
    // Replaces the contents with a copy of the bytes; -1 when no block could be had.
    virtual int Copy(const uint8_t *, uint32_t) { return 0; }
    bool Empty() const { return handle_ == nullptr; }

protected:
    void *handle_ = nullptr;
};

class XCBuffer : public XBuffer {
public:
    explicit XCBuffer(uint32_t capacity) : capacity_(capacity) {}
    ~XCBuffer() override;

    uint8_t *Data() override { return cursor_; }
    uint32_t Length() override { return remaining_; }
    uint32_t Size() override { return capacity_; }
    void Clear() override;
    void ClearAll() override;
    int Copy(const uint8_t *bytes, uint32_t length) override;

protected:
    uint8_t *block() { return (uint8_t *)handle_; }

    uint32_t capacity_;
    uint8_t *cursor_ = nullptr;
    uint32_t remaining_ = 0;
    uint32_t total_ = 0;
};

class XCStreamBuffer : public XCBuffer {
public:
    // One credit of stream data, and the inbound buffers' capacity (44 credits).
    static constexpr uint32_t kCredit = 1460;
    static constexpr uint32_t kInboundCapacity = 64240;

    explicit XCStreamBuffer(uint32_t capacity) : XCBuffer(capacity) {}

    // A block of the capacity, read up to the capacity; nothing read frees it.
    int Read(int fd);
    // The remaining bytes written; a part written moves the cursor, all (or a failure)
    // frees the block.
    int Write(int fd);
    int ReadFp(int fd) override { return Read(fd); }
    int ReadBp(int fd) override { return Read(fd); }
    int WriteFp(int fd) override { return Write(fd); }
    int WriteBp(int fd) override { return Write(fd); }
};

/*
 * The copying datagram buffer: one unit-data message. From the network, one datagram with the
 * unit-data header (28 bytes and the sender's address) in front of it, written to the channel
 * in pieces of at most the channel's largest write, each with a copy of the header (more
 * flag 1 on all but the last). From the printer, the pieces of one datagram chained until
 * the last (more flag 0), then sent as one datagram to the address of the first piece.
 *
 * The header's words are big-endian as on the channel: bytes 0 code, 16 more flag, 20
 * address length, 24 data length, 28 the address (its family a big-endian 16-bit number).
 */
class XCDgramBuffer : public XCBuffer {
public:
    static constexpr uint32_t kHeader = 28; // without the address
    static constexpr uint32_t kNetRead = 11680; // the largest datagram read from the network
    static constexpr uint32_t kPiece = 4096; // the largest piece read from the channel
    explicit XCDgramBuffer(uint32_t capacity = 0) : XCBuffer(capacity) {}
    ~XCDgramBuffer() override;
    // One datagram from the socket, the header in front: recvfrom's result.
    int ReadFp(int fd) override;
    // One piece to the channel: write's result (the piece's length when all went).
    int WriteBp(int fd) override;
    // One piece from the channel, chained: read's result; -1 with errno 22 for a piece whose
    // header does not fit what was read (dropped).
    int ReadBp(int fd) override;
    // The chained pieces as one datagram: sendto's result.
    int WriteFp(int fd) override;
    void Clear() override;
    void ClearAll() override;
    // The more flag of the last piece read.
    int MoreFlag() const { return more_; }
    uint32_t PayloadLength() const { return payload_; }
    int Pieces() const;
    void SetMaxWrite(uint32_t n) { maxWrite_ = n; }
    // The first 16 bytes of the header (code, status, the two ids, the bind handle).
    void SetInHeader(uint32_t owner, uint32_t endpoint, uint32_t handle);

private:
    uint32_t headerLength() const;
    XCDgramBuffer *next_ = nullptr;
    uint32_t payload_ = 0;
    uint32_t maxWrite_ = 0;
    int more_ = 0;
};

#endif
