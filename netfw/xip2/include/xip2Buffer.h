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
};

#endif
