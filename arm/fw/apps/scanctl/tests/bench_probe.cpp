// STATUS_PROBE round trips through scanctl's image-client port beside the same round trips
// through a socat echo server, in one run: microseconds per round trip and the ratio.
// SCANCTL_BENCH_PROBES sets the count (default 20000). Runs in a network namespace of its own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include "benchNetns.h"
#include "testOutcome.h"
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

double socatUs = 0;

int probes() {
  const char* n = getenv("SCANCTL_BENCH_PROBES");
  return n ? atoi(n) : 20000;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Seconds for `count` probe round trips on s, or -1.
double roundTrips(int s, int count) {
  const uint8_t probe[12] = {36, 0, 12, 0, 1, 0, 4, 0, 0x78, 0x56, 0x34, 0x12};
  uint8_t back[12];
  const double start = zvkBenchNow();
  for (int i = 0; i < count; i++) {
    if (write(s, probe, sizeof probe) != sizeof probe || !zvkBenchReadAll(s, back, sizeof back)) return -1;
    if (memcmp(probe, back, sizeof probe) != 0) return -1;
  }
  return zvkBenchNow() - start;
}

void run(benchmark::State& state, const std::vector<std::string>& cmd, int port, size_t greeting, bool socat) {
  const int count = probes();
  for (auto _ : state) {
    pid_t pid = spawn(cmd);
    if (pid < 0) {
      state.SkipWithError("cannot start the server");
      return;
    }
    int s = zvkBenchConnect(port);
    std::vector<uint8_t> hello(greeting);
    double secs = s >= 0 && zvkBenchReadAll(s, hello.data(), hello.size()) ? roundTrips(s, count) : -1;
    if (s >= 0) close(s);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (secs < 0) {
      state.SkipWithError("the probes did not come back");
      return;
    }
    state.SetIterationTime(secs);
    const double us = secs * 1e6 / count;
    state.counters["us_per_round_trip"] = us;
    if (socat)
      socatUs = us;
    else if (socatUs > 0)
      state.counters["vs_socat"] = us / socatUs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  zvkBenchInNetns(NETNS_RUN, argc, argv);
  signal(SIGPIPE, SIG_IGN);
  char root[] = "/tmp/scanctl-benchXXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("ARMDRV_RUN_DIR", (std::string(root) + "/arm").c_str(), 1);
  benchmark::RegisterBenchmark("probe/socat", [](benchmark::State& s) {
    run(s, {"socat", "TCP-LISTEN:7301,bind=127.0.0.1,reuseaddr,nodelay", "PIPE"}, 7301, 0, true);
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("probe/scanctl", [](benchmark::State& s) {
    run(s, {SCANCTL_PATH}, 3600, 108, false);  // CPB_READY first
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  // Goal: a round trip through scanctl within twice socat's.
  zvkBenchVersus("probe/scanctl@us_per_round_trip", "probe/socat@us_per_round_trip", 0.5, false, "us");
  // A server that cannot start, or probes that do not come back, fail the run.
  const int rc = zvkRunBenchmarks(argc, argv);
  std::string cmd = std::string("rm -rf ") + root;
  return system(cmd.c_str()) == 0 ? rc : 1;
}
