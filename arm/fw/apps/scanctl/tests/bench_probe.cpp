// STATUS_PROBE round trips through scanctl's image-client port beside the same round trips
// through a socat echo server, in one run: microseconds per round trip and the ratio.
// SCANCTL_BENCH_PROBES sets the count (default 20000). Runs in a network namespace of its own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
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

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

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

int connectTo(int port) {
  for (int i = 0; i < 1000; i++) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int on = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return s;
    }
    close(s);
    usleep(10000);
  }
  return -1;
}

bool readAll(int s, void* buf, size_t n) {
  auto* b = static_cast<uint8_t*>(buf);
  for (size_t got = 0; got < n;) {
    ssize_t r = read(s, b + got, n - got);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

// Seconds for `count` probe round trips on s, or -1.
double roundTrips(int s, int count) {
  const uint8_t probe[12] = {36, 0, 12, 0, 1, 0, 4, 0, 0x78, 0x56, 0x34, 0x12};
  uint8_t back[12];
  const double start = now();
  for (int i = 0; i < count; i++) {
    if (write(s, probe, sizeof probe) != sizeof probe || !readAll(s, back, sizeof back)) return -1;
    if (memcmp(probe, back, sizeof probe) != 0) return -1;
  }
  return now() - start;
}

void run(benchmark::State& state, const std::vector<std::string>& cmd, int port, size_t greeting, bool socat) {
  const int count = probes();
  for (auto _ : state) {
    pid_t pid = spawn(cmd);
    if (pid < 0) {
      state.SkipWithError("cannot start the server");
      return;
    }
    int s = connectTo(port);
    std::vector<uint8_t> hello(greeting);
    double secs = s >= 0 && readAll(s, hello.data(), hello.size()) ? roundTrips(s, count) : -1;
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
  if (!getenv("ZVK_IN_NETNS")) {
    std::vector<char*> args{const_cast<char*>(NETNS_RUN)};
    for (int i = 0; i < argc; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(NETNS_RUN, args.data());
    perror("netns-run");
    return 1;
  }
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
