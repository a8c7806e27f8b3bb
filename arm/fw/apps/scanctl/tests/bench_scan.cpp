// Scan jobs through scanctl: image bytes per second from the
// SCAN_TICKET to eScanningDone, the strips saved by shmiopeer as the formatter's end, beside the
// same bytes in the same strips (163200 bytes, four in flight) from a shmiopeer source to a
// shmiopeer sink on the same channel; and the SCAN_TICKET to REQUEST_MEMORY latency, p50 and
// p99. SCANCTL_BENCH_SCANS sets the number of letter pages at 600 dpi (default 20),
// SCANCTL_BENCH_LINE_US the scanner's line time (default 0: the scanner takes no time).
// Runs in a network namespace of its own.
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

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t kWidth = 2550, kHeight = 3300, kStrip = 64;
std::string root;
double peerRate = 0;

int scans() {
  const char* n = getenv("SCANCTL_BENCH_SCANS");
  return n ? std::max(1, atoi(n)) : 20;
}

// A child with its standard input a pipe (*in) and its output another (*out), or null.
pid_t spawn(const std::vector<std::string>& args, int* in, int* out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in != nullptr && pipe(toChild) == 0) {
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_addclose(&fa, toChild[1]);
  }
  if (out != nullptr && pipe(fromChild) == 0) {
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&fa, fromChild[0]);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (in != nullptr) {
    close(toChild[0]);
    *in = toChild[1];
  }
  if (out != nullptr) {
    close(fromChild[1]);
    *out = fromChild[0];
  }
  return pid;
}

std::string line(int fd) {
  std::string s;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') s += c;
  return s;
}

void finish(pid_t pid, int in, int out) {
  if (in >= 0) close(in);
  if (pid > 0) waitpid(pid, nullptr, 0);
  if (out >= 0) close(out);
}

// The next message of the daemon: its type (-1 when the connection ends), body in *body.
int message(int s, std::vector<uint8_t>* body) {
  uint8_t head[4];
  if (!zvkBenchReadAll(s, head, 4)) return -1;
  uint32_t total = uint32_t(head[2] | head[3] << 8), at = 4;
  if (total == 0xFFFF) {
    uint8_t more[4];
    if (!zvkBenchReadAll(s, more, 4)) return -1;
    memcpy(&total, more, 4);
    at = 8;
  }
  if (total < at) return -1;
  body->resize(total - at);
  return zvkBenchReadAll(s, body->data(), body->size()) ? head[0] : -1;
}

bool hasAttribute(const std::vector<uint8_t>& body, uint16_t id) {
  for (size_t at = 0; at + 4 <= body.size();) {
    uint16_t aid, len;
    memcpy(&aid, &body[at], 2);
    memcpy(&len, &body[at + 2], 2);
    if (aid == id) return true;
    at += 4 + ((len + 3u) & ~3u);
  }
  return false;
}

std::vector<uint8_t> ticket() {
  const uint32_t attrs[][2] = {{2, 0}, {8, kWidth}, {9, kHeight}, {10, kWidth}, {11, kHeight}, {36, 100000}, {37, 100000}, {22, 600}, {23, 600}, {57, kStrip}};
  std::vector<uint8_t> m = {1, 0, 0, 0};
  for (const auto& a : attrs) {
    const uint8_t at[8] = {uint8_t(a[0]), uint8_t(a[0] >> 8), 4, 0, uint8_t(a[1]), uint8_t(a[1] >> 8),
                           uint8_t(a[1] >> 16), uint8_t(a[1] >> 24)};
    m.insert(m.end(), at, at + 8);
  }
  m[2] = uint8_t(m.size());
  m[3] = uint8_t(m.size() >> 8);
  return m;
}

// One job on s: false when it does not run to eScanningDone. *latency: ticket to REQUEST_MEMORY.
bool job(int s, double* latency) {
  const std::vector<uint8_t> t = ticket();
  const double start = zvkBenchNow();
  if (write(s, t.data(), t.size()) != ssize_t(t.size())) return false;
  std::vector<uint8_t> body;
  for (;;) {
    const int type = message(s, &body);
    if (type < 0) return false;
    if (type == 8) *latency = zvkBenchNow() - start;
    if (type == 8 || type == 9) {
      const uint8_t answer[4] = {uint8_t(0x80 | type), 0, 4, 0};
      if (write(s, answer, 4) != 4) return false;
    }
    if (type == 33 && hasAttribute(body, 4)) return false;
    if (type == 33 && hasAttribute(body, 2)) return true;
  }
}

