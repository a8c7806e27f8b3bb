// Throughput of LPD printing as a user gets it: the zvkhost process started on a fresh run
// folder as `./run printer` starts it, the real `rlpr` sending a job file to queue RAW on port
// 515, timed until the printer's console says the job is printed; beside it, in the same run,
// the same file through nc into socat (64 KB buffers) writing a file, and the same rlpr into a
// minimal LPD receiver of this benchmark's own that writes the data file into a file, with the
// card's TCP segment and window sizes (rlpr writes 1 KB at a time: that receiver shows what the
// client itself allows). Prints the rates and the ratios. LPD_BENCH_MB sets the job size
// (default 1024). Runs itself in a network namespace of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "printBench.h"

namespace {

using namespace printbench;

double g_lpdRate, g_socatRate, g_referenceRate; // MB/s
bool g_up;

std::string lpdSender(const std::string &file) { return "rlpr -h -H 127.0.0.1 -P RAW " + file; }

// The card's sizes: 1460-byte segments, a window of 64240 bytes (set again after each receive).
const int kSegment = 1460, kWindow = 64240;

// Reads until the line feed: false when the connection ends first.
bool readLine(int s, std::string *line)
{
    line->clear();
    char c;
    while (recv(s, &c, 1, 0) == 1) {
        if (c == '\n')
            return true;
        *line += c;
    }
    return false;
}

bool ack(int s) { return send(s, "", 1, MSG_NOSIGNAL) == 1; }

// One receive-a-job connection on port 515: each data file's bytes into the file. The bytes
// of the data files, or -1 on a protocol error.
int64_t referenceReceive(int listener, const std::string &file)
{
    int s = accept(listener, nullptr, nullptr);
    if (s < 0)
        return -1;
    int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int64_t total = 0;
    std::string line;
    static char buffer[kWindow];
    bool ok = out >= 0 && readLine(s, &line) && !line.empty() && line[0] == 2 && ack(s);
    while (ok && readLine(s, &line)) {
        if (line.empty() || (line[0] != 2 && line[0] != 3) || !ack(s)) {
            ok = false;
            break;
        }
        int64_t left = strtoll(line.c_str() + 1, nullptr, 10) + 1; // with its zero byte
        bool data = line[0] == 3;
        while (ok && left > 0) {
            ssize_t n = recv(s, buffer, left < kWindow ? (size_t)left : sizeof buffer, 0);
            ok = n > 0;
            if (!ok)
                break;
            setsockopt(s, IPPROTO_TCP, TCP_WINDOW_CLAMP, &kWindow, sizeof kWindow);
            left -= n;
            ssize_t keep = data ? (left == 0 ? n - 1 : n) : 0;
            if (keep > 0 && write(out, buffer, (size_t)keep) != keep)
                ok = false;
            if (data)
                total += keep;
        }
        ok = ok && ack(s);
    }
    close(s);
    if (out >= 0)
        close(out);
    return ok ? total : -1;
}

// Runs before the printer starts, which then takes port 515.
void BM_RlprIntoReferenceLpd(benchmark::State &state)
{
    uint64_t bytes = jobBytes("LPD_BENCH_MB");
    std::string file = root() + "/reference.out";
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1, buffer = 2 * kWindow;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(listener, IPPROTO_TCP, TCP_MAXSEG, &kSegment, sizeof kSegment);
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(listener, IPPROTO_TCP, TCP_WINDOW_CLAMP, &kWindow, sizeof kWindow);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(515);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (sockaddr *)&a, sizeof a) != 0 || listen(listener, 1) != 0) {
        close(listener);
        state.SkipWithError("port 515 is taken");
        return;
    }
    for (auto _ : state) {
        int64_t got = -1;
        std::thread receiver([&] { got = referenceReceive(listener, file); });
        int rc = finish(shell(lpdSender(jobFile()) + " >/dev/null"));
        receiver.join();
        state.PauseTiming();
        struct stat st;
        bool bad = rc != 0 || got != (int64_t)bytes || stat(file.c_str(), &st) != 0 || (uint64_t)st.st_size != bytes;
        remove(file.c_str());
        if (bad) {
            // Timing stays paused: the library refuses a resume after an error.
            state.SkipWithError("the reference receiver did not get the job");
            break;
        }
        state.ResumeTiming();
    }
    close(listener);
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}

void BM_LpdPrint515(benchmark::State &state)
{
    // The listener may open a little after the start-up line: a first small job shows it.
    g_up = startPrinter() && probe(lpdSender);
    if (!g_up) {
        fprintf(stderr, "the printer did not come up; its console:\n%s\n", console().c_str());
        stopPrinter();
    }
    timePrint(state, lpdSender(jobFile()), jobBytes("LPD_BENCH_MB"));
}

void BM_SocatIntoFile(benchmark::State &state) { socatIntoFile(state, jobBytes("LPD_BENCH_MB")); }

} // namespace

BENCHMARK(BM_RlprIntoReferenceLpd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LpdPrint515)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SocatIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    uint64_t bytes = jobBytes("LPD_BENCH_MB");
    if (!makeJob(bytes)) {
        fprintf(stderr, "no job file\n");
        return 1;
    }
    RateReporter reporter(
        bytes,
        {{"LpdPrint515", &g_lpdRate}, {"SocatIntoFile", &g_socatRate}, {"RlprIntoReferenceLpd", &g_referenceRate}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool ended = stopPrinter();
    removeJob();
    if (g_lpdRate > 0 && g_socatRate > 0 && g_referenceRate > 0) {
        printf("%llu MB: rlpr to port 515 of zvkhost %.0f MB/s, socat into a file %.0f MB/s, ratio %.2f\n",
               (unsigned long long)(bytes >> 20), g_lpdRate, g_socatRate, g_lpdRate / g_socatRate);
        // Goal: rlpr's own limit (about its rate into the reference receiver), not socat's.
        zvkBenchGoal(std::to_string(bytes >> 20) + " MB by rlpr to port 515 / rlpr into the reference receiver",
                     g_lpdRate, g_referenceRate, "MB/s", 0.8, false);
    }
    // A run with an error (a job of the wrong size among them) has no rate.
    return g_up && ended && g_lpdRate > 0 && g_socatRate > 0 && g_referenceRate > 0 ? 0 : 1;
}
