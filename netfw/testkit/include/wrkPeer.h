// A web benchmark's load generator and peer: wrk against a URL, lighttpd serving a folder
// (plain or over TLS) beside the server measured, and the processors the load generator may
// take (all but the one the harness gave the server).
#ifndef WRK_PEER_H
#define WRK_PEER_H

#include <sys/types.h>

#include <string>

struct WrkResult {
    double requestsPerSecond = 0;
    double p99Ms = 0;
};

// A taskset list of the host's processors other than this process's own when the harness gave
// it one (the card's task runs real-time where permitted and would preempt the load generator
// at every request); empty when there is no other.
std::string wrkClientProcessors();

// wrk -t2 -c16 for the seconds against the URL (http or https; a certificate is not checked),
// its output copied to standard error: requests per second and the 99th percentile.
WrkResult wrkRun(const std::string &url, int seconds);

// lighttpd serving the folder on 127.0.0.1:port (over TLS with the PEM file of certificate and
// key when given), its configuration and error log in the folder: its pid, -1 when it did not
// start, in a process group of its own. The caller waits for the port (tcpListening) and ends
// it with SIGTERM.
pid_t lighttpdStart(const std::string &folder, int port, const std::string &pem = "");

// Whether something accepts on 127.0.0.1:port, now or within the milliseconds.
bool tcpListening(int port, int milliseconds = 0);

#endif
