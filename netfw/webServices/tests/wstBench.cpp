// WS-Transfer Get requests per second and their p99 as a client gets them: one zvkhost process
// started as `./run printer` starts it and wsdd answering its own Get in the same namespace
// (wstBench.py), the same client asking each, one connection a request. Prints both figures of
// each and the ratios. WST_BENCH_REQUESTS sets the count (default 2000). Runs itself in a
// network namespace of its own.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <benchmark/benchmark.h>

#include "testOutcome.h"

namespace {

double g_rate, g_p99, g_peerRate, g_peerP99; // requests per second, milliseconds

int requests()
{
    const char *v = getenv("WST_BENCH_REQUESTS");
    int n = v != nullptr ? atoi(v) : 0;
    return n > 0 ? n : 2000;
}

bool measure()
{
    std::string command = std::string("PYTHONPATH=" ZVK_PYTHON_PATH " " ZVK_PYTHON " " ZVK_WST_BENCH " " ZVK_HOST " ") +
                          std::to_string(requests());
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return false;
    char line[256];
    while (fgets(line, sizeof line, p) != nullptr) {
        sscanf(line, "card %lf %lf", &g_rate, &g_p99);
        sscanf(line, "wsdd %lf %lf", &g_peerRate, &g_peerP99);
    }
    return pclose(p) == 0 && g_rate > 0 && g_peerRate > 0;
}

void BM_GetOn3910AndWsdd(benchmark::State &state)
{
    for (auto _ : state)
        if (!measure())
            state.SkipWithError("the driver did not measure both services");
    state.counters["card_rps"] = g_rate;
    state.counters["card_p99_ms"] = g_p99;
    state.counters["wsdd_rps"] = g_peerRate;
    state.counters["wsdd_p99_ms"] = g_peerP99;
}

} // namespace

BENCHMARK(BM_GetOn3910AndWsdd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    bool measured = g_rate > 0 && g_peerRate > 0;
    // Goal: the card answers at least half as many Gets as wsdd, with a p99 at most twice its.
    if (measured) {
        std::string n = std::to_string(requests());
        zvkBenchGoal(n + " WS-Transfer Gets on 3910 / wsdd", g_rate, g_peerRate, "req/s", 0.5, false);
        zvkBenchGoal(n + " WS-Transfer Gets on 3910 / wsdd, p99", g_p99, g_peerP99, "ms", 0.5, true);
    }
    return measured ? 0 : 1;
}
