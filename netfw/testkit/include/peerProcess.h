// The processes a benchmark starts beside the card (the printer process, its peers and
// clients): each in a process group of its own with its output in a log, waited for or stopped
// with its whole group.
#ifndef PEER_PROCESS_H
#define PEER_PROCESS_H

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// The arguments run (found on PATH) in a process group of its own, standard input from
// /dev/null, standard output and error into the log: its pid, -1 when it did not start.
pid_t spawnLogged(const std::vector<const char *> &args, const std::string &log);

// Its exit status once it ended (128 when it did not start or was killed).
int finish(pid_t pid);

// The process group of a process the run started: the signal first, SIGKILL after 10 s, then
// SIGKILL to what the group still holds; its wait status (0 when none ran). pid becomes -1.
int stopGroup(pid_t &pid, int signal = SIGINT);

// Polls done every 20 ms until it holds or the milliseconds passed: whether it held.
bool waitFor(const std::function<bool()> &done, int milliseconds);

// A file's whole content ("" when it cannot be read).
std::string fileText(const std::string &path);

#endif
