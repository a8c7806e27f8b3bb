// The debugging interface (cedebug.h) over ptrace: one tracer thread per debugged process,
// the process's threads seized and followed, their stops turned into debug events.
#include "cedebug.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ceInternal.h"

// Where a debugger places the module names of this process (lpImageName points here).
extern "C" __attribute__((visibility("default"))) char16_t CeSimDebugModuleNames[128][260];
// A debugger writes into the debugged process's copy of this array, not its own. namesIn finds
// where that copy lies and placeName fills one row per module.
char16_t CeSimDebugModuleNames[128][260];

namespace cesim {
namespace {

constexpr uint32_t kStringMagic = 0x44425354; // "TSBD"
constexpr uint32_t kModulesMagic = 0x4442444D; // "MDBD"
constexpr DWORD kNameSlots = 128, kNameChars = 260;

// What OutputDebugStringW hands a debugger with its signal.
struct StringNote {
    // Read out of the debugged process as raw bytes, so both sides must agree on this layout. The
    // magic tells a real note from a stray signal; address is valid in the sending process and
    // length counts characters.
    uint32_t magic, address, length, unicode;
};

// A function and not a constant, because SIGRTMIN is worked out at run time by the C library.
// Sender and tracer must get the same number.
int stringSignal() { return SIGRTMIN + 7; }

// What an OpenProcess handle stands for: a process id and nothing more, so holding one neither
// attaches to the process nor keeps it alive.
struct RemoteProcess : Object {
    RemoteProcess() : Object(kRemoteProcess) {}
    DWORD pid = 0;
};

struct RemoteThread : Object {
    RemoteThread() : Object(kRemoteThread) {}
    DWORD pid = 0, tid = 0;
};

struct Tracee {
    // True while the thread sits in a ptrace stop that has been collected by waitpid. Reading
    // registers and continuing the thread work in that state only.
    bool stopped = false;
    // The SuspendThread count, raised by one for a moment inside stopThread. Above 0 the thread is
    // not run on.
    int suspend = 0;
    int signal = 0; // delivered when the thread runs again
    // Set once the exit event is queued at PTRACE_EVENT_EXIT, so that the final wait status, which
    // comes later, does not report the same end again.
    bool exitReported = false;
};

// An event waiting to be handed out, or the one handed out last. Value-initialised entries do not
// hold their thread; module, RIP and late exit events rely on that.
struct Pending {
    DEBUG_EVENT event;
    bool holds; // the thread stays stopped until ContinueDebugEvent
    int signal; // the signal of an exception
};

struct ModuleMap {
    std::string path;
    uint32_t base, end;
};

// State of one debugged process, guarded by g_lock. Wait statuses become entries in queue,
// WaitForDebugEvent moves one entry to current, and ContinueDebugEvent lets its thread go.
struct Debuggee {
    DWORD pid = 0;
    // The kernel takes ptrace requests only from the thread that attached, so this id is checked
    // before the debuggee is used.
    pid_t tracer = 0;
    std::map<DWORD, Tracee> threads;
    std::deque<Pending> queue;
    // True from WaitForDebugEvent handing out an event to its ContinueDebugEvent. No further event
    // is taken from the queue meanwhile.
    bool outstanding = false;
    Pending current{};
    // The mappings as last seen, by base address; lookAtMaps compares a fresh reading with them to
    // find loads and unloads.
    std::map<uint32_t, ModuleMap> modules;
    uint32_t namesBase = 0; // CeSimDebugModuleNames in the process, 0: not a CE program
    DWORD nextSlot = 0;
    // Keeps the process exit from being queued twice, since both the exit stop and the last
    // thread's disappearance can lead to it.
    bool exitQueued = false;
    bool ripQueued = false;
    uint64_t lastMapsNs = 0;
};

std::mutex g_lock;
std::map<DWORD, Debuggee> g_debuggees;

pid_t selfTid() { return pid_t(syscall(SYS_gettid)); }

HANDLE remoteThreadHandle(DWORD pid, DWORD tid)
{
    auto t = std::make_shared<RemoteThread>();
    t->pid = pid;
    t->tid = tid;
    return addHandle(t);
}

// Works without stopping or attaching, if the kernel permits access. A read that runs into an
// unmapped page returns false, yet got holds the number of bytes that did arrive.
bool readMemory(pid_t pid, uint32_t address, void *buf, size_t n, size_t *got)
{
    struct iovec local = {buf, n};
    struct iovec remote = {reinterpret_cast<void *>(uintptr_t(address)), n};
    ssize_t r = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got)
        *got = r > 0 ? size_t(r) : 0;
    return r == ssize_t(n);
}

bool writeMemory(pid_t pid, uint32_t address, const void *buf, size_t n)
{
    struct iovec local = {const_cast<void *>(buf), n};
    struct iovec remote = {reinterpret_cast<void *>(uintptr_t(address)), n};
    return process_vm_writev(pid, &local, 1, &remote, 1, 0) == ssize_t(n);
}

std::vector<DWORD> tasksOf(DWORD pid) { return threadsOf(pid); }

// Files mapped executable (and the image), by their lowest address.
std::map<uint32_t, ModuleMap> mapsOf(DWORD pid)
{
    // The several mappings of one file are joined into one range, from its lowest start to its
    // highest end. Segments at 0x1000-0x2000 and 0x2000-0x3000 give base 0x1000 and end 0x3000.
    std::map<std::string, ModuleMap> byPath;
    std::map<uint32_t, ModuleMap> out;
    char exe[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    std::string image = n > 0 ? std::string(exe, size_t(n)) : std::string();
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
    if (!f)
        return out;
    std::map<std::string, bool> executable;
    char line[4352];
    while (fgets(line, sizeof line, f)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {0};
        int at = 0;
        // The last conversion stores where the path begins and does not count in the result; at
        // staying 0 means that the line ended too early.
        if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &lo, &hi, perms, &at) < 3 || !at)
            continue;
        std::string path = line + at;
        while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
            path.pop_back();
        // Drops anonymous memory and names in brackets such as [stack], which are not files.
        if (path.empty() || path[0] != '/')
            continue;
        auto it = byPath.find(path);
        if (it == byPath.end())
            byPath[path] = ModuleMap{path, uint32_t(lo), uint32_t(hi)};
        else
            it->second.base = std::min(it->second.base, uint32_t(lo)),
            it->second.end = std::max(it->second.end, uint32_t(hi));
        if (strchr(perms, 'x') || path == image)
            executable[path] = true;
    }
    fclose(f);
    // A file counts if one of its segments is executable, or if it is the image. An empty result
    // means the process could not be read, and lookAtMaps takes it so instead of reporting each
    // module as unloaded.
    for (auto &p : byPath)
        if (executable.count(p.first))
            out[p.second.base] = p.second;
    return out;
}

