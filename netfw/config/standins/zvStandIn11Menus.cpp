// Stand-in of the control-panel menus' and consoles' start entries.
#include "dmLib.h"
#include "vslPending.h"
#include "zvStandIn.h"

namespace {
SEM_ID g_menuSession;
}  // namespace

extern "C" {

ZV_STAND_IN int vantor_pruiInit(void)
{
    zvStandInKeyU(0x08320008u, 0);
    return zvStandInKeyS(0x98320002u, "", 33);
}
ZV_STAND_IN int vantor_pageInit(void) { return zvStandInKeyU(0x08320001u, 0); }
ZV_STAND_IN int telnetShell_init(void) { return zvStandInService("TELNET", 0, 23, 6, 0x25); }
ZV_STAND_IN int vantor_pageActv(void) { return dmSetUint32(0x08320001u, 0, 0); }
ZV_STAND_IN int menuInit(void)
{
    g_menuSession = semBCreate(0, 1);
    return g_menuSession != nullptr ? 0 : -1;
}
ZV_STAND_IN int telnetShell_activate(void) { return zvStandInTask("mirlTD", 70, 14336); }

}  // extern "C"
