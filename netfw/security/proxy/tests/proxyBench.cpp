// The card's TLS proxy beside stunnel4 and socat OPENSSL: one zvkhost process started as
// `./run printer` starts it, on the card's end of a veth pair (netns-run --pair), and one TLS
// server on the far side that all three reach with the same CA and server name
// (proxyBench.py). Prints each way's one-stream rate and handshakes per second, and the
// proxy's ratios to stunnel and socat. PROXY_BENCH_MB sets the stream's size (default 64),
// PROXY_BENCH_HANDSHAKES the number of handshakes (default 200).
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "testOutcome.h"

namespace {

std::map<std::string, double> g_mbps, g_hps; // by way: proxy, stunnel, socat
const char *const kWays[] = {"proxy", "stunnel", "socat"};

int setting(const char *name, int fallback)
{
    const char *v = getenv(name);
    int n = v != nullptr ? atoi(v) : 0;
    return n > 0 ? n : fallback;
}

int megabytes() { return setting("PROXY_BENCH_MB", 64); }
int handshakeCount() { return setting("PROXY_BENCH_HANDSHAKES", 200); }

bool measured()
{
    for (const char *way : kWays)
        if (g_mbps[way] <= 0 || g_hps[way] <= 0)
            return false;
    return true;
}

// Every way's two figures; false when the driver did not measure them all.
bool measure()
{
    std::string command = std::string("PYTHONPATH=" ZVK_PYTHON_PATH " " ZVK_NETNS_RUN " --pair " ZVK_PYTHON
                                      " " ZVK_PROXY_BENCH " " ZVK_HOST " ") +
                          std::to_string(megabytes()) + " " + std::to_string(handshakeCount());
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return false;
    char line[512], way[32];
    double figure;
    while (fgets(line, sizeof line, p) != nullptr) {
        if (sscanf(line, "%31s mbps %lf", way, &figure) == 2)
            g_mbps[way] = figure;
        else if (sscanf(line, "%31s hps %lf", way, &figure) == 2)
            g_hps[way] = figure;
    }
    return pclose(p) == 0 && measured();
}

void BM_ProxyStunnelSocat(benchmark::State &state)
{
    for (auto _ : state)
        if (!measure())
            state.SkipWithError("the driver did not measure every way");
    for (const char *way : kWays) {
        state.counters[std::string(way) + "_MBps"] = g_mbps[way];
        state.counters[std::string(way) + "_handshakes_per_s"] = g_hps[way];
    }
}

} // namespace

BENCHMARK(BM_ProxyStunnelSocat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!measured())
        return 1;
    std::string stream = std::to_string(megabytes()) + " MB in one stream";
    std::string handshakes = std::to_string(handshakeCount()) + " handshakes";
    // Goal: half of stunnel's rate; the others are printed beside it.
    zvkBenchGoal("TLS proxy / stunnel4, " + stream, g_mbps["proxy"], g_mbps["stunnel"], "MB/s", 0.5, false);
    zvkBenchGoal("TLS proxy / socat OPENSSL:, " + stream, g_mbps["proxy"], g_mbps["socat"], "MB/s", 0, false);
    zvkBenchGoal("TLS proxy / stunnel4, " + handshakes, g_hps["proxy"], g_hps["stunnel"], "handshakes/s", 0, false);
    zvkBenchGoal("TLS proxy / socat OPENSSL:, " + handshakes, g_hps["proxy"], g_hps["socat"], "handshakes/s", 0, false);
    return 0;
}
