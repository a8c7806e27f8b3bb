// Stand-in of the service discovery: its start entries not built yet (WS-Discovery's services
// and idle task).
#include "discoveryLib.h"
#include "qvApi.h"
#include "standInService.h"
#include "standInSupport.h"

extern "C" {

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
int wsdActv(void) { return zvStandInTask("wsdiscovery", 70, 131072); }

} // extern "C"
