// A web benchmark's load generator and peer: wrk against a URL, lighttpd serving a folder
// (plain or over TLS) beside the server measured, and the processors the load generator may
// take (all but the one the harness gave the server).
#ifndef WRK_PEER_H
#define WRK_PEER_H

#include <sys/types.h>

#include <string>
#include <vector>

struct WrkResult {
    double requestsPerSecond = 0;
    double p99Ms = 0;
    std::string output; // wrk's whole output, a script's own lines included
};

// A taskset list of the host's processors other than this process's own when the harness gave
// it one (the card's task runs real-time where permitted and would preempt the load generator
// at every request); empty when there is no other.
std::string wrkClientProcessors();

// wrk -t2 -c16 for the seconds against the URL (http or https; a certificate is not checked),
// each answer waited for up to timeoutSeconds (0: wrk's own 2 s), its output copied to
// standard error: requests per second and the 99th percentile.
WrkResult wrkRun(const std::string &url, int seconds, int timeoutSeconds = 0);

// wrk -t1 -c1 with the Lua script and its arguments (after "--") against the URL, for at most
// the seconds given (a script may end wrk sooner) and up to timeoutSeconds for an answer; the
// output copied to standard error as well, for the caller to read the script's lines.
WrkResult wrkRunScript(const std::string &url, int seconds, int timeoutSeconds, const std::string &script,
                       const std::vector<std::string> &args);

// lighttpd serving the folder on 127.0.0.1:port (over TLS with the PEM file of certificate and
// key when given), its configuration and error log in the folder: its pid, -1 when it did not
// start, in a process group of its own. The caller waits for the port (tcpListening) and ends
// it with SIGTERM.
pid_t lighttpdStart(const std::string &folder, int port, const std::string &pem = "");

// Whether something accepts on 127.0.0.1:port, now or within the milliseconds.
bool tcpListening(int port, int milliseconds = 0);

#endif
