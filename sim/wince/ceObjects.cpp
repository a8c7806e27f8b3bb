// Kernel objects: the shared table of events, semaphores and mutexes, handles, waits, the
// clock and the registered window message names.
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

#include "ceInternal.h"

namespace cesim {
namespace {

// Keeps events, semaphores, mutexes and window message names in one memory-mapped file, so that
// processes using the same state path share them, and puts a handle table private to each process
// on top. A create or open call attaches the process to the mapping, finds or fills an entry under
// the region lock, and stores a handle object that owns one reference to it. Waits poll their
// objects under the same lock, then sleep on a futex word that state changes increase. References
// are counted per process slot, so that what an ended process held can be swept by the others.
constexpr uint32_t kMagic = 0x424F4543; // "CEOB"
// Must change when the layout of Region changes but its size does not: attach() rebuilds a file
// whose size, magic or version differs, and could not notice otherwise.
constexpr uint32_t kVersion = 1;
constexpr int kProcs = 128;
constexpr int kObjs = 512;
constexpr int kMsgs = 256;
constexpr int kNameMax = MAX_PATH;
constexpr int kMsgNameMax = 255;
// A message id is this base plus the index in Region::msgs, so the 256 entries give 0xC000 to
// 0xC0FF.
constexpr UINT kFirstMessage = 0xC000;

// The pid and start time together identify a process: a recycled pid comes with another start time
// and is not taken for the old owner.
struct ProcSlot {
    int32_t pid;
    uint32_t used;
    uint64_t start;
};

// One event, semaphore or mutex. It is read and changed under the region lock.
struct SharedObj {
    uint32_t kind; // 0: free
    uint32_t manual;
    int32_t count; // event: 1 signalled; semaphore: the count; mutex: recursion (0 free)
    int32_t max;
    int32_t ownerPid;
    int32_t ownerTid;
    uint32_t abandoned;
    // Goes up when the entry is freed. A handle remembers the value it was made with, so a stale
    // handle cannot act on a later object in the same entry.
    uint32_t gen;
    // The sum of refs[]; the entry is freed when it reaches 0.
    uint32_t refsTotal;
    char16_t name[kNameMax + 1];
    // References by process slot, so that the share of an ended process can be taken off without
    // its help.
    uint16_t refs[kProcs];
};

// An entry stays once used, until the whole region is rebuilt, so a registered id keeps its name.
struct MsgName {
    uint32_t used;
    char16_t name[kMsgNameMax + 1];
};

// The layout of the mapped file. It holds indexes and no pointers to its own parts, since each
// process may map it at another address.
struct Region {
    uint32_t magic, version, size, reserved;
    pthread_mutex_t lock;
    // The futex word. Waiters sleep while it still has the value they read before polling.
    uint32_t wakeSeq;
    uint32_t reserved2;
    // Zero point of tickCount(), on the monotonic clock, common to the attached processes.
    uint64_t baseNs;
    ProcSlot procs[kProcs];
    SharedObj objs[kObjs];
    MsgName msgs[kMsgs];
};

// Null until attach() has mapped the file; then it stays mapped.
Region *R;
int g_mySlot = -1;
// Set once this process has given up its slot; handle destructors that run later must leave the
// table alone.
bool g_detached;
std::mutex g_attachLock;
// 0 means that the rate has not been read from the environment yet.
std::atomic<double> g_rate{0.0};

int myTid() { return int(syscall(SYS_gettid)); }

// Start time (clock ticks since boot) of a live process, 0 when it is gone or a zombie.
uint64_t processStart(int pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = 0;
    // The program name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last ')'.
    char *p = strrchr(buf, ')');
    if (!p || p[1] != ' ')
        return 0;
    p += 2;
    if (*p == 'Z' || *p == 'X')
        return 0;
    // Field 3 is the state; the start time is field 22.
    for (int field = 3; field < 22; ++field) {
        // Each pass moves to the next field; 19 passes lead from field 3 to field 22.
        p = strchr(p, ' ');
        if (!p)
            return 0;
        ++p;
    }
    return strtoull(p, nullptr, 10);
}

// The lock is robust: when its owner died, the next locker gets it with EOWNERDEAD and must mark
// it consistent, or it becomes unusable for everybody after the unlock.
void lockRegion()
{
    int r = pthread_mutex_lock(&R->lock);
    if (r == EOWNERDEAD)
        pthread_mutex_consistent(&R->lock);
}

void unlockRegion() { pthread_mutex_unlock(&R->lock); }

// The futex is used without the private flag because sleepers may belong to other processes.
void futexWake() { syscall(SYS_futex, &R->wakeSeq, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// Makes a waiter that has polled but not yet gone to sleep return from FUTEX_WAIT at once, since
// the word no longer has the value it read.
void bumpLocked() { __atomic_add_fetch(&R->wakeSeq, 1, __ATOMIC_SEQ_CST); }

void freeObjLocked(SharedObj &o)
{
    o.kind = 0;
    o.name[0] = 0;
    o.count = 0;
    o.ownerPid = o.ownerTid = 0;
    o.abandoned = 0;
    ++o.gen;
}

// Drops every reference of process slot s; its mutexes become abandoned.
void releaseSlotLocked(int s)
{
    // Read before the slot is cleared below, since mutex ownership is recorded by pid and not by
    // slot.
    int pid = R->procs[s].pid;
    for (auto &o : R->objs) {
        if (!o.kind)
            continue;
        // Done before the references are dropped: if another process still refers to the mutex,
        // its next taker learns that it was abandoned.
        if (o.kind == kMutex && o.count > 0 && o.ownerPid == pid) {
            o.count = 0;
            o.ownerPid = o.ownerTid = 0;
            o.abandoned = 1;
        }
        if (o.refs[s]) {
            o.refsTotal -= o.refs[s];
            o.refs[s] = 0;
            if (o.refsTotal == 0)
                freeObjLocked(o);
        }
    }
    // The slot may be given away only now that no object counts references under its index.
    R->procs[s].used = 0;
    R->procs[s].pid = 0;
    R->procs[s].start = 0;
    bumpLocked();
}

// Releases what ended processes left.
void sweepLocked()
{
    for (int s = 0; s < kProcs; ++s) {
        if (s == g_mySlot || !R->procs[s].used)
            continue;
        // An ended process gives 0 and a recycled pid another start time, so one comparison finds
        // both.
        if (processStart(R->procs[s].pid) != R->procs[s].start)
            releaseSlotLocked(s);
    }
}

// Runs while attach() holds the file lock, on a file just cut to zero and extended again.
void initRegion(Region *r)
{
    memset(r, 0, sizeof *r);
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    // Robust, so that a process dying inside the lock does not block the others; lockRegion()
    // handles the takeover.
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&r->lock, &a);
    pthread_mutexattr_destroy(&a);
    r->baseNs = monoNs();
    r->version = kVersion;
    r->size = sizeof(Region);
    // Stored last: if the process dies before this, the next one finds no magic and initialises
    // the region again.
    __atomic_store_n(&r->magic, kMagic, __ATOMIC_RELEASE);
}

// Covers a normal exit. ExitProcess() ends with _exit, which skips this handler, and therefore
// makes the same call itself.
void atExit() { releaseProcessObjects(); }

// Maps the shared table and takes a process slot; false when it cannot.
bool attach()
{
    std::lock_guard<std::mutex> l(g_attachLock);
    // A later call repeats the first result: a process that mapped the table but found no free
    // slot is not tried again.
    if (R)
        return g_mySlot >= 0;
    int fd = open(statePath("objects.shm").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Lets one process at a time judge the file and fill it, so no other can map it half
    // initialised. g_attachLock does the same between threads of this process.
    flock(fd, LOCK_EX);
    struct stat st;
    bool fresh = fstat(fd, &st) != 0 || st.st_size != off_t(sizeof(Region));
    if (!fresh) {
        uint32_t head[3] = {0, 0, 0};
        fresh = pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) || head[0] != kMagic || head[1] != kVersion ||
                head[2] != sizeof(Region);
    }
    // Cutting to 0 before extending discards all old content; the new bytes read as zero.
    if (fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(Region)) != 0)) {
        close(fd);
        return false;
    }
    void *m = mmap(nullptr, sizeof(Region), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        close(fd);
        return false;
    }
    Region *r = static_cast<Region *>(m);
    if (fresh)
        initRegion(r);
    flock(fd, LOCK_UN);
    close(fd);
    R = r;
    uint64_t start = processStart(getpid());
    lockRegion();
    // The file can outlive a reboot, which restarts the monotonic clock. A base in the future
    // would hold the tick count at 0, so it moves to now.
    if (R->baseNs > monoNs())
        R->baseNs = monoNs();
    // Frees the slots of ended processes before a free one is looked for.
    sweepLocked();
    for (int s = 0; s < kProcs; ++s) {
        if (!R->procs[s].used) {
            R->procs[s].used = 1;
            R->procs[s].pid = getpid();
            R->procs[s].start = start;
            g_mySlot = s;
            break;
        }
    }
    unlockRegion();
    if (g_mySlot < 0)
        return false;
    atexit(atExit);
    return true;
}

// ---- objects in the shared table ----

struct SharedHandle : Object {
    // Takes over a reference that createShared() or openShared() has already counted; the
    // destructor gives it back.
    SharedHandle(int k, int s, uint32_t g) : Object(k), slot(s), gen(g) {}
    ~SharedHandle() override
    {
        if (g_detached || !R)
            return;
        lockRegion();
        SharedObj &o = R->objs[slot];
        // The generation check keeps a stale handle from lowering the count of a newer object in
        // this entry.
        if (o.kind && o.gen == gen && o.refs[g_mySlot]) {
            --o.refs[g_mySlot];
            if (--o.refsTotal == 0)
                freeObjLocked(o);
        }
        unlockRegion();
    }
    bool waitable() const override { return true; }
    // Call with the region lock held. Gives 0 when not ready, 1 when ready and 2 for an abandoned
    // mutex; with take set, a ready object is also consumed.
    int poll(bool take) override
    {
        SharedObj &o = R->objs[slot];
        if (!o.kind || o.gen != gen)
            return 0;
        switch (o.kind) {
        case kEvent:
            if (o.count <= 0)
                return 0;
            // An auto-reset event lets one wait through and clears itself; a manual one stays set
            // until ResetEvent().
            if (take && !o.manual)
                o.count = 0;
            return 1;
        case kSemaphore:
            if (o.count <= 0)
                return 0;
            if (take)
                --o.count;
            return 1;
        case kMutex: {
            // The owning thread may take its mutex again, which raises the recursion count; other
            // threads see it as not ready.
            bool mine = o.count > 0 && o.ownerPid == getpid() && o.ownerTid == myTid();
            if (o.count > 0 && !mine)
                return 0;
            // Must be read before the take below clears the mark, so that just one taker is told.
            int r = o.abandoned ? 2 : 1;
            if (take) {
                o.abandoned = 0;
                o.ownerPid = getpid();
                o.ownerTid = myTid();
                ++o.count;
            }
            return r;
        }
        }
        return 0;
    }
    SharedObj &obj() { return R->objs[slot]; }
    const int slot;
    const uint32_t gen;
};

// Creates an object or, when the name exists with the same kind, opens it. Null comes back with
// the last error set.
HANDLE createShared(int kind, LPCWSTR name, bool manual, int count, int max)
{
    ensureStarted();
    size_t nameLen = 0;
    if (name) {
        // The count stops one past the limit, so a result of kNameMax + 1 means too long, however
        // long the name is.
        nameLen = wcsnlen(name, kNameMax + 1);
        if (nameLen > size_t(kNameMax)) {
            setError(ERROR_FILENAME_EXCED_RANGE);
            return nullptr;
        }
    }
    if (!attach()) {
        setError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    lockRegion();
    int slot = -1;
    bool existed = false;
    if (nameLen) {
        // Without the sweep, a name left only by ended processes would be reported as already
        // existing.
        sweepLocked();
        for (int i = 0; i < kObjs; ++i) {
            SharedObj &o = R->objs[i];
            if (o.kind && o.name[0] && wcsncmp(o.name, name, kNameMax + 1) == 0) {
                if (int(o.kind) != kind) {
                    unlockRegion();
                    setError(ERROR_INVALID_HANDLE);
                    return nullptr;
                }
                // An existing object keeps its state: manual, count and max of this call are
                // ignored, so a caller asking for an existing mutex does not become its owner.
                slot = i;
                existed = true;
                break;
            }
        }
    }
    if (slot < 0) {
        // When the first pass finds the table full, a sweep may free entries for the second.
        for (int pass = 0; pass < 2 && slot < 0; ++pass) {
            for (int i = 0; i < kObjs; ++i)
                if (!R->objs[i].kind) {
                    slot = i;
                    break;
                }
            if (slot < 0 && pass == 0)
                sweepLocked();
        }
        if (slot < 0) {
            unlockRegion();
            setError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        SharedObj &o = R->objs[slot];
        // Each field is set again except gen, which must keep its value so that handles to the
        // former object stay stale.
        o.kind = uint32_t(kind);
        o.manual = manual;
        o.count = count;
        o.max = max;
        o.ownerPid = o.ownerTid = 0;
        o.abandoned = 0;
        o.refsTotal = 0;
        memset(o.refs, 0, sizeof o.refs);
        memset(o.name, 0, sizeof o.name);
        // Copies two bytes per character; the cleared array supplies the terminating zero.
        if (nameLen)
            memcpy(o.name, name, nameLen * 2);
        if (kind == kMutex && count > 0) {
            o.ownerPid = getpid();
            o.ownerTid = myTid();
        }
    }
    SharedObj &o = R->objs[slot];
    // Counted before the lock is released, or the entry could be freed before its handle exists.
    ++o.refs[g_mySlot];
    ++o.refsTotal;
    uint32_t gen = o.gen;
    unlockRegion();
    // If the handle table is full, the handle object is destroyed and its destructor returns the
    // reference.
    HANDLE h = addHandle(std::make_shared<SharedHandle>(kind, slot, gen));
    if (!h)
        return nullptr;
    // Success also sets the last error, because that is how the caller tells a new object from an
    // existing one.
    setError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE openShared(int kind, LPCWSTR name)
{
    ensureStarted();
    if (!name || !*name) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (wcsnlen(name, kNameMax + 1) > size_t(kNameMax)) {
        setError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    if (!attach()) {
        setError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    lockRegion();
    sweepLocked();
    for (int i = 0; i < kObjs; ++i) {
        SharedObj &o = R->objs[i];
        if (o.kind && o.name[0] && wcsncmp(o.name, name, kNameMax + 1) == 0) {
            // A name used by another kind ends as ERROR_FILE_NOT_FOUND, while createShared()
            // reports ERROR_INVALID_HANDLE for it.
            if (int(o.kind) != kind)
                break;
            ++o.refs[g_mySlot];
            ++o.refsTotal;
            uint32_t gen = o.gen;
            unlockRegion();
            return addHandle(std::make_shared<SharedHandle>(kind, i, gen));
        }
    }
    unlockRegion();
    setError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

// A modification of a shared object under the lock; false (ERROR_INVALID_HANDLE) for a handle
// of another kind.
template <class F> bool changeShared(HANDLE h, int kind, F f)
{
    // Holding the object here keeps its reference counted while f runs, even if another thread
    // closes the handle.
    auto s = findHandleOf<SharedHandle>(h, kind);
    if (!s) {
        setError(ERROR_INVALID_HANDLE);
        return false;
    }
    lockRegion();
    // f runs with the region lock held, so it must not call anything that takes that lock again.
    bool ok = f(s->obj());
    bumpLocked();
    unlockRegion();
    // Wakes after the unlock, so that the woken waiters can take the lock. After a refused change
    // they merely poll again.
    futexWake();
    return ok;
}

// ---- the handle table ----

struct HandleTable {
    std::mutex m;
    // The index determines the handle value; a null entry is free.
    std::vector<std::shared_ptr<Object>> slots;
    size_t count = 0;
};

HandleTable &handles()
{
    // Allocated once and not destroyed, so the table remains usable while static objects are torn
    // down at exit.
    static HandleTable *t = new HandleTable;
    return *t;
}

constexpr uintptr_t kHandleBase = 0x1000;
constexpr size_t kMaxHandles = 65536;
constexpr intptr_t kCurrentProcess = -1;
constexpr intptr_t kCurrentThread = -2;

} // namespace

// Uses the lowest free index, so the value of a closed handle is soon given out again. Index 3
// becomes 0x1000 + 12 = 0x100C.
HANDLE addHandle(std::shared_ptr<Object> obj)
{
    HandleTable &t = handles();
    std::lock_guard<std::mutex> l(t.m);
    size_t i = 0;
    for (; i < t.slots.size(); ++i)
        if (!t.slots[i])
            break;
    if (i == t.slots.size()) {
        if (i >= kMaxHandles) {
            setError(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
        t.slots.emplace_back();
    }
    t.slots[i] = std::move(obj);
    ++t.count;
    return reinterpret_cast<HANDLE>(kHandleBase + 4 * i);
}

// The reverse of addHandle(): 0x1008 gives index 2, while 0x100A is refused as not a multiple of
// 4. The pseudo handles -1 and -2 fail the same test.
static bool handleIndex(HANDLE h, size_t *i)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v < kHandleBase || (v - kHandleBase) % 4)
        return false;
    *i = (v - kHandleBase) / 4;
    return true;
}

// The returned pointer keeps the object alive even when another thread closes the handle
// meanwhile.
std::shared_ptr<Object> findHandle(HANDLE h)
{
    size_t i;
    if (!handleIndex(h, &i))
        return nullptr;
    HandleTable &t = handles();
    std::lock_guard<std::mutex> l(t.m);
    return i < t.slots.size() ? t.slots[i] : nullptr;
}

double clockRate()
{
    double r = g_rate.load();
    if (r > 0)
        return r;
    const char *e = getenv("WINCE_CLOCK_RATE");
    r = e ? strtod(e, nullptr) : 1.0;
    // Written as a negation so that NaN is refused too; text that is no number parses as 0 and
    // also falls back to 1.
    if (!(r > 0) || r > 1e6)
        r = 1.0;
    g_rate.store(r);
    return r;
}

uint64_t monoNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ULL + uint64_t(ts.tv_nsec);
}

DWORD tickCount()
{
    ensureStarted();
    uint64_t base = attach() ? R->baseNs : 0;
    uint64_t now = monoNs();
    // With 3 s since the base and a rate of 2, this gives 3e9 * 2 / 1e6 = 6000.
    double ms = double(now > base ? now - base : 0) * clockRate() / 1e6;
    // Keeps the low 32 bits, so the count wraps to 0 after 4294967295.
    return DWORD(uint64_t(ms) & 0xFFFFFFFFULL);
}

// Host time for a simulated span: 500 ms at rate 2 gives 250000000 ns. UINT64_MAX stands for no
// limit and is tested for by waitObjects().
uint64_t hostNsFor(DWORD ms)
{
    if (ms == INFINITE)
        return UINT64_MAX;
    return uint64_t(double(ms) * 1e6 / clockRate());
}

// For changes outside the shared table, such as an ended child process. Before attach() no wait of
// this process can be asleep, so there is nothing to do.
void wakeWaiters()
{
    if (!R)
        return;
    __atomic_add_fetch(&R->wakeSeq, 1, __ATOMIC_SEQ_CST);
    futexWake();
}

// Waits for one or all of the objects, or for queueReady, which counts as index n. Each pass polls
// under the region lock and sleeps if nothing was ready.
DWORD waitObjects(DWORD n, const HANDLE *hs, bool all, DWORD ms, bool (*queueReady)())
{
    ensureStarted();
    if (n > MAXIMUM_WAIT_OBJECTS || (n > 0 && !hs) || (n == 0 && !queueReady)) {
        setError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Object>> objs;
    bool mutexes = false;
    for (DWORD i = 0; i < n; ++i) {
        auto o = findHandle(hs[i]);
        if (!o || !o->waitable()) {
            setError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        mutexes |= o->kind == kMutex;
        objs.push_back(std::move(o));
    }
    if (!attach()) {
        setError(ERROR_TOO_MANY_OPEN_FILES);
        return WAIT_FAILED;
    }
    // Converted once, so a change of the clock rate does not alter a wait already running.
    const uint64_t span = hostNsFor(ms);
    const uint64_t start = monoNs();
    for (;;) {
        terminationPoint();
        lockRegion();
        // Must be read before polling. A change made after the polls then makes the sleep below
        // return at once; read later, that wakeup would be lost.
        uint32_t seq = __atomic_load_n(&R->wakeSeq, __ATOMIC_SEQ_CST);
        if (all && n > 0) {
            bool ready = true;
            // Only looks at first: nothing may be consumed until all objects are ready under the
            // same hold of the lock.
            for (auto &o : objs)
                ready = ready && o->poll(false) != 0;
            if (ready) {
                DWORD result = WAIT_OBJECT_0;
                // Takes each object; the first abandoned mutex decides the result, later ones do
                // not change it.
                for (DWORD i = 0; i < n; ++i)
                    if (objs[i]->poll(true) == 2 && result == WAIT_OBJECT_0)
                        result = WAIT_ABANDONED_0 + i;
                bumpLocked();
                unlockRegion();
                futexWake();
                return result;
            }
        } else {
            for (DWORD i = 0; i < n; ++i) {
                // Takes the first ready object, so the lowest index wins.
                int r = objs[i]->poll(true);
                if (r) {
                    if (objs[i]->kind == kMutex || objs[i]->kind == kSemaphore)
                        bumpLocked();
                    unlockRegion();
                    return r == 2 ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
                }
            }
        }
        unlockRegion();
        if (queueReady && (!all || n == 0) && queueReady())
            return WAIT_OBJECT_0 + n;
        uint64_t now = monoNs();
        uint64_t spent = now - start;
        // Tested after polling, so a wait of 0 ms still takes an object that is ready.
        if (span != UINT64_MAX && spent >= span)
            return WAIT_TIMEOUT;
        uint64_t slice = span == UINT64_MAX ? 3600ULL * 1000000000ULL : span - spent;
        // A process killed while owning a mutex wakes nobody, so waits on mutexes look at least
        // every 100 ms and sweep.
        if (mutexes && slice > 100000000ULL)
            slice = 100000000ULL;
        struct timespec ts = {time_t(slice / 1000000000ULL), long(slice % 1000000000ULL)};
        // The result is not needed: a wake, a timeout, a signal and a changed word all lead to
        // another poll.
        syscall(SYS_futex, &R->wakeSeq, FUTEX_WAIT, seq, &ts, nullptr, 0);
        if (mutexes) {
            lockRegion();
            sweepLocked();
            unlockRegion();
        }
    }
}

// For a thread of this process that ends while owning mutexes; the next taker of each gets the
// abandoned result.
void abandonMutexesOf(DWORD tid)
{
    if (!R || g_detached)
        return;
    lockRegion();
    bool any = false;
    for (auto &o : R->objs)
        if (o.kind == kMutex && o.count > 0 && o.ownerPid == getpid() && o.ownerTid == int(tid)) {
            o.count = 0;
            o.ownerPid = o.ownerTid = 0;
            o.abandoned = 1;
            any = true;
        }
    if (any)
        bumpLocked();
    unlockRegion();
    if (any)
        futexWake();
}

void releaseProcessObjects()
{
    std::lock_guard<std::mutex> l(g_attachLock);
    // Makes a second call harmless, and one from a process that holds no slot.
    if (!R || g_detached || g_mySlot < 0)
        return;
    lockRegion();
    releaseSlotLocked(g_mySlot);
    unlockRegion();
    futexWake();
    // From here on, SharedHandle destructors skip the table, where this slot's references are
    // already gone.
    g_detached = true;
}

uint64_t processStartTime(int pid) { return processStart(pid); }

} // namespace cesim

using namespace cesim;

size_t CeSimHandleCount()
{
    HandleTable &t = handles();
    std::lock_guard<std::mutex> l(t.m);
    return t.count;
}

void CeSimSetClockRate(double rate)
{
    if (!(rate > 0))
        return;
    g_rate.store(rate);
    char b[64];
    snprintf(b, sizeof b, "%.17g", rate);
    // CreateProcessW() copies the environment, so a child started later begins with this rate. The
    // 17 digits bring the double back exactly.
    setenv("WINCE_CLOCK_RATE", b, 1);
}

double CeSimClockRate() { return clockRate(); }

extern "C" {

BOOL CloseHandle(HANDLE h)
{
    intptr_t v = reinterpret_cast<intptr_t>(h);
    if (v == kCurrentProcess || v == kCurrentThread)
        return TRUE;
    size_t i;
    // Declared outside the table lock, so the object is destroyed after that lock is released; a
    // shared handle's destructor takes the region lock.
    std::shared_ptr<Object> gone;
    if (handleIndex(h, &i)) {
        HandleTable &t = handles();
        std::lock_guard<std::mutex> l(t.m);
        if (i < t.slots.size() && t.slots[i]) {
            // Such an object reports success but stays in the table.
            if (t.slots[i]->keepOnClose())
                return TRUE;
            gone = std::move(t.slots[i]);
            t.slots[i].reset();
            --t.count;
        }
    }
    if (!gone) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(kCurrentProcess); }
HANDLE GetCurrentThread(void) { return reinterpret_cast<HANDLE>(kCurrentThread); }
DWORD GetCurrentThreadId(void) { return DWORD(myTid()); }
DWORD GetCurrentProcessId(void) { return DWORD(getpid()); }

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return waitObjects(1, &h, false, ms, nullptr); }

DWORD WaitForMultipleObjects(DWORD n, const HANDLE *hs, BOOL all, DWORD ms)
{
    if (n == 0) {
        setError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return waitObjects(n, hs, all != FALSE, ms, nullptr);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD n, const HANDLE *hs, DWORD ms, DWORD mask, DWORD flags)
{
    // QS_SENDMESSAGE alone looks for sent messages, another nonzero mask for any message, and 0
    // leaves the queue out.
    bool (*ready)() = mask == QS_SENDMESSAGE ? queueHasSent : mask ? queueHasMessage : nullptr;
    return waitObjects(n, hs, (flags & MWMO_WAITALL) != 0, ms, ready);
}

DWORD GetTickCount(void) { return tickCount(); }

void GetLocalTime(LPSYSTEMTIME out)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm t;
    localtime_r(&now.tv_sec, &t);
    systemTimeOf(t, WORD(now.tv_nsec / 1000000), out);
}

void Sleep(DWORD ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    if (ms == INFINITE) {
        // pause() returns after a signal handler has run, hence the loop.
        for (;;)
            pause();
    }
    uint64_t ns = hostNsFor(ms);
    struct timespec ts = {time_t(ns / 1000000000ULL), long(ns % 1000000000ULL)};
    // nanosleep() writes the remaining time back, so interruptions do not lengthen the sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual, BOOL initial, LPCWSTR name)
{
    return createShared(kEvent, name, manual != FALSE, initial ? 1 : 0, 1);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return openShared(kEvent, name); }

BOOL SetEvent(HANDLE h)
{
    return changeShared(h, kEvent, [](SharedObj &o) {
        o.count = 1;
        return true;
    });
}

BOOL ResetEvent(HANDLE h)
{
    return changeShared(h, kEvent, [](SharedObj &o) {
        o.count = 0;
        return true;
    });
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial, LONG max, LPCWSTR name)
{
    if (max <= 0 || initial < 0 || initial > max) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return createShared(kSemaphore, name, false, int(initial), int(max));
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR name) { return openShared(kSemaphore, name); }

BOOL ReleaseSemaphore(HANDLE h, LONG n, LPLONG prev)
{
    if (n <= 0) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return changeShared(h, kSemaphore, [&](SharedObj &o) {
        // Subtracting avoids an overflow of count + n. With max 5, count 4 and n 2, 4 > 3 refuses
        // the release and leaves the count as it was.
        if (o.count > o.max - n) {
            setError(ERROR_TOO_MANY_POSTS);
            return false;
        }
        if (prev)
            *prev = o.count;
        o.count += int(n);
        return true;
    });
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL owner, LPCWSTR name)
{
    // The count is the recursion depth: 1 makes the calling thread the first owner.
    return createShared(kMutex, name, false, owner ? 1 : 0, 0);
}

BOOL ReleaseMutex(HANDLE h)
{
    return changeShared(h, kMutex, [](SharedObj &o) {
        if (o.count <= 0 || o.ownerPid != getpid() || o.ownerTid != myTid()) {
            setError(ERROR_NOT_OWNER);
            return false;
        }
        // A thread that took the mutex three times must release it three times before others get
        // it.
        if (--o.count == 0)
            o.ownerPid = o.ownerTid = 0;
        return true;
    });
}

UINT RegisterWindowMessageW(LPCWSTR name)
{
    ensureStarted();
    size_t n = name ? wcsnlen(name, kMsgNameMax + 1) : 0;
    if (n == 0 || n > size_t(kMsgNameMax)) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!attach()) {
        setError(ERROR_TOO_MANY_OPEN_FILES);
        return 0;
    }
    lockRegion();
    int freeSlot = -1;
    for (int i = 0; i < kMsgs; ++i) {
        MsgName &m = R->msgs[i];
        if (!m.used) {
            // Remembers the first free entry but searches on, since the name may be registered
            // further down.
            if (freeSlot < 0)
                freeSlot = i;
            continue;
        }
        if (equalFold(m.name, wcsnlen(m.name, kMsgNameMax + 1), name, n)) {
            unlockRegion();
            return kFirstMessage + UINT(i);
        }
    }
    if (freeSlot < 0) {
        unlockRegion();
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    MsgName &m = R->msgs[freeSlot];
    memset(m.name, 0, sizeof m.name);
    memcpy(m.name, name, n * 2);
    m.used = 1;
    unlockRegion();
    return kFirstMessage + UINT(freeSlot);
}

} // extern "C"
