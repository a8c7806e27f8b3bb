// Stand-in of the service discovery's start entries.
#include "zvStandIn.h"

extern "C" {

ZV_STAND_IN int vantor_slpinit(void)
{
    zvStandInKeyU(0x88012008u, 0);
    zvStandInKeyU(0x88012020u, 0);
    return zvStandInKeyU(0x88012009u, 0);
}
ZV_STAND_IN int vantor_winsinit(void)
{
    zvStandInKeyIp(0xA0011016u, 0);
    return zvStandInKeyIp(0xA0011017u, 0);
}
ZV_STAND_IN int vantor_mdnsinit(void) { return 0; }
ZV_STAND_IN int wsdInit(void)
{
    zvStandInService("WS-Discovery", 1, 3702, 17, 0x1);
    return zvStandInService("WS-Discovery", 0, 3702, 17, 0x1);
}
ZV_STAND_IN int vantor_llmnr_init(void) { return 0; }
ZV_STAND_IN int vantor_slpactv(void) { return zvStandInTask("mirlSLP", 70, 8192); }
ZV_STAND_IN int vantor_winsactv(void) { return zvStandInTask("mirlWINS", 70, 8192); }
ZV_STAND_IN int vantor_mdnsactv(void) { return zvStandInTask("mirlmdns", 70, 10240); }
ZV_STAND_IN int wsdActv(void) { return zvStandInTask("wsdiscovery", 70, 131072); }
ZV_STAND_IN int vantor_llmnr_actv(void) { return zvStandInTask("mirlLLMNR", 70, 8192); }

} // extern "C"
