// Print buffers: thin layers over the zero-copy library, the job stream's zero-copy write and
// the portability API's zero-copy receive.
#include "qvBuf.h"

#include "jobStream.h"

// Keeps at most one zero-copy buffer id in the caller's one-word handle, where a null id means an
// empty buffer. A receive or a copy-in fills the handle, a job-stream write takes bytes off its
// front, and deleting sets it back to null. The calls report bad handles by return value, so a
// caller can pass an empty handle to any of them.
static_assert(sizeof(qvBuffer_t) == 4, "a print buffer is one word");

extern "C" {

// The job-stream API and the portability sockets.
int qvNetZbufSockRecv(void *socket, ZBUF_ID *zbuf, int flags, int *length);

int qvBufSockRecv(void *socket, qvBuffer_t *buffer, int flags, int *length)
{
    if (buffer == nullptr || length == nullptr)
        return QV_BUF_FAILED;
    ZBUF_ID got = nullptr;
    if (qvNetZbufSockRecv(socket, &got, flags, length) != 0) {
        // A failed receive may still have handed over a buffer. The caller's handle never saw it,
        // so it is freed here or lost.
        if (got != nullptr)
            zbufDelete(got);
        return QV_BUF_FAILED;
    }
    if (got == nullptr) {
        *length = 0;
        return 0;
    }
    if (buffer->zbuf == nullptr) {
        buffer->zbuf = got;
        return 0;
    }
    // Bytes still held stay in front of the new ones.
    if (zbufInsert(buffer->zbuf, nullptr, ZBUF_END, got) == nullptr)
        zbufDelete(got); // nothing in it
    return 0;
}

int qvBufJobStreamWrite(void *jobStream, qvBuffer_t *buffer, int length)
{
    if (buffer == nullptr || buffer->zbuf == nullptr || length < 1)
        return QV_BUF_FAILED;
    ZBUF_ID whole = buffer->zbuf;
    int held = zbufLength(whole);
    if (held < 1)
        return QV_BUF_FAILED;
    if (length > held)
        length = held;
    ZBUF_ID rest = nullptr;
    // Splitting leaves the first length bytes in whole and moves the remainder to rest: with 100
    // bytes held and length 30, 30 go to the stream and 70 stay behind.
    if (length < held) {
        rest = zbufSplit(whole, nullptr, length);
        if (rest == nullptr)
            return QV_BUF_FAILED;
    }
    int result = qvJobStreamWriteZbuf(jobStream, whole, length);
    // On failure whole is still the handle's buffer, so rest is joined back on and the byte order
    // is as before the call.
    if (result < 0) {
        if (rest != nullptr && zbufLength(rest) > 0)
            zbufInsert(whole, nullptr, ZBUF_END, rest);
        else if (rest != nullptr)
            zbufDelete(rest);
        return result;
    }
    // From here whole belongs to the stream and must not be freed. The handle keeps the remainder,
    // or null when everything went.
    buffer->zbuf = rest;
    return result;
}

int qvBufInsertCopy(qvBuffer_t *buffer, ZBUF_SEG segment, int offset, const char *bytes, int length)
{
    if (buffer == nullptr || bytes == nullptr || length < 0)
        return QV_BUF_FAILED;
    if (length == 0)
        return 0;
    bool made = false;
    if (buffer->zbuf == nullptr) {
        buffer->zbuf = zbufCreate();
        if (buffer->zbuf == nullptr)
            return QV_BUF_FAILED;
        made = true;
    }
    if (zbufInsertCopy(buffer->zbuf, segment, offset, bytes, length) != nullptr)
        return 0;
    // Only a buffer made by this call is removed again; one that the caller already had stays.
    if (made) {
        zbufDelete(buffer->zbuf);
        buffer->zbuf = nullptr;
    }
    return QV_BUF_FAILED;
}

int qvBufExtractCopy(qvBuffer_t *buffer, ZBUF_SEG segment, int offset, char *destination, int length)
{
    if (buffer == nullptr || destination == nullptr)
        return -1;
    // A null id reads as an empty buffer: its start or end gives 0 bytes, any other position is an
    // error.
    if (buffer->zbuf == nullptr)
        return (offset == 0 || offset == ZBUF_BEGIN || offset == ZBUF_END) && segment == nullptr ? 0 : -1;
    return zbufExtractCopy(buffer->zbuf, segment, offset, destination, length);
}

int qvBufLength(qvBuffer_t *buffer)
{
    if (buffer == nullptr || buffer->zbuf == nullptr)
        return 0;
    int n = zbufLength(buffer->zbuf);
    return n < 0 ? 0 : n;
}

int qvBufCut(qvBuffer_t *buffer, ZBUF_SEG segment, int offset, int length)
{
    if (buffer != nullptr && buffer->zbuf != nullptr)
        zbufCut(buffer->zbuf, segment, offset, length);
    return 1;
}

int qvBufDelete(qvBuffer_t *buffer)
{
    if (buffer == nullptr || buffer->zbuf == nullptr)
        return 0;
    zbufDelete(buffer->zbuf);
    buffer->zbuf = nullptr;
    return 0;
}

} // extern "C"
