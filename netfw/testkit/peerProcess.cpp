// Processes started beside the card by the benchmarks.
#include "peerProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

// Starts the benchmarks' helper processes in process groups of their own, and waits for them or
// ends them. spawnLogged makes the new process the leader of its group, and stopGroup relies on
// that to signal the whole group through the one pid. waitFor is the polling loop behind
// stopGroup's wait.
extern char **environ;

pid_t spawnLogged(const std::vector<const char *> &args, const std::string &log)
{
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&io, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after the open above, so errors land in the same log as the output.
    posix_spawn_file_actions_adddup2(&io, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char *> argv;
    for (const char *a : args)
        argv.push_back((char *)a);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &io, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&io);
    return pid;
}

int finish(pid_t pid)
{
    int status = 0;
    // 128 stands for a process that was not started, could not be waited for or was ended by a
    // signal.
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return 128;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int stopGroup(pid_t &pid, int signal)
{
    int status = 0;
    if (pid < 0)
        return status;
    kill(-pid, signal);
    // Ten seconds to end on the signal; after that SIGKILL, and a blocking wait collects the
    // process.
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000)) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    kill(-pid, SIGKILL); // what the group still holds (daemons that end themselves)
    pid = -1;
    return status;
}

bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Tested before the clock, so even 0 milliseconds gives one try.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string fileText(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
