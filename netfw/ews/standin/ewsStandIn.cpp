// Stand-in of the embedded web server's start entries.
#include "ewsLib.h"
#include "standInSupport.h"
#include "dmKeys30.h"

extern "C" {

void getPeriphWebProxyConfig(void)
{
    if (zvStandInKeyU(mirlKeyVoraWebProxyConfigCtrl, 0) == 0)
        zvStandInTask("tProxyConfig", 70, 8192);
}
int ewaTaskStart(void)
{
    zvStandInTask("VoraWebT", 70, 11264);
    return 0;
}
int initWebDmKeys(void) { return 1; }
void createDmObjects(void) {}

} // extern "C"
