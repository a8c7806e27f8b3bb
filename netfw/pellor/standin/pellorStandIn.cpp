// Stand-in of the cloud connector's start entries.
#include "pellorLib.h"
#include "standInSupport.h"

extern "C" {

int vantor_qdapAgentAppInit(void) { return 0; }
int vantor_qdapAgentAppActv(void) { return zvStandInTask("mirlQdapAgent", 70, 16384); }
int wseInit(void) { return 0; }
int PellorMgrInit(void) { return 0; }
int wseActv(void) { return zvStandInTask("wspellor", 70, 131072); }
int PellorMgrActv(void) { return zvStandInTask("PelrMgr", 70, 20480); }
int xmpp_start(void) { return zvStandInTask("txmppTask", 70, 14000); }
// Nothing of the cloud connector serves through the web server yet.
int wseEwsFsRegister(void) { return 0; }
int PellorQdmInit(void) { return 0; }
// The connector never registers here, so its Print-URI notifier is never installed.
void (*PellorMgrPrintURINotifyCallbackPtr)(const char *documentUri) = nullptr;

} // extern "C"
