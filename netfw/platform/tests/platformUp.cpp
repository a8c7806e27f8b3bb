// The platform's bring-up for test binaries and benchmarks.
#include "platformUp.h"

#include "vslMfgInfo.h"
#include "vslPending.h"
#include "vslPlatform.h"

void vslTestPlatformUp(void)
{
    static bool up;
    if (up)
        return;
    up = true;
    vslInstallSignalHandlers();
    semVslLibInit();
    zvklibMemInit();
    taskLibInit();
    wdLibInit();
    mfginfoInit();
}
