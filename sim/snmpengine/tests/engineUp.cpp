// The platform's bring-up for the engine's test binaries.
#include "engineUp.h"

#include "iosLib.h"
#include "selectLib.h"
#include "vslMemLib.h"
#include "vslMfgInfo.h"
#include "vslPlatform.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"
#include "vxwDevice.h"

void engineTestPlatformUp(void)
{
    static bool up;
    if (up)
        return;
    up = true;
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
