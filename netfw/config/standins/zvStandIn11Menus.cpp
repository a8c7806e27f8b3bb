// Stand-in of the control-panel menus' start entries (the telnet console is netfw/ui).
#include "dmLib.h"
#include "vslPending.h"
#include "zvStandIn.h"

namespace {
SEM_ID g_menuSession;
} // namespace

extern "C" {

ZV_STAND_IN int vantor_pruiInit(void)
{
    zvStandInKeyU(0x08320008u, 0);
    return zvStandInKeyS(0x98320002u, "", 33);
}
ZV_STAND_IN int vantor_pageInit(void) { return zvStandInKeyU(0x08320001u, 0); }
ZV_STAND_IN int vantor_pageActv(void) { return dmSetUint32(0x08320001u, 0, 0); }
ZV_STAND_IN int menuInit(void)
{
    g_menuSession = semBCreate(0, 1);
    return g_menuSession != nullptr ? 0 : -1;
}

} // extern "C"
