#include "printBench.h"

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
#include <memory>
#include <thread>

#include "runFolder.h"

extern char **environ;

namespace printbench {
namespace {

std::unique_ptr<RunFolder> g_folder;
std::string g_root, g_job;
pid_t g_printer = -1;

} // namespace

uint64_t jobBytes(const char *variable)
{
    const char *mb = getenv(variable);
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

const std::string &root() { return g_root; }
const std::string &jobFile() { return g_job; }
bool printerUp() { return g_printer >= 0; }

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

bool makeJob(uint64_t bytes)
{
    g_folder = std::make_unique<RunFolder>("printbench");
    if (!g_folder->ready())
        return false;
    g_root = g_folder->path();
    g_job = g_root + "/job.prn";
    return finish(shell("head -c " + std::to_string(bytes) + " /dev/urandom > " + g_job)) == 0;
}

void removeJob() { g_folder.reset(); }

bool startPrinter()
{
    std::string run = g_root + "/printer";
    if (g_root.empty() || mkdir(run.c_str(), 0755) != 0)
        return false;
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, (g_root + "/console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&io, 1, 2);
    const char *argv[] = {ZVK_HOST, "--root", run.c_str(), nullptr};
    int rc = posix_spawn(&g_printer, ZVK_HOST, &io, nullptr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&io);
    if (rc != 0) {
        g_printer = -1;
        return false;
    }
    return waitFor([] { return console().find("Finished with Netvora Startup") != std::string::npos; }, 60000);
}

bool probe(const std::function<std::string(const std::string &)> &sender)
{
    std::string path = g_root + "/probe.prn";
    if (finish(shell("head -c 1024 /dev/zero > " + path)) != 0)
        return false;
    size_t before = printed().size();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finish(shell(sender(path) + " >/dev/null 2>&1")) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return waitFor([&] { return printed().size() > before; }, 30000);
}

bool stopPrinter()
{
    if (g_printer < 0)
        return true;
    kill(g_printer, SIGINT);
    int status;
    if (!waitFor([&] { return waitpid(g_printer, &status, WNOHANG) == g_printer; }, 10000)) {
        kill(g_printer, SIGKILL);
        waitpid(g_printer, &status, 0);
    }
    g_printer = -1;
    return zvkPrinterEndedWell(status, console());
}

void timePrint(benchmark::State &state, const std::string &command, uint64_t bytes)
{
    if (g_printer < 0) {
        state.SkipWithError("the printer did not come up");
        return;
    }
    for (auto _ : state) {
        size_t before = printed().size();
        if (finish(shell(command + " >/dev/null")) != 0 ||
            !waitFor([&] { return printed().size() > before; }, 600000)) {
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

void socatIntoFile(benchmark::State &state, uint64_t bytes)
{
    std::string file = g_root + "/socat.out";
    for (auto _ : state) {
        // The listener is started untimed; a probe would take its one connection.
        state.PauseTiming();
        pid_t listener = shell("exec socat -u -b 65536 TCP-LISTEN:9200,reuseaddr OPEN:" + file + ",creat,trunc");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        state.ResumeTiming();
        if (finish(shell("nc -N 127.0.0.1 9200 < " + g_job)) != 0 || finish(listener) != 0) {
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

void RateReporter::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &r : runs) {
        double seconds = r.GetAdjustedRealTime() / 1e3 / (double)(r.iterations > 0 ? r.iterations : 1);
        double rate = !r.error_occurred && seconds > 0 ? (double)bytes_ / (1 << 20) / seconds : 0;
        for (auto &[name, into] : rates_)
            if (r.benchmark_name().find(name) != std::string::npos)
                *into = rate;
    }
    ConsoleReporter::ReportRuns(runs);
}

} // namespace printbench
