// The printer's web pages as a browser gets them: the zvkhost process started on a fresh run
// folder as `./run printer` starts it, and beside it in the same run lighttpd serving, over TLS
// as well, the bytes the card gave for each page (fetched once with curl, a wizard page's saved
// by its walk). wrk -c16 against each page of both over HTTPS for ZVK_BENCH_SECONDS (default 5):
// requests per second and the 99th percentile of each, and their ratio. A wizard page is
// measured as the browser in the wizard gets it: the card keeps the wizard's place per
// connection, so wrk -c1 runs wizardPage.lua, which walks the wizard to the page on its one
// connection and then asks for the page again and again (the peer the same, without the walk).
// Then the plain HTTP round: HTTPS made optional on the telnet console ("ssl-state 2"; until
// then plain HTTP only redirects), each page without a walk fetched again over HTTP for a
// plain lighttpd, and both measured over HTTP the same way (the security wizard starts on
// "/welcome.html", which stays on HTTPS). A wizard row counts only answers that hold the
// page's own text, any other row only runs without error answers whose answers are on average
// at least the page's bytes. The home page's and the IPv4 page's rates are also held against
// the 500 views a second they are to reach, over both. The brief run ctest makes
// (WEBUI_BENCH_BRIEF set) measures only the rows marked for it: those two pages over both and
// the security wizard's review. Runs itself in a network namespace of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peerProcess.h"
#include "runFolder.h"
#include "testOutcome.h"
#include "wrkPeer.h"

namespace {

constexpr int kCardPort = 443, kPeerPort = 8443, kPlainPeerPort = 8080, kConsolePort = 23;

// Each page, a text only it has, the goal of its ratio to lighttpd serving its bytes (pages
// made at every request: a tenth), whether its views are also held to the 500 a second asked,
// whether the brief run measures it and for a wizard page its walk in wizardPage.lua and the
// most the row's run may take with it. The service selection's walk makes some 75 requests of
// pages that grow with each service it adds: in the sanitizer build on a loaded machine it has
// taken more than two minutes.
struct Page {
    const char *path, *what, *text;
    double goal;
    bool views, brief;
    const char *walk;
    int walkSeconds;
};
// The custom services are added first, to the full table. The IPsec wizard left running gives
// its cookie, with which the security wizard's walk takes it over.
const Page kPages[] = {
    {"/index.html", "home page", "<h2>Welcome to the print server</h2>", 0.1, true, true, nullptr, 0},
    {"/tcp_summary.htm", "TCP/IP summary", "<h3>Default routers</h3>", 0.1, false, false, nullptr, 0},
    {"/tcpipv4.htm", "IPv4 settings", "action=\"/tcpipv4.htm/config\"", 0.1, true, true, nullptr, 0},
    {"/application_param.htm", "network services form", "action=\"/application_param.htm/config\"", 0.1, false, false,
     nullptr, 0},
    {"/ipsec_selcustsrv.htm", "IPsec service selection with every service", "<h3>Custom services</h3>", 0.1, false,
     false, "services", 300},
    {"/review.html", "security wizard review", "Finish applies the settings chosen in the wizard.", 0.1, false, true,
     "review", 120},
    {"/ipsec_main.htm", "IPsec rules", "action=\"/ipsec_main.htm/config\"", 0.1, false, false, nullptr, 0},
};
// The most an answer in a wizard row may take.
constexpr int kAnswerSeconds = 60;
constexpr double kViews = 500;

// The status of one request for the card's page over the scheme, its body into out ("" for none).
std::string pageStatus(const std::string &root, const std::string &scheme, const char *path, const std::string &out,
                       int *rc = nullptr)
{
    std::string code = root + "/curl.code";
    int r = finish(spawnLogged({"curl", "-sk", "--max-time", "60", "-o", out.empty() ? "/dev/null" : out.c_str(), "-w",
                                "%{http_code}", (scheme + "://127.0.0.1" + path).c_str()},
                               code));
    if (rc != nullptr)
        *rc = r;
    return fileText(code);
}

// The page as the card serves it over the scheme, into the peer's folder: false (with a line)
// unless it came whole with 200.
bool fetch(const std::string &root, const std::string &scheme, const std::string &www, const Page &page)
{
    std::string out = www + page.path;
    int rc = 0;
    std::string code = pageStatus(root, scheme, page.path, out, &rc), body = fileText(out);
    if (rc != 0 || code != "200" || body.find("</html>") == std::string::npos ||
        body.find(page.text) == std::string::npos) {
        fprintf(stderr, "%s over %s: curl %d, status %s, %zu bytes\n", page.path, scheme.c_str(), rc, code.c_str(),
                body.size());
        return false;
    }
    fprintf(stderr, "%s over %s: %zu bytes\n", page.path, scheme.c_str(), body.size());
    return true;
}

// What the console sends, telnet commands left out, added to seen until it holds the text
// (the empty text: until the console closes), within the limit in seconds: whether that came.
bool consoleUntil(int s, std::string &seen, const std::string &text, int limit)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    while (text.empty() || seen.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p = {s, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0)
            return false;
        unsigned char buf[512];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            return n == 0 && text.empty();
        for (ssize_t k = 0; k < n; k++) {
            if (buf[k] == 255 && k + 1 < n) // IAC: an option's command takes a byte more
                k += buf[k + 1] >= 251 && buf[k + 1] <= 254 ? 2 : 1;
            else if (buf[k] != '\r')
                seen += (char)buf[k];
        }
    }
    return true;
}

