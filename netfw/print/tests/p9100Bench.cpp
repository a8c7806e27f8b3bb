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
        if (s.bytes != jobBytes())
            state.SkipWithError("the spooled job has the wrong size");
        remove(s.path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * jobBytes()));
}
BENCHMARK(BM_RawPrint9100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SocatIntoFile(benchmark::State &state)
{
    std::string file = "/tmp/p9100bench-socat.out";
    for (auto _ : state) {
        // The listener is started untimed; a probe would take its one connection.
        state.PauseTiming();
        pid_t listener = shell("exec socat -b 65536 TCP-LISTEN:9200,reuseaddr OPEN:" + file + ",creat,trunc");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        state.ResumeTiming();
        if (finish(shell(sender(9200))) != 0 || finish(listener) != 0) {
            state.SkipWithError("socat failed");
            return;
        }
    }
    remove(file.c_str());
    state.SetBytesProcessed((int64_t)(state.iterations() * jobBytes()));
}
BENCHMARK(BM_SocatIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
