// Stand-in of the cloud connector's web service and configuration resources.
#include "pellorLib.h"
#include "standInSupport.h"

extern "C" {

int wseInit(void) { return 0; }
int wseActv(void) { return zvStandInTask("wspellor", 70, 131072); }
// Nothing of the cloud connector serves through the web server yet.
int wseEwsFsRegister(void) { return 0; }
int PellorQdmInit(void) { return 0; }

} // extern "C"
