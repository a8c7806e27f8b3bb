// Descriptors of the host interface: host drivers by path, files under the run folder.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ezvHost.h"
#include "hostInternal.h"
#include "zvkhost.h"

namespace {

struct DriverEntry {
    std::string path;
    ZvkHostDriver ops;
    void *context;
    bool results = false; // its control requests answer a result word of their own
};

struct OpenDriver {
    const DriverEntry *driver = nullptr;
    int handle = -1;
};

std::mutex g_lock;

// Descriptor table: read without a lock (every semaphore call passes through it), written
// under g_lock. A driver descriptor's record stays for the life of the process, so a reader
// never meets a freed one.
const int kFdChunk = 1024;
const int kFdChunks = 1024;
std::atomic<std::atomic<const OpenDriver *> *> g_fdChunks[kFdChunks];
std::atomic<int> g_openCount;

std::atomic<const OpenDriver *> *fdSlot(int fd, bool create)
{
    if (fd < 0 || fd >= kFdChunk * kFdChunks)
        return nullptr;
    auto *chunk = g_fdChunks[fd / kFdChunk].load(std::memory_order_acquire);
    if (chunk == nullptr && create) {
        chunk = new std::atomic<const OpenDriver *>[kFdChunk]();
        g_fdChunks[fd / kFdChunk].store(chunk, std::memory_order_release);
    }
    return chunk == nullptr ? nullptr : &chunk[fd % kFdChunk];
}

// A plain host file's descriptor (no driver behind it).
const OpenDriver kPlainFile{};

// Records of driver descriptors, reused after a close (under g_lock).
std::deque<OpenDriver> &records()
{
    static auto *all = new std::deque<OpenDriver>;
    return *all;
}
std::vector<OpenDriver *> &g_freeRecords = *new std::vector<OpenDriver *>;

const OpenDriver *newRecord(const DriverEntry *driver, int handle)
{
    OpenDriver *r;
    if (!g_freeRecords.empty()) {
        r = g_freeRecords.back();
        g_freeRecords.pop_back();
    } else {
        records().emplace_back();
        r = &records().back();
    }
    *r = OpenDriver{driver, handle};
    return r;
}
// Kept for the life of the process: threads may reach a driver until the very end.
std::deque<DriverEntry> &drivers()
{
    static auto *all = new std::deque<DriverEntry>;
    return *all;
}
// Firmware threads call the host until the process ends, also while it runs its exit-time
// destructors: what they reach is never destroyed.
std::string &g_root = *new std::string(".");

const DriverEntry *findDriver(const char *path)
{
    for (auto &d : drivers())
        if (d.path == path)
            return &d;
    return nullptr;
}

OpenDriver lookup(int fd)
{
    auto *slot = fdSlot(fd, false);
    const OpenDriver *od = slot == nullptr ? nullptr : slot->load(std::memory_order_acquire);
    return od == nullptr ? OpenDriver{} : *od;
}

void makeParents(const std::string &path)
{
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; at++)
        mkdir(path.substr(0, at).c_str(), 0755);
}

} // namespace

extern "C" {

int zvkhostInit(const char *root)
{
    std::string r = root && *root ? root : ".";
    mkdir(r.c_str(), 0755);
    char real[PATH_MAX];
    if (realpath(r.c_str(), real) == nullptr)
        return -1;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_root = real;
    }
    hostMemInit();
    // The card's tasks may end after main has returned: the crypto library's clean-up at exit
    // would drop the thread state of those that drew random numbers (left unfreed).
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // The transfer library's global set-up is made once here, before any card task exists: its
    // lock spins, and a task at a real-time priority that met the set-up in progress in a
    // lower task on the card's one processor spun on it for ever. The tasks' own calls then
    // hold that lock for a few instructions.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return hostStoreInit();
}

const char *zvkhostRoot(void) { return g_root.c_str(); }

char *zvkhostPath(const char *productPath, char *out, size_t size)
{
    snprintf(out, size, "%s%s%s", g_root.c_str(), productPath[0] == '/' ? "" : "/", productPath);
    return out;
}

int zvkhostRegisterDriver(const char *path, const ZvkHostDriver *driver, void *context)
{
    HostSignalsHeld held;
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto &d : drivers())
        if (d.path == path) {
            d.ops = *driver;
            d.context = context;
            return 0;
        }
    drivers().push_back(DriverEntry{path, *driver, context, false});
    return 0;
}

int zvkhostDriverResults(const char *path)
{
    HostSignalsHeld held;
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto &d : drivers())
        if (d.path == path) {
            d.results = true;
            return 0;
        }
    return -1;
}

