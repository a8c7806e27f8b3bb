// The platform's bring-up for test binaries and benchmarks.
#include "platformUp.h"

#include <sys/mman.h>

#include "vslMfgInfo.h"
#include "selectLib.h"
#include "vslPlatform.h"
#include "vxwDevice.h"
#include "vslMemLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

// Brings the platform up at most once per process. Both entries share this flag, so the first call
// decides whether memory comes from zvklibMemInit or from a mapped region of the given size, and
// later calls of either return at once.
static bool g_up;

void vslTestPlatformUp(void)
{
    if (g_up)
        return;
    g_up = true;
    vslInstallSignalHandlers();
    semVslLibInit();
    zvklibMemInit();
    vxwIfaceInit();
    vxwDriverIfaceInit();
    vxwInit();
    taskLibInit();
    wdLibInit();
    mfginfoInit();
    selectInit(400);
    selTaskDeleteHookAdd();
}

void vslTestPlatformUpWithHeap(uint32_t bytes)
{
    if (g_up)
        return;
    g_up = true;
    vslInstallSignalHandlers();
    semVslLibInit();
    char *region = (char *)mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == (char *)MAP_FAILED)
        return;
    uint32_t size = bytes;
    // Gets the size by address; memInit below takes the value it leaves there.
    init_taskLock(region, &size);
    memInit(region, size);
    vxwIfaceInit();
    vxwDriverIfaceInit();
    vxwInit();
    taskLibInit();
    wdLibInit();
}
