// The time to build a whole configuration page as the printer asks for it: 200 line requests
// over the backplane's configuration-page packets (code 5), each line formatted afresh from
// the configuration, in process on the data manager. No other program makes this page: the
// figure is set beside its budget of 200 ms.
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmLib.h"
#include "nls.h"
#include "pruiApp.h"
#include "testOutcome.h"
#include "uiLib.h"

namespace {

constexpr uint32_t kLines = 200;
double g_milliseconds = 0;

void printGoal()
{
    if (g_milliseconds > 0)
        zvkBenchGoal("configuration page, 200 line requests / its 200 ms budget", g_milliseconds, 200.0, "ms", 1.0,
                     true);
}

// One page: lines 0 to 199; the number of lines that had text.
int wholePage(PRUI_IIOPacket &p)
{
    int served = 0;
    for (uint32_t line = 0; line < kLines; line++) {
        p.clear();
        uint8_t *h = (uint8_t *)p.getHeaderPointer();
        h[7] = 5;
        const uint32_t selector = 1;
        memcpy(h + 24, &line, 4);
        memcpy(h + 28, &selector, 4);
        pruiServeIioRequest(&p);
        if (p.getDataLength() > 5)
            served++;
    }
    return served;
}

void WholeConfigurationPage(benchmark::State &state)
{
    static bool up = false;
    if (!up) {
        CardStart start;
        start.constructors = true;
        if (!cardUpTo(CardLevel::Sessions, start)) {
            state.SkipWithError("the card did not come up");
            return;
        }
        nlsInit();
        vantorNLSInit();
        dmEnsure(mirlKeyTcpConfigSysName, 256, "printer-7");
        if (vantor_pageInit() != 0 || vantor_pageActv() != 0) {
            state.SkipWithError("the pages were not built");
            return;
        }
        atexit(printGoal);
        up = true;
    }
    PRUI_IIOPacket packet;
    auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (wholePage(packet) < 30) {
            state.SkipWithError("the page arrived wrong");
            return;
        }
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    if (state.iterations() > 0)
        g_milliseconds = ms / (double)state.iterations();
}

} // namespace

BENCHMARK(WholeConfigurationPage)->Unit(benchmark::kMillisecond);
