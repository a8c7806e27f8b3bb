// What the benchmarks of memprobe share: programs run side by side, and mbw's memcpy of 8 MiB
// arrays as the peer figure.
#pragma once

#include <benchmark/benchmark.h>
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

namespace benchkit {

// Runs the program at `path` once per argument list, side by side, standard input on
// /dev/null; the standard output of each, once all have ended.
inline std::vector<std::string> runAll(const char* path, const std::vector<std::vector<std::string>>& commands) {
  std::vector<pid_t> pids;
  std::vector<int> outs;
  for (const auto& args : commands) {
    std::vector<char*> argv{const_cast<char*>(path)};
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
    posix_spawn(&pid, path, &fa, nullptr, argv.data(), environ);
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

// The benchmark of mbw's memcpy of 8 MiB arrays; its MiB/s also goes to *mibsOut.
inline void mbw(benchmark::State& state, double* mibsOut) {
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
    *mibsOut = mibs;
    state.SetIterationTime(8.0 / mibs);
    state.counters["MiB/s"] = mibs;
  }
}

}  // namespace benchkit
