// Throughput of a channel between two processes: this one sends, a `shmiopeer discard` in
// another process receives (the driver copies every byte into its buffers), with 8 MiB and
// with 64-byte buffers, beside mbw's memcpy of 8 MiB arrays (50 rounds), in MiB/s. SHMIO_BENCH_MB sets
// the amount sent at 8 MiB (default 2048 MiB; 64-byte buffers move 1/256 of it).
#include <benchmark/benchmark.h>
#include "testOutcome.h"
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "shmio.h"

extern char** environ;

namespace {

double memcpyMiBs = 0;

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

uint64_t benchBytes() {
  const char* mb = getenv("SHMIO_BENCH_MB");
  return uint64_t(mb ? atoll(mb) : 2048) << 20;
}

// The peer: started, and seen open, before the channel is used here.
struct Peer {
  pid_t pid = -1;
  int in = -1;
  bool start(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(SHMIOPEER_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int toPeer[2], fromPeer[2];
    if (pipe(toPeer) != 0 || pipe(fromPeer) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toPeer[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromPeer[1], 1);
    posix_spawn_file_actions_addclose(&fa, toPeer[1]);
    posix_spawn_file_actions_addclose(&fa, fromPeer[0]);
    int rc = posix_spawn(&pid, SHMIOPEER_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(toPeer[0]);
    close(fromPeer[1]);
    in = toPeer[1];
    char line[16] = {};
    ssize_t n = rc == 0 ? read(fromPeer[0], line, 5) : -1;
    close(fromPeer[0]);
    return n == 5 && memcmp(line, "open\n", 5) == 0;
  }
  ~Peer() {
    if (in >= 0) close(in);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

// Sends `count` buffers of `size` bytes through `nbufs` in flight; seconds from the first
// buffer's return to the last one's, or -1.
double sendRun(const char* path, uint32_t size, int nbufs, uint64_t count) {
  int fd = open(path, O_RDWR);
  if (fd < 0) return -1;
  const uint32_t bytes = (size * uint32_t(nbufs) + SHMIO_PAGE - 1) / SHMIO_PAGE * SHMIO_PAGE;
  shmiocontigreq req{bytes, 0};
  double secs = -1;
  if (ioctl(fd, SHMIOIOCTL_ALLOC_CONTIG, &req) == 0) {
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd, req.phys);
    if (m != MAP_FAILED) {
      std::vector<shmiobuf> ds(static_cast<size_t>(nbufs));
      shmiobuf* head = nullptr;
      for (int i = nbufs - 1; i >= 0; i--) {
        ds[size_t(i)] = shmiobuf{};
        ds[size_t(i)].buf = static_cast<uint8_t*>(m) + uint32_t(i) * size;
        ds[size_t(i)].len = ds[size_t(i)].maxlen = size;
        memset(ds[size_t(i)].buf, i, size);
        ds[size_t(i)].next = head;
        head = &ds[size_t(i)];
      }
      uint64_t queued = uint64_t(nbufs), done = 0;
      double start = 0;
      ioctl(fd, SHMIOIOCTL_WR_FULL, &head);
      while (done < count + 1) {
        fd_set w;
        FD_ZERO(&w);
        FD_SET(fd, &w);
        timeval tv{20, 0};
        if (select(fd + 1, nullptr, &w, nullptr, &tv) <= 0) break;
        shmiobuf* back = nullptr;
        ioctl(fd, SHMIOIOCTL_WR_EMPTY, &back);
        shmiobuf* again = nullptr;
        shmiobuf** tail = &again;
        while (back) {
          shmiobuf* d = back;
          back = back->next;
          d->next = nullptr;
          if (done++ == 0) start = now();  // the first one primes
          if (queued < count + 1) {
            queued++;
            *tail = d;
            tail = &d->next;
          }
        }
        if (again) ioctl(fd, SHMIOIOCTL_WR_FULL, &again);
      }
      if (done == count + 1) secs = now() - start;
      shmiobuf* rest = nullptr;
      ioctl(fd, SHMIOIOCTL_WR_RECLAIM, &rest);
      munmap(m, bytes);
    }
    ioctl(fd, SHMIOIOCTL_FREE_CONTIG, &req);
  }
  close(fd);
  return secs;
}

void channel(benchmark::State& state, uint32_t size, int nbufs, uint64_t bytes, bool compare) {
  const uint64_t count = bytes / size;
  for (auto _ : state) {
    Peer peer;
    if (!peer.start({"shmiob", "1", "discard", std::to_string(size), std::to_string(nbufs)})) {
      state.SkipWithError("cannot start shmiopeer");
      return;
    }
    double secs = sendRun("/dev/shmiob1", size, nbufs, count);
    if (secs <= 0) {
      state.SkipWithError("the buffers did not all come back");
      return;
    }
    state.SetIterationTime(secs);
    const double mibs = double(count) * size / (1 << 20) / secs;
    state.counters["MiB/s"] = mibs;
    state.counters["buffers/s"] = double(count) / secs;
    if (compare && memcpyMiBs > 0) state.counters["vs_mbw_memcpy"] = mibs / memcpyMiBs;
  }
}

// mbw's memcpy of two 8 MiB arrays: its average line's MiB/s.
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
  char dir[] = "/tmp/shmiobenchXXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("ARMDRV_RUN_DIR", dir, 1);
  const uint64_t bytes = benchBytes();
  benchmark::RegisterBenchmark("mbw/memcpy_8MiB", mbw)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  // Two buffers in flight keep the copy's memory about as large as mbw's two arrays; eight
  // are what memprobe's throughput test has in flight at 8 MiB.
  benchmark::RegisterBenchmark("shmio/two_processes_8MiB_2_in_flight", [&](benchmark::State& s) {
    channel(s, 8u << 20, 2, bytes, true);
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("shmio/two_processes_8MiB_8_in_flight", [&](benchmark::State& s) {
    channel(s, 8u << 20, 8, bytes, true);
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("shmio/two_processes_64B", [&](benchmark::State& s) {
    channel(s, 64, 100, bytes / 256, false);
  })->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  // Goal: at 8 MiB with two in flight, at least half of memcpy's rate.
  zvkBenchVersus("shmio/two_processes_8MiB_2_in_flight@MiB/s", "mbw/memcpy_8MiB@MiB/s", 0.5, true, "MiB/s");
  // A peer that cannot start, or buffers that do not all come back, fail the run.
  const int rc = zvkRunBenchmarks(argc, argv);
  return system((std::string("rm -rf ") + dir).c_str()) == 0 ? rc : 1;
}