int zvkhostOpenDescriptors(void) { return g_openCount; }

int ezvOpenExternal(const char *path, int flags, int mode)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const DriverEntry *driver;
    {
        HostSignalsHeld held;
        std::lock_guard<std::mutex> hold(g_lock);
        driver = findDriver(path);
    }
    if (driver != nullptr) {
        int handle = driver->ops.open ? driver->ops.open(driver->context, flags) : 0;
        if (handle < 0)
            return -1;
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); // reserves the number
        if (fd < 0) {
            if (driver->ops.close)
                driver->ops.close(driver->context, handle);
            return -1;
        }
        HostSignalsHeld held;
        std::lock_guard<std::mutex> hold(g_lock);
        auto *slot = fdSlot(fd, true);
        if (slot == nullptr) {
            close(fd);
            errno = EMFILE;
            return -1;
        }
        slot->store(newRecord(driver, handle), std::memory_order_release);
        g_openCount++;
        return fd;
    }
    char host[PATH_MAX];
    zvkhostPath(path, host, sizeof host);
    if (flags & O_CREAT)
        makeParents(host);
    int fd = open(host, flags | O_CLOEXEC, mode);
    if (fd >= 0) {
        HostSignalsHeld held;
        std::lock_guard<std::mutex> hold(g_lock);
        auto *slot = fdSlot(fd, true);
        if (slot == nullptr) {
            close(fd);
            errno = EMFILE;
            return -1;
        }
        slot->store(&kPlainFile, std::memory_order_release);
        g_openCount++;
    }
    return fd;
}

// Job copies go to "jobstore/" of the run folder, one numbered file a job.
int ezvInitStoreJobFile(void)
{
    static std::atomic<unsigned> next{0};
    for (int tries = 0; tries < 10000; tries++) {
        char path[64];
        snprintf(path, sizeof path, "/jobstore/job-%05u.prn", ++next);
        int fd = ezvOpenExternal(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int ezvCloseExternal(int fd)
{
    OpenDriver od;
    {
        HostSignalsHeld held;
        std::lock_guard<std::mutex> hold(g_lock);
        auto *slot = fdSlot(fd, false);
        const OpenDriver *was = slot == nullptr ? nullptr : slot->exchange(nullptr);
        if (was == nullptr) {
            errno = EBADF;
            return -1;
        }
        od = *was;
        if (was != &kPlainFile)
            g_freeRecords.push_back(const_cast<OpenDriver *>(was));
        g_openCount--;
    }
    if (od.driver != nullptr && od.driver->ops.close)
        od.driver->ops.close(od.driver->context, od.handle);
    return close(fd);
}

int ezvReadExternal(int fd, void *buffer, int length)
{
    OpenDriver od = lookup(fd);
    if (od.driver != nullptr) {
        if (!od.driver->ops.read) {
            errno = ENOSYS;
            return -1;
        }
        return od.driver->ops.read(od.driver->context, od.handle, buffer, length);
    }
    return (int)read(fd, buffer, length);
}

int ezvWriteExternal(int fd, const void *buffer, int length)
{
    OpenDriver od = lookup(fd);
    if (od.driver != nullptr) {
        if (!od.driver->ops.write) {
            errno = ENOSYS;
            return -1;
        }
        return od.driver->ops.write(od.driver->context, od.handle, buffer, length);
    }
    return (int)write(fd, buffer, length);
}

int ezvIoctlExternal(int fd, int code, int argument)
{
    OpenDriver od = lookup(fd);
    if (od.driver != nullptr) {
        if (!od.driver->ops.ioctl) {
            errno = ENOTTY;
            return -1;
        }
        int rc = od.driver->ops.ioctl(od.driver->context, od.handle, code, argument);
        return od.driver->results ? rc : rc == 0 ? 0 : -1;
    }
    return ioctl(fd, (unsigned long)code, argument) < 0 ? -1 : 0;
}

void *ezvMmapExternal(void *address, size_t length, int protection, int flags, int fd, off_t offset)
{
    OpenDriver od = lookup(fd);
    if (od.driver != nullptr) {
        if (!od.driver->ops.mmap) {
            errno = ENODEV;
            return MAP_FAILED;
        }
        return od.driver->ops.mmap(od.driver->context, od.handle, address, length, protection, flags, offset);
    }
    void *p = mmap(address, length, protection, flags, fd, offset);
    if (p == MAP_FAILED && (flags & MAP_LOCKED))
        p = mmap(address, length, protection, flags & ~MAP_LOCKED, fd, offset);
    return p;
}

} // extern "C"