// The address of this process's CeSimDebugModuleNames in the debugged process: the same
// layer library, mapped elsewhere.
uint32_t namesIn(DWORD pid)
{
    Dl_info info;
    // The array's offset within its library is the same in both processes; only the base differs.
    // With the array at 0xB7105000 and the library at 0xB7100000, a base of 0xB6000000 over there
    // gives 0xB6005000. realpath is needed because the maps list resolved paths.
    if (!dladdr(reinterpret_cast<void *>(&CeSimDebugModuleNames), &info) || !info.dli_fname || !info.dli_fbase)
        return 0;
    char real[4096];
    if (!realpath(info.dli_fname, real))
        return 0;
    for (auto &m : mapsOf(pid))
        if (m.second.path == real)
            return m.second.base + uint32_t(reinterpret_cast<uintptr_t>(&CeSimDebugModuleNames) -
                                            reinterpret_cast<uintptr_t>(info.dli_fbase));
    return 0;
}

// Places a module's file name in the process; its address there, or 0.
uint32_t placeName(Debuggee &d, const std::string &path)
{
    // Without a place for names the event still goes out, with a null lpImageName.
    if (!d.namesBase)
        return 0;
    std::string base = path.substr(path.rfind('/') + 1);
    std::u16string name = utf16(base.data(), std::min<size_t>(base.size(), kNameChars - 1));
    // Leaves room for the terminating zero: at most 259 characters and the zero fill one row of
    // 260.
    name.resize(std::min<size_t>(name.size(), kNameChars - 1));
    name.push_back(0);
    // Rows are 260 * 2 = 520 bytes apart, so slot 3 starts at offset 1560. After 128 names the
    // slots are used again from the first, so a debugger should read a name when its event
    // arrives.
    uint32_t at = d.namesBase + (d.nextSlot++ % kNameSlots) * kNameChars * 2;
    return writeMemory(pid_t(d.pid), at, name.data(), name.size() * 2) ? at : 0;
}

// Module events are reported under the process id as thread id, and ContinueDebugEvent has to be
// given that same id. They do not hold the thread. A load writes the name into the process at
// once, and lpImageName is the address of the characters themselves.
Pending moduleEvent(Debuggee &d, const ModuleMap &m, bool load)
{
    Pending p{};
    p.event.dwProcessId = d.pid;
    p.event.dwThreadId = d.pid;
    if (load) {
        p.event.dwDebugEventCode = LOAD_DLL_DEBUG_EVENT;
        p.event.u.LoadDll.lpBaseOfDll = reinterpret_cast<LPVOID>(uintptr_t(m.base));
        p.event.u.LoadDll.lpImageName = reinterpret_cast<LPVOID>(uintptr_t(placeName(d, m.path)));
        p.event.u.LoadDll.fUnicode = 1;
    } else {
        p.event.dwDebugEventCode = UNLOAD_DLL_DEBUG_EVENT;
        p.event.u.UnloadDll.lpBaseOfDll = reinterpret_cast<LPVOID>(uintptr_t(m.base));
    }
    return p;
}

void lookAtMaps(Debuggee &d, bool now)
{
    uint64_t t = monoNs();
    // Reading the maps on each pass of the wait loop would be costly, so unforced looks are at
    // least 20 ms apart.
    if (!now && t - d.lastMapsNs < 20000000ull)
        return;
    d.lastMapsNs = t;
    std::map<uint32_t, ModuleMap> seen = mapsOf(d.pid);
    if (seen.empty())
        return; // the process is going
    // Unloads are queued before loads, so a base address taken over by another file is reported as
    // freed first and then as filled. The count test comes first, which keeps the index operator
    // from adding entries.
    for (auto &m : d.modules)
        if (!seen.count(m.first) || seen[m.first].path != m.second.path)
            d.queue.push_back(moduleEvent(d, m.second, false));
    for (auto &m : seen)
        if (!d.modules.count(m.first) || d.modules[m.first].path != m.second.path)
            d.queue.push_back(moduleEvent(d, m.second, true));
    d.modules = seen;
}

// A thread can be held by the event the debugger is working on or by one still in the queue. Both
// must be gone before it may run.
bool heldByEvent(const Debuggee &d, DWORD tid)
{
    if (d.outstanding && d.current.holds && d.current.event.dwThreadId == tid)
        return true;
    for (const Pending &p : d.queue)
        if (p.holds && p.event.dwThreadId == tid)
            return true;
    return false;
}

void queueRip(Debuggee &d, DWORD tid, DWORD error);
DWORD errorOf(int e);

// The normal way for a stopped thread to go on. It checks all the reasons to stay stopped, so
// callers may call it freely after removing one of them.
void runIfFree(Debuggee &d, DWORD tid)
{
    auto it = d.threads.find(tid);
    if (it == d.threads.end() || !it->second.stopped || it->second.suspend > 0 || heldByEvent(d, tid))
        return;
    // The signal is cleared before the thread runs, so it is delivered once and not again at the
    // next stop.
    int sig = it->second.signal;
    it->second.signal = 0;
    // ESRCH means the thread was killed while stopped. It is marked as running so that a later
    // waitpid can collect its end; other errors leave it stopped and queue a RIP event.
    if (ptrace(PTRACE_CONT, pid_t(tid), nullptr, reinterpret_cast<void *>(intptr_t(sig))) == 0 || errno == ESRCH)
        it->second.stopped = false;
    else
        queueRip(d, tid, errorOf(errno));
}

// Translates a signal to the code a debugger expects. 0 means that the signal is no exception: it
// then goes to the process without an event. The siginfo matters for SIGTRAP alone, to tell a
// single step from a breakpoint.
DWORD exceptionCode(int sig, const siginfo_t &si)
{
    switch (sig) {
    case SIGSEGV:
    case SIGBUS: return EXCEPTION_ACCESS_VIOLATION;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE: return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case SIGTRAP: return si.si_code == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT;
    case SIGINT: return DBG_CONTROL_C;
    default: return 0;
    }
}

