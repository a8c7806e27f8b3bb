// The printer's web pages as a browser gets them: the zvkhost process started on a fresh run
// folder as `./run printer` starts it, and beside it in the same run lighttpd serving, over TLS
// as well, the bytes the card gave for each page (fetched once with curl). wrk -c16 against
// each page of both over HTTPS (plain HTTP only redirects to it) for ZVK_BENCH_SECONDS
// (default 5): requests per second and the 99th percentile of each, and their ratio. The
// home page's and the IPv4 page's rates are also held against the 500 views a second they are
// to reach. Runs itself in a network namespace of its own.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "peerProcess.h"
#include "runFolder.h"
#include "testOutcome.h"
#include "wrkPeer.h"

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
    {"/ipsec_main.htm", "IPsec rules", 0.1},
};
constexpr double kViews = 500;

// The page as the card serves it, into the peer's folder: false (with a line) unless it came
// whole with 200.
bool fetch(const std::string &root, const Page &page)
{
    std::string out = root + "/www" + page.path, log = root + "/curl.log";
    std::string code = root + "/curl.code";
    int rc = finish(spawnLogged({"curl", "-sk", "--max-time", "60", "-o", out.c_str(), "-w", "%{http_code}",
                                 ("https://127.0.0.1" + std::string(page.path)).c_str()},
                                code));
    std::string status = fileText(code), body = fileText(out);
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
        waitFor(
            [&] { return fileText(root + "/console.log").find("Finished with Netvora Startup") != std::string::npos; },
            120000) &&
        tcpListening(kCardPort, 60000);
    // The peer's certificate, made for the run.
    up = up && finish(spawnLogged({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                   "/CN=127.0.0.1", "-keyout", pem.c_str(), "-out", (root + "/peer.crt").c_str()},
                                  root + "/openssl.log")) == 0;
    if (up) {
        std::ofstream(pem, std::ios::app) << fileText(root + "/peer.crt");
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
                fileText(root + "/console.log").c_str());
    }
    stopGroup(peer, SIGTERM);
    bool started = printer > 0;
    int status = stopGroup(printer);
    bool ended = started && zvkPrinterEndedWell(status, fileText(root + "/console.log"));
    if (!measured || !ended)
        folder.failed();
    return measured && ended ? 0 : 1;
}
