// Get-Printer-Attributes as an IPP client sends them: the zvkhost process started on a fresh
// run folder as `./run printer` starts it, answering on 631, and beside it in the same run
// ippeveprinter (cups-ipp-utils, spooling into a folder of the run, on 8631, with an avahi
// daemon of its own for its DNS-SD registration). The same client, ipptool, sends each of them
// IPP_BENCH_REQUESTS (default 2000) Get-Printer-Attributes without requested-attributes (the
// whole printer) over one connection; every answer must be successful-ok. Then one Print-Job
// of an IPP_BENCH_MB (default 100) megabyte document to each, timed until the answer is in and
// the printer's spool folder holds the whole document. Prints both rates of each and their
// ratios. Then Print-URI MB/s of the same document from python3's http.server in the run (until
// spooled) beside ippeveprinter given the same Print-URI; where it refuses the scheme, curl of
// the URI to a file is the bound. Runs itself in a network namespace of its own.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "peerProcess.h"
#include "runFolder.h"
#include "testOutcome.h"

namespace {

constexpr int kCardPort = 631, kEvePort = 8631, kHttpPort = 8099;

std::string g_root;
pid_t g_printer = -1, g_eve = -1, g_http = -1;
double g_cardRate = 0, g_eveRate = 0;
double g_cardMBs = 0, g_eveMBs = 0;
double g_cardUriMBs = 0, g_eveUriMBs = 0;
const char *g_eveUriPeer = "ippeveprinter";

int requests()
{
    const char *n = getenv("IPP_BENCH_REQUESTS");
    return n != nullptr && atoi(n) > 0 ? atoi(n) : 2000;
}

int megabytes()
{
    const char *n = getenv("IPP_BENCH_MB");
    return n != nullptr && atoi(n) > 0 ? atoi(n) : 100;
}

// A test file of count Get-Printer-Attributes, each to be answered successful-ok.
std::string requestFile(int count)
{
    std::string path = g_root + "/gpa-" + std::to_string(count) + ".test";
    std::ofstream out(path);
    for (int k = 0; k < count; k++)
        out << "{\n  OPERATION Get-Printer-Attributes\n  GROUP operation-attributes-tag\n"
               "  ATTR charset attributes-charset utf-8\n  ATTR naturalLanguage attributes-natural-language en\n"
               "  ATTR uri printer-uri $uri\n  STATUS successful-ok\n}\n";
    return path;
}

// ipptool with the file against the port: its exit code.
int ipptool(int port, const std::string &tests, const char *document = nullptr)
{
    std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
    std::vector<const char *> args = {"ipptool", "-q", "-T", "300"};
    if (document != nullptr) {
        args.push_back("-f");
        args.push_back(document);
    }
    args.push_back(uri.c_str());
    args.push_back(tests.c_str());
    return finish(spawnLogged(args, g_root + "/ipptool.log"));
}

// The bytes of the largest file in the folder (a spooled job).
off_t largestFile(const std::string &folder)
{
    off_t largest = 0;
    DIR *d = opendir(folder.c_str());
    if (d == nullptr)
        return 0;
    while (struct dirent *e = readdir(d)) {
        struct stat st;
        if (e->d_name[0] != '.' && stat((folder + "/" + e->d_name).c_str(), &st) == 0 && st.st_size > largest)
            largest = st.st_size;
    }
    closedir(d);
    return largest;
}

void removeFiles(const std::string &folder)
{
    DIR *d = opendir(folder.c_str());
    if (d == nullptr)
        return;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            unlink((folder + "/" + e->d_name).c_str());
    closedir(d);
}

// A PDF header and then a pattern no printer language would take for a command.
std::string documentFile()
{
    std::string path = g_root + "/document.pdf";
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, 0);
    for (size_t k = 0; k < block.size(); k++)
        block[k] = (char)('a' + (k * 7 + k / 251) % 26);
    block.replace(0, 9, "%PDF-1.4\n");
    for (int m = 0; m < megabytes(); m++) {
        out.write(block.data(), (std::streamsize)block.size());
        if (m == 0)
            block.replace(0, 9, "abcdefghi");
    }
    return path;
}

std::string printJobFile()
{
    std::string path = g_root + "/print-job.test";
    std::ofstream out(path);
    out << "{\n  OPERATION Print-Job\n  GROUP operation-attributes-tag\n"
           "  ATTR charset attributes-charset utf-8\n  ATTR naturalLanguage attributes-natural-language en\n"
           "  ATTR uri printer-uri $uri\n  ATTR name requesting-user-name bench\n"
           "  ATTR mimeMediaType document-format application/pdf\n  FILE $filename\n  STATUS successful-ok\n}\n";
    return path;
}

