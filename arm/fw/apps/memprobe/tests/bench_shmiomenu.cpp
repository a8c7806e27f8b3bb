// The channel menu's throughput tests as a user runs them: memprobe option 1 against memprobe
// option 2 on one channel, one iteration, and the 8 MiB step of the first test (send only
// against receive only: 8 buffers in flight, 128 buffers of 8 MiB), as the receiver's rate line
// shows it; beside mbw's memcpy of 8 MiB arrays in the same run, in MiB/s with the ratio.
#include <benchmark/benchmark.h>
#include "testOutcome.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

double memcpyMiBs = 0;

// Runs memprobe with each argument list side by side, standard input closed; the output of each.
std::vector<std::string> runAll(const std::vector<std::vector<std::string>>& commands) {
  std::vector<pid_t> pids;
  std::vector<int> outs;
  for (const auto& args : commands) {
    std::vector<char*> argv{const_cast<char*>(MEMPROBE_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, MEMPROBE_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    pids.push_back(pid);
    outs.push_back(p[0]);
  }
  std::vector<std::string> out(commands.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < commands.size(); i++) {
    readers.emplace_back([&, i] {
      char buf[4096];
      ssize_t n;
      while ((n = read(outs[i], buf, sizeof buf)) > 0) out[i].append(buf, size_t(n));
      close(outs[i]);
    });
  }
  for (auto& t : readers) t.join();
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  return out;
}

// The rate of the 8 MiB step of the receiver's first test, in bytes per second, or 0.
double receiverRate(const std::string& out) {
  const size_t test = out.find("Test 0 - receive only\n");
  if (test == std::string::npos) return 0;
  const size_t step = out.find("\n   8388608 ", test);
  const size_t rate = step == std::string::npos ? step : out.find(" RX rate: ", step);
  if (rate == std::string::npos || out.find('\n', step + 1) < rate) return 0;
  return atof(out.c_str() + rate + 10);
}

void menu(benchmark::State& state) {
  for (auto _ : state) {
    auto out = runAll({{"-i3$1$1$0$99$99"}, {"-i3$2$1$0$99$99"}});
    const double rate = out.size() == 2 ? receiverRate(out[1]) : 0;
    if (rate <= 0 || out[0].find("statistics:\n") == std::string::npos) {
      state.SkipWithError("the throughput tests failed");
      return;
    }
    state.SetIterationTime(double(128u << 23) / rate);
    const double mibs = rate / (1 << 20);
    state.counters["MiB/s"] = mibs;
    if (memcpyMiBs > 0) state.counters["vs_mbw_memcpy"] = mibs / memcpyMiBs;
  }
}

void mbw(benchmark::State& state) {
  for (auto _ : state) {
    FILE* p = popen("mbw -q -n 50 -t0 8 2>/dev/null", "r");
    char line[256];
    double mibs = 0;
    while (p && fgets(line, sizeof line, p)) {
      const char* at = strstr(line, "Copy: ");
      if (strncmp(line, "AVG", 3) == 0 && at) mibs = atof(at + 6);
    }
    if (p) pclose(p);
    if (mibs <= 0) {
      state.SkipWithError("mbw did not run");
      return;
    }
    memcpyMiBs = mibs;
    state.SetIterationTime(8.0 / mibs);
    state.counters["MiB/s"] = mibs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/shmiomenubenchXXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("ARMDRV_RUN_DIR", dir, 1);
  benchmark::RegisterBenchmark("mbw/memcpy_8MiB", mbw)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("shmiomenu/memprobe_pair_8MiB", menu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  // Goal as the transfer loop's own: 0.4 of memcpy's rate at 8 MiB.
  zvkBenchVersus("shmiomenu/memprobe_pair_8MiB@MiB/s", "mbw/memcpy_8MiB@MiB/s", 0.4, true, "MiB/s");
  const int rc = zvkRunBenchmarks(argc, argv);
  return system((std::string("rm -rf ") + dir).c_str()) == 0 ? rc : 1;
}