// A visit of the telnet console at its prompt (no password set): the socket, -1 when none came
// within a minute. A visit just ended (tcpListening's probe too) holds the console a moment,
// and another visit is sent away meanwhile: asked again.
int consoleVisit(std::string &seen)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(kConsolePort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        seen.clear();
        if (s >= 0 && connect(s, (sockaddr *)&a, sizeof a) == 0 &&
            consoleUntil(s, seen, "\"/\" for current settings.", 30) && consoleUntil(s, seen, "\n> ", 30))
            return s;
        if (s >= 0)
            close(s);
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // each try holds it a moment too
    }
}

// The lines typed on the telnet console and saved in one visit, as an administrator does:
// false (with what the console said) unless each line was taken and the save closed the visit.
bool consoleSave(const std::vector<std::string> &lines)
{
    const std::string prompt = "\n> ";
    std::string seen;
    int s = consoleVisit(seen);
    bool ok = s >= 0;
    std::vector<std::string> typed = lines;
    typed.push_back("save");
    for (const std::string &line : typed) {
        if (!ok)
            break;
        seen.clear();
        std::string keys = line + "\r";
        ok = send(s, keys.data(), keys.size(), MSG_NOSIGNAL) == (ssize_t)keys.size() &&
             consoleUntil(s, seen, line == "save" ? "" : prompt, 60) && seen.find("Invalid") == std::string::npos &&
             seen.find("Read-Only") == std::string::npos;
    }
    if (!ok)
        fprintf(stderr, "the console did not take %s; it said:\n%s\n", typed[0].c_str(), seen.c_str());
    if (s >= 0)
        close(s);
    return ok;
}

int seconds()
{
    const char *s = getenv("ZVK_BENCH_SECONDS");
    return s != nullptr && atoi(s) > 0 ? atoi(s) : 5;
}

// Whether the page is measured: every page, or in the brief run (WEBUI_BENCH_BRIEF set, as
// ctest runs it) only the pages marked for it.
bool measured(const Page &page)
{
    const char *brief = getenv("WEBUI_BENCH_BRIEF");
    return page.brief || brief == nullptr || *brief == '\0';
}

