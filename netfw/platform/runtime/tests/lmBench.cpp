// lmcLog on its hot paths: information reports (kept nowhere) and error reports into the
// history, beside a plain snprintf of the same text.
#include <stdio.h>

#include <benchmark/benchmark.h>

#include "testOutcome.h"

#include "lmManager.h"
#include "vslPlatform.h"

namespace {

void setUp()
{
    static bool done;
    if (done)
        return;
    static uint32_t region[64];
    uint32_t size = sizeof region;
    init_taskLock((char *)region, &size);
    LoggingManager::construct();
    done = true;
}

void BM_InfoReport(benchmark::State &state)
{
    setUp();
    int k = 0;
    for (auto _ : state)
        lmcLog(4, 0x19300106, __FILE__, __LINE__, 0x20000200, 0, 9, "poll %d of %s at 0x%x", k++, "tbgPoller", 0x1234);
}
BENCHMARK(BM_InfoReport);

void BM_ErrorReport(benchmark::State &state)
{
    setUp();
    int k = 0;
    for (auto _ : state)
        lmcLog(8, 0x19300106, __FILE__, __LINE__, 0x20000200, 0, 9, "poll %d of %s at 0x%x", k++, "tbgPoller", 0x1234);
}
BENCHMARK(BM_ErrorReport);

void BM_SnprintfOfTheText(benchmark::State &state)
{
    char text[701];
    int k = 0;
    for (auto _ : state) {
        snprintf(text, sizeof text, "poll %d of %s at 0x%x", k++, "tbgPoller", 0x1234);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SnprintfOfTheText);

// Goals: an information report (kept nowhere) at half the speed of formatting its text, an
// error report (into the history) at a tenth.
[[maybe_unused]] const bool kGoals = (zvkBenchVersus("BM_InfoReport", "BM_SnprintfOfTheText", 0.5),
                                      zvkBenchVersus("BM_ErrorReport", "BM_SnprintfOfTheText", 0.1), true);

} // namespace
