// Job streams over "/dev/vude" print channels, by resource handle and by descriptor.
#include "jobStream.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>

#include "iosLib.h"
#include "vslTaskLib.h"

#include "qvApi.h"

namespace {

// Channel device error numbers and control codes the streams use.
constexpr uint32_t kNotOpen = 0x031F0009u;
constexpr uint32_t kNoData = 0x031F0005u;
constexpr uint32_t kEojAck = 0x031FAAA1u;
enum : int {
    cFlush = 162,
    cEoj = 163,
    cEojReset = 164,
    cZbufSend = 1280,
    cSetJobType = 4370,
    cSetWriteSize = 4608,
    cSetReadSize = 4610,
    cGetWriteSize = 8705,
    cGetReadSize = 8707,
};
constexpr uint32_t kJobKind = 2;
// The firmware's error numbers of the descriptor flavour.
enum : int { kEBADF = 9, kENOMEM = 12, kEBUSY = 16, kEINVAL = 22, kNothingWaiting = 78, kEojAcknowledged = 100 };

// The remembered read and write sizes of each stream (by record, and by descriptor).
struct Sizes {
    uint32_t read = 0;
    uint32_t write = 0;
};
std::map<const void *, Sizes> &handleSizes()
{
    static auto *m = new std::map<const void *, Sizes>;
    return *m;
}
std::map<int, Sizes> &descriptorSizes()
{
    static auto *m = new std::map<int, Sizes>;
    return *m;
}
template <class K> Sizes sizesOf(std::map<K, Sizes> &m, K key)
{
    taskLock();
    auto it = m.find(key);
    Sizes s = it != m.end() ? it->second : Sizes();
    taskUnlock();
    return s;
}
template <class K, class F> void updateSizes(std::map<K, Sizes> &m, K key, F f)
{
    taskLock();
    f(m[key]);
    taskUnlock();
}
template <class K> void forgetSizes(std::map<K, Sizes> &m, K key)
{
    taskLock();
    m.erase(key);
    taskUnlock();
}

const char *handlePath(uint32_t kind)
{
    switch (kind) {
    case 25: return "/dev/vude/menu.0";
    case 26: return "/dev/vude/config.0";
    default: return "/dev/vude/tcpip.0";
    }
}

const char *descriptorPath(uint32_t kind)
{
    switch (kind) {
    case 0: return "/dev/vude/print.0";
    case 25: return "/dev/vude/menu.0";
    case 26: return "/dev/vude/config.0";
    case 27: return "/dev/vude/tcpip.0";
    case 28: return "/dev/vude/ipp.0";
    case 29: return "/dev/vude/priority.0";
    default: return nullptr;
    }
}

bool valid(vantor_resource_t *r) { return vantorResourceValidate(r, kJobKind) == 0; }
bool validNg(int fd) { return vantorNgResourceValidate(fd, kJobKind) == 0; }

int failNg(int error)
{
    errnoSet(error);
    return -1;
}

// The zero-copy send record of control code 1280.
struct ZbufSend {
    uint32_t zbuf;
    uint32_t length;
};
static_assert(sizeof(ZbufSend) == 8, "the zero-copy send record is two words");

} // namespace

