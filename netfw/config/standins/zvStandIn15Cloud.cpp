// Stand-in of the cloud connector's start entries.
#include "zvStandIn.h"

extern "C" {

ZV_STAND_IN int vantor_qdapAgentAppInit(void) { return 0; }
ZV_STAND_IN int vantor_qdapAgentAppActv(void) { return zvStandInTask("mirlQdapAgent", 70, 16384); }
ZV_STAND_IN int wseInit(void) { return 0; }
ZV_STAND_IN int PellorMgrInit(void) { return 0; }
ZV_STAND_IN int wseActv(void) { return zvStandInTask("wspellor", 70, 131072); }
ZV_STAND_IN int PellorMgrActv(void) { return zvStandInTask("PelrMgr", 70, 20480); }
ZV_STAND_IN int xmpp_start(void) { return zvStandInTask("txmppTask", 70, 14000); }

} // extern "C"
