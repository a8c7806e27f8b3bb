// The PML access calls: one request datagram on "/dev/vude/pmlRequest.0", one reply, on a
// descriptor of the call's own that every exit closes.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "dmKeys0B.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pmlAccess.h"

namespace {

constexpr const char *kRequestChannel = "/dev/vude/pmlRequest.0";
constexpr int kLargestDatagram = 8705; // control request: the channel's largest datagram
constexpr int kMaxDatagram = 1500;
constexpr uint32_t kWritableWait = 35000000; // microseconds
constexpr uint32_t kBackplaneUp = 4;
// The largest decoded value of a reply: an object id of one-byte components filling it.
constexpr int kValueRoom = 4 * kMaxDatagram;

int failWith(int code)
{
    errnoSet(code);
    return -1;
}

int pmlOpenChannel() { return open(kRequestChannel, O_RDWR, 0); }

int pmlGetMaxDgWriteSize(int fd)
{
    int n = ioctl(fd, kLargestDatagram, 0);
    if (n <= 0 || n > kMaxDatagram)
        n = kMaxDatagram;
    return n;
}

// One request and its reply: 0 with the reply decoded into `reply`, or -1 with errno set.
// Another caller's exchange (a silent printer holds one for its whole time-out) is waited for
// within the request's own time-out, as a printer that does not answer.
int doPmlRequest(const PmlRequest &request, PmlRequest *reply)
{
    if (pmlExchangeBeginWithin(request.timeout) != 0)
        return failWith(-2);
    int fd = pmlOpenChannel();
    if (fd < 0) {
        pmlExchangeEnd();
        return failWith(-1);
    }
    int code = 0;
    uint32_t state = 0;
    uint8_t buffer[kMaxDatagram];
    int length = 0;
    int w;
    if (dmGetUint32(cKeyBpState, &state, 0) < 0 || state != kBackplaneUp) {
        code = -2;
    } else if ((w = pmlWaitChannel(fd, true, kWritableWait)) <= 0) {
        code = w < 0 ? -1 : -2;
    } else {
        int size = pmlGetMaxDgWriteSize(fd);
        length = pmlEncode(&request, buffer, size);
        if (length < 0) {
            code = -1;
        } else if ((w = pmlWaitChannel(fd, true, request.timeout)) <= 0) {
            code = w < 0 ? -1 : -2;
        } else if (write(fd, buffer, (size_t)length) != (ssize_t)length) {
            code = -1;
        } else if ((w = pmlWaitChannel(fd, false, request.timeout)) <= 0) {
            code = w < 0 ? -1 : -2;
        } else {
            ssize_t n = read(fd, buffer, (size_t)size);
            if (n < 0)
                code = -1;
            length = (int)n;
        }
    }
    close(fd);
    pmlExchangeEnd();
    if (code != 0)
        return failWith(code);
    if (length > kMaxDatagram || pmlDecode(buffer, length, reply) != 0)
        return failWith(-1);
    return 0;
}

bool fillRequest(PmlRequest *r, uint8_t command, const uint32_t *oid, int count, uint32_t timeout, int channel)
{
    if (oid == nullptr || count < 0 || count > PML_MAX_ARCS)
        return false;
    memset(r, 0, sizeof *r);
    r->command = command;
    r->outcome = (uint8_t)channel;
    r->timeout = timeout;
    r->type = PML_UNKNOWN_TYPE;
    memcpy(r->oid, oid, (size_t)count * 4);
    r->oidLength = count;
    return true;
}

// The outcome of a get or get-next: 0, or -1 with errno set.
int judgeRead(const PmlRequest &reply)
{
    switch (reply.outcome) {
    case PML_OK:
    case PML_OK_LAST:
    case PML_OK_NEAREST: return 0;
    case PML_ERR_UNKNOWN: return failWith(PML_ERR_UNKNOWN_OBJECT);
    default: return failWith(-1);
    }
}

// The decoded value into the caller's buffer: its length in bytes, or -2 when it does not fit.
int copyValue(const PmlRequest &reply, void *buffer, int size)
{
    int bytes = reply.type == PML_OBJECT_IDENTIFIER ? reply.valueLength * 4 : reply.valueLength;
    if (bytes > size || (bytes > 0 && buffer == nullptr))
        return -2;
    if (bytes > 0)
        memcpy(buffer, reply.value, (size_t)bytes);
    return bytes;
}

// The reply record's value buffer, on the heap (callers' stacks are small).
struct Value {
    explicit Value(PmlRequest *reply) : room(malloc(kValueRoom))
    {
        memset(reply, 0, sizeof *reply);
        reply->value = room;
        reply->valueCapacity = room != nullptr ? kValueRoom : 0;
    }
    ~Value() { free(room); }
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    void *room;
};

} // namespace

