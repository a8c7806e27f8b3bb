// Look-ups per second through the card's resolver (getaddrinfo, IPv4) against dnsmasq on
// 127.0.0.1 in a namespace of its own, uncached (the caches emptied before each) and cached,
// beside the host C library's getaddrinfo against the same dnsmasq (which keeps no cache; the
// namespace's resolv.conf is empty, so it asks 127.0.0.1).
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "cardUp.h"
#include "commandRunner.h"
#include "eventually.h"
#include "resolvNetdb.h"
#include "runFolder.h"
#include "testOutcome.h"

namespace {

constexpr const char *kName = "printer1.lab.example";
// Indexed by the slot given to measure(). A slot stays 0 until a run of its benchmark finishes,
// and a later run overwrites it.
double g_rate[3]; // uncached, cached, the host's

// Runs at exit, registered by up(), when the benchmarks have left their rates in g_rate.
void printGoals()
{
    // Without the host's rate there is nothing to compare with.
    if (g_rate[2] <= 0)
        return;
    zvkBenchGoal("resolver: uncached look-ups / the C library's getaddrinfo", g_rate[0], g_rate[2], "/s", 0.35, false);
    zvkBenchGoal("resolver: cached look-ups / the C library's getaddrinfo", g_rate[1], g_rate[2], "/s", 2.0, false);
}

bool up()
{
    // 0 is not yet tried, 1 is up, -1 is failed. The library may call a benchmark function several
    // times, so the outcome is kept and the set-up runs once.
    static int state = 0;
    if (state != 0)
        return state > 0;
    // Set before the first step, so that every early return below leaves the failure remembered.
    state = -1;
    if (!commandRunnerStart())
        return false;
    static RunFolder folder("resolver-bench");
    if (!folder.ready())
        return false;
    std::string dir = folder / "";
    commandRun(
        "dnsmasq --no-daemon --port=53 --listen-address=127.0.0.1 --bind-interfaces --no-resolv --no-hosts "
        "--user=root --local=/example/ --local-ttl=300 --host-record=printer1.lab.example,10.1.2.3 --pid-file=" +
        dir + "own.pid >/dev/null 2>&1 & echo $! >" + dir + "dnsmasq.pid");
    // dnsmasq was started in the background, so wait until it answers before anything is measured.
    if (!eventually(
            [] {
                return commandRun("dig +short +time=1 +tries=1 @127.0.0.1 printer1.lab.example").text == "10.1.2.3\n";
            },
            10000))
        return false;
    if (!cardUpTo(CardLevel::DataManager))
        return false;
    static RESOLV_PARAMS_INIT record;
    resolvInitRecordDefaults(&record);
    // Static, so it starts zeroed: the fields not set here stay empty.
    static qvRESOLV_PARAMS_S p;
    p.queryOrder = 1;
    strcpy(p.nameServers[0], "127.0.0.1");
    if (dnsInstInit(&record) != 0 || resolvParamsSet(&p) != 0)
        return false;
    atexit(printGoals);
    // Static because the handler below captures nothing, as atexit needs a plain function. Built
    // before that handler is registered, the string is destroyed only after it has run.
    static std::string stop = "kill $(cat " + dir + "dnsmasq.pid)";
    atexit([] { commandRun(stop); });
    state = 1;
    return true;
}

bool cardLookUp()
{
    rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = RTOS_AF_INET;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    rtos_addrinfo *list = nullptr;
    if (resolv::getaddrinfo(kName, nullptr, &hints, &list) != 0 || list == nullptr)
        return false;
    bool right = memcmp((const uint8_t *)list->ai_addr + 4, "\x0a\x01\x02\x03", 4) == 0;
    resolv::freeaddrinfo(list);
    return right;
}

template <typename F> void measure(benchmark::State &state, int slot, F lookUp)
{
    // Comes before the clock is read, so the set-up is not part of the rate.
    if (!up()) {
        state.SkipWithError("dnsmasq or the card did not come up");
        return;
    }
    auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!lookUp()) {
            state.SkipWithError("a look-up failed");
            return;
        }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // For example, 5000 look-ups in 0.5 s give 10000 a second.
    if (s > 0)
        g_rate[slot] = (double)state.iterations() / s;
}

void CardUncached(benchmark::State &state)
{
    measure(state, 0, [] {
        // Inside the timed loop, so the cost of emptying the caches counts in the uncached rate.
        dnsCacheFlush(nullptr, 0, 1);
        return cardLookUp();
    });
}

void CardCached(benchmark::State &state)
{
    // The caches are not filled beforehand: the first look-up may still go to dnsmasq.
    measure(state, 1, [] { return cardLookUp(); });
}

void HostLibrary(benchmark::State &state)
{
    measure(state, 2, [] {
        struct addrinfo hints, *list = nullptr;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (::getaddrinfo(kName, nullptr, &hints, &list) != 0 || list == nullptr)
            return false;
        ::freeaddrinfo(list);
        return true;
    });
}

} // namespace

BENCHMARK(CardUncached);
BENCHMARK(CardCached);
BENCHMARK(HostLibrary);
