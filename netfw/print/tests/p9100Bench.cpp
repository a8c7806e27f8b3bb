// Throughput of raw printing as a user gets it: the zvkhost process started on a fresh run
// folder as `./run printer` starts it, the real `nc -N` sending a job to port 9100, timed until
// the printer's console says the job is printed; beside it, in the same run, the same nc into
// socat (64 KB buffers) writing a file. Prints both rates and their ratio. RAWPRINT_BENCH_MB
// sets the job size (default 1024). Runs itself in a network namespace of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

extern char **environ;

namespace {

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

std::string g_root;
pid_t g_printer = -1;
double g_rawRate, g_socatRate; // MB/s

uint64_t jobBytes()
{
    const char *mb = getenv("RAWPRINT_BENCH_MB");
    return (uint64_t)(mb != nullptr && atoi(mb) > 0 ? atoi(mb) : 1024) << 20;
}

bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

pid_t shell(const std::string &command)
{
    const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, (char *const *)argv, environ) != 0)
        return -1;
    return pid;
}

int finish(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return 128;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string console()
{
    std::ifstream f(g_root + "/console.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The printed jobs the console has reported so far: {path, bytes}.
std::vector<std::pair<std::string, uint64_t>> printed()
{
    std::vector<std::pair<std::string, uint64_t>> all;
    std::string text = console();
    const std::string mark = " printed in ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        size_t open = text.find(" (", at + mark.size()), end = text.find('\n', at);
        if (open == std::string::npos || (end != std::string::npos && open > end))
            continue;
        all.push_back(
            {text.substr(at + mark.size(), open - at - mark.size()), strtoull(text.c_str() + open + 2, nullptr, 10)});
    }
    return all;
}

std::string sender(uint64_t bytes, int port)
{
    return "head -c " + std::to_string(bytes) + " /dev/zero | nc -N 127.0.0.1 " + std::to_string(port);
}

void stopPrinter()
{
    if (g_printer < 0)
        return;
    kill(g_printer, SIGINT);
    int status;
    if (!waitFor([&] { return waitpid(g_printer, &status, WNOHANG) == g_printer; }, 10000)) {
        kill(g_printer, SIGKILL);
        waitpid(g_printer, &status, 0);
    }
    g_printer = -1;
}

// zvkhost on a fresh run folder, its console in the folder; true once a first small job has
// been printed (the listener may open a little after the start-up line).
bool startPrinter()
{
    char dir[] = "/tmp/rawbench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return false;
    g_root = dir;
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, (g_root + "/console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&io, 1, 2);
    const char *argv[] = {ZVK_HOST, "--root", g_root.c_str(), nullptr};
    int rc = posix_spawn(&g_printer, ZVK_HOST, &io, nullptr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&io);
    if (rc != 0) {
        g_printer = -1;
        return false;
    }
    if (!waitFor([] { return console().find("Finished with Netvora Startup") != std::string::npos; }, 60000))
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finish(shell(sender(1024, 9100) + " 2>/dev/null")) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return waitFor([] { return !printed().empty(); }, 30000);
}

void BM_RawPrint9100(benchmark::State &state)
{
    if (g_printer < 0) {
        state.SkipWithError("the printer did not come up");
        return;
    }
    uint64_t bytes = jobBytes();
    for (auto _ : state) {
        size_t before = printed().size();
        if (finish(shell(sender(bytes, 9100))) != 0 || !waitFor([&] { return printed().size() > before; }, 600000)) {
            state.SkipWithError("the job was not printed");
            return;
        }
        state.PauseTiming();
        auto job = printed()[before];
        bool bad = job.second != bytes;
        remove(job.first.c_str());
        if (bad) {
            // Timing stays paused: the library refuses a resume after an error.
            state.SkipWithError("the printed job has the wrong size");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}

void BM_SocatIntoFile(benchmark::State &state)
{
    std::string file = g_root + "/socat.out";
    uint64_t bytes = jobBytes();
    for (auto _ : state) {
        // The listener is started untimed; a probe would take its one connection.
        state.PauseTiming();
        pid_t listener = shell("exec socat -u -b 65536 TCP-LISTEN:9200,reuseaddr OPEN:" + file + ",creat,trunc");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        state.ResumeTiming();
        if (finish(shell(sender(bytes, 9200))) != 0 || finish(listener) != 0) {
            state.SkipWithError("socat failed");
            return;
        }
        state.PauseTiming();
        struct stat st;
        bool bad = stat(file.c_str(), &st) != 0 || (uint64_t)st.st_size != bytes;
        remove(file.c_str());
        if (bad) {
            // Timing stays paused: the library refuses a resume after an error.
            state.SkipWithError("socat's file has the wrong size");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}

// Records the rate of each run for the closing line.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            double seconds = r.GetAdjustedRealTime() / 1e3 / (double)(r.iterations > 0 ? r.iterations : 1);
            double rate = !r.error_occurred && seconds > 0 ? (double)jobBytes() / (1 << 20) / seconds : 0;
            if (r.benchmark_name().find("RawPrint9100") != std::string::npos)
                g_rawRate = rate;
            else if (r.benchmark_name().find("SocatIntoFile") != std::string::npos)
                g_socatRate = rate;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_RawPrint9100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SocatIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bool up = startPrinter();
    if (!up)
        fprintf(stderr, "the printer did not come up; its console:\n%s\n", console().c_str());
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    stopPrinter();
    if (!g_root.empty())
        std::system(("rm -rf '" + g_root + "'").c_str());
    if (g_rawRate > 0 && g_socatRate > 0)
        printf("%llu MB: port 9100 of zvkhost %.0f MB/s, socat into a file %.0f MB/s, ratio %.2f\n",
               (unsigned long long)(jobBytes() >> 20), g_rawRate, g_socatRate, g_rawRate / g_socatRate);
    // A run with an error (a job of the wrong size among them) has no rate.
    return up && g_rawRate > 0 && g_socatRate > 0 ? 0 : 1;
}
