// The web server's task and HTTP engine under wrk -c16 serving the stand-in archive's style
// sheet ("/style.css") or, built with ZVK_BENCH_CERT_PAGE, the certificate status page
// ("/websecurity/cert_status1.html", its dynamic content made at every request), or, built with
// ZVK_BENCH_CLOUD_PAGE, the web services tab's page ("/cloudconfig.htm"), beside lighttpd
// serving the same bytes in the same run: requests per second and the 99th percentile latency of
// each, and their ratio. The binary runs itself in a
// network namespace of its own (the task listens on port 80). ZVK_BENCH_SECONDS sets wrk's
// duration (default 5).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "testOutcome.h"
#include "wrkPeer.h"

#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmKeys50.h"
#include "dmKeys66.h"
#include "cardUp.h"
#include "dmLib.h"
#include "ewsContext.h"
#include "ewsLib.h"
#include "ewsServer.h"
#include "zvStop.h"
#include "runFolder.h"
#include "dmKeys09.h"

namespace {

const char kStyleSheet[] = ZVK_TOP "/netfw/webui/standin/pages/ew/style.css";
#if defined(ZVK_BENCH_CERT_PAGE)
const char kPath[] = "/websecurity/cert_status1.html";
#elif defined(ZVK_BENCH_CLOUD_PAGE)
const char kPath[] = "/cloudconfig.htm";
#else
const char kPath[] = "/style.css";
#endif

// Re-runs the binary under tools/netns-run before anything starts.
struct InNamespace {
    InNamespace()
    {
        const char *in = getenv("ZVK_IN_NETNS");
        if (in != nullptr && strcmp(in, "1") == 0)
            return;
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::vector<char *> args;
        static std::string tool = ZVK_TOP "/tools/netns-run";
        args.push_back(tool.data());
        static std::string keep = all;
        for (size_t at = 0; at < keep.size(); at = keep.find('\0', at) + 1)
            args.push_back(&keep[at]);
        args.push_back(nullptr);
        execv(tool.c_str(), args.data());
        perror("netns-run");
        _exit(1);
    }
} g_inNamespace;

// The web server started on the card as far as its data; false when the card did not come up.
bool startWebServer()
{
    if (!cardUpTo(CardLevel::Notifications))
        return false;
    static uint32_t words[32];
    struct U {
        uint32_t key, value;
    } us[] = {{mirlKeyTcpConfigTCPIPState, 0},
              {mirlKeyTcpConfigTCPIPv6State, 0},
              {mirlKeyTcpConfigIPv6AppRegister, 0},
              {cKeyTcpConfigTCPIPv6StateAck, 0},
              {cKeyTcpAppIPPCtrl, 0},
              {mirlKeyTcpConfigIdleTimeout, 270},
              {mirlKeycmStatus, 0},
              {mirlKeySSLEncryptStrength, 1},
              {0x080B0003u, 2},
              {0x080B001Eu, 0},
              {0x080B001Cu, 3},
              {cKeySuDeviceExecutionMode, 0},
              {cKeySuIPv6State, 0},
              {cKeySuTCPState, 1}};
    int i = 0;
    for (const U &u : us)
        dmCreateUint32(u.key, dmGetDefault, dmSetDefault, dmValDefault, u.value, &words[i++], 1);
    static char password[18];
    dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, dmValDefault, "", 17, password, 1);
    initWebDmKeys();
    createDmObjects();
    dmSetUint32(mirlKeyVoraWebSSLState, 2, 0); // HTTPS optional: plain HTTP serves the page
#ifdef ZVK_BENCH_CLOUD_PAGE
    // A printer that offers the cloud service: the web services tab's pages are served.
    static uint32_t mobileCaps;
    if (dmCreateUint32(cKeyIppMobileCaps, dmGetDefault, dmSetDefault, dmValDefault, 1, &mobileCaps, 1) != 0)
        dmSetUint32(cKeyIppMobileCaps, 1, 0);
#endif
    ewaTaskStart();
    return true;
}

