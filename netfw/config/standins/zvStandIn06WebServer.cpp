// Stand-in of the embedded web server's start entries.
#include "zvStandIn.h"

extern "C" {

ZV_STAND_IN void getPeriphWebProxyConfig(void)
{
    if (zvStandInKeyU(0x08300017u, 0) == 0)
        zvStandInTask("tProxyConfig", 70, 8192);
}
ZV_STAND_IN int ewaTaskStart(void)
{
    zvStandInTask("VoraWebT", 70, 11264);
    return 0;
}
ZV_STAND_IN int initWebDmKeys(void) { return 1; }
ZV_STAND_IN void createDmObjects(void) {}

} // extern "C"
