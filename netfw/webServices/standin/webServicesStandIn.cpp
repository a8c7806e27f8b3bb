// Stand-in of the web services' and device management's start entries.
#include "standInSupport.h"
#include "webServicesLib.h"
#include "dmKeys59.h"

extern "C" {

int vantor_ixaInit(void) { return 0; }
int jobSubTestInit(void) { return 0; }
int vantor_ixaActv(void) { return zvStandInTask("mirlIXAService", 70, 12288); }

} // extern "C"
