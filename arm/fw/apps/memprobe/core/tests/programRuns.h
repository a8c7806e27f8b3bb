// Programs run side by side, for the tests and benchmarks of this folder that run several.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace benchkit {

// Runs each command (the program's path, then its arguments), side by side, standard input
// on /dev/null; the standard output of each, once all have ended, and in *statuses (when
// given) each exit status (-1 when it did not exit).
inline std::vector<std::string> runEach(const std::vector<std::vector<std::string>>& commands,
                                        std::vector<int>* statuses = nullptr) {
  std::vector<pid_t> pids;
  std::vector<int> outs;
  for (const auto& command : commands) {
    if (command.empty()) return {};
    const char* path = command[0].c_str();
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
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
  if (statuses) statuses->clear();
  for (pid_t p : pids) {
    int st = 0;
    waitpid(p, &st, 0);
    if (statuses) statuses->push_back(WIFEXITED(st) ? WEXITSTATUS(st) : -1);
  }
  return out;
}

// runEach with the program at `path` once per argument list.
inline std::vector<std::string> runAll(const char* path, const std::vector<std::vector<std::string>>& commands,
                                       std::vector<int>* statuses = nullptr) {
  std::vector<std::vector<std::string>> each;
  for (const auto& args : commands) {
    each.push_back({path});
    each.back().insert(each.back().end(), args.begin(), args.end());
  }
  return runEach(each, statuses);
}

}  // namespace benchkit
