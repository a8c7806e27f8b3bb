// Stand-in of the print job services not built yet: the start entries of FTP printing and
// the print managers.
#include <string.h>
#include <strings.h>

#include "printLib.h"
#include "qvApi.h"
#include "standInSupport.h"
#include "tmLib.h"
#include "vslTaskLib.h"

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

int vantor_ftpPrintInit(void)
{
    g_ftpInitDone = true;
    return 0;
}
int vantor_ftpPrintActv(void)
{
    if (g_ftpActvDone)
        return 0;
    g_ftpActvDone = true;
    taskSpawn("tMirlFtp", 70, 0, 8092, ftpStarter, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return 0;
}
int cfgPrintMgrAppInit(void) { return zvStandInTask("tCfgPrntMgr", 70, 8192); }
int diagAppStartUp(void) { return zvStandInTask("tDiagApp", 70, 8192); }
// The diagnostics tasks are not built: the loopback test never runs.
int isDiagLoopBackRunning(void) { return 0; }

} // extern "C"