extern "C" int pmlWaitChannel(int fd, int forWrite, uint32_t us)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv;
    tv.tv_sec = (time_t)(us / 1000000u);
    tv.tv_usec = (suseconds_t)(us % 1000000u);
    int n = select(fd + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
    if (n < 0)
        return -1;
    return n > 0 && FD_ISSET(fd, &set) ? 1 : 0;
}

extern "C" int pmlAccessGet(const uint32_t *components, int count, int type, void *buffer, int size, uint32_t timeout,
                            int flag)
{
    (void)type; // what the caller expects; the reply's own type is copied
    PmlRequest request, reply;
    if (!fillRequest(&request, PML_GET, components, count, timeout, flag))
        return failWith(-1);
    Value value(&reply);
    if (value.room == nullptr)
        return failWith(-1);
    if (doPmlRequest(request, &reply) < 0 || judgeRead(reply) < 0)
        return -1;
    return copyValue(reply, buffer, size);
}

extern "C" int pmlAccessNext(uint32_t *components, int *count, int *type, void *buffer, int size, uint32_t timeout,
                             int flag)
{
    if (count == nullptr || type == nullptr)
        return failWith(-1);
    PmlRequest request, reply;
    if (!fillRequest(&request, PML_GET_NEXT, components, *count, timeout, flag))
        return failWith(-1);
    Value value(&reply);
    if (value.room == nullptr)
        return failWith(-1);
    if (doPmlRequest(request, &reply) < 0)
        return -1;
    if (reply.outcome == PML_ERR_NOT_NOW) {
        // not served now: asked once more, from the object the printer named
        memcpy(request.oid, reply.oid, (size_t)reply.oidLength * 4);
        request.oidLength = reply.oidLength;
        if (doPmlRequest(request, &reply) < 0)
            return -1;
    }
    if (judgeRead(reply) < 0)
        return -1;
    memcpy(components, reply.oid, (size_t)reply.oidLength * 4);
    *count = reply.oidLength;
    *type = reply.type;
    return copyValue(reply, buffer, size);
}

extern "C" int pmlAccessSet(const uint32_t *components, int count, int type, const void *value, int length,
                            uint32_t timeout, int flag)
{
    PmlRequest request, reply;
    if (!fillRequest(&request, PML_SET, components, count, timeout, flag))
        return failWith(-1);
    request.type = (uint8_t)type;
    request.value = (void *)value;
    request.valueLength = type == PML_OBJECT_IDENTIFIER ? length / 4 : length;
    if (type == PML_ENUMERATION || type == PML_SIGNED_INTEGER) {
        if (length < 4)
            return failWith(-1);
        request.valueLength = 4;
    }
    Value room(&reply);
    if (room.room == nullptr)
        return failWith(-1);
    if (doPmlRequest(request, &reply) < 0)
        return -1;
    switch (reply.outcome) {
    case PML_OK:
    case PML_OK_NEAREST: return 0;
    case PML_ERR_UNKNOWN: return failWith(PML_ERR_UNKNOWN_OBJECT);
    default: return failWith(-1);
    }
}