// A wizard page through wizardPage.lua (walk "none" for the peer): its rate and 99th
// percentile as the script measured them after the walk; none unless the walk got there and
// every answer after it held the page's text.
WrkResult wizardRun(const std::string &url, const Page &page, const char *walk, const std::string &save,
                    const std::string &jar)
{
    // Without a walk the page's first answer is waited for no longer than any other.
    int limit = seconds() + (strcmp(walk, "none") == 0 ? kAnswerSeconds : page.walkSeconds);
    WrkResult r = wrkRunScript(url, limit, kAnswerSeconds, ZVK_WIZARD_SCRIPT,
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

// wrk -c16 against the URL for seconds(): its figures, none when wrk saw an error answer (400
// or more), or when its answers were on average shorter than the page's bytes: wrk counts a
// redirect as an answer, which would count as fast as the page. A run that got no answer at
// all (on a loaded machine the 16 handshakes may take longer than a brief run, and wrk starts
// each again when its answer takes longer than its time-out) is made again four and then
// sixteen times as long, each answer waited for as long as the run.
WrkResult pageAnswers(const std::string &url, size_t pageBytes)
{
    WrkResult r;
    double requests = 0, read = 0;
    char unit[3] = "";
    bool parsed = false;
    for (int run = 0, length = seconds(); run < 3 && requests <= 0; run++, length *= 4) {
        r = wrkRun(url, length, length);
        size_t at = r.output.find(" requests in ");
        double took = 0;
        parsed =
            at != std::string::npos && sscanf(r.output.c_str() + r.output.rfind('\n', at) + 1,
                                              "%lf requests in %lfs, %lf%2s read", &requests, &took, &read, unit) == 4;
        if (parsed && requests <= 0)
            fprintf(stderr, "no answer in %d s%s\n", length, run < 2 ? ": run again" : "");
    }
    double scale = strcmp(unit, "GB") == 0   ? 1 << 30
                   : strcmp(unit, "MB") == 0 ? 1 << 20
                   : strcmp(unit, "KB") == 0 ? 1 << 10
                                             : 1;
    if (parsed && requests > 0 && r.output.find("Non-2xx or 3xx responses") == std::string::npos &&
        read * scale / requests >= (double)pageBytes)
        return r;
    fprintf(stderr, "answers of other than the page's %zu bytes: not measured\n", pageBytes);
    return WrkResult{};
}

// A row's figures and goals (over "HTTPS" or "HTTP"): whether both sides were measured.
bool report(const Page &page, const char *over, const WrkResult &card, const WrkResult &other)
{
    printf("%s over %s: card %.1f req/s (99%% %.1f ms), lighttpd %.1f req/s (99%% %.1f ms)\n", page.path, over,
           card.requestsPerSecond, card.p99Ms, other.requestsPerSecond, other.p99Ms);
    zvkBenchGoal(std::string(page.what) + " " + page.path + " over " + over + " / lighttpd", card.requestsPerSecond,
                 other.requestsPerSecond, "req/s", page.goal, false);
    if (page.views)
        zvkBenchGoal(std::string(page.what) + " views over " + over + " / the 500 a second asked",
                     card.requestsPerSecond, kViews, "req/s", 1.0, false);
    return card.requestsPerSecond > 0 && other.requestsPerSecond > 0;
}

// A page without a walk, its bytes fetched into www, wrk -c16 against the card and then the
// peer over the scheme.
bool measurePage(const Page &page, const std::string &scheme, const std::string &www, int peerPort, const char *over)
{
    size_t bytes = fileText(www + page.path).size();
    WrkResult card = pageAnswers(scheme + "://127.0.0.1" + page.path, bytes);
    WrkResult other = pageAnswers(scheme + "://127.0.0.1:" + std::to_string(peerPort) + page.path, bytes);
    return report(page, over, card, other);
}

// The plain HTTP round: HTTPS made optional on the console, every page without a walk fetched
// again over HTTP for a plain lighttpd of its own and measured against it.
bool plainRound(const std::string &root)
{
    const std::string www = root + "/www-http";
    if (mkdir(www.c_str(), 0755) != 0 || !consoleSave({"ssl-state 2"}))
        return false;
    // The web server takes the new state at its next request.
    bool served = waitFor([&] { return pageStatus(root, "http", kPages[0].path, "") == "200"; }, 60000);
    if (!served)
        fprintf(stderr, "plain HTTP still not served with HTTPS optional (status %s)\n",
                pageStatus(root, "http", kPages[0].path, "").c_str());
    for (const Page &page : kPages)
        served = served && (page.walk != nullptr || !measured(page) || fetch(root, "http", www, page));
    pid_t peer = served ? lighttpdStart(www, kPlainPeerPort) : -1;
    bool done = peer > 0 && tcpListening(kPlainPeerPort, 10000);
    for (const Page &page : kPages)
        if (done && page.walk == nullptr && measured(page))
            done = measurePage(page, "http", www, kPlainPeerPort, "HTTP") && done;
    stopGroup(peer, SIGTERM);
    return done;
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
    // On a loaded machine HTTPS has listened more than a minute after the card's start line.
    pid_t printer = spawnLogged({ZVK_HOST, "--root", run.c_str()}, root + "/console.log");
    bool up =
        printer > 0 &&
        waitFor(
            [&] { return fileText(root + "/console.log").find("Finished with Netvora Startup") != std::string::npos; },
            120000) &&
        tcpListening(kCardPort, 180000);
    // The peer's certificate, made for the run.
    up = up && finish(spawnLogged({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                   "/CN=127.0.0.1", "-keyout", pem.c_str(), "-out", (root + "/peer.crt").c_str()},
                                  root + "/openssl.log")) == 0;
    if (up) {
        std::ofstream(pem, std::ios::app) << fileText(root + "/peer.crt");
        for (const Page &page : kPages)
            up = up && (page.walk != nullptr || !measured(page) || fetch(root, "https", www, page));
    }
    pid_t peer = up ? lighttpdStart(www, kPeerPort, pem) : -1;
    up = up && peer > 0 && tcpListening(kPeerPort, 10000);
    bool done = up;
    if (up) {
        for (const Page &page : kPages) {
            if (!measured(page))
                continue;
            bool both;
            if (page.walk == nullptr) {
                both = measurePage(page, "https", www, kPeerPort, "HTTPS");
            } else {
                std::string cardUrl = "https://127.0.0.1" + std::string(page.path);
                std::string peerUrl = "https://127.0.0.1:" + std::to_string(kPeerPort) + page.path;
                WrkResult card = wizardRun(cardUrl, page, page.walk, www + page.path, root + "/cookies"), other;
                if (card.requestsPerSecond > 0)
                    other = wizardRun(peerUrl, page, "none", "", "");
                both = report(page, "HTTPS", card, other);
            }
            done = done && both;
        }
        done = plainRound(root) && done;
    } else {
        fprintf(stderr, "the printer or its peer did not come up; the card's console:\n%s\n",
                fileText(root + "/console.log").c_str());
    }
    stopGroup(peer, SIGTERM);
    bool started = printer > 0;
    int status = stopGroup(printer);
    bool ended = started && zvkPrinterEndedWell(status, fileText(root + "/console.log"));
    if (!done || !ended)
        folder.failed();
    return done && ended ? 0 : 1;
}
