// Stand-in of the control-panel menus' start entries (the telnet console and the printer-UI
// application are built: netfw/ui).
#include "dmLib.h"
#include "standInSupport.h"
#include "uiLib.h"
#include "vslSemLib.h"
#include "dmKeys32.h"

namespace {
SEM_ID g_menuSession;
} // namespace

extern "C" {

int vantor_pageInit(void) { return zvStandInKeyU(cKeyConfigPageIndex, 0); }
int vantor_pageActv(void) { return dmSetUint32(cKeyConfigPageIndex, 0, 0); }
int menuInit(void)
{
    g_menuSession = semBCreate(0, 1);
    return g_menuSession != nullptr ? 0 : -1;
}

} // extern "C"
