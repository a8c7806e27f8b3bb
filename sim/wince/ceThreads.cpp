// Threads: host threads with the platform's suspended start, exit codes and priorities.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ceInternal.h"

namespace cesim {

std::atomic<size_t> g_liveThreads{0};

namespace {

constexpr int kDefaultPriority = 251;

struct ThreadObj : Object {
    ThreadObj() : Object(kThread) {}
    bool waitable() const override { return true; }
    int poll(bool) override { return done.load() ? 1 : 0; }

    std::mutex m;
    std::condition_variable cv;
    int suspend = 0;
    bool tidKnown = false;
    DWORD tid = 0;
    std::atomic<bool> done{false};
    std::atomic<DWORD> code{STILL_ACTIVE};
    std::atomic<int> priority{kDefaultPriority};
    LPTHREAD_START_ROUTINE fn = nullptr;
    LPVOID arg = nullptr;
    std::atomic<bool> endAsked{false}; // TerminateThread: end at the next wait
    std::atomic<DWORD> endCode{0};
};

thread_local ThreadObj *t_self;
std::atomic<int> g_otherPriority{kDefaultPriority}; // threads the layer did not start

void finish(ThreadObj *t, DWORD code)
{
    abandonMutexesOf(t->tid);
    t->code.store(code);
    t->done.store(true);
    wakeWaiters();
    --g_liveThreads;
}

struct Start {
    std::shared_ptr<ThreadObj> self;
};

void *body(void *p)
{
    std::shared_ptr<ThreadObj> self = std::move(static_cast<Start *>(p)->self);
    delete static_cast<Start *>(p);
    t_self = self.get();
    {
        std::unique_lock<std::mutex> l(self->m);
        self->tid = DWORD(syscall(SYS_gettid));
        self->tidKnown = true;
        self->cv.notify_all();
        self->cv.wait(l, [&] { return self->suspend == 0; });
    }
    DWORD r = self->fn(self->arg);
    finish(self.get(), r);
    t_self = nullptr;
    return nullptr;
}

} // namespace

void terminationPoint()
{
    if (t_self && t_self->endAsked.load())
        ExitThread(t_self->endCode.load());
}

} // namespace cesim

using namespace cesim;

size_t CeSimThreadCount() { return g_liveThreads.load(); }

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD, LPTHREAD_START_ROUTINE fn, LPVOID arg, DWORD flags, LPDWORD tid)
{
    ensureStarted();
    if (!fn || (flags & ~CREATE_SUSPENDED)) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto t = std::make_shared<ThreadObj>();
    t->fn = fn;
    t->arg = arg;
    t->suspend = (flags & CREATE_SUSPENDED) ? 1 : 0;
    HANDLE h = addHandle(t);
    if (!h)
        return nullptr;
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&a, 1 << 20);
    pthread_t pt;
    ++g_liveThreads;
    Start *s = new Start{t};
    int r = pthread_create(&pt, &a, body, s);
    pthread_attr_destroy(&a);
    if (r != 0) {
        --g_liveThreads;
        delete s;
        CloseHandle(h);
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::unique_lock<std::mutex> l(t->m);
    t->cv.wait(l, [&] { return t->tidKnown; });
    if (tid)
        *tid = t->tid;
    return h;
}

DWORD ResumeThread(HANDLE h)
{
    if (findHandleOf<Object>(h, kProcess))
        return 0;
    DWORD remote = 0;
    if (remoteThreadResume(h, &remote))
        return remote;
    auto t = findHandleOf<ThreadObj>(h, kThread);
    if (!t) {
        setError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFUL;
    }
    std::lock_guard<std::mutex> l(t->m);
    DWORD prev = DWORD(t->suspend);
    if (t->suspend > 0 && --t->suspend == 0)
        t->cv.notify_all();
    return prev;
}

void ExitThread(DWORD code)
{
    if (t_self) {
        ThreadObj *t = t_self;
        t_self = nullptr;
        finish(t, code);
    }
    pthread_exit(nullptr);
}

BOOL TerminateThread(HANDLE h, DWORD code)
{
    auto t = findHandleOf<ThreadObj>(h, kThread);
    if (!t) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (t.get() == t_self)
        ExitThread(code);
    if (t->done.load())
        return TRUE;
    t->endCode.store(code);
    t->endAsked.store(true);
    wakeWaiters();
    return TRUE;
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD code)
{
    if (!code) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (auto p = findHandleOf<Object>(h, kProcess))
        return processExitCode(p.get(), code);
    auto t = findHandleOf<ThreadObj>(h, kThread);
    if (!t) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *code = t->code.load();
    return TRUE;
}

static BOOL recordPriority(HANDLE h, int prio)
{
    if (prio < 0 || prio > 255) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (findHandleOf<Object>(h, kProcess))
        return TRUE;
    auto t = findHandleOf<ThreadObj>(h, kThread);
    if (h == GetCurrentThread()) {
        (t_self ? t_self->priority : g_otherPriority).store(prio);
        return TRUE;
    }
    if (!t) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    t->priority.store(prio);
    return TRUE;
}

BOOL CeSetThreadPriority(HANDLE h, int prio)
{
    BOOL ok = recordPriority(h, prio);
    if (ok) {
        // Where the host lets it (a lower priority always), the thread's nice follows, so that
        // another process reads it from the host's scheduling data.
        DWORD tid = h == GetCurrentThread() ? DWORD(syscall(SYS_gettid)) : 0;
        if (auto t = findHandleOf<ThreadObj>(h, kThread)) {
            std::lock_guard<std::mutex> l(t->m);
            tid = t->tidKnown && !t->done.load() ? t->tid : 0; // an ended thread's id may be reused
        }
        if (tid)
            setpriority(PRIO_PROCESS, id_t(tid), niceOfCePriority(prio));
    }
    return ok;
}

int CeGetThreadPriority(HANDLE h)
{
    if (h == GetCurrentThread())
        return (t_self ? t_self->priority : g_otherPriority).load();
    int remote = 0;
    if (remoteThreadPriority(h, &remote))
        return remote;
    auto t = findHandleOf<ThreadObj>(h, kThread);
    if (!t) {
        setError(ERROR_INVALID_HANDLE);
        return 0x7FFFFFFF;
    }
    return t->priority.load();
}

BOOL SetThreadPriority(HANDLE h, int prio)
{
    if (prio < THREAD_PRIORITY_TIME_CRITICAL || prio > THREAD_PRIORITY_IDLE) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CeSetThreadPriority(h, 248 + prio);
}

int GetThreadPriority(HANDLE h)
{
    int p = CeGetThreadPriority(h);
    if (p == 0x7FFFFFFF)
        return p;
    return p >= 248 ? p - 248 : THREAD_PRIORITY_TIME_CRITICAL;
}

} // extern "C"

namespace cesim {

int niceOfCePriority(int priority) { return priority >= 248 ? priority - 251 : -4; }

int cePriorityOfNice(int nice) { return nice <= -4 ? 247 : nice >= 4 ? 255 : 251 + nice; }

} // namespace cesim
