// wrk and lighttpd for the web benchmarks.
#include "wrkPeer.h"

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <fstream>
#include <thread>

// Runs wrk through a shell pipe and forks lighttpd as a web server. wrkRun and wrkRunScript differ
// only in the options and the tail they hand to runWrk, which puts wrk on the processors from
// wrkClientProcessors, echoes its output and picks two figures from it as the lines arrive.
// lighttpdStart returns without waiting for the server, so a caller polls tcpListening before it
// sends load.
std::string wrkClientProcessors()
{
    // The harness gave this process one processor; the parent's mask is the run's.
    cpu_set_t own, all;
    CPU_ZERO(&own);
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof own, &own) != 0 || sched_getaffinity(getppid(), sizeof all, &all) != 0)
        return "";
    std::string list;
    // With a parent mask of 0 to 3 and this process on 2 alone the list is "0,1,3"; when this
    // process has two or more processors, none is left out.
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &all) && !(CPU_COUNT(&own) == 1 && CPU_ISSET(cpu, &own)))
            list += (list.empty() ? "" : ",") + std::to_string(cpu);
    return list;
}

namespace {

// The command under taskset (wrkClientProcessors), its output parsed.
WrkResult runWrk(const std::string &options, const std::string &url, const std::string &tail)
{
    std::string cpus = wrkClientProcessors();
    fprintf(stderr, "wrk on processors %s: %s\n", cpus.c_str(), url.c_str());
    std::string command = (cpus.empty() ? std::string() : "taskset -c " + cpus + " ") + "wrk " + options +
                          " --latency '" + url + "'" + tail + " 2>&1";
    WrkResult r;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr) {
        fputs(line, stderr);
        r.output += line;
        double v;
        char unit[8];
        // A figure that is not found stays 0. The latency is brought to milliseconds: "850.00us"
        // gives 0.85, "1.20s" gives 1200, and a value in "ms" is kept as it is.
        if (sscanf(line, "Requests/sec: %lf", &v) == 1)
            r.requestsPerSecond = v;
        else if (sscanf(line, " 99%% %lf%7s", &v, unit) == 2)
            r.p99Ms = strcmp(unit, "us") == 0 ? v / 1000 : strcmp(unit, "s") == 0 ? v * 1000 : v;
    }
    pclose(p);
    return r;
}

std::string quoted(const std::string &text)
{
    std::string out = "'";
    // A quote inside closes the string, adds an escaped quote and opens the string again: it's
    // becomes 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

WrkResult wrkRun(const std::string &url, int seconds, int timeoutSeconds)
{
    std::string timeout = timeoutSeconds > 0 ? " --timeout " + std::to_string(timeoutSeconds) + "s" : "";
    return runWrk("-t2 -c16 -d" + std::to_string(seconds) + "s" + timeout, url, "");
}

WrkResult wrkRunScript(const std::string &url, int seconds, int timeoutSeconds, const std::string &script,
                       const std::vector<std::string> &args)
{
    std::string tail = " --";
    for (const std::string &a : args)
        tail += " " + quoted(a);
    return runWrk("-t1 -c1 -d" + std::to_string(seconds) + "s --timeout " + std::to_string(timeoutSeconds) + "s -s " +
                      quoted(script),
                  url, tail);
}

pid_t lighttpdStart(const std::string &folder, int port, const std::string &pem)
{
    std::string conf = folder + "/lighttpd-" + std::to_string(port) + ".conf";
    std::ofstream out(conf);
    out << "server.document-root = \"" << folder << "\"\nserver.port = " << port
        << "\nserver.bind = \"127.0.0.1\"\nserver.errorlog = \"" << folder << "/lighttpd-" << port
        << ".log\"\nserver.max-keep-alive-requests = 100000\n"
        << "mimetype.assign = (\".html\" => \"text/html\", \".htm\" => \"text/html\", \".css\" => \"text/css\")\n";
    if (!pem.empty())
        out << "server.modules += (\"mod_openssl\")\nssl.engine = \"enable\"\nssl.pemfile = \"" << pem << "\"\n";
    // Closed before the stream is tested, so that a write failing only at the flush is noticed and
    // the server finds the file complete.
    out.close();
    if (!out)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0); // a group of its own, as the benchmarks' other peers
        // With -D the server stays in the foreground, so the pid returned remains the server's.
        execlp("lighttpd", "lighttpd", "-D", "-f", conf.c_str(), (char *)nullptr);
        // Reached only when exec fails; the parent gets a pid all the same, so a pid tells only
        // that the fork worked.
        _exit(127);
    }
    return pid;
}

bool tcpListening(int port, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // A new socket for each try, as one whose connect failed cannot be relied on for another.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = s >= 0 && connect(s, (sockaddr *)&a, sizeof a) == 0;
        if (s >= 0)
            close(s);
        // The clock is read after the try, so 0 milliseconds still gives one.
        if (ok || std::chrono::steady_clock::now() >= end)
            return ok;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
