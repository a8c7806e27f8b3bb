// The wait of the card's stop for the tasks that acknowledge the shutdown notice: each one
// says so once as it starts watching, and the stop waits until as many acknowledgements have
// come (or its time is up).
#include "zvStop.h"

#include "dmKeys0F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "vslTaskLib.h"

namespace {
int g_watchers;
} // namespace

extern "C" {

void zvShutdownWatch(void) { __atomic_add_fetch(&g_watchers, 1, __ATOMIC_SEQ_CST); }

void zvShutdownUnwatch(void)
{
    int n = __atomic_load_n(&g_watchers, __ATOMIC_SEQ_CST);
    while (n > 0 && !__atomic_compare_exchange_n(&g_watchers, &n, n - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {}
}

int zvShutdownWatchers(void) { return __atomic_load_n(&g_watchers, __ATOMIC_SEQ_CST); }

int zvShutdownNotify(int limitTicks)
{
    uint32_t before = 0;
    if (dmGetUint32(cKeySdShutdownAckCount, &before, 0) < 0 || dmSetUint32(cKeySdShutdownNotice, 1, 0) < 0)
        return -1;
    int step = sysClkRateGet() / 10 > 0 ? sysClkRateGet() / 10 : 1;
    uint32_t now = before;
    uint32_t start = tickGet();
    for (;;) {
        if (dmGetUint32(cKeySdShutdownAckCount, &now, 0) < 0)
            return -1;
        // Every watcher counted (one that ended without acknowledging has left the count).
        if ((int)(now - before) >= zvShutdownWatchers() || (int)(tickGet() - start) >= limitTicks)
            break;
        taskDelay(step);
    }
    return (int)(now - before);
}

} // extern "C"
