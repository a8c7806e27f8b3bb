// The address checker's builds: a card task at a real-time priority can spin in the checker's
// allocator lock (a spin lock that only yields) while a task of lower priority on the card's one
// processor holds it; the higher one never lets the holder run. A watch thread at the top
// real-time priority finds such a thread and makes it step aside for a moment (zvkhost.h).
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "zvkhost.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckerBuild = true;
#else
constexpr bool kCheckerBuild = false;
#endif

// Under the address checker a thread can spin at real-time priority in the checker's own
// allocator lock while the thread that holds it waits for the processor: no fault of the task.
// Such a thread was interrupted inside the checker's runtime (below the C library's system-call
// wrapper). It runs under the ordinary policy for a moment, so that the holder runs, and then
// goes back to its own (the restorer below).
struct Demoted {
    volatile pid_t thread; // 0: a free slot
    int policy;
    struct sched_param param;
    struct timespec at;
};
Demoted g_demoted[16];

bool objectNamed(void *address, std::initializer_list<const char *> names)
{
    Dl_info info;
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return false;
    for (const char *n : names)
        if (strstr(info.dli_fname, n) != nullptr)
            return true;
    return false;
}

bool spinsInTheChecker()
{
    if (!kCheckerBuild)
        return false;
    void *frames[24];
    int n = backtrace(frames, 24), k = 0;
    while (k < n && !objectNamed(frames[k], {"linux-gate", "linux-vdso"})) // the signal's return
        k++;
    while (k < n && objectNamed(frames[k], {"linux-gate", "linux-vdso", "libc.so"}))
        k++;
    return k < n && objectNamed(frames[k], {"libasan", "libubsan"});
}

bool demoteForAMoment()
{
    pid_t self = (pid_t)syscall(SYS_gettid);
    for (Demoted &d : g_demoted)
        if (__sync_bool_compare_and_swap(&d.thread, 0, -1)) {
            d.policy = sched_getscheduler(0);
            sched_getparam(0, &d.param);
            clock_gettime(CLOCK_MONOTONIC, &d.at);
            struct sched_param ordinary;
            memset(&ordinary, 0, sizeof ordinary);
            sched_setscheduler(0, SCHED_OTHER, &ordinary);
            __sync_synchronize();
            d.thread = self;
            return true;
        }
    return false;
}

// What a thread's file under /proc/self/task says, read without the allocator (the watch
// below must never wait for the lock it watches): the bytes read, or -1.
int readTaskFile(pid_t tid, const char *file, char *out, int size)
{
    char path[64] = "/proc/self/task/";
    int at = (int)strlen(path);
    char digits[12];
    int n = 0;
    for (unsigned v = (unsigned)tid; v != 0 || n == 0; v /= 10)
        digits[n++] = (char)('0' + v % 10);
    while (n > 0)
        path[at++] = digits[--n];
    path[at++] = '/';
    for (const char *c = file; *c != 0 && at < (int)sizeof path - 1; c++)
        path[at++] = *c;
    path[at] = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int got = (int)read(fd, out, (size_t)size - 1);
    close(fd);
    if (got < 0)
        return -1;
    out[got] = 0;
    return got;
}

// A thread of the real-time policy that has run nearly all of the last samples without a
// block, seen in user space: it is asked (SIGXCPU from this process) where it is; a thread
// spinning in the checker's lock then steps aside at once, long before the real-time limit.
// Two or more spinners of one priority take turns (the lock yields), each running about half
// of every sample, and the holder below them never runs: when the real-time threads together
// ran nearly all of the last samples, each of them that ran a share of the last one is asked.
struct Watched {
    pid_t tid;
    unsigned long long runtime; // ns on the processor (schedstat)
    int streak; // samples of 80 ms or more out of 100 in a row
    bool seen;
    unsigned long long ran; // ns in the last sample
};
Watched g_watched[256];
int g_allBusyStreak; // samples in a row that the real-time threads together ran 80 ms or more
constexpr int kSampleMs = 100, kBusyMs = 80, kBusySamples = 3, kShareMs = 10;
// sched_yield's number as the task's own system-call table numbers it, with the space after it.
const char *const kSchedYield = sizeof(void *) == 4 ? "158 " : "24 ";