// The RIP event (once per process): the process dies by a signal no exception reported, or
// the host refused to let one of its threads run on.
void queueRip(Debuggee &d, DWORD tid, DWORD error)
{
    if (d.ripQueued)
        return;
    d.ripQueued = true;
    Pending p{};
    p.event.dwProcessId = d.pid;
    p.event.dwThreadId = tid;
    p.event.dwDebugEventCode = RIP_EVENT;
    p.event.u.RipInfo.dwError = error;
    p.event.u.RipInfo.dwType = SLE_ERROR;
    d.queue.push_back(p);
}

// Runs at the exit stop and again at the final status; ripQueued keeps the second from adding
// another event. Death by SIGKILL queues a RIP event, while SIGSEGV does not, as it counts as an
// exception.
void onDeathStatus(Debuggee &d, DWORD tid, int status)
{
    siginfo_t none;
    memset(&none, 0, sizeof none);
    if (WIFSIGNALED(status) && !exceptionCode(WTERMSIG(status), none))
        queueRip(d, tid, ERROR_PROCESS_ABORTED);
}

// Removes a thread that no longer exists. If its exit was not reported and others remain, an
// EXIT_THREAD event is queued; if it was the last, EXIT_PROCESS is queued unless already done.
// These events hold nothing, as there is no thread left to hold.
void threadGone(Debuggee &d, DWORD tid, DWORD code)
{
    auto it = d.threads.find(tid);
    if (it == d.threads.end())
        return;
    bool reported = it->second.exitReported;
    d.threads.erase(it);
    Pending p{};
    p.event.dwProcessId = d.pid;
    p.event.dwThreadId = tid;
    if (!reported && !d.threads.empty()) {
        p.event.dwDebugEventCode = EXIT_THREAD_DEBUG_EVENT;
        p.event.u.ExitThread.dwExitCode = code;
        d.queue.push_back(p);
    }
    if (d.threads.empty() && !d.exitQueued) {
        d.exitQueued = true;
        p.event.dwDebugEventCode = EXIT_PROCESS_DEBUG_EVENT;
        p.event.u.ExitProcess.dwExitCode = code;
        d.queue.push_back(p);
    }
}

// One wait status of a thread.
void onStatus(Debuggee &d, DWORD tid, int status)
{
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        onDeathStatus(d, tid, status);
        // A normal end gives its exit status; a signal gives its number with the top bit set, so
        // SIGSEGV (11) becomes 0x8000000B.
        threadGone(d, tid, WIFEXITED(status) ? DWORD(WEXITSTATUS(status)) : 0x80000000u | DWORD(WTERMSIG(status)));
        return;
    }
    if (!WIFSTOPPED(status))
        return;
    Tracee &t = d.threads[tid];
    t.stopped = true;
    // ptrace puts its event number above the usual 16 bits of the status; it is 0 when the thread
    // stopped for an ordinary signal.
    const int sig = WSTOPSIG(status), event = status >> 16;
    Pending p{};
    p.event.dwProcessId = d.pid;
    p.event.dwThreadId = tid;
    if (event == PTRACE_EVENT_CLONE) {
        unsigned long child = 0;
        ptrace(PTRACE_GETEVENTMSG, pid_t(tid), nullptr, &child);
        // The child's own first stop may come before or after this one, so it may be known
        // already. The event is put under the child's id and holds the child, while the parent
        // runs on at the end of this function.
        if (child && !d.threads.count(DWORD(child))) {
            d.threads[DWORD(child)];
            p.event.dwThreadId = DWORD(child);
            p.event.dwDebugEventCode = CREATE_THREAD_DEBUG_EVENT;
            p.holds = true;
            d.queue.push_back(p);
        }
    } else if (event == PTRACE_EVENT_EXIT) {
        unsigned long code = 0;
        ptrace(PTRACE_GETEVENTMSG, pid_t(tid), nullptr, &code);
        // Counted before this thread's own flag is set, so it includes itself. With two threads,
        // the first to end counts 2 and gives EXIT_THREAD; the second counts 1 and gives
        // EXIT_PROCESS.
        size_t alive = 0;
        for (auto &o : d.threads)
            alive += o.second.exitReported ? 0 : 1;
        t.exitReported = true;
        // At this stop the thread still exists, so its registers and memory can be read until the
        // debugger continues.
        p.holds = true;
        const int st = int(code);
        onDeathStatus(d, tid, st);
        const DWORD exitCode = WIFSIGNALED(st) ? 0x80000000u | DWORD(WTERMSIG(st)) : DWORD(WEXITSTATUS(st));
        if (alive <= 1) {
            d.exitQueued = true;
            p.event.dwDebugEventCode = EXIT_PROCESS_DEBUG_EVENT;
            p.event.u.ExitProcess.dwExitCode = exitCode;
        } else {
            p.event.dwDebugEventCode = EXIT_THREAD_DEBUG_EVENT;
            p.event.u.ExitThread.dwExitCode = exitCode;
        }
        d.queue.push_back(p);
    } else if (event == 0) {
        siginfo_t si;
        memset(&si, 0, sizeof si);
        ptrace(PTRACE_GETSIGINFO, pid_t(tid), nullptr, &si);
        StringNote note{};
        // Others can send the same signal, so the note is accepted only when it was queued with a
        // value, its memory can be read and, below, its magic fits.
        const bool noted =
            sig == stringSignal() && si.si_code == SI_QUEUE &&
            readMemory(pid_t(d.pid), uint32_t(uintptr_t(si.si_value.sival_ptr)), &note, sizeof note, nullptr);
        if (noted && note.magic == kModulesMagic) {
            lookAtMaps(d, true); // the thread waits while its mappings are read
        } else if (noted && note.magic == kStringMagic) {
            p.event.dwDebugEventCode = OUTPUT_DEBUG_STRING_EVENT;
            p.event.u.DebugString.lpDebugStringData = reinterpret_cast<LPSTR>(uintptr_t(note.address));
            p.event.u.DebugString.fUnicode = WORD(note.unicode);
            p.event.u.DebugString.nDebugStringLength = WORD(std::min<uint32_t>(note.length, 0xFFFF));
            // The thread must wait here: the event carries the text's address and not a copy, and
            // the sender may reuse that memory as soon as it runs.
            p.holds = true;
            d.queue.push_back(p);
        } else if (DWORD code = exceptionCode(sig, si)) {
            struct user_regs_struct regs;
            memset(&regs, 0, sizeof regs);
            ptrace(PTRACE_GETREGS, pid_t(tid), nullptr, &regs);
            p.event.dwDebugEventCode = EXCEPTION_DEBUG_EVENT;
            EXCEPTION_RECORD &r = p.event.u.Exception.ExceptionRecord;
            r.ExceptionCode = code;
            uint32_t at = uint32_t(regs.eip);
            // An int3 leaves eip one byte past itself. A breakpoint at 0x08049000 stops with eip
            // 0x08049001, and the event reports 0x08049000.
            if (code == EXCEPTION_BREAKPOINT && si.si_code == SI_KERNEL)
                at -= 1; // past the int3
            r.ExceptionAddress = reinterpret_cast<LPVOID>(uintptr_t(at));
            if (code == EXCEPTION_ACCESS_VIOLATION) {
                r.NumberParameters = 2;
                r.ExceptionInformation[1] = DWORD(uintptr_t(si.si_addr));
            }
            p.event.u.Exception.dwFirstChance = 1;
            p.holds = true;
            // The signal is kept in the event and not in the thread: ContinueDebugEvent decides
            // whether the thread gets it.
            p.signal = sig;
            d.queue.push_back(p);
        } else if (sig != stringSignal()) {
            t.signal = sig; // not the debugger's: delivered as it runs on
        }
    }
    // PTRACE_EVENT_STOP (an interruption, a new thread's start, a group stop): only stopped.
    runIfFree(d, tid);
}

