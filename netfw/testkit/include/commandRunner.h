// Shell commands of a test (the managers and tools it drives), run by a helper process that
// the test starts before the card opens any socket. A child the test forked later would hold
// copies of the card's host sockets until its exec, so a port the card closes and binds again
// could be found in use meanwhile.
#ifndef COMMAND_RUNNER_H
#define COMMAND_RUNNER_H

#include <string>

struct CommandOutput {
    int status; // the exit status; -1 when the command did not end by exit
    std::string text; // what it wrote to standard output and standard error
};

// Starts the helper (python3); false when it could not be started. Call once, before the
// card's bring-up.
bool commandRunnerStart();
// Runs the command with /bin/sh through the helper (through popen when none was started).
CommandOutput commandRun(const std::string &command);

#endif
