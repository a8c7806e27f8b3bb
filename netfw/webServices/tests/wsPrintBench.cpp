// Throughput of WS-Print as a client gets it: one zvkhost process started as `./run printer`
// starts it (wsPrintBench.py), the same document sent by SendDocument with an MTOM part and by
// nc -N to port 9100, each timed until the printer's console says it is printed. Prints both
// rates and their ratio. WSPRINT_BENCH_MB sets the document's size (default 100). Runs itself
// in a network namespace of its own.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <benchmark/benchmark.h>

#include "testOutcome.h"

namespace {

double g_ws, g_raw; // MB/s

int megabytes()
{
    const char *v = getenv("WSPRINT_BENCH_MB");
    int n = v != nullptr ? atoi(v) : 0;
    return n > 0 ? n : 100;
}

// The driver's two rates; false when it did not measure them.
bool measure()
{
    std::string command =
        std::string("PYTHONPATH=" ZVK_PYTHON_PATH " " ZVK_PYTHON " " ZVK_WSPRINT_BENCH " " ZVK_HOST " ") +
        std::to_string(megabytes());
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return false;
    char line[256];
    while (fgets(line, sizeof line, p) != nullptr) {
        sscanf(line, "wsprint %lf", &g_ws);
        sscanf(line, "raw %lf", &g_raw);
    }
    return pclose(p) == 0 && g_ws > 0 && g_raw > 0;
}

void BM_SendDocumentAndRaw9100(benchmark::State &state)
{
    for (auto _ : state)
        if (!measure())
            state.SkipWithError("the driver did not measure both rates");
    state.counters["wsprint_MBps"] = g_ws;
    state.counters["raw9100_MBps"] = g_raw;
}

} // namespace

BENCHMARK(BM_SendDocumentAndRaw9100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Goal: half the raw rate (the document crosses the SOAP toolkit's MIME reader once more).
    if (g_ws > 0 && g_raw > 0)
        zvkBenchGoal(std::to_string(megabytes()) + " MB by SendDocument / nc -N to 9100", g_ws, g_raw, "MB/s", 0.5,
                     false);
    return g_ws > 0 && g_raw > 0 ? 0 : 1;
}
