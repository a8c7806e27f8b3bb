// Throughput over loopback, in MB/s (decimal), each beside a common tool in the same run:
// - a cached file sent by filepost to filepost (-r into /dev/null), beside nc -N into nc -l
//   (goal: at least half of nc's rate);
// - memprobe's TCP receiver (64 KiB buffers) fed by socat, beside socat into socat (goal 0.7).
// FILEPOST_BENCH_MB sets the amount (default 1024 MiB). Runs in a network namespace of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchNetns.h"
#include "testOutcome.h"

extern char** environ;

namespace {

std::string folder;
std::string dataFile;
double ncMBs = 0, socatMBs = 0;

double nowS() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

uint64_t benchBytes() {
  const char* mb = getenv("FILEPOST_BENCH_MB");
  return static_cast<uint64_t>(mb ? atoll(mb) : 1024) << 20;
}

// A program with its standard input and output from and to files ("" leaves them).
pid_t spawn(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!in.empty()) posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int finish(pid_t pid) {
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool listening(int port) {
  std::ifstream f("/proc/net/tcp");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    if (state == "0A" && strtol(local.substr(local.find(':') + 1).c_str(), nullptr, 16) == port) return true;
  }
  return false;
}

bool waitListening(int port) {
  const double end = nowS() + 30;
  while (!listening(port)) {
    if (nowS() > end) return false;
    usleep(2000);
  }
  return true;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The count of a "Transferred N bytes" line, or 0.
uint64_t transferred(const std::string& text) {
  const size_t at = text.find("Transferred ");
  return at == std::string::npos ? 0 : strtoull(text.c_str() + at + 12, nullptr, 10);
}

bool makeData(uint64_t bytes) {
  FILE* f = fopen(dataFile.c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<char> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); i++) chunk[i] = static_cast<char>(i * 131 + 7);
  for (uint64_t left = bytes; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (fwrite(chunk.data(), 1, n, f) != n) return false;
    left -= n;
  }
  fclose(f);
  // Read once, so that every run finds it cached.
  const int fd = open(dataFile.c_str(), O_RDONLY);
  while (read(fd, chunk.data(), chunk.size()) > 0) {
  }
  close(fd);
  return true;
}

// One receiver started and listening, then the sender; seconds from the sender's start to
// both ends, or -1 when either failed (statuses as wanted).
double pairRun(const std::vector<std::string>& receiver, int port, const std::string& rout, int rstatus,
               const std::vector<std::string>& sender, const std::string& sin, int sstatus) {
  pid_t r = spawn(receiver, "", rout);
  if (r < 0 || !waitListening(port)) {
    if (r > 0) kill(r, SIGKILL);
    finish(r);
    return -1;
  }
  const double start = nowS();
  pid_t s = spawn(sender, sin, "/dev/null");
  const int ss = finish(s);
  const int rs = finish(r);
  const double secs = nowS() - start;
  return ss == sstatus && rs == rstatus ? secs : -1;
}

void report(benchmark::State& state, double secs, double* keep, double base) {
  const uint64_t bytes = benchBytes();
  state.SetIterationTime(secs);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  const double mbs = static_cast<double>(bytes) / 1e6 / secs;
  state.counters["MB/s"] = mbs;
  if (keep != nullptr) *keep = mbs;
  if (base > 0) state.counters["ratio"] = mbs / base;
}

void ncPair(benchmark::State& state) {
  for (auto _ : state) {
    const double secs = pairRun({"nc", "-d", "-l", "127.0.0.1", "7301"}, 7301, "/dev/null", 0,
                                {"nc", "-N", "127.0.0.1", "7301"}, dataFile, 0);
    if (secs < 0) return state.SkipWithError("nc did not carry the file");
    report(state, secs, &ncMBs, 0);
  }
}

void filepostPair(benchmark::State& state) {
  for (auto _ : state) {
    const std::string out = folder + "/receiver.out";
    const double secs = pairRun({FILEPOST_PATH, "-r", "-f/dev/null", "-p7302"}, 7302, out, 1,
                                {FILEPOST_PATH, "-s", "-h127.0.0.1", "-f" + dataFile, "-p7302"}, "", 1);
    if (secs < 0 || transferred(slurp(out)) != benchBytes()) return state.SkipWithError("filepost did not carry the file whole");
    report(state, secs, nullptr, ncMBs);
  }
}

void socatPair(benchmark::State& state) {
  for (auto _ : state) {
    const double secs = pairRun({"socat", "-u", "TCP-LISTEN:7303,bind=127.0.0.1", "STDOUT"}, 7303, "/dev/null", 0,
                                {"socat", "-u", "FILE:" + dataFile, "TCP:127.0.0.1:7303"}, "", 0);
    if (secs < 0) return state.SkipWithError("socat did not carry the file");
    report(state, secs, &socatMBs, 0);
  }
}

void memprobeReceiver(benchmark::State& state) {
  for (auto _ : state) {
    const std::string out = folder + "/memprobe.out";
    const double secs = pairRun({MEMPROBE_PATH, "-i8$2$7304$600$65536$99$99"}, 7304, out, 1,
                                {"socat", "-u", "FILE:" + dataFile, "TCP:127.0.0.1:7304"}, "", 0);
    if (secs < 0 || transferred(slurp(out)) != benchBytes())
      return state.SkipWithError("memprobe's receiver did not take the data whole");
    report(state, secs, nullptr, socatMBs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  zvkBenchInNetns(NETNS_RUN, argc, argv);
  signal(SIGPIPE, SIG_IGN);
  char dir[] = "/tmp/filepostbenchXXXXXX";
  if (!mkdtemp(dir)) return 1;
  folder = dir;
  dataFile = folder + "/data.bin";
  setenv("ARMDRV_RUN_DIR", (folder + "/arm").c_str(), 1);
  int rc = 1;
  if (makeData(benchBytes())) {
    auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
      benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    reg("file/nc", ncPair);
    reg("file/filepost", filepostPair);
    reg("tcp/socat", socatPair);
    reg("tcp/memprobe_receiver_64KiB", memprobeReceiver);
    // Goals: filepost within 2x of nc; memprobe's receiver at 0.7 of socat's.
    zvkBenchVersus("file/filepost@MB/s", "file/nc@MB/s", 0.5, true, "MB/s");
    zvkBenchVersus("tcp/memprobe_receiver_64KiB@MB/s", "tcp/socat@MB/s", 0.7, true, "MB/s");
    rc = zvkRunBenchmarks(argc, argv);
  }
  return system(("rm -rf " + folder).c_str()) == 0 ? rc : 1;
}
