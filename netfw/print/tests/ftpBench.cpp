// Throughput of FTP printing as a user gets it: the zvkhost process started on a fresh run
// folder as `./run printer` starts it, FTP printing switched on with the telnet console's
// "ftp-printing 1", the real `curl -T` storing a job file in /PORT1/ on port 21 (passive),
// timed until the printer's console says the job is printed; beside it, in the same run, the
// same file through nc into socat (64 KB buffers) writing a file. Prints both rates and their
// ratio. FTP_BENCH_MB sets the job size (default 1024). Runs itself in a network namespace of
// its own.
#include <stdio.h>

#include <string>

#include "printBench.h"

namespace {

using namespace printbench;

double g_ftpRate, g_socatRate; // MB/s

std::string ftpSender(const std::string &file) { return "curl -sS -T " + file + " ftp://127.0.0.1/PORT1/"; }

void BM_FtpPrint21(benchmark::State &state) { timePrint(state, ftpSender(jobFile()), jobBytes("FTP_BENCH_MB")); }

void BM_SocatIntoFile(benchmark::State &state) { socatIntoFile(state, jobBytes("FTP_BENCH_MB")); }

} // namespace

BENCHMARK(BM_FtpPrint21)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SocatIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    uint64_t bytes = jobBytes("FTP_BENCH_MB");
    bool up = makeJob(bytes) && startPrinter() &&
              finish(shell(std::string("PYTHONPATH=" ZVK_PYTHON_PATH " " ZVK_PYTHON " ") + ZVK_FTP_SWITCH_ON +
                           " --switch-on 127.0.0.1 >&2")) == 0 &&
              probe(ftpSender);
    if (!up) {
        fprintf(stderr, "the printer did not come up; its console:\n%s\n", console().c_str());
        stopPrinter();
    }
    RateReporter reporter(bytes, {{"FtpPrint21", &g_ftpRate}, {"SocatIntoFile", &g_socatRate}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool ended = stopPrinter();
    removeJob();
    // Goal: 0.4 of socat's rate into a file (a file stored by FTP takes one more copy on the card).
    if (g_ftpRate > 0 && g_socatRate > 0)
        zvkBenchGoal(std::to_string(bytes >> 20) + " MB by curl -T to port 21 / socat into a file", g_ftpRate,
                     g_socatRate, "MB/s", 0.4, false);
    // A run with an error (a job of the wrong size among them) has no rate.
    return up && ended && g_ftpRate > 0 && g_socatRate > 0 ? 0 : 1;
}
