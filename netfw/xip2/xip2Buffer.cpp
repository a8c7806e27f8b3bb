#include "xip2Buffer.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "iosLib.h"
#include "xip2Log.h"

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