pid_t startLighttpd(const std::string &folder)
{
    if (strcmp(kPath, "/style.css") == 0) {
        std::ifstream in(kStyleSheet, std::ios::binary);
        std::ofstream(folder + "/style.css", std::ios::binary) << in.rdbuf();
    } else {
        // The page as the card serves it, once.
        std::string command =
            "mkdir -p " + folder + "/websecurity && curl -s -o " + folder + kPath + " http://127.0.0.1:80" + kPath;
        if (system(command.c_str()) != 0)
            return -1;
        std::ifstream page(folder + kPath);
        std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
        if (text.find(std::string(kPath) + "/config") == std::string::npos) {
            fprintf(stderr, "the card served no status page: %s\n", text.c_str());
            return -1; // not the page with its form
        }
    }
    return lighttpdStart(folder, 8080);
}

// wrk's requests per second and 99th percentile against the port.
WrkResult wrk(int port, int seconds) { return wrkRun("http://127.0.0.1:" + std::to_string(port) + kPath, seconds); }

void WebStyleSheet(benchmark::State &state)
{
    if (!startWebServer()) {
        state.SkipWithError("the card did not come up");
        return;
    }
    RunFolder folder("ews-bench");
    if (!folder.ready()) {
        state.SkipWithError("no folder");
        return;
    }
    if (!tcpListening(80, 10000)) {
        state.SkipWithError("the web server does not listen");
        return;
    }
    pid_t lighttpd = startLighttpd(folder.path());
    if (lighttpd < 0 || !tcpListening(8080, 10000)) {
        state.SkipWithError("a server does not listen");
        if (lighttpd > 0) {
            kill(lighttpd, SIGTERM);
            waitpid(lighttpd, nullptr, 0);
        }
        return;
    }
    const char *s = getenv("ZVK_BENCH_SECONDS");
    int seconds = s != nullptr && atoi(s) > 0 ? atoi(s) : 5;
    WrkResult ews, other;
    for (auto _ : state) {
        ews = wrk(80, seconds);
        other = wrk(8080, seconds);
    }
    kill(lighttpd, SIGTERM);
    waitpid(lighttpd, nullptr, 0);
    state.counters["ews_rps"] = ews.requestsPerSecond;
    state.counters["ews_p99_ms"] = ews.p99Ms;
    state.counters["lighttpd_rps"] = other.requestsPerSecond;
    state.counters["lighttpd_p99_ms"] = other.p99Ms;
    state.counters["ratio"] = other.requestsPerSecond > 0 ? ews.requestsPerSecond / other.requestsPerSecond : 0;
    if (ews.requestsPerSecond <= 0)
        state.SkipWithError("wrk got no answers from the web server");
}
#if defined(ZVK_BENCH_CLOUD_PAGE)
void WebCloudConfigPage(benchmark::State &state) { WebStyleSheet(state); }
BENCHMARK(WebCloudConfigPage)->Iterations(1)->Unit(benchmark::kMillisecond);
// Goal: a tenth of lighttpd's requests per second for a page made at every request.
[[maybe_unused]] const bool kGoals =
    (zvkBenchVersus("WebCloudConfigPage@ews_rps", "WebCloudConfigPage@lighttpd_rps", 0.1, true, "req/s"), true);
#elif defined(ZVK_BENCH_CERT_PAGE)
void WebCertStatusPage(benchmark::State &state) { WebStyleSheet(state); }
BENCHMARK(WebCertStatusPage)->Iterations(1)->Unit(benchmark::kMillisecond);
// Goal: a tenth of lighttpd's requests per second for a page made at every request.
[[maybe_unused]] const bool kGoals =
    (zvkBenchVersus("WebCertStatusPage@ews_rps", "WebCertStatusPage@lighttpd_rps", 0.1, true, "req/s"), true);
#else
BENCHMARK(WebStyleSheet)->Iterations(1)->Unit(benchmark::kMillisecond);
// Goal: half of lighttpd's requests per second.
[[maybe_unused]] const bool kGoals =
    (zvkBenchVersus("WebStyleSheet@ews_rps", "WebStyleSheet@lighttpd_rps", 0.5, true, "req/s"), true);
#endif

} // namespace