bool pollThreads(Debuggee &d)
{
    bool any = false;
    // The ids are copied first, because onStatus can add threads to the map and remove them from
    // it.
    std::vector<DWORD> tids;
    for (auto &t : d.threads)
        tids.push_back(t.first);
    for (DWORD tid : tids) {
        int status = 0;
        // __WALL is needed to wait for threads as well as whole processes, and WNOHANG keeps the
        // debugger from blocking. At most one status per thread is taken on a pass.
        pid_t r = waitpid(pid_t(tid), &status, WNOHANG | __WALL);
        if (r == pid_t(tid)) {
            onStatus(d, tid, status);
            any = true;
        } else if (r < 0 && errno == ECHILD) {
            threadGone(d, tid, 0);
            any = true;
        }
    }
    return any;
}

// Stops a running thread (its other stops on the way are kept as events); false when it is
// gone or does not stop within 5 s. All threads are waited for meanwhile: a thread's end can
// wait for the others' to be taken.
bool stopThread(Debuggee &d, DWORD tid)
{
    auto it = d.threads.find(tid);
    if (it == d.threads.end())
        return false;
    if (it->second.stopped)
        return true;
    // The interrupt merely asks for a stop; the loop below has to collect it. If the exit was
    // already reported, ESRCH is not taken as the end here, since the final status may still be
    // due.
    if (ptrace(PTRACE_INTERRUPT, pid_t(tid), nullptr, nullptr) != 0 && errno == ESRCH && !it->second.exitReported) {
        threadGone(d, tid, 0);
        return false;
    }
    const uint64_t until = monoNs() + 5000000000ull;
    for (;;) {
        it = d.threads.find(tid);
        if (it == d.threads.end())
            return false;
        if (it->second.stopped)
            return true;
        it->second.suspend++; // keeps onStatus from running it on
        pollThreads(d);
        // Looked up again, because pollThreads may have removed the thread. The count is brought
        // back without running the thread, so a successful stop leaves it stopped and the caller
        // has to release it.
        auto again = d.threads.find(tid);
        if (again != d.threads.end())
            again->second.suspend--;
        if (again != d.threads.end() && again->second.stopped)
            return true;
        if (monoNs() > until)
            return false;
        struct timespec nap = {0, 200000};
        nanosleep(&nap, nullptr);
    }
}

pid_t parentOf(DWORD pid)
{
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    char line[1024];
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = 0;
    // The program's name stands in parentheses and may itself contain spaces or a parenthesis, so
    // the fields are read from after the last one.
    const char *p = strrchr(line, ')');
    int parent = 0;
    return p && sscanf(p + 2, "%*c %d", &parent) == 1 ? pid_t(parent) : 0;
}