void throughScanctl(benchmark::State& state) {
  const int count = scans();
  for (auto _ : state) {
    const std::string saved = root + "/saved";
    system(("rm -rf " + saved + " && mkdir -p " + saved).c_str());
    int peerIn = -1, peerOut = -1;
    pid_t peer = spawn({SHMIOPEER_PATH, "shmiob", "1", "save", saved}, &peerIn, &peerOut);
    if (peer < 0 || line(peerOut) != "open") {
      state.SkipWithError("shmiopeer did not open");
      finish(peer, peerIn, peerOut);
      return;
    }
    pid_t daemon = spawn({SCANCTL_PATH}, nullptr, nullptr);
    int s = zvkBenchConnect(3600, 3000);
    std::vector<uint8_t> body;
    std::vector<double> latencies;
    bool ok = s >= 0 && message(s, &body) == 35;  // CPB_READY
    double secs = 0;
    for (int i = 0; ok && i < count; i++) {
      // Each saved image goes, so that the folder stays small.
      double latency = 0;
      const double start = zvkBenchNow();
      ok = job(s, &latency);
      secs += zvkBenchNow() - start;
      latencies.push_back(latency);
      system(("rm -f " + saved + "/image-*.pnm").c_str());
    }
    if (s >= 0) close(s);
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    finish(peer, peerIn, peerOut);
    if (!ok) {
      state.SkipWithError("a scan job did not run to its end");
      return;
    }
    state.SetIterationTime(secs);
    const double rate = double(kWidth) * kHeight * count / secs / 1e6;
    state.counters["MB_per_s"] = rate;
    std::sort(latencies.begin(), latencies.end());
    const double p50 = latencies[latencies.size() / 2] * 1e3;
    const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)] * 1e3;
    state.counters["request_memory_p50_ms"] = p50;
    state.counters["request_memory_p99_ms"] = p99;
    zvkBenchGoal("scan/scanctl@MB_per_s", rate, peerRate, "MB/s", 0.5, false);
    // The latency's goal is a bound: 20 ms beside the p99.
    zvkBenchGoal("scan/request_memory_p99", p99, 20, "ms", 1.0, true);
    printf("SCAN_TICKET to REQUEST_MEMORY: p50 %.2f ms, p99 %.2f ms over %d jobs\n", p50, p99, count);
  }
}

void throughShmiopeer(benchmark::State& state) {
  const uint32_t strips = (kHeight + kStrip - 1) / kStrip;
  const uint32_t stripBytes = kWidth * kStrip;
  const int count = scans();
  for (auto _ : state) {
    int sinkIn = -1, sinkOut = -1, sourceOut = -1;
    pid_t sink = spawn({SHMIOPEER_PATH, "shmiob", "2", "discard", std::to_string(stripBytes), "8"}, &sinkIn, &sinkOut);
    if (sink < 0 || line(sinkOut) != "open") {
      state.SkipWithError("the sink did not open");
      finish(sink, sinkIn, sinkOut);
      return;
    }
    const double start = zvkBenchNow();
    pid_t source = spawn({SHMIOPEER_PATH, "shmiob", "2", "source", std::to_string(stripBytes), "4",
                          std::to_string(strips * uint32_t(count))},
                         nullptr, &sourceOut);
    const bool opened = line(sourceOut) == "open";
    const bool sent = opened && line(sourceOut).rfind("sent ", 0) == 0;
    const double secs = zvkBenchNow() - start;
    finish(source, -1, sourceOut);
    finish(sink, sinkIn, sinkOut);
    if (!sent) {
      state.SkipWithError("the source did not send");
      return;
    }
    state.SetIterationTime(secs);
    // The same image bytes: the last strip of each page is short in the daemon's run.
    peerRate = double(kWidth) * kHeight * count / secs / 1e6;
    state.counters["MB_per_s"] = peerRate;
  }
}

}  // namespace

int main(int argc, char** argv) {
  zvkBenchInNetns(NETNS_RUN, argc, argv);
  signal(SIGPIPE, SIG_IGN);
  char dir[] = "/tmp/scanctl-scanbenchXXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  root = dir;
  const std::string arm = root + "/arm";
  setenv("ARMDRV_RUN_DIR", arm.c_str(), 1);
  // The run folder as ./run scanner makes it.
  system(("mkdir -p " + arm + "/bin " + arm + "/scbfw && cp " + SCANCTL_IMAGE_TABLES_DIR + "/imageTables_*.dat " + arm +
          "/bin/")
             .c_str());
  std::ofstream(arm + "/scanhw.conf") << "line-us " << (getenv("SCANCTL_BENCH_LINE_US") ? getenv("SCANCTL_BENCH_LINE_US") : "0") << "\n";
  benchmark::RegisterBenchmark("scan/shmiopeer", throughShmiopeer)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scan/scanctl", throughScanctl)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  const int rc = zvkRunBenchmarks(argc, argv);
  return system(("rm -rf " + root).c_str()) == 0 ? rc : 1;
}
