// Error reporting: CaptureDumpFileOnDevice. The requester signals the thread (a real-time
// signal carrying a request number); the thread's handler writes its registers and stack to
// DIR/wince/dumps/TID.N.part with raw system calls and renames it to TID.N.dump; the requester
// waits for that name (inotify, the platform clock's time-out), then writes the dump file in
// the dump folder and lists it under "DumpFiles".
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "ceInternal.h"
#include "errorrep.h"

namespace cesim {
namespace {

// Captures one thread's registers and stack into a dump file by having that thread write them
// itself. CaptureDumpFileOnDevice checks the settings and ids, then requestDump queues the signal
// and waits while onDumpRequest does the writing on the target thread. The two sides need no
// shared memory: they meet only through the request number and the file names built from it, so
// requestName and requestDump must spell those names alike. installDumpHandler has to have run in
// the target process before a request reaches it.
constexpr DWORD kAnswerMs = 10000;
constexpr DWORD kDefaultMaxDump = 1048576;
// The window reaches 512 bytes below the stack pointer and 64 KiB above it. With the start rounded
// down to 16, a dump holds at most 512 + 15 + 65536 = 66063 bytes of stack.
constexpr uint32_t kBelowSp = 512;
constexpr uint32_t kAboveSp = 65536;
constexpr char kMagic[8] = {'C', 'E', 'K', 'D', 'M', 'P', '1', 0};
const char16_t kSettingsKey[] = u"System\\ErrorReporting\\DumpSettings";
const char16_t kFilesKey[] = u"System\\ErrorReporting\\DumpFiles";

char g_dumpFolder[PATH_MAX]; // DIR/wince/dumps, set before the handler is installed
// With the initial-exec model the handler reads this flag at a fixed offset from the thread
// pointer, with no call into the dynamic loader that could allocate inside a signal handler.
__thread bool t_refuse __attribute__((tls_model("initial-exec")));
std::atomic<uint32_t> g_requests{0};

int dumpSignal() { return SIGRTMIN + 6; }

// Text of a number, for the handler (no library calls there).
char *putNumber(char *p, unsigned long v)
{
    // Digits come out lowest first and are copied back in reverse; the do loop makes 0 print as
    // "0". The array has room for 16 digits, while a 32-bit value needs at most 10.
    char digits[16];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *p++ = digits[--n];
    return p;
}

char *putText(char *p, const char *s)
{
    while (*s)
        *p++ = *s++;
    return p;
}

// The caller's buffer must hold the folder plus two numbers and the suffix. The handler's PATH_MAX
// + 64 is enough: after the folder come at most 1 + 10 + 1 + 10 + 5 characters and the closing
// zero.
void requestName(char *out, unsigned long tid, unsigned long request, const char *suffix)
{
    char *p = putText(out, g_dumpFolder);
    p = putText(p, "/");
    p = putNumber(p, tid);
    p = putText(p, ".");
    p = putNumber(p, request);
    p = putText(p, suffix);
    *p = 0;
}

long sysWrite(int fd, const void *p, size_t n) { return syscall(SYS_write, fd, p, n); }

// Runs on the dumped thread. Raw system calls only: the stack is read by the kernel, so an
// unmapped page ends the copy (EFAULT) instead of faulting, and no checker reads it.
__attribute__((no_sanitize("address", "undefined"))) void onDumpRequest(int, siginfo_t *info, void *context)
{
    // A refusing thread, or a process whose folder was not set, gives no answer at all; the
    // requester then learns of it only through its time-out.
    if (t_refuse || !g_dumpFolder[0])
        return;
    // The handler interrupts arbitrary code, which may be about to look at errno, so each way out
    // after this point puts the old value back.
    int savedErrno = errno;
    unsigned long tid = (unsigned long)syscall(SYS_gettid);
    unsigned long request = (unsigned long)(unsigned)info->si_value.sival_int;
    char part[PATH_MAX + 64], done[PATH_MAX + 64];
    requestName(part, tid, request, ".part");
    requestName(done, tid, request, ".dump");
    int fd = int(syscall(SYS_open, part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd < 0) {
        errno = savedErrno;
        return;
    }
    const greg_t *g = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
    CeSimDumpHeader h;
    // Cleared and filled byte by byte to keep library calls such as memset out of the handler; it
    // also leaves no stray stack bytes in the header's unused fields.
    for (size_t i = 0; i < sizeof h; ++i)
        reinterpret_cast<char *>(&h)[i] = 0;
    for (size_t i = 0; i < sizeof kMagic; ++i)
        h.magic[i] = kMagic[i];
    h.headerSize = sizeof h;
    h.processId = uint32_t(syscall(SYS_getpid));
    h.threadId = uint32_t(tid);
    h.eax = uint32_t(g[REG_EAX]), h.ebx = uint32_t(g[REG_EBX]), h.ecx = uint32_t(g[REG_ECX]);
    h.edx = uint32_t(g[REG_EDX]), h.esi = uint32_t(g[REG_ESI]), h.edi = uint32_t(g[REG_EDI]);
    h.ebp = uint32_t(g[REG_EBP]), h.esp = uint32_t(g[REG_ESP]), h.eip = uint32_t(g[REG_EIP]);
    h.eflags = uint32_t(g[REG_EFL]);
    h.cs = uint32_t(g[REG_CS]), h.ss = uint32_t(g[REG_SS]), h.ds = uint32_t(g[REG_DS]);
    h.es = uint32_t(g[REG_ES]), h.fs = uint32_t(g[REG_FS]), h.gs = uint32_t(g[REG_GS]);
    // This first write reserves the header's place at the front. The stack size is not known until
    // the copy ends, so the header is written again over it at offset 0.
    bool ok = sysWrite(fd, &h, sizeof h) == long(sizeof h);
    // 64-bit bounds: a main stack near the top of the address space must not wrap the window.
    const uint64_t top = uint64_t(UINTPTR_MAX) + 1;
    // For esp 0xBFFFE014 the start is 0xBFFFE014 - 0x200 = 0xBFFFDE14, rounded down to 0xBFFFDE10.
    // The std::min keeps a pointer below 512 from wrapping under zero.
    uint64_t at = (uint64_t(h.esp) - std::min<uint64_t>(h.esp, kBelowSp)) & ~uint64_t(15);
    const uint64_t end = std::min(top, uint64_t(h.esp) + kAboveSp);
    uint64_t first = 0;
    uint32_t bytes = 0;
    while (ok && at < end) {
        // Each write stops at a page boundary, so one call touches a single page and a failure
        // speaks for that page alone. From 0xBFFFDE10 the first piece is 0x1F0 bytes, up to
        // 0xBFFFE000.
        const uint64_t len = std::min(end, (at | 4095) + 1) - at;
        long w = sysWrite(fd, reinterpret_cast<const void *>(uintptr_t(at)), size_t(len));
        if (w > 0) {
            // Pages skipped before the first success leave no gap in the file, so the stack's
            // start address is that of the first byte really written. After that the copy ends at
            // the first failure or short write, which keeps the bytes contiguous.
            if (!bytes)
                first = at;
            bytes += uint32_t(w);
            at += uint64_t(w);
            if (uint64_t(w) != len)
                break;
            continue;
        }
        if (bytes)
            break; // the end of the mapped stack
        at += len; // an unmapped page below the pointer
    }
    h.stackStart = uint32_t(first);
    h.stackBytes = bytes;
    ok = ok && syscall(SYS_lseek, fd, 0L, SEEK_SET) == 0 && sysWrite(fd, &h, sizeof h) == long(sizeof h);
    syscall(SYS_close, fd);
    // The rename is atomic and comes after the close, so a file under the .dump name is complete.
    // A failed attempt leaves nothing behind.
    if (ok)
        syscall(SYS_rename, part, done);
    else
        syscall(SYS_unlink, part);
    errno = savedErrno;
}

// Reads a DWORD or a string of the settings key.
bool queryDword(HKEY k, const char16_t *name, DWORD *v)
{
    // The size goes in as the buffer's room and comes back as the value's length; a value of
    // another type or length counts as absent.
    DWORD type = 0, size = sizeof *v;
    return RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE *>(v), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof *v;
}

bool queryString(HKEY k, const char16_t *name, std::u16string *v)
{
    WCHAR buf[MAX_PATH + 1];
    DWORD type = 0, size = sizeof buf - sizeof(WCHAR);
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // One element was held back from the size given to the query, so there is room for this zero
    // even when the value fills the rest and was stored without a terminator.
    buf[size / sizeof(WCHAR)] = 0;
    *v = buf;
    return !v->empty();
}

// Makes a CE folder and the folders on its way.
DWORD makeFolders(const std::u16string &folder)
{
    // Starting at 1 skips the leading separator. For "\A\B" the parts tried are "\A" at i = 2 and
    // "\A\B" at i = 4; an empty folder makes no pass and succeeds.
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != u'\\' && folder[i] != u'/')
            continue;
        std::u16string part = folder.substr(0, i);
        DWORD a = GetFileAttributesW(part.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // Another process may create the folder between the check and this call, so "already
        // exists" is no failure.
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return GetLastError();
    }
    return ERROR_SUCCESS;
}

bool readAll(const std::string &path, std::string *out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[65536];
    ssize_t n;
    out->clear();
    // An interrupted read is tried again; the loop ends with n at 0 for end of file or below 0 for
    // a real error, which is what the result reports.
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out->append(buf, size_t(n));
    close(fd);
    return n == 0;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Signals the thread and waits for its answer; the dump's bytes or the error value.
DWORD requestDump(DWORD pid, DWORD tid, std::string *dump)
{
    std::string folder = statePath("dumps");
    mkdir(folder.c_str(), 0755);
    // Mixing in the process id keeps requesters in different processes from easily picking the
    // same name, and the mask keeps the number non-negative as an int. Process 5's first request
    // is (5 << 12) ^ 1 = 20481.
    uint32_t request = ((uint32_t(getpid()) << 12) ^ ++g_requests) & 0x7FFFFFFF;
    std::string base = folder + "/" + std::to_string(tid) + "." + std::to_string(request);
    std::string done = base + ".dump";
    unlink(done.c_str());
    // The watch is in place before the signal is sent, so the rename raises an event even when the
    // thread answers at once. Non-blocking mode is what lets the draining loop below end.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO) < 0) {
        if (watch >= 0)
            close(watch);
        return ERROR_GEN_FAILURE;
    }
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = dumpSignal();
    // The kernel lets a process queue a signal to another one only with a negative si_code other
    // than SI_TKILL; SI_QUEUE qualifies.
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_int = int(request);
    DWORD e = ERROR_SUCCESS;
    if (syscall(SYS_rt_tgsigqueueinfo, pid_t(pid), pid_t(tid), dumpSignal(), &info) != 0)
        e = ERROR_INVALID_PARAMETER;
    const uint64_t start = monoNs(), span = hostNsFor(kAnswerMs);
    // The file's presence decides, not the event: the watch covers the whole folder, so other
    // requests' renames wake this loop too.
    while (e == ERROR_SUCCESS && !exists(done)) {
        uint64_t spent = monoNs() - start;
        if (spent >= span) {
            e = ERROR_TIMEOUT;
            break;
        }
        struct pollfd p = {watch, POLLIN, 0};
        // Rounded up, so that 400000 ns left waits 1 ms instead of spinning on 0; the cap has the
        // file looked for again at least about once a second.
        int ms = int(std::min<uint64_t>((span - spent) / 1000000 + 1, 1000));
        if (poll(&p, 1, ms) > 0) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {}
        }
    }
    close(watch);
    if (e == ERROR_SUCCESS && !readAll(done, dump))
        e = ERROR_READ_FAULT;
    unlink(done.c_str());
    unlink((base + ".part").c_str());
    return e;
}

BOOL fail(DWORD e)
{
    setError(e);
    return FALSE;
}

} // namespace