bool startBoth(const RunFolder &folder)
{
    if (!folder.ready())
        return false;
    g_root = folder.path();
    std::string run = g_root + "/printer", spool = g_root + "/eve-spool";
    if (mkdir(run.c_str(), 0755) != 0 || mkdir(spool.c_str(), 0755) != 0)
        return false;
    g_printer = spawnLogged({ZVK_HOST, "--root", run.c_str()}, g_root + "/console.log");
    if (g_printer < 0 ||
        !waitFor([] { return fileText(g_root + "/console.log").find("IPP is UP and Running") != std::string::npos; },
                 120000))
        return false;
    std::string port = std::to_string(kEvePort);
    g_eve = spawnLogged({"sh", ZVK_AVAHI_RUN, "ippeveprinter", "-d", spool.c_str(), "-p", port.c_str(), "-f",
                         "application/pdf,application/octet-stream", "-m", "Bench", "ippbench"},
                        g_root + "/ippeveprinter.log");
    if (g_eve < 0)
        return false;
    std::string one = requestFile(1);
    return waitFor([&] { return ipptool(kCardPort, one) == 0; }, 30000) &&
           waitFor([&] { return ipptool(kEvePort, one) == 0; }, 30000);
}

void run(benchmark::State &state, int port, double &rate)
{
    if (g_printer < 0 || g_eve < 0) {
        state.SkipWithError("the printers did not come up");
        return;
    }
    const std::string tests = requestFile(requests());
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        if (ipptool(port, tests) != 0) {
            state.SkipWithError(("ipptool failed: " + fileText(g_root + "/ipptool.log").substr(0, 2000)).c_str());
            return;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        rate = seconds > 0 ? requests() / seconds : 0;
    }
    state.SetItemsProcessed((int64_t)state.iterations() * requests());
}

// One Print-Job of the document: done when the answer is in and the spool folder holds a file
// of at least the document's size (the card's has its job header and trailer around it).
void printJob(benchmark::State &state, int port, const std::string &spool, double &rate)
{
    if (g_printer < 0 || g_eve < 0) {
        state.SkipWithError("the printers did not come up");
        return;
    }
    const std::string document = documentFile(), tests = printJobFile();
    const off_t bytes = (off_t)megabytes() << 20;
    removeFiles(spool);
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        if (ipptool(port, tests, document.c_str()) != 0) {
            state.SkipWithError(("ipptool failed: " + fileText(g_root + "/ipptool.log").substr(0, 2000)).c_str());
            return;
        }
        if (!waitFor([&] { return largestFile(spool) >= bytes; }, 300000)) {
            state.SkipWithError("the document did not reach the spool folder whole");
            return;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        rate = seconds > 0 ? megabytes() / seconds : 0;
    }
    removeFiles(spool);
    unlink(document.c_str());
    state.SetBytesProcessed((int64_t)state.iterations() * bytes);
}

std::string printUriFile(const std::string &uri)
{
    std::string path = g_root + "/print-uri.test";
    std::ofstream out(path);
    out << "{\n  OPERATION Print-URI\n  GROUP operation-attributes-tag\n"
           "  ATTR charset attributes-charset utf-8\n  ATTR naturalLanguage attributes-natural-language en\n"
           "  ATTR uri printer-uri $uri\n  ATTR name requesting-user-name bench\n"
           "  ATTR mimeMediaType document-format application/pdf\n  ATTR uri document-uri "
        << uri << "\n  STATUS successful-ok\n}\n";
    return path;
}

