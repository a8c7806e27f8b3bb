// Throughput of raw printing as a user gets it: the zvkhost process started on a fresh run
// folder as `./run printer` starts it, the real `nc -N` sending a job file to port 9100, timed
// until the printer's console says the job is printed; beside it, in the same run, the same
// file through nc into socat (64 KB buffers) writing a file. Prints both rates and their ratio.
// RAWPRINT_BENCH_MB sets the job size (default 1024). Runs itself in a network namespace of its
// own.
#include <stdio.h>

#include <string>

#include "printBench.h"

namespace {

using namespace printbench;

double g_rawRate, g_socatRate; // MB/s

std::string rawSender(const std::string &file) { return "nc -N 127.0.0.1 9100 < " + file; }

void BM_RawPrint9100(benchmark::State &state) { timePrint(state, rawSender(jobFile()), jobBytes("RAWPRINT_BENCH_MB")); }

void BM_SocatIntoFile(benchmark::State &state) { socatIntoFile(state, jobBytes("RAWPRINT_BENCH_MB")); }

} // namespace

BENCHMARK(BM_RawPrint9100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SocatIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    uint64_t bytes = jobBytes("RAWPRINT_BENCH_MB");
    // The listener may open a little after the start-up line: a small job first.
    bool up = makeJob(bytes) && startPrinter() && probe(rawSender);
    if (!up) {
        fprintf(stderr, "the printer did not come up; its console:\n%s\n", console().c_str());
        stopPrinter();
    }
    RateReporter reporter(bytes, {{"RawPrint9100", &g_rawRate}, {"SocatIntoFile", &g_socatRate}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool ended = stopPrinter();
    removeJob();
    // Goal: at least half of socat's rate into a file.
    if (g_rawRate > 0 && g_socatRate > 0)
        zvkBenchGoal(std::to_string(bytes >> 20) + " MB to port 9100 / socat into a file", g_rawRate, g_socatRate,
                     "MB/s", 0.5, false);
    // A run with an error (a job of the wrong size among them) has no rate.
    return up && ended && g_rawRate > 0 && g_socatRate > 0 ? 0 : 1;
}
