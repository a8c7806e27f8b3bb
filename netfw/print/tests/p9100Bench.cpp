// Throughput of the raw print server: nc sends a job to port 9100 of a card in this process,
// the formatter spools it to a file; beside it socat (64 KB buffers) carries the same bytes
// from the same nc into a file. RAWPRINT_BENCH_MB sets the job size (default 16; 1024 for
// the 1 GB figure). Runs itself in a network namespace of its own.
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bpFixture.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "nmLib.h"
#include "p9100.h"
#include "platformUp.h"
#include "zvkhost.h"
#include "dmKeys4D.h"

extern char **environ;

namespace {

using formatter::Formatter;

// Before anything else: into a namespace of its own (nothing listens on the host's ports).
__attribute__((constructor)) void enterNamespace()
{
    if (getenv("ZVK_IN_NETNS") != nullptr)
        return;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = 0;
    FILE *f = fopen("/proc/self/cmdline", "r");
    static char args[65536];
    size_t length = f != nullptr ? fread(args, 1, sizeof args - 1, f) : 0;
    if (f != nullptr)
        fclose(f);
    std::vector<char *> argv = {(char *)ZVK_NETNS_RUN, self};
    for (size_t k = 0, first = 1; k < length; k += strlen(args + k) + 1, first = 0)
        if (!first)
            argv.push_back(args + k);
    argv.push_back(nullptr);
    execv(ZVK_NETNS_RUN, argv.data());
}

Formatter *peer;
std::string g_dir;

uint32_t key(uint32_t k)
{
    uint32_t v = 0;
    dmGetUint32(k, &v, 0);
    return v;
}

bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool connectable(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0;
    close(s);
    return ok;
}

pid_t shell(const std::string &command)
{
    const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, "/bin/sh", nullptr, nullptr, (char *const *)argv, environ);
    return pid;
}

int finish(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

uint64_t jobBytes()
{
    const char *mb = getenv("RAWPRINT_BENCH_MB");
    return (uint64_t)(mb != nullptr && atoi(mb) > 0 ? atoi(mb) : 16) << 20;
}

// Whether the file holds exactly the job that sender() sends: jobBytes() zero bytes.
bool holdsTheJob(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    static char block[1 << 16];
    uint64_t total = 0;
    bool zero = true;
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0; total += n)
        for (size_t k = 0; k < n && zero; k++)
            zero = block[k] == 0;
    fclose(f);
    return zero && total == jobBytes();
}

// Whether a socket listens on the TCP port of the namespace (socat has no other sign of it).
bool listening(int port)
{
    FILE *f = fopen("/proc/net/tcp", "r");
    if (f == nullptr)
        return false;
    char line[512];
    bool found = false;
    unsigned local, state;
    while (!found && fgets(line, sizeof line, f) != nullptr)
        found =
            sscanf(line, " %*d: %*x:%x %*x:%*x %x", &local, &state) == 2 && local == (unsigned)port && state == 0x0A;
    fclose(f);
    return found;
}

std::string sender(int port)
{
    return "head -c " + std::to_string(jobBytes()) + " /dev/zero | nc -N 127.0.0.1 " + std::to_string(port);
}

bool bringUp()
{
    if (peer != nullptr)
        return true;
    char dir[] = "/tmp/p9100bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return false;
    g_dir = dir;
    vslTestPlatformUp();
    if (dmInit(DM_START_COLD, 4) != 0 || nmInit() != 0)
        return false;
    Formatter::Options options;
    options.bringUp = true;
    options.ackEndOfJob = true;
    options.spoolDir = g_dir + "/spool";
    formatter::attachToHost(options);
    if (vudeInit() != 0)
        return false;
    zvkhostClockSetRate(200);
    if (BpInit() != 0)
        return false;
    peer = formatter::hostFormatter();
    if (peer == nullptr || !peer->waitBroughtUp(20000) || !waitFor([] { return key(0x080B0003u) == 4; }, 20000))
        return false;
    zvkhostClockSetRate(1);
    static uint32_t v4;
    dmCreateUint32(0x08011024u, dmGetDefault, dmSetDefault, dmValDefault, 0, &v4, 1);
    if (vantor_p9100init() != 0 || vantor_p9100actv() != 0)
        return false;
    dmSetUint32(0x08011024u, 1, 0);
    return waitFor([] { return connectable(9100); }, 10000) &&
           waitFor([] { return key(mirlKeyTcpStatActiveConns) == 0; }, 5000);
}

void BM_RawPrint9100(benchmark::State &state)
{
    if (!bringUp()) {
        state.SkipWithError("the card did not come up");
        return;
    }
    for (auto _ : state) {
        size_t before = peer->spooled().size();
        if (finish(shell(sender(9100))) != 0 || !waitFor([&] { return peer->spooled().size() > before; }, 600000)) {
            state.SkipWithError("the job did not arrive");
            return;
        }
        Formatter::Spooled s = peer->spooled()[before];
        state.PauseTiming();
        bool whole = s.bytes == jobBytes() && !s.abandoned && holdsTheJob(s.path);
        remove(s.path.c_str());
        if (!whole) {
            state.SkipWithError("the spooled job differs from the one sent");
            return;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * jobBytes()));
}
BENCHMARK(BM_RawPrint9100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SocatIntoFile(benchmark::State &state)
{
    char dir[] = "/tmp/p9100bench-socat-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no folder for socat's file");
        return;
    }
    std::string file = std::string(dir) + "/job.out";
    struct Cleanup {
        const std::string &file;
        const char *dir;
        ~Cleanup()
        {
            remove(file.c_str());
            rmdir(dir);
        }
    } cleanup{file, dir};
    for (auto _ : state) {
        // The listener is started untimed; a probe would take its one connection, so its
        // socket is looked for in the namespace's table instead.
        state.PauseTiming();
        pid_t listener = shell("exec socat -b 65536 TCP-LISTEN:9200,reuseaddr OPEN:" + file + ",creat,trunc");
        if (!waitFor([] { return listening(9200); }, 10000)) {
            kill(listener, SIGKILL);
            finish(listener);
            state.SkipWithError("socat did not listen");
            return;
        }
        state.ResumeTiming();
        if (finish(shell(sender(9200))) != 0 || finish(listener) != 0) {
            state.SkipWithError("socat failed");
            return;
        }
        state.PauseTiming();
        bool whole = holdsTheJob(file);
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("the file socat wrote differs from the job sent");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * jobBytes()));
}
BENCHMARK(BM_SocatIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
