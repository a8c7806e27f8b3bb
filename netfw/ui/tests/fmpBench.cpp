// The time of a whole-menu read over the Flex Menu Protocol as its channel serves it: open (the
// tree built and bound to its configuration session), get menu, close, one request each, in
// process over the real transaction manager. No other program serves this protocol: the figure
// is set beside its budget of 20 ms.
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "cardUp.h"
#include "flexMenuSession.h"
#include "nls.h"
#include "pruiApp.h"
#include "testOutcome.h"

namespace {

double g_milliseconds = 0;

FMP_Packet *request(FMP_Channel &channel, uint32_t handle, uint8_t command)
{
    FMP_Packet *p = static_cast<FMP_Packet *>(channel.freeQueue().take());
    p->clear();
    memset(p->getHeaderPointer(), 0, FMP_Packet::headerSize);
    p->setSessionHandle(handle);
    p->getHeaderPointer()[8] = (char)command;
    p->completeData();
    channel.processPacket(p);
    return static_cast<FMP_Packet *>(channel.replyQueue().take());
}

void printGoal()
{
    if (g_milliseconds > 0)
        zvkBenchGoal("whole menu over the protocol, tree built / its 20 ms budget", g_milliseconds, 20.0, "ms", 1.0,
                     true);
}

void WholeMenuRead(benchmark::State &state)
{
    static bool up = false;
    if (!up) {
        CardStart start;
        start.constructors = true; // the XML writer's constants
        if (!cardUpTo(CardLevel::Sessions, start)) {
            state.SkipWithError("the card did not come up");
            return;
        }
        nlsInit();
        vantorNLSInit();
        atexit(printGoal);
        up = true;
    }
    FMP_Channel channel("bench", nullptr);
    auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        FMP_Packet *open = request(channel, 0, FMP_Channel::cmdOpen);
        uint32_t handle = open->sessionHandle();
        bool opened = open->status() == 0 && handle != 0;
        channel.freeQueue().append(open);
        FMP_Packet *menu = request(channel, handle, FMP_Channel::cmdMenu);
        bool whole =
            menu->status() == 0 && menu->getDataLength() > 4000 && strstr(menu->getDataPointer(), "</menu>") != nullptr;
        channel.freeQueue().append(menu);
        channel.freeQueue().append(request(channel, handle, FMP_Channel::cmdClose));
        if (!opened || !whole) {
            state.SkipWithError("the menu arrived wrong");
            return;
        }
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    if (state.iterations() > 0)
        g_milliseconds = ms / (double)state.iterations();
}

} // namespace

BENCHMARK(WholeMenuRead)->Unit(benchmark::kMillisecond);
