// The formatter's shared-memory channel devices: "\$device\SHM<n>", "\$device\SHB<n>",
// "\$device\SHC<n>" and "\$device\SHD<n>" are ends of the ARM side's channels (shmio.h), and
// the three named semaphores "<PFX><n>_rd", "_wr" and "_er" are released as buffers move.
//
// Requests (DeviceIoControl): the request is read from the output block and the answer left in
// the input block (the record is copied over first), as the probe's device access expects:
//   0xD82..0xD8A, 0xD8E   as the ARM driver's commands on the channel (shmio.h), with one
//                         difference: ALLOC_CONTIG gives back in `phys` the address at which
//                         the allocation is mapped into the caller (a CE program has no mmap),
//                         and FREE_CONTIG takes that address.
//   0xD8F                 COPYBLOCK (20 bytes): `len` bytes between addresses of this process
//                         (flag 0) and physical addresses of the far end's board memory (flag
//                         set), through a bounce allocation of the driver's memory; done when
//                         the call returns. ERROR_NOT_READY while no far end has been met.
//   0xD95, 0xD96          enter and leave sleep: accepted and told on the debug log
//                         ("SHMIO: SHM9 enters sleep", "... leaves sleep"); nothing else changes.
// A failed command gives ERROR_INVALID_PARAMETER (ERROR_SHARING_VIOLATION for EBUSY, ERROR_NOT_READY for a copy
// without a far end).
//
// Semaphores: a watcher thread per open device waits on the channel and releases "_rd" once
// when filled read buffers wait, "_wr" once when sent write buffers wait, "_er" once when the
// error flag is raised. Each is watched again after the request that takes what it signalled
// (RD_FULL, WR_EMPTY; GET_ERRORS or a moved buffer for "_er"), so a signal that nobody takes
// is given once, not for ever.
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

#include "cedevices.h"
#include "shmio.h"
#include "windows.h"

namespace {

constexpr DWORD kCopyBlock = 0xD8F;
constexpr DWORD kEnterSleep = 0xD95;
constexpr DWORD kLeaveSleep = 0xD96;

// Which ARM link each device prefix meets. The devices live in the device namespace
// ("\$device\SHM9"); the same name without the namespace's backslash opens them too.
struct Link {
    const WCHAR *prefix;
    const char *armPath;
};
const Link kLinks[] = {
    {u"\\$device\\SHM", "/dev/shmiob"}, // the formatter's own link
    {u"\\$device\\SHB", "/dev/shmiob"},
    {u"\\$device\\SHC", "/dev/shmioc"},
    {u"\\$device\\SHD", "/dev/shmio"},
};
constexpr size_t kPrefixLength = 12;

// "SHM" and the channel number: the semaphores' and the debug log's name of a device.
std::string shortName(const Link &link, int chan)
{
    std::string name;
    for (size_t i = kPrefixLength - 3; i < kPrefixLength; ++i)
        name += char(link.prefix[i]);
    return name + std::to_string(chan);
}

struct Mapping {
    uint8_t *addr;
    uint32_t size;
    uint32_t phys;
};

struct Device {
    int fd = -1;
    int wake = -1;
    HANDLE sem[3] = {}; // _rd, _wr, _er
    std::mutex lock;
    bool armed[3] = {true, true, true};
    bool stop = false;
    pthread_t watcher{};
    std::vector<Mapping> maps;
    std::string name; // "SHM9"
};

void rearm(Device *d, int which)
{
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->armed[which] = true;
    }
    uint64_t one = 1;
    (void)!write(d->wake, &one, sizeof one);
}

void *watch(void *arg)
{
    auto *d = static_cast<Device *>(arg);
    for (;;) {
        bool armed[3];
        {
            std::lock_guard<std::mutex> g(d->lock);
            if (d->stop)
                return nullptr;
            memcpy(armed, d->armed, sizeof armed);
        }
        fd_set r, w, e;
        FD_ZERO(&r);
        FD_ZERO(&w);
        FD_ZERO(&e);
        FD_SET(d->wake, &r);
        if (armed[0])
            FD_SET(d->fd, &r);
        if (armed[1])
            FD_SET(d->fd, &w);
        if (armed[2])
            FD_SET(d->fd, &e);
        int n = select((d->fd > d->wake ? d->fd : d->wake) + 1, &r, &w, &e, nullptr);
        if (n < 0)
            continue;
        if (FD_ISSET(d->wake, &r)) {
            uint64_t v;
            (void)!read(d->wake, &v, sizeof v);
        }
        bool ready[3] = {armed[0] && FD_ISSET(d->fd, &r), armed[1] && FD_ISSET(d->fd, &w),
                         armed[2] && FD_ISSET(d->fd, &e)};
        for (int i = 0; i < 3; ++i) {
            if (!ready[i])
                continue;
            {
                std::lock_guard<std::mutex> g(d->lock);
                d->armed[i] = false;
            }
            ReleaseSemaphore(d->sem[i], 1, nullptr);
        }
    }
}

