// Stand-in of the service discovery: its start entries not built yet (keys and idle tasks).
#include "discoveryLib.h"
#include "qvApi.h"
#include "standInService.h"
#include "standInSupport.h"
#include "dmKeys01.h"

extern "C" {

int vantor_slpinit(void)
{
    zvStandInKeyU(mirlKeySlpCtrl, 0);
    zvStandInKeyU(mirlKeySlpKeepAlive, 0);
    return zvStandInKeyU(mirlKeySlpClientMode, 0);
}
int vantor_winsinit(void)
{
    zvStandInKeyIp(mirlKeyWINSNameServerIdPri, 0);
    return zvStandInKeyIp(mirlKeyWINSNameServerIdSec, 0);
}
int wsdInit(void)
{
    // The client sends from its own port 3702 to any port.
    PmService client;
    pmSetService(&client, 1, "WS-Discovery", 17, PM_RANGE_ANY, 0, 0, PM_RANGE_SINGLE, 3702, 3702, 0, PM_SOURCE_FIRMWARE,
                 0x801);
    int r = pmRegisterService(&client);
    if (r != 0 && r != PM_SVC_EXISTS)
        return -1;
    return zvStandInService("WS-Discovery", 0, 3702, 17, 0x801);
}
int vantor_llmnr_init(void) { return 0; }
int vantor_slpactv(void) { return zvStandInTask("mirlSLP", 70, 8192); }
int vantor_winsactv(void) { return zvStandInTask("mirlWINS", 70, 8192); }
int wsdActv(void) { return zvStandInTask("wsdiscovery", 70, 131072); }
int vantor_llmnr_actv(void) { return zvStandInTask("mirlLLMNR", 70, 8192); }

} // extern "C"