DWORD errorOf(int e)
{
    switch (e) {
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// The debuggee of a process, for its tracer thread only; null with the error set otherwise.
Debuggee *debuggeeOf(DWORD pid)
{
    // Call with g_lock held; the pointer is good until the entry is erased from the map.
    auto it = g_debuggees.find(pid);
    if (it == g_debuggees.end()) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (it->second.tracer != selfTid()) {
        setError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return &it->second;
}

std::shared_ptr<RemoteThread> remoteThread(HANDLE h)
{
    auto t = findHandleOf<RemoteThread>(h, kRemoteThread);
    if (!t)
        setError(ERROR_INVALID_HANDLE);
    return t;
}

bool threadRegisters(DWORD pid, DWORD tid, struct user_regs_struct *regs)
{
    Debuggee *d = debuggeeOf(pid);
    if (!d)
        return false;
    // Remembered so that a thread found running is run on afterwards, while one already stopped
    // stays so. If an event holding the thread turned up on the way, runIfFree leaves it stopped
    // for that event.
    bool wasStopped = d->threads.count(tid) && d->threads[tid].stopped;
    if (!stopThread(*d, tid)) {
        setError(ERROR_INVALID_HANDLE);
        return false;
    }
    bool ok = ptrace(PTRACE_GETREGS, pid_t(tid), nullptr, regs) == 0;
    if (!wasStopped)
        runIfFree(*d, tid);
    if (!ok)
        setError(ERROR_INVALID_HANDLE);
    return ok;
}

uint32_t threadLocalBase(pid_t tid)
{
    struct user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0)
        return 0;
    struct {
        unsigned int entry_number;
        unsigned int base_addr;
        unsigned int rest[2];
    } desc{};
    // The selector's low three bits are flags, so shifting them off leaves the descriptor's index:
    // 0x33 gives 6. The thread must be stopped; on failure the base is 0.
    if (ptrace(PTRACE_GET_THREAD_AREA, tid, reinterpret_cast<void *>(uintptr_t(regs.xgs >> 3)), &desc) != 0)
        return 0;
    return desc.base_addr;
}

constexpr uint32_t kStackReach = 1u << 20, kScanBytes = 4096;

// A thread stopped inside a system call (or in code without frame pointers) has no frame
// pointer of its own in ebp: the first word above esp that starts a frame (pointing higher
// up the stack, with a return address into executable code above it) stands for it.
uint32_t scanForFrame(pid_t pid, uint32_t esp)
{
    // Ranges of executable memory, to judge whether a word can be a return address. If the maps
    // cannot be read the list stays empty and no frame is found.
    std::vector<std::pair<uint32_t, uint32_t>> code;
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
    char line[4352];
    while (f && fgets(line, sizeof line, f)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {0};
        if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && strchr(perms, 'x'))
            code.emplace_back(uint32_t(lo), uint32_t(hi));
    }
    if (f)
        fclose(f);
    auto isCode = [&](uint32_t a) {
        for (auto &c : code)
            if (a >= c.first && a < c.second)
                return true;
        return false;
    };
    std::vector<uint32_t> words(kScanBytes / 4);
    size_t got = 0;
    // Near the top of the stack less than 4096 bytes may be readable, so the loop goes by what
    // arrived.
    readMemory(pid, esp, words.data(), kScanBytes, &got);
    for (size_t i = 0; i < got / 4; ++i) {
        uint32_t fp = words[i], at = esp + uint32_t(i) * 4;
        // A frame lies above the word that points to it and within 1 MiB of esp. The first test
        // makes sure that the subtraction in the second does not wrap.
        if (fp <= at || fp - esp > kStackReach)
            continue;
        uint32_t frame[2];
        // With 0xBFFF0040 found at 0xBFFF0010, the two words at 0xBFFF0040 are the next frame
        // pointer and the return address. The first must be 0, which ends the chain, or lie higher
        // up; the second must be in code.
        if (readMemory(pid, fp, frame, sizeof frame, nullptr) && isCode(frame[1]) &&
            (frame[0] == 0 || (frame[0] > fp && frame[0] - esp <= kStackReach)))
            return fp;
    }
    return 0;
}

FILETIME fileTime(uint64_t units)
{
    FILETIME f;
    f.dwLowDateTime = DWORD(units);
    f.dwHighDateTime = DWORD(units >> 32);
    return f;
}

} // namespace

namespace {

void sendNote(const StringNote &note)
{
    static std::once_flag ignored;
    // A real-time signal would end the process by default, so it is ignored once before the first
    // note. A handler the program set itself is left in place.
    std::call_once(ignored, [] {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        if (sigaction(stringSignal(), nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) {
            sa.sa_handler = SIG_IGN;
            sigaction(stringSignal(), &sa, nullptr);
        }
    });
    // An ignored signal still stops a traced thread: the debugger reads the note meanwhile.
    siginfo_t si;
    memset(&si, 0, sizeof si);
    si.si_signo = stringSignal();
    si.si_code = SI_QUEUE;
    si.si_pid = getpid();
    si.si_uid = getuid();
    // Points into the caller's stack. That is enough because the signal goes to this very thread,
    // which stops under a tracer before the system call returns to the caller.
    si.si_value.sival_ptr = const_cast<StringNote *>(&note);
    syscall(SYS_rt_tgsigqueueinfo, getpid(), selfTid(), stringSignal(), &si);
    __asm__ __volatile__("" ::: "memory");
}

} // namespace

// Passes on the text's address and its number of characters; nothing is copied, so the text must
// stay valid until this returns.
void debugStringNote(const void *text, size_t chars, bool unicode)
{
    StringNote note{kStringMagic, uint32_t(uintptr_t(text)), uint32_t(chars), unicode ? 1u : 0u};
    sendNote(note);
}

void debugModulesNote()
{
    StringNote note{kModulesMagic, 0, 0, 0};
    sendNote(note);
}

} // namespace cesim

using namespace cesim;