extern "C" {

// ---------------------------------------------------------------- by handle

uint32_t qvJobStreamOpen(vantor_resource_t **handle, uint32_t kind)
{
    if (handle == nullptr)
        return QV_JOBSTREAM_FAILED;
    int fd = open(handlePath(kind), O_RDWR, 0);
    if (fd < 0)
        return QV_JOBSTREAM_FAILED;
    vantor_resource_t *r = nullptr;
    if (fd > VANTOR_RESOURCE_MAX_FD || vantorResourceMalloc(&r) != 0 || r == nullptr) {
        close(fd);
        return QV_JOBSTREAM_FAILED;
    }
    r->kind = kJobKind;
    r->descriptor = fd;
    forgetSizes(handleSizes(), (const void *)r);
    *handle = r;
    return 0;
}

int qvJobStreamDescriptor(vantor_resource_t *handle) { return valid(handle) ? handle->descriptor : -1; }

int qvJobStreamWrite(vantor_resource_t *handle, const void *data, int length)
{
    if (!valid(handle))
        return (int)QV_JOBSTREAM_INVALID_HANDLE;
    int n = write(handle->descriptor, (const char *)data, length);
    if (n >= 0)
        return n;
    return (uint32_t)errnoGet() == kNotOpen ? (int)QV_JOBSTREAM_NOT_OPEN : (int)QV_JOBSTREAM_FAILED;
}

int qvJobStreamWriteZbuf(void *h, ZBUF_ID zbuf, int length)
{
    vantor_resource_t *handle = (vantor_resource_t *)h;
    if (!valid(handle))
        return (int)QV_JOBSTREAM_INVALID_HANDLE;
    ZbufSend send = {(uint32_t)(uintptr_t)zbuf, (uint32_t)length};
    int n = ioctl(handle->descriptor, cZbufSend, (int)(intptr_t)&send);
    return n < 0 ? (int)QV_JOBSTREAM_FAILED : n;
}

int qvJobStreamRead(vantor_resource_t *handle, void *buffer, int length)
{
    if (!valid(handle))
        return (int)QV_JOBSTREAM_INVALID_HANDLE;
    int n = read(handle->descriptor, (char *)buffer, length);
    if (n >= 0)
        return n;
    uint32_t e = (uint32_t)errnoGet();
    return e == kNoData   ? (int)QV_JOBSTREAM_NOTHING_WAITING
           : e == kEojAck ? (int)QV_JOBSTREAM_EOJ_ACK
                          : (int)QV_JOBSTREAM_FAILED;
}

uint32_t qvJobStreamWriteEOJ(vantor_resource_t *handle, uint32_t endKind)
{
    if (!valid(handle))
        return QV_JOBSTREAM_INVALID_HANDLE;
    if (endKind != QV_JOBSTREAM_EOJ_ABANDONED && endKind != QV_JOBSTREAM_EOJ_NORMAL)
        return QV_JOBSTREAM_BAD_ARGUMENT;
    int code = endKind == QV_JOBSTREAM_EOJ_ABANDONED ? cEojReset : cEoj;
    return ioctl(handle->descriptor, code, 0) < 0 ? QV_JOBSTREAM_FAILED : 0;
}

uint32_t qvJobStreamWriteFlush(vantor_resource_t *handle)
{
    if (!valid(handle))
        return QV_JOBSTREAM_INVALID_HANDLE;
    return ioctl(handle->descriptor, cFlush, 4) < 0 ? QV_JOBSTREAM_FAILED : 0;
}

uint32_t qvJobStreamSetJobType(vantor_resource_t *handle, uint32_t jobType)
{
    if (!valid(handle))
        return QV_JOBSTREAM_INVALID_HANDLE;
    if (jobType != 1)
        return QV_JOBSTREAM_BAD_ARGUMENT;
    return ioctl(handle->descriptor, cSetJobType, 0) < 0 ? QV_JOBSTREAM_FAILED : 0;
}

uint32_t qvJobStreamSetWriteSize(vantor_resource_t *handle, uint32_t size)
{
    if (!valid(handle))
        return QV_JOBSTREAM_INVALID_HANDLE;
    if (ioctl(handle->descriptor, cSetWriteSize, (int)size) < 0)
        return QV_JOBSTREAM_FAILED;
    updateSizes(handleSizes(), (const void *)handle, [&](Sizes &s) { s.write = size; });
    return 0;
}

uint32_t qvJobStreamSetReadSize(vantor_resource_t *handle, uint32_t size)
{
    if (!valid(handle))
        return QV_JOBSTREAM_INVALID_HANDLE;
    if (ioctl(handle->descriptor, cSetReadSize, (int)size) < 0)
        return QV_JOBSTREAM_FAILED;
    updateSizes(handleSizes(), (const void *)handle, [&](Sizes &s) { s.read = size; });
    return 0;
}

uint32_t qvJobStreamGetWriteSize(vantor_resource_t *handle, uint32_t *size)
{
    if (!valid(handle))
        return QV_JOBSTREAM_INVALID_HANDLE;
    if (size == nullptr)
        return QV_JOBSTREAM_FAILED;
    int n = ioctl(handle->descriptor, cGetWriteSize, 0);
    if (n < 0)
        return QV_JOBSTREAM_FAILED;
    *size = n == 0 ? sizesOf(handleSizes(), (const void *)handle).write : (uint32_t)n;
    return 0;
}

uint32_t qvJobStreamGetReadSize(vantor_resource_t *handle, uint32_t *size)
{
    if (!valid(handle))
        return QV_JOBSTREAM_INVALID_HANDLE;
    if (size == nullptr)
        return QV_JOBSTREAM_FAILED;
    int n = ioctl(handle->descriptor, cGetReadSize, 0);
    if (n < 0)
        return QV_JOBSTREAM_FAILED;
    *size = *size == 0 ? sizesOf(handleSizes(), (const void *)handle).read : (uint32_t)n;
    return 0;
}

uint32_t qvJobStreamClose(vantor_resource_t **handle)
{
    if (handle == nullptr || !valid(*handle))
        return QV_JOBSTREAM_INVALID_HANDLE;
    vantor_resource_t *r = *handle;
    close(r->descriptor);
    forgetSizes(handleSizes(), (const void *)r);
    vantorResourceFree(r);
    *handle = nullptr;
    return 0;
}

// ---------------------------------------------------------------- by descriptor

int qvNgJobStreamOpen(uint32_t kind)
{
    const char *path = descriptorPath(kind);
    if (path == nullptr)
        return failNg(kEINVAL);
    int fd = open(path, O_RDWR, 0);
    if (fd < 0)
        return failNg(kENOMEM);
    vantor_resource_t *r = vantorNgResourceMalloc(fd);
    if (r == nullptr || vantorNgResourcePtr(fd) != r) {
        close(fd);
        return failNg(kENOMEM);
    }
    r->kind = kJobKind;
    forgetSizes(descriptorSizes(), fd);
    return fd;
}

int qvNgJobStreamWrite(int fd, const void *data, int length)
{
    if (data == nullptr)
        return failNg(kEINVAL);
    if (!validNg(fd))
        return failNg(kEBADF);
    int n = write(fd, (const char *)data, length);
    if (n >= 0)
        return n;
    if ((uint32_t)errnoGet() == kNotOpen)
        errnoSet(kEBUSY);
    return -1;
}

int qvNgJobStreamWriteZbuf(int fd, ZBUF_ID zbuf, int length)
{
    if (zbuf == nullptr)
        return failNg(kEINVAL);
    if (!validNg(fd))
        return failNg(kEBADF);
    ZbufSend send = {(uint32_t)(uintptr_t)zbuf, (uint32_t)length};
    int n = ioctl(fd, cZbufSend, (int)(intptr_t)&send);
    return n < 0 ? failNg(kENOMEM) : n;
}

int qvNgJobStreamRead(int fd, void *buffer, int length)
{
    if (buffer == nullptr)
        return failNg(kEINVAL);
    if (!validNg(fd))
        return failNg(kEBADF);
    int n = read(fd, (char *)buffer, length);
    if (n >= 0)
        return n;
    uint32_t e = (uint32_t)errnoGet();
    return failNg(e == kNoData ? kNothingWaiting : e == kEojAck ? kEojAcknowledged : kEINVAL);
}

int qvNgJobStreamWriteEOJ(int fd, uint32_t endKind)
{
    if (!validNg(fd))
        return failNg(kEBADF);
    if (endKind != QV_JOBSTREAM_EOJ_ABANDONED && endKind != QV_JOBSTREAM_EOJ_NORMAL)
        return failNg(kEINVAL);
    return ioctl(fd, endKind == QV_JOBSTREAM_EOJ_ABANDONED ? cEojReset : cEoj, 0) < 0 ? failNg(kEBUSY) : 0;
}

int qvNgJobStreamWriteFlush(int fd)
{
    if (!validNg(fd))
        return failNg(kEBADF);
    return ioctl(fd, cFlush, 4) < 0 ? failNg(kENOMEM) : 0;
}

int qvNgJobStreamSetJobType(int fd, uint32_t jobType)
{
    if (!validNg(fd))
        return failNg(kEBADF);
    if (jobType != 1)
        return failNg(kEINVAL);
    return ioctl(fd, cSetJobType, 0) < 0 ? failNg(kENOMEM) : 0;
}

int qvNgJobStreamSetWriteSize(int fd, uint32_t size)
{
    if (!validNg(fd))
        return failNg(kEBADF);
    if (size == 0)
        return failNg(kEINVAL);
    if (ioctl(fd, cSetWriteSize, (int)size) < 0)
        return failNg(kENOMEM);
    updateSizes(descriptorSizes(), fd, [&](Sizes &s) { s.write = size; });
    return 0;
}

int qvNgJobStreamSetReadSize(int fd, uint32_t size)
{
    if (!validNg(fd))
        return failNg(kEBADF);
    if (ioctl(fd, cSetReadSize, (int)size) < 0)
        return failNg(kENOMEM);
    updateSizes(descriptorSizes(), fd, [&](Sizes &s) { s.read = size; });
    return 0;
}

int qvNgJobStreamGetWriteSize(int fd, uint32_t *size)
{
    if (size == nullptr)
        return failNg(kEINVAL);
    if (!validNg(fd))
        return failNg(kEBADF);
    int n = ioctl(fd, cGetWriteSize, 0);
    if (n < 0)
        return failNg(kENOMEM);
    *size = n == 0 ? sizesOf(descriptorSizes(), fd).write : (uint32_t)n;
    return 0;
}

int qvNgJobStreamGetReadSize(int fd, uint32_t *size)
{
    if (size == nullptr)
        return failNg(kEINVAL);
    if (!validNg(fd))
        return failNg(kEBADF);
    int n = ioctl(fd, cGetReadSize, 0);
    if (n < 0)
        return failNg(kENOMEM);
    *size = *size == 0 ? sizesOf(descriptorSizes(), fd).read : (uint32_t)n;
    return 0;
}

int qvNgJobStreamClose(int fd)
{
    if (!validNg(fd))
        return failNg(kEBADF);
    forgetSizes(descriptorSizes(), fd);
    return qvNgResourceClose(fd) == 0 ? 0 : failNg(kEBUSY);
}

} // extern "C"
