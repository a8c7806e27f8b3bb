// Stand-in of the print job services' start entries.
#include "zvStandIn.h"

#include "vslPending.h"

namespace {
bool g_ftpInitDone;
bool g_ftpActvDone;

// "tMirlFtp" starts the server task when FTP printing was initialised, and ends.
int ftpStarter(int, int, int, int, int, int, int, int, int, int)
{
    if (g_ftpInitDone)
        zvStandInTask("tMirlFtpSrvr", 70, 8092);
    return 0;
}
} // namespace

extern "C" {

ZV_STAND_IN int lpd_init_vantor(void) { return 0; }
ZV_STAND_IN int vantor_ftpPrintInit(void)
{
    g_ftpInitDone = true;
    return 0;
}
ZV_STAND_IN int lpd_activate_vantor(void) { return zvStandInTask("mirllpd", 70, 8192); }
ZV_STAND_IN int vantor_ftpPrintActv(void)
{
    if (g_ftpActvDone)
        return 0;
    g_ftpActvDone = true;
    taskSpawn("tMirlFtp", 70, 0, 8092, ftpStarter, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return 0;
}
ZV_STAND_IN int cfgPrintMgrAppInit(void) { return zvStandInTask("tCfgPrntMgr", 70, 8192); }
ZV_STAND_IN int diagAppStartUp(void) { return zvStandInTask("tDiagApp", 70, 8192); }

} // extern "C"
