// Throughput of LPD printing as a user gets it: the zvkhost process started on a fresh run
// folder as `./run printer` starts it, the real `rlpr` sending a job file to queue RAW on port
// 515, timed until the printer's console says the job is printed; beside it, in the same run,
// the same file through nc into socat (64 KB buffers) writing a file. Prints both rates and
// their ratio. LPD_BENCH_MB sets the job size (default 1024). Runs itself in a network
// namespace of its own.
#include <stdio.h>

#include <string>

#include "printBench.h"

namespace {

using namespace printbench;

double g_lpdRate, g_socatRate; // MB/s

std::string lpdSender(const std::string &file) { return "rlpr -h -H 127.0.0.1 -P RAW " + file; }

void BM_LpdPrint515(benchmark::State &state) { timePrint(state, lpdSender(jobFile()), jobBytes("LPD_BENCH_MB")); }

void BM_SocatIntoFile(benchmark::State &state) { socatIntoFile(state, jobBytes("LPD_BENCH_MB")); }

} // namespace

BENCHMARK(BM_LpdPrint515)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SocatIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    uint64_t bytes = jobBytes("LPD_BENCH_MB");
    // The listener may open a little after the start-up line: a first small job shows it.
    bool up = startPrinter(bytes) && probe(lpdSender);
    if (!up) {
        fprintf(stderr, "the printer did not come up; its console:\n%s\n", console().c_str());
        stopPrinter();
    }
    RateReporter reporter(bytes, {{"LpdPrint515", &g_lpdRate}, {"SocatIntoFile", &g_socatRate}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    stopPrinter();
    if (g_lpdRate > 0 && g_socatRate > 0)
        printf("%llu MB: rlpr to port 515 of zvkhost %.0f MB/s, socat into a file %.0f MB/s, ratio %.2f\n",
               (unsigned long long)(bytes >> 20), g_lpdRate, g_socatRate, g_lpdRate / g_socatRate);
    return up ? 0 : 1;
}