DWORD fromErrno(int e) { return e == EBUSY ? ERROR_SHARING_VIOLATION : ERROR_INVALID_PARAMETER; }

void closeDevice(void *file)
{
    auto *d = static_cast<Device *>(file);
    if (d->watcher) {
        {
            std::lock_guard<std::mutex> g(d->lock);
            d->stop = true;
        }
        uint64_t one = 1;
        (void)!write(d->wake, &one, sizeof one);
        pthread_join(d->watcher, nullptr);
    }
    for (const Mapping &m : d->maps)
        munmap(m.addr, m.size);
    for (HANDLE s : d->sem)
        if (s)
            CloseHandle(s);
    if (d->wake >= 0)
        close(d->wake);
    if (d->fd >= 0)
        close(d->fd);
    delete d;
}

void *openDevice(const Link &link, const WCHAR *rest, DWORD *error)
{
    // The channel number: 1 or 2 decimal digits, 0 .. 31.
    int chan = 0, digits = 0;
    for (; rest[digits] >= u'0' && rest[digits] <= u'9' && digits < 3; ++digits)
        chan = chan * 10 + (rest[digits] - u'0');
    if (digits == 0 || digits > 2 || rest[digits] || chan >= SHMIO_MAX_CHANNELS) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    auto *d = new Device;
    std::string path = std::string(link.armPath) + std::to_string(chan);
    d->fd = open(path.c_str(), O_RDWR);
    if (d->fd < 0) {
        *error = errno == EBUSY ? ERROR_SHARING_VIOLATION : ERROR_FILE_NOT_FOUND;
        delete d;
        return nullptr;
    }
    d->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d->name = shortName(link, chan);
    const char *kinds[3] = {"_rd", "_wr", "_er"};
    bool ok = d->wake >= 0;
    for (int i = 0; i < 3 && ok; ++i) {
        std::string name = d->name + kinds[i];
        std::u16string wide(name.begin(), name.end());
        d->sem[i] = CreateSemaphoreW(nullptr, 0, 1, wide.c_str());
        ok = d->sem[i] != nullptr;
    }
    if (!ok || pthread_create(&d->watcher, nullptr, watch, d) != 0) {
        d->watcher = {};
        closeDevice(d);
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    return d;
}

template <int I> void *openLink(const WCHAR *rest, DWORD *error) { return openDevice(kLinks[I], rest, error); }

DWORD copyBlock(Device *d, const void *in, DWORD inSize)
{
    shmiocopyreq q;
    if (!in || inSize < sizeof q)
        return ERROR_INVALID_PARAMETER;
    memcpy(&q, in, sizeof q);
    if (q.len == 0)
        return ERROR_SUCCESS;
    auto local = [](uint32_t a) { return reinterpret_cast<uint8_t *>(uintptr_t(a)); };
    if (!q.srcremote && !q.dstremote) {
        memmove(local(q.dst), local(q.src), q.len);
        return ERROR_SUCCESS;
    }
    auto copy = [d](shmiocopyreq r) {
        if (ioctl(d->fd, SHMIOIOCTL_COPY, &r) == 0)
            return DWORD(ERROR_SUCCESS);
        return errno == ENOTCONN ? DWORD(ERROR_NOT_READY) : DWORD(ERROR_INVALID_PARAMETER);
    };
    if (q.srcremote && q.dstremote)
        return copy(q);
    // One side is this process: through a bounce buffer of the driver's memory.
    if (q.len > UINT32_MAX - SHMIO_PAGE)
        return ERROR_INVALID_PARAMETER;
    shmiocontigreq bounce{(q.len + SHMIO_PAGE - 1) / SHMIO_PAGE * SHMIO_PAGE, 0};
    if (ioctl(d->fd, SHMIOIOCTL_ALLOC_CONTIG, &bounce) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    void *m = mmap(nullptr, bounce.size, PROT_READ | PROT_WRITE, MAP_SHARED, d->fd, bounce.phys);
    DWORD e = ERROR_NOT_ENOUGH_MEMORY;
    if (m != MAP_FAILED) {
        if (q.srcremote) {
            e = copy({q.src, bounce.phys, 1, 0, q.len});
            if (e == ERROR_SUCCESS)
                memcpy(local(q.dst), m, q.len);
        } else {
            memcpy(m, local(q.src), q.len);
            e = copy({bounce.phys, q.dst, 0, 1, q.len});
        }
        munmap(m, bounce.size);
    }
    ioctl(d->fd, SHMIOIOCTL_FREE_CONTIG, &bounce);
    return e;
}

DWORD control(void *file, DWORD code, void *in, DWORD inSize, void *out, DWORD outSize, DWORD *)
{
    auto *d = static_cast<Device *>(file);
    // The request comes in the output block; the answer is left in the input block.
    if (in && out && in != out)
        memcpy(in, out, inSize < outSize ? inSize : outSize);
    switch (code) {
    case kEnterSleep:
    case kLeaveSleep:
        NKDbgPrintfW(u"SHMIO: %hs %hs sleep\n", d->name.c_str(), code == kEnterSleep ? "enters" : "leaves");
        return ERROR_SUCCESS;
    case kCopyBlock: return copyBlock(d, in, inSize);
    case SHMIOIOCTL_ALLOC_CONTIG: {
        if (!in || inSize < sizeof(shmiocontigreq))
            return ERROR_INVALID_PARAMETER;
        shmiocontigreq q;
        memcpy(&q, in, sizeof q);
        if (ioctl(d->fd, SHMIOIOCTL_ALLOC_CONTIG, &q) != 0)
            return fromErrno(errno);
        void *m = mmap(nullptr, q.size, PROT_READ | PROT_WRITE, MAP_SHARED, d->fd, q.phys);
        if (m == MAP_FAILED) {
            ioctl(d->fd, SHMIOIOCTL_FREE_CONTIG, &q);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        {
            std::lock_guard<std::mutex> g(d->lock);
            d->maps.push_back({static_cast<uint8_t *>(m), q.size, q.phys});
        }
        q.phys = uint32_t(reinterpret_cast<uintptr_t>(m));
        memcpy(in, &q, sizeof q);
        return ERROR_SUCCESS;
    }
    case SHMIOIOCTL_FREE_CONTIG: {
        if (!in || inSize < sizeof(shmiocontigreq))
            return ERROR_INVALID_PARAMETER;
        shmiocontigreq q;
        memcpy(&q, in, sizeof q);
        std::lock_guard<std::mutex> g(d->lock);
        for (size_t i = 0; i < d->maps.size(); ++i) {
            Mapping m = d->maps[i];
            if (uint32_t(reinterpret_cast<uintptr_t>(m.addr)) != q.phys || m.size != q.size)
                continue;
            shmiocontigreq real{m.size, m.phys};
            munmap(m.addr, m.size);
            if (ioctl(d->fd, SHMIOIOCTL_FREE_CONTIG, &real) != 0) {
                // Still in use by the driver: keep it mapped.
                void *again = mmap(m.addr, m.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, d->fd, m.phys);
                (void)again;
                return fromErrno(errno);
            }
            d->maps.erase(d->maps.begin() + long(i));
            return ERROR_SUCCESS;
        }
        return ERROR_INVALID_PARAMETER;
    }
    default: break;
    }
    if (code < SHMIOIOCTL_WR_EMPTY || code > SHMIOIOCTL_GETDEBUG)
        return ERROR_INVALID_PARAMETER;
    if (!in)
        return ERROR_INVALID_PARAMETER;
    if (ioctl(d->fd, code, in) != 0)
        return fromErrno(errno);
    switch (code) {
    case SHMIOIOCTL_RD_FULL:
        rearm(d, 0);
        rearm(d, 2);
        break;
    case SHMIOIOCTL_WR_EMPTY:
        rearm(d, 1);
        rearm(d, 2);
        break;
    case SHMIOIOCTL_GET_ERRORS: rearm(d, 2); break;
    default: break;
    }
    return ERROR_SUCCESS;
}

const CeDeviceOps kOps[4] = {{openLink<0>, control, closeDevice},
                             {openLink<1>, control, closeDevice},
                             {openLink<2>, control, closeDevice},
                             {openLink<3>, control, closeDevice}};

// The driver is loaded while this library is: the device manager finds "SHM1:" .. "SHD1:".
bool loaded() { return true; }
const WCHAR *const kLegacy[4] = {u"SHM1:", u"SHB1:", u"SHC1:", u"SHD1:"};

struct Registration {
    Registration()
    {
        static_assert(sizeof u"\\$device\\SHM" / sizeof(WCHAR) == kPrefixLength + 1, "prefix length");
        for (int i = 0; i < 4; ++i) {
            CeSimRegisterDevice(kLinks[i].prefix, &kOps[i]);
            CeSimRegisterDevice(kLinks[i].prefix + 1, &kOps[i]);
            CeSimRegisterLegacyName(kLegacy[i], kLinks[i].prefix, u"shmio", loaded);
        }
    }
} registration;

} // namespace