extern "C" {

// Writes a line to the log and has no other effect; the result is 1 whatever was asked.
DWORD SetProcPermissions(DWORD permissions)
{
    ensureStarted();
    char line[128];
    snprintf(line, sizeof line, "%u %d SetProcPermissions 0x%08x: recorded, nothing granted\n", unsigned(tickCount()),
             int(getpid()), unsigned(permissions));
    appendState("permissions.log", line);
    return 1;
}

// The access and inherit arguments are ignored. WaitForDebugEvent calls this with g_lock held, so
// it must not take that lock itself.
HANDLE OpenProcess(DWORD, BOOL, DWORD pid)
{
    ensureStarted();
    // Signal 0 tests for existence alone. A refusal for lack of rights still proves that the
    // process is there, so only ESRCH counts as missing.
    if (!pid || (kill(pid_t(pid), 0) != 0 && errno == ESRCH)) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<RemoteProcess>();
    p->pid = pid;
    return addHandle(p);
}

BOOL ReadProcessMemory(HANDLE h, LPCVOID address, LPVOID buffer, DWORD size, LPDWORD read)
{
    pid_t pid = 0;
    if (h == GetCurrentProcess())
        pid = getpid();
    else if (auto p = findHandleOf<RemoteProcess>(h, kRemoteProcess))
        pid = pid_t(p->pid);
    if (!pid || (!buffer && size)) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    size_t got = 0;
    // A size of 0 succeeds without touching the other process. On a partial read the count is
    // still stored, and the call fails with ERROR_PARTIAL_COPY.
    bool ok = size == 0 || readMemory(pid, uint32_t(uintptr_t(address)), buffer, size, &got);
    if (read)
        *read = DWORD(got);
    if (!ok)
        setError(ERROR_PARTIAL_COPY);
    return ok ? TRUE : FALSE;
}

BOOL DebugActiveProcess(DWORD pid)
{
    ensureStarted();
    std::lock_guard<std::mutex> l(g_lock);
    if (!pid || pid == DWORD(getpid()) || g_debuggees.count(pid) || threadsOf(pid).empty()) {
        setError(g_debuggees.count(pid) ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (parentOf(pid) == getpid()) {
        setError(ERROR_NOT_SUPPORTED); // the waits for this process's children would take its stops
        return FALSE;
    }
    Debuggee &d = g_debuggees[pid];
    d.pid = pid;
    d.tracer = selfTid();
    // New threads are attached by the kernel as they start, and a thread stops once more on its
    // way out, while it can still be examined.
    const long options = PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT;
    // Seize until no thread is left out (a thread may start while the others are seized).
    for (bool added = true; added;) {
        added = false;
        for (DWORD tid : tasksOf(pid)) {
            if (d.threads.count(tid))
                continue;
            // Seizing does not stop the thread. It runs on until WaitForDebugEvent takes an event
            // that holds it.
            if (ptrace(PTRACE_SEIZE, pid_t(tid), nullptr, reinterpret_cast<void *>(options)) != 0) {
                if (errno == ESRCH)
                    continue;
                int e = errno;
                for (auto &t : d.threads)
                    ptrace(PTRACE_DETACH, pid_t(t.first), nullptr, nullptr);
                g_debuggees.erase(pid);
                setError(errorOf(e));
                return FALSE;
            }
            d.threads[tid];
            added = true;
        }
    }
    if (d.threads.empty()) {
        g_debuggees.erase(pid);
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Needed before the module events below are made, because placeName writes their names
    // relative to it.
    d.namesBase = namesIn(pid);
    Pending p{};
    p.event.dwProcessId = pid;
    p.event.dwThreadId = pid;
    // The debugger sees the process first, then its other threads, then the modules with the image
    // at their head.
    p.event.dwDebugEventCode = CREATE_PROCESS_DEBUG_EVENT;
    p.holds = true;
    d.queue.push_back(p);
    for (auto &t : d.threads)
        if (t.first != pid) {
            p.event.dwThreadId = t.first;
            p.event.dwDebugEventCode = CREATE_THREAD_DEBUG_EVENT;
            d.queue.push_back(p);
        }
    d.modules = mapsOf(pid);
    if (!d.modules.empty()) {
        char exe[4096];
        ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
        std::string image = n > 0 ? std::string(exe, size_t(n)) : std::string();
        std::vector<ModuleMap> order;
        for (auto &m : d.modules)
            if (m.second.path == image)
                order.insert(order.begin(), m.second);
            else
                order.push_back(m.second);
        for (const ModuleMap &m : order)
            d.queue.push_back(moduleEvent(d, m, true));
    }
    d.lastMapsNs = monoNs();
    return TRUE;
}

BOOL WaitForDebugEvent(LPDEBUG_EVENT ev, DWORD ms)
{
    if (!ev) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // With ms 0 one full pass is still made, as the time is checked at the end of the pass.
    const uint64_t until = ms == INFINITE ? UINT64_MAX : monoNs() + hostNsFor(ms);
    for (bool first = true;; first = false) {
        {
            // Taken anew on each pass and released for the nap, so other threads can get at the
            // shared state during a long wait.
            std::lock_guard<std::mutex> l(g_lock);
            Debuggee *d = nullptr;
            for (auto &e : g_debuggees)
                if (e.second.tracer == selfTid()) {
                    d = &e.second;
                    break;
                }
            if (!d) {
                setError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            if (!d->outstanding) {
                pollThreads(*d);
                lookAtMaps(*d, first); // every wait looks at the mappings as it starts
                while (!d->queue.empty()) {
                    // Copied out of the queue before stopThread, which can itself add events. A
                    // holding event's thread must be stopped before the event goes out.
                    Pending p = d->queue.front();
                    d->queue.pop_front();
                    DWORD tid = p.event.dwThreadId;
                    // If the thread cannot be stopped, its event is dropped. The process exit goes
                    // out even so, because a debugger waits for it to finish.
                    if (p.holds && !stopThread(*d, tid) && p.event.dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT)
                        continue; // its thread is gone
                    if (p.event.dwDebugEventCode == CREATE_THREAD_DEBUG_EVENT) {
                        // Handles are made on delivery and not on queueing, so a dropped event
                        // leaves none behind. Reading the thread's local base also needs the stop
                        // made just above.
                        p.event.u.CreateThread.hThread = remoteThreadHandle(d->pid, tid);
                        p.event.u.CreateThread.lpThreadLocalBase =
                            reinterpret_cast<LPVOID>(uintptr_t(threadLocalBase(pid_t(tid))));
                    } else if (p.event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
                        CREATE_PROCESS_DEBUG_INFO &c = p.event.u.CreateProcessInfo;
                        c.hProcess = OpenProcess(PROCESS_VM_READ, FALSE, d->pid);
                        c.hThread = remoteThreadHandle(d->pid, tid);
                        c.lpThreadLocalBase = reinterpret_cast<LPVOID>(uintptr_t(threadLocalBase(pid_t(tid))));
                    }
                    // From here on heldByEvent finds the thread through current, now that its
                    // event has left the queue.
                    d->current = p;
                    d->outstanding = true;
                    *ev = p.event;
                    return TRUE;
                }
            }
        }
        if (monoNs() >= until) {
            setError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
        struct timespec nap = {0, 1000000};
        nanosleep(&nap, nullptr);
    }
}

BOOL ContinueDebugEvent(DWORD pid, DWORD tid, DWORD status)
{
    std::lock_guard<std::mutex> l(g_lock);
    Debuggee *d = debuggeeOf(pid);
    if (!d)
        return FALSE;
    // The ids must be those of the event handed out last; continuing twice fails on the second
    // call.
    if (!d->outstanding || d->current.event.dwThreadId != tid) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Cleared before runIfFree at the end, which would otherwise still find the thread held.
    d->outstanding = false;
    Pending &p = d->current;
    if (p.event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT && d->threads.count(tid)) {
        Tracee &t = d->threads[tid];
        // A handled exception loses its signal, and the thread runs on as if it had not been
        // raised.
        if (status != DBG_EXCEPTION_NOT_HANDLED) {
            t.signal = 0;
        } else {
            t.signal = p.signal;
            if (p.event.u.Exception.dwFirstChance && p.signal != SIGTRAP) {
                // Without a handler of its own the process gets its second chance first.
                bool handled = false;
                FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
                char line[256];
                unsigned long long caught = 0;
                // Bit n - 1 of the SigCgt mask stands for signal n: for SIGSEGV (11) the shift is
                // 10.
                while (f && fgets(line, sizeof line, f))
                    if (sscanf(line, "SigCgt: %llx", &caught) == 1)
                        handled = (caught >> (p.signal - 1)) & 1;
                if (f)
                    fclose(f);
                if (!handled) {
                    // The same event goes to the front of the queue as a second chance and still
                    // holds the thread, so runIfFree leaves it stopped. If that is not handled
                    // either, the signal is delivered, and with no handler it takes its default
                    // action.
                    Pending second = p;
                    second.event.u.Exception.dwFirstChance = 0;
                    d->queue.push_front(second);
                    t.signal = 0;
                }
            }
        }
    }
    runIfFree(*d, tid);
    return TRUE;
}

BOOL DebugActiveProcessStop(DWORD pid)
{
    std::lock_guard<std::mutex> l(g_lock);
    Debuggee *d = debuggeeOf(pid);
    if (!d)
        return FALSE;
    // A copy of the ids, because stopThread may remove threads from the map.
    std::vector<DWORD> tids;
    for (auto &t : d->threads)
        tids.push_back(t.first);
    for (DWORD tid : tids) {
        if (!stopThread(*d, tid))
            continue;
        // A signal still waiting for the thread goes along with the detach. SIGTRAP is left out,
        // since without a debugger it would by default end the process.
        int sig = d->threads[tid].signal;
        // A fault not yet reported is the thread's own: it faults again as it runs.
        ptrace(PTRACE_DETACH, pid_t(tid), nullptr, reinterpret_cast<void *>(intptr_t(sig == SIGTRAP ? 0 : sig)));
    }
    g_debuggees.erase(pid);
    return TRUE;
}

DWORD SuspendThread(HANDLE h)
{
    auto t = remoteThread(h);
    if (!t)
        return 0xFFFFFFFFUL;
    std::lock_guard<std::mutex> l(g_lock);
    Debuggee *d = debuggeeOf(t->pid);
    if (!d)
        return 0xFFFFFFFFUL;
    auto it = d->threads.find(t->tid);
    if (it == d->threads.end() || it->second.suspend >= 127) {
        setError(it == d->threads.end() ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return 0xFFFFFFFFUL;
    }
    DWORD prev = DWORD(it->second.suspend);
    // Raised before the stop, so that a status collected on the way does not run the thread on.
    // Two calls return 0 and then 1, and two resumes are needed to undo them.
    it->second.suspend++;
    if (!stopThread(*d, t->tid)) {
        setError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFUL;
    }
    return prev;
}

BOOL GetThreadContext(HANDLE h, LPCONTEXT c)
{
    auto t = remoteThread(h);
    if (!t || !c)
        return FALSE;
    struct user_regs_struct r;
    std::lock_guard<std::mutex> l(g_lock);
    if (!threadRegisters(t->pid, t->tid, &r))
        return FALSE;
    DWORD flags = c->ContextFlags;
    // The whole mask is compared, because the CONTEXT constants share a processor bit that a plain
    // test would match for any group. Groups not asked for are left untouched.
    if ((flags & CONTEXT_CONTROL) == CONTEXT_CONTROL) {
        c->Ebp = DWORD(r.ebp), c->Eip = DWORD(r.eip), c->SegCs = DWORD(r.xcs), c->EFlags = DWORD(r.eflags);
        c->Esp = DWORD(r.esp), c->SegSs = DWORD(r.xss);
    }
    if ((flags & CONTEXT_INTEGER) == CONTEXT_INTEGER) {
        c->Edi = DWORD(r.edi), c->Esi = DWORD(r.esi), c->Ebx = DWORD(r.ebx), c->Edx = DWORD(r.edx);
        c->Ecx = DWORD(r.ecx), c->Eax = DWORD(r.eax);
    }
    if ((flags & CONTEXT_SEGMENTS) == CONTEXT_SEGMENTS) {
        c->SegGs = DWORD(r.xgs), c->SegFs = DWORD(r.xfs), c->SegEs = DWORD(r.xes), c->SegDs = DWORD(r.xds);
    }
    return TRUE;
}

BOOL GetThreadTimes(HANDLE h, FILETIME *created, FILETIME *exited, FILETIME *kernel, FILETIME *user)
{
    auto t = remoteThread(h);
    if (!t)
        return FALSE;
    FILE *f = fopen(("/proc/" + std::to_string(t->pid) + "/task/" + std::to_string(t->tid) + "/stat").c_str(), "r");
    if (!f) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    char line[1024];
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = 0;
    const char *p = strrchr(line, ')');
    unsigned long long utime = 0, stime = 0, start = 0;
    // After the name: state, then fields 4..22; utime is 14, stime 15, starttime 22.
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d %llu",
                     &utime, &stime, &start) != 3) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Ticks become 100 ns units. With 100 ticks a second one tick is 100000 units, so 250 ticks
    // give 25000000, or 2.5 s.
    const uint64_t perTick = 10000000ull / uint64_t(sysconf(_SC_CLK_TCK));
    if (created)
        *created = fileTime(start * perTick);
    if (exited)
        *exited = fileTime(0);
    if (kernel)
        *kernel = fileTime(stime * perTick);
    if (user)
        *user = fileTime(utime * perTick);
    return TRUE;
}

ULONG GetThreadCallStack(HANDLE h, ULONG maxFrames, LPVOID frames, DWORD flags, DWORD skip)
{
    if (flags != STACKSNAP_EXTENDED_INFO || (!frames && maxFrames)) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    pid_t pid = getpid();
    uint32_t eip = 0, ebp = 0;
    if (h == GetCurrentThread()) {
        // The walk for the calling thread starts in its caller: the return address serves as eip,
        // and the saved word at this function's frame as ebp.
        ebp = uint32_t(uintptr_t(__builtin_frame_address(0)));
        eip = uint32_t(uintptr_t(__builtin_return_address(0)));
        if (!readMemory(pid, ebp, &ebp, 4, nullptr))
            return 0;
    } else {
        auto t = remoteThread(h);
        if (!t)
            return 0;
        struct user_regs_struct r;
        std::lock_guard<std::mutex> l(g_lock);
        // The thread is run on after its registers are read unless it was stopped before. A caller
        // who needs a steady stack should suspend it first.
        if (!threadRegisters(t->pid, t->tid, &r))
            return 0;
        pid = pid_t(t->pid);
        eip = uint32_t(r.eip);
        ebp = uint32_t(r.ebp);
        // An ebp below esp, or more than 1 MiB above it, cannot be a frame pointer of this stack,
        // so a likely frame is searched for instead.
        if (ebp < uint32_t(r.esp) || ebp - uint32_t(r.esp) > kStackReach)
            ebp = scanForFrame(pid, uint32_t(r.esp));
    }
    CallSnapshotEx *out = static_cast<CallSnapshotEx *>(frames);
    ULONG written = 0;
    // Skipped frames are walked but not stored: with skip 2, a chain of five gives three. The
    // bound on written also ends the walk if the chain runs in a circle.
    for (DWORD index = 0; written < maxFrames; ++index) {
        CallSnapshotEx f;
        memset(&f, 0, sizeof f);
        f.dwReturnAddr = eip;
        f.dwFramePtr = ebp;
        f.dwCurProc = DWORD(pid);
        // At ebp lie the saved frame pointer and the return address, 4 bytes each, so the
        // parameters begin at ebp + 8. If they cannot be read the frame is still stored.
        readMemory(pid, ebp + 8, f.dwParams, sizeof f.dwParams, nullptr);
        if (index >= skip)
            out[written++] = f;
        uint32_t saved[2];
        if (!ebp || !readMemory(pid, ebp, saved, sizeof saved, nullptr) || !saved[1])
            break;
        ebp = saved[0];
        eip = saved[1];
    }
    return written;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size)
{
    if (module || !name || !size) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string image = CeSimImageName();
    // The terminating zero needs room too. For 10 characters, size 11 returns 10 with the full
    // name, while size 10 stores 9 and a zero and also returns 10; the error tells the two apart.
    if (image.size() >= size) {
        memcpy(name, image.data(), (size - 1) * 2);
        name[size - 1] = 0;
        setError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(name, image.data(), image.size() * 2);
    name[image.size()] = 0;
    return DWORD(image.size());
}

BOOL GetFileTime(HANDLE h, FILETIME *created, FILETIME *accessed, FILETIME *written)
{
    if (isFatFile(h))
        return fatGetFileTime(h, created, accessed, written);
    struct stat st;
    if (hostFileTimes(h, &st) != 0) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // 100 ns units since 1601.
    auto units = [](const struct timespec &t) {
        // 11644473600 is the number of seconds from 1601 to 1970, so a host time of 0 becomes
        // 116444736000000000.
        return (uint64_t(t.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(t.tv_nsec) / 100;
    };
    if (created)
        *created = fileTime(units(st.st_ctim));
    if (accessed)
        *accessed = fileTime(units(st.st_atim));
    if (written)
        *written = fileTime(units(st.st_mtim));
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME *in, FILETIME *out)
{
    if (!in || !out) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t v = (uint64_t(in->dwHighDateTime) << 32) | in->dwLowDateTime;
    // The zone offset is looked up for the given moment and not for now, so summer time follows
    // the date. An hour ahead of UTC adds 36000000000 units; fractions of a second are kept.
    time_t secs = time_t(v / 10000000ull - 11644473600ull);
    struct tm local;
    if (!localtime_r(&secs, &local)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *out = fileTime(uint64_t(int64_t(v) + int64_t(local.tm_gmtoff) * 10000000ll));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME *in, LPSYSTEMTIME out)
{
    if (!in || !out) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t v = (uint64_t(in->dwHighDateTime) << 32) | in->dwLowDateTime;
    // Values with the top bit set are refused, as they would be negative in a signed 64-bit time.
    if (v >= 0x8000000000000000ull) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    time_t secs = time_t(int64_t(v / 10000000ull) - 11644473600ll);
    struct tm t;
    if (!gmtime_r(&secs, &t)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // 10000 units make a millisecond: 12345678 units are 1234 ms, which leaves 234 beside the full
    // second.
    systemTimeOf(t, WORD((v / 10000ull) % 1000), out);
    return TRUE;
}

} // extern "C"

namespace cesim {

void systemTimeOf(const struct tm &t, WORD milliseconds, SYSTEMTIME *out)
{
    out->wYear = WORD(t.tm_year + 1900);
    out->wMonth = WORD(t.tm_mon + 1);
    out->wDayOfWeek = WORD(t.tm_wday);
    out->wDay = WORD(t.tm_mday);
    out->wHour = WORD(t.tm_hour);
    out->wMinute = WORD(t.tm_min);
    // The host may give second 60 for a leap second; it is held at 59.
    out->wSecond = WORD(t.tm_sec > 59 ? 59 : t.tm_sec);
    out->wMilliseconds = milliseconds;
}

bool remoteThreadResume(HANDLE h, DWORD *previous)
{
    // False with no error set means that the handle is not a remote thread, so the caller may try
    // another kind. True means it was dealt with here, even on failure, when previous is
    // 0xFFFFFFFF.
    auto t = findHandleOf<RemoteThread>(h, kRemoteThread);
    if (!t)
        return false;
    std::lock_guard<std::mutex> l(g_lock);
    Debuggee *d = debuggeeOf(t->pid);
    auto it = d ? d->threads.find(t->tid) : decltype(d->threads.end()){};
    if (!d || it == d->threads.end()) {
        setError(ERROR_INVALID_HANDLE);
        *previous = 0xFFFFFFFFUL;
        return true;
    }
    *previous = DWORD(it->second.suspend);
    // The thread runs when the count goes from 1 to 0, and even then not while an event holds it.
    // At 0 nothing changes.
    if (it->second.suspend > 0 && --it->second.suspend == 0)
        runIfFree(*d, t->tid);
    return true;
}

bool remoteThreadPriority(HANDLE h, int *priority)
{
    auto t = findHandleOf<RemoteThread>(h, kRemoteThread);
    if (!t)
        return false;
    // The thread's host scheduling data: its nice value (the 19th field of its stat).
    std::string text;
    FILE *f = fopen(("/proc/" + std::to_string(t->pid) + "/task/" + std::to_string(t->tid) + "/stat").c_str(), "r");
    if (f) {
        char line[1024];
        size_t n = fread(line, 1, sizeof line - 1, f);
        fclose(f);
        text.assign(line, n);
    }
    // If the file could not be opened the text is empty, no parenthesis is found, and the call
    // ends as an invalid handle.
    size_t close = text.rfind(')');
    int nice = 0;
    if (close == std::string::npos ||
        sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %d",
               &nice) != 1) {
        setError(ERROR_INVALID_HANDLE);
        *priority = 0x7FFFFFFF;
        return true;
    }
    *priority = cePriorityOfNice(nice);
    return true;
}

} // namespace cesim
