// Processes: CreateProcessW over posix_spawn, 32-bit exit codes on a side channel, the command
// line of a CE child.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ceInternal.h"

// Starts CE programs as host processes and carries their full 32-bit exit codes back through a
// pipe. CreateProcessW() finds the image, passes the command line and the pipe's descriptor in
// environment variables, and leaves a reaper thread to collect the child. In the child, the first
// call needing the start data takes these variables over, and ExitProcess() writes the code to the
// pipe. The parent compares that code with the exit status before it reports it.
extern char **environ;

namespace cesim {
namespace {

constexpr DWORD kUnreadableCode = 0x8000FFFFUL;
constexpr DWORD kSignalled = 0x80000000UL;

// Shared by the process handle, the thread handle and the reaper. The code may be read only once
// done is set.
struct ProcessObj : Object {
    ProcessObj() : Object(kProcess) {}
    bool waitable() const override { return true; }
    // Ignores take: an ended process stays signalled for each later wait.
    int poll(bool) override { return done.load() ? 1 : 0; }
    pid_t pid = 0;
    int channel = -1; // read end of the child's side channel
    // Stored after code and readable, which makes those two complete for a reader that sees it
    // set.
    std::atomic<bool> done{false};
    DWORD code = STILL_ACTIVE;
    bool readable = false;
};

std::mutex g_startLock;
bool g_started;
std::u16string g_cmdLine;
std::vector<char16_t> g_cmdLineBuffer;
std::u16string g_image;
// Write end of the pipe to a CE parent, -1 when there is none.
int g_exitFd = -1;

// Quotes an argument so that CeSimSplitCommandLine() gives it back unchanged. An empty argument
// becomes a pair of quotes.
std::u16string quoteArg(const std::u16string &a)
{
    if (!a.empty() && a.find_first_of(u" \t\"") == std::u16string::npos)
        return a;
    std::u16string q = u"\"";
    size_t slashes = 0;
    for (char16_t c : a) {
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        if (c == u'"')
            q.append(slashes * 2 + 1, u'\\');
        else
            q.append(slashes, u'\\');
        slashes = 0;
        q += c;
    }
    // Trailing backslashes are doubled because the closing quote follows them.
    q.append(slashes * 2, u'\\');
    return q + u"\"";
}

std::u16string joinArgs(const std::vector<std::string> &args)
{
    std::u16string s;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            s += u' ';
        s += quoteArg(utf16(args[i].data(), args[i].size()));
    }
    return s;
}

// Takes the side channel and command line a CE parent left for this process.
void startLocked(const std::vector<std::string> &argv)
{
    if (g_started)
        return;
    g_started = true;
    ensureStarted();
    bool mine = false;
    if (const char *spawn = getenv("WINCE_SPAWN")) {
        long ppid = 0, fd = -1;
        // The parent's pid must match, so values inherited through a process in between are not
        // taken for this one's.
        if (sscanf(spawn, "%ld:%ld", &ppid, &fd) == 2 && ppid == long(getppid()) && fd >= 0 &&
            fcntl(int(fd), F_GETFD) >= 0) {
            g_exitFd = int(fd);
            // Keeps the pipe from leaking into programs this process starts.
            fcntl(g_exitFd, F_SETFD, FD_CLOEXEC);
            mine = true;
        }
    }
    if (mine) {
        const char *c = getenv("WINCE_CMDLINE");
        const char *i = getenv("WINCE_IMAGE");
        g_cmdLine = c ? utf16(c, strlen(c)) : std::u16string();
        g_image = i ? utf16(i, strlen(i)) : std::u16string();
    } else {
        // The command line holds the arguments only; argv[0] becomes the image name.
        g_cmdLine = joinArgs(std::vector<std::string>(argv.empty() ? argv.end() : argv.begin() + 1, argv.end()));
        g_image = argv.empty() ? std::u16string() : utf16(argv[0].data(), argv[0].size());
    }
    // Removed so that a program started by other means does not inherit them.
    unsetenv("WINCE_SPAWN");
    unsetenv("WINCE_CMDLINE");
    unsetenv("WINCE_IMAGE");
    g_cmdLineBuffer.assign(g_cmdLine.begin(), g_cmdLine.end());
    g_cmdLineBuffer.push_back(0);
}

// Used when CeSimProcessStart() has not run: the arguments come from /proc, where each one ends
// with a zero byte.
void startFromProc()
{
    std::lock_guard<std::mutex> l(g_startLock);
    if (g_started)
        return;
    std::vector<std::string> argv;
    FILE *f = fopen("/proc/self/cmdline", "rb");
    if (f) {
        std::string cur;
        int c;
        while ((c = fgetc(f)) != EOF) {
            if (c == 0) {
                argv.push_back(cur);
                cur.clear();
            } else {
                cur += char(c);
            }
        }
        fclose(f);
    }
    startLocked(argv);
}

bool hasExtension(const std::u16string &p)
{
    size_t sep = p.find_last_of(u"\\/");
    size_t dot = p.rfind(u'.');
    // A dot counts only in the last part, so a dot in a folder name is no extension.
    return dot != std::u16string::npos && (sep == std::u16string::npos || dot > sep);
}

// The host file of a program image, by the platform's search.
DWORD findImage(const std::u16string &image, std::string *host)
{
    // Tried in order: "app" gives app, app.exe, \Windows\app and \Windows\app.exe. A name with a
    // separator is not looked up in \Windows.
    std::vector<std::u16string> tries = {image};
    if (!hasExtension(image))
        tries.push_back(image + u".exe");
    if (image.find_first_of(u"\\/") == std::u16string::npos) {
        tries.push_back(u"\\Windows\\" + image);
        if (!hasExtension(image))
            tries.push_back(u"\\Windows\\" + image + u".exe");
    }
    DWORD first = ERROR_FILE_NOT_FOUND;
    for (size_t i = 0; i < tries.size(); ++i) {
        DWORD e = resolvePath(tries[i].c_str(), false, host);
        // If all tries fail, the error for the name as given is the one reported.
        if (i == 0)
            first = e;
        if (e != ERROR_SUCCESS)
            continue;
        struct stat st;
        if (stat(host->c_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode))
            return ERROR_ACCESS_DENIED;
        return ERROR_SUCCESS;
    }
    // The name can resolve and still fail in stat(), as a link without a target does; that must
    // not come out as success.
    return first == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : first;
}

DWORD errnoToError(int e)
{
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_GEN_FAILURE;
    }
}

