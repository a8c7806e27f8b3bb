#include "fwTestEnv.h"

#include <mutex>

#include "fwTestDevices.h"
#include "iosLib.h"
#include "selectLib.h"
#include "vslPlatform.h"
#include "vxwDevice.h"
#include "vslMemLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

void fwRuntimeUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        vslInstallSignalHandlers();
        semVslLibInit();
        zvklibMemInit();
        vxwIfaceInit();
        vxwDriverIfaceInit();
        vxwInit();
        // Every thread a block of its own (errno, identity); the standard devices are left
        // out so that the descriptor tests find a fresh table.
        taskHookInit();
        taskTableInit((int)sizeof(Tcb));
        wdLibInit();
        selectInit(400);
        selTaskDeleteHookAdd();
    });
}

void fwStandardDescriptorsUp()
{
    fwRuntimeUp();
    static std::once_flag once;
    std::call_once(once, [] {
        static const char kName[] = "/test/std";
        fwBareDeviceCreate(kName);
        for (int k = 0; k < 3; k++)
            if (iosFdDriverValue(k) == 0)
                zvk_open(kName, 2, 0);
    });
}
