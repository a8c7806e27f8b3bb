// pmlAccessGet calls per second beside bare write-read round trips on one open request channel,
// against a printer that answers at once from its table (goal: the calls reach at least 0.8 of
// the bare rate; the counter "ratio" shows it).
#include <stdio.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "testOutcome.h"

#include "cardFixture.h"
#include "pmlAccess.h"
#include "platformUp.h"
#include "pmlPrinter.h"

namespace {

using Clock = std::chrono::steady_clock;

formatter::PmlPrinter &printer()
{
    static formatter::PmlPrinter p;
    return p;
}

const uint32_t kObject[] = {2, 10, 2, 1, 4, 1, 1};
const uint8_t kRequest[] = {0x00, 0x00, 0x07, 2, 10, 2, 1, 4, 1, 1};

bool up()
{
    static bool ok = [] {
        vslTestPlatformUp();
        printer().load("2.10.2.1.4.1.1 int 12345\n");
        formatter::Formatter::Options options;
        options.pmlPrinter = &printer();
        return card::bringUp(options);
    }();
    return ok;
}

// One bare exchange on an open descriptor: true when the reply came.
bool bare(int fd)
{
    uint8_t reply[1500];
    if (!card::ready(fd, true) || zvk_write(fd, kRequest, sizeof kRequest) != (ssize_t)sizeof kRequest)
        return false;
    return card::ready(fd, false) && zvk_read(fd, reply, sizeof reply) > 0;
}

bool access()
{
    int32_t value = 0;
    return pmlAccessGet(kObject, 7, PML_TYPE_INTEGER, &value, sizeof value, 3000000, 0) == 4 && value == 12345;
}

void BM_PmlGetBesideBareRoundTrips(benchmark::State &state)
{
    if (!up()) {
        state.SkipWithError("the card did not come up");
        return;
    }
    const int rounds = 200;
    double bareSeconds = 0, accessSeconds = 0;
    int64_t count = 0;
    for (auto _ : state) {
        // the bare round trips on one descriptor of their own, closed before the calls run
        int fd = card::openChannel("pmlRequest.0");
        if (fd < 0) {
            state.SkipWithError("no request channel");
            return;
        }
        auto t0 = Clock::now();
        for (int k = 0; k < rounds; k++)
            if (!bare(fd)) {
                state.SkipWithError("a bare round trip failed");
                zvk_close(fd);
                return;
            }
        auto t1 = Clock::now();
        zvk_close(fd);
        auto t2 = Clock::now();
        for (int k = 0; k < rounds; k++)
            if (!access()) {
                static char text[64];
                snprintf(text, sizeof text, "pmlAccessGet failed, errno %d", errnoGet());
                state.SkipWithError(text);
                return;
            }
        auto t3 = Clock::now();
        bareSeconds += std::chrono::duration<double>(t1 - t0).count();
        accessSeconds += std::chrono::duration<double>(t3 - t2).count();
        count += rounds;
    }
    state.counters["bare_per_s"] = count / bareSeconds;
    state.counters["gets_per_s"] = count / accessSeconds;
    state.counters["ratio"] = bareSeconds / accessSeconds;
}
BENCHMARK(BM_PmlGetBesideBareRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();
// Goal: the calls reach at least 0.8 of the bare rate.
[[maybe_unused]] const bool kGoals = (zvkBenchVersus("BM_PmlGetBesideBareRoundTrips@gets_per_s",
                                                     "BM_PmlGetBesideBareRoundTrips@bare_per_s", 0.8, true, "/s"),
                                      true);

} // namespace
