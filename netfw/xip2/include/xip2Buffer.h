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
    // Datagrams: the more flag of the last piece read from the channel; the channel's largest
    // write; the first 16 bytes of a unit-data header (code, status, the two ids, the bind
    // handle).
    virtual int MoreFlag() const { return 0; }
    virtual void SetMaxWrite(uint32_t) {}
    virtual void SetInHeader(uint32_t, uint32_t, uint32_t) {}
    // The bytes of the last stream read from the network (no limit in the base).
    virtual uint32_t LastReadLength() const { return 0xEFFFFFFFu; }
    // The owner's inbound credit size: stream reads from the network take at most that many
    // segments, and a short write to the channel is flushed.
    void SetCreditSize(int credits) { credits_ = credits; }
    // Datagram addresses in the IPX relay form (the 16 address bytes alone).
    void SetIpx(bool ipx) { ipx_ = ipx; }
    // Hands the data to the target (which forgets what it held without freeing) and forgets it.
    void Move(XBuffer *target)
    {
        target->Clear();
        target->handle_ = handle_;
        Clear();
    }

protected:
    // A sender's socket address to the message form in place, and the message form of an
    // address to the socket form: the address lengths.
    uint32_t senderToMessage(uint8_t *address, uint32_t socketLength) const;
    uint32_t messageToSocket(uint8_t *address, uint32_t messageLength) const;

    void *handle_ = nullptr;
    int credits_ = 44;
    bool ipx_ = false;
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
    int MoreFlag() const override { return more_; }
    uint32_t PayloadLength() const { return payload_; }
    int Pieces() const;
    void SetMaxWrite(uint32_t n) override { maxWrite_ = n; }
    void SetInHeader(uint32_t owner, uint32_t endpoint, uint32_t handle) override;

private:
    uint32_t headerLength() const;
    XCDgramBuffer *next_ = nullptr;
    uint32_t payload_ = 0;
    uint32_t maxWrite_ = 0;
    int more_ = 0;
};

// ---- the zero-copy family

// Gives a DMA-capable block back (the free routine of the blocks the buffers lend to chains).
void XZBufferFreeRoutine(void *block);
// Splits the chain at the offset: the tail's chain (empty at the end), or null.
void *ZBufSplitAt(void *zbuf, int offset);

class XZBuffer : public XBuffer {
public:
    XZBuffer() = default;
    ~XZBuffer() override;
    // The first segment that holds data, null when none does.
    uint8_t *Data() override;
    uint32_t Length() override;
    void ClearAll() override;
    // A DMA-capable copy of the bytes lent to a new chain: 0, or -1.
    int Copy(const uint8_t *bytes, uint32_t length) override;

protected:
    // Sends the chain's first length bytes on a channel (control code 1280): its result.
    static int sendToChannel(int fd, void *zbuf, uint32_t length);
    // A chain from a channel (control code 5377), its length in *length; null on failure.
    static void *receiveFromChannel(int fd, uint32_t *length);
};

/*
 * The zero-copy stream buffer: from the network, up to three receives of the owner's credit
 * size in all, written to the channel as one chain (the rest split off when the channel's
 * largest write is less); from the channel, one chain sent to the socket whole (kept when the
 * send would block).
 */
class XZStreamBuffer : public XZBuffer {
public:
    explicit XZStreamBuffer(uint32_t capacity) : capacity_(capacity) {}
    // The bytes received; 0 when the peer closed before any came; -1 when nothing came.
    int ReadFp(int fd) override;
    int WriteBp(int fd) override;
    // The chain's length; 0 at the printer's end of data; -1 on failure.
    int ReadBp(int fd) override;
    int WriteFp(int fd) override;
    uint32_t Size() override { return capacity_; }
    uint32_t LastReadLength() const override { return last_; }
    void SetMaxWrite(uint32_t n) override { maxWrite_ = n; }

private:
    uint32_t capacity_;
    uint32_t last_ = 0;
    uint32_t maxWrite_ = 0;
};

/*
 * The zero-copy datagram buffer: one unit-data message as a chain, its header in a DMA-capable
 * block in front of the data. From the printer, the pieces' data (headers cut) are chained and
 * sent as one datagram to the first piece's address.
 */
class XZDgramBuffer : public XZBuffer {
public:
    XZDgramBuffer() = default;
    int ReadFp(int fd) override;
    int WriteBp(int fd) override;
    int ReadBp(int fd) override;
    int WriteFp(int fd) override;
    int MoreFlag() const override { return more_; }
    void SetMaxWrite(uint32_t n) override { maxWrite_ = n; }
    void SetInHeader(uint32_t owner, uint32_t endpoint, uint32_t handle) override;
    void Clear() override;

private:
    uint8_t peer_[32] = {};
    uint32_t peerLength_ = 0;
    uint32_t maxWrite_ = 0;
    int more_ = 0;
};

#endif
