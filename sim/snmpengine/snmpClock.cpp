// The engine's clock: hundredths of a second since snmpdInit, on the card's tick.
#include "iosLib.h"
#include "vslTaskLib.h"

#include "snmpInternal.h"

namespace {
uint32_t g_startTick;
}

void snmpClockStart(void) { __atomic_store_n(&g_startTick, tickGet(), __ATOMIC_RELAXED); }

uint32_t snmpdUpTime(void)
{
    uint32_t ticks = tickGet() - __atomic_load_n(&g_startTick, __ATOMIC_RELAXED);
    uint32_t rate = (uint32_t)sysClkRateGet();
    if (rate == 0)
        rate = 100;
    return (ticks / rate) * 100 + ((ticks % rate) * 100) / rate;
}
