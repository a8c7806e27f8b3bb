// Stand-in of the control-panel menus' start entries and of the printer-UI application (the
// telnet console is built: netfw/ui).
#include "dmLib.h"
#include "standInSupport.h"
#include "uiLib.h"
#include "vslSemLib.h"

namespace {
SEM_ID g_menuSession;
} // namespace

extern "C" {

int vantor_pruiInit(void)
{
    zvStandInKeyU(0x08320008u, 0);
    return zvStandInKeyS(0x98320002u, "", 33);
}
int vantor_pageInit(void) { return zvStandInKeyU(0x08320001u, 0); }
int vantor_pageActv(void) { return dmSetUint32(0x08320001u, 0, 0); }
int menuInit(void)
{
    g_menuSession = semBCreate(0, 1);
    return g_menuSession != nullptr ? 0 : -1;
}

// The printer-UI application, started last by the backplane's start-up: nothing to start.
int pruiActv(void) { return 0; }

} // extern "C"