bool realTime(pid_t tid)
{
    int policy = sched_getscheduler(tid);
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

// Only a thread in user space or in sched_yield (the checker's spin lock yields): the signal
// interrupts no system call of the task.
void askIfInUserSpace(pid_t tid)
{
    char text[96];
    if (readTaskFile(tid, "syscall", text, sizeof text) > 0 &&
        (strncmp(text, "running", 7) == 0 || strncmp(text, kSchedYield, strlen(kSchedYield)) == 0))
        syscall(SYS_tgkill, getpid(), tid, SIGXCPU);
}

bool streakDue(int streak) { return streak >= kBusySamples && streak % kBusySamples == 0; }

void sampleThreads()
{
    for (Watched &w : g_watched) {
        w.seen = false;
        w.ran = 0;
    }
    int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    char entries[4096];
    pid_t self = (pid_t)syscall(SYS_gettid);
    unsigned long long realTimeRan = 0;
    for (;;) {
        long got = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            const unsigned short length = *(const unsigned short *)(entries + at + 16);
            const char *name = entries + at + 19;
            at += length;
            pid_t tid = (pid_t)atoi(name);
            if (tid <= 0 || tid == self)
                continue;
            char text[96];
            if (readTaskFile(tid, "schedstat", text, sizeof text) <= 0)
                continue;
            unsigned long long runtime = strtoull(text, nullptr, 10);
            Watched *w = nullptr, *free = nullptr;
            for (Watched &c : g_watched) {
                if (c.tid == tid)
                    w = &c;
                else if (c.tid == 0 && free == nullptr)
                    free = &c;
            }
            if (w == nullptr) {
                if (free == nullptr)
                    continue;
                w = free;
                *w = {tid, runtime, 0, true, 0};
                continue;
            }
            w->seen = true;
            w->ran = runtime - w->runtime;
            w->runtime = runtime;
            // The tasks and the host's own threads that call into the firmware (time slices).
            if (w->ran < (unsigned long long)kShareMs * 1000000ull || !realTime(tid)) {
                w->ran = 0;
                w->streak = 0;
                continue;
            }
            realTimeRan += w->ran;
            w->streak = w->ran >= (unsigned long long)kBusyMs * 1000000ull ? w->streak + 1 : 0;
        }
    }
    close(dir);
    g_allBusyStreak = realTimeRan >= (unsigned long long)kBusyMs * 1000000ull ? g_allBusyStreak + 1 : 0;
    bool allBusy = streakDue(g_allBusyStreak);
    for (Watched &w : g_watched) {
        if (!w.seen) {
            w.tid = 0;
            continue;
        }
        if (w.ran != 0 && (allBusy || streakDue(w.streak)))
            askIfInUserSpace(w.tid);
    }
}

// Gives the demoted threads their policy back after 50 ms; at the top real-time priority (when
// the host permits it) it also samples the threads, so that it runs while one of them spins.
void *watchTheChecker(void *)
{
    struct sched_param top;
    memset(&top, 0, sizeof top);
    top.sched_priority = sched_get_priority_max(SCHED_FIFO);
    bool sampling = pthread_setschedparam(pthread_self(), SCHED_FIFO, &top) == 0;
    const struct timespec pause = {0, 10 * 1000 * 1000};
    for (int round = 1;; round++) {
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        for (Demoted &d : g_demoted) {
            pid_t t = d.thread;
            if (t <= 0)
                continue;
            long ms = (now.tv_sec - d.at.tv_sec) * 1000 + (now.tv_nsec - d.at.tv_nsec) / 1000000;
            if (ms < 50)
                continue;
            sched_setscheduler(t, d.policy, &d.param); // ESRCH: the thread has ended
            d.thread = 0;
        }
        if (sampling && round % (kSampleMs / 10) == 0)
            sampleThreads();
    }
    return nullptr;
}

// For a process that sets no real-time limit of its own (the test mains): SIGXCPU comes only
// from the watch.
void onQuestion(int, siginfo_t *info, void *) { zvkhostCheckerStepAside(info); }

} // namespace

extern "C" int zvkhostCheckerStepAside(const siginfo_t *info)
{
    // The watch's question (not the kernel's limit): only a spin in the checker is acted on.
    bool asked = info != nullptr && info->si_code == SI_TKILL && info->si_pid == getpid();
    if (spinsInTheChecker() && demoteForAMoment()) {
        char name[17] = "";
        prctl(PR_GET_NAME, name, 0, 0, 0);
        printf(
            "zvkhost: task %s spun in the address checker's allocator lock; it runs under the ordinary policy "
            "for 50 ms\n",
            name);
        fflush(stdout);
        return 1;
    }
    return asked ? 1 : 0;
}

extern "C" void zvkhostStartCheckerWatch(int takeSignal)
{
    if (!kCheckerBuild)
        return;
    if (takeSignal) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = onQuestion;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGXCPU, &sa, nullptr);
        void *frame;
        backtrace(&frame, 1); // loads the unwinder now, not inside the handler
    }
    pthread_t watch;
    if (pthread_create(&watch, nullptr, watchTheChecker, nullptr) == 0) {
        pthread_setname_np(watch, "zvkCheckerWatch");
        pthread_detach(watch);
    }
}
