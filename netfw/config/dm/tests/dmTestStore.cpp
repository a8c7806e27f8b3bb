// The store under the data-manager tests: "/sfs" over the host's fake flash.
#include "dmTestSupport.h"

#include "ezvHost.h"
#include "flashTestEnv.h"
#include "secUtilsTestHooks.h"
#include "sfsLib.h"
#include "sysFlash.h"

void dmTestStoreClear()
{
    static bool up;
    if (!up) {
        flashRuntimeUp();
        for (int s = 0; s < ezvPersistentStorageGetNumSectors(); s++)
            ezvPersistentStorageEraseExternal(s);
        ezvFlashOpForget();
        sfsInit();
        // The security module, which makes the secure storage and its keys, is not started here.
        secUtilsTestAutoStore(1);
        up = true;
    }
    zvk_remove("/sfs/dm");
    ezvFlashOpDrain();
}
