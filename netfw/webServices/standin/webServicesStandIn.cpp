// Stand-in of the web services' and device management's start entries.
#include "standInSupport.h"
#include "webServicesLib.h"
#include "dmKeys59.h"

extern "C" {

int jobSubTestInit(void) { return 0; }

} // extern "C"