// Decodes how a child ended.
void decode(ProcessObj *p, bool waited, int status)
{
    unsigned char buf[8];
    // The pipe is non-blocking, so a child that wrote nothing cannot hang this read. The buffer
    // has room for more than 4 bytes so that a wrong length shows.
    ssize_t n = read(p->channel, buf, sizeof buf);
    if (n < 0)
        n = 0;
    p->readable = false;
    p->code = kUnreadableCode;
    if (!waited)
        return;
    if (WIFSIGNALED(status)) {
        // The signal decides even if a code was written: signal 9 gives 0x80000009.
        p->code = kSignalled | DWORD(WTERMSIG(status));
        p->readable = true;
    } else if (WIFEXITED(status)) {
        int s = WEXITSTATUS(status);
        if (n == 4) {
            uint32_t c;
            memcpy(&c, buf, 4);
            // ExitProcess(0x12345) writes the whole code and exits with 0x45. When the two
            // disagree, the code stays unreadable.
            if (int(c & 0xFF) == s) {
                p->code = c;
                p->readable = true;
            }
        } else if (n == 0) {
            // Without a written code only 8 bits are known; 254 and 255 are widened to the 32-bit
            // forms of -2 and -1.
            p->code = s == 254 ? 0xFFFFFFFEUL : s == 255 ? 0xFFFFFFFFUL : DWORD(s);
            p->readable = true;
        }
    }
}

void *reaper(void *arg)
{
    auto *held = static_cast<std::shared_ptr<ProcessObj> *>(arg);
    // Takes over the reference made by CreateProcessW(), which keeps the object alive even if the
    // caller closes both handles.
    std::shared_ptr<ProcessObj> p = std::move(*held);
    delete held;
    int status = 0;
    pid_t r;
    while ((r = waitpid(p->pid, &status, 0)) < 0 && errno == EINTR) {}
    decode(p.get(), r == p->pid, status);
    close(p->channel);
    p->channel = -1;
    // Comes after decode() and before the wake: a waiter woken earlier would find the process
    // still running and sleep again.
    p->done.store(true);
    wakeWaiters();
    --g_liveThreads;
    return nullptr;
}

std::string absoluteRunFolder()
{
    char buf[PATH_MAX];
    if (realpath(CeSimRunFolder().c_str(), buf))
        return buf;
    return CeSimRunFolder();
}

} // namespace

BOOL processExitCode(Object *o, DWORD *code)
{
    // The cast needs an object of kind kProcess; the caller has to check that.
    auto *p = static_cast<ProcessObj *>(o);
    if (!p->done.load()) {
        *code = STILL_ACTIVE;
        return TRUE;
    }
    *code = p->code;
    if (!p->readable) {
        setError(ERROR_INVALID_DATA);
        return FALSE;
    }
    return TRUE;
}

} // namespace cesim

using namespace cesim;

void CeSimProcessStart(int argc, char **argv)
{
    std::lock_guard<std::mutex> l(g_startLock);
    std::vector<std::string> a;
    for (int i = 0; i < argc; ++i)
        a.push_back(argv[i]);
    // Has no effect if an earlier call already took the start data. It must precede
    // registerProcess(), which uses g_image.
    startLocked(a);
    // A CE program: its threads answer dump requests, and the snapshots list it.
    installDumpHandler();
    registerProcess(g_image);
}

std::u16string CeSimImageName()
{
    startFromProc();
    return g_image;
}

