// The printer's web pages as a browser gets them: the zvkhost process started on a fresh run
// folder as `./run printer` starts it, and beside it in the same run lighttpd serving, over TLS
// as well, the bytes the card gave for each page (fetched once with curl). wrk -c16 against
// each page of both over HTTPS (plain HTTP only redirects to it) for ZVK_BENCH_SECONDS
// (default 5): requests per second and the 99th percentile of each, and their ratio. The
// home page's and the IPv4 page's rates are also held against the 500 views a second they are
// to reach. Runs itself in a network namespace of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runFolder.h"
#include "testOutcome.h"
#include "wrkPeer.h"

extern char **environ;

namespace {

constexpr int kCardPort = 443, kPeerPort = 8443;

// Each page and the goal of its ratio to lighttpd serving its bytes: pages made at every
// request, a tenth.
struct Page {
    const char *path, *what;
    double goal;
};
const Page kPages[] = {
    {"/index.html", "home page", 0.1},
    {"/tcp_summary.htm", "TCP/IP summary", 0.1},
    {"/tcpipv4.htm", "IPv4 settings", 0.1},
    {"/application_param.htm", "network services form", 0.1},
    {"/review.html", "security wizard review", 0.1},
    {"/ipsec_selcustsrv.htm", "IPsec custom services table", 0.1},
};
constexpr double kViews = 500;

std::string file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Started in a process group of its own, output into the log.
pid_t spawnLogged(const std::vector<const char *> &args, const std::string &log)
{
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&io, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return 128;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The process group of a process this run started, SIGINT first (SIGTERM for lighttpd); its
// wait status.
int stop(pid_t &pid, int signal = SIGINT)
{
    int status = 0;
    if (pid < 0)
        return status;
    kill(-pid, signal);
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000)) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
    return status;
}

// The page as the card serves it, into the peer's folder: false (with a line) unless it came
// whole with 200.
bool fetch(const std::string &root, const Page &page)
{
    std::string out = root + "/www" + page.path, log = root + "/curl.log";
    std::string code = root + "/curl.code";
    int rc = finish(spawnLogged({"curl", "-sk", "--max-time", "60", "-o", out.c_str(), "-w", "%{http_code}",
                                 ("https://127.0.0.1" + std::string(page.path)).c_str()},
                                code));
    std::string status = file(code), body = file(out);
    if (rc != 0 || status != "200" || body.find("</html>") == std::string::npos) {
        fprintf(stderr, "%s: curl %d, status %s, %zu bytes\n", page.path, rc, status.c_str(), body.size());
        return false;
    }
    fprintf(stderr, "%s: %zu bytes\n", page.path, body.size());
    return true;
}

int seconds()
{
    const char *s = getenv("ZVK_BENCH_SECONDS");
    return s != nullptr && atoi(s) > 0 ? atoi(s) : 5;
}

} // namespace

int main()
{
    RunFolder folder("webuibench");
    if (!folder.ready())
        return 1;
    const std::string root = folder.path(), run = root + "/printer", www = root + "/www", pem = root + "/peer.pem";
    if (mkdir(run.c_str(), 0755) != 0 || mkdir(www.c_str(), 0755) != 0)
        return 1;
    pid_t printer = spawnLogged({ZVK_HOST, "--root", run.c_str()}, root + "/console.log");
    bool up =
        printer > 0 &&
        waitFor([&] { return file(root + "/console.log").find("Finished with Netvora Startup") != std::string::npos; },
                120000) &&
        tcpListening(kCardPort, 60000);
    // The peer's certificate, made for the run.
    up = up && finish(spawnLogged({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                   "/CN=127.0.0.1", "-keyout", pem.c_str(), "-out", (root + "/peer.crt").c_str()},
                                  root + "/openssl.log")) == 0;
    if (up) {
        std::ofstream(pem, std::ios::app) << file(root + "/peer.crt");
        for (const Page &page : kPages)
            up = up && fetch(root, page);
    }
    pid_t peer = up ? lighttpdStart(www, kPeerPort, pem) : -1;
    up = up && peer > 0 && tcpListening(kPeerPort, 10000);
    bool measured = up;
    if (up) {
        for (const Page &page : kPages) {
            WrkResult card = wrkRun("https://127.0.0.1" + std::string(page.path), seconds());
            WrkResult other = wrkRun("https://127.0.0.1:" + std::to_string(kPeerPort) + page.path, seconds());
            printf("%s: card %.1f req/s (99%% %.1f ms), lighttpd %.1f req/s (99%% %.1f ms)\n", page.path,
                   card.requestsPerSecond, card.p99Ms, other.requestsPerSecond, other.p99Ms);
            zvkBenchGoal(std::string(page.what) + " " + page.path + " over HTTPS / lighttpd", card.requestsPerSecond,
                         other.requestsPerSecond, "req/s", page.goal, false);
            if (strcmp(page.path, "/index.html") == 0 || strcmp(page.path, "/tcpipv4.htm") == 0)
                zvkBenchGoal(std::string(page.what) + " views over HTTPS / the 500 a second asked",
                             card.requestsPerSecond, kViews, "req/s", 1.0, false);
            measured = measured && card.requestsPerSecond > 0 && other.requestsPerSecond > 0;
        }
    } else {
        fprintf(stderr, "the printer or its peer did not come up; the card's console:\n%s\n",
                file(root + "/console.log").c_str());
    }
    stop(peer, SIGTERM);
    bool started = printer > 0;
    int status = stop(printer);
    bool ended = started && zvkPrinterEndedWell(status, file(root + "/console.log"));
    if (!measured || !ended)
        folder.failed();
    return measured && ended ? 0 : 1;
}