// One Print-URI of the document on the run's http.server: done when the spool folder holds it
// whole. A printer that refuses the request (the scheme) is measured as curl of the URI to a
// file instead.
void printUri(benchmark::State &state, int port, const std::string &spool, double &rate, bool curlBound)
{
    if (g_printer < 0 || g_eve < 0 || g_http < 0) {
        state.SkipWithError("the printers or the document server did not come up");
        return;
    }
    const std::string document = documentFile();
    const std::string uri = "http://127.0.0.1:" + std::to_string(kHttpPort) + "/document.pdf";
    const std::string tests = printUriFile(uri), copy = g_root + "/curl-copy";
    const off_t bytes = (off_t)megabytes() << 20;
    removeFiles(spool);
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        if (ipptool(port, tests) != 0) {
            if (!curlBound) {
                state.SkipWithError(("ipptool failed: " + fileText(g_root + "/ipptool.log").substr(0, 2000)).c_str());
                return;
            }
            g_eveUriPeer = "curl";
            begin = std::chrono::steady_clock::now();
            if (finish(spawnLogged({"curl", "-sf", "-o", copy.c_str(), uri.c_str()}, g_root + "/curl.log")) != 0) {
                state.SkipWithError("curl failed");
                return;
            }
        } else if (!waitFor([&] { return largestFile(spool) >= bytes; }, 300000)) {
            state.SkipWithError("the document did not reach the spool folder whole");
            return;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        rate = seconds > 0 ? megabytes() / seconds : 0;
    }
    removeFiles(spool);
    unlink(copy.c_str());
    unlink(document.c_str());
    state.SetBytesProcessed((int64_t)state.iterations() * bytes);
}

void BM_CardGetPrinterAttributes(benchmark::State &state) { run(state, kCardPort, g_cardRate); }
void BM_IppeveprinterGetPrinterAttributes(benchmark::State &state) { run(state, kEvePort, g_eveRate); }

} // namespace

void BM_CardPrintJob(benchmark::State &state) { printJob(state, kCardPort, g_root + "/printer/spool", g_cardMBs); }
void BM_IppeveprinterPrintJob(benchmark::State &state) { printJob(state, kEvePort, g_root + "/eve-spool", g_eveMBs); }
void BM_CardPrintUri(benchmark::State &state)
{
    printUri(state, kCardPort, g_root + "/printer/spool", g_cardUriMBs, false);
}
void BM_IppeveprinterPrintUri(benchmark::State &state)
{
    printUri(state, kEvePort, g_root + "/eve-spool", g_eveUriMBs, true);
}

BENCHMARK(BM_CardGetPrinterAttributes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IppeveprinterGetPrinterAttributes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CardPrintJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IppeveprinterPrintJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CardPrintUri)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IppeveprinterPrintUri)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RunFolder folder("ippbench");
    bool up = startBoth(folder);
    if (up) {
        std::string port = std::to_string(kHttpPort);
        g_http = spawnLogged(
            {"python3", "-u", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1", "--directory", g_root.c_str()},
            g_root + "/http.log");
        up = g_http > 0 &&
             waitFor([] { return fileText(g_root + "/http.log").find("Serving") != std::string::npos; }, 20000);
    }
    if (!up)
        fprintf(stderr, "the printers did not come up; the card's console:\n%s\nippeveprinter:\n%s\nipptool:\n%s\n",
                fileText(g_root + "/console.log").c_str(), fileText(g_root + "/ippeveprinter.log").c_str(),
                fileText(g_root + "/ipptool.log").c_str());
    ZvkBenchmarkReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int printerStatus = stopGroup(g_printer);
    bool ended = !up || zvkPrinterEndedWell(printerStatus, fileText(g_root + "/console.log"));
    stopGroup(g_eve);
    stopGroup(g_http);
    bool measured = reporter.failures == 0 && g_cardRate > 0 && g_eveRate > 0 && g_cardMBs > 0 && g_eveMBs > 0 &&
                    g_cardUriMBs > 0 && g_eveUriMBs > 0;
    // Goals: half of ippeveprinter's request rate, a quarter of its Print-Job rate and of the
    // Print-URI peer's rate.
    if (g_cardRate > 0 && g_eveRate > 0)
        zvkBenchGoal(std::to_string(requests()) + " Get-Printer-Attributes over one connection / ippeveprinter",
                     g_cardRate, g_eveRate, "req/s", 0.5, false);
    if (g_cardMBs > 0 && g_eveMBs > 0)
        zvkBenchGoal("Print-Job of " + std::to_string(megabytes()) + " MB until spooled / ippeveprinter", g_cardMBs,
                     g_eveMBs, "MB/s", 0.25, false);
    if (g_cardUriMBs > 0 && g_eveUriMBs > 0)
        zvkBenchGoal("Print-URI of " + std::to_string(megabytes()) + " MB from the run's http.server until spooled / " +
                         g_eveUriPeer,
                     g_cardUriMBs, g_eveUriMBs, "MB/s", 0.25, false);
    if (!up || !measured || !ended)
        folder.failed();
    return up && measured && ended ? 0 : 1;
}