void installDumpHandler()
{
    std::string folder = statePath("dumps");
    // A folder name that does not fit with its terminator leaves the process without a handler.
    if (folder.size() + 1 > sizeof g_dumpFolder)
        return;
    mkdir(folder.c_str(), 0755);
    memcpy(g_dumpFolder, folder.c_str(), folder.size() + 1);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onDumpRequest;
    // SA_RESTART lets many system calls of the dumped thread resume after the handler instead of
    // failing with EINTR.
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(dumpSignal(), &sa, nullptr);
}

} // namespace cesim

using namespace cesim;

// Acts on the calling thread only, since the flag is thread-local.
void CeSimRefuseDumps(bool refuse) { t_refuse = refuse; }

extern "C" {

BOOL CaptureDumpFileOnDevice(DWORD pid, DWORD tid, LPCWSTR extraFiles)
{
    if (extraFiles)
        return fail(ERROR_INVALID_PARAMETER);
    HKEY k = nullptr;
    DWORD enabled = 0, maxSize = kDefaultMaxDump;
    std::u16string folder = u"\\Windows\\DumpFiles";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return fail(ERROR_NOT_SUPPORTED);
    bool on = queryDword(k, u"DumpEnabled", &enabled) && enabled == 1;
    queryDword(k, u"MaxDumpSize", &maxSize);
    queryString(k, u"DumpDirectory", &folder);
    RegCloseKey(k);
    if (!on)
        return fail(ERROR_NOT_SUPPORTED);
    // Both ids are checked before any signal goes out, as the default action of a real-time signal
    // ends the process that receives it.
    std::vector<ProcessRecord> procs = liveProcesses();
    std::vector<DWORD> tids = threadsOf(pid);
    if (std::none_of(procs.begin(), procs.end(), [&](const ProcessRecord &r) { return r.pid == pid; }) ||
        std::find(tids.begin(), tids.end(), tid) == tids.end())
        return fail(ERROR_INVALID_PARAMETER);
    // Refused before the thread is disturbed; this also keeps maxSize - sizeof h below from
    // wrapping.
    if (maxSize < sizeof(CeSimDumpHeader))
        return fail(ERROR_DISK_FULL);
    // The file name brings its own leading backslash, so "\Dumps\" must become "\Dumps"; the root
    // "\" becomes empty and still gives a valid path.
    while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/'))
        folder.pop_back();
    DWORD e = makeFolders(folder);
    if (e != ERROR_SUCCESS)
        return fail(e);

    std::string dump;
    e = requestDump(pid, tid, &dump);
    if (e != ERROR_SUCCESS)
        return fail(e);
    CeSimDumpHeader h;
    if (dump.size() < sizeof h)
        return fail(ERROR_INVALID_DATA);
    memcpy(&h, dump.data(), sizeof h);
    if (memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.headerSize != sizeof h ||
        h.stackBytes != dump.size() - sizeof h)
        return fail(ERROR_INVALID_DATA);
    h.tick = GetTickCount();
    // The limit covers header and stack together, and the cut drops the highest addresses:
    // stackStart stays right, and with maxSize at the header plus 4096 the lowest 4096 stack bytes
    // remain.
    h.stackBytes = std::min<uint32_t>(h.stackBytes, maxSize - sizeof h);
    memcpy(&dump[0], &h, sizeof h);
    dump.resize(sizeof h + h.stackBytes);

    std::u16string path;
    HANDLE f = INVALID_HANDLE_VALUE;
    // CREATE_NEW makes the name search atomic between processes: a taken number moves on to the
    // next, up to 99999, and any other error ends the call with the last error as CreateFileW left
    // it.
    for (unsigned n = 1; f == INVALID_HANDLE_VALUE && n < 100000; ++n) {
        WCHAR name[64];
        wsprintfW(name, u"\\Dump_%08x_%08x_%u.kdmp", unsigned(pid), unsigned(tid), n);
        path = folder + name;
        f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return FALSE;
    }
    if (f == INVALID_HANDLE_VALUE)
        return fail(ERROR_FILE_EXISTS);
    DWORD put = 0;
    BOOL ok = WriteFile(f, dump.data(), DWORD(dump.size()), &put, nullptr);
    // Read before CloseHandle, which may change the last error.
    e = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(f);
    if (e != ERROR_SUCCESS) {
        DeleteFileW(path.c_str());
        return fail(e);
    }
    DWORD one = 1;
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFilesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (r == ERROR_SUCCESS) {
        r = RegSetValueExW(k, path.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof one);
        RegCloseKey(k);
    }
    // The registry calls return their error rather than setting the last error. A dump that cannot
    // be listed is deleted, so a failed call leaves no file.
    if (r != ERROR_SUCCESS) {
        DeleteFileW(path.c_str());
        return fail(DWORD(r));
    }
    setError(ERROR_SUCCESS);
    return TRUE;
}

} // extern "C"
