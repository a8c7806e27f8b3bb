// The memory and network-buffer report of the web pages and the debug console.
#include <stdio.h>
#include <string.h>

#include "dmLib.h"
#include "memLib.h"
#include "vslPeriph.h"
#include "dmKeys0C.h"

namespace {
MemPartStats sysStats()
{
    MemPartStats s;
    memset(&s, 0, sizeof s);
    if (memSysPartId != nullptr)
        memPartInfoGet(memSysPartId, &s);
    return s;
}

int figures(char *out, const char *const lines[5], const uint32_t values[5])
{
    int n = 0;
    for (int k = 0; k < 5; k++)
        n += sprintf(out + n, lines[k], (unsigned)values[k], (int)values[k]);
    return n;
}

const char *const kLines[5] = {
    "    Min Avail  = 0x%08x, (%d) <br>", "    High Water = 0x%08x, (%d) <br>", "    Free       = 0x%08x, (%d) <br>",
    "    In use     = 0x%08x, (%d) <br>", "    Total      = 0x%08x, (%d) <br>",
};

uint32_t driverCount()
{
    uint32_t n = 0;
    if (dmGetUint32(cKeyFpNumberOfPorts, &n, 0) < 0)
        return 0;
    return n;
}

void driverName(uint32_t i, char name[8], uint32_t *unit)
{
    memset(name, 0, 8);
    if (dmGetString(cKeyFpDeviceName, name, 8, i) < 0)
        name[0] = '\0';
    name[7] = '\0';
    *unit = 0;
    if (dmGetUint32(cKeyFpUnitNumber, unit, i) < 0)
        *unit = 0;
}
} // namespace

extern "C" {

uint32_t memory_info_GetWordsAllocated(void) { return sysStats().curWordsAllocated * 2; }

uint32_t memory_info_GetWordsFree(void)
{
    MemPartStats s = sysStats();
    return (s.totalWords - s.curWordsAllocated) * 2;
}

uint32_t memory_info_GetFreeMem(uint32_t *largest)
{
    MemPartStats s = sysStats();
    if (largest != nullptr)
        *largest = s.maxWordsFreeBlock * 2;
    return s.curWordsFree * 2;
}

int clusterPoolHtm(char *buffer, NET_POOL_ID pool)
{
    if (pool == nullptr || buffer == nullptr)
        return 0;
    int n = sprintf(buffer, "    size     clusters  free      in use    highwater<br>");
    for (int k = pool->clLg2Min; k <= pool->clLg2Max && k < 31; k++) {
        CL_POOL_ID cl = netClPoolIdGet(pool, 1 << k, 1);
        // Only a pool of exactly that size (the look-up may offer the next larger one).
        if (cl == nullptr || cl->clSize != (1 << k))
            continue;
        n += sprintf(buffer + n, "    %-9d", cl->clSize);
        n += sprintf(buffer + n, "%-10d", cl->clNum);
        n += sprintf(buffer + n, "%-10d", cl->clNumFree);
        n += sprintf(buffer + n, "%-10d", cl->clNum - cl->clNumFree);
        n += sprintf(buffer + n, "%-14d<br><br>", cl->clUsage);
    }
    return n;
}

int memory_info(char *buffer)
{
    if (buffer == nullptr)
        return 0;
    int n = sprintf(buffer, "<font size=3><pre><br>");
    n += sprintf(buffer + n, " Code Ram Statistics <br>");
    // No separate code partition on this system.
    const uint32_t code[5] = {0, 0, 0, 0, 0};
    n += figures(buffer + n, kLines, code);

    MemPartStats s = sysStats();
    uint32_t total = s.totalWords * 2, high = s.maxWordsAllocated * 2, free = s.curWordsFree * 2;
    const uint32_t sys[5] = {total - high, high, free, total - free, total};
    n += sprintf(buffer + n, " <br>");
    n += sprintf(buffer + n, " Shared Ram Statistics <br>");
    n += figures(buffer + n, kLines, sys);

    n += sprintf(buffer + n, " <br>");
    n += sprintf(buffer + n, " FP Cluster Pool Table<br>");
    uint32_t drivers = driverCount();
    for (uint32_t i = 0; i < drivers; i++) {
        char name[8];
        uint32_t unit;
        driverName(i, name, &unit);
        n += sprintf(buffer + n, " <br>");
        n += sprintf(buffer + n, "  Driver %s%2d <br>", name, (int)unit);
        n += clusterPoolHtm(buffer + n, netDrvPoolGet((int)i));
    }
    n += sprintf(buffer + n, " <br>");
    n += sprintf(buffer + n, " Data Cluster Pool Table<br>");
    n += clusterPoolHtm(buffer + n, netStackDataPoolGet());
    n += sprintf(buffer + n, " <br>");
    n += sprintf(buffer + n, " System Cluster Pool Table<br>");
    n += clusterPoolHtm(buffer + n, netStackSysPoolGet());
    n += sprintf(buffer + n, "<br></pre>");
    return n;
}

void memory_info_debug(void)
{
    printf("\n FP Cluster Pool Table\n");
    uint32_t drivers = driverCount();
    for (uint32_t i = 0; i < drivers; i++) {
        char name[8];
        uint32_t unit;
        driverName(i, name, &unit);
        printf(" \nDriver %s%2d \n", name, (int)unit);
        netPoolShow(netDrvPoolGet((int)i));
    }
    printf("\n===================== netStackSysPoolShow =========================\n");
    netStackSysPoolShow();
    printf("\n===================== netStackDataPoolShow =========================\n");
    netStackDataPoolShow();
}

} // extern "C"
