// Throughput over loopback: the same bytes through portrelay and through socat, in MB/s
// (decimal). PORTRELAY_BENCH_MB sets the amount (default 1024 MiB). Runs in a network
// namespace of its own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "benchNetns.h"
#include "testOutcome.h"

extern char** environ;

namespace {

constexpr int SINK_PORT = 7100;
constexpr size_t CHUNK = 256 * 1024;
double socat_mbps = 0;

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

uint64_t bench_bytes() {
  const char* mb = getenv("PORTRELAY_BENCH_MB");
  return (uint64_t)(mb ? atoll(mb) : 1024) << 20;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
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

// Connects to the relay once it listens (it may still be starting).
int connect_relay(int port) {
  double end = now_s() + 10;
  while (now_s() < end) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (connect(s, (sockaddr*)&a, sizeof a) == 0) return s;
    close(s);
    usleep(10000);
  }
  return -1;
}

// One transfer of `bytes` through a relay listening on `port` toward the sink; seconds from
// the connection to the sink's end of data, or -1.
double transfer(int port, uint64_t bytes) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = loopback(SINK_PORT);
  if (bind(ls, (sockaddr*)&a, sizeof a) < 0 || listen(ls, 4) < 0) {
    close(ls);
    return -1;
  }
  uint64_t got = 0;
  std::thread sink([&] {
    int c = accept(ls, nullptr, nullptr);
    std::vector<char> buf(CHUNK);
    ssize_t n;
    while ((n = read(c, buf.data(), buf.size())) > 0) got += (uint64_t)n;
    close(c);
  });
  int s = connect_relay(port);
  double start = now_s();
  std::vector<char> buf(CHUNK, 'r');
  uint64_t sent = 0;
  while (s >= 0 && sent < bytes) {
    ssize_t n = write(s, buf.data(), (size_t)std::min<uint64_t>(CHUNK, bytes - sent));
    if (n <= 0) break;
    sent += (uint64_t)n;
  }
  if (s >= 0) shutdown(s, SHUT_WR);
  if (s < 0) {  // nobody to connect to: let the sink go
    int c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, (sockaddr*)&a, sizeof a);
    close(c);
  }
  sink.join();
  double secs = now_s() - start;
  if (s >= 0) close(s);
  close(ls);
  return got == bytes ? secs : -1;
}

void run_relay(benchmark::State& state, const std::vector<std::string>& cmd, int port, bool is_socat) {
  uint64_t bytes = bench_bytes();
  double total = 0;
  for (auto _ : state) {
    pid_t pid = spawn(cmd);
    if (pid < 0) {
      state.SkipWithError("cannot start the relay");
      return;
    }
    double secs = transfer(port, bytes);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (secs < 0) {
      state.SkipWithError("the data did not arrive whole");
      return;
    }
    state.SetIterationTime(secs);
    total += secs;
  }
  double mbps = (double)bytes * (double)state.iterations() / 1e6 / total;
  state.SetBytesProcessed((int64_t)(bytes * state.iterations()));
  state.counters["MB/s"] = mbps;
  if (is_socat)
    socat_mbps = mbps;
  else if (socat_mbps > 0)
    state.counters["vs_socat"] = mbps / socat_mbps;
}

}  // namespace

int main(int argc, char** argv) {
  zvkBenchInNetns(NETNS_RUN, argc, argv);
  signal(SIGPIPE, SIG_IGN);
  const std::string sink = "127.0.0.1:" + std::to_string(SINK_PORT);
  benchmark::RegisterBenchmark("relay/socat", [&](benchmark::State& s) {
    run_relay(s, {"socat", "TCP-LISTEN:7201,bind=127.0.0.1,reuseaddr", "TCP:" + sink}, 7201, true);
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("relay/portrelay_quiet", [&](benchmark::State& s) {
    run_relay(s, {PORTRELAY_PATH, "-q", "127.0.0.1", "-p7202:" + std::to_string(SINK_PORT)}, 7202, false);
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("relay/portrelay", [&](benchmark::State& s) {
    run_relay(s, {PORTRELAY_PATH, "127.0.0.1", "-p7203:" + std::to_string(SINK_PORT)}, 7203, false);
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  // Goal: at least half of socat's rate.
  zvkBenchVersus("relay/portrelay@MB/s", "relay/socat@MB/s", 0.5, true, "MB/s");
  zvkBenchVersus("relay/portrelay_quiet@MB/s", "relay/socat@MB/s", 0.5, true, "MB/s");
  // A relay that cannot start, or data that do not arrive whole, fail the run.
  return zvkRunBenchmarks(argc, argv);
}
