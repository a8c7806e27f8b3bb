// The printer's web pages as a browser gets them: the zvkhost process started on a fresh run
// folder as `./run printer` starts it, and beside it in the same run lighttpd serving, over TLS
// as well, the bytes the card gave for each page (fetched once with curl, a wizard page's saved
// by its walk). wrk -c16 against each page of both over HTTPS (plain HTTP only redirects to it)
// for ZVK_BENCH_SECONDS (default 5): requests per second and the 99th percentile of each, and
// their ratio. A wizard page is measured as the browser in the wizard gets it: the card keeps
// the wizard's place per connection, so wrk -c1 runs wizardPage.lua, which walks the wizard to
// the page on its one connection and then asks for the page again and again (the peer the
// same, without the walk). Every answer counted must hold the page's own text. The home page's
// and the IPv4 page's rates are also held against the 500 views a second they are to reach.
// Runs itself in a network namespace of its own.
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

// Each page, a text only it has, the goal of its ratio to lighttpd serving its bytes (pages
// made at every request: a tenth) and for a wizard page its walk in wizardPage.lua.
struct Page {
    const char *path, *what, *text;
    double goal;
    const char *walk;
};
// The custom services are added first, to the full table. The IPsec wizard left running gives
// its cookie, with which the security wizard's walk takes it over.
const Page kPages[] = {
    {"/index.html", "home page", "<h2>Welcome to the print server</h2>", 0.1, nullptr},
    {"/tcp_summary.htm", "TCP/IP summary", "<h3>Default routers</h3>", 0.1, nullptr},
    {"/tcpipv4.htm", "IPv4 settings", "action=\"/tcpipv4.htm/config\"", 0.1, nullptr},
    {"/application_param.htm", "network services form", "action=\"/application_param.htm/config\"", 0.1, nullptr},
    {"/ipsec_selcustsrv.htm", "IPsec service selection with every service", "<h3>Custom services</h3>", 0.1,
     "services"},
    {"/review.html", "security wizard review", "Finish applies the settings chosen in the wizard.", 0.1, "review"},
    {"/ipsec_main.htm", "IPsec rules", "action=\"/ipsec_main.htm/config\"", 0.1, nullptr},
};
// The most a wizard row's run may take with its walk, and a walk's answer. The service
// selection's walk makes some 75 requests of pages that grow with each service it adds: in the
// sanitizer build on a loaded machine it has taken more than two minutes.
constexpr int kWalkSeconds = 300, kAnswerSeconds = 60;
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
    if (rc != 0 || status != "200" || body.find("</html>") == std::string::npos ||
        body.find(page.text) == std::string::npos) {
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

// A wizard page through wizardPage.lua (walk "none" for the peer): its rate and 99th
// percentile as the script measured them after the walk; none unless the walk got there and
// every answer after it held the page's text.
WrkResult wizardRun(const std::string &url, const Page &page, const char *walk, const std::string &save,
                    const std::string &jar)
{
    WrkResult r = wrkRunScript(url, seconds() + kWalkSeconds, kAnswerSeconds, ZVK_WIZARD_SCRIPT,
                               {walk, page.text, std::to_string(seconds()), save, jar});
    size_t at = r.output.find("\npage: ");
    int with = 0, without = 0;
    double rate = 0, p99 = 0;
    bool counted = at != std::string::npos &&
                   sscanf(r.output.c_str() + at, "\npage: %d with the text, %d without, %lf req/s, 99%% %lf ms", &with,
                          &without, &rate, &p99) == 4;
    WrkResult out;
    if (r.output.find("walk: failed") != std::string::npos || !counted || with == 0 || without != 0) {
        fprintf(stderr, "%s: not measured (%d answers with its text, %d without)\n", page.path, with, without);
        return out;
    }
    out.requestsPerSecond = rate;
    out.p99Ms = p99;
    return out;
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
            up = up && (page.walk != nullptr || fetch(root, page));
    }
    pid_t peer = up ? lighttpdStart(www, kPeerPort, pem) : -1;
    up = up && peer > 0 && tcpListening(kPeerPort, 10000);
    bool measured = up;
    if (up) {
        for (const Page &page : kPages) {
            std::string cardUrl = "https://127.0.0.1" + std::string(page.path);
            std::string peerUrl = "https://127.0.0.1:" + std::to_string(kPeerPort) + page.path;
            WrkResult card, other;
            if (page.walk == nullptr) {
                card = wrkRun(cardUrl, seconds());
                other = wrkRun(peerUrl, seconds());
            } else {
                card = wizardRun(cardUrl, page, page.walk, www + page.path, root + "/cookies");
                if (card.requestsPerSecond > 0)
                    other = wizardRun(peerUrl, page, "none", "", "");
            }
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