std::vector<std::u16string> CeSimSplitCommandLine(const std::u16string &s)
{
    std::vector<std::u16string> out;
    size_t i = 0, n = s.size();
    while (i < n) {
        while (i < n && (s[i] == u' ' || s[i] == u'\t'))
            ++i;
        if (i == n)
            break;
        std::u16string arg;
        bool quoted = false;
        while (i < n) {
            char16_t c = s[i];
            if (!quoted && (c == u' ' || c == u'\t'))
                break;
            if (c == u'\\') {
                size_t k = 0;
                while (i < n && s[i] == u'\\') {
                    ++k;
                    ++i;
                }
                if (i < n && s[i] == u'"') {
                    // Before a quote, each pair of backslashes gives one. An odd one left over
                    // makes the quote literal; otherwise the next pass treats it as a delimiter.
                    arg.append(k / 2, u'\\');
                    if (k % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(k, u'\\');
                }
            } else if (c == u'"') {
                // Inside quotes, a doubled quote gives one quote character and the quoted part
                // goes on.
                if (quoted && i + 1 < n && s[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        out.push_back(arg);
    }
    return out;
}

extern "C" {

LPWSTR GetCommandLineW(void)
{
    startFromProc();
    return g_cmdLineBuffer.data();
}

void ExitProcess(UINT code)
{
    startFromProc();
    if (g_exitFd >= 0) {
        // The exit status keeps only the low 8 bits, so the whole code goes through the pipe
        // first.
        uint32_t c = code;
        ssize_t w;
        while ((w = write(g_exitFd, &c, 4)) < 0 && errno == EINTR) {}
    }
    // _exit() runs no exit handlers and flushes no streams, so both are done by hand here.
    releaseProcessObjects();
    unregisterProcess();
    fflush(nullptr);
    _exit(int(code & 0xFF));
}

BOOL TerminateProcess(HANDLE process, UINT code)
{
    // Only the pseudo handle from GetCurrentProcess() is accepted.
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    ExitProcess(code);
}

BOOL CreateProcessW(LPCWSTR image, LPWSTR cmdLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD flags,
                    LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION pi)
{
    startFromProc();
    if (!image || !*image) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & CREATE_SUSPENDED) {
        setError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::u16string img(image, wcsnlen(image, MAX_PATH));
    std::string host;
    DWORD e = findImage(img, &host);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return FALSE;
    }
    std::u16string cmd = cmdLine ? std::u16string(cmdLine, wcslen(cmdLine)) : std::u16string();
    std::vector<std::string> args = {host};
    for (auto &a : CeSimSplitCommandLine(cmd))
        args.push_back(utf8(a.data(), a.size()));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        setError(ERROR_TOO_MANY_OPEN_FILES);
        return FALSE;
    }
    // decode() relies on this to read without blocking.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::vector<std::string> env;
    for (char **p = environ; *p; ++p)
        if (strncmp(*p, "WINCE_SPAWN=", 12) && strncmp(*p, "WINCE_CMDLINE=", 14) && strncmp(*p, "WINCE_IMAGE=", 12) &&
            strncmp(*p, "WINCE_RUN_DIR=", 14))
            env.push_back(*p);
    env.push_back("WINCE_RUN_DIR=" + absoluteRunFolder());
    env.push_back("WINCE_SPAWN=" + std::to_string(getpid()) + ":" + std::to_string(fds[1]));
    env.push_back("WINCE_CMDLINE=" + utf8(cmd.data(), cmd.size()));
    env.push_back("WINCE_IMAGE=" + utf8(img.data(), img.size()));
    // These point into args and env, which must not change until the spawn.
    std::vector<char *> argvp, envp;
    for (auto &a : args)
        argvp.push_back(&a[0]);
    argvp.push_back(nullptr);
    for (auto &v : env)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Duplicating the descriptor onto itself clears close-on-exec in the child alone, so just this
    // child keeps the write end.
    posix_spawn_file_actions_adddup2(&fa, fds[1], fds[1]);
    pid_t pid = 0;
    int r = posix_spawn(&pid, host.c_str(), &fa, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (r != 0) {
        close(fds[0]);
        // posix_spawn() returns the error number instead of setting errno.
        setError(errnoToError(r));
        return FALSE;
    }
    auto p = std::make_shared<ProcessObj>();
    p->pid = pid;
    p->channel = fds[0];
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&a, 256 * 1024);
    pthread_t t;
    // Counted before the thread starts, because the reaper lowers the count when it ends.
    ++g_liveThreads;
    auto *held = new std::shared_ptr<ProcessObj>(p);
    if (pthread_create(&t, &a, reaper, held) != 0) {
        // No thread to reap it: wait here, so that the child is never lost.
        delete held;
        --g_liveThreads;
        int status = 0;
        pid_t w;
        while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
        decode(p.get(), w == pid, status);
        close(p->channel);
        p->channel = -1;
        p->done.store(true);
    }
    pthread_attr_destroy(&a);
    if (pi) {
        // Both handles refer to the same object, so either can be waited on, and each must be
        // closed.
        pi->hProcess = addHandle(p);
        pi->hThread = addHandle(p);
        pi->dwProcessId = DWORD(pid);
        pi->dwThreadId = DWORD(pid);
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE h, LPDWORD code)
{
    if (!code) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto p = findHandleOf<Object>(h, kProcess);
    if (!p) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return processExitCode(p.get(), code);
}

} // extern "C"
